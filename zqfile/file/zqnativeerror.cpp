/*
 * Turns a platform error number into a file error by one table lookup. Rows that FSERR selects,
 * and unmatched numbers outside the file errors' own range, go to one shared report function. The
 * switches are unlocked globals, filled by a translation while they are negative.
 */
#include "zqfile/file/zqnativeerror.h"

#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror_internal.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"

namespace {

// -1 until read at the first translation.
int32_t gFSErr = -1;
int32_t gFSTB = -1;

void ReadSwitches() {
  if (gFSErr < 0) gFSErr = int32_t(ZQGetPrivateProfileInt("Debug", "FSERR", 0));
  if (gFSTB < 0) gFSTB = int32_t(ZQGetPrivateProfileInt("Debug", "FSTB", 0));
}

}  // namespace

void ZQNativeErrorForgetSwitches() {
  gFSErr = -1;
  gFSTB = -1;
}

tFileErrors TranslateNativeError(int32_t code) {
  ReadSwitches();
  if (code == 0) return fsNoErr;
  // 0x80070005 looks up row 5, while the reports below still show the whole code.
  const int32_t row = code & 0xFFFF;
  int32_t fileError = 0;
  int32_t level = kNativeReportNever;
  bool damage = false;
  if (ZQNativeErrorRow(row, &fileError, &level, &damage)) {
    if (level == kNativeReportAlways || (level != kNativeReportNever && gFSErr >= level)) {
      ZQFileUnexpectedError(code, gFSTB);
    }
    return tFileErrors(fileError);
  }
  if (damage) ZQTaskReport("*** File system damage discovered - run CHKDSK ***");
  // Compares the whole code, not row, so a number with high bits set does not pass for a file
  // error.
  if (code >= fsErrRead && code <= fsErrSeek) return tFileErrors(code);
  ZQFileUnexpectedError(code, gFSTB);
  return fsErrOperation;
}

void ZQFileUnexpectedError(int32_t code, int32_t traceback) {
  ZQTaskReport("Unexpected file system error code: %ld (%08lXh)", code, code);
  char text[256];
  if (ZQNativeErrorText(code, text, int32_t(sizeof text))) {
    ZQTaskReport("Windows error %ld is \"%s\"", code, text);
  }
  if (traceback) ZQTaskTraceback();
}
