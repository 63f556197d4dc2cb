/*
 * Carries request and reply records over a packet medium, reliably and in order, using a sliding
 * window of numbered packets. XmitPacket packs, enciphers and checksums a record into a transmit
 * slot, and IdleTx sends and resends it until an ACK frees the slot. IdleRx sorts arriving packets
 * into receive slots, from which RcvPacket hands them over in sequence. Progress depends on calls
 * to Idle, which XmitPacket and RcvPacket also make; work_ tells it whether IdleTx has anything to
 * look at. IDLink must succeed first because it allocates the slots, and ConnReply later sets the
 * agreed window, header and cipher.
 */
#include "transport/link/dlink.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/text/zqkeyword.h"
#include "protocol/qvppack.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

const tKeyWordList kConfigKeywords[] = {
    {"QVPWINSZ", kKWShort, offsetof(CDLink::tConfig, window), 0, 0},
    {"QVPPKTSZ", kKWShort, offsetof(CDLink::tConfig, packetSize), 0, 0},
    {"QVP2", kKWShort, offsetof(CDLink::tConfig, protocol2), 0, 0},
    {"QVPLKPSZ", kKWShort, offsetof(CDLink::tConfig, lookahead), 0, 0},
    {"QVPENCRYPT", kKWShort, offsetof(CDLink::tConfig, encrypt), 0, 0},
    {"QVPNEWENC", kKWShort, offsetof(CDLink::tConfig, newEncrypt), 0, 0},
    {"", 0, 0, 0, 0},
};

// Kept apart from the configuration so that 0 can mean that no override was given.
struct tOverride {
  int16_t encrypt = 0;
};
const tKeyWordList kOverrideKeywords[] = {
    {"QVPENCROVRD", kKWShort, offsetof(tOverride, encrypt), 0, 0},
    {"", 0, 0, 0, 0},
};

struct tTraceSwitches {
  int16_t rcv = 0, errs = 0, send = 0;
};
const tKeyWordList kTraceKeywords[] = {
    {"DLRCV", kKWShort, offsetof(tTraceSwitches, rcv), 0, 0},
    {"DLERRS", kKWShort, offsetof(tTraceSwitches, errs), 0, 0},
    {"DLSEND", kKWShort, offsetof(tTraceSwitches, send), 0, 0},
    {"", 0, 0, 0, 0},
};

constexpr uint32_t kStatusTicks = 60;

}  // namespace

// The modulus is the largest multiple of the window up to 254, so that sequence numbers keep
// falling on consecutive slots when they wrap. Window 4 gives 252: number 251 uses slot 3 and the
// following 0 uses slot 0.
uint32_t QVPModulusForWindow(uint32_t window) { return window == 0 ? 0 : (254 / window) * window; }

CDLink::CDLink() {
  dataLink_ = this;
  cipher_.type = kQVPCipherLegacy;
  // This start value is also the seed that GetConnAddr and ConnReply hand out; the peer needs it
  // as its receive state to decipher what this link sends.
  cipher_.txState[0] = QVPTicks() * kLegacySeedSpread;
  statusStart_ = QVPTicks();
}

CDLink::~CDLink() {
  dataLink_ = nullptr;
  cipher_.Wipe();
}

void CDLink::Trace(int16_t which, const char* format, ...) const {
  if (which == 0) return;
  va_list args;
  va_start(args, format);
  ZQvprintf(format, args);
  va_end(args);
}

