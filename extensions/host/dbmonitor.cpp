/*
 * Answers the selectors of a built-in extension by routing them to transaction objects held in one
 * table keyed by transaction id. A new-transaction selector checks the current session's right,
 * makes the object for the form and returns the id that later selectors must carry; the end
 * selector destroys the object. Incoming parts change a transaction's state, and the display
 * classes then refill a queue that the next-part selector drains piece by piece. A service's own
 * transaction stores monitor data, which the monitor of that service finds through the same table
 * and copies into its queue. The table and the id counter are used without a lock, so calls must
 * stay on the task thread.
 */
#include "extensions/host/dbmonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "admin/batch/batch.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/svcvoice.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "store/retrieve/objdata.h"
#include "task/zqworker.h"

namespace {

// Owns the transactions: erasing an entry destroys its object, so pointers taken from the table
// are good only until the end selector for that id.
std::map<uint32_t, std::unique_ptr<CDBTrans>> gTransactions;
// Incremented before use, so the first transaction gets 1.
uint32_t gNextTransID = 0;

constexpr int32_t kAvailNone = 0;  // nothing, and nothing on the way
constexpr int32_t kAvailNothing = 1;
constexpr int32_t kAvailPart = 2;
constexpr uint32_t kMonitorFlags = 0x2;
// Parts of the server monitor and the telephony monitor.
constexpr int16_t kPartRefreshPeriod = 1300;
constexpr int16_t kPartRefreshNow = 1301;
constexpr int16_t kPartDigitFirst = 2000;
constexpr int16_t kPartDigitLast = 2009;
constexpr int16_t kPartStar = 3001;
constexpr int16_t kPartClear = 3002;
constexpr int16_t kPartHash = 3005;
constexpr int16_t kPartCallProgress = 41;
constexpr int16_t kPartCallEvent = 3000;
constexpr int16_t kPartCallEvent2 = 3004;
constexpr int16_t kPartTelephonyText = 4007;
constexpr size_t kNumberMost = 79;
// Parts of the server monitor beyond the refresh.
constexpr int16_t kPartSnapshotFirst = 1302;
constexpr int16_t kPartSnapshotLast = 1305;
constexpr int16_t kPartDisplayOption = 1523;
constexpr int16_t kPartWorkers = 2159;
constexpr int32_t kRefreshMinutesMost = 24 * 60;
constexpr int32_t kWorkersMost = 256;
constexpr uint32_t kTicksPerSecond = 60;
constexpr int16_t kConsoleReplyType = 32;
// The answer to a session that may not open the form's transaction.
constexpr int16_t kMonAccessDenied = 1030;
// The service's log lines.
constexpr int16_t kPartLogFirst = 3000;
// Part ids have a meaning per transaction class, not a global one. 3000 sends the collected number
// in the telephony monitor but is the first log part on the service side, and 1302 is a snapshot
// request in the server monitor but names the account in the monitor of a service.
constexpr int16_t kPartLogLast = 3007;

// Who may open a transaction of the form: the service side only the session of a service that
// logged in as one; the telephony monitor any session (its own calls); every other monitor form
// an administrator.
bool MayOpen(int16_t formID) {
  const tSessionRec* session = sgd;
  // With no current session everything is refused; the new-transaction selector relies on this
  // when it later reads sgd without a test.
  if (session == nullptr) return false;
  if (formID == kMonServiceSide)
    return (session->sessionFlags & 1) != 0 && IsServiceSessionKind(session->clientKind);
  if (formID == kMonTelephony) return true;
  // The profile is passed when the session has one loaded, otherwise null.
  return HasAdmin(session->userID, session->userProfile != nullptr ? &session->userProfile->profile
                                                                   : nullptr) != 0;
}

// A part's value as the block carries it.
std::vector<uint8_t> PartBytes(const tDBParamBlock* block) {
  // The block is packed: its fields are copied out before use.
  const void* data = block->area.part.data;
  const int32_t length = block->area.part.length;
  // A missing buffer or a length of zero or less counts as an empty part, so callers need to check
  // only the size of the vector.
  if (data == nullptr || length <= 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  // At most 65,536 bytes are taken; the rest of a longer part is ignored. The result is a copy and
  // stays valid after the block is gone.
  return std::vector<uint8_t>(bytes, bytes + (length < (1 << 16) ? length : (1 << 16)));
}

// Reads a number by the size of the part: four bytes or more give a 32-bit value from the first
// four, two or three give a sign-extended 16-bit value, fewer give 0. The bytes are in the
// machine's own order, and memcpy avoids an unaligned read.
int32_t NumberOf(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
  }
  if (bytes.size() >= 2) {
    int16_t v = 0;
    std::memcpy(&v, bytes.data(), 2);
    return v;
  }
  return 0;
}

// The service side of the session: the transaction bound to it.
CDBServGWTrans* ServiceSide(const tSessionRec* session, int32_t kind) {
  // A linear search, matching on the session pointer and on the session's present client kind. A
  // null session finds nothing, even if some side was made without one.
  for (auto& [id, trans] : gTransactions) {
    auto* side = dynamic_cast<CDBServGWTrans*>(trans.get());
    if (side != nullptr && side->Session() == session && session != nullptr &&
        session->clientKind == kind)
      return side;
  }
  return nullptr;
}

}  // namespace

