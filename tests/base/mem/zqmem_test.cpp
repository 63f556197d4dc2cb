/*
 * Exercises the memory module from handles and their table through locking, resizing, purging,
 * plain blocks and pointer checks to debug switches and private heaps. The fixture resets the
 * module and diverts its reports, tracebacks and function reports into file-level variables, so a
 * test performs an operation and compares the exact text it caused. TakeReports clears what it
 * returns, which lets one test check several steps in turn. Many tests also read the module's
 * globals, finding a handle's row by its low 20 bits. A simulated failure is armed right before
 * the call under test, because the next allocation uses it up.
 */
#include "base/mem/zqmem.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqmem_testing.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"

namespace {

// ---- Capturing reports ----

struct CapturedReport {
  std::string format;  // as handed to the reporter
  std::string text;    // formatted
};

std::vector<CapturedReport> reports;
int tracebacks = 0;
struct FunctionReport {
  std::string prefix;
  uintptr_t address;
  bool bareName;
};
std::vector<FunctionReport> functionReports;

// Formats a captured report as the library would print it (its formatter reads "%lX" and "%lu"
// as 32 bits, as the module passes them).
std::string FormatLikeTheLibrary(const char* format, va_list args) {
  // The size passed is 511 for a buffer of 512, so a terminator written just past the count would
  // still land inside text.
  char text[512];
  ZQvsnprintf(text, sizeof text - 1, format, args);
  return text;
}

void CaptureReport(int /*errorCode*/, int /*flag*/, const char* format, va_list args) {
  // The arguments are formatted here and now because a va_list is valid only while the reporting
  // call is running; the format is copied into a string for the same reason.
  reports.push_back({format, FormatLikeTheLibrary(format, args)});
}
void CountTraceback(unsigned /*skip*/) { ++tracebacks; }
void CaptureFunction(const char* prefix, uintptr_t address, bool bareName) {
  functionReports.push_back({prefix, address, bareName});
}

// Zero-padded to eight digits as handles appear in the reports, so 0 becomes 00000000.
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// A pointer as the library's "%p" prints it.
std::string PointerText(const void* pointer) {
  char text[64];
  // Uses the library's formatter because the output of %p is implementation-defined, and the
  // expected text has to match what CaptureReport stores.
  ZQsnprintf(text, sizeof text - 1, "%p", pointer);
  return text;
}

class ZQMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that predict rows or sequence numbers assert this result first, since handles held
    // elsewhere would shift those numbers.
    freshTable = ZQMemResetForTests();
    // Must follow the reset, which puts the switches back to unread. Set explicitly, they no
    // longer depend on an INI file: heap checks at level 1, tracebacks on, lock reports off.
    ZQMemSetSwitchesForTests(1, 1, 0);
    reports.clear();
    functionReports.clear();
    tracebacks = 0;
    previousReporter = ZQTaskGetReporter();
    ZQTaskSetReporter(CaptureReport);
    ZQTaskSetTracebackHook(CountTraceback);
    ZQTaskSetReportFunctionHook(CaptureFunction);
  }
  void TearDown() override {
    // The earlier reporter is put back, while the two hooks are simply cleared. The last reset
    // leaves the switches unread for whatever runs next.
    ZQTaskSetReporter(previousReporter);
    ZQTaskSetTracebackHook(nullptr);
    ZQTaskSetReportFunctionHook(nullptr);
    ZQMemResetForTests();
  }
  // The texts reported since the last call, cleared.
  std::vector<std::string> TakeReports() {
    std::vector<std::string> texts;
    for (const CapturedReport& r : reports) texts.push_back(r.text);
    reports.clear();
    return texts;
  }

  bool freshTable = false;
  tZQTaskReporter previousReporter = nullptr;
};

using Texts = std::vector<std::string>;

// ---- Handle values and the table ----

TEST_F(ZQMemTest, HandleValuesCarryRowAndSequence) {
  ASSERT_TRUE(freshTable) << "another module holds handles";
  // A handle is 0x50000000 plus the sequence shifted left by 20 bits plus the row. The second one
  // has sequence 1 and row 1, so 0x50000000 + 0x00100000 + 1 = 0x50100001. Reusing row 0 for the
  // third gives sequence 2 and 0x50200000, which differs from the first value although both name
  // the same row.
  ZQHandle a = ZQNewHandle(4);
  ZQHandle b = ZQNewHandle(4);
  EXPECT_EQ(a, 0x50000000u);  // sequence 0, row 0
  EXPECT_EQ(b, 0x50100001u);  // sequence 1, row 1
  EXPECT_EQ(gAllocationCount, 2);
  ZQDispose(&a);
  EXPECT_EQ(a, 0u);
  ZQHandle c = ZQNewHandle(4);
  EXPECT_EQ(c, 0x50200000u);  // most recently freed row first, a new sequence
  EXPECT_EQ(gAllocationCount, 2);
  ZQDispose(&b);
  ZQDispose(&c);
  EXPECT_EQ(gAllocationCount, 0);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ZQMemTest, The257thHandleGrowsTheTableTo512Rows) {
  ASSERT_TRUE(freshTable) << "another module holds handles";
  std::vector<ZQHandle> handles;
  // A fresh table hands out its rows in ascending order, so 256 handles use rows 0 to 255 and the
  // free list ends in kZQHandleNoRow. The next handle adds 256 rows, takes row 256 and leaves 257
  // at the head of the list.
  for (int i = 0; i < 256; ++i) handles.push_back(ZQNewHandle(1));
  EXPECT_EQ(gNumTableEntries, 256u);
  EXPECT_EQ(gFirstFreeEntry, kZQHandleNoRow);
  handles.push_back(ZQNewHandle(1));
  EXPECT_EQ(gNumTableEntries, 512u);
  EXPECT_EQ(handles.back() & 0xFFFFFu, 256u);
  EXPECT_EQ(gFirstFreeEntry, 257u);
  for (ZQHandle& h : handles) ZQDispose(&h);
  EXPECT_EQ(gAllocationCount, 0);
}

