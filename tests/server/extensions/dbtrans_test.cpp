// The server's own transactions with extensions, against extensions written here as entry
// functions in the table: login authentication by the answer's whole value and its 60-second
// wait (on a clock the test turns), statistics events to every subscriber, the helper table's
// first matching registration, the rule helper's 60-tick bound, and directory look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbhelper.h"
#include "extensions/trans/dbhitlist.h"
#include "extensions/trans/dbmessage.h"
#include "extensions/trans/dbserver.h"
#include "extensions/trans/dbtrans.h"
#include "messaging/gateways/siteroutes.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "seams/server/engineseam.h"

namespace {

// What the extensions written here saw and answer.
struct tFake {
  std::vector<int16_t> selectors;
  std::vector<int16_t> parts;
  std::vector<std::string> stats;  // the texts of part 8015
  uint32_t statsValue = 0;
  int16_t statsCode = 0;
  uint32_t flags = 0;              // the status's transaction flags
  std::vector<std::vector<uint8_t>> answers;  // result parts in order (part id in the first two)
  int32_t doneAfter = -1;          // polls until status 3 (-1 never)
  int32_t polls = 0;
  uint32_t nextTrans = 100;
  int16_t lastMode = -1;
  int32_t lastIndex = -1;
  int32_t lastLength = -1;
  tDBNameID lastName{};
  uint32_t followUp = 0;           // the next poll answers a follow-up with this transaction
  int32_t hitInfoChars = 0;        // the length of the location text of selector 16
  int32_t pathLength = 0;          // the length selector 1000 says it wrote
};
tFake gFakes[4];
uint32_t gTicks = 0;
bool gTickPerPoll = false;

template <int N>
void Entry(tDBParamBlock* block) {
  tFake& fake = gFakes[N];
  block->rc = 0;
  fake.selectors.push_back(block->selector);
  switch (block->selector) {
    case kDBSelNewTrans:
      block->transID = fake.nextTrans++;
      return;
    case kDBSelHandlePart: {
      const tDBHandlePart& part = block->area.part;
      fake.parts.push_back(part.partID);
      fake.lastMode = part.mode;
      fake.lastIndex = part.index;
      fake.lastLength = part.length;
      if (part.partID == kDBPartNameRec && part.length == int32_t(sizeof(tDBNameID)))
        std::memcpy(&fake.lastName, part.data, sizeof fake.lastName);
      if (part.partID == kDBPartStatsEvent) {
        const auto* bytes = static_cast<const uint8_t*>(part.data);
        std::memcpy(&fake.statsValue, bytes, 4);
        std::memcpy(&fake.statsCode, bytes + 4, 2);
        // The text is terminated inside the part's length.
        EXPECT_EQ(bytes[part.length - 1], 0);
        fake.stats.emplace_back(reinterpret_cast<const char*>(bytes + 6));
      }
      return;
    }
    case kDBSelGetStatus:
      block->area.status.availCode = 1;
      block->area.status.transFlags = int16_t(fake.flags);
      return;
    case kDBSelObjAvail:
      ++fake.polls;
      if (gTickPerPoll) ++gTicks;
      if (fake.followUp != 0) {
        block->area.avail.status = kDBStatusFollowUp;
        block->area.avail.followUpID = int32_t(fake.followUp);
        fake.followUp = 0;
      } else if (fake.doneAfter >= 0 && fake.polls >= fake.doneAfter)
        block->area.avail.status = kDBStatusDone;
      else
        block->area.avail.status = fake.answers.empty() ? kDBStatusNothing : kDBStatusPart;
      return;
    case kDBSelNextPart: {
      const std::vector<uint8_t> answer = fake.answers.front();
      fake.answers.erase(fake.answers.begin());
      std::memcpy(&block->area.next.partID, answer.data(), 2);
      const int32_t room = block->area.next.length;
      block->area.next.length = int32_t(answer.size() - 2);
      if (answer.size() > 2 && int32_t(answer.size() - 2) <= room)
        std::memcpy(block->area.next.buffer, answer.data() + 2, answer.size() - 2);
      block->area.next.last = 1;
      return;
    }
    case kDBSelHitInfo: {
      uint8_t* text = block->area.hitInfo.text;
      text[0] = uint8_t(fake.hitInfoChars);
      std::memset(text + 1, 'x', size_t(fake.hitInfoChars));
      return;
    }
    case kDBSelPathComp:
      block->area.pathComp.length = fake.pathLength;
      return;
    default:
      return;
  }
}

std::vector<uint8_t> Answer(int16_t partID, const void* bytes, size_t length) {
  std::vector<uint8_t> out(2 + length);
  std::memcpy(out.data(), &partID, 2);
  if (length != 0) std::memcpy(out.data() + 2, bytes, length);
  return out;
}

// Part 8019 of a value type and its number's bytes.
template <typename T>
std::vector<uint8_t> AuthAnswer(int16_t type, T value) {
  uint8_t bytes[2 + sizeof(T)];
  std::memcpy(bytes, &type, 2);
  std::memcpy(bytes + 2, &value, sizeof(T));
  return Answer(kDBPartAuthResult, bytes, sizeof bytes);
}

class DBTrans : public ::testing::Test {
 protected:
  void SetUp() override {
    DBResetForTests();
    DBClearStats();
    for (tFake& fake : gFakes) fake = tFake{};
    gTicks = 0;
    gTickPerPoll = false;
    gDBTickProc = [] { return gTicks; };
    gDBYieldProc = [] { ++gTicks; };
    gDBSessionCurrentProc = [] { return true; };
    Slot(0, "_QV_DBSearch", Entry<0>);
    Slot(1, "First.DLL", Entry<1>);
    Slot(2, "Second.DLL", Entry<2>);
    Slot(3, "Third.DLL", Entry<3>);
    NDBExtensions = 4;
    NFormHelpers = 0;
  }
  void TearDown() override {
    (void)DBForEachPersistentTrans(2, nullptr);
    DBEndStatsSubscribers();
    DBResetForTests();
    DBClearStats();
    NFormHelpers = 0;
  }
  static void Slot(int i, const char* name, tDBEntryProc entry) {
    CtoPstrcpy(DBExtensions[i].name, name);
    DBExtensions[i].entry = entry;
  }
  static int Login(const char* password) {
    uint8_t user[16], pw[32];
    CtoPstrcpy(user, "demo");
    CtoPstrcpy(pw, password);
    return DBGetAuthentication(0, nullptr, 0, user, pw);
  }
};

struct AuthCase {
  const char* what;
  std::vector<std::vector<uint8_t>> answers;
  uint32_t flags;
  int result;
};

TEST_F(DBTrans, ALoginIsAcceptedOnlyWhenTheWholeAnswerIsZero) {
  DBExtensions[2].flags = kDBFlagAuthenticator;
  const uint8_t text[3] = {0, 0, 0};
  const AuthCase cases[] = {
      {"32-bit 0", {AuthAnswer<uint32_t>(14, 0)}, 0x88, 0},
      {"16-bit 0", {AuthAnswer<uint16_t>(7, 0)}, 0x88, 0},
      {"check box 0", {AuthAnswer<uint16_t>(6, 0)}, 0x88, 0},
      {"1035", {AuthAnswer<uint16_t>(7, 1035)}, 0x88, 1035},
      {"65536: low half 0", {AuthAnswer<uint32_t>(14, 65536)}, 0x88, 1035},
      {"65537: its low half", {AuthAnswer<uint32_t>(14, 65537)}, 0x88, 1},
      {"16-bit -1", {AuthAnswer<int16_t>(7, -1)}, 0x88, 0xFFFF},
      {"a text value", {Answer(kDBPartAuthResult, text, sizeof text)}, 0x88, 1035},
      {"a value too short", {Answer(kDBPartAuthResult, text, 2)}, 0x88, 1035},
      {"status without the login flag", {AuthAnswer<uint32_t>(14, 0)}, 0x08, 1035},
      // Another part first, and a part with no bytes: both skipped, then the answer.
      {"after a stray part",
       {Answer(1900, text, 3), Answer(kDBPartNone, nullptr, 0), AuthAnswer<uint32_t>(14, 0)},
       0x88, 0},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.what);
    gFakes[2] = tFake{};
    gFakes[2].flags = c.flags;
    gFakes[2].answers = c.answers;
    EXPECT_EQ(Login("secret"), c.result);
    // The user and password go as parts 1003 and 1004, then the end mark 1005.
    const std::vector<int16_t> parts = {kDBPartLoginUser, kDBPartLoginPassword, kDBPartLoginEnd};
    EXPECT_EQ(gFakes[2].parts, parts);
    // The transaction is always ended.
    ASSERT_FALSE(gFakes[2].selectors.empty());
    EXPECT_EQ(gFakes[2].selectors.back(), kDBSelEndTrans);
  }
  // Only the authenticator was asked.
  EXPECT_TRUE(gFakes[1].selectors.empty());
}

