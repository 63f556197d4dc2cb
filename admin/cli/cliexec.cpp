// Running lines: cliinit, execute with its substitution and alias passes, script files and the
// interactive loop.
#include <strings.h>

#include <cstring>

#include "admin/cli/cli.h"
#include "admin/cli/clicopy.h"
#include "admin/cli/cliterm.h"
#include "admin/cli/lineedit.h"
#include "base/format/zqprintf.h"
#include "zqfile/file/cffile.h"

namespace {

// Runs command lines, whether typed, passed in or read from script files. Interpret and runexec
// each fetch a line and give it to execute, which substitutes variables, expands aliases, finds
// the command and calls its handler. ExecFile stacks a script, and the runexec loop reads from the
// top of that stack, so a nested script runs to its end before the outer one goes on. The control
// block carries the state between them: the quit and stop flags, the script stack, and the
// parameter error and abort flag that execute clears for each line. cliinit must have set the
// block up first.
constexpr int32_t kInteractiveLine = 250;
constexpr int32_t kBraceKept = 9;
constexpr int32_t kFieldKept = 64;
constexpr int32_t kIndexKept = 9;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Appends c to a part of at most max characters kept (part holds max + 1).
void Keep(char* part, int32_t* length, int32_t max, char c) {
  // A character beyond the maximum is dropped, but the caller still moves past it: "{abcdefghijk}"
  // is consumed whole and keeps "abcdefghi".
  if (*length < max) {
    part[(*length)++] = c;
    part[*length] = '\0';
  }
}

// A brace part at line[*i] ("{...}", an unclosed one runs to the end): kept into brace.
void BracePart(const char* line, int32_t* i, char* brace) {
  int32_t length = 0;
  brace[0] = '\0';
  ++*i;
  while (line[*i] != '\0' && line[*i] != '}') Keep(brace, &length, kBraceKept, line[(*i)++]);
  if (line[*i] == '}') ++*i;
}

// Only forgets the file; closing it is left to whoever passed it to ExecFile.
void PopFile(tCliCB* cb) {
  if (cb->execSP < 0) return;
  cb->execStack[cb->execSP] = nullptr;
  --cb->execSP;
}

}  // namespace

// Resets the whole block, so it comes before commands are added or lines are run: anything
// registered earlier is gone from the table. The heap given here is the one history items are
// allocated from.
void cliinit(tCliCB* cb, void* user, ZQHeap heap) {
  *cb = tCliCB{};
  cb->execSP = -1;
  cb->lastCmd = -1;
  cb->unknownHook = doTrapToBad;
  cb->echo = 1;
  cb->attention = 1;
  cb->user = user;
  cb->heap = heap;
  strcpy(cb->prompt, "> ");
  InitHistory(cb);
}

void CliAttention(tCliCB* cb, int32_t mode) { cb->attention = mode; }
void CliErrorReporting(tCliCB* cb, int32_t on) { cb->errorReporting = on; }
void* CliGetUserPtr(tCliCB* cb) { return cb->user; }

// The default unknown-command hook. It prints the message itself and answers 0, because on -1
// runexec would print a second "Not Found" text.
int32_t doTrapToBad(tCliCB*, char* line, char*) {
  cliprintf(" '%s' not found.\n", line);
  return 0;
}

int32_t insert(char* line, int32_t size, int32_t pos, const char* text) {
  const int32_t length = int32_t(strlen(line));
  const int32_t add = int32_t(strlen(text));
  // size counts the NUL as well: inserting 3 characters into a line of 5 needs a size of at least
  // 9. A refused insertion leaves the line unchanged.
  if (pos < 0 || pos > length || length + add >= size) return -1;
  // The tail moves together with its NUL, hence the + 1, and memmove is needed because the old and
  // new places may overlap.
  memmove(line + pos + add, line + pos, size_t(length - pos + 1));
  memcpy(line + pos, text, size_t(add));
  return 0;
}

