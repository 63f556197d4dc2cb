// The new-mail notify table on the delivery tests' post office: a UDP listener is challenged,
// registers with the 12-byte proof (computed here with OpenSSL's MD5 from the challenge it was
// sent), is told of new items while its user has no logged-in session and that nothing is unread
// after a read; a wrong proof, an unknown user, a full table and the other datagram families are
// refused; entries age out on a fake clock.
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "delivery/delivertest.h"
#include "messaging/notices/notifytable.h"
#include "messaging/unread/profiles.h"
#include "store/profile/userprof.h"

namespace {

using delivertest::DeliverTest;

struct Sent {
  std::vector<uint8_t> address;
  int16_t code;
  std::vector<uint8_t> record;
  int16_t Word(size_t at) const {
    int16_t value = 0;
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
  }
  std::string Text(size_t at) const {
    return std::string(reinterpret_cast<const char*>(record.data() + at + 1), record[at]);
  }
};
std::vector<Sent> gSent;
uint32_t gNow = 3000000000u;

// A UDP address (family 5) whose port is `port`.
std::vector<uint8_t> Udp(uint16_t port) {
  std::vector<uint8_t> address(kNotifyAddrSize, 0);
  address[0] = 5;
  address[4] = 16;
  address[8] = uint8_t(port >> 8);
  address[9] = uint8_t(port);
  address[10] = 127;
  address[13] = 1;
  return address;
}

std::vector<uint8_t> P(const std::string& text) {
  std::vector<uint8_t> out(1 + text.size());
  out[0] = uint8_t(text.size());
  std::memcpy(out.data() + 1, text.data(), text.size());
  return out;
}

// The proof as a listener computes it: MD5(challenge, MD5(name, PASSWORD)).
std::vector<uint8_t> Proof(const std::string& challenge, const std::string& name,
                           const std::string& password) {
  std::string upper = password;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string innerText = name + upper;
  uint8_t inner[16];
  MD5(reinterpret_cast<const uint8_t*>(innerText.data()), innerText.size(), inner);
  std::string outerText = challenge;
  outerText.append(reinterpret_cast<const char*>(inner), 16);
  uint8_t outer[16];
  MD5(reinterpret_cast<const uint8_t*>(outerText.data()), outerText.size(), outer);
  std::vector<uint8_t> proof(17);
  proof[0] = 16;
  std::memcpy(proof.data() + 1, outer, 16);
  return proof;
}

class NotifyTableTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    tUPShared* profile = NewUserProfile(1);
    ASSERT_NE(profile, nullptr);
    uint8_t* bytes = profile->profile.bytes;
    ZQPutLE16(bytes + 4, 1);
    ZQPutLE32(bytes + 6, uint32_t(boxB_));
    std::memcpy(bytes + kUPLoginPassword, "\x07Secret1", 8);
    ASSERT_EQ(RWUserProf(1, boxB_, 0, &profile->profile, profile, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
    gSent.clear();
    gNow = 3000000000u;
    tNotifyServices services;
    services.send = [](const uint8_t* address, int16_t code, const uint8_t* record,
                       uint32_t length) {
      gSent.push_back({std::vector<uint8_t>(address, address + kNotifyAddrSize), code,
                       std::vector<uint8_t>(record, record + length)});
      return 0;
    };
    services.now = [] { return gNow; };
    SetNotifyServices(services);
    ASSERT_EQ(CreateNotifyTable(3), 0);
  }
  void TearDown() override {
    DisposeNotifyTable();
    SetNotifyServices({});
    DeliverTest::TearDown();
  }
  // A registration of `name` from the port: its answer.
  static int Register(uint16_t port, const std::string& name, const std::vector<uint8_t>& proof,
                      uint16_t charset = 10000) {
    const std::vector<uint8_t> address = Udp(port);
    const std::vector<uint8_t> user = P(name);
    return RegisterListener(address.data(), user.data(), proof.data(), "127.0.0.1", charset);
  }
  // Challenged, then registered with the right proof.
  static void RegisterBob(uint16_t port) {
    gSent.clear();
    ASSERT_EQ(Register(port, "Bob", {0}), 0);
    ASSERT_EQ(gSent.size(), 1u);
    const std::string challenge = gSent[0].Text(kNoticeChallengeAt);
    gSent.clear();
    ASSERT_EQ(Register(port, "Bob", Proof(challenge, "Bob", "Secret1")), 0);
  }
  static size_t Used() {
    size_t used = 0;
    for (const tNotifyEntry& entry : NotifyEntries()) used += entry.key != 0 ? 1 : 0;
    return used;
  }
  static const tNotifyEntry& Entry(size_t i) { return NotifyEntries()[i]; }
};

TEST_F(NotifyTableTest, AListenerIsChallengedAndRegistersWithTheProof) {
  ASSERT_EQ(Register(4000, "Bob", {0}), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, 54);
  EXPECT_EQ(gSent[0].Word(0), -4);
  EXPECT_EQ(gSent[0].Word(kNoticeCharsetAt), 10000);
  EXPECT_EQ(gSent[0].address, Udp(4000));
  // The challenge: the time and the key (CRC-32 of "Bob") in upper-case hexadecimal
  // (zlib.crc32(b"Bob") == 0xCD86F7A0).
  const std::string challenge = gSent[0].Text(kNoticeChallengeAt);
  EXPECT_EQ(challenge, "B2D05E00.CD86F7A0");
  EXPECT_EQ(Entry(0).volume, 0) << "pending";
  gSent.clear();
  gNow += 30;
  // The proof of the challenge it was sent; the password's case does not matter.
  ASSERT_EQ(Register(4000, "Bob", Proof(challenge, "Bob", "SECRET1")), 0);
  EXPECT_EQ(Entry(0).volume, 1);
  EXPECT_EQ(Entry(0).folder, boxB_);
  EXPECT_EQ(Entry(0).time, gNow);
  EXPECT_TRUE(gSent.empty()) << "nothing unread: no -1 notice";
}

TEST_F(NotifyTableTest, AWrongProofLeavesTheEntryPending) {
  ASSERT_EQ(Register(4000, "Bob", {0}), 0);
  const std::string challenge = gSent[0].Text(kNoticeChallengeAt);
  gSent.clear();
  for (const auto& proof : {Proof(challenge, "Bob", "Secret2"), Proof("1.2", "Bob", "Secret1"),
                            std::vector<uint8_t>{5, 1, 2, 3, 4, 5}}) {
    ASSERT_EQ(Register(4000, "Bob", proof), 0);
    EXPECT_EQ(Entry(0).volume, 0);
  }
  EXPECT_TRUE(gSent.empty());
  // Only the first 12 bytes count.
  std::vector<uint8_t> proof = Proof(challenge, "Bob", "Secret1");
  proof[14] ^= 0xFF;
  proof[16] ^= 0xFF;
  ASSERT_EQ(Register(4000, "Bob", proof), 0);
  EXPECT_EQ(Entry(0).volume, 1);
}

TEST_F(NotifyTableTest, RefusalsOfTheTableTheDirectoryAndTheOtherFamilies) {
  // Another family names itself without proof: not offered.
  std::vector<uint8_t> ipx = Udp(4000);
  ipx[0] = 1;
  const std::vector<uint8_t> user = P("Bob");
  const uint8_t empty[1] = {0};
  EXPECT_EQ(RegisterListener(ipx.data(), user.data(), empty, "ipx", 10000), kNotifyNotOffered);
  ipx[0] = 0;
  EXPECT_EQ(RegisterListener(ipx.data(), user.data(), empty, "atalk", 10000), kNotifyNotOffered);
  EXPECT_EQ(Used(), 0u);
  // An unknown user is challenged like any other, and refused at the proof.
  ASSERT_EQ(Register(4001, "Nobody", {0}), 0);
  const std::string challenge = gSent.back().Text(kNoticeChallengeAt);
  EXPECT_EQ(Register(4001, "Nobody", Proof(challenge, "Nobody", "x")), kNotifyNoSuchUser);
  // Three entries: the fourth listener finds the table full.
  ASSERT_EQ(Register(4002, "Bob", {0}), 0);
  ASSERT_EQ(Register(4003, "Bob", {0}), 0);
  EXPECT_EQ(Register(4004, "Bob", {0}), kNotifyTableFull);
  EXPECT_EQ(Used(), 3u);
}

TEST_F(NotifyTableTest, EntriesAgeOut) {
  ASSERT_EQ(Register(4000, "Bob", {0}), 0);
  gNow += 60;
  AgeNotifyTable();
  EXPECT_EQ(Used(), 1u) << "60 seconds are allowed";
  gNow += 1;
  AgeNotifyTable();
  EXPECT_EQ(Used(), 0u) << "a challenge unanswered for more than 60 s";
  RegisterBob(4000);
  ASSERT_EQ(Entry(0).volume, 1);
  // A repeated registration within 30 minutes only refreshes the time.
  gNow += 1700;
  gSent.clear();
  ASSERT_EQ(Register(4000, "Bob", {0}), 0);
  EXPECT_TRUE(gSent.empty());
  EXPECT_EQ(Entry(0).time, gNow);
  gNow += 1800;
  AgeNotifyTable();
  EXPECT_EQ(Used(), 1u);
  gNow += 1;
  AgeNotifyTable();
  EXPECT_EQ(Used(), 0u);
  EXPECT_EQ(NotifyHighWater(), 1u) << "the high-water mark is never lowered";
}

TEST_F(NotifyTableTest, NewItemsAndReadStatesAreTold) {
  RegisterBob(4000);
  RegisterBob(4001);  // the same user from a second address: both hear everything
  gSent.clear();
  tItemRec item;
  std::memset(item.bytes, 0, sizeof item.bytes);
  const std::vector<uint8_t> shown = P("A very long mailbox name indeed");
  CheckNotify(1, boxB_, shown.data(), item);
  CheckNotify(1, boxB_ + 1, shown.data(), item);  // a folder nobody watches
  ASSERT_EQ(gSent.size(), 2u);
  for (const Sent& sent : gSent) {
    EXPECT_EQ(sent.code, 54);
    EXPECT_EQ(sent.Word(0), -2);
    EXPECT_EQ(sent.Word(2), 0);
    EXPECT_EQ(sent.Text(kNoticeTitleAt), "A very long mailbox nam");
    EXPECT_EQ(sent.Word(kNoticeCharsetAt), 10000);
  }
  EXPECT_EQ(gSent[0].address, Udp(4000));
  EXPECT_EQ(gSent[1].address, Udp(4001));
  // Logged in: no new-item notices; the count never goes below 0.
  SetNotifyState(1, boxB_, 1, 0);
  gSent.clear();
  CheckNotify(1, boxB_, shown.data(), item);
  EXPECT_TRUE(gSent.empty());
  SetNotifyState(1, boxB_, 2, 1);  // logout with nothing unread
  ASSERT_EQ(gSent.size(), 2u);
  EXPECT_EQ(gSent[0].code, 67);
  EXPECT_EQ(gSent[0].Word(0), -3);
  SetNotifyState(1, boxB_, 2, 0);
  EXPECT_EQ(Entry(0).sessions, 0);
  gSent.clear();
  CheckNotify(1, boxB_, shown.data(), item);
  EXPECT_EQ(gSent.size(), 2u);
}

}  // namespace
