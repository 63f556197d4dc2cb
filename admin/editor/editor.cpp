// The editor's control block, key loop and screen.
#include "admin/editor/editor.h"

#include <cstring>

#include "admin/cli/cliterm.h"
#include "admin/cli/lineedit.h"
#include "admin/editor/edinternal.h"

namespace {

constexpr int32_t kWidthMin = 8;

// Rows count from 0 at the top of the screen. The result is negative or past the last row for a
// line outside the view, which InvalScreen clips.
int32_t RowOf(const tEditorCB* ed, int32_t line) { return line - ed->topLine; }

// Marks the rows from the one of line on.
void InvalFrom(tEditorCB* ed, int32_t line) {
  InvalScreen(ed, RowOf(ed, line), ed->rows - 1);
}

// Keeps the current line on the screen: above it the view jumps there; below it the screen
// scrolls up (line feeds at the bottom row), or is painted anew when that is a screenful or more.
void EnsureVisible(tEditorCB* ed) {
  if (ed->curLine < ed->topLine) {
    ed->topLine = ed->curLine;
    InvalScreen(ed, 0, ed->rows - 1);
  } else if (ed->curLine >= ed->topLine + ed->rows) {
    const int32_t n = ed->curLine - (ed->topLine + ed->rows - 1);
    ed->topLine += n;
    if (n < ed->rows) {
      // The scroll is only noted here. PaintScreen sends the line feeds later, while InvalScroll
      // shifts the row flags now to match.
      ed->pendingScrolls += n;
      InvalScroll(ed, n);
    } else {
      ed->pendingScrolls = 0;
      InvalScreen(ed, 0, ed->rows - 1);
    }
  }
}

// Makes line the current one and clamps the column to its length, so a caller can pass an
// oversized column to reach the end. GetLineInBuf comes first because it writes back the line
// being left and sets the length used for the clamp.
void MoveTo(tEditorCB* ed, int32_t line, int32_t column) {
  GetLineInBuf(ed, line);
  ed->curLine = line;
  ed->cursorCol = column < ed->buf.length ? column : ed->buf.length;
  if (ed->cursorCol < 0) ed->cursorCol = 0;
}

void Rewrap(tEditorCB* ed) {
  const int32_t first = WrapText(ed);
  if (first >= 0) InvalFrom(ed, first);
}

void PaintRow(tEditorCB* ed, int32_t row) {
  cliGotoXY(1, row + 1);
  const int32_t line = ed->topLine + row;
  if (line <= ed->lastLine) {
    char text[kEditorLineMax + 1];
    int32_t length = VisibleLength(ed, line);
    if (length > kEditorLineMax) length = kEditorLineMax;
    memcpy(text, ed->lines[line], size_t(length));
    text[length] = '\0';
    pputs(text, 0);
  }
  // Clears what an earlier, longer line left on the row; for rows below the last line this is all
  // that is drawn.
  cliclreol();
  ed->rowFlags[row] = 1;
}

// Paints the rows not painted, one at a time while no key waits, the cursor's row first; the
// cursor is put back when anything was painted.
void PaintScreen(tEditorCB* ed) {
  // PaintRow reads the stored lines, not the line buffer, so an edit must be written back before
  // it can show.
  FlushBufLine(ed);
  // Scrolling has to come before painting, because the row flags already describe the screen as it
  // will be afterwards.
  if (ed->pendingScrolls > 0) {
    cliGotoXY(1, ed->rows);
    for (int32_t i = 0; i < ed->pendingScrolls; ++i) pputs("\n", 0);
    ed->pendingScrolls = 0;
  }
  bool painted = false;
  const int32_t cursorRow = RowOf(ed, ed->curLine);
  for (;;) {
    int32_t row = -1;
    if (cursorRow >= 0 && cursorRow < ed->rows && ed->rowFlags[cursorRow] == 0) {
      row = cursorRow;
    } else {
      for (int32_t r = 0; r < ed->rows && row < 0; ++r) {
        if (ed->rowFlags[r] == 0) row = r;
      }
    }
    // A waiting key stops the painting. Rows not reached keep flag 0 and are painted on a later
    // call, so fast typing is not held up by the screen.
    if (row < 0 || PreEmpt() != 0) break;
    PaintRow(ed, row);
    painted = true;
  }
  if (painted) cliGotoXY(ed->cursorCol + 1, cursorRow + 1);
}

int32_t EditGetC(tEditorCB* ed) {
  CheckEditCB(ed);
  PaintScreen(ed);
  return cligetch();
}

// The line editor over the line buffer for one key. A key it handled that changed the text is
// answered as a change (0), so that the text is wrapped again.
int32_t ChangeLine(tEditorCB* ed, int32_t key) {
  tEditLineBuf& buf = ed->buf;
  char before[kEditorLineMax + 2];
  // The whole buffer is saved because the line editor's answer does not tell a cursor move from an
  // edit; comparing the bytes does.
  memcpy(before, buf.text, sizeof before);
  const int32_t answer = HandleChar(buf.text, key, kEditorLineMax + 1, &ed->cursorCol, 1, 0,
                                    &ed->insert);
  buf.length = int32_t(strlen(buf.text));
  // The text is unchanged: either the cursor moved (kKeyHandled), or the key is answered as it is
  // for NewChar to act on.
  if (memcmp(before, buf.text, sizeof before) == 0) return answer;
  buf.changed = 1;
  if (buf.length > ed->width) {
    cliGotoXY(1, ed->rows);
    cliprintf("*** Line too long ***");
    cliclreol();
    // The message covers the bottom row, so that row is marked to be painted again with its text.
    InvalScreen(ed, ed->rows - 1, ed->rows - 1);
    cliGotoXY(ed->cursorCol + 1, RowOf(ed, ed->curLine) + 1);
  }
  return answer == kKeyHandled ? 0 : answer;
}

void Page(tEditorCB* ed, int32_t direction) {
  // One row less than a screenful, so that a line of the old page stays in view: 24 rows move by
  // 23. Top and current line move by the same step and are clamped to the same range, so the
  // cursor line stays within the view.
  const int32_t step = ed->rows > 1 ? ed->rows - 1 : 1;
  int32_t top = ed->topLine + direction * step;
  int32_t line = ed->curLine + direction * step;
  if (top < 0) top = 0;
  if (line < 0) line = 0;
  if (top > ed->lastLine) top = ed->lastLine;
  if (line > ed->lastLine) line = ed->lastLine;
  ed->topLine = top;
  MoveTo(ed, line, ed->cursorCol);
  InvalScreen(ed, 0, ed->rows - 1);
}

// Breaks the line at the cursor by putting a CR into its text and leaving the split to WrapText.
// With the cursor at 2, "hello" becomes "he\rllo", and the cursor ends at the start of the next
// line.
void Enter(tEditorCB* ed) {
  FlushBufLine(ed);
  const int32_t line = ed->curLine;
  const char* text = ed->lines[line];
  const int32_t length = int32_t(strlen(text));
  const int32_t at = ed->cursorCol < length ? ed->cursorCol : length;
  char broken[kEditorLineMax + 3];
  memcpy(broken, text, size_t(at));
  broken[at] = '\r';
  memcpy(broken + at + 1, text + at, size_t(length - at));
  SetLine(ed, line, broken, length + 1);
  LoadLine(ed, line);
  ed->cursorCol = at;
  const int32_t first = WrapText(ed);
  // When wrapping has left no line below, as after Enter at the very end of the text, an empty one
  // is added so that the cursor has a line to move to.
  if (line == ed->lastLine) AddLine(ed, line, "", 0);
  InvalFrom(ed, first >= 0 ? first : line);
  MoveTo(ed, line + 1, 0);
}

void NewChar(tEditorCB* ed, int32_t key) {
  // The page keys are taken before the line editor, which would only answer them as keys that end
  // editing.
  if (key == kKeyPageUp || key == kKeyPageDown) {
    Page(ed, key == kKeyPageUp ? -1 : 1);
    return;
  }
  const int32_t answer = ChangeLine(ed, key);
  const int32_t line = ed->curLine;
  switch (answer) {
    case kKeyBackspace:  // at column 0: joined to the end of the previous line
      if (line > 0) {
        // The oversized column is clamped to the end of the previous line, where ChkDelNewLine
        // needs the cursor to join the next line.
        MoveTo(ed, line - 1, kEditorLineMax + 1);
        if (ChkDelNewLine(ed)) {
          InvalFrom(ed, line - 1);
          Rewrap(ed);
        }
      }
      break;
    case kKeyEnter:
      Enter(ed);
      break;
    case kKeyDelete:  // at the end: the next line joins this one
      if (ChkDelNewLine(ed)) {
        InvalFrom(ed, line);
        Rewrap(ed);
      }
      break;
    case kKeyLeft:
      if (line > 0) MoveTo(ed, line - 1, kEditorLineMax + 1);
      break;
    case kKeyRight:
      if (line < ed->lastLine) MoveTo(ed, line + 1, 0);
      break;
    case kKeyUp:
      if (line > 0) MoveTo(ed, line - 1, ed->cursorCol);
      break;
    case kKeyDown:
      if (line < ed->lastLine) MoveTo(ed, line + 1, ed->cursorCol);
      break;
    case kKeyHandled:
      break;
    // Mostly the 0 that ChangeLine answers for changed text, which may now need wrapping.
    default:
      Rewrap(ed);
      break;
  }
  // Any of the moves above may have left the view, so this runs once after all of them.
  EnsureVisible(ed);
}

}  // namespace

