// The service sessions on the delivery tests' post office: the table of 100 entries, mailbox
// notices queued for a fake voice service (client kind 11) as object data for object -4, and the
// directory service's login check: a fake directory service (kind 24) on a ciphered link answers
// from the login's wait (a fake clock: no real wait), is not asked over a link without the cipher
// or for an administrator, and when it says nothing for 15 seconds the stored password decides.
// Also the voice services' side: the message-waiting audit over the directory's voice users, a
// user's call handed to them, their call progress handed to the session that called; the names
// of service accounts, typed Internet addresses and the text of the services' log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "delivery/delivertest.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/siteroutes.h"
#include "messaging/gateways/svcconfig.h"
#include "messaging/gateways/svcvoice.h"
#include "messaging/unread/sysidtab.h"
#include "messaging/unread/usermarks.h"
#include "store/forms/formproc.h"
#include "postoffice/dir/odmaint.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/memform/formopen.h"
#include "store/object/objclose.h"
#include "tests/printcapture.h"
#include "messaging/unread/profiles.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "store/retrieve/objdata.h"

namespace {

using delivertest::DeliverTest;

uint32_t gTicks = 0;
std::function<void()> gOnWait;
std::vector<tSessionRec*> gCiphered;
std::vector<std::string> gTelephonyTexts;

// A form value read back from records: the number of a 16- or 32-bit field, or the text.
struct Fields {
  std::vector<std::pair<uint16_t, std::string>> values;
  explicit Fields(const uint8_t* records, int32_t length) {
    const uint8_t* at = records;
    while (at != nullptr && length > 0) {
      uint16_t field = 0;
      uint32_t valueLength = 0;
      const uint8_t* value = nullptr;
      at = GetNextFormRec(at, &length, &field, &valueLength, &value);
      if (value == nullptr) break;
      values.emplace_back(field, std::string(reinterpret_cast<const char*>(value), valueLength));
    }
  }
  int64_t Number(uint16_t field) const {
    for (const auto& [id, value] : values) {
      if (id != field) continue;
      const auto* v = reinterpret_cast<const uint8_t*>(value.data());
      return value.size() == 4 ? int16_t(ZQGetBE16(v + 2)) : int32_t(ZQGetBE32(v + 2));
    }
    return -99999;
  }
  std::string Text(uint16_t field) const {
    for (const auto& [id, value] : values)
      if (id == field) return value.substr(3, size_t(uint8_t(value[2])));
    return "<none>";
  }
};

class ServicesTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    InitServices();
    gTicks = 0;
    gOnWait = nullptr;
    gCiphered.clear();
    tServiceSessionServices services;
    services.ticks = [] { return gTicks; };
    services.wait = [](uint32_t ticks) {
      gTicks += ticks;
      if (gOnWait) gOnWait();
    };
    services.linkCiphered = [](const tSessionRec* session) {
      for (const tSessionRec* s : gCiphered)
        if (s == session) return true;
      return false;
    };
    gTelephonyTexts.clear();
    services.openCTITrans = [](ConstStringPtr text, uint32_t* transID) {
      gTelephonyTexts.emplace_back(reinterpret_cast<const char*>(text + 1), text[0]);
      *transID = 42;
      return 0;
    };
    SetServiceSessionServices(services);
    for (int i = 0; i < kSessions; ++i) {
      sessions_[i].sessNum = int16_t(i + 1);
      sessions_[i].state = kSessLoggedIn;
      table_[i] = &sessions_[i];
    }
    savedSessions_ = Sessions;
    savedMax_ = MaxSessions;
    Sessions = table_;
    MaxSessions = kSessions;
    // Session 0 logs in as Bob, whose profile holds the password "Secret1".
    tSessionRec& bob = sessions_[0];
    bob.clientID = 102;
    std::memcpy(bob.userID, "\x03" "Bob", 4);
    bob.userVolume = 1;
    bob.userDirID = boxB_;
    bob.userProfile = NewUserProfile(0);
    ASSERT_NE(bob.userProfile, nullptr);
    std::memcpy(bob.userProfile->profile.bytes + kUPLoginPassword, "\x07Secret1", 8);
    sgd = &bob;
    std::memset(SysProfile.adminName, 0, sizeof SysProfile.adminName);
  }
  void TearDown() override {
    for (tSessionRec& session : sessions_) {
      while (tTaskMsg* message = TakeTaskMsg(&session)) DisposeTaskMsg(message);
      if (session.userProfile != nullptr) UnlinkUserProfile(&session.userProfile);
    }
    sgd = nullptr;
    Sessions = savedSessions_;
    MaxSessions = savedMax_;
    InitServices();
    SetServiceSessionServices({});
    DSAuthentication = 0;
    DeliverTest::TearDown();
  }
  // Session i logged in as the service account `name` of the kind.
  tSessionRec* Service(int i, int32_t kind, const char* name, bool ciphered = true) {
    tSessionRec* session = &sessions_[i];
    session->clientKind = int16_t(kind);
    session->clientID = uint32_t(500 + i);
    session->userID[0] = uint8_t(std::strlen(name));
    std::memcpy(session->userID + 1, name, std::strlen(name));
    session->sessionFlags = 1;
    if (ciphered) gCiphered.push_back(session);
    SetClrServiceSession(1, session, kind);
    return session;
  }
  // The object-data records of the task messages queued for the session (taken off).
  static std::vector<tObjDataReply> Taken(tSessionRec* session) {
    std::vector<tObjDataReply> replies;
    while (tTaskMsg* message = TakeTaskMsg(session)) {
      EXPECT_EQ(message->code, kSessReqSendReply);
      int16_t code = 0;
      std::memcpy(&code, message->data, sizeof code);
      EXPECT_EQ(code, kReplyObjData);
      tObjDataReply reply;
      std::memcpy(reply.bytes, message->data + 2, sizeof reply.bytes);
      replies.push_back(reply);
      DisposeTaskMsg(message);
    }
    return replies;
  }
  // The directory service's answer to the request it was sent: the token and session number it
  // carried, with the result code.
  static void Answer(const tObjDataReply& request, int32_t result) {
    const Fields asked(request.bytes + tObjDataReply::kPayload,
                       int32_t(request.U16(8) & 0x7FFF));
    uint8_t records[64];
    tFormPayload answer(records, sizeof records);
    answer.AddLong(1014, int32_t(asked.Number(1014)));
    answer.AddLong(1015, int32_t(asked.Number(1015)));
    answer.AddShort(1016, kFVShort, int16_t(result));
    DispatchDSAuthResult(records, answer.Used());
  }
  static std::string StoredPassword(const tSessionRec& session) {
    const uint8_t* p = session.userProfile->profile.bytes + kUPLoginPassword;
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  }

  static constexpr int kSessions = 104;
  tSessionRec sessions_[kSessions];
  tSessionRec* table_[kSessions];
  tSessionRec** savedSessions_ = nullptr;
  int32_t savedMax_ = 0;
};