TEST_F(ZQMemTest, SequenceWrapsAfter255) {
  std::vector<ZQHandle> handles;
  // 300 handles are more than the 256 values of the 8-bit sequence, so the wrap happens wherever
  // the counting starts. After a handle with sequence 255 the next value expected is (255 + 1) &
  // 0xFF = 0. A row in use stores the same sequence as its handle.
  for (int i = 0; i < 300; ++i) {
    ZQHandle h = ZQNewHandle(0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ((h >> 20) & 0xFFu, gpTagTable[h & 0xFFFFFu].linkOrSequence);
    EXPECT_EQ(gCurrentSequence, (((h >> 20) & 0xFFu) + 1) & 0xFFu);
    handles.push_back(h);
  }
  for (ZQHandle& h : handles) ZQDispose(&h);
}

TEST_F(ZQMemTest, TableGrowthFailureGivesNoHandle) {
  // The handles.empty() condition in the loop forces at least one allocation, so a table exists
  // even if the free list already reads as having no row at the start.
  std::vector<ZQHandle> handles;
  while (gFirstFreeEntry != kZQHandleNoRow || handles.empty()) handles.push_back(ZQNewHandle(1));
  const uint32_t rows = gNumTableEntries;
  const int32_t live = gAllocationCount;
  // With no free row left, the table has to grow before a block is requested, so the single
  // failure lands on the growth. The row count and the live count must stay as they were, and the
  // following call can then grow the table normally.
  ZQMemFailNextAllocations(1);  // the table's reallocation
  EXPECT_EQ(ZQNewHandle(1), 0u);
  EXPECT_EQ(gNumTableEntries, rows);
  EXPECT_EQ(gAllocationCount, live);
  ZQHandle h = ZQNewHandle(1);  // grows now
  EXPECT_NE(h, 0u);
  EXPECT_EQ(gNumTableEntries, rows + 256);
  ZQDispose(&h);
  for (ZQHandle& x : handles) ZQDispose(&x);
}

TEST_F(ZQMemTest, BlockFailureLeavesTheRowFree) {
  ZQHandle keep = ZQNewHandle(1);  // makes sure the table exists
  // A failed block must use up neither a row nor a sequence number, so both are noted here and
  // compared after two failures, one in the plain call and one in the zero-filling call.
  const uint32_t head = gFirstFreeEntry;
  const uint32_t sequence = gCurrentSequence;
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQNewHandle(10), 0u);
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQNewHandleClr(10), 0u);
  EXPECT_EQ(gFirstFreeEntry, head);
  EXPECT_EQ(gCurrentSequence, sequence);
  EXPECT_EQ(gAllocationCount, 1);
  ZQDispose(&keep);
}

// ---- Zero-size handles, locking ----

TEST_F(ZQMemTest, ZeroSizeHandleLocksTheSharedZeroBlock) {
  // A zero-size handle has no block of its own, yet locking it must not look like a failure, so it
  // yields the address of a shared zero block instead of null. Holders must not write there.
  ZQHandle h = ZQNewHandle(0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(ZQGetHandleSize(h), 0u);
  uint8_t state = 0xFF;
  auto* p = static_cast<unsigned char*>(ZQLock(h, &state));
  EXPECT_EQ(p, ZeroLengthBlock);
  EXPECT_EQ(state, 0);
  for (unsigned char byte : ZeroLengthBlock) EXPECT_EQ(byte, 0);
  ZQUnLock(h, state);

  // Growing from 0 has to replace the shared block with one of the handle's own; otherwise the
  // memset below would spill into memory that other zero-size handles also lock.
  EXPECT_EQ(ZQSetHandleSize(h, 10), 0);
  EXPECT_EQ(ZQGetHandleSize(h), 10u);
  p = static_cast<unsigned char*>(ZQLock(h, &state));
  EXPECT_NE(p, ZeroLengthBlock);
  std::memset(p, 0xAB, 10);  // a real block of 10 bytes (ASan checks the bounds)
  ZQUnLock(h, state);
  ZQDispose(&h);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ZQMemTest, NewHandleClrZeroFills) {
  ZQHandle h = ZQNewHandleClr(300);
  uint8_t state;
  auto* p = static_cast<unsigned char*>(ZQLock(h, &state));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
  ZQUnLock(h, state);
  ZQDispose(&h);
}

TEST_F(ZQMemTest, LockStateAndCount) {
  ZQHandle h = ZQNewHandle(8);
  uint8_t state = 0xFF;
  void* first = ZQLock(h, &state);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(ZQIsHandleLocked(h), 1);
  // Setting the purgeable flag between the two locks shows that ZQLock hands back the flags as
  // they stood before the call: 0 the first time, locked and purgeable the second.
  ZQPurge(h);
  void* second = ZQLock(h, &state);
  EXPECT_EQ(state, kZQMemLocked | kZQMemPurgeable);  // the flags before this lock
  EXPECT_EQ(first, second);
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].lockCount, 2);
  ZQUnLock(h, state);
  EXPECT_EQ(ZQIsHandleLocked(h), 1);
  // The state passed in still has the locked bit set, yet this unlock releases the handle. The
  // count decides, going from 2 to 1 to 0, and not the state given back.
  ZQUnLock(h, state);
  EXPECT_EQ(ZQIsHandleLocked(h), 0);
  EXPECT_NE(ZQLock(h, nullptr), nullptr);  // a null state pointer is allowed
  ZQUnLock(h, 0);
  ZQDispose(&h);
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(tracebacks, 0);
}

TEST_F(ZQMemTest, UnlockingAnUnlockedHandleReportsBadRefcount) {
  ZQHandle h = ZQNewHandle(8);
  ZQUnLock(h, 0);
  EXPECT_EQ(TakeReports(),
            Texts{"Error: Attempt to unlock handle (" + Hex8(h) + ") with bad refcount (0)."});
  EXPECT_EQ(tracebacks, 1);
  // The refused unlock must leave the count at 0; if it went below, later locks and unlocks would
  // no longer balance.
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].lockCount, 0);
  EXPECT_EQ(ZQIsHandleLocked(h), 0);
  ZQDispose(&h);
}

TEST_F(ZQMemTest, DoubleLockIsReportedOnlyWithHeapLocks) {
  ZQHandle h = ZQNewHandle(8);
  uint8_t state;
  void* p = ZQLock(h, &state);
  ASSERT_NE(p, nullptr);
  // The row remembers the caller that took the first lock. Later locks must not overwrite it,
  // because the report for a double lock names that caller.
  const uintptr_t locker = gpTagTable[h & 0xFFFFFu].firstLocker;
  EXPECT_NE(locker, 0u);

  EXPECT_EQ(ZQLock(h, &state), p);  // HeapLocks 0: granted quietly
  EXPECT_TRUE(TakeReports().empty());

  ZQMemSetSwitchesForTests(1, 0, 1);  // HeapLocks on, tracebacks off
  EXPECT_EQ(ZQLock(h, &state), p);    // still granted
  EXPECT_EQ(TakeReports(),
            Texts{"Error: Attempt to lock an already locked handle (" + Hex8(h) + ")."});
  ASSERT_EQ(functionReports.size(), 1u);
  EXPECT_EQ(functionReports[0].prefix, "Handle was locked by: ");
  EXPECT_EQ(functionReports[0].address, locker);  // the first locker, not this one
  EXPECT_TRUE(functionReports[0].bareName);
  EXPECT_EQ(tracebacks, 1);  // always, in this case
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].lockCount, 3);
  // The reported lock was granted too, so with the quiet one and the first there are three to give
  // back.
  for (int i = 0; i < 3; ++i) ZQUnLock(h, state);
  EXPECT_EQ(ZQIsHandleLocked(h), 0);
  ZQDispose(&h);
}

