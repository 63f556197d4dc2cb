#include "transport/pipes/serpipe.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "task/zqtask.h"
#include "transport/pipes/pipetable.h"
#include "transport/tcp/serwtcp.h"

namespace {

uint32_t (*gClock)() = nullptr;
void (*gWaitSeam)() = nullptr;

// The activity stamp's clock: ZQTickCount's units of 16 ms on the coarse monotonic clock, which
// both processes share and which is read without asking the hardware (every idle step stamps).
uint32_t CoarseTicks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint32_t((uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u) / 16u);
}

uint32_t Now() { return gClock != nullptr ? gClock() : CoarseTicks(); }

uint32_t Field(const uint8_t* area, uint32_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(area) + offset))
      .load(std::memory_order_acquire);
}

void SetField(uint8_t* area, uint32_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area + offset))
      .store(value, std::memory_order_release);
}

void OrFlags(uint8_t* area, uint32_t set, uint32_t clear) {
  std::atomic_ref<uint32_t> flags(*reinterpret_cast<uint32_t*>(area + kPipeFlags));
  uint32_t old = flags.load(std::memory_order_acquire);
  while (!flags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_acq_rel)) {
  }
}

bool Live(const uint8_t* area) {
  if (area == nullptr) return false;
  const uint32_t signature = Field(area, kPipeSignature);
  return signature == PipeSignatureServer() || signature == PipeSignatureClient();
}

// A checked ring index: its position in the ring (an index at the ring's end is its start).
bool Index(const uint8_t* area, uint32_t offset, uint32_t* index) {
  *index = Field(area, offset);
  return *index <= kPipeRingSize;
}

// The code a close reason the other side left stands for (1027 for none, or for a value no
// code has: 1 would read as a transfer still pending).
int ReasonCode(uint32_t reason) { return reason > 1 && reason < 0x10000 ? int(reason) : 1027; }

// A side's window field (in its receive area) asks the other side for wake-ups: nonzero while
// the side may sleep until the other one moves bytes. The side sets it and then looks at the
// rings again; the other side moves an index and then looks at the field; with a full fence
// between the store and the look on both sides, at least one of them sees the other's store, so
// a side never sleeps through the move it waits for. The other side takes the request as it
// posts the wake-up, so one sleep costs one wake-up, and a side that is busy costs none.
std::atomic_ref<uint32_t> Window(uint8_t* area) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area + kPipeWindow));
}

uint32_t Advance(uint32_t index, uint32_t length) {
  const uint32_t next = index + length;
  return next > kPipeRingSize ? next - kPipeRingSize : next;
}

const tKeyWordList kPipeKeywords[] = {
    {"PIPEID", kKWLong, 0, 0, 0},
    {"ORIG", kKWShort, 4, 0, 0},
    {"SERVER", kKWPString, 6, 31, 0},
    {"", 0, 0, 0, 0},
};

}  // namespace

void QVPSetPipeClock(uint32_t (*clock)()) { gClock = clock; }
void QVPSetPipeWaitSeam(void (*seam)()) { gWaitSeam = seam; }

CSerPipe::CSerPipe() {
  writeStatus = &writeWord_;
  readStatus = &readWord_;
}

CSerPipe::~CSerPipe() { Close(false); }

int64_t CSerPipe::GetCount(const uint8_t* area) {
  if (area == nullptr || Field(area, kPipeSize) != kPipeRingSize) return -1;
  uint32_t read, write;
  if (!Index(area, kPipeReadIndex, &read) || !Index(area, kPipeWriteIndex, &write)) return -1;
  int64_t count = int64_t(write % kPipeRingSize) - int64_t(read % kPipeRingSize);
  if (count < 0) count += kPipeRingSize;
  return count;
}

int CSerPipe::AttachAreas(uint8_t* rx, uint8_t* tx, bool server, int ownEvent, int peerEvent) {
  rx_ = rx;
  tx_ = tx;
  orig_ = server ? 0 : 1;
  ownEvent_ = ownEvent;
  peerEvent_ = peerEvent;
  if (!server) {
    if (int refusal = ClientRefusal()) return refusal;
  }
  MarkOpen();
  return 0;
}

