/*
 * Cuts the byte stream of an attached driver into packets for the packet link, and adds a variant
 * for media that already deliver bytes reliably. GetPacket is a state machine: 0 to 2 read header
 * and payload, 3 to 7 find the packet boundary again, 8 and 9 watch the incoming text for
 * configured strings. Each packet lives in a pooled buffer that the receiver owns until RlsBuf.
 * CDLStrm swaps acknowledgement and retransmission for plain sequence cursors: a transmit slot is
 * free once its write has ended, and one bad packet stops reception until a releasing reset.
 */
#include "transport/link/dlserial.h"

#include <cstddef>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

struct tDLSTemplate {
  int16_t cd = 0;
  uint8_t l[8][12] = {};
};

// Row n starts 12 * (n - 1) bytes into l, so L3 is at offset 24; each row is a length byte
// followed by up to 11 characters.
#define QVS_WATCH_ROW(n) {"L" #n, kKWPString, offsetof(tDLSTemplate, l) + 12 * (n - 1), 11, 0}
const tKeyWordList kDLSTemplate[] = {
    {"CD", kKWShort, offsetof(tDLSTemplate, cd), 0, 0},
    QVS_WATCH_ROW(1), QVS_WATCH_ROW(2), QVS_WATCH_ROW(3), QVS_WATCH_ROW(4),
    QVS_WATCH_ROW(5), QVS_WATCH_ROW(6), QVS_WATCH_ROW(7), QVS_WATCH_ROW(8),
    {"", 0, 0, 0, 0},
};
#undef QVS_WATCH_ROW

// Characters per second of each line speed index, and the share of them a packet of each size
// index carries (per cent).
constexpr int32_t kLineRates[9] = {30, 120, 240, 480, 960, 1920, 3840, 1440, 5760};
constexpr int32_t kEfficiency[5] = {84, 90, 94, 97, 98};

constexpr uint8_t kSync1 = 0xED;  // protocol 1
constexpr uint8_t kSync2 = 0xEA;  // protocol 2
constexpr int kErrBadPacket = 1004;
constexpr int kErrCarrierLost = 1061;
constexpr int kErrCommandLine = 1502;
constexpr int kErrLineDropped = 1504;
constexpr uint32_t kStatusTicks = 60;

}  // namespace

// The cipher's first transmit state is kept in setAside_ as this link's own seed, while both
// directions start from the shared constant. The seed reaches the peer through GetConnAddr or
// ConnReply, and drives transmission only once a reply is applied.
CDLSerial::CDLSerial() {
  minTimeout_ = 300;
  setAside_ = cipher_.txState[0];
  cipher_.txState[0] = kLegacyInitialState;
  cipher_.rxState[0] = kLegacyInitialState;
}

CDLSerial::~CDLSerial() { setAside_ = 0; }

// The status pointers refer to words inside the driver, so detaching with null clears them too. A
// gathering wish made before a driver existed is passed on here.
void CDLSerial::AttachDriver(CDLDriver* driver, bool poll) {
  driver_ = driver;
  pollDriver_ = driver != nullptr && poll;
  if (driver != nullptr && gatherUntilIdle_) driver->GatherUntilIdle(true);
  writeStatus = driver != nullptr ? driver->writeStatus : nullptr;
  readStatus = driver != nullptr ? driver->readStatus : nullptr;
}

// The index is not checked, so callers must keep it from 0 to 4. Call this again whenever
// headerSize_ changes, because the protocol 1 limit depends on it.
void CDLSerial::SetSize(uint32_t index) {
  packetSize_ = AdaptSizes[index];
  // A one-byte length field cannot announce more.
  if (headerSize_ == 7 && packetSize_ > kQVPProtocol1MaxPayload) {
    packetSize_ = kQVPProtocol1MaxPayload;
  }
}

