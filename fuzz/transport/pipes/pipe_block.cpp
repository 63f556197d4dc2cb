// The pipe driver of the server's side over a shared block whose other half is the fuzz input:
// the input is a list of steps, each either the peer writing a value into a header field of
// either area or bytes into the server's receive ring, or the server's driver reading, writing,
// idling, asking its status, checking its peer, closing or letting its clock run. Whatever the
// peer writes (indexes, sizes, flags, reasons, signatures), the driver may only answer codes: it
// must never copy outside a ring or its caller's buffer, hang or crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QVPSetPipeClock(&Now);
  gNow = 1;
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
    (void)driver.AttachAreas(serverRx, serverTx, true);
    Input in{data, size};
    for (int steps = 0; in.More() && steps < 256; ++steps) {
      switch (in.Take(1) % 10) {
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
        default: (void)CSerPipe::GetCount((in.Take(1) & 1) != 0 ? serverRx : serverTx); break;
      }
    }
  }
  QVPSetPipeClock(nullptr);
  return 0;
}