int CDLink::IDLink(tQVPWaitFn xmitCallBack, const tCfgRec* cfg, uint32_t openFlags) {
  tOverride override;
  const char* connText = cfg != nullptr ? cfg->connection : nullptr;
  const char* settingsText = cfg != nullptr ? cfg->settings : nullptr;
  // The settings text is read second, so a keyword given in both texts takes its value from the
  // settings.
  for (const char* text : {connText, settingsText}) {
    if (text != nullptr) KWStrToStruct(text, kConfigKeywords, &config_, 0, nullptr);
  }
  for (const char* text : {connText, settingsText}) {
    if (text != nullptr) KWStrToStruct(text, kOverrideKeywords, &override, 0, nullptr);
  }
  // The override is stored one higher than the value it sets: 1 turns encryption off and 2 turns
  // it on.
  if (override.encrypt != 0) config_.encrypt = static_cast<int16_t>(override.encrypt - 1);
  headerSize_ = config_.protocol2 != 0 ? 8 : 7;
  // Slots are found by masking the sequence number, which needs a power of two; other values fall
  // back to 4.
  switch (config_.window) {
    case 2: case 4: case 8: case 16: case 32: break;
    default: config_.window = 4;
  }
  if (config_.packetSize > static_cast<int16_t>(kQVPMaxOfferedPacket) || config_.packetSize < 0) {
    config_.packetSize = static_cast<int16_t>(kQVPMaxOfferedPacket);
  }
  // A one-byte length field cannot announce more than 255 payload bytes.
  if (headerSize_ == 7 && config_.packetSize > static_cast<int16_t>(kQVPProtocol1MaxPayload)) {
    config_.packetSize = static_cast<int16_t>(kQVPProtocol1MaxPayload);
  }
  packetSize_ = negotiatedSize_ = static_cast<uint32_t>(config_.packetSize);
  cipher_.type = config_.encrypt != 0 ? kQVPCipherLegacy : kQVPCipherNone;
  window_ = static_cast<uint32_t>(config_.window);
  tx_.reset(new (std::nothrow) tTxSlot[window_]);
  rx_.reset(new (std::nothrow) tRxSlot[window_]);
  if (!tx_ || !rx_) {
    tx_.reset();
    rx_.reset();
    return kQVPErrNoMemory;
  }
  InitPools(true);
  if (int err = Init(cfg, openFlags)) return err;
  // Runs after Init so that timeout_ starts from the minTimeout_ in force by then. The argument 0
  // is enough because InitPools(true) has already cleared the slots.
  if (int err = ResetTxRx(0)) return err;
  xmitCallBack_ = xmitCallBack;
  return 0;
}

// With clear false, slots and counters keep their contents and just the modulus and mask follow
// window_, as ConnReply needs after shrinking the window. With clear true, receive buffer pointers
// are dropped without being released, so held buffers must be given back first.
void CDLink::InitPools(bool clear) {
  if (clear) {
    txCounter_ = rxCounter_ = 0;
    for (uint32_t i = 0; i < window_; ++i) {
      tx_[i].state = 0;
      tx_[i].retries = 0;
      rx_[i].state = 0;
      rx_[i].repeatAck = false;
      rx_[i].buffer = nullptr;
    }
    freeSlots_ = window_;
  }
  modulus_ = QVPModulusForWindow(window_);
  mask_ = window_ == 0 ? 0 : window_ - 1;
}

// A nonzero release throws away all traffic in both directions and restarts numbering at 0, as on
// a SYNC. With 0 the slots and counters stay, while the failure flag, time-out and cipher hooks
// are still renewed.
int CDLink::ResetTxRx(int release) {
  adaptRetries_ = adaptAcks_ = 0;
  if (release != 0) {
    // Must precede InitPools, which would overwrite the buffer pointers and lose the buffers.
    RlsRcvBufs();
    heldError_ = 0;
  }
  if (tx_ != nullptr) InitPools(release != 0);
  failed_ = false;
  // These are the length bytes of the control packet; an ACK, NACK or SYNC has no payload in
  // either header form.
  control_[6] = 0;
  control_[7] = 0;
  Reset();
  timeout_ = minTimeout_;
  return 0;
}

// The hooks depend on both cipher type and header form, so this has to run again whenever either
// changes.
void CDLink::Reset() { InstallCipherHooks(cipher_, headerSize_ != 8); }

int CDLink::SetEncryptionTypeAndKeyBytes(uint32_t type, const uint8_t* txKey, size_t txLength,
                                         const uint8_t* rxKey, size_t rxLength) {
  int err = ::SetEncryptionTypeAndKeyBytes(cipher_, headerSize_ != 8, type, txKey, txLength,
                                           rxKey, rxLength);
  if (err == 0) Reset();
  return err;
}

int CDLink::SendPacket(const uint8_t*, uint32_t) { return 1017; }

int CDLink::GetPacket(uint8_t** buffer, uint32_t* length) {
  *buffer = nullptr;
  *length = 0;
  return 1017;
}

void CDLink::NetAddrToStr(const tQVNetAddr*, char* text, size_t room) {
  if (text != nullptr && room != 0) text[0] = '\0';
}

