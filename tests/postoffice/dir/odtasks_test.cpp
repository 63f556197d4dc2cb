// A reader task walking a name retrieval while two other tasks change the page it reads
// between its ODFindNext calls: the tasks run on the task kernel, and the first writer pauses
// in the middle of its change (the page-change seam) so that the reader reads, and the second
// writer waits for the update lock, at exactly that point.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"

namespace {

// The shared state of one run.
struct TaskRun {
  int round = 0;           // started by the reader after every fifth entry it got
  int completed = 0;       // rounds the reader waited out (their changes were all made)
  int done[2] = {0, 0};    // the last round each writer finished
  bool paused = false;     // the first writer waits in its change
  bool resume = false;     // the reader read while it waited
  bool finished = false;   // the reader got to the end
  int munges = 0;          // page changes of the first writer in this round
  int32_t failures = 0;    // changes or reads that failed
  std::vector<int32_t> seen;
};
TaskRun gRun;
// The running task's context pointer: the writers are told apart by theirs.
void* gContext = nullptr;
int gWriterOne = 1;
int gWriterTwo = 2;

// Before each page change of the first writer: at its third (the name page, after the CID and
// user-ID pages) it waits until the reader has read once.
int32_t PauseInChange() {
  if (gContext != &gWriterOne || ++gRun.munges != 3) return 0;
  gRun.paused = true;
  while (!gRun.resume) ZQTaskYield(1, 0);
  return 0;
}

int Reader(uint32_t) {
  tODRCB cursor;
  InitODRCB(&cursor);
  tClientRec r;
  int32_t match = 0;
  const auto name = odtest::P("Sa");
  int32_t rc = FindName(name.data(), &match, &r, &cursor, kODStandard | kODLastNameOnly);
  while (rc == 0 && match != kMatchNone && gRun.seen.size() < 200) {
    gRun.seen.push_back(r.cid);
    if (match == kMatchSingle) break;
    if (gRun.seen.size() % 5 == 0) {
      gRun.paused = gRun.resume = false;
      gRun.munges = 0;
      const int round = ++gRun.round;
      while (!gRun.paused) ZQTaskYield(1, 0);
      // The first writer is half-way through its change, the second waits for the lock.
      rc = GetNextCR(&cursor, &match, &r);
      gRun.resume = true;
      if (rc != 0 || match == kMatchNone) break;
      gRun.seen.push_back(r.cid);
      while (gRun.done[0] < round || gRun.done[1] < round) ZQTaskYield(1, 0);
      gRun.completed = round;
    }
    rc = GetNextCR(&cursor, &match, &r);
  }
  if (rc != 0) ++gRun.failures;
  ODAbort(&cursor);
  gRun.finished = true;
  return 0;
}

// Writer 1 adds an entry on the reader's page that sorts before the reader (which reads the
// entries of last name Same), writer 2 one that sorts after it.
int Writer(uint32_t) {
  const int which = *static_cast<int*>(gContext);
  for (int round = 1;; ++round) {
    while (gRun.round < round && !gRun.finished) ZQTaskYield(1, 0);
    if (gRun.finished) return 0;
    const std::string n = std::to_string(round);
    const tClientRec entry = which == 1 ? odtest::Person(200 + round, "Sab" + n, "Al", "a" + n)
                                        : odtest::Person(300 + round, "Saz" + n, "Zed", "z" + n);
    if (AddDirectoryEntry(entry) != 0) ++gRun.failures;
    gRun.done[which - 1] = round;
  }
}

class ODTasks : public odstoretest::ODStoreTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    ODStoreTest::SetUp();
    tasktest::FreshKernelOnTestClock();
    // The locks name the kernel's tasks.
    ODSetClock(nullptr);
  }
  void TearDown() override {
    EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
    gODMungeHook = nullptr;
    ZQTaskResetForTests();
    ODStoreTest::TearDown();
  }
};

