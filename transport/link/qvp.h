// The link control block: one session and one data link behind a link handle, with the link's
// life cycle (opening, up, closing, closed), and the table of live links by which handles are
// checked.
#pragma once

#include <cstdint>

#include "transport/link/dlinkbase.h"

// A link handle: the index of a table entry and that entry's generation (never below 0x10000).
using tLinkCB = uint32_t;

class CQVP : public CDRoot {
 public:
  // Link states.
  static constexpr int32_t kUp = 0;
  static constexpr int32_t kOpening = 1;
  static constexpr int32_t kClosing = -1;
  static constexpr int32_t kClosed = 2;
  // Ticks a close waits for the transmit window to drain.
  static constexpr uint32_t kCloseTicks = 180;

  CQVP() = default;
  // Releases the data link's receive buffers and destroys it, then detaches and destroys the
  // session.
  ~CQVP() override;

  int IQVP() { return 0; }
  // One idle step of the whole link, by state.
  int Idle();
  // Link state flags and, when asked, the status record.
  int Status(uint32_t* flags, tQVPStatus* record);
  // Hands trace keywords to the session, then to the data link.
  void Debug(const char* keywords);
  // Starts an orderly close; 0.
  int Close();

  CSessQVPBase* session = nullptr;  // owned
  CDLinkBase* link = nullptr;       // owned
  int32_t state = kOpening;

 private:
  uint32_t closeStart_ = 0;
};

// Handle checks.
enum class tLinkCheck { kValid, kInvalid, kDisposed };

// Enters a link control block (ownership passes to the table) and answers its handle, or 0 when
// the table is full (the block is then destroyed).
tLinkCB QVPRegisterLink(CQVP* qvp);
// The block behind a handle (null unless valid), told apart: valid, invalid, or disposed.
tLinkCheck QVPCheckLink(tLinkCB handle, CQVP** qvp);
// What the table entry a handle points at names (its signature with the mask taken off: the
// live handle of that entry, or the disposed marker), or 0 when there is no such entry.
uint32_t QVPLinkSignature(tLinkCB handle);
// Destroys the block behind a valid handle and marks its entry disposed: 0, or 1027.
int QVPDisposeLink(tLinkCB handle);