int CSerPipe::Init(const tCfgRec* cfg, uint32_t /*listen*/) {
  static_assert(offsetof(tParms, orig) == 4 && offsetof(tParms, server) == 6);
  tParms parms;
  if (cfg != nullptr) {
    if (cfg->connection != nullptr) KWStrToStruct(cfg->connection, kPipeKeywords, &parms, 0, nullptr);
    if (cfg->settings != nullptr) KWStrToStruct(cfg->settings, kPipeKeywords, &parms, 0, nullptr);
  }
  pipeId_ = uint32_t(parms.pipeId);
  orig_ = parms.orig;
  const size_t n = parms.server[0] < sizeof server_ - 1 ? parms.server[0] : sizeof server_ - 1;
  std::memcpy(server_, parms.server + 1, n);
  server_[n] = '\0';
  if (int err = OpenPipe()) {
    pipeId_ = 0;
    return err;
  }
  return 0;
}

int CSerPipe::OpenPipe() {
  if (orig_ == 0) {
    if (int err = QVPCreatePipe(server_, pipeId_, &base_)) return err;
    rx_ = QVPGetServerRxPipe(base_);
    tx_ = QVPGetServerTxPipe(base_);
    SetField(rx_, kPipeSignature, PipeSignatureServer());
    SetField(tx_, kPipeSignature, PipeSignatureClient());
    SetField(rx_, kPipeSize, kPipeRingSize);
    SetField(tx_, kPipeSize, kPipeRingSize);
    SetField(rx_, kPipeWindow, 0);
    SetField(tx_, kPipeWindow, 0);
    SetField(tx_, kPipeStamp, Now());
  } else {
    if (int err = QVPOpenPipe(server_, &pipeId_, &base_)) return err;
    rx_ = QVPGetClientRxPipe(base_);
    tx_ = QVPGetClientTxPipe(base_);
    if (int refusal = ClientRefusal()) return refusal;
  }
  QVPPipeWakeFds(base_, &ownEvent_, &peerEvent_);
  MarkOpen();
  return 0;
}

int CSerPipe::ClientRefusal() {
  int refusal = 0;
  const uint32_t txFlags = Field(tx_, kPipeFlags);
  if (Field(rx_, kPipeSignature) != PipeSignatureClient()) refusal = 1001;
  // A server that aborted the pipe left its reason.
  else if ((txFlags & kPipeClosedBit) != 0 && Field(tx_, kPipeReason) != 0)
    refusal = ReasonCode(Field(tx_, kPipeReason));
  else if ((txFlags & kPipeOpenBit) == 0) refusal = 1044;
  else if ((Field(rx_, kPipeFlags) & kPipeOpenBit) != 0) refusal = 1057;
  if (refusal == 0) return 0;
  closeReason_ = uint32_t(refusal);
  reasonSet_ = true;
  closed_ = true;
  if (refusal == 1057) {
    // The pipe is another client's: only this side's mapping goes, its state stays untouched.
    if (base_ != nullptr) QVPClosePipe(false, &base_);
    rx_ = tx_ = nullptr;
  } else {
    ClosePipe(uint32_t(refusal));
  }
  return refusal;
}

void CSerPipe::MarkOpen() {
  OrFlags(rx_, kPipeOpenBit, 0);
  SetField(rx_, kPipeStamp, Now());
  closed_ = false;
}

void CSerPipe::WakePeerIfAsked(bool moved) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!moved || tx_ == nullptr) return;
  std::atomic_ref<uint32_t> window = Window(tx_);
  if (window.load(std::memory_order_relaxed) != 0 &&
      window.exchange(0, std::memory_order_acq_rel) != 0) {
    Wake();
  }
}

bool CSerPipe::Stuck() const {
  const int64_t waiting = GetCount(rx_);
  if (waiting < 0) return false;  // the next idle step answers the broken ring
  if (readWord_ == 1 ? waiting >= int64_t(readLength_) : waiting > 0) return false;
  if (writeWord_ == 1) {
    const int64_t queued = GetCount(tx_);
    if (queued < 0) return false;
    const int64_t room = int64_t(kPipeRingRoom) - queued;
    if (int64_t(writeLength_) <= room || (writeLength_ > kPipeRingRoom && room > 0)) return false;
  }
  return true;
}

