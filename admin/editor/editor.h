// A small full-screen text editor on the interpreter's terminal: the text is an array of lines,
// the keys of the line editor move, type, join and break lines, long lines wrap at word
// boundaries, and only the screen rows that changed are painted again.
//
// A line ends with a carriage return where the user broke it (a hard break); lines made by
// wrapping have none. The editor takes the terminal's top rows; its lines come from the
// interpreter heap handed to InitEditor. One editor belongs to one task.
#pragma once

#include <cstdint>

#include "base/mem/zqmem.h"

constexpr int32_t kEditorLineMax = 130;  // characters of a line (its break not counted)
constexpr int32_t kEditorRowsMax = 24;
constexpr int32_t kEditorFirstSlots = 4;
constexpr int32_t kEditorGrowSlots = 20;

// The line being edited: a copy of its text without its break.
struct tEditLineBuf {
  char text[kEditorLineMax + 2] = {};
  int32_t length = 0;
  int32_t line = 0;
  int32_t changed = 0;
  int32_t hard = 0;  // the line ends with a carriage return
};

struct tEditorCB {
  uint32_t check = 0;  // kEditorCheck while the block is in use
  int32_t curLine = 0;
  int32_t topLine = 0;
  int32_t pendingScrolls = 0;
  int32_t insert = 1;
  uint16_t rowFlags[kEditorRowsMax] = {};  // 1: the row shows what it should
  int32_t capacity = 0;
  int32_t lastLine = 0;
  int32_t cursorCol = 0;
  int32_t rows = 0;
  int32_t width = 0;
  tEditLineBuf buf;
  char** lines = nullptr;
  char** linesGuard = nullptr;  // a second copy of lines: a difference means damage
  int32_t readLine = 0;
  int32_t readPos = 0;
  ZQHeap heap = 0;
};

// One empty line, 4 slots, every row painted, cursor at 0,0. width is kept within 8 to 130.
// Answers 0; 1 when memory is short or rows is not 1 to 24.
int32_t InitEditor(tEditorCB* ed, int32_t width, int32_t rows, ZQHeap heap);
// Line 0 loads text (at most 130 characters) as the first line; n above 0 inserts a new line
// holding text after line n - 1 (after the last line when n - 1 is past it). The line's row is
// painted again. 0, or -1 after an internal error (out of memory, damaged block).
int32_t EditorAdd(tEditorCB* ed, int32_t n, const char* text, int32_t length);
// Clears the screen, shows the text and edits it until Escape (or until the terminal's input
// ends); the read position then goes to the start of the text. 0, or -1 after an internal error.
int32_t Editor(tEditorCB* ed);
// Copies up to *count characters of the text (the lines one after the other with their breaks)
// from the read position into buffer; *count gets the number copied (0 at the end).
void EditorRead(tEditorCB* ed, int32_t* count, char* buffer);
// Frees every line and the line array. 0, or -1 when the block is inconsistent.
int32_t EndEditor(tEditorCB* ed);
