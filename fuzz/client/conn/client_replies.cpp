// Reads untrusted replies as the client connection does before and after login: the key-exchange
// and login forms (object data for -9 and -6, whose end sends nothing without a link), object
// data of every kind for an open object (record streams, names, users, text rows), open replies
// taken by RequestMatch, and replies nobody asked for.
//
// Input: records, each a code byte, a 16-bit little-endian byte count (cut to the record size)
// and that many bytes of the reply record (the rest zero); a short final record takes what is
// left. Code bit 7 sends the record to the open object's HandleReply instead.
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstring>

#include "base/format/zqconout.h"
#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "fuzz/replyrecords.h"
#include "protocol/qvprecord.h"

namespace {

int Quiet(const char*, va_list) { return 0; }

class OpenObject : public CQVServObject {
 public:
  explicit OpenObject(CQVConnObject* conn) : CQVServObject(conn) { objID_ = 5; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gPrintfHook = Quiet;
  CQVConnObject conn;
  (void)conn.UseSettingsText("CONNVIA tcp\nUSERID demo\nPASSWORD demo-pass\n", "");
  conn.IQVConnObject(7500, 10000, 0x80);
  conn.SetSessionState(kConnWaitKeyForm);
  auto* object = new OpenObject(&conn);
  object->AddRef();
  ForEachReplyRecord(data, size, [&conn, object](uint8_t code, const uint8_t* bytes, size_t count) {
    tReplyData record = {};
    std::memcpy(record.bytes, bytes, count);
    if ((code & 0x80) != 0) {
      object->HandleReply(int16_t(code & 0x7F), &record);
    } else {
      (void)conn.HandleReply(int16_t(code), &record);
    }
    // A reply may end the session; keep reading as the forms would.
    if (conn.GetSessionState() == kConnNone) conn.SetSessionState(kConnWaitLoginForm);
  });
  object->ReleaseRef();
  return 0;
}
