// Seam: what the post office takes from the transports before they are built.
//
// The transports install their routine at start-up; until then a link has no connection text.
#pragma once

#include <cstdint>

// Room callers give for a connection text, terminator included.
constexpr int kProtocolTextSize = 32;

// The connection text of a link (the protocol name, or the port type with the modem speed),
// NUL-terminated in out (kProtocolTextSize bytes). "" until the transports install theirs.
void QVPGetProtocolText(uint32_t link, char* out);

using tQVPProtocolTextProc = void (*)(uint32_t link, char* out);
// Installs the routine behind QVPGetProtocolText; null restores the default.
void TransportSetProtocolTextProc(tQVPProtocolTextProc proc);
// True once a routine is installed (the default answers otherwise).
bool TransportProtocolTextProcInstalled();

// Room callers give for a client address, terminator included.
constexpr int kClientAddressSize = 81;

// The peer address of a link from its status (QVPStatus), NUL-terminated in out
// (kClientAddressSize bytes). "" until the transports install theirs.
void QVPGetAddressText(uint32_t link, char* out);

using tQVPAddressTextProc = void (*)(uint32_t link, char* out);
// Installs the routine behind QVPGetAddressText; null restores the default.
void TransportSetAddressTextProc(tQVPAddressTextProc proc);
// True once a routine is installed (the default answers otherwise).
bool TransportAddressTextProcInstalled();

// The payload size of the link's packets (QVPPacketSize): the room of one reply's data. 0 (an
// invalid link) until the transports install theirs.
uint32_t SessionPacketSize(uint32_t link);

using tPacketSizeProc = uint32_t (*)(uint32_t link);
// Installs the routine behind SessionPacketSize; null restores the default.
void TransportSetPacketSizeProc(tPacketSizeProc proc);
// True once a routine is installed (the default answers otherwise).
bool TransportPacketSizeProcInstalled();