TEST_F(DBTrans, WithoutAnAuthenticatorTheLoginIsRefusedWith1069) {
  EXPECT_EQ(Login("secret"), kDBNoExtension);
  for (const tFake& fake : gFakes) EXPECT_TRUE(fake.selectors.empty());
}

TEST_F(DBTrans, AnUnansweredLoginTimesOutAfter3600Ticks) {
  DBExtensions[1].flags = kDBFlagAuthenticator;
  gFakes[1].flags = 0x88;
  EXPECT_EQ(Login("secret"), 1035);
  // One poll per yield, each yield one tick: exactly the 3600 ticks of the wait.
  EXPECT_EQ(gFakes[1].polls, 3600);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
}

TEST_F(DBTrans, AStatisticsEventReachesEverySubscriberOnceCutAt1017) {
  gFakes[1].flags = kDBTransStats;
  gFakes[2].flags = kDBTransStats | kDBTransPersistent;
  gFakes[3].flags = 0;  // not a subscriber
  uint32_t first = 0, second = 0, third = 0;
  ASSERT_EQ(DBOpenFacelessTrans(&DBExtensions[1], 0, -8001, 0, &first), 0);
  ASSERT_EQ(DBOpenFacelessTrans(&DBExtensions[2], 0, -8000, 0, &second), 0);
  ASSERT_EQ(DBOpenFacelessTrans(&DBExtensions[3], 0, -8001, 0, &third), 0);
  EXPECT_EQ(HighStatsOCBs, 2);
  const std::string text(2000, 'x');
  DBSubscribersStatsEvent(12, text.data(), uint32_t(text.size()), 0xABCD);
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(gFakes[i].stats.size(), 1u);
    EXPECT_EQ(gFakes[i].stats[0], std::string(1017, 'x'));
    EXPECT_EQ(gFakes[i].statsCode, 12);
    EXPECT_EQ(gFakes[i].statsValue, 0xABCDu);
  }
  EXPECT_TRUE(gFakes[3].stats.empty());
  // The persistent subscriber leaves with its transaction; the other still hears.
  ASSERT_NE(DBExtensions[2].persistent, nullptr);
  DBKillPersistentTrans(&DBExtensions[2], DBExtensions[2].persistent);
  DBSubscribersStatsEvent(13, "short", 5, 1);
  EXPECT_EQ(gFakes[1].stats.size(), 2u);
  EXPECT_EQ(gFakes[1].stats.back(), "short");
  EXPECT_EQ(gFakes[2].stats.size(), 1u);
}