TEST_F(ServicesTest, TheTableHoldsAHundredServicesAndNeverLowersItsHighMark) {
  EXPECT_EQ(MaxServices(), -1);
  for (int i = 1; i <= 100; ++i) Service(i, kServiceInternet, "isgw");
  EXPECT_EQ(MaxServices(), 99);
  // The 101st is not entered.
  Service(101, kServiceVoice, "vgw");
  EXPECT_EQ(FindServiceBySession(&sessions_[101], kServiceVoice, kMaxServiceSessions), -1);
  // Adding one twice keeps one entry.
  SetClrServiceSession(1, &sessions_[5], kServiceInternet);
  EXPECT_EQ(FindServiceBySession(&sessions_[5], kServiceInternet, kMaxServiceSessions), 4);
  SetClrServiceSession(0, &sessions_[5], kServiceInternet);
  EXPECT_EQ(FindServiceBySession(&sessions_[5], kServiceInternet, kMaxServiceSessions), -1);
  EXPECT_EQ(MaxServices(), 99);
  // The freed entry is taken again.
  SetClrServiceSession(1, &sessions_[101], kServiceVoice);
  EXPECT_EQ(FindServiceBySession(&sessions_[101], kServiceVoice, kMaxServiceSessions), 4);
  EXPECT_EQ(FindServiceByAccount(reinterpret_cast<const uint8_t*>("\x03VGW"), kServiceVoice), 4);
  EXPECT_EQ(GetServiceByCID(601, kServiceVoice), &sessions_[101]);
  EXPECT_EQ(GetServiceByCID(0, kServiceVoice), nullptr);
}

