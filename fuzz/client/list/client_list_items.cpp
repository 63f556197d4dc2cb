// Reads untrusted object-data records as the client's list model does: every item initialiser,
// then the item's getters, folder path, summary and field walk, and the item stored into a list
// row whose every column is read as text and as a number and sorted against a second row.
//
// Input: byte 0 the initialiser (low 3 bits: list information, fat list information, attachment,
// history, session information, directory name, name record, user record), byte 1 options (bit
// 0 translate, bit 1 init first, bit 2 a narrow row), then the record as unpacked (host order).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/list/mldata.h"
#include "client/list/mlitem.h"
#include "client/list/schema.h"
#include "protocol/qvpname.h"

namespace {

int CountFields(int16_t, int16_t, const uint8_t* value, int32_t length, void* data) {
  // Touch every value byte so a bad length shows under the address sanitizer.
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum += value[i];
  *static_cast<uint32_t*>(data) += sum + 1;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int which = data[0] & 7;
  const bool translate = data[1] & 1;
  const bool init = data[1] & 2;
  const int32_t length = int32_t(size - 2 > 4000 ? 4000 : size - 2);
  const uint8_t* record = data + 2;

  tMLItem item;
  int made = 0;
  switch (which) {
    case 0: made = item.InitFromListInfo(record, length, 3, 10000, init); break;
    case 1: made = item.InitFromFatListInfo(record, length, 10000, init, translate); break;
    case 2: made = item.InitFromAttachRec(record, length, 10000, init, translate); break;
    case 3: made = item.InitFromHistoryRec(record, length, 10000, init, translate); break;
    case 4: made = item.InitFromSessInfoRec(record, length, 10000, init, translate); break;
    case 5: made = item.InitFromODNameRec(record, length, 10000, init, translate); break;
    case 6: {
      tQVName name;
      uint8_t extra[1056];
      const uint8_t* after = UnpackFatName(&name, record, record + length, extra, sizeof extra);
      if (after != nullptr) {
        made = item.InitFromQVName(name, 1, 2, 34, extra, name.info.extraLength, 10000, translate);
      }
      break;
    }
    default: made = item.InitFromUserRec(record, length, 1, 2, 55, 10000, translate); break;
  }
  (void)made;

  uint8_t text[256];
  item.GetObjName(text);
  item.GetSubject(text);
  char path[300];
  item.GetInFolder(path, sizeof path);
  uint32_t sum = 0;
  item.EnumerateFieldData(CountFields, &sum);
  tMLSummary summary;
  item.Summarize(&summary, true, true);
  item.GetMessageID();
  item.TranslateFormsDataToACharacterSet(1252);

  CSchema schema;
  (void)schema.CreateDefaultSchema(2, 0);
  CCalendarMLData list((data[1] & 4) ? 20 : 1036, &schema, 0, 0, 21);
  if (list.SetMLItem(0, item) != 0) return 0;
  tMLItem other;
  other.SetSubject("Re: x", 5);
  (void)list.SetMLItem(1, other);
  tMLItem back;
  (void)list.GetMLItem(0, &back);
  const int32_t columns[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,    10,   11,   12,  13,
                             14, 15, 16, 17, 18, 19, 20, 21, 22, 23,   24,   25,   26,  27,
                             28, -3, 1001, 1002, 1007, 8200, 8010, 9};
  char cellText[256];
  for (int32_t column : columns) {
    for (int32_t kind = 0; kind < 4; ++kind) {
      tDSData cell;
      cell.kind = kind;
      cell.text = cellText;
      cell.textCapacity = sizeof cellText;
      (void)list.GetCellData(0, column, &cell);
    }
    (void)list.CompareCellData(0, 1, column, 1);
    (void)list.CompareCellData(1, 0, column, 2);
  }
  (void)list.CalcActiveMeetings(3866000400u);
  (void)list.UnReadMsgCount();
  return 0;
}