void CDLink::PrintPkt(const char* label, const uint8_t* packet, int32_t length) const {
  // A negative length means taking it from the packet header: two bytes, high byte first, in the
  // 8-byte header, or one byte in the 7-byte header.
  if (length < 0) {
    length = headerSize_ == 8 ? (packet[6] << 8) | packet[7] : packet[6];
  }
  ZQprintf("%-10s %sSeq=%u Cmd=%d CRYPT=%s CRC=%s Len=%d\n", label, headerSize_ == 8 ? "" : "o",
           unsigned{packet[2]}, int{packet[3]}, EncryptionTypeToText(cipher_.type),
           CheckFnName(check_), static_cast<int>(length));
}

int CDLink::GetAddrStr(int, char* text, size_t room) {
  if (text != nullptr && room != 0) text[0] = '\0';
  return 1017;
}

bool CDLink::TxDone() const { return freeSlots_ == window_; }

void CDLink::Debug(const char* keywords) {
  if (keywords == nullptr) return;
  // Starts from the current switches rather than zeros, so a text that names one switch need not
  // repeat the others.
  tTraceSwitches t{traceRcv_, traceErrs_, traceSend_};
  KWStrToStruct(keywords, kTraceKeywords, &t, 0, nullptr);
  traceRcv_ = t.rcv;
  traceErrs_ = t.errs;
  traceSend_ = t.send;
}

// Receive slot states: 0 is empty, 4 holds an intact packet, 6 one handed over and awaiting its
// ACK, 7 a damaged one awaiting its NACK, and 3 waits for the resend after a NACK. States 4, 6 and
// 7 own a buffer.
void CDLink::RlsRcvBufs() {
  for (uint32_t i = 0; i < window_; ++i) {
    tRxSlot& s = rx_[i];
    if (s.state == 4 || s.state == 6 || s.state == 7) {
      if (s.buffer != nullptr) RlsBuf(s.buffer);
      s.buffer = nullptr;
      s.state = 0;
    }
  }
}

