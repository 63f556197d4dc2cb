// The built-in monitor extension's transactions, driven through its entry point as the host would
// call a loaded extension: the init answer, a transaction per monitor form (the class that serves
// the form id answers its status), who may open which form, the telephony monitor's number, texts
// and call progress, the service monitor's title and the service's monitor data, the service side
// passing a directory service's answer on to the waiting login, refusing a third monitor-data
// piece and acting on the service's log lines, the host's slot 1 holding the monitor and the
// session's telephony transaction opened there, and the indicator and size helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "extensions/host/dbhost.h"
#include "extensions/host/dbmonitor.h"
#include "extensions/trans/dbcti.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/svcvoice.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "tests/admin/batch/batchlines.h"
#include "tests/printcapture.h"
#include "store/record/formdata.h"
#include "store/retrieve/objdata.h"

namespace {

tDBParamBlock Block(int16_t selector, uint32_t transID = 0) {
  tDBParamBlock block;
  std::memset(&block, 0, sizeof block);
  block.selector = selector;
  block.transID = transID;
  return block;
}

// The administrator's session is the current one unless a test says otherwise.
class DBMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(SysProfile.adminName, "\x04" "Boss", 5);
    std::memcpy(admin_.userID, "\x04" "Boss", 5);
    admin_.sessNum = 1;
    sgd = &admin_;
  }
  void TearDown() override {
    sgd = nullptr;
    std::memset(SysProfile.adminName, 0, sizeof SysProfile.adminName);
  }
  tSessionRec admin_;
};

uint32_t NewTrans(int16_t formID) {
  tDBParamBlock block = Block(kDBSelNewTrans);
  block.area.newTrans.formID = formID;
  EXPECT_EQ(DBServMonitorMain(&block), 0);
  EXPECT_NE(int64_t(block.transID), 0);
  return block.transID;
}

void Part(uint32_t trans, int16_t partID, const void* data, int32_t length) {
  tDBParamBlock block = Block(kDBSelHandlePart, trans);
  block.area.part.partID = partID;
  block.area.part.data = data;
  block.area.part.length = length;
  block.area.part.last = 1;
  EXPECT_EQ(DBServMonitorMain(&block), 0);
}

// Every part the transaction has, up to its end part.
std::vector<std::pair<int16_t, std::string>> Parts(uint32_t trans) {
  std::vector<std::pair<int16_t, std::string>> parts;
  for (int i = 0; i < 20; ++i) {
    char buffer[2048];
    tDBParamBlock block = Block(kDBSelNextPart, trans);
    block.area.next.buffer = buffer;
    block.area.next.length = sizeof buffer;
    EXPECT_EQ(DBServMonitorMain(&block), 0);
    if (block.area.next.partID == kMonPartEnd) break;
    parts.emplace_back(block.area.next.partID, std::string(buffer, size_t(block.area.next.length)));
  }
  return parts;
}

void End(uint32_t trans) {
  tDBParamBlock block = Block(kDBSelEndTrans, trans);
  EXPECT_EQ(DBServMonitorMain(&block), 0);
  EXPECT_EQ(DBMonitorTrans(trans), nullptr);
}

TEST_F(DBMonitor, InitAndTheClassOfEachForm) {
  tDBParamBlock init = Block(kDBSelInit);
  EXPECT_EQ(DBServMonitorMain(&init), 0);
  EXPECT_EQ(int64_t(init.area.init.version), 2500);
  EXPECT_EQ(int64_t(init.area.init.flags), 0x2);
  struct Case {
    int16_t form;
    int16_t flags;
    int16_t objectType;
  };
  tSessionRec service;
  service.clientKind = kServiceVoice;
  service.sessionFlags = 1;
  for (const Case& c : {Case{7900, 0, 0}, Case{7901, 0, 0}, Case{7902, 0, 0}, Case{7903, 0, 0},
                        Case{7904, 0, 0}, Case{7905, 0, 0}, Case{7906, 0, 32}, Case{8900, 0, 0},
                        Case{-8002, 0x8, 0}, Case{1234, 0, 0}}) {
    SCOPED_TRACE(c.form);
    sgd = c.form == kMonServiceSide ? &service : &admin_;
    const uint32_t trans = NewTrans(c.form);
    tDBParamBlock status = Block(kDBSelGetStatus, trans);
    EXPECT_EQ(DBServMonitorMain(&status), 0);
    EXPECT_EQ(int64_t(status.area.status.availCode), 1);
    EXPECT_EQ(int64_t(status.area.status.kind), c.form);
    EXPECT_EQ(int64_t(status.area.status.transFlags), c.flags);
    EXPECT_EQ(int64_t(status.area.status.objectType), c.objectType);
    End(trans);
  }
  // The base class serves nothing; an unknown transaction is refused.
  CDBTrans base(1);
  tDBParamBlock block = Block(kDBSelObjAvail);
  EXPECT_EQ(base.DBObjAvail(&block), 1017);
  EXPECT_EQ(base.DBNextPart(&block), 1017);
  EXPECT_EQ(base.DBHandlePart(&block), 1017);
  EXPECT_EQ(base.DBGetStatus(&block), 1017);
  block.transID = 999999;
  EXPECT_EQ(DBServMonitorMain(&block), 1017);
}

