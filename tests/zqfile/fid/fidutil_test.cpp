#include "zqfile/fid/fidutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqnative.h"
#include "base/text/zqstring.h"
#include "fidtest.h"

using fidtest::FidTest;
using fidtest::Hex;
using fidtest::P255;

namespace {

// The drive facts the registry refreshes at start-up.
struct DriveFacts {
  std::string serial, label, mapping;
};
DriveFacts FactsOf(int16_t drive) {
  tEnumVolInfo info{};
  EXPECT_EQ(ZQGetDriveInfo(drive, 0, 0x02 | 0x04 | 0x100, &info), 0);
  char label[256], mapping[256];
  PtoCstrncpy(label, info.label, 255);
  PtoCstrncpy(mapping, info.mapping, 255);
  label[31] = '\0';
  mapping[171] = '\0';
  return {Hex(info.serial, 8), label, mapping};
}

}  // namespace

// A post office written by the independent writer loads; folders are added, renamed, moved and
// deleted; after the flush the independent reader finds exactly the expected records.
TEST_F(FidTest, FixturePostOfficeLoadsChangesAndReadsBack) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(fidRelativePO(), 1);
  EXPECT_EQ(fidGetInitRC(), 0);

  // Loaded, preprocessed (sorted, deleted and null records dropped).
  tDirInfo* users = Node(0xD002);
  ASSERT_NE(users, nullptr);
  EXPECT_STREQ(users->name, "Users");
  EXPECT_EQ(Node(kFidPostOffice), Node(0xD001));
  EXPECT_EQ(Node(0xD005), nullptr);
  char path[256];
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD003, "x.txt"), 0);
  EXPECT_STREQ(path, "T:\\Users\\alice\\x.txt");

  tDirInfo* carol = nullptr;
  ASSERT_EQ(fidGetChild(&carol, users, "carol"), 0);
  EXPECT_EQ(carol->id, 0xD106);  // the stored last id plus 256, plus one
  ASSERT_EQ(fidRename(Node(0xD003), P255("alicia")), 0);
  ASSERT_EQ(fidMove(Node(0xD004), Node(0xD001), nullptr), 0);
  tDirInfo* alicia = Node(0xD003);
  ASSERT_EQ(fidDelete(&alicia), 0);
  EXPECT_EQ(alicia, nullptr);
  ASSERT_EQ(fidFlush(), 0);

  EXPECT_EQ(Node(0xD003), nullptr);
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD004, static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(path, "T:\\ZUZU\\bob\\");

  const std::vector<std::string> expected{
      "VHd2 hsize=32 rsize=64 vid=8001 flags=1 ref=12345678 last=0000D106 count=4",
      "VDir @32 id=0000D001 parent=0000D000 flags=20 name='ZUZU'",
      "VDir @96 id=0000D002 parent=0000D000 flags=0 name='Users'",
      "VDir @160 id=0000D003 parent=0000D002 flags=1 name='alicia'",
      "VDir @224 id=0000D004 parent=0000D001 flags=0 name='bob'",
      "VDir @288 id=0000D106 parent=0000D002 flags=0 name='carol'",
  };
  EXPECT_EQ(ReadVolume(), expected);

  const DriveFacts facts = FactsOf(FIDSystemDrive);
  const std::vector<std::string> master{
      "MHdr one=1 version=1 hsize=32 rsize=256 last=8001",
      "MVol @32 vid=8001 drive=" + Hex(uint16_t(FIDSystemDrive), 4) + " ref=12345678 serial=" +
          facts.serial + " flags=0 label='" + facts.label + "' mapping='" + facts.mapping + "'",
  };
  EXPECT_EQ(ReadMaster(), master);

  // A second start reads back the same tree.
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  ASSERT_NE(Node(0xD106), nullptr);
  EXPECT_EQ(Node(0xD106)->parent, Node(0xD002));
  EXPECT_EQ(Node(0xD004)->parent, Node(0xD001));
  EXPECT_EQ(Node(0xD003), nullptr);
}

namespace {

struct StartRow {
  const char* what;
  void (*damage)(FidTest* t, TestFolder& folder);
  int32_t code;
  const char* line;  // a printed line that starts so; null for none
};

void PatchMaster(TestFolder& folder, size_t at, const std::string& bytes) {
  std::string data = folder.Read("ZUZU/MASTER.FID");
  data.replace(at, bytes.size(), bytes);
  folder.Write("ZUZU/MASTER.FID", data);
}

}  // namespace

class FidStartTest : public FidTest {
 public:
  using FidTest::WriteStandard;
  TestFolder& Folder() { return folder_; }
};

