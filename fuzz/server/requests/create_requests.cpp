// Requests that create, add to and close objects of a logged-in session: creates (13), inserts
// (10), object data (8), closes (12) and the user-record requests (64, 65), read from
// their records as the handlers read them. Input: records of [request selector][length][length
// bytes]; the selector's low three bits choose 13, 10, 8, 12, 64 or 65 (6 and 7: 13 again), the
// bytes fill the record from its start (the rest is zero); with selector bit 3 the record's
// object id (its container id for a create) is pointed at one of the session's objects by the
// next byte. The session starts with a desktop, a conference under it, a message, a file and a
// search open (their files are not open: what the handlers ask of the store fails as it does
// for a missing object), and no post office is loaded, so that creates that reach the store are
// refused there. Every request ends; at the end the session holds only objects it started with,
// each once.
#include <cstddef>
#include <cstdint>

#include "fuzz/server/requests/requestsession.h"
#include "protocol/qvprecord.h"
#include "server/requests/objcreate.h"
#include "store/record/objtypes.h"

namespace {

constexpr int16_t kCodes[8] = {13, 10, 8, 12, 64, 65, 13, 13};
constexpr int kObjects = 5;
constexpr int32_t kTypes[kObjects] = {kObjDeskTop, kObjConf, kObjMessage, kObjFile, kObjSearch};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  // The session's objects: a desktop, a conference and a message under it, a file and a search.
  requestsession::Session session(kTypes, kObjects);
  session.Link(1, 0, 0);
  session.Link(2, 1, 0);
  session.Open();

  size_t at = 0;
  uint8_t selector = 0;
  uint8_t record[kQVPRecordSize];
  for (int passes = 0; passes < 200 && requestsession::NextRecord(data, size, &at, &selector,
                                                                  record);
       ++passes) {
    const int16_t code = kCodes[selector & 7];
    if ((selector & 8) != 0)
      requestsession::PickObject(data, size, &at, kObjects, record, code == 13 ? 46 : 0);
    switch (code) {
      case 13: (void)doObjCreate(record, code); break;
      case 10: case 8: (void)doObjInsert(record, code); break;
      case 12: (void)doObjClose(record, code); break;
      case 64: (void)doObjOpenBySpec(record, code); break;
      default: (void)doObjDelBySpec(record, code); break;
    }
  }
  return 0;
}
