// The gateway client against a scripted peer on an in-process pipe pair: the login by challenge
// whatever the peer's version (the password never in the request), the return run's login with
// the password, the login reply's fields, the orderly end by logout, the reply and idle timers
// under a clock of the test's own, the peer's log-off warning, unknown packets, and no trace
// naming the password. The challenge's response is checked against MD5 and HMAC-MD5 computed
// with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "client/gateway/gwclient.h"
#include "client/gateway/gwkeypin.h"
#include "killedwrite.h"
#include "testfolder.h"
#include "protocol/qvprecord.h"
#include "tests/client/gateway/gwpeer.h"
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
  static std::vector<uint8_t> Challenge(const std::string& text) { return gwpeer::Challenge(text); }
  static std::vector<uint8_t> LoginReply(int result, int8_t zone = 4) {
    return gwpeer::LoginReply(result, 17, 8100, zone, 0, "Peer Office");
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

// An outgoing run that is done while its peer is logged in on the link for the return run holds
// its logout (nothing is sent, whatever time passes) until the peer has logged out; a return
// run itself never waits, and an error ends the run at once.
bool gPeerIn = false;
TEST_F(GatewayClient, TheLogoutWaitsForThePeersReturnRun) {
  tGWScanServices scan;
  scan.peerLoggedIn = [](tGCB*) { return gPeerIn; };
  SetGWScanServices(scan);
  gPeerIn = true;
  Connect(9000);
  LogIn();
  EXPECT_EQ(State(), kGWCHeld);
  gTicks += 3 * 3600;
  GatewayIdle(gcb_);
  EXPECT_EQ(State(), kGWCHeld);
  EXPECT_TRUE(PeerReceives().empty());
  gPeerIn = false;
  GatewayIdle(gcb_);
  EXPECT_EQ(State(), kGWCLogoutSent);
  auto sent = PeerReceives();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 5);
  PeerSends(5, std::vector<uint8_t>(kQVPRecordSize, 0));
  int result = -1;
  EXPECT_EQ(State(&result), kGWCOver);
  EXPECT_EQ(result, 0);
  GatewayClose(gcb_);
  gcb_ = nullptr;
  // The return run logs out at once; so does a held run that ends with an error.
  gPeerIn = true;
  Open(kGWOptReturnRun);
  (void)PeerReceives();
  PeerSends(4, LoginReply(0));
  EXPECT_EQ(State(), kGWCLogoutSent);
  GatewayClose(gcb_);
  gcb_ = nullptr;
  (void)PeerReceives();
  LogIn();
  ASSERT_EQ(State(), kGWCHeld);
  GWShutDown(gcb_, 3003);
  EXPECT_EQ(State(&result), kGWCLogoutSent);
  gPeerIn = false;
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

// ---- The peers' pinned server keys ----

namespace {

const std::string kKeyA = "0123456789abcdef0123456789abcdef";
const std::string kKeyB = "fedcba9876543210fedcba9876543210";
const uint8_t kPeerName[] = "\x04" "Peer";

// First use pins, the same key passes, another key for the account is refused, another account
// is pinned beside it, and a fingerprint not of the exchange's form or account 0 pins nothing.
TEST(GWKeyPin, FirstUsePinsThenOnlyThatKeyPasses) {
  const TestFolder folder;
  const std::string path = folder.File("GWKeys");
  const struct {
    uint32_t account;
    const std::string& key;
    int result;
  } steps[] = {{7, kKeyA, 0}, {7, kKeyA, 0}, {7, kKeyB, 1109}, {8, kKeyB, 0}, {8, kKeyB, 0},
               {8, kKeyA, 1109}, {0, kKeyA, 1109}};
  for (const auto& step : steps)
    EXPECT_EQ(GWPinPeerKey(path, step.account, kPeerName, step.key), step.result) << step.account;
  EXPECT_EQ(GWPinPeerKey(path, 9, kPeerName, "0123456789ABCDEF0123456789ABCDEF"), 1109);
  EXPECT_EQ(GWPinPeerKey(path, 9, kPeerName, kKeyA + " 7"), 1109);
  EXPECT_EQ(folder.Read("GWKeys"), kKeyA + " 7 Peer\n" + kKeyB + " 8 Peer\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A name with a line end cannot add a line of its own.
  const uint8_t* lines = reinterpret_cast<const uint8_t*>("\x09" "x\n" "0000000");
  EXPECT_EQ(GWPinPeerKey(path, 10, lines, kKeyA), 0);
  EXPECT_EQ(GWPinPeerKey(path, 0, kPeerName, kKeyA), 1109);
  EXPECT_NE(folder.Read("GWKeys").find(kKeyA + " 10 x?0000000\n"), std::string::npos);
}

// A pin written while the process is killed at each step: the old file or the new one, and what
// it pins then.
TEST(GWKeyPin, KilledAtEachStepTheOldOrTheNewPinsHold) {
  const TestFolder folder;
  const std::string path = folder.File("GWKeys");
  const std::string before = kKeyA + " 7 Peer\n";
  const std::string after = before + kKeyB + " 8 Peer\n";
  killedwrite::KillAtEachStep(
      folder, "GWKeys", before, after, &gGWKeyPinStep,
      [&] { return GWPinPeerKey(path, 8, kPeerName, kKeyB); },
      [&](bool isNew) {
        EXPECT_EQ(GWPinPeerKey(path, 7, kPeerName, kKeyA), 0);
        // Read only: a check of account 8 would pin it.
        EXPECT_EQ(folder.Read("GWKeys").find(" 8 ") != std::string::npos, isNew);
      });
}

}  // namespace

// ---- The key exchange against a scripted peer ----

namespace {

// A peer's RSA key of 1024 bits (OpenSSL): its modulus and exponent as the form sends them.
struct PeerKey {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  std::vector<uint8_t> n, e;
  PeerKey() {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, "n", &bn), 1);
    n.resize(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, n.data());
    BN_free(bn);
    bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, "e", &bn), 1);
    e.resize(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, e.data());
    BN_free(bn);
  }
  ~PeerKey() { EVP_PKEY_free(key); }
  // Raw RSA with the private key.
  std::vector<uint8_t> Open(const uint8_t* sealed, size_t length) const {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    std::vector<uint8_t> out(256);
    size_t outLength = out.size();
    const bool ok = EVP_PKEY_decrypt_init(context) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(context, out.data(), &outLength, sealed, length) == 1;
    EVP_PKEY_CTX_free(context);
    out.resize(ok ? outLength : 0);
    return out;
  }
  // MD5 over the modulus and then the exponent, in lower-case hexadecimal.
  std::string Fingerprint() const {
    std::vector<uint8_t> both = n;
    both.insert(both.end(), e.begin(), e.end());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(both.data(), both.size(), digest, &length, EVP_md5(), nullptr);
    return Hex(digest, length);
  }
};