// Sets up a text of one empty line. A row count out of range is refused with 1, while a width out
// of range is clamped, so a width of 3 becomes 8.
int32_t InitEditor(tEditorCB* ed, int32_t width, int32_t rows, ZQHeap heap) {
  *ed = tEditorCB{};
  if (rows <= 0 || rows > kEditorRowsMax) return 1;
  if (width < kWidthMin) width = kWidthMin;
  if (width > kEditorLineMax) width = kEditorLineMax;
  ed->heap = heap;
  ed->rows = rows;
  ed->width = width;
  ed->insert = 1;
  try {
    ed->lines = static_cast<char**>(EdMalloc(ed, kEditorFirstSlots * sizeof(char*)));
    // A second copy of the array's address; a difference between the two later shows that the
    // block was damaged.
    ed->linesGuard = ed->lines;
    ed->capacity = kEditorFirstSlots;
    ed->lines[0] = static_cast<char*>(EdMalloc(ed, 1));
    ed->lines[0][0] = '\0';
  } catch (const EditorFault&) {
    // The line array may already exist when the allocation of the first line fails, so it is freed
    // before the block is cleared.
    if (ed->lines != nullptr) cliFree(heap, ed->lines);
    *ed = tEditorCB{};
    return 1;
  }
  for (int32_t r = 0; r < kEditorRowsMax; ++r) ed->rowFlags[r] = 1;
  // Set only once the block is complete, so EndEditor refuses one whose setup failed.
  ed->check = kEditorCheck;
  LoadLine(ed, 0);
  return 0;
}

