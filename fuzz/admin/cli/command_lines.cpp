// Command lines into the interpreter and its parameter readers, with keys for the prompts, and
// the same keys into the full-screen editor over the lines as its text.
//
// Input: a flags byte (bit 0-1 the attention mode, bit 2 error reporting, bit 3 the editor),
// then the command lines (separated by LF), then after a NUL byte the keys the terminal delivers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "admin/cli/cliterm.h"
#include "admin/editor/editor.h"

namespace {

const uint8_t* gKeys = nullptr;
size_t gKeysLeft = 0;

void InstallKeys(const uint8_t* keys, size_t count) {
  gKeys = keys;
  gKeysLeft = count;
  tCliDevice device;
  device.pgetc = []() -> int32_t {
    if (gKeysLeft == 0) return 0;
    --gKeysLeft;
    return *gKeys++;
  };
  device.PreEmpt = []() -> int32_t { return gKeysLeft > 0 ? 1 : 0; };
  device.Closed = []() { return gKeysLeft == 0; };
  CliSetDevice(&device);
}

int32_t doNumbers(tCliCB* cb, char* args, char*) {
  char* cursor = args;
  ParseLong(cb, "", &cursor, 5, 1, 20);
  ParseInt(cb, "", &cursor, -1, 0, 0);
  ParseLong(cb, "N: ", &cursor, 50, 1, 20);
  return CliParamError(cb) != 0 ? 1011 : 0;
}

int32_t doWords(tCliCB* cb, char* args, char*) {
  char* cursor = args;
  char text[256];
  ParseEnum(cb, "", &cursor, -1, "* Network Conference FAX Gateway");
  ParseBool(cb, "", &cursor, 1);
  ParseStr(cb, "", &cursor, text, "d", 255);
  ParseParm(cb, "Name: ", &cursor, text, "x");
  ParseEnum(cb, "Kind: ", &cursor, 1, "One Two Three");
  return 0;
}

int32_t doSubstitute(tCliCB*, char* query, char* value) {
  // A value as long as the query says (up to the result buffer), or a failure for "9".
  if (query[0] == '9') return 1011;
  int32_t n = 0;
  SmarterAtoL(query, &n);
  if (n < 0) n = -n;
  n %= kCliResultSize;
  memset(value, 'v', size_t(n));
  value[n] = '\0';
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t linesSize = nul != nullptr ? size_t(nul - data) : size;
  const uint8_t* keys = nul != nullptr ? nul + 1 : data + size;
  const size_t keysSize = size_t(data + size - keys);
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < linesSize; ++i) {
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += char(data[i]);
    }
  }
  lines.push_back(line);

  const ZQHeap heap = ZQNewHeap(0);
  if (heap == 0) return 0;
  InstallKeys(keys, keysSize);
  tCliCB cb;
  cliinit(&cb, nullptr, heap);
  CliEnableCmds(&cb);
  CliOptionalCmds(&cb);
  CliAttention(&cb, flags & 3);
  CliErrorReporting(&cb, (flags >> 2) & 1);
  AddStdCmd(&cb, "NUMBERS", doNumbers, "", kCliClassBatch);
  AddStdCmd(&cb, "WORDS", doWords, "", kCliClassBatch);
  AddStdCmd(&cb, "VARIABLESUBSTITUTION", doSubstitute, "", kCliClassBatch);
  char result[kCliResultSize];
  for (const std::string& text : lines) {
    execute(&cb, text.c_str(), result);
    AddToHistory(&cb, text.c_str());
  }
  if ((flags & 8) != 0) {
    tEditorCB ed;
    if (InitEditor(&ed, 8 + (flags >> 4) * 8, 6, heap) == 0) {
      for (size_t i = 0; i < lines.size() && i < 64; ++i) {
        EditorAdd(&ed, int32_t(i), lines[i].data(), int32_t(lines[i].size()));
      }
      InstallKeys(keys, keysSize);
      Editor(&ed);
      char chunk[64];
      for (;;) {
        int32_t n = int32_t(sizeof chunk);
        EditorRead(&ed, &n, chunk);
        if (n == 0) break;
      }
      EndEditor(&ed);
    }
  }
  CliSetDevice(nullptr);
  ZQDisposHeap(heap);
  return 0;
}
