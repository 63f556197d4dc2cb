#include "task/crash/zqtraceback.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/mem/zqtaskreport.h"
#include "platform/debugout.h"
#include "task/crash/zqexcept.h"
#include "task/crash/zqsaferead.h"
#include "task/crash/zqsymbols_internal.h"
#include "task/zqtask_internal.h"

uintptr_t gTraceEBP = 0;
uintptr_t gTraceESP = 0;
int gZQTaskTracebacks = 1;
int gZQTaskDumpStackMemory = 0;

namespace {

constexpr uintptr_t kMaxFrameStep = 0x10000;
constexpr uintptr_t kAllocatorFill = 0xBAADF00D;

void Put(tZQTaskOutputProc output, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Put(tZQTaskOutputProc output, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  output(line);
}

// The address scan's default: the same roads as the walker's.
void ScanOutput(const char* text) { ZQTaskTraceOutput(text); }

// The start of the function holding address, 0 when unknown.
uintptr_t FunctionStart(CZQTaskSymbols* loader, uintptr_t address) {
  tZQTaskSymbol symbol;
  uintptr_t displacement = 0;
  if (loader == nullptr || !loader->FindSymbol(address, &symbol, &displacement, true)) return 0;
  return symbol.address;
}

// The bottom of a chain: the first code of a task's own stack, or the program's main.
bool IsTaskEntry(CZQTaskSymbols* loader, uintptr_t pc) {
  const uintptr_t start = FunctionStart(loader, pc);
  return start != 0 && start == reinterpret_cast<uintptr_t>(&ZQTaskContextEntry);
}

bool IsMain(CZQTaskSymbols* loader, uintptr_t pc) {
  tZQTaskSymbol symbol;
  return loader != nullptr && loader->FindSymbol(pc, &symbol, nullptr, true) &&
         strcmp(symbol.name, "main") == 0 && loader->InProgram(pc);
}

// Code inlined at the frame's address: the functions it was inlined into, innermost first, with
// the lines of those calls.
void PutInlineChain(CZQTaskSymbols* loader, uintptr_t pc, bool returnAddress,
                    tZQTaskOutputProc output) {
  tZQTaskInlineLevel levels[16];
  const int n = loader->InlineChain(pc, returnAddress, levels, 16);
  for (int i = 0; i < n; ++i) {
    Put(output, "       (inlined by) %s [%s, line %lu]\n", levels[i].function, levels[i].file,
        static_cast<unsigned long>(levels[i].line));
  }
}

// Whether the bytes before a return address are a call instruction (call rel32, or an indirect
// call through a register or memory operand).
bool FollowsCall(uintptr_t ra) {
  unsigned char code[8];
  if (ra < sizeof code || !ZQSafeRead(ra - sizeof code, code, sizeof code)) return false;
  if (code[3] == 0xE8) return true;  // e8 rel32
  for (int length : {2, 3, 4, 6, 7}) {
    const unsigned char* op = code + sizeof code - length;
    if (op[0] == 0xFF && ((op[1] >> 3) & 7) == 2) return true;  // ff /2
    if (length >= 3 && op[0] >= 0x40 && op[0] <= 0x4F && op[1] == 0xFF &&
        ((op[2] >> 3) & 7) == 2) {
      return true;  // REX ff /2
    }
  }
  return false;
}

// The fault may hit a function that has not set up its frame pointer: a leaf function built
// without a frame, or code still in its prologue. Then the frame pointer is still the caller's
// and the return address is the first word at or above the stack pointer that follows a call.
// Answers false when the function at pc has its frame ("mov %rsp,%rbp" lies between its start and
// pc) or no return address is found; otherwise *ra and *raSlot.
bool FramelessReturn(CZQTaskSymbols* loader, uintptr_t pc, uintptr_t sp, uintptr_t* ra,
                     uintptr_t* raSlot) {
  const uintptr_t start = FunctionStart(loader, pc + 1);
  if (start == 0 || pc < start) return false;
  unsigned char code[64];
  const size_t n = pc - start < sizeof code ? size_t(pc - start) : sizeof code;
  if (n > 0 && !ZQSafeRead(start, code, n)) return false;
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (code[i] == 0x48 && code[i + 1] == 0x89 && code[i + 2] == 0xE5) return false;
  }
  for (uintptr_t k = 0; k < 16; ++k) {
    uintptr_t word = 0;
    if (!ZQSafeReadWord(sp + k * sizeof word, &word)) return false;
    if (LooksLikeCodeAddress(loader, word) && FollowsCall(word)) {
      *ra = word;
      *raSlot = sp + k * sizeof word;
      return true;
    }
  }
  return false;
}

}  // namespace

