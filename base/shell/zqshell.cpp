#include "base/shell/zqshell.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/resource/zqresaccel.h"
#include "base/shell/zqappl.h"
#include "base/text/zqreschain.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "platform/home.h"
#include "platform/profile.h"

tWinMainArgs gWinMainArgs = {nullptr, nullptr, nullptr, 0};
const char* gpInifile = nullptr;
int gbFriendly = 0;

namespace {

// The memory manager reads its [Debug] switches through the INI reader from the program's load on.
const bool gMemSwitchReaderInstalled = (ZQMemSetSwitchReader(ZQGetPrivateProfileInt), true);

char gIniName[256];
void (*pReport)(const char* line) = nullptr;

constexpr int kMessageMax = 299;

// The INI file's path: a bare name lives in the home folder (the Windows folder's stand-in).
std::string IniPath() {
  std::string name = gpInifile;
  if (name.find('/') != std::string::npos) return name;
  return PlatformHomeFile(name);
}

// Appends text to dest (NUL-terminated) keeping it within 255 characters.
void Append(char* dest, const char* text) { cstrncat(dest, text, 255); }

}  // namespace

int ZQWinMain(void* instance, void* prevInstance, const char* cmdLine, int cmdShow) {
  // A non-zero result would post the quit message to the thread's queue; with no window system
  // underneath there is no queue to post to, and the result ends the process.
  return ZQAppMain(instance, prevInstance, cmdLine, cmdShow);
}

int ZQAppMain(void* instance, void* prevInstance, const char* cmdLine, int cmdShow) {
  // The unhandled-fault filter is installed by the task kernel when it exists.
  if (prevInstance != nullptr) return 0;  // only one instance runs; never passed here
  gWinAppInstance = instance;
  gWinMainArgs = {instance, prevInstance, cmdLine, cmdShow};
  InitIniPath(instance);
  // A home folder the server cannot use, or a settings file it cannot read, ends the start-up
  // with the reason on standard error.
  std::string problem;
  if (!PlatformHomeCheck(&problem)) {
    fprintf(stderr, "Cannot start: %s.\n", problem.c_str());
    return -1;
  }
  if (!PlatformProfileCheck(IniPath(), &problem)) {
    fprintf(stderr, "Cannot start: the settings file %s cannot be read: %s.\n", IniPath().c_str(),
            problem.c_str());
    return -1;
  }
  gbFriendly = int(ZQGetPrivateProfileInt("QVSetup", "FRIENDLY", gbFriendly));
  gDebugLevel = int(ZQGetPrivateProfileInt("QVSetup", "DEBUG", gDebugLevel));
  if (gDebugLevel != 0) {
    ZQOpenConsole();
    OpenLogFile(instance);
  }
  ZQWinInit(instance);
  gbZQInitComplete = 1;
  ZQCallApplMain();
  CloseLogFile();
  ZQDestroyTranslators();
  return 1;
}

void InitIniPath(void* /*instance*/) {
  ZQGetIndString(gIniName, 161, 3);
  gpInifile = gIniName;
}

void ZQWinInit(void* instance) {
  gWinAppInstance = instance;
  ZQInitResourceChain(instance);
  InitAccelTable();
  ZQInitTranslators();
  ZQInitMisc();
}

void GetCommandLineArguement(char* dest) {
  cstrncpy(dest, gWinMainArgs.cmdLine != nullptr ? gWinMainArgs.cmdLine : "", 255);
}

uint32_t ZQGetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue) {
  if (gpInifile == nullptr) return uint32_t(defaultValue);
  return uint32_t(PlatformProfileInt(IniPath(), section, key, defaultValue));
}

int ZQGetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* dest, int size) {
  if (dest == nullptr || size <= 0) return 0;
  if (gpInifile == nullptr) return ZQsnprintf(dest, size - 1, "%s", defaultValue ? defaultValue : "");
  return PlatformProfileString(IniPath(), section, key, defaultValue, dest, size);
}

int ZQWritePrivateProfileString(const char* section, const char* key, const char* value) {
  if (gpInifile == nullptr) return 0;
  return PlatformProfileWrite(IniPath(), section, key, value) ? 1 : 0;
}

void ZQErrorToString(int code, StringPtr dest) {
  dest[0] = 0;
  ZQGetIndString(dest, int16_t((code / 100) * 10), int16_t(code % 100));
}

void ZQFormatErrStr(int spaceSeparator, int code1, int code2, const char* text, char* dest) {
  const char* separator = spaceSeparator ? " " : "\n\n";
  dest[0] = '\0';
  Str255 codeText;
  char cText[256];
  for (int code : {code1, code2}) {
    if (code == 0) continue;
    ZQErrorToString(code, codeText);
    PtoCstrcpy(cText, codeText);
    Append(dest, cText);
    Append(dest, separator);
  }
  bool hadText = text != nullptr && text[0] != '\0';
  if (hadText) Append(dest, text);
  if (code1 == 0 && code2 == 0) return;
  char mark[32];
  if (code2 == 0) {
    ZQsnprintf(mark, sizeof mark - 1, "[%d]", code1);
  } else if (code1 == 0) {
    ZQsnprintf(mark, sizeof mark - 1, "[%d]", code2);
  } else {
    ZQsnprintf(mark, sizeof mark - 1, "[%d:%d]", code1, code2);
  }
  if (hadText) Append(dest, separator);
  Append(dest, mark);
}

void ZQFormatErrStr(int spaceSeparator, int code1, int code2, ConstStringPtr text, char* dest) {
  char cText[256];
  PtoCstrcpy(cText, text);
  ZQFormatErrStr(spaceSeparator, code1, code2, cText, dest);
}

// Formats the message (at most 299 characters) and composes its error line with " ".
static void FormatReportLine(int code1, int code2, const char* format, va_list args, char line[256]) {
  char message[kMessageMax + 1];
  ZQvsnprintf(message, kMessageMax, format, args);
  ZQFormatErrStr(1, code1, code2, message, line);
}

void ZQReport(int code1, int code2, int /*unused*/, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  FormatReportLine(code1, code2, format, args, line);
  va_end(args);
  if (pReport != nullptr) {
    pReport(line);
  } else {
    ZQprintf("%s\n", line);
  }
}

void ZQErrorDialog(int code1, int code2, int /*unused*/, const char* format, ...) {
  // Until the dialogs exist the error line goes to the console and the log, as the dialog's own
  // console copy does.
  char line[256];
  va_list args;
  va_start(args, format);
  FormatReportLine(code1, code2, format, args, line);
  va_end(args);
  ZQprintf("%s\n", line);
}

void ZQSetErrProc(void (*receiver)(const char* line)) { pReport = receiver; }
