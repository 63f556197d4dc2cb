// A user's unread marks: the table's bytes after each operation are those the layout gives
// (written out here), the marks of a conference listed and then read newest first, the limits of
// the anything-unread test (a user's mailbox measured against his own highest delivered UID),
// a record grown for a high message ID, damaged records, and the audit
// that drops records of vanished conferences and brings back marks beyond the next UID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/sysidtab.h"
#include "messaging/unread/usermarks.h"
#include "seams/messaging/messagingseam.h"
#include "store/profile/userprof.h"
#include "store/record/newids.h"
#include "testfolder.h"

namespace {

// A record as the layout gives it: length, check word, volume, folder, mark, zero, words,
// zeros up to byte 72, then the bitmap words.
std::vector<uint8_t> Record(int16_t volume, int32_t dirID, uint32_t mark,
                            std::vector<uint32_t> words) {
  std::vector<uint8_t> r(72 + 4 * words.size(), 0);
  ZQPutLE32(&r[0], uint32_t(r.size()));
  ZQPutLE32(&r[4], 0xE56AD39C);
  ZQPutLE16(&r[8], uint16_t(volume));
  ZQPutLE32(&r[10], uint32_t(dirID));
  ZQPutLE32(&r[14], mark);
  ZQPutLE32(&r[22], uint32_t(words.size()));
  for (size_t i = 0; i < words.size(); ++i) ZQPutLE32(&r[72 + 4 * i], words[i]);
  return r;
}

std::vector<uint8_t> Table(std::vector<std::vector<uint8_t>> records, int32_t last = -1) {
  std::vector<uint8_t> t(108, 0);
  for (const auto& r : records) t.insert(t.end(), r.begin(), r.end());
  ZQPutLE32(&t[0], uint32_t(t.size() - 108));
  ZQPutLE32(&t[4], uint32_t(records.size()));
  ZQPutLE32(&t[8], uint32_t(last));
  return t;
}

class CITTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_.table = NewCITTTable();
    ASSERT_NE(profile_.table, 0u);
    tMessagingServices seam{};
    seam.getValidSysID = SysIDTabValid;
    MessagingSetServices(seam);
    savedNext_ = NextUID;
    NextUID = 1000;
  }
  void TearDown() override {
    ZQDispose(&profile_.table);
    MessagingSetServices({});
    SysIDResetForTests();
    gSysIDFolderExists = nullptr;
    NextUID = savedNext_;
  }
  std::vector<uint8_t> Bytes() {
    const uint32_t size = ZQGetHandleSize(profile_.table);
    const uint8_t* p = static_cast<const uint8_t*>(ZQLock(profile_.table, nullptr));
    std::vector<uint8_t> bytes(p, p + size);
    ZQUnLock(profile_.table, 0);
    return bytes;
  }
  void Put(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(ZQSetHandleSize(profile_.table, uint32_t(bytes.size())), 0);
    uint8_t* p = static_cast<uint8_t*>(ZQLock(profile_.table, nullptr));
    std::memcpy(p, bytes.data(), bytes.size());
    ZQUnLock(profile_.table, 0);
  }
  tUPShared profile_;
  uint32_t savedNext_ = 0;
  TestFolder folder_;
};

TEST_F(CITTTest, AConferenceListedThenReadNewestFirstKeepsTheOthersUnread) {
  // Ten items, UIDs 101-110 with message IDs 0-9: a new user sees all of them unread, and the
  // listing sets their bits.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ConfUnRead(&profile_, 1, 50, {101u + i, int16_t(i)}, 0, 0), 1);
  EXPECT_EQ(Bytes(), Table({Record(1, 50, 0, {0x3FF, 0, 0, 0})}, 0));
  int32_t was = 0;
  ASSERT_EQ(ConfClrUnRead(&profile_, 1, 50, {110, 9}, &was), 0);
  EXPECT_EQ(was, 1);
  EXPECT_EQ(Bytes(), Table({Record(1, 50, 110, {0x1FF, 0, 0, 0})}, 0));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ConfUnRead(&profile_, 1, 50, {101u + i, int16_t(i)}, 0, 0), 1);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 50, {110, 9}, 0, 0), 0);
  ASSERT_EQ(ConfClrUnRead(&profile_, 1, 50, {103, 2}, &was), 0);
  EXPECT_EQ(was, 1);
  ASSERT_EQ(ConfClrUnRead(&profile_, 1, 50, {103, 2}, &was), 0);
  EXPECT_EQ(was, 0);
  // Marked unread again, deleted, a UID beyond the next one: nothing more is changed by it.
  ASSERT_EQ(ConfSetUnRead(&profile_, 1, 50, {103, 2}), 0);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 50, {103, 2}, 0, 0), 1);
  ASSERT_EQ(ConfDelUnRead(&profile_, 1, 50, {103, 2}), 0);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 50, {103, 2}, 0, 0), 0);
  ASSERT_EQ(ConfClrUnRead(&profile_, 1, 50, {1000, 20}, &was), 0);
  EXPECT_EQ(was, 1);
  EXPECT_EQ(Bytes(), Table({Record(1, 50, 110, {0x1FB, 0, 0, 0})}, 0));
  EXPECT_EQ(ConfSetUnRead(&profile_, 1, 51, {5, 5}), kCITTNoRecord);
}

