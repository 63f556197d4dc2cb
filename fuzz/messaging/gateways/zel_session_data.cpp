// Reads untrusted object-data replies as the home server's session data reach the home-server
// gateway: the record's header (object, kind, count) and form data of any fields, counts and
// lengths. The names read are never longer than their fields, and a count past the record is
// never followed.
//
// Input: one reply record (cut to the record size; the rest zero). Its first two words are set
// to the session data's object and kind when the input's first byte is even, so most inputs
// reach the form reader.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "messaging/gateways/zelnames.h"
#include "protocol/qvprecord.h"

namespace {
int Quiet(const char*, va_list) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = Quiet;
  uint8_t record[kQVPRecordSize] = {0};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  if (size > 0 && (data[0] & 1) == 0) {
    ZQPutLE16(record, uint16_t(-3));
    ZQPutLE16(record + 2, 20);
  }
  tZELSessionNames names;
  const bool taken = ZELSessionNames(record, &names);
  if (taken != (ZQGetLE16(record) == uint16_t(-3) && ZQGetLE16(record + 2) == 20)) std::abort();
  if (names.firstName[0] > 31 || names.initials[0] > 3 || names.lastName[0] > 31) std::abort();
  return 0;
}
