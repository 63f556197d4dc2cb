// Directory synchronisation lines and the synchronisation schedule.
//
// Lines: a reader written from the line grammar (blank-separated tokens, a token in double quotes
// with backslash escapes; tab-separated fields ended by one carriage return) takes each line apart
// again: names, aliases and user IDs holding quotes, tabs, line ends and backslashes never end a
// line, close a quote or add a field, and read back as written.
// Schedule: full syncs at midnight plus whole periods, one demand sync a delay after the first
// of many directory changes, all on a fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/time/zqtime.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "messaging/gateways/syncdoc.h"
#include "messaging/gateways/syncline.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/server/sysprofile.h"

namespace {

// Builds a length-prefixed string: the count goes in byte 0 and the characters follow with no
// terminator, so "Ann" becomes 3, 'A', 'n', 'n'. The text must be at most 255 bytes, since the
// count is one byte, and the destination needs room for one byte more than the text.
void Put(uint8_t* p, const std::string& text) {
  p[0] = uint8_t(text.size());
  std::memcpy(p + 1, text.data(), text.size());
}

// The record starts zeroed, so whatever is not set here stays 0 and a test sees only the values it
// passed in.
tClientRec Entry(int kind, const std::string& first, const std::string& initials,
                 const std::string& last, const std::string& userID, const std::string& aliases,
                 int32_t cid) {
  tClientRec r{};
  r.kind = uint16_t(kind);
  r.cid = cid;
  Put(r.firstName, first);
  Put(r.initials, initials);
  Put(r.lastName, last);
  Put(r.userID, userID);
  // The extension and its flag are set together. With empty aliases the record keeps neither.
  if (!aliases.empty()) {
    uint8_t a[256];
    Put(a, aliases);
    uint8_t prefix[14] = {0};
    SetExtCRInfo(&r, prefix, a);
    r.flags |= kCRHasExtension;
  }
  return r;
}

// Blank-separated tokens of one batch line; a token in double quotes keeps what its escapes
// stand for. Fails the test on a line that does not end with its one carriage return.
std::vector<std::string> BatchTokens(const std::string& line) {
  // EXPECT is used here because the ASSERT macros work only in functions returning void. A failed
  // check is recorded and the parse carries on.
  EXPECT_FALSE(line.empty());
  EXPECT_EQ('\r', line.back());
  EXPECT_EQ(line.find('\r'), line.size() - 1) << line;
  EXPECT_EQ(std::string::npos, line.find('\n')) << line;
  std::vector<std::string> tokens;
  size_t i = 0;
  // The closing carriage return is left out of the scan, so it cannot become part of an unquoted
  // token.
  const size_t end = line.size() - 1;
  while (i < end) {
    while (i < end && line[i] == ' ') ++i;
    // Without this break, blanks at the end of a line would add an empty token and upset the
    // counts the tests compare.
    if (i >= end) break;
    std::string token;
    // A quote is special only as the first character of a token. An empty quoted token still
    // counts as one, and backslashes in an unquoted token are kept as they are.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < end) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          token += c;
          continue;
        }
        // Taking the character after the backslash here keeps an escaped quote from closing the
        // token: x\\\"y reads back as x\"y. If a backslash is the last character before the
        // carriage return, this takes the return itself, the loop ends with closed still false,
        // and the check below fails the test.
        const char e = line[i++];
        token += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
      }
      EXPECT_TRUE(closed) << line;
    } else {
      while (i < end && line[i] != ' ') token += line[i++];
    }
    tokens.push_back(token);
  }
  return tokens;
}

