// The packet data link: one record per packet, a sliding window of numbered packets in flight,
// ACK and NACK control packets, retransmission on an adaptive time-out, and delivery strictly in
// sequence. It runs inside cooperative idle steps; the medium (byte-stream framing, datagrams,
// memory) is supplied by a subclass through SendPacket, GetPacket and RlsBuf.
//
// Packet: 2 identification bytes, sequence byte, command byte (request code, bit 7 on replies of a
// two-way link; 1 ACK, 2 NACK, 3 SYNC), 16-bit check value (most significant byte first, over the
// whole packet with these two bytes zero), payload length (protocol 1: one byte; protocol 2: two
// bytes, most significant first), then the enciphered packed record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/link/connreq.h"
#include "transport/link/dlinkbase.h"
#include "transport/link/qvpcheck.h"
#include "transport/link/qvpcipher.h"

// Largest payload of a packet; largest payload a link offers.
constexpr uint32_t kQVPMaxPayload = 1056;
constexpr uint32_t kQVPMaxOfferedPacket = 1044;
// Largest payload a protocol-1 packet can announce in its one-byte length.
constexpr uint32_t kQVPProtocol1MaxPayload = 255;
// Ticks after which a link that cannot deliver a packet fails.
constexpr uint32_t kQVPFailTicks = 9000;
// Ceiling of the retransmission time-out, in ticks.
constexpr uint32_t kQVPMaxTimeout = 1800;

// Control packet kinds.
constexpr uint8_t kQVPAck = 1;
constexpr uint8_t kQVPNack = 2;
constexpr uint8_t kQVPSync = 3;

// Transmit waits: answer 0 or 0x8000 to go on waiting, anything else aborts the transmit.
using tQVPWaitFn = int (*)(uint32_t user);

class CDLink : public CDLinkBase {
 public:
  // Configuration words, as parsed from the connection and settings texts.
  struct tConfig {
    int16_t window = 8;       // QVPWINSZ
    int16_t packetSize = 512; // QVPPKTSZ
    int16_t protocol2 = 1;    // QVP2
    int16_t lookahead = 0;    // QVPLKPSZ
    int16_t encrypt = 1;      // QVPENCRYPT
    int16_t newEncrypt = 1;   // QVPNEWENC
  };
  // Statistics counters, in the order the status record carries them.
  enum { kStatAcks, kStatTimeouts, kStatNacks, kStatIntact, kStatBadCheck, kStatOutOfWindow,
         kStatDuplicates, kStatCount };

  CDLink();
  ~CDLink() override;

  // The virtual slots, in the order every subclass shares.

  // Configures the link from the connection and settings texts of cfg (cfg and either text may
  // be null) and allocates its pools: 0, 1002 without memory, or the error of Init or ResetTxRx.
  // openFlags (1 on the server's side of a connection) is handed on to Init.
  virtual int IDLink(tQVPWaitFn xmitCallBack, const tCfgRec* cfg, uint32_t openFlags);
  // Queues one record (a request, or with reply set a reply) for transmission: 0 or an error.
  virtual int XmitPacket(int code, int32_t packedLength, const uint8_t* record, tQVPWaitFn wait,
                         uint32_t waitUser, int reply, int noWait);
  // Delivers the next record in sequence into record (1056 bytes): *code 0 when none is ready.
  // Records that have already arrived are handed over before a link error is reported.
  virtual int RcvPacket(int* code, uint8_t* record, int* reply);
  virtual int ResetTxRx(int release);
  // Medium status hook (record may be null).
  virtual int DLStatus(tQVPStatus*) { return 0; }
  // True when the medium has ended (the driver says so): the status poll is due at once.
  virtual bool MediumEnded() const { return false; }
  int Idle() override;
  // True when the link has nothing to do until the peer sends: no packet to write, deliver or
  // acknowledge, and its medium waits for input in the task kernel's idle wait. A link that
  // cannot tell answers false (its task keeps polling it).
  virtual bool WaitsForInput() const { return false; }
  // True when the link has received nothing the caller has not taken, not even part of a packet,
  // and its medium has not been reported readable since it was last found dry: a request from the
  // peer is not known to wait. A link that cannot tell answers false. Without a system call.
  virtual bool InputQuiet() const { return false; }
  // Line-speed adaptation after a connection is made (speed index, fallback index, flag, trace).
  virtual void Adapt(int /*speed*/, int /*fallback*/, int /*flag*/, int /*trace*/) {}
  // The connect exchange: normalises a reply's window and packet size, then fills in the seed
  // (apply 0, the replier) or applies the reply to the link (apply 1).
  virtual void ConnReply(tConnReqReply& reply, int apply, int reset, int trace);
  virtual int SendPacket(const uint8_t* packet, uint32_t length);
  // One whole received packet (*buffer null when none) and its length.
  virtual int GetPacket(uint8_t** buffer, uint32_t* length);
  virtual void RlsBuf(uint8_t*) {}
  virtual void Reset();
  // Fills the seed (and on datagram links the address) of a connect request.
  virtual void GetConnAddr(tConnReq& request);
  // Prepares the link for sending the connect request.
  virtual void PreConnReq() {}
  // The sender of a received packet (datagram links).
  virtual void GetSender(const uint8_t* /*packet*/, tQVNetAddr* /*address*/) {}
  // The text of an address (null: the link's own peer); empty here.
  virtual void NetAddrToStr(const tQVNetAddr* address, char* text, size_t room);
  // The destination of datagrams.
  virtual void SetDestAddr(tQVNetAddr* /*address*/) {}
  // Address text of a kind (tAddrStrType): empty text and 1017 here.
  virtual int GetAddrStr(int type, char* text, size_t room);
  virtual void AdaptPacket(bool good);
  // Subclass initialisation during IDLink.
  virtual int Init(const tCfgRec* /*cfg*/, uint32_t /*openFlags*/) { return 0; }
  // Asks the medium to resynchronise after a damaged packet (1017: not supported, ignored).
  virtual int ReSyncDL() { return 1017; }