// Transmit slot states: 0 is free, 1 queued, 2 sent and awaiting its ACK, 3 due for resending.
// With noWait set, a full window gives kQVPErrNoSlot at once; otherwise the call keeps the link
// running until the slot frees, a callback or the link reports an error, or kQVPFailTicks pass.
int CDLink::XmitPacket(int code, int32_t packedLength, const uint8_t* record, tQVPWaitFn wait,
                       uint32_t waitUser, int reply, int noWait) {
  if (tx_ == nullptr) return kQVPErrLinkFailed;
  // The clock is read only when the transmit has to wait for a slot.
  uint32_t start = 0;
  for (bool waited = false;; waited = true) {
    if (failed_) return kQVPErrLinkFailed;
    // The slot is fixed by the sequence number, so other free slots do not help. With window 4,
    // packet 5 needs slot 1 and waits for the ACK of packet 1.
    if (tx_[txCounter_ & mask_].state == 0) break;
    if (noWait != 0) return kQVPErrNoSlot;
    if (!waited) start = QVPTicks();
    // Idle takes in the ACK that can free the slot, so the wait could not end normally without it.
    if (int err = Idle()) return err;
    if (wait != nullptr) {
      // Callbacks may answer 0 or 0x8000 to go on waiting; any other value ends the call and is
      // returned, with nothing queued.
      int r = wait(waitUser);
      if (r != 0 && r != 0x8000) return r;
    }
    if (xmitCallBack_ != nullptr) {
      int r = xmitCallBack_(userData);
      if (r != 0 && r != 0x8000) return r;
    }
    if (QVPTicks() - start >= kQVPFailTicks) {
      failed_ = true;
      Trace(traceErrs_, "TX: No buffers\n");
      return kQVPErrLinkFailed;
    }
  }
  tTxSlot& slot = tx_[txCounter_ & mask_];
  uint8_t* packet = slot.packet;
  uint8_t* payload = packet + headerSize_;
  int32_t length = 0;
  tReqData source;
  std::memcpy(source.bytes, record, kQVPRecordSize);
  if (reply != 0) {
    packet[3] = static_cast<uint8_t>((code & 0x7F) | twoWay);
    PackReply(code, source, payload, packedLength, &length, clientVersion_);
  } else {
    packet[3] = static_cast<uint8_t>(code);
    PackReq(code, source, payload, &length);
  }
  uint32_t payloadLength = static_cast<uint32_t>(length);
  if (headerSize_ == 7 && RoundLengthUpToCAST128BlockSize(payloadLength) > kQVPProtocol1MaxPayload) {
    // A one-byte length cannot announce it: refused rather than sent cut short.
    return kQVPErrBadKey;
  }
  // Until here the slot is still free and txCounter_ unchanged, so a refused record uses up
  // neither slot nor sequence number.
  slot.state = 1;
  work_ = true;
  slot.retries = 0;
  --freeSlots_;
  slot.lastSend = slot.queued = QVPTicks();
  packet[2] = static_cast<uint8_t>(txCounter_);
  // Enciphering comes before the length bytes because it can change the payload length, and the
  // checksum comes last because it covers the enciphered bytes. It is done once per packet: a
  // resend repeats the stored bytes and leaves the cipher state alone.
  cipher_.encrypt(payload, &payloadLength, cipher_.txState);
  if (headerSize_ == 8) {
    packet[6] = static_cast<uint8_t>(payloadLength >> 8);
    packet[7] = static_cast<uint8_t>(payloadLength);
  } else {
    packet[6] = static_cast<uint8_t>(payloadLength);
  }
  slot.total = payloadLength + headerSize_;
  packet[0] = control_[0];
  packet[1] = control_[1];
  // The receiver clears the two checksum bytes before summing, so they must be zero here too.
  packet[4] = packet[5] = 0;
  uint16_t sum = check_(packet, slot.total);
  packet[4] = static_cast<uint8_t>(sum >> 8);
  packet[5] = static_cast<uint8_t>(sum);
  txCounter_ = txCounter_ + 1 == modulus_ ? 0 : txCounter_ + 1;
  // In the waiting mode the packet stays queued in state 1 and Idle sends it in its turn.
  if (noWait == 0) return Idle();
  if (traceSend_ != 0) PrintPkt("> Send:", packet, -1);
  int err = SendPacket(packet, slot.total);
  // A busy medium is no failure: the slot stays in state 1 with work_ set, and a later IdleTx
  // sends it.
  if (err == kQVPErrBusy) return 0;
  if (err == 0) {
    slot.state = 2;
    return 0;
  }
  slot.state = 0;
  ++freeSlots_;
  return err;
}

int CDLink::RcvPacket(int* code, uint8_t* record, int* reply) {
  *code = 0;
  *reply = 0;
  if (rx_ == nullptr) return kQVPErrLinkFailed;
  // An error kept back while records were handed over comes before anything else is asked of
  // the link.
  int err = heldError_ != 0 ? heldError_ : failed_ ? kQVPErrLinkFailed : Idle();
  heldError_ = 0;
  // A packet the medium already holds is still taken in when the idle step failed.
  if (err != 0 && rx_[rxCounter_ & mask_].state != 4) (void)ReceiveOne();
  // Just the slot of the next expected number is looked at. A packet that overtook a lost one
  // stays in state 4 until the gap is filled, which keeps both records and deciphering in order.
  tRxSlot& slot = rx_[rxCounter_ & mask_];
  // A return of 0 with code 0 means that nothing has arrived yet.
  if (slot.state != 4) return err;
  // A record that has arrived is handed over even when the link has just failed; the error is
  // kept and answered by the next call (after any further record that had arrived before it).
  heldError_ = err;
  // Deciphered in place and unpacked from the receive buffer itself (the unpackers read only the
  // bytes received).
  uint8_t* payload = slot.buffer + headerSize_;
  cipher_.decryptCopy(payload, payload, slot.length, cipher_.rxState);
  uint8_t command = slot.buffer[3];
  int result = 0;
  // Unpacked straight into the caller's record (kQVPRecordSize bytes), which an unpack that
  // succeeds fills whole and one that fails leaves alone.
  if ((command & 0x80) != 0) {
    *reply = 1;
    *code = command & 0x7F;
    result = UnpackReply(*code, payload, static_cast<int32_t>(slot.length), serverVersion_,
                         reinterpret_cast<tReplyData*>(record));
  } else {
    *code = command;
    result = UnpackReq(*code, payload, static_cast<int32_t>(slot.length),
                       reinterpret_cast<tReqData*>(record), clientVersion_);
  }
  // A record that does not unpack arrives zeroed; its handler refuses it.
  if (result != 0) std::memset(record, 0, kQVPRecordSize);
  // State 6 asks IdleTx for the ACK, which therefore goes out after the record was taken. A slow
  // reader thus holds the sender back, as its slots stay occupied.
  slot.state = 6;
  work_ = true;
  rxCounter_ = rxCounter_ + 1 == modulus_ ? 0 : rxCounter_ + 1;
  return 0;
}

