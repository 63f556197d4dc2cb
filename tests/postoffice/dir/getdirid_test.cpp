// Resolving relative folder paths through the folder-ID registry (the registry's own harness).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/fidtest.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"

namespace {

using fidtest::P255;

// Checks how folder IDs and relative paths turn into each other on a registry that StartStandard
// fills with known folders, and how the server's own files are read and written through such IDs.
// GetDirID takes the starting folder in the same variable that receives the result, so tests set
// it again before another lookup. The last fixture leaves the registry out, because it asks how a
// post office without one is recognized.
class GetDirIDTest : public fidtest::FidTest {
 protected:
  // An ASSERT that fails inside StartStandard leaves just that function; the wrapper makes SetUp
  // stop as well.
  void SetUp() override {
    FidTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartStandard());
  }
  // Counts over everything printed so far, so a test compares running totals, not the warnings of
  // one call.
  static int Colons() {
    int n = 0;
    for (const std::string& line : filetest::gPrinted) {
      if (line.rfind("GetDirID: Colon in component", 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(GetDirIDTest, ResolvesExistingFoldersAndWarnsOfColons) {
  int32_t id = kFidRoot;
  // The colon is taken as a separator, with a warning; the backslash form below resolves too and
  // leaves the count at 1.
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("Users:alice"), 0), 0);
  EXPECT_EQ(id, 0xD003);
  EXPECT_EQ(Colons(), 1);
  id = kFidRoot;
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("Users\\bob"), 0), 0);
  EXPECT_EQ(id, 0xD004);
  EXPECT_EQ(Colons(), 1);

  Str255 path;
  DirIDtoPath(kFidPrimaryVolume, 0xD003, P255("KRInfo"), path, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path + 1), path[0]), "T:\\Users\\alice\\KRInfo");
  // An unknown folder ID gives an empty path, not an error code, so callers have to look at the
  // length byte.
  DirIDtoPath(kFidPrimaryVolume, 0x7777, nullptr, path, 255);
  EXPECT_EQ(path[0], 0);
}

TEST_F(GetDirIDTest, MissingFolderIsMadeOnlyWhenAsked) {
  int32_t id = 0xD002;
  EXPECT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("carol"), 0), 1081);
  // A failed lookup leaves the starting folder in place.
  EXPECT_EQ(id, 0xD002);
  // Makes both missing levels, carol and mail, in one call.
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &id, P255("carol\\mail"), 1), 0);
  EXPECT_NE(id, 0xD002);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("Users/carol/mail")));
  int32_t again = 0xD002;
  // Found now without being asked to make anything, and under the same ID: the new folders were
  // entered in the registry.
  ASSERT_EQ(GetDirID(kFidPrimaryVolume, &again, P255("carol\\mail"), 0), 0);
  EXPECT_EQ(again, id);
}

// File references are folder-ID file objects, pointed at a folder by its id.
TEST_F(GetDirIDTest, FileReferencesResolveFolderIDs) {
  CFile* file = nullptr;
  ASSERT_EQ(MakeFileRef(&file), 0);
  ASSERT_NE(dynamic_cast<CFIDFile*>(file), nullptr);
  ASSERT_EQ(IByFolderID(file, kFidPrimaryVolume, 0xD003, P255("KRInfo")), 0);
  char path[256];
  ASSERT_EQ(file->GetPath(path, int16_t(sizeof path)), 0);
  EXPECT_STREQ(path, "T:\\Users\\alice\\KRInfo");
  ASSERT_EQ(file->Create(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.File("Users/alice/KRInfo")));
  // The file object was already pointed at a valid folder; a bad ID must still be reported.
  EXPECT_NE(IByFolderID(file, kFidPrimaryVolume, 0x7777, P255("KRInfo")), 0);  // no such folder
  DestroyFileRef(file);
  // Null is accepted and does nothing.
  DestroyFileRef(nullptr);

  // With the registry up a folder id is resolved by the file object alone; a plain disk file
  // object refuses it.
  CFile* disk = CFile::NewDiskFile();
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(IByFolderID(disk, kFidPrimaryVolume, 0xD003, P255("KRInfo")), fsErrBadArgs);
  disk->Dispose();
}

}  // namespace

