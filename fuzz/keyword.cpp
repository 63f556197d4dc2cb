// Parses untrusted text as a keyword text into a record of every field kind, with and without
// escapes and through a callback, and runs the escape conversions over it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text/zqkeyword.h"

namespace {

struct Record {
  int16_t port;
  int32_t count;
  unsigned char name[33];
  unsigned char tiny[2];
};

const tKeyWordList kTable[] = {
    {"PORT", kKWShort, int16_t(offsetof(Record, port)), 0, 1},
    {"COUNT", kKWLong, int16_t(offsetof(Record, count)), 0, 2},
    {"NAME", kKWPString, int16_t(offsetof(Record, name)), 32, 3},
    {"TINY", kKWPString, int16_t(offsetof(Record, tiny)), 1, 4},
    {"SKIP", 9, 0, 0, 0},
    {"", 0, 0, 0, 0},
};

void Ignore(int, int16_t, ConstStringPtr) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  Record record{};
  KWStrToStruct(text.c_str(), kTable, &record, 0, nullptr);
  KWStrToStruct(text.c_str(), kTable, &record, 1, nullptr);
  KWStrToStruct(text.c_str(), kTable, &record, 0, Ignore);
  char out[64];
  SubstituteEscapes(out, text.c_str(), 63);
  CopyWithEscapes(out, text.c_str(), 63);
  return 0;
}