// The defaults for selectors a class does not override. The service side, for example, has no
// next-part method of its own and so answers 1017 to it.
int16_t CDBTrans::DBObjAvail(tDBParamBlock*) { return kMonNotServed; }
int16_t CDBTrans::DBNextPart(tDBParamBlock*) { return kMonNotServed; }
int16_t CDBTrans::DBHandlePart(tDBParamBlock*) { return kMonNotServed; }
int16_t CDBTrans::DBGetStatus(tDBParamBlock*) { return kMonNotServed; }

int16_t CDBTrans::ServedStatus(tDBParamBlock* block, int16_t flags) const {
  block->area.status.availCode = 1;
  block->area.status.kind = formID_;
  block->area.status.transFlags = flags;
  return 0;
}

void CDBQueuedTrans::Queue(int16_t part, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied, so the caller's buffer may go away before the part is fetched.
  queued_.push_back({part, std::vector<uint8_t>(bytes, bytes + length)});
}

void CDBQueuedTrans::QueueText(int16_t part, const std::string& text) {
  Queue(part, text.data(), text.size());
}

void CDBQueuedTrans::QueueShort(int16_t part, int16_t value) {
  Queue(part, &value, sizeof value);
}

int16_t CDBQueuedTrans::DBObjAvail(tDBParamBlock* block) {
  block->area.avail.status = queued_.empty() ? kAvailNothing : kAvailPart;
  return 0;
}

int16_t CDBQueuedTrans::DBNextPart(tDBParamBlock* block) {
  tDBObjectGetNextPart& next = block->area.next;
  if (queued_.empty()) {
    next.partID = kMonPartEnd;
    next.length = 0;
    next.last = 1;
    return 0;
  }
  tPart& part = queued_.front();
  const int32_t asked = next.length;
  // The caller's length is the room in its buffer. A length of zero or less moves nothing and
  // leaves a non-empty part at the front of the queue.
  const int32_t room = asked > 0 ? asked : 0;
  // With 8,192 bytes of room or more a full monitor record goes in one call; with room for 1,000,
  // a part of 2,500 bytes goes as 1,000, 1,000 and 500, and the mark is set on the third.
  const int32_t length = room < int32_t(part.bytes.size()) ? room : int32_t(part.bytes.size());
  void* buffer = next.buffer;
  if (buffer != nullptr && length > 0) std::memcpy(buffer, part.bytes.data(), size_t(length));
  next.partID = part.id;
  next.length = length;
  // A part longer than the room goes in pieces; the last one carries the mark.
  const bool last = length == int32_t(part.bytes.size());
  next.last = last ? 1 : 0;
  if (last)
    queued_.erase(queued_.begin());
  else
    part.bytes.erase(part.bytes.begin(), part.bytes.begin() + length);
  // The reference to the front part is dead once the part is erased, which is why the id, the
  // length and the mark are written to the block first.
  return 0;
}

