/*
 * Prints what the store holds open and checks the bookkeeping behind it. The listings walk the
 * sessions' object lists, recount the references to an object or open-file record, and show the
 * result against the stored refCount, so a leaked or lost reference becomes visible. The counting
 * helpers change nothing, though the one for file records also prints a line for an object whose
 * parent link is inconsistent. CheckCBs looks at the open-file table alone and uses ReportCBErrs
 * to avoid repeating itself from call to call.
 */
#include "store/diag/opendiag.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/time/zqdatetext.h"
#include "base/time/zqtime.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"
#include "task/zqtask.h"
#include "zqfile/file/cffile.h"

int32_t ReportCBErrs = 1;

namespace {

// Indexed by the session state, so the order must follow the state values.
const char* const kStateNames[] = {"Idle",      "GateHold", "Connected", "Gateway",
                                   "ConnHold",  "ConnCLUI", "LoggedIn",  "LogoutWarn"};

const char* StateName(int16_t state) {
  return state >= 0 && state < 8 ? kStateNames[state] : "";
}

const char* LockWaitName(int16_t kind) {
  switch (kind) {
    case 1: return "shared";
    case 2: return "append";
    case 3: return "exclusive";
    default: return "unknown";
  }
}

// A year of seconds: what a session without a nearer limit has left.
constexpr uint32_t kYearSecs = 31536000;

}  // namespace

// Both terms can apply across a walk: an object that is in the list and is the parent of two
// others there adds up to 3.
int32_t AddOCBRefs(const tOCB* at, const tOCB* ocb) {
  return (at == ocb ? 1 : 0) + (at->parent == ocb ? 1 : 0);
}

int32_t CountOCBRefs(const tOCB* ocb, const tSessionRec* session) {
  if (session == nullptr) return 0;
  int32_t count = 0;
  for (const tOCB* list : {session->openList, session->ocbQueue})
    for (const tOCB* at = list; at != nullptr; at = at->next) count += AddOCBRefs(at, ocb);
  return count;
}

void DumpOCBs(const tOCB* first, const tSessionRec* session) {
  // The current session stands in for a missing one; if there is none either, the count check
  // below is skipped.
  if (session == nullptr) session = sgd;
  const tOCB* last = nullptr;
  for (const tOCB* ocb = first; ocb != nullptr; ocb = ocb->next) {
    char rights[24] = {};
    ACLtoStr(ocb->access, rights);
    ZQprintf(" %-3d %-8s %#-22s %-15s %d ", int(ocb->clientObjID),
             ObjDiagName(uint32_t(ocb->objType)), ocb->name, rights, int(ocb->refCount));
    if (ocb->ofr != nullptr) {
      ZQprintf("%u,%lu,%#s\n", unsigned(uint16_t(ocb->ofr->link.link.volume)),
               static_cast<unsigned long>(uint32_t(ocb->ofr->link.link.dirID)),
               ocb->ofr->link.link.name);
    } else {
      ZQprintf("\n");
    }
    if (session != nullptr) {
      const int32_t counted = CountOCBRefs(ocb, session);
      if (counted != ocb->refCount)
        ZQprintf(" OCB has refCount=%d, should be %d\n", int(ocb->refCount), int(counted));
    }
    // Remembers the tail so that the prev links can be followed back. In an intact list the
    // reverse line shows the same IDs in opposite order; a difference points to a broken link.
    last = ocb;
  }
  ZQprintf(" Reverse list: ");
  for (const tOCB* ocb = last; ocb != nullptr; ocb = ocb->prev)
    ZQprintf("%u ", unsigned(ocb->clientObjID));
  ZQprintf("\n");
}

void ShowLogged(int32_t networkOnly) {
  ZQprintf("%u Sessions:\n", unsigned(MaxSessions));
  uint32_t now = 0;
  ZQGetDateTime(&now);
  for (int32_t i = 0; i < MaxSessions; ++i) {
    // Fetched anew on each turn, because the table may have changed during the yield at the end of
    // the previous one.
    const tSessionRec* s = Sessions != nullptr ? Sessions[i] : nullptr;
    if (s == nullptr) continue;
    char line[300] = {};
    int32_t resets = 0;
    bool skip = false;
    switch (s->lineKind) {
      case 0: {
        const char* kind = s->direct ? "Direct" : s->portType == 18 ? "ISDN" : "Modem";
        ZQsnprintf(line, int32_t(sizeof line) - 1, "%s [%#s]", kind, s->lineName);
        if (!s->direct) resets = s->lineResets;
        break;
      }
      case 1: break;
      case 2:
        if (networkOnly) skip = true;
        else std::strcpy(line, s->portType == 15 ? "Local" : "LAN");
        break;
      case 3: std::strcpy(line, "Communications Toolbox"); break;
      case 4:
        std::strcpy(line, "Modem (Comm Toolbox)");
        resets = s->lineResets;
        break;
      default: break;
    }
    if (skip) continue;
    ZQprintf("%-3d: %-32s %s %-10s", int(s->sessNum), line, s->cmdLineSession ? "CLUI" : "    ",
             StateName(s->state));
    if (resets > 0) ZQprintf("No Reset (%u tries)", unsigned(resets));
    // Before login there is no user to show, so the line ends here.
    if (s->state < kSessLoggedIn) {
      ZQprintf("\n");
    } else {
      uint32_t left = kYearSecs;
      // The subtraction is unsigned and is made only when the end lies ahead, so it cannot wrap.
      // An end 600 seconds away shows 600; one further off than a year shows 31536000.
      if (s->allowanceEnd > now && s->allowanceEnd - now < kYearSecs) left = s->allowanceEnd - now;
      ZQprintf(" '%#s' [%lus]\n", s->userID, static_cast<unsigned long>(left));
    }
    if (s->lockWait != 0) {
      ZQprintf("     Waiting for %s lock on file: [%u,%04hX,%08lX,'%#s']\n",
               LockWaitName(s->lockWait), unsigned(s->lockWaitType),
               static_cast<unsigned short>(s->lockWaitVolume),
               static_cast<unsigned long>(uint32_t(s->lockWaitDirID)), s->lockWaitName);
    }
    // The session pointer is not used after this yield, since the session may end while other
    // tasks run.
    if (!networkOnly) GiveUpCPU();
  }
  if (networkOnly)
    ZQprintf("%u Network sessions\n", unsigned(uint16_t(SysProfile.networkSessions)));
}

