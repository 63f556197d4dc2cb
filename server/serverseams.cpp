#include "server/serverseams.h"

#include <cstring>

#include "base/zqappl.h"
#include "base/zqconout.h"
#include "base/zqprintf.h"
#include "base/zqstring.h"
#include "task/crash/zqexcept.h"

tSessionRec* sgd = nullptr;
void* ghMainWindow = nullptr;
CMenuBar* gMenuBar = nullptr;

namespace {

constexpr const char* kProductFamily = "Orvanta";
constexpr const char* kEdition = "Selvo";
constexpr const char* kVersion = "8.0";
constexpr const char* gVersExtra = "";
constexpr unsigned gBuildNumber = 231;

// Console commands that act while the server is starting.
constexpr int32_t kCmdQuit = 1;
constexpr int32_t kCmdAbout = 10;
constexpr int32_t kCmdFastShutdown = 10100;
// The copy-data record that carries a console command.
constexpr uint32_t kCopyDataCommand = 273;
constexpr uint32_t kCopyDataMinSize = 260;

int HandleCommand(int32_t id) {
  switch (id) {
    case kCmdAbout:
      ZQprintf("%s\n", GetProductText(nullptr));
      return 0;
    case kCmdQuit:
    case kCmdFastShutdown:
      return 0;  // nothing runs yet that could be shut down
    default:
      ZQprintf("Command not supported during startup (or while running as hot standby server).\n");
      return 0;
  }
}

}  // namespace

const char* GetProductText(char* buffer) {
  static char text[128];
  char* out = buffer != nullptr ? buffer : text;
  ZQsprintf(out, "%s %s %s%s (Build %u)", kProductFamily, kEdition, kVersion, gVersExtra,
            gBuildNumber);
  return out;
}

void ApplMain() {
  gEnableConsoleBuffer = 1;
  gDebugLevel = 1;
  // The standard crash reports, with the settings of the INI file now that it is known.
  ZQTaskStdExceptionReport();
  Str255 product;
  CtoPstrcpy(product, GetProductText(nullptr));
  ZQprintf("%#s\n", product);
}

void ZQAppIdle() {}

int ZQCommand(int32_t id, int32_t /*value*/, void* /*data*/) {
  HandleCommand(int32_t(int16_t(id)));
  return 1;
}

int32_t NotifyShutdown(int endingFlag, int /*logOffFlag*/) { return endingFlag; }

int32_t OnCopyData(uintptr_t /*senderWindow*/, uint32_t type, uint32_t size, const void* data) {
  if (type != kCopyDataCommand || size < kCopyDataMinSize || data == nullptr) return -1;
  int16_t command;
  memcpy(&command, data, sizeof command);
  return HandleCommand(command);
}

void ZQHandleReport(int /*errorCode*/, int /*flag*/, const char* format, va_list args) {
  char line[300];
  ZQvsnprintf(line, 299, format, args);
  ZQprintf("%s\n", line);
}

void QVSDumpOpenFile(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  ZQprintf("%s\n", line);
}

void ServerInstallServices() {
  ZQSetApplServices({ApplMain, ZQAppIdle, ZQCommand});
}