TEST_F(FidStartTest, StartUpRefusesBadMasterFiles) {
  const StartRow rows[] = {
      {"no master file",
       [](FidTest*, TestFolder& f) { std::filesystem::remove(f.File("ZUZU/MASTER.FID")); },
       fsErrBadData, nullptr},
      {"record size 128", [](FidTest*, TestFolder& f) { PatchMaster(f, 14, std::string("\x80\0", 2)); },
       fsErrBadData, "ERROR: Invalid or corrupted master volume file: "},
      {"word at 4 not 0", [](FidTest*, TestFolder& f) { PatchMaster(f, 4, "\x01"); }, fsErrBadData,
       "ERROR: Invalid or corrupted master volume file: "},
      {"version 2", [](FidTest*, TestFolder& f) { PatchMaster(f, 10, "\x02"); }, fsErrBadData,
       "Version mis-match: obsolete QV Server software - wrong executable file?"},
      {"short header",
       [](FidTest*, TestFolder& f) { f.Write("ZUZU/MASTER.FID", f.Read("ZUZU/MASTER.FID").substr(0, 20)); },
       fsErrBadData, "ERROR reading master volume file: "},
      {"bad record magic", [](FidTest*, TestFolder& f) { PatchMaster(f, 32, "XVol"); }, fsErrBadData,
       nullptr},
      {"volume id 0", [](FidTest*, TestFolder& f) { PatchMaster(f, 36, std::string("\0\0", 2)); },
       fsErrBadData, "Error: Volume record had NULL volume ID."},
      {"duplicate volume",
       [](FidTest*, TestFolder& f) {
         const std::string data = f.Read("ZUZU/MASTER.FID");
         f.Write("ZUZU/MASTER.FID", data + data.substr(32, 256));
       },
       fsErrBadData, "Error: Volume (#8001) duplicated, volumes label and label ()."},
      {"no post-office folder",
       [](FidTest*, TestFolder& f) { std::filesystem::remove_all(f.File("ZUZU")); }, fsErrNotFound,
       nullptr},
  };
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.what);
    fidForgetForTests();
    filetest::gPrinted.clear();
    std::filesystem::create_directory(Folder().File("ZUZU"));
    WriteStandard();
    row.damage(this, Folder());
    const std::string before = Folder().Exists("ZUZU/MASTER.FID") ? Folder().Read("ZUZU/MASTER.FID") : "";
    EXPECT_EQ(fidInit(0), row.code);
    EXPECT_EQ(fidGetInitRC(), row.code);
    if (row.line != nullptr) {
      EXPECT_TRUE(PrintedStarting(row.line));
    }
    // A failed start never rewrites the master file.
    if (!before.empty()) {
      EXPECT_EQ(Folder().Read("ZUZU/MASTER.FID"), before);
    }
  }
}

// A skipped record is not loaded; a file that ends inside a record loads the records before it.
TEST_F(FidTest, MasterSkipsFlaggedRecordsAndTornTails) {
  WriteVolume({"D001:0:20:ZUZU"}, "1", "1", "D001");
  fidtest::Py({"write-master", PO("MASTER.FID"), "8002", "8001:1:12345678:0:0:label:[T:\\]",
               "8002:1:1:0:1:skipped:x"});
  folder_.Write("ZUZU/MASTER.FID", folder_.Read("ZUZU/MASTER.FID") + std::string(100, 'M'));
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_NE(FindVolByID(kFidPrimaryVolume), nullptr);
  EXPECT_EQ(FindVolByID(0x8002), nullptr);
  // The start's own save rewrote the file: the primary volume alone, no tail.
  const std::vector<std::string> lines = ReadMaster();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "MHdr one=1 version=1 hsize=32 rsize=256 last=8002");
}

// Nested brackets write once, when the outermost closes.
TEST_F(FidTest, BracketsNestAndWriteOnce) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  const std::string before = folder_.Read("ZUZU/VOLUME.FID");
  EXPECT_EQ(fidStartOp(), 1);
  EXPECT_EQ(fidStartOp(), 2);
  EXPECT_EQ(fidStartOp(), 3);
  ASSERT_EQ(fidRename(Node(0xD003), P255("ann")), 0);
  EXPECT_EQ(fidEndOp(), 0);
  EXPECT_EQ(fidEndOp(), 0);
  EXPECT_EQ(folder_.Read("ZUZU/VOLUME.FID"), before);
  EXPECT_EQ(fidEndOp(), 0);
  EXPECT_EQ(ReadVolume()[3], "VDir @160 id=0000D003 parent=0000D002 flags=0 name='ann'");
  filetest::gPrinted.clear();
  EXPECT_EQ(fidEndOp(), fsErrBadArgs);
  EXPECT_TRUE(PrintedStarting("Assertion failed: opcount != 0, file fidutil, line "));
  EXPECT_EQ(opcount, 0);
  fidCancelOp();
  EXPECT_EQ(opcount, 0);
}

