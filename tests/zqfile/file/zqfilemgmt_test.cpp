// Disk file management: unique names, moves and renames, enumeration, information, folder
// counts, dialogs.
#include "zqfile/file/zqfilemgmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqfork.h"
#include "base/text/zqstring.h"
#include "filetest.h"

namespace {

using filetest::FileTest;

// The member f stays reachable because MoveTo and PathOf take the bare pointer; ownership remains
// here and ends with Dispose.
struct DiskFile {
  CDiskFile* f = new CDiskFile;
  ~DiskFile() { f->Dispose(); }
  CDiskFile* operator->() { return f; }
};

std::string PathOf(CFile* f) {
  char text[256];
  // EXPECT is needed because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(f->GetPath(text, 256), 0);
  return text;
}

// Shared by all calls of P: the text lasts only until the next call.
Str255 gName;
ConstStringPtr P(const char* text) { return CtoPstrcpy(gName, text); }

class ZQFileMgmtTest : public FileTest {
 protected:
  // Puts back the process-wide settings that tests here change, also after a failed ASSERT, so
  // that a fixed first letter or a dialog procedure does not leak into the next test.
  void TearDown() override {
    gZQUniqFirstLetterForTests = -1;
    ZQSetFileDialogProc(nullptr);
    FileTest::TearDown();
  }
  void MakeDir(const std::string& name) { std::filesystem::create_directories(folder_.File(name)); }
};

// The n-th candidate after the first letter, counted independently: 0 is the bare letter, then
// the tails of length 1, 2, ... in odometer order.
std::string Oracle(char first, long n) {
  if (n == 0) return std::string(1, first);
  long size = 26;
  int length = 1;
  // From here n counts from zero among the tails. Whole lengths are skipped until n falls inside
  // one: for n = 27 it becomes 26, the 26 one-letter tails are taken off, and 0 of length 2 is
  // left, giving "AA".
  --n;
  while (n >= size) {
    n -= size;
    size *= 26;
    ++length;
  }
  std::string tail(size_t(length), 'A');
  // Fills the tail from the right as base-26 digits, with leading A's kept, so the last letter
  // changes fastest.
  for (int i = length - 1; i >= 0; --i) {
    tail[size_t(i)] = char('A' + n % 26);
    n /= 26;
  }
  return first + tail;
}

TEST_F(ZQFileMgmtTest, UniqueNamesCountLikeAnOdometer) {
  // The setting is an index from A, so this is 16; it makes the candidates predictable.
  gZQUniqFirstLetterForTests = 'Q' - 'A';
  char path[256], leaf[64];
  tUniqContext context;
  ASSERT_EQ(ZQFirstUniq(&context, path, "T:\\dir", leaf), 0);
  EXPECT_STREQ(path, "T:\\dir\\Q");
  // Runs through all one-letter and two-letter tails and on into the three-letter ones. The last n
  // is 2053, which gives "QBZY", so a carry into the leftmost letter is covered as well.
  for (long n = 1; n < 26 + 26 * 26 + 26 * 26 * 2; ++n) {
    ASSERT_EQ(ZQNextUniq(&context, path, leaf), 0);
    ASSERT_EQ(leaf, Oracle('Q', n)) << n;
  }
  // Seven characters, "T:\dir\", come before the leaf.
  EXPECT_STREQ(path + 7, Oracle('Q', 26 + 26 * 26 + 26 * 26 * 2 - 1).c_str());
  // The last candidate, then the final error.
  std::strcpy(context.tail, "ZZZZZZY");
  // The index is that of the last letter in a seven-letter tail. One step turns Y into Z, and
  // after that neither a carry nor a longer tail is possible.
  context.index = 6;
  ASSERT_EQ(ZQNextUniq(&context, path, leaf), 0);
  EXPECT_STREQ(leaf, "QZZZZZZZ");
  EXPECT_EQ(ZQNextUniq(&context, path, leaf), fsErrCannotCreate);
  char other[256];
  std::strcpy(other, path);
  // The context belongs to the path buffer it was started with; another buffer is refused even
  // though it holds the same text.
  EXPECT_EQ(ZQNextUniq(&context, other, leaf), fsErrBadArgs);
}

TEST_F(ZQFileMgmtTest, CreateUniqSkipsExistingNames) {
  gZQUniqFirstLetterForTests = 'Q' - 'A';
  // One candidate is taken by a file and the next by a folder, since either kind blocks a name.
  folder_.Write("Q", "");
  MakeDir("QA");
  DiskFile f;
  ASSERT_EQ(f->IByPath("T:"), 0);
  Str63 leaf;
  const double calls = gZQIOCounts.all;
  ASSERT_EQ(f->CreateUniq(0, leaf), 0);
  char name[64];
  EXPECT_STREQ(PtoCstrcpy(name, leaf), "QB");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.File("QB")));
  // Three candidates were tried, Q, QA and QB, but the whole call counts as one operation.
  EXPECT_EQ(gZQIOCounts.all - calls, 1);
  ASSERT_EQ(f->CreateUniq(1, leaf), 0);
  EXPECT_STREQ(PtoCstrcpy(name, leaf), "QC");
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("QC")));
  EXPECT_EQ(PathOf(f.f), "T:\\");  // not re-pointed
  ASSERT_EQ(f->ILastComponent("QB", 0), 0);
  // The object now names a file, so there is no folder to create in. The leaf is set to length
  // zero rather than keeping the earlier name.
  EXPECT_EQ(f->CreateUniq(0, leaf), fsErrBadArgs);
  EXPECT_EQ(leaf[0], 0);
}

