// Packet links over byte streams. CDLSerial frames packets on unreliable streams (serial lines,
// modems, telephone and ISDN lines, framed TCP): it finds packet boundaries by the doubled
// identification bytes at the head of every packet (ED ED for protocol 1, EA EA for protocol 2),
// resynchronises after garbage, watches the incoming bytes for configured strings before the
// first packet, adapts its packet size to the line and relies on the window's ACK and NACK for
// reliability. CDLStrm runs on reliable streams (TCP, local pipes): the same framing, but
// packets are written in order and freed once written, and received packets must arrive in
// sequence and intact, or the link fails with 1004.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/link/dlink.h"

class CSerWTCP;

// What the framing asks of its byte-stream driver. The drivers derive from it; each operation's
// default is the plain driver's answer.
class CDLDriver : public CDRoot {
 public:
  // Starts reading exactly *length bytes into buffer; the read completes at once or later in
  // Idle (*readStatus 1 meanwhile, 0 when complete, else an error code).
  virtual int Read(uint8_t* /*buffer*/, uint32_t* /*length*/) { return 1017; }
  // Writes the whole buffer, at once or later (*writeStatus 1 meanwhile).
  virtual int Write(const uint8_t* /*buffer*/, uint32_t* /*length*/) { return 1017; }
  // As Write, and *status points at a word that stays 1 until this write is done.
  virtual int WriteMulti(const uint8_t* /*buffer*/, uint32_t* /*length*/, uint16_t** /*status*/) {
    return 1017;
  }
  // Discards pending input (and cancels a pending read) and/or pending output.
  virtual void Flush(int /*input*/, int /*output*/) {}
  // Status bits asked in *flags and answered there: 4 carrier present, 8 failed, 0x10 input
  // available (*extra: bytes), 0x40 output pending (*extra: bytes).
  virtual int Status(uint32_t* /*flags*/, uint32_t* /*extra*/) { return 1017; }
  virtual int Idle() { return 0; }
  virtual void NetAddrToStr(const tQVNetAddr* /*address*/, char* text, size_t room) {
    if (text != nullptr && room != 0) text[0] = '\0';
  }
  virtual int GetAddrStr(int /*type*/, char* text, size_t room) {
    if (text != nullptr && room != 0) text[0] = '\0';
    return 1017;
  }
  // True once the medium is known to have ended for good with no received bytes left to read
  // (a TCP peer's close has been read): the link then asks Status at once instead of at its next
  // status poll. Answers without a system call.
  virtual bool Ended() const { return false; }
  // True when the driver can do nothing more until the peer sends: every received byte has been
  // taken, nothing waits to be written, and the medium is armed in the task kernel's idle wait
  // for input (so the task that drives it is woken when bytes arrive). Without a system call.
  virtual bool WaitsForInput() const { return false; }
  // True when no received byte waits to be taken and the medium has not been reported readable
  // since it was last found dry (it is armed for input in the task kernel's idle wait), whatever
  // there is to write. A driver that cannot tell answers false. Without a system call.
  virtual bool InputQuiet() const { return false; }
  // A driver may hold back what it was given to write, to hand the medium the writes of one turn
  // of its task together (the data counts as written). PushOutput hands it over now; an error of
  // that send is answered by the next Idle. OutputWaiting: bytes given to the driver that the
  // medium has not taken yet (held back or pending). Neither makes a system call when nothing is
  // held.
  virtual void PushOutput() {}
  virtual bool OutputWaiting() const { return false; }
  // Writes made outside a task are held as well, until the link's caller pushes them (see
  // CDLinkBase::GatherUntilIdle); drivers that never hold ignore it.
  virtual void GatherUntilIdle(bool on) { (void)on; }

  uint16_t* writeStatus = nullptr;  // the driver's write status word
  uint16_t* readStatus = nullptr;   // the driver's read status word

  // This driver as the TCP driver, or null: what dynamic_cast<CSerWTCP*> answers, asked at every
  // idle step of a TCP session, without walking the class tree by name.
  CSerWTCP* AsTCP() const { return tcp_; }

 protected:
  CSerWTCP* tcp_ = nullptr;  // set by the TCP driver while it lives
};

// Adaptive packet sizes.
inline constexpr uint32_t AdaptSizes[5] = {80, 128, 232, 512, 1024};

class CDLSerial : public CDLink {
 public:
  // Receive buffers held at least (a link holds one more than its window).
  static constexpr uint32_t kMinRxBuffers = 10;
  // Ticks a carrier may be missing before the link fails (with CD watching).
  static constexpr uint32_t kCarrierTicks = 120;

  CDLSerial();
  ~CDLSerial() override;