int32_t EditorAdd(tEditorCB* ed, int32_t n, const char* text, int32_t length) {
  try {
    CheckEditCB(ed);
    if (text == nullptr) length = 0;
    if (length < 0) length = 0;
    if (length > kEditorLineMax) length = kEditorLineMax;
    int32_t line = 0;
    if (n <= 0) {
      SetLine(ed, 0, text, length);
      LoadLine(ed, 0);
    } else {
      FlushBufLine(ed);
      const int32_t after = n - 1 <= ed->lastLine ? n - 1 : ed->lastLine;
      AddLine(ed, after, text, length);
      line = after + 1;
      // An insertion above the cursor shifts the lines, so the current index may now name other
      // text and the buffer is loaded again.
      LoadLine(ed, ed->curLine);
    }
    const int32_t row = RowOf(ed, line);
    InvalScreen(ed, row, row);
    return 0;
  } catch (const EditorFault&) {
    return -1;
  }
}

// Runs until Escape and leaves the text in the block for EditorRead. After -1 the block is not
// released here; that is left to EndEditor.
int32_t Editor(tEditorCB* ed) {
  try {
    CheckEditCB(ed);
    cliclrscr();
    InvalScreen(ed, 0, ed->rows - 1);
    MoveTo(ed, ed->curLine, ed->cursorCol);
    EnsureVisible(ed);
    for (;;) {
      const int32_t key = EditGetC(ed);
      if (key == kKeyEscape) break;
      // With no key left to come the edit ends as if Escape were pressed.
      if (key == kKeyAttention && CliTerminalClosed()) break;
      NewChar(ed, key);
    }
    FlushBufLine(ed);
    // Puts the read position back to the start, so that EditorRead delivers the whole text after
    // each edit.
    ed->readLine = 0;
    ed->readPos = 0;
    return 0;
  } catch (const EditorFault&) {
    return -1;
  }
}

// Copies the next part of the text and moves on, so repeated calls stream it; a count of 0 means
// the end or a damaged block. No NUL is added. With lines "ab\r" and "c" and a count of 2, the
// calls give "ab", "\rc" and then nothing.
void EditorRead(tEditorCB* ed, int32_t* count, char* buffer) {
  int32_t copied = 0;
  const int32_t wanted = *count;
  if (ed->check == kEditorCheck && ed->lines == ed->linesGuard) {
    while (copied < wanted && ed->readLine <= ed->lastLine) {
      const char* line = ed->lines[ed->readLine];
      const int32_t length = int32_t(strlen(line));
      if (ed->readPos >= length) {
        ++ed->readLine;
        ed->readPos = 0;
        continue;
      }
      int32_t n = length - ed->readPos;
      if (n > wanted - copied) n = wanted - copied;
      memcpy(buffer + copied, line + ed->readPos, size_t(n));
      copied += n;
      ed->readPos += n;
    }
  }
  *count = copied;
}

// The lines are freed before the array that holds their addresses. Clearing the check value makes
// a second call answer -1 instead of freeing again.
int32_t EndEditor(tEditorCB* ed) {
  if (ed == nullptr || ed->check != kEditorCheck || ed->lines != ed->linesGuard ||
      ed->lines == nullptr) {
    if (ed != nullptr && ed->lines != ed->linesGuard) cliprintf("** Text Array Damaged **\n");
    return -1;
  }
  for (int32_t i = 0; i <= ed->lastLine; ++i) EdFree(ed, ed->lines[i]);
  EdFree(ed, ed->lines);
  ed->lines = ed->linesGuard = nullptr;
  ed->check = 0;
  return 0;
}