TEST_F(ZQFileMgmtTest, RenameFilesAndFolders) {
  MakeDir("x/sub");
  folder_.Write("x/a.txt", "A");
  debugFS = 1;
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("x\\a.txt").c_str()), 0);
  ASSERT_EQ(f->Rename(P("b.txt")), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\x\\b.txt");
  EXPECT_EQ(folder_.Read("x/b.txt"), "A");
  EXPECT_FALSE(folder_.Exists("x/a.txt"));
  // A change of case only: nothing happens.
  filetest::gPrinted.clear();
  ASSERT_EQ(f->Rename(P("B.TXT")), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\x\\b.txt");
  ASSERT_TRUE(folder_.Exists("x/b.txt"));
  ASSERT_FALSE(filetest::gPrinted.empty());
  // The list was cleared just before the Rename, so the first entry comes from that call.
  EXPECT_EQ(filetest::gPrinted[0],
            "Logic error: Request to move 'T:\\x\\b.txt' to original location.");
  ASSERT_EQ(f->IByPath(T("x\\sub").c_str()), 0);
  ASSERT_EQ(f->Rename(P("new")), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\x\\new");
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("x/new")));
  EXPECT_EQ(f->Rename(P("")), fsErrOperation);
  // Onto an existing name: refused, both kept.
  folder_.Write("x/c.txt", "C");
  ASSERT_EQ(f->IByPath(T("x\\b.txt").c_str()), 0);
  EXPECT_EQ(f->Rename(P("c.txt")), fsErrExists);
  EXPECT_EQ(folder_.Read("x/b.txt"), "A");
  EXPECT_EQ(folder_.Read("x/c.txt"), "C");
}