int CDLSerial::Init(const tCfgRec* cfg, uint32_t) {
  // One buffer per window slot and one for the packet being read, never fewer than ten: a
  // window's worth of held packets must leave room for the retransmission they wait for.
  uint32_t count = window_ + 1 > kMinRxBuffers ? window_ + 1 : kMinRxBuffers;
  buffers_.assign(count, tSerRxBuf{});
  current_ = -1;
  // TakeBuffer starts searching after lastTaken_, so this makes buffer 0 the first one used.
  lastTaken_ = count - 1;
  SetSize(sizeIndex_);
  tDLSTemplate t;
  for (const char* text : {cfg != nullptr ? cfg->connection : nullptr,
                           cfg != nullptr ? cfg->settings : nullptr}) {
    if (text != nullptr) KWStrToStruct(text, kDLSTemplate, &t, 1, nullptr);
  }
  cd_ = t.cd;
  for (int i = 0; i < 8; ++i) {
    std::memcpy(watch_[i].text, t.l[i], sizeof(watch_[i].text));
    // Byte 0 is the length and 11 characters fit behind it; a larger value would send TestLinkByte
    // past the end of the text. Positions count from 1 for the same reason.
    if (watch_[i].text[0] > 11) watch_[i].text[0] = 11;
    watch_[i].position = 1;
  }
  // Only a non-empty L1 starts the link in the watching state; otherwise it expects a packet
  // header at once.
  if (watch_[0].text[0] != 0) rxState_ = 8;
  return 0;
}

// Identification bytes and check function follow from headerSize_, so set that first. They are
// assigned after the base reset so that these values stand.
void CDLSerial::Reset() {
  CDLink::Reset();
  uint8_t id = headerSize_ == 8 ? kSync2 : kSync1;
  control_[0] = control_[1] = id;
  expectedId_[0] = expectedId_[1] = id;
  check_ = headerSize_ == 8 ? &CalcCRC4 : &CalcCS;
}

void CDLSerial::PreConnReq() {
  // Every connect request starts the key stream afresh, as the far end's new link does: a
  // request made again must not go out under a stream already advanced by the first one.
  cipher_.type = kQVPCipherLegacy;
  cipher_.txState[0] = kLegacyInitialState;
  cipher_.rxState[0] = kLegacyInitialState;
  Reset();
  // Comes after Reset so that the short time-out is the one in force for the connect request.
  timeout_ = 66;
}

void CDLSerial::GetConnAddr(tConnReq& request) { request.seed = setAside_; }

void CDLSerial::SetAdaptSize() {
  if (config_.lookahead != 0) {
    // Picks the first size that is not below the configured one, or index 4 if none is large
    // enough. It becomes the ceiling as well as the current size.
    uint32_t index = 0;
    while (index < 4 && AdaptSizes[index] < static_cast<uint32_t>(config_.lookahead)) ++index;
    sizeIndex_ = index;
    largestIndex_ = index;
    SetSize(index);
  }
}

void CDLSerial::ConnReply(tConnReqReply& reply, int apply, int reset, int trace) {
  CDLink::ConnReply(reply, apply, reset, trace);
  // The replier only hands out its seed here; its own transmit state stays as it is until a call
  // with apply set.
  if (apply == 0) {
    reply.seed = setAside_;
    return;
  }
  cipher_.txState[0] = setAside_;
  if (reply.lookahead != 0 && reply.lookahead != static_cast<uint16_t>(config_.lookahead)) {
    config_.lookahead = static_cast<int16_t>(reply.lookahead);
    SetAdaptSize();
  }
  while (largestIndex_ >= 1 && reply.packetSize < AdaptSizes[largestIndex_]) --largestIndex_;
  // The ceiling has just dropped to the largest size that fits the agreed packet size, with index
  // 0 as the floor, and the current size must not stay above it.
  if (sizeIndex_ > largestIndex_) sizeIndex_ = largestIndex_;
  ResetTxRx(reset);
  SetSize(sizeIndex_);
}

