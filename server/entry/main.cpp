// The program entry: hands the start-up arguments to the library's shell, inside which the
// whole server runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console/zqconsocket.h"
#include "base/console/zqconsole.h"
#include "base/shell/zqshell.h"
#include "platform/filelimit.h"
#include "server/system/startup.h"
#include "server/wiring/wiring.h"
#include "server/base/serverseams.h"
#include "task/crash/zqexcept.h"
#include "task/zqticks.h"
#ifdef QVS_HAVE_UI
#include "ui/zqconwindow.h"
#endif

namespace {

// Stands in for the module instance handle: the program's own module.
char gModuleInstance;

int gArgc = 0;
char** gArgv = nullptr;

#ifdef QVS_HAVE_UI
// The console's window when a display is there and the program is not a service
// (QVSZEL_HEADLESS set keeps it headless).
tConsoleView* OpenWindow() {
  if (getenv("QVSZEL_HEADLESS") != nullptr || getenv("INVOCATION_ID") != nullptr) return nullptr;
  if (!ZQConOpenWindow(gArgc, gArgv)) return nullptr;
  return ZQConWindow();
}
#endif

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
  // Every service the server gives the layers below it, from its composition root.
  InstallServices();
  gArgc = argc;
  gArgv = argv;
  gZQConTicks = [] { return ZQTaskRoughTickCount(0); };
#ifdef QVS_HAVE_UI
  gZQConOpenView = OpenWindow;
#endif
  // A positive result means the shell ran the server: the program then quits with the server's
  // status (0, 1 when the server could not start, 3 after a restart request). A negative one
  // means the shell could not start (the reason is on standard error).
  const int result = ZQWinMain(&gModuleInstance, nullptr, commandLine.c_str(), 1);
  ZQConCloseCommandSocket();
  if (ServerCrashed()) {
    // After a fault the tasks that were left hold what they held: nothing more is run or freed.
    std::fflush(nullptr);
    _exit(ServerExitStatus());
  }
#ifdef QVS_HAVE_UI
  // The console window stays, inactive, until the operator closes it.
  if (result >= 0) ZQConRunInactive();
#endif
  return result < 0 ? 1 : ServerExitStatus();
}
