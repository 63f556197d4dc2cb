// The extension host's readers of outside names: a file name found in the extension folder
// (ShouldLoadThisDB) and an extension's name from a query form's recipient (FindDBExtension),
// both length-prefixed texts of any bytes; and a text answer of DBGetData cut to an output
// room of any size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text/zqstring.h"
#include "extensions/host/dbcallbacks.h"
#include "extensions/host/dbhost.h"
#include "postoffice/server/sysprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool ready = false;
  if (!ready) {
    DBResetForTests();
    CtoPstrcpy(DBExtensions[0].name, kDBSearchName);
    CtoPstrcpy(DBExtensions[1].name, "MyExt.DLL");
    CtoPstrcpy(DBExtensions[2].name, "Finder.DBX");
    NDBExtensions = 3;
    ready = true;
  }
  uint8_t name[256] = {0};
  const size_t n = size - 1 > 255 ? 255 : size - 1;
  name[0] = uint8_t(n);
  std::memcpy(name + 1, data + 1, n);
  (void)ShouldLoadThisDB(name);
  (void)FindDBExtension(name);
  // The site name as the system profile holds it (its length byte from the input), answered
  // into a room of the first byte's size.
  const size_t site = n < sizeof SysProfile.siteName - 1 ? n : sizeof SysProfile.siteName - 1;
  SysProfile.siteName[0] = uint8_t(site);
  std::memcpy(SysProfile.siteName + 1, data + 1, site);
  uint8_t out[256];
  const int32_t room = data[0];
  if (room > 0) (void)DBGetData(DBCode("dbSi"), nullptr, out, room);
  return 0;
}