TEST_F(DBTrans, TheTwentySeventhSubscriberIsRefusedWith1018) {
  gFakes[1].flags = kDBTransStats | kDBTransPersistent;
  for (int i = 0; i < kDBStatsSlots; ++i)
    ASSERT_EQ(DBOpenFacelessTrans(&DBExtensions[1], 0, -8000, 0, nullptr), 0) << i;
  const size_t before = gFakes[1].selectors.size();
  EXPECT_EQ(DBOpenFacelessTrans(&DBExtensions[1], 0, -8000, 0, nullptr), 1018);
  // The refused transaction is ended.
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  EXPECT_GT(gFakes[1].selectors.size(), before);
}

TEST_F(DBTrans, PersistentTransactionsArePolledAndEndWhenDone) {
  gFakes[1].flags = kDBTransPersistent;
  ASSERT_EQ(DBOpenFacelessTrans(&DBExtensions[1], 0, -8000, 0, nullptr), 0);
  gFakes[1].doneAfter = 2;
  EXPECT_EQ(DBForEachPersistentTrans(0, nullptr), 1);
  EXPECT_NE(DBExtensions[1].persistent, nullptr);
  EXPECT_EQ(DBForEachPersistentTrans(0, nullptr), 1);
  EXPECT_EQ(DBExtensions[1].persistent, nullptr);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  EXPECT_EQ(DBForEachPersistentTrans(0, nullptr), 0);
  // One whose extension has faulted (its calls answer 1069) is ended at its next poll.
  ASSERT_EQ(DBOpenFacelessTrans(&DBExtensions[1], 0, -8000, 0, nullptr), 0);
  ASSERT_NE(DBExtensions[1].persistent, nullptr);
  DBExtensions[1].faults = kDBFaultLimit;
  EXPECT_EQ(DBForEachPersistentTrans(0, nullptr), 1);
  EXPECT_EQ(DBExtensions[1].persistent, nullptr);
  EXPECT_EQ(DBForEachPersistentTrans(0, nullptr), 0);
}

// A run of helper registrations: (form, mode, name) by index.
std::vector<uint8_t> HelperRecords(const std::vector<std::tuple<int16_t, int16_t, const char*>>& rows) {
  std::vector<uint8_t> out;
  const auto add = [&](uint16_t field, int32_t index, const std::vector<uint8_t>& value) {
    tURecHeader header;
    const uint32_t n = MakeURecHeader(field, index, uint32_t(value.size()), &header);
    out.insert(out.end(), header.bytes, header.bytes + n);
    out.insert(out.end(), value.begin(), value.end());
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& [form, mode, name] = rows[i];
    add(1000, int32_t(i), {0, 7, uint8_t(uint16_t(form) >> 8), uint8_t(form)});
    add(1001, int32_t(i), {0, 7, 0, uint8_t(mode)});
    std::vector<uint8_t> text = {0, 0, uint8_t(std::strlen(name))};
    text.insert(text.end(), name, name + std::strlen(name));
    add(1002, int32_t(i), text);
  }
  return out;
}

