// The gateway client against a scripted peer on an in-process pipe pair: the login by challenge
// whatever the peer's version (the password never in the request), the return run's login with
// the password, the login reply's fields, the orderly end by logout, the reply and idle timers
// under a clock of the test's own, the peer's log-off warning, unknown packets, and no trace
// naming the password. The challenge's response is checked against MD5 and HMAC-MD5 computed
// with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "client/gateway/gwclient.h"
#include "protocol/qvprecord.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"

namespace {

uint32_t gTicks = 5000;
uint32_t Ticks() { return gTicks; }

std::string Hex(const unsigned char* bytes, unsigned n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The response a peer expects: HMAC-MD5 over the challenge, keyed with the hexadecimal MD5 of
// the user name and the upper-cased password.
std::string Expected(const std::string& user, const std::string& password,
                     const std::string& challenge) {
  std::string material = user;
  for (char c : password) material += char(std::toupper(static_cast<unsigned char>(c)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  EVP_Digest(material.data(), material.size(), digest, &digestLength, EVP_md5(), nullptr);
  const std::string key = Hex(digest, digestLength);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_md5(), key.data(), int(key.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac, &length);
  return Hex(mac, length);
}

struct Packet {
  int code = 0;
  std::vector<uint8_t> record;
};

class GatewayClient : public ::testing::Test {
 protected:
  void SetUp() override { gGWClientTicks = Ticks; }
  void TearDown() override {
    if (gcb_ != nullptr) GatewayClose(gcb_);
    SetGWScanServices(tGWScanServices{});
    gGWClientTicks = nullptr;
    gGWClientTrace = 0;
    if (client_ != 0) (void)QVPDispose(client_);
    if (peer_ != 0) (void)QVPDispose(peer_);
  }
  // The pipe pair; the client sees the peer as a server of the version.
  void Connect(int32_t version) {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    ASSERT_EQ(QVPOpen(&client_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(QVPOpen(&peer_, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(QVPConnectPipes(client_, peer_, version), 0);
    QVPSetServerVersion(client_, version);
    // The peer marks its replies as replies, as a server does.
    QVPSetClientVersion(peer_, kQVPCurrentVersion);
    QVPTwoWay(peer_, 1);
  }
  void Open(uint32_t options, const char* password = "Se-cret9") {
    uint8_t user[16];
    uint8_t pw[13];
    user[0] = uint8_t(std::strlen(kUser));
    std::memcpy(user + 1, kUser, user[0]);
    pw[0] = uint8_t(std::strlen(password));
    std::memcpy(pw + 1, password, pw[0]);
    ASSERT_EQ(GatewayOpen(client_, user, pw, 7, &gcb_, nullptr, options), 0);
    ASSERT_NE(gcb_, nullptr);
  }
  // What the client sent, in order.
  std::vector<Packet> PeerReceives() {
    std::vector<Packet> out;
    for (int turn = 0; turn < 20; ++turn) {
      (void)QVPIdle(client_);
      (void)QVPIdle(peer_);
      for (;;) {
        Packet p;
        p.record.assign(kQVPRecordSize, 0);
        int reply = 0;
        if (QVPReceive(peer_, &p.code, p.record.data(), &reply) != 0 || p.code == 0) break;
        out.push_back(p);
      }
    }
    return out;
  }
  // The peer replies; the client takes every reply waiting.
  void PeerSends(int code, const std::vector<uint8_t>& record) {
    ASSERT_EQ(QVPSend(peer_, code, record.data(), 1), 0);
    for (int turn = 0; turn < 20; ++turn) {
      (void)QVPIdle(peer_);
      (void)QVPIdle(client_);
      for (;;) {
        std::vector<uint8_t> got(kQVPRecordSize, 0);
        int got_code = 0;
        int reply = 0;
        if (QVPReceive(client_, &got_code, got.data(), &reply) != 0 || got_code == 0) break;
        GatewayHandlePacket(gcb_, int16_t(got_code), got.data(), 0);
      }
    }
  }
  static std::vector<uint8_t> Challenge(const std::string& text) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    ZQPutLE16(r.data(), uint16_t(int16_t(kGWLoginFormID)));
    ZQPutLE16(r.data() + 2, kGWChallengeField);
    ZQPutLE16(r.data() + 8, uint16_t(0x8000 | (text.size() + 2)));
    ZQPutBE16(r.data() + 10, 122);
    std::memcpy(r.data() + 12, text.data(), text.size());
    return r;
  }
  static std::vector<uint8_t> LoginReply(int result, int8_t zone = 4) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    ZQPutLE16(r.data(), uint16_t(result));
    ZQPutLE16(r.data() + 2, 17);
    ZQPutLE16(r.data() + 22, 8100);
    r[26] = uint8_t(zone);
    const char name[] = "Peer Office";
    r[46] = uint8_t(sizeof name - 1);
    std::memcpy(r.data() + 47, name, sizeof name - 1);
    return r;
  }
  static std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
  int32_t State(int* result = nullptr) { return GatewayStatus(gcb_, result); }
  // Logs in by challenge and answers the login.
  void LogIn() {
    Open(kGWOptKind8);
    PeerSends(8, Challenge("0123456789abcdef0123456789abcdef"));
    ASSERT_EQ(PeerReceives().size(), 2u);
    PeerSends(4, LoginReply(0));
  }

  static constexpr const char* kUser = "gwpeer";
  porttest::PortTypes types_;
  tLinkCB client_ = 0, peer_ = 0;
  tGCB* gcb_ = nullptr;
};

// Whatever the peer's version, nothing goes out before its challenge; then the response (an
// update of the login form's field 1002) and the login by method 3 with an empty password. A
// challenge longer than 33 characters is cut to 33.
TEST_F(GatewayClient, TheChallengeLoginWhateverThePeersVersion) {
  const struct {
    int32_t version;
    std::string challenge;
    size_t used;
  } cases[] = {{7099, "<1234.5678@peer>", 16}, {7100, "0123456789abcdef0123456789abcdef", 32},
               {9000, std::string(40, 'x') + "tail", 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Connect(c.version);
    Open(kGWOptKind8);
    EXPECT_EQ(State(), kGWCCreated);
    EXPECT_TRUE(PeerReceives().empty());
    PeerSends(8, Challenge(c.challenge));
    const auto sent = PeerReceives();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 9);
    EXPECT_EQ(int16_t(ZQGetLE16(sent[0].record.data())), -6);
    EXPECT_EQ(ZQGetLE16(sent[0].record.data() + 2), 1002);
    EXPECT_EQ(ZQGetLE16(sent[0].record.data() + 8), 34);
    EXPECT_EQ(ZQGetBE16(sent[0].record.data() + 10), 122);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].record.data() + 12), 32),
              Expected(kUser, "Se-cret9", c.challenge.substr(0, c.used)));
    const std::vector<uint8_t>& login = sent[1].record;
    EXPECT_EQ(sent[1].code, 4);
    EXPECT_EQ(Text(login.data()), kUser);
    EXPECT_EQ(login[16], 0);  // no password
    EXPECT_EQ(ZQGetLE16(login.data() + 32), 6200);
    EXPECT_EQ(ZQGetLE16(login.data() + 34), 0x80 | 0x40 | 8);
    EXPECT_EQ(ZQGetLE16(login.data() + 36), 7);
    EXPECT_EQ(ZQGetLE16(login.data() + 38), 3);
    EXPECT_EQ(State(), kGWCLoginSent);
    GatewayClose(gcb_);
    gcb_ = nullptr;
    (void)QVPDispose(client_);
    (void)QVPDispose(peer_);
    client_ = peer_ = 0;
  }
}

// A return run logs in at once with the password, as client kind 6 without option 0x20000.
TEST_F(GatewayClient, AReturnRunLogsInWithThePasswordAtOnce) {
  Connect(9000);
  Open(kGWOptReturnRun);
  const auto sent = PeerReceives();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 4);
  EXPECT_EQ(Text(sent[0].record.data() + 16), "Se-cret9");
  EXPECT_EQ(ZQGetLE16(sent[0].record.data() + 34), 0x80 | 0x40 | 6);
  EXPECT_EQ(ZQGetLE16(sent[0].record.data() + 38), 0);
  EXPECT_EQ(GWLoginMethod(gcb_), kGWLoginClassic);
}

// A refused login ends the run with its code and no logout; an accepted one reads the reply's
// fields and, with nothing to scan, logs out: the logout's reply ends the run normally.
TEST_F(GatewayClient, TheLoginReplyAndTheOrderlyEnd) {
  Connect(9000);
  Open(kGWOptReturnRun);
  (void)PeerReceives();
  PeerSends(4, LoginReply(1030));
  int result = 0;
  EXPECT_EQ(State(&result), kGWCOver);
  EXPECT_EQ(result, 1030);
  EXPECT_TRUE(PeerReceives().empty());
  GatewayClose(gcb_);
  gcb_ = nullptr;

  Open(kGWOptReturnRun);
  (void)PeerReceives();
  PeerSends(4, LoginReply(0, -8));
  EXPECT_EQ(Text(GWServerName(gcb_)), "Peer Office");
  EXPECT_EQ(GWDesktopID(gcb_), 17);
  EXPECT_EQ(QVPGetServerVersion(client_), 8100);
  EXPECT_EQ(State(), kGWCLogoutSent);
  const auto sent = PeerReceives();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 5);
  // Another shutdown while the logout is out changes nothing.
  GWShutDown(gcb_, 3010);
  EXPECT_EQ(State(), kGWCLogoutSent);
  PeerSends(5, std::vector<uint8_t>(kQVPRecordSize, 0));
  EXPECT_EQ(State(&result), kGWCOver);
  EXPECT_EQ(result, 0);
}

