// The pipe driver of the server's side over a shared block whose other half is the fuzz input:
// the input is a list of steps, each either the peer writing a value into a header field of
// either area or bytes into the server's receive ring, or the server's driver reading, writing,
// idling, waiting in the idle wait (its look at the rings, its request to be woken and its look
// after it; the block is ended by a wake-up posted just before it), asking its status, checking
// its peer, closing or letting its clock run. Whatever the peer writes (indexes, sizes, flags,
// reasons, signatures, requests to be woken), the driver may only answer codes: it must never
// copy outside a ring or its caller's buffer, hang or crash.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "transport/pipes/pipetable.h"
#include "transport/pipes/serpipe.h"

namespace {

uint32_t gNow = 1;
uint32_t Now() { return gNow; }

struct Input {
  const uint8_t* data;
  size_t size, pos = 0;
  bool More() const { return pos < size; }
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | (pos < size ? data[pos++] : 0);
    return v;
  }
};

void Put(uint8_t* area, uint32_t offset, uint32_t value) { std::memcpy(area + offset, &value, 4); }

// The server side's wake-up descriptor, and the one it writes for its peer.
int gOwnEvent = -1;
int gPeerEvent = -1;

// Just before the idle wait blocks: a wake-up, so that the block ends at once.
void WakeAtTheBlock() {
  const uint64_t one = 1;
  (void)!write(gOwnEvent, &one, sizeof one);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QVPSetPipeClock(&Now);
  gNow = 1;
  if (gOwnEvent < 0) gOwnEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (gPeerEvent < 0) gPeerEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ZQTaskSetIdleBlockSeam(&WakeAtTheBlock);
  // The block, exactly its size, so that a copy past it is caught.
  std::unique_ptr<uint32_t[]> words(new uint32_t[kPipeBlockSize / 4]());
  uint8_t* block = reinterpret_cast<uint8_t*>(words.get());
  uint8_t* serverRx = block + kPipeAreaSize;
  uint8_t* serverTx = block;
  Put(serverRx, kPipeSignature, PipeSignatureServer());
  Put(serverRx, kPipeFlags, kPipeOpenBit);
  Put(serverRx, kPipeSize, kPipeRingSize);
  Put(serverTx, kPipeSignature, PipeSignatureClient());
  Put(serverTx, kPipeFlags, kPipeOpenBit);
  Put(serverTx, kPipeSize, kPipeRingSize);
  // The caller's buffers, exactly as long as what is asked of the driver, kept while the driver
  // may still complete a transfer into or out of them (at most 256 steps of 66 KB).
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  {
    CSerPipe driver;
    (void)driver.AttachAreas(serverRx, serverTx, true, gOwnEvent, gPeerEvent);
    Input in{data, size};
    for (int steps = 0; in.More() && steps < 256; ++steps) {
      switch (in.Take(1) % 11) {
        case 0: {  // the peer writes a header field of either area
          uint8_t* area = (in.Take(1) & 1) != 0 ? serverRx : serverTx;
          const uint32_t field = (in.Take(1) % 9) * 4;
          Put(area, field, in.Take(4));
          break;
        }
        case 1: {  // the peer writes bytes into the server's receive ring
          const uint32_t at = in.Take(2);
          uint32_t n = in.Take(1);
          if (at + n > kPipeRingSize) n = kPipeRingSize - at;
          for (uint32_t i = 0; i < n; ++i) serverRx[kPipeAreaHeader + at + i] = uint8_t(in.Take(1));
          break;
        }
        case 2: {
          uint32_t length = in.Take(3) % (kPipeRingSize + 1000);
          buffers.emplace_back(new uint8_t[length + 1]);
          (void)driver.Read(buffers.back().get(), &length);
          break;
        }
        case 3: {
          uint32_t length = in.Take(3) % (kPipeRingSize + 1000);
          buffers.emplace_back(new uint8_t[length + 1]());
          uint16_t* status = nullptr;
          (void)driver.WriteMulti(buffers.back().get(), &length, &status);
          break;
        }
        case 4: (void)driver.Idle(); break;
        case 5: {
          uint32_t flags = in.Take(1), extra = 0;
          (void)driver.Status(&flags, &extra);
          break;
        }
        case 6: (void)driver.PipeStatus(int(in.Take(1) % 5)); break;
        case 7: driver.Close((in.Take(1) & 1) != 0); break;
        case 8: gNow += in.Take(2); break;
        case 10:
          // As a session's task: the wait only when the link says it waits for input (a second's
          // limit; the wake-up at the block ends it first).
          if (driver.WaitsForInput()) ZQTaskIdleWait(1000);
          break;
        default: (void)CSerPipe::GetCount((in.Take(1) & 1) != 0 ? serverRx : serverTx); break;
      }
    }
  }
  QVPSetPipeClock(nullptr);
  ZQTaskSetIdleBlockSeam(nullptr);
  // The wake-ups posted stay with their descriptors: taken, so the next input starts clean.
  uint64_t count;
  (void)!read(gOwnEvent, &count, sizeof count);
  (void)!read(gPeerEvent, &count, sizeof count);
  return 0;
}