TEST_F(CITTTest, TheAnythingUnreadTestAndItsLimits) {
  ASSERT_EQ(RWSysIDTableAt(folder_.File("SysIDTab"), 1, 0), 0);  // an empty table with spare places
  ASSERT_EQ(SysIDTabUpdate(1, 60, 300, 1), 0);
  struct Case {
    const char* what;
    int32_t dirID;
    uint32_t limit;
    int expected;
  };
  const Case noRecord[] = {
      {"limit 0", 60, 0, 0},
      {"the SysID highest, an entry of 300", 60, kHighestSysID, 1},
      {"the SysID highest, no entry", 61, kHighestSysID, 0},
      {"another limit", 61, 7, 1},
  };
  for (const Case& c : noRecord) {
    EXPECT_EQ(ConfUnRead(&profile_, 1, c.dirID, {}, 1, c.limit), c.expected) << c.what;
  }
  // Caught up to 300, nothing set: read; a newer SysID: unread; a bit of message ID 127 (the
  // last of four words): unread.
  ASSERT_EQ(ConfClrAll(&profile_, 1, 60, kHighestSysID), 0);
  EXPECT_EQ(Bytes(), Table({Record(1, 60, 300, {0, 0, 0, 0})}, 0));
  EXPECT_EQ(ConfUnRead(&profile_, 1, 60, {}, 1, kHighestSysID), 0);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 60, {}, 1, 301), 1);
  ASSERT_EQ(SysIDTabUpdate(1, 60, 301, 0), 0);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 60, {}, 1, kHighestSysID), 1);
  ASSERT_EQ(ConfClrAll(&profile_, 1, 60, kHighestSysID), 0);
  ASSERT_EQ(ConfSetUnRead(&profile_, 1, 60, {250, 127}), 0);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 60, {}, 1, kHighestSysID), 1);
  // Everything read for a conference without a SysID entry: mark 0.
  ASSERT_EQ(ConfClrAll(&profile_, 1, 61, kHighestSysID), 0);
  EXPECT_EQ(Bytes(), Table({Record(1, 60, 301, {0, 0, 0, 0x80000000}),
                            Record(1, 61, 0, {0, 0, 0, 0})},
                           88));
}

// The SysID table holds no entry for a user's mailbox: the profile keeps the highest UID
// delivered into it (byte 10), against which the mailbox's unread state is measured.
TEST_F(CITTTest, TheMailboxIsMeasuredAgainstTheUsersOwnHighest) {
  ASSERT_EQ(RWSysIDTableAt(folder_.File("SysIDTab"), 1, 0), 0);
  ASSERT_EQ(SysIDTabUpdate(1, 60, 300, 1), 0);  // a conference
  uint8_t* bytes = profile_.profile.bytes;
  ZQPutLE16(bytes + 4, 1);    // the mailbox (1, 70)
  ZQPutLE32(bytes + 6, 70);
  ZQPutLE32(bytes + 10, 40);  // mail delivered up to UID 40
  EXPECT_TRUE(ProfileMailbox(&profile_, 1, 70));
  EXPECT_FALSE(ProfileMailbox(&profile_, 1, 60));
  EXPECT_FALSE(ProfileMailbox(&profile_, 2, 70));
  EXPECT_FALSE(ProfileMailbox(nullptr, 1, 70));
  EXPECT_EQ(ConfUnRead(&profile_, 1, 70, {}, 1, kHighestSysID), 0) << "no SysID entry";
  EXPECT_EQ(ConfHasUnread(&profile_, 1, 70), 1);
  // Read up to the user's own mark; a later delivery is unread again.
  ASSERT_EQ(ConfClrAll(&profile_, 1, 70, GetUserSysID(&profile_, 1, 70)), 0);
  EXPECT_EQ(ConfHasUnread(&profile_, 1, 70), 0);
  ZQPutLE32(bytes + 10, 41);
  EXPECT_EQ(ConfHasUnread(&profile_, 1, 70), 1);
  // A conference keeps the SysID table's highest.
  EXPECT_EQ(ConfHasUnread(&profile_, 1, 60), 1);
  ASSERT_EQ(ConfClrAll(&profile_, 1, 60, kHighestSysID), 0);
  EXPECT_EQ(ConfHasUnread(&profile_, 1, 60), 0);
}

