// The editor's text: lines on the interpreter heap, the line buffer, wrapping and joining.
#include <cstring>

#include "admin/cli/cliterm.h"
#include "admin/editor/edinternal.h"

namespace {

// The copy is complete before any caller frees the old line, so text may point into the line being
// replaced. It need not be terminated, and EdMalloc throws instead of answering null.
char* Copy(tEditorCB* ed, const char* text, int32_t length) {
  char* line = static_cast<char*>(EdMalloc(ed, uint32_t(length + 1)));
  if (length > 0) memcpy(line, text, size_t(length));
  line[length] = '\0';
  return line;
}

// Moves the text of line i from position from on to the start of the next line (a new line is
// added after the last one when needed); the cursor follows text that moved past it.
void MoveToNext(tEditorCB* ed, int32_t i, int32_t from) {
  // AddLine may replace the line array, so the pointers into it are read only afterwards.
  if (i == ed->lastLine) AddLine(ed, i, "", 0);
  const char* line = ed->lines[i];
  const int32_t length = int32_t(strlen(line));
  const int32_t tail = length - from;
  const char* next = ed->lines[i + 1];
  const int32_t nextLength = int32_t(strlen(next));
  char* joined = static_cast<char*>(EdMalloc(ed, uint32_t(tail + nextLength + 1)));
  memcpy(joined, line + from, size_t(tail));
  memcpy(joined + tail, next, size_t(nextLength) + 1);
  // next points into this block, so it is freed only once joined holds its text.
  EdFree(ed, ed->lines[i + 1]);
  ed->lines[i + 1] = joined;
  SetLine(ed, i, line, from);
  // A cursor exactly at from stays at the end of line i. With from 6, column 8 becomes column 2 of
  // the next line.
  if (ed->curLine == i && ed->cursorCol > from) {
    ed->curLine = i + 1;
    ed->cursorCol -= from;
  }
}

// Where line i is cut so that it fits width - 2: after its last blank that has text behind
// it, else its last two characters go.
int32_t CutPoint(const tEditorCB* ed, int32_t i) {
  const char* line = ed->lines[i];
  const int32_t visible = VisibleLength(ed, i);
  // The search skips the last visible character, so a cut leaves something to move and FixLine's
  // loop gets shorter each time. "hello world!" has 12 characters and a blank at 5: the cut is 6,
  // and "world!" moves.
  for (int32_t p = visible - 2; p >= 0; --p) {
    if (line[p] == ' ') return p + 1;
  }
  return visible >= 2 ? visible - 2 : 0;
}

// One line made to fit: text after a break moves down, then words while it is too long.
bool FixLine(tEditorCB* ed, int32_t i) {
  bool changed = false;
  // The break is dealt with first because VisibleLength leaves out only a break at the very end.
  // The + 1 below keeps the break on line i.
  const char* cr = strchr(ed->lines[i], '\r');
  if (cr != nullptr && cr[1] != '\0') {
    MoveToNext(ed, i, int32_t(cr - ed->lines[i]) + 1);
    changed = true;
  }
  // Each pass puts the tail in front of what already moved, so the words keep their order. A hard
  // break travels with the tail and may end up inside the next line, where the next FixLine splits
  // it off.
  while (VisibleLength(ed, i) > ed->width - 2) {
    const int32_t cut = CutPoint(ed, i);
    if (cut <= 0) break;
    MoveToNext(ed, i, cut);
    changed = true;
  }
  return changed;
}

}  // namespace

void CheckEditCB(tEditorCB* ed) {
  if (ed == nullptr || ed->check != kEditorCheck || ed->lastLine < 0 ||
      ed->lastLine >= ed->capacity || ed->rows <= 0 || ed->rows > kEditorRowsMax) {
    cliprintf("** Editor: Bad Edit CB **");
    throw EditorFault{};
  }
  if (ed->lines != ed->linesGuard || ed->lines == nullptr) {
    cliprintf("** Text Array Damaged **");
    throw EditorFault{};
  }
}

// Throws EditorFault when memory is short, so callers use the block untested. Those that allocate
// before freeing keep their old text in that case.
void* EdMalloc(tEditorCB* ed, uint32_t size) {
  void* block = cliMalloc(ed->heap, size);
  if (block == nullptr) {
    cliprintf("** Editor is out of memory **");
    throw EditorFault{};
  }
  return block;
}

void EdFree(tEditorCB* ed, void* block) {
  if (block == nullptr) {
    cliprintf("** Editor: Freeing null ptr **\n");
    return;
  }
  cliFree(ed->heap, block);
}

// "ab\r" gives 2. A break anywhere else in the line is counted.
int32_t VisibleLength(const tEditorCB* ed, int32_t i) {
  const char* line = ed->lines[i];
  int32_t length = int32_t(strlen(line));
  if (length > 0 && line[length - 1] == '\r') --length;
  return length;
}

// Copying before freeing lets text lie inside the old line and leaves that line intact if memory
// runs out.
void SetLine(tEditorCB* ed, int32_t i, const char* text, int32_t length) {
  char* line = Copy(ed, text, length);
  EdFree(ed, ed->lines[i]);
  ed->lines[i] = line;
}

void AddLine(tEditorCB* ed, int32_t i, const char* text, int32_t length) {
  char* line = Copy(ed, text, length);
  // With 4 slots and lastLine 3 the array grows to 24. Both pointers must be set together, or
  // CheckEditCB reports damage.
  if (ed->lastLine + 1 >= ed->capacity) {
    const int32_t capacity = ed->capacity + kEditorGrowSlots;
    char** grown = static_cast<char**>(EdMalloc(ed, uint32_t(capacity) * sizeof(char*)));
    memcpy(grown, ed->lines, size_t(ed->lastLine + 1) * sizeof(char*));
    EdFree(ed, ed->lines);
    ed->lines = ed->linesGuard = grown;
    ed->capacity = capacity;
  }
  // Runs from the end downwards so that no pointer is overwritten before it has moved.
  for (int32_t k = ed->lastLine; k > i; --k) ed->lines[k + 1] = ed->lines[k];
  ed->lines[i + 1] = line;
  ++ed->lastLine;
  if (ed->buf.line > i) ++ed->buf.line;
}