TEST_F(ServicesTest, AVoiceServiceHearsOfTheMailboxAndNoOtherKindDoes) {
  tSessionRec* voice = Service(2, kServiceVoice, "voicegw");
  tSessionRec* internet = Service(3, kServiceInternet, "isgw");
  NotifyServices(kServiceVoice, 0, 102, nullptr, 1);
  NotifyServices(kServiceVoice, 1, 102, nullptr, 1);
  NotifyServices(kServiceInternet, 0, 102, nullptr, 1);
  EXPECT_TRUE(Taken(internet).empty());
  const std::vector<tObjDataReply> heard = Taken(voice);
  ASSERT_EQ(heard.size(), 2u);
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].ObjID(), -4);
    EXPECT_EQ(heard[i].DataType(), 44);
    EXPECT_EQ(heard[i].Word6(), i == 0 ? 0 : -1) << "-1: nothing unread";
    EXPECT_NE(heard[i].U16(8) & kLastPiece, 0);
    const Fields fields(heard[i].bytes + tObjDataReply::kPayload, heard[i].U16(8) & 0x7FFF);
    EXPECT_EQ(fields.Number(1001), 102);
  }
}

TEST_F(ServicesTest, TheDirectoryServiceDecidesALogin) {
  tSessionRec* ds = Service(2, kServiceDS, "dsgw");
  const auto login = [&](const char* typed, int32_t result) {
    gOnWait = [&, result] {
      const std::vector<tObjDataReply> asked = Taken(ds);
      if (asked.empty()) return;
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].ObjID(), -4);
      EXPECT_EQ(asked[0].DataType(), 20);
      const Fields fields(asked[0].bytes + tObjDataReply::kPayload, asked[0].U16(8) & 0x7FFF);
      EXPECT_EQ(fields.Number(1016), 0);
      EXPECT_EQ(fields.Number(1015), 1);
      EXPECT_EQ(fields.Number(1013), 1);
      EXPECT_EQ(fields.Text(1011), "Bob");
      EXPECT_EQ(fields.Number(1010), 102);
      // An answer for another login of the session (an old token) is not taken.
      tObjDataReply stale = asked[0];
      uint8_t* payload = stale.bytes + tObjDataReply::kPayload;
      const Fields again(payload, stale.U16(8) & 0x7FFF);
      uint8_t records[64];
      tFormPayload answer(records, sizeof records);
      answer.AddLong(1014, int32_t(again.Number(1014) + 1));
      answer.AddLong(1015, 1);
      answer.AddShort(1016, kFVShort, 1035);
      DispatchDSAuthResult(records, answer.Used());
      Answer(asked[0], result);
    };
    uint8_t password[32];
    password[0] = uint8_t(std::strlen(typed));
    std::memcpy(password + 1, typed, password[0]);
    return DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), password);
  };
  gTicks = 1000;
  EXPECT_EQ(login("Other12", 0), 0);
  EXPECT_LT(gTicks, 1000u + kDSWaitTicks);
  EXPECT_EQ(StoredPassword(sessions_[0]), "Other12") << "the accepted password is kept";
  EXPECT_EQ(login("Wrong", 1035), 1035);
  EXPECT_EQ(login("Whoever", 1003), 1003);
  // A password longer than 12 characters is accepted and not kept.
  EXPECT_EQ(login("ThirteenChars", 0), 0);
  EXPECT_EQ(StoredPassword(sessions_[0]), "Other12");
  // Any other answer: the stored password decides, without regard to case.
  EXPECT_EQ(login("other12", 1044), 0);
  EXPECT_EQ(login("Secret1", 1081), 1035);
  EXPECT_EQ(login("OTHER12", 7777), 0);
}

TEST_F(ServicesTest, WithoutAnAnswerIn15SecondsTheStoredPasswordDecides) {
  tSessionRec* ds = Service(2, kServiceDS, "dsgw");
  uint8_t right[] = "\x07secret1";
  uint8_t wrong[] = "\x07Secret2";
  gTicks = 0xFFFFFF00u;  // the tick count wraps during the wait
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), right), 0);
  EXPECT_GE(gTicks - 0xFFFFFF00u, kDSWaitTicks);
  EXPECT_LT(gTicks - 0xFFFFFF00u, kDSWaitTicks + 2 * kDSLookTicks);
  EXPECT_EQ(Taken(ds).size(), 1u);
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), wrong), 1035);
  (void)Taken(ds);
  // After an outage the password the service accepted last is the one that works.
  gOnWait = [&] {
    for (const tObjDataReply& asked : Taken(ds)) Answer(asked, 0);
  };
  uint8_t changed[] = "\x06NewOne";
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), changed), 0);
  gOnWait = nullptr;
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), changed), 0);
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), right), 1035);
}

