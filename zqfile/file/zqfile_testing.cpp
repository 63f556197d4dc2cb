/*
 * Puts the file layer's process-wide state back to its start values between tests, and holds the
 * switches with which tests provoke faults or stop a write half-way. The reset calls the modules'
 * own forget functions and overwrites shared globals directly. ZQFileStep passes the finished step
 * to the installed hook, if there is one.
 */
#include "zqfile/file/zqfile_testing.h"

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqdrive_internal.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror_internal.h"
#include "zqfile/file/zqsysfolders.h"

void (*gZQFileStepHookForTests)(const char* step) = nullptr;
const char* gZQFaultPathForTests = nullptr;
int32_t gZQFaultEveryForTests = 0;
// Bits 1 and 2 together, so injected faults hit reads and writes alike.
int32_t gZQFaultKindForTests = 3;
int32_t gZQFaultSeenForTests = 0;

void ZQFileStep(const char* step) {
  if (gZQFileStepHookForTests != nullptr) gZQFileStepHookForTests(step);
}

void ZQFileResetForTests() {
  ZQNativeForgetForTests();
  ZQLDriveForgetForTests();
  ZQPDriveForgetForTests();
  ZQNativeErrorForgetSwitches();
  gZQFileStats = tZQFileStats{};
  gZQIOCounts = tZQIOCounts{};
  gZQFileOverlapped = 0;
  gZQFileWriteThru = 0;
  gDefaultFileOptions = 0;
  gbAllowAsyncIO = 0;
  CFile::GlobalAsyncRef = 0;
  CFile::GlobalAsyncFunc = nullptr;
  gAppRelativeName = nullptr;
  debugFS = 0;
  ZQFileWorkerForgetForTests();
  ZQDiskFileForgetForTests();
  gZQUniqFirstLetterForTests = -1;
  gZQLaunchWaitsForTests = 0;
  gZQFileStepHookForTests = nullptr;
}
