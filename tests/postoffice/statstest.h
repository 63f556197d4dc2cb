// Test fixture of the statistics files: a scratch folder as the statistics folder, a clock the
// test sets, the report lines captured, and every record and file forgotten after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "zqfile/filetest.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"

namespace statstest {

inline uint32_t gClock = 0;
inline uint32_t TestClock() { return gClock; }

inline uint32_t At(int y, int mo, int d, int h, int mi, int s) {
  return uint32_t(ZQSecondsFrom1904(y, mo, d, h, mi, s));
}

// The lines of a file's bytes, each with its line end cut off; *crlf false when any line does
// not end with CR LF.
inline std::vector<std::string> Lines(const std::string& bytes, bool* crlf) {
  std::vector<std::string> out;
  *crlf = true;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t nl = bytes.find('\n', start);
    if (nl == std::string::npos) {
      *crlf = false;
      out.push_back(bytes.substr(start));
      break;
    }
    if (nl == start || bytes[nl - 1] != '\r') *crlf = false;
    out.push_back(bytes.substr(start, nl > start && bytes[nl - 1] == '\r' ? nl - start - 1
                                                                           : nl - start));
    start = nl + 1;
  }
  return out;
}

inline std::vector<std::string> Fields(const std::string& line, char delimiter) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(delimiter, start);
    out.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

class StatsTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    StatsResetForTests();
    gClock = At(2005, 1, 13, 12, 0, 0);
    StatsSetClock(TestClock);
    sgd = nullptr;
    gStats = tZQServerStats{};
    gServerMonitors = 0;
  }
  void TearDown() override {
    StatsResetForTests();
    StatsSetClock(nullptr);
    sgd = nullptr;
    gServerMonitors = 0;
    FileTest::TearDown();
  }

  // The statistics form: folder = the scratch folder (a native path) unless given.
  tStatsBillControl Form(int16_t period, int16_t format, const std::string& folder = "") {
    tStatsBillControl form{};
    CtoPstrcpy(form.folder, (folder.empty() ? folder_.path() : folder).c_str());
    form.period = period;
    form.format = format;
    return form;
  }
  // Configures the core record and runs the pass that opens its file.
  void Start(const tStatsBillControl& form) {
    ProcessStatsFile(form);
    SysStatsHelper();
  }
  std::string File(const std::string& name) { return folder_.Read(name); }

  static ConstStringPtr P(const char* text) {
    static Str255 buffer;
    return CtoPstrcpy(buffer, text);
  }
};

}  // namespace statstest
