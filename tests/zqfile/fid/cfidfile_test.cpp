// Files addressed by folder ID: pointing by FID and by path (registering what is new), the FID
// answered back, renames, moves and deletes of folders mirrored in the registry, and the name
// rules at every entry.
#include <cstring>
#include <string>
#include <vector>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/zqpath.h"
#include "fidtask.h"

namespace {

using fidtask::Fid;
using fidtest::P255;

class CFIDFileTest : public fidtask::FidTaskTest {
 protected:
  void SetUp() override {
    FidTaskTest::SetUp();
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);
  }

  static std::string Leaf(const unsigned char* p) {
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  }
  static std::string PathOf(CFile* f) {
    char path[256] = "";
    EXPECT_EQ(f->GetPath(path, 256), 0);
    return path;
  }
};

// A task creates, writes, reads back, renames and deletes a file named by (volume, folder, leaf);
// the disk holds exactly the expected files at every step.
TEST_F(CFIDFileTest, FileLifecycleByFIDInATask) {
  const std::vector<std::string> before = Files();
  struct Seen {
    int32_t create = -1, write = -1, read = -1, rename = -1, del = -1;
    std::string text;
    std::vector<std::string> afterCreate, afterRename, afterDelete;
    int16_t vid = 0;
    int32_t folder = 0;
    std::string leaf;
  } seen;
  RunTasks({[&] {
    Fid f;
    if (f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("note.txt")) != 0) return;
    seen.create = f->Create();
    if (f->Open(tAccessBits(fsRead | fsWrite), fsShareNone) == 0) {
      seen.write = f->Write("hello, FID", 10);
      f->Close(0);
    }
    seen.afterCreate = Files();
    char text[32] = {};
    int32_t length = 31;
    if (f->Open(fsRead, fsShareRead) == 0) {
      seen.read = f->Read(text, &length);
      f->Close(0);
    }
    seen.text.assign(text, size_t(length));
    seen.rename = f->Rename(P255("renamed.txt"));
    unsigned char leaf[64] = {0};
    f->GetFID(&seen.vid, &seen.folder, leaf);
    seen.leaf = Leaf(leaf);
    seen.afterRename = Files();
    seen.del = f->Delete();
    seen.afterDelete = Files();
  }});
  EXPECT_EQ(seen.create, 0);
  EXPECT_EQ(seen.write, 0);
  EXPECT_EQ(seen.read, fsErrEOF);  // a short read: all ten bytes, then the end
  EXPECT_EQ(seen.text, "hello, FID");
  EXPECT_EQ(seen.afterCreate, Plus(before, {"ZUZU/note.txt"}));
  EXPECT_EQ(seen.rename, 0);
  EXPECT_EQ(seen.vid, kFidPrimaryVolume);
  EXPECT_EQ(seen.folder, 0xD001);  // the post office's own id
  EXPECT_EQ(seen.leaf, "renamed.txt");
  EXPECT_EQ(seen.afterRename, Plus(before, {"ZUZU/renamed.txt"}));
  EXPECT_EQ(seen.del, 0);
  EXPECT_EQ(seen.afterDelete, before);
}

// A path through two folders the registry does not know registers both; the FID answered is the
// inner one's and the saved folder file holds both records.
TEST_F(CFIDFileTest, PathWithTwoUnknownFoldersRegistersBoth) {
  std::filesystem::create_directories(folder_.File("outer/inner"));
  Fid f;
  ASSERT_EQ(f->IByPath("T:\\outer\\inner\\x.dat"), 0);
  int16_t vid = 0;
  int32_t id = 0;
  unsigned char leaf[64];
  ASSERT_EQ(f->GetFID(&vid, &id, leaf), 0);
  EXPECT_EQ(vid, kFidPrimaryVolume);
  EXPECT_EQ(Leaf(leaf), "x.dat");
  tDirInfo* inner = Node(id);
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(inner->name, "inner");
  ASSERT_NE(inner->parent, nullptr);
  EXPECT_STREQ(inner->parent->name, "outer");
  EXPECT_EQ(inner->parent->parent, Primary()->root);
  EXPECT_GT(id, 0xD005);
  EXPECT_GT(inner->parent->id, 0xD005);
  EXPECT_NE(inner->parent->id, id);
  char path[256];
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, id, "x.dat"), 0);
  EXPECT_STREQ(path, "T:\\outer\\inner\\x.dat");
  // Written once, when the operation closed: the reader finds both new records.
  const std::vector<std::string> lines = ReadVolume();
  const std::string outerRec = "id=0000" + fidtest::Hex(uint32_t(inner->parent->id), 4) +
                               " parent=0000D000 flags=0 name='outer'";
  const std::string innerRec = "id=0000" + fidtest::Hex(uint32_t(id), 4) + " parent=0000" +
                               fidtest::Hex(uint32_t(inner->parent->id), 4) +
                               " flags=0 name='inner'";
  int found = 0;
  for (const std::string& l : lines) {
    if (l.find(outerRec) != std::string::npos || l.find(innerRec) != std::string::npos) ++found;
  }
  EXPECT_EQ(found, 2);
  // A second object pointed at the same place finds the same ids and registers nothing.
  Fid g;
  ASSERT_EQ(g->IByPath("T:\\outer\\inner"), 0);
  int32_t again = 0;
  ASSERT_EQ(g->GetFID(nullptr, &again, nullptr), 0);
  EXPECT_EQ(again, id);
}