TEST_F(ZQFileMgmtTest, MoveNeverReplacesAndTakesTheForkAlong) {
  MakeDir("x");
  MakeDir("y");
  folder_.Write("x/a.txt", "data");
  DiskFile f, dest;
  ASSERT_EQ(f->IByPath(T("x\\a.txt").c_str()), 0);
  // A resource fork for the file.
  f->SetFork(fsResourceFork);
  ASSERT_EQ(f->Create(), 0);
  ASSERT_EQ(f->Open(fsWrite, fsShareNone), 0);  // write-only: the fork's header is still read
  ASSERT_EQ(f->Write("fork", 4), 0);
  f->Close(0);
  f->SetFork(fsDataFork);

  ASSERT_EQ(dest->IByPath(T("y").c_str()), 0);
  // The destination is an existing folder, so the file keeps its own last component.
  ASSERT_EQ(f->MoveTo(dest.f, nullptr), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\y\\a.txt");
  EXPECT_EQ(folder_.Read("y/a.txt"), "data");
  uint32_t forkSize = 0;
  EXPECT_EQ(GetResSize("T:\\y\\a.txt", &forkSize), 0);
  EXPECT_EQ(forkSize, 4u);
  EXPECT_NE(GetResSize("T:\\x\\a.txt", &forkSize), 0);

  // To a name that does not exist: moved and renamed.
  ASSERT_EQ(dest->IByPath(T("x\\b.txt").c_str()), 0);
  // Here the destination names nothing that exists, so its last component becomes the new name
  // inside its parent folder.
  ASSERT_EQ(f->MoveTo(dest.f, nullptr), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\x\\b.txt");
  // Onto an existing file in the destination folder: refused, both intact.
  folder_.Write("y/b.txt", "other");
  ASSERT_EQ(dest->IByPath(T("y").c_str()), 0);
  EXPECT_EQ(f->MoveTo(dest.f, nullptr), fsErrExists);
  EXPECT_EQ(folder_.Read("x/b.txt"), "data");
  EXPECT_EQ(folder_.Read("y/b.txt"), "other");
  EXPECT_EQ(PathOf(f.f), "T:\\x\\b.txt");
  // Under a made-up name instead.
  gZQUniqFirstLetterForTests = 0;
  folder_.Write("y/A", "taken");
  Str63 unique;
  // Passing a buffer asks for a generated name. The first letter is fixed to A, and since y/A is
  // taken the next candidate, AA, is used and handed back.
  ASSERT_EQ(f->MoveTo(dest.f, unique), 0);
  char name[64];
  EXPECT_STREQ(PtoCstrcpy(name, unique), "AA");
  EXPECT_EQ(folder_.Read("y/AA"), "data");
  EXPECT_EQ(folder_.Read("y/A"), "taken");
  EXPECT_EQ(GetResSize("T:\\y\\AA", &forkSize), 0);
  EXPECT_EQ(f->MoveTo(nullptr, nullptr), fsErrNotFound);
}

TEST_F(ZQFileMgmtTest, EnumerationMatchesWildcardsAndNeverShowsDots) {
  MakeDir("e");
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("e").c_str()), 0);
  tFindResultsC entry;
  // An empty folder ends at once, which shows that "." and ".." are not delivered.
  EXPECT_EQ(f->FindFirst(&entry, 0), fsErrEOF);
  for (const char* name : {"a.txt", "B.TXT", "noext", "c.dat"}) folder_.Write(std::string("e/") + name, "x");
  MakeDir("e/sub");
  std::set<std::string> names;
  // The names go into a set because the order of the entries is not part of the test.
  for (int32_t e = f->FindFirst(&entry, 0); e == 0; e = f->FindNext(&entry)) names.insert(entry.name);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "B.TXT", "noext", "c.dat", "sub"}));
  EXPECT_EQ(f->FindNext(&entry), fsErrBadArgs);  // the enumeration ended
  // The object names the folder e, so the pattern is added below it instead of replacing e.
  ASSERT_EQ(f->ILastComponent("*.txt", 0), 0);
  names.clear();
  for (int32_t e = f->FindFirst(&entry, 0); e == 0; e = f->FindNext(&entry)) names.insert(entry.name);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "B.TXT"}));
  EXPECT_EQ(f->FindClose(), 0);
  tFindResults pascal;
  ASSERT_EQ(f->FindFirst(&pascal, 0), 0);
  // Both possible matches, a.txt and B.TXT, have five characters, so the length byte is known
  // whichever comes first.
  EXPECT_EQ(pascal.name[0], 5);
  EXPECT_EQ(f->FindClose(), 0);
  // Closing again with no enumeration open is not an error.
  EXPECT_EQ(f->FindClose(), 0);
}