TEST_F(ServicesTest, NoPasswordGoesToAServiceWithoutTheCipherOrForAnAdministrator) {
  tSessionRec* clear = Service(2, kServiceDS, "dsgw", false);
  uint8_t right[] = "\x07Secret1";
  gTicks = 50;
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), right), 0);
  EXPECT_TRUE(Taken(clear).empty());
  EXPECT_EQ(gTicks, 50u) << "no service to wait for";
  tSessionRec* ciphered = Service(3, kServiceDS, "dsgw2");
  std::memcpy(SysProfile.adminName, "\x03" "Bob", 4);
  EXPECT_EQ(DSGetAuthentication(reinterpret_cast<const uint8_t*>("\x03" "Bob"), right), 0);
  EXPECT_TRUE(Taken(ciphered).empty()) << "an administrator is checked here alone";
  EXPECT_EQ(gTicks, 50u);
}

// The directory's voice users (voice numbers in field 1255) are audited in user-ID order, one a
// retrieval pass of the voice service's session: each one's indicator is set from the mailbox
// and told to the service; users without numbers are passed over; the audit's form closes at
// the end and its walk is freed.
TEST_F(ServicesTest, TheMessageWaitingAuditTellsTheServiceOfEveryVoiceUser) {
  const auto addVoiceUser = [&](int32_t cid, const char* name) {
    tClientRec r{};
    r.kind = 1;
    r.flags = kCRHasExtension;
    r.cid = cid;
    r.lastName[0] = r.userID[0] = uint8_t(std::strlen(name));
    std::memcpy(r.lastName + 1, name, r.lastName[0]);
    std::memcpy(r.userID + 1, name, r.userID[0]);
    r.homeVolume = 1;
    r.homeFolder = boxA_;
    tFormPayload numbers(r.formsData, int32_t(sizeof r.formsData));
    uint8_t text[8];
    CtoPstrcpy(text, "4001");
    numbers.AddString(1255, text, 20);
    r.formsLength = int16_t(numbers.Used());
    ASSERT_EQ(AddDirectoryEntry(r), 0);
  };
  addVoiceUser(201, "Vera");
  addVoiceUser(202, "Vic");
  // Every user's profile names Alice's mailbox.
  tProfileServices profiles = ProfileServices();
  static int32_t box = 0;
  box = boxA_;
  profiles.findSessionProfile = [](int32_t) {
    tUPShared* profile = NewUserProfile(0);
    ZQPutLE16(profile->profile.bytes + 4, 1);
    ZQPutLE32(profile->profile.bytes + 6, uint32_t(box));
    return profile;
  };
  SetProfileServices(profiles);
  gWorkFormStepProc = MWIAuditNext;
  gWorkFormCloseProc = EndMWIAudit;
  tSessionRec* voice = Service(2, kServiceVoice, "voicegw");
  sgd = voice;
  const auto saved = gPrintfHook;
  printcapture::gPrinted.clear();
  gPrintfHook = printcapture::Capture;
  // The service's log line starts it; the first user (Alice) is no voice user.
  ISLogPart(kSvcLogMWIAudit, nullptr, 0, nullptr);
  EXPECT_EQ(MWIAuditsRunning(), 1);
  tOCB* form = voice->ocbQueue;
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->subtype, kMWIAuditForm);
  std::vector<uint32_t> told;
  for (int pass = 0; pass < 10 && MWIAuditsRunning() != 0; ++pass) {
    // The timed update puts the form back in the retrieval queue before each pass.
    if (voice->ocbQueue != form) {
      UnlinkOpen(form);
      LinkQ(form);
    }
    ASSERT_TRUE(MWIAuditNext(form));
    for (const tObjDataReply& notice : Taken(voice)) {
      EXPECT_EQ(notice.DataType(), 44);
      const Fields fields(notice.bytes + tObjDataReply::kPayload, notice.U16(8) & 0x7FFF);
      told.push_back(uint32_t(fields.Number(1001)));
    }
  }
  gPrintfHook = saved;
  EXPECT_EQ(told, (std::vector<uint32_t>{201, 202}));
  EXPECT_EQ(MWIAuditsRunning(), 0);
  EXPECT_EQ(voice->ocbQueue, nullptr);
  EXPECT_NE(printcapture::gPrinted.find("Set MWI for user Vera to "), std::string::npos)
      << printcapture::gPrinted;
  EXPECT_NE(printcapture::gPrinted.find("Set MWI for user Vic to "), std::string::npos);
  EXPECT_EQ(printcapture::gPrinted.find("user Alice"), std::string::npos);
  gWorkFormStepProc = nullptr;
  gWorkFormCloseProc = nullptr;
  profiles.findSessionProfile = nullptr;
  SetProfileServices(profiles);
}

