// What the file layer refuses or handles safely when a folder holds hostile or unlucky things:
// symbolic links leading out of a served folder, "." and "..", names that differ only in the case
// of non-ASCII letters, fork sidecars left behind by files that are gone; and the modes of what
// it creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilemgmt.h"
#include "zqfile/file/zqfork.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"
#include "base/text/zqstring.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

// Owns one CDiskFile for a scope. Dispose runs from the destructor, so the object is also released
// when a failing ASSERT leaves the test early.
struct DiskFile {
  CDiskFile* f = new CDiskFile;
  ~DiskFile() { f->Dispose(); }
  CDiskFile* operator->() { return f; }
};

// One buffer serves all calls of P, and each call overwrites the text of the one before. A call
// under test can therefore take one P argument at most; a second Pascal string needs a buffer of
// its own.
Str255 gName;
ConstStringPtr P(const char* text) { return CtoPstrcpy(gName, text); }

// Everything below a folder: relative name -> bytes (folders as "<dir>"), links as "-> target".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // The map is keyed by relative name, so two snapshots compare equal whatever order the directory
  // iterator delivers.
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Links must be tested first: is_directory and the ifstream both follow a link, so a link to a
    // folder would otherwise be recorded as "<dir>". The iterator does not descend into linked
    // folders by default.
    if (entry.is_symlink()) {
      all[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      all[name] = "<dir>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      all[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return all;
}

// S: is the served folder "served" inside the scratch folder; "outside" lies beside it.
class ZQFileGuardTest : public filetest::FileTest {
 protected:
  // The base SetUp comes first because folder_ and Ini are used right after it. S: is mapped to
  // served alone, so a path on S: can get to outside only by way of a link.
  void SetUp() override {
    FileTest::SetUp();
    fs::create_directories(folder_.File("served/sub"));
    fs::create_directories(folder_.File("outside"));
    folder_.Write("outside/secret.txt", "secret");
    folder_.Write("served/plain.txt", "plain");
    folder_.Write("served/sub/f.txt", "inner");
    Ini("", "S=" + folder_.File("served") + "\r\n");
  }
  static std::string S(const std::string& name) { return "S:\\" + name; }
};

// Plants every kind of link first, then tries each operation through one of them. A row passes
// when it reports an error, and the closing snapshot shows that no row changed anything in
// outside, even one that reported an error after doing its work.
TEST_F(ZQFileGuardTest, LinksLeadingOutOfAServedFolderAreRefused) {
  fs::create_symlink(folder_.File("outside/secret.txt"), folder_.File("served/evil.txt"));
  fs::create_symlink(folder_.File("outside"), folder_.File("served/out"));
  // A relative target counts from the folder that holds the link: from served/sub, "../.." climbs
  // to the scratch folder and out of served.
  fs::create_symlink("../../outside", folder_.File("served/sub/up"));
  // "._plain.txt" is the sidecar name that belongs to plain.txt, so work on that file's resource
  // fork or Finder information would go through this link.
  fs::create_symlink(folder_.File("outside/secret.txt"), folder_.File("served/._plain.txt"));
  fs::create_symlink(folder_.File("outside/nothing.txt"), folder_.File("served/dangling.txt"));
  const auto before = Snapshot(folder_.File("outside"));

  // Zero means success for the CDiskFile methods and for translated native errors alike, so one
  // nonzero check fits all rows.
  struct Row {
    const char* what;
    std::function<int32_t()> run;
  };
  const Row rows[] = {
      {"read a file link",
       [] {
         DiskFile f;
         // The result of IByPath is left aside here and in the similar rows: it does not matter
         // whether resolving or opening refuses, as long as the final Open fails.
         f->IByPath(S("evil.txt").c_str());
         return f->Open(fsRead, fsShareReadWrite);
       }},
      {"write a file link",
       [] {
         DiskFile f;
         f->IByPath(S("evil.txt").c_str());
         return f->Open(fsReadWrite, fsShareNone);
       }},
      {"create through a folder link",
       [] {
         DiskFile f;
         // Refusal may come at either step. A failing IByPath is turned into fsErrNotFound so that
         // the row still returns nonzero and Create is not tried on an object without a name.
         return f->IByPath(S("out\\new.txt").c_str()) != 0 ? fsErrNotFound : f->Create();
       }},
      {"read through a folder link",
       [] {
         DiskFile f;
         f->IByPath(S("out\\secret.txt").c_str());
         return f->Open(fsRead, fsShareReadWrite);
       }},
      {"read through a relative link",
       [] {
         DiskFile f;
         f->IByPath(S("sub\\up\\secret.txt").c_str());
         return f->Open(fsRead, fsShareReadWrite);
       }},
      {"make a folder through a folder link",
       [] { return TranslateNativeError(ZQNativeCreateDirectory(S("out\\made").c_str())); }},
      {"delete through a folder link",
       [] { return TranslateNativeError(ZQNativeDeleteFile(S("out\\secret.txt").c_str())); }},
      {"move into a folder link",
       [] { return TranslateNativeError(ZQNativeMoveFile(S("plain.txt").c_str(),
                                                         S("out\\plain.txt").c_str())); }},
      {"list a folder link",
       [] {
         tZQNativeHandle find = kZQInvalidNativeHandle;
         tZQNativeFindData entry;
         return TranslateNativeError(ZQNativeFindFirst(S("out\\*.*").c_str(), 0, &find, &entry));
       }},
      {"see a file link in a listing",
       [] {
         tZQNativeHandle find = kZQInvalidNativeHandle;
         tZQNativeFindData entry;
         // The pattern has no wildcard, so the search asks for the link by its own name and must
         // not report it as an entry.
         return TranslateNativeError(ZQNativeFindFirst(S("evil.txt").c_str(), 0, &find, &entry));
       }},
      {"write a resource fork whose sidecar is a link",
       [] {
         DiskFile f;
         f->IByPath(S("plain.txt").c_str());
         f->SetFork(fsResourceFork);
         const int32_t error = f->Open(fsReadWrite, fsShareNone);
         // The write is tried only when the open wrongly succeeds; it would then alter the linked
         // file and show up in the snapshot as well.
         if (error == 0) f->Write("x", 1);
         return error;
       }},
      {"write Finder information into a sidecar link",
       [] {
         const uint8_t info[32] = {'T', 'E', 'X', 'T'};
         return TranslateNativeError(ZQNativeSetFinderInfo(S("plain.txt").c_str(), info));
       }},
      {"create over a dangling link",
       [] {
         DiskFile f;
         f->IByPath(S("dangling.txt").c_str());
         return f->Create();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // EXPECT rather than ASSERT, so one row that fails does not keep the others from running.
    EXPECT_NE(row.run(), 0);
  }
  EXPECT_EQ(Snapshot(folder_.File("outside")), before);
  EXPECT_FALSE(fs::exists(folder_.File("outside/nothing.txt")));
}

// The folder "served/sub" swapped for a link to "outside" between resolving a name and using it.
std::string gSwapBase;
// Called by the file layer at its named steps. It acts only on "name resolved" and only while
// gSwapBase holds a folder. The real folder stays beside the link as sub.old.
void SwapSubForLink(const char* step) {
  if (std::strcmp(step, "name resolved") != 0 || gSwapBase.empty()) return;
  fs::rename(gSwapBase + "/served/sub", gSwapBase + "/served/sub.old");
  fs::create_symlink(gSwapBase + "/outside", gSwapBase + "/served/sub");
  // Emptying the string disarms the hook and tells the test that the swap took place. Without it,
  // a call that resolves two names, as a move may, would try to rename the link onto the existing
  // sub.old and throw.
  gSwapBase.clear();  // once
}

// Gives outside its own f.txt and d, the same names as in sub. A delete, folder removal or move
// that followed the link would thus find something to act on and change the snapshot, instead of
// failing merely because the name is absent.
TEST_F(ZQFileGuardTest, AFolderSwappedForALinkAfterResolvingIsNotFollowed) {
  folder_.Write("outside/f.txt", "outside f");
  fs::create_directories(folder_.File("outside/d"));
  const auto before = Snapshot(folder_.File("outside"));
  struct Row {
    const char* what;
    std::function<int32_t()> run;
  };
  const Row rows[] = {
      {"create", [] { return ZQNativeCreateFile(S("sub\\new.txt").c_str()); }},
      {"create a fork", [] { return ZQNativeCreateFile(S("sub\\f.txt:AFP_Resource").c_str()); }},
      {"make a folder", [] { return ZQNativeCreateDirectory(S("sub\\made").c_str()); }},
      {"delete", [] { return ZQNativeDeleteFile(S("sub\\f.txt").c_str()); }},
      {"remove a folder", [] { return ZQNativeRemoveDirectory(S("sub\\d").c_str()); }},
      {"move in", [] { return ZQNativeMoveFile(S("plain.txt").c_str(), S("sub\\p.txt").c_str()); }},
      {"move out", [] { return ZQNativeMoveFile(S("sub\\f.txt").c_str(), S("g.txt").c_str()); }},
      {"open for writing",
       [] {
         tZQNativeHandle handle = kZQInvalidNativeHandle;
         const int32_t error = ZQNativeOpenFile(S("sub\\f.txt").c_str(), kNativeAccessWrite, 0, 0,
                                                &handle);
         if (error == 0) {
           // Reached only when the open followed the link or used the renamed folder; the row then
           // returns zero and fails, and a followed link also shows in outside/f.txt.
           ZQNativeWriteFile(handle, "changed", 7, nullptr, nullptr);
           ZQNativeCloseFile(handle);
         }
         return error;
       }},
  };
  gZQFileStepHookForTests = &SwapSubForLink;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a real sub with f.txt and d in it, because the row before has removed
    // both the link and sub.old.
    fs::create_directories(folder_.File("served/sub/d"));
    folder_.Write("served/sub/f.txt", "inner f");
    // Arms the hook last, once the folder is complete, so that the swap falls inside the operation
    // under test.
    gSwapBase = folder_.path();
    EXPECT_NE(row.run(), 0);
    EXPECT_TRUE(gSwapBase.empty());  // the swap happened
    // fs::remove takes away the link itself and leaves its target alone. remove_all is kept for
    // sub.old, which is a real folder with contents.
    fs::remove(folder_.File("served/sub"));
    fs::remove_all(folder_.File("served/sub.old"));
  }
  gZQFileStepHookForTests = nullptr;
  EXPECT_EQ(Snapshot(folder_.File("outside")), before);
}

// An added root narrows what links below it may reach: the link in po points to a file that is
// inside S:'s tree but outside po. It opens before ZQNativeAddRoot and is refused afterwards.
TEST_F(ZQFileGuardTest, AnAddedRootKeepsLinksInsideIt) {
  fs::create_directories(folder_.File("served/po"));
  fs::create_symlink(folder_.File("served/plain.txt"), folder_.File("served/po/link.txt"));
  DiskFile f;
  ASSERT_EQ(f->IByPath(S("po\\link.txt").c_str()), 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);  // inside S:'s tree
  f->Close(0);
  ZQNativeAddRoot(folder_.File("served/po/").c_str());
  // The object is the same one that opened before, with no new IByPath, so the check belongs to
  // each Open and is not a result remembered from resolving the name.
  EXPECT_EQ(f->Open(fsRead, fsShareReadWrite), fsErrAccess);  // out of the post office's
  // An added root may itself be a link out of the drive's tree.
  fs::create_symlink(folder_.File("outside"), folder_.File("served/elsewhere"));
  EXPECT_EQ(f->IByPath(S("elsewhere\\secret.txt").c_str()), fsErrNotFound);
  // This root is passed without a trailing slash and the one above with it; both forms have to
  // work.
  ZQNativeAddRoot(folder_.File("served/elsewhere").c_str());
  ASSERT_EQ(f->IByPath(S("elsewhere\\secret.txt").c_str()), 0);
  EXPECT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  f->Close(0);
}

// The counterpart of the refusals: a link that stays inside the served tree is followed, and a
// drive whose root is itself a link works like any other.
TEST_F(ZQFileGuardTest, LinksInsideTheTreeAndLinkedRootsWork) {
  fs::create_symlink(folder_.File("served/sub"), folder_.File("served/inner"));
  fs::create_symlink(folder_.File("served"), folder_.File("rootlink"));
  Ini("", "S=" + folder_.File("served") + "\r\nR=" + folder_.File("rootlink") + "\r\n");
  for (const std::string& path : {S("inner\\f.txt"), std::string("R:\\sub\\f.txt")}) {
    SCOPED_TRACE(path);
    DiskFile f;
    ASSERT_EQ(f->IByPath(path.c_str()), 0);
    ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
    // Zero-filled and longer than the five bytes read, so the text is terminated for the string
    // comparison.
    char text[8] = {};
    int32_t length = 5;
    EXPECT_EQ(f->Read(text, &length), 0);
    EXPECT_STREQ(text, "inner");
  }
}

// A name made of dots, or one that conforming empties, must be refused by each way of naming an
// object. Otherwise a later delete or rename could act on the folder itself or its parent.
TEST_F(ZQFileGuardTest, DotNamesNeverBecomeComponents) {
  struct Row {
    const char* name;
    int32_t conform;
  };
  // The second value asks for the name to be conformed first. "?:*" has nothing left after that,
  // whereas "..a?" further down loses only its question mark and is accepted as "..a".
  const Row rows[] = {{"..", 1}, {"..", 0}, {".", 1}, {".", 0}, {"...", 1}, {"?:*", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.conform ? " conformed" : ""));
    DiskFile f;
    ASSERT_EQ(f->IByPath(S("sub").c_str()), 0);
    EXPECT_EQ(f->ILastComponent(row.name, row.conform), fsErrNotFound);
    // The object does not name the folder: deleting "it" deletes nothing.
    EXPECT_NE(f->DeleteDir(), 0);
    EXPECT_TRUE(fs::exists(folder_.File("served/sub")));
  }
  DiskFile f;
  EXPECT_EQ(f->IByPath(S("sub\\..").c_str()), fsErrNotFound);
  EXPECT_EQ(f->IByPath(S("sub\\.").c_str()), fsErrNotFound);
  ASSERT_EQ(f->IByPath(S("sub").c_str()), 0);
  EXPECT_EQ(f->IRelative("..", 1), fsErrNotFound);
  Str255 drive, folder;
  CtoPstrcpy(drive, "S:");
  CtoPstrcpy(folder, "sub");
  // IByParts reports the bad leaf as fsErrBadArgs, where the other calls give fsErrNotFound. The
  // drive and folder have their own buffers because P has only one.
  EXPECT_EQ(f->IByParts(drive, folder, P(".."), nullptr), fsErrBadArgs);
  ASSERT_EQ(f->IByPath(S("plain.txt").c_str()), 0);
  EXPECT_NE(f->Rename(P("..")), 0);
  // A conformed name that keeps letters is fine.
  ASSERT_EQ(f->IByPath(S("sub").c_str()), 0);
  EXPECT_EQ(f->ILastComponent("..a?", 1), 0);
  char leaf[64];
  f->GetFileName(leaf);
  EXPECT_STREQ(leaf, "..a");
  EXPECT_TRUE(fs::exists(folder_.File("served/sub/f.txt")));
}

TEST_F(ZQFileGuardTest, NamesDifferingInTheCaseOfAnyLetterAreOneName) {
  // Names are bytes of Windows 1252: "Ärger.txt" is C4 72 67 65 72 2E 74 78 74.
  struct Row {
    const char* onDisk;
    const char* asked;
  };
  // Some literals are split after the escape because a hex escape takes in every hex digit that
  // follows: "\x9Fa" would be read as a single escape, not as a byte and the letter a.
  const Row rows[] = {
      {"\xC4rger.txt", "\xE4RGER.TXT"},           // Ä / ä
      {"\xE9t\xE9.txt", "\xC9T\xC9.TXT"},         // é / É
      {"\x8Akoda", "\x9Akoda"},                   // Š / š
      {"\x8C" "uvre", "\x9C" "UVRE"},             // Œ / œ
      {"\x9F" "a", "\xFF" "A"},                   // Ÿ / ÿ
      {"\xDE" "orn", "\xFE" "ORN"},               // Þ / þ
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.onDisk);
    folder_.Write(std::string("served/") + row.onDisk, "twin");
    DiskFile f;
    ASSERT_EQ(f->IByPath(S(row.asked).c_str()), 0);
    EXPECT_TRUE(f->Exists());
    ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
    f->Close(0);
    EXPECT_EQ(f->Create(), fsErrExists);
    // Creating the other spelling must fail as well, or the folder would hold two files that this
    // layer regards as one name.
    EXPECT_EQ(ZQNativeCreateFile(S(row.asked).c_str()), EEXIST);
    tZQNativeHandle find = kZQInvalidNativeHandle;
    tZQNativeFindData entry;
    // Takes only the first byte of the asked name, so the first row searches for E4 followed by
    // "*" and must find the file that starts with C4. The listing returns the spelling on disk,
    // not the one asked for.
    const std::string pattern = S(std::string(row.asked, 1) + "*");
    ASSERT_EQ(ZQNativeFindFirst(pattern.c_str(), 0, &find, &entry), 0);
    EXPECT_STREQ(entry.name, row.onDisk);
    ZQNativeFindClose(find);
  }
  // Letters without a single upper-case letter of their own in the set stay apart: no
  // normalisation ("ß" is not "SS"), and the division sign is no letter.
  folder_.Write("served/\xDF.txt", "sharp s");
  folder_.Write("served/\xF7", "divide");
  EXPECT_EQ(ZQNativeCreateFile(S("SS.txt").c_str()), 0);
  // D7 and F7 lie 20 hex apart, just like the pair C4 and E4, yet they are the multiplication and
  // division signs. Folding case by that distance alone would make this create fail.
  EXPECT_EQ(ZQNativeCreateFile(S("\xD7").c_str()), 0);
  EXPECT_TRUE(ZQNamesEqualIgnoringCase("\xC4rger", "\xE4RGER"));
  EXPECT_FALSE(ZQNamesEqualIgnoringCase("\xB5", "M"));  // µ has no upper case in the set
}

