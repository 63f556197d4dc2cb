// Arbitrary bytes from the modems of two telephony lines: one line waits for calls (and answers
// what rings), the other places a call; the input, split in two at its first byte, is what each
// modem says, in pieces between the line layer's pump steps. A connected call's data are read
// and dropped as a driver would. Every answer line is a result, a call state or nothing;
// nothing may crash, hang or keep more than a line's text.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/tapi/tapiline.h"

namespace {

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) device = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  void Say(const uint8_t* bytes, size_t size) {
    if (size > 0) (void)!write(master, bytes, size);
    char sink[512];
    while (read(master, sink, sizeof sink) > 0) {
    }
  }
  int master = -1;
  std::string device;
};

void DrainCall(CZQTapiLine& line) {
  if (line.State() != kTapiConnected || line.GetCommHandle() < 0) return;
  char sink[512];
  while (read(line.GetCommHandle(), sink, sizeof sink) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  static Pty answering, calling;
  if (answering.device.empty() || calling.device.empty()) return 0;
  lineResetDevices();
  (void)lineAddDevice(1, answering.device.c_str(), 9600, "AT");
  (void)lineAddDevice(2, calling.device.c_str(), 9600, nullptr);
  CZQTapiSystem system;
  if (system.Init(1) != 0) return 0;
  CZQTapiLine waiter, caller;
  if (waiter.Init(&system, 1u) == 0) (void)waiter.AcceptCalls(nullptr);
  if (caller.Init(&system, 2u) == 0) (void)caller.PlaceCall("5551234", nullptr);
  const size_t split = 1 + (data[0] * (size - 1)) / 256;
  const uint8_t* parts[2] = {data + 1, data + split};
  size_t left[2] = {split - 1, size - split};
  Pty* modems[2] = {&answering, &calling};
  for (int step = 0; step < 16 && (left[0] > 0 || left[1] > 0); ++step) {
    for (int i = 0; i < 2; ++i) {
      const size_t piece = left[i] < 256 ? left[i] : 256;
      modems[i]->Say(parts[i], piece);
      parts[i] += piece;
      left[i] -= piece;
    }
    linePump();
    DrainCall(waiter);
    DrainCall(caller);
  }
  linePump();
  (void)waiter.DropCall();
  (void)caller.DropCall();
  linePump();
  (void)waiter.Close();
  (void)caller.Close();
  lineResetDevices();
  return 0;
}
