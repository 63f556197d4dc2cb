/*
 * Forwards three per-link queries to routines held in file-local pointers, one setter per pointer;
 * each query reads its pointer at call time, so a replacement takes effect from the next call.
 */
#include "seams/transport/transportseam.h"

#include <cstring>

namespace {
tQVPProtocolTextProc gProtocolText = nullptr;
}  // namespace

void QVPGetProtocolText(uint32_t link, char* out) {
  if (out == nullptr) return;
  // Emptied before the call, so a routine that writes nothing still leaves a valid string.
  out[0] = 0;
  if (gProtocolText != nullptr) {
    gProtocolText(link, out);
    out[kProtocolTextSize - 1] = 0;
  }
}

void TransportSetProtocolTextProc(tQVPProtocolTextProc proc) { gProtocolText = proc; }
bool TransportProtocolTextProcInstalled() { return gProtocolText != nullptr; }

namespace {
tQVPAddressTextProc gAddressText = nullptr;
}  // namespace

void QVPGetAddressText(uint32_t link, char* out) {
  if (out == nullptr) return;
  out[0] = 0;
  if (gAddressText != nullptr) {
    gAddressText(link, out);
    // Index 80 is the last byte, so at most 80 characters remain.
    out[kClientAddressSize - 1] = 0;
  }
}

void TransportSetAddressTextProc(tQVPAddressTextProc proc) { gAddressText = proc; }
bool TransportAddressTextProcInstalled() { return gAddressText != nullptr; }

namespace {
tPacketSizeProc gPacketSizeProc = nullptr;
}  // namespace

uint32_t SessionPacketSize(uint32_t link) {
  return gPacketSizeProc == nullptr ? 0 : gPacketSizeProc(link);
}

void TransportSetPacketSizeProc(tPacketSizeProc proc) { gPacketSizeProc = proc; }
bool TransportPacketSizeProcInstalled() { return gPacketSizeProc != nullptr; }
