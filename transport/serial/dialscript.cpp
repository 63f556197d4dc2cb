/*
 * Runs a modem script one line per call of QVPRunScriptLine, keeping its place in the session's
 * script control block. QVExecuteScript reads the line's first word and looks up its code, the
 * matching handler takes its arguments through the shared cursor and passes them to the session,
 * and QVEndCommand moves the block to the next line. All of them split text with QVScriptToken, so
 * quotes and comments mean the same everywhere. QVScriptInit must come before QVScriptCmd, because
 * it clears the command table.
 */
#include "transport/serial/dialscript.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "transport/serial/sessmdm.h"

namespace {

constexpr uint32_t kWaitForTicks = 120;

// White space that separates tokens: every kind except the carriage return, which ends a line.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

const char* SkipBlanks(const char* text) {
  while (Blank(*text)) ++text;
  return text;
}

// The position of the line's end at or after text (its carriage return, or the NUL).
const char* LineEnd(const char* text) {
  while (*text != '\0' && *text != '\r') ++text;
  return text;
}

// Appends c to the token unless it is full; reports a cut once.
void Put(char* token, size_t* n, char c, bool* cut) {
  // Characters past the limit are dropped but the caller still steps over them, so the next token
  // starts in the right place. The buffer needs one byte more than the limit for the NUL.
  if (*n < kQVScriptTokenMax) {
    token[(*n)++] = c;
  } else if (!*cut) {
    *cut = true;
    ZQprintf("QVP: Script: a token longer than %u characters is cut.\n",
             unsigned(kQVScriptTokenMax));
  }
}

// The text with carriage returns and line feeds shown as \r and \n.
std::string Shown(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') out += "\\r";
    else if (text[i] == '\n') out += "\\n";
    else out += text[i];
  }
  return out;
}

int SendCmd(CSessMdm& session, const char** cursor) {
  char token[kQVScriptTokenMax + 1];
  *cursor = QVScriptToken(*cursor, token);
  char text[CSessMdm::kLineMax + 1];
  size_t n = 0;
  bool cut = false;
  for (const char* c = token; *c != '\0'; ++c) {
    char out = *c;
    // Escapes are resolved here, after the token has been split off, so a backslash cannot keep a
    // quote from ending the token. ATDT5\r becomes six bytes, the last a carriage return; a single
    // backslash at the end is sent as it is.
    if (*c == '\\' && c[1] != '\0') {
      ++c;
      out = *c == 'n' ? '\n' : *c == 'r' ? '\r' : *c;
    }
    if (n < CSessMdm::kLineMax) {
      text[n++] = out;
    } else if (!cut) {
      cut = true;
      ZQprintf("QVP: Script: a SEND text longer than %u characters is cut.\n",
               unsigned(CSessMdm::kLineMax));
    }
  }
  if (session.DebugWord() != 0) ZQprintf("\t$ Send: %s\n", Shown(text, n).c_str());
  session.ScriptSend(text, n);
  return 0;
}

int WaitForCmd(CSessMdm& session, const char** cursor) {
  char patterns[CSessMdm::kPatterns][kQVScriptTokenMax + 1] = {};
  // The list points into this function's own arrays, so its pointers hold only while ScriptWaitFor
  // runs.
  const char* list[CSessMdm::kPatterns] = {};
  int count = 0;
  uint32_t ticks = kWaitForTicks;
  bool ignoreCase = true;
  for (;;) {
    char token[kQVScriptTokenMax + 1];
    const char* next = QVScriptToken(*cursor, token);
    if (token[0] == '\0' && (*next == '\r' || *next == '\0')) {
      *cursor = next;
      break;
    }
    *cursor = next;
    if (token[0] == '-') {
      if (std::strcmp(token, "-c") == 0 || std::strcmp(token, "-C") == 0) {
        ignoreCase = false;
      } else if ((token[1] == 't' || token[1] == 'T') && std::isdigit(uint8_t(token[2]))) {
        // The number must touch the letter: -t300 waits 300 ticks, while in "-t 300" the option is
        // ignored, the default of 120 stays and 300 becomes a pattern.
        ticks = uint32_t(std::strtoul(token + 2, nullptr, 10));
      }
      continue;
    }
    // Patterns beyond the table's room are still read, so the cursor reaches the end of the line.
    if (token[0] == '\0' || count == CSessMdm::kPatterns) continue;
    const size_t n = strnlen(token, CSessMdm::kPatternMax);
    std::memcpy(patterns[count], token, n);
    patterns[count][n] = '\0';
    if (ignoreCase) cUppercase(patterns[count]);
    if (session.DebugWord() != 0) ZQprintf("\t$ wait for: %s\n", patterns[count]);
    list[count] = patterns[count];
    ++count;
  }
  session.ScriptWaitFor(list, count, ticks, ignoreCase);
  return 0;
}

int DelayCmd(CSessMdm& session, const char** cursor) {
  char token[kQVScriptTokenMax + 1];
  *cursor = QVScriptToken(*cursor, token);
  uint32_t ticks = 0;
  // The bound is tested before each digit, so the largest result is 99999999 * 10 + 9 = 999999999,
  // which fits 32 bits. Without a leading digit the delay is 0.
  for (const char* c = token; std::isdigit(uint8_t(*c)) && ticks < 100000000u; ++c)
    ticks = ticks * 10 + uint32_t(*c - '0');
  session.ModemDelay(ticks);
  return 0;
}

