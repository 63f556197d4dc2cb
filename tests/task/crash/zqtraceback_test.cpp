// The frame walker and the address scan over stacks built by hand: chains of valid frames,
// depth limits, frame-pointer loops and damaged frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "task/crash/zqtraceback.h"

namespace {

// The walker's output routine gets just the text, so lines are collected in a global. Tests clear
// it before each walk they check.
std::vector<std::string> gLines;
void Collect(const char* text) { gLines.push_back(text); }

volatile int gCodeSink = 0;

// A function of its own (not merged with an identical one) whose second byte is a code address.
__attribute__((noinline, noclone)) void CodeFixture() {
  // The volatile read and write give the function a real body, so the address one byte past its
  // start still lies inside it.
  gCodeSink = gCodeSink + 7;
  asm volatile("" ::: "memory");
}

// A hand-built stack: frame i at words[4 * i] holds the next frame and a return address into
// CodeFixture. The chain has `frames` frames; the last one's return address is 0 (the end).
struct FakeStack {
  // Has room for one frame more than asked, so the last frame's link still points into the vector.
  // The links are addresses of this vector's own storage: resizing it, or copying the structure,
  // would leave them pointing at the old place.
  std::vector<uintptr_t> words;
  explicit FakeStack(size_t frames) : words(4 * (frames + 1), 0) {
    for (size_t i = 0; i < frames; ++i) {
      words[4 * i] = Frame(i + 1);
      // For 5 frames, frames 0 to 3 return into CodeFixture and frame 4 holds 0. With the starting
      // code address this makes 1 + 4 = 5 reported places.
      words[4 * i + 1] = i + 1 < frames ? Code() : 0;
    }
  }
  uintptr_t Frame(size_t i) const { return reinterpret_cast<uintptr_t>(&words[4 * i]); }
  static uintptr_t Code() { return reinterpret_cast<uintptr_t>(&CodeFixture) + 1; }
};

size_t CountPrefix(const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : gLines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(ZQTaskTraceback, ChainLengthsAndLimits) {
  struct Row {
    size_t frames;
    unsigned skip;
    unsigned depth;
    unsigned reported;
  };
  // A depth of unsigned(-1) sets no limit of the caller's own, which leaves the walker's limit of
  // 32. Skipped frames are not reported: 5 - 2 = 3, and skipping more than there are gives 0 and
  // no heading line.
  const Row rows[] = {
      {5, 0, unsigned(-1), 5},
      {40, 0, unsigned(-1), 32},  // the hard limit
      {40, 0, 10, 10},
      {5, 2, unsigned(-1), 3},
      {5, 9, unsigned(-1), 0},    // everything skipped
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    FakeStack stack(rows[i].frames);
    gLines.clear();
    const unsigned n = _ZQTaskTraceback(FakeStack::Code(), stack.Frame(0), stack.Frame(0),
                                        rows[i].skip, nullptr, rows[i].depth, 0, 0, Collect);
    EXPECT_EQ(n, rows[i].reported);
    EXPECT_EQ(CountPrefix(" Traceback is: "), rows[i].reported > 0 ? 1u : 0u);
    // The first place is written on the heading line, so n places give n - 1 further lines. The
    // test for 0 keeps the unsigned subtraction from wrapping round.
    EXPECT_EQ(CountPrefix("  called from: "), rows[i].reported > 0 ? rows[i].reported - 1 : 0u);
    // With nothing reported there may be no first line to look at.
    if (n > 0) {
      EXPECT_NE(gLines[0].find("CodeFixture()"), std::string::npos) << gLines[0];
    }
  }
}

TEST(ZQTaskTraceback, FramePointerLoopEndsTheWalk) {
  FakeStack stack(5);
  // Frames 0, 1 and 2 are still reported before the walker sees that the link does not advance,
  // hence the 3 below.
  stack.words[4 * 2] = stack.Frame(2);  // frame 2 points at itself
  gLines.clear();
  EXPECT_EQ(_ZQTaskTraceback(FakeStack::Code(), stack.Frame(0), stack.Frame(0), 0, nullptr,
                             unsigned(-1), 0, 0, Collect),
            3u);
  ASSERT_FALSE(gLines.empty());
  EXPECT_EQ(gLines.back(), "  (Traceback aborted due to frame pointer loop.)\n");
}

TEST(ZQTaskTraceback, DamagedFrames) {
  struct Row {
    const char* what;
    int withLocals;
    int dumpMemory;
    std::vector<std::string> tail;  // the last lines
  };
  // With locals the damage line is the last one even though the memory dump is switched on.
  // Without locals a further line says that the memory was not dumped.
  const Row rows[] = {
      {"with locals", 1, 1, {"   * Stack frame looks damaged.  Possible buffer overflow.\n"}},
      {"memory not dumped", 0, 0,
       {"   * Stack frame looks damaged.  Possible buffer overflow.\n",
        "   (Stack memory not dumped.)\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(kind);
      FakeStack stack(6);
      // Frame 3's next frame lies below it, or more than 64 KiB above it.
      stack.words[4 * 3] = kind == 0 ? stack.Frame(1) : stack.Frame(4) + 0x20000;
      gZQTaskDumpStackMemory = row.dumpMemory;
      gLines.clear();
      EXPECT_EQ(_ZQTaskTraceback(FakeStack::Code(), stack.Frame(0), stack.Frame(0), 0, nullptr,
                                 unsigned(-1), row.withLocals, 0, Collect),
                4u);
      // Guards the subtraction below, which would wrap round if fewer lines had come than
      // expected.
      ASSERT_GE(gLines.size(), row.tail.size());
      for (size_t i = 0; i < row.tail.size(); ++i) {
        EXPECT_EQ(gLines[gLines.size() - row.tail.size() + i], row.tail[i]);
      }
    }
  }
  // With the dump switched on: the two dumps of 1024 bytes around the stack pointer.
  FakeStack stack(6);
  stack.words[4 * 3] = stack.Frame(1);
  gZQTaskDumpStackMemory = 1;
  gLines.clear();
  _ZQTaskTraceback(FakeStack::Code(), stack.Frame(0), stack.Frame(0), 0, nullptr, unsigned(-1),
                   0, 0, Collect);
  // The switch is global, so it is turned off again before other walks run.
  gZQTaskDumpStackMemory = 0;
  char below[80], above[80];
  // The address in both headings is that of frame 3, the one with the bad link.
  snprintf(below, sizeof below, "   Dumping stack below ESP (%08lX):\n",
           static_cast<unsigned long>(stack.Frame(3)));
  snprintf(above, sizeof above, "   Dumping stack above ESP (%08lX):\n",
           static_cast<unsigned long>(stack.Frame(3)));
  EXPECT_EQ(CountPrefix(below), 1u);
  EXPECT_EQ(CountPrefix(above), 1u);
  // Dump lines start with four spaces and the headings with three, so the headings are not
  // counted: 2 x 1024 / 16 = 128.
  EXPECT_EQ(CountPrefix("    "), 128u);  // 2 x 1024 bytes in lines of 16 (stack memory is readable)
}

TEST(ZQTaskTraceback, AddressScan) {
  // Zeroed words contain no code address, so the first scan must find nothing and say so with its
  // <None> line.
  std::vector<uintptr_t> words(0x8000 / sizeof(uintptr_t), 0);
  gLines.clear();
  EXPECT_EQ(_ZQTaskReportFrameAddresses(reinterpret_cast<uintptr_t>(words.data()), 32, 0x8000,
                                        nullptr, Collect),
            0u);
  EXPECT_EQ(gLines.back(), "    <None>\n");
  // Places 40 code addresses ten words apart. The last is at index 390, well inside the 4096 words
  // scanned on a 64-bit system, so it is the limit of 32 that ends the second scan.
  for (size_t i = 0; i < 40; ++i) words[i * 10] = FakeStack::Code();
  gLines.clear();
  EXPECT_EQ(_ZQTaskReportFrameAddresses(reinterpret_cast<uintptr_t>(words.data()), 32, 0x8000,
                                        nullptr, Collect),
            32u);
  EXPECT_EQ(gLines[0], "\n Other addresses on the stack:\n");
  EXPECT_EQ(CountPrefix("    (anonymous namespace)::CodeFixture()"), 32u);
}

TEST(ZQTaskTraceback, CompactWalk) {
  FakeStack stack(5);
  // The call below passes no array size, so the array has room for the largest number of frames.
  tZQTaskFrame frames[kZQMaxTraceFrames];
  const unsigned n = _ZQTaskGetTraceback(FakeStack::Code(), stack.Frame(0), 1, frames);
  ASSERT_EQ(n, 4u);  // frames 1..4 (frame 4 holds return address 0: the end)
  EXPECT_EQ(frames[0].frame, stack.Frame(1));
  EXPECT_EQ(frames[0].pc, FakeStack::Code());
}

std::string gPrinted;
int CapturePrintf(const char* format, va_list args) {
  char text[2048];
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  // Appends, so a report printed in several calls is collected whole. The test clears the text
  // before each part.
  gPrinted += text;
  return 0;
}

__attribute__((noinline, noclone)) void AskForTraceback() {
  ZQTaskTraceback();
  // Work after the call keeps the compiler from turning it into a jump, which would drop this
  // function's frame from the traceback.
  asm volatile("" ::: "memory");
}

__attribute__((noinline, noclone)) void ReportMyCaller() {
  // The address lies four bytes into AskForTraceback, yet the expected text names the function
  // without an offset.
  ZQTaskReportFunction("called by ", reinterpret_cast<uintptr_t>(&AskForTraceback) + 4, true);
  asm volatile("" ::: "memory");
}

TEST(ZQTaskTraceback, OnDemandTracebackStartsAtTheCaller) {
  ZQTaskInstallTracebacks();
  // Printing is redirected for the whole program, so the old routine is kept and put back at the
  // end of the test.
  int (*saved)(const char*, va_list) = gPrintfHook;
  gPrintfHook = CapturePrintf;
  for (int on : {1, 0}) {
    SCOPED_TRACE(on);
    gZQTaskTracebacks = on;
    gPrinted.clear();
    AskForTraceback();
    if (on) {
      // The walk starts at the function that asked, not inside ZQTaskTraceback. The plus sign is
      // expected because the return address lies past the start of that function.
      EXPECT_EQ(gPrinted.rfind(" Traceback is: (anonymous namespace)::AskForTraceback()+", 0), 0u)
          << gPrinted;
      EXPECT_NE(gPrinted.find("  called from: (anonymous namespace)::ZQTaskTraceback_"
                              "OnDemandTracebackStartsAtTheCaller_Test::TestBody()"),
                std::string::npos)
          << gPrinted;
    } else {
      EXPECT_EQ(gPrinted, "");
    }
  }
  // The fuller report: both walks, starting at its caller.
  gZQTaskTracebacks = 1;
  gPrinted.clear();
  // Called straight from the test, so both walks have to begin at TestBody, the summary before the
  // detailed one. With tracebacks switched off the same call prints nothing.
  ZQTaskTraceback2(1, 0, 3);
  const size_t summary = gPrinted.find("\nSummary Traceback:\n Traceback is: (anonymous namespace)"
                                       "::ZQTaskTraceback_OnDemandTracebackStartsAtTheCaller_Test"
                                       "::TestBody()+");
  const size_t detailed = gPrinted.find("\nDetailed Traceback:\n Traceback is: (anonymous namespace)"
                                        "::ZQTaskTraceback_OnDemandTracebackStartsAtTheCaller_Test"
                                        "::TestBody()+");
  EXPECT_NE(summary, std::string::npos) << gPrinted;
  EXPECT_NE(detailed, std::string::npos) << gPrinted;
  EXPECT_LT(summary, detailed);
  gZQTaskTracebacks = 0;
  gPrinted.clear();
  ZQTaskTraceback2(1, 0, 3);
  EXPECT_EQ(gPrinted, "");
  gZQTaskTracebacks = 1;
  gPrinted.clear();
  ReportMyCaller();
  EXPECT_EQ(gPrinted, "called by (anonymous namespace)::AskForTraceback()\n");
  gPrintfHook = saved;
}

}  // namespace
