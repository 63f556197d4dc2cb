/*
 * Turns audit findings into report lines and keeps the disk-use report, a text file built up line
 * by line. The reporting calls share AuditRunning, which mutes notes and decides whether a file
 * finding goes out with its object. For the disk-use report the order is open, then for each user
 * clear the counters, let them be filled and write the line, then close. An open report is held in
 * gReport; while it is null, writing and closing do nothing. The final name is given only at a
 * close that was not stopped and had no error.
 */
#include "store/audit/auditreport.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "base/time/zqdatetext.h"
#include "base/time/zqtime.h"
#include "postoffice/report/report.h"
#include "postoffice/report/reportfiles.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "store/io/storereport.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile.h"
#include "zqfile/fork/zqwholefile_testing.h"

int32_t AuditRunning = 0;
int32_t CurrentUserSpace = 0;
int32_t CurrentFileCount = 0;
int32_t SpaceOK = 1;

namespace {

constexpr char kTempName[] = "DiskUse.tmp";
constexpr int kNoFileObject = 4108;

// Set only once the temporary file is open and empty, and cleared at the start of closing, so a
// non-null value means lines can be written.
CFile* gReport = nullptr;

// Only the error pattern has a place for the code. The callers pass the code every time, and the
// other patterns leave it unused.
const char* Pattern(int32_t level) {
  switch (level) {
    case kAuditFound: return "Audit: %s";
    case kAuditRepaired: return "Audit repair: %s";
    case kAuditError: return "Audit error: %s [%d]";
    default: return "%s";
  }
}

bool Silent(int32_t level) { return AuditRunning != 0 && level == kAuditNote; }

}  // namespace

void AuditReport(int32_t level, const char* text, int32_t code) {
  if (Silent(level)) return;
  Report(Pattern(level), text != nullptr ? text : "", int(code));
}

// Outside an audit run the link is not used and the finding becomes a plain line, as from
// AuditReport.
void AuditReportFile(const tOLink& link, int32_t level, const char* text, int32_t code) {
  if (Silent(level)) return;
  if (AuditRunning == 0) {
    Report(Pattern(level), text != nullptr ? text : "", int(code));
    return;
  }
  ReportFile(link, 0, Pattern(level), text != nullptr ? text : "", int(code));
}

void DiskReportClear() {
  CurrentUserSpace = 0;
  CurrentFileCount = 0;
  SpaceOK = 1;
}

int32_t FormatDiskUsageLine(ConstStringPtr name, int32_t volume, const uint32_t* features,
                            char* out) {
  Str255 volumeName = {0};
  VolIDtoName(volume, volumeName);
  // The name and volume are length-prefixed strings, which is what %#s prints. The two zeros are
  // fixed columns.
  int32_t length = ZQsnprintf(out, 300, "%#s\t%#s\t0\t0\t", name, volumeName);
  if (length < 0) length = 0;
  if (SpaceOK != 0) {
    length += ZQsnprintf(out + length, 40, "%ld\t%ld", long(CurrentUserSpace),
                         long(CurrentFileCount));
  } else {
    // Both columns are still filled when the figures are incomplete, so the feature letters stay
    // in the same column.
    length += ZQsnprintf(out + length, 40, "N/A\tN/A");
  }
  if (features != nullptr) {
    static const struct {
      uint32_t bit;
      char letter;
    } kLetters[] = {{0x80, 'A'}, {0x400, 'E'}, {0x2000, 'U'}, {0x400000, 'V'}};
    bool first = true;
    // Letters follow the table's order and share one column: flags 0x2080 give a tab and "AU".
    // Without a matching bit no tab is written either.
    for (const auto& f : kLetters) {
      if ((*features & f.bit) == 0) continue;
      if (first) out[length++] = '\t';
      first = false;
      out[length++] = f.letter;
    }
  }
  out[length++] = '\n';
  out[length] = 0;
  return length;
}

void DiskUsageReport(ConstStringPtr name, int32_t volume, const uint32_t* features) {
  if (gReport == nullptr) return;
  char line[400];
  const int32_t length = FormatDiskUsageLine(name, volume, features, line);
  ZQFileWriteStep();
  const int32_t error = gReport->Write(line, length);
  // A failed write is only printed on the console. The report stays open and later users are still
  // written.
  if (error != 0) ZQprintf("Audit: disk-use report write failed [%ld]\n", long(error));
}

int OpenDiskUseReport(int16_t vref, int32_t dirID) {
  // A report still open is closed as stopped, so its unfinished contents do not replace the last
  // complete report.
  if (gReport != nullptr) (void)CloseDiskUseReport(1, nullptr);
  CFile* file = AllocFile();
  if (file == nullptr) return kNoFileObject;
  Str63 leaf;
  CtoPstrcpy(leaf, kTempName);
  int32_t error = IByFolderID(file, vref, dirID, leaf);
  if (error == 0) error = CreateServerTextFile(file);
  if (error == 0) error = file->Open(fsReadWrite, fsShareRead);
  if (error == 0) {
    // A report left by a stopped audit is written anew.
    ZQFileWriteStep();
    error = file->SetEOF(0);
    if (error != 0) (void)file->Close(1);
  }
  if (error != 0) {
    ZQprintf("Audit: no disk-use report [%ld]\n", long(error));
    file->Dispose();
    // The answer is 0 although nothing was opened, so the audit can go on. gReport stays null and
    // the later calls do nothing.
    return 0;
  }
  gReport = file;
  return 0;
}

bool DiskUseReportOpen() { return gReport != nullptr; }

int CloseDiskUseReport(int32_t stopped, ConstStringPtr finalName) {
  CFile* file = gReport;
  if (file == nullptr) return 0;
  // Cleared before anything can fail, so the report counts as closed whatever happens below.
  gReport = nullptr;
  int32_t error = 0;
  const int32_t position = file->Sense();
  if (position >= 0) {
    ZQFileWriteStep();
    // Cuts off whatever lies behind the last line written. A negative position is taken as unknown
    // and the cut is skipped.
    error = file->SetEOF(position);
  }
  if (error == 0) {
    ZQFileWriteStep();
    error = file->Flush();
  }
  // The file is closed even after an error, but the earlier error is the one kept.
  const int32_t closed = file->Close(1);
  if (error == 0) error = closed;
  // A stopped or failed report keeps its temporary name, and the next open empties that file.
  if (error == 0 && stopped == 0 && finalName != nullptr) {
    // The new report replaces the old one in one rename.
    CFile* target = AllocFile();
    if (target == nullptr) {
      error = kNoFileObject;
    } else {
      int16_t vref = 0;
      int32_t dirID = 0;
      Str255 leaf = {0};
      // The target is looked up in the folder where the temporary file lies, so the final name
      // ends up beside it.
      error = file->GetFID(&vref, &dirID, leaf);
      if (error == 0) error = IByFolderID(target, vref, dirID, finalName);
      if (error == 0) {
        if (target->Exists()) {
          error = ZQReplaceFileWith(target, file);
        } else {
          ZQFileWriteStep();
          error = file->Rename(finalName);
        }
      }
      target->Dispose();
    }
  }
  file->Dispose();
  return int(error);
}

// Ends without a line feed, so the caller's own text continues on the same line.
void printfTime() {
  uint32_t now = 0;
  ZQGetDateTime(&now);
  Str255 date = {0};
  Str255 time = {0};
  ZQDateString(now, kZQShortDate, date);
  ZQTimeString(now, 1, time);
  ZQprintf("[%#s %#s] ", date, time);
}