TEST_F(DBTrans, OnlyTheFirstMatchingHelperOfAFormRuns) {
  const std::vector<uint8_t> records = HelperRecords({{300, 1, "Third"},   // needs no 0x20
                                                      {300, 0, "First"},   // needs 0x20
                                                      {300, 2, "Second"},  // always
                                                      {301, 2, "Second"}});
  ASSERT_EQ(LoadFormHelpers(records.data(), int32_t(records.size())), 0);
  ASSERT_EQ(NFormHelpers, 4);
  EXPECT_EQ(FindFormHelper(302, 0x20), nullptr);
  // With 0x20: "First" (the first whose mode matches), never "Second" after it.
  EXPECT_EQ(CheckDBHelperTrans(nullptr, 300, 0x20), 1);
  EXPECT_FALSE(gFakes[1].selectors.empty());
  EXPECT_TRUE(gFakes[2].selectors.empty());
  EXPECT_TRUE(gFakes[3].selectors.empty());
  // The transaction asked for the helper flag.
  gFakes[1] = tFake{};
  // Without 0x20: "Third".
  EXPECT_EQ(CheckDBHelperTrans(nullptr, 300, 0), 1);
  EXPECT_TRUE(gFakes[1].selectors.empty());
  EXPECT_FALSE(gFakes[3].selectors.empty());
  // A registration naming no loaded extension starts nothing.
  const std::vector<uint8_t> missing = HelperRecords({{400, 2, "Nowhere"}});
  ASSERT_EQ(LoadFormHelpers(missing.data(), int32_t(missing.size())), 0);
  EXPECT_EQ(CheckDBHelperTrans(nullptr, 400, 0), 0);
  // Bytes that are not whole records leave the table empty.
  EXPECT_EQ(LoadFormHelpers(records.data(), int32_t(records.size()) - 1), 1007);
  EXPECT_EQ(NFormHelpers, 0);
}

TEST_F(DBTrans, ARuleHelperIsPolledFor60TicksAtMost) {
  uint8_t name[16];
  CtoPstrcpy(name, "First");
  gTickPerPoll = true;  // every poll takes one tick
  EXPECT_EQ(DBRunHelperTrans(nullptr, 300, 0, name), 0);
  EXPECT_EQ(gFakes[1].polls, 60);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  // One that is done at its fifth poll is polled five times.
  gFakes[1] = tFake{};
  gFakes[1].doneAfter = 5;
  EXPECT_EQ(DBRunHelperTrans(nullptr, 300, 0, name), 0);
  EXPECT_EQ(gFakes[1].polls, 5);
  // Without a session nothing is polled; the transaction still ends.
  gFakes[1] = tFake{};
  gDBSessionCurrentProc = [] { return false; };
  EXPECT_EQ(DBRunHelperTrans(nullptr, 300, 0, name), 0);
  EXPECT_EQ(gFakes[1].polls, 0);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  // A helper whose status asks to persist and subscribe is still the rule's alone: once run it
  // is on no list and in no statistics slot.
  gFakes[1] = tFake{};
  gFakes[1].flags = kDBTransPersistent | kDBTransStats;
  gFakes[1].doneAfter = 1;
  EXPECT_EQ(DBRunHelperTrans(nullptr, 300, 0, name), 0);
  EXPECT_EQ(DBExtensions[1].persistent, nullptr);
  EXPECT_EQ(FindStatsOCB(nullptr, kDBStatsSlots), 0);
  EXPECT_EQ(StatsOCBs[0], nullptr);
  // A helper that is not loaded: 1069.
  CtoPstrcpy(name, "Nowhere");
  EXPECT_EQ(DBRunHelperTrans(nullptr, 300, 0, name), kDBNoExtension);
}

