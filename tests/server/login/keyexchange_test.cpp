// The pre-login key exchange driven by a scripted client over an in-process pipe pair: the
// client reads the offer (field 1000 = 0xC0008000, exponent 01 00 01, a 128-byte modulus),
// chooses the strongest cipher both ends accept, sends its key half encrypted with the server's
// public key and then its choice, receives the server's half, and both ends talk CAST (the
// challenge arrives readable and an update the client sends under CAST is answered). Also the
// None choice, an exchange without a server key, the challenge's two forms and the refusals of
// the pre-login update.
#include "server/login/keyexchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "seams/messaging/messagingseam.h"
#include "server/login/cryptinit.h"
#include "server/session/engine.h"
#include "server/session/reply.h"
#include "transport/link/rsakey.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/retrieve/objdata.h"
#include "task/zqtask_testing.h"
#include "tests/server/pipesession.h"
#include "tests/transport/porttest.h"
#include "transport/link/connreq.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"

namespace {

uint32_t gClock = 3'000'000'000u;
uint32_t FakeClock() { return gClock; }

// One object-data reply as the client sees it.
struct ObjData {
  int16_t objID = 0, dataType = 0, index = 0;
  bool last = false;
  std::vector<uint8_t> payload;
};

// The field records of a form run: field ID -> (value type, data).
std::map<int, std::pair<int, std::vector<uint8_t>>> Records(const std::vector<uint8_t>& run) {
  std::map<int, std::pair<int, std::vector<uint8_t>>> out;
  size_t at = 0;
  while (at + 4 <= run.size()) {
    const int field = ZQGetBE16(run.data() + at);
    const size_t length = ZQGetBE16(run.data() + at + 2);
    at += 4;
    if (at + length > run.size() || length < 2) break;
    out[field] = {ZQGetBE16(run.data() + at),
                  std::vector<uint8_t>(run.begin() + long(at) + 2, run.begin() + long(at + length))};
    at += length;
  }
  return out;
}

class KeyExchangeTest : public pipesession::PipeSessionTest {
 protected:
  static void SetUpTestSuite() {
    key_ = GenerateRSAKey(1024, 65537);
    ASSERT_NE(key_, nullptr);
  }
  static void TearDownTestSuite() {
    FreeRSAKey(key_);
    key_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(InitOFT(2), 0);
    ASSERT_NO_FATAL_FAILURE(OpenPipeSession());
    ZQTaskSetDateTimeSource(&FakeClock);
    session_.lineKind = kCfgNetwork;
    session_.direct = 1;
    session_.state = kSessConnHold;
    session_.lastUserActivity = gClock;
    session_.keepAliveDue = gClock + 15;
    savedProfile_ = SysProfile;
    InstallKeyExchange();
    savedServices_ = ObjServices();
    InstallObjectDataSend();
    // The server's key as CryptInit leaves it: the key and its public parts.
    ASSERT_EQ(RSAHandleToSavedKeyData(key_, &gServerKeyData), 0);
    for (int part : {kRSAPartD, kRSAPartP, kRSAPartQ}) gServerKeyData.parts[part] = {};
    gServerKey = key_;
    DSAuthentication = 0;
  }
  void TearDown() override {
    GoIdleState(0);
    EXPECT_EQ(session_.openList, nullptr);
    gServerKey = nullptr;
    gServerKeyData = {};
    DSAuthentication = 0;
    gSendEncryptionOptionsProc = nullptr;
    gSendChallengeStringProc = nullptr;
    (void)SetPreLoginHandler(kReqUpdate, nullptr);
    SetObjServices(savedServices_);
    ZQTaskSetDateTimeSource(nullptr);
    SysProfile = savedProfile_;
    ClosePipeSession();
    FreeOFT();
  }

