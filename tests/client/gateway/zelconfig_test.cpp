// The home-server gateway's settings reader on a home folder of the test's own: the settings
// document (plain text or a resource file), the connection file and the scripts are found in
// their folders; a name that would leave its folder, a connection without a port type, and a
// missing file each fail with their code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/mem/zqmem.h"
#include "base/text/zqrestypes.h"
#include "base/text/zqstring.h"
#include "client/gateway/zelconfig.h"
#include "transport/port/portapi.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqsysfolders.h"
#include "zqfile/fork/crezfmt.h"

namespace {

namespace fs = std::filesystem;

class ZELConfig : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("zelconfig-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    const char* old = std::getenv("QVSZEL_HOME");
    saved_ = old != nullptr ? old : "";
    hadHome_ = old != nullptr;
    setenv("QVSZEL_HOME", home_.c_str(), 1);
    // Nothing outside the home folder may be found instead.
    setenv("XDG_DOCUMENTS_DIR", (home_ / "nodocs").c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_) {
      setenv("QVSZEL_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("QVSZEL_HOME");
    }
    fs::remove_all(home_);
  }
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative, std::ios::binary) << text;
  }
  // ZELOpenQVPCfg without a link: its result, with the port type, user ID and password.
  int Read(const std::string& name, int16_t* type = nullptr, std::string* user = nullptr,
           std::string* password = nullptr) {
    uint8_t settings[256];
    CtoPstrncpy(settings, name.c_str(), 255);
    int16_t port = 0;
    uint8_t id[16] = {0}, pw[13] = {0};
    const int error = ZELOpenQVPCfg(settings, &port, nullptr, id, pw);
    if (type != nullptr) *type = port;
    if (user != nullptr) user->assign(reinterpret_cast<char*>(id + 1), id[0]);
    if (password != nullptr) password->assign(reinterpret_cast<char*>(pw + 1), pw[0]);
    return error;
  }
  // A resource-file settings document holding `text` as 'QVSD' 128 (none when empty).
  void WriteResource(const std::string& relative, const std::string& text) {
    fs::create_directories((home_ / relative).parent_path());
    char path[1024];
    ASSERT_EQ(ZQPathFromConfig((home_ / relative).c_str(), path, sizeof path), 0);
    CFile* file = CFile::NewDiskFile();
    ASSERT_EQ(file->IByPath(path), 0);
    CRezFmt* rez = new CRezFmt;
    ASSERT_EQ(rez->CreateFileA(&file, 0, 0), 0);
    if (!text.empty()) {
      ZQHandle handle = ZQNewHandle(uint32_t(text.size()));
      void* data = ZQLock(handle, nullptr);
      std::memcpy(data, text.data(), text.size());
      ZQUnLock(handle, 0);
      ASSERT_EQ(rez->AddResource(handle, ZQFourCC("QVSD"), 128, nullptr), 0);
    } else {
      ZQHandle handle = ZQNewHandle(4);
      ASSERT_EQ(rez->AddResource(handle, ZQFourCC("OTHR"), 128, nullptr), 0);
    }
    ASSERT_EQ(rez->Commit(), 0);
    rez->Dispose();
  }

  fs::path home_;
  std::string saved_;
  bool hadHome_ = false;
};

TEST_F(ZELConfig, APlainDocumentGivesThePortTypeAndTheLogin) {
  Write("Settings/home.qvs", "CONNVIA = home.qvp\nUSERID = owner-of-a-long-name\nPASSWORD = s3cret-and-more\n");
  Write("QVP/home.qvp", "CONNTYPE = 8\nSERVER = 127.0.0.1\n");
  int16_t type = 0;
  std::string user, password;
  EXPECT_EQ(Read("home.qvs", &type, &user, &password), 0);
  EXPECT_EQ(type, 8);
  EXPECT_EQ(user, "owner-of-a-long");  // 15 characters
  EXPECT_EQ(user.size(), 15u);
  EXPECT_EQ(password, "s3cret-and-m");  // 12 characters
}

