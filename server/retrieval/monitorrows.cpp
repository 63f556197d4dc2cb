#include "server/retrieval/monitorrows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messaging/delivery/systask.h"
#include "messaging/gateways/gwrun.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "seams/server/engineseam.h"
#include "server/session/engine.h"
#include "server/session/session.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "transport/link/droot.h"
#include "transport/port/portapi.h"

namespace {

// Row offsets (from the start of the record).
constexpr size_t kCode = 8;
constexpr size_t kLinkStatus = 9;
constexpr size_t kSessNumber = 10;
constexpr size_t kActivity = 14;
constexpr size_t kKind = 15;
constexpr size_t kFlags = 16;
constexpr size_t kFirstText = 18;
constexpr size_t kSecondText = 42;
constexpr size_t kThirdText = 58;
constexpr size_t kObjectList = 90;
constexpr size_t kTaskName = 16;
constexpr size_t kTaskText = 48;
constexpr size_t kTaskFigures = 112;

// Connection kinds beside serial (0) and network (2).
constexpr int16_t kConnCTB = 3;
constexpr int16_t kConnCTBSerial = 4;
// The connection code of a row that has no other.
constexpr uint8_t kCodeOther = 90;
// The idle activity code.
constexpr uint8_t kIdleActivity = 6;
// Object types as the rows show them: the mailbox, and the queued mark.
constexpr uint8_t kMailboxType = 24;
constexpr uint8_t kQueuedBit = 0x80;
// The session's own mailbox is client object 2: the rows leave it out.
constexpr int32_t kOwnMailboxID = 2;
constexpr size_t kMostObjects = 24;
// Rows of the system tasks, the mirroring task's among them (it is never started).
constexpr int32_t kSystemRows = 5;
constexpr int32_t kFixedRows = 6;

void PutText(uint8_t* record, size_t at, const uint8_t* text, size_t most) {
  const size_t length = std::min<size_t>(text[0], most);
  record[at] = uint8_t(length);
  std::memcpy(record + at + 1, text + 1, length);
}

void PutCText(uint8_t* record, size_t at, const char* text, size_t most) {
  const size_t length = std::min(std::strlen(text), most);
  record[at] = uint8_t(length);
  std::memcpy(record + at + 1, text, length);
}

void Put16(uint8_t* record, size_t at, uint16_t value) { std::memcpy(record + at, &value, 2); }

bool LoggedIn(const tSessionRec* session) {
  return session->state == kSessLoggedIn || session->state == kSessLogoutWarning;
}

bool Serial(const tSessionRec* session) {
  return session->lineKind == kCfgSerial || session->lineKind == kConnCTBSerial;
}

uint8_t ConnectionCode(const tSessionRec* session) {
  if (Serial(session)) return session->sessionFile != nullptr ? 2 : 1;
  if (session->lineKind == kConnCTB) return 4;
  // A network session waiting for a call has no link yet.
  if (session->lineKind == kCfgNetwork && session->state >= kSessConnected &&
      session->qvpLink != 0) {
    switch (session->portType) {
      case 1: return 3;    // AppleTalk
      case 5: return 5;    // IPX
      case 8: return 6;    // TCP
      case 15: return 2;   // local pipe stream
      case 19: return 19;  // UDP
      default: return 8;
    }
  }
  return kCodeOther;
}

uint8_t LinkStatus(const tSessionRec* session) {
  if (!Serial(session) && session->lineKind != kConnCTB) return 0;
  if (session->qvpLink == 0) return 0;
  uint32_t state = 0;
  tQVPStatus status;
  if (QVPStatus(tLinkCB(session->qvpLink), &state, &status) != 0) return 0;
  return uint8_t(status.state);
}

uint16_t RowFlags(const tSessionRec* session) {
  uint16_t flags = 0;
  const bool fileOrNetwork = session->sessionFile != nullptr || session->lineKind == kCfgNetwork;
  const bool held = fileOrNetwork ? session->state == kSessConnHold
                                  : session->state >= 2 && session->state <= 4;
  if (held) flags |= 0x40;
  if (session->state == kSessLogoutWarning) flags |= 0x20;
  if (session->gatewaySession != 0) flags |= 0x10;
  if (LoggedIn(session)) {
    if (session->clientKind == 3) flags |= 0x08;
    if (session->clientKind == 2) flags |= 0x80;
    flags |= uint16_t((session->clientKind & 0x1F) << 11);
  }
  return flags;
}

bool IsOwnMailbox(const tSessionRec* session, const tOCB* ocb) {
  return session->mailbox != nullptr && ocb->ofr != nullptr && ocb->ofr == session->mailbox->ofr;
}

// The name of the object the user works on: the head of the retrieval queue (its parent when it
// is an information object), else the first open object.
const uint8_t* WorkingName(const tSessionRec* session) {
  const tOCB* ocb = session->ocbQueue;
  if (ocb != nullptr && ocb->objType == kObjSysInfo && ocb->parent != nullptr) ocb = ocb->parent;
  if (ocb == nullptr) ocb = session->openList;
  return ocb == nullptr ? nullptr : ocb->name;
}

void PutObjectList(const tSessionRec* session, uint8_t* record) {
  size_t count = 0;
  auto add = [&](const tOCB* list, bool queued) {
    for (const tOCB* ocb = list; ocb != nullptr && count < kMostObjects; ocb = ocb->next) {
      if (ocb->clientObjID == kOwnMailboxID) continue;
      uint8_t type = IsOwnMailbox(session, ocb) ? kMailboxType : uint8_t(ocb->objType);
      if (queued) type |= kQueuedBit;
      record[kObjectList + 1 + count++] = type;
    }
  };
  if (session->gatewaySession != 0) {
    // A gateway's run shows what its client has open on the peer.
    uint8_t run[26] = {0};
    GWSessionObjectList(session, run);
    count = std::min<size_t>(run[0], kMostObjects);
    std::memcpy(record + kObjectList + 1, run + 1, count);
    record[kObjectList] = uint8_t(count);
    return;
  }
  add(session->ocbQueue, true);
  add(session->openList, false);
  record[kObjectList] = uint8_t(count);
}

void PutDisplayName(const tSessionRec* session, uint8_t* record, size_t at, size_t most) {
  if (session->userRec == nullptr) return;
  uint8_t name[256] = {};
  FormatName(*session->userRec, name, int32_t(most));
  PutText(record, at, name, most);
}

void SetDouble(uint8_t* record, int index, double value) {
  std::memcpy(record + kTaskFigures + 8 * size_t(index), &value, sizeof value);
}

// The ten figures of a task row from the kernel's statistics of the task.
void PutTaskFigures(uint32_t taskID, uint8_t* record) {
  tZQTaskTCBStats stats{};
  ZQTaskGetTCBStats(&stats, taskID);
  const double runs = stats.runs;
  SetDouble(record, 0, runs);
  SetDouble(record, 1, stats.msSinceReset == 0 ? 100.0 : (runs * 100 + 0.5) / stats.msSinceReset);
  SetDouble(record, 2, stats.cpuTime * 1000);
  SetDouble(record, 3, stats.longestRun);
  SetDouble(record, 4, stats.workerTime * 1000);
  SetDouble(record, 5, stats.dispatches == 0 ? 0 : stats.dispatchTime * 1000 / stats.dispatches);
  SetDouble(record, 6, stats.waitTime * 1000);
  SetDouble(record, 7, stats.busyWaits);
  SetDouble(record, 8, stats.dispatchTime * 1000);
  SetDouble(record, 9, stats.dispatches);
}

// The task row of a system task: its name from the kernel, the description of the row. The
// mirroring task is never started: its row has the description alone and zero figures.
void FillTaskRow(uint32_t taskID, const char* row, uint8_t* record) {
  record[kCode] = kCodeOther;
  record[kActivity] = kIdleActivity;
  if (taskID != 0) {
    char name[32] = {};
    ZQTaskGetUserText(taskID, name, sizeof name);
    PutCText(record, kTaskName, name, 31);
    PutTaskFigures(taskID, record);
  }
  PutCText(record, kTaskText, SystemTaskDescription(row), 63);
}

void FillSessionTaskRow(const tSessionRec* session, uint8_t* record) {
  record[kCode] = kCodeOther;
  Put16(record, kSessNumber, uint16_t(session->sessNum));
  record[kActivity] = LoggedIn(session) ? uint8_t(session->activity) : kIdleActivity;
  char name[32] = {};
  if (session->task != 0) ZQTaskGetUserText(session->task, name, sizeof name);
  PutCText(record, kTaskName, name, 31);
  if (LoggedIn(session)) PutDisplayName(session, record, kTaskText, 63);
  if (session->task != 0) PutTaskFigures(session->task, record);
}

// The session slots the task listing of the kind shows, from slot 1 on.
bool Listed(const tSessionRec* session, int32_t kind) {
  if (session == nullptr || kind == kTaskListSystem) return false;
  if (kind == kTaskListActive)
    return session->state != kSessIdle && session->state != kSessConnected;
  return true;
}

}  // namespace

