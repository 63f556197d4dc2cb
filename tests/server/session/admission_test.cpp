// Who gets a network session before login, on a table of cases: a free session is taken; an
// address with a connection in its handshake is refused while that one is young and takes its
// place once it is older; with no session free the oldest connection still in its handshake
// gives way, once its grace has passed; logged-in sessions never do. And the handshake deadline.
#include "server/session/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kNow = 100000;

tAdmitSlot Free() {
  tAdmitSlot slot;
  slot.free = true;
  return slot;
}
tAdmitSlot Busy() { return tAdmitSlot{}; }  // logged in, or being hung up
tAdmitSlot Handshake(const char* address, uint32_t age) {
  tAdmitSlot slot;
  slot.preLogin = true;
  slot.address = address;
  slot.acceptedTick = kNow - age;
  return slot;
}

TEST(Admission, ChoicesForANewConnection) {
  constexpr uint32_t kYoung = kHandshakeGraceTicks - 1;
  constexpr uint32_t kOld = kHandshakeGraceTicks;
  struct Case {
    const char* name;
    std::vector<tAdmitSlot> slots;
    const char* address;
    tAdmitAction action;
    int slot;
  };
  const Case cases[] = {
      {"a free session", {Busy(), Free()}, "10.0.0.9", kAdmitTake, 1},
      {"every session logged in", {Busy(), Busy()}, "10.0.0.9", kAdmitRefuseFull, -1},
      {"young handshakes in the way", {Handshake("10.0.0.1", kYoung), Handshake("10.0.0.2", 0)},
       "10.0.0.9", kAdmitRefuseFull, -1},
      {"the oldest handshake gives way",
       {Handshake("10.0.0.1", kOld), Handshake("10.0.0.2", kOld + 50), Busy()}, "10.0.0.9",
       kAdmitDisplace, 1},
      {"only an old one gives way", {Handshake("10.0.0.1", kYoung), Handshake("10.0.0.2", kOld)},
       "10.0.0.9", kAdmitDisplace, 1},
      {"a free session before any handshake", {Handshake("10.0.0.1", kOld * 9), Free()},
       "10.0.0.9", kAdmitTake, 1},
      {"the address's young handshake", {Handshake("10.0.0.9", kYoung), Free()}, "10.0.0.9",
       kAdmitRefuseAddress, -1},
      {"the address's old handshake gives way", {Free(), Handshake("10.0.0.9", kOld)},
       "10.0.0.9", kAdmitDisplace, 1},
      {"the address's own before an older one",
       {Handshake("10.0.0.1", kOld * 5), Handshake("10.0.0.9", kOld)}, "10.0.0.9", kAdmitDisplace,
       1},
      {"an unknown address is never matched", {Handshake("", kYoung), Free()}, "", kAdmitTake, 1},
      {"no sessions at all", {}, "10.0.0.9", kAdmitRefuseFull, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tAdmitChoice choice =
        ChooseAdmission(c.slots.data(), int(c.slots.size()), c.address, kNow);
    EXPECT_EQ(c.action, choice.action);
    if (c.slot >= 0) EXPECT_EQ(c.slot, choice.slot);
  }
}

// Ages count by unsigned difference: a tick count that wrapped round still measures right.
TEST(Admission, AgesAcrossTheTickCountWrap) {
  tAdmitSlot slots[1];
  slots[0].preLogin = true;
  slots[0].address = "10.0.0.1";
  slots[0].acceptedTick = 0xFFFFFFFFu - 10;
  const uint32_t now = kHandshakeGraceTicks;  // grace + 11 ticks after the accept
  EXPECT_EQ(kAdmitDisplace, ChooseAdmission(slots, 1, "10.0.0.2", now).action);
  EXPECT_FALSE(HandshakeExpired(0xFFFFFFFFu - 10, 100));
  EXPECT_TRUE(HandshakeExpired(0xFFFFFFFFu - 10, kHandshakeTicks));
}

TEST(Admission, HandshakeDeadline) {
  EXPECT_FALSE(HandshakeExpired(kNow, kNow));
  EXPECT_FALSE(HandshakeExpired(kNow, kNow + kHandshakeTicks - 1));
  EXPECT_TRUE(HandshakeExpired(kNow, kNow + kHandshakeTicks));
  EXPECT_LE(kHandshakeTicks, 15u * 60) << "a short deadline";
  EXPECT_LT(kHandshakeGraceTicks, kHandshakeTicks);
}

}  // namespace