// Before the registry starts every change is refused and nothing is written.
TEST_F(FidTest, BeforeStartEveryChangeIsRefused) {
  WriteStandard();
  const std::string before = folder_.Read("ZUZU/MASTER.FID");
  EXPECT_EQ(fidGetInitRC(), -1);
  EXPECT_EQ(fidInitCalled(), 0);
  EXPECT_EQ(MarkMaster(), fsErrSysReadOnly);
  EXPECT_EQ(CheckRO(nullptr), fsErrSysReadOnly);
  EXPECT_EQ(folder_.Read("ZUZU/MASTER.FID"), before);
}

TEST_F(FidTest, ReferenceIdsStrictlyIncrease) {
  const uint32_t a = AllocRefID();
  const uint32_t b = AllocRefID();
  EXPECT_EQ(b, a + 1);
}

// Locating the post office for a caller never switches a running registry's mode.
TEST_F(FidTest, LocatingThePostOfficeLeavesTheModeAlone) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  CFile* file = NewDiskFile();
  ASSERT_EQ(fidQVPOByVolID(file, kFidPrimaryVolume), 0);
  EXPECT_EQ(fidRelativePO(), 1);
  char path[256];
  ASSERT_EQ(file->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "T:\\ZUZU");
  ASSERT_EQ(fidLocateQVPO(file, 1), 0);
  EXPECT_EQ(fidRelativePO(), 1);
  EXPECT_EQ(fidQVPOByVolID(file, 0x7777), fsErrNoVolume);
  // The start-up's own search does set the mode.
  ASSERT_EQ(fidFindQVPO(file, 1), 0);
  EXPECT_EQ(fidRelativePO(), 0);
  file->Dispose();
}

// Absolute mode: volume ids are handed out up to 0xFEFF; relative mode hands out none.
TEST_F(FidTest, VolumeIdsInBothModes) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  int16_t vid = 1;
  uint32_t ref = 1;
  EXPECT_EQ(AllocVID(&vid, &ref), fsErrAccess);
  fidForgetForTests();

  WriteMaster("FEFF");
  ASSERT_EQ(fidInit(1), 0);
  EXPECT_EQ(fidRelativePO(), 0);
  EXPECT_EQ(AllocVID(&vid, &ref), fsErrLimit);
  EXPECT_EQ(vid, 0);
  EXPECT_EQ(ref, 0u);
  fidForgetForTests();

  WriteMaster("8000");
  ASSERT_EQ(fidInit(1), 0);
  ASSERT_EQ(AllocVID(&vid, &ref), 0);
  EXPECT_EQ(uint16_t(vid), 0x8001);
  EXPECT_EQ(ReadMaster()[0], "MHdr one=1 version=1 hsize=32 rsize=256 last=8001");
}

TEST_F(FidTest, PostOfficeName) {
  EXPECT_STREQ(fsGetQVPOName(), "ZUZU");
  unsigned char out[8];
  EXPECT_EQ(fsGetQVPOName(out, 3), fsErrOverflow);
  EXPECT_EQ(out[0], 0);
  ASSERT_EQ(fsGetQVPOName(out, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "ZUZU");
}

// [QVSetup] PostOfficeHome names the folder that holds the post office in relative mode.
TEST_F(FidTest, ConfiguredFolderHoldsThePostOffice) {
  std::filesystem::create_directories(folder_.File("data/ZUZU"));
  Ini("[QVSetup]\r\nPostOfficeHome=" + folder_.File("data") + "\r\n");
  fidtest::Py({"write-master", folder_.File("data/ZUZU/MASTER.FID"), "8001",
               "8001:1:12345678:0:0:label:x"});
  fidtest::Py({"write-volume", folder_.File("data/ZUZU/VOLUME.FID"), "VHd2", "8001", "1",
               "12345678", "D001", "1", "D001:0:20:ZUZU"});
  ASSERT_EQ(fidInit(0), 0);
  char path[256];
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, kFidPostOffice, "x"), 0);
  EXPECT_STREQ(path, "T:\\data\\ZUZU\\x");
  // The post office's node moved under the registered "data" folder.
  ASSERT_NE(Node(kFidPostOffice)->parent, nullptr);
  EXPECT_STREQ(Node(kFidPostOffice)->parent->name, "data");
  const std::vector<std::string> lines = fidtest::Py({"read-volume", folder_.File("data/ZUZU/VOLUME.FID")});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "VDir @32 id=0000D001 parent=0000D102 flags=20 name='ZUZU'");
  EXPECT_EQ(lines[2], "VDir @96 id=0000D102 parent=0000D000 flags=0 name='data'");
}

