// Untrusted field records as a container's edited permissions form: read over the values of a
// header and stored into it, then read back out of the header.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "poadmin/permforms/permforms.h"
#include "store/forms/formproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  tDirHeader header;
  std::memset(header.bytes, 0, sizeof header.bytes);
  tACLFormFields fields;
  ACLFieldsFromHeader(header, &fields);
  FormBufToStruct(data, int32_t(size), &fields, ACLForm);
  ACLFieldsToHeader(fields, &header);
  tACLFormFields back;
  ACLFieldsFromHeader(header, &back);
  if (back.expiry != fields.expiry || back.sizeLimit != fields.sizeLimit) __builtin_trap();
  return 0;
}