TEST_F(ZELConfig, NamesThatLeaveTheirFolderAreRefused) {
  Write("Settings/home.qvs", "CONNVIA = home.qvp\n");
  Write("QVP/home.qvp", "CONNTYPE = 8\n");
  Write("outside.qvs", "CONNVIA = home.qvp\n");
  Write("outside.qvp", "CONNTYPE = 8\n");
  Write("Modems/dial", "x\n");
  const std::string outside = (home_ / "outside.qvs").string();
  struct Case {
    const char* settings;   // the document's name
    const char* document;   // its text (written as Settings/doc when not null)
    const char* connection; // the connection text (QVP/conn when not null)
    int expected;
  };
  const Case cases[] = {
      {"home.qvs", nullptr, nullptr, 0},
      {"", nullptr, nullptr, 1072},
      {"../outside.qvs", nullptr, nullptr, 1072},
      {"..", nullptr, nullptr, 1072},
      {"/etc/passwd", nullptr, nullptr, 1072},
      {outside.c_str(), nullptr, nullptr, 1072},
      {"sub\\home.qvs", nullptr, nullptr, 1072},
      {"C:home.qvs", nullptr, nullptr, 1072},
      {"doc", "CONNVIA = ../outside.qvp\n", nullptr, 1072},
      {"doc", "CONNVIA = \"/etc/passwd\"\n", nullptr, 1072},
      // A plain name of a file in the program's own folder (which a search also looks in).
      {"doc", "CONNVIA = outside.qvp\n", nullptr, fsErrNotFound},
      {"doc", "CONNVIA = conn\n", "CONNTYPE = 8\nSCRIPT = outside.qvs\n", fsErrNotFound},
      {"doc", "USERID = x\n", nullptr, 1072},  // no connection file named
      {"doc", "CONNVIA = conn\n", "CONNTYPE = 8\nSCRIPT = ../../outside.qvp\n", 1072},
      {"doc", "CONNVIA = conn\n", "CONNTYPE = 8\nSCRIPT2 = ..\n", 1072},
      {"doc", "CONNVIA = conn\n", "CONNTYPE = 8\nSCRIPT = dial\n", 0},
      {"doc", "CONNVIA = conn\n", "CONNTYPE = 8\nSCRIPT2 = dial\n", fsErrNotFound},
      {"doc", "CONNVIA = conn\n", "CONNTYPE = 0\n", 1072},
      {"doc", "CONNVIA = conn\n", "SERVER = 127.0.0.1\n", 1072},
      {"doc", "CONNVIA = missing\n", nullptr, fsErrNotFound},
      {"missing.qvs", nullptr, nullptr, fsErrNotFound},
  };
  for (const Case& c : cases) {
    if (c.document != nullptr) Write("Settings/doc", c.document);
    if (c.connection != nullptr) Write("QVP/conn", c.connection);
    EXPECT_EQ(Read(c.settings), c.expected) << c.settings << " / "
                                            << (c.document ? c.document : "") << " / "
                                            << (c.connection ? c.connection : "");
  }
}

TEST_F(ZELConfig, APlainNameCheck) {
  for (const char* good : {"a", "home.qvs", "x..y", ".hidden"}) EXPECT_TRUE(ZELPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/a", "a\\b", "c:x"})
    EXPECT_FALSE(ZELPlainFileName(bad)) << bad;
}

// A plain document is read to its first 9999 bytes: a keyword beyond them is not seen.
TEST_F(ZELConfig, ALongPlainDocumentIsReadToItsFirst9999Bytes) {
  Write("QVP/home.qvp", "CONNTYPE = 8\n");
  const std::string padding(9990, ' ');
  Write("Settings/early.qvs", "CONNVIA = home.qvp\n" + padding + "USERID = late\n");
  std::string user;
  EXPECT_EQ(Read("early.qvs", nullptr, &user), 0);
  EXPECT_EQ(user, "");
  Write("Settings/late.qvs", padding + "\nCONNVIA = home.qvp\n");
  EXPECT_EQ(Read("late.qvs"), 1072);
}

TEST_F(ZELConfig, AResourceDocumentIsReadFromItsSettingsResource) {
  Write("QVP/home.qvp", "CONNTYPE = 15\n");
  WriteResource("Settings/rez.qvs", "CONNVIA = home.qvp\nUSERID = rezuser\n");
  int16_t type = 0;
  std::string user;
  EXPECT_EQ(Read("rez.qvs", &type, &user), 0);
  EXPECT_EQ(type, 15);
  EXPECT_EQ(user, "rezuser");
  WriteResource("Settings/empty.qvs", "");
  EXPECT_EQ(Read("empty.qvs", &type, &user), 4705);
  EXPECT_EQ(user, "");
}

// With a link asked for, the connection file's port type opens one (not yet up).
TEST_F(ZELConfig, ALinkIsOpenedFromTheConnectionFile) {
  QVPInstallPortTypes();
  Write("Settings/home.qvs", "CONNVIA = home.qvp\n");
  Write("QVP/home.qvp", "CONNTYPE = 8\nSERVER = 127.0.0.1\nTCPREMPORT = 9\n");
  uint8_t settings[16];
  CtoPstrncpy(settings, "home.qvs", 15);
  int16_t type = 0;
  tLinkCB link = 0;
  ASSERT_EQ(ZELOpenQVPCfg(settings, &type, &link, nullptr, nullptr), 0);
  EXPECT_NE(link, 0u);
  EXPECT_EQ(QVPIsValid(link), 1);
  EXPECT_EQ(QVPDispose(link), 0);
  Write("QVP/home.qvp", "CONNTYPE = 99\n");
  link = 0;
  EXPECT_NE(ZELOpenQVPCfg(settings, &type, &link, nullptr, nullptr), 0);
  EXPECT_EQ(link, 0u);
}

}  // namespace
