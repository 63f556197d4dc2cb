// Remote gateway administration through the monitor extension in slot 1: a directory service's
// session opening the special object -4 gets its service-side transaction as a hit list (the open
// answered by the hit list itself), and object data a gateway run passes on reach it, so the
// service's answer gets to the login waiting for it; a session that is neither a service nor a
// gateway's gets 1081, a gateway without an extension of its name 1069; object data without the
// transaction are dropped with a console line.
#include "extensions/trans/dbremgw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "extensions/host/dbhost.h"
#include "extensions/host/dbmonitor.h"
#include "extensions/trans/dbhitlist.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/services.h"
#include "protocol/qvprecord.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/retrieve/objdata.h"
#include "store/storepo.h"
#include "tests/printcapture.h"

namespace {

std::vector<int16_t> gRemGWReplies;
std::vector<int16_t> gRemGWReplyObjIDs;

class DBRemGWAdmin : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    DBResetForTests();
    gDBMonitorEntry = DBServMonitorEntry;
    (void)DBInitExtensions();  // the built-in slots only
    gDBMonitorEntry = nullptr;
    InitServices();
    gRemGWReplies.clear();
    gRemGWReplyObjIDs.clear();
    EngineSetReplyProc([](uint32_t, int16_t code, const uint8_t* reply, int32_t) {
      gRemGWReplies.push_back(code);
      int16_t objID = 0;
      std::memcpy(&objID, reply + 4, sizeof objID);
      gRemGWReplyObjIDs.push_back(objID);
      return 0;
    });
    for (int i = 0; i < 2; ++i) table_[i] = &sessions_[i];
    savedSessions_ = Sessions;
    savedMax_ = MaxSessions;
    Sessions = table_;
    MaxSessions = 2;
    waiting_.sessNum = 1;
    ds_.sessNum = 2;
    ds_.qvpLink = 1;
    ds_.clientKind = kServiceDS;
    ds_.sessionFlags = 1;
    std::memcpy(ds_.userID, "\x04" "dsgw", 5);
  }
  void TearDown() override {
    for (tSessionRec* session : table_) {
      for (tOCB* list : {session->openList, session->ocbQueue}) {
        while (list != nullptr) {
          tOCB* next = list->next;
          UnlinkQ(list);
          DBEndHitList(list);
          FreeOCB(list);
          list = next;
        }
      }
      session->openList = session->ocbQueue = nullptr;
    }
    sgd = nullptr;
    Sessions = savedSessions_;
    MaxSessions = savedMax_;
    EngineSetReplyProc(nullptr);
    InitServices();
    DBResetForTests();
    StorePOTest::TearDown();
  }
  // An object-data record of the part with the bytes (the last piece).
  static std::vector<uint8_t> Record(int16_t part, const uint8_t* bytes, int32_t length) {
    std::vector<uint8_t> record(kQVPRecordSize, 0);
    ZQPutLE16(record.data() + ObjData::kObjID, uint16_t(-4));
    ZQPutLE16(record.data() + ObjData::kDataType, uint16_t(part));
    ZQPutLE16(record.data() + ObjData::kDataSize, uint16_t(length | ObjData::kLastBlock));
    std::memcpy(record.data() + ObjData::kData, bytes, size_t(length));
    return record;
  }
  tSessionRec sessions_[2];
  tSessionRec& waiting_ = sessions_[0];
  tSessionRec& ds_ = sessions_[1];
  tSessionRec* table_[2] = {};
  tSessionRec** savedSessions_ = nullptr;
  int32_t savedMax_ = 0;
};

TEST_F(DBRemGWAdmin, AServiceSessionsTransactionTakesWhatAGatewayRunPassesOn) {
  SetClrServiceSession(1, &ds_, kServiceDS);
  sgd = &ds_;
  uint8_t records[64];
  tFormPayload answer(records, sizeof records);
  answer.AddLong(1014, 77);
  answer.AddLong(1015, 1);
  answer.AddShort(1016, kFVShort, 1035);
  const std::vector<uint8_t> record = Record(kMonPartData, records, answer.Used());
  ExtensionsSetRemGWAdminProc(DBOpenRemGWAdminHitList);
  ExtensionsSetGWPartProc(DBPassGWPart);
  // Without the transaction: dropped, said on the console.
  const auto saved = gPrintfHook;
  printcapture::gPrinted.clear();
  gPrintfHook = printcapture::Capture;
  waiting_.dsAuthResult = -1;
  waiting_.dsAuthToken = 77;
  DBPassGWPartToExtension(record.data(), kQVPRecordSize);
  EXPECT_NE(printcapture::gPrinted.find("DB/GW: No transaction"), std::string::npos);
  EXPECT_EQ(int64_t(waiting_.dsAuthResult), -1);
  // The open through the installed routine; the hit list is the session's.
  EXPECT_EQ(DBOpenRemGWAdminTrans(), 0);
  tOCB* hits = DBRemGWAdminHitList();
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DBHitListOf(hits)->kind, kDBFormRemGWAdmin);
  // The service is told the object its side is (reply 7, its own id, not the -3 of faceless
  // results), which it sends its parts to.
  EXPECT_EQ(gRemGWReplies, std::vector<int16_t>{7});
  EXPECT_EQ(gRemGWReplyObjIDs, std::vector<int16_t>{int16_t(hits->clientObjID)});
  DBPassGWPartToExtension(record.data(), kQVPRecordSize);
  EXPECT_EQ(int64_t(waiting_.dsAuthResult), 1035);
  // A length claiming more than the record holds is cut to the record.
  std::vector<uint8_t> longer = record;
  ZQPutLE16(longer.data() + ObjData::kDataSize, 0xFFFF);
  waiting_.dsAuthResult = -1;
  DBPassGWPartToExtension(longer.data(), kQVPRecordSize);
  gPrintfHook = saved;
  ExtensionsSetRemGWAdminProc(nullptr);
  ExtensionsSetGWPartProc(nullptr);
}

TEST_F(DBRemGWAdmin, NeitherServiceNorGatewayGets1081AndAGatewayWithoutExtension1069) {
  tSessionRec user;
  user.clientKind = 1;
  sgd = &user;
  EXPECT_EQ(DBOpenRemGWAdminHitList(), kDBErrNoGateway);
  ASSERT_EQ(InitGateways(4), 1);
  tGatewayRec gateway;
  CtoPstrcpy(gateway.name, "Elsewhere");
  const int32_t slot = NewGWR(&gateway);
  ASSERT_GE(slot, 0);
  user.gatewayIndex = slot;
  EXPECT_EQ(DBOpenRemGWAdminHitList(), kDBNoExtension);
  EXPECT_EQ(DBRemGWAdminHitList(), nullptr);
  DisposeGateways();
  // A service's kind without the service login: the monitor refuses its service side.
  tSessionRec pretender;
  pretender.clientKind = kServiceDS;
  sgd = &pretender;
  EXPECT_NE(DBOpenRemGWAdminHitList(), 0);
  EXPECT_EQ(DBRemGWAdminHitList(), nullptr);
}

}  // namespace