int32_t SubstituteVars(tCliCB* cb, const char* line, char* out, int32_t size,
                       tCliHandler handler) {
  // Copies line to out and replaces each field reference by the text the handler gives for it.
  // "#7.2{abc}" and "#{abc}7.2" both ask the handler for "7.2 abc"; a plain "#7" asks for "7"
  // followed by a blank. On -1, out holds a NUL-terminated part of the line.
  if (size <= 0) return -1;
  const int32_t limit = size - 1;
  int32_t i = 0;
  int32_t o = 0;
  int32_t answer = 0;
  while (line[i] != '\0' && o < limit) {
    const char c = line[i];
    // A backslash takes the next character as it is, so "\#7" comes out as "#7" without a lookup.
    // One at the very end of the line is dropped.
    if (c == '\\') {
      ++i;
      if (line[i] == '\0') break;
      out[o++] = line[i++];
      continue;
    }
    if (c != '#') {
      out[o++] = c;
      ++i;
      continue;
    }
    ++i;
    char brace[kBraceKept + 1] = {};
    if (line[i] == '{') BracePart(line, &i, brace);
    if (!Digit(line[i])) {
      // A "#" without a digit after it becomes "$": "#a" gives "$a" and "#{x}y" gives "$y".
      out[o++] = '$';  // no field: the brace part goes with the "#"
      continue;
    }
    char field[kFieldKept + 1] = {};
    int32_t fieldLength = 0;
    while (Digit(line[i]) || line[i] == '_') Keep(field, &fieldLength, kFieldKept, line[i++]);
    char index[kIndexKept + 1] = {};
    int32_t indexLength = 0;
    // The dot belongs to the reference only if a digit, or a minus and a digit, follows. In "see
    // #7. Next" it stays ordinary text.
    if (line[i] == '.' && (Digit(line[i + 1]) || (line[i + 1] == '-' && Digit(line[i + 2])))) {
      Keep(index, &indexLength, kIndexKept, line[i++]);
      if (line[i] == '-') Keep(index, &indexLength, kIndexKept, line[i++]);
      while (Digit(line[i])) Keep(index, &indexLength, kIndexKept, line[i++]);
    }
    // The brace part may also follow the reference: "#7.2{abc}".
    if (brace[0] == '\0' && line[i] == '{') BracePart(line, &i, brace);
    char query[kFieldKept + kIndexKept + kBraceKept + 4];
    ZQsnprintf(query, int32_t(sizeof query) - 1, "%s%s %s", field, index, brace);
    char value[kCliResultSize];
    value[0] = '\0';
    if (handler(cb, query, value) != 0) {
      answer = -1;
      break;
    }
    // Bounds the strlen below even if the handler filled the buffer to its last byte.
    value[kCliResultSize - 1] = '\0';
    const int32_t length = int32_t(strlen(value));
    const int32_t room = limit - o;
    // A value that does not fit is copied as far as it goes and reported as -1, on which execute
    // falls back to the unsubstituted line.
    if (length > room) {
      memcpy(out + o, value, size_t(room));
      o += room;
      answer = -1;
      break;
    }
    memcpy(out + o, value, size_t(length));
    o += length;
  }
  out[o] = '\0';
  return answer;
}