  int DLStatus(tQVPStatus* record) override;
  bool MediumEnded() const override { return driver_ != nullptr && driver_->Ended(); }
  void PushOutput() override {
    if (driver_ != nullptr) driver_->PushOutput();
  }
  void GatherUntilIdle(bool on) override {
    gatherUntilIdle_ = on;
    if (driver_ != nullptr) driver_->GatherUntilIdle(on);
  }
  bool GathersUntilIdle() const override { return gatherUntilIdle_; }
  // Line speed adaptation: speed index (negative: the fallback), fallback, flag, trace.
  void Adapt(int speed, int fallback, int flag, int trace) override;
  void ConnReply(tConnReqReply& reply, int apply, int reset, int trace) override;
  int SendPacket(const uint8_t* packet, uint32_t length) override;
  int GetPacket(uint8_t** buffer, uint32_t* length) override;
  void RlsBuf(uint8_t* buffer) override;
  void Reset() override;
  void GetConnAddr(tConnReq& request) override;
  void PreConnReq() override;
  void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room) override;
  int GetAddrStr(int type, char* text, size_t room) override;
  void AdaptPacket(bool good) override;
  int Init(const tCfgRec* cfg, uint32_t openFlags) override;
  int ReSyncDL() override;

  // Attaches a driver (null detaches): the link watches its status words; with poll set, the
  // link runs the driver's idle step before reading and polling status.
  void AttachDriver(CDLDriver* driver, bool poll);
  CDLDriver* Driver() const { return driver_; }
  // True when the link runs the driver's idle step itself.
  bool PollsDriver() const { return pollDriver_; }
  int ReceiveState() const { return rxState_; }
  uint32_t SizeIndex() const { return sizeIndex_; }
  uint32_t LargestSizeIndex() const { return largestIndex_; }
  uint32_t RxBufferCount() const { return static_cast<uint32_t>(buffers_.size()); }

 protected:
  struct tSerRxBuf {
    uint8_t bytes[8 + kQVPMaxPayload] = {};
    uint16_t busy = 0;
  };
  struct tWatch {
    uint8_t text[12] = {};  // length-prefixed, at most 11 characters
    uint32_t position = 1;  // 1-based
  };

  // Tests one received byte against the watched strings: 1500 + n - 1 when string Ln completes,
  // else 0.
  int TestLinkByte(uint8_t byte);
  void SetAdaptSize();
  void SetSize(uint32_t index);
  int StartRead(uint8_t* buffer, uint32_t length);
  bool ReadPending() const { return readStatus != nullptr && *readStatus == 1; }
  int TakeBuffer();  // index of a free buffer (now busy), or -1
  void FreeCurrent();
  void TraceHeader(const char* label, const uint8_t* header) const;

  CDLDriver* driver_ = nullptr;
  bool pollDriver_ = false;
  bool gatherUntilIdle_ = false;  // GatherUntilIdle, passed on to every driver attached
  uint32_t completionTicks_ = 180;
  uint32_t sizeIndex_ = 1, largestIndex_ = 1;
  int rxState_ = 4;
  uint32_t packetTimer_ = 0;
  std::vector<tSerRxBuf> buffers_;
  int current_ = -1;
  uint32_t lastTaken_ = 0;
  uint8_t sync1_ = 0, sync2_ = 0;
  uint8_t expectedId_[2] = {};
  uint8_t headerRest_[6] = {};
  uint8_t watchByte_ = 0;
  uint32_t carrierLoss_ = 0;
  int16_t cd_ = 0;
  tWatch watch_[8];
  uint32_t setAside_ = 0;
};

class CDLStrm : public CDLSerial {
 public:
  CDLStrm();
  ~CDLStrm() override;

  int ResetTxRx(int release) override;
  int DLStatus(tQVPStatus* record) override;
  int Idle() override;
  // As the packet link's; the link fails once a broken packet's 1004 has been answered.
  int RcvPacket(int* code, uint8_t* record, int* reply) override;
  bool WaitsForInput() const override;
  bool InputQuiet() const override;
  // Every slot is free and the driver has handed every byte it took to the medium: a packet
  // counts as written once the driver holds it, so the drain of a closing link waits for both.
  bool TxDone() const override;
  void Adapt(int, int, int, int) override {}
  void Reset() override;

 protected:
  int ReceiveOne() override { return IdleRxStrm(); }
  int IdleTxStrm();
  int IdleRxStrm();
  // Drops a broken packet (buffer): 1004, from then on.
  int Broken(uint8_t* buffer);
  uint32_t Next(uint32_t counter) const { return counter + 1 >= modulus_ ? 0 : counter + 1; }

  uint32_t writeNext_ = 0;     // next transmit slot to write
  uint32_t expected_ = 0;      // next sequence number expected
  uint32_t releaseNext_ = 0;   // next receive slot to release
  uint32_t completeNext_ = 0;  // next transmit slot to complete
  bool broken_ = false;        // a broken packet arrived: the stream is lost (1004 from then on)
};