// ---- Invalid handles ----

TEST_F(ZQMemTest, InvalidHandleValuesAreReportedAndRefused) {
  // A freed handle, and an unowned one (its row reused by another handle).
  ZQHandle old = ZQNewHandle(4);
  // The most recently freed row is handed out first, so freeing old and allocating live puts two
  // values with different sequences on one row. The freed handle has to be made after live, or
  // live would have taken its row.
  const ZQHandle unowned = old;
  ZQDispose(&old);
  ZQHandle live = ZQNewHandle(4);  // takes the row `unowned` named
  ASSERT_EQ(live & 0xFFFFFu, unowned & 0xFFFFFu);
  ZQHandle freed = ZQNewHandle(4);
  const ZQHandle freedValue = freed;
  ZQDispose(&freed);  // its row stays free: nothing below makes a handle
  // Lies in the valid range of values but past the last row: with 256 rows it is 0x50000000 + 261
  // = 0x50000105.
  const ZQHandle beyondTable = kZQHandleBase + (gNumTableEntries + 5);

  struct Row {
    ZQHandle value;
    // A printf format: rows whose value is computed at run time use %s, the others spell the value
    // out, and snprintf then ignores the extra argument.
    const char* report;
  };
  // 0x4FFFFFFF and 0x60000000 lie just outside the range 0x50000000 to 0x5FFFFFFF, so they are
  // refused as values. 0x5FFFFFFF is inside it, but its low 20 bits, 0xFFFFF, name no row, so the
  // report speaks of an index.
  const Row rows[] = {
      {0x12345678u, "Error: Attempt to use invalid handle value (12345678)."},
      {0x4FFFFFFFu, "Error: Attempt to use invalid handle value (4FFFFFFF)."},
      {0x60000000u, "Error: Attempt to use invalid handle value (60000000)."},
      {0xFFFFFFFFu, "Error: Attempt to use invalid handle value (FFFFFFFF)."},
      {beyondTable, "Error: Attempt to use invalid handle index (%s)."},
      {0x5FFFFFFFu, "Error: Attempt to use invalid handle index (5FFFFFFF)."},  // the no-row
      {freedValue, "Error: Attempt to use freed handle (%s)."},
      {unowned, "Error: Attempt to use an unowned handle (%s)."},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const ZQHandle h = rows[i].value;
    char expected[128];
    std::snprintf(expected, sizeof expected, rows[i].report, Hex8(h).c_str());
    reports.clear();
    tracebacks = 0;
    const int32_t live0 = gAllocationCount;
    // An arbitrary pattern that shows whether a refused lock writes to the caller's state; it must
    // not.
    uint8_t state = 0x5A;

    EXPECT_EQ(ZQLock(h, &state), nullptr);
    EXPECT_EQ(state, 0x5A);
    EXPECT_EQ(ZQGetHandleSize(h), 0u);
    EXPECT_EQ(ZQSetHandleSize(h, 10), kZQMemBadHandle);
    EXPECT_EQ(ZQReallocHandle(h, 10), kZQMemBadHandle);
    EXPECT_EQ(ZQIsHandleLocked(h), 0);
    EXPECT_EQ(ZQIsPurged(h), 0);
    ZQPurge(h);
    ZQNoPurge(h);
    EXPECT_EQ(ZQCopyHandle(h), 0u);
    EXPECT_EQ(ZQPtrToXHandle("abc", h, 3), kZQMemBadHandle);
    EXPECT_EQ(ZQPtrAndHandle("abc", h, 3), kZQMemBadHandle);
    char buffer[4];
    uint32_t length = 4;
    EXPECT_EQ(ZQHandleToPtr(h, buffer, &length), kZQMemBadHandle);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(ZQDeleteFromHandle(h, 0, 1), -1);
    ZQHandle variable = h;
    ZQDispose(&variable);
    EXPECT_EQ(variable, h);  // keeps its value
    EXPECT_EQ(gAllocationCount, live0);

    // Every one of the 14 calls above reported the same line once, each followed by a traceback.
    const Texts got = TakeReports();
    EXPECT_EQ(got, Texts(14, expected));
    EXPECT_EQ(tracebacks, 14);

    // Kept apart from the calls counted above because an invalid handle gives two lines here: the
    // general one and then one of its own.
    ZQUnLock(h, 0);
    const Texts expectedUnlock{expected,
                               "Error: Attempt to unlock invalid handle (" + Hex8(h) + ")."};
    EXPECT_EQ(TakeReports(), expectedUnlock);
  }
  ZQDispose(&live);
}

TEST_F(ZQMemTest, ZeroIsQuietWhereAllowed) {
  ZQHandle zero = 0;
  EXPECT_EQ(ZQLock(0, nullptr), nullptr);
  EXPECT_EQ(ZQGetHandleSize(0), 0u);
  ZQDispose(&zero);
  ZQDispose(nullptr);
  EXPECT_TRUE(TakeReports().empty());
  // Elsewhere 0 is an invalid value like any other.
  EXPECT_EQ(ZQSetHandleSize(0, 1), kZQMemBadHandle);
  EXPECT_EQ(TakeReports(), Texts{"Error: Attempt to use invalid handle value (00000000)."});
}

TEST_F(ZQMemTest, TracebacksFollowTheSwitch) {
  // The middle switch suppresses the traceback while the report itself still appears.
  ZQMemSetSwitchesForTests(1, 0, 0);
  EXPECT_EQ(ZQGetHandleSize(0x12345678u), 0u);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(tracebacks, 0);
}

// ---- Dispose ----