int32_t execute(tCliCB* cb, const char* line, char* result) {
  if (line == nullptr) line = "";
  result[0] = '\0';
  cb->paramError = 0;
  cb->aborted = 0;
  CliCopyCut(cb->currentLine, line, kCliLineMax);
  char work[kCliWorkSize];
  int32_t cls = 0;
  char text[kCliTextMax + 1];
  tCliHandler handler = nullptr;
  // Substitution happens only when a command of this name is registered, and that command's
  // handler serves as the field reader for SubstituteVars.
  if (Tokenize(cb, "VARIABLESUBSTITUTION", 0, &cls, text, &handler) >= 0 && handler != nullptr) {
    if (SubstituteVars(cb, line, work, kCliWorkSize, handler) != 0) {
      cliprintf("Substitution error.\nline = %s\n", line);
      CliCopyCut(work, line, kCliLineMax);
    }
    // An error left by the readers during substitution must not be taken for one of the command's
    // own parameters.
    cb->paramError = 0;
  } else {
    CliCopyCut(work, line, kCliLineMax);
  }
  if (cb->debug != 0) cliprintf("line = %s\n", work);

  // execute can be entered again from a handler that starts a script through ExecFile, so the
  // former value is restored at the end rather than set to 0.
  const int32_t wasExecuting = cb->executing;
  cb->executing = 1;
  char* rest = work;
  int32_t rounds = 0;
  int32_t answer = 0;
  // Each round takes one word from rest. An alias rewrites work and starts over, a noise word
  // moves on to the next word, and anything else ends the loop.
  for (;;) {
    char* word = nexttoken(&rest, 0);
    const int32_t found = Tokenize(cb, word, 1, &cls, text, &handler);
    if (found >= 0 && cls != kCliClassAlias && cb->localName != nullptr &&
        cb->localName(cb, word) != 0 && strcasecmp(word, cb->table[found].name) != 0) {
      cls = kCliClassUnknown;
    }
    if (cls == kCliClassUnknown) {
      // The hook gets the line as it came in, before substitution and alias expansion, in a copy
      // it may write to.
      char received[kCliWorkSize];
      CliCopyCut(received, line, kCliWorkSize - 1);
      answer = cb->unknownHook != nullptr ? cb->unknownHook(cb, received, result) : 0;
      break;
    }
    if (cls == kCliClassAlias) {
      // Stops aliases that lead back to themselves: 25 expansions pass, and the 26th ends the line
      // with this text.
      if (++rounds > kCliAliasLoops) {
        strcpy(result, "Alias loop\n");
        answer = 0;
        break;
      }
      // The new line is built aside because rest points into work, and writing the alias text
      // there first would overwrite the arguments. With a text of 79 characters, at most 919 may
      // follow: 79 + 1 + 919 and the NUL fill the 1000 bytes.
      char expanded[kCliWorkSize];
      const size_t textLength = strlen(text);
      const size_t restLength = strlen(rest);
      // An expansion that would not fit the work buffer is refused whole, never run cut short.
      if (textLength + 1 + restLength >= size_t(kCliWorkSize)) {
        strcpy(result, "Alias expansion too long\n");
        answer = 0;
        break;
      }
      memcpy(expanded, text, textLength);
      expanded[textLength] = ' ';
      memcpy(expanded + textLength + 1, rest, restLength + 1);
      memcpy(work, expanded, textLength + 1 + restLength + 1);
      rest = work;
      continue;
    }
    if (handler == nullptr) {
      if (word[0] == '\0') break;  // a noise word under the empty name: the line is done
      continue;
    }
    // The handler may cut up its arguments, so it works on its own copy of at most 500 characters.
    char args[kCliLineMax + 4];
    CliCopyCut(args, rest, kCliLineMax);
    answer = handler(cb, args, result);
    if (cb->aborted != 0) {
      strcpy(result, "<Abort>\n");
      // An aborted line counts as handled. With another answer, such as -1, runexec would replace
      // the abort text by "Not Found".
      answer = 0;
    } else if (answer == 0 && cb->paramError != 0 && cb->errorReporting != 0 &&
               cb->unknownHook != nullptr) {
      // The handler answered success although a parameter reader had failed. With error reporting
      // on, the hook is told, and it gets the line as received, not what alias expansion made of
      // it.
      char current[kCliLineMax + 4];
      CliCopyCut(current, cb->currentLine, kCliLineMax);
      cb->unknownHook(cb, current, result);
    }
    break;
  }
  cb->executing = wasExecuting;
  return answer;
}

// The first script is run here, to its end. One started from within a script is only stacked: the
// call returns before a line of it is read, and the runexec loop already active picks it up. Its
// file must therefore stay open beyond this call.
int32_t ExecFile(tCliCB* cb, CFile* file, char* result) {
  if (cb->execSP + 1 >= kCliExecDepth) {
    strcpy(result, "max exec nesting exceeded");
    return -1;
  }
  cb->execStack[++cb->execSP] = file;
  if (cb->execSP == 0) runexec(cb, result);
  return 0;
}