TEST_F(CFIDFileTest, RootPostOfficeAndParent) {
  Fid f;
  ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidRoot, P255("")), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\");
  int16_t vid = 0;
  int32_t id = 0;
  ASSERT_EQ(f->GetFID(&vid, &id, nullptr), 0);
  EXPECT_EQ(vid, kFidPrimaryVolume);
  EXPECT_EQ(id, kFidRoot);

  ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("MASTER.FID")), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\ZUZU\\MASTER.FID");
  EXPECT_TRUE(f->Exists());

  // ".." from a folder one level under the root: the root and its node.
  std::filesystem::create_directory(folder_.File("Users"));
  ASSERT_EQ(f->IByFID(kFidPrimaryVolume, 0xD002, nullptr), 0);
  EXPECT_EQ(PathOf(f.f), "T:\\Users");
  ASSERT_EQ(f->IRelative(P255("..")), 0);
  EXPECT_EQ(f->Node(), Primary()->root);
  EXPECT_EQ(PathOf(f.f), "T:\\");

  // Unknown folder: not found, object reset.
  EXPECT_EQ(f->IByFID(kFidPrimaryVolume, 0xD0FF, P255("x")), fsErrNotFound);
  EXPECT_EQ(f->Node(), nullptr);
  EXPECT_EQ(f->GetFID(&vid, &id, nullptr), fsErrBadArgs);
}

TEST_F(CFIDFileTest, OpenObjectRefusesRepointing) {
  Fid f;
  ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("MASTER.FID")), 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  EXPECT_EQ(f->IByFID(kFidPrimaryVolume, kFidRoot, nullptr), fsErrAlreadyOpen);
  EXPECT_TRUE(f->IsOpen());
  EXPECT_EQ(PathOf(f.f), "T:\\ZUZU\\MASTER.FID");
  EXPECT_EQ(f->Close(0), 0);
}

TEST_F(CFIDFileTest, FolderRenameMoveAndDeleteFollowTheRegistry) {
  std::filesystem::create_directories(folder_.File("Users/alice"));
  std::filesystem::create_directories(folder_.File("Users/bob"));
  Fid alice;
  ASSERT_EQ(alice->IByFID(kFidPrimaryVolume, 0xD003, nullptr), 0);
  // A folder object with a leaf may not be renamed.
  Fid withLeaf;
  ASSERT_EQ(withLeaf->IByFID(kFidPrimaryVolume, 0xD002, P255("alice")), 0);
  EXPECT_EQ(withLeaf->Rename(P255("carol")), fsErrBadArgs);
  EXPECT_TRUE(folder_.Exists("Users/alice"));

  ASSERT_EQ(alice->Rename(P255("carol")), 0);
  EXPECT_TRUE(folder_.Exists("Users/carol"));
  EXPECT_STREQ(Node(0xD003)->name, "carol");

  // Moving needs a folder-ID destination.
  CFile* plain = NewDiskFile();
  ASSERT_EQ(plain->IByPath("T:\\Users\\bob"), 0);
  EXPECT_EQ(alice->MoveTo(plain, nullptr), fsErrBadArgs);
  plain->Dispose();

  Fid bob;
  ASSERT_EQ(bob->IByFID(kFidPrimaryVolume, 0xD004, nullptr), 0);
  ASSERT_EQ(alice->MoveTo(bob.f, nullptr), 0);
  EXPECT_TRUE(folder_.Exists("Users/bob/carol"));
  EXPECT_EQ(Node(0xD003)->parent, Node(0xD004));
  char path[256];
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD003, ""), 0);
  EXPECT_STREQ(path, "T:\\Users\\bob\\carol\\");

  ASSERT_EQ(alice->IByFID(kFidPrimaryVolume, 0xD003, nullptr), 0);
  ASSERT_EQ(alice->DeleteDir(), 0);
  EXPECT_FALSE(folder_.Exists("Users/bob/carol"));
  EXPECT_EQ(Node(0xD003), nullptr);
  EXPECT_EQ(alice->IByFID(kFidPrimaryVolume, 0xD003, nullptr), fsErrNotFound);
}