// The timers: an awaited reply late by 60 seconds ends the run with 3002 (also the logout's);
// while data is expected, 60 seconds without a handled reply end it with 3003; an unknown packet
// is printed and restarts nothing.
TEST_F(GatewayClient, TheReplyAndIdleTimers) {
  porttest::Lines lines;
  Connect(9000);
  {
    SCOPED_TRACE("No challenge: the wait is bounded.");
    Open(0);
    gTicks += kGWReplyTicks - 1;
    GatewayIdle(gcb_);
    EXPECT_EQ(State(), kGWCCreated);
    gTicks += 1;
    GatewayIdle(gcb_);
    int result = 0;
    EXPECT_EQ(State(&result), kGWCOver);
    EXPECT_EQ(result, 3002);
    GatewayClose(gcb_);
    gcb_ = nullptr;
  }
  {
    SCOPED_TRACE("The logout's reply does not come.");
    LogIn();
    EXPECT_EQ(State(), kGWCLogoutSent);
    gTicks += kGWReplyTicks;
    GatewayIdle(gcb_);
    int result = 0;
    EXPECT_EQ(State(&result), kGWCOver);
    EXPECT_EQ(result, 3002);
    bool timeout = false;
    for (const auto& l : lines.lines) timeout |= l == "Gateway[Peer Office]: Reply timeout\n";
    EXPECT_TRUE(timeout);
    GatewayClose(gcb_);
    gcb_ = nullptr;
    (void)PeerReceives();
  }
  {
    SCOPED_TRACE("A peer that sends only unknown packets while a message is received.");
    tGWScanServices scan;
    scan.openDesktop = [](tGCB* gcb) { GWSetState(gcb, kGWCMessage); };
    SetGWScanServices(scan);
    LogIn();
    EXPECT_EQ(State(), kGWCMessage);
    gTicks += kGWReplyTicks - 10;
    PeerSends(44, std::vector<uint8_t>(kQVPRecordSize, 0));
    bool printed = false;
    for (const auto& l : lines.lines) printed |= l == "GWC: Packet not handled 44\n";
    EXPECT_TRUE(printed);
    GatewayIdle(gcb_);
    EXPECT_EQ(State(), kGWCMessage);
    gTicks += 10;
    GatewayIdle(gcb_);
    int result = 0;
    EXPECT_EQ(State(&result), kGWCLogoutSent);
    PeerSends(5, std::vector<uint8_t>(kQVPRecordSize, 0));
    EXPECT_EQ(State(&result), kGWCOver);
    EXPECT_EQ(result, 3003);
  }
}

