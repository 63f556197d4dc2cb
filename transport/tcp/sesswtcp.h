// The session of TCP links (port types 8 and 9): a byte-stream session whose driver is the TCP
// driver, with the states of connecting (17), listening (22), close requested (23), closing (16)
// and closed (0). Connecting: 17 -> (connected; with a proxy, SOCKS4 granted) -> 25 -> 26 -> 18.
// Listening: 22 for its whole life. Accepted: adopted in state 18. Close: any state -> 23 -> 16
// -> 0, or 17/22 -> 16 -> 0 directly.
#pragma once

#include <cstdint>

#include "transport/link/qvpopen.h"
#include "transport/serial/sessmdm.h"

class CSerWTCP;

class CSessWTCP : public CSessMdm {
 public:
  int Open(tPortIOType portType, const tCfgRec* cfg, uint32_t answer) override;
  // An accepted connection: as the byte-stream session's short form, without a modem (a hang-up
  // would otherwise wait for a modem's answer that a socket never gives).
  int Open(CSerIO** driver, const tCfgRec* cfg) override;
  int Close() override;
  int Status(uint32_t* flags, tQVPStatus* record) override;
  int Idle() override;
  void Debug(const char* keywords) override { CSessMdm::Debug(keywords); }

  // The TCP driver (null before Open).
  CSerWTCP* TCPDriver() const;

 protected:
  // Port types 8 and 9: a new TCP driver.
  int NewDriver(tPortIOType portType, CSerIO** driver) override;
};

// The listening link's side of QVPGetNewConnecion for port types 8 and 9: takes one waiting
// connection from the listening link's TCP driver (a new CSerWTCP, 0 and null when none waits),
// opens a session on it (state 18) and drops one no session took.
int QVPTCPTakeConnection(CQVP& listening, void** connection);
int QVPTCPOpenOnConnection(CSessQVPBase& session, void* connection);
void QVPTCPDropConnection(void* connection);
// A new TCP session (null without memory).
CSessQVPBase* QVPNewTCPSession(tPortIOType type);