// A user's call goes to the voice services in the telephony record, the session's telephony
// transaction opened with the number; without a voice service the transaction is told so.
TEST_F(ServicesTest, ACallGoesToTheVoiceServicesOrTheUserIsToldThereIsNone) {
  uint8_t number[16];
  CtoPstrcpy(number, "555-0199");
  CTIUpdate(kCTICall, 0, nullptr, 102, number, 0, 0);
  EXPECT_EQ(gTelephonyTexts,
            (std::vector<std::string>{"555-0199", "No voice services available"}));
  gTelephonyTexts.clear();
  tSessionRec* voice = Service(2, kServiceVoice, "voicegw");
  tSessionRec* other = Service(3, kServiceDS, "dsgw");
  CTIUpdate(kCTICall, 201, nullptr, 102, number, 0, 5);
  EXPECT_EQ(gTelephonyTexts, (std::vector<std::string>{"555-0199"}));
  EXPECT_TRUE(Taken(other).empty());
  const std::vector<tObjDataReply> heard = Taken(voice);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].ObjID(), -4);
  EXPECT_EQ(heard[0].DataType(), 20);
  const Fields fields(heard[0].bytes + tObjDataReply::kPayload, heard[0].U16(8) & 0x7FFF);
  EXPECT_EQ(fields.Number(1016), 0);
  EXPECT_EQ(fields.Number(1010), 201);
  EXPECT_EQ(fields.Text(1011), "555-0199");
  EXPECT_EQ(fields.Number(1012), 102);
  EXPECT_EQ(fields.Text(1013), "<none>") << "an empty text is left out";
  EXPECT_EQ(fields.Number(1014), 42);
  EXPECT_EQ(fields.Number(1015), 1);
  EXPECT_EQ(fields.Number(1017), 5);
  // A call of the session's open telephony transaction opens none.
  gTelephonyTexts.clear();
  CTIUpdate(3, 0, nullptr, 0, nullptr, 77, 0);
  EXPECT_TRUE(gTelephonyTexts.empty());
  const Fields next(Taken(voice).at(0).bytes + tObjDataReply::kPayload, 64);
  EXPECT_EQ(next.Number(1010), -99999) << "a number of 0 is left out";
  EXPECT_EQ(next.Number(1014), 77);
}

// A voice service's call progress record: the token, the session, the text, state and value.
TEST_F(ServicesTest, ACallProgressRecordIsDecoded) {
  uint8_t records[96];
  tFormPayload progress(records, sizeof records);
  progress.AddLong(1014, 42);
  progress.AddLong(1015, 3);
  uint8_t text[16];
  CtoPstrcpy(text, "Ringing");
  progress.AddString(4000, text, 79);
  progress.AddShort(4001, kFVShort, 2027);
  progress.AddLong(4002, 9);
  tCallProgress decoded;
  DecodeCallProgress(records, progress.Used(), &decoded);
  EXPECT_EQ(decoded.token, 42u);
  EXPECT_EQ(decoded.sessionNumber, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.text + 1), decoded.text[0]), "Ringing");
  EXPECT_EQ(decoded.state, 2027);
  EXPECT_EQ(decoded.value, 9);
}