TEST_F(ZQMemTest, DisposeZeroesTheVariableAndFreedValueIsStale) {
  ZQHandle h = ZQNewHandle(16);
  // Disposing zeroes only the variable passed in, so this copy keeps the old value. It is reported
  // as freed as long as its row stays free; once another handle took the row, the report would
  // call it unowned instead.
  const ZQHandle copy = h;
  uint8_t state;
  ASSERT_NE(ZQLock(h, &state), nullptr);
  ZQDispose(&h);  // disposing a locked handle is allowed
  EXPECT_EQ(h, 0u);
  EXPECT_TRUE(TakeReports().empty());
  ZQHandle again = copy;
  ZQDispose(&again);  // a second dispose through another variable
  EXPECT_EQ(again, copy);
  EXPECT_EQ(TakeReports(), Texts{"Error: Attempt to use freed handle (" + Hex8(copy) + ")."});
  EXPECT_EQ(ZQLock(copy, &state), nullptr);  // lock after dispose
  EXPECT_EQ(TakeReports(), Texts{"Error: Attempt to use freed handle (" + Hex8(copy) + ")."});
}

// ---- Resizing ----

TEST_F(ZQMemTest, SetHandleSizeKeepsTheContents) {
  struct Row {
    uint32_t from, to;
  };
  // Covers growing, shrinking, an unchanged size and both ways through 0. A handle that starts at
  // size 0 skips the fill loop, so nothing is written to the shared zero block.
  const Row rows[] = {{10, 20}, {20, 5}, {10, 10}, {10, 0}, {0, 10}, {1, 100000}, {100000, 1}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ZQHandle h = ZQNewHandle(rows[i].from);
    uint8_t state;
    auto* p = static_cast<unsigned char*>(ZQLock(h, &state));
    // Neighbouring bytes differ and the first one is 1, so contents that were shifted, or replaced
    // by zeros, would not match after the resize.
    for (uint32_t b = 0; b < rows[i].from; ++b) p[b] = static_cast<unsigned char>(b * 7 + 1);
    ZQUnLock(h, state);
    EXPECT_EQ(ZQSetHandleSize(h, rows[i].to), 0);
    EXPECT_EQ(ZQGetHandleSize(h), rows[i].to);
    EXPECT_EQ(gpTagTable[h & 0xFFFFFu].allocated, rows[i].to);
    // A handle resized to 0 while unlocked gives up its block, so the pointer in its row is null
    // exactly when the new size is 0.
    EXPECT_EQ(gpTagTable[h & 0xFFFFFu].block == nullptr, rows[i].to == 0);
    p = static_cast<unsigned char*>(ZQLock(h, &state));
    const uint32_t kept = std::min(rows[i].from, rows[i].to);
    for (uint32_t b = 0; b < kept; ++b) ASSERT_EQ(p[b], static_cast<unsigned char>(b * 7 + 1));
    if (rows[i].to > 0) p[rows[i].to - 1] = 0;  // the whole new size is usable
    ZQUnLock(h, state);
    ZQDispose(&h);
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ZQMemTest, GrowFailureReportsAndKeepsTheHandle) {
  ZQHandle h = ZQNewHandle(10);
  uint8_t state;
  std::memcpy(ZQLock(h, &state), "0123456789", 10);
  ZQUnLock(h, state);
  void* block = gpTagTable[h & 0xFFFFFu].block;

  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQSetHandleSize(h, 100), kZQMemFull);
  const Texts got = TakeReports();
  // One failure produces two lines, the failed growth and the memory figures, but a single
  // traceback. Size, block address and contents must all be as before.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "Error: Attempt to grow handle (" + Hex8(h) + ") from 10 to 100 failed.");
  // Searching backwards from position 0 finds the text only at the very start, so this is a prefix
  // test. The figures differ from machine to machine, so just the labels are checked.
  EXPECT_EQ(got[1].rfind("Memory available: App=", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(", Virt="), std::string::npos);
  EXPECT_NE(got[1].find(", Phys="), std::string::npos);
  EXPECT_NE(got[1].find(", Addr="), std::string::npos);
  EXPECT_EQ(tracebacks, 1);
  EXPECT_EQ(ZQGetHandleSize(h), 10u);
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].block, block);
  EXPECT_EQ(std::memcmp(ZQLock(h, &state), "0123456789", 10), 0);
  ZQUnLock(h, state);

  // A purged handle whose new block cannot be had stays purged.
  ZQPurge(h);
  EXPECT_EQ(ZQPurgeMem(1), 1);
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQReallocHandle(h, 10), kZQMemFull);
  EXPECT_EQ(ZQIsPurged(h), 1);
  ZQDispose(&h);
}

// Resizing a locked handle is reported and never moves or frees the block the lock holder uses.
TEST_F(ZQMemTest, LockedHandleShrinksInPlace) {
  ZQHandle h = ZQNewHandle(64);
  uint8_t state;
  auto* p = static_cast<unsigned char*>(ZQLock(h, &state));
  std::memset(p, 0x11, 64);
  // The call succeeds although it is reported: the recorded size drops to 16 while the block stays
  // where it is, because the caller still holds p.
  EXPECT_EQ(ZQSetHandleSize(h, 16), 0);
  EXPECT_EQ(TakeReports(),
            Texts{"Error: Attempt to resize a locked (1) handle (" + Hex8(h) + ")."});
  EXPECT_EQ(tracebacks, 1);
  EXPECT_EQ(ZQGetHandleSize(h), 16u);
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].block, p);
  EXPECT_EQ(p[15], 0x11);  // still ours (ASan would see a freed block)

  // An unlocked handle would lose its block here. With a lock held the block must outlive even a
  // size of 0, or p would dangle.
  EXPECT_EQ(ZQSetHandleSize(h, 0), 0);  // to 0: the block stays
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].block, p);
  EXPECT_EQ(ZQGetHandleSize(h), 0u);
  EXPECT_EQ(p[0], 0x11);
  ZQUnLock(h, state);
  // Drops the report from the resize to 0, so that the check below sees just what the unlocked
  // resize causes.
  TakeReports();

  EXPECT_EQ(ZQSetHandleSize(h, 32), 0);  // unlocked: may move again
  EXPECT_EQ(ZQGetHandleSize(h), 32u);
  EXPECT_TRUE(TakeReports().empty());
  ZQDispose(&h);
}

