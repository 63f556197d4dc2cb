/*
 * Maps form 117 onto a tStatsBillControl through a row table built at compile time, then hands the
 * result to ProcessStatsFile. StatsFormFile (start-up load) and StatsFormSaved (after a save) both
 * end in LoadStatsForm.
 */
#include "store/admincfg/statsform.h"

#include <array>
#include <cstddef>

#include "postoffice/report/report.h"
#include "postoffice/stats/statsfiles.h"
#include "store/forms/formproc.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "store/userobj/userobj.h"

namespace {

constexpr uint16_t kStatsForm = 117;
constexpr int kSwitches = int(sizeof(tStatsBillControl::events));
// The fixed rows, the switches, the end.
constexpr int kRows = 7 + kSwitches + 1;

#define SB(member) int16_t(offsetof(tStatsBillControl, member))

constexpr std::array<tFieldList, kRows> MakeRows() {
  std::array<tFieldList, kRows> rows{};
  rows[0] = {1006, kFKPString, kFVString, SB(folder), 255, 0};
  rows[1] = {1023, kFKShort, kFVShort, SB(period), 0, 0};
  rows[2] = {1113, kFKShort, kFVShort, SB(format), 0, 0};
  rows[3] = {1098, kFKPString, kFVString, SB(delimiter), 7, 0};
  rows[4] = {1111, kFKByte, kFVShort, SB(address), 0, 0};
  rows[5] = {1112, kFKByte, kFVShort, SB(group), 0, 0};
  rows[6] = {1115, kFKByte, kFVShort, SB(fixedDates), 0, 0};
  // Switch 2, for instance, becomes row 9: field 1020, stored at byte events + 2.
  for (int n = 0; n < kSwitches; ++n)
    rows[size_t(7 + n)] = {StatsSwitchField(n), kFKByte, kFVShort, int16_t(SB(events) + n), 0, 0};
  // Readers of the table stop at this row, so it must stay last.
  rows[kRows - 1] = {0, kFKEnd, 0, 0, 0, 0};
  return rows;
}

#undef SB

constexpr std::array<tFieldList, kRows> kStatsRows = MakeRows();

}  // namespace

const tFieldList* StatsBillForm() { return kStatsRows.data(); }

int LoadStatsForm(const tItemRec& item) {
  if (item.ObjType() != kObjFormDoc || GetFormDocFormID(item) != kStatsForm) return 0;
  // Filled locally first, so a failed read never reaches the active configuration.
  tStatsBillControl form{};
  const int error = ProcessForm(&item, kStatsForm, nullptr, &form, kStatsRows.data(), nullptr,
                                nullptr, 0, 0);
  if (error != 0) {
    ReportErr("Loading statistics form", error);
    return error;
  }
  ProcessStatsFile(form);
  return 0;
}

int StatsFormFile(const tItemRec& item, int32_t value, int32_t flag10) {
  (void)value;
  return flag10 != 0 ? 0 : LoadStatsForm(item);
}

int StatsFormSaved(uint16_t formID, const tItemRec& item) {
  (void)formID;
  // The form ID argument is not needed, because LoadStatsForm checks the item itself.
  return LoadStatsForm(item);
}