  int Status(uint32_t* flags, tQVPStatus* record) override;
  bool TxDone() const override;
  void Debug(const char* keywords) override;
  void RlsRcvBufs() override;
  int SetEncryptionTypeAndKeyBytes(uint32_t type, const uint8_t* txKey, size_t txLength,
                                   const uint8_t* rxKey, size_t rxLength);
  // The receive Legacy state (a datagram server's link takes its client's seed from the connect
  // request it never receives itself).
  void SetReceiveSeed(uint32_t seed) { cipher_.rxState[0] = seed; }
  void SetServerVersion(int32_t v) { serverVersion_ = v; }
  void SetClientVersion(int32_t v) { clientVersion_ = v; }
  int32_t GetServerVersion() const { return serverVersion_; }
  int32_t GetClientVersion() const { return clientVersion_; }
  // Replaces the transmit-wait callback.
  void SetXmitCallBack(tQVPWaitFn fn) { xmitCallBack_ = fn; }
  tQVPWaitFn XmitCallBack() const { return xmitCallBack_; }
  int SendControl(uint8_t kind, uint8_t sequence);

  // Read-only views for status displays and tests.
  const tConfig& Config() const { return config_; }
  uint32_t HeaderSize() const { return headerSize_; }
  uint32_t PacketSize() const { return packetSize_; }
  // The payload size agreed in the connect exchange (PacketSize may adapt below it).
  uint32_t NegotiatedSize() const { return negotiatedSize_; }
  uint32_t Modulus() const { return modulus_; }
  uint32_t CurrentTimeout() const { return timeout_; }
  uint32_t MinTimeout() const { return minTimeout_; }
  uint32_t Stat(int which) const { return stats_[which]; }
  uint32_t FreeSlots() const { return freeSlots_; }
  bool Failed() const { return failed_; }
  uint32_t CipherType() const { return cipher_.type; }
  tQVPCheckFn CheckFn() const { return check_; }

  uint16_t* writeStatus = nullptr;  // the driver's write status (1 while a write is pending)
  uint16_t* readStatus = nullptr;   // the driver's read status
  uint8_t twoWay = 0;          // 0 or 0x80, ORed into the command of replies
  uint32_t userData = 0;       // handed to the transmit-wait callback

 protected:
  struct tTxSlot {
    uint32_t state = 0;  // 0 free, 1 queued, 2 sent, 3 to be sent again
    uint32_t lastSend = 0;
    uint32_t queued = 0;
    uint32_t retries = 0;
    uint32_t total = 0;
    uint16_t* writeStatus = nullptr;  // stream links: the status word of this packet's write
    uint8_t packet[8 + kQVPMaxPayload + 8] = {};
  };
  struct tRxSlot {
    uint32_t state = 0;  // 0 free, 3 NACK sent, 4 intact, 6 delivered, 7 damaged
    uint8_t repeatSeq = 0;
    bool repeatAck = false;
    uint32_t length = 0;
    uint8_t* buffer = nullptr;
  };

  int IdleTx();
  int IdleRx();
  // Takes in one received packet when an idle step has failed (stream links their own way).
  virtual int ReceiveOne() { return IdleRx(); }
  bool CheckHdrSum(uint8_t* header);
  void InitPools(bool clear);
  void Trace(int16_t which, const char* format, ...) const;
  // One trace line for a packet: label, sequence, command, cipher, check function and length
  // (length -1: the header's length field).
  void PrintPkt(const char* label, const uint8_t* packet, int32_t length) const;

  tConfig config_;
  uint32_t headerSize_ = 7;
  uint32_t packetSize_ = 512;
  uint32_t negotiatedSize_ = 512;
  tQVPLinkCipher cipher_;
  tQVPCheckFn check_ = &CalcCS;
  tQVPWaitFn xmitCallBack_ = nullptr;
  int16_t traceRcv_ = 0, traceErrs_ = 0, traceSend_ = 0;
  uint32_t minTimeout_ = 0;
  uint32_t timeout_ = 0;
  // Round trips at or below the minimum time-out count as just above it (links that never see
  // a slow round trip and have no other way back down after retransmissions).
  bool floorRoundTrip_ = false;
  uint8_t control_[8] = {};
  uint32_t adaptRetries_ = 0, adaptAcks_ = 0;
  uint32_t lineSpeed_ = 2;
  uint32_t readErrors_ = 0;
  uint32_t stats_[kStatCount] = {};
  uint32_t window_ = 0, mask_ = 0, modulus_ = 0;
  uint32_t txCounter_ = 0, rxCounter_ = 0;
  bool failed_ = false;
  std::unique_ptr<tTxSlot[]> tx_;
  std::unique_ptr<tRxSlot[]> rx_;
  uint32_t freeSlots_ = 0;
  int32_t serverVersion_ = 0, clientVersion_ = 0;
  bool work_ = true;
  uint32_t statusStart_ = 0;
  // An error RcvPacket met while a record was waiting: answered by its next call.
  int heldError_ = 0;
};

// The sequence modulus of a window: the largest multiple of it below 255.
uint32_t QVPModulusForWindow(uint32_t window);
