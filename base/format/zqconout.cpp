#include "base/format/zqconout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "base/mem/zqtls.h"
#include "base/text/zqcharset.h"
#include "base/text/zqresource.h"
#include "base/text/zqtranslate.h"
#include "platform/home.h"

void* gWinAppInstance = nullptr;
int gbZQInitComplete = 0;
int gDebugLevel = 0;
int gEnableConsoleBuffer = 0;
int (*gPrintfHook)(const char* format, va_list args) = nullptr;

namespace {

// The log file.
FILE* gLogFile = nullptr;
int gwConsoleLog = 0;
std::string LogFileName;
int FirstTime = 1;
uint32_t convBufKey = kZQTlsNoKey;
uint32_t transBufKey = kZQTlsNoKey;  // the log line translated to code page 1252
constexpr size_t kConvBufSize = 4096;

// The line ring: line n lives in slot n mod gBufferLines.
unsigned gBufferLines = 1000;
unsigned gBufferWidth = 128;
char* gZQConBuffer = nullptr;
uint32_t gLineBase = 0;
unsigned gLines = 0;
unsigned gOffset = 0;
constexpr size_t kPendingMax = 511;
char szBuffer[kPendingMax + 1];

// The headless console: the text goes to standard output.
char gConsoleText[kConvBufSize];
int HeadlessConsoleVPrintf(const char* format, va_list args) {
  int n = ZQvsprintf(gConsoleText, format, args);
  if (n > 0) fwrite(gConsoleText, 1, size_t(n), stdout);
  fflush(stdout);
  return n;
}
tZQConsoleVPrintf gConsoleOut = HeadlessConsoleVPrintf;

// Writes text with every line feed as CR LF, as a text-mode stream does; answers the bytes of text.
int WriteText(FILE* file, const char* text) {
  const char* p = text;
  while (*p != '\0') {
    const char* lf = strchr(p, '\n');
    if (lf == nullptr) {
      fputs(p, file);
      break;
    }
    fwrite(p, 1, size_t(lf - p), file);
    fputs("\r\n", file);
    p = lf + 1;
  }
  return int(strlen(text));
}

// The previous-log name: the extension of the last component replaced by ".OLD".
std::string PreviousLogName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".OLD";
  return path.substr(0, dot) + ".OLD";
}

bool AllocateRing() {
  if (gZQConBuffer != nullptr) return true;
  gZQConBuffer = static_cast<char*>(calloc(gBufferLines, gBufferWidth));
  return gZQConBuffer != nullptr;
}

void StoreLine(const char* line) {
  unsigned slot = unsigned((gLineBase + gLines) % gBufferLines);
  if (gLines < gBufferLines) {
    ++gLines;
  } else {
    ++gLineBase;
    if (++gOffset == gBufferLines) gOffset = 0;
  }
  char* dest = gZQConBuffer + size_t(slot) * gBufferWidth;
  size_t n = strnlen(line, gBufferWidth - 1);
  memcpy(dest, line, n);
  dest[n] = '\0';
}

void AppendPending(const char* piece, size_t length) {
  size_t have = strlen(szBuffer);
  size_t n = length < kPendingMax - have ? length : kPendingMax - have;
  memcpy(szBuffer + have, piece, n);
  szBuffer[have + n] = '\0';
}

}  // namespace

int fprintf_notrans(FILE* file, const char* format, ...) {
  if (file == nullptr) return 0;
  char out[kConvBufSize];
  va_list args;
  va_start(args, format);
  ZQvsprintf(out, format, args);
  va_end(args);
  return WriteText(file, out);
}

int ZQConVPrintf(int flag, const char* format, va_list args) {
  int logCount = 0, consoleCount = 0;
  bool wroteLog = false, wroteConsole = false;
  if (gwConsoleLog && flag == 0) {
    char* buf = static_cast<char*>(ZQTlsGetBuffer(&convBufKey, kConvBufSize));
    if (buf != nullptr) {
      va_list copy;
      va_copy(copy, args);
      int n = ZQvsprintf(buf, format, copy);
      va_end(copy);
      bool endsLine = n > 0 && buf[n - 1] == '\n';
      if (gbZQInitComplete && n > 0 && GetSystemCharset() != kCharsetWinLatin1) {
        // The log is written in code page 1252, translated through this thread's second buffer
        // (no allocation per line); a longer result is cut to the buffer (whole characters).
        char* out = static_cast<char*>(ZQTlsGetBuffer(&transBufKey, kConvBufSize));
        if (out != nullptr) {
          uint32_t written = kConvBufSize - 1;
          uint16_t src = GetSystemCharset(), dst = kCharsetWinLatin1;
          (void)ZQTranslate(buf, uint32_t(n), &src, out, &written, &dst, kEOLUntouched,
                            kTranslateComplete, kUnicodeNone);
          memcpy(buf, out, written);
          buf[written] = '\0';
        }
      }
      logCount = WriteText(gLogFile, buf);
      if (endsLine) fflush(gLogFile);
      wroteLog = true;
    }
  }
  if (gDebugLevel != 0) {
    va_list copy;
    va_copy(copy, args);
    consoleCount = gConsoleOut(format, copy);
    va_end(copy);
    wroteConsole = true;
  }
  if (gPrintfHook != nullptr) {
    va_list copy;
    va_copy(copy, args);
    gPrintfHook(format, copy);
    va_end(copy);
  }
  return wroteConsole ? consoleCount : (wroteLog ? logCount : 0);
}