// Tab-separated fields of one line, escapes undone.
std::vector<std::string> Fields(const std::string& line) {
  EXPECT_EQ('\r', line.back());
  EXPECT_EQ(line.find('\r'), line.size() - 1) << line;
  EXPECT_EQ(std::string::npos, line.find('\n')) << line;
  // Starting with one empty field means n tabs give n + 1 fields, and empty fields keep their
  // place.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const char c = line[i];
    // Only a raw tab separates fields. A tab inside a value arrives as a backslash and a t, so it
    // takes the escape branch.
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
      const char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

struct ValueCase {
  const char* what;
  std::string value;
};
// These values go wrong in different ways if left unescaped: a trailing backslash would swallow
// the closing quote, and the two characters backslash and t would read back as a tab.
const ValueCase kValues[] = {
    {"plain", "smith"},
    {"a double quote", "O\"Neil"},
    {"a tab", "a\tb"},
    {"line ends", "one\rtwo\nthree"},
    {"a trailing backslash", "dir\\"},
    {"a backslash before a quote", "x\\\"y"},
    {"an escape lookalike", "\\t"},
};

TEST(SyncLines, AnyAliasesStayInsideTheirQuotedTokenOfAnANAndAnAELine) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.what);
    const tClientRec r = Entry(1, "Ann", "B", "Smith", "asmith", c.value, 42);
    for (int32_t kind : {kSyncLineAN, kSyncLineAE}) {
      std::string line;
      ASSERT_EQ(1, CRtoQVNameLine(kSyncOpNone, r, &line, kind));
      const std::vector<std::string> t = BatchTokens(line);
      // The AE line has the six tokens of the AN line plus the user ID at the end. A value that
      // closed its quote early would change this count.
      ASSERT_EQ(kind == kSyncLineAN ? 6u : 7u, t.size()) << line;
      EXPECT_EQ(kind == kSyncLineAN ? "AN" : "AE", t[0]);
      EXPECT_EQ("Ann", t[1]);
      EXPECT_EQ("B", t[2]);
      EXPECT_EQ("Smith", t[3]);
      EXPECT_EQ(c.value, t[4]);
      EXPECT_EQ("42", t[5]);
      if (kind == kSyncLineAE) EXPECT_EQ("asmith", t[6]);
    }
  }
}

TEST(SyncLines, UserIDsAndAliasesStayInsideTheirFieldOfADirectoryServiceLine) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.what);
    // The cut to 15 characters leaves the present values whole, the longest being 13, and the
    // expected user ID below is cut the same way.
    const tClientRec r = Entry(1, "Ann", "B", "Smith", c.value.substr(0, 15), c.value, 7);
    std::string line;
    ASSERT_EQ(1, CRtoSyncLine(kSyncOpUpdate, kSyncServiceDS, r, &line, 0, kAutoAliasNone));
    const std::vector<std::string> f = Fields(line);
    // The count catches a leaked tab: "a\tb" written raw in both the user ID and the aliases would
    // give 11 fields.
    ASSERT_EQ(9u, f.size()) << line;
    EXPECT_EQ("U", f[0]);
    EXPECT_EQ("1", f[1]);
    EXPECT_EQ("Smith", f[4]);
    EXPECT_EQ(c.value, f[5]);
    EXPECT_EQ("7", f[6]);
    EXPECT_EQ(c.value.substr(0, 15), f[7]);
  }
}

TEST(SyncLines, VoiceLinesKeepTheirFieldsWhateverTheUserID) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.what);
    const tClientRec r = Entry(1, "Ann", "B", "Smith", c.value.substr(0, 15), "", 9);
    std::string line;
    ASSERT_EQ(1, CRtoVoiceLine(kSyncOpNone, r, &line, 1));
    const std::vector<std::string> f = Fields(line);
    ASSERT_EQ(9u, f.size()) << line;
    EXPECT_EQ("P", f[0]);
    EXPECT_EQ(c.value.substr(0, 15), f[4]);
    EXPECT_EQ("9", f[6]);
  }
}

// Names are treated differently from user IDs and aliases: a quote, tab or carriage return in a
// name is not escaped, the writer returns 0 instead. One string is shared by the three calls, so
// the last check shows that none of them left partial output.
TEST(SyncLines, EntriesWhoseNamesHoldIllegalCharactersAreLeftOut) {
  for (const char* last : {"O\"Neil", "a\tb", "x\ry"}) {
    const tClientRec r = Entry(1, "Ann", "B", last, "id", "", 3);
    std::string line;
    EXPECT_EQ(0, CRtoQVNameLine(kSyncOpNone, r, &line, kSyncLineAN));
    EXPECT_EQ(0, CRtoVoiceLine(kSyncOpNone, r, &line, 1));
    EXPECT_EQ(0, CRtoAliasLine(kSyncOpNone, r, &line, 1, kAutoAliasLastFirst));
    EXPECT_TRUE(line.empty());
  }
}

