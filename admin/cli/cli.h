// The command interpreter: a run-time table of named commands, a tokeniser, lookup with
// abbreviations, aliases, a substitution pass over each line, a history of lines, and a reader
// that runs the lines of script files. It knows nothing of the post office: its owner registers
// the commands and hands it single lines or a whole script file.
//
// Result buffers are kCliResultSize bytes. The interpreter's terminal output goes through the
// terminal of cliterm.h (nowhere until a device is installed).
#pragma once

#include <cstdint>

#include "admin/cli/clicb.h"

// Prepares a control block: empty command table and history, exec stack empty, flags 0, echo and
// attention mode 1, prompt "> ", the unknown-command hook doTrapToBad.
void cliinit(tCliCB* cb, void* user, ZQHeap heap);
// Enters a command, or replaces the one of the same name in place. 0, or -1 (with
// "CLI: Out of symbol space\n" on the terminal) when the table is full or memory is short.
int32_t AddStdCmd(tCliCB* cb, const char* name, tCliHandler handler, const char* text,
                  int32_t cls);
// The built-in commands: the empty name, ALIAS, _DEBUG, _DUMP, QUIT, WRITE, WRITELN, CLS,
// PROMPT and COMMANDS; and RUN, EXIT, 0 and HISTORY.
void CliEnableCmds(tCliCB* cb);
void CliOptionalCmds(tCliCB* cb);
void CliAttention(tCliCB* cb, int32_t mode);
void CliErrorReporting(tCliCB* cb, int32_t on);
void* CliGetUserPtr(tCliCB* cb);
// The parameter error of the line being executed (0 none, 2 a bad or missing value, 3 a prompt
// ended by the attention key). A command acts only when it is 0.
int32_t CliParamError(const tCliCB* cb);
// Marks the line's parameter error (a later mark replaces an earlier one).
void CliSetParamError(tCliCB* cb, int32_t error);

// Runs one line. Answers the handler's result, the hook's result for an unknown command, or 0
// with "<Abort>\n" or "Alias loop\n" in the result buffer.
int32_t execute(tCliCB* cb, const char* line, char* result);
// Pushes an open script file (owned by the caller, never closed here) and, when it is the only
// one, runs it at once. 0, or -1 with "max exec nesting exceeded" when 9 files are stacked.
int32_t ExecFile(tCliCB* cb, CFile* file, char* result);
// Runs lines from the top file of the exec stack until the stack is empty, QUIT is given or a
// line is longer than 500 characters ("<Abort>\n" in the result buffer).
void runexec(tCliCB* cb, char* result);
// The interactive loop: runs firstLine (when not null) and then lines edited on the terminal,
// until QUIT or the end of the terminal's input.
void Interpret(tCliCB* cb, const char* firstLine, char* result);

// The next token of *cursor: quoted ('...' or "...", up to the same quote or the end; with
// escapes a backslash keeps the character after it, and stays itself) or up to white space.
// The character that ended it becomes NUL and the cursor moves past it; at the end of the text
// the cursor stays on the NUL and every further token is empty.
char* nexttoken(char** cursor, int32_t escapes);
// Upper-cases ASCII letters in place; answers text.
char* uppercase(char* text);
// Looks a word up: its class (kCliClassUnknown when unknown), text (at most 79 characters, into
// a buffer of 80) and handler. With abbreviations the alphabetically first name the word begins
// is taken. Answers the entry's index or -1.
int32_t Tokenize(tCliCB* cb, const char* word, int32_t abbreviate, int32_t* cls, char* text,
                 tCliHandler* handler);
// Binary search of the exact name (byte-wise): its index, or -(insertion point) - 1.
int32_t binary(const tCliCB* cb, const char* name);
// Copies line into out (size bytes) with every field reference "#[{part}]field[.index]" replaced
// by what the handler of the substitution command answers for it. 0, or -1 when the handler
// failed or the output ran full.
int32_t SubstituteVars(tCliCB* cb, const char* line, char* out, int32_t size, tCliHandler handler);
// Inserts text in front of position pos of line (a buffer of size bytes). 0, or -1 when the
// result would not fit (the line is left as it was).
int32_t insert(char* line, int32_t size, int32_t pos, const char* text);

// The history: an empty line is not kept, a line held already moves to the newest place, the
// oldest is reused once 21 are held. 0, or -1 when memory is short.
int32_t InitHistory(tCliCB* cb);
int32_t AddToHistory(tCliCB* cb, const char* line);
// The item holding exactly line, or null.
tHistItem* HistSearch(tCliCB* cb, const char* line);

// The default unknown-command hook: " '%s' not found.\n" on the terminal, result 0.
int32_t doTrapToBad(tCliCB* cb, char* line, char* result);
