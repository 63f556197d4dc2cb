// Harness of the file layer's tests: a scratch folder mapped to drive T: through the INI file's
// [Drives] section, the layer's state forgotten before and after each test, and the reported and
// printed lines captured.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "zqfile/file/zqfile_testing.h"
#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "testfolder.h"

namespace filetest {

// Reported lines (ZQTaskReport) and printed text (ZQprintf), split into lines.
inline std::vector<std::string> gReports;
inline std::vector<std::string> gPrinted;
inline std::string gPending;
inline int gTracebacks = 0;

inline void CaptureReport(int /*code*/, int /*flag*/, const char* format, va_list args) {
  char text[4200];
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  gReports.emplace_back(text);
}

inline int CapturePrint(const char* format, va_list args) {
  char text[4200];
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  gPending += text;
  size_t nl;
  while ((nl = gPending.find('\n')) != std::string::npos) {
    gPrinted.push_back(gPending.substr(0, nl));
    gPending.erase(0, nl + 1);
  }
  return 0;
}

inline void CountTraceback(unsigned /*skip*/) { ++gTracebacks; }

// Waits until the coarse clock has moved on: what the layer keeps for the rest of a tick (a
// drive's kind, the bytes read around a read) is asked afresh after it.
inline void WaitForTheNextTick() {
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &start);
  const time_t deadline = time(nullptr) + 60;  // guards a hang only
  do {
    sched_yield();
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec &&
           time(nullptr) < deadline);
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports.clear();
    gPrinted.clear();
    gPending.clear();
    gTracebacks = 0;
    ini_ = folder_.File("QVSZEL.INI");
    savedIni_ = gpInifile;
    gpInifile = ini_.c_str();
    Ini("");
    ZQTaskSetReporter(&CaptureReport);
    ZQTaskSetTracebackHook(&CountTraceback);
    gPrintfHook = &CapturePrint;
  }
  void TearDown() override {
    ZQFileResetForTests();
    gPrintfHook = nullptr;
    ZQTaskSetTracebackHook(nullptr);
    ZQTaskSetReporter(nullptr);
    gpInifile = savedIni_;
  }

  // Writes the INI file: T: maps to the scratch folder, then the extra lines; the layer reads it
  // afresh.
  void Ini(const std::string& extra, const std::string& moreDrives = "") {
    folder_.Write("QVSZEL.INI", "[Drives]\r\nT=" + folder_.path() + "\r\n" + moreDrives + extra);
    ZQFileResetForTests();
  }

  // The program's path of a name in the scratch folder ("T:\name").
  static std::string T(const std::string& name) { return "T:\\" + name; }

  TestFolder folder_;
  std::string ini_;
  const char* savedIni_ = nullptr;
};

}  // namespace filetest
