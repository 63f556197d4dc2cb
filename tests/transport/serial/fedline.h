// A serial line in memory for the modem session, its dial scripts and their fuzz targets: the far
// side's bytes are queued in `input` (and `answers` queue more once the session's output ends
// with a given text); reads take them as they come, writes are kept in `written`, and a purge of
// input drops what has not been read (unless `purgeKeeps` is set: a fuzz input then reaches the
// session whole). The carrier is always there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport/link/serio.h"

class FedLine : public CSerIO {
 public:
  FedLine() {
    writeStatus = &zero_;
    readStatus = &pending_;
  }
  int Read(uint8_t* buffer, uint32_t* length) override {
    to_ = buffer;
    rest_ = *length;
    pending_ = rest_ == 0 ? 0 : 1;
    return Idle();
  }
  int Write(const uint8_t* buffer, uint32_t* length) override {
    written.append(reinterpret_cast<const char*>(buffer), *length);
    for (auto& [when, what] : answers) {
      if (!when.empty() && written.size() >= when.size() &&
          written.compare(written.size() - when.size(), when.size(), when) == 0) {
        input += what;
        when.clear();
      }
    }
    return 0;
  }
  void Flush(int in, int) override {
    if (in != 0) {
      pending_ = 0;
      if (purgeKeeps) return;
      input.clear();
      at_ = 0;
    }
  }
  int Status(uint32_t* flags, uint32_t* extra) override {
    *extra = uint32_t(Waiting());
    *flags = kSerCarrier | (*extra != 0 ? (*flags & kSerInput) : 0);
    return 0;
  }
  int Idle() override {
    while (pending_ == 1 && at_ < input.size()) {
      *to_++ = uint8_t(input[at_++]);
      if (--rest_ == 0) pending_ = 0;
    }
    return 0;
  }
  // Bytes of input not read yet.
  size_t Waiting() const { return input.size() - at_; }

  std::string written, input;
  std::vector<std::pair<std::string, std::string>> answers;
  bool purgeKeeps = false;

 private:
  uint16_t zero_ = 0, pending_ = 0;
  uint8_t* to_ = nullptr;
  uint32_t rest_ = 0;
  size_t at_ = 0;
};

// The line the last MakeFedLine made (the session owns it), and the maker to install for a port
// type (QVPSetSerDriverMaker).
inline FedLine* gFedLine = nullptr;
inline CSerIO* MakeFedLine(int32_t) { return gFedLine = new FedLine(); }
