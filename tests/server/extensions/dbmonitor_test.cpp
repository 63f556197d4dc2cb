// The built-in monitor extension's transactions, driven through its entry point as the host would
// call a loaded extension: the init answer, a transaction per monitor form (the class that serves
// the form id answers its status), the telephony monitor's number, the service monitor's title
// and the service's monitor data, the service side passing a directory service's answer on to the
// waiting login and refusing a third monitor-data piece, and the indicator and size helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extensions/host/dbmonitor.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "seams/server/engineseam.h"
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

TEST(DBMonitor, InitAndTheClassOfEachForm) {
  tDBParamBlock init = Block(kDBSelInit);
  EXPECT_EQ(DBServMonitorMain(&init), 0);
  EXPECT_EQ(int64_t(init.area.init.version), 2500);
  EXPECT_EQ(int64_t(init.area.init.flags), 0x2);
  struct Case {
    int16_t form;
    int16_t flags;
    int16_t objectType;
  };
  for (const Case& c : {Case{7900, 0, 0}, Case{7901, 0, 0}, Case{7902, 0, 0}, Case{7903, 0, 0},
                        Case{7904, 0, 0}, Case{7905, 0, 0}, Case{7906, 0, 32}, Case{8900, 0, 0},
                        Case{-8002, 0x8, 0}, Case{1234, 0, 0}}) {
    SCOPED_TRACE(c.form);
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

TEST(DBMonitor, TheTelephonyMonitorCollectsTheNumber) {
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

TEST(DBMonitor, TheServiceSideTakesTheServicesAnswers) {
  InitServices();
  tSessionRec waiting, voice, ds;
  waiting.sessNum = 7;
  voice.sessNum = 8;
  voice.clientKind = kServiceVoice;
  std::memcpy(voice.userID, "\x07voicegw", 8);
  ds.sessNum = 9;
  ds.clientKind = kServiceDS;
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
  sgd = nullptr;
  InitServices();
  Sessions = saved;
  MaxSessions = savedMax;
}

TEST(DBMonitor, IndicatorsSizesAndRatios) {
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

}  // namespace
