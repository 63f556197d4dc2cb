/*
 * Drives a link from opening to closed and maps integer handles to the link objects a static table
 * owns. While opening or closed, Idle and Status go to the session; in between they go to the data
 * link, which is drained before the session is closed. Callers must keep polling both, since
 * Status makes the step to up and Idle the step to closed.
 */
#include "transport/link/qvp.h"

#include <deque>
#include <vector>

#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

CQVP::~CQVP() {
  if (link != nullptr) {
    link->RlsRcvBufs();
    delete link;
    link = nullptr;
  }
  if (session != nullptr) {
    session->ISessQVP(nullptr);
    delete session;
    session = nullptr;
  }
}

int CQVP::Idle() {
  switch (state) {
    case kUp:
      return link != nullptr ? link->Idle() : kQVPErrLinkFailed;
    case kClosing:
      // Output the driver holds back is pushed first, since TxDone may wait for it to leave.
      if (link != nullptr) link->PushOutput();
      // Draining ends when the window is empty, no link exists or time runs out: a close begun at
      // tick 1000 gives up at the first Idle from tick 1180 on.
      if (QVPTicks() - closeStart_ >= kCloseTicks || link == nullptr || link->TxDone()) {
        state = kClosed;
        if (session != nullptr) session->Close();
      } else {
        (void)link->Idle();
      }
      return 0;
    default: {  // opening or closed
      int err = session != nullptr ? session->Idle() : kQVPErrLinkFailed;
      return err == kQVPErrLinkFailed ? kQVPErrServerNotFound : err;
    }
  }
}

int CQVP::Status(uint32_t* flags, tQVPStatus* record) {
  uint32_t localFlags = 0;
  if (flags == nullptr) flags = &localFlags;
  int err;
  if (state == kOpening || state == kClosed) {
    err = session != nullptr ? session->Status(flags, record) : kQVPErrLinkFailed;
    if (err == 0 && (*flags & kQVPStatusUp) != 0 && state == kOpening) state = kUp;
  } else {
    err = link != nullptr ? link->Status(flags, record) : kQVPErrLinkFailed;
  }
  // While closing, a failing link still answers 0, as in Idle; the flags keep whatever the link
  // set.
  return state == kClosing ? 0 : err;
}

void CQVP::Debug(const char* keywords) {
  if (session != nullptr) session->Debug(keywords);
  if (link != nullptr) link->Debug(keywords);
}

int CQVP::Close() {
  state = kClosing;
  closeStart_ = QVPTicks();
  return 0;
}

namespace {

struct tLinkEntry {
  CQVP* qvp = nullptr;
  uint32_t signature = 0;  // handle ^ mask while live; dead marker ^ mask once disposed
  uint16_t generation = 0;
};

// The table of links; entries are reused oldest-disposed first, with a new generation.
struct tLinkTable {
  std::vector<tLinkEntry> entries;
  std::deque<uint32_t> freeIndexes;
};

tLinkTable& Table() {
  static tLinkTable table;
  return table;
}

constexpr uint32_t kMaxLinks = 0x10000;

}  // namespace

tLinkCB QVPRegisterLink(CQVP* qvp) {
  if (qvp == nullptr) return 0;
  tLinkTable& t = Table();
  uint32_t index;
  // Disposed entries rest until more than 64 are waiting or the table is full, so a stale handle
  // goes on answering kDisposed for longer.
  if (!t.freeIndexes.empty() && (t.entries.size() >= kMaxLinks || t.freeIndexes.size() > 64)) {
    index = t.freeIndexes.front();
    t.freeIndexes.pop_front();
  } else if (t.entries.size() < kMaxLinks) {
    index = static_cast<uint32_t>(t.entries.size());
    t.entries.emplace_back();
  } else {
    delete qvp;
    return 0;
  }
  tLinkEntry& e = t.entries[index];
  // Generation 0 is skipped on wrap, which keeps 0 free to mean failure: entry 5 first gives
  // handle 0x00010005 and, once reused, 0x00020005.
  e.generation = static_cast<uint16_t>(e.generation == 0xFFFF ? 1 : e.generation + 1);
  tLinkCB handle = (uint32_t{e.generation} << 16) | index;
  e.qvp = qvp;
  e.signature = handle ^ kLinkSignatureMask;
  return handle;
}

tLinkCheck QVPCheckLink(tLinkCB handle, CQVP** qvp) {
  if (qvp != nullptr) *qvp = nullptr;
  if (handle < 0xFFFF) return tLinkCheck::kInvalid;
  tLinkTable& t = Table();
  uint32_t index = handle & 0xFFFFu;
  if (index >= t.entries.size()) return tLinkCheck::kInvalid;
  const tLinkEntry& e = t.entries[index];
  // Once an entry is reused, its earlier handles fail here and turn from kDisposed to kInvalid.
  if ((handle >> 16) != e.generation) return tLinkCheck::kInvalid;
  if ((e.signature ^ kLinkSignatureMask) == handle && e.qvp != nullptr) {
    if (qvp != nullptr) *qvp = e.qvp;
    return tLinkCheck::kValid;
  }
  if ((e.signature ^ kLinkSignatureMask) == kLinkDeadMarker) return tLinkCheck::kDisposed;
  return tLinkCheck::kInvalid;
}

// The generation is not compared, so a stale handle yields the handle of whatever link holds the
// entry now.
uint32_t QVPLinkSignature(tLinkCB handle) {
  tLinkTable& t = Table();
  uint32_t index = handle & 0xFFFFu;
  if (index >= t.entries.size() || t.entries[index].signature == 0) return 0;
  return t.entries[index].signature ^ kLinkSignatureMask;
}

int QVPDisposeLink(tLinkCB handle) {
  CQVP* qvp = nullptr;
  if (QVPCheckLink(handle, &qvp) != tLinkCheck::kValid) return kQVPErrLinkFailed;
  tLinkTable& t = Table();
  tLinkEntry& e = t.entries[handle & 0xFFFFu];
  // The entry is marked and queued before the delete, so a lookup made while the block is being
  // destroyed already finds kDisposed.
  e.qvp = nullptr;
  e.signature = kLinkDeadMarker ^ kLinkSignatureMask;
  t.freeIndexes.push_back(handle & 0xFFFFu);
  delete qvp;
  return 0;
}
