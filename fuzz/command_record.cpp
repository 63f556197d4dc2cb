// The command socket's record reader: any bytes as one message from a peer of the server's user.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/console/zqconsocket.h"

namespace {
int32_t Handler(uintptr_t, uint32_t, uint32_t size, const void* data) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  int32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return 0;
  gOnCopyData = Handler;
  if (size <= 65536) (void)send(fds[1], data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ZQConServeConnection(fds[0]);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
