#include "transport/pipes/dlpipe.h"

#include <new>

#include "transport/link/qvpconst.h"

CDLPipe::~CDLPipe() {
  if (peer_ != nullptr) peer_->Unjoin();
  Unjoin();
}

void CDLPipe::Unjoin() {
  if (peer_ == nullptr) return;
  // Receive slots that still point into the peer's pool must not outlive it.
  if (rx_ != nullptr) {
    for (uint32_t i = 0; i < window_; ++i) {
      if (rx_[i].state == 4 || rx_[i].state == 6) {
        rx_[i].state = 0;
        rx_[i].buffer = nullptr;
      }
    }
  }
  if (peer_->peer_ == this) peer_->peer_ = nullptr;
  peer_ = nullptr;
  failed_ = true;
}

int CDLPipe::Init(const tCfgRec*, uint32_t) {
  cipher_.type = kQVPCipherNone;
  return 0;
}

void CDLPipe::ConnectPipe(CDLPipe& peer, int32_t serverVersion) {
  if (peer_ != nullptr && peer_ != &peer) peer_->Unjoin();
  peer_ = &peer;
  peerRead_ = 0;
  release_ = 0;
  SetServerVersion(serverVersion);
}

int CDLPipe::Idle() {
  if (peer_ == nullptr || rx_ == nullptr || peer_->tx_ == nullptr) return 0;
  CDLPipe& peer = *peer_;
  // Both ends must run the same window for the slots to pair up.
  if (peer.window_ != window_ || window_ == 0) return 0;
  tTxSlot& sent = peer.tx_[peerRead_ % peer.window_];
  tRxSlot& taken = rx_[peerRead_ % window_];
  if (sent.state == 1 && taken.state == 0) {
    taken.state = 4;
    taken.buffer = sent.packet;
    uint32_t length = peer.headerSize_ == 8
                          ? (uint32_t{sent.packet[6]} << 8) | sent.packet[7]
                          : uint32_t{sent.packet[6]};
    // A length the pool cannot hold is cut to it (the packet is then refused by its unpacker).
    taken.length = length > kQVPMaxPayload + 8 ? kQVPMaxPayload + 8 : length;
    peerRead_ = peerRead_ + 1 >= peer.modulus_ ? 0 : peerRead_ + 1;
  }
  tRxSlot& done = rx_[release_ % window_];
  if (done.state == 6) {
    done.state = 0;
    done.buffer = nullptr;
    tTxSlot& freed = peer.tx_[release_ % peer.window_];
    freed.state = 0;
    ++peer.freeSlots_;
    release_ = release_ + 1 >= modulus_ ? 0 : release_ + 1;
  }
  return 0;
}

int CDLPipe::SendPacket(const uint8_t* packet, uint32_t) {
  // A queued packet of this link's pool waits there for the peer to take it.
  if (tx_ != nullptr) {
    for (uint32_t i = 0; i < window_; ++i) {
      if (packet == tx_[i].packet) return kQVPErrBusy;
    }
  }
  return 1017;
}

CDLink* QVPMakePipeLink(tPortIOType) { return new (std::nothrow) CDLPipe; }
