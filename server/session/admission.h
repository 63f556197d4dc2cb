// Who gets a network session before login. The server has few network sessions (two by
// default), and a connection that has not logged in must never keep the owner out:
// - a connection must log in within kHandshakeTicks of its accept, or it is hung up (a caller on
//   the command-line port, who types the login by hand, keeps the session's own time-out);
// - one address holds at most one connection that has not logged in: a new connection from it
//   takes the place of its older one;
// - when no network session is free and some hold connections that have not logged in, a new
//   connection takes the place of the oldest of them.
// A connection is never displaced within kHandshakeGraceTicks of its accept: a newcomer that
// finds only such connections in its way is refused. So a stranger who reconnects without pause
// cannot hang up a login still in its handshake, which takes well under that time.
//
// The choice itself is a pure function of the sessions' state (tested alone); the listener
// (server/session/dispatch.cpp) keeps that state and acts on the choice.
#pragma once

#include <cstdint>

// Ticks (1/60 s) from the accept within which a connection must log in.
constexpr uint32_t kHandshakeTicks = 10 * 60;
// Ticks from the accept during which a connection is never displaced by a newcomer.
constexpr uint32_t kHandshakeGraceTicks = 3 * 60;

// A network session as the choice sees it.
struct tAdmitSlot {
  bool free = false;      // waiting for a call, and promised to no connection
  bool preLogin = false;  // holds a connection that has not logged in (and is not hung up)
  uint32_t acceptedTick = 0;  // when that connection was accepted
  const char* address = "";   // where it comes from
};

enum tAdmitAction : int {
  kAdmitTake,        // the free session slot takes the connection
  kAdmitDisplace,    // slot's connection is hung up; the newcomer gets the session after it
  kAdmitRefuseAddress,  // the address has a connection in its handshake already
  kAdmitRefuseFull,     // every session is busy
};

struct tAdmitChoice {
  tAdmitAction action = kAdmitRefuseFull;
  int slot = -1;
};

// What to do with a new connection from address at tick now, given the network sessions.
tAdmitChoice ChooseAdmission(const tAdmitSlot* slots, int count, const char* address,
                             uint32_t now);
// Whether a connection accepted at acceptedTick has run out of time for its handshake at now.
bool HandshakeExpired(uint32_t acceptedTick, uint32_t now);