// The data is renewed only when the queue is empty, so a record being fetched in pieces is not
// replaced halfway by the timer. A period of 5 minutes is held as 300 seconds and compared as
// 18,000 ticks.
int16_t CServerMonTrans::DBObjAvail(tDBParamBlock* block) {
  // The monitor data again once the refresh period has passed.
  if (queued_.empty() && refreshSeconds_ > 0 &&
      ZQTickCount() - lastUpdate_ >= uint32_t(refreshSeconds_) * kTicksPerSecond)
    Update();
  return CDBQueuedTrans::DBObjAvail(block);
}

int16_t CServerMonTrans::DBHandlePart(tDBParamBlock* block) {
  const int16_t part = block->area.part.partID;
  const int32_t number = NumberOf(PartBytes(block));
  switch (part) {
    case kPartRefreshPeriod:
      // A period outside 1 to 1,440 minutes turns the timed refresh off. Setting a period does not
      // itself queue data; the next availability check does that once enough time has passed.
      refreshSeconds_ = number > 0 && number <= kRefreshMinutesMost ? number * 60 : 0;
      break;
    case kPartRefreshNow:
    case kPartSnapshotFirst: case kPartSnapshotFirst + 1: case kPartSnapshotFirst + 2:
    case kPartSnapshotLast:
      Update();
      break;
    case kPartDisplayOption:
      displayOption_ = number;
      break;
    case kPartWorkers:
      // A count outside 1 to 256 is ignored, and the part is still answered with 0. The range also
      // keeps the cast to 16 bits exact.
      if (number >= 1 && number <= kWorkersMost) oswSetWorkers(uint16_t(number));
      break;
    default:
      break;
  }
  return 0;
}

void CServerMonTrans::Update() {
  // Undelivered data is dropped, so the queue holds one record, the newest.
  queued_.clear();
  uint8_t records[kMonRecordSize];
  const int32_t used = UpdateQVKOMonData(records, int32_t(sizeof records));
  Queue(kMonPartData, records, size_t(used));
  // Requested refreshes pass here too, so each restarts the timed period.
  lastUpdate_ = ZQTickCount();
}

// The kind is fixed here, so the end selector can clear the binding under the same kind it was
// made with, whatever the session's kind is by then.
CDBServGWTrans::CDBServGWTrans(tSessionRec* session)
    : CDBTrans(kMonServiceSide), session_(session), kind_(session != nullptr ? session->clientKind : 0) {}

int16_t CDBServGWTrans::DBObjAvail(tDBParamBlock* block) {
  block->area.avail.status = kAvailNone;
  return 0;
}

int16_t CDBServGWTrans::DBHandlePart(tDBParamBlock* block) {
  const int16_t part = block->area.part.partID;
  const std::vector<uint8_t> bytes = PartBytes(block);
  // Part 20 has two meanings, so the kind is tested first: from the directory service it is a
  // login answer and is dispatched at once, from other kinds it is monitor data to be kept.
  if (part == kMonPartData && kind_ == kServiceDS) {
    DispatchDSAuthResult(bytes.data(), int32_t(bytes.size()));
    return 0;
  }
  if (part == kMonPartData) {
    // Two pieces are kept, each cut to 1,056 bytes; a further one is reported and dropped, and the
    // call still answers 0.
    if (pieces_.size() >= kMonPiecesKept) {
      ZQprintf("Too much monitor data\n");
      return 0;
    }
    pieces_.emplace_back(bytes.begin(), bytes.begin() + std::min(bytes.size(), kMonPieceSize));
    return 0;
  }
  if (part == kMonPartRelay) return 0;
  // Part 41 counts as call progress only from a voice service; from another kind it falls through
  // to the unknown-data line below.
  if (part == kPartCallProgress && kind_ == kServiceVoice) {
    DispatchVSCallProgress(*block);
    return 0;
  }
  if (part >= kPartLogFirst && part <= kPartLogLast) {
    ISLogPart(part, bytes.data(), int32_t(bytes.size()), Gateway());
    return 0;
  }
  // An empty length-prefixed string, printed as the user ID when the side has no session.
  const uint8_t none[1] = {0};
  ZQprintf("Unknown data received from Service %#s\n", session_ != nullptr ? session_->userID : none);
  return 0;
}