// A negative speed selects the fallback for lineSpeed_ whatever the flag; the flag only decides
// whether the fallback also picks the packet size. Speeds 3 and 4 give size index 2, higher ones
// 3, lower ones leave it alone. A configured lookahead then overrides that choice.
void CDLSerial::Adapt(int speed, int fallback, int flag, int trace) {
  if (flag == 0 && speed < 0) speed = fallback;
  lineSpeed_ = static_cast<uint32_t>(speed < 0 ? fallback : speed);
  if (speed > 2) sizeIndex_ = speed <= 4 ? 2 : 3;
  if (sizeIndex_ > largestIndex_) largestIndex_ = sizeIndex_;
  SetAdaptSize();
  SetSize(sizeIndex_);
  // The slowest two lines need longer waits; other speeds keep the minimum already set.
  if (lineSpeed_ == 0) minTimeout_ = 1000;
  else if (lineSpeed_ == 1) minTimeout_ = 500;
  timeout_ = minTimeout_;
  if (trace != 0) {
    ZQprintf("QVP: Adapt CS=%d Pkt=%d TO=%d\n", static_cast<int>(lineSpeed_),
             static_cast<int>(packetSize_), static_cast<int>(timeout_));
  }
}

// Moves one size step per call, down after trouble and up after success, between index 0 and
// largestIndex_.
void CDLSerial::AdaptPacket(bool good) {
  if (!good && sizeIndex_ > 0) {
    --sizeIndex_;
    SetSize(sizeIndex_);
    Trace(traceErrs_, "--Packet Size: %d\n", static_cast<int>(packetSize_));
  } else if (good && sizeIndex_ < largestIndex_) {
    ++sizeIndex_;
    SetSize(sizeIndex_);
    Trace(traceErrs_, "++Packet Size: %d\n", static_cast<int>(packetSize_));
  }
  CDLink::AdaptPacket(good);
}

int CDLSerial::SendPacket(const uint8_t* packet, uint32_t length) {
  if (driver_ == nullptr) return kQVPErrLinkFailed;
  return driver_->Write(packet, &length);
}

void CDLSerial::NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) {
  if (driver_ != nullptr) driver_->NetAddrToStr(address, text, room);
  else if (text != nullptr && room != 0) text[0] = '\0';
}

int CDLSerial::GetAddrStr(int type, char* text, size_t room) {
  if (driver_ != nullptr) return driver_->GetAddrStr(type, text, room);
  if (text != nullptr && room != 0) text[0] = '\0';
  return kQVPErrLinkFailed;
}

// Only marks the state. The next GetPacket does the work, and state 3 is let through there even
// while a read is pending.
int CDLSerial::ReSyncDL() {
  rxState_ = 3;
  return 0;
}

// Matches by address, so a pointer that belongs to no pooled buffer changes nothing.
void CDLSerial::RlsBuf(uint8_t* buffer) {
  for (tSerRxBuf& b : buffers_) {
    if (b.bytes == buffer) b.busy = 0;
  }
}