// Form -9 as one stream of form records (object data 20, the last block): the cipher mask
// (type 14), the exponent and the modulus (type 122), each "id, length, type, value".
std::vector<uint8_t> KeyForm(uint32_t mask, const PeerKey& key) {
  std::vector<uint8_t> stream;
  auto add = [&](uint16_t id, uint16_t type, const std::vector<uint8_t>& value) {
    const uint16_t length = uint16_t(value.size() + 2);
    for (uint16_t word : {id, length, type}) {
      stream.push_back(uint8_t(word >> 8));
      stream.push_back(uint8_t(word));
    }
    stream.insert(stream.end(), value.begin(), value.end());
  };
  add(1000, 14, {uint8_t(mask >> 24), uint8_t(mask >> 16), uint8_t(mask >> 8), uint8_t(mask)});
  add(1100, 122, key.e);
  add(1104, 122, key.n);
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  ZQPutLE16(r.data(), uint16_t(int16_t(-9)));
  ZQPutLE16(r.data() + 2, 20);
  ZQPutLE16(r.data() + 8, uint16_t(0x8000 | stream.size()));
  std::memcpy(r.data() + 10, stream.data(), stream.size());
  return r;
}

std::string gSeenFingerprint;
int gPeerKeyAnswer = 0;

class GatewayKeyExchange : public GatewayClient {
 protected:
  void SetUp() override {
    GatewayClient::SetUp();
    gSeenFingerprint.clear();
    tGWScanServices services;
    services.peerKey = [](tGCB*, const char* fingerprint) {
      gSeenFingerprint = fingerprint;
      return gPeerKeyAnswer;
    };
    SetGWScanServices(services);
    Connect(8100);
    Open(kGWOptKind8);
  }
  PeerKey key_;
};

// The peer offers no CAST (only Legacy and no cipher), or the pinned key differs: the run ends
// with 1109 and nothing goes to the peer.
TEST_F(GatewayKeyExchange, NoCASTOrAnotherKeyEndsTheRunBeforeTheLogin) {
  for (const auto& [mask, answer] : {std::pair<uint32_t, int>{0xC0000000u, 0},
                                     std::pair<uint32_t, int>{0xC0008000u, 1109}}) {
    SCOPED_TRACE(mask);
    if (gcb_ != nullptr) GatewayClose(gcb_);
    gcb_ = nullptr;
    Open(kGWOptKind8);
    gPeerKeyAnswer = answer;
    gSeenFingerprint.clear();
    PeerSends(8, KeyForm(mask, key_));
    int result = 0;
    EXPECT_EQ(State(&result), kGWCOver);
    EXPECT_EQ(result, 1109);
    EXPECT_TRUE(PeerReceives().empty());
    EXPECT_EQ(gSeenFingerprint, answer != 0 ? key_.Fingerprint() : "");
  }
  gPeerKeyAnswer = 0;
}

// The key accepted: this side's half sealed with the peer's key (the peer opens it: 128 bytes
// below the modulus), then the choice of CAST; the run still waits for its challenge.
TEST_F(GatewayKeyExchange, TheHalfGoesSealedWithTheChoiceOfCAST) {
  gPeerKeyAnswer = 0;
  PeerSends(8, KeyForm(0xC0008000u, key_));
  EXPECT_EQ(gSeenFingerprint, key_.Fingerprint());
  EXPECT_EQ(State(), kGWCCreated);
  const std::vector<Packet> sent = PeerReceives();
  ASSERT_EQ(sent.size(), 2u);
  for (const Packet& p : sent) {
    EXPECT_EQ(p.code, 9);
    EXPECT_EQ(int16_t(ZQGetLE16(p.record.data())), -9);
  }
  EXPECT_EQ(ZQGetLE16(sent[0].record.data() + 2), 1201);
  EXPECT_EQ(ZQGetLE16(sent[0].record.data() + 8), 130);
  EXPECT_EQ(ZQGetBE16(sent[0].record.data() + 10), 122);
  const std::vector<uint8_t> half = key_.Open(sent[0].record.data() + 12, 128);
  ASSERT_EQ(half.size(), 128u);
  EXPECT_LT(half[0], 0x80);
  EXPECT_EQ(ZQGetLE16(sent[1].record.data() + 2), 1000);
  EXPECT_EQ(ZQGetBE16(sent[1].record.data() + 10), 14);
  EXPECT_EQ(ZQGetBE32(sent[1].record.data() + 12), 0x8000u);
}

}  // namespace
