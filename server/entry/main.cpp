// The program entry: hands the start-up arguments to the library's shell, inside which the
// whole server runs.
#include <string>

#include "base/shell/zqshell.h"
#include "platform/filelimit.h"
#include "server/serverseams.h"
#include "task/crash/zqexcept.h"

namespace {

// Stands in for the module instance handle: the program's own module.
char gModuleInstance;

}  // namespace

int main(int argc, char** argv) {
  // Faults are reported from the first instruction on.
  ZQTaskInstallExceptionHandlers();
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  // The directory keeps every page file open: take all the descriptors the system allows.
  PlatformRaiseOpenFileLimit(nullptr);
  ServerInstallServices();
  // A positive result means the server ran and ended: the program then quits with exit code 0.
  // A negative one means it could not start (the reason is on standard error).
  return ZQWinMain(&gModuleInstance, nullptr, commandLine.c_str(), 1) < 0 ? 1 : 0;
}
