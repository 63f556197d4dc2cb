/*
 * Keeps the state of the module's own log file and builds dated file names. WriteLogFile passes
 * text on only while LogFile exists and is open, so its callers need no check of their own.
 */
#include "postoffice/report/reportfiles.h"

#include <cstring>

#include "zqfile/file/cffile.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "task/zqtask.h"

CFile* LogFile = nullptr;
int Logging = 0;

int InitLog(int flag) {
  Logging = flag == 0 ? 1 : 0;
  return 0;
}

void CloseLog() {
  if (LogFile != nullptr) LogFile->Close(1);
}

void NewLog() {
  CloseLog();
  // InitLog takes an inverted flag: a Logging of 1 is passed as 0 and comes out as 1 again.
  InitLog(Logging ? 0 : 1);
}

void WriteLogFile(const char* text) {
  if (LogFile == nullptr || text == nullptr || !LogFile->IsOpen()) return;
  LogFile->Write(text, int32_t(strlen(text)));
}

void GetTodayStr(uint32_t now, StringPtr out, int16_t daily, ConstStringPtr suffix) {
  // The x fills position 0, so that Jan sits at 1; a month out of range falls back to it. 5 March
  // 2001 with daily set and no suffix gives "01Mar05.TXT".
  static const char kMonths[] = "x Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  static const unsigned char kNoSuffix[1] = {0};
  if (out == nullptr) return;
  if (suffix == nullptr) suffix = kNoSuffix;
  ZQDateTimeRec date{};
  ZQSecondsToDate(now, &date);
  const int month = date.month >= 1 && date.month <= 12 ? date.month : 0;
  char name[256];
  const uint32_t year = uint32_t(date.year % 100);
  const char* monthName = enums(month, kMonths);
  if (daily) {
    ZQsnprintf(name, 255, "%02u%3.3s%02u%#s.TXT", year, monthName, uint32_t(date.day), suffix);
  } else {
    ZQsnprintf(name, 255, "%02u%3.3s%#s.TXT", year, monthName, suffix);
  }
  CtoPstrcpy(out, name);
}

void GetTodayStr(StringPtr out, int16_t daily, ConstStringPtr suffix) {
  GetTodayStr(ZQTaskRoughDateTime(nullptr), out, daily, suffix);
}

int32_t CreateServerTextFile(CFile* file) {
  if (file == nullptr) return 0;
  if (file->Exists()) return 0;
  return file->Create();
}
