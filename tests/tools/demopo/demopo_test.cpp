// The post office the demo maker lays down: it opens with the registry's, the post office's, the
// directory's and the store's own readers; independent Python readers find the profile's
// password only scrambled and the system profile whole; files are 0600 and folders 0700; a
// second making over it refuses and changes nothing; bad names and passwords make nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/shell/zqshell.h"
#include "demopo.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "sourcedir.h"
#include "runcommand.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "testfolder.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

std::string Here(const char* relative) {
  return (std::filesystem::path(SourceDirOf(__FILE__)) / relative).lexically_normal().string();
}

// Runs "python3 <script> <args>": its standard output.
std::string Python(const std::string& script, const std::string& args) {
  const std::string command = "python3 '" + script + "' " + args;
  const CommandRun run = RunCommand(command);
  if (!run.started) return "";
  EXPECT_EQ(run.status, 0) << command << "\n" << run.out;
  return run.out;
}

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (l == line) return true;
  }
  return false;
}

std::vector<uint8_t> P(const std::string& text) {
  std::vector<uint8_t> out(1 + text.size());
  out[0] = uint8_t(text.size());
  std::memcpy(out.data() + 1, text.data(), text.size());
  return out;
}

std::string S(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Every path below the folder with its mode and bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st{};
    lstat(entry.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode);
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      value += ":" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[entry.path().string()] = value;
  }
  return out;
}

class DemoPO : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("QVSZEL.INI", "; test home\r\n[QVSetup]\r\nDEBUG=0\r\n");
    savedIni_ = gpInifile;
    gPrintfHook = &Quiet;
  }
  void TearDown() override {
    ForgetReaders();
    gPrintfHook = nullptr;
    gpInifile = savedIni_;
  }

  std::string PO(const std::string& name = "") const {
    return home_.File("ZUZU") + (name.empty() ? "" : "/" + name);
  }

  // The readers' view: the registry, the volume table, the system profile and the open-file
  // table as the server's start-up sets them up.
  void OpenReaders() {
    ini_ = home_.File("QVSZEL.INI");
    gpInifile = ini_.c_str();
    ZQFileResetForTests();
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_EQ(RWVolTable(kFidPrimaryVolume, kFidPostOffice, 1, &VolTable, 0, nullptr), 0);
    ASSERT_GE(VolTable.count, 1);
    EXPECT_EQ(VolTable.entries[0].vref, kFidPrimaryVolume);
    (void)FindVolumes(&VolTable);
    gServerVRef = kFidPrimaryVolume;
    gServerDirID = kFidPostOffice;
    ForgetScramblerKey();
    ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 1), 0);
    ASSERT_EQ(InitOFT(2), 0);
    opened_ = true;
  }
  void ForgetReaders() {
    if (!opened_) return;
    ODForgetForTests();
    FreeOFT();
    FreeVolTable(&VolTable);
    VolTable = tVolTable{};
    ForgetScramblerKey();
    fidForgetForTests();
    ZQFileResetForTests();
    gServerVRef = 0;
    gServerDirID = 0;
    opened_ = false;
  }

  TestFolder home_;
  std::string ini_;
  const char* savedIni_ = nullptr;
  bool opened_ = false;
};