const tGatewayRec* CDBServGWTrans::Gateway() const {
  return session_ != nullptr ? FindGWR(session_->userID) : nullptr;
}

void CDBServGWTrans::AddRelayTrans(uint32_t transID) {
  // Keeps the list free of duplicates, so adding an id twice has no further effect.
  if (!IsARelayTrans(transID)) relays_.push_back(transID);
}

void CDBServGWTrans::RemRelayTrans(uint32_t transID) {
  relays_.erase(std::remove(relays_.begin(), relays_.end(), transID), relays_.end());
}

bool CDBServGWTrans::IsARelayTrans(uint32_t transID) const {
  return std::find(relays_.begin(), relays_.end(), transID) != relays_.end();
}

int32_t CDBServMonTrans::ServiceKind() const {
  switch (formID_) {
    case kMonVoice: return kServiceVoice;
    case kMonES: return kServiceES;
    case kMonDS: return kServiceDS;
    case kMonInternet: return kServiceInternet;
    // Forms without a service kind of their own give 0, which goes to the account lookup as it is.
    default: return 0;
  }
}

int16_t CDBServMonTrans::DBHandlePart(tDBParamBlock* block) {
  if (block->area.part.partID != kMonPartService) return 0;
  std::vector<uint8_t> bytes = PartBytes(block);
  uint8_t account[16] = {0};
  if (!bytes.empty()) {
    // The length byte comes from outside, so it is cut to the bytes that really follow it and to
    // the 15 the buffer holds. A part of 11 bytes whose first byte says 20 gives a name of 10
    // characters.
    account[0] = uint8_t(std::min<size_t>({bytes[0], bytes.size() - 1, 15}));
    std::memcpy(account + 1, bytes.data() + 1, account[0]);
  }
  queued_.clear();
  const std::string name(reinterpret_cast<const char*>(account + 1), account[0]);
  // The title is queued before the lookup, so a name that matches no service still gets its title
  // back, without data.
  QueueText(kMonPartTitle, name);
  const int32_t index = FindServiceByAccount(account, ServiceKind());
  if (index >= 0) {
    // Data needs both a service entry and an open service-side transaction for its session. The
    // pieces are copied into this queue, so that transaction may end before they are fetched.
    if (const CDBServGWTrans* side = ServiceSide(ServiceEntry(index).session, ServiceKind())) {
      for (const auto& piece : side->MonitorData()) Queue(kMonPartData, piece.data(), piece.size());
    }
  }
  return 0;
}

