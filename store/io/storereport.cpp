/*
 * Writes a report line about a stored object and then a follow-up line saying where the object
 * lies. It also holds the one replaceable routine through which the store widens a container's
 * item soft data.
 */
#include "store/io/storereport.h"

#include "postoffice/server/pohelpers.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "store/record/storeerrors.h"

namespace {
int (*gWiden)(_OFR*, uint32_t) = nullptr;
}

void vReportFile(const tOLink& link, int code, const char* format, va_list args) {
  QVSvReport(kReportByCode, code, 0, format, args);
  const tDiskLink& l = link.link;
  Str255 path;
  // A positive volume is an ID and must be turned into a volume reference for the path lookup;
  // zero and negative values are passed on unchanged.
  const int16_t vref = l.volume > 0 ? VolIDtoVRef(l.volume) : l.volume;
  DirIDtoPath(vref, l.dirID, l.name, path, 255);
  if (path[0] != 0) {
    QVSReport(kReportByCode, code, 1, "Path: (%#s)", path);
  } else {
    // An empty path counts as a failed lookup. The volume is printed as unsigned 16 bits, so -1
    // shows as 65535.
    QVSReport(kReportByCode, code, 1, "Path: (Bad FID: (%u,%lu,%#s))", unsigned(uint16_t(l.volume)),
              static_cast<unsigned long>(uint32_t(l.dirID)), l.name);
  }
}

void ReportFile(const tOLink& link, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vReportFile(link, code, format, args);
  va_end(args);
}

void ReportFID(const tOLink& link, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vReportFile(link, code, format, args);
  va_end(args);
}

void SetStoreWidenItems(int (*widen)(_OFR* record, uint32_t length)) { gWiden = widen; }
bool StoreWidenItemsInstalled() { return gWiden != nullptr; }

int StoreWidenItems(_OFR* record, uint32_t length) {
  return gWiden != nullptr ? gWiden(record, length) : kStoreDamaged;
}