TEST_F(DemoPO, OpensWithTheServersReadersAndTheUserLogsInByHisEntryAndProfile) {
  std::string problem;
  ASSERT_EQ(MakeDemoPostOffice(home_.path(), "ada", "Secret-42", &problem), 0) << problem;
  OpenReaders();

  // The system profile: whole, new (site ID 1: the first start makes it this edition's), at
  // the current format with a volume table, one regular user, identifiers past the user's.
  EXPECT_EQ(SPVC(&SysProfile), 1);
  EXPECT_EQ(SysProfile.siteID, 1);
  EXPECT_EQ(SysProfile.formatLevel, 11);
  EXPECT_NE(SysProfile.stateFlags & kPOHasVolumeTable, 0);
  EXPECT_NE(SysProfile.stateFlags & kPOUpgraded, 0);
  EXPECT_EQ(SysProfile.regularUsers, 1);
  EXPECT_EQ(SysProfile.nextClientID, 2);

  // The server folders start-up resolves.
  for (const char* name : {"Server", "U", "LogFiles", "OrgDir", "Stats.Dir"}) {
    int32_t id = kFidPostOffice;
    EXPECT_EQ(GetDirID(1, &id, P(name).data(), 0), 0) << name;
  }
  tStatistics stats{};
  int32_t statsDir = kFidPostOffice;
  ASSERT_EQ(GetDirID(1, &statsDir, P("Stats.Dir").data(), 0), 0);
  EXPECT_EQ(RWStats(1, statsDir, &stats, 1, nullptr), 0);
  EXPECT_EQ(stats.format, 1);

  // The directory finds the user by user ID and by CID.
  int32_t orgDir = kFidPostOffice;
  ASSERT_EQ(GetDirID(1, &orgDir, P("OrgDir").data(), 0), 0);
  ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir, 0, 0), 0);
  tClientRec entry{};
  int32_t match = 0;
  ASSERT_EQ(FindUser(P("ada").data(), &match, &entry, 0), 0);
  ASSERT_EQ(match, 1);
  EXPECT_EQ(entry.kind & 0xFF, 1);
  EXPECT_EQ(entry.cid, 1);
  EXPECT_EQ(S(entry.userID), "ada");
  EXPECT_EQ(S(entry.lastName), "ada");
  EXPECT_EQ(entry.homeVolume, 1);
  tClientRec byCID{};
  ASSERT_EQ(FindCID(1, &match, &byCID, 0), 0);
  EXPECT_EQ(match, 1);
  EXPECT_EQ(S(byCID.userID), "ada");
  EXPECT_EQ(CloseOD(), 0);

  // The profile in the entry's home folder holds the password the login checks and the link of
  // the mailbox, which opens as a conference container.
  tUserProfile profile{};
  tUPShared shared;
  ASSERT_EQ(RWUserProf(1, entry.homeFolder, 1, &profile, &shared, kUPIOAll, nullptr), 0);
  const uint8_t* p = profile.bytes;
  EXPECT_EQ(S(p + kUPLoginPassword), "Secret-42");
  EXPECT_NE(ZQGetLE16(p + kUPFlags) & kUPFlagMailbox, 0);
  if (shared.table != 0) ZQDispose(&shared.table);
  tOLink mailbox{};
  mailbox.link.volume = int16_t(ZQGetLE16(p + 4));
  mailbox.link.dirID = int32_t(ZQGetLE32(p + 6));
  std::memcpy(mailbox.link.name, "\x06KRInfo", 7);
  mailbox.type = kObjConf;
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&mailbox, &ocb, fsRead, 0, 0), 0);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  tOLink desktop{};
  desktop.link.volume = 1;
  desktop.link.dirID = entry.homeFolder;
  std::memcpy(desktop.link.name, "\x06KRInfo", 7);
  desktop.type = kObjDeskTop;
  ASSERT_EQ(ObjOpen(&desktop, &ocb, fsRead, 0, 0), 0);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);

  // Independent readers: the stored password only in its scrambled form, which the key
  // undoes; the system profile's CRC and fields.
  const std::string krprof = PO("U/0/1/KRProf");
  ASSERT_TRUE(std::filesystem::exists(krprof));
  const std::string plain =
      Python(Here("../../store/profile/krprof_reader.py"), "'" + krprof + "' Secret-42");
  EXPECT_TRUE(HasLine(plain, "plain[0]=absent")) << plain;
  const std::string credential =
      Python(Here("credential_reader.py"), "'" + krprof + "' '" + PO("ConfKey") + "'");
  EXPECT_TRUE(HasLine(credential, "scrambled=1")) << credential;
  EXPECT_TRUE(HasLine(credential, "password=Secret-42")) << credential;
  const std::string confmap = Python(Here("../../postoffice/server/confmap_reader.py"),
                                     "'" + PO("ConfMap") + "' '" + PO("ConfKey") + "'");
  EXPECT_TRUE(HasLine(confmap, "crc ok")) << confmap;
  EXPECT_TRUE(HasLine(confmap, "1078 1")) << confmap;
  EXPECT_TRUE(HasLine(confmap, "1096 11")) << confmap;
  // The network configuration names the standard client port, read as the listeners read it.
  char* netInfo = nullptr;
  ASSERT_EQ(LoadServerConfigFile(nullptr, "NetInfo", &netInfo), 0);
  ASSERT_NE(netInfo, nullptr);
  EXPECT_NE(std::string(netInfo).find("\nTCPGUIPORT 9510\r\n"), std::string::npos) << netInfo;
  FreeLoadedText(&netInfo);
  // The desktop lists the mailbox as a conference item that links to the mailbox's container.
  const std::string desk = Python(Here("../../store/formats/container_reader.py"),
                                  "'" + PO("U/0/1/KRInfo") + "'");
  EXPECT_TRUE(HasLine(desk, "items.count=1")) << desk;
  EXPECT_TRUE(HasLine(desk, "item[0].type=1")) << desk;
  EXPECT_TRUE(HasLine(desk, "item[0].flags=4")) << desk;
  EXPECT_TRUE(HasLine(desk, "item[0].iconID=23009")) << desk;
  EXPECT_TRUE(HasLine(desk, "item[0].link=1/" + std::to_string(mailbox.link.dirID) + "/\"KRInfo\""))
      << desk;
}

