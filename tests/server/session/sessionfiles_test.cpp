// The serial lines' session files in the server folder's "Ports" and the shared cache of modem
// and dial scripts, on a post office of the folder-ID registry's harness: which files are read,
// which count, how the record is filled, the sessions refused, and the cache's sharing, limit and
// names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "postoffice/server/pohelpers.h"
#include "server/session/engine.h"
#include "server/session/sessionfiles.h"
#include "zqfile/fidtest.h"

namespace {

// Each test writes real files under a fresh post office and then runs the session-file or
// script-cache code on them. SetUp points the server-folder globals at the harness volume, and
// Write puts files below it. Count and Said then read back the two visible results: the number of
// files accepted, and the text reported or printed. The globals and the script cache outlive a
// single test, so TearDown resets them.
class SessionFilesTest : public fidtest::FidTest {
 protected:
  void SetUp() override {
    FidTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartStandard());
    gServerVRef = kFidPrimaryVolume;
    gServerDirID = 0xD001;
  }
  // The cache is emptied before the harness goes, since texts left in it would take slots and
  // answer lookups in the next test.
  void TearDown() override {
    FreeModemScripts();
    gServerVRef = 0;
    gServerDirID = 0;
    FidTest::TearDown();
  }
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // code under test opens the file.
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(PO(path)).parent_path());
    std::ofstream(PO(path)) << text;
  }
  int32_t Count() {
    // Starting at -1 tells a count that was never stored from a true count of 0.
    int32_t count = -1;
    ProcessSessionFiles(1, &count);
    return count;
  }
  static bool Said(const std::string& text) {
    for (const auto* lines : {&filetest::gReports, &filetest::gPrinted}) {
      for (const std::string& line : *lines) {
        if (line.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }
};

TEST_F(SessionFilesTest, WithoutPortsThereAreNone) { EXPECT_EQ(Count(), 0); }

TEST_F(SessionFilesTest, WhichFilesCount) {
  Write("Ports/COM1.SES", "SESSID 3 CONNTYPE 4 PORT COM1 SCRIPT hayes.mdm\r\n");
  Write("Ports/isdn1.ses", "SESSID 4 CONNTYPE 18 CAPIPORT controller1\r\n");
  Write("Ports/tapi.Ses", "SESSID 5 CONNTYPE 16 TAPIPORT 'Line 2'\r\n");
  Write("Ports/SES", "SESSID 6 CONNTYPE 4\r\n");             // three characters: not read
  Write("Ports/net.ses", "SESSID 7 CONNTYPE 8\r\n");         // not a serial line: ignored
  Write("Ports/zero.ses", "SESSID 0 CONNTYPE 4 PORT COM2\r\n");  // counted, refused later
  Write("Ports/notes.txt", "SESSID 8 CONNTYPE 4\r\n");
  Write("Ports/escape.ses", "SESSID 9 CONNTYPE 4 SCRIPT ../../QVSZEL.INI\r\n");
  std::filesystem::create_directories(PO("Ports/dir.ses"));
  // COM1.SES, isdn1.ses, tapi.Ses and zero.ses make the four; the extension matches in any letter
  // case, and the directory dir.ses adds nothing.
  EXPECT_EQ(Count(), 4);
  EXPECT_TRUE(Said("Bad Session file"));  // the script that would leave "Modems"
}

TEST_F(SessionFilesTest, RecordByKeyword) {
  // Fields a text doesn't set are expected as 0 or empty, and unknown pairs such as FOO 1 are
  // skipped without ending the parse. The last row gives 43 characters, of which the first 39 are
  // kept.
  struct Case {
    const char* text;
    uint32_t session;
    int16_t type;
    const char* port;
    const char* script;
    int16_t hwhs, cd;
  } cases[] = {
      {"SESSID 3 CONNTYPE 4 PORT COM1 SCRIPT hayes.mdm HWHS 1 CD 1 NUMSESSES 2", 3, 4, "COM1",
       "hayes.mdm", 1, 1},
      {"SESSID 4 CONNTYPE 18 PORT COM9 CAPIPORT controller1", 4, 18, "controller1", "", 0, 0},
      {"SESSID 5 CONNTYPE 16 PORT COM9 TAPIPORT 'Line 2'", 5, 16, "Line 2", "", 0, 0},
      {"sessid 5 conntype 4 PORT COM1", 0, 0, "COM1", "", 0, 0},  // keywords in exact case
      {"SESSID 6 CONNTYPE 4 PORT '/dev/ttyUSB0' FOO 1", 6, 4, "/dev/ttyUSB0", "", 0, 0},
      {"PORT 0123456789012345678901234567890123456789XYZ", 0, 0,
       "012345678901234567890123456789012345678", "", 0, 0},  // at most 39 characters
  };
  for (const Case& c : cases) {
    const tPortCfgInfo config = ParseSessionFile(c.text);
    EXPECT_EQ(config.sessionID, c.session) << c.text;
    EXPECT_EQ(config.connType, c.type) << c.text;
    EXPECT_STREQ(config.port, c.port) << c.text;
    EXPECT_STREQ(config.script, c.script) << c.text;
    EXPECT_EQ(config.hwhs, c.hwhs) << c.text;
    EXPECT_EQ(config.cd, c.cd) << c.text;
  }
}

TEST_F(SessionFilesTest, SessionsThatCannotBeMadeAreReported) {
  Write("Ports/zero.ses", "SESSID 0 CONNTYPE 4 PORT COM2\r\n");
  Write("Ports/full.ses", "SESSID 12 CONNTYPE 4 PORT COM3\r\n");
  // The checks below are EXPECTs, which don't return early, so the restoring line is reached even
  // when one fails.
  const int32_t saved = MaxSessions;
  ProcessSessionFiles(0, nullptr);
  EXPECT_TRUE(Said("Session 0 (Serial port) could not be created:"));
  MaxSessions = MaxSessTask;  // the table is full: 1018
  ProcessSessionFiles(0, nullptr);
  EXPECT_TRUE(Said("Session 12 (Serial port) could not be created:"));
  MaxSessions = saved;
}

TEST_F(SessionFilesTest, ScriptCacheSharesLimitsAndKeepsInside) {
  Write("Modems/hayes.mdm", "MDMRESET ATZ\\r");
  Write("Scripts/login.scr", "SEND \"x\\r\"");
  const char* a = nullptr;
  const char* b = nullptr;
  ASSERT_EQ(GetModemScript(kModemScript, "hayes.mdm", &a), 0);
  ASSERT_EQ(GetModemScript(kModemScript, "hayes.mdm", &b), 0);
  // Comparing the pointers, not the texts, shows that the second call got the stored copy.
  EXPECT_EQ(a, b);  // one cached text
  // The file holds a backslash and an r as two characters; the cache hands them back untranslated.
  EXPECT_STREQ(a, "MDMRESET ATZ\\r");
  EXPECT_NE(GetModemScript(kDialScript, "hayes.mdm", &b), 0);  // a dial script is in "Scripts"
  ASSERT_EQ(GetModemScript(kDialScript, "login.scr", &b), 0);
  EXPECT_STREQ(b, "SEND \"x\\r\"");
  // Neither the repeated request nor the failed dial lookup took a slot.
  EXPECT_EQ(ModemScriptCount(), 2);
  // b still points at the login script here, so the null check proves that a refusal clears the
  // output.
  for (const char* name : {"../QVSZEL.INI", "..", "a/b", "a\\b", "a:b", ""}) {
    EXPECT_EQ(GetModemScript(kModemScript, name, &b), 1081) << name;
    EXPECT_EQ(b, nullptr);
  }
  // Starts at 2 because two slots are taken; with 12 slots, m2 to m11 fill the rest.
  for (int i = 2; i < kModemScriptSlots; ++i) {
    const std::string name = "m" + std::to_string(i);
    Write("Modems/" + name, "MDMINIT AT\\r");
    ASSERT_EQ(GetModemScript(kModemScript, name.c_str(), &b), 0) << name;
  }
  // The file exists, so the refusal comes from the full cache and not from a missing script.
  Write("Modems/thirteenth", "MDMINIT AT\\r");
  EXPECT_EQ(GetModemScript(kModemScript, "thirteenth", &b), 1018);
  EXPECT_EQ(GetModemScript(kModemScript, "hayes.mdm", &b), 0);  // the cached ones still serve
  // The refused request evicted nothing: the first pointer is still the one served.
  EXPECT_EQ(b, a);
}

}  // namespace