TEST_P(ODTasks, TwoWritersBetweenReadsGiveNoRepeatAndNoGap) {
  ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(GetParam()), 0);
  std::vector<int32_t> entries;
  for (int i = 0; i < 30; ++i) {
    const std::string first = std::string(1, char('B' + i % 20)) + std::to_string(i);
    ASSERT_EQ(AddDirectoryEntry(odtest::Person(100 + i, "Same", first, "same" + std::to_string(i))), 0);
    entries.push_back(100 + i);
  }
  gRun = TaskRun{};
  gODMungeHook = &PauseInChange;
  ASSERT_EQ(ZQTaskMain(4u << 20, &gContext, 0,
                       [](void*) {
                         tasktest::Spawn(&Reader, nullptr, "Reader", 256 * 1024);
                         tasktest::Spawn(&Writer, &gWriterOne, "Writer1", 256 * 1024);
                         tasktest::Spawn(&Writer, &gWriterTwo, "Writer2", 256 * 1024);
                         tasktest::RunTasks();
                         return 0;
                       },
                       nullptr),
            0);
  EXPECT_EQ(gRun.failures, 0);
  EXPECT_TRUE(gRun.finished);
  EXPECT_GE(gRun.completed, 5);
  std::string order;
  for (int32_t cid : gRun.seen) order += " " + std::to_string(cid);
  SCOPED_TRACE("met:" + order);
  std::vector<int32_t> unique = gRun.seen;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "repeat";
  for (int32_t cid : entries) {
    EXPECT_NE(std::find(gRun.seen.begin(), gRun.seen.end(), cid), gRun.seen.end()) << "gap at " << cid;
  }
  // Every entry added behind the reader was met, and none added before it.
  for (int round = 1; round <= gRun.round; ++round) {
    if (round <= gRun.completed) {
      EXPECT_NE(std::find(gRun.seen.begin(), gRun.seen.end(), 300 + round), gRun.seen.end()) << 300 + round;
    }
    EXPECT_EQ(std::find(gRun.seen.begin(), gRun.seen.end(), 200 + round), gRun.seen.end()) << 200 + round;
  }
}

// Two lookups over the same page: the second starts and ends while the first waits between two
// of its records. The first goes on reading the page, whatever the cache modes.
struct LookupRun {
  bool firstWaits = false;   // the first lookup has its first record and waits
  bool secondDone = false;   // the second lookup has ended
  std::vector<int32_t> first, second;
  int32_t firstRC = 0, secondRC = 0;
};
LookupRun gLookups;

int32_t Walk(tODRCB* cursor, std::vector<int32_t>* seen, bool pause) {
  tClientRec r;
  int32_t match = 0;
  const auto name = odtest::P("Same");
  int32_t rc = FindName(name.data(), &match, &r, cursor, kODStandard | kODLastNameOnly);
  while (rc == 0 && match != kMatchNone) {
    seen->push_back(r.cid);
    if (match == kMatchSingle) break;
    if (pause && seen->size() == 1) {
      gLookups.firstWaits = true;
      while (!gLookups.secondDone) ZQTaskYield(1, 0);
    }
    rc = GetNextCR(cursor, &match, &r);
  }
  return rc;
}

int FirstLookup(uint32_t) {
  tODRCB cursor;
  InitODRCB(&cursor);
  gLookups.firstRC = Walk(&cursor, &gLookups.first, true);
  ODAbort(&cursor);
  return 0;
}

int SecondLookup(uint32_t) {
  while (!gLookups.firstWaits) ZQTaskYield(1, 0);
  tODRCB cursor;
  InitODRCB(&cursor);
  gLookups.secondRC = Walk(&cursor, &gLookups.second, false);
  ODAbort(&cursor);
  gLookups.secondDone = true;
  return 0;
}

TEST_P(ODTasks, LookupGoesOnWhenAnotherOverItsPageEnds) {
  ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(GetParam()), 0);
  std::vector<int32_t> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string first = std::string(1, char('B' + i)) + std::to_string(i);
    ASSERT_EQ(AddDirectoryEntry(odtest::Person(100 + i, "Same", first, "same" + std::to_string(i))), 0);
    entries.push_back(100 + i);
  }
  gLookups = LookupRun{};
  ASSERT_EQ(ZQTaskMain(4u << 20, &gContext, 0,
                       [](void*) {
                         tasktest::Spawn(&FirstLookup, nullptr, "First", 256 * 1024);
                         tasktest::Spawn(&SecondLookup, nullptr, "Second", 256 * 1024);
                         tasktest::RunTasks();
                         return 0;
                       },
                       nullptr),
            0);
  EXPECT_TRUE(gLookups.secondDone);
  EXPECT_EQ(gLookups.firstRC, 0);
  EXPECT_EQ(gLookups.secondRC, 0);
  for (const std::vector<int32_t>* seen : {&gLookups.first, &gLookups.second}) {
    std::vector<int32_t> sorted = *seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, entries);
  }
  // Both cursors have given the page up: with the caches off nothing of it is held.
  if (GetParam() == 0) {
    for (const tPageIndexMemRec& page : DefaultOD->nameIndex->pages) {
      EXPECT_EQ(page.users, 0);
      EXPECT_EQ(page.image, nullptr);
      EXPECT_EQ(page.file, nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CacheModes, ODTasks, ::testing::Values(kODCacheFiles | kODCachePages, 0u));

}  // namespace