int16_t CDBCTIMonTrans::DBHandlePart(tDBParamBlock* block) {
  const int16_t part = block->area.part.partID;
  if (part >= kPartDigitFirst && part <= kPartDigitLast) {
    // Part 2007 adds the digit 7. The display then shows the whole number again, even if a call's
    // text had replaced it: with "12" collected and "Busy" shown, part 2003 brings up "123".
    number_ += char('0' + (part - kPartDigitFirst));
    text_ = number_;
  } else if (part == kPartStar) {
    number_ += '*';
    text_ = number_;
  } else if (part == kPartHash) {
    number_ += '#';
    text_ = number_;
  } else if (part == kPartClear) {
    // The indicator keeps its state; only the number and the text are cleared.
    number_.clear();
    text_.clear();
  } else if (part == kPartCallProgress) {
    const std::vector<uint8_t> bytes = PartBytes(block);
    tCallProgress progress;
    DecodeCallProgress(bytes.data(), int32_t(bytes.size()), &progress);
    text_.assign(reinterpret_cast<const char*>(progress.text + 1), progress.text[0]);
    // A state outside 2025 to 2028 is shown as off.
    status_ = progress.state >= kLEDOff && progress.state <= kLEDRed ? progress.state : kLEDOff;
  } else if (part == kMonPartText || part == kPartTelephonyText) {
    const std::vector<uint8_t> bytes = PartBytes(block);
    // A text value: the type word, then the text with its length byte.
    if (bytes.size() < 3) return 0;
    // The type word takes bytes 0 and 1 and the length byte is at index 2, so the text starts at
    // 3. The stated length is cut to the bytes present.
    text_.assign(reinterpret_cast<const char*>(bytes.data() + 3),
                 std::min<size_t>(bytes[2], bytes.size() - 3));
  } else if (part == kPartCallEvent || part == kPartCallEvent2) {
    // The number collected goes to the voice services as a telephony operation of this
    // transaction.
    uint8_t number[kNumberMost + 1] = {0};
    // A number longer than 79 characters is sent cut; the collected number itself is unchanged.
    number[0] = uint8_t(std::min<size_t>(number_.size(), kNumberMost));
    std::memcpy(number + 1, number_.data(), number[0]);
    // Part 3000 gives operation 0 and part 3004 gives operation 4. The transaction's id goes
    // along, and the early return leaves the display queue as it was.
    CTIUpdate(int16_t(part - kPartCallEvent), 0, nullptr, 0, number, transID_, 0);
    return 0;
  } else {
    return 0;
  }
  // Reached by the branches that changed the display. Replies not yet fetched are replaced, so the
  // session sees the latest text and status rather than each step.
  queued_.clear();
  QueueText(kMonPartText, text_);
  QueueShort(kMonPartStatus, status_);
  return 0;
}

int16_t CDBConsoleTrans::DBGetStatus(tDBParamBlock* block) {
  ServedStatus(block, 0);
  block->area.status.objectType = kConsoleReplyType;
  return 0;
}

void CDBConsoleTrans::AddLines(const std::vector<std::string>& lines) {
  // The title goes out only ahead of an empty queue, so lines added while earlier ones still wait
  // follow them without a second title.
  if (queued_.empty()) QueueText(kMonPartTitle, "Console");
  for (const std::string& line : lines) QueueText(6, line + "\r");
}

std::unique_ptr<CDBTrans> DBNewServMonTrans(int16_t formID) {
  switch (formID) {
    case kMonServer: return std::make_unique<CServerMonTrans>();
    case kMonRelay: return std::make_unique<CDBRelayTrans>();
    case kMonTelephony: return std::make_unique<CDBCTIMonTrans>();
    case kMonConsole: return std::make_unique<CDBConsoleTrans>();
    // The service side is tied to the session current at this moment, so this must run in that
    // session's own task.
    case kMonServiceSide: return std::make_unique<CDBServGWTrans>(sgd);
    default: return std::make_unique<CDBServMonTrans>(formID);
  }
}

CDBTrans* DBMonitorTrans(uint32_t transID) {
  const auto found = gTransactions.find(transID);
  return found != gTransactions.end() ? found->second.get() : nullptr;
}