TEST_F(DBMonitor, TheTelephonyMonitorCollectsTheNumber) {
  const uint32_t trans = NewTrans(kMonTelephony);
  for (int16_t part : {2004, 2001, 3001, 2009, 3005}) Part(trans, part, nullptr, 0);
  std::vector<std::pair<int16_t, std::string>> parts = Parts(trans);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (std::pair<int16_t, std::string>{4000, "41*9#"}));
  EXPECT_EQ(parts[1].first, 4001);
  int16_t status = 0;
  std::memcpy(&status, parts[1].second.data(), 2);
  EXPECT_EQ(status, kLEDOff);
  Part(trans, 3002, nullptr, 0);
  Part(trans, 2000, nullptr, 0);
  parts = Parts(trans);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].second, "0");
  End(trans);
}

TEST_F(DBMonitor, TheServiceSideTakesTheServicesAnswers) {
  InitServices();
  tSessionRec waiting, voice, ds;
  waiting.sessNum = 7;
  voice.sessNum = 8;
  voice.clientKind = kServiceVoice;
  voice.sessionFlags = 1;
  std::memcpy(voice.userID, "\x07voicegw", 8);
  ds.sessNum = 9;
  ds.clientKind = kServiceDS;
  ds.sessionFlags = 1;
  std::memcpy(ds.userID, "\x04" "dsgw", 5);
  tSessionRec* table[] = {&waiting, &voice, &ds};
  tSessionRec** saved = Sessions;
  const int32_t savedMax = MaxSessions;
  Sessions = table;
  MaxSessions = 3;
  SetClrServiceSession(1, &voice, kServiceVoice);
  SetClrServiceSession(1, &ds, kServiceDS);
  // The voice service's side keeps two monitor-data pieces, which its monitor shows.
  sgd = &voice;
  const uint32_t voiceSide = NewTrans(kMonServiceSide);
  Part(voiceSide, kMonPartData, "first", 5);
  Part(voiceSide, kMonPartData, "second", 6);
  Part(voiceSide, kMonPartData, "third", 5);
  sgd = &admin_;
  const uint32_t monitor = NewTrans(kMonVoice);
  Part(monitor, kMonPartService, "\x07VOICEGW", 8);
  EXPECT_EQ(Parts(monitor), (std::vector<std::pair<int16_t, std::string>>{
                                {8000, "VOICEGW"}, {20, "first"}, {20, "second"}}));
  // The directory service's side hands its answer to the waiting login.
  sgd = &ds;
  const uint32_t dsSide = NewTrans(kMonServiceSide);
  waiting.dsAuthResult = -1;
  waiting.dsAuthToken = 77;
  uint8_t records[64];
  tFormPayload answer(records, sizeof records);
  answer.AddLong(1014, 77);
  answer.AddLong(1015, 7);
  answer.AddShort(1016, kFVShort, 1035);
  Part(dsSide, kMonPartData, records, answer.Used());
  EXPECT_EQ(int64_t(waiting.dsAuthResult), 1035);
  End(voiceSide);
  End(monitor);
  End(dsSide);
  InitServices();
  Sessions = saved;
  MaxSessions = savedMax;
}

