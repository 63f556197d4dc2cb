/*
 * Builds a temporary PostOffice and tries page layouts in turn through a replaceable step,
 * stopping at the first that returns 0.
 */
#include "messaging/gateways/zelrebuild.h"

#include <new>

#include "postoffice/dir/odrebuild.h"
#include "postoffice/report/report.h"

namespace {

constexpr int kNoMemory = 1002;
constexpr uint32_t kLayouts[] = {4, 2, 1};

int32_t RebuildLayout(PostOffice& office, uint32_t layout) {
  return office.RebuildOrgDir(false, false, false, false, layout);
}

tZELRebuildStep gStep = RebuildLayout;

}  // namespace

void SetZELRebuildStep(tZELRebuildStep step) { gStep = step != nullptr ? step : RebuildLayout; }

int32_t RebuildSelvoPostOffice() {
  PostOffice* office = new (std::nothrow) PostOffice;
  if (office == nullptr) {
    ReportErr("No memory for rebuild", kNoMemory);
    return -1;
  }
  // An error here skips every layout and is returned unchanged. Otherwise, if 4 fails and 2
  // succeeds, the result is 0.
  int32_t error = office->InitPPO();
  if (error == 0) {
    for (const uint32_t layout : kLayouts) {
      error = gStep(*office, layout);
      if (error == 0) break;
    }
  }
  delete office;
  return error;
}