int CDLink::Idle() {
  // While *writeStatus is 1 sending is skipped, but receiving below goes on.
  if (work_ && (writeStatus == nullptr || *writeStatus != 1)) {
    if (int err = IdleTx()) return err;
  }
  uint32_t now = QVPTicks();
  // The status is polled every 60 ticks, and at once when the medium has ended: a client that
  // hangs up frees its session now rather than at the next poll.
  if (now - statusStart_ >= kStatusTicks || MediumEnded()) {
    statusStart_ = now;
    if (int err = DLStatus(nullptr)) return err;
    // IdleTx clears work_ once it has nothing to send, so this makes the next Idle look for
    // time-outs even on a quiet link.
    work_ = true;
  }
  return IdleRx();
}

// The checksum covers the header alone, with its own bytes zeroed first, which is what CheckHdrSum
// expects. Errors, busy included, go back to IdleTx, which leaves the slot as it was so that the
// control packet is tried again.
int CDLink::SendControl(uint8_t kind, uint8_t sequence) {
  control_[3] = kind;
  control_[2] = sequence;
  control_[4] = control_[5] = 0;
  uint16_t sum = check_(control_, headerSize_);
  control_[4] = static_cast<uint8_t>(sum >> 8);
  control_[5] = static_cast<uint8_t>(sum);
  static const char* const kNames[] = {"?", "ACK", "NACK", "SYNC"};
  Trace(traceSend_, "> Control: %s [%d]\n", kNames[kind & 3], sequence);
  return SendPacket(control_, headerSize_);
}

bool CDLink::CheckHdrSum(uint8_t* header) {
  uint16_t received = static_cast<uint16_t>((header[4] << 8) | header[5]);
  // The bytes stay zero afterwards; IdleRx restores them for data packets but not for control
  // packets.
  header[4] = header[5] = 0;
  return check_(header, headerSize_) == received;
}

