// The parameter readers and the prompt.
#include "admin/cli/cliparse.h"

#include <cstring>

#include "admin/cli/cli.h"
#include "admin/cli/clicopy.h"
#include "admin/cli/cliterm.h"
#include "admin/cli/lineedit.h"
#include "base/format/zqprintf.h"

namespace {

// Reads command parameters, first from the rest of the line and then, if a prompt is given, from
// the user. Each reader takes the next token through the cursor it shares with the others, so the
// order of calls is the order of the arguments. Text and numbers are asked for through
// GetParmFromInput, choices through ChooseEnum. Failures are recorded in paramError while the
// reader still returns a usable value, and once aborted is set the readers answer their defaults
// without asking.
constexpr int32_t kTextMax = 255;

bool InRange(int32_t value, int32_t min, int32_t max) {
  // A minimum and maximum of 0 mean no limits, not a range that holds only 0.
  return (min == 0 && max == 0) || (value >= min && value <= max);
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

int32_t CliParamError(const tCliCB* cb) { return cb->paramError; }

void CliSetParamError(tCliCB* cb, int32_t error) { cb->paramError = error; }

void ParseEcho(tCliCB* cb, int32_t mode) { cb->echo = mode; }

// Edits text in place, so it must hold a string on entry and have room for max + 1 bytes, at most
// 256. An empty text or one that begins with "*" is replaced by the default before editing.
char* GetParmFromInput(tCliCB* cb, int32_t noPrompt, const char* prompt, char* text,
                       const char* def, int32_t max, int32_t* lastKey) {
  if (max > kTextMax) max = kTextMax;
  if (max < 0) max = 0;
  if (text[0] == '\0' || text[0] == '*') CliCopyCut(text, def, size_t(max));
  // With neither prompt nor default it does not return here but reads a line without showing a
  // prompt.
  if (Empty(prompt) && def != nullptr) {
    CliCopyCut(text, def, size_t(max));
    return text;
  }
  for (;;) {
    if (cb->aborted != 0) {
      CliCopyCut(text, def, size_t(max));
      return text;
    }
    if (noPrompt == 0 && !Empty(prompt)) cliprintf("%s", prompt);
    int32_t cursor = int32_t(strlen(text));
    const int32_t key = lineedit(text, 0, max + 1, &cursor, cb->echo);
    if (lastKey != nullptr) *lastKey = key;
    if (key == kKeyEnter) cliprintf("\n");
    // Any other key that ends the editing accepts the text as it stands; lastKey tells the caller
    // which one it was.
    if (key != kKeyAttention) return text;
    cb->paramError = kCliParamAttention;
    // Mode 1 aborts the line and mode 2 takes the default. Other modes put the default back and
    // ask again.
    if (cb->attention == 1) {
      cb->aborted = 1;
      CliCopyCut(text, def, size_t(max));
      return text;
    }
    CliCopyCut(text, def, size_t(max));
    if (cb->attention == 2) return text;
    cliprintf("\a\n");
    // Asking again is for a terminal where a key may still come; with none, the default stays.
    if (CliTerminalClosed()) return text;
  }
}

char* ParseStr(tCliCB* cb, const char* prompt, char** cursor, char* out, const char* def,
               int32_t max) {
  if (max > kTextMax) max = kTextMax;
  if (max < 0) max = 0;
  // The token is taken even when the line is aborted. One that is longer than max is cut without
  // an error.
  const char* token = nexttoken(cursor, 1);
  if (token[0] != '\0' && cb->aborted == 0) {
    CliCopyCut(out, token, size_t(max));
    return out;
  }
  out[0] = '\0';
  if (Empty(prompt) || cb->aborted != 0) {
    CliCopyCut(out, def, size_t(max));
    return out;
  }
  int32_t key = 0;
  return GetParmFromInput(cb, 0, prompt, out, def, max, &key);
}

char* ParseParm(tCliCB* cb, const char* prompt, char** cursor, char* out, const char* def) {
  return ParseStr(cb, prompt, cursor, out, def, 79);
}

// Answers 1 only if the whole text is an optional minus and digits: "12a", "+5" and "" give 0. A
// number beyond 32 bits still answers 1, with -1 as its value.
int32_t SmarterAtoL(const char* text, int32_t* number) {
  *number = 0;
  if (text == nullptr) return 0;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return 0;
  int64_t value = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (!overflow) {
      value = value * 10 + (*p - '0');
      // The bound is one above INT32_MAX so that -2147483648 gets through. Beyond it the sum stops
      // growing and cannot overflow, while the loop reads on to check the remaining characters.
      if (value > int64_t(INT32_MAX) + 1) overflow = true;
    }
  }
  if (*p != '\0') return 0;
  if (negative) value = -value;
  if (overflow || value > INT32_MAX || value < INT32_MIN) {
    *number = -1;
  } else {
    *number = int32_t(value);
  }
  return 1;
}

int32_t ParseLong(tCliCB* cb, const char* prompt, char** cursor, int32_t def, int32_t min,
                  int32_t max) {
  const char* token = nexttoken(cursor, 0);
  if (cb->aborted != 0) return def;
  int32_t value = 0;
  if (token[0] != '\0') {
    if (SmarterAtoL(token, &value) == 0) {
      cb->paramError = kCliParamBad;
      cliprintf("Type a number between %ld and %ld\n", min, max);
    } else if (InRange(value, min, max)) {
      return value;
    } else {
      // Outside the range: asked for again, and with nobody to ask, a failed value.
      cb->paramError = kCliParamBad;
    }
  }
  // Reached with no token or a bad one. Without a prompt the default is returned, and for a bad
  // token only paramError tells the difference.
  if (Empty(prompt)) return def;
  char defText[16];
  ZQsnprintf(defText, int32_t(sizeof defText) - 1, "%ld", def);
  char text[kTextMax + 1];
  for (;;) {
    text[0] = '\0';
    int32_t key = 0;
    // 15 characters are enough for any 32-bit number, the longest being the 11 of "-2147483648".
    GetParmFromInput(cb, 0, prompt, text, defText, 15, &key);
    if (cb->aborted != 0 || cb->paramError == kCliParamAttention) return def;
    if (SmarterAtoL(text, &value) != 0 && InRange(value, min, max)) return value;
    // A default outside its own range would be asked for for ever: it is taken as it is.
    if (strcmp(text, defText) == 0) return def;
    cb->paramError = kCliParamBad;
    cliprintf("Type a number between %ld and %ld\n", min, max);
  }
}

int32_t ParseInt(tCliCB* cb, const char* prompt, char** cursor, int32_t def, int32_t min,
                 int32_t max) {
  return ParseLong(cb, prompt, cursor, def, min, max);
}

int32_t ParseEnum(tCliCB* cb, const char* prompt, char** cursor, int32_t def,
                  const char* choices) {
  const char* token = nexttoken(cursor, 0);
  if (cb->aborted != 0) return def;
  if (token[0] == '\0') return ChooseEnum(cb, prompt, def, choices);
  char best[kTextMax + 1];
  int32_t length = 0;
  int32_t index = def;
  // The token may be shortened: CheckEnums takes an exact match or else the first choice it
  // begins.
  if (CheckEnums(token, NumEnums(choices), choices, best, &length, &index) != 0) return index;
  cliprintf("%s is not valid.\n", token);
  cliprintf("Possible choices: %s\n", choices);
  cb->paramError = kCliParamBad;
  return ChooseEnum(cb, prompt, def, choices);
}

int32_t ParseBool(tCliCB* cb, const char* prompt, char** cursor, int32_t def) {
  // The choices are read in pairs, with true at even indexes and false at odd ones, so words for
  // either can stand side by side in the list. The default maps to the first pair: nonzero to 0,
  // zero to 1.
  const int32_t index = ParseEnum(cb, prompt, cursor, def != 0 ? 0 : 1, kCliBoolChoices);
  return index % 2 == 0 ? 1 : 0;
}