// A post office that PostOfficeHome places outside the mapped drives is a root of its own: a
// link planted in it never leads out of it.
TEST_F(FidTest, ConfiguredFolderIsARoot) {
  char scratch[] = "/tmp/qvsporoot.XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string top = scratch;
  std::filesystem::create_directories(top + "/data/ZUZU");
  std::filesystem::create_directories(top + "/outside");
  {
    FILE* secret = std::fopen((top + "/outside/secret.txt").c_str(), "w");
    ASSERT_NE(secret, nullptr);
    std::fputs("secret", secret);
    std::fclose(secret);
  }
  std::filesystem::create_directory_symlink(top + "/outside", top + "/data/ZUZU/evil");
  Ini("[QVSetup]\r\nPostOfficeHome=" + top + "/data\r\n");
  fidtest::Py({"write-master", top + "/data/ZUZU/MASTER.FID", "8001",
               "8001:1:12345678:0:0:label:x"});
  fidtest::Py({"write-volume", top + "/data/ZUZU/VOLUME.FID", "VHd2", "8001", "1", "12345678",
               "D001", "1", "D001:0:20:ZUZU"});
  ASSERT_EQ(fidInit(0), 0);
  std::string windows = "C:" + top + "/data/ZUZU/evil/secret.txt";
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  CFile* file = NewDiskFile();
  ASSERT_NE(file, nullptr);
  const int32_t pointed = file->IByPath(windows.c_str());
  EXPECT_TRUE(pointed != 0 || file->Open(fsRead, fsShareReadWrite) != 0) << windows;
  file->Dispose();
  ZQNativeForgetRoots();
  std::filesystem::remove_all(top);
}

// Registry files on other drives: the post-office folder is made there, never on the master drive.
TEST_F(FidTest, RegistryFilesOnAnotherDrive) {
  std::filesystem::create_directory(folder_.File("other"));
  Ini("", "U=" + folder_.File("other") + "\r\n");
  WriteStandard();
  CFile* file = NewDiskFile();
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(CreateFIDDir(file, FIDSystemDrive, nullptr, 0), fsErrAccess);  // relative mode
  fidForgetForTests();

  ASSERT_EQ(fidInit(1), 0);
  int16_t other = kFidNoDrive;
  ASSERT_EQ(ZQGetDriveFromPath("U:\\", &other), 0);
  ASSERT_EQ(CreateFIDDir(file, other, "VOL-%04X.FID", 0x8002), 0);
  char path[256];
  ASSERT_EQ(file->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "U:\\ZUZU\\VOL-8002.FID");
  EXPECT_TRUE(folder_.Exists("other/ZUZU"));
  ASSERT_EQ(CreateFIDDir(file, FIDSystemDrive, nullptr, 0), 0);
  ASSERT_EQ(file->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "T:\\ZUZU");
  ASSERT_EQ(InitFIDFile(file, other, nullptr, 0), 0);
  ASSERT_EQ(file->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "U:\\ZUZU");
  file->Dispose();
}

// What a caller learnt of a folder by its FID holds while the generation stays: folder changes
// the registry keeps track of leave it, a start, forgetting or dropped folders move it on.
TEST_F(FidTest, TheGenerationMovesOnWhenFoldersMayNameOtherThings) {
  WriteStandard();
  ASSERT_EQ(fidInit(0), 0);
  uint32_t seen = fidGeneration();
  tDirInfo* carol = nullptr;
  ASSERT_EQ(fidGetChild(&carol, Node(0xD002), "carol"), 0);
  ASSERT_EQ(fidRename(Node(0xD003), P255("ann")), 0);
  EXPECT_EQ(fidGeneration(), seen);
  tVolInfo* spare = NewVolume();
  ASSERT_NE(spare, nullptr);
  FreeVolume(spare);
  EXPECT_NE(fidGeneration(), seen);
  seen = fidGeneration();
  fidForgetForTests();
  EXPECT_NE(fidGeneration(), seen);
  seen = fidGeneration();
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_NE(fidGeneration(), seen);
}