int DisplayCmd(CSessMdm& session, const char** cursor) {
  bool show = session.DebugWord() != 0;
  for (;;) {
    char token[kQVScriptTokenMax + 1];
    const char* next = QVScriptToken(*cursor, token);
    if (token[0] == '\0' && (*next == '\r' || *next == '\0')) {
      *cursor = next;
      return 0;
    }
    *cursor = next;
    if (token[0] == '-') {
      // The option acts only on the words after it: with the debug word 0, "dialing -d now" prints
      // just "now".
      if (std::strcmp(token, "-d") == 0 || std::strcmp(token, "-D") == 0) show = true;
      continue;
    }
    if (show) ZQprintf("\t$ %s\n", token);
  }
}

}  // namespace

void QVScriptInit(tQVScriptCB* cb, const char* text, int32_t unknownCode) {
  std::memset(cb, 0, sizeof *cb);
  // The script text is not copied, so it must outlive the control block's use.
  cb->start = cb->current = text;
  cb->unknownCode = unknownCode;
}

// Names must be given in upper case, since QVExecuteScript compares them with the upper-cased
// word; of two equal names the first one added wins. Codes -1 and 0 are taken, for the script's
// end and an empty line. Answers 0 when the table is full.
int QVScriptCmd(tQVScriptCB* cb, const char* name, int32_t code) {
  if (cb->count >= kQVScriptCommands) return 0;
  tQVScriptCmdEntry& entry = cb->commands[cb->count++];
  std::strncpy(entry.name, name, sizeof entry.name - 1);
  entry.name[sizeof entry.name - 1] = '\0';
  entry.code = code;
  return 1;
}

// Returns the position just after the token. A slash starts a comment only at the start of a
// token, so a/b stays one word. An unclosed quote runs to the end of the text.
const char* QVScriptToken(const char* text, char* token) {
  size_t n = 0;
  bool cut = false;
  text = SkipBlanks(text);
  if (*text == '"' || *text == '\'') {
    const char quote = *text++;
    while (*text != '\0' && *text != quote) Put(token, &n, *text++, &cut);
    if (*text == quote) ++text;
  } else if (*text == '/') {
    text = LineEnd(text);
  } else {
    while (*text != '\0' && *text != '\r' && !Blank(*text)) Put(token, &n, *text++, &cut);
  }
  token[n] = '\0';
  return text;
}

const char* QVEndOfLine(const char* text) {
  text = LineEnd(text);
  if (*text == '\r') {
    ++text;
    if (*text == '\n') ++text;
  }
  return text;
}

void cUppercase(char* text) {
  for (; *text != '\0'; ++text) *text = char(std::toupper(uint8_t(*text)));
}

int32_t QVExecuteScript(tQVScriptCB* cb, const char** cursor) {
  const char* line = cb->current;
  char word[kQVScriptTokenMax + 1];
  const char* next = QVScriptToken(line, word);
  *cursor = next;
  if (word[0] == '\0') {
    // A quoted empty word is a word; a line's end, a comment or the text's end is not.
    const char* at = SkipBlanks(line);
    // A comment on the last line with no carriage return after it also ends at the NUL, and so
    // answers -1.
    if (*at != '"' && *at != '\'') return *next == '\0' ? -1 : 0;
  }
  char upper[kQVScriptTokenMax + 1];
  std::memcpy(upper, word, sizeof upper);
  cUppercase(upper);
  for (int i = 0; i < cb->count; ++i) {
    if (std::strcmp(cb->commands[i].name, upper) == 0) return cb->commands[i].code;
  }
  *cursor = line;
  return cb->unknownCode;
}

void QVEndCommand(tQVScriptCB* cb, const char* cursor) {
  // The remaining tokens are read (a quoted one may run past a carriage return).
  for (;;) {
    char token[kQVScriptTokenMax + 1];
    const char* next = QVScriptToken(cursor, token);
    // An unmoved cursor already stands at a carriage return or the end of the text.
    if (next == cursor || *next == '\0' || *next == '\r') {
      cursor = next;
      break;
    }
    cursor = next;
  }
  cb->current = QVEndOfLine(cursor);
}

int QVPRunScriptLine(CSessMdm& session, bool* ended) {
  *ended = false;
  tQVScriptCB& cb = session.ScriptCB();
  if (cb.current == nullptr) {
    *ended = true;
    return 0;
  }
  const char* cursor = nullptr;
  const int32_t code = QVExecuteScript(&cb, &cursor);
  // The current line is not advanced here, so later calls go on reporting the end.
  if (code == -1) {
    *ended = true;
    return 0;
  }
  const char* end = QVEndOfLine(cursor);
  size_t length = size_t(end - cursor);
  if (length > CSessMdm::kLineMax) length = CSessMdm::kLineMax;
  // The status text is the rest of the line after the command word, line end included; for an
  // unknown command the cursor was put back, so it is the whole line.
  session.SetStatusText(cursor, length);
  int err = 0;
  switch (code) {
    case kScriptSend: err = SendCmd(session, &cursor); break;
    case kScriptWaitFor: err = WaitForCmd(session, &cursor); break;
    case kScriptDelay: err = DelayCmd(session, &cursor); break;
    case kScriptDisplay: err = DisplayCmd(session, &cursor); break;
    case 0: break;
    default: {
      char word[kQVScriptTokenMax + 1];
      cursor = QVScriptToken(cursor, word);
      ZQprintf("QVP: Script: Unknown command: %s\n", word);
      break;
    }
  }
  // Without this step the next call would run the same line again; an unknown command is passed
  // over here too.
  QVEndCommand(&cb, cursor);
  return err;
}