TEST(SyncLines, AnAliasLineUnderTheLastFirstRule) {
  const tClientRec r = Entry(1, "Ann", "", "Smith", "asmith", "", 12);
  std::string line;
  ASSERT_EQ(1, CRtoAliasLine(kSyncOpNone, r, &line, 0, kAutoAliasLastFirst));
  const std::vector<std::string> f = Fields(line);
  ASSERT_EQ(5u, f.size()) << line;
  // The operation is none, whose prefix is empty, so this A belongs to the alias line itself and
  // does not mean an add.
  EXPECT_EQ("A", f[0]);
  EXPECT_EQ("SmithAnn", f[2]);
  EXPECT_EQ(".", f[3]);
  EXPECT_EQ("12", f[4]);
}

// The prefixes carry their own tab, so an operation of none adds no empty field in front. A
// deleted alias line has a star in place of the D prefix and holds just the client ID.
TEST(SyncLines, OperationsPrefixesAndTheDeleteLine) {
  EXPECT_STREQ("", UDOpToString(kSyncOpNone));
  EXPECT_STREQ("A\t", UDOpToString(kSyncOpAdd));
  EXPECT_STREQ("D\t", UDOpToString(kSyncOpDelete));
  EXPECT_STREQ("U\t", UDOpToString(kSyncOpUpdate));
  const tClientRec r = Entry(1, "Ann", "", "Smith", "asmith", "", 77);
  std::string line;
  ASSERT_EQ(1, CRtoAliasLine(kSyncOpDelete, r, &line, 1, kAutoAliasNone));
  EXPECT_EQ("*\t77\r", line);
}

TEST(SyncLines, RouteLinesQuoteNameAndDomain) {
  uint8_t name[32], domain[32];
  Put(name, "East \"2\"");
  Put(domain, "east.example");
  std::string line;
  RouteSyncLine(name, 12, 55, domain, &line);
  const std::vector<std::string> t = BatchTokens(line);
  ASSERT_EQ(5u, t.size()) << line;
  EXPECT_EQ("AR", t[0]);
  EXPECT_EQ("East \"2\"", t[1]);
  EXPECT_EQ("12", t[2]);
  EXPECT_EQ("55", t[3]);
  EXPECT_EQ("east.example", t[4]);
  // Emptied so that tokens of the first line cannot enter the second count, which is one lower
  // because NullAlias leaves out the domain token.
  line.clear();
  RouteSyncLine(name, 12, 55, NullAlias, &line);
  EXPECT_EQ(4u, BatchTokens(line).size()) << line;
}

// The two passwords differ only in the case of their last letter. Equal input must give an equal
// proof, so the result cannot depend on a random or changing value.
TEST(SyncLines, TheSiteProofTellsPasswordsAndSitesApartAndHidesThePassword) {
  uint8_t secret[16], other[16];
  Put(secret, "peerpass");
  Put(other, "peerpasS");
  const std::string proof = SiteSyncProof(secret, 12);
  ASSERT_EQ(33u, proof.size());
  EXPECT_EQ('#', proof[0]);
  EXPECT_EQ(std::string::npos, proof.find("peerpass"));
  EXPECT_EQ(proof, SiteSyncProof(secret, 12));
  EXPECT_NE(proof, SiteSyncProof(secret, 13));
  EXPECT_NE(proof, SiteSyncProof(other, 12));
  uint8_t empty[1] = {0};
  EXPECT_EQ("", SiteSyncProof(empty, 12));
}

// ---- Schedule ----

