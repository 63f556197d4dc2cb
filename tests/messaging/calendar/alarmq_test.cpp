// The reminder queue: one entry per user for the earliest reminder, the due check, the audit,
// and the file "AlarmQ": golden bytes laid out by hand, damaged files refused with the queue in
// memory kept, and a kill at each step of a write leaving the old or the new file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "messaging/calendar/alarmq.h"
#include "tests/printcapture.h"
#include "postoffice/server/voltable.h"
#include "killedwrite.h"
#include "testfolder.h"

namespace {

// The queue's clock for all these tests: SetUp points gAlarmClock at it, so nothing depends on the
// real time. The value is above 2^31 and needs the unsigned type.
uint32_t gNow = 3800000000u;

// The name is a length byte followed by its six characters. Update passes 100 + user as the
// folder, so user 9's calendar is Calendar(109), the link the golden test expects back from the
// file.
tOLink Calendar(int32_t dirID) {
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = dirID;
  link.link.name[0] = 6;
  std::memcpy(link.link.name + 1, "KRInfo", 6);
  link.type = 7;
  return link;
}

// A little-endian word as text bytes.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  // Shifting takes the low byte first whatever the byte order of the machine running the test: 68
  // becomes 44 00 00 00 in hexadecimal.
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}
std::string LE16(uint16_t v) { return LE32(v).substr(0, 2); }

// One entry as the layout gives it: link word, time, user, calendar link (volume, folder ID,
// 32-byte name, type), site ID, unique ID, index, confirmed.
std::string Entry(uint32_t time, int32_t user, int32_t dirID, uint32_t site, uint32_t unique,
                  int32_t index, uint32_t confirmed) {
  // The parts add up to 68 bytes: 12 for link word, time and user, 40 for the calendar link (2 + 4
  // + 32 + 2) and 16 for the last four words. Header writes the same 68 as the entry size, so the
  // two must change together.
  std::string name(32, '\0');
  name[0] = 6;
  std::memcpy(name.data() + 1, "KRInfo", 6);
  return LE32(0) + LE32(time) + LE32(uint32_t(user)) + LE16(1) + LE32(uint32_t(dirID)) + name +
         LE16(7) + LE32(site) + LE32(unique) + LE32(uint32_t(index)) + LE32(confirmed);
}
// 512 bytes: three words, the second of them the size of one entry, then 500 zeros. The golden
// test compares the whole file, so a write has to zero that tail too.
std::string Header(uint32_t count, uint32_t lastAlarm) {
  return LE32(count) + LE32(68) + LE32(lastAlarm) + std::string(500, '\0');
}

class AlarmQueueTest : public ::testing::Test {
 protected:
  // The queue, its clock and its step hook are globals shared by the tests, so each test starts
  // with an empty queue and no hook set.
  void SetUp() override {
    AlarmQueueResetForTests();
    gAlarmClock = [] { return gNow; };
    gAlarmQStepHook = nullptr;
  }
  void TearDown() override { AlarmQueueResetForTests(); }
  std::string Path() const { return folder_.File("AlarmQ"); }
  // The unique ID doubles as the item index and the site ID is fixed at 5, so the RemoveAlarm
  // calls below must pass the same 5 to find an entry.
  static int Update(int32_t user, uint32_t unique, uint32_t t, bool* changed = nullptr) {
    bool ignored = false;
    return UpdateAlarmEntry(user, Calendar(100 + user), 5, unique, int32_t(unique), t,
                            changed != nullptr ? changed : &ignored);
  }
  TestFolder folder_;
};

