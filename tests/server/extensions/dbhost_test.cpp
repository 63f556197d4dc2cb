// The extension host's table: which file names qualify as libraries, finding a loaded extension by
// a name from outside, the disabled slot, the data codes answered without a session, and the
// built-in search's answers.
#include "extensions/host/dbhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/zqstring.h"
#include "extensions/host/dbcallbacks.h"
#include "postoffice/dir/odclient.h"
#include "seams/server/engineseam.h"
#include "task/zqticks.h"

namespace {

struct NameCase {
  const char* name;
  int qualifies;
};

TEST(DBHost, WhichFileNamesQualify) {
  const std::string longName(64, 'x');
  const NameCase cases[] = {
      {"search.dbx", 1}, {"MyExt.DLL", 1}, {"a.dll", 1}, {"README", 1},  // no "." at all
      {"notes.txt", 0},  {"x.DLLX", 0},    {"x.DL", 0},   {"lib.so", 0},
      {"x.dll.txt", 0},  // the last "." counts
      {longName.c_str(), 1},  // 64 characters or more qualify untested
      {"x.txt.dbx", 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    uint8_t name[256];
    CtoPstrcpy(name, cases[i].name);
    EXPECT_EQ(ShouldLoadThisDB(name), cases[i].qualifies) << cases[i].name;
  }
}

class DBHostTable : public ::testing::Test {
 protected:
  void SetUp() override {
    DBResetForTests();
    Slot(0, "_QV_DBSearch");
    Slot(1, "MyExt.DLL");
    Slot(2, "Finder.DBX");
    NDBExtensions = 3;
  }
  void TearDown() override { DBResetForTests(); }
  static void Slot(int i, const char* name) {
    CtoPstrcpy(DBExtensions[i].name, name);
    DBExtensions[i].entry = Count;
  }
  static void Count(tDBParamBlock* block) {
    ++calls;
    block->rc = 0;
  }
  static inline int calls = 0;
};

struct FindCase {
  const char* name;
  int slot;  // -1 none
};

TEST_F(DBHostTable, FindByName) {
  const FindCase cases[] = {
      {"MYEXT", 1},       {"myext.dll", 1}, {"MyExt.DLL", 1},
      {"Finder.DBX", -1},  // ".DLL" is appended: never found by name
      {"Finder", -1},     {"_QV_DBSearch", -1},  // the built-in slot has no suffix
      {"../MyExt", -1},   {"/tmp/MyExt.DLL", -1}, {"", -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    uint8_t name[256];
    CtoPstrcpy(name, cases[i].name);
    const tDBExtension* found = FindDBExtension(name);
    EXPECT_EQ(found, cases[i].slot < 0 ? nullptr : &DBExtensions[cases[i].slot]);
    EXPECT_EQ(IsDBExtension(name), cases[i].slot < 0 ? 0 : 1);
  }
}

TEST_F(DBHostTable, AFaultedOrEmptySlotAnswers1069WithoutACall) {
  tDBParamBlock block;
  calls = 0;
  DBPrepareBlock(&DBExtensions[1], 7, kDBSelExecute, &block);
  DBCall(&DBExtensions[1], &block);
  EXPECT_EQ(+block.rc, 0);
  EXPECT_EQ(calls, 1);
  DBExtensions[1].faults = kDBFaultLimit;
  DBPrepareBlock(&DBExtensions[1], 7, kDBSelShutdown, &block);
  DBCall(&DBExtensions[1], &block);
  EXPECT_EQ(+block.rc, kDBNoExtension);
  EXPECT_EQ(calls, 1);
  DBPrepareBlock(&DBExtensions[5], 0, kDBSelExecute, &block);
  DBCall(&DBExtensions[5], &block);
  EXPECT_EQ(+block.rc, kDBNoExtension);
}

TEST(DBHost, DataCodesRefusedWithoutASessionOrUnknown) {
  tSessionRec* const saved = sgd;
  sgd = nullptr;
  uint8_t out[300];
  for (const char* code : {"dbCi", "dbCP", "dbUI", "dnNm", "dbTL"}) {
    SCOPED_TRACE(code);
    char c[5];
    std::memcpy(c, code, 5);
    EXPECT_EQ(DBGetData(DBCode(c), nullptr, out, int32_t(sizeof out)), 1017);
  }
  EXPECT_EQ(DBGetData(DBCode("dbNm"), nullptr, out, int32_t(sizeof out)), 1017);  // misspelt
  EXPECT_EQ(DBGetData(DBCode("zzzz"), nullptr, out, int32_t(sizeof out)), 1017);
  EXPECT_EQ(DBGetData(DBCode("dbSi"), nullptr, nullptr, 10), 1017);  // no output
  const int32_t cid = 1;
  EXPECT_EQ(DBGetData(DBCode("dbCN"), &cid, out, 262), 7004);
  sgd = saved;
}

// The session's codes on a logged-in session: numbers as their widths, texts length-prefixed and
// cut to the output.
TEST(DBHost, SessionDataCodes) {
  tSessionRec* const saved = sgd;
  tSessionRec session;
  tClientRec user{};
  CtoPstrcpy(user.firstName, "Ada");
  CtoPstrcpy(user.lastName, "Lovelace");
  CtoPstrcpy(user.initials, "AL");
  CtoPstrcpy(user.userID, "ada");
  user.kind = 1;
  session.userRec = &user;
  session.clientID = 4711;
  session.clientKind = 3;
  session.clientBuild = 7200;
  session.allowanceEnd = ZQTaskRoughDateTime(nullptr) - 100;  // past: the seconds left are negative
  sgd = &session;
  // The session is this test's local: sgd goes back also when an assertion ends the test.
  struct tRestore {
    tSessionRec* saved;
    ~tRestore() { sgd = saved; }
  } restore{saved};
  uint8_t out[64];
  int32_t number = 0;
  ASSERT_EQ(DBGetData(DBCode("dbCi"), nullptr, &number, 4), 0);
  EXPECT_EQ(number, 4711);
  int16_t kind = 0;
  ASSERT_EQ(DBGetData(DBCode("dbCP"), nullptr, &kind, 2), 0);
  EXPECT_EQ(kind, 3);
  ASSERT_EQ(DBGetData(DBCode("dbCV"), nullptr, &number, 4), 0);
  EXPECT_EQ(number, 7200);
  ASSERT_EQ(DBGetData(DBCode("dbTL"), nullptr, &number, 4), 0);
  EXPECT_LT(number, 0);
  struct TextCase {
    const char* code;
    int32_t room;
    const char* expected;
  };
  const TextCase texts[] = {
      {"dbFN", 63, "Ada"}, {"dbNL", 63, "Lovelace"}, {"dbNL", 5, "Love"},  // cut to the room
      {"dbIn", 63, "AL"},  {"dbUI", 63, "ada"},
  };
  for (const TextCase& t : texts) {
    SCOPED_TRACE(t.code);
    char c[5];
    std::memcpy(c, t.code, 5);
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(DBGetData(DBCode(c), nullptr, out, t.room), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), t.expected);
    EXPECT_EQ(out[t.room], 0xEE);  // nothing past the room
  }
}

TEST(DBHost, TheBuiltInSearchAnswersItsInit) {
  tDBExtension builtIn;
  builtIn.entry = DBSearchEntry;
  tDBParamBlock block;
  DBPrepareBlock(&builtIn, 0, kDBSelInit, &block);
  block.area.init.version = kDBInterfaceVersion;
  DBSearchEntry(&block);
  EXPECT_EQ(+block.rc, 0);
  EXPECT_EQ(+block.extensionID, 0u);
  EXPECT_EQ(+block.area.init.version, 2500);
  EXPECT_EQ(+block.area.init.flags, 0u);
}

// The call block as an extension built elsewhere reads it: bytes at the pinned offsets.
TEST(DBHost, TheCallBlockBytesSitAtTheirOffsets) {
  tDBParamBlock block;
  std::memset(&block, 0, sizeof block);
  block.rc = 0x0102;
  block.extensionID = 0x03040506;
  block.transID = 0x0708090A;
  block.selector = kDBSelNextPart;
  block.area.next.length = 0x11223344;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
  const uint8_t header[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0A, 0x09, 0x08, 0x07, 13, 0};
  EXPECT_EQ(std::memcmp(bytes, header, sizeof header), 0);
  const uint8_t length[] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(bytes + 22, length, 4), 0);
}

}  // namespace