TEST_F(CITTTest, AHighMessageIDGrowsTheRecordAndDamageEndsTheWalk) {
  ASSERT_EQ(ConfClrAll(&profile_, 1, 70, 10), 0);
  ASSERT_EQ(ConfClrAll(&profile_, 1, 71, 20), 0);
  // Message ID 200 in a four-word record: eleven words (88 + 28 bytes); the record behind it
  // moves up and the found-last offset, which pointed behind it, is reset.
  ASSERT_EQ(ConfSetUnRead(&profile_, 1, 70, {5, 200}), 0);
  std::vector<uint32_t> eleven(11, 0);
  eleven[6] = 1u << 8;
  EXPECT_EQ(Bytes(), Table({Record(1, 70, 10, eleven), Record(1, 71, 20, {0, 0, 0, 0})}, 0));
  // IDs outside 0-4095 are ignored.
  ASSERT_EQ(ConfSetUnRead(&profile_, 1, 70, {5, 4096}), 0);
  ASSERT_EQ(ConfSetUnRead(&profile_, 1, 70, {5, -1}), 0);
  EXPECT_EQ(Bytes().size(), 108u + 116u + 88u);
  // A wrong check word in the first record hides everything behind it; a record is made anew
  // at the end of the counted records, the damaged bytes left as they are.
  std::vector<uint8_t> damaged = Table({Record(1, 70, 10, {0, 0, 0, 0}),
                                        Record(1, 71, 20, {0, 0, 0, 1})});
  damaged[108 + 4] ^= 0xFF;
  Put(damaged);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 71, {}, 1, 1), 1);  // no record: the limit decides
  EXPECT_EQ(ConfUnRead(&profile_, 1, 71, {}, 1, 0), 0);
  // A record made now replaces the damaged ones, and is found again (the table does not grow).
  EXPECT_EQ(ConfUnRead(&profile_, 1, 71, {30, 3}, 0, 0), 1);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 71, {30, 3}, 0, 0), 1);
  EXPECT_EQ(Bytes(), Table({Record(1, 71, 0, {8, 0, 0, 0})}, 0));
  // A byte count larger than the table: the walk stops at the table's end.
  std::vector<uint8_t> overlong = Table({Record(1, 70, 10, {0, 0, 0, 2})});
  ZQPutLE32(&overlong[0], 0x7FFFFFFF);
  ZQPutLE32(&overlong[108 + 22], 0x40000000);  // more words than the record holds
  Put(overlong);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 70, {}, 1, 1), 1);
  EXPECT_EQ(ConfUnRead(&profile_, 1, 70, {3, 1}, 0, 0), 1);
}

TEST_F(CITTTest, TheAuditDropsVanishedConferencesAndBringsBackMarks) {
  ASSERT_EQ(RWSysIDTableAt(folder_.File("SysIDTab"), 1, 0), 0);
  ASSERT_EQ(SysIDTabUpdate(1, 80, 40, 1), 0);   // kept
  ASSERT_EQ(SysIDTabUpdate(1, 81, 0, 1), 0);    // an entry of 0: dropped
  ASSERT_EQ(SysIDTabUpdate(1, 83, 999, 1), 0);  // kept, its mark brought back
  gSysIDFolderExists = [](int16_t, int32_t dirID) { return dirID == 84 ? 1 : 0; };
  Put(Table({Record(1, 80, 30, {1, 0, 0, 0}), Record(1, 81, 5, {0, 0, 0, 0}),
             Record(1, 82, 5, {0, 0, 0, 0}), Record(1, 83, 1500, {0, 0, 0, 0}),
             Record(1, 84, 7, {0, 0, 0, 0})},
            88));
  int32_t changed = 0;
  AuditCITTTable(&profile_, reinterpret_cast<const uint8_t*>("\x03" "Ann"), &changed);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Bytes(), Table({Record(1, 80, 30, {1, 0, 0, 0}), Record(1, 83, 999, {0, 0, 0, 0}),
                            Record(1, 84, 7, {0, 0, 0, 0})}));
  AuditCITTTable(&profile_, reinterpret_cast<const uint8_t*>("\x03" "Ann"), &changed);
  EXPECT_EQ(changed, 0);
}

}  // namespace