TEST_F(ZQFileGuardTest, StaleSidecarsNeverBecomeAMovedFilesFork) {
  // Sidecars with a resource fork left behind by files that are gone (removed by something other
  // than this layer).
  fs::create_directories(folder_.File("served/dest"));
  // Creating the fork also creates the data file, which is then removed with the plain filesystem
  // call. The file layer does not see that removal, so the sidecar stays behind.
  for (const char* name : {"b.txt", "dest\\c.txt", "d.txt"}) {
    DiskFile gone;
    ASSERT_EQ(gone->IByPath(S(name).c_str()), 0);
    gone->SetFork(fsResourceFork);
    ASSERT_EQ(gone->Create(), 0);
    ASSERT_EQ(gone->Open(fsWrite, fsShareNone), 0);
    ASSERT_EQ(gone->Write("stale fork", 10), 0);
    gone->Close(0);
    std::string posix = folder_.File("served/") + name;
    // The names use the drive's backslashes, but fs::remove needs slashes: "dest\c.txt" becomes
    // "dest/c.txt".
    std::replace(posix.begin(), posix.end(), '\\', '/');
    ASSERT_TRUE(fs::remove(posix));
  }
  folder_.Write("served/a.txt", "a");
  DiskFile f;
  ASSERT_EQ(f->IByPath(S("a.txt").c_str()), 0);
  // a.txt has no fork, so the file must have none under its new name either, and the stale sidecar
  // there has to go.
  ASSERT_EQ(f->Rename(P("b.txt")), 0);
  uint32_t size = 0;
  EXPECT_EQ(GetResSize(S("b.txt").c_str(), &size), fsErrNotFound);
  EXPECT_FALSE(fs::exists(folder_.File("served/._b.txt")));
  DiskFile dest;
  ASSERT_EQ(dest->IByPath(S("dest\\c.txt").c_str()), 0);
  ASSERT_EQ(f->MoveTo(dest.f, nullptr), 0);
  EXPECT_EQ(GetResSize(S("dest\\c.txt").c_str(), &size), fsErrNotFound);
  // A file with a fork takes its own along over a stale one.
  f->SetFork(fsResourceFork);
  ASSERT_EQ(f->Create(), 0);
  ASSERT_EQ(f->Open(fsWrite, fsShareNone), 0);
  ASSERT_EQ(f->Write("fork", 4), 0);
  f->Close(0);
  f->SetFork(fsDataFork);
  ASSERT_EQ(f->Rename(P("S:\\d.txt")), 0);
  ASSERT_EQ(GetResSize(S("d.txt").c_str(), &size), 0);
  // The stale fork held 10 bytes and the file's own holds 4, so the size tells which one survived.
  EXPECT_EQ(size, 4u);
}

