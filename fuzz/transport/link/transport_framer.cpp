// Feeds arbitrary bytes to the stream framing links. Input: one configuration byte (bit 0 a
// reliable-stream link, bit 1 protocol 1, bit 2 watched strings, bits 3-5 the window choice,
// bit 6 the carrier watch), then chunks, each a one-byte tick step, a one-byte length and that
// many bytes for the line. After each chunk the link runs idle steps and hands over what it can.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "transport/link/dlserial.h"
#include "transport/link/qvpclock.h"

namespace {

uint32_t gNow = 1;
uint32_t Now() { return gNow; }

// A line whose reads complete as soon as enough bytes are there; writes go nowhere.
class LineDriver : public CDLDriver {
 public:
  LineDriver() {
    readStatus = &read_;
    writeStatus = &write_;
  }
  int Read(uint8_t* buffer, uint32_t* length) override {
    target_ = buffer;
    need_ = *length;
    got_ = 0;
    read_ = 1;
    Fill();
    return 0;
  }
  int Write(const uint8_t*, uint32_t*) override { return 0; }
  int WriteMulti(const uint8_t*, uint32_t*, uint16_t** status) override {
    *status = &done_;
    return 0;
  }
  void Flush(int input, int) override {
    if (input != 0) {
      in.clear();
      read_ = 0;
    }
  }
  int Status(uint32_t* flags, uint32_t*) override {
    *flags = carrier ? 4u : 0u;
    return 0;
  }
  int Idle() override {
    Fill();
    return 0;
  }
  void Fill() {
    while (read_ == 1 && got_ < need_ && !in.empty()) {
      target_[got_++] = in.front();
      in.pop_front();
    }
    if (read_ == 1 && got_ == need_) read_ = 0;
  }
  std::deque<uint8_t> in;
  bool carrier = true;

 private:
  uint16_t read_ = 0, write_ = 0, done_ = 0;
  uint8_t* target_ = nullptr;
  uint32_t need_ = 0, got_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QVPSetTickSource(&Now);
  static const int kWindows[] = {2, 4, 8, 16, 32, 3, 8, 32};
  uint8_t config = data[0];
  std::string text = "QVPWINSZ " + std::to_string(kWindows[(config >> 3) & 7]) + " QVP2 " +
                     std::to_string((config & 2) != 0 ? 0 : 1);
  if ((config & 4) != 0) text += " L1 \xED\xED L2 \xEA\xEA L3 \\r\\r L5 RING";
  if ((config & 0x40) != 0) text += " CD 1";
  std::unique_ptr<CDLSerial> link;
  if ((config & 1) != 0) link = std::make_unique<CDLStrm>();
  else link = std::make_unique<CDLSerial>();
  tCfgRec cfg{text.c_str()};
  if (link->IDLink(nullptr, &cfg, 0) != 0) return 0;
  LineDriver driver;
  link->AttachDriver(&driver, true);
  static uint8_t record[1056];
  size_t at = 1;
  while (at + 2 <= size) {
    gNow += data[at];
    driver.carrier = (data[at] & 0x80) == 0;
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    driver.in.insert(driver.in.end(), data + at, data + at + length);
    at += length;
    for (int step = 0; step < 64; ++step) {
      (void)link->Idle();
      int code = 0, reply = 0;
      (void)link->RcvPacket(&code, record, &reply);
    }
  }
  link->RlsRcvBufs();
  return 0;
}
