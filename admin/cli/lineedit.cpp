// The line editor. The screen follows the text as it is edited: what changes is written again
// from the cursor to the end, and the cursor is moved back to its place.
#include "admin/cli/lineedit.h"

#include <cstring>

#include "admin/cli/cliterm.h"

namespace {

constexpr int32_t kStep = 8;

bool Shows(int32_t echo) { return echo == 0 || echo == 1; }

// Writes text[from, to) as the echo mode shows it.
void Show(const char* text, int32_t from, int32_t to, int32_t echo) {
  if (!Shows(echo) || to <= from) return;
  char chunk[256];
  int32_t n = 0;
  for (int32_t i = from; i < to; ++i) {
    chunk[n++] = echo == 0 ? '*' : text[i];
    if (n == int32_t(sizeof chunk) - 1 || i + 1 == to) {
      chunk[n] = '\0';
      pputs(chunk, 0);
      n = 0;
    }
  }
}

void Blanks(int32_t count, int32_t echo) {
  if (!Shows(echo)) return;
  for (int32_t i = 0; i < count; ++i) cliPutc(' ');
}

void Left(int32_t count, int32_t echo) {
  if (Shows(echo)) cliCursorLeft(count);
}

void Bell() { cliPutc('\a'); }

bool EndsEditing(int32_t key) {
  return key == kKeyEnter || key == kKeyEscape || key == kKeyUp || key == kKeyDown ||
         key == kKeyPageUp || key == kKeyPageDown || key == kKeyAttention;
}

// Removes count characters at at, and shows the text from the cursor (which is at at) on.
void RemoveAt(char* text, int32_t at, int32_t count, int32_t echo) {
  const int32_t length = int32_t(strlen(text));
  memmove(text + at, text + at + count, size_t(length - at - count + 1));
  Show(text, at, length - count, echo);
  Blanks(count, echo);
  Left(length - at, echo);
}

// Takes one key that does not end editing. Answers false for a key that can do nothing at the
// cursor's place (told to the caller one key at a time).
bool TakeKey(char* text, int32_t key, int32_t size, int32_t* cursor, int32_t echo,
             int32_t* insert) {
  const int32_t length = int32_t(strlen(text));
  int32_t& at = *cursor;
  switch (key) {
    case 1:  // Ctrl-A: to the start
      Left(at, echo);
      at = 0;
      return true;
    case 6:  // Ctrl-F: to the end
      Show(text, at, length, echo);
      at = length;
      return true;
    case 4: {  // Ctrl-D: forward
      const int32_t to = at + kStep < length ? at + kStep : length;
      Show(text, at, to, echo);
      at = to;
      return true;
    }
    case 19: {  // Ctrl-S: back
      const int32_t to = at > kStep ? at - kStep : 0;
      Left(at - to, echo);
      at = to;
      return true;
    }
    case kKeyLeft:
      if (at == 0) return false;
      Left(1, echo);
      --at;
      return true;
    case kKeyRight:
      if (at >= length) return false;
      Show(text, at, at + 1, echo);
      ++at;
      return true;
    case 7:  // Ctrl-G: insert or overwrite
      *insert = *insert != 0 ? 0 : 1;
      return true;
    case kKeyBackspace:
      if (at == 0) return false;
      Left(1, echo);
      --at;
      RemoveAt(text, at, 1, echo);
      return true;
    case kKeyDelete:
      if (at >= length) return false;
      RemoveAt(text, at, 1, echo);
      return true;
    case 12: {  // Ctrl-L: everything before the cursor
      const int32_t count = at;
      Left(count, echo);
      at = 0;
      if (count > 0) RemoveAt(text, 0, count, echo);
      return true;
    }
    default:
      break;
  }
  if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255)) {
    if (*insert == 0 && at < length) {
      text[at] = char(key);
      Show(text, at, at + 1, echo);
      ++at;
      return true;
    }
    if (length >= size - 1) {
      Bell();
      return true;
    }
    memmove(text + at + 1, text + at, size_t(length - at + 1));
    text[at] = char(key);
    Show(text, at, length + 1, echo);
    Left(length - at, echo);
    ++at;
    return true;
  }
  Bell();
  return true;
}

}  // namespace

void EchoChar(int32_t character, int32_t echo) {
  if (echo == 0) {
    cliPutc('*');
  } else if (echo == 1) {
    cliPutc(character);
  }
}

int32_t HandleChar(char* text, int32_t key, int32_t size, int32_t* cursor, int32_t echo,
                   int32_t readMore, int32_t* insert) {
  for (;;) {
    if (key == 0) key = cligetch();
    if (EndsEditing(key)) return key;
    const bool taken = TakeKey(text, key, size, cursor, echo, insert);
    if (readMore == 0) return taken ? kKeyHandled : key;
    if (!taken && key != kKeyLeft && key != kKeyRight) Bell();
    key = 0;
  }
}

int32_t lineedit(char* text, int32_t first, int32_t size, int32_t* cursor, int32_t echo) {
  if (size <= 0) return kKeyEnter;
  text[size - 1] = '\0';
  const int32_t length = int32_t(strlen(text));
  memset(text + length, 0, size_t(size - length));
  if (*cursor > length) *cursor = length;
  if (*cursor < 0) *cursor = 0;
  Show(text, 0, length, echo);
  Left(length - *cursor, echo);
  int32_t insert = 1;
  return HandleChar(text, first, size, cursor, echo, 1, &insert);
}