// The names of service accounts: the kind of the gateway's service record, the Internet services
// account by its entry or its name identity, and the gateway's automatic alias rule.
TEST_F(ServicesTest, ServiceAccountsAreKnownByTheirGatewaysServiceRecord) {
  ASSERT_EQ(InitGateways(8), 1);
  const auto add = [](const char* name, int16_t kind, int16_t rule) {
    tGatewayRec r;
    CtoPstrcpy(r.name, name);
    r.config.service.kind = kind;
    r.config.service.autoAlias = rule;
    ASSERT_GE(NewGWR(&r), 0);
  };
  add("isgw", kServiceInternet, 1105);
  add("vgw", kServiceVoice, 1103);
  add("plain", 0, 1103);
  const auto name = [](const char* text) {
    static uint8_t buffer[64];
    CtoPstrcpy(buffer, text);
    return buffer;
  };
  EXPECT_EQ(ServicesNamePlatform(name("ISGW")), kServiceInternet);
  EXPECT_EQ(ServicesNamePlatform(name("vgw")), kServiceVoice);
  EXPECT_EQ(ServicesNamePlatform(name("plain")), 0);
  EXPECT_EQ(ServicesNamePlatform(name("nobody")), 0);
  EXPECT_TRUE(IsServicesName(name("vgw")));
  EXPECT_FALSE(IsServicesName(name("plain")));
  EXPECT_EQ(AutoAliasISOption(name("isgw")), 1105);
  EXPECT_EQ(AutoAliasISOption(name("nobody")), 1103);
  tClientRec entry{};
  entry.kind = 4;
  CtoPstrcpy(entry.userID, "isgw");
  EXPECT_TRUE(IsInternetAccount(entry));
  entry.kind = 1;
  EXPECT_FALSE(IsInternetAccount(entry));
  for (const auto& [nameClass, shown, expected] :
       {std::tuple<uint16_t, const char*, bool>{4, "isgw", true}, {10, "ISGW", true},
        {1, "isgw", false}, {4, "vgw", false}}) {
    tNameID id;
    id.Clear();
    CtoPstrcpy(id.bytes, shown);
    id.SetNameFlags(nameClass);
    EXPECT_EQ(IsInternetNameID(id), expected) << nameClass << " " << shown;
  }
  DisposeGateways();
}

// A typed name holding "@" anywhere is taken whole as an Internet address for the user's active
// Internet mail service (none configured: "Internet"); one without it is not taken.
TEST(GWFastMatch, ANameWithTheAtSignAnywhereIsAnAddress) {
  struct Case {
    std::string typed;
    int taken;
  };
  for (const Case& c : {Case{"Bob Smith", 0}, Case{"bob@example.org", 1}, Case{"@start", 1},
                        Case{"end@", 1}, Case{"", 0}, Case{std::string(230, 'x') + "@y", 1}}) {
    SCOPED_TRACE(c.typed);
    uint8_t typed[256] = {uint8_t(c.typed.size())};
    std::memcpy(typed + 1, c.typed.data(), c.typed.size());
    uint8_t address[256] = {0}, service[32] = {0};
    int32_t flag = 0;
    EXPECT_EQ(GWFastMatch(&flag, typed, address, service, nullptr), c.taken);
    EXPECT_EQ(flag, c.taken);
    if (c.taken == 0) {
      EXPECT_EQ(address[0], 0);
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(address + 1), address[0]),
              c.typed.substr(0, 200));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(service + 1), service[0]), "Internet");
  }
}

// The text of a service's log line by its value type: a length-prefixed text (type 0), the rest
// of the value (types 100 and 107, at most 399 characters); other types carry none.
TEST(ServiceLogLines, TheTextOfEachValueType) {
  const auto value = [](int16_t type, const std::string& rest) {
    std::string v(2, '\0');
    std::memcpy(v.data(), &type, 2);
    return v + rest;
  };
  struct Case {
    std::string value;
    bool has;
    std::string text;
  };
  for (const Case& c :
       {Case{value(0, std::string("\x05hello world", 12)), true, "hello"},
        Case{value(0, std::string("\x40short", 6)), true, "short"},
        Case{value(100, "long text"), true, "long text"},
        Case{value(107, std::string(500, 'z')), true, std::string(399, 'z')},
        Case{value(6, "\x01\x02"), false, ""}, Case{std::string(1, '\0'), false, ""}}) {
    char text[kSvcLogTextMost + 1];
    EXPECT_EQ(ISLogText(reinterpret_cast<const uint8_t*>(c.value.data()), int32_t(c.value.size()),
                        text),
              c.has);
    EXPECT_EQ(std::string(text), c.text);
  }
}

