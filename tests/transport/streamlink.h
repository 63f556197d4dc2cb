// A minimal packet data link over a reliable byte stream, for the tests and benchmarks of the
// stream sessions until the stream framers land: it reads a header, then the payload its length
// announces, through the attached driver; the packet link above it acknowledges and orders as
// it does on every medium.
#pragma once

#include <cstdlib>
#include <cstring>

#include "transport/dlink.h"
#include "transport/qvpclock.h"
#include "transport/serwtcp.h"
#include "transport/sessmdm.h"

namespace streamlink {

class StreamLink : public CDLink, public IStreamLink {
 public:
  StreamLink() { minTimeout_ = 30; }
  ~StreamLink() override {
    RlsRcvBufs();
    std::free(current_);
  }
  void AttachDriver(CSerIO* driver) override {
    driver_ = driver;
    tcp_ = dynamic_cast<CSerWTCP*>(driver);
  }
  int SendPacket(const uint8_t* packet, uint32_t length) override {
    if (driver_ == nullptr) return 1027;
    uint32_t n = length;
    return driver_->Write(packet, &n);
  }
  int GetPacket(uint8_t** buffer, uint32_t* length) override {
    *buffer = nullptr;
    *length = 0;
    if (driver_ == nullptr) return 1027;
    if (int err = driver_->Idle()) return err;
    for (;;) {
      if (tcp_ != nullptr && tcp_->ClosedByPeer()) return 1027;
      const uint16_t status = *driver_->readStatus;
      if (status == 1) return 0;
      if (status != 0) return status;
      switch (state_) {
        case 0: {
          if (current_ == nullptr) current_ = static_cast<uint8_t*>(std::malloc(8 + 1056 + 8));
          if (current_ == nullptr) return 1002;
          uint32_t n = headerSize_;
          state_ = 1;
          if (int err = driver_->Read(current_, &n)) return err;
          break;
        }
        case 1: {
          payload_ = headerSize_ == 8 ? (uint32_t{current_[6]} << 8) | current_[7] : current_[6];
          if (payload_ > 1056) return 1004;
          state_ = 2;
          if (payload_ == 0) break;
          uint32_t n = payload_;
          if (int err = driver_->Read(current_ + headerSize_, &n)) return err;
          break;
        }
        default:
          *buffer = current_;
          *length = headerSize_ + payload_;
          current_ = nullptr;
          state_ = 0;
          return 0;
      }
    }
  }
  void RlsBuf(uint8_t* buffer) override { std::free(buffer); }
  int DLStatus(tQVPStatus*) override {
    if (driver_ == nullptr) return 1027;
    uint32_t flags = kSerCarrier, extra = 0;
    return driver_->Status(&flags, &extra);
  }

 private:
  CSerIO* driver_ = nullptr;
  CSerWTCP* tcp_ = nullptr;
  uint8_t* current_ = nullptr;
  uint32_t payload_ = 0;
  int state_ = 0;
};

}  // namespace streamlink