TEST_F(ZQMemTest, LockedHandleGrowsOnlyInPlace) {
  ZQHandle h = ZQNewHandle(10);
  uint8_t state;
  auto* p = static_cast<unsigned char*>(ZQLock(h, &state));
  std::memcpy(p, "abcdefghij", 10);
  // The allocator may give more than was asked for. If 10 bytes come with 24 usable ones, the
  // handle can grow by 14 without moving, and the refused size below is 24 + 4096 = 4120.
  const size_t room = malloc_usable_size(p);

  // Past the allocator's block: refused, nothing changes.
  const auto past = static_cast<uint32_t>(room + 4096);
  EXPECT_EQ(ZQSetHandleSize(h, past), kZQMemFull);
  EXPECT_EQ(TakeReports().size(), 3u);  // locked, grow failed, memory available
  EXPECT_EQ(ZQGetHandleSize(h), 10u);
  EXPECT_EQ(gpTagTable[h & 0xFFFFFu].block, p);
  EXPECT_EQ(std::memcmp(p, "abcdefghij", 10), 0);
  EXPECT_EQ(ZQReallocHandle(h, past), kZQMemFull);
  EXPECT_EQ(ZQGetHandleSize(h), 10u);
  TakeReports();

  // Into room the block already has (glibc rounds up; ASan's allocator gives none).
  if (room > 10) {
    EXPECT_EQ(ZQSetHandleSize(h, static_cast<uint32_t>(room)), 0);
    EXPECT_EQ(gpTagTable[h & 0xFFFFFu].block, p);
    EXPECT_EQ(ZQGetHandleSize(h), room);
    p[room - 1] = 1;
    EXPECT_EQ(TakeReports().size(), 1u);  // only the locked-resize report
  }
  ZQUnLock(h, state);
  EXPECT_EQ(ZQSetHandleSize(h, past), 0);  // unlocked: grows anywhere
  p = static_cast<unsigned char*>(ZQLock(h, &state));
  EXPECT_EQ(std::memcmp(p, "abcdefghij", 10), 0);
  p[past - 1] = 2;
  ZQUnLock(h, state);
  ZQDispose(&h);
}

// ---- Purging ----

TEST_F(ZQMemTest, PurgeAndRealloc) {
  ZQHandle purgeable = ZQNewHandle(100);
  ZQHandle lockedOne = ZQNewHandle(1000);
  ZQHandle plain = ZQNewHandle(1000);
  ZQPurge(purgeable);
  // Marked purgeable like the first one but locked below, so the purge has to skip it: a lock
  // outweighs the flag.
  ZQPurge(lockedOne);
  uint8_t state;
  void* held = ZQLock(lockedOne, &state);

  // The answer tells whether the requested number of bytes was reached, not whether anything was
  // freed. 100 is less than 101, so it is 0 even though the block is gone.
  EXPECT_EQ(ZQPurgeMem(101), 0);  // only the 100 bytes were freed
  EXPECT_EQ(ZQIsPurged(purgeable), 1);
  EXPECT_EQ(ZQIsPurged(lockedOne), 0);
  EXPECT_EQ(ZQIsPurged(plain), 0);
  EXPECT_EQ(ZQGetHandleSize(purgeable), 100u);  // the size is kept
  EXPECT_EQ(gpTagTable[purgeable & 0xFFFFFu].block, nullptr);
  EXPECT_EQ(ZQPurgeMem(0), 1);  // nothing left to purge, and nothing needed

  EXPECT_EQ(ZQLock(purgeable, &state), nullptr);
  // Unlike a lock on an invalid handle, which leaves the caller's state alone, a lock on a purged
  // one still fills it in before giving null.
  EXPECT_EQ(state, kZQMemPurgeable | kZQMemPurged);
  EXPECT_EQ(TakeReports(),
            Texts{"Error: Attempt to lock purged handle (" + Hex8(purgeable) + ")."});
  EXPECT_EQ(tracebacks, 1);
  EXPECT_EQ(ZQCopyHandle(purgeable), 0u);
  uint32_t length = 10;
  char buffer[10];
  EXPECT_EQ(ZQHandleToPtr(purgeable, buffer, &length), kZQMemBadHandle);
  // The copy and the transfer out of a purged handle also report; those lines are dropped so that
  // the final check covers just the steps after this one.
  TakeReports();

  // Gives the purged handle a new block and clears the purged flag but not the purgeable one,
  // which is why the purge further down can take it again.
  EXPECT_EQ(ZQReallocHandle(purgeable, 100), 0);
  EXPECT_EQ(ZQIsPurged(purgeable), 0);
  auto* p = static_cast<unsigned char*>(ZQLock(purgeable, &state));
  ASSERT_NE(p, nullptr);
  p[99] = 1;
  ZQUnLock(purgeable, state);
  EXPECT_EQ(ZQPurgeMem(100), 1);  // still purgeable: purged again
  EXPECT_EQ(ZQIsPurged(purgeable), 1);

  // The flag is removed while the lock still protects the block. After the unlock a purge finds
  // nothing to free: purgeable is purged already and plain was never marked.
  ZQNoPurge(lockedOne);
  ZQUnLock(lockedOne, state);
  EXPECT_EQ(ZQPurgeMem(1), 0);
  EXPECT_EQ(ZQIsPurged(lockedOne), 0);
  EXPECT_NE(held, nullptr);
  EXPECT_TRUE(TakeReports().empty());
  ZQDispose(&purgeable);
  ZQDispose(&lockedOne);
  ZQDispose(&plain);
}

// ---- Copying in and out ----