// Monitor forms are the administrator's, the telephony monitor any session's own, the service
// side only a session that logged in as a service.
TEST_F(DBMonitor, WhoMayOpenWhichForm) {
  tSessionRec user, service, notLoggedInAsService;
  std::memcpy(user.userID, "\x04" "Jane", 5);
  service.clientKind = kServiceDS;
  service.sessionFlags = 1;
  notLoggedInAsService.clientKind = kServiceDS;
  struct Case {
    tSessionRec* session;
    int16_t form;
    int16_t result;
  };
  for (const Case& c : {Case{&admin_, kMonServer, 0}, Case{&admin_, kMonConsole, 0},
                        Case{&admin_, kMonDS, 0}, Case{&user, kMonServer, 1030},
                        Case{&user, kMonConsole, 1030}, Case{&user, kMonRelay, 1030},
                        Case{&user, 1234, 1030}, Case{&user, kMonTelephony, 0},
                        Case{&user, kMonServiceSide, 1030}, Case{&admin_, kMonServiceSide, 1030},
                        Case{&notLoggedInAsService, kMonServiceSide, 1030},
                        Case{&service, kMonServiceSide, 0}, Case{nullptr, kMonTelephony, 1030}}) {
    SCOPED_TRACE(c.form);
    sgd = c.session;
    tDBParamBlock block = Block(kDBSelNewTrans);
    block.area.newTrans.formID = c.form;
    EXPECT_EQ(DBServMonitorMain(&block), c.result);
    if (c.result == 0) End(block.transID);
    else EXPECT_EQ(DBMonitorTrans(block.transID), nullptr);
  }
}

// The telephony monitor shows a call's text (4007 as the server sends it, 4000) and a voice
// service's call progress (41) with its state; an unknown state shows the default indicator.
TEST_F(DBMonitor, TheTelephonyMonitorShowsTextsAndCallProgress) {
  const uint32_t trans = NewTrans(kMonTelephony);
  const uint8_t text[] = {0, 0, 7, '5', '5', '5', '-', '0', '1', '9'};
  Part(trans, 4007, text, int32_t(sizeof text));
  auto parts = Parts(trans);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (std::pair<int16_t, std::string>{4000, "555-019"}));
  for (const auto& [state, shown] : {std::pair<int16_t, int16_t>{kLEDAmber, kLEDAmber},
                                     std::pair<int16_t, int16_t>{7, kLEDOff}}) {
    uint8_t records[64];
    tFormPayload progress(records, sizeof records);
    progress.AddLong(1014, int32_t(trans));
    progress.AddLong(1015, 1);
    uint8_t ringing[16];
    CtoPstrcpy(ringing, "Ringing");
    progress.AddString(4000, ringing, 79);
    progress.AddShort(4001, kFVShort, state);
    Part(trans, 41, records, progress.Used());
    parts = Parts(trans);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].second, "Ringing");
    int16_t status = 0;
    std::memcpy(&status, parts[1].second.data(), 2);
    EXPECT_EQ(status, shown);
  }
  End(trans);
}

// A service's log lines to its own side: a line for the console is reported; a configured line
// of a service whose record says "ignore" (or without a gateway) is dropped.
TEST_F(DBMonitor, TheServiceSideActsOnTheServicesLogLines) {
  InitServices();
  tSessionRec voice;
  voice.clientKind = kServiceVoice;
  voice.sessionFlags = 1;
  std::memcpy(voice.userID, "\x07voicegw", 8);
  sgd = &voice;
  const uint32_t side = NewTrans(kMonServiceSide);
  const auto saved = gPrintfHook;
  printcapture::gPrinted.clear();
  gPrintfHook = printcapture::Capture;
  const uint8_t console[] = {0, 0, 11, 'l', 'i', 'n', 'e', ' ', 'o', 'n', 'e', '\r', 'x', 'y'};
  Part(side, 3001, console, int32_t(sizeof console));
  const uint8_t configured[] = {100, 0, 'd', 'r', 'o', 'p', 'p', 'e', 'd'};
  Part(side, 3000, configured, int32_t(sizeof configured));
  gPrintfHook = saved;
  EXPECT_NE(printcapture::gPrinted.find("line one"), std::string::npos) << printcapture::gPrinted;
  EXPECT_EQ(printcapture::gPrinted.find("dropped"), std::string::npos) << printcapture::gPrinted;
  End(side);
}