TEST_F(ZQFileMgmtTest, FolderCountsAndInformation) {
  MakeDir("c/sub");
  folder_.Write("c/one", "1");
  folder_.Write("c/two", "22");
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("c").c_str()), 0);
  tFolderCounts counts;
  ASSERT_EQ(f->GetFolderCount(0, &counts), 0);
  EXPECT_EQ(counts.folders, 1u);
  EXPECT_EQ(counts.files, 2u);
  EXPECT_EQ(f->Delete(), fsErrBadArgs);  // a folder is not deleted as a file
  ASSERT_EQ(f->ILastComponent("two", 0), 0);
  EXPECT_EQ(f->GetFolderCount(0, &counts), fsErrNotDirectory);

  tGenericFileInfo info;
  ASSERT_EQ(f->GetFileInfo(&info, 1), 0);
  EXPECT_EQ(info.dataSize, 2u);
  EXPECT_EQ(info.fileType, 0u);
  info.fileType = 0x54455854;  // 'TEXT'
  info.creator = 0x51565A4C;
  // Both times are above 2147483647, so they come back intact only if they are treated as unsigned
  // 32-bit values throughout.
  info.modificationTime = 3000000000u;
  info.creationTime = 2900000000u;
  ASSERT_EQ(f->SetFileInfo(&info), 0);
  EXPECT_FALSE(f->IsOpen());
  tGenericFileInfo again;
  ASSERT_EQ(f->GetFileInfo(&again, 1), 0);
  // Type and creator read back as zero although SetFileInfo succeeded: its success does not mean
  // that they were stored.
  EXPECT_EQ(again.fileType, 0u);
  EXPECT_EQ(again.creator, 0u);
  EXPECT_EQ(again.modificationTime, 3000000000u);
  EXPECT_EQ(f->GetFileTime(), 3000000000u);
  ASSERT_EQ(f->Delete(), 0);
  EXPECT_FALSE(folder_.Exists("c/two"));
  // A file that is gone has the time 0 rather than an error code.
  EXPECT_EQ(f->GetFileTime(), 0u);

  ASSERT_EQ(f->IByPath(T("c\\sub").c_str()), 0);
  EXPECT_EQ(f->CreateDir(), fsErrExists);
  EXPECT_EQ(f->DeleteDir(), 0);
  EXPECT_EQ(f->DeleteDir(), fsErrNotFound);
  ASSERT_EQ(f->IByPath(T("c\\new.txt").c_str()), 0);
  EXPECT_EQ(f->Create(), 0);
  EXPECT_EQ(f->Create(), fsErrExists);
}

// Stands in for the user: checks what the dialog was asked to show, then picks a path. Returning 1
// reports a choice.
int32_t ChooseFixed(const tZQFileDialog* dialog, char* chosen, int32_t size) {
  EXPECT_EQ(dialog->save, 1);
  EXPECT_STREQ(dialog->initialName, "*.*");
  EXPECT_EQ(dialog->flags & kZQDialogFileMustExist, 0u);
  cstrncpy(chosen, "T:\\picked.txt", size - 1);
  return 1;
}

TEST_F(ZQFileMgmtTest, DialogsAreCancelledHeadless) {
  DiskFile f;
  ASSERT_EQ(f->IByPath("T:"), 0);
  EXPECT_EQ(f->IByDialog(int16_t(0), kPickSave, uint16_t(0), P("Save")), fsErrCancelled);
  // The casts select the overload of IByDialog. With no dialog procedure installed both forms
  // count as cancelled, and the object keeps the path it had.
  EXPECT_EQ(f->IByDialog(tPickType(0), uint16_t(0), int16_t(128)), fsErrCancelled);
  EXPECT_EQ(PathOf(f.f), "T:\\");
  ZQSetFileDialogProc(&ChooseFixed);
  ASSERT_EQ(f->IByDialog(int16_t(0), kPickSave, uint16_t(0), P("Save")), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\picked.txt");
}

}  // namespace
