/*
 * Runs a TCP link as a state machine on top of CSessMdm: Open chooses connecting or listening, and
 * repeated Idle calls poll the driver and move the state on. Close only starts the shutdown, so
 * Idle must still be called until the state is kMdmClosed. An accepted connection travels as an
 * untyped pointer from QVPTCPTakeConnection to QVPTCPOpenOnConnection or QVPTCPDropConnection.
 */
#include "transport/tcp/sesswtcp.h"

#include <new>

#include "transport/tcp/serwtcp.h"

CSerWTCP* CSessWTCP::TCPDriver() const { return driver_ != nullptr ? driver_->AsTCP() : nullptr; }

int CSessWTCP::NewDriver(tPortIOType portType, CSerIO** driver) {
  if (portType != 8 && portType != 9) return CSessMdm::NewDriver(portType, driver);
  *driver = new (std::nothrow) CSerWTCP();
  return 0;
}

int CSessWTCP::Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) {
  if (int err = CSessMdm::Open(portType, cfg, answer)) return err;
  CSerWTCP* tcp = TCPDriver();
  // Set after the base Open, replacing whatever state that left. Answering alone is not enough to
  // listen: the driver's TCPLISTEN must be nonzero too.
  state_ = answer != 0 && tcp != nullptr && tcp->Parms().listen != 0 ? kMdmListening
                                                                      : kMdmConnecting;
  return 0;
}

int CSessWTCP::Open(CSerIO** driver, const tCfgRec* cfg) {
  const int err = CSessMdm::Open(driver, cfg);
  SetModem(0);
  return err;
}

int CSessWTCP::Idle() {
  CSerWTCP* tcp = TCPDriver();
  switch (state_) {
    case kMdmConnecting: {
      if (tcp == nullptr) return 1072;
      if (int err = tcp->Idle()) return err;
      const int r = tcp->TCPStatus(kTCPConnect);
      // 1 means still in progress, so the state stays and the next Idle polls again.
      if (r == 1) return 0;
      if (r != 0) return r;
      if (Dial().modem != 0) state_ = kMdmReset;
      else if (ScriptText() != nullptr) state_ = kMdmScript;
      else state_ = kMdmConnReq;
      return 0;
    }
    case kMdmListening:
      return tcp != nullptr ? tcp->Idle() : 1072;
    case kMdmHangUpDone:
      return Close();
    case kMdmClosing:
      // Only 1 keeps the session waiting; an error or a missing driver also ends in kMdmClosed.
      if (tcp == nullptr || tcp->TCPStatus(kTCPClose) != 1) state_ = kMdmClosed;
      return 0;
    case kMdmClosed:
      return 0;
    default:
      return CSessMdm::Idle();
  }
}

int CSessWTCP::Close() {
  switch (state_) {
    case kMdmConnecting:
    case kMdmListening:
    case kMdmHangUpDone:
      // A half-close keeps the socket open, so kMdmClosing can wait for the peer's close.
      if (CSerWTCP* tcp = TCPDriver()) tcp->Close(1);
      state_ = kMdmClosing;
      return 0;
    case kMdmClosing:
      return 0;
    default:
      (void)CSessMdm::Close();
      // A TCP session without a modem goes to 23, so the next idle step half-closes.
      return 0;
  }
}

int CSessWTCP::Status(uint32_t* flags, tQVPStatus* record) { return StreamStatus(flags, record); }

CSessQVPBase* QVPNewTCPSession(tPortIOType) { return new (std::nothrow) CSessWTCP(); }

int QVPTCPTakeConnection(CQVP& listening, void** connection) {
  *connection = nullptr;
  auto* session = dynamic_cast<CSessWTCP*>(listening.session);
  CSerWTCP* tcp = session != nullptr ? session->TCPDriver() : nullptr;
  if (tcp == nullptr) return 1027;
  CSerIO* driver = nullptr;
  if (int err = tcp->GetNewConnection(&driver)) return err;
  *connection = driver;
  return 0;
}

int QVPTCPOpenOnConnection(CSessQVPBase& session, void* connection) {
  // Must cast to CSerIO, the type the pointer had when QVPTCPTakeConnection stored it.
  auto* driver = static_cast<CSerIO*>(connection);
  auto* tcp = dynamic_cast<CSessWTCP*>(&session);
  if (tcp == nullptr) {
    // Deleted here, so the caller must not drop the same pointer after this error.
    delete driver;
    return 1072;
  }
  return tcp->Open(&driver, nullptr);
}

void QVPTCPDropConnection(void* connection) { delete static_cast<CSerIO*>(connection); }