int16_t DBServMonitorMain(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelInit:
      block->area.init.version = kDBInterfaceVersion;
      block->area.init.flags = kMonitorFlags;
      return 0;
    case kDBSelNewTrans: {
      const int16_t formID = block->area.newTrans.formID;
      // Checked before an id is taken, so a refused session leaves the table and the counter
      // untouched.
      if (!MayOpen(formID)) return kMonAccessDenied;
      uint32_t id = ++gNextTransID;
      // When the counter wraps, 0 is skipped, so no transaction is ever numbered 0.
      if (id == 0) id = ++gNextTransID;
      gTransactions[id] = DBNewServMonTrans(formID);
      // The telephony transaction must know its own id, because it passes it on when it sends a
      // number to the voice services.
      if (auto* telephony = dynamic_cast<CDBCTIMonTrans*>(gTransactions[id].get()))
        telephony->SetTransID(id);
      block->transID = id;
      // The service's own side is the transaction its session's answers go to.
      if (formID == kMonServiceSide)
        SetServiceGWTrans(sgd, sgd->clientKind, gTransactions[id].get());
      return 0;
    }
    case kDBSelEndTrans: {
      const uint32_t id = block->transID;
      const auto found = gTransactions.find(id);
      if (found == gTransactions.end()) return kMonNotServed;
      // The session's binding is a bare pointer to this object, so it is cleared before the erase
      // destroys the object.
      if (auto* side = dynamic_cast<CDBServGWTrans*>(found->second.get()))
        SetServiceGWTrans(side->Session(), side->Kind(), nullptr);
      gTransactions.erase(found);
      return 0;
    }
    default:
      break;
  }
  // The remaining selectors need an open transaction; an unknown id is answered before the
  // selector is looked at.
  CDBTrans* trans = DBMonitorTrans(block->transID);
  if (trans == nullptr) return kMonNotServed;
  switch (block->selector) {
    case kDBSelHandlePart: return trans->DBHandlePart(block);
    case kDBSelObjAvail: return trans->DBObjAvail(block);
    case kDBSelNextPart: return trans->DBNextPart(block);
    case kDBSelGetStatus: return trans->DBGetStatus(block);
    default: return kMonNotServed;
  }
}

int32_t UpdateQVKOMonData(uint8_t* out, int32_t room) {
  tFormPayload records(out, room);
  const auto text = [&](uint16_t field, const std::string& value) {
    uint8_t bytes[256];
    // The length byte can say 255 at most, so longer text is cut to fit the 256-byte buffer.
    bytes[0] = uint8_t(std::min<size_t>(value.size(), 255));
    std::memcpy(bytes + 1, value.data(), bytes[0]);
    (void)records.AddString(field, bytes, 255);
  };
  const auto count = [](double value) {
    // Tested before the cast, because converting a double above the int32_t range is undefined in
    // C++.
    return value > 2147483647.0 ? -1 : int32_t(value);
  };
  text(kMonFieldRunning, "Server is running as an normal application (not as a service).");
  (void)records.AddLong(kMonFieldSessions,
                        int32_t(gStats.busyNetSessions + gStats.busyOtherSessions));
  (void)records.AddLong(kMonFieldLogins, int32_t(gStats.logins));
  (void)records.AddLong(kMonFieldSwitches, count(gStats.taskStats.switches));
  (void)records.AddLong(kMonFieldLongestLoop, count(gStats.taskStats.longestLoop));
  (void)records.AddShort(kMonFieldLastError, kFVShort, gStats.lastErrorCode);
  (void)records.AddString(kMonFieldLastErrorText, gStats.lastErrorText, 79);
  (void)records.AddString(kMonFieldLastReport, gStats.lastReportText, 79);
  (void)records.AddLong(kMonFieldMemory, int32_t(UserMemLimit / 1024));
  (void)records.AddShort(kMonFieldMemoryLED, kFVShort, MemoryProtect != 0 ? kLEDRed : kLEDGreen);
  for (int32_t q = 0; q < kMTAQueues; ++q)
    (void)records.AddLong(uint16_t(kMonFieldMailQueues + q), MTAQCount[q]);
  (void)records.AddShort(kMonFieldBatchProgress, kFVShort, int16_t(GetBatchProgress()));
  // One line a volume: its number, name, size, free space, use and indicator.
  for (int32_t v = 0, shown = 0; v < VolTable.count && shown < kMonVolumesMost; ++v) {
    const tVolRec& volume = VolTable.entries[v];
    // Unnamed entries are skipped without using up a field. If entries 0 and 2 are named and 1 is
    // not, their lines go to fields 1100 and 1101 but still carry the volume numbers 0001 and
    // 0003.
    if (volume.name[0] == 0) continue;
    const uint64_t size = uint64_t(volume.size) * 1024, free = uint64_t(volume.freeKB) * 1024;
    // Free space is capped at the size, because the unsigned subtraction would otherwise wrap to a
    // huge value.
    const int32_t used = RatioPercent(size - std::min(free, size), size);
    char line[160];
    // The volume name is length-prefixed, so the precision bounds it to its length and to 31
    // characters.
    std::snprintf(line, sizeof line, "%04X %.*s %s %s free %d%%", unsigned(v + 1),
                  int(std::min<uint8_t>(volume.name[0], 31)),
                  reinterpret_cast<const char*>(volume.name + 1), SizeWithUnit(size).c_str(),
                  SizeWithUnit(free).c_str(), int(used));
    text(uint16_t(kMonFieldVolumes + shown), line);
    (void)records.AddShort(uint16_t(kMonFieldVolumeLEDs + shown), kFVShort, UpdateLED(used, true));
    // Advanced once for both fields, which keeps a volume's line and its indicator at the same
    // offset from 1100 and 1200.
    ++shown;
  }
  return records.Used();
}