// Sends at most one packet per call, in the order acknowledgements, resends, new packets, and
// checks time-outs when none of these is due. After a send or a busy medium work_ stays set, so
// the next Idle continues.
int CDLink::IdleTx() {
  if (failed_) return kQVPErrLinkFailed;
  if (writeStatus != nullptr && *writeStatus != 0 && *writeStatus != 1) *writeStatus = 0;
  // Acknowledgements first.
  for (uint32_t k = 0; k < window_; ++k) {
    tRxSlot& s = rx_[(rxCounter_ + k) & mask_];
    int err;
    if (s.state == 6 || s.state == 7) {
      err = SendControl(s.state == 6 ? kQVPAck : kQVPNack, s.buffer[2]);
      if (err == kQVPErrBusy) return 0;
      if (err != 0) return err;
      RlsBuf(s.buffer);
      s.buffer = nullptr;
      // After an ACK the slot is free for the number one window later; after a NACK it is kept at
      // 3 for the same packet to come again. IdleRx accepts data in both states.
      s.state = s.state == 6 ? 0 : 3;
      s.repeatAck = false;
      return 0;
    }
    if (s.repeatAck) {
      err = SendControl(kQVPAck, s.repeatSeq);
      if (err == kQVPErrBusy) return 0;
      if (err != 0) return err;
      s.repeatAck = false;
      return 0;
    }
  }
  // Retransmissions, then new packets.
  for (uint32_t wanted : {3u, 1u}) {
    for (uint32_t k = 0; k < window_; ++k) {
      // Starting at txCounter_ visits the oldest packet first. With window 4 and txCounter_ 6 the
      // slots are 2, 3, 0, 1, holding packets 2, 3, 4 and 5.
      tTxSlot& s = tx_[(txCounter_ + k) & mask_];
      if (s.state != wanted) continue;
      if (wanted == 3 ? traceErrs_ != 0 : traceSend_ != 0) {
        PrintPkt(wanted == 3 ? "> Retry:" : "> Send:", s.packet, -1);
      }
      int err = SendPacket(s.packet, s.total);
      if (err == kQVPErrBusy) return 0;
      if (err != 0) return err;
      s.state = 2;
      // Every second resend lengthens the time-out and restarts both counters, so the run of 40
      // ACKs that shortens it must begin again.
      if (wanted == 3 && ++adaptRetries_ >= 2) {
        AdaptPacket(false);
        adaptRetries_ = adaptAcks_ = 0;
      }
      return 0;
    }
  }
  // Time-outs.
  work_ = false;
  uint32_t now = QVPTicks();
  for (uint32_t k = 0; k < window_; ++k) {
    tTxSlot& s = tx_[k];
    if (s.state != 2 || now - s.lastSend <= timeout_) continue;
    // The queued time is not renewed by resends, so it limits the packet's whole life, and passing
    // the limit fails the link until ResetTxRx.
    if (now - s.queued > kQVPFailTicks) {
      Trace(traceErrs_, "Tx: Max send time exceeded\n");
      failed_ = true;
      return kQVPErrLinkFailed;
    }
    s.lastSend = now;
    ++s.retries;
    ++stats_[kStatTimeouts];
    s.state = 3;
    work_ = true;
    if (timeout_ < kQVPMaxTimeout) {
      // Small time-outs grow by 2, middle ones by a quarter and large ones by 10: 16 becomes 18,
      // 40 becomes 50, and 60 becomes 70. Each packet that times out in this pass adds its own
      // step.
      timeout_ += timeout_ <= 16 ? 2 : timeout_ < 60 ? timeout_ / 4 : 10;
      Trace(traceErrs_, "+ TxActiveTO to %u after resend #%ld\n", timeout_, long{s.retries});
    }
  }
  return 0;
}