// The server puts the monitor into slot 1 of the extension table (the init exchange through the
// host's call); a session's telephony transaction opens there once and takes each call's text.
TEST_F(DBMonitor, SlotOneHoldsTheMonitorAndTheSessionsTelephonyTransaction) {
  DBResetForTests();
  gDBMonitorEntry = DBServMonitorEntry;
  (void)DBInitExtensions();  // no extension folder here: the built-in slots only
  gDBMonitorEntry = nullptr;
  ASSERT_GE(NDBExtensions, 2);
  EXPECT_EQ(DBExtensions[1].entry, DBServMonitorEntry);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(DBExtensions[1].name + 1),
                        DBExtensions[1].name[0]),
            kDBMonitorName);
  EXPECT_EQ(DBExtensions[1].version, 2500);
  EXPECT_EQ(DBExtensions[1].flags, 0x2u);
  uint8_t text[16];
  CtoPstrcpy(text, "555-0199");
  uint32_t first = 0, second = 0;
  ASSERT_EQ(DBOpenCTITrans(text, &first), 0);
  CtoPstrcpy(text, "Again");
  ASSERT_EQ(DBOpenCTITrans(text, &second), 0);
  EXPECT_EQ(first, second);
  auto* telephony = dynamic_cast<CDBCTIMonTrans*>(DBMonitorTrans(first));
  ASSERT_NE(telephony, nullptr);
  EXPECT_EQ(telephony->Text(), "Again");
  // A session record used again by another session gets a transaction of its own.
  admin_.sessNum = 2;
  ASSERT_EQ(DBOpenCTITrans(text, &second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(DBMonitorTrans(first), nullptr);
  DBEndCTITransactions();
  EXPECT_EQ(DBMonitorTrans(second), nullptr);
  DBResetForTests();
}

// The server monitor answers a refresh with its form data in pieces of the room the host gives
// (the last piece marked), then the end part: how the server runs, sessions, the mail queues and
// one line a volume with its indicator by its use.
TEST_F(DBMonitor, TheServerMonitorSendsItsDataInPieces) {
  const tZQServerStats savedStats = gStats;
  const tVolTable savedVolumes = VolTable;
  gStats.busyNetSessions = 3;
  gStats.busyOtherSessions = 1;
  gStats.logins = 17;
  MTAQCount[0] = 5;
  tVolRec volume{};
  CtoPstrcpy(volume.name, "Data");
  volume.size = 100 * 1024;   // kilobytes: 100 MB
  volume.freeKB = 5 * 1024;   // 95 percent used
  VolTable.count = 1;
  VolTable.entries = &volume;
  const uint32_t trans = NewTrans(kMonServer);
  Part(trans, 1301, nullptr, 0);
  std::string data;
  int pieces = 0;
  for (int i = 0; i < 200; ++i) {
    char buffer[100];
    tDBParamBlock block = Block(kDBSelNextPart, trans);
    block.area.next.buffer = buffer;
    block.area.next.length = sizeof buffer;
    ASSERT_EQ(DBServMonitorMain(&block), 0);
    const int16_t part = block.area.next.partID;
    const int32_t length = block.area.next.length;
    const int16_t last = block.area.next.last;
    if (part == kMonPartEnd) break;
    ASSERT_EQ(part, kMonPartData);
    ASSERT_LE(length, 100);
    data.append(buffer, size_t(length));
    ++pieces;
    if (last != 0) {
      tDBParamBlock end = Block(kDBSelNextPart, trans);
      end.area.next.buffer = buffer;
      end.area.next.length = sizeof buffer;
      ASSERT_EQ(DBServMonitorMain(&end), 0);
      const int16_t endPart = end.area.next.partID;
      EXPECT_EQ(endPart, kMonPartEnd);
      break;
    }
  }
  EXPECT_GT(pieces, 1);
  // Read back by the records' own layout: field, length, value (type word first), big-endian.
  std::map<uint16_t, std::string> fields;
  for (size_t at = 0; at + 4 <= data.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
    const uint16_t field = uint16_t(p[0] << 8 | p[1]);
    const uint16_t length = uint16_t(p[2] << 8 | p[3]);
    ASSERT_LE(at + 4 + length, data.size());
    fields[field] = data.substr(at + 4, length);
    at += 4 + length;
  }
  const auto number = [&](uint16_t field) {
    const std::string& v = fields[field];
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    return v.size() == 4 ? int32_t(int16_t(p[2] << 8 | p[3]))
                         : int32_t(uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | p[4] << 8 | p[5]);
  };
  const auto text = [&](uint16_t field) {
    const std::string& v = fields[field];
    return v.size() >= 3 ? v.substr(3, size_t(uint8_t(v[2]))) : std::string();
  };
  EXPECT_EQ(text(1000), "Server is running as an normal application (not as a service).");
  EXPECT_EQ(number(1001), 4);
  EXPECT_EQ(number(1002), 17);
  EXPECT_EQ(number(1010), 5);
  EXPECT_EQ(text(1100), "0001 Data 100 MB 5120 KB free 95%");
  EXPECT_EQ(number(1200), kLEDAmber);
  EXPECT_EQ(fields.count(1101), 0u);
  End(trans);
  gStats = savedStats;
  VolTable = savedVolumes;
  MTAQCount[0] = 0;
}

TEST_F(DBMonitor, IndicatorsSizesAndRatios) {
  EXPECT_EQ(UpdateLED(100, false), kLEDRed);
  EXPECT_EQ(UpdateLED(250, true), kLEDRed);
  EXPECT_EQ(UpdateLED(99, false), kLEDAmber);
  EXPECT_EQ(UpdateLED(90, false), kLEDAmber);
  EXPECT_EQ(UpdateLED(89, true), kLEDGreen);
  EXPECT_EQ(UpdateLED(89, false), kLEDOff);
  EXPECT_EQ(SizeWithUnit(10239), "10239 bytes");
  EXPECT_EQ(SizeWithUnit(10240), "10 KB");
  EXPECT_EQ(SizeWithUnit(10ull * 1024 * 1024 - 1), "10239 KB");
  EXPECT_EQ(SizeWithUnit(10ull * 1024 * 1024), "10 MB");
  EXPECT_EQ(SizeWithUnit(10ull * 1024 * 1024 * 1024), "10 GB");
  EXPECT_EQ(RatioPercent(1, 4), 25);
  EXPECT_EQ(RatioPercent(2147483648ull, 4), -1);
  EXPECT_EQ(RatioPercent(1, 0), 0);
}

// A voice service's call progress reaches the session it names (task message 21: the call block
// addressed to the token's transaction, then the part's bytes); one for no session is dropped.
TEST_F(DBMonitor, CallProgressReachesTheSessionThatCalled) {
  constexpr int kSessions = 4;
  tSessionRec sessions[kSessions];
  tSessionRec* table[kSessions];
  for (int i = 0; i < kSessions; ++i) {
    sessions[i].sessNum = int16_t(i + 1);
    sessions[i].state = kSessLoggedIn;
    table[i] = &sessions[i];
  }
  // The server's session table is put back however the test ends.
  struct Restore {
    tSessionRec** sessions = Sessions;
    int32_t most = MaxSessions;
    ~Restore() {
      Sessions = sessions;
      MaxSessions = most;
    }
  } restore;
  Sessions = table;
  MaxSessions = kSessions;
  uint8_t records[96];
  tFormPayload progress(records, sizeof records);
  progress.AddLong(1014, 42);
  progress.AddLong(1015, 3);
  tDBParamBlock block = Block(kDBSelHandlePart, 1234);
  block.area.part.partID = 41;
  block.area.part.data = records;
  block.area.part.length = progress.Used();
  block.area.part.last = 1;
  DispatchVSCallProgress(block);
  tTaskMsg* message = TakeTaskMsg(&sessions[2]);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->code, kSessReqExtensionPart);
  tDBParamBlock forwarded;
  std::memcpy(&forwarded, message->data, sizeof forwarded);
  // The block is packed: its fields are copied out before they are compared.
  const uint32_t transID = forwarded.transID;
  const int16_t partID = forwarded.area.part.partID;
  const int32_t length = forwarded.area.part.length;
  EXPECT_EQ(transID, 42u);
  EXPECT_EQ(partID, 41);
  EXPECT_EQ(length, progress.Used());
  EXPECT_EQ(std::memcmp(message->data + sizeof forwarded, records, size_t(progress.Used())), 0);
  DisposeTaskMsg(message);
  for (tSessionRec& session : sessions) EXPECT_EQ(TakeTaskMsg(&session), nullptr);
  // A session number nobody has.
  tFormPayload nobody(records, sizeof records);
  nobody.AddLong(1014, 42);
  nobody.AddLong(1015, 9999);
  block.area.part.length = nobody.Used();
  DispatchVSCallProgress(block);
  for (tSessionRec& session : sessions) EXPECT_EQ(TakeTaskMsg(&session), nullptr);
}