TEST_F(ZQMemTest, CopyAndPointerTransfers) {
  ZQHandle h = 0;
  EXPECT_EQ(ZQPtrToHandle("hello", &h, 5), 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(ZQPtrAndHandle(", world", h, 7), 0);
  EXPECT_EQ(ZQGetHandleSize(h), 12u);

  ZQHandle copy = ZQCopyHandle(h);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, h);
  char text[32] = {};
  // The length works both ways: the room in the buffer goes in and the number of bytes copied
  // comes out, here 32 and then 12. The copy adds no terminator to the count; the zeroed buffer is
  // what makes text a proper string.
  uint32_t length = sizeof text;
  EXPECT_EQ(ZQHandleToPtr(copy, text, &length), 0);
  EXPECT_EQ(length, 12u);
  EXPECT_STREQ(text, "hello, world");
  EXPECT_EQ(ZQIsHandleLocked(h), 0);  // the copy's lock was given back

  // Too little room is no error: the copy stops at four bytes and still answers 0, so a caller has
  // to compare the length with the handle's size to notice the cut.
  length = 4;
  std::memset(text, 0, sizeof text);
  EXPECT_EQ(ZQHandleToPtr(h, text, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_STREQ(text, "hell");

  // Replaces the contents instead of adding to them, so the size falls from 12 to 2.
  EXPECT_EQ(ZQPtrToXHandle("xy", h, 2), 0);
  EXPECT_EQ(ZQGetHandleSize(h), 2u);
  length = sizeof text;
  EXPECT_EQ(ZQHandleToPtr(h, text, &length), 0);
  EXPECT_EQ(std::string(text, length), "xy");
  EXPECT_EQ(ZQHandleToPtr(h, text, nullptr), kZQMemBadHandle);

  ZQHandle empty = 0;
  EXPECT_EQ(ZQPtrToHandle(nullptr, &empty, 3), 0);  // no source: size only
  EXPECT_EQ(ZQGetHandleSize(empty), 3u);
  EXPECT_EQ(ZQPtrAndHandle(nullptr, empty, 2), 0);
  EXPECT_EQ(ZQGetHandleSize(empty), 5u);
  // 5 + 4294967295 does not fit in 32 bits and would wrap around to 4, so the request has to be
  // refused before the size changes or a byte of the source is read.
  EXPECT_EQ(ZQPtrAndHandle("z", empty, UINT32_MAX), kZQMemFull);  // past 4 GB
  EXPECT_EQ(ZQGetHandleSize(empty), 5u);

  ZQMemFailNextAllocations(1);
  // Starts out non-zero to show that a failed call clears the caller's variable and does not leave
  // an old value that might pass for a handle.
  ZQHandle none = 0x5555u;
  EXPECT_EQ(ZQPtrToHandle("abc", &none, 3), kZQMemFull);
  EXPECT_EQ(none, 0u);
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQCopyHandle(h), 0u);
  // The source is locked for copying, so that lock has to be given back on the failure path as
  // well.
  EXPECT_EQ(ZQIsHandleLocked(h), 0);
  // Running out of memory in these calls, or passing the 4 GB limit, is told by the return value
  // alone, unlike a failed ZQSetHandleSize, which also reports.
  EXPECT_TRUE(TakeReports().empty());

  ZQDispose(&h);
  ZQDispose(&copy);
  ZQDispose(&empty);
}

TEST_F(ZQMemTest, DeleteFromHandle) {
  struct Row {
    uint32_t offset, count;
    const char* left;
  };
  const Row rows[] = {
      {2, 3, "0156789"},   // the documented case: bytes 0-1 and 5-9 in 7 bytes
      {0, 10, ""},         // everything
      {0, 1, "123456789"},
      {9, 1, "012345678"},
      {8, 5, "01234567"},  // the count is cut at the end
      {10, 1, "0123456789"},  // at the end: nothing
      {20, 1, "0123456789"},  // past the end: nothing
      {4, 0, "0123456789"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ZQHandle h = 0;
    ASSERT_EQ(ZQPtrToHandle("0123456789", &h, 10), 0);
    // Answers 0 for every row here, even with an offset past the end; -1 is what an invalid handle
    // gets. For offset 8 and count 5 just bytes 8 and 9 exist, so two are removed and eight
    // remain.
    EXPECT_EQ(ZQDeleteFromHandle(h, rows[i].offset, rows[i].count), 0);
    char text[16];
    uint32_t length = sizeof text;
    ASSERT_EQ(ZQHandleToPtr(h, text, &length), 0);
    EXPECT_EQ(std::string(text, length), rows[i].left);
    EXPECT_EQ(ZQGetHandleSize(h), std::strlen(rows[i].left));
    EXPECT_EQ(ZQIsHandleLocked(h), 0);
    ZQDispose(&h);
  }
  EXPECT_TRUE(TakeReports().empty());
}

// ---- Plain blocks ----

TEST_F(ZQMemTest, NewPtrAndDisposPtr) {
  auto* p = static_cast<char*>(ZQNewPtr(40));
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 40);
  const auto address = reinterpret_cast<uintptr_t>(p);
  // The module tracks the span of addresses it has handed out, with a margin of 0x10000 bytes at
  // either end. The comparisons are one-sided because other blocks may have widened the span
  // further.
  EXPECT_LE(gMinHeapAddr, address - 0x10000);
  EXPECT_GE(gMaxHeapAddr, address + 40 + 0x10000);
  ZQDisposePtr(&p);
  EXPECT_EQ(p, nullptr);
  ZQDisposePtr(&p);  // null: nothing
  ZQDisposPtr(nullptr);
  // A request for 0 bytes yields a real, non-null block that has to be freed like the others.
  void* q = ZQNewPtr(0);
  EXPECT_NE(q, nullptr);
  ZQDisposePtr(&q);
  EXPECT_EQ(q, nullptr);
  EXPECT_TRUE(TakeReports().empty());

  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQNewPtr(10), nullptr);
}

TEST_F(ZQMemTest, ForeignPointersAreReportedAndNotFreed) {
  int onStack = 0;
  void* fromMalloc = std::malloc(16);
  char* block = static_cast<char*>(ZQNewPtr(16));
  char* freedBlock = static_cast<char*>(ZQNewPtr(16));
  // No ZQNewPtr call may come between this and the loop: it could return the same address, and the
  // pointer would then be valid again.
  ZQDisposPtr(freedBlock);

  void* const rows[] = {
      reinterpret_cast<void*>(0x10),   // below 0x1000
      reinterpret_cast<void*>(0xFFF),  // the last refused low address
      &onStack,                        // canonical, but no block of ours
      fromMalloc,                      // another allocator's block
      block + 1,                       // inside one of our blocks
      freedBlock,                      // already freed
      reinterpret_cast<void*>(0x0000800000000000ull),  // not a user address
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    reports.clear();
    tracebacks = 0;
    // Heap checks are at level 1, where ZQCheckHeapPointer accepts the address of a stack
    // variable. That pointer is still refused, so disposal must also depend on whether the address
    // is the start of a live block of the module.
    ZQDisposPtr(rows[i]);
    EXPECT_EQ(TakeReports(),
              Texts{"Error: Attempt to free invalid pointer (" + PointerText(rows[i]) + ")."});
    EXPECT_EQ(reports.size(), 0u);
    EXPECT_EQ(tracebacks, 1);
  }
  std::free(fromMalloc);
  ZQDisposPtr(block);  // the block itself is still ours to free
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ZQMemTest, InvalidPointerReportKeepsItsFormat) {
  ZQDisposPtr(reinterpret_cast<void*>(0x20));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].format, "Error: Attempt to free invalid pointer (%p).");
}