// A home folder made elsewhere and moved into place (as scripts/run does, so that a run cut
// short leaves no half-made home) opens where it now lies: the registry follows the folder.
TEST_F(DemoPO, AHomeMadeElsewhereOpensWhereItWasMoved) {
  TestFolder staging;
  staging.Write("QVSZEL.INI", "");
  const std::string made = staging.File("new-home");
  std::filesystem::create_directory(made);
  ASSERT_EQ(MakeDemoPostOffice(made, "ada", "Secret-42", nullptr), 0);
  std::filesystem::remove_all(PO());
  std::filesystem::remove(home_.File("QVSZEL.INI"));
  std::filesystem::rename(made + "/ZUZU", PO());
  home_.Write("QVSZEL.INI", "");
  setenv("QVSZEL_HOME", home_.path().c_str(), 1);
  std::filesystem::remove_all(made);
  OpenReaders();
  int32_t orgDir = kFidPostOffice;
  ASSERT_EQ(GetDirID(1, &orgDir, P("OrgDir").data(), 0), 0);
  ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir, 0, 0), 0);
  tClientRec entry{};
  int32_t match = 0;
  ASSERT_EQ(FindUser(P("ada").data(), &match, &entry, 0), 0);
  ASSERT_EQ(match, 1);
  tUserProfile profile{};
  ASSERT_EQ(RWUserProf(1, entry.homeFolder, 1, &profile, nullptr, kUPIONoTable, nullptr), 0);
  EXPECT_EQ(S(profile.bytes + kUPLoginPassword), "Secret-42");
}

TEST_F(DemoPO, EverythingMadeIsPrivate) {
  ASSERT_EQ(MakeDemoPostOffice(home_.path(), kDemoUserDefault, kDemoPasswordDefault, nullptr), 0);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PO())) {
    struct stat st{};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.path();
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path();
      EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
      ++files;
    }
  }
  struct stat st{};
  ASSERT_EQ(stat(PO().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_GT(files, 10);
}

TEST_F(DemoPO, MakingItAgainRefusesAndLeavesTheFirstWhole) {
  ASSERT_EQ(MakeDemoPostOffice(home_.path(), "ada", "Secret-42", nullptr), 0);
  const auto before = Snapshot(PO());
  std::string problem;
  EXPECT_EQ(MakeDemoPostOffice(home_.path(), "bob", "Other-1", &problem), kDemoPOExists);
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(Snapshot(PO()), before);
  // An empty folder of that name counts as a post office that is there: left alone as well.
  TestFolder other;
  other.Write("QVSZEL.INI", "");
  std::filesystem::create_directory(other.File("ZUZU"));
  EXPECT_EQ(MakeDemoPostOffice(other.path(), "ada", "Secret-42", nullptr), kDemoPOExists);
  EXPECT_TRUE(std::filesystem::is_empty(other.File("ZUZU")));
}

// A write that fails at any point of the making leaves no post office behind, so that the
// next try starts afresh; the step is named.
TEST_F(DemoPO, AFailedWriteAnywhereLeavesNoPostOffice) {
  const std::string native = home_.path() + "/";
  gZQFaultPathForTests = native.c_str();
  gZQFaultKindForTests = 2;
  gZQFaultEveryForTests = 1 << 30;
  gZQFaultSeenForTests = 0;
  ASSERT_EQ(MakeDemoPostOffice(home_.path(), "ada", "Secret-42", nullptr), 0);
  const int32_t writes = gZQFaultSeenForTests;
  ASSERT_GT(writes, 5);
  std::filesystem::remove_all(PO());
  // Every write up to the tenth, then a spread of the later ones, the last among them.
  std::vector<int32_t> steps;
  for (int32_t n = 1; n <= writes; n += n < 10 ? 1 : (writes + 9) / 10) steps.push_back(n);
  steps.push_back(writes);
  int failed = 0;
  for (int32_t n : steps) {
    SCOPED_TRACE(n);
    gZQFaultEveryForTests = n;
    gZQFaultSeenForTests = 0;
    std::string problem;
    const int32_t result = MakeDemoPostOffice(home_.path(), "ada", "Secret-42", &problem);
    gZQFaultEveryForTests = 0;
    if (result != 0) {
      ++failed;
      EXPECT_FALSE(problem.empty());
      EXPECT_FALSE(std::filesystem::exists(PO()));
    } else {
      std::filesystem::remove_all(PO());
    }
  }
  gZQFaultPathForTests = nullptr;
  EXPECT_EQ(failed, int(steps.size()));
}

TEST_F(DemoPO, BadNamesAndPasswordsMakeNothing) {
  struct Row {
    const char* user;
    const char* password;
  };
  const Row rows[] = {
      {"", "pw"},
      {"a,b", "pw"},                                // a comma would split the entry's aliases
      {"abcdefghijklmnopqrstuvwxyz123456", "pw"},  // 32 characters
      {"tab\there", "pw"},
      {"ada", ""},
      {"ada", "1234567890123"},  // 13 characters: the profile holds 12
      {"ada", "new\nline"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MakeDemoPostOffice(home_.path(), rows[i].user, rows[i].password, nullptr),
              kDemoPOBadArgument);
    EXPECT_FALSE(std::filesystem::exists(PO()));
  }
  // The longest of each is taken.
  EXPECT_EQ(MakeDemoPostOffice(home_.path(), "abcdefghijklmnopqrstuvwxyz12345", "123456789012",
                               nullptr),
            0);
}

}  // namespace