// A telephony service's call progress, queued to the session as a task message (the call block,
// then the part's bytes), reaches that session's telephony transaction; a block naming another
// transaction, or a session that placed no call, changes nothing, and a length beyond the message
// is cut to it.
TEST_F(DBMonitor, CallProgressInATaskMessageReachesTheSessionsTelephonyTransaction) {
  DBResetForTests();
  gDBMonitorEntry = DBServMonitorEntry;
  (void)DBInitExtensions();
  gDBMonitorEntry = nullptr;
  uint8_t text[16];
  CtoPstrcpy(text, "555-0199");
  uint32_t trans = 0;
  ASSERT_EQ(DBOpenCTITrans(text, &trans), 0);
  auto* telephony = dynamic_cast<CDBCTIMonTrans*>(DBMonitorTrans(trans));
  ASSERT_NE(telephony, nullptr);
  const auto message = [](uint32_t transID, const char* shown, int32_t claimed) {
    std::vector<uint8_t> payload(kTaskMsgDataSize, 0);
    uint8_t records[96];
    tFormPayload progress(records, sizeof records);
    progress.AddLong(1014, int32_t(transID));
    progress.AddLong(1015, 1);
    uint8_t words[32];
    CtoPstrcpy(words, shown);
    progress.AddString(4000, words, 79);
    tDBParamBlock block = Block(kDBSelHandlePart, transID);
    block.area.part.partID = 41;
    block.area.part.length = claimed >= 0 ? claimed : progress.Used();
    block.area.part.last = 1;
    std::memcpy(payload.data(), &block, sizeof block);
    std::memcpy(payload.data() + sizeof block, records, size_t(progress.Used()));
    return payload;
  };
  std::vector<uint8_t> payload = message(trans, "Ringing", -1);
  DBPassTelephonyTaskPart(payload.data(), uint32_t(payload.size()));
  EXPECT_EQ(telephony->Text(), "Ringing");
  payload = message(trans + 1, "Elsewhere", -1);
  DBPassTelephonyTaskPart(payload.data(), uint32_t(payload.size()));
  EXPECT_EQ(telephony->Text(), "Ringing");
  payload = message(trans, "Answered", 1 << 20);
  DBPassTelephonyTaskPart(payload.data(), uint32_t(payload.size()));
  EXPECT_EQ(telephony->Text(), "Answered");
  // Another session (no call placed) and a message too short for the block.
  tSessionRec other;
  other.sessNum = 5;
  sgd = &other;
  payload = message(trans, "Other", -1);
  DBPassTelephonyTaskPart(payload.data(), uint32_t(payload.size()));
  DBPassTelephonyTaskPart(payload.data(), 4);
  sgd = &admin_;
  EXPECT_EQ(telephony->Text(), "Answered");
  DBEndCTITransactions();
  DBResetForTests();
}