// Handles one packet per call. A buffer from GetPacket is either released here or passes to a
// receive slot, which keeps it until its ACK or NACK has been sent or the link is reset.
int CDLink::IdleRx() {
  uint8_t* buffer = nullptr;
  uint32_t received = 0;
  if (int err = GetPacket(&buffer, &received)) return err;
  if (buffer == nullptr) return 0;
  if (received < headerSize_) {  // too short to be a packet at all
    RlsBuf(buffer);
    ReSyncDL();
    return 0;
  }
  uint8_t seq = buffer[2];
  uint8_t command = buffer[3];
  uint32_t length = headerSize_ == 8 ? (uint32_t{buffer[6]} << 8) | buffer[7] : buffer[6];
  if (length > kQVPMaxPayload) length = kQVPMaxPayload;
  uint32_t index = seq & mask_;
  if (command == kQVPAck || command == kQVPNack || command == kQVPSync) {
    if (!CheckHdrSum(buffer)) {
      Trace(traceErrs_, "Bad ACK/NACK CRC\n");
      ReSyncDL();
    } else if (command == kQVPAck) {
      tTxSlot& s = tx_[index];
      // The full number is compared because a slot is reused one window later, and a late ACK for
      // an earlier packet must not free it. State 3 is accepted too, so an ACK that arrives after
      // the time-out cancels the pending resend.
      if (s.packet[2] == seq && (s.state == 2 || s.state == 3)) {
        uint32_t now = QVPTicks();
        uint32_t rt = now - s.lastSend;
        // A link whose round trips stay below its minimum takes them as the minimum: its time-out
        // then comes back down after retransmissions have raised it.
        if (floorRoundTrip_ && rt <= minTimeout_) rt = minTimeout_ + 1;
        // A resent packet is not timed, since its ACK may belong to either copy.
        if (s.retries == 0 && rt < kQVPMaxTimeout && rt > minTimeout_) {
          uint32_t to = timeout_;
          // Round trips near the time-out change nothing. With a time-out of 40, a round trip of
          // 46 raises it to 50, one of 29 lowers it to 35, and 30 to 45 leave it alone.
          if (rt > to + to / 8) {
            timeout_ += to > 16 ? to / 4 : 2;
            Trace(traceErrs_, "+ TxActiveTO to %u RT: %ld\n", timeout_, long{rt});
          } else if (rt + to / 4 < to) {
            timeout_ -= to <= 7 ? 1 : to < 120 ? to / 8 : 20;
            Trace(traceErrs_, "- TxActiveTO to %u RT: %ld\n", timeout_, long{rt});
          }
        }
        s.state = 0;
        ++stats_[kStatAcks];
        ++freeSlots_;
        if (++adaptAcks_ >= 40) {
          AdaptPacket(true);
          adaptRetries_ = adaptAcks_ = 0;
        }
        if (traceRcv_ != 0) PrintPkt("< ACK:", buffer, -1);
      } else {
        if (traceRcv_ != 0) PrintPkt("< *ACK:", buffer, -1);
      }
    } else if (command == kQVPNack) {
      tTxSlot& s = tx_[index];
      // In state 3 a resend is already due, so a further NACK is ignored.
      if (s.packet[2] == seq && s.state == 2) {
        s.state = 3;
        work_ = true;
        ++s.retries;
        ++stats_[kStatNacks];
        if (traceErrs_ != 0) PrintPkt("< NACK:", buffer, -1);
      }
    } else {
      if (traceRcv_ != 0) PrintPkt("< SYNC:", buffer, -1);
      // This buffer is in no slot yet, so the reset would not release it.
      RlsBuf(buffer);
      return ResetTxRx(1);
    }
    RlsBuf(buffer);
    return 0;
  }
  // A data packet.
  if (received < headerSize_ + length) length = received - headerSize_;
  int32_t e = static_cast<int32_t>(rxCounter_) - static_cast<int32_t>(seq);
  int32_t m = static_cast<int32_t>(modulus_), w = static_cast<int32_t>(window_);
  // Accepts the window of numbers starting at rxCounter_, across the wrap. With window 4, modulus
  // 252 and rxCounter_ 250, the numbers 250, 251, 0 and 1 pass: 1 gives e = 249, above 248, while
  // 2 gives 248 and is outside.
  bool outside = seq >= modulus_ || (e > 0 ? e <= m - w : e <= -w);
  tRxSlot& slot = rx_[index];
  bool duplicate = false;
  if (outside) {
    Trace(traceErrs_, "* OutofSeq [%d vs. %d] SeqChk [%d]", seq, rxCounter_, e);
    ++stats_[kStatOutOfWindow];
  } else if (slot.state != 0 && slot.state != 3) {
    Trace(traceErrs_, "* Duplicate [%d]", seq);
    ++stats_[kStatDuplicates];
    duplicate = true;
  }
  uint16_t sent = static_cast<uint16_t>((buffer[4] << 8) | buffer[5]);
  buffer[4] = buffer[5] = 0;
  bool intact = check_(buffer, headerSize_ + length) == sent;
  buffer[4] = static_cast<uint8_t>(sent >> 8);
  buffer[5] = static_cast<uint8_t>(sent);
  if (outside || duplicate) {
    if (intact) {
      Trace(traceErrs_, " - Discard\n");
      // An intact packet from outside the window is taken as one whose ACK was lost, so the ACK is
      // repeated to stop the resends. A duplicate inside the window needs none, as its slot still
      // has its own ACK or NACK to send.
      if (outside && seq < modulus_) {
        slot.repeatAck = true;
        // Stored separately because the slot may by now hold a newer packet with another number.
        slot.repeatSeq = seq;
        work_ = true;
      }
    } else {
      Trace(traceErrs_, "Bad CRC [%d]\n", seq);
      ReSyncDL();
    }
    RlsBuf(buffer);
    return 0;
  }
  slot.buffer = buffer;
  // An intact packet does not set work_, since its ACK waits for RcvPacket. A damaged one keeps
  // its buffer as well, because IdleTx reads the number to refuse from it.
  if (intact) {
    slot.state = 4;
    slot.length = length;
    ++stats_[kStatIntact];
  } else {
    Trace(traceErrs_, "Bad CRC [%d]\n", seq);
    slot.state = 7;
    work_ = true;
    ++stats_[kStatBadCheck];
    ReSyncDL();
  }
  return 0;
}