// Helper documents are polled while they hold their transaction: a form value the helper
// answers is written into the document (here a document without a store object, so only the
// polls are counted), and the close ends the transaction.
TEST_F(DBTrans, HelperDocumentsArePolledUntilClosed) {
  uint8_t name[16];
  CtoPstrcpy(name, "First");
  tOCB first, second, plain;
  first.next = &plain;
  plain.next = &second;
  for (tOCB* document : {&first, &second}) {
    tDBTrans* trans = nullptr;
    ASSERT_EQ(DBBeginHelperTrans(document, 300, 0, name, &trans), 0);
    EXPECT_EQ(document->transaction, trans);
  }
  EXPECT_EQ(gDBHelperDocuments, 2);
  DBPollHelpers(&first);
  DBPollHelpers(&first);
  EXPECT_EQ(gFakes[1].polls, 4);
  DBCloseHelperTrans(&first);
  DBCloseHelperTrans(&second);
  DBCloseHelperTrans(&plain);  // none: nothing
  EXPECT_EQ(gDBHelperDocuments, 0);
  DBPollHelpers(&first);
  EXPECT_EQ(gFakes[1].polls, 4);
  size_t ended = 0;
  for (int16_t selector : gFakes[1].selectors) ended += selector == kDBSelEndTrans ? 1 : 0;
  EXPECT_EQ(ended, 2u);
}

tDBNameID NameRecord(const char* name, int32_t site) {
  tDBNameID record{};
  CtoPstrcpy(record.name, name);
  record.siteID = site;
  record.nameClass = 8;
  return record;
}

TEST_F(DBTrans, ADirectoryExtensionsTwoRecordsReachTheLookUp) {
  const tDBNameID first = NameRecord("Ada Lovelace, Analytical Engines Ltd", 0x01020304);
  const tDBNameID second = NameRecord("Bob", 7);
  gFakes[1].answers = {Answer(kDBPartNameRec, &first, sizeof first), Answer(kDBPartEndHit, nullptr, 0),
                       Answer(kDBPartNameRec, &second, sizeof second),
                       Answer(kDBPartEndHit, nullptr, 0)};
  gFakes[1].doneAfter = 5;  // after the four parts: done
  uint8_t query[16], extension[16];
  CtoPstrcpy(query, "Ada");
  CtoPstrcpy(extension, "First");
  tDBDirRCB rcb;
  ASSERT_EQ(DBBeginDirTrans(&rcb, query, extension), 0);
  EXPECT_EQ(gFakes[1].parts, std::vector<int16_t>{kDBPartDirQuery});
  std::vector<tClientRec> records;
  while (true) {
    int16_t match = 0;
    tClientRec record;
    ASSERT_EQ(DBGetNextDirRec(&rcb, &match, &record), 0);
    if (match == 0) break;
    EXPECT_EQ(match, 2);
    records.push_back(record);
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(CRKind(records[0]), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].lastName + 1),
                        records[0].lastName[0]),
            std::string("Ada Lovelace, Analytical Engine"));  // 31 characters
  uint8_t prefix[14], aliases[201];
  GetExtCRInfo(records[0], prefix, aliases);
  // The remote-address layout the route table reads: the site at 0, the alias flags at 12.
  EXPECT_EQ(ExtS32(prefix, kExtSite), 0x01020304);
  EXPECT_EQ(ExtS16(prefix, kRemoteExtFlags), int16_t(kDBDirRecFlag));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(aliases + 1), aliases[0]),
            "Ada Lovelace, Analytical Engines Ltd");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[1].lastName + 1),
                        records[1].lastName[0]),
            "Bob");
  DBEndDirTrans(&rcb);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  EXPECT_EQ(rcb.transID, 0u);
  // An extension that answers "nothing yet": 1017 and the look-up is ended; one not loaded: 1069.
  gFakes[1] = tFake{};
  ASSERT_EQ(DBBeginDirTrans(&rcb, query, extension), 0);
  int16_t match = 0;
  tClientRec record;
  EXPECT_EQ(DBGetNextDirRec(&rcb, &match, &record), 1017);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  CtoPstrcpy(extension, "Nowhere");
  EXPECT_EQ(DBBeginDirTrans(&rcb, query, extension), kDBNoExtension);
}