// Pages with chosen access, to test the readable / writable levels.
class Pages {
 public:
  // Maps the four pages together and then changes their access one by one, so they are adjacent
  // and a range can run from one kind of page into the next.
  Pages() {
    size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 4 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // page 0 read-write, page 1 read-only, page 2 no access, page 3 unmapped
    mprotect(base_ + size_, size_, PROT_READ);
    mprotect(base_ + 2 * size_, size_, PROT_NONE);
    munmap(base_ + 3 * size_, size_);
  }
  // Unmaps three pages, not four: the last was given back in the constructor, and its address may
  // since belong to another mapping.
  ~Pages() { munmap(base_, 3 * size_); }
  char* Page(int n) const { return base_ + n * size_; }
  size_t Size() const { return size_; }

 private:
  char* base_;
  size_t size_;
};

TEST_F(ZQMemTest, CheckHeapPointerLevels) {
  Pages pages;
  ASSERT_NE(pages.Page(0), MAP_FAILED);
  const uint32_t page = static_cast<uint32_t>(pages.Size());
  char* block = static_cast<char*>(ZQNewPtr(64));
  int onStack = 0;

  struct Row {
    const void* pointer;
    uint32_t length;
    // The index is the level plus 1. Levels -1 and 0 accept everything; 1 refuses addresses
    // outside user space, 2 also memory that cannot be read, 3 memory that cannot be written, and
    // 4 addresses outside the span. Each level keeps the checks below it, so a row that drops to 0
    // stays there. A -1 marks a result that is not checked.
    int expected[7];  // for levels -1, 0, 1, 2, 3, 4, 5
  };
  // The range from 0x00007FFFFFFFFFF0 has 16 bytes left below 0x0000800000000000, so a length of
  // 32 runs over the end. The row starting two bytes before the end of page 1 has two bytes on
  // either side of the boundary, which tests that the whole range is examined and not just its
  // start.
  const Row rows[] = {
      {reinterpret_cast<void*>(0x10), 1, {1, 1, 0, 0, 0, 0, 0}},
      {reinterpret_cast<void*>(0xFFF), 1, {1, 1, 0, 0, 0, 0, 0}},
      {nullptr, 0, {1, 1, 0, 0, 0, 0, 0}},
      {reinterpret_cast<void*>(0x00007FFFFFFFFFF0ull), 32, {1, 1, 0, 0, 0, 0, 0}},  // runs over
      {reinterpret_cast<void*>(0xFFFF800000000000ull), 1, {1, 1, 0, 0, 0, 0, 0}},   // kernel
      {block, 64, {1, 1, 1, 1, 1, 1, 1}},
      {block, 0, {1, 1, 1, 1, 1, 1, 1}},
      {pages.Page(0), page, {1, 1, 1, 1, 1, 0, 0}},      // outside the ZQNewPtr span
      {pages.Page(1), page, {1, 1, 1, 1, 0, 0, 0}},      // read-only
      {pages.Page(0), 2 * page, {1, 1, 1, 1, 0, 0, 0}},  // read-write then read-only
      {pages.Page(1) + page - 2, 4, {1, 1, 1, 0, 0, 0, 0}},  // runs into the page without access
      {pages.Page(2), 1, {1, 1, 1, 0, 0, 0, 0}},  // no access
      {pages.Page(3), 1, {1, 1, 1, 0, 0, 0, 0}},  // not mapped
      {&onStack, 4, {1, 1, 1, 1, 1, -1, -1}},     // level 4: depends on where the stack is
  };
  const int32_t levels[] = {-1, 0, 1, 2, 3, 4, 5};
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (size_t l = 0; l < std::size(levels); ++l) {
      if (rows[i].expected[l] < 0) continue;
      SCOPED_TRACE("row " + std::to_string(i) + " level " + std::to_string(levels[l]));
      ZQMemSetSwitchesForTests(levels[l], 1, 0);
      EXPECT_EQ(ZQCheckHeapPointer(rows[i].pointer, rows[i].length), rows[i].expected[l]);
    }
  }
  // Back to level 1 before the block is freed, because level 5 would report the freeing and the
  // list must be empty at the end.
  ZQMemSetSwitchesForTests(1, 1, 0);
  ZQDisposPtr(block);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ZQMemTest, PointerOutsideTheSpanIsNotFreedAtLevel4) {
  ZQMemSetSwitchesForTests(4, 1, 0);
  Pages pages;
  ZQDisposPtr(pages.Page(0));
  EXPECT_EQ(TakeReports(),
            Texts{"Error: Attempt to free invalid pointer (" + PointerText(pages.Page(0)) + ")."});
  // ZQNewPtr extends the span where needed, so its own block passes the level 4 check and is freed
  // without a report.
  void* block = ZQNewPtr(8);
  ZQDisposPtr(block);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ZQMemTest, Level5ReportsEveryBlock) {
  ZQMemSetSwitchesForTests(5, 1, 0);
  void* block = ZQNewPtr(24);
  ZQDisposPtr(block);
  const Texts expected{"ZQAMEM: Allocated 24 bytes at " + PointerText(block) + ".",
                       "ZQAMEM: Freeing memory at " + PointerText(block) + "."};
  EXPECT_EQ(TakeReports(), expected);
}

// A reporter that allocates and frees while reporting must not make the reports recurse.
void AllocatingReporter(int errorCode, int flag, const char* format, va_list args) {
  // Captures first, so the outer report is stored ahead of those that the scratch block causes.
  CaptureReport(errorCode, flag, format, args);
  void* scratch = ZQNewPtr(8);
  ZQDisposPtr(scratch);
}

TEST_F(ZQMemTest, Level5ReportsDoNotRecurse) {
  ZQMemSetSwitchesForTests(5, 1, 0);
  ZQTaskSetReporter(AllocatingReporter);
  void* block = ZQNewPtr(24);
  // The allocation report; inside it the scratch block's free is reported, and inside that the
  // second scratch block's allocation is not (its report is already under way).
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].format, "ZQAMEM: Allocated %lu bytes at %p.");
  EXPECT_EQ(reports[1].format, "ZQAMEM: Freeing memory at %p.");
  reports.clear();
  // The mirror image of the allocation above. The free is reported; inside that report the scratch
  // block's allocation is reported once, and whatever happens inside the second report is silent
  // because both kinds are then under way. The scratch block's own free is silent for the same
  // reason.
  ZQDisposPtr(block);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].format, "ZQAMEM: Freeing memory at %p.");
  EXPECT_EQ(reports[1].format, "ZQAMEM: Allocated %lu bytes at %p.");
  ZQTaskSetReporter(CaptureReport);
}

