// The command socket's record reader and the server's consumer of the record: any bytes as one
// message from a peer of the server's user, framed as the socket reads it and handed to the
// server's copy-data handler, which takes a console command and its text from the record. The
// bytes after the type and size words also reach the handler as a command record of their own,
// so that the consumer is fuzzed even where the framing refuses the message.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/console/zqconsocket.h"
#include "base/format/zqconout.h"
#include "server/base/serverseams.h"

namespace {
int Quiet(const char*, va_list) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return 0;
  gPrintfHook = &Quiet;
  gOnCopyData = OnCopyData;
  if (size <= 65536) (void)send(fds[1], data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ZQConServeConnection(fds[0]);
  close(fds[0]);
  close(fds[1]);
  if (size >= 8 && size - 8 <= kZQConMaxRecord) {
    uint32_t type;
    memcpy(&type, data, sizeof type);
    (void)OnCopyData(0, type, uint32_t(size - 8), data + 8);
  }
  return 0;
}