std::string Text(const uint8_t* text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

TEST_F(DBTrans, RecipientChangesReachTheDocumentsTransactionAsNameRecords) {
  uint8_t helper[16];
  CtoPstrcpy(helper, "First");
  tDBTrans* trans = nullptr;
  ASSERT_EQ(DBBeginHelperTrans(nullptr, 300, 0, helper, &trans), 0);
  tOCB document;
  document.transaction = trans;
  tNameID name;
  std::memset(name.bytes, 0, sizeof name.bytes);
  CtoPstrcpy(name.bytes, "Ada Lovelace");
  name.SetU32(40, 4242);
  name.SetNameFlags(1);
  SysProfile.siteID = 77;
  // Add: mode 1, the name as it is, this site's.
  ASSERT_EQ(DBPassNameToExtension(&document, 3, name, 0, nullptr), 0);
  EXPECT_EQ(gFakes[1].parts.back(), kDBPartNameRec);
  EXPECT_EQ(gFakes[1].lastMode, 1);
  EXPECT_EQ(gFakes[1].lastIndex, 3);
  EXPECT_EQ(gFakes[1].lastLength, 263);
  EXPECT_EQ(Text(gFakes[1].lastName.name), "Ada Lovelace");
  EXPECT_EQ(+gFakes[1].lastName.clientID, 4242);
  EXPECT_EQ(+gFakes[1].lastName.nameClass, 1);
  EXPECT_EQ(+gFakes[1].lastName.siteID, 77);
  EXPECT_EQ(+gFakes[1].lastName.remote, 0);
  // Replace with an extended address: mode 0, "text,name", remote (its site unknown here).
  uint8_t extended[32];
  CtoPstrcpy(extended, "ada@example.org");
  ASSERT_EQ(DBPassNameToExtension(&document, 0, name, 1, extended), 0);
  EXPECT_EQ(gFakes[1].lastMode, 0);
  EXPECT_EQ(Text(gFakes[1].lastName.name), "ada@example.org,Ada Lovelace");
  EXPECT_EQ(+gFakes[1].lastName.remote, 1);
  EXPECT_EQ(+gFakes[1].lastName.siteID, 0);
  // Delete: mode 2, the extended text left out.
  ASSERT_EQ(DBPassNameToExtension(&document, 0, name, 2, extended), 0);
  EXPECT_EQ(gFakes[1].lastMode, 2);
  EXPECT_EQ(Text(gFakes[1].lastName.name), "Ada Lovelace");
  const size_t passed = gFakes[1].parts.size();
  EXPECT_EQ(DBPassNameToExtension(&document, 0, name, 3, nullptr), 1017);
  tOCB plain;
  EXPECT_EQ(DBPassNameToExtension(&plain, 0, name, 0, nullptr), 1014);
  EXPECT_EQ(gFakes[1].parts.size(), passed);
  // A long extended text is cut at 200 characters.
  uint8_t longText[256];
  longText[0] = 250;
  std::memset(longText + 1, 'x', 250);
  ASSERT_EQ(DBPassNameToExtension(&document, 0, name, 0, longText), 0);
  EXPECT_EQ(Text(gFakes[1].lastName.name), std::string(200, 'x'));
  DBCloseHelperTrans(&document);
  EXPECT_EQ(document.transaction, nullptr);
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
}

// ---- Hit lists ----

// What the client was sent: each reply's code and record.
std::vector<std::pair<int16_t, std::vector<uint8_t>>> gSent;

class DBHitLists : public DBTrans {
 protected:
  void SetUp() override {
    DBTrans::SetUp();
    gSent.clear();
    session_.qvpLink = 1;
    session_.clientBuild = 7200;
    session_.nextServerObjID = 40;
    sgd = &session_;
    EngineSetReplyProc([](uint32_t, int16_t code, const uint8_t* record, int32_t) {
      gSent.emplace_back(code, std::vector<uint8_t>(record, record + kReplyRecordSize));
      return 0;
    });
  }
  void TearDown() override {
    for (tOCB* ocb : lists_) FreeHitList(ocb);
    EngineSetReplyProc(nullptr);
    sgd = nullptr;
    DBTrans::TearDown();
  }
  // A hit list of the built-in slot for a described transaction.
  tOCB* Start(uint32_t transID) {
    tOCB* list = nullptr;
    EXPECT_EQ(DBStartHitListFor(&DBExtensions[0], 8100, 0, transID, 0, nullptr, &list), 0);
    if (list != nullptr) lists_.push_back(list);
    return list;
  }
  static void FreeHitList(tOCB* ocb) {
    DBEndHitList(ocb);
    UnlinkQ(ocb);
    UnlinkOpen(ocb);
    FreeOCB(ocb);
  }
  // Polls until the results end (at most 20 passes): the passes it took.
  static int Drain(tOCB* list) {
    for (int pass = 1; pass <= 20; ++pass) {
      bool done = false, idle = false, quiet = false;
      tOCB* at = list;
      EXPECT_EQ(DBSendHitPart(&at, &done, &idle, &quiet), 0);
      if (done) return pass;
    }
    return -1;
  }
  static int16_t S16(const std::vector<uint8_t>& record, size_t at) {
    int16_t value;
    std::memcpy(&value, record.data() + at, 2);
    return value;
  }
  tSessionRec session_;
  std::vector<tOCB*> lists_;
};

// An item record part: the item, its rights and its hit key.
std::vector<uint8_t> HitPart(const char* name, uint32_t rights, uint32_t key) {
  tItemRec item;
  item.Clear();
  item.SetObjType(4);
  uint8_t text[32];
  CtoPstrcpy(text, name);
  item.SetName(text);
  tDiskLink link;
  link.volume = 1;
  link.dirID = 77;
  std::memcpy(link.name, text, size_t(text[0]) + 1);
  item.SetLink(link);
  std::vector<uint8_t> bytes(kItemBufferSize + 10, 0);
  std::memcpy(bytes.data(), item.bytes, kItemBufferSize);
  std::memcpy(bytes.data() + kItemBufferSize, &rights, 4);
  std::memcpy(bytes.data() + kItemBufferSize + 4, &key, 4);
  return Answer(kDBPartItem, bytes.data(), bytes.size());
}

// A 16-bit number value (host order) of a field.
std::vector<uint8_t> NumberPart(int16_t field, int16_t value) {
  const int16_t bytes[2] = {7, value};
  return Answer(field, bytes, sizeof bytes);
}

TEST_F(DBHitLists, ResultsStreamAsItemsPackedRecordsAndTheEnd) {
  // The built-in slot (parts of up to 1046 bytes) of the first interface: part 24 moves to the
  // next hit.
  DBExtensions[0].flags = 0;
  std::vector<uint8_t> big(100, 'b');
  big[0] = 0, big[1] = 0;  // a text value's type word
  gFakes[0].answers = {Answer(kDBPartFolderName, "\0\0\x03Top", 6),
                       HitPart("First", 0x1200, 7),
                       NumberPart(1001, 5),
                       Answer(kDBPartEndHit, nullptr, 0),
                       HitPart("Second", 0x200, 8),
                       Answer(1002, big.data(), big.size()),
                       Answer(kDBPartEndHit, nullptr, 0),
                       Answer(kDBPartEndResults, nullptr, 0)};
  tOCB* list = Start(300);
  ASSERT_NE(list, nullptr);
  // The open: reply 60, type 17 announced with the kind as its form, the new object id.
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].first, 60);
  EXPECT_EQ(gSent[0].second[2], 17);
  EXPECT_EQ(S16(gSent[0].second, 4), 40);
  EXPECT_EQ(list->clientObjID, 40);
  // Eight parts, the end the eighth: one pass.
  EXPECT_EQ(Drain(list), 1);
  std::vector<std::string> seen;
  for (size_t i = 1; i < gSent.size(); ++i) {
    const std::vector<uint8_t>& r = gSent[i].second;
    ASSERT_EQ(gSent[i].first, 8);
    ASSERT_EQ(S16(r, 0), 40);
    const uint16_t length = uint16_t(S16(r, 8));
    seen.push_back(std::to_string(S16(r, 2)) + "@" + std::to_string(S16(r, 4)) + ":" +
                   std::to_string(length & 0x7FFF) + ((length & 0x8000) != 0 ? "L" : ""));
  }
  // The folder name whole at index 0; each hit an item (data type 1, its type 4 at 8) at its
  // index; its form values packed in one part-20 reply with 4-byte headers; the end: an empty
  // last part 20, then the end of data.
  const std::vector<std::string> expected = {"1900@0:6L", "1@0:4",    "20@0:8", "1@1:4",
                                             "20@1:104",  "20@0:0L", "24@0:0"};
  EXPECT_EQ(seen, expected);
  // The packed record: field 1001 and its length in store order, the value's type and number.
  const std::vector<uint8_t>& packed = gSent[3].second;
  const uint8_t record[8] = {0x03, 0xE9, 0, 4, 0, 7, 0, 5};
  EXPECT_EQ(std::memcmp(packed.data() + 10, record, 8), 0);
  // The hits are read back by index: their items and rights; past the end none.
  tItemRec item;
  ASSERT_EQ(DBGetHitItem(list, 1, &item), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.Name() + 1), item.Name()[0]), "Second");
  EXPECT_EQ(item.Link().dirID, 77);
  uint32_t rights = 0;
  EXPECT_EQ(DBGetObjRights(list, 0, &rights), 0);
  EXPECT_EQ(rights, 0x1200u);
  EXPECT_EQ(DBGetHitItem(list, 2, &item), 1020);
  EXPECT_EQ(DBGetObjRights(list, -1, &rights), 1020);
}