TEST(ServiceKinds, NamesAndClientKindTests) {
  EXPECT_STREQ(ServiceToStr(10), "Internet");
  EXPECT_STREQ(ServiceToStr(11), "Voice");
  EXPECT_STREQ(ServiceToStr(23), "ES");
  EXPECT_STREQ(ServiceToStr(24), "DS");
  EXPECT_STREQ(ServiceToStr(21), "Unknown");
  std::string gui, service, client, mail;
  for (int k = 0; k <= 30; ++k) {
    if (IsGUI(k)) gui += std::to_string(k) + " ";
    if (IsInternetService(k)) service += std::to_string(k) + " ";
    if (IsInternetClient(k)) client += std::to_string(k) + " ";
    if (IsInternetMailService(k)) mail += std::to_string(k) + " ";
  }
  EXPECT_EQ(gui, "1 3 4 5 7 20 ");
  EXPECT_EQ(service, "10 12 13 14 15 16 17 18 19 26 ");
  EXPECT_EQ(client, "14 15 16 17 18 19 26 ");
  EXPECT_EQ(mail, "12 13 15 16 ");
  EXPECT_TRUE(IsInternetConfigForm(80) && IsInternetConfigForm(87));
  EXPECT_FALSE(IsInternetConfigForm(79) || IsInternetConfigForm(88));
}

}  // namespace