TEST_F(ZQFileGuardTest, EverythingCreatedIsPrivate) {
  // With an empty mask the modes on disk are exactly those the file layer asked for; a usual mask
  // could hide permissions that are too wide.
  const mode_t saved = umask(0);
  DiskFile f;
  ASSERT_EQ(f->IByPath(S("new.txt").c_str()), 0);
  EXPECT_EQ(f->Create(), 0);
  f->SetFork(fsResourceFork);
  EXPECT_EQ(f->Create(), 0);
  ASSERT_EQ(f->IByPath(S("info.txt").c_str()), 0);
  EXPECT_EQ(f->Create(), 0);
  const uint8_t info[32] = {'T', 'E', 'X', 'T'};
  // Finder information goes into a sidecar, so this call creates ._info.txt, which must be private
  // too.
  EXPECT_EQ(ZQNativeSetFinderInfo(S("info.txt").c_str(), info), 0);
  ASSERT_EQ(f->IByPath(S("sub").c_str()), 0);
  ASSERT_EQ(f->ILastComponent("made", 0), 0);
  EXPECT_EQ(f->CreateDir(), 0);
  ASSERT_EQ(f->IByPath(S("sub").c_str()), 0);
  Str63 leaf;
  EXPECT_EQ(f->CreateUniq(0, leaf), 0);
  EXPECT_EQ(f->CreateUniq(1, leaf), 0);
  umask(saved);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.File("served"))) {
    const std::string name = fs::relative(entry.path(), folder_.File("served")).string();
    // These three come from the fixture, so their modes say nothing about the file layer.
    if (name == "plain.txt" || name == "sub" || name == "sub/f.txt") continue;  // the test's own
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    // The mask 07777 includes the set-id and sticky bits, so those must be clear too. lstat looks
    // at the entry itself and does not follow a link.
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
    ++checked;
  }
  // Guards against a loop that passes because it met too few entries: each creation above must
  // have left its file, sidecar or folder.
  EXPECT_EQ(checked, 7);  // new.txt, ._new.txt, info.txt, ._info.txt, made, a file, a folder
}

}  // namespace