void ZQTaskTraceOutput(const char* text) {
  PlatformDebugOutput(text);
  ZQprintf("%s", text);
}

bool LooksLikeCodeAddress(CZQTaskSymbols* loader, uintptr_t address) {
  if (address == ~uintptr_t(0)) return false;
  if (loader != nullptr) return loader->LooksLikeCode(address);
  return address >= 0x400000;
}

bool ValidFrame(CZQTaskSymbols* loader, uintptr_t pc, uintptr_t frame, uintptr_t previous) {
  if (pc == 0 || !LooksLikeCodeAddress(loader, pc) || !ZQSafeReadable(pc, 1)) return false;
  if (!ZQSafeWritable(frame, 2 * sizeof(uintptr_t))) return false;
  return frame >= previous && frame - previous <= kMaxFrameStep;
}

namespace {

// The walker; firstIsReturn says the first pc is a return address rather than the exact place.
unsigned Walk(uintptr_t pc, uintptr_t frame, uintptr_t sp, unsigned skip, CZQTaskSymbols* loader,
              unsigned maxDepth, int withLocals, int withGlobals, tZQTaskOutputProc output,
              bool firstIsReturn) {
  // A walk of its own starts the symbol helper (when none runs) and ends it after.
  const bool started = loader == nullptr && ZQTaskBeginSymbols();
  if (loader == nullptr) loader = ZQTaskInitSymbols();
  if (output == nullptr) output = ZQTaskTraceOutput;
  // Without a pc the walk starts in the caller's own frame, which is skipped anyway.
  const bool placeholder = pc == 0 && skip > 0;
  if (placeholder) pc = reinterpret_cast<uintptr_t>(&_ZQTaskTraceback);
  long i = -long(skip);
  unsigned n = 0;
  bool first = true;
  bool returnAddress = firstIsReturn;  // pc came from the stack: name the call, not the next line
  // A fault in a function without its frame: that frame is reported with its own canonical
  // frame address, then the walk goes on from the return address with the caller's frame.
  uintptr_t leafRa = 0, leafSlot = 0;
  const bool leaf = !firstIsReturn && !placeholder && loader != nullptr &&
                    FramelessReturn(loader, pc, sp, &leafRa, &leafSlot);
  for (;;) {
    if (leaf && first) {
      first = false;
      if (i++ >= 0) {
        ++n;
        Put(output, " Traceback is: %s\n", loader->AddrToStr(pc, 1, false));
        PutInlineChain(loader, pc, false, output);
        if (withLocals && gZQTaskDumpLocals) {
          loader->EnumLocals(pc, leafSlot - sizeof(uintptr_t), output);
        }
      }
      pc = leafRa;
      sp = leafSlot + sizeof(uintptr_t);
      returnAddress = true;
      if (IsTaskEntry(loader, pc)) break;
      if (!ValidFrame(loader, pc, frame, sp)) {
        output("   * Stack frame looks damaged.  Possible buffer overflow.\n");
        break;
      }
      if (maxDepth != unsigned(-1) && n >= maxDepth) break;
      continue;
    }
    if (i++ >= 0) {
      ++n;
      const char* label = n == 1 ? "Traceback is" : " called from";
      if (loader == nullptr) {
        Put(output, " %s: code at %08lX\n", label, static_cast<unsigned long>(pc));
      } else if (pc == 0 || !LooksLikeCodeAddress(loader, pc) || !ZQSafeReadable(pc, 1)) {
        Put(output, " %s: code at %08lX  [Invalid code address]\n", label,
            static_cast<unsigned long>(pc));
      } else {
        Put(output, " %s: %s\n", label, loader->AddrToStr(pc, 1, returnAddress));
        PutInlineChain(loader, pc, returnAddress, output);
        if (withLocals && gZQTaskDumpLocals) {
          loader->EnumLocals(returnAddress ? pc - 1 : pc, frame, output);
        }
      }
      if (IsMain(loader, pc)) break;
    }
    bool damaged = false;
    if (first) {
      first = false;
      damaged = !ValidFrame(loader, pc, frame, sp);
    }
    if (!damaged) {
      sp = frame;
      uintptr_t next = 0;
      uintptr_t nextPc = 0;
      if (!ZQSafeReadWord(frame, &next) || !ZQSafeReadWord(frame + sizeof(uintptr_t), &nextPc)) {
        damaged = true;
      } else {
        if (next == frame) {
          output("  (Traceback aborted due to frame pointer loop.)\n");
          break;
        }
        if (nextPc == 0 || nextPc == kAllocatorFill || next == kAllocatorFill) break;
        if (IsTaskEntry(loader, nextPc)) break;
        pc = nextPc;
        returnAddress = true;
        if (!ValidFrame(loader, pc, next, frame)) {
          damaged = true;
        } else {
          frame = next;
          if (n >= kZQMaxTraceFrames) break;
          if (maxDepth != unsigned(-1) && n >= maxDepth) break;
          continue;
        }
      }
    }
    // The chain cannot be followed from here.
    output("   * Stack frame looks damaged.  Possible buffer overflow.\n");
    if (withLocals) break;
    if (!gZQTaskDumpStackMemory) {
      output("   (Stack memory not dumped.)\n");
      break;
    }
    Put(output, "   Dumping stack below ESP (%08lX):\n", static_cast<unsigned long>(sp));
    ZQTaskDumpMemory(sp - 1024, 1024, output);
    Put(output, "   Dumping stack above ESP (%08lX):\n", static_cast<unsigned long>(sp));
    ZQTaskDumpMemory(sp, 1024, output);
    break;
  }
  if (n > 0 && withGlobals && loader != nullptr) {
    output("\n Global variables:\n");
    loader->EnumGlobals(nullptr, output);
    output("\n");
  }
  if (started) ZQTaskEndSymbols();
  return n;
}

}  // namespace