TEST_F(ZQMemTest, DisposePtrTemplateNullsTypedPointers) {
  auto* text = static_cast<char*>(ZQNewPtr(6));
  std::memcpy(text, "hello", 6);
  ZQDisposePtr(&text);
  EXPECT_EQ(text, nullptr);
  // The template must also accept the address of a pointer to const, without a cast by the caller.
  const char* constText = static_cast<const char*>(ZQNewPtr(4));
  ZQDisposePtr(&constText);
  EXPECT_EQ(constText, nullptr);
  EXPECT_TRUE(TakeReports().empty());
}

// ---- Switches ----

TEST_F(ZQMemTest, SwitchesAreReadAtTheFirstAllocation) {
  // Undoes the fixture's explicit settings: after a reset the switches are unread, which a level
  // of -1 marks.
  ZQMemResetForTests();
  EXPECT_EQ(gHeapChecks, -1);
  EXPECT_EQ(ZQCheckHeapPointer(reinterpret_cast<void*>(0x10), 1), 1);  // unread: all pass
  void* block = ZQNewPtr(1);
  // No INI value in the test home: the defaults.
  EXPECT_EQ(gHeapChecks, 1);
  EXPECT_EQ(gHeapTracebacks, 1);
  EXPECT_EQ(gHeapLocks, 0);
  EXPECT_EQ(ZQCheckHeapPointer(reinterpret_cast<void*>(0x10), 1), 0);
  ZQDisposPtr(block);

  // A second reset shows that creating a handle triggers the reading of the switches just as a
  // plain block does.
  ZQMemResetForTests();
  ZQHandle h = ZQNewHandle(1);
  EXPECT_EQ(gHeapChecks, 1);
  ZQDispose(&h);
}

TEST_F(ZQMemTest, SwitchesComeFromTheIniFile) {
  struct Row {
    const char* ini;
    int32_t checks, tracebacks, locks;
  };
  const Row rows[] = {
      {"[Debug]\r\nHeapChecks=3\r\nHeapLocks=1\r\n", 3, 1, 1},
      {"[Debug]\r\nHeapChecks=0\r\n", 0, 0, 0},  // tracebacks default to off without checks
      {"[Debug]\r\nHeapChecks=0\r\nHeapTracebacks=1\r\n", 0, 1, 0},
      {"[Debug]\r\nHeapChecks=5\r\nHeapTracebacks=0\r\n", 5, 0, 0},
      {"[Other]\r\nHeapChecks=4\r\n", 1, 1, 0},  // another section: the defaults
  };
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zqmem_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "QVSZEL.INI").string();
  // gpInifile is a plain pointer and is set to the buffer of path below, so it has to be restored
  // before path goes out of scope.
  const char* const savedIni = gpInifile;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the module opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << rows[i].ini;
    gpInifile = path.c_str();
    // The reset has to come before the allocation: it makes the module forget the switches of the
    // previous row, and the allocation then reads them from the new file.
    ZQMemResetForTests();
    void* block = ZQNewPtr(1);
    gpInifile = savedIni;
    EXPECT_EQ(gHeapChecks, rows[i].checks);
    EXPECT_EQ(gHeapTracebacks, rows[i].tracebacks);
    EXPECT_EQ(gHeapLocks, rows[i].locks);
    ZQDisposPtr(block);
  }
  // Read once: a changed file is not read again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "[Debug]\r\nHeapChecks=2\r\n";
  gpInifile = path.c_str();
  // The last row left the check level at its default of 1 and the file now says 2. No reset has
  // happened in between, so the level must still be 1.
  ZQHandle h = ZQNewHandle(1);
  gpInifile = savedIni;
  EXPECT_EQ(gHeapChecks, 1);
  ZQDispose(&h);
  std::filesystem::remove_all(folder);
}

// ---- Private heaps ----

TEST_F(ZQMemTest, PrivateHeaps) {
  const ZQHeap heap = ZQNewHeap(0);
  const ZQHeap other = ZQNewHeap(12345);
  ASSERT_NE(heap, 0u);
  ASSERT_NE(other, 0u);
  EXPECT_NE(heap, other);

  std::vector<char*> blocks;
  for (uint32_t i = 0; i < 50; ++i) {
    // Sizes run from 100 to 149, and each block is filled to its last byte, so a block that came
    // out too small would be overrun here.
    auto* p = static_cast<char*>(ZQHeapNewPtr(heap, 100 + i));
    ASSERT_NE(p, nullptr);
    std::memset(p, static_cast<int>(i), 100 + i);
    blocks.push_back(p);
  }
  void* elsewhere = ZQHeapNewPtr(other, 10);
  EXPECT_EQ(ZQHeapDisposPtr(heap, blocks[0]), 1);
  // A heap frees just the blocks it handed out and still holds. Anything else is answered with 0
  // and left alone, including a block of another heap.
  EXPECT_EQ(ZQHeapDisposPtr(heap, blocks[0]), 0);  // twice
  EXPECT_EQ(ZQHeapDisposPtr(heap, elsewhere), 0);  // the other heap's block
  EXPECT_EQ(ZQHeapDisposPtr(heap, nullptr), 0);
  int onStack = 0;
  EXPECT_EQ(ZQHeapDisposPtr(heap, &onStack), 0);
  EXPECT_EQ(ZQHeapNewPtr(0, 10), nullptr);
  // A heap id is checked before use, so 0 or a made-up value gives null.
  EXPECT_EQ(ZQHeapNewPtr(0x12345678u, 10), nullptr);
  ZQMemFailNextAllocations(1);
  EXPECT_EQ(ZQHeapNewPtr(heap, 10), nullptr);

  ZQDisposHeap(heap);  // frees the other 49 blocks (the leak checker would see them otherwise)
  EXPECT_EQ(ZQHeapNewPtr(heap, 10), nullptr);  // a disposed heap's id is dead
  // The block went with its heap, so the pointer is passed purely as a value; the dead heap id is
  // enough to refuse it.
  EXPECT_EQ(ZQHeapDisposPtr(heap, blocks[1]), 0);
  ZQDisposHeap(heap);  // twice: ignored

  const ZQHeap reused = ZQNewHeap(0);  // may take the same slot, never the same id
  EXPECT_NE(reused, heap);
  EXPECT_NE(reused, 0u);
  // Disposing the first heap and opening a new one must not have touched this heap, whose block
  // can still be freed.
  EXPECT_EQ(ZQHeapDisposPtr(other, elsewhere), 1);
  ZQDisposHeap(other);
  ZQDisposHeap(reused);
  // Private heaps tell of refusals through their return values and leave the reporter alone.
  EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
