// A byte-stream driver over an in-memory pipe: reads complete as soon as enough bytes have
// arrived, writes are delivered at once, and a seeded fault source can put garbage between
// packets, flip bits and drop bytes or whole writes.
#pragma once

#include <cstdint>
#include <deque>
#include <random>

#include "memlink.h"
#include "transport/link/dlserial.h"

namespace bytepipe {

struct Faults {
  int garbagePercent = 0;  // writes preceded by 1-24 random bytes
  int corruptPercent = 0;  // writes with one bit flipped
  int cutPercent = 0;      // writes that lose one byte
  int64_t dropWrite = -1;  // the number of the write (from 0) that is lost whole
};

class PipeDriver : public CDLDriver {
 public:
  PipeDriver(uint32_t seed, Faults faults) : rng_(seed), faults_(faults) {
    readStatus = &read_;
    writeStatus = &write_;
  }
  void Connect(PipeDriver* peer) { peer_ = peer; }

  int Read(uint8_t* buffer, uint32_t* length) override {
    target_ = buffer;
    need_ = *length;
    got_ = 0;
    read_ = 1;
    Fill();
    return 0;
  }
  int Write(const uint8_t* buffer, uint32_t* length) override {
    Deliver(buffer, *length);
    return 0;
  }
  int WriteMulti(const uint8_t* buffer, uint32_t* length, uint16_t** status) override {
    Deliver(buffer, *length);
    *status = &written_;
    return 0;
  }
  void Flush(int input, int) override {
    if (input != 0) {
      in.clear();
      read_ = 0;
      ++flushes;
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

  std::deque<uint8_t> in;        // bytes that have arrived
  std::deque<uint8_t> arriving;  // bytes still on the line (with a line rate)
  uint32_t bytesPerTick = 0;     // line rate of the bytes sent to this end (0: no limit)
  bool carrier = true;
  int flushes = 0;
  int64_t writes = 0;

 private:
  void Fill() {
    if (bytesPerTick == 0) {
      in.insert(in.end(), arriving.begin(), arriving.end());
      arriving.clear();
    } else {
      uint32_t now = memlink::Now();
      if (now != lastTick_) {
        budget_ += (now - lastTick_) * bytesPerTick;
        lastTick_ = now;
      }
      while (budget_ > 0 && !arriving.empty()) {
        in.push_back(arriving.front());
        arriving.pop_front();
        --budget_;
      }
      if (arriving.empty()) budget_ = 0;
    }
    while (read_ == 1 && got_ < need_ && !in.empty()) {
      target_[got_++] = in.front();
      in.pop_front();
    }
    if (read_ == 1 && got_ == need_) read_ = 0;
  }
  bool Roll(int percent) { return percent > 0 && static_cast<int>(rng_() % 100) < percent; }
  void Deliver(const uint8_t* buffer, uint32_t length) {
    int64_t number = writes++;
    if (peer_ == nullptr || number == faults_.dropWrite) return;
    std::deque<uint8_t>& to = peer_->arriving;
    if (Roll(faults_.garbagePercent)) {
      for (uint32_t n = 1 + rng_() % 24; n > 0; --n) to.push_back(static_cast<uint8_t>(rng_()));
    }
    size_t start = to.size();
    to.insert(to.end(), buffer, buffer + length);
    if (Roll(faults_.corruptPercent) && length != 0) {
      to[start + rng_() % length] ^= static_cast<uint8_t>(1u << (rng_() % 8));
    }
    if (Roll(faults_.cutPercent) && length != 0) {
      to.erase(to.begin() + static_cast<long>(start + rng_() % length));
    }
    peer_->Fill();
  }

  std::mt19937 rng_;
  Faults faults_;
  PipeDriver* peer_ = nullptr;
  uint16_t read_ = 0, write_ = 0, written_ = 0;
  uint32_t lastTick_ = 0, budget_ = 0;
  uint8_t* target_ = nullptr;
  uint32_t need_ = 0, got_ = 0;
};

}  // namespace bytepipe
