// Runs the line editor, a prompt, the interactive loop or the editor on the terminal of its
// standard input and output, for tty_test.py to drive through a pseudo-terminal. What was
// edited goes to a result file (line breaks written as \r and \n):
//
//   tty_driver lineedit RESULT SIZE PREFILL     the line editor after the prompt "> "
//   tty_driver prompt RESULT                    GetParmFromInput with "Name: " and default "abc"
//   tty_driver interpret RESULT                 the interactive loop with the built-in commands
//   tty_driver editor RESULT WIDTH ROWS LINE... the editor on the given lines
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "admin/cli/cliterm.h"
#include "admin/cli/clitty.h"
#include "admin/cli/lineedit.h"
#include "admin/editor/editor.h"

namespace {

std::string Escaped(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      out += "\\r";
    } else if (text[i] == '\n') {
      out += "\\n";
    } else if (text[i] == '\\') {
      out += "\\\\";
    } else {
      out += text[i];
    }
  }
  return out;
}

int WriteResult(const char* path, const std::string& content) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) return 2;
  fputs(content.c_str(), file);
  fclose(file);
  return 0;
}

int RunLineEdit(const char* result, int32_t size, const char* prefill) {
  std::string text;
  int32_t key = 0;
  {
    CliTty tty(0, 1, 23);
    if (tty.error() != 0) return 3;
    char buffer[512] = {};
    strncpy(buffer, prefill, sizeof buffer - 1);
    cliprintf("> ");
    int32_t cursor = int32_t(strlen(buffer));
    key = lineedit(buffer, 0, size, &cursor, 1);
    text = buffer;
  }
  return WriteResult(result, "KEY=" + std::to_string(key) + "\nTEXT=" +
                                 Escaped(text.data(), text.size()) + "\n");
}

int RunPrompt(const char* result) {
  tCliCB cb;
  ZQHeap heap = ZQNewHeap(0);
  cliinit(&cb, nullptr, heap);
  CliAttention(&cb, 2);
  std::string text;
  {
    CliTty tty(0, 1, 23);
    if (tty.error() != 0) return 3;
    char buffer[256] = {};
    int32_t key = 0;
    GetParmFromInput(&cb, 0, "Name: ", buffer, "abc", 20, &key);
    text = buffer;
  }
  ZQDisposHeap(heap);
  return WriteResult(result, "TEXT=" + Escaped(text.data(), text.size()) + "\nERROR=" +
                                 std::to_string(cb.paramError) + "\n");
}

std::string gWritten;

int32_t doSay(tCliCB*, char* args, char*) {
  gWritten += args;
  gWritten += "|";
  return 0;
}

int RunInterpret(const char* result) {
  tCliCB cb;
  ZQHeap heap = ZQNewHeap(0);
  cliinit(&cb, nullptr, heap);
  CliEnableCmds(&cb);
  CliOptionalCmds(&cb);
  AddStdCmd(&cb, "SAY", doSay, "records its text", kCliClassListed);
  {
    CliTty tty(0, 1, 23);
    if (tty.error() != 0) return 3;
    char out[kCliResultSize];
    Interpret(&cb, nullptr, out);
  }
  ZQDisposHeap(heap);
  return WriteResult(result, "SAID=" + gWritten + "\n");
}

int RunEditor(const char* result, int32_t width, int32_t rows, int count, char** lines) {
  ZQHeap heap = ZQNewHeap(0);
  tEditorCB ed;
  if (InitEditor(&ed, width, rows, heap) != 0) return 4;
  for (int i = 0; i < count; ++i) {
    std::string line = lines[i];
    // "\r" in an argument stands for the hard break the line ends with.
    const size_t at = line.find("\\r");
    if (at != std::string::npos) line = line.substr(0, at) + "\r";
    if (EditorAdd(&ed, i, line.data(), int32_t(line.size())) != 0) return 5;
  }
  int32_t answer = 0;
  {
    CliTty tty(0, 1, 23);
    if (tty.error() != 0) return 3;
    answer = Editor(&ed);
  }
  std::string text;
  char chunk[7];
  for (;;) {
    int32_t n = int32_t(sizeof chunk);
    EditorRead(&ed, &n, chunk);
    if (n == 0) break;
    text.append(chunk, size_t(n));
  }
  EndEditor(&ed);
  ZQDisposHeap(heap);
  return WriteResult(result, "ANSWER=" + std::to_string(answer) + "\nTEXT=" +
                                 Escaped(text.data(), text.size()) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string mode = argv[1];
  if (mode == "lineedit" && argc == 5) return RunLineEdit(argv[2], atoi(argv[3]), argv[4]);
  if (mode == "prompt") return RunPrompt(argv[2]);
  if (mode == "interpret") return RunInterpret(argv[2]);
  if (mode == "editor" && argc >= 5) {
    return RunEditor(argv[2], atoi(argv[3]), atoi(argv[4]), argc - 5, argv + 5);
  }
  return 1;
}