const char* SystemTaskDescription(const char* name) {
  static const struct {
    const char* name;
    const char* text;
  } kTasks[] = {{"SysMon", "Network connection dispatcher"},
                {"SysWork", "Audit and message delivery"},
                {"SysUI", "User interface task"},
                {"SysStats", "Stats events I/O task"},
                {"SysJobs", "Background operations task"},
                {"MirrorTask", "Mirroring operations task"}};
  for (const auto& task : kTasks)
    if (std::strcmp(task.name, name) == 0) return task.text;
  return nullptr;
}

void FillSessionRow(const tSessionRec* session, uint8_t* record) {
  record[kCode] = ConnectionCode(session);
  record[kLinkStatus] = LinkStatus(session);
  Put16(record, kSessNumber, uint16_t(session->sessNum));
  record[kActivity] = LoggedIn(session) ? uint8_t(session->activity) : kIdleActivity;
  record[kKind] = 0;
  Put16(record, kFlags, RowFlags(session));
  if (session->userRec != nullptr && LoggedIn(session)) {
    PutDisplayName(session, record, kFirstText, 23);
    PutText(record, kSecondText, session->userID, 15);
    const uint8_t* name = WorkingName(session);
    if (name != nullptr) PutText(record, kThirdText, name, 31);
  } else if (Serial(session) && session->lineResets > 0 && session->state == kSessIdle) {
    PutCText(record, kFirstText, "** No reset ** ", 23);
    char tries[16];
    std::snprintf(tries, sizeof tries, "%u tries", unsigned(session->lineResets));
    PutCText(record, kSecondText, tries, 15);
  }
  PutObjectList(session, record);
}

