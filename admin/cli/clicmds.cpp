// The interpreter's built-in commands.
#include <cstring>

#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "admin/cli/cliterm.h"

namespace {

// Implements the built-in commands as handlers that take the control block, the rest of the line
// and a result buffer. CliEnableCmds and CliOptionalCmds enter them in the block's table under
// their names, and execute calls them from there. Handlers talk to the loops that run lines only
// through the control block: doQuit sets a flag, doExit drops the top script from the stack, and
// doDebug and doPrompt change settings that the next lines pick up.
constexpr int32_t kExitArgMax = 8000;

int32_t doNil(tCliCB*, char*, char*) { return 0; }

// Without a name it lists the aliases. Otherwise the first word, in upper case, becomes the name,
// and what nexttoken left in rest becomes the expansion, stored in the text field with a null
// handler.
int32_t doAlias(tCliCB* cb, char* args, char*) {
  char* rest = args;
  char* name = nexttoken(&rest, 0);
  if (name[0] == '\0') {
    cliprintf("Aliases:\n");
    for (int32_t i = 0; i <= cb->lastCmd; ++i) {
      if (cb->table[i].cls == kCliClassAlias) {
        cliprintf("%20s = %s\n", cb->table[i].name, cb->table[i].text);
      }
    }
    return 0;
  }
  uppercase(name);
  if (cb->debug != 0) {
    cliprintf("newalias='%s'\n", name);
    cliprintf("a='%s'\n", rest);
  }
  return AddStdCmd(cb, name, nullptr, rest, kCliClassAlias);
}

int32_t doDebug(tCliCB* cb, char*, char*) {
  cb->debug = cb->debug != 0 ? 0 : 1;
  return 0;
}

int32_t doDump(tCliCB* cb, char*, char*) {
  cliprintf("dump\n");
  for (int32_t i = 0; i <= cb->lastCmd; ++i) {
    const tokenstruc& entry = cb->table[i];
    cliprintf("%4d %-20s %p %4d %-20s\n", i, entry.name,
              reinterpret_cast<const void*>(entry.handler), entry.cls, entry.text);
  }
  return 0;
}

// Only raises the flag. Interpret and runexec test it before their next line, so the current line
// still finishes and its result is still printed.
int32_t doQuit(tCliCB* cb, char*, char*) {
  cb->quit = 1;
  return 0;
}

int32_t doWrite(tCliCB*, char* args, char*) {
  cliprintf("%s", args);  // cliprintf cuts at 255 characters
  return 0;
}

int32_t doWriteln(tCliCB*, char* args, char*) {
  cliprintf("%s", args);
  cliprintf("\n");
  return 0;
}

int32_t doCls(tCliCB*, char*, char*) {
  cliclrscr();
  return 0;
}

int32_t doPrompt(tCliCB* cb, char* args, char*) {
  char* rest = args;
  const char* token = nexttoken(&rest, 0);
  // PROMPT without an argument sets ">", not an empty prompt. This matters because Interpret
  // switches to its coded reply format when the prompt is empty.
  if (token[0] == '\0') token = ">";
  size_t n = strlen(token);
  // Cutting at 79 leaves the last of the 80 prompt bytes for the NUL.
  if (n > size_t(kCliTextMax)) n = size_t(kCliTextMax);
  memcpy(cb->prompt, token, n);
  cb->prompt[n] = '\0';
  return 0;
}

int32_t doCommands(tCliCB* cb, char* args, char*) {
  char* rest = args;
  const bool all = strcmp(nexttoken(&rest, 0), "all") == 0;
  cliprintf("Command Summary:\n");
  for (int32_t i = 0; i <= cb->lastCmd; ++i) {
    // Only the hidden class is held back, so aliases and batch commands are listed even without
    // "all". The comparison above is exact: "ALL" does not count.
    if (all || cb->table[i].cls != kCliClassHidden) {
      cliprintf("%-20s %s\n", cb->table[i].name, cb->table[i].text);
    }
  }
  return 0;
}

int32_t doRun(tCliCB*, char*, char*) { return 0; }

int32_t doExit(tCliCB* cb, char* args, char* result) {
  char* rest = args;
  const char* token = nexttoken(&rest, 0);
  int32_t number = 0;
  if (token[0] != '\0' && SmarterAtoL(token, &number) != 0 && number >= 1 &&
      number <= kExitArgMax) {
    return 0;
  }
  if (cb->execSP < 0) {
    strcpy(result, "no exec running");
    return -1;
  }
  // Popping the entry is enough to end the script: runexec looks at the top of the stack before
  // each line, so it goes on with the script below, or stops when none is left. The file itself is
  // not closed here.
  cb->execStack[cb->execSP] = nullptr;
  --cb->execSP;
  return 0;
}

int32_t doHistory(tCliCB* cb, char*, char*) {
  // Walks from the oldest to the newest, so the latest line ends up at the bottom of the screen.
  for (const tHistItem* item = cb->histOldest; item != nullptr; item = item->newer) {
    cliprintf("%s\n", item->text);
  }
  return 0;
}

}  // namespace

void CliEnableCmds(tCliCB* cb) {
  AddStdCmd(cb, "", doNil, "", kCliClassHidden);
  AddStdCmd(cb, "ALIAS", doAlias, "<s1> <s2> Substitute s1 for s2", kCliClassHidden);
  AddStdCmd(cb, "_DEBUG", doDebug, "turns on debug messages", kCliClassHidden);
  AddStdCmd(cb, "_DUMP", doDump, "dumps out the symbol table", kCliClassHidden);
  AddStdCmd(cb, "QUIT", doQuit, "exits CLI", kCliClassHidden);
  AddStdCmd(cb, "WRITE", doWrite, "writes a string on the screen", kCliClassHidden);
  AddStdCmd(cb, "WRITELN", doWriteln, "writes a string and newline", kCliClassHidden);
  AddStdCmd(cb, "CLS", doCls, "Clear the screen", kCliClassListed);
  AddStdCmd(cb, "PROMPT", doPrompt, "<Prompt> Change the prompt", kCliClassListed);
  AddStdCmd(cb, "COMMANDS", doCommands, "List available commands", kCliClassListed);
}

void CliOptionalCmds(tCliCB* cb) {
  AddStdCmd(cb, "RUN", doRun, "runs a shell command", kCliClassHidden);
  AddStdCmd(cb, "EXIT", doExit, "exits the current exec", kCliClassHidden);
  // "0" is a second name for HISTORY, with the same handler.
  AddStdCmd(cb, "0", doHistory, "displays previous commands", kCliClassHidden);
  AddStdCmd(cb, "HISTORY", doHistory, "displays previous commands", kCliClassHidden);
}