namespace {

// A folder item made in the container, or 0; its link in *link.
int32_t NewFolderIn(int32_t container, const char* name, tDiskLink* link = nullptr) {
  tOLink at;
  at.link.volume = 1;
  at.link.dirID = container;
  CtoPstrcpy(at.link.name, "KRInfo");
  at.type = kObjConf;
  tOCB* parent = nullptr;
  if (ObjOpen(&at, &parent, 3, 0, 0) != 0) return 0;
  tOLink made = at;
  CtoPstrcpy(made.link.name, name);
  made.type = kObjFolder;
  tOCB* folder = nullptr;
  int32_t index = -1;
  int32_t dirID = 0;
  if (ObjCreate(&made, parent, &folder, &index, 0, 0) == 0) {
    dirID = folder->ofr->link.link.dirID;
    if (link != nullptr) *link = folder->ofr->link.link;
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
  }
  EXPECT_EQ(CloseObj(parent, kCloseListNone), 0);
  return dirID;
}

// A document of the type in the folder, with the form records given (each value with its type
// word): its item record.
tItemRec NewDocumentIn(int32_t folderID, uint16_t type, const char* name,
                       const std::vector<std::pair<uint16_t, std::string>>& records) {
  tOLink at;
  at.link.volume = 1;
  at.link.dirID = folderID;
  CtoPstrcpy(at.link.name, "KRInfo");
  at.type = kObjFolder;
  tOCB* parent = nullptr;
  tItemRec item;
  if (ObjOpen(&at, &parent, 3, 0, 0) != 0) return item;
  tOLink made = at;
  CtoPstrcpy(made.link.name, name);
  made.type = type;
  tOCB* document = nullptr;
  int32_t index = -1;
  if (ObjCreate(&made, parent, &document, &index, 0, 0) == 0) {
    for (const auto& [field, value] : records)
      EXPECT_EQ(PutFormRec(document, field, 0, value.data(), int32_t(value.size())), 0);
    document->ofr->dirty |= 1;
    EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
    EXPECT_EQ(ReadItem(*parent->ofr, uint32_t(index), &item), 0);
  }
  EXPECT_EQ(CloseObj(parent, kCloseListNone), 0);
  return item;
}

std::string TextValue(const std::string& text) {
  return std::string("\0\0", 2) + char(text.size()) + text;
}
std::string ShortValue(int16_t value) {
  return std::string{0, char(kFVShort), char(value >> 8), char(value)};
}

// A saved document of the Internet services' configuration folder loads that service again (a
// document elsewhere changes nothing); while the server starts, the mail in the second folder of
// the account's mailbox is marked unread for the account again, and once it runs it is left.
TEST_F(ServicesTest, ASavedConfigurationReloadsTheServiceAndStartUpRecoversItsQueue) {
  ASSERT_EQ(InitGateways(8), 1);
  // Bob's mailbox is the services' account's: its second folder is their queue.
  ASSERT_NE(NewFolderIn(boxB_, "Inbound"), 0);
  const int32_t queue = NewFolderIn(boxB_, "Queue");
  ASSERT_NE(queue, 0);
  const tItemRec queued = NewDocumentIn(queue, kObjMessage, "Waiting", {});
  const int32_t config = NewContainer("ISConfig", kObjFolder);
  const int32_t elsewhere = NewContainer("Other", kObjFolder);
  tGatewayRec r;
  CtoPstrcpy(r.name, "isgw");
  r.account.SetS16(44, 1);
  r.account.SetS32(46, boxB_);
  r.account.SetU32(40, 102);
  r.config.service.kind = kServiceInternet;
  r.config.service.configDirID = config;
  ASSERT_GE(NewGWR(&r), 0);
  const auto service = [] {
    tServiceRec s;
    uint8_t name[32];
    CtoPstrcpy(name, "isgw");
    EXPECT_EQ(GetSetServiceRec(0, name, 0, &s), 0);
    return s;
  };
  // The queued item's UID, the highest of the queue.
  const tUID uid{77, int16_t(queued.MsgNumber())};
  ASSERT_EQ(SysIDTabUpdate(1, queue, 77, 1), 0);
  const auto unread = [&] {
    tUPShared* profile = nullptr;
    EXPECT_EQ(GetUserProf(1, boxB_, 0, kUPIOAll, &profile, 1, nullptr), 0);
    if (profile == nullptr) return -1;
    const int result = ConfUnRead(profile, 1, queue, uid, 0, 0);
    UnlinkUserProfile(&profile);
    return result;
  };
  {
    // Bob's stored profile, his mailbox his folder.
    tUPShared* profile = NewUserProfile(1);
    ASSERT_NE(profile, nullptr);
    ZQPutLE16(profile->profile.bytes + 4, 1);
    ZQPutLE32(profile->profile.bytes + 6, uint32_t(boxB_));
    ASSERT_EQ(RWUserProf(1, boxB_, 0, &profile->profile, profile, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
  }
  ASSERT_EQ(ManipUsersConfFlags(kURAllRead, 1, boxB_, 102, 1, queue, tUID{}), 0);
  ASSERT_EQ(unread(), 0);

  const std::vector<std::pair<uint16_t, std::string>> fields = {
      {1003, TextValue("isgw")}, {1013, ShortValue(1)}, {2004, ShortValue(2006)}};
  const tItemRec other = NewDocumentIn(elsewhere, kObjFormDoc, "Setup", fields);
  UpdateIntServFile(other);
  EXPECT_EQ(service().active, 0);
  EXPECT_EQ(unread(), 0);
  // Saved in the configuration folder while the server starts.
  const tItemRec saved = NewDocumentIn(config, kObjFormDoc, "Setup", fields);
  printcapture::gPrinted.clear();
  const auto hook = gPrintfHook;
  gPrintfHook = printcapture::Capture;
  UpdateIntServFile(saved);
  gPrintfHook = hook;
  EXPECT_EQ(printcapture::gPrinted.find("Internet mail recovery"), std::string::npos)
      << printcapture::gPrinted;
  EXPECT_EQ(service().active, 1);
  EXPECT_EQ(service().logAction, 2006);
  EXPECT_EQ(service().configDirID, config);
  EXPECT_EQ(unread(), 1);
  // Once the server runs, a reload leaves the queue as it is.
  ASSERT_EQ(ManipUsersConfFlags(kURAllRead, 1, boxB_, 102, 1, queue, tUID{}), 0);
  tServiceSessionServices running = ServiceSessionServices();
  running.serverReady = [] { return true; };
  SetServiceSessionServices(running);
  UpdateIntServFile(saved);
  EXPECT_EQ(unread(), 0);
  // The forms whose saving reloads a service.
  EXPECT_EQ(std::vector<uint16_t>(std::begin(kServiceConfigForms), std::end(kServiceConfigForms)),
            (std::vector<uint16_t>{38, 39, 70, 80, 82, 84}));
  EXPECT_EQ(SysIDTabUpdate(1, queue, 0xFFFFFFFFu, 0), 0);
  DisposeGateways();
}

}  // namespace
