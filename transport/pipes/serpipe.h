// The local stream pipe (port type 15, "Local"): the byte-stream driver CSerPipe moves bytes
// through the two rings of a pipe's shared block (pipetable.h), and the session CSessPipe, a
// byte-stream session without a modem, waits for the other side before the connect exchange.
//
// Each side writes into its transmit area and reads from its receive area; it keeps its own
// state (open, closed, close reason, activity stamp) in its receive area and learns the other
// side's from its transmit area. A writer never fills a ring completely. Each index is written by
// one side only, with release order after the bytes it publishes, and read with acquire order;
// since the other side may write anything into the block, every size and index is checked before
// a byte is copied (a ring of another size, or an index beyond it, fails the transfer). A side
// that can do nothing until the other one moves bytes (nothing to read, no room for its write)
// asks to be woken through its window field; the other side posts a wake-up only then (for room,
// once the ring is less than half full), so neither steps on nor wakes the other for nothing.
//
// Server: Open -> 22 (waiting for the client) -> 25 -> 18 -> Close -> 23 -> 16 -> 0 once the
// client has let go or fallen silent. Client: Open -> 17 -> 25 -> 26 -> 18, closing alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/link/serio.h"
#include "transport/serial/sessmdm.h"

// The other side counts as gone when its activity stamp is older than this (ZQTickCount units
// of 16 ms: 57.6 s).
constexpr uint32_t kPipeSilentTicks = 3600;
// Bytes one ring holds at most (one is always left free).
constexpr uint32_t kPipeRingRoom = 65535;

// The clock of the activity stamps (ZQTickCount's units; tests install a fake, null restores it).
void QVPSetPipeClock(uint32_t (*clock)());
// Tests: called in an idle step that found its side stuck, before the side asks to be woken
// (null: none).
void QVPSetPipeWaitSeam(void (*seam)());

class CSerPipe : public CSerIO {
 public:
  CSerPipe();
  // Closes not in order (the block is released with the reason of the first close).
  ~CSerPipe() override;

  // PIPEID, ORIG and SERVER; ORIG 0 takes the server's pipe of PIPEID, else obtains one of the
  // server: 0 or the pipe table's error (PIPEID cleared).
  int Init(const tCfgRec* cfg, uint32_t listen) override;
  int Read(uint8_t* buffer, uint32_t* length) override;
  int Write(const uint8_t* buffer, uint32_t* length) override;
  int WriteMulti(const uint8_t* buffer, uint32_t* length, uint16_t** status) override;
  void Flush(int, int) override {}
  int Status(uint32_t* flags, uint32_t* extra) override;
  int Idle() override;
  int SerControl(tDLControlCode) override { return 0; }
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  bool WaitsForInput() const override;

  // Ends this side: in order (the other side reads what waits, then the reason 0), or not (the
  // block is released at once with reason 1027).
  void Close(bool orderly);
  // 0 connected?, 1 other side there yet?, 2 health, 3 still held by the other side? (see the
  // source); 1027 without a live receive area, 1017 for another kind.
  int PipeStatus(int kind);
  // Bytes waiting in an area's ring, or -1 when its size or an index is out of bounds.
  static int64_t GetCount(const uint8_t* area);

  uint32_t PipeId() const { return pipeId_; }
  bool IsServer() const { return orig_ == 0; }
  // The areas (tests and the fuzz target).
  uint8_t* RxArea() const { return rx_; }
  uint8_t* TxArea() const { return tx_; }
  // Drives the driver over a block made elsewhere (tests and the fuzz target): rx and tx are
  // the areas, no table slot; the wake-up descriptors are the caller's (own: the one this side
  // waits on; -1: no wake-ups). A client side checks the areas as its Init does: 0 or the refusal.
  int AttachAreas(uint8_t* rx, uint8_t* tx, bool server, int ownEvent = -1, int peerEvent = -1);

 private:
  int OpenPipe();
  // A client's check of a pipe it has opened: 0, or the refusal (the side closed).
  int ClientRefusal();
  // Sets this side's open bit and stamp.
  void MarkOpen();
  void ClosePipe(uint32_t reason);
  int WritePipe(const uint8_t* buffer, uint32_t length);
  // Copies out of / into a ring (the caller has checked the room).
  void CopyOut(uint8_t* to, uint32_t length);
  void CopyIn(const uint8_t* from, uint32_t length);
  bool TryRead();
  void TryWrite();
  // After a copy has moved an index: wakes the other side when it asked for it and the move
  // helps it (moved).
  void WakePeerIfAsked(bool moved);
  // Wakes the other side.
  void Wake();
  // Whether this side can do nothing until the other side moves bytes: nothing to read (or too
  // little for the pending read), and no room for the pending write.
  bool Stuck() const;
  // Stores (ask) or withdraws this side's request to be woken (the window field).
  void AskForWake(bool ask);

  struct tParms {
    int32_t pipeId = 0;
    int16_t orig = 1;
    uint8_t server[32] = {};
  };
  uint32_t pipeId_ = 0;
  int16_t orig_ = 1;
  char server_[32] = {};
  uint8_t* base_ = nullptr;
  uint8_t* rx_ = nullptr;
  uint8_t* tx_ = nullptr;
  bool closed_ = false;
  uint8_t* readTo_ = nullptr;
  uint32_t readLength_ = 0;
  const uint8_t* writeFrom_ = nullptr;
  uint32_t writeLength_ = 0;
  uint16_t writeWord_ = 0;
  uint16_t readWord_ = 0;
  uint16_t doneWord_ = 0;
  uint32_t closeReason_ = 0;
  bool reasonSet_ = false;
  int ownEvent_ = -1;
  int peerEvent_ = -1;
};

class CSessPipe : public CSessMdm {
 public:
  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  void Debug(const char* keywords) override { CSessMdm::Debug(keywords); }

  CSerPipe* PipeDriver() const;

 protected:
  // Port type 15: a new pipe driver.
  int NewDriver(tPortIOType portType, CSerIO** driver) override;
};

// A new pipe session (null without memory).
CSessQVPBase* QVPNewPipeSession(tPortIOType type);