TEST_F(AlarmQueueTest, OneEntryPerUserForTheEarliestReminder) {
  ASSERT_EQ(Update(7, 1, 3000), 0);
  ASSERT_EQ(Update(7, 2, 2000), 0);  // earlier: replaces the user's entry
  ASSERT_EQ(Update(7, 3, 2500), 0);  // later: the earlier one stays
  ASSERT_EQ(Update(8, 9, 2200), 0);
  ASSERT_EQ(Update(9, 4, 1000), 0);
  // In time order the queue is now user 9 at 1000, user 7 at 2000 and user 8 at 2200.
  ASSERT_EQ(AlarmQueue.size(), 3u);
  EXPECT_EQ(AlarmQueue[0].user, 9);
  EXPECT_EQ(AlarmQueue[1].user, 7);
  EXPECT_EQ(AlarmQueue[1].uniqueID, 2u);
  EXPECT_EQ(AlarmQueue[1].time, 2000u);
  EXPECT_EQ(AlarmQueue[2].user, 8);
  // The same time again only confirms; a later time for the queued item moves it and asks for a
  // rescan; no reminder any more removes it and asks the same.
  AlarmQueue[1].confirmed = 0;
  // Starts as true so that the check for false proves the call wrote the flag itself.
  bool changed = true;
  ASSERT_EQ(Update(7, 2, 2000, &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(AlarmQueue[1].confirmed, 1u);
  // Item 2 is the queued one, so its later time is taken, unlike the 2500 of item 3 above. The
  // entry moves behind user 8's 2200, to the back.
  ASSERT_EQ(Update(7, 2, 2600, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(AlarmQueue.back().user, 7);
  EXPECT_EQ(AlarmQueue.back().time, 2600u);
  ASSERT_EQ(Update(7, 2, 0xFFFFFFFFu, &changed), 0);
  EXPECT_TRUE(changed);
  ASSERT_EQ(AlarmQueue.size(), 2u);
  ASSERT_EQ(RemoveAlarm(8, 5, 9), 0);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].user, 9);
}

TEST_F(AlarmQueueTest, TheTraceTellsEveryChange) {
  printcapture::gPrinted.clear();
  gPrintfHook = printcapture::Capture;
  // The queue prints the verb and this hook prints the entry with the line's end; together they
  // make one line of the expected text.
  gDumpAlarmRec = [](const tAlarmRec& e) {
    ZQprintf("user %ld at %lu\n", long(e.user), static_cast<unsigned long>(e.time));
  };
  AlarmDbg = 0;
  ASSERT_EQ(Update(7, 1, 3000), 0);
  EXPECT_EQ(printcapture::gPrinted, "");
  AlarmDbg = 1;
  ASSERT_EQ(Update(7, 1, 3000), 0);  // the same time again
  ASSERT_EQ(Update(7, 1, 3500), 0);  // moved
  ASSERT_EQ(Update(8, 2, 100), 0);   // new
  tAlarmRec due;
  ASSERT_TRUE(TakeDueAlarm(200, &due));
  // The trace shows the entry as it was queued, at 3500, not the 0xFFFFFFFF passed in.
  ASSERT_EQ(Update(7, 1, 0xFFFFFFFFu), 0);  // no reminder any more
  ASSERT_EQ(Update(9, 3, 900), 0);
  ASSERT_EQ(RemoveAlarm(9, 5, 3), 0);
  AlarmDbg = 0;
  // SetUp does not clear the print and dump hooks, so they are taken back here before another test
  // runs.
  gPrintfHook = nullptr;
  gDumpAlarmRec = nullptr;
  EXPECT_EQ(printcapture::gPrinted,
            "Verified alarm: user 7 at 3000\n"
            "Updating alarm: user 7 at 3500\n"
            "Adding alarm: user 8 at 100\n"
            "Dispatch alarm: user 8 at 100\n"
            "Deleting alarm: user 7 at 3500\n"
            "Adding alarm: user 9 at 900\n"
            "Removing alarm: user 9 at 900\n");
}

TEST_F(AlarmQueueTest, OneDueReminderPerPass) {
  ASSERT_EQ(Update(1, 1, 100), 0);
  ASSERT_EQ(Update(2, 1, 100), 0);
  ASSERT_EQ(Update(3, 1, 500), 0);
  tAlarmRec due;
  ASSERT_TRUE(TakeDueAlarm(101, &due));
  // After a hit the last alarm time is the reminder's own 100, not the 101 passed in. It reaches
  // 101 only when a pass finds nothing more due, the next entry being at 500.
  EXPECT_EQ(gLastAlarmTime, 100u);
  ASSERT_TRUE(TakeDueAlarm(101, &due));
  EXPECT_FALSE(TakeDueAlarm(101, &due));
  EXPECT_EQ(gLastAlarmTime, 101u);
  EXPECT_EQ(AlarmQueue.size(), 1u);
  // Nothing while another task holds the lock.
  AlarmQLock = 1;
  // The entry at 500 is due by 1000, so only the lock can make this call return false.
  EXPECT_FALSE(TakeDueAlarm(1000, &due));
  AlarmQLock = 0;
  EXPECT_TRUE(TakeDueAlarm(1000, &due));
}

TEST_F(AlarmQueueTest, AuditSortsConfirmsAndPurges) {
  ASSERT_EQ(Update(1, 1, 100), 0);
  ASSERT_EQ(Update(2, 1, 200), 0);
  ASSERT_EQ(Update(3, 1, 300), 0);
  EXPECT_EQ(BeginAuditAlarmQueue(), 0);
  std::swap(AlarmQueue[0], AlarmQueue[2]);
  // The result tells whether the queue had to be sorted: 0 above when it was in order, 1 after the
  // swap. The call also clears the confirmed flags, so a user must be confirmed afterwards to
  // outlast the purge.
  EXPECT_EQ(BeginAuditAlarmQueue(), 1);
  EXPECT_EQ(AlarmQueue[0].user, 1);
  EXPECT_EQ(AlarmQueue[2].user, 3);
  for (const tAlarmRec& e : AlarmQueue) EXPECT_EQ(e.confirmed, 0u);
  ConfirmUserAlarmEntry(1);
  ConfirmUserAlarmEntry(3);
  // With 0 the purge drops the unconfirmed entry, user 2. With a user's number, as below, it drops
  // that user although he was confirmed.
  PurgeAlarmQueue(0);
  ASSERT_EQ(AlarmQueue.size(), 2u);
  PurgeAlarmQueue(3);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].user, 1);
}