  void Send(int code, const uint8_t* record) {
    ASSERT_EQ(QVPSend(client_, code, const_cast<uint8_t*>(record), 0), 0);
  }
  void Pass() {
    porttest::Lines lines;
    ServiceRequests();
  }
  // The next reply waiting for the client (code 0: none).
  int Reply(uint8_t* record) {
    std::memset(record, 0, kQVPRecordSize);
    int code = 0, reply = 0;
    for (int i = 0; i < 4 && code == 0; ++i) {
      (void)QVPIdle(server_);
      (void)QVPIdle(client_);
      EXPECT_EQ(QVPReceive(client_, &code, record, &reply), 0);
    }
    return code;
  }
  ObjData NextObjData() {
    uint8_t record[kQVPRecordSize];
    ObjData out;
    const int code = Reply(record);
    EXPECT_EQ(code, 8);
    if (code != 8) return out;
    out.objID = int16_t(ZQGetLE16(record));
    out.dataType = int16_t(ZQGetLE16(record + 2));
    out.index = int16_t(ZQGetLE16(record + 4));
    const uint16_t size = ZQGetLE16(record + 8);
    out.last = (size & 0x8000) != 0;
    out.payload.assign(record + 10, record + 10 + (size & 0x7FFF));
    return out;
  }
  // Reply 9: its result, object id and index.
  std::vector<int16_t> NextUpdateReply() {
    uint8_t record[kQVPRecordSize];
    const int code = Reply(record);
    EXPECT_EQ(code, kReqUpdate);
    return {int16_t(ZQGetLE16(record)), int16_t(ZQGetLE16(record + 2)),
            int16_t(ZQGetLE16(record + 4))};
  }
  // Sends an update of a form field: the value is the big-endian type word and the data.
  void SendField(int16_t objID, uint16_t field, uint16_t type, const uint8_t* data, size_t length) {
    uint8_t request[kQVPRecordSize] = {};
    ZQPutLE16(request, uint16_t(objID));
    ZQPutLE16(request + 2, field);
    ZQPutLE16(request + 4, 0);
    ZQPutLE16(request + 8, uint16_t(length + 2));
    ZQPutBE16(request + 10, type);
    std::memcpy(request + 12, data, length);
    Send(kReqUpdate, request);
  }
  void Connect(bool keyExchange) {
    tConnReq request{};
    request.flags = uint8_t(kConnFlagProtocol2 | (keyExchange ? kConnFlagNewKeyExchange : 0));
    request.packetSize = 1044;
    request.window = 8;
    request.seed = 0x12345678;
    uint8_t record[kQVPRecordSize] = {};
    std::memcpy(record, &request, sizeof request);
    Send(kReqConnect, record);
    Pass();
    ASSERT_EQ(Reply(record), kReqConnect);
  }
  // Reads the offer: the acceptable mask, e and n.
  void ReadOffer(uint32_t* mask, std::vector<uint8_t>* e, std::vector<uint8_t>* n) {
    std::vector<uint8_t> run;
    for (int i = 0; i < 4; ++i) {
      ObjData piece = NextObjData();
      ASSERT_EQ(piece.objID, kKeyExchangeFormID);
      ASSERT_EQ(piece.dataType, 20);
      run.insert(run.end(), piece.payload.begin(), piece.payload.end());
      if (piece.last) break;
    }
    auto records = Records(run);
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(records[1000].first, 14);
    ASSERT_EQ(records[1000].second.size(), 4u);
    *mask = ZQGetBE32(records[1000].second.data());
    EXPECT_EQ(records[1100].first, 122);
    EXPECT_EQ(records[1104].first, 122);
    *e = records[1100].second;
    *n = records[1104].second;
  }
  // The challenge sent as field 1006 directly.
  std::string ReadChallenge() {
    ObjData challenge = NextObjData();
    EXPECT_EQ(challenge.objID, kChallengeFormID);
    EXPECT_EQ(challenge.dataType, 1006);
    EXPECT_TRUE(challenge.last);
    if (challenge.payload.size() != 34) return "";
    EXPECT_EQ(ZQGetBE16(challenge.payload.data()), 122);
    return std::string(challenge.payload.begin() + 2, challenge.payload.end());
  }

