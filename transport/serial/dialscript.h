// Dial scripts: a small line-oriented text a modem session runs after the modem has connected
// (or at once without a modem) and before the connect exchange. The generic interpreter splits
// the text into lines and tokens and finds each line's command word in a table; the modem
// session registers SEND, WAITFOR, DELAY and DISPLAY and runs one line per idle step
// (QVPRunScriptLine).
//
// A line ends at a carriage return (and a line feed after it); a line feed alone is a blank. A
// token is a quoted text (single or double quotes, kept whole with its blanks and line ends; an
// unclosed quote runs to the end of the text) or a word; a slash at the start of a token begins
// a comment to the end of the line. Tokens hold at most 255 characters: a longer one is read
// past and cut (with a trace).
//
// A script is outside input (a file of the configuration): nothing in it is trusted for lengths.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kQVScriptCommands = 20;
constexpr size_t kQVScriptTokenMax = 255;

struct tQVScriptCmdEntry {
  char name[16];  // at most 15 characters, NUL-terminated
  int32_t code;
};

// The script control block.
struct tQVScriptCB {
  const char* start;    // the script text
  const char* current;  // the start of the next line to run
  int32_t count;        // registered commands
  int32_t unknownCode;  // the code of an unregistered command word (0: none)
  tQVScriptCmdEntry commands[kQVScriptCommands];
};

// The codes the modem session registers (and 5 for any other word).
enum : int32_t {
  kScriptSend = 1,
  kScriptWaitFor = 2,
  kScriptDelay = 3,
  kScriptDisplay = 4,
  kScriptUnknown = 5,
};

// Clears the block and points it at the text.
void QVScriptInit(tQVScriptCB* cb, const char* text, int32_t unknownCode);
// Registers a command (its name cut to 15 characters): 1, or 0 when 20 are registered.
int QVScriptCmd(tQVScriptCB* cb, const char* name, int32_t code);
// The command word of the line at the current position: -1 when the line is empty and the text
// ends there; 0 for an empty or comment line; the command's code with *cursor behind the word;
// for an unregistered word the unknown-command code with *cursor at the line's start.
int32_t QVExecuteScript(tQVScriptCB* cb, const char** cursor);
// Reads and drops the rest of the line's tokens from cursor; the current position becomes the
// start of the next line.
void QVEndCommand(tQVScriptCB* cb, const char* cursor);
// Reads one token at text into token (kQVScriptTokenMax + 1 bytes): the position behind it. At
// a carriage return, the end of the text or a comment the token is empty and the position is the
// line's end.
const char* QVScriptToken(const char* text, char* token);
// The start of the next line (behind the carriage return and a line feed), or the NUL at the end.
const char* QVEndOfLine(const char* text);
// Upper-cases a NUL-terminated text in place (ASCII letters).
void cUppercase(char* text);

class CSessMdm;
// One line of the session's script (the session's step in state 14): 0 or an error; *ended set
// when the script has no more lines.
int QVPRunScriptLine(CSessMdm& session, bool* ended);
