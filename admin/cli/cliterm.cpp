// The terminal primitives over the installed device.
#include "admin/cli/cliterm.h"

#include <cstdarg>

#include "base/format/zqprintf.h"
#include "task/zqticks.h"

namespace {

tCliDevice gDevice;
bool gInstalled = false;
int32_t gType = 0;
int32_t gColumn = 0;
int32_t gRow = 0;

constexpr int32_t kEscapeWaitTicks = 15;
constexpr int32_t kKeyWaitTicks = 60;

// A device without a Closed function counts as open for as long as it is installed.
bool DeviceClosed() {
  if (!gInstalled) return true;
  return gDevice.Closed != nullptr && gDevice.Closed();
}

// The key that follows "ESC [" or "ESC O".
int32_t SequenceKey() {
  const int32_t next = ExpectChar(kEscapeWaitTicks);
  // The small numbers are control codes of the line editor: 1 goes to the start of the text, 6 to
  // the end, and 7 switches between insert and overwrite.
  switch (next) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'P': return kKeyEscape;  // PF1
    case 'Q': return 1;           // PF2
    case 'R': return 6;           // PF3
    case '5':
    case '6':
      // The page keys, "ESC [ 5 ~" and "ESC [ 6 ~": the editor pages with them.
      if (ExpectChar(kEscapeWaitTicks) == '~') return next == '5' ? kKeyPageUp : kKeyPageDown;
      return 7;
    default: return 7;  // PF4 and every other sequence
  }
}

}  // namespace

bool CliTerminalClosed() { return DeviceClosed(); }

// The device is copied, so the caller's structure need not outlive the call. The terminal type and
// the position counters stay as they are.
void CliSetDevice(const tCliDevice* device) {
  gDevice = device != nullptr ? *device : tCliDevice{};
  gInstalled = device != nullptr;
}

void CliSetTerminalType(int32_t type) { gType = type; }
int32_t CliTerminalType() { return gType; }
int32_t CliTerminalColumn() { return gColumn; }
int32_t CliTerminalRow() { return gRow; }
void CliSetTerminalPosition(int32_t column, int32_t row) {
  gColumn = column;
  gRow = row;
}

void pputs(const char* text, int32_t mode) {
  if (gDevice.pputs != nullptr) gDevice.pputs(text, mode);
}
void pputc(int32_t character) {
  if (gDevice.pputc != nullptr) gDevice.pputc(character);
}
int32_t pgetc() { return gDevice.pgetc != nullptr ? gDevice.pgetc() : 0; }
int32_t PreEmpt() { return gDevice.PreEmpt != nullptr ? gDevice.PreEmpt() : 0; }
void IdleCLUI() {
  if (gDevice.IdleCLUI != nullptr) gDevice.IdleCLUI();
}
int32_t FlushXRDPacket() {
  return gDevice.FlushXRDPacket != nullptr ? gDevice.FlushXRDPacket() : 0;
}

void cliprintf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer output is cut to fit, so one call writes at most 255 characters.
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);  // capacity: characters
  va_end(args);
  pputs(text, 0);
}

void cliPutc(int32_t character) { pputc(character); }

int32_t ExpectChar(int32_t ticks) {
  const uint32_t start = ZQNativeTickCount();
  const uint32_t span = ZQTicksToNative(ticks < 0 ? 0u : uint32_t(ticks));
  for (;;) {
    if (DeviceClosed()) return 0;
    // Input is looked at before the clock, so a wait of 0 ticks still picks up a character that is
    // already there.
    if (PreEmpt() != 0) return pgetc();
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 0x20.
    if (ZQNativeTickCount() - start >= span) return 0;
    IdleCLUI();
  }
}

int32_t cligetch() {
  int32_t key = 0;
  while (key == 0) {
    // ExpectChar answers 0 both for a timeout and for a closed terminal. Without this test the
    // loop would never end once the input has ended.
    if (DeviceClosed()) return kKeyAttention;
    key = ExpectChar(kKeyWaitTicks);
  }
  if (key == 13) {
    if (gType > 0 && ExpectChar(1) == 10) ExpectChar(1);
    return kKeyEnter;
  }
  if (key == 127) return gType == 23 ? kKeyBackspace : kKeyDelete;
  if (key == kKeyEscape) {
    // The Escape key and the start of a key sequence send the same byte. Only the wait tells them
    // apart: nothing within 15 ticks (a quarter of a second) means the key itself.
    const int32_t next = ExpectChar(kEscapeWaitTicks);
    if (next == 0) return kKeyEscape;
    if (next == 'O' || next == '[') return SequenceKey();
    // Escape and the character after it are both dropped; HandleChar reads a key of its own when
    // it is passed 0.
    return 0;
  }
  return key;
}

void cliclreol() { pputs("\033[K", 0); }

void cliclrscr() {
  pputs("\033[H\033[2J", 0);
  gColumn = 0;
  gRow = 0;
}

void cliCursorLeft(int32_t count) {
  if (count <= 0) return;
  if (count == 1) {
    pputs("\033[D", 0);
  } else {
    cliprintf("\033[%dD", count);
  }
  // The counter stops at 0: from column 3, a move by 5 gives 0.
  gColumn = gColumn > count ? gColumn - count : 0;
}

// The escape sequence takes the row before the column, hence y first.
void cliGotoXY(int32_t x, int32_t y) { cliprintf("\033[%d;%dH", y, x); }

void* cliMalloc(ZQHeap heap, uint32_t size) { return ZQHeapNewPtr(heap, size); }

void cliFree(ZQHeap heap, void* block) {
  if (block != nullptr) ZQHeapDisposPtr(heap, block);
}