unsigned _ZQTaskTraceback(uintptr_t pc, uintptr_t frame, uintptr_t sp, unsigned skip,
                          CZQTaskSymbols* loader, unsigned maxDepth, int withLocals,
                          int withGlobals, tZQTaskOutputProc output) {
  return Walk(pc, frame, sp, skip, loader, maxDepth, withLocals, withGlobals, output, false);
}

unsigned _ZQTaskReportFrameAddresses(uintptr_t start, unsigned maxCount, unsigned maxBytes,
                                     CZQTaskSymbols* loader, tZQTaskOutputProc output) {
  const bool started = loader == nullptr && ZQTaskBeginSymbols();
  if (loader == nullptr) loader = ZQTaskInitSymbols();
  if (output == nullptr) output = ScanOutput;
  output("\n Other addresses on the stack:\n");
  const uintptr_t first = start & ~uintptr_t(sizeof(uintptr_t) - 1);
  unsigned found = 0;
  for (uintptr_t at = first; found < maxCount && at - first < maxBytes;
       at += sizeof(uintptr_t)) {
    uintptr_t word = 0;
    if (!ZQSafeReadWord(at, &word) || !LooksLikeCodeAddress(loader, word)) continue;
    if (loader != nullptr) {
      Put(output, "    %s\n", loader->AddrToStr(word, 1, true));
    } else {
      Put(output, "    %08lX\n", static_cast<unsigned long>(word));
    }
    ++found;
  }
  if (found == 0) output("    <None>\n");
  if (started) ZQTaskEndSymbols();
  return found;
}

unsigned _ZQTaskGetTraceback(uintptr_t pc, uintptr_t frame, unsigned skip,
                             tZQTaskFrame* frames) {
  long i = -long(skip);
  unsigned n = 0;
  for (;;) {
    if (n >= kZQMaxTraceFrames) break;
    if (i++ >= 0) frames[n++] = {frame, pc};
    if (frame == 0 || frame < 0xFFFFF || !ZQSafeReadable(frame, 2 * sizeof(uintptr_t))) break;
    uintptr_t next = 0;
    ZQSafeReadWord(frame, &next);
    ZQSafeReadWord(frame + sizeof(uintptr_t), &pc);
    if (!LooksLikeCodeAddress(nullptr, pc) || !ZQSafeReadable(pc, 1) || next == frame) break;
    frame = next;
  }
  return n;
}

