/*
 * Builds links from a table that maps each port type to its factory functions. QVPOpen and
 * QVPGetNewConnecion both let MakeBlock create and attach the data link and session, then open the
 * session, and register the block last, so a handle never refers to a link whose open failed.
 * Until registration a unique_ptr owns the block, which lets each error return simply leave.
 */
#include "transport/link/qvpopen.h"

#include <map>
#include <memory>
#include <new>

#include "base/shell/zqshell.h"
#include "transport/link/qvpconst.h"
#include "transport/link/qvpevents.h"

int32_t QVPGenerateEvents = 0;

namespace {

// A function-local static is built on first use, so entries can be installed even while other
// globals are still being initialised.
std::map<tPortIOType, const tQVPPortClasses*>& PortTable() {
  static std::map<tPortIOType, const tQVPPortClasses*> table;
  return table;
}

void ReadEventSwitch() {
  // The static is initialised once per process, so later changes to the setting have no effect.
  // Each QVPOpen still applies the value again and so overrides an earlier QVPSetEventGeneration.
  static const int32_t fromIni =
      static_cast<int32_t>(ZQGetPrivateProfileInt("DEBUG", "QVPEvents", 0));
  QVPGenerateEvents = fromIni;
  QVPSetEventGeneration(fromIni != 0);
}

// Builds a block with the port type's data link and session, configured and attached.
int MakeBlock(const tQVPPortClasses& classes, tPortIOType type, const tCfgRec& cfg,
              tQVPWaitFn xmitCallBack, uint32_t answer, std::unique_ptr<CQVP>& block) {
  block.reset(new (std::nothrow) CQVP);
  if (!block) return kQVPErrNoMemory;
  CDLink* link = classes.makeLink != nullptr ? classes.makeLink(type) : nullptr;
  // Stored in the block before the checks below, so that an early return leaves it to the caller's
  // block to dispose of.
  block->link = link;
  block->session = classes.makeSession != nullptr ? classes.makeSession(type) : nullptr;
  if (link == nullptr) return kQVPErrNoMemory;
  if (int err = link->IDLink(xmitCallBack, &cfg, answer)) return err;
  if (block->session == nullptr) return kQVPErrNoMemory;
  return block->session->ISessQVP(link);
}

}  // namespace

void QVPSetPortClasses(tPortIOType type, const tQVPPortClasses* classes) {
  if (classes == nullptr) PortTable().erase(type);
  else PortTable()[type] = classes;
}

const tQVPPortClasses* QVPGetPortClasses(tPortIOType type) {
  auto it = PortTable().find(type);
  return it == PortTable().end() ? nullptr : it->second;
}

int QVPOpen(tLinkCB* link, tPortIOType type, const char* connText, const char* settingsText,
            const char* modemText, const char* dialScript, const char* spareText,
            tQVPWaitFn xmitCallBack, uint32_t answer) {
  // Cleared first, so every error return below leaves the caller with handle 0.
  if (link != nullptr) *link = 0;
  ReadEventSwitch();
  const tQVPPortClasses* classes = QVPGetPortClasses(type);
  if (classes == nullptr) return kQVPErrBadPortType;
  tCfgRec cfg{connText, settingsText, modemText, dialScript, spareText};
  std::unique_ptr<CQVP> block;
  if (int err = MakeBlock(*classes, type, cfg, xmitCallBack, answer, block)) return err;
  if (int err = block->session->Open(type, &cfg, answer)) return err;
  tLinkCB handle = QVPRegisterLink(block.release());
  if (handle == 0) return kQVPErrNoMemory;
  if (link != nullptr) *link = handle;
  return 0;
}

int QVPGetNewConnecion(tLinkCB* link, tLinkCB listening, tPortIOType type, const char* connText,
                       tQVPWaitFn xmitCallBack, uint32_t answer) {
  if (link != nullptr) *link = 0;
  CQVP* listener = nullptr;
  if (QVPCheckLink(listening, &listener) != tLinkCheck::kValid) return kQVPErrLinkFailed;
  const tQVPPortClasses* classes = type == 8 || type == 9 ? QVPGetPortClasses(type) : nullptr;
  if (classes == nullptr || classes->takeConnection == nullptr ||
      classes->openOnConnection == nullptr) {
    return kQVPErrBadPortType;
  }
  void* connection = nullptr;
  if (int err = classes->takeConnection(*listener, &connection)) return err;
  // No waiting connection is a success with handle 0, so callers must test the handle as well as
  // the result.
  if (connection == nullptr) return 0;
  tCfgRec cfg{connText, nullptr, nullptr, nullptr, nullptr};
  std::unique_ptr<CQVP> block;
  if (int err = MakeBlock(*classes, type, cfg, xmitCallBack, answer, block)) {
    // No session has seen the connection yet, so it is still this function's to destroy.
    if (classes->dropConnection != nullptr) classes->dropConnection(connection);
    return err;
  }
  // From this call on the session owns the connection, even on failure; dropping it here as well
  // would destroy it twice.
  if (int err = classes->openOnConnection(*block->session, connection)) return err;
  tLinkCB handle = QVPRegisterLink(block.release());
  if (handle == 0) return kQVPErrNoMemory;
  if (link != nullptr) *link = handle;
  return 0;
}