void CSerPipe::AskForWake(bool ask) {
  std::atomic_ref<uint32_t> window = Window(rx_);
  if (!ask) {
    if (window.load(std::memory_order_relaxed) != 0) window.store(0, std::memory_order_relaxed);
    return;
  }
  if (window.load(std::memory_order_relaxed) != 0) return;  // asked, and not taken since
  window.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void CSerPipe::Wake() {
  if (peerEvent_ < 0) return;
  const uint64_t one = 1;
  (void)!write(peerEvent_, &one, sizeof one);
}

void CSerPipe::CopyOut(uint8_t* to, uint32_t length) {
  uint32_t read = Field(rx_, kPipeReadIndex) % kPipeRingSize;
  const uint8_t* ring = rx_ + kPipeAreaHeader;
  const uint32_t first = length < kPipeRingSize - read ? length : kPipeRingSize - read;
  std::memcpy(to, ring + read, first);
  std::memcpy(to + first, ring, length - first);
  SetField(rx_, kPipeReadIndex, Advance(read, length));
  // A writer waiting for room is woken once the ring is less than half full: it then has room
  // for any write of up to half a ring, and it is not woken again for every packet taken.
  WakePeerIfAsked(GetCount(rx_) < int64_t(kPipeRingSize / 2));
}

void CSerPipe::CopyIn(const uint8_t* from, uint32_t length) {
  uint32_t write = Field(tx_, kPipeWriteIndex) % kPipeRingSize;
  uint8_t* ring = tx_ + kPipeAreaHeader;
  const uint32_t first = length < kPipeRingSize - write ? length : kPipeRingSize - write;
  std::memcpy(ring + write, from, first);
  std::memcpy(ring, from + first, length - first);
  // The bytes first, then the index that publishes them.
  SetField(tx_, kPipeWriteIndex, Advance(write, length));
  WakePeerIfAsked(true);
}

int CSerPipe::Read(uint8_t* buffer, uint32_t* length) {
  if (rx_ == nullptr || tx_ == nullptr) return 1027;
  if (readWord_ == 1) ZQprintf("QV/Pipe: Too many async reads issued!\n");
  const int64_t waiting = GetCount(rx_);
  if (waiting < 0) return 1012;
  readTo_ = buffer;
  readLength_ = *length;
  if (waiting < int64_t(*length)) {
    readWord_ = 1;
    return 0;
  }
  CopyOut(buffer, *length);
  readWord_ = 0;
  return 0;
}

bool CSerPipe::TryRead() {
  const int64_t waiting = GetCount(rx_);
  if (waiting < 0) {
    readWord_ = 1027;
    return false;
  }
  if (waiting < int64_t(readLength_)) return true;
  CopyOut(readTo_, readLength_);
  readWord_ = 0;
  return true;
}

int CSerPipe::Write(const uint8_t* buffer, uint32_t* length) {
  uint16_t* status = nullptr;
  return WriteMulti(buffer, length, &status);
}

int CSerPipe::WriteMulti(const uint8_t* buffer, uint32_t* length, uint16_t** status) {
  if (closed_) return 1012;
  const int err = WritePipe(buffer, *length);
  if (status != nullptr) *status = writeWord_ == 1 ? &writeWord_ : &doneWord_;
  return err;
}

int CSerPipe::WritePipe(const uint8_t* buffer, uint32_t length) {
  if (rx_ == nullptr || tx_ == nullptr || !Live(rx_)) return 1027;
  const uint32_t txFlags = Field(tx_, kPipeFlags);
  if ((txFlags & kPipeClosedBit) != 0) {
    // The bytes can reach nobody: the other side's reason (1027 when it gave none).
    return ReasonCode(Field(tx_, kPipeReason));
  }
  const int64_t waiting = GetCount(tx_);
  if (waiting < 0) return 1012;
  if (int64_t(length) > int64_t(kPipeRingRoom) - waiting) {
    if (writeWord_ == 1) ZQprintf("QV/Pipe: Too many async writes issued!\n");
    writeFrom_ = buffer;
    writeLength_ = length;
    writeWord_ = 1;
    return 0;
  }
  CopyIn(buffer, length);
  return 0;
}

void CSerPipe::TryWrite() {
  if ((Field(tx_, kPipeFlags) & kPipeClosedBit) != 0) {
    writeWord_ = uint16_t(ReasonCode(Field(tx_, kPipeReason)));
    return;
  }
  const int64_t waiting = GetCount(tx_);
  if (waiting < 0) {
    writeWord_ = 1012;
    return;
  }
  const uint32_t room = uint32_t(int64_t(kPipeRingRoom) - waiting);
  if (writeLength_ <= room) {
    CopyIn(writeFrom_, writeLength_);
    writeWord_ = 0;
  } else if (writeLength_ > kPipeRingRoom && room > 0) {
    // More than a ring ever holds goes in by parts.
    CopyIn(writeFrom_, room);
    writeFrom_ += room;
    writeLength_ -= room;
  }
}

int CSerPipe::Idle() {
  if (rx_ == nullptr) return 1027;
  // The wake-up is taken once the idle wait has seen it (or outside the task kernel, always).
  const bool armed = ownEvent_ >= 0 && ZQTaskDescriptorArmed(ownEvent_, POLLIN);
  if (ownEvent_ >= 0 && !armed) {
    uint64_t count;
    (void)!read(ownEvent_, &count, sizeof count);
  }
  SetField(rx_, kPipeStamp, Now());
  if (readWord_ == 1) {
    if (!Live(tx_)) return 1027;
    if (!TryRead()) return 1027;
  }
  if (writeWord_ == 1) {
    if (!Live(tx_)) return 1027;
    TryWrite();
    if (writeWord_ != 0 && writeWord_ != 1) return writeWord_;
  }
  if (ownEvent_ >= 0) {
    if (!armed) (void)ZQTaskWakeOnDescriptor(ownEvent_, POLLIN, 0, kQVPSocketWake);
    // A side that can do nothing until the other one moves bytes asks to be woken when it does
    // (a task may sleep then without asking WaitsForInput, for its idle latency); a busy side
    // is left alone.
    const bool stuck = Stuck();
    if (stuck && gWaitSeam != nullptr) gWaitSeam();
    AskForWake(stuck);
  }
  return 0;
}

bool CSerPipe::WaitsForInput() const {
  // Asked after the idle step that found this side stuck: its request for a wake-up was stored
  // before the rings are looked at here, so what the other side moves from now on wakes it. A
  // request already taken means a wake-up is on its way: no sleep then.
  return rx_ != nullptr && ownEvent_ >= 0 && Window(rx_).load(std::memory_order_relaxed) != 0 &&
         Stuck() && ZQTaskDescriptorArmed(ownEvent_, POLLIN);
}

int CSerPipe::Status(uint32_t* flags, uint32_t* extra) {
  if (int err = PipeStatus(2)) {
    *flags &= ~kSerCarrier;
    return err;
  }
  *flags |= kSerCarrier;
  if ((*flags & kSerInput) != 0) {
    const int64_t waiting = GetCount(rx_);
    *extra = waiting > 0 ? uint32_t(waiting) : 0;
    if (waiting <= 0) *flags &= ~kSerInput;
  }
  if ((*flags & kSerOutput) != 0) {
    if (writeWord_ != 1) {
      *flags &= ~kSerOutput;
      *extra = 0;
    } else {
      *extra = writeLength_;
    }
  }
  return 0;
}

int CSerPipe::PipeStatus(int kind) {
  if (!Live(rx_)) return 1027;
  const bool txLive = Live(tx_);
  switch (kind) {
    case 0: return txLive ? 0 : 1044;
    case 1: return txLive ? 0 : 1;
    case 2: {
      if (!txLive) return 1027;
      const uint32_t flags = Field(tx_, kPipeFlags);
      if ((flags & kPipeClosedBit) != 0) {
        const int code = ReasonCode(Field(tx_, kPipeReason));
        // Released (or aborted): the reason at once. Closed in order: what waits is read first.
        if ((flags & kPipeOpenBit) == 0) return code;
        if (GetCount(rx_) == 0) {
          Close(false);
          return code;
        }
      }
      if (Now() - Field(tx_, kPipeStamp) > kPipeSilentTicks) {
        Close(false);
        return 1027;
      }
      return 0;
    }
    case 3: {
      if (!txLive || Now() - Field(tx_, kPipeStamp) > kPipeSilentTicks) return 1027;
      return (Field(tx_, kPipeFlags) & kPipeClosedBit) == 0 ? 1 : 0;
    }
    default: return 1017;
  }
}

void CSerPipe::Close(bool orderly) {
  if (!reasonSet_) {
    closeReason_ = orderly ? 0 : 1027;
    reasonSet_ = true;
  }
  closed_ = true;
  if (rx_ == nullptr) return;
  SetField(rx_, kPipeWindow, 0);
  OrFlags(rx_, kPipeClosedBit, 0);
  Wake();
  if (!orderly) ClosePipe(closeReason_);
}

void CSerPipe::ClosePipe(uint32_t reason) {
  if (rx_ == nullptr) return;
  SetField(rx_, kPipeWindow, 0);
  OrFlags(rx_, kPipeClosedBit, kPipeOpenBit);
  SetField(rx_, kPipeReason, reason);
  if (orig_ == 0 && tx_ != nullptr) {
    SetField(rx_, kPipeSignature, 0);
    SetField(tx_, kPipeSignature, 0);
  }
  Wake();
  if (ownEvent_ >= 0) (void)ZQTaskWakeOnDescriptor(ownEvent_, 0, 0, 0);
  ownEvent_ = peerEvent_ = -1;
  if (base_ != nullptr) QVPClosePipe(orig_ == 0, &base_);
  rx_ = tx_ = nullptr;
}

void CSerPipe::NetAddrToStr(const tQVNetAddr*, char* text, size_t room) {
  if (text != nullptr && room != 0) std::snprintf(text, room, "Local");
}

// ---- The session ----

CSerPipe* CSessPipe::PipeDriver() const { return static_cast<CSerPipe*>(driver_); }

int CSessPipe::NewDriver(tPortIOType portType, CSerIO** driver) {
  if (portType != 15) return CSessMdm::NewDriver(portType, driver);
  *driver = new (std::nothrow) CSerPipe();
  return 0;
}

int CSessPipe::Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) {
  if (int err = CSessMdm::Open(portType, cfg, answer)) return err;
  CSerPipe* pipe = PipeDriver();
  state_ = answer != 0 && pipe != nullptr && pipe->IsServer() ? kMdmListening : kMdmConnecting;
  return 0;
}