void CDLink::AdaptPacket(bool good) {
  uint32_t before = timeout_;
  if (!good) {
    if (timeout_ < kQVPMaxTimeout) timeout_ += 3;
  } else {
    // Comparing before subtracting keeps the unsigned value from dropping below minTimeout_.
    timeout_ = timeout_ >= minTimeout_ + 3 ? timeout_ - 3 : minTimeout_;
  }
  if (timeout_ != before) Trace(traceErrs_, "%c TxActiveTO to %u\n", good ? '-' : '+', timeout_);
}

int CDLink::Status(uint32_t* flags, tQVPStatus* record) {
  uint32_t localFlags = 0;
  if (flags == nullptr) flags = &localFlags;
  if (failed_ || tx_ == nullptr) {
    *flags = kQVPStatusFailed;
  } else {
    // Flags become 3 when the next two transmit slots are both free, and 1 when either is still in
    // use.
    bool busy = tx_[txCounter_ & mask_].state != 0 || tx_[(txCounter_ + 1) & mask_].state != 0;
    *flags = busy ? 1u : 3u;
    // The medium is asked right here, so the 60-tick poll in Idle starts over.
    statusStart_ = QVPTicks();
    if (int err = DLStatus(nullptr)) return err;
    work_ = true;
  }
  if (record == nullptr) return 0;
  *record = tQVPStatus{};
  record->state = 18;
  std::memcpy(record->stats, stats_, sizeof(stats_));
  record->speed = 100;
  record->freeSlots = static_cast<uint16_t>(freeSlots_);
  // An error is held until the addresses are filled in, so the caller gets a complete record with
  // it.
  int err = DLStatus(record);
  GetAddrStr(3, record->remoteAddr, sizeof(record->remoteAddr));
  GetAddrStr(1, record->localAddr, sizeof(record->localAddr));
  return err;
}

void CDLink::GetConnAddr(tConnReq& request) { request.seed = cipher_.txState[0]; }

void CDLink::ConnReply(tConnReqReply& reply, int apply, int, int trace) {
  switch (reply.window) {
    case 0: reply.window = 4; break;
    case 2: case 4: case 8: case 16: case 32: break;
    default: reply.window = 8;
  }
  // The cap follows the normalising: a window of 5 first becomes 8, then 4 if 4 is configured.
  if (reply.window > static_cast<uint16_t>(config_.window)) {
    reply.window = static_cast<uint16_t>(config_.window);
  }
  if (reply.packetSize == 0) reply.packetSize = 232;
  if (reply.packetSize > kQVPMaxOfferedPacket) reply.packetSize = kQVPMaxOfferedPacket;
  // Without apply the caller gets the normalised values and this link's transmit seed, and the
  // link keeps its own settings.
  if (apply == 0) {
    reply.seed = cipher_.txState[0];
    return;
  }
  headerSize_ = (reply.flags & kConnFlagProtocol2) != 0 ? 8 : 7;
  uint32_t size = reply.packetSize;
  if (headerSize_ == 7 && size > kQVPProtocol1MaxPayload) size = kQVPProtocol1MaxPayload;
  negotiatedSize_ = packetSize_ = size;
  // The window can shrink but not grow, because the slot arrays were allocated for the configured
  // size.
  if (tx_ != nullptr && reply.window <= window_) {
    window_ = reply.window;
    uint32_t busy = 0;
    for (uint32_t i = 0; i < window_; ++i) busy += tx_[i].state != 0 ? 1 : 0;
    freeSlots_ = window_ - busy;
  }
  if (trace != 0) {
    ZQprintf("QVP: Win=%d Pkt=%d Prot=QVP%d Enc=%d Serv=%d\n", reply.window, reply.packetSize,
             headerSize_ == 8 ? 2 : 1, (reply.flags & kConnFlagLegacy) != 0 ? 1 : 0,
             reply.serverVersion);
  }
  serverVersion_ = reply.serverVersion;
  cipher_.type = (reply.flags & kConnFlagLegacy) != 0 ? kQVPCipherLegacy : kQVPCipherNone;
  // The replier's transmit seed becomes the receive state here, so both ends start deciphering
  // from the same value.
  cipher_.rxState[0] = reply.seed;
  // Comes last because it derives modulus, mask and cipher hooks from the values set above; 0
  // keeps packets already in the slots.
  ResetTxRx(0);
}
