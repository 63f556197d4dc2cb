#include "postoffice/report/errortext.h"

#include "base/text/zqresource.h"
#include "base/shell/zqshell.h"

namespace {

struct tErrorRange {
  int first;
  int last;
  int16_t list;
  int base;  // item = code - base (or -code for the negative range)
};

constexpr tErrorRange kRanges[] = {
    {1000, 1598, 1001, 1000},
    {1599, 1699, 5002, 1598},
    {3000, 3998, 1070, 3000},
    {4000, 4098, 1020, 4000},
};

}  // namespace

void QVSErrorToString(int code, StringPtr out) {
  if (out == nullptr) return;
  out[0] = 0;
  if (code < 0) {
    // Codes below -32767 have no item; the list holds the classic codes only.
    if (code >= -32767) ZQGetIndString(out, 1050, int16_t(-code));
    return;
  }
  for (const tErrorRange& range : kRanges) {
    if (code >= range.first && code <= range.last) {
      ZQGetIndString(out, range.list, int16_t(code - range.base));
      return;
    }
  }
  ZQErrorToString(code, out);
}