// The peer's log-off warning ends the run by logout with 3010; a new-mail notice changes
// nothing; no trace names the password.
TEST_F(GatewayClient, TheLogoffWarningAndTheTraces) {
  porttest::Lines lines;
  gGWClientTrace = 4;
  tGWScanServices scan;
  scan.openDesktop = [](tGCB* gcb) { GWSetState(gcb, kGWCWaiting); };
  SetGWScanServices(scan);
  Connect(9000);
  LogIn();
  PeerSends(54, std::vector<uint8_t>(kQVPRecordSize, 0));
  EXPECT_EQ(State(), kGWCWaiting);
  PeerSends(38, std::vector<uint8_t>(kQVPRecordSize, 0));
  EXPECT_EQ(State(), kGWCLogoutSent);
  PeerSends(5, std::vector<uint8_t>(kQVPRecordSize, 0));
  int result = 0;
  EXPECT_EQ(State(&result), kGWCOver);
  EXPECT_EQ(result, 3010);
  GatewayClose(gcb_);
  gcb_ = nullptr;
  Open(kGWOptReturnRun);
  bool login = false;
  for (const auto& l : lines.lines) {
    EXPECT_EQ(l.find("Se-cret9"), std::string::npos) << l;
    login |= l == "GWC: > Login (Classic)\n";
  }
  EXPECT_TRUE(login);
}

}  // namespace