TEST_F(AlarmQueueTest, FileMatchesGoldenBytesAndReadsBack) {
  // The later reminder is added first, yet the golden bytes begin with user 9: the file keeps the
  // queue's time order.
  ASSERT_EQ(Update(7, 2, 3800000900u), 0);
  ASSERT_EQ(Update(9, 4, 3800000100u), 0);
  gLastAlarmTime = 3799999000u;
  // The second argument gives the direction, 0 to write and 1 to read; a third argument of 1
  // empties the queue after the write.
  ASSERT_EQ(RWAlarmQueueAt(Path(), 0, 0), 0);
  const std::string golden = Header(2, 3799999000u) +
                             Entry(3800000100u, 9, 109, 5, 4, 4, 1) +
                             Entry(3800000900u, 7, 107, 5, 2, 2, 1);
  EXPECT_EQ(folder_.Read("AlarmQ"), golden);
  // Without this reset the checks after the read could pass on entries still in memory.
  AlarmQueueResetForTests();
  ASSERT_EQ(RWAlarmQueueAt(Path(), 1, 0), 0);
  ASSERT_EQ(AlarmQueue.size(), 2u);
  EXPECT_EQ(AlarmQueue[0].calendar, Calendar(109));
  EXPECT_EQ(AlarmQueue[1].time, 3800000900u);
  EXPECT_EQ(gLastAlarmTime, 3799999000u);
  // Released after a write at shutdown.
  ASSERT_EQ(RWAlarmQueueAt(Path(), 0, 1), 0);
  EXPECT_TRUE(AlarmQueue.empty());
  EXPECT_EQ(folder_.Read("AlarmQ"), golden);
}

TEST_F(AlarmQueueTest, DamagedFilesKeepTheQueueInMemory) {
  const std::string one = Entry(3800000100u, 9, 109, 5, 4, 4, 1);
  // The count 0xFFFFFFFF times 68 does not fit in 32 bits; as a signed word the product would be
  // -68, below any file length. An entry size of 0 would let any count seem to fit. Header always
  // writes 68, so that last case lays out its 512 header bytes itself.
  const struct {
    const char* what;
    std::string bytes;
    int32_t error;
  } cases[] = {
      {"a short header", Header(1, 0).substr(0, 300), 4107},
      {"more entries counted than held", Header(3, 0) + one + one, 4107},
      {"a torn entry", Header(2, 0) + one + one.substr(0, 30), 4118},
      {"a count near the word's end", Header(0xFFFFFFFFu, 0) + one, 4107},
      {"an entry size of 0", LE32(1) + LE32(0) + std::string(504, '\0') + one, 4118},
  };
  for (const auto& c : cases) {
    AlarmQueueResetForTests();
    // A marker that is in none of the damaged files: finding 1234 after the failed read shows that
    // the queue was neither replaced nor emptied.
    ASSERT_EQ(Update(3, 3, 1234), 0);
    folder_.Write("AlarmQ", c.bytes);
    EXPECT_EQ(RWAlarmQueueAt(Path(), 1, 0), c.error) << c.what;
    ASSERT_EQ(AlarmQueue.size(), 1u) << c.what;
    EXPECT_EQ(AlarmQueue[0].time, 1234u);
  }
  AlarmQueueResetForTests();
  EXPECT_EQ(RWAlarmQueueAt(folder_.File("missing"), 1, 0), 4105);
  // A larger entry size: the first 68 bytes of each entry are read.
  const std::string wide = LE32(1) + LE32(80) + LE32(5) + std::string(500, '\0') + one +
                           std::string(12, '\x7F');
  folder_.Write("AlarmQ", wide);
  ASSERT_EQ(RWAlarmQueueAt(Path(), 1, 0), 0);
  ASSERT_EQ(AlarmQueue.size(), 1u);
  EXPECT_EQ(AlarmQueue[0].uniqueID, 4u);
}

TEST_F(AlarmQueueTest, KilledAtEachStepOfAWriteTheOldOrTheNewFileLoads) {
  const std::string before = Header(1, 3799999000u) + Entry(3800000100u, 9, 109, 5, 4, 4, 1);
  // The header's time is the same as before because the read puts the old file's value into
  // gLastAlarmTime and the write stores it again.
  const std::string after = Header(2, 3799999000u) + Entry(3800000100u, 9, 109, 5, 4, 4, 1) +
                            Entry(3800000900u, 7, 107, 5, 2, 2, 1);
  killedwrite::KillAtEachStep(
      folder_, "AlarmQ", before, after, &gAlarmQStepHook,
      [&] {
        // Separate results tell which part failed: 3 the read, 4 the update, 5 the write.
        if (RWAlarmQueueAt(Path(), 1, 0) != 0) return 3;
        if (Update(7, 2, 3800000900u) != 0) return 4;
        return RWAlarmQueueAt(Path(), 0, 0) == 0 ? 0 : 5;
      },
      [&](bool isNew) {
        // The reset makes the count come from the file alone.
        AlarmQueueResetForTests();
        ASSERT_EQ(RWAlarmQueueAt(Path(), 1, 0), 0);
        EXPECT_EQ(AlarmQueue.size(), isNew ? 2u : 1u);
      });
}

}  // namespace