// The batch progress field of the server monitor's data, read by the records' own layout
// (field, length, type word, big-endian value); -1 when it is missing.
int32_t MonitoredBatchProgress() {
  uint8_t data[kMonRecordSize];
  const int32_t used = UpdateQVKOMonData(data, int32_t(sizeof data));
  for (int32_t at = 0; at + 4 <= used;) {
    const uint16_t field = uint16_t(data[at] << 8 | data[at + 1]);
    const uint16_t length = uint16_t(data[at + 2] << 8 | data[at + 3]);
    if (field == kMonFieldBatchProgress && length == 4) return int16_t(data[at + 6] << 8 | data[at + 7]);
    at += 4 + length;
  }
  return -1;
}

std::string gMonitoredSteps;

// While a script of four equal lines runs, the monitor shows 0, 25, 50 and 75 percent done at
// their starts; with no script running, 0.
TEST_F(DBMonitor, TheServerMonitorShowsHowMuchOfTheRunningScriptIsDone) {
  EXPECT_EQ(MonitoredBatchProgress(), 0);
  gMonitoredSteps.clear();
  batchlines::RunWithProbe("PROBE\rPROBE\rPROBE\rPROBE\r", [] {
    gMonitoredSteps += std::to_string(MonitoredBatchProgress()) + " ";
  });
  EXPECT_EQ(gMonitoredSteps, "0 25 50 75 ");
  EXPECT_EQ(MonitoredBatchProgress(), 0);
}

}  // namespace