int32_t AddOFRRefs(const tOCB* ocb, const _OFR* record, const tSessionRec* session) {
  // An object keeps its parent's file record beside the parent itself, and the two must agree.
  // DumpOFT comes through here for each record it lists, so one inconsistent object can be
  // reported several times in a listing.
  if (ocb->parent != nullptr && ocb->parent->ofr != ocb->parentOFR) {
    ZQprintf("Sess %u ObjID %u has bad ParentOFR\n", unsigned(session->sessNum),
             unsigned(ocb->clientObjID));
  }
  return ocb->ofr == record ? 1 : 0;
}

int32_t CountFIDRefs(const _OFR* record, const tSessionRec* session) {
  if (session == nullptr) return 0;
  int32_t count = 0;
  for (const tOCB* list : {session->openList, session->ocbQueue})
    for (const tOCB* at = list; at != nullptr; at = at->next)
      count += AddOFRRefs(at, record, session);
  return count;
}

void DumpOFT() {
  int32_t printed = 0;
  for (uint32_t slot = 0; OFT != nullptr && slot < NumOFR; ++slot) {
    _OFR* r = OFT[slot];
    // A busy record is in the middle of being opened or closed, so its fields and counts need not
    // agree yet.
    if (r == nullptr || r->busy) continue;
    int32_t counted = 0;
    // Adds up the references from all sessions; the sum is printed in parentheses beside the
    // stored refCount, for the reader to compare.
    for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i)
      counted += CountFIDRefs(r, Sessions[i]);
    Str255 name = {0};
    // The name comes from the open file if it can give one, else from the link the record was
    // opened by.
    if (r->file == nullptr || r->file->GetFileName(name) != 0 || name[0] == 0)
      std::memcpy(name, r->link.link.name, sizeof r->link.link.name);
    char owner[256] = {};
    // Without an exclusive holder the owner stays empty and the listing shows "ex=0()".
    if (r->exclCount > 0 && r->exclOwner != 0) ZQTaskGetUserText(r->exclOwner, owner, sizeof owner);
    ZQprintf("%3d %4ld %3d refs (%3d) sh=%d, ex=%d(%s) %#s\n", int(slot),
             long(r->link.link.dirID), int(r->refCount), int(counted), int(r->sharedCount),
             int(r->exclCount), owner, name);
    ++printed;
    GiveUpCPU();
  }
  ZQprintf("Number of open files: %d\n", int(printed));
  ZQprintf("Total Opens  = %lu\n", static_cast<unsigned long>(Statistics.opens));
  ZQprintf("Total Closes = %lu\n", static_cast<unsigned long>(Statistics.closes));
}

int32_t CheckCBs() {
  int32_t problems = 0;
  for (uint32_t slot = 0; OFT != nullptr && slot < NumOFR; ++slot) {
    const _OFR* r = OFT[slot];
    if (r == nullptr || r->busy) continue;
    // A record stores its own table index, which must match the slot it is found in. A record
    // failing this test and the next counts as two problems.
    if (r->slot != int32_t(slot)) {
      ++problems;
      if (ReportCBErrs == 1) Report("OFT[%d] has bad self-ref=%d", int(slot), int(r->slot));
    }
    if (r->refCount <= 0) {
      ++problems;
      if (ReportCBErrs == 1) Report("OFT[%d] has refcount=%d", int(slot), int(r->refCount));
    }
  }
  // Reached with the flag at 0 only after an earlier call found problems. Three calls finding 2, 2
  // and 0 problems report the two, then nothing, then "CBs now OK"; the return value is the true
  // number each time.
  if (problems == 0 && ReportCBErrs == 0) Report("CBs now OK");
  ReportCBErrs = problems == 0 ? 1 : 0;
  return problems;
}

char* SecsToStr(char* dest, uint32_t seconds) {
  if (seconds == 0) {
    std::strcpy(dest, "Never");
    return dest;
  }
  char date[256] = {};
  char time[256] = {};
  ZQDateString(seconds, kZQShortDate, date);
  ZQTimeString(seconds, 1, time);
  // The limit matches the 256 bytes dest must hold; date and time could together be longer.
  ZQsnprintf(dest, 255, "%s %s", date, time);
  return dest;
}
