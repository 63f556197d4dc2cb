// A message's Internet header text and a header test's name and value as mail brings them:
// byte 0 picks the comparison kind, bytes 1-2 the lengths of the name and the value, then the
// name, the value and the header text. Compiling never writes past the test's buffer; the
// search never reads past the header text; the same text doubles as a group's block list.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messaging/rules/dlblock.h"
#include "messaging/rules/headertest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kKinds[] = {1, 2, 11, 12, 31, 41, 42, 51, 52, 61, 62};
  if (size < 3) return 0;
  const int kind = kKinds[data[0] % 11];
  size_t nameLength = data[1] % 64, valueLength = data[2];
  data += 3;
  size -= 3;
  if (nameLength > size) nameLength = size;
  std::vector<uint8_t> name(1, uint8_t(nameLength));
  name.insert(name.end(), data, data + nameLength);
  data += nameLength;
  size -= nameLength;
  if (valueLength > size) valueLength = size;
  std::vector<uint8_t> value(1, uint8_t(valueLength));
  value.insert(value.end(), data, data + valueLength);
  data += valueLength;
  size -= valueLength;
  const std::vector<uint8_t> text(data, data + size);

  std::vector<uint8_t> test(kHeaderTestSize + 16, 0x5A);
  if (CompileHeaderTest(kind, name.data(), value.data(), test.data(), kHeaderTestSize)) {
    for (size_t i = kHeaderTestSize; i < test.size(); ++i) {
      if (test[i] != 0x5A) abort();
    }
    (void)FindInInternetHeader(text.data(), text.size(), test.data());
  }
  (void)BlockListBlocks(text.data(), text.size(), name.data(), 0x54455854, 0x3F3F3F3F);
  return 0;
}
