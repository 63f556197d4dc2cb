// A pattern and a text as a header field or attachment name may carry them: the first byte
// picks the compile buffer's size, the pattern runs to the first newline and the rest is the
// text. No compile writes past the buffer, no match reads past the text, every match lies
// inside the text and ends no earlier than it starts, and the step budget bounds every walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/rules/patmatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t bufferSize = 1 + data[0] * 4;
  ++data;
  --size;
  const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t patternLength = newline != nullptr ? size_t(newline - data) : size;
  std::vector<uint8_t> source(data, data + patternLength);
  source.push_back(0);
  const size_t textStart = newline != nullptr ? patternLength + 1 : size;
  // The text in a block of its own size, so that a read past it is caught.
  std::vector<uint8_t> text(data + textStart, data + size);

  std::vector<uint8_t> compiled(bufferSize);
  if (makepat(source.data(), compiled.data(), compiled.size()) != kPatOK) return 0;
  if (std::memchr(compiled.data(), 0, compiled.size()) == nullptr) abort();
  for (int fold = 0; fold < 2; ++fold) {
    tPatSteps steps;
    steps.left = 20000;
    const uint8_t* start = nullptr;
    const uint8_t* last =
        fold != 0 ? matchsni(text.data(), text.size(), compiled.data(), &start, &steps)
                  : matchsn(text.data(), text.size(), compiled.data(), &start, &steps);
    if (last == nullptr) continue;
    if (text.empty() || start < text.data() || start >= text.data() + text.size()) abort();
    if (last < text.data() || last >= text.data() + text.size()) abort();
    if (last + 1 < start) abort();
  }
  uint32_t offsets[2 * kPatMaxGroups];
  tPatSteps steps;
  steps.left = 20000;
  if (!text.empty()) {
    (void)patcmpn(text.data(), text.size(), compiled.data(), text.data(), offsets, &steps);
  }
  return 0;
}