  static tRSAKey* key_;
  tSysProfile savedProfile_{};
  tObjServices savedServices_{};
};
tRSAKey* KeyExchangeTest::key_ = nullptr;

bool IsLowerHex(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(KeyExchangeTest, ClientCompletesTheOfferAndBothEndsTalkCAST) {
  Connect(true);
  EXPECT_EQ(session_.encryptionStep, 1);
  Pass();  // the offer
  EXPECT_EQ(session_.encryptionStep, 2);
  EXPECT_EQ(session_.clientBuild, 7136u);
  uint32_t mask = 0;
  std::vector<uint8_t> e, n;
  ReadOffer(&mask, &e, &n);
  EXPECT_EQ(mask, 0xC0008000u);
  EXPECT_EQ(e, (std::vector<uint8_t>{1, 0, 1}));
  ASSERT_EQ(n.size(), 128u);

  // The client's side: the strongest cipher both accept, its half encrypted with e and n.
  uint32_t mine = 0;
  QVPGetSupportedEncryptionTypes(3, nullptr, &mine);
  const uint32_t chosen = StrongestCommonCipher(mask, mine);
  EXPECT_EQ(chosen, kQVPCipherCAST);
  tRSAKey* server = NewRSAKey();
  ASSERT_EQ(SetKeyPartFromBytes(server, kRSAPartE, e.data(), int(e.size())), 0);
  ASSERT_EQ(SetKeyPartFromBytes(server, kRSAPartN, n.data(), int(n.size())), 0);
  uint8_t half[128], sealed[128];
  for (int i = 0; i < 128; ++i) half[i] = uint8_t(i * 29 + 7);
  half[0] = 0;  // below the modulus
  ASSERT_EQ(RSAPublicEncrypt(128, half, sealed, server), 128);
  FreeRSAKey(server);

  // Field 1201 alone changes nothing.
  SendField(kKeyExchangeFormID, 1201, 122, sealed, 128);
  Pass();
  EXPECT_EQ(NextUpdateReply(), (std::vector<int16_t>{0, -9, 0}));
  EXPECT_EQ(QVPGetEncryptionType(server_) & kQVPCipherCAST, 0u);
  EXPECT_EQ(session_.encryptionStep, 2);

  // Field 1000: exactly one reply with field 1200, then the update's reply under CAST.
  uint8_t choice[4];
  ZQPutBE32(choice, chosen);
  SendField(kKeyExchangeFormID, 1000, 14, choice, 4);
  Pass();
  EXPECT_EQ(session_.encryptionStep, 4);
  EXPECT_EQ(QVPGetEncryptionType(server_), kQVPCipherCAST);
  ObjData serverHalf = NextObjData();
  EXPECT_EQ(serverHalf.objID, kKeyExchangeFormID);
  EXPECT_EQ(serverHalf.dataType, 1200);
  EXPECT_EQ(serverHalf.index, 0);
  EXPECT_TRUE(serverHalf.last);
  ASSERT_EQ(serverHalf.payload.size(), 130u);
  EXPECT_EQ(ZQGetBE16(serverHalf.payload.data()), 122);
  uint8_t key[128];
  for (int i = 0; i < 128; ++i) key[i] = uint8_t(serverHalf.payload[2 + size_t(i)] ^ half[i]);
  // The client transmits with what the server receives with, and the reverse.
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(client_, chosen, key + 1, 63, key + 64, 63), 0);
  EXPECT_EQ(NextUpdateReply(), (std::vector<int16_t>{0, -9, 0}));

  // The challenge travels under CAST and reads back; an update the client sends under CAST
  // is understood (the challenge field itself may not be written by the client).
  Pass();
  EXPECT_EQ(session_.encryptionStep, 5);
  const std::string challenge = ReadChallenge();
  EXPECT_TRUE(IsLowerHex(challenge)) << challenge;
  char stored[33];
  ASSERT_EQ(GetChallengeString(stored), 0);
  EXPECT_EQ(challenge, stored);
  uint8_t text[32] = {};
  SendField(kChallengeFormID, 1006, 122, text, 32);
  Pass();
  EXPECT_EQ(NextUpdateReply(), (std::vector<int16_t>{1030, -6, 0}));
  ASSERT_EQ(GetChallengeString(stored), 0);
  EXPECT_EQ(challenge, stored);
}

TEST_F(KeyExchangeTest, ChoosingNoneSwitchesBothEndsWithoutTheServersHalf) {
  Connect(true);
  Pass();
  uint32_t mask = 0;
  std::vector<uint8_t> e, n;
  ReadOffer(&mask, &e, &n);
  // A client that accepts only None.
  const uint32_t chosen = StrongestCommonCipher(mask, kQVPCipherNone);
  ASSERT_EQ(chosen, kQVPCipherNone);
  uint8_t choice[4];
  ZQPutBE32(choice, chosen);
  SendField(kKeyExchangeFormID, 1000, 14, choice, 4);
  Pass();
  EXPECT_EQ(QVPGetEncryptionType(server_), kQVPCipherNone);
  ASSERT_EQ(QVPSetEncryptionTypeAndKeyBytes(client_, chosen, nullptr, 0, nullptr, 0), 0);
  // No field 1200: the update's reply comes first.
  EXPECT_EQ(NextUpdateReply(), (std::vector<int16_t>{0, -9, 0}));
  Pass();
  EXPECT_TRUE(IsLowerHex(ReadChallenge()));
}

TEST_F(KeyExchangeTest, ChoosingSeveralTypesTakesTheStrongest) {
  struct Case {
    uint32_t offered, accepted, chosen;
  } cases[] = {
      {0xC0008000u, 0xC0008000u, kQVPCipherCAST},
      {0xC0000000u, 0xC0008000u, kQVPCipherLegacy},
      {0x80000000u, 0xC0008000u, kQVPCipherNone},
      {0x80000000u, 0x00008000u, 0},
      {0x00800000u, 0xC0008000u, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrongestCommonCipher(c.offered, c.accepted), c.chosen) << std::hex << c.offered;
}

TEST_F(KeyExchangeTest, WithoutAServerKeyTheChallengeStillComes) {
  gServerKey = nullptr;
  Connect(true);
  Pass();
  EXPECT_EQ(session_.encryptionStep, 4);
  Pass();
  EXPECT_EQ(session_.encryptionStep, 5);
  EXPECT_TRUE(IsLowerHex(ReadChallenge()));
}

TEST_F(KeyExchangeTest, RemoteAuthenticationOnAnEncryptedLinkSendsTheChallengeAsFormRecords) {
  DSAuthentication = 2;
  ASSERT_EQ(SendChallengeString(1), 0);
  ObjData form = NextObjData();
  EXPECT_EQ(form.objID, kChallengeFormID);
  EXPECT_EQ(form.dataType, 20);
  EXPECT_TRUE(form.last);
  auto records = Records(form.payload);
  ASSERT_EQ(records.size(), 1u) << "field 1010 is zero and left out";
  EXPECT_EQ(records[1006].first, 122);
  const std::string challenge(records[1006].second.begin(), records[1006].second.end());
  EXPECT_TRUE(IsLowerHex(challenge)) << challenge;
  char stored[33];
  ASSERT_EQ(GetChallengeString(stored), 0);
  EXPECT_EQ(challenge, stored);
  // Unencrypted, or another mode: field 1006 directly; every challenge is new.
  ASSERT_EQ(SendChallengeString(0), 0);
  const std::string next = ReadChallenge();
  EXPECT_TRUE(IsLowerHex(next));
  EXPECT_NE(next, challenge);
}

TEST_F(KeyExchangeTest, PreLoginUpdatesOfOtherObjectsAreRefused) {
  struct Case {
    int16_t objID;
    uint16_t field;
    int16_t result;
  } cases[] = {
      {7, 1000, 1005},  // no such object before login
      {-9, 77, 1030},   // not a field of the exchange: the form is not the caller's to edit
      {-6, 1200, 1030}, // a field the login does not read: the form does not grow by it
      {-6, 1002, 0},    // the login's response, which the client writes
  };
  for (const Case& c : cases) {
    uint8_t data[4] = {0, 0, 0, 1};
    SendField(c.objID, c.field, 14, data, 4);
    Pass();
    EXPECT_EQ(NextUpdateReply(), (std::vector<int16_t>{c.result, c.objID, 0})) << c.objID;
  }
  // A byte part of the form is no field of the exchange either.
  uint8_t request[kQVPRecordSize] = {};
  ZQPutLE16(request, uint16_t(-9));
  ZQPutLE16(request + 2, 36);
  ZQPutLE32(request + 6, uint32_t(-4));
  ZQPutLE16(request + 10, 2);
  Send(kReqUpdate, request);
  Pass();
  EXPECT_EQ(NextUpdateReply()[0], 1030);
}

}  // namespace