int SendSessInfo(tOCB* ocb, int32_t* done) {
  *done = 0;
  if (ocb->retrPos < 0) ocb->retrPos = 0;
  if (Sessions == nullptr || ocb->retrPos >= MaxSessions) {
    *done = 1;
    return 0;
  }
  const int32_t slot = ocb->retrPos++;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTSessionInfo, slot);
  reply.bytes[kCode] = kCodeOther;
  reply.bytes[kActivity] = kIdleActivity;
  if (Sessions[slot] != nullptr) FillSessionRow(Sessions[slot], reply.bytes);
  return SendObjData(reply);
}

int SendTaskInfo(tOCB* ocb, int32_t kind, int32_t* done) {
  *done = 0;
  if (ocb->retrPos < 0) ocb->retrPos = 0;
  // The rows: the five system tasks, the mirroring task, the listed sessions from slot 1 on.
  int32_t row = ocb->retrPos;
  const int32_t lastFixed = kind == kTaskListSystem ? kSystemRows : kFixedRows;
  const tSessionRec* session = nullptr;
  if (row >= lastFixed) {
    // Row numbers past the fixed rows count the slots walked (skipped slots included).
    int32_t slot = row - kFixedRows + 1;
    while (Sessions != nullptr && slot < MaxSessions && !Listed(Sessions[slot], kind)) ++slot;
    if (kind == kTaskListSystem || Sessions == nullptr || slot >= MaxSessions) {
      ocb->retrPos = 0;
      *done = 1;
      return 0;
    }
    session = Sessions[slot];
    row = slot + kFixedRows - 1;
  }
  ocb->retrPos = row + 1;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTSessionInfo, row);
  reply.bytes[kKind] = uint8_t(kind);
  if (session != nullptr) {
    FillSessionTaskRow(session, reply.bytes);
  } else {
    static const struct {
      const uint32_t* id;
      const char* name;
    } kRows[kFixedRows] = {{&SysMonTaskID, "SysMon"},     {&SysWorkTaskID, "SysWork"},
                           {&SysUITaskID, "SysUI"},       {&SysStatsTaskID, "SysStats"},
                           {&SysJobsTaskID, "SysJobs"},   {nullptr, "MirrorTask"}};
    const auto& fixed = kRows[row];
    FillTaskRow(fixed.id == nullptr ? 0 : *fixed.id, fixed.name, reply.bytes);
  }
  return SendObjData(reply);
}