void ZQTaskTracebackHere(unsigned skip) {
  if (!gZQTaskTracebacks) return;
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  gTraceEBP = frame;
  gTraceESP = reinterpret_cast<uintptr_t>(&frame);
  // The walk starts in this frame: skip it and the caller's requested frames.
  _ZQTaskTraceback(0, frame, gTraceESP, skip + 1, nullptr, kZQMaxTraceFrames, 0, 0, nullptr);
}

void ZQTaskTraceback2(int detailed, int withGlobals, unsigned detailDepth) {
  if (!gZQTaskTracebacks) return;
  const bool started = ZQTaskBeginSymbols();
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  gTraceEBP = frame;
  gTraceESP = reinterpret_cast<uintptr_t>(&frame);
  if (detailed) ZQprintf("\nSummary Traceback:\n");
  const unsigned n = _ZQTaskTraceback(0, frame, gTraceESP, 1, loader, kZQMaxTraceFrames, 0, 0,
                                      nullptr);
  if (detailed && loader != nullptr) {
    ZQprintf("\nDetailed Traceback:\n");
    _ZQTaskTraceback(0, frame, gTraceESP, 1, loader, detailDepth, 1, 0, nullptr);
  }
  if (n < 6) {
    ZQprintf("\nToo few addresses reported, possible stack buffer overflow.\n");
    if (_ZQTaskReportFrameAddresses(gTraceEBP, 32, 0x8000, loader, nullptr) < 6) {
      ZQprintf(" Too few addresses found using EBP - retrying using ESP...\n");
      _ZQTaskReportFrameAddresses(gTraceESP, 32, 0x8000, loader, nullptr);
    }
  }
  ZQTaskDumpTask(0, 0, ScanOutput);
  if (gZQTaskAppDumpContext2 != nullptr) {
    gZQTaskAppDumpContext2(0, ScanOutput);
  } else if (gZQTaskAppDumpContext != nullptr) {
    gZQTaskAppDumpContext(0);
  }
  if (withGlobals && loader != nullptr) {
    ZQprintf("\n Global variables:\n");
    loader->EnumGlobals(nullptr, ZQTaskTraceOutput);
    ZQprintf("\n");
  }
  if (started) ZQTaskEndSymbols();
}

namespace {

// Called by the library's ZQTaskTraceback with skip counting that entry itself. The walk starts
// at the hook's return address: inside ZQTaskTraceback, or already in its caller when the
// compiler made the hook call a tail call.
__attribute__((noinline)) void TracebackHook(unsigned skip) {
  if (!gZQTaskTracebacks) return;
  const bool started = ZQTaskBeginSymbols();
  CZQTaskSymbols* loader = ZQTaskInitSymbols();
  const uintptr_t own = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t frame = 0;
  ZQSafeReadWord(own, &frame);
  gTraceEBP = frame;
  gTraceESP = own;
  tZQTaskSymbol symbol;
  const bool inEntry = loader != nullptr && loader->FindSymbol(pc, &symbol, nullptr, true) &&
                       strncmp(symbol.name, "ZQTaskTraceback(", 16) == 0;
  const unsigned userSkip = skip > 0 ? skip - 1 : 0;
  Walk(pc, frame, own, userSkip + (inEntry ? 1 : 0), loader, kZQMaxTraceFrames, 0, 0, nullptr,
       true);
  if (started) ZQTaskEndSymbols();
}

}  // namespace

void ZQTaskInstallTracebacks() {
  gZQTaskTracebacks = int(ZQGetPrivateProfileInt("QVSetup", "Tracebacks", 1));
  gZQTaskDumpStackMemory = int(ZQGetPrivateProfileInt("QVSetup", "DumpStackMemory", 0));
  ZQTaskSetTracebackHook(TracebackHook);
  ZQTaskSetReportFunctionHook(ZQTaskReportFunctionText);
}