#include <sys/stat.h>

#include <cstring>

#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"

namespace {

class RegistryFolderTest : public GetDirIDTest {};

TEST_F(RegistryFolderTest, ServerFilesLiveInTheirFolder) {
  // The post office's folder (D001, "ZUZU") holds the server files.
  tSysProfile profile;
  NewSysProfile(&profile);
  profile.siteID = 31;
  // The last argument is 0 for writing and 1 for reading; one write produces both ConfMap and
  // ConfKey.
  ASSERT_EQ(RWSysProfile(kFidPrimaryVolume, 0xD001, nullptr, &profile, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(PO("ConfMap")));
  EXPECT_TRUE(std::filesystem::exists(PO("ConfKey")));
  struct stat info{};
  ASSERT_EQ(stat(PO("ConfKey").c_str(), &info), 0);
  // The mask keeps the permission bits: ConfKey may be read and written by its owner and by nobody
  // else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  tSysProfile read{};
  ASSERT_EQ(RWSysProfile(kFidPrimaryVolume, 0xD001, nullptr, &read, 1), 0);
  EXPECT_EQ(read.siteID, 31);
  EXPECT_EQ(SPVC(&read), 1);

  tStatistics stats{};
  // A missing file is reported, yet the record comes back set up with format 1, ready to be
  // changed and saved as below.
  EXPECT_EQ(RWStats(kFidPrimaryVolume, 0xD001, &stats, 1, nullptr), fsErrNotFound);
  EXPECT_EQ(stats.format, 1);
  stats.recoveries = 4;
  ASSERT_EQ(RWStats(kFidPrimaryVolume, 0xD001, &stats, 0, nullptr), 0);
  EXPECT_EQ(std::filesystem::file_size(PO("Stats")), uintmax_t(kStatisticsSize));

  tVolTable table;
  ASSERT_EQ(RWVolTable(kFidPrimaryVolume, 0xD001, 1, &table, 0, nullptr), 0);  // made empty
  // The table in memory has 20 places although the file just made is empty.
  EXPECT_EQ(table.count, 20);
  EXPECT_EQ(std::filesystem::file_size(PO("VTMap")), 0u);
  FreeVolTable(&table);

  std::ofstream(PO("NetInfo")) << "line one\r\n";
  // LoadServerConfigFile is given no folder here, so these globals must name it first; they are
  // cleared at the end for other tests.
  gServerVRef = kFidPrimaryVolume;
  gServerDirID = 0xD001;
  char* text = nullptr;
  ASSERT_EQ(LoadServerConfigFile(nullptr, "NetInfo", &text), 0);
  EXPECT_STREQ(text, "line one\r\n");
  EXPECT_NE(LoadServerConfigFile(nullptr, "Missing", &text), 0);
  // text still pointed at the earlier contents; a failed load sets it to null.
  EXPECT_EQ(text, nullptr);
  gServerVRef = 0;
  gServerDirID = 0;
}

}  // namespace

namespace {

// Starts from the plain fixture without StartStandard, since registry files would decide the
// answer beforehand.
class OldPostOfficeTest : public fidtest::FidTest {};

TEST_F(OldPostOfficeTest, OnlyAPostOfficeWithoutRegistryFilesIsOld) {
  EXPECT_FALSE(Is27QVPO());  // an empty post-office folder
  std::ofstream(PO("ConfMap")) << "x";
  EXPECT_FALSE(Is27QVPO());
  // ConfMap alone was not enough; together with UserDir it marks an old post office, until
  // WriteMaster adds a registry file.
  std::filesystem::create_directory(PO("UserDir"));
  EXPECT_TRUE(Is27QVPO());
  WriteMaster();
  EXPECT_FALSE(Is27QVPO());
}

}  // namespace