TEST_F(CFIDFileTest, SameFileIgnoresCaseInOneFolder) {
  Fid a;
  Fid b;
  Fid c;
  ASSERT_EQ(a->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("Mail.TXT")), 0);
  ASSERT_EQ(b->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("mail.txt")), 0);
  ASSERT_EQ(c->IByFID(kFidPrimaryVolume, kFidRoot, P255("mail.txt")), 0);
  EXPECT_TRUE(a->SameFile(b.f));
  EXPECT_TRUE(a->SameFile(a.f));
  EXPECT_FALSE(a->SameFile(c.f));
  CMirrorFile* plain = static_cast<CMirrorFile*>(NewMirrorFile());
  EXPECT_FALSE(a->SameFile(plain));
  plain->Dispose();
}

// Hostile leaves, folder names and rename targets are refused before any system call: nothing in
// or outside the folder changes.
TEST_F(CFIDFileTest, HostileNamesAreRefused) {
  folder_.Write("ZUZU/victim.txt", "keep");
  folder_.Write("outside.txt", "keep");
  const std::vector<std::string> before = Files();
  const std::vector<std::string> hostile = {
      "a\\b", "a/b", "c:x", std::string("a\0b", 3), "*", "a?", ".", "..", "..\\outside.txt",
      "../outside.txt", "T:\\outside.txt", "\\outside.txt", "x\x01"};
  Fid f;
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    const P255 p(name);
    EXPECT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, p), fsErrNotFound);
    EXPECT_EQ(f->Node(), nullptr);

    ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("victim.txt")), 0);
    EXPECT_EQ(f->Rename(p), fsErrBadArgs);
    EXPECT_EQ(PathOf(f.f), "T:\\ZUZU\\victim.txt");

    CMirrorFile* m = static_cast<CMirrorFile*>(NewMirrorFile());
    ASSERT_EQ(m->IByPath("T:\\ZUZU\\victim.txt"), 0);
    EXPECT_EQ(m->Rename(p), fsErrBadArgs);
    m->Dispose();

    ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, nullptr), 0);
    if (name != "*" && name != "a?") {
      EXPECT_EQ(f->ILastComponent(p, 0), fsErrNotFound);
      EXPECT_EQ(f->Node(), nullptr);
    }

    if (name != "..") {
      ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidRoot, nullptr), 0);
      EXPECT_NE(f->IRelative(p), 0);
      ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidRoot, nullptr), 0);
      EXPECT_NE(f->IRelative(static_cast<const char*>(name.c_str())), 0);
    }
  }
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(folder_.Read("ZUZU/victim.txt"), "keep");
  EXPECT_EQ(folder_.Read("outside.txt"), "keep");
  // Nothing was registered on the way.
  EXPECT_EQ(FidFolderCount(Primary()), 4u);
}

// A size that cannot be read is an error, never a size of 0.
TEST_F(CFIDFileTest, SizeOfAMissingFileIsAnError) {
  Fid f;
  ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("missing.txt")), 0);
  EXPECT_EQ(f->Size(), fsErrNotFound);
  folder_.Write("ZUZU/seven.txt", "1234567");
  ASSERT_EQ(f->IByFID(kFidPrimaryVolume, kFidPostOffice, P255("seven.txt")), 0);
  EXPECT_EQ(f->Size(), 7);
}

// With registry debugging on, a FID that cannot be resolved is reported.
TEST_F(CFIDFileTest, UnresolvedFIDsAreReportedWhenDebugging) {
  std::filesystem::create_directory(folder_.File("Users"));
  debugFIDS = 2;
  Fid f;
  EXPECT_EQ(f->IByFID(kFidPrimaryVolume, 0xD0FF, P255("x")), fsErrNotFound);
  EXPECT_TRUE(Printed("Warning: Unknown folder (FID) reference [8001:0000D0FF]"));
  EXPECT_EQ(f->IByFID(kFidPrimaryVolume, 0xD002, P255(std::string(64, 'n'))), fsErrNotFound);
  EXPECT_TRUE(Printed("Warning: Could not resolve FID  [8001:0000D002, \"\"] - (4105) object "
                      "does not exist"));
  EXPECT_TRUE(Printed("         Path was T:\\Users"));
  filetest::gPrinted.clear();
  debugFIDS = 0;
  EXPECT_EQ(f->IByFID(kFidPrimaryVolume, 0xD0FF, P255("x")), fsErrNotFound);
  EXPECT_TRUE(filetest::gPrinted.empty());
}

