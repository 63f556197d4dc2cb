// A CAPI controller for the tests of the ISDN layers: it takes the place of the CAPI calls
// (ZQCapiSetCalls), records every message put (decoded by libcapi20 as a controller would) and
// hands out the indications and confirmations a test queues, encoded by libcapi20.
#pragma once

#include <capiutils.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/isdn/capireq.h"

class FakeCapi {
 public:
  // A message put by the layer: its bytes, the decoded form and, for DATA_B3_REQ, its data.
  struct Sent {
    std::vector<uint8_t> raw;
    _cmsg m;
    std::string data;
  };

  FakeCapi() {
    Current() = this;
    ZQCapiSetCalls(&kCalls);
  }
  ~FakeCapi() {
    ZQCapiSetCalls(nullptr);
    Current() = nullptr;
  }

  bool installed = true;
  uint16_t controllers = 1;
  uint16_t bChannels = 2;
  std::string manufacturer = "Testline";
  uint16_t appID = 7;
  unsigned registerError = 0;
  int registrations = 0;
  int releases = 0;
  unsigned putError = 0;
  std::vector<Sent> sent;
  // Called with every message put (after it is recorded): a test's network side.
  std::function<void(const Sent&)> onPut;

  // Queues a message from the controller; fill sets its parameters.
  void Queue(uint8_t command, uint8_t subcommand, uint32_t address,
             const std::function<void(_cmsg&)>& fill = nullptr, uint16_t number = 0) {
    _cmsg m;
    std::memset(&m, 0, sizeof(m));
    (void)capi_cmsg_header(&m, appID, command, subcommand, number, address);
    if (fill) fill(m);
    Entry e;
    if (command == CAPI_DATA_B3 && subcommand == CAPI_IND) {
      e.data = std::make_shared<std::string>(reinterpret_cast<const char*>(m.Data), m.DataLength);
      m.Data = reinterpret_cast<unsigned char*>(e.data->data());
    }
    e.raw.resize(2048);
    (void)capi_cmsg2message(&m, e.raw.data());
    e.raw.resize(CAPIMSG_LEN(e.raw.data()));
    queue_.push_back(std::move(e));
  }
  void Indicate(uint8_t command, uint32_t address, const std::function<void(_cmsg&)>& fill = nullptr,
                uint16_t number = 0) {
    Queue(command, CAPI_IND, address, fill, number);
  }
  void Confirm(uint8_t command, uint32_t address, uint16_t info = 0) {
    Queue(command, CAPI_CONF, address, [info](_cmsg& m) { m.Info = info; });
  }
  // Queues a DATA_B3_IND of bytes.
  void Data(uint32_t ncci, const std::string& bytes, uint16_t handle = 0) {
    Indicate(CAPI_DATA_B3, ncci, [&](_cmsg& m) {
      m.Data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
      m.DataLength = uint16_t(bytes.size());
      m.DataHandle = handle;
    });
  }
  // Queues raw bytes as they are (a message of any shape).
  void QueueRaw(const std::vector<uint8_t>& raw) { queue_.push_back(Entry{raw, nullptr}); }
  size_t Waiting() const { return queue_.size(); }

  // The messages put with command and subcommand.
  std::vector<const Sent*> Find(uint8_t command, uint8_t subcommand) const {
    std::vector<const Sent*> found;
    for (const Sent& s : sent) {
      if (s.m.Command == command && s.m.Subcommand == subcommand) found.push_back(&s);
    }
    return found;
  }
  const Sent* Last() const { return sent.empty() ? nullptr : &sent.back(); }

 private:
  struct Entry {
    std::vector<uint8_t> raw;
    std::shared_ptr<std::string> data;
  };

  static FakeCapi*& Current() {
    static FakeCapi* current = nullptr;
    return current;
  }
  static unsigned Installed() { return Current()->installed ? 0 : kCapiNotInstalled; }
  static unsigned Profile(unsigned controller, uint8_t* buffer) {
    std::memset(buffer, 0, 64);
    FakeCapi* f = Current();
    if (controller == 0) {
      buffer[0] = uint8_t(f->controllers);
    } else if (controller <= f->controllers) {
      buffer[0] = uint8_t(f->controllers);
      buffer[2] = uint8_t(f->bChannels);
    } else {
      return 0x2002;
    }
    return 0;
  }
  static void Manufacturer(unsigned, uint8_t* buffer) {
    std::strncpy(reinterpret_cast<char*>(buffer), Current()->manufacturer.c_str(), 63);
  }
  static unsigned Register(unsigned, unsigned, unsigned, unsigned* id) {
    FakeCapi* f = Current();
    ++f->registrations;
    *id = f->registerError != 0 ? 0 : f->appID;
    return f->registerError;
  }
  static unsigned Release(unsigned) {
    ++Current()->releases;
    return 0;
  }
  static unsigned Put(unsigned, uint8_t* message) {
    FakeCapi* f = Current();
    if (f->putError != 0) return f->putError;
    Sent s;
    s.raw.assign(message, message + CAPIMSG_LEN(message));
    f->sent.push_back(std::move(s));
    Sent& back = f->sent.back();
    std::memset(&back.m, 0, sizeof(back.m));
    (void)capi_message2cmsg(&back.m, back.raw.data());
    if (back.m.Command == CAPI_DATA_B3 && back.m.Subcommand == CAPI_REQ) {
      back.data.assign(reinterpret_cast<const char*>(back.m.Data), back.m.DataLength);
    }
    if (f->onPut) f->onPut(back);
    return 0;
  }
  static unsigned Get(unsigned, uint8_t** message) {
    FakeCapi* f = Current();
    if (f->queue_.empty()) return kCapiQueueEmpty;
    f->current_ = std::move(f->queue_.front());
    f->queue_.pop_front();
    *message = f->current_.raw.data();
    return 0;
  }
  static constexpr tCapiCalls kCalls{&Installed, &Profile, &Manufacturer, &Register,
                                     &Release,   &Put,     &Get};

  std::deque<Entry> queue_;
  Entry current_;
};