TEST_F(DBHitLists, WhatAnExtensionAnswersIsCheckedBeforeItIsUsed) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> answers;
    size_t replies;  // object-data replies sent
  };
  const std::vector<uint8_t> tooLong(1047, 0);  // past the 1046 bytes of the built-in slot
  const Case cases[] = {
      {"status 2, then no part: idle", {Answer(kDBPartNone, nullptr, 0)}, 0},
      {"a part longer than its room", {Answer(1003, tooLong.data(), tooLong.size())}, 0},
      {"an item record too short", {Answer(kDBPartItem, tooLong.data(), 100)}, 0},
      {"a raw part", {Answer(kDBPartRaw, "abc", 3)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gSent.clear();
    gFakes[0].answers = c.answers;
    tOCB* list = Start(400);
    ASSERT_NE(list, nullptr);
    bool done = false, idle = false, quiet = false;
    tOCB* at = list;
    EXPECT_EQ(DBSendHitPart(&at, &done, &idle, &quiet), 0);
    EXPECT_EQ(gSent.size() - 1, c.replies);
    EXPECT_FALSE(done);
  }
}

TEST_F(DBHitLists, ClientPartsLocationsAndPathsStayWithinTheirBounds) {
  gFakes[0].answers = {HitPart("Only", 0x200, 3), Answer(kDBPartEndHit, nullptr, 0)};
  tOCB* list = Start(500);
  ASSERT_NE(list, nullptr);
  (void)Drain(list);
  // Client parts: 5 is no part an extension takes; 6 is; 24 goes empty with the last flag.
  EXPECT_EQ(DBPassPartToExtension(list, 0, 5, "x", 1, 0, 1), kDBErrRefused);
  EXPECT_EQ(DBPassPartToExtension(list, 0, 6, "body", 4, 0, 1), 0);
  EXPECT_EQ(gFakes[0].parts.back(), 6);
  EXPECT_EQ(DBPassPartToExtension(list, 1, kDBPartEndHit, "zz", 2, 0, 0), 0);
  EXPECT_EQ(gFakes[0].lastLength, 0);
  EXPECT_EQ(DBPassPartToExtension(nullptr, 0, 6, "x", 1, 0, 1), kDBErrNoTrans);
  // The location text is appended up to 200 characters in all.
  uint8_t text[256] = {5, 'O', 'u', 't', 'e', 'r'};
  gFakes[0].hitInfoChars = 199;
  DBAppendWhereStr(list, 0, text);
  EXPECT_EQ(text[0], 200);
  EXPECT_EQ(text[6], 'x');
  // A path the extension says is longer than its room counts as none.
  uint8_t path[64];
  gFakes[0].pathLength = 65;
  EXPECT_EQ(DBGetPathComp(list, 0, path, sizeof path), 0);
  gFakes[0].pathLength = 12;
  EXPECT_EQ(DBGetPathComp(list, 0, path, sizeof path), 12);
  EXPECT_EQ(DBGetPathComp(list, 9, path, sizeof path), 0);
}

TEST_F(DBHitLists, AFollowUpOpensASecondHitListWhileTheFirstGoesOn) {
  gFakes[0].followUp = 601;
  tOCB* list = Start(600);
  ASSERT_NE(list, nullptr);
  bool done = false, idle = false, quiet = false;
  tOCB* at = list;
  EXPECT_EQ(DBSendHitPart(&at, &done, &idle, &quiet), 0);
  EXPECT_EQ(at, list);
  // A second open reply for a new object; both lists are queued.
  ASSERT_EQ(gSent.size(), 2u);
  EXPECT_EQ(gSent[1].first, 60);
  EXPECT_EQ(S16(gSent[1].second, 4), 41);
  int queued = 0;
  for (tOCB* ocb = session_.ocbQueue; ocb != nullptr; ocb = ocb->next) {
    ++queued;
    if (ocb != list) lists_.push_back(ocb);
  }
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(DBHitListOf(session_.ocbQueue)->transID, 601u);
}

// A mail result that never gets to the end of its body, or whose body comes before a resolved
// recipient, sends nothing: the reading stops after 1024 parts or at the body, and the transaction is ended.
TEST_F(DBTrans, AMailResultWithoutEndOrRecipientSendsNothing) {
  for (int i = 0; i < 1100; ++i)
    gFakes[1].answers.push_back(Answer(kDBPartMailSubject, "again", 5));
  EXPECT_EQ(DBGetMessageParts(&DBExtensions[1], 100), 0);
  EXPECT_EQ(gFakes[1].answers.size(), size_t(1100 - kDBMailMostParts));
  EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans);
  // No recipient, or one nobody has (no directory here).
  for (const bool named : {false, true}) {
    gFakes[1] = tFake{};
    if (named) gFakes[1].answers.push_back(Answer(kDBPartMailTo, "nobody", 6));
    gFakes[1].answers.push_back(Answer(kDBPartMailBody, "text", 4));
    gFakes[1].answers.push_back(Answer(kDBPartMailBody, "more", 4));
    EXPECT_EQ(DBGetMessageParts(&DBExtensions[1], 101), 0);
    EXPECT_EQ(gFakes[1].answers.size(), 1u) << named;
    EXPECT_EQ(gFakes[1].selectors.back(), kDBSelEndTrans) << named;
  }
}

}  // namespace