// A plain disk file opened before the registry was ready is taken over, handle and all, and
// enters the open-file list.
TEST_F(CFIDFileTest, UpgradesAnOpenDiskFile) {
  folder_.Write("ZUZU/lock.dat", "L");
  CFile* disk = NewDiskFile();
  ASSERT_EQ(disk->IByPath("T:\\ZUZU\\lock.dat"), 0);
  ASSERT_EQ(disk->Open(fsRead, fsShareReadWrite), 0);
  Fid f;
  ASSERT_EQ(f->IUpgradeFile(&disk), 0);
  EXPECT_EQ(disk, nullptr);
  EXPECT_TRUE(f->IsOpen());
  EXPECT_EQ(OpenFileListHead(), f.f);
  int16_t vid = 0;
  int32_t id = 0;
  unsigned char leaf[64];
  ASSERT_EQ(f->GetFID(&vid, &id, leaf), 0);
  EXPECT_EQ(id, 0xD001);
  EXPECT_EQ(Leaf(leaf), "lock.dat");
  char c = 0;
  int32_t length = 1;
  EXPECT_EQ(f->Read(&c, &length), 0);
  EXPECT_EQ(c, 'L');
  EXPECT_EQ(f->Close(0), 0);
  EXPECT_EQ(OpenFileListHead(), nullptr);

  // Copying a target carries the node along.
  Fid g;
  ASSERT_EQ(g->IByFile(f.f), 0);
  EXPECT_EQ(g->Node(), f->Node());
  EXPECT_EQ(PathOf(g.f), "T:\\ZUZU\\lock.dat");
}

}  // namespace

namespace {

// A folder named as the leaf of its parent (by folder ID and leaf, or by the path of a folder not
// yet on disk) is addressed the way a file is: its FID is the parent's with the folder's name as
// leaf, while its path names the folder itself. Only a path to a folder that exists walks into it.
// A caller that wants the folder's own ID (to list or delete what it holds) descends into it
// first; deleting the folder through the leaf form is refused and leaves the parent as it was.
TEST_F(CFIDFileTest, AFolderNamedAsALeafIsAddressedThroughItsParent) {
  std::filesystem::create_directories(folder_.File("outer/inner"));
  std::ofstream(folder_.File("outer/keep.txt")) << "keep";
  Fid outer;
  ASSERT_EQ(outer->IByPath("T:\\outer\\"), 0);
  int32_t outerID = 0;
  unsigned char leaf[64] = {0};
  ASSERT_EQ(outer->GetFID(nullptr, &outerID, leaf), 0);
  Fid byPath;
  ASSERT_EQ(byPath->IByPath("T:\\outer\\inner"), 0);
  int32_t id = 0;
  ASSERT_EQ(byPath->GetFID(nullptr, &id, leaf), 0);
  EXPECT_NE(id, outerID);
  EXPECT_EQ(Leaf(leaf), "");
  const int32_t innerID = id;
  Fid byLeaf;
  ASSERT_EQ(byLeaf->IByFID(kFidPrimaryVolume, outerID, P255("inner")), 0);
  ASSERT_EQ(byLeaf->GetFID(nullptr, &id, leaf), 0);
  EXPECT_EQ(id, outerID);
  EXPECT_EQ(Leaf(leaf), "inner");
  EXPECT_EQ(PathOf(byLeaf.f), "T:\\outer\\inner");
  Fid notYet;
  ASSERT_EQ(notYet->IByPath("T:\\outer\\later"), 0);
  ASSERT_EQ(notYet->GetFID(nullptr, &id, leaf), 0);
  EXPECT_EQ(id, outerID);
  EXPECT_EQ(Leaf(leaf), "later");
  // Descending gives the folder's own ID.
  ASSERT_EQ(byLeaf->IByFID(kFidPrimaryVolume, outerID, nullptr), 0);
  ASSERT_EQ(byLeaf->IRelative("inner"), 0);
  ASSERT_EQ(byLeaf->GetFID(nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, innerID);
  Fid doomed;
  ASSERT_EQ(doomed->IByFID(kFidPrimaryVolume, outerID, P255("inner")), 0);
  EXPECT_EQ(doomed->DeleteDir(), fsErrNotDirectory);
  EXPECT_NE(Node(outerID), nullptr);
  EXPECT_NE(Node(innerID), nullptr);
  EXPECT_TRUE(folder_.Exists("outer/keep.txt"));
  EXPECT_TRUE(folder_.Exists("outer/inner"));
}

}  // namespace
