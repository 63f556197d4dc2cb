// Service gateways and the configuration form's live reaction: service records read and written
// by account and name, found by their configuration folder, the active mail service chosen by
// kind, activity and groups; the Internet-services sessions poked (by account, or for a user's
// login only where the gateway pokes and admits the user) and a due Internet-services gateway
// poked instead of run; the log-off warning, asked or for a replicating peer's session grown too
// large; the services' statistics files; the connection kind's address group.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwform.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/stats/statsfiles.h"
#include "printcapture.h"
#include "store/io/openobj.h"

namespace {

uint32_t gNow = 0;
uint32_t Now() { return gNow; }

struct Sent {
  uint32_t link;
  int16_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

int Capture(uint32_t link, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({link, code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

const uint8_t* P(const char* text) {
  static uint8_t buffer[4][256];
  static int next = 0;
  uint8_t* out = buffer[next++ % 4];
  CtoPstrncpy(out, text, 255);
  return out;
}

std::string S(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class ServiceGateways : public ::testing::Test {
 protected:
  void SetUp() override {
    GWRunResetForTests();
    ASSERT_EQ(InitGateways(6), 1);
    gGWNow = Now;
    gNow = 200000;
    gSent.clear();
    EngineSetReplyProc(Capture);
    tSessReqKernel kernel;
    kernel.wake = [](uint32_t, uint32_t) {};
    kernel.wait = [](uint32_t) {};
    kernel.isSuperHot = [] { return false; };
    kernel.yield = [] {};
    SessReqSetKernel(kernel);
    for (int i = 0; i < 3; ++i) {
      sessions_[i] = tSessionRec{};
      sessions_[i].sessNum = int16_t(i + 1);
      sessions_[i].state = 6;
      sessions_[i].qvpLink = uint32_t(500 + i);
      table_[i] = &sessions_[i];
    }
    sessions_[0].clientID = 11;
    sessions_[1].clientID = 22;
    sessions_[2].clientID = 33;
    Sessions = table_;
    MaxSessions = 3;
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
  }
  void TearDown() override {
    for (auto& s : sessions_) {
      while (tTaskMsg* m = TakeTaskMsg(&s)) DisposeTaskMsg(m);
    }
    gPrintfHook = nullptr;
    EngineSetReplyProc(nullptr);
    SessReqSetKernel(tSessReqKernel{});
    Sessions = nullptr;
    MaxSessions = 0;
    sgd = nullptr;
    gGWNow = nullptr;
    DisposeGateways();
    GWRunResetForTests();
  }
  // A gateway whose account has the client ID, with a service of the kind.
  static tGatewayRec& Add(const char* name, uint32_t cid, int16_t kind, int16_t active = 1) {
    tGatewayRec r;
    CtoPstrncpy(r.name, name, 31);
    r.account.SetU32(40, cid);
    r.config.service.kind = kind;
    r.config.service.active = active;
    r.config.service.configDirID = int32_t(cid * 10);
    const int32_t slot = NewGWR(&r);
    EXPECT_GE(slot, 0);
    return Gateways[slot];
  }
  // The codes of the task messages queued on a session, their payloads taken away.
  std::vector<std::vector<uint8_t>> Queued(tSessionRec& s) {
    std::vector<std::vector<uint8_t>> out;
    while (tTaskMsg* m = TakeTaskMsg(&s)) {
      EXPECT_EQ(m->code, kGWRawSendMsg);
      out.emplace_back(m->data, m->data + kTaskMsgDataSize);
      DisposeTaskMsg(m);
    }
    return out;
  }
  tSessionRec sessions_[3];
  tSessionRec* table_[3] = {};
};

TEST_F(ServiceGateways, ServiceRecordsByAccountNameAndFolder) {
  Add("Mail", 11, kServiceInternet);
  Add("Voice", 22, kServiceVoice);
  tServiceRec s;
  ASSERT_EQ(GetSetServiceRec(0, nullptr, 22, &s), 0);
  EXPECT_EQ(s.kind, kServiceVoice);
  ASSERT_EQ(GetSetServiceRec(0, P("mail"), 0, &s), 0);
  EXPECT_EQ(s.kind, kServiceInternet);
  s.option1106 = 5;
  ASSERT_EQ(GetSetServiceRec(1, P("Mail"), 0, &s), 0);
  EXPECT_EQ(Gateways[0].config.service.option1106, 5);
  EXPECT_EQ(GetSetServiceRec(0, P("Nobody"), 0, &s), 1081);
  EXPECT_EQ(GetSetServiceRec(0, nullptr, 99, &s), 1081);
  EXPECT_EQ(GetSetServiceRec(0, P(""), 0, &s), 1081);
  uint8_t name[32] = {0};
  ASSERT_EQ(FindServiceByConfigFID(220, name, &s), 0);
  EXPECT_EQ(S(name), "Voice");
  EXPECT_EQ(FindServiceByConfigFID(330, name, &s), 1081);
  EXPECT_TRUE(IsInternetServicesName(P("MAIL")));
  EXPECT_FALSE(IsInternetServicesName(P("Voice")));
  EXPECT_FALSE(IsInternetServicesName(P("")));
}

// The first active gateway of the kind whose groups admit the user; "Internet" otherwise.
TEST_F(ServiceGateways, TheActiveMailServiceOfAKind) {
  uint8_t name[32] = {0};
  GetActiveMailService(name, kServiceInternet, nullptr);
  EXPECT_EQ(S(name), "Internet");
  Add("Sleeping", 11, kServiceInternet, 0);
  Add("Voice", 22, kServiceVoice);
  GetActiveMailService(name, kServiceInternet, nullptr);
  EXPECT_EQ(S(name), "Internet");
  Add("Awake", 33, kServiceInternet);
  GetActiveMailService(name, kServiceInternet, nullptr);
  EXPECT_EQ(S(name), "Awake");
  GetActiveMailService(name, kServiceVoice, nullptr);
  EXPECT_EQ(S(name), "Voice");
}

// A typed name holding "@" as a character of its own is an Internet address, taken whole and sent
// to the active Internet mail service; an "@" that is the second byte of a double-byte character
// of the post office's character set is none.
TEST_F(ServiceGateways, TheFastMatchTakesInternetAddressesWhole) {
  Add("Outbound", 33, kServiceInternet);
  const int16_t savedCharset = SysProfile.postOfficeCharset;
  const struct {
    std::string typed;
    uint16_t charset;
    int taken;
  } rows[] = {
      {"north@example.com", 1252, 1},
      {"@", 1252, 1},
      {"Sales North", 1252, 0},
      {"", 1252, 0},
      {"\x81\x40name", 932, 0},      // a double-width blank: its trail byte is "@"
      {"\x81\x40a@b", 932, 1},       // and a plain "@" after it
      {"\x81\x40name", 1252, 1},     // one byte a character: "@" stands alone
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    SysProfile.postOfficeCharset = int16_t(row.charset);
    int32_t matched = 0;
    uint8_t address[256] = {0}, service[256] = {0};
    uint8_t typed[256];
    typed[0] = uint8_t(row.typed.size());
    std::memcpy(typed + 1, row.typed.data(), row.typed.size());
    EXPECT_EQ(GWFastMatch(&matched, typed, address, service, nullptr), row.taken);
    EXPECT_EQ(matched, row.taken);
    EXPECT_EQ(S(address), row.taken != 0 ? row.typed : "");
    EXPECT_EQ(S(service), row.taken != 0 ? "Outbound" : "");
  }
  SysProfile.postOfficeCharset = savedCharset;
}

// A poke by account reaches that account's sessions only: task message 16 holding a control
// reply with sub-code 10.
TEST_F(ServiceGateways, APokeByAccountReachesItsSessions) {
  StartISConnection(22, nullptr);
  EXPECT_TRUE(Queued(sessions_[0]).empty());
  EXPECT_TRUE(Queued(sessions_[2]).empty());
  const auto got = Queued(sessions_[1]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ZQGetLE16(got[0].data()), 53);
  EXPECT_EQ(ZQGetLE16(got[0].data() + 4), 10);
}

// For a user's login only Internet-services gateways that poke their service get it, with the
// user's client ID as text.
TEST_F(ServiceGateways, APokeForAUserGoesToPokingInternetGateways) {
  Add("Mail", 11, kServiceInternet).config.servicePoke = 1;
  Add("Quiet", 22, kServiceInternet);
  Add("Voice", 33, kServiceVoice).config.servicePoke = 1;
  tClientRec user{};
  user.cid = 4711;
  StartISConnection(0, &user);
  const auto got = Queued(sessions_[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(S(got[0].data() + 6), "4711");
  EXPECT_TRUE(Queued(sessions_[1]).empty());
  EXPECT_TRUE(Queued(sessions_[2]).empty());
}

// A due Internet-services gateway is not run: a running one is poked and rescheduled, an idle
// one stays due and no session is woken.
TEST_F(ServiceGateways, ADueInternetGatewayIsPokedNotRun) {
  int woken = 0;
  static int* wokenAt = nullptr;
  wokenAt = &woken;
  tGWRunServices services;
  services.wakeTask = [](uint32_t, uint32_t) { ++*wokenAt; };
  SetGWRunServices(services);
  sessions_[2].state = 2;
  sessions_[2].lineKind = kGWLineNetwork;
  tGatewayRec& idle = Add("Mail", 11, kServiceInternet);
  idle.nextRun = gNow - 5;
  CheckGateWays();
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(idle.nextRun, gNow - 5);
  EXPECT_TRUE(Queued(sessions_[0]).empty());
  // The service's session is running it.
  idle.runState = kGWRunning;
  sessions_[0].gatewayFlag = 1;
  sessions_[0].gatewayIndex = 0;
  idle.config.periodicCount = 1;
  idle.config.periodicUnit = 600;
  gGWClientDebug = 1;
  CheckGateWays();
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(idle.nextRun, gNow + 600);
  EXPECT_EQ(Queued(sessions_[0]).size(), 1u);
  EXPECT_NE(printcapture::gPrinted.find("GW: Start Mail service"), std::string::npos);
}

TEST_F(ServiceGateways, TheLogoffWarning) {
  SysProfile.logoffWarningLead = 90;
  const struct {
    int32_t kind;
    const char* text;
  } cases[] = {{3, "Advising service to shut down."}, {4, "Advising service to disconnect."}};
  for (const auto& c : cases) {
    gSent.clear();
    printcapture::gPrinted.clear();
    sessions_[1].state = 6;
    sgd = &sessions_[1];
    EXPECT_EQ(DoWarnGatewayLogoff(c.kind), 0);
    sgd = nullptr;
    EXPECT_EQ(sessions_[1].state, kSessWarnedState);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].link, 501u);
    EXPECT_EQ(gSent[0].code, 38);
    EXPECT_EQ(ZQGetLE16(gSent[0].record.data()), 0);
    EXPECT_EQ(gSent[0].record[2], c.kind);
    EXPECT_EQ(ZQGetLE16(gSent[0].record.data() + 4), 90);
    EXPECT_NE(printcapture::gPrinted.find(c.text), std::string::npos);
  }
}

// A replicating peer's session is warned once to disconnect when it has handed out more than
// 32000 objects or its mailbox holds more items than the limit; not below either.
TEST_F(ServiceGateways, ALargeReplicatingSessionIsWarnedOnce) {
  _OFR mailbox;
  tOCB open;
  open.ofr = &mailbox;
  const struct {
    int32_t objects;
    uint16_t folders, documents, limit;
    bool warned;
  } cases[] = {
      {32000, 0, 10, 10, false}, {32001, 0, 0, 10, true},   {10, 4, 6, 10, false},
      {10, 4, 7, 10, true},      {10, 0, 0, 0, false},      {10, 0, 1, 0, true},
      {10, 0, 65000, 65535, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.objects << " objects, " << c.folders + c.documents
                                    << " items, limit " << c.limit);
    gSent.clear();
    sessions_[1].state = 6;
    sessions_[1].nextServerObjID = c.objects;
    mailbox.Dir()->SetFolderCount(c.folders);
    mailbox.Dir()->SetDocCount(c.documents);
    sessions_[1].mailbox = &open;
    sgd = &sessions_[1];
    IdleGatewaySession(c.limit);
    IdleGatewaySession(c.limit);
    sgd = nullptr;
    ASSERT_EQ(gSent.size(), c.warned ? 1u : 0u);
    EXPECT_EQ(sessions_[1].state, c.warned ? kSessWarnedState : 6);
    if (c.warned) {
      EXPECT_EQ(gSent[0].code, 38);
      EXPECT_EQ(gSent[0].record[2], 4);
    }
  }
  // Without a mailbox only the object count counts.
  gSent.clear();
  sessions_[1].state = 6;
  sessions_[1].mailbox = nullptr;
  sessions_[1].nextServerObjID = 5;
  sgd = &sessions_[1];
  IdleGatewaySession(0);
  sgd = nullptr;
  EXPECT_TRUE(gSent.empty());
}

// A service's statistics file takes its type from the service kind and its setting, billing
// period and folder from the service record; lines and the close go to that source.
TEST_F(ServiceGateways, AServicesStatisticsFile) {
  StatsResetForTests();
  const struct {
    const char* name;
    int16_t kind;
    int32_t type;  // 0: refused (1019)
  } cases[] = {{"Mail", kServiceInternet, 1}, {"Voice", kServiceVoice, 2},
               {"ES", kServiceES, 3}, {"DS", kServiceDS, 0}};
  uint32_t cid = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tGatewayRec& r = Add(c.name, ++cid, c.kind);
    r.config.service.logAction = 2007;
    r.config.service.option2010 = 1;
    CtoPstrncpy(r.config.service.text2009, "/srv/stats/", 255);
    EXPECT_EQ(GWCToServiceLog(c.kind), c.type == 0 ? 4 : c.type);
    const int result = ResetServiceLog(P(c.name));
    if (c.type == 0) {
      EXPECT_EQ(result, 1019);
      EXPECT_EQ(FindSSR(P(c.name)), nullptr);
      continue;
    }
    ASSERT_EQ(result, 0);
    SSREC* source = FindSSR(P(c.name));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->type, c.type);
    EXPECT_EQ(source->mode, 2007);
    EXPECT_EQ(source->period, 1);
    EXPECT_EQ(S(source->folder), "/srv/stats/");
    EXPECT_EQ(source->reopenRequest, 1);
    EXPECT_EQ(source->closeRequest, 0);
    CloseServiceStatsFile(P(c.name));
    EXPECT_EQ(source->closeRequest, 1);
    // No file open: the line is dropped, quietly.
    ServiceStatsFileWriteLine(P(c.name), "one line");
  }
  EXPECT_EQ(ResetServiceLog(P("Nobody")), 1081);
  StatsResetForTests();
}

// The connection kind's field: the address group as field 1024 of the form (value type 7, both
// words big-endian, the last piece); the home-server kind, numbers outside 0-7 and other fields
// get nothing.
TEST_F(ServiceGateways, TheConnectionKindTellsTheAddressGroup) {
  tOCB form{};
  form.clientObjID = 321;
  sgd = &sessions_[0];
  const struct {
    uint16_t field;
    int32_t kind;
    int group;  // -1: no reply
  } cases[] = {{1101, 0, 0}, {1101, 1, 1}, {1101, 2, 1}, {1101, 3, 3}, {1101, 4, 0},
               {1101, 5, 0}, {1101, 6, -1}, {1101, 7, 1}, {1101, 8, -1}, {1101, -1, -1},
               {1105, 4, -1}};
  for (const auto& c : cases) {
    gSent.clear();
    uint8_t update[kReplyRecordSize] = {};
    ZQPutLE16(update + 2, c.field);
    ZQPutLE16(update + 8, 4);
    ZQPutBE16(update + 10, kFVShort);
    ZQPutBE16(update + 12, uint16_t(int16_t(c.kind)));
    EXPECT_EQ(GWCfgFieldUpdateRequest(&form, update), 0);
    if (c.group < 0) {
      EXPECT_TRUE(gSent.empty()) << c.field << " " << c.kind;
      continue;
    }
    ASSERT_EQ(gSent.size(), 1u) << c.kind;
    const std::vector<uint8_t>& r = gSent[0].record;
    EXPECT_EQ(gSent[0].code, 8);
    EXPECT_EQ(int16_t(ZQGetLE16(r.data())), 321);
    EXPECT_EQ(ZQGetLE16(r.data() + 2), 1024);
    EXPECT_EQ(ZQGetLE16(r.data() + 8), 0x8004);
    EXPECT_EQ(ZQGetBE16(r.data() + 10), 7);
    EXPECT_EQ(ZQGetBE16(r.data() + 12), c.group) << c.kind;
  }
  // A value too short to hold a number.
  gSent.clear();
  uint8_t update[kReplyRecordSize] = {};
  ZQPutLE16(update + 2, 1101);
  ZQPutLE16(update + 8, 1);
  EXPECT_EQ(GWCfgFieldUpdateRequest(&form, update), 0);
  EXPECT_TRUE(gSent.empty());
  sgd = nullptr;
}

}  // namespace
