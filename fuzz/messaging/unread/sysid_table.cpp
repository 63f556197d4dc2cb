// The SysID table file "SysIDTab" as the server folder may hold it: any bytes decode to a table
// whose size follows from the file's (never from a count alone), and a table written out reads
// back with the same conferences.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messaging/unread/sysidtab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tSysIDRec> table;
  bool recovered = false;
  if (SysIDDecode(data, size, &table, &recovered) != 0) return 0;
  // At most one place per 14 bytes of the file, and the spare ones.
  if (table.size() > size / 14 + kSysIDSpare) abort();
  const std::vector<uint8_t> bytes = SysIDEncode(table);
  std::vector<tSysIDRec> again;
  if (SysIDDecode(bytes.data(), bytes.size(), &again, &recovered) != 0) abort();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].kind == 0) continue;
    if (i >= again.size() || again[i].kind != table[i].kind || again[i].first != table[i].first ||
        again[i].second != table[i].second) {
      abort();
    }
  }
  return 0;
}
