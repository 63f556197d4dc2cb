// qvcommand: sends one console command to the running server of this user over its private
// command socket and prints the server's answer.
//
//   qvcommand [--socket PATH] ID|NAME [TEXT]
//
// The socket is "run/command.sock" in the home folder ($QVSZEL_HOME, else the current folder)
// unless --socket names another. NAME is one of the names --help lists. Exit codes: 0 the
// command was served (its answer printed as "Answer N"), 1 usage, 2 the server could not be
// reached or refused the record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/console/zqconsocket.h"
#include "platform/home.h"
#include "server/system/commands.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qvcommand [--socket PATH] ID|NAME [TEXT]\nnames:");
  for (const auto& command : kConsoleCommandNames)
    std::fprintf(stderr, " %s", command.name);
  std::fprintf(stderr, "\n");
  return 1;
}

// The command's id by its number (1 to 32767) or name; 0 when it is neither.
int16_t CommandID(const std::string& word) {
  for (const auto& command : kConsoleCommandNames)
    if (word == command.name) return command.id;
  char* end = nullptr;
  const long id = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != 0 || id <= 0 || id > 32767) return 0;
  return int16_t(id);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string socket = PlatformHomeFolder() + "/run/command.sock";
  if (args.size() >= 2 && args[0] == "--socket") {
    socket = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 2 || args[0] == "--help") return Usage();
  const int16_t id = CommandID(args[0]);
  if (id == 0) return Usage();
  const std::string text = args.size() == 2 ? args[1] : std::string();
  // The text and its NUL must fit the record.
  if (text.size() >= kZQConCommandMinSize - kZQConCommandTextAt) {
    std::fprintf(stderr, "qvcommand: the text is longer than %u characters\n",
                 unsigned(kZQConCommandMinSize - kZQConCommandTextAt - 1));
    return 1;
  }
  char record[kZQConCommandMinSize] = {};
  std::memcpy(record, &id, sizeof id);
  std::memcpy(record + kZQConCommandTextAt, text.data(), text.size());
  int32_t answer = 0;
  if (!ZQConSendCommand(socket, kZQConCommandRecord, record, sizeof record, &answer)) {
    std::fprintf(stderr, "qvcommand: no server answered at %s\n", socket.c_str());
    return 2;
  }
  std::printf("Answer %d\n", int(answer));
  return 0;
}