uint32_t gClock = 0;
uint32_t FakeNow() { return gClock; }
// Seconds since 1904 for a time in December 2026. The result is above 2^31, so it fits 32 bits
// only as unsigned.
uint32_t Dec(int day, int hour, int minute) {
  return uint32_t(ZQSecondsFrom1904(2026, 12, day, hour, minute, 0));
}

// The schedule lives in globals, so they are saved, reset and put back around each test. gClock is
// not reset: a test that depends on the time sets it first.
class SyncSchedule : public testing::Test {
 protected:
  void SetUp() override {
    savedProfile_ = SysProfile;
    savedSetup_ = MultiSiteSetup;
    gMultiSiteNow = FakeNow;
    SysProfile.nextDirSync = 0;
    MultiSiteSetup = tMultiSiteSetup{};
  }
  void TearDown() override {
    // Removes the fake clock, so tests run later in the same program do not read gClock.
    gMultiSiteNow = nullptr;
    SysProfile = savedProfile_;
    MultiSiteSetup = savedSetup_;
  }
  tSysProfile savedProfile_;
  tMultiSiteSetup savedSetup_;
};

// The second argument picks the unit: 0 for minutes, 1 for hours, 2 for days. The unlisted unit 9
// leaves the number as seconds.
TEST_F(SyncSchedule, PeriodsInMinutesHoursDaysAndSeconds) {
  EXPECT_EQ(300, ComputePeriod(5, 0));
  EXPECT_EQ(7200, ComputePeriod(2, 1));
  EXPECT_EQ(86400, ComputePeriod(1, 2));
  EXPECT_EQ(17, ComputePeriod(17, 9));
}

TEST_F(SyncSchedule, FullSyncsAtMidnightPlusWholePeriods) {
  struct Case {
    int16_t on;
    int32_t period;
    uint32_t now;
    uint32_t next;
  };
  // Six-hour steps from midnight fall at 0, 6 and 12, so 10:00 gives 12:00, and 12:00 exactly is
  // kept rather than moved to 18:00. A period of 0 gives today's midnight, already past. The last
  // case runs with a time left by the one before and must still read 0.
  const Case cases[] = {
      {1, 86400, Dec(16, 10, 0), Dec(17, 0, 0)},
      {1, 6 * 3600, Dec(16, 10, 0), Dec(16, 12, 0)},
      {1, 6 * 3600, Dec(16, 12, 0), Dec(16, 12, 0)},
      {1, 0, Dec(16, 10, 0), Dec(16, 0, 0)},
      {0, 86400, Dec(16, 10, 0), 0},
  };
  for (const Case& c : cases) {
    MultiSiteSetup.fullSyncs = c.on;
    MultiSiteSetup.fullPeriod = c.period;
    gClock = c.now;
    ScheduleMultSiteSync();
    EXPECT_EQ(c.next, NextFullSync()) << c.on << " " << c.period;
  }
}

TEST_F(SyncSchedule, AStoredFullSyncSurvivesTheStartAndADueOneIsRescheduled) {
  MultiSiteSetup.fullSyncs = 1;
  MultiSiteSetup.fullPeriod = 86400;
  // The cast makes this date negative in the signed field, yet NextFullSync must return the
  // original unsigned value.
  SysProfile.nextDirSync = int32_t(Dec(16, 0, 0));
  // Stands for a demand sync left over from an earlier run, which InitMultiSite must clear while
  // keeping the stored full sync.
  MultiSiteSetup.nextDemandSync = 5;
  gClock = Dec(15, 23, 0);
  InitMultiSite();
  EXPECT_EQ(Dec(16, 0, 0), NextFullSync());
  EXPECT_EQ(0u, MultiSiteSetup.nextDemandSync);
  gClock = Dec(16, 0, 1);
  CheckMultiSiteSync();
  EXPECT_EQ(Dec(17, 0, 0), NextFullSync());
  // With no stored time, InitMultiSite computes one. The clock is one second past midnight, so the
  // result is the following midnight.
  SysProfile.nextDirSync = 0;
  InitMultiSite();
  EXPECT_EQ(Dec(17, 0, 0), NextFullSync());
}