// Searches round the pool from the buffer after the last one taken, which is itself tried last.
// With ten buffers and lastTaken_ 9 the order is 0, 1 and so on to 9. Answers -1 when all are
// busy.
int CDLSerial::TakeBuffer() {
  uint32_t count = static_cast<uint32_t>(buffers_.size());
  for (uint32_t k = 1; k <= count; ++k) {
    uint32_t i = (lastTaken_ + k) % count;
    if (buffers_[i].busy == 0) {
      buffers_[i].busy = 1;
      lastTaken_ = i;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CDLSerial::FreeCurrent() {
  if (current_ >= 0) buffers_[static_cast<size_t>(current_)].busy = 0;
  current_ = -1;
}

// A result of 0 means the read was accepted, not that the bytes are there; ReadPending tells
// whether it is still running.
int CDLSerial::StartRead(uint8_t* buffer, uint32_t length) {
  return driver_->Read(buffer, &length);
}

void CDLSerial::TraceHeader(const char* label, const uint8_t* header) const {
  if (traceErrs_ == 0) return;
  ZQprintf("%s", label);
  for (uint32_t i = 0; i < headerSize_; ++i) ZQprintf("%02X ", header[i]);
  ZQprintf("\n");
}

// Feeds one byte to all the watched texts and answers 1500 plus the index of the first one
// completed, or 0. Progress is kept between calls, so a text may arrive in pieces.
int CDLSerial::TestLinkByte(uint8_t byte) {
  for (int i = 0; i < 8; ++i) {
    tWatch& w = watch_[i];
    uint32_t length = w.text[0];
    if (length == 0) continue;
    if (w.position < 1 || w.position > length) w.position = 1;
    for (int pass = 0; pass < 2; ++pass) {
      if (byte == w.text[w.position]) {
        if (w.position == length) return 1500 + i;
        ++w.position;
        break;
      }
      if (w.position == 1) break;
      // For the text "ab" and input "aab", the second "a" fails against "b", is compared again
      // with the first character and matches, so the following "b" completes the text.
      w.position = 1;  // and the byte is compared again with the first character
    }
  }
  return 0;
}

// Answers 0 with a null buffer while no whole packet is there; call it again on later idle steps.
// A returned buffer stays busy until RlsBuf gets it back.
int CDLSerial::GetPacket(uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (driver_ == nullptr || buffers_.empty()) return kQVPErrLinkFailed;
  if (pollDriver_) {
    if (int err = driver_->Idle()) return err;
  }
  if (ReadPending()) {
    // Only a payload in progress is timed; a pending header may wait indefinitely on a quiet line.
    // The unsigned difference stays right when the tick counter wraps.
    if (rxState_ == 2 && QVPTicks() - packetTimer_ >= completionTicks_) {
      if (current_ >= 0) {
        TraceHeader("CDLSerial: Packet timeout: ", buffers_[static_cast<size_t>(current_)].bytes);
      }
      FreeCurrent();
      rxState_ = 3;
    } else if (rxState_ != 3) {
      return 0;
    }
  } else if (readStatus != nullptr && *readStatus != 0) {
    Trace(traceErrs_, "* Read error %d\n", int{*readStatus});
    *readStatus = 0;
    ++readErrors_;
  }
  for (;;) {
    switch (rxState_) {
      case 0: {
        current_ = TakeBuffer();
        // The state is left at 0, so a later call tries again once a buffer has been released.
        if (current_ < 0) return kQVPErrNoSlot;
        rxState_ = 1;
        if (int err = StartRead(buffers_[static_cast<size_t>(current_)].bytes, headerSize_)) {
          return err;
        }
        if (ReadPending()) return 0;
        continue;
      }
      case 1: {
        if (current_ < 0) {
          rxState_ = 4;
          continue;
        }
        uint8_t* b = buffers_[static_cast<size_t>(current_)].bytes;
        // Protocol 2 sends the high byte first: 0x04 and 0x14 give 1024 + 20 = 1044.
        uint32_t length = headerSize_ == 8 ? (uint32_t{b[6]} << 8) | b[7] : b[6];
        // The length must be checked before the payload read is started, since that read writes
        // this many bytes into the buffer.
        if (b[0] != expectedId_[0] || b[1] != expectedId_[1] || length > kQVPMaxPayload) {
          TraceHeader("* ", b);
          FreeCurrent();
          rxState_ = 4;
          return 0;
        }
        // A packet without payload, as well as a read that completes at once, goes straight on to
        // delivery.
        if (length != 0) {
          rxState_ = 2;
          if (int err = StartRead(b + headerSize_, length)) return err;
          if (ReadPending()) {
            packetTimer_ = QVPTicks();
            return 0;
          }
        }
        [[fallthrough]];
      }
      case 2: {
        if (current_ < 0) {
          rxState_ = 4;
          continue;
        }
        uint8_t* b = buffers_[static_cast<size_t>(current_)].bytes;
        uint32_t length = headerSize_ == 8 ? (uint32_t{b[6]} << 8) | b[7] : b[6];
        *out = b;
        *outLength = headerSize_ + length;
        // Forgets the buffer without clearing busy: ownership passes to the caller, and
        // FreeCurrent can no longer touch it.
        current_ = -1;
        rxState_ = 0;
        return 0;
      }
      case 3:
        // The flush is held back until the pending write has ended.
        if (writeStatus != nullptr && *writeStatus == 1) return 0;
        driver_->Flush(1, 0);
        FreeCurrent();
        rxState_ = 4;
        continue;
      case 4:
        Trace(traceErrs_, "* RESYNC\n");
        rxState_ = 5;
        return StartRead(&sync1_, 1);
      case 5:
        // Scans byte by byte for either protocol's identification byte, so the peer's protocol is
        // recognised here as well.
        if (sync1_ == kSync1 || sync1_ == kSync2) {
          rxState_ = 6;
          return StartRead(&sync2_, 1);
        }
        return StartRead(&sync1_, 1);
      case 6:
        if (sync2_ == sync1_) {
          rxState_ = 7;
          // Two of the 8 or 7 header bytes have been read, which leaves 6 or 5.
          return StartRead(headerRest_, sync1_ == kSync2 ? 6 : 5);
        }
        rxState_ = 5;
        return StartRead(&sync1_, 1);
      case 7: {
        current_ = TakeBuffer();
        // The state stays at 7 and the header bytes remain in headerRest_, so nothing is lost
        // while waiting for a buffer.
        if (current_ < 0) return kQVPErrNoSlot;
        expectedId_[0] = expectedId_[1] = sync1_;
        uint8_t* b = buffers_[static_cast<size_t>(current_)].bytes;
        b[0] = b[1] = sync1_;
        // Six bytes are copied for both protocols. With protocol 1 the sixth lands where the
        // payload begins and is overwritten by the payload read.
        std::memcpy(b + 2, headerRest_, 6);
        rxState_ = 1;
        // Must precede Reset, which derives identification bytes and check function from it, and
        // SetSize, which applies the protocol 1 limit. State 1 then examines the rebuilt header
        // like any other.
        headerSize_ = sync1_ == kSync2 ? 8 : 7;
        Trace(traceRcv_, "QVP: Sync to QVP%d\n", headerSize_ == 8 ? 2 : 1);
        Reset();
        SetSize(sizeIndex_);
        continue;
      }
      case 8:
        rxState_ = 9;
        return StartRead(&watchByte_, 1);
      case 9: {
        int match = TestLinkByte(watchByte_);
        if (match == 0) {
          rxState_ = 8;
          return 0;
        }
        // L1 or L2 stands in for the two identification bytes of protocol 1 or 2, so state 6 goes
        // straight on to the rest of the header.
        if (match == 1500 || match == 1501) {
          sync1_ = sync2_ = match == 1500 ? kSync1 : kSync2;
          rxState_ = 6;
          continue;
        }
        // L3 and L4 report 1502, L5 to L8 report 1504.
        return match <= 1503 ? kErrCommandLine : kErrLineDropped;
      }
      default:
        rxState_ = 4;
        continue;
    }
  }
}

int CDLSerial::DLStatus(tQVPStatus* record) {
  if (driver_ == nullptr) return kQVPErrLinkFailed;
  if (pollDriver_) {
    if (int err = driver_->Idle()) return err;
  }
  // Starts with the carrier bit set, so a driver that leaves the flags untouched counts as having
  // carrier.
  uint32_t flags = 4, extra = 0;
  int err = driver_->Status(&flags, &extra);
  if (cd_ != 0) {
    uint32_t now = QVPTicks();
    if ((flags & 4) != 0) {
      carrierLoss_ = 0;
    } else if (carrierLoss_ == 0) {
      // Zero means no loss is being timed, so a loss at tick 0 is recorded as tick 1. Carrier
      // returning clears it, and only an unbroken loss longer than kCarrierTicks fails the link.
      carrierLoss_ = now == 0 ? 1 : now;
      Trace(traceErrs_, "* CD Loss\n");
    } else if (now - carrierLoss_ > kCarrierTicks) {
      return kErrCarrierLost;
    }
  }
  if (record != nullptr) {
    record->speed = static_cast<uint16_t>(lineSpeed_);
    if (lineSpeed_ < 9) {
      record->lineRate = kLineRates[lineSpeed_];
      // Integer arithmetic: speed index 4 with size index 2 gives 960 * 94 / 100 = 902 characters
      // per second.
      record->throughput = kLineRates[lineSpeed_] * kEfficiency[sizeIndex_ < 5 ? sizeIndex_ : 4] / 100;
    } else {
      record->lineRate = record->throughput = -1;
    }
    record->text[0] = 0;
    std::memcpy(record->stats, stats_, sizeof(stats_));
    record->serialLine = 1;
  }
  return err;
}

// ---- Reliable streams ----

CDLStrm::CDLStrm() {
  completionTicks_ = 3600;
  sizeIndex_ = largestIndex_ = 4;
}

CDLStrm::~CDLStrm() = default;

void CDLStrm::Reset() {
  CDLSerial::Reset();
  // Replaces the check function the serial reset chose, for both protocols, so it has to come
  // after that call.
  check_ = &CalcCS4;
}

// Without release the cursors and the broken mark survive, and a broken stream stays broken.
int CDLStrm::ResetTxRx(int release) {
  int err = CDLink::ResetTxRx(release);
  if (release != 0) {
    writeNext_ = expected_ = releaseNext_ = completeNext_ = 0;
    broken_ = false;
  }
  return err;
}

// Returns the buffer to the pool and stops further reading. It leaves failed_ alone, so that
// records received earlier can still be delivered; RcvPacket sets it later.
int CDLStrm::Broken(uint8_t* buffer) {
  RlsBuf(buffer);
  broken_ = true;
  return kErrBadPacket;
}

int CDLStrm::RcvPacket(int* code, uint8_t* record, int* reply) {
  const int err = CDLSerial::RcvPacket(code, record, reply);
  // Once the receiver has been told of the broken packet, the link has failed. Until then the
  // records that came before it are delivered, and what is sent still goes out.
  if (err == kErrBadPacket && broken_) failed_ = true;
  return err;
}

int CDLStrm::DLStatus(tQVPStatus* record) {
  int err = CDLSerial::DLStatus(record);
  if (record != nullptr) record->serialLine = 0;
  return err;
}

int CDLStrm::Idle() {
  if (int err = IdleTxStrm()) return err;
  uint32_t now = QVPTicks();
  // As the packet link: at once when the medium has ended.
  if (now - statusStart_ >= kStatusTicks || MediumEnded()) {
    // Stored before the poll, so a failing status call also waits out the interval unless the
    // medium has ended.
    statusStart_ = now;
    if (int err = DLStatus(nullptr)) return err;
  }
  return IdleRxStrm();
}

bool CDLStrm::TxDone() const {
  // A slot is freed when its write is no longer pending, yet the driver may still hold output, so
  // both must be empty.
  return CDLSerial::TxDone() && (driver_ == nullptr || !driver_->OutputWaiting());
}

bool CDLStrm::WaitsForInput() const {
  if (failed_ || driver_ == nullptr || tx_ == nullptr || rx_ == nullptr) return false;
  // While the driver holds a pending write, the packets behind it wait for that write: whether
  // the link can sleep until the peer makes room is the driver's to say (one that cannot be woken
  // for room says no). Otherwise a packet still to write or to complete is work for now.
  const bool writing = writeStatus != nullptr && *writeStatus == 1;
  for (uint32_t i = 0; i < window_; ++i) {
    // Delivered receive slots count as work too, because IdleRxStrm still has to release their
    // buffers.
    if (rx_[i].state != 0 || (!writing && tx_[i].state != 0)) return false;
  }
  return driver_->WaitsForInput();
}

bool CDLStrm::InputQuiet() const {
  if (failed_ || driver_ == nullptr || rx_ == nullptr) return false;
  for (uint32_t i = 0; i < window_; ++i) {
    if (rx_[i].state != 0) return false;
  }
  return driver_->InputQuiet();
}

// Starts at most one write and completes at most one slot per step. Cursors hold sequence numbers
// and mask_ maps them to slots: with a mask of 7, number 13 uses slot 5.
int CDLStrm::IdleTxStrm() {
  if (driver_ == nullptr || tx_ == nullptr) return kQVPErrLinkFailed;
  if (writeStatus != nullptr && *writeStatus == 1) return driver_->Idle();
  // Slots a no-wait transmit already handed to the driver (or gave back) are passed over.
  while (writeNext_ != txCounter_ && tx_[writeNext_ & mask_].state != 1) {
    writeNext_ = Next(writeNext_);
  }
  while (completeNext_ != writeNext_ && tx_[completeNext_ & mask_].state == 0) {
    completeNext_ = Next(completeNext_);
  }
  tTxSlot& s = tx_[writeNext_ & mask_];
  if (s.state == 1) {
    if (traceSend_ != 0) PrintPkt("> Send:", s.packet, -1);
    uint32_t length = s.total;
    uint16_t* status = nullptr;
    // On an error the slot stays queued and writeNext_ does not move, so the packet keeps its
    // place.
    if (int err = driver_->WriteMulti(s.packet, &length, &status)) return err;
    s.writeStatus = status;
    s.state = 2;
    writeNext_ = Next(writeNext_);
  }
  // This may be the slot written just above; if its write has already finished, it is freed in the
  // same step.
  tTxSlot& c = tx_[completeNext_ & mask_];
  if (c.state == 2) {
    if (c.writeStatus == nullptr) {
      Trace(traceErrs_, "CDLStrm(IdleTxStrm): Bad 'Writing' flag pointer!\n");
    }
    if (c.writeStatus == nullptr || *c.writeStatus != 1) {
      c.state = 0;
      c.writeStatus = nullptr;
      completeNext_ = Next(completeNext_);
      ++freeSlots_;
    }
  }
  return 0;
}

int CDLStrm::IdleRxStrm() {
  if (rx_ == nullptr) return kQVPErrLinkFailed;
  // Done before the broken_ test, so buffers of delivered records still return to the pool after
  // the stream has broken.
  tRxSlot& done = rx_[releaseNext_ & mask_];
  if (done.state == 6) {
    if (done.buffer != nullptr) RlsBuf(done.buffer);
    done.buffer = nullptr;
    done.state = 0;
    releaseNext_ = Next(releaseNext_);
  }
  // After a broken packet nothing that follows on the stream can be trusted: every later step
  // answers the same error, without reading on.
  if (broken_) return kErrBadPacket;
  tRxSlot& slot = rx_[expected_ & mask_];
  // The slot is still occupied when the window is full of undelivered records; nothing is read
  // then, and further input stays with the driver.
  if (slot.state != 0) return 0;
  uint8_t* buffer = nullptr;
  uint32_t received = 0;
  int err = GetPacket(&buffer, &received);
  // Having all buffers in use is a passing condition here, not a link error.
  if (err == kQVPErrNoSlot) return 0;
  if (err != 0) return err;
  if (buffer == nullptr) return 0;
  if (received < headerSize_) return Broken(buffer);
  uint8_t seq = buffer[2];
  uint8_t command = buffer[3];
  uint32_t length = headerSize_ == 8 ? (uint32_t{buffer[6]} << 8) | buffer[7] : buffer[6];
  if (length > kQVPMaxPayload) length = kQVPMaxPayload;
  if (received < headerSize_ + length) length = received - headerSize_;
  // Commands below 4 include the ACK, NACK and SYNC control packets, which have no place on a
  // reliable stream.
  if (command < 4) {
    ZQprintf("QVP: Illegal packets in Protocol.\n");
    return Broken(buffer);
  }
  // Nothing is reordered or requested again here, so a gap or a duplicate breaks the stream.
  if (seq != expected_) {
    ZQprintf("QVP: Packet out of sequence.\n");
    return Broken(buffer);
  }
  uint16_t sent = static_cast<uint16_t>((buffer[4] << 8) | buffer[5]);
  // The check value was computed with its own two bytes zero, so they are cleared for the
  // calculation and restored afterwards.
  buffer[4] = buffer[5] = 0;
  bool intact = check_(buffer, headerSize_ + length) == sent;
  buffer[4] = static_cast<uint8_t>(sent >> 8);
  buffer[5] = static_cast<uint8_t>(sent);
  if (!intact) {
    Trace(traceErrs_, "Bad CRC [%d]\n", int{seq});
    return Broken(buffer);
  }
  // The slot now owns the buffer until its state becomes 6 and a later step releases it.
  slot.buffer = buffer;
  slot.length = length;
  slot.state = 4;
  ++stats_[kStatIntact];
  expected_ = Next(expected_);
  return 0;
}