void ZQConSetConsoleOutput(tZQConsoleVPrintf out) {
  gConsoleOut = out != nullptr ? out : HeadlessConsoleVPrintf;
}

void ZQOpenConsole() {
  if (gDebugLevel <= 0) gDebugLevel = 1;
  // The headless console needs no opening; the console window replaces it when it exists.
}

namespace {

// Opens the log for appending (created 0600; only a regular file, never waiting on a FIFO) and
// tries to take its lock, which says that a running program writes it. Answers the descriptor,
// or -1 with the reason in *why.
int OpenLog(const std::string& path, bool* locked, std::string* why) {
  *locked = false;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0600);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  return fd;
}

}  // namespace

void OpenLogFile(void* /*instance*/) {
  if (gwConsoleLog) return;
  std::string why;
  bool locked = false;
  int fd = -1;
  if (FirstTime) {
    char name[256];
    ZQGetIndString(name, 161, 4);
    LogFileName = PlatformHomeFile(name);
    FirstTime = 0;
    fd = OpenLog(LogFileName, &locked, &why);
    // The previous run's log is set aside only when no running program holds it (its lock):
    // a second program started on the same home folder appends to the log of the first and
    // never moves or deletes a log. rename replaces the older previous log in one step.
    struct stat st;
    if (fd >= 0 && locked && fstat(fd, &st) == 0 && st.st_size > 0 &&
        rename(LogFileName.c_str(), PreviousLogName(LogFileName).c_str()) == 0) {
      close(fd);
      fd = OpenLog(LogFileName, &locked, &why);
    }
  } else {
    fd = OpenLog(LogFileName, &locked, &why);
  }
  if (fd >= 0) {
    gLogFile = fdopen(fd, "ab");
    if (gLogFile == nullptr) {
      why = strerror(errno);
      close(fd);
    }
  }
  if (gLogFile != nullptr) {
    gwConsoleLog = 1;
  } else {
    fprintf(stderr, "The log %s cannot be written (%s); going on without a log.\n",
            LogFileName.c_str(), why.c_str());
  }
}

void CloseLogFile() {
  if (gLogFile != nullptr) fclose(gLogFile);
  gLogFile = nullptr;
  gwConsoleLog = 0;
}

void ZQConEnableLog(int on) {
  if (on && !gwConsoleLog) OpenLogFile(gWinAppInstance);
  if (!on && gwConsoleLog) CloseLogFile();
}

int ZQConLogEnabled() { return gwConsoleLog; }

const char* ZQConLogFileName() { return LogFileName.c_str(); }

void ZQConFlushAfterFault() {
  for (FILE* stream : {stdout, gLogFile}) {
    if (stream == nullptr || ftrylockfile(stream) != 0) continue;
    (void)fflush_unlocked(stream);
    funlockfile(stream);
  }
}

void ZQConAddLine(const char* text, int /*writable*/) {
  if (!gEnableConsoleBuffer || text == nullptr || !AllocateRing()) return;
  while (*text != '\0') {
    const char* lf = strchr(text, '\n');
    if (lf == nullptr) {
      AppendPending(text, strlen(text));
      return;
    }
    AppendPending(text, size_t(lf - text));
    StoreLine(szBuffer);
    szBuffer[0] = '\0';
    text = lf + 1;
  }
}

void ZQConInitBuf(unsigned lines, unsigned width) {
  if (gZQConBuffer != nullptr || lines == 0 || width < 2) return;
  gBufferLines = lines;
  gBufferWidth = width;
  AllocateRing();
}

void ZQConResetForTests() {
  CloseLogFile();
  LogFileName.clear();
  FirstTime = 1;
  free(gZQConBuffer);
  gZQConBuffer = nullptr;
  gBufferLines = 1000;
  gBufferWidth = 128;
  gLineBase = 0;
  gLines = 0;
  gOffset = 0;
  szBuffer[0] = '\0';
  gEnableConsoleBuffer = 0;
  gDebugLevel = 0;
  gPrintfHook = nullptr;
  gConsoleOut = HeadlessConsoleVPrintf;
}

uint32_t ZQConGetOldestLine() { return gLineBase; }

unsigned ZQConGetLineCount() { return gLines; }

int ZQConGetLine(uint32_t line, char* dest, unsigned length) {
  if (gZQConBuffer == nullptr || line - gLineBase >= gLines) return 0;
  const char* slot = gZQConBuffer + size_t(line % gBufferLines) * gBufferWidth;
  size_t n = strnlen(slot, length);
  memcpy(dest, slot, n);
  dest[n] = '\0';
  dest[length] = '\0';
  return 1;
}