// The changes come 30 seconds apart, the last at 270 seconds. The due time stays at 600 seconds
// after the first, so a steady run of changes cannot keep pushing the sync back.
TEST_F(SyncSchedule, TenChangesWithinTheDelayArmOneDemandSync) {
  MultiSiteSetup.demandSyncs = 1;
  MultiSiteSetup.demandDelay = 600;
  const uint32_t first = Dec(16, 9, 0);
  for (int i = 0; i < 10; ++i) {
    gClock = first + uint32_t(i * 30);
    SetOnDemandSync();
    EXPECT_EQ(first + 600, MultiSiteSetup.nextDemandSync);
  }
  gClock = first + 600;
  CheckMultiSiteSync();
  EXPECT_EQ(first + 600, MultiSiteSetup.nextDemandSync);  // not yet before now
  gClock = first + 601;
  CheckMultiSiteSync();
  EXPECT_EQ(0u, MultiSiteSetup.nextDemandSync);
  // Once the sync has fired, the next change arms a new one counted from its own time, 1201
  // seconds after the first change.
  SetOnDemandSync();
  EXPECT_EQ(first + 601 + 600, MultiSiteSetup.nextDemandSync);
}

TEST_F(SyncSchedule, DemandSyncsOffArmNothing) {
  gClock = Dec(16, 9, 0);
  SetOnDemandSync();
  EXPECT_EQ(0u, MultiSiteSetup.nextDemandSync);
}

TEST_F(SyncSchedule, ADueSyncCountsOneItemForEverySynchronisingGateway) {
  ASSERT_EQ(1, InitGateways(4));
  tGatewayRec syncing, plain;
  Put(syncing.name, "East");
  syncing.config.sync = 2;
  syncing.config.queueThreshold = 100;
  Put(plain.name, "Plain");
  plain.config.queueThreshold = 100;
  ASSERT_GE(NewGWR(&syncing), 0);
  ASSERT_GE(NewGWR(&plain), 0);
  MultiSiteSetup.demandSyncs = 1;
  MultiSiteSetup.demandDelay = 60;
  gClock = Dec(16, 9, 0);
  SetOnDemandSync();
  // One second more than the 60-second delay, because a sync is due only when its time lies before
  // now.
  gClock += 61;
  CheckMultiSiteSync();
  EXPECT_EQ(1, FindGWR(syncing.name)->config.queued);
  EXPECT_EQ(0, FindGWR(plain.name)->config.queued);
  DisposeGateways();
}

TEST_F(SyncSchedule, ExpiryCutOffs) {
  gClock = Dec(16, 9, 0);
  MultiSiteSetup.routeExpiryDays = 0;
  MultiSiteSetup.remoteExpiryDays = 2;
  // Starting at 1 makes a result of 0 prove that the call wrote the value. Zero days gives a
  // cut-off of 0, while two days gives the same time of day two days earlier.
  uint32_t routes = 1, remotes = 1;
  GetSyncExpiryDates(&routes, &remotes);
  EXPECT_EQ(0u, routes);
  EXPECT_EQ(Dec(14, 9, 0), remotes);
  MultiSiteSetup.remoteExpiryDays = 0;
  GetSyncExpiryDates(&routes, &remotes);
  EXPECT_EQ(0u, remotes);
}

TEST_F(SyncSchedule, RemoteAdministrationAndTheSyncConference) {
  uint8_t password[256] = {0};
  EXPECT_EQ(0, RemoteAdminSetting(password));
  MultiSiteSetup.remoteAdmin = 1;
  Put(MultiSiteSetup.remoteAdminPassword, "secret");
  EXPECT_EQ(1, RemoteAdminSetting(password));
  // Seven bytes are compared: the length byte 6 and the six letters. The hex escape ends at the s,
  // which is not a hex digit.
  EXPECT_EQ(0, std::memcmp(password, "\x06secret", 7));
  uint8_t name[32];
  Put(name, "_qv_dirsync");
  EXPECT_EQ(1, IsDirSyncConf(name));
  Put(name, "_QV_SiteSync");
  EXPECT_EQ(0, IsDirSyncConf(name));
}

}  // namespace