void runexec(tCliCB* cb, char* result) {
  cb->stop = 0;
  char buffer[kCliLineMax + 4];
  while (cb->quit == 0 && cb->stop == 0 && cb->execSP >= 0) {
    // The top is looked up afresh for each line, since the line just run may have stacked another
    // script or ended this one.
    CFile* file = cb->execStack[cb->execSP];
    int32_t length = kCliLineMax + 1;
    buffer[0] = '\0';
    const int32_t error = file != nullptr ? file->ReadLine(buffer, &length) : -1;
    // Any nonzero answer, including the one at the end of the file, ends this script alone; the
    // loop goes on with the one below.
    if (error != 0) {
      if (cb->debug != 0) cliprintf("runexec i/o error #%d\n", error);
      PopFile(cb);
      if (cb->progress != nullptr) cb->progress(cb, 1);
      continue;
    }
    buffer[kCliLineMax + 1] = '\0';
    // The buffer has room for one character more than the limit, so a length of 501 shows that the
    // line is too long. Such a line stops the whole run, not just its own script.
    if (strlen(buffer) > size_t(kCliLineMax)) {
      cliprintf("Command line exceeds length limit (%u).\n", kCliLineMax);
      cliprintf("  Line began: %s", buffer);
      cliprintf("\n");
      cliprintf("Command processing aborted.\n");
      strcpy(result, "<Abort>\n");
      break;
    }
    if (cb->debug != 0) cliprintf("line=%s,execSP=%d\n", buffer, cb->execSP);
    if (execute(cb, buffer, result) == -1) {
      ZQsnprintf(result, kCliResultSize - 1, "%s - Not Found\n", buffer);
    }
    if (result[0] != '\0') cliprintf("%s", result);
    if (cb->progress != nullptr) cb->progress(cb, 1);
  }
  // The files belong to their callers; a run that ended early leaves none of them stacked, so
  // that the next ExecFile runs its file.
  while (cb->execSP >= 0) PopFile(cb);
  cb->stop = 1;
}

void Interpret(tCliCB* cb, const char* firstLine, char* result) {
  // Loops until a command sets quit or the terminal closes. firstLine, if given, is run before any
  // key is read and is cut to 250 characters like a typed line.
  char line[kInteractiveLine + 1];
  char typed[kInteractiveLine + 1];
  bool first = firstLine != nullptr;
  while (cb->quit == 0) {
    cliprintf("%s", cb->prompt);
    if (first) {
      CliCopyCut(line, firstLine, kInteractiveLine);
      first = false;
    } else {
      if (CliTerminalClosed()) return;
      line[0] = '\0';
      int32_t cursor = 0;
      tHistItem* at = nullptr;
      int32_t key = 0;
      for (;;) {
        key = lineedit(line, 0, kInteractiveLine + 1, &cursor, cb->echo);
        const char* shown = nullptr;
        if (key == kKeyUp) {
          if (at == nullptr && cb->histNewest != nullptr) {
            // The unfinished line is put aside before the first step into the history, so that
            // Down past the newest item brings it back. While at is null, the user is on that
            // line.
            CliCopyCut(typed, line, kInteractiveLine);
            at = cb->histNewest;
          } else if (at != nullptr && at->older != nullptr) {
            at = at->older;
          } else {
            cliPutc('\a');
            continue;
          }
          shown = at->text;
        } else if (key == kKeyDown) {
          if (at == nullptr) {
            cliPutc('\a');
            continue;
          }
          at = at->newer;
          shown = at != nullptr ? at->text : typed;
        } else {
          break;
        }
        // The shown line is replaced: back to its start, cleared, and edited anew.
        if (cb->echo == 0 || cb->echo == 1) {
          cliCursorLeft(cursor);
          cliclreol();
        }
        CliCopyCut(line, shown, kInteractiveLine);
        cursor = int32_t(strlen(line));
      }
      if (key == kKeyAttention) {
        if (CliTerminalClosed()) return;
        cliprintf("\n");  // the attention key drops the line
        continue;
      }
    }
    cliprintf("\n");
    const int32_t answer = execute(cb, line, result);
    if (cb->prompt[0] != '\0') {
      cliprintf("%s", result);
    } else {
      // With an empty prompt the reply carries a coded start, a sign and the answer, as in "+0"
      // for success or "-5" for error 5, followed by the result text.
      cliprintf("%c%d%s\n", answer != 0 ? '-' : '+', answer, result);
      FlushXRDPacket();
    }
    // Added only after the line has run, so a HISTORY command does not list its own entry unless
    // the same line was given before.
    if (AddToHistory(cb, line) != 0) cliprintf("no memory left for history\n");
  }
}
