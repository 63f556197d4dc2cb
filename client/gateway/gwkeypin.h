// The peers' server keys the gateways have met, pinned on first use: the file "GWKeys" in the
// server folder (private, rewritten whole) holds a line "<fingerprint> <account> <name>" for each
// gateway whose peer has shown its key, by the client ID of the gateway's account (a gateway
// renamed after its peer's login keeps it; the name is only shown). A gateway's first key exchange stores the fingerprint;
// every later one must show the same key, or the run ends (1109) and the console says so. An
// administrator who knows the peer's key changed removes the gateway's line (or the file).
//
// Threads: the task thread (the gateway's session task).
#pragma once

#include <cstdint>
#include <string>

// 0 when the file pins this fingerprint for the gateway's account, or pinned nothing for it and
// now does; 1109 when it pins another (or the account is 0); else the errno of the write. The
// name (length-prefixed) is written with its control characters as "?".
int GWPinPeerKey(const std::string& path, uint32_t account, const uint8_t* gatewayName,
                 const std::string& fingerprint);

// The pinning file's path (set by the server's wiring; null or empty: no key is accepted).
extern std::string (*gGWKeyPinPath)();
// Test seam: called before each write step of the file's rewrite.
extern void (*gGWKeyPinStep)();
