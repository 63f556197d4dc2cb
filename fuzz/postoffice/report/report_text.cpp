// Report texts carry names and values that came from clients and files: the secret mask and the
// error-text lookup must take any bytes and any code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "postoffice/report/errortext.h"
#include "postoffice/report/secretmask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char out[300];
  MaskReportSecrets(text.c_str(), out, sizeof out);
  char small[5];
  MaskReportSecrets(text.c_str(), small, sizeof small);
  if (size >= 4) {
    int32_t code;
    memcpy(&code, data, sizeof code);
    Str255 errorText;
    QVSErrorToString(code, errorText);
  }
  return 0;
}
