// What messaging relies on of the layers below it, pinned against the code that serves it: the
// 255-character cut of length-prefixed strings, the byte order of the 16-bit CRC and the standard
// CRC-32, the numbering of string lists, the case-blind name compare, the message priorities'
// queues, the hot states of the task kernel, the global lock's give-up and the subject prefixes
// of the store. A change below that would break messaging silently fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/crypto/zqcrc.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "postoffice/server/voltable.h"
#include "seams/messaging/messagingseam.h"
#include "store/diag/opendiag.h"
#include "store/names/subject.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

namespace {

std::string P(const uint8_t* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

TEST(Neighbours, LengthPrefixedStringsStopAt255) {
  const std::string long300(300, 'x');
  uint8_t out[256] = {0};
  CtoPstrcpy(out, long300.c_str());
  EXPECT_EQ(out[0], 255);
  struct Case {
    int capacity;
    int expected;
  };
  for (const Case c : {Case{400, 255}, Case{255, 255}, Case{31, 31}, Case{0, 0}}) {
    std::memset(out, 0, sizeof out);
    CtoPstrncpy(out, long300.c_str(), c.capacity);
    EXPECT_EQ(out[0], c.expected) << c.capacity;
  }
  // An append past 255 keeps the appended text whole at the end.
  uint8_t dst[256] = {250};
  std::memset(dst + 1, 'a', 250);
  uint8_t tail[11] = {10};
  std::memcpy(tail + 1, "0123456789", 10);
  pstrcat(dst, tail);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + 246), 10), "0123456789");
}

TEST(Neighbours, ChecksumsAndTheirByteOrder) {
  const char* nine = "123456789";
  // CRC-16/CCITT, most significant bit first from 0 (0x31C3), returned with its bytes swapped.
  EXPECT_EQ(CalcCRC(nine, 9, 0), 0xC331);
  EXPECT_EQ(CalcCRC(nullptr, 0, 0x1234), 0x3412);
  // The standard CRC-32 of the check string.
  EXPECT_EQ(CalcCRC32(nine, 9), 0xCBF43926u);
  EXPECT_EQ(CalcCRC32(nine, -1), 0u);
  EXPECT_EQ(CalcCRC32Long(nine, 9), 0xCBF43926u);
}

TEST(Neighbours, StringListsAndNames) {
  // Entry i of list n is string 16 n + i - 1, so the notices' texts are found by their entry.
  struct Case {
    int16_t list, entry;
    const char* text;
  };
  for (const Case& c : {Case{1090, 12, "NDN: "}, Case{1090, 16, "Unsend: "},
                        Case{1090, 23, "Delivery: "}, Case{1040, 5, "Too many recipients"},
                        Case{1040, 13, ""}, Case{1040, 16, ""},
                        Case{1030, 5, "Bad recipient list."}}) {
    uint8_t text[256] = {0};
    ZQGetIndString(text, c.list, c.entry);
    EXPECT_EQ(P(text), c.text) << c.list << "/" << c.entry;
  }
  char single[64] = {0};
  ASSERT_EQ(ZQGetSingleString(single, 2724, 24), 1);
  EXPECT_STREQ(single, "Batch Admin");
  uint8_t a[32], b[32];
  CtoPstrcpy(a, "Batch Admin");
  CtoPstrcpy(b, "bATCH aDMIN");
  EXPECT_EQ(ZQApproxCompString(a, b), 0);
  CtoPstrcpy(b, "Batch Admi");
  EXPECT_NE(ZQApproxCompString(a, b), 0);
}

TEST(Neighbours, PrioritiesHotStatesAndTimes) {
  const int32_t queues[] = {2, 1, 3, 4, 3, 3, 3, 3};
  for (int32_t p = 0; p < 8; ++p) EXPECT_EQ(MTAPriorityToQ(p), queues[p]) << p;
  EXPECT_EQ(kZQHotAlways, -3);
  EXPECT_EQ(kZQHotNormal, -1);
  // Seconds since 1904: later than 2020-01-01 (3660681600).
  EXPECT_GT(ZQTaskRoughDateTime(nullptr), 3660681600u);
  char text[256];
  EXPECT_STREQ(SecsToStr(text, 0), "Never");
}

TEST(Neighbours, AHeldGlobalLockGivesUp) {
  int32_t flag = 0;
  EXPECT_EQ(WaitGlobLock(&flag, 0), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(WaitGlobLock(&flag, 0), 0);
  EXPECT_EQ(flag, 1);
  UnlockGlob(&flag);
  EXPECT_EQ(flag, 0);
}

TEST(Neighbours, SubjectPrefixesOfNotices) {
  struct Case {
    const char* subject;
    int16_t prefix;
    const char* expected;
  };
  for (const Case& c : {Case{"Hello", 12, "NDN: Hello"}, Case{"Hello", 16, "Unsend: Hello"},
                        Case{"Hello", 15, "Receipt: Hello"}}) {
    uint8_t subject[82];
    CtoPstrcpy(subject, c.subject);
    uint8_t out[256] = {0};
    PrefixSubject(subject, 10000, out, 10000, c.prefix, nullptr);
    EXPECT_EQ(P(out), c.expected);
  }
}

}  // namespace