int CSessPipe::Idle() {
  CSerPipe* pipe = PipeDriver();
  switch (state_) {
    case kMdmConnecting: {
      if (pipe == nullptr) return 1072;
      if (int err = pipe->Idle()) return err;
      const int r = pipe->PipeStatus(0);
      if (r != 0) return r;
      state_ = kMdmConnReq;
      return 0;
    }
    case kMdmListening: {
      if (pipe == nullptr) return 1072;
      const int r = pipe->PipeStatus(1);
      if (r == 0) state_ = kMdmConnReq;
      return r == 1 ? 0 : r;
    }
    case kMdmClosing:
      if (pipe == nullptr || pipe->PipeStatus(3) != 1) state_ = kMdmClosed;
      else (void)pipe->Idle();
      return 0;
    case kMdmHangUpDone:
      return Close();
    case kMdmClosed:
      return 0;
    default:
      return CSessMdm::Idle();
  }
}

int CSessPipe::Close() {
  switch (state_) {
    case kMdmClosing:
      return 0;
    case kMdmConnecting:
    case kMdmListening:
    case kMdmHangUpDone:
      state_ = kMdmClosing;
      break;
    default:
      (void)CSessMdm::Close();
      break;
  }
  if (CSerPipe* pipe = PipeDriver()) pipe->Close(true);
  return 0;
}

int CSessPipe::Status(uint32_t* flags, tQVPStatus* record) { return StreamStatus(flags, record); }

CSessQVPBase* QVPNewPipeSession(tPortIOType) { return new (std::nothrow) CSessPipe(); }
