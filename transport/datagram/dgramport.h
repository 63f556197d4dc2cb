// The datagram calls over link handles that the server's listener uses: requests read straight
// from a listening datagram link (outside any packet sequence), replies sent through it, and the
// peer of a new session link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/link/qvp.h"

// The link's destination := address (the address is marked to send from this link's socket),
// its receive Legacy state := seed, then the link is reset: 0, or 1027 for a bad handle.
int QVPSetNetAddr(tLinkCB link, tQVNetAddr* address, uint32_t seed);
// The text of an address as the link formats it (null: the link's own peer): 0 or 1027.
int QVPNetAddrToStr(tLinkCB link, const tQVNetAddr* address, char* text, size_t room);

// Reads one received datagram of a listening link as a request: a protocol-1 packet (7-byte
// header) whose byte-sum check matches gives its command as *code, its payload in host order in
// record (kQVPRecordSize bytes, cleared first) and its sender (peer session word 0). *code 0 when
// nothing waits or the check fails (*badCheck then holds the command, else -1); *taken tells
// whether a datagram was read at all. The datagram's buffer is released. 0, 1027 for a bad
// handle, or the data link's receive error.
int QVPGetDatagramRequest(tLinkCB link, uint8_t* record, int* code, tQVNetAddr* sender,
                          int* badCheck, bool* taken);
// Sends a reply of code (length bytes of the record in host order) through a listening link to
// address as one protocol-1 packet (identification := the address's peer session word, sequence
// 0): 0, 1027, or the send's error (1105 counts as sent).
int QVPSendDatagramReply(tLinkCB link, tQVNetAddr* address, int code, const uint8_t* reply,
                         uint32_t length);
// Reads a request datagram (7-byte header and payload) as QVPGetDatagramRequest does: true with
// the command and the record in host order when the check matches.
bool ReadDatagramRequest(const uint8_t* datagram, uint32_t length, uint8_t* record, int* code);