void DelLine(tEditorCB* ed, int32_t i) {
  // The text keeps at least one line, so deleting the only one just empties it.
  if (ed->lastLine == 0) {
    SetLine(ed, 0, "", 0);
    return;
  }
  EdFree(ed, ed->lines[i]);
  for (int32_t k = i; k < ed->lastLine; ++k) ed->lines[k] = ed->lines[k + 1];
  ed->lines[ed->lastLine] = nullptr;
  --ed->lastLine;
  if (ed->buf.line > i) --ed->buf.line;
}

void FlushBufLine(tEditorCB* ed) {
  tEditLineBuf& buf = ed->buf;
  if (buf.changed == 0 || buf.line < 0 || buf.line > ed->lastLine) return;
  // The length is taken from the text again, so an edit must keep the text terminated. The break
  // is held in hard and is put back here.
  buf.length = int32_t(strlen(buf.text));
  char text[kEditorLineMax + 2];
  memcpy(text, buf.text, size_t(buf.length));
  int32_t length = buf.length;
  if (buf.hard != 0) text[length++] = '\r';
  SetLine(ed, buf.line, text, length);
  buf.changed = 0;
}

// Overwrites the buffer without saving it, so pending edits must be flushed first, as GetLineInBuf
// does.
void LoadLine(tEditorCB* ed, int32_t i) {
  tEditLineBuf& buf = ed->buf;
  const char* line = ed->lines[i];
  int32_t length = VisibleLength(ed, i);
  // VisibleLength stops at the break or at the terminator, so this index is valid even for an
  // empty line.
  buf.hard = line[length] == '\r' ? 1 : 0;
  if (length > kEditorLineMax) length = kEditorLineMax;
  memcpy(buf.text, line, size_t(length));
  memset(buf.text + length, 0, sizeof buf.text - size_t(length));
  buf.length = length;
  buf.line = i;
  buf.changed = 0;
}

void GetLineInBuf(tEditorCB* ed, int32_t i) {
  FlushBufLine(ed);
  LoadLine(ed, i);
}

int32_t WrapDown(tEditorCB* ed, int32_t from) {
  int32_t first = -1;
  // Stops at the first line that already fits. lastLine is read on each pass because FixLine can
  // add lines.
  for (int32_t i = from; i <= ed->lastLine; ++i) {
    if (!FixLine(ed, i)) break;
    if (first < 0) first = i;
  }
  return first;
}

int32_t WrapUp(tEditorCB*, int32_t) { return -1; }

int32_t WrapText(tEditorCB* ed) {
  // Wrapping works on the line array, so the buffer is written back first. It is loaded again
  // afterwards because curLine may have moved along with the cursor.
  FlushBufLine(ed);
  const int32_t first = WrapDown(ed, ed->curLine);
  WrapUp(ed, ed->curLine);
  LoadLine(ed, ed->curLine);
  if (ed->cursorCol > ed->buf.length) ed->cursorCol = ed->buf.length;
  return first;
}

bool ChkDelNewLine(tEditorCB* ed) {
  FlushBufLine(ed);
  const int32_t i = ed->curLine;
  // Joins only with the cursor at or behind the last visible character and a line below.
  if (i >= ed->lastLine || ed->cursorCol < VisibleLength(ed, i)) return false;
  const int32_t visible = VisibleLength(ed, i);
  const char* next = ed->lines[i + 1];
  const int32_t nextLength = int32_t(strlen(next));
  // The break of line i is dropped and that of the next line is kept; nextLength includes it.
  if (visible + nextLength <= kEditorLineMax) {
    char* joined = static_cast<char*>(EdMalloc(ed, uint32_t(visible + nextLength + 1)));
    memcpy(joined, ed->lines[i], size_t(visible));
    memcpy(joined + visible, next, size_t(nextLength) + 1);
    EdFree(ed, ed->lines[i]);
    ed->lines[i] = joined;
    DelLine(ed, i + 1);
  } else {
    // As much as fits moves up; the rest stays on the next line.
    const int32_t room = kEditorLineMax - visible;
    char joined[kEditorLineMax + 1];
    memcpy(joined, ed->lines[i], size_t(visible));
    memcpy(joined + visible, next, size_t(room));
    SetLine(ed, i, joined, kEditorLineMax);
    SetLine(ed, i + 1, next + room, nextLength - room);
  }
  LoadLine(ed, i);
  return true;
}

void InvalScreen(tEditorCB* ed, int32_t from, int32_t to) {
  if (from < 0) from = 0;
  if (to >= ed->rows) to = ed->rows - 1;
  for (int32_t r = from; r <= to; ++r) ed->rowFlags[r] = 0;
}

void InvalScroll(tEditorCB* ed, int32_t n) {
  if (n <= 0) return;
  if (n >= ed->rows) {
    InvalScreen(ed, 0, ed->rows - 1);
    return;
  }
  // The flags move up with the rows they describe. With 24 rows and n = 2, row 0 takes the flag of
  // row 2, and rows 22 and 23 are painted again.
  for (int32_t r = 0; r + n < ed->rows; ++r) ed->rowFlags[r] = ed->rowFlags[r + n];
  InvalScreen(ed, ed->rows - n, ed->rows - 1);
}