void DBServMonitorEntry(tDBParamBlock* block) { block->rc = DBServMonitorMain(block); }

int16_t UpdateLED(int32_t percent, bool force) {
  if (percent >= 100) return kLEDRed;
  if (percent >= 90) return kLEDAmber;
  return force ? kLEDGreen : kLEDOff;
}

std::string SizeWithUnit(uint64_t bytes) {
  // Changing unit at ten of the next one keeps at least two digits, and the division drops the
  // remainder: 10,239 stays "10239 bytes", 10,240 becomes "10 KB" and 20,000,000 becomes "19 MB".
  constexpr uint64_t kK = 1024, kM = kK * 1024, kG = kM * 1024;
  char text[48];
  if (bytes < 10 * kK)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 10 * kM)
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes / kK));
  else if (bytes < 10 * kG)
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes / kM));
  else
    std::snprintf(text, sizeof text, "%llu GB", static_cast<unsigned long long>(bytes / kG));
  return text;
}

int32_t RatioPercent(uint64_t part, uint64_t whole) {
  constexpr uint64_t kMost = 2147483647u;
  if (part > kMost || whole > kMost) return -1;
  if (whole == 0) return 0;
  // The fraction is dropped, so 1 of 3 gives 33. The limit above keeps the product well within 64
  // bits, and the zero test avoids a division by zero.
  return int32_t(part * 100 / whole);
}

void DispatchVSCallProgress(const tDBParamBlock& block) {
  constexpr int32_t kProgressDataMost = 1024;
  // The block is packed: its fields are copied out before use.
  const void* data = block.area.part.data;
  const int32_t partLength = block.area.part.length;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A null buffer or a length of zero or less is decoded as an empty part.
  const int32_t length = bytes != nullptr && partLength > 0 ? partLength : 0;
  tCallProgress progress;
  DecodeCallProgress(bytes, length, &progress);
  tSessionRec* session =
      progress.sessionNumber >= 0 ? SessionByNumber(progress.sessionNumber) : nullptr;
  // Without a session to receive it, the progress is dropped silently.
  if (session == nullptr) return;
  // The call block, addressed to the session's telephony transaction, then the part's bytes.
  uint8_t message[kTaskMsgDataSize] = {0};
  tDBParamBlock forward = block;
  // The copy keeps the other fields of the service's block; the transaction id is replaced by the
  // token, so the receiving session finds its own transaction.
  forward.transID = progress.token;
  constexpr int32_t kRoom = int32_t(kTaskMsgDataSize - sizeof forward);
  // The smallest of three limits: the bytes the part has, 1,024, and what the fixed-size message
  // has left after the block. The copy below therefore cannot run past the message.
  const int32_t copied = std::min({length, kProgressDataMost, kRoom});
  // The pointer belongs to the sender's call, so it is not passed on; the bytes travel directly
  // behind the block, and the length says how many there are.
  forward.area.part.data = nullptr;
  forward.area.part.length = copied;
  std::memcpy(message, &forward, sizeof forward);
  if (copied > 0) std::memcpy(message + sizeof forward, bytes, size_t(copied));
  (void)SendSingleSessReq(session, kSessReqExtensionPart, message);
}
