// What the link control block asks of a data link and of a session.
#pragma once

#include <cstdint>

#include "transport/link/droot.h"

class CDLink;

// The data link's side (the packet data link and its subclasses implement it).
class CDLinkBase : public CDRoot {
 public:
  // One idle step: 0 or an error code.
  virtual int Idle() = 0;
  // Status flags (and, with a record, the status record): 0 or an error code.
  virtual int Status(uint32_t* flags, tQVPStatus* record) = 0;
  // True when every transmit slot is free again.
  virtual bool TxDone() const = 0;
  // Hands the medium whatever output it holds back to gather into fewer sends (the caller is
  // about to wait for the peer, or for the output to drain).
  virtual void PushOutput() {}
  // A caller that drives the link by its idle steps (a client outside the task kernel) may have
  // its writes gathered too: they are held until its next idle step through the port calls
  // (QVPIdle, QVPReceive), a push, a wait for the peer or a full gather buffer, so requests
  // written one after another leave together.
  virtual void GatherUntilIdle(bool on) { (void)on; }
  virtual bool GathersUntilIdle() const { return false; }
  // Releases the receive buffers still held from the medium.
  virtual void RlsRcvBufs() = 0;
  // Parses the trace keywords it knows.
  virtual void Debug(const char* keywords) = 0;

  // This link as the packet data link, or null: what dynamic_cast<CDLink*> answers, asked at
  // every port call, without walking the class tree by name.
  CDLink* AsDataLink() const { return dataLink_; }

 protected:
  CDLink* dataLink_ = nullptr;  // set by the packet data link while it lives
};

// The session's side (the session base and its subclasses implement it), in slot order.
class CSessQVPBase : public CDRoot {
 public:
  // Attaches the session to its data link (null detaches it).
  virtual int ISessQVP(CDLinkBase* link) = 0;
  // Opens the medium for the port type from the configuration texts; answer is 1 on the server's
  // side of a connection.
  virtual int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) = 0;
  virtual int Close() = 0;
  virtual int Status(uint32_t* flags, tQVPStatus* record) = 0;
  virtual int Idle() = 0;
  virtual void Debug(const char* keywords) = 0;
};
