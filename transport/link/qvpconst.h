// The fixed values of the link protocol that both ends share, and the error codes the links
// answer. Every constant the link layer chooses for itself is defined here and nowhere else.
#pragma once

#include <cstdint>

// ---- Error codes ----
constexpr int kQVPErrNoMemory = 1002;      // the pool block cannot be allocated
constexpr int kQVPErrBadKey = 1007;        // a key shorter than its cipher type needs
constexpr int kQVPErrNoSlot = 1012;        // no free transmit slot (no-wait transmit)
constexpr int kQVPErrLinkFailed = 1027;    // the link has failed, or a dead handle
constexpr int kQVPErrServerNotFound = 1044;  // a peer that never answered
constexpr int kQVPErrBadPortType = 1072;   // a port type without classes here
constexpr int kQVPErrBusy = 1105;          // the medium cannot take the packet now (not an error)
constexpr int kQVPErrBadCipher = 1109;     // a cipher type the link cannot apply

// ---- The Legacy stream cipher ----
// Its generator: state := state * kLegacyMultiplier + kLegacyAddend (mod 2^32). The multiplier is
// odd, so the generator runs through all 2^32 states.
constexpr uint32_t kLegacyMultiplier = 0x0019660Du;
constexpr uint32_t kLegacyAddend = 0x3C6EF35Fu;
// The state both directions of a byte-stream link start from, under which the connect request
// and its reply travel.
constexpr uint32_t kLegacyInitialState = 0x5A3C96E1u;
// Spreads the tick count into a link's first transmit state (odd).
constexpr uint32_t kLegacySeedSpread = 0x9E3779B1u;

// ---- Link control blocks ----
// A live block's signature is its handle XOR kLinkSignatureMask; a disposed one's is
// kLinkDeadMarker XOR the mask. Handles are at least 0x10000, so no live block carries the
// marker (which is below 0xFFFF).
constexpr uint32_t kLinkSignatureMask = 0x51E4A7C3u;
constexpr uint32_t kLinkDeadMarker = 0x0000DEADu;
