// The log lines of refused connections on a fake tick count: the first refusal of an address
// writes its line, repeats within the minute write nothing until the minute ends and one line
// tells their count; a quiet address is forgotten; a flood from more addresses than are followed
// is counted together.
#include "server/session/refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;
void Collect(const char* text) { gLines.emplace_back(text); }

class Refusals : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetRefusals();
    gLines.clear();
    saved_ = gRefusalLineProc;
    gRefusalLineProc = Collect;
  }
  void TearDown() override {
    gRefusalLineProc = saved_;
    ForgetRefusals();
  }
  void (*saved_)(const char*) = nullptr;
};

TEST_F(Refusals, OneLinePerAddressAndMinute) {
  uint32_t now = 5000;
  for (int i = 0; i < 500; ++i) NoteRefusal("192.0.2.1", "first line", now + uint32_t(i));
  NoteRefusal("192.0.2.2", "other line", now);
  ASSERT_EQ((std::vector<std::string>{"first line", "other line"}), gLines);
  FlushRefusals(now + kRefusalWindowTicks - 1);
  EXPECT_EQ(2u, gLines.size()) << "nothing before the minute ends";
  now += kRefusalWindowTicks;
  FlushRefusals(now);
  ASSERT_EQ(3u, gLines.size());
  EXPECT_EQ("QV/TCP: 499 more connections from 192.0.2.1 refused in the last minute.", gLines[2]);
  // The flood goes on: still one line a minute.
  for (int i = 0; i < 30; ++i) NoteRefusal("192.0.2.1", "first line", now + uint32_t(i));
  EXPECT_EQ(3u, gLines.size());
  FlushRefusals(now + kRefusalWindowTicks);
  ASSERT_EQ(4u, gLines.size());
  EXPECT_EQ("QV/TCP: 30 more connections from 192.0.2.1 refused in the last minute.", gLines[3]);
  // A quiet minute forgets the address: its next refusal writes its line at once.
  FlushRefusals(now + 2 * kRefusalWindowTicks);
  EXPECT_EQ(4u, gLines.size());
  NoteRefusal("192.0.2.1", "first line", now + 2 * kRefusalWindowTicks + 1);
  ASSERT_EQ(5u, gLines.size());
  EXPECT_EQ("first line", gLines[4]);
}

TEST_F(Refusals, MoreAddressesThanFollowedAreCountedTogether) {
  const uint32_t now = 7;
  for (size_t i = 0; i < kRefusalAddresses + 100; ++i) {
    const std::string address = "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    NoteRefusal(address.c_str(), "line", now);
  }
  EXPECT_EQ(kRefusalAddresses + 1, gLines.size()) << "one line each, and one for the others";
  FlushRefusals(now + kRefusalWindowTicks);
  ASSERT_EQ(kRefusalAddresses + 2, gLines.size());
  EXPECT_EQ("QV/TCP: 99 more connections from other addresses refused in the last minute.",
            gLines.back());
}

}  // namespace
