// The interpreter's terminal: formatted output, one key at a time, cursor movement, over the
// functions of one terminal device.
//
// Until a device is installed the terminal has none: output goes nowhere and no key ever comes
// (a key read then answers the attention key at once, so a prompt ends as that key ends it).
// The terminal keeps the type and the column and row counters a session's terminal has.
// Everything here belongs to one task at a time.
#pragma once

#include <cstdint>

#include "base/mem/zqmem.h"

// Key codes of cligetch beside the characters 0-255.
constexpr int32_t kKeyLeft = 1052;
constexpr int32_t kKeyRight = 1053;
constexpr int32_t kKeyUp = 1054;
constexpr int32_t kKeyDown = 1055;
constexpr int32_t kKeyPageUp = 1152;
constexpr int32_t kKeyPageDown = 1153;
// What the line editor answers for a key it took care of itself (one key at a time).
constexpr int32_t kKeyHandled = 1033;
constexpr int32_t kKeyEnter = 13;
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kKeyAttention = 3;  // Ctrl-C
constexpr int32_t kKeyBackspace = 8;
constexpr int32_t kKeyDelete = 127;

// The four device functions and their companions. Every entry may be null (then it does what
// the empty device does: nothing, no key, no input waiting, 0).
struct tCliDevice {
  void (*pputs)(const char* text, int32_t mode) = nullptr;
  void (*pputc)(int32_t character) = nullptr;
  int32_t (*pgetc)() = nullptr;       // the next character, 0 when none
  int32_t (*PreEmpt)() = nullptr;     // nonzero when a character is waiting
  void (*IdleCLUI)() = nullptr;       // idles briefly while a key is awaited
  int32_t (*FlushXRDPacket)() = nullptr;
  // True when no key can ever come (no device behind the terminal, or its input has ended).
  bool (*Closed)() = nullptr;
};

// Installs a device (copied); null puts back the empty device.
void CliSetDevice(const tCliDevice* device);
// The session terminal's type (23 maps the delete character to backspace; above 0 a character
// that follows a CR at once is consumed, and one more after it when that was a LF) and its
// column and row counters.
void CliSetTerminalType(int32_t type);
int32_t CliTerminalType();
int32_t CliTerminalColumn();
int32_t CliTerminalRow();
void CliSetTerminalPosition(int32_t column, int32_t row);

// Device functions as the interpreter calls them.
void pputs(const char* text, int32_t mode);
void pputc(int32_t character);
int32_t pgetc();
int32_t PreEmpt();
void IdleCLUI();
int32_t FlushXRDPacket();

// Formats (the library's printf) at most 255 characters and writes them with pputs.
void cliprintf(const char* format, ...);
void cliPutc(int32_t character);
// True when no key can come: no device is installed, or its input has ended.
bool CliTerminalClosed();
// The next key (codes above). With no device, or once its input has ended, the attention key.
int32_t cligetch();
// Waits up to ticks (1/60 s) for a character and answers it, or 0 when none came.
int32_t ExpectChar(int32_t ticks);
void cliclreol();
void cliclrscr();
void cliCursorLeft(int32_t count);
// Moves the cursor to column x, row y (from 1).
void cliGotoXY(int32_t x, int32_t y);

// Blocks of the interpreter's private heap: null when it is exhausted; freeing null is ignored.
[[nodiscard]] void* cliMalloc(ZQHeap heap, uint32_t size);
void cliFree(ZQHeap heap, void* block);
