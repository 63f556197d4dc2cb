// The gateway client's half of the key exchange. A peer that was asked for the new key exchange
// (the connection document does not turn it off) offers its link ciphers and its RSA public key
// on form -9 before the login. The run takes only the CAST cipher: a peer that does not offer it
// ends the run (1109), never falling back to a weaker link. The peer's key is checked against the
// fingerprint pinned for the gateway (the scan services' peerKey: without one every key is
// refused); then 128 random bytes sealed with the key go back with the choice, the peer answers
// its own 128 bytes, and the two halves combined become the link's keys. The login's challenge
// follows on the enciphered link.
//
// Everything on form -9 is outside input: a value longer than its buffer or of another type is
// not taken (the exchange then fails with 1109).
//
// Threads: the session task of the run.
#pragma once

#include <cstdint>

struct tGCB;

constexpr int16_t kGWKeyFormID = -9;
constexpr int kGWNoCipher = 1109;

// One object-data reply of form -9 (kQVPRecordSize bytes, host order): 0 while the exchange goes
// on or once it is done; else the error the run ends with.
int GWKeyExchangeData(tGCB* gcb, const uint8_t* reply);
// True once the combined key is installed on the link.
bool GWKeyExchangeDone(const tGCB* gcb);
// Frees the exchange's state (wiped).
void GWKeyExchangeFree(tGCB* gcb);
