#include "tools/qvclient/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "client/conn/servobj.h"
#include "client/request/copyrec.h"
#include "client/request/fieldvalue.h"

namespace {

// Request codes the commands send.
constexpr int16_t kReqInsert = 10;
constexpr int16_t kReqUpdate = 9;
constexpr int16_t kReqDelete = 11;
constexpr int16_t kReqClose = 12;
constexpr int16_t kReqCreate = 13;
constexpr int16_t kReqMove = 15;
constexpr int16_t kReqCopy = 16;
constexpr int16_t kReqLink = 17;
constexpr int16_t kReqUpload = 21;
constexpr int16_t kReqDownload = 22;
constexpr int16_t kReqAttach = 27;
constexpr int16_t kReqOpenHistory = 57;
constexpr int16_t kReqGetObjInfo = 19;
constexpr int16_t kReqOpenACL = 55;
// Open replies: asked, unasked (an information form), and of an object open already.
constexpr int16_t kReplyOpen = 7;
constexpr int16_t kReplyUnasked = 60;
constexpr int16_t kReplyOpenAlready = 62;
// Object-data kind of a history's entries: one a record, its kind at 8 (16 bits), its time at 10
// (32 bits) and the user's name at 14 (a length byte and at most 23 characters).
constexpr int16_t kHistoryPart = 21;
constexpr int16_t kReqForward = 24;
constexpr int16_t kReqReply = 25;
constexpr int16_t kReqSend = 26;
constexpr int16_t kReqSubscribe = 29;
constexpr int16_t kReqBroadcast = 39;
// A broadcast of another session arrives as reply 39.
constexpr int16_t kReplyBroadcast = 39;
constexpr int16_t kReqChgPassword = 33;
constexpr int16_t kReqListUsers = 41;
constexpr int16_t kDataDirEntry = 10;
constexpr int16_t kDataUserEntry = 11;
constexpr int16_t kDataPackedName = 55;
constexpr int16_t kReqControl = 53;
constexpr int16_t kReqNameVal = 30;
constexpr int16_t kReqSelect = 34;
// Object-data kinds of a download: the forks and the end of the data.
constexpr int16_t kForkData = 12;
constexpr int16_t kForkRez = 13;
constexpr int16_t kEndOfData = 24;
// File bytes one insert carries (its count word holds 15 bits; bit 15 marks the last block).
constexpr size_t kFileBlock = 1024;
constexpr uint16_t kLastBlock = 0x8000;
// Object types and parts.
constexpr uint8_t kTypeConference = 1;
constexpr uint8_t kTypeFolder = 2;
constexpr uint8_t kTypeMessage = 4;
constexpr uint8_t kTypeText = 5;
constexpr uint8_t kTypeChat = 14;  // a stored chat
constexpr int16_t kMailboxType = 24;
constexpr int16_t kPartBody = 6;
constexpr int16_t kPartTo = 4;
// A slot past every name: the name goes last.
constexpr int16_t kSlotLast = 32767;
// Matches a name validation reports (reply offset 8, low bits).
constexpr uint8_t kMatchOne = 1;
constexpr uint8_t kMatchSeveral = 2;
// Fields of set.
constexpr int16_t kFieldSubject = 9;
constexpr int16_t kFieldName = 8010;
constexpr int16_t kFieldRestore = 48;
// An invitation: the form ID's field, the calendar event form and its fields, and the value
// types of form fields.
constexpr int16_t kFieldFormID = 8008;
constexpr uint32_t kFormEvent = 161;
constexpr uint32_t kFormReminder = 66;
// The home-server status window the server opens for the owner: its form and object.
constexpr uint32_t kFormHomeStatus = 87;
constexpr int16_t kHomeStatusObject = 32765;
constexpr int16_t kFieldStart = 1001;
constexpr int16_t kFieldDuration = 1002;
constexpr int16_t kFieldReminderMode = 1008;
constexpr int16_t kFieldLead = 1005;
constexpr int16_t kFieldLocation = 1009;
constexpr int16_t kFieldToDo = 1011;
// The document header's flags (request part 3): the calendar privacy in bits 2-4, 1 private.
constexpr int16_t kPartHeaderFlags = 3;
constexpr uint16_t kFlagsPrivate = 0x0004;
// Request 52 opens a well-known object of a user named by user ID; kind 9 is the calendar.
constexpr int16_t kReqOpenByUser = 52;
constexpr int16_t kUserObjCalendar = 9;
// The event form's schedule is asked for with a click on this field.
constexpr int16_t kFieldSchedule = 4102;
// The reminder form's snooze setting (any field posted on the form sets it).
constexpr int16_t kFieldSnooze = 1048;
constexpr uint16_t kValueShort = 7;
constexpr uint16_t kValueLong = 14;
// The typed folder of the user's calendar: opened as object 1, its kind the index.
constexpr int16_t kTypedFolderObject = 1;
constexpr int16_t kTypedCalendar = 21;
// The OK close of a form.
constexpr uint8_t kCloseOK = 1;
// Body bytes one insert carries.
constexpr size_t kInsertChunk = 1000;

// What one opened object received.
struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  int16_t objType = -1;
  bool eof = false;
  std::vector<int16_t> entries;                          // listed entries, in arrival order
  std::set<int16_t> unread;                              // listed entries marked unread
  std::map<int16_t, std::map<int16_t, std::string>> texts;  // entry -> field -> text
  std::string subject;
  std::string body;
  std::vector<std::pair<int32_t, bool>> bodyBlocks;  // each body block's length and last mark
  std::vector<tReplyData> history;  // the history's entries as they came
  std::vector<tReplyData> rows;  // monitor rows (kind 26), in arrival order
  std::vector<tReplyData> forks;  // file forks and their end (kinds 12, 13, 24), as they came
  std::map<int16_t, std::string> fields;  // an opened form's field values (text, or a number)
  // An event form's schedule rows as they came: (first field of the row, row) -> the 22 cell
  // codes, with the invitees' answers beside them; the summary rows counted.
  std::map<std::pair<int16_t, int16_t>, std::vector<int16_t>> schedule;
  std::map<std::pair<int16_t, int16_t>, int16_t> answers;
  int summaries = 0;
  tReplyData reply = {};                  // the request's own answer
};

// Object-data kind of form data, and an event form's schedule: its rows' fields (22 cells from
// 11000 To, 11100 the summary, 11300 Cc, 11400 the viewer's own) and the invitees' answers.
constexpr int16_t kFormDataPart = 20;
constexpr int16_t kScheduleFirst = 11000;
constexpr int16_t kScheduleEnd = 11422;
constexpr int16_t kScheduleSummary = 11100;
constexpr int16_t kScheduleToAnswer = 11200;
constexpr int16_t kScheduleCcAnswer = 11201;
constexpr size_t kScheduleCells = 22;

// Object-data kind of a monitor row of the system-information object.
constexpr int16_t kMonitorRow = 26;

// The unread bit of a listed entry's flags.
constexpr uint16_t kListUnreadFlag = 0x0080;

// Replies and records taken so far by every keeper: a pass that brought any is progress.
uint64_t gArrivals = 0;

// Whether a field value as the client library hands it over is a text (a length-prefixed text
// arrives as type 100).
bool IsTextValue(int16_t type) {
  return type == kFieldText || type == 80 || type == 100 || type == 107;
}

// A server object that keeps what arrives for it.
class Keeper : public CQVServObject {
 public:
  Keeper(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    ++gArrivals;
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    seen_->reply = *reply;
    // The fixed information record opens nothing.
    if (code == kReqGetObjInfo) return;
    CQVServObject::HandleReply(code, reply);
    seen_->objID = code == 62 ? reply->S16(4) : ObjID();
    seen_->objType = code == 62 ? int16_t(reply->U8(2)) : ObjType();
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    ++gArrivals;
    const int16_t type = record.S16(2);
    const int16_t entry = record.S16(4);
    if ((type == 1 || type == 44) &&
        std::find(seen_->entries.begin(), seen_->entries.end(), entry) == seen_->entries.end())
      seen_->entries.push_back(entry);
    if (type == 1) {
      // A classic list entry: the name (length-prefixed) at 24, the subject at 48.
      const uint8_t* subject = record.bytes + 48;
      const uint8_t* name = record.bytes + 24;
      seen_->texts[entry][0] =
          std::string(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], 23));
      seen_->texts[entry][9] = std::string(reinterpret_cast<const char*>(subject + 1),
                                           std::min<size_t>(subject[0], 29));
      // The entry's flags (host order) in its short information at 8.
      if ((record.U16(14) & kListUnreadFlag) != 0) seen_->unread.insert(entry);
      else seen_->unread.erase(entry);
    }
    if (type == 9)
      seen_->subject.assign(reinterpret_cast<const char*>(record.bytes + 9), record.U8(8));
    if (type == 6) {
      seen_->body.append(reinterpret_cast<const char*>(record.bytes + 10),
                         record.U16(8) & 0x7FFF);
      seen_->bodyBlocks.emplace_back(record.U16(8) & 0x7FFF, (record.U16(8) & 0x8000) != 0);
    }
    if (type == kHistoryPart) seen_->history.push_back(record);
    if (type == kMonitorRow) seen_->rows.push_back(record);
    if (type == kForkData || type == kForkRez || type == kEndOfData) seen_->forks.push_back(record);
    if (type == 24) seen_->eof = true;
    formRow_ = type == kFormDataPart ? entry : -1;
    CQVServObject::HandleObjData(record);
  }
  void HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                       bool last, int16_t type) override {
    (void)index, (void)last;
    if (formRow_ >= 0 && fieldID >= kScheduleFirst && fieldID < kScheduleEnd &&
        (type == 6 || type == 7) && length >= 2) {
      int16_t number;
      std::memcpy(&number, value, sizeof number);
      KeepScheduleField(fieldID, number);
      return;
    }
    std::string& shown = seen_->fields[fieldID];
    // Texts (80, 100, 107), 16-bit numbers (6, 7) and 32-bit ones (14, 113, 114, times among
    // them, unsigned), in host order.
    if (IsTextValue(type)) {
      shown.assign(reinterpret_cast<const char*>(value), value != nullptr ? size_t(length) : 0);
    } else if ((type == 6 || type == 7) && length >= 2) {
      int16_t number;
      std::memcpy(&number, value, sizeof number);
      shown = std::to_string(number);
    } else if ((type == 14 || type == 113 || type == 114) && length >= 4) {
      uint32_t number;
      std::memcpy(&number, value, sizeof number);
      shown = std::to_string(number);
    } else {
      shown = std::to_string(length) + " byte(s)";
    }
  }
  void HandleListData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                      bool last, int16_t type) override {
    (void)last;
    // The entry's short information (field 2): its flags little-endian at 6.
    constexpr int16_t kShortInfoField = 2;
    if (fieldID == kShortInfoField && length >= 8) {
      if (((value[6] | value[7] << 8) & kListUnreadFlag) != 0) seen_->unread.insert(int16_t(index));
      else seen_->unread.erase(int16_t(index));
    }
    if (IsTextValue(type) && length > 0)
      seen_->texts[int16_t(index)][fieldID] =
          std::string(reinterpret_cast<const char*>(value), size_t(length));
    // A calendar entry's start and duration (32-bit, host order), kept as decimal text.
    if ((fieldID == kFieldStart || fieldID == kFieldDuration) && length >= 4) {
      uint32_t number;
      std::memcpy(&number, value, sizeof number);
      seen_->texts[int16_t(index)][fieldID] = std::to_string(number);
    }
  }

 private:
  // A cell (its row's first field and the cell number from it) or an invitee's answer.
  void KeepScheduleField(int16_t fieldID, int16_t number) {
    if (fieldID == kScheduleToAnswer || fieldID == kScheduleCcAnswer) {
      seen_->answers[{int16_t(fieldID == kScheduleToAnswer ? 11000 : 11300), formRow_}] = number;
      return;
    }
    const int16_t cell = int16_t(fieldID % 100);
    if (size_t(cell) >= kScheduleCells) return;
    std::vector<int16_t>& cells = seen_->schedule[{int16_t(fieldID - cell), formRow_}];
    cells.resize(kScheduleCells);
    cells[size_t(cell)] = number;
    if (fieldID == kScheduleSummary + kScheduleCells - 1) ++seen_->summaries;
  }

  std::shared_ptr<Seen> seen_;
  int16_t formRow_ = -1;  // the row number of the form-data record being read
};

// Drives the connection until done() holds; false when the link failed or nothing came for a
// minute. A pass that brought something is followed by the next at once (a large object streams
// many passes' worth); one that brought nothing by a short pause.
template <typename Done>
bool Drive(CQVConnObject* conn, Done done) {
  auto last = std::chrono::steady_clock::now();
  while (!done()) {
    const uint64_t before = gArrivals;
    if (conn->ConnIdle(3) != 0 && conn->GetLCB() == 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (gArrivals != before) {
      last = now;
      continue;
    }
    if (now - last > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Opens item `index` of the open object `container` and reads it to its end. Null when the link
// failed or nothing came for a minute.
std::shared_ptr<Seen> OpenAndRead(CQVConnObject* conn, int16_t container, int16_t index) {
  auto seen = std::make_shared<Seen>();
  auto* keeper = new Keeper(conn, seen);
  if (keeper->SendObjOpen(container, index, 0) != 0) return nullptr;
  if (!Drive(conn, [&] {
        return seen->replyCode != 0 && (seen->eof || seen->result != 0 || seen->replyCode == 62);
      }))
    return nullptr;
  return seen;
}


// The entry's name (not its subject).
std::string EntryName(const Seen& seen, int16_t index) {
  const auto fields = seen.texts.find(index);
  if (fields == seen.texts.end()) return {};
  for (int16_t field : {int16_t(0), int16_t(8010), int16_t(8000)}) {
    const auto text = fields->second.find(field);
    if (text != fields->second.end() && !text->second.empty()) return text->second;
  }
  return {};
}

// The text a listed entry shows: its name and its subject ("NAME - SUBJECT"), either alone
// when the other is empty.
std::string EntryText(const Seen& seen, int16_t index) {
  const std::string name = EntryName(seen, index);
  std::string subject;
  const auto fields = seen.texts.find(index);
  if (fields != seen.texts.end()) {
    const auto text = fields->second.find(9);
    if (text != fields->second.end()) subject = text->second;
  }
  if (name.empty() || subject.empty() || name == subject) return name.empty() ? subject : name;
  return name + " - " + subject;
}

// An address: the open container and the item index in it (-1: the container itself).
struct Where {
  int16_t container = 0;
  int16_t index = -1;
  std::shared_ptr<Seen> object;  // the opened object of a container path
};

class Navigator {
 public:
  explicit Navigator(CQVConnObject* conn) : conn_(conn) {}

  // The desktop, opened once.
  std::shared_ptr<Seen> Desktop() {
    if (desktop_ == nullptr) desktop_ = OpenAndRead(conn_, 0, -1);
    if (desktop_ != nullptr && desktop_->result != 0) return nullptr;
    return desktop_;
  }

  // The item named by a path of names: the container that lists it and its index. "" names the
  // desktop itself (container 0, index -1). False with a message when a name is not found.
  bool Item(const std::string& path, Where* where) {
    auto desktop = Desktop();
    if (desktop == nullptr) return Fail("the desktop could not be opened");
    if (path.empty() || path == "/") {
      where->container = 0;
      where->index = -1;
      where->object = desktop;
      return true;
    }
    std::shared_ptr<Seen> container = desktop;
    size_t at = 0;
    while (true) {
      const size_t slash = path.find('/', at);
      const std::string name = path.substr(at, slash == std::string::npos ? slash : slash - at);
      const int16_t index = Find(*container, name);
      if (index < 0) return Fail(("no object named \"" + name + "\"").c_str());
      if (slash == std::string::npos) {
        where->container = container->objID;
        where->index = index;
        return true;
      }
      auto opened = OpenAndRead(conn_, container->objID, index);
      if (opened == nullptr || opened->result != 0) return Fail(("cannot open " + name).c_str());
      container = opened;
      at = slash + 1;
    }
  }

  // The container named by the path, opened (its listing read).
  std::shared_ptr<Seen> Open(const std::string& path) {
    if (path.empty() || path == "/") return Desktop();
    Where where;
    if (!Item(path, &where)) return nullptr;
    auto opened = OpenAndRead(conn_, where.container, where.index);
    if (opened == nullptr || opened->result != 0) {
      Fail(("cannot open " + path).c_str());
      return nullptr;
    }
    return opened;
  }

  // "PATH:INDEX" (an item by index of an opened container) or "PATH" (an item by name).
  bool Address(const std::string& text, Where* where) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return Item(text, where);
    char* end = nullptr;
    const long index = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (end == text.c_str() + colon + 1 || *end != 0 || index < 0 || index > 32767)
      return Fail("bad index");
    auto container = Open(text.substr(0, colon));
    if (container == nullptr) return false;
    where->container = container->objID;
    where->index = int16_t(index);
    where->object = container;
    return true;
  }

  // The index of the named entry, the mailbox's by its type too; -1 when none.
  int16_t Find(const Seen& container, const std::string& name) {
    std::vector<int16_t> entries = container.entries;
    std::sort(entries.begin(), entries.end());
    for (int16_t entry : entries)
      if (EntryName(container, entry) == name) return entry;
    return -1;
  }

  bool Fail(const char* text) {
    std::fprintf(stderr, "qvclient: %s\n", text);
    return false;
  }

 private:
  CQVConnObject* conn_;
  std::shared_ptr<Seen> desktop_;
};

// Sends the request and waits for its reply (the code, or the alternate): null on a time-out.
const tReplyData* Ask(CliConnBase* conn, int16_t code, const tReqData& request, int16_t alt = 0) {
  conn->answers.clear();
  if (conn->SendQVP(code, request.bytes) != 0) return nullptr;
  const tReplyData* found = nullptr;
  Drive(conn, [&] {
    for (const auto& [got, reply] : conn->answers)
      if (got == code || (alt != 0 && got == alt)) found = &reply;
    return found != nullptr;
  });
  return found;
}

// A request the server always answers (an update of field 17 of the object, which changes
// nothing): its answer says that every request sent before it was served. False on a time-out.
bool Probe(CliConnBase* conn, int16_t objID) {
  tReqData probe = {};
  probe.SetS16(0, objID);
  probe.SetS16(2, 17);
  probe.SetS16(4, -1);
  return Ask(conn, kReqUpdate, probe) != nullptr;
}

// A refusal: its code printed, exit code 2.
int Refused(const char* what, const tReplyData* reply) {
  if (reply == nullptr) {
    std::fprintf(stderr, "qvclient: %s: no answer\n", what);
  } else {
    std::fprintf(stderr, "qvclient: %s refused: error %d\n", what, int(reply->S16(0)));
  }
  return 2;
}

bool Ok(const tReplyData* reply) { return reply != nullptr && reply->S16(0) == 0; }

void PutText(tReqData* request, size_t at, const std::string& text, size_t most) {
  const size_t length = std::min(text.size(), most);
  request->bytes[at] = uint8_t(length);
  std::memcpy(request->bytes + at + 1, text.data(), length);
}

// Sends the close request and waits for the close of its object (others the server makes on
// its own may come first): the close's result, or -1 when it did not come.
int SendClose(CliConnBase* conn, const tReqData& close) {
  const int16_t objID = close.S16(0);
  const size_t before = conn->closed.size();
  if (conn->SendQVP(kReqClose, close.bytes) != 0) return -1;
  int result = -1;
  const auto answered = [&] {
    for (size_t i = before; i < conn->closed.size(); ++i)
      if (conn->closed[i].first == objID) {
        result = conn->closed[i].second;
        return true;
      }
    return false;
  };
  if (!Drive(conn, answered)) return -1;
  return result;
}

int CloseObject(CliConnBase* conn, int16_t objID) {
  tReqData close = {};
  close.SetS16(0, objID);
  return SendClose(conn, close);
}

int List(CliConnBase* conn, Navigator* nav, const std::string& path) {
  std::shared_ptr<Seen> container;
  if (path.empty()) {
    auto desktop = nav->Desktop();
    if (desktop == nullptr) return 2;
    std::vector<int16_t> entries = desktop->entries;
    std::sort(entries.begin(), entries.end());
    for (int16_t entry : entries) {
      auto item = OpenAndRead(conn, desktop->objID, entry);
      if (item != nullptr && item->result == 0 && item->objType == kMailboxType) {
        container = item;
        break;
      }
    }
  } else {
    container = nav->Open(path);
  }
  if (container == nullptr) {
    std::fprintf(stderr, "qvclient: %s could not be opened\n",
                 path.empty() ? "the mailbox" : path.c_str());
    return 2;
  }
  std::vector<int16_t> entries = container->entries;
  std::sort(entries.begin(), entries.end());
  std::printf("%zu %s\n", entries.size(), path.empty() ? "message(s)" : "item(s)");
  for (int16_t entry : entries)
    std::printf("%5d%c %s\n", int(entry), container->unread.count(entry) != 0 ? '*' : ' ',
                EntryText(*container, entry).c_str());
  return 0;
}

constexpr int16_t kReqOpenQuery = 68;

// One record of an open query: the field's short header, the big-endian value type, the data.
void AddQueryRecord(std::vector<uint8_t>* out, uint16_t field, uint16_t type,
                    const std::vector<uint8_t>& data) {
  const uint16_t length = uint16_t(2 + data.size());
  const uint8_t head[6] = {uint8_t(field >> 8), uint8_t(field), uint8_t(length >> 8),
                           uint8_t(length), uint8_t(type >> 8), uint8_t(type)};
  out->insert(out->end(), head, head + 6);
  out->insert(out->end(), data.begin(), data.end());
}
std::vector<uint8_t> QueryText(const std::string& text, size_t most) {
  const size_t length = std::min(text.size(), most);
  std::vector<uint8_t> data = {uint8_t(length)};
  data.insert(data.end(), text.begin(), text.begin() + std::ptrdiff_t(length));
  return data;
}

// Sends an open query of the records (which fit the request) for a keeper filling seen.
int SendOpenQuery(CliConnBase* conn, const std::vector<uint8_t>& records,
                  const std::shared_ptr<Seen>& seen) {
  tReqData request = {};
  request.SetU16(0, uint16_t(records.size()));
  request.SetU16(2, 1);  // the records end here
  std::memcpy(request.bytes + 4, records.data(), records.size());
  auto* keeper = new Keeper(conn, seen);
  return keeper->SendRequest(kReqOpenQuery, request, 62);
}

// query PATH TEXT: the container at the path (from the desktop, names separated by "/") opened
// with a search query (the subject holds the text); its listing shows the items that pass.
int Query(CliConnBase* conn, const std::string& path, const std::string& text) {
  constexpr uint16_t kFieldStart = 1000, kFieldPath = 1003, kFieldSubject = 1020;
  constexpr uint16_t kTypeText = 0, kTypeShort = 7;
  std::vector<uint8_t> records;
  AddQueryRecord(&records, kFieldStart, kTypeShort, {0, 0});  // from the desktop
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) AddQueryRecord(&records, kFieldPath, kTypeText, QueryText(path.substr(at, slash - at), 31));
    at = slash + 1;
  }
  AddQueryRecord(&records, kFieldSubject, kTypeText, QueryText(text, 255));
  if (records.size() > sizeof(tReqData::bytes) - 4) {
    std::fprintf(stderr, "qvclient: the query is too long\n");
    return 1;
  }
  auto seen = std::make_shared<Seen>();
  if (SendOpenQuery(conn, records, seen) != 0) return Refused("query", nullptr);
  if (!Drive(conn, [&] { return seen->replyCode != 0 && (seen->eof || seen->result != 0); }))
    return Refused("query", nullptr);
  if (seen->result != 0) return Refused("query", &seen->reply);
  std::vector<int16_t> entries = seen->entries;
  std::sort(entries.begin(), entries.end());
  std::printf("%zu item(s)\n", entries.size());
  for (int16_t entry : entries)
    std::printf("%5d%c %s\n", int(entry), seen->unread.count(entry) != 0 ? '*' : ' ',
                EntryText(*seen, entry).c_str());
  return 0;
}

int Show(CliConnBase* conn, Navigator* nav, const std::string& address) {
  Where where;
  if (address.find_first_not_of("0123456789") == std::string::npos) {
    // An index alone: of the mailbox.
    if (!nav->Address("MailBox:" + address, &where)) return 2;
  } else if (!nav->Address(address, &where)) {
    return 2;
  }
  auto message = OpenAndRead(conn, where.container, where.index);
  constexpr int16_t kNoSuchItem = 1039;
  if (message != nullptr && message->result == kNoSuchItem && where.object != nullptr) {
    std::fprintf(stderr, "qvclient: there is no message %d: %s holds %zu (list shows them)\n",
                 int(where.index), address.find(':') == std::string::npos ? "the mailbox" : "it",
                 where.object->entries.size());
    return 2;
  }
  if (message == nullptr || message->result != 0) {
    std::fprintf(stderr, "qvclient: %s could not be opened (%d)\n", address.c_str(),
                 message != nullptr ? int(message->result) : -1);
    return 2;
  }
  std::string body = message->body;
  std::replace(body.begin(), body.end(), '\r', '\n');
  std::printf("Subject: %s\n\n%s", message->subject.c_str(), body.c_str());
  if (!body.empty() && body.back() != '\n') std::printf("\n");
  return 0;
}

// The body of the message at the address block by block as the server sent it: a line per block
// with its length and the last-block mark, then the text (line ends as they came).
int Blocks(CliConnBase* conn, Navigator* nav, const std::string& address) {
  Where where;
  if (!nav->Address(address, &where)) return 2;
  auto message = OpenAndRead(conn, where.container, where.index);
  if (message == nullptr || message->result != 0) {
    std::fprintf(stderr, "qvclient: %s could not be opened (%d)\n", address.c_str(),
                 message != nullptr ? int(message->result) : -1);
    return 2;
  }
  std::printf("Subject: %s\n", message->subject.c_str());
  for (size_t i = 0; i < message->bodyBlocks.size(); ++i)
    std::printf("Block %zu: %d%s\n", i, int(message->bodyBlocks[i].first),
                message->bodyBlocks[i].second ? " last" : "");
  std::printf("Text:\n%s\n", message->body.c_str());
  return 0;
}

int Create(CliConnBase* conn, Navigator* nav, const std::string& kind, const std::string& path,
           const std::string& name) {
  uint8_t type = 0;
  if (kind == "folder") type = kTypeFolder;
  if (kind == "conference") type = kTypeConference;
  if (kind == "message") type = kTypeMessage;
  if (kind == "text") type = kTypeText;
  if (kind == "chat") type = kTypeChat;
  if (type == 0) return nav->Fail("create what: folder, conference, message, text or chat"), 1;
  auto container = nav->Open(path);
  if (container == nullptr) return 2;
  tReqData request = {};
  request.bytes[0] = type;
  PutText(&request, 2, name, 23);
  request.SetS16(26, 1);
  request.SetS16(46, container->objID);
  const tReplyData* reply = Ask(conn, kReqCreate, request);
  if (!Ok(reply)) return Refused("create", reply);
  std::printf("Created %s:%d\n", path.c_str(), int(reply->S16(6)));
  return 0;
}

// The message at the address, opened and read; null (said) when it cannot be.
std::shared_ptr<Seen> OpenMessage(CliConnBase* conn, Navigator* nav, const std::string& address) {
  Where where;
  if (!nav->Address(address, &where)) return nullptr;
  auto message = OpenAndRead(conn, where.container, where.index);
  if (message == nullptr || message->result != 0) {
    std::fprintf(stderr, "qvclient: %s could not be opened (%d)\n", address.c_str(),
                 message != nullptr ? int(message->result) : -1);
    return nullptr;
  }
  return message;
}

// The body's text into the open message (its old text cut first): 0, or the exit code.
int WriteBody(CliConnBase* conn, int16_t message, std::string text) {
  std::replace(text.begin(), text.end(), '\n', '\r');
  tReqData cut = {};
  cut.SetS16(0, message);
  cut.SetS16(2, kPartBody);
  cut.SetS32(10, -1);
  const tReplyData* reply = Ask(conn, kReqDelete, cut);
  if (!Ok(reply)) return Refused("write", reply);
  for (size_t at = 0; at < text.size(); at += kInsertChunk) {
    const size_t length = std::min(kInsertChunk, text.size() - at);
    tReqData insert = {};
    insert.SetS16(0, message);
    insert.SetS16(2, kPartBody);
    insert.SetS32(6, int32_t(at));
    insert.SetU16(10, uint16_t(length));
    std::memcpy(insert.bytes + 12, text.data() + at, length);
    reply = Ask(conn, kReqInsert, insert);
    if (!Ok(reply)) return Refused("write", reply);
  }
  return 0;
}

// Replaces the body of the message at the address.
int Write(CliConnBase* conn, Navigator* nav, const std::string& address, const std::string& text) {
  auto message = OpenMessage(conn, nav, address);
  if (message == nullptr) return 2;
  const int refused = WriteBody(conn, message->objID, text);
  if (refused != 0) return refused;
  const int closed = CloseObject(conn, message->objID);
  if (closed != 0) {
    std::fprintf(stderr, "qvclient: write refused: error %d\n", closed);
    return 2;
  }
  std::printf("Written %zu byte(s)\n", text.size());
  return 0;
}

int Set(CliConnBase* conn, Navigator* nav, const std::string& address, const std::string& field,
        const std::string& value) {
  Where where;
  if (!nav->Address(address, &where)) return 2;
  tReqData request = {};
  request.SetS16(0, where.container);
  request.SetS16(4, where.index);
  if (field == "subject") {
    request.SetS16(2, kFieldSubject);
    PutText(&request, 6, value, 81);
  } else if (field == "name") {
    // A text form field: its type word (big-endian 0), then the text.
    request.SetS16(2, kFieldName);
    const size_t length = std::min<size_t>(value.size(), 63);
    request.SetU16(8, uint16_t(length + 3));
    request.bytes[10] = 0;
    request.bytes[11] = 0;
    PutText(&request, 12, value, 63);
  } else {
    char* end = nullptr;
    const long id = std::strtol(field.c_str(), &end, 10);
    if (end == field.c_str() || *end != 0 || id <= 0 || id > 32767)
      return nav->Fail("set which field: subject, name or a number"), 1;
    request.SetS16(2, int16_t(id));
    request.SetS16(6, int16_t(std::atoi(value.c_str())));
  }
  const tReplyData* reply = Ask(conn, kReqUpdate, request);
  if (!Ok(reply)) return Refused("set", reply);
  std::printf("Set %s of %s\n", field.c_str(), address.c_str());
  return 0;
}

int Delete(CliConnBase* conn, Navigator* nav, const std::string& address, bool restore) {
  Where where;
  if (!nav->Address(address, &where)) return 2;
  tReqData request = {};
  request.SetS16(0, where.container);
  if (restore) {
    request.SetS16(2, kFieldRestore);
    request.SetS16(4, where.index);
    const tReplyData* reply = Ask(conn, kReqUpdate, request);
    if (!Ok(reply)) return Refused("restore", reply);
    std::printf("Restored %s\n", address.c_str());
    return 0;
  }
  request.SetS16(2, 1);
  request.SetS16(4, where.index);
  const tReplyData* reply = Ask(conn, kReqDelete, request);
  if (!Ok(reply)) return Refused("delete", reply);
  std::printf("Deleted %s\n", address.c_str());
  return 0;
}

// move, copy and link: the item at the address into the container named by the path.
int Transfer(CliConnBase* conn, Navigator* nav, int16_t code, const std::string& address,
             const std::string& destination) {
  Where source;
  if (!nav->Address(address, &source)) return 2;
  Where target;
  if (!nav->Item(destination, &target)) return 2;
  if (target.index == -1 && target.object != nullptr) target.container = target.object->objID;
  tReqData request = {};
  request.SetS16(0, source.container);
  request.SetS16(2, source.index);
  request.SetS16(4, target.container);
  request.SetS16(6, target.index);
  request.SetS16(8, 1);  // placed by the server
  const char* what = code == kReqMove ? "move" : code == kReqCopy ? "copy" : "link";
  const tReplyData* reply = Ask(conn, code, request);
  if (!Ok(reply)) return Refused(what, reply);
  std::printf("%s %s to %s\n", code == kReqMove ? "Moved" : code == kReqCopy ? "Copied" : "Linked",
              address.c_str(), destination.empty() ? "/" : destination.c_str());
  return 0;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first refused insert among the answers, or null.
const tReplyData* InsertRefusal(const CliConnBase* conn) {
  for (const auto& [got, answer] : conn->answers)
    if (got == kReqInsert && answer.S16(0) != 0) return &answer;
  return nullptr;
}

// The bytes as the data fork of the upload's file object, then an empty resource fork: false
// when a send failed or an insert was refused on the way.
bool SendFileBlocks(CliConnBase* conn, int16_t file, const std::string& bytes) {
  conn->answers.clear();
  size_t at = 0;
  do {
    const size_t length = std::min(kFileBlock, bytes.size() - at);
    tReqData insert = {};
    insert.SetS16(0, file);
    insert.SetS16(2, kForkData);
    const bool last = at + length == bytes.size();
    insert.SetU16(6, uint16_t(length | (last ? kLastBlock : 0)));
    std::memcpy(insert.bytes + 8, bytes.data() + at, length);
    if (conn->SendQVP(kReqInsert, insert.bytes) != 0) return false;
    at += length;
    (void)conn->ConnIdle(3);
    if (InsertRefusal(conn) != nullptr) return false;
  } while (at < bytes.size());
  tReqData rez = {};
  rez.SetS16(0, file);
  rez.SetS16(2, kForkRez);
  rez.SetU16(6, kLastBlock);
  return conn->SendQVP(kReqInsert, rez.bytes) == 0;
}

// The upload request's file information: its short name, data size and long name.
void PutFileInfo(tReqData* request, const std::string& name, size_t size) {
  PutText(request, 16, name, 31);
  request->SetU32(48, uint32_t(size));
  PutText(request, 128, name, 63);
}

// A file uploaded as a new item of the container named by the path (its data fork; an empty
// resource fork).
int Upload(CliConnBase* conn, Navigator* nav, const std::string& path, const std::string& dest,
           const std::string& name) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) return nav->Fail(("cannot read " + path).c_str()), 1;
  Where target;
  if (!nav->Item(dest, &target)) return 2;
  if (target.index == -1 && target.object != nullptr) target.container = target.object->objID;
  tReqData request = {};
  request.SetS16(2, target.container);
  request.SetS16(4, target.index);
  const std::string shown = name.empty() ? BaseName(path) : name;
  PutFileInfo(&request, shown, bytes.size());
  const tReplyData* reply = Ask(conn, kReqUpload, request);
  if (!Ok(reply)) return Refused("upload", reply);
  const int16_t file = reply->S16(2);
  if (!SendFileBlocks(conn, file, bytes)) return Refused("upload", InsertRefusal(conn));
  // A request served after the inserts: its answer says they were all taken.
  const std::vector<std::pair<int16_t, tReplyData>> before = conn->answers;
  const bool answered = Probe(conn, target.container);
  conn->answers.insert(conn->answers.begin(), before.begin(), before.end());
  if (const tReplyData* refused = InsertRefusal(conn)) return Refused("upload", refused);
  if (!answered) return Refused("upload", nullptr);
  std::printf("Uploaded %zu byte(s) as \"%s\"\n", bytes.size(), shown.c_str());
  return 0;
}

// Opens the attachment of that name of the open message by an open query (the message's object
// id and the name): 0 with the opened file's object id, or the exit code (the refusal printed).
int OpenAttachmentByName(CliConnBase* conn, int16_t message, const std::string& name,
                         std::shared_ptr<Seen>* file) {
  constexpr uint16_t kFieldObject = 1000, kFieldAttachment = 1009;
  constexpr uint16_t kTypeText = 0, kTypeShort = 7;
  std::vector<uint8_t> records;
  AddQueryRecord(&records, kFieldObject, kTypeShort,
                 {uint8_t(uint16_t(message) >> 8), uint8_t(message)});
  AddQueryRecord(&records, kFieldAttachment, kTypeText, QueryText(name, 31));
  auto seen = std::make_shared<Seen>();
  if (SendOpenQuery(conn, records, seen) != 0) return Refused("download", nullptr);
  if (!Drive(conn, [&] { return seen->replyCode != 0; })) return Refused("download", nullptr);
  if (seen->result != 0) return Refused("download", &seen->reply);
  *file = seen;
  return 0;
}

// The data fork of the file item (or attachment) at the address into a local file; --resume
// FORK:OFFSET starts the stream there (at fork 13 the resource fork is kept from there on).
int Download(CliConnBase* conn, Navigator* nav, const std::string& address,
             const std::string& path, const std::string& resume) {
  int fork = 0;
  long offset = 0;
  if (!resume.empty() && (std::sscanf(resume.c_str(), "%d:%ld", &fork, &offset) != 2 ||
                          (fork != kForkData && fork != kForkRez) || offset < 0))
    return nav->Fail("--resume FORK:OFFSET, FORK 12 or 13"), 1;
  Where where;
  // ITEM#N: the N-th attachment of the message, downloaded from the message opened; ITEM#NAME:
  // the attachment of that name, opened by an open query on the message.
  std::shared_ptr<Seen> message;
  const size_t hash = address.rfind('#');
  std::string attachName;
  if (hash != std::string::npos) {
    const std::string after = address.substr(hash + 1);
    char* end = nullptr;
    const long attachment = std::strtol(after.c_str(), &end, 10);
    const bool number = !after.empty() && *end == 0;
    if (after.empty() || (number && (attachment < 0 || attachment > 32767)))
      return nav->Fail("bad attachment number"), 1;
    if (!number) attachName = after;
    message = OpenMessage(conn, nav, address.substr(0, hash));
    if (message == nullptr) return 2;
    where.container = message->objID;
    where.index = number ? int16_t(attachment) : int16_t(-1);
  } else if (!nav->Address(address, &where)) {
    return 2;
  }
  conn->data.clear();
  // The records of the file: those the connection keeps, or those of the file opened by name.
  const std::vector<tReplyData>* records = &conn->data;
  std::shared_ptr<Seen> byName;
  int16_t file = 0;
  if (!attachName.empty()) {
    if (fork != 0) return nav->Fail("--resume takes an attachment by its number"), 1;
    const int opened = OpenAttachmentByName(conn, message->objID, attachName, &byName);
    if (opened != 0) return opened;
    records = &byName->forks;
    file = byName->objID;
  } else {
    tReqData request = {};
    request.SetS16(0, where.container);
    request.SetS16(2, where.index);
    request.SetS16(4, 1);
    request.SetS16(6, int16_t(fork));
    request.SetS32(8, int32_t(offset));
    const tReplyData* reply = Ask(conn, kReqDownload, request);
    if (!Ok(reply)) return Refused("download", reply);
    file = reply->S16(2);
  }
  std::string bytes, rez;
  size_t seen = 0;
  bool ended = false;
  if (!Drive(conn, [&] {
        for (; seen < records->size(); ++seen) {
          const tReplyData& record = (*records)[seen];
          if (record.S16(0) != file) continue;
          const int16_t kind = record.S16(2);
          const size_t length = record.U16(8) & 0x7FFF;
          const char* payload = reinterpret_cast<const char*>(record.bytes + 10);
          if (kind == kForkData) bytes.append(payload, length);
          if (kind == kForkRez) rez.append(payload, length);
          if (kind == kEndOfData) ended = true;
        }
        return ended;
      }))
    return Refused("download", nullptr);
  (void)CloseObject(conn, file);
  if (message != nullptr) (void)CloseObject(conn, message->objID);
  // A download resumed in the resource fork keeps that fork's bytes.
  const std::string& kept = fork == kForkRez ? rez : bytes;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kept.data(), std::streamsize(kept.size()));
  if (!out) return nav->Fail(("cannot write " + path).c_str()), 1;
  std::printf("Downloaded %zu byte(s) of the data fork, %zu of the resource fork\n", bytes.size(),
              rez.size());
  return 0;
}

// The bytes attached as a file of that name to the open message, which is then closed (and so
// kept): 0, or the exit code (the message closed either way).
int AttachAndClose(CliConnBase* conn, int16_t message, const std::string& bytes,
                   const std::string& shown) {
  tReqData request = {};
  request.SetS16(2, message);
  PutFileInfo(&request, shown, bytes.size());
  const tReplyData* reply = Ask(conn, kReqAttach, request);
  if (!Ok(reply)) {
    const tReplyData refusal = reply != nullptr ? *reply : tReplyData{};
    (void)CloseObject(conn, message);
    return Refused("attach", reply != nullptr ? &refusal : nullptr);
  }
  const int16_t file = reply->S16(2);
  const bool sent = SendFileBlocks(conn, file, bytes);
  const std::vector<std::pair<int16_t, tReplyData>> before = conn->answers;
  const int closed = CloseObject(conn, message);
  conn->answers.insert(conn->answers.begin(), before.begin(), before.end());
  if (const tReplyData* refused = InsertRefusal(conn)) return Refused("attach", refused);
  if (!sent) return Refused("attach", nullptr);
  if (closed != 0) {
    std::fprintf(stderr, "qvclient: attach refused: error %d\n", closed);
    return 2;
  }
  return 0;
}

// A file attached to the message at the address: the message opened, the file uploaded as its
// attachment, and the message closed, which keeps it.
int Attach(CliConnBase* conn, Navigator* nav, const std::string& path, const std::string& address,
           const std::string& name) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) return nav->Fail(("cannot read " + path).c_str()), 1;
  auto message = OpenMessage(conn, nav, address);
  if (message == nullptr) return 2;
  const std::string shown = name.empty() ? BaseName(path) : name;
  const int refused = AttachAndClose(conn, message->objID, bytes, shown);
  if (refused != 0) return refused;
  std::printf("Attached %zu byte(s) as \"%s\" to %s\n", bytes.size(), shown.c_str(),
              address.c_str());
  return 0;
}

// The item's history: one entry a line, its action, time (seconds) and user.
int History(CliConnBase* conn, Navigator* nav, const std::string& address) {
  Where where;
  if (!nav->Address(address, &where)) return 2;
  auto seen = std::make_shared<Seen>();
  auto* history = new Keeper(conn, seen);
  tReqData request = {};
  request.SetS16(0, where.container);
  request.SetS16(2, where.index);
  request.SetS16(4, 1);
  if (history->SendRequest(kReqOpenHistory, request, 7) != 0 ||
      !Drive(conn, [&] { return seen->replyCode != 0 && (seen->eof || seen->result != 0); }))
    return Refused("history", nullptr);
  if (seen->result != 0) {
    std::fprintf(stderr, "qvclient: history refused: error %d\n", int(seen->result));
    return 2;
  }
  (void)CloseObject(conn, seen->objID);
  const size_t count = seen->history.size();
  std::printf("%zu entr%s\n", count, count == 1 ? "y" : "ies");
  for (const tReplyData& entry : seen->history) {
    const size_t length = std::min<size_t>(entry.U8(14), 23);
    std::printf("%5u  %10u  %.*s\n", unsigned(entry.U16(8)), unsigned(entry.U32(10)),
                int(length), reinterpret_cast<const char*>(entry.bytes + 15));
  }
  return 0;
}

// Sends the request for the item at the address on a keeper that takes the object it opens, and
// reads that object to its end: null (said) when nothing came, else what was seen (a refusal has
// its result set).
// Sends an open request on a keeper that takes the object it opens, and reads that object to its
// end: null when nothing came, else what was seen (a refusal has its result set).
std::shared_ptr<Seen> RequestAndRead(CliConnBase* conn, int16_t code, const tReqData& request,
                                     int16_t alt1, int16_t alt2 = 0) {
  auto seen = std::make_shared<Seen>();
  auto* keeper = new Keeper(conn, seen);
  if (keeper->SendRequest(code, request, alt1, alt2) != 0 ||
      !Drive(conn, [&] {
        return seen->replyCode != 0 && (seen->eof || seen->result != 0 ||
                                        seen->replyCode == code ||
                                        seen->replyCode == kReplyOpenAlready);
      }))
    return nullptr;
  return seen;
}

std::shared_ptr<Seen> OpenByRequest(CliConnBase* conn, Navigator* nav, const char* what,
                                    int16_t code, const std::string& address, int16_t alt1,
                                    int16_t alt2 = 0) {
  Where where;
  if (!nav->Address(address, &where)) return nullptr;
  tReqData request = {};
  request.SetS16(0, where.container);
  request.SetS16(2, where.index);
  request.SetS16(4, 1);
  auto seen = RequestAndRead(conn, code, request, alt1, alt2);
  if (seen == nullptr) Refused(what, nullptr);
  return seen;
}

// info ITEM: the item's information, from the form the server opens for it (an old server's
// fixed record gives its path alone).
int Info(CliConnBase* conn, Navigator* nav, const std::string& address) {
  auto seen = OpenByRequest(conn, nav, "info", kReqGetObjInfo, address, kReplyUnasked);
  if (seen == nullptr) return 2;
  if (seen->result != 0) return Refused("info", &seen->reply);
  constexpr size_t kFixedPathAt = 34;
  if (seen->replyCode == kReqGetObjInfo) {
    std::printf("Path: %.*s\n", int(seen->reply.U8(kFixedPathAt)),
                reinterpret_cast<const char*>(seen->reply.bytes + kFixedPathAt + 1));
    return 0;
  }
  (void)CloseObject(conn, seen->objID);
  static constexpr struct {
    int16_t field;
    const char* label;
  } kShown[] = {{1017, "Name"},    {1023, "Subject"},  {1021, "Type"},
                {1040, "Size KB"}, {1020, "Path"},     {1022, "Created"},
                {1018, "Modified"}, {1014, "Unread"}};
  for (const auto& shown : kShown) {
    const auto value = seen->fields.find(shown.field);
    if (value != seen->fields.end())
      std::printf("%s: %s\n", shown.label, value->second.c_str());
  }
  return 0;
}

// acl PATH: the access list of the conference at the path, one entry a line, then its settings.
int AccessList(CliConnBase* conn, Navigator* nav, const std::string& path) {
  auto seen = OpenByRequest(conn, nav, "acl", kReqOpenACL, path, kReplyOpen, kReplyOpenAlready);
  if (seen == nullptr) return 2;
  if (seen->result != 0) return Refused("acl", &seen->reply);
  if (seen->replyCode == kReplyOpenAlready) {
    std::fprintf(stderr, "qvclient: the access list of %s is open already\n", path.c_str());
    return 2;
  }
  (void)CloseObject(conn, seen->objID);
  std::vector<int16_t> entries = seen->entries;
  std::sort(entries.begin(), entries.end());
  std::printf("%zu entr%s\n", entries.size(), entries.size() == 1 ? "y" : "ies");
  for (int16_t entry : entries) {
    std::printf("%5d ", int(entry));
    for (const auto& [field, text] : seen->texts[entry]) std::printf(" %d=%s", field, text.c_str());
    std::printf("\n");
  }
  // The list's settings: its form's fields.
  for (const auto& [field, text] : seen->fields)
    std::printf("field %d: %s\n", int(field), text.c_str());
  return 0;
}

// The mailbox: the desktop's entry of the mailbox type, opened (its listing read). Null when
// it could not be opened.
std::shared_ptr<Seen> OpenMailbox(CliConnBase* conn, Navigator* nav) {
  auto desktop = nav->Desktop();
  if (desktop == nullptr) return nullptr;
  std::vector<int16_t> entries = desktop->entries;
  std::sort(entries.begin(), entries.end());
  for (int16_t entry : entries) {
    auto item = OpenAndRead(conn, desktop->objID, entry);
    if (item != nullptr && item->result == 0 && item->objType == kMailboxType) return item;
  }
  return nullptr;
}

// The shown name (length-prefixed) of a directory or user list's row; null for other records.
const uint8_t* ListedName(const tReplyData& record) {
  const int16_t type = record.S16(2);
  if (type == kDataPackedName) {
    const uint8_t* at = record.bytes + 10;
    if ((at[0] | (at[1] << 8)) & 0x100) at += 12;
    return at + 2;
  }
  if (type == kDataUserEntry) return record.bytes + 8 + 35;
  if (type == kDataDirEntry) return record.bytes + 11;
  return nullptr;
}

// The names of the list's rows, in order, until its end of data: false when the connection
// ended first.
bool CollectRows(CliConnBase* conn, int16_t list, std::vector<std::string>* names) {
  size_t seen = 0;
  bool ended = false;
  return Drive(conn, [&] {
    for (; seen < conn->data.size(); ++seen) {
      const tReplyData& record = conn->data[seen];
      if (record.S16(0) != list) continue;
      if (record.S16(2) == kEndOfData) ended = true;
      if (const uint8_t* name = ListedName(record))
        names->emplace_back(reinterpret_cast<const char*>(name + 1), name[0]);
    }
    return ended;
  });
}

// Prints the rows of the list until its end of data: their count, or -1 when the connection
// ended first.
int PrintRows(CliConnBase* conn, int16_t list) {
  std::vector<std::string> names;
  if (!CollectRows(conn, list, &names)) return -1;
  for (const std::string& name : names) std::printf("  %s\n", name.c_str());
  return int(names.size());
}

// The display name of a name-validation reply, in either of its layouts (byte 6 bit 7: the
// extended one, whose name is at 24).
std::string ValidatedName(const tReplyData* reply) {
  const size_t at = (reply->U8(6) & 0x80) != 0 ? 24 : 9;
  return std::string(reinterpret_cast<const char*>(reply->bytes + at + 1), reply->U8(at));
}
// The option bits of a validation: the entry named exactly preferred, conferences, people and
// gateways all looked at.
constexpr uint8_t kValidateOptions = 0x0F;

// Puts the name into the open message's To part: 0, or the exit code (2 when the directory
// knows no such name, or several and no choice). "NAME#N" chooses the N-th (from 1) of several
// names that match: its row of the directory list the validation leaves is selected into the
// part (request 34).
int AddressTo(CliConnBase* conn, int16_t message, std::string name) {
  long choice = 0;
  const size_t hash = name.rfind('#');
  if (hash != std::string::npos && hash + 1 < name.size() &&
      name.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    choice = std::strtol(name.c_str() + hash + 1, nullptr, 10);
    name.resize(hash);
  }
  conn->data.clear();
  tReqData request = {};
  request.SetS16(0, message);
  request.SetS16(2, kPartTo);
  request.SetS16(4, kSlotLast);
  request.bytes[7] = kValidateOptions;
  PutText(&request, 10, name, 200);
  const tReplyData* reply = Ask(conn, kReqNameVal, request);
  if (!Ok(reply)) return Refused(("the name " + name).c_str(), reply);
  const uint8_t match = reply->U8(8) & 0xF;
  if (match == kMatchOne) {
    std::printf("To: %s\n", ValidatedName(reply).c_str());
    return 0;
  }
  const int16_t list = reply->S16(2);
  if (match == kMatchSeveral && choice > 0 && list != 0) {
    std::vector<std::string> rows;
    if (!CollectRows(conn, list, &rows)) return Refused("the choice", nullptr);
    if (size_t(choice) > rows.size()) {
      std::fprintf(stderr, "qvclient: %s: %zu names match\n", name.c_str(), rows.size());
      (void)CloseObject(conn, list);
      return 2;
    }
    tReqData select = {};
    select.SetS16(0, list);
    select.SetS16(2, int16_t(choice - 1));
    select.SetS16(4, -1);
    const tReplyData* chosen = Ask(conn, kReqSelect, select);
    const bool selected = Ok(chosen);
    const int16_t refusal = chosen != nullptr ? chosen->S16(0) : 0;
    (void)CloseObject(conn, list);
    if (!selected) {
      std::fprintf(stderr, "qvclient: the choice refused: error %d\n", int(refusal));
      return 2;
    }
    std::printf("To: %s\n", rows[size_t(choice - 1)].c_str());
    return 0;
  }
  if (list != 0) (void)CloseObject(conn, list);
  std::fprintf(stderr, "qvclient: %s: %s\n", name.c_str(),
               match == kMatchSeveral ? "several names match" : "no such name");
  return 2;
}

// lookup NAME: the name validated against the directory without a target (request 30): the
// entry's display name when one matches, else none, or the names that match.
int Lookup(CliConnBase* conn, const std::string& name) {
  tReqData request = {};
  request.SetS16(0, -1);
  // Every name that matches is listed: no entry is preferred for being named exactly.
  request.bytes[7] = kValidateOptions & ~1;
  PutText(&request, 10, name, 200);
  conn->data.clear();
  const tReplyData* reply = Ask(conn, kReqNameVal, request);
  if (!Ok(reply)) return Refused(("the name " + name).c_str(), reply);
  const uint8_t match = reply->U8(8) & 0xF;
  const int16_t list = reply->S16(2);
  if (match == kMatchOne) {
    std::printf("%s: %s (kind %d)\n", name.c_str(), ValidatedName(reply).c_str(),
                int(reply->U8(7)));
  } else {
    std::printf("%s: %s\n", name.c_str(), match == kMatchSeveral ? "several" : "none");
  }
  if (match == kMatchSeveral && list != 0 && PrintRows(conn, list) < 0)
    return Refused("lookup", nullptr);
  if (list != 0) (void)CloseObject(conn, list);
  return 0;
}

// send --to NAME... --subject TEXT [--body FILE]: a new message in the mailbox, addressed,
// given its subject and text, saved and handed to the server's mail transfer.
// Sets a numeric form field of the open object: its value type (7 16-bit, 14 32-bit), the value
// big-endian after the type word.
int SetFormNumber(CliConnBase* conn, int16_t objID, int16_t field, uint16_t type, uint32_t value) {
  tReqData request = {};
  request.SetS16(0, objID);
  request.SetS16(2, field);
  const bool wide = type == kValueLong;
  request.SetU16(8, wide ? 6 : 4);
  request.bytes[10] = uint8_t(type >> 8);
  request.bytes[11] = uint8_t(type);
  for (int i = 0, n = wide ? 4 : 2; i < n; ++i)
    request.bytes[12 + i] = uint8_t(value >> (8 * (n - 1 - i)));
  const tReplyData* reply = Ask(conn, kReqUpdate, request);
  return Ok(reply) ? 0 : Refused("field", reply);
}

// Sets a text form field (element `index`) of the open object: the type word 0, then the text.
int SetFormText(CliConnBase* conn, int16_t objID, int16_t field, int16_t index,
                const std::string& text) {
  tReqData request = {};
  request.SetS16(0, objID);
  request.SetS16(2, field);
  request.SetS16(4, index);
  const size_t length = std::min<size_t>(text.size(), 41);
  request.SetU16(8, uint16_t(length + 3));
  PutText(&request, 12, text, 41);
  const tReplyData* reply = Ask(conn, kReqUpdate, request);
  return Ok(reply) ? 0 : Refused("field", reply);
}

// A new message in the mailbox, addressed to the names, given its subject and left open.
struct Draft {
  std::shared_ptr<Seen> mailbox, message;
  int16_t index = -1;  // its entry in the mailbox
};
// 0, or the exit code (no draft is left behind).
int MakeDraft(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& names,
              const std::string& subject, Draft* draft) {
  auto mailbox = draft->mailbox = OpenMailbox(conn, nav);
  if (mailbox == nullptr) return nav->Fail("the mailbox could not be opened"), 2;
  tReqData create = {};
  create.bytes[0] = kTypeMessage;
  create.SetS16(26, 1);
  create.SetS16(46, mailbox->objID);
  const tReplyData* reply = Ask(conn, kReqCreate, create);
  if (!Ok(reply)) return Refused("create", reply);
  const int16_t index = draft->index = reply->S16(6);
  auto message = draft->message = OpenAndRead(conn, mailbox->objID, index);
  if (message == nullptr || message->result != 0) return Refused("open", nullptr);
  for (const std::string& name : names) {
    const int refused = AddressTo(conn, message->objID, name);
    if (refused == 0) continue;
    // No draft is left behind.
    (void)CloseObject(conn, message->objID);
    tReqData drop = {};
    drop.SetS16(0, mailbox->objID);
    drop.SetS16(2, 1);
    drop.SetS16(4, index);
    (void)Ask(conn, kReqDelete, drop);
    return refused;
  }
  tReqData title = {};
  title.SetS16(0, message->objID);
  title.SetS16(2, kFieldSubject);
  title.SetS16(4, -1);
  PutText(&title, 6, subject, 81);
  reply = Ask(conn, kReqUpdate, title);
  if (!Ok(reply)) return Refused("subject", reply);
  return 0;
}

int SendMessage(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& args) {
  const bool invite = args[0] == "invite";
  const char* usage = invite ? "invite --to NAME... --subject TEXT --start SECONDS --duration "
                               "SECONDS [--lead SECONDS] [--location TEXT] [--private] [--todo]"
                             : "send --to NAME... --subject TEXT [--body FILE] [--attach FILE]";
  std::vector<std::string> names;
  std::string subject, bodyFile, attachFile;
  bool haveSubject = false;
  // An invitation's event: start (seconds since 1904), duration and reminder lead (none: no
  // reminder).
  std::map<std::string, uint32_t> event;
  // Its place, and whether it is private or a to-do entry.
  std::string location;
  bool isPrivate = false, toDo = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) {
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) names.push_back(args[++i]);
    } else if (args[i] == "--subject" && i + 1 < args.size()) {
      subject = args[++i];
      haveSubject = true;
    } else if (args[i] == "--body" && i + 1 < args.size() && !invite) {
      bodyFile = args[++i];
    } else if (args[i] == "--attach" && i + 1 < args.size() && !invite) {
      attachFile = args[++i];
    } else if (invite && args[i] == "--location" && i + 1 < args.size()) {
      location = args[++i];
    } else if (invite && (args[i] == "--private" || args[i] == "--todo")) {
      (args[i] == "--private" ? isPrivate : toDo) = true;
    } else if (invite && i + 1 < args.size() &&
               (args[i] == "--start" || args[i] == "--duration" || args[i] == "--lead")) {
      event[args[i]] = uint32_t(std::strtoul(args[i + 1].c_str(), nullptr, 10));
      ++i;
    } else {
      return nav->Fail(usage), 1;
    }
  }
  if (names.empty() || !haveSubject || (invite && (event.count("--start") == 0 ||
                                                   event.count("--duration") == 0)))
    return nav->Fail(usage), 1;
  std::string body;
  if (!bodyFile.empty() && !ReadFile(bodyFile, &body))
    return nav->Fail(("cannot read " + bodyFile).c_str()), 1;
  std::string attached;
  if (!attachFile.empty() && !ReadFile(attachFile, &attached))
    return nav->Fail(("cannot read " + attachFile).c_str()), 1;
  Draft draft;
  const int refused = MakeDraft(conn, nav, names, subject, &draft);
  if (refused != 0) return refused;
  const auto& mailbox = draft.mailbox;
  const auto& message = draft.message;
  const int16_t index = draft.index;
  const tReplyData* reply = nullptr;
  if (invite) {
    // The calendar event form and its fields; a lead asks every holder for a reminder.
    const bool reminded = event.count("--lead") != 0;
    for (const auto& [field, type, value] :
         {std::tuple<int16_t, uint16_t, uint32_t>{kFieldFormID, kValueShort, kFormEvent},
          {kFieldStart, kValueLong, event["--start"]},
          {kFieldDuration, kValueLong, event["--duration"]},
          {kFieldReminderMode, kValueShort, reminded ? 2u : 0u},
          {kFieldLead, kValueLong, reminded ? event["--lead"] : 0u},
          {kFieldToDo, kValueShort, toDo ? 1u : 0u}}) {
      const int refused = SetFormNumber(conn, message->objID, field, type, value);
      if (refused != 0) return refused;
    }
    if (!location.empty()) {
      const int refused = SetFormText(conn, message->objID, kFieldLocation, 0, location);
      if (refused != 0) return refused;
    }
    if (isPrivate) {
      tReqData flags = {};
      flags.SetS16(0, message->objID);
      flags.SetS16(2, kPartHeaderFlags);
      flags.SetU16(6, kFlagsPrivate);
      reply = Ask(conn, kReqUpdate, flags);
      if (!Ok(reply)) return Refused("flags", reply);
    }
  }
  if (!body.empty()) {
    const int refused = WriteBody(conn, message->objID, body);
    if (refused != 0) return refused;
  }
  if (!attachFile.empty()) {
    const int refused = AttachAndClose(conn, message->objID, attached, BaseName(attachFile));
    if (refused != 0) return refused;
  } else if (const int closed = CloseObject(conn, message->objID); closed != 0) {
    std::fprintf(stderr, "qvclient: saving the message refused: error %d\n", closed);
    return 2;
  }
  tReqData send = {};
  send.SetS16(0, mailbox->objID);
  send.SetS16(2, index);
  reply = Ask(conn, kReqSend, send);
  if (!Ok(reply)) return Refused("send", reply);
  std::printf("Sent MailBox:%d\n", int(index));
  return 0;
}

// Posts a control event (value type 117, a click) on a field of the open form; stretch sets the
// word the scheduler reads at offset 12 of the value (0: the click moves the event).
int PostControl(CliConnBase* conn, int16_t objID, int16_t field, bool stretch) {
  constexpr uint16_t kValueControl = 117;
  tReqData request = {};
  request.SetS16(0, objID);
  request.SetS16(2, field);
  request.SetU16(8, 16);
  request.bytes[10] = uint8_t(kValueControl >> 8);
  request.bytes[11] = uint8_t(kValueControl);
  // The value (type word first) starts at byte 10 of the request; its word 12 is big-endian.
  request.bytes[10 + 12 + 1] = stretch ? 1 : 0;
  const tReplyData* reply = Ask(conn, kReqUpdate, request);
  return Ok(reply) ? 0 : Refused("field", reply);
}

// Prints the schedule rows received since `from` summaries: the viewer's own row, the To and Cc
// rows and the summary, each a line of its 22 cell codes; an invitee's answer follows its row.
void PrintSchedule(const Seen& seen) {
  const std::pair<int16_t, const char*> kinds[] = {
      {11400, "own"}, {11000, "to"}, {11300, "cc"}, {kScheduleSummary, "summary"}};
  for (const auto& [base, label] : kinds) {
    for (const auto& [key, cells] : seen.schedule) {
      if (key.first != base) continue;
      std::printf("%s", label);
      if (base == 11000 || base == 11300) std::printf(" %d", int(key.second));
      std::printf(":");
      for (int16_t cell : cells) std::printf(" %d", int(cell));
      const auto answer = seen.answers.find(key);
      if (answer != seen.answers.end()) std::printf(" answer %d", int(answer->second));
      std::printf("\n");
    }
  }
}

// schedule --to NAME... --start SECONDS --duration SECONDS [--then ACTION...]: an event form in
// the mailbox addressed to the names; its schedule is asked for and printed, then after each
// action the schedule that follows it: next (the next free time), back, forward, week, move
// CELL, stretch CELL (a click on the summary's cell). The form is saved and its start and
// duration printed.
int Schedule(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& args) {
  const char* usage =
      "schedule --to NAME... --start SECONDS --duration SECONDS [--then ACTION...]";
  std::vector<std::string> names, actions;
  std::map<std::string, uint32_t> event;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) {
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) names.push_back(args[++i]);
    } else if (args[i] == "--then") {
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) actions.push_back(args[++i]);
    } else if (i + 1 < args.size() && (args[i] == "--start" || args[i] == "--duration")) {
      event[args[i]] = uint32_t(std::strtoul(args[i + 1].c_str(), nullptr, 10));
      ++i;
    } else {
      return nav->Fail(usage), 1;
    }
  }
  if (names.empty() || event.size() != 2) return nav->Fail(usage), 1;
  Draft draft;
  int refused = MakeDraft(conn, nav, names, "Scheduling", &draft);
  if (refused != 0) return refused;
  const int16_t form = draft.message->objID;
  for (const auto& [field, type, value] :
       {std::tuple<int16_t, uint16_t, uint32_t>{kFieldFormID, kValueShort, kFormEvent},
        {kFieldStart, kValueLong, event["--start"]},
        {kFieldDuration, kValueLong, event["--duration"]}}) {
    refused = SetFormNumber(conn, form, field, type, value);
    if (refused != 0) return refused;
  }
  Seen& seen = *draft.message;
  // Each step's schedule ends with its summary row and the end of the stream.
  const auto step = [&](const std::string& what, const std::function<int()>& post) {
    seen.schedule.clear();
    seen.answers.clear();
    seen.eof = false;
    const int before = seen.summaries;
    const int posted = post();
    if (posted != 0) return posted;
    if (!Drive(conn, [&] { return seen.summaries > before && seen.eof; }))
      return Refused(what.c_str(), nullptr);
    std::printf("%s\n", what.c_str());
    PrintSchedule(seen);
    return 0;
  };
  refused = step("schedule", [&] { return PostControl(conn, form, kFieldSchedule, false); });
  for (size_t i = 0; refused == 0 && i < actions.size(); ++i) {
    const std::string& action = actions[i];
    if (action == "move" || action == "stretch") {
      if (i + 1 >= actions.size()) return nav->Fail(usage), 1;
      const int16_t cell = int16_t(std::atoi(actions[++i].c_str()));
      refused = step(action + " " + actions[i], [&] {
        return PostControl(conn, form, int16_t(kScheduleSummary + cell), action == "stretch");
      });
      continue;
    }
    const std::map<std::string, int16_t> buttons = {
        {"next", 1006}, {"back", 1019}, {"forward", 1020}, {"week", 1033}};
    const auto button = buttons.find(action);
    if (button == buttons.end()) return nav->Fail(usage), 1;
    refused = step(action, [&] {
      return SetFormNumber(conn, form, button->second, kValueShort, 1);
    });
  }
  if (refused != 0) return refused;
  const int closed = CloseObject(conn, form);
  if (closed != 0) {
    std::fprintf(stderr, "qvclient: saving the form refused: error %d\n", closed);
    return 2;
  }
  auto saved = OpenAndRead(conn, draft.mailbox->objID, draft.index);
  if (saved == nullptr || saved->result != 0) return Refused("open", nullptr);
  std::printf("start %s duration %s\n", saved->fields[kFieldStart].c_str(),
              saved->fields[kFieldDuration].c_str());
  (void)CloseObject(conn, saved->objID);
  return 0;
}

// reply ITEM [OPTION] and forward ITEM: a new message made from the one at the address, in its
// container; unsend ITEM withdraws a sent message.
int MessageRequest(CliConnBase* conn, Navigator* nav, int16_t code, const std::string& address,
                   const std::string& option) {
  Where where;
  if (address.find_first_not_of("0123456789") == std::string::npos) {
    if (!nav->Address("MailBox:" + address, &where)) return 2;
  } else if (!nav->Address(address, &where)) {
    return 2;
  }
  tReqData request = {};
  request.SetS16(0, where.container);
  request.SetS16(2, where.index);
  const char* what = code == kReqReply ? "reply" : code == kReqForward ? "forward" : "unsend";
  if (code == kReqReply) request.SetS16(4, int16_t(std::atoi(option.c_str())));
  if (code == kReqForward) request.SetS16(22, -1);
  if (code == kReqSend) request.SetU16(4, 1);
  const tReplyData* reply = Ask(conn, code, request);
  if (!Ok(reply)) return Refused(what, reply);
  if (code == kReqSend) {
    std::printf("Unsent %s\n", address.c_str());
  } else if (code == kReqForward) {
    std::printf("Forwarded %s\n", address.c_str());
  } else {
    // The new message's index in the container that holds it.
    std::printf("Reply %d\n", int(reply->S16(4)));
  }
  return 0;
}

// subscribe PATH: the conference at the path onto the user's desktop.
int SubscribeTo(CliConnBase* conn, Navigator* nav, const std::string& path) {
  Where where;
  if (!nav->Item(path, &where)) return 2;
  tReqData request = {};
  request.SetS16(0, where.container);
  request.SetS16(2, where.index);
  const tReplyData* reply = Ask(conn, kReqSubscribe, request);
  if (!Ok(reply)) return Refused("subscribe", reply);
  std::printf("Subscribed %s\n", path.c_str());
  return 0;
}

// control CODE [ARG]: a server control (an administrator's), its 32-bit argument at offset 2.
int Control(CliConnBase* conn, const std::string& code, const std::string& argument) {
  char* end = nullptr;
  const long control = std::strtol(code.c_str(), &end, 10);
  if (end == code.c_str() || *end != 0 || control < 0 || control > 32767) {
    std::fprintf(stderr, "qvclient: control CODE [ARG], CODE a number\n");
    return 1;
  }
  tReqData request = {};
  request.SetS16(0, int16_t(control));
  if (!argument.empty()) request.SetS32(2, int32_t(std::strtol(argument.c_str(), nullptr, 10)));
  const tReplyData* reply = Ask(conn, kReqControl, request);
  if (!Ok(reply)) return Refused("control", reply);
  std::printf("Control %ld done\n", control);
  return 0;
}

// listen SECONDS: stays logged in until a broadcast arrives (printed as "Broadcast: TEXT") or
// the seconds have passed: 0 when one came, 2 when none did.
int Listen(CliConnBase* conn, const std::string& seconds) {
  char* end = nullptr;
  const long wait = std::strtol(seconds.c_str(), &end, 10);
  if (end == seconds.c_str() || *end != '\0' || wait < 0 || wait > 3600) return 1;
  std::printf("Listening\n");
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  const int before = conn->broadcasts;
  while (conn->broadcasts == before && std::chrono::steady_clock::now() < until) {
    if (!Drive(conn, [&] {
          return conn->broadcasts != before || std::chrono::steady_clock::now() >= until;
        }))
      break;
  }
  if (conn->broadcasts != before) return 0;
  std::fprintf(stderr, "qvclient: no broadcast came\n");
  return 2;
}

// broadcast TEXT: the text (at most 100 characters) to every logged-in session; the server
// answers nothing, so a later request's answer tells that it was taken.
int Broadcast(CliConnBase* conn, const std::string& text) {
  tReqData request = {};
  PutText(&request, 0, text, 100);
  if (conn->SendQVP(kReqBroadcast, request.bytes) != 0) return Refused("broadcast", nullptr);
  if (!Probe(conn, 0)) return Refused("broadcast", nullptr);
  std::printf("Broadcast sent\n");
  return 0;
}

// Server control (request 53), for administrators: "audit [ID]" queues the full audit (ID 0 or
// none) or the single audit of a directory entry; "stats" asks a set of the server's counters and
// prints each as "ID VALUE"; "gateway [NAME]" runs the named gateway now (every gateway
// without a name).
constexpr int16_t kControlAudit = 0;
constexpr int16_t kControlGateway = 10;
constexpr int16_t kControlStats = 14;
constexpr int16_t kControlCommand = 13;
constexpr uint16_t kStatCounters[] = {1, 2, 3, 2001, 2002, 2003, 2004, 2005, 2101, 2102, 2103,
                                      2110, 2111};
int NamedControl(CliConnBase* conn, const std::vector<std::string>& args) {
  tReqData request = {};
  const std::string what = args.size() > 1 ? args[1] : std::string();
  if (what == "audit" && args.size() <= 3) {
    char* end = nullptr;
    const std::string id = args.size() == 3 ? args[2] : "0";
    const long value = std::strtol(id.c_str(), &end, 10);
    if (end == id.c_str() || *end != 0) {
      std::fprintf(stderr, "qvclient: control audit [ID]\n");
      return 1;
    }
    request.SetS16(0, kControlAudit);
    request.SetS32(2, int32_t(value));
  } else if (what == "gateway" && args.size() <= 3) {
    request.SetS16(0, kControlGateway);
    if (args.size() == 3) PutText(&request, 2, args[2], 31);
  } else if (what == "command" && (args.size() == 3 || args.size() == 4)) {
    // A console command: its id, the value 0 or 1 for the texts "0" and "1" (a switch set),
    // else -1 (a switch inverted), and the text.
    char* end = nullptr;
    const long id = std::strtol(args[2].c_str(), &end, 10);
    const std::string text = args.size() == 4 ? args[3] : std::string();
    if (end == args[2].c_str() || *end != 0 || id <= 0 || id > 32767 || text.size() > 255) {
      std::fprintf(stderr, "qvclient: control command ID [TEXT]\n");
      return 1;
    }
    request.SetS16(0, kControlCommand);
    request.SetS16(2, int16_t(id));
    request.SetS32(4, text == "0" ? 0 : text == "1" ? 1 : -1);
    std::memcpy(request.bytes + 8, text.data(), text.size());
  } else if (what == "stats" && args.size() == 2) {
    request.SetS16(0, kControlStats);
    request.SetS16(8, int16_t(std::size(kStatCounters)));
    for (size_t i = 0; i < std::size(kStatCounters); ++i)
      request.SetU16(10 + 10 * i, kStatCounters[i]);
  } else {
    std::fprintf(stderr, "qvclient: control audit [ID] | control stats | control gateway [NAME]"
                         " | control command ID [TEXT]\n");
    return 1;
  }
  const tReplyData* reply = Ask(conn, kReqControl, request);
  // A console command answers its own result: a status is no refusal.
  if (what == "command" && reply != nullptr && reply->S16(0) != 1029) {
    std::printf("Answer %d\n", int(reply->S16(0)));
    return 0;
  }
  if (!Ok(reply)) return Refused("control", reply);
  if (what == "audit" || what == "gateway") {
    std::printf(what == "audit" ? "Audit requested\n" : "Gateway run requested\n");
    return 0;
  }
  const int16_t count = reply->S16(10);
  for (int16_t i = 0; i >= 0 && i < count && i < 64; ++i) {
    double value = 0;
    std::memcpy(&value, reply->bytes + 14 + 10 * size_t(i), sizeof value);
    std::printf("%u %.17g\n", unsigned(reply->U16(12 + 10 * size_t(i))), value);
  }
  return 0;
}

// form ADDRESS [CHANGE...]: opens the form document at the address, prints its fields ("Field
// ID: VALUE", by id), then makes each change in order: "ID=N" sets the check box or number ID to
// N, "ID:TEXT" the text field ID, "press:ID" presses the button ID. Each change is answered
// ("Changed ID", "Pressed ID"); the first refusal ends the command (exit 2).
constexpr uint16_t kValueCheckBox = 6;
constexpr uint16_t kValueText = 80;
constexpr uint16_t kValueButton = 110;
constexpr size_t kUpdateValueAt = 10;

bool FieldID(const std::string& text, int16_t* id) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != 0 || value <= 0 || value > 32767) return false;
  *id = int16_t(value);
  return true;
}

// The update record of one change: false when the change is not one of the three forms.
bool FormChange(int16_t form, const std::string& change, tReqData* request, int16_t* id) {
  *request = {};
  uint16_t type = 0;
  std::string data;
  const size_t mark = change.find_first_of("=:");
  if (change.rfind("press:", 0) == 0) {
    if (!FieldID(change.substr(6), id)) return false;
    type = kValueButton;
  } else if (mark != std::string::npos && change[mark] == '=') {
    char* end = nullptr;
    const std::string number = change.substr(mark + 1);
    const long value = std::strtol(number.c_str(), &end, 10);
    if (!FieldID(change.substr(0, mark), id) || end == number.c_str() || *end != 0 ||
        value < -32768 || value > 32767)
      return false;
    type = kValueCheckBox;
    data = {char(uint16_t(value) >> 8), char(uint16_t(value) & 0xFF)};
  } else if (mark != std::string::npos) {
    if (!FieldID(change.substr(0, mark), id)) return false;
    type = kValueText;
    data = change.substr(mark + 1, 255);
  } else {
    return false;
  }
  request->SetS16(0, form);
  request->SetS16(2, *id);
  request->SetU16(8, uint16_t(2 + data.size()));
  request->bytes[kUpdateValueAt] = uint8_t(type >> 8);
  request->bytes[kUpdateValueAt + 1] = uint8_t(type & 0xFF);
  std::memcpy(request->bytes + kUpdateValueAt + 2, data.data(), data.size());
  return true;
}

int Form(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& args) {
  std::vector<tReqData> changes;
  for (size_t i = 2; i < args.size(); ++i) {
    tReqData request;
    int16_t id = 0;
    if (!FormChange(0, args[i], &request, &id))
      return nav->Fail("form ADDRESS [ID=N | ID:TEXT | press:ID]..."), 1;
  }
  // The server-control form opens for every user, but read-only (warning 1) for one without the
  // right to change it (the library, taking the warning for a refusal, keeps none of its data).
  constexpr int16_t kOpenedReadOnly = 1;
  Where where;
  if (!nav->Address(args[1], &where)) return 2;
  auto form = OpenAndRead(conn, where.container, where.index);
  if (form != nullptr && form->result == kOpenedReadOnly) {
    // The library takes an open with a warning for a refusal: the id is the reply's own.
    form->objID = form->reply.S16(4);
    std::printf("Read-only\n");
  } else if (form == nullptr || form->result != 0) {
    std::fprintf(stderr, "qvclient: %s could not be opened (%d)\n", args[1].c_str(),
                 form != nullptr ? int(form->result) : -1);
    return 2;
  }
  for (const auto& [id, value] : form->fields) std::printf("Field %d: %s\n", int(id), value.c_str());
  int result = 0;
  for (size_t i = 2; i < args.size() && result == 0; ++i) {
    tReqData request;
    int16_t id = 0;
    (void)FormChange(form->objID, args[i], &request, &id);
    const tReplyData* reply = Ask(conn, kReqUpdate, request);
    if (!Ok(reply)) {
      result = Refused("form", reply);
    } else {
      std::printf("%s %d\n", args[i].rfind("press:", 0) == 0 ? "Pressed" : "Changed", int(id));
    }
  }
  (void)CloseObject(conn, form->objID);
  return result;
}

// home-form [ID=N | ID:TEXT | button:N]...: the home-server gateway's settings form, which the
// server opens for its owner when asked for the system profile (request 46): its fields printed
// ("Field ID: VALUE"), the changes made, the buttons pressed (as an open of index N inside the
// form: "Button N: RESULT", 1068 done), and the form closed with save.
constexpr int16_t kReqGetSysProf = 46;
constexpr int16_t kReplyUnsolOpen = 60;
int HomeForm(CliConnBase* conn, const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    tReqData request;
    int16_t id = 0;
    if (args[i].rfind("button:", 0) != 0 && !FormChange(0, args[i], &request, &id)) {
      std::fprintf(stderr, "qvclient: home-form [ID=N | ID:TEXT | button:N]...\n");
      return 1;
    }
  }
  auto seen = std::make_shared<Seen>();
  auto* keeper = new Keeper(conn, seen);
  // The form comes as an unasked open (60); a refusal as the request's own answer (46).
  conn->MatchNextReply(keeper, kReplyUnsolOpen);
  conn->answers.clear();
  tReqData ask = {};
  if (conn->SendQVP(kReqGetSysProf, ask.bytes) != 0) return Refused("home-form", nullptr);
  const tReplyData* refused = nullptr;
  if (!Drive(conn, [&] {
        for (const auto& [got, reply] : conn->answers)
          if (got == kReqGetSysProf) refused = &reply;
        return refused != nullptr || (seen->replyCode != 0 && (seen->eof || seen->result != 0));
      }))
    return Refused("home-form", nullptr);
  if (refused != nullptr) return Refused("home-form", refused);
  if (seen->result != 0) {
    std::fprintf(stderr, "qvclient: home-form refused (%d)\n", int(seen->result));
    return 2;
  }
  for (const auto& [id, value] : seen->fields) std::printf("Field %d: %s\n", int(id), value.c_str());
  int result = 0;
  for (size_t i = 1; i < args.size() && result == 0; ++i) {
    if (args[i].rfind("button:", 0) == 0) {
      const int16_t button = int16_t(std::strtol(args[i].c_str() + 7, nullptr, 10));
      auto pressed = OpenAndRead(conn, seen->objID, button);
      std::printf("Button %d: %d\n", int(button), pressed != nullptr ? int(pressed->result) : -1);
      continue;
    }
    tReqData request;
    int16_t id = 0;
    (void)FormChange(seen->objID, args[i], &request, &id);
    const size_t colon = args[i].find(':');
    if (colon != std::string::npos && args[i].find('=') > colon) {
      // This form's texts are length-prefixed strings (value type 0).
      const std::string text = args[i].substr(colon + 1, 255);
      request.SetU16(8, uint16_t(3 + text.size()));
      request.bytes[kUpdateValueAt] = 0;
      request.bytes[kUpdateValueAt + 1] = 0;
      request.bytes[kUpdateValueAt + 2] = uint8_t(text.size());
      std::memcpy(request.bytes + kUpdateValueAt + 3, text.data(), text.size());
    }
    const tReplyData* reply = Ask(conn, kReqUpdate, request);
    if (!Ok(reply)) result = Refused("home-form", reply);
    else std::printf("Changed %d\n", int(id));
  }
  const int closed = CloseObject(conn, seen->objID);
  std::printf("Closed %d\n", closed);
  return result != 0 ? result : closed != 0 ? 2 : 0;
}

// passwd: the login password changed to the one in QVCLIENT_NEW_PASSWORD (at most 12
// characters; kept off the command line, where other users of the machine could read it).
int ChangePassword(CliConnBase* conn) {
  const char* next = std::getenv("QVCLIENT_NEW_PASSWORD");
  if (next == nullptr || std::strlen(next) > 12) {
    std::fprintf(stderr, "qvclient: passwd takes the new password (at most 12 characters) from "
                         "QVCLIENT_NEW_PASSWORD\n");
    return 1;
  }
  tReqData request = {};
  const uint8_t* old = conn->Password();
  const uint8_t length = old[0] < 12 ? old[0] : 12;
  request.bytes[0] = length;
  std::memcpy(request.bytes + 1, old + 1, length);
  PutText(&request, 13, next, 12);
  const tReplyData* reply = Ask(conn, kReqChgPassword, request);
  std::memset(request.bytes, 0, 26);
  if (!Ok(reply)) return Refused("passwd", reply);
  std::printf("Password changed\n");
  return 0;
}

// users [KIND [TEXT]]: a listing of the directory (administrators): kind 0 everyone (the
// default), 1 by name, 2 by user ID, 3 the members of a privilege group, 4 by name with aliases,
// 5 by directory ID; the filter byte asks every kind of entry. Each entry's name on a line, then
// the count.
int Users(CliConnBase* conn, const std::string& kindText, const std::string& text) {
  char* end = nullptr;
  const long kind = kindText.empty() ? 0 : std::strtol(kindText.c_str(), &end, 10);
  if (!kindText.empty() && (end == kindText.c_str() || *end != 0 || kind < 0 || kind > 255)) {
    std::fprintf(stderr, "qvclient: users [KIND [TEXT]], KIND a number\n");
    return 1;
  }
  tReqData request = {};
  request.bytes[0] = 'q';
  request.bytes[1] = 'v';
  request.bytes[2] = uint8_t(kind);
  // Every kind of entry; bit 2 says the text is a name (not a group's), except for kind 3.
  request.bytes[4] = kind == 3 ? 0xFA : 0xFE;
  PutText(&request, 6, text, 200);
  conn->data.clear();
  const tReplyData* reply = Ask(conn, kReqListUsers, request);
  if (!Ok(reply)) return Refused("users", reply);
  const int16_t list = reply->S16(2);
  const int count = PrintRows(conn, list);
  if (count < 0) return Refused("users", nullptr);
  (void)CloseObject(conn, list);
  std::printf("%d entr%s\n", count, count == 1 ? "y" : "ies");
  return 0;
}

// The system-information object (special object 8, administrators): one round of its rows. The
// item index chooses the listing: 0 the session slots, 1 to 3 the tasks of that listing kind.
constexpr int16_t kSysInfoObject = 8;

std::string RowText(const tReplyData& row, size_t at, size_t most) {
  return std::string(reinterpret_cast<const char*>(row.bytes + at + 1),
                     std::min<size_t>(row.U8(at), most));
}

double RowFigure(const tReplyData& row, int index) {
  double value = 0;
  std::memcpy(&value, row.bytes + 112 + 8 * size_t(index), sizeof value);
  return value;
}

// "sessions": one line per slot: the slot, the session number, the connection code, the client
// kind, the flags, the user's name and ID, the object worked on and the object types (a "q" for
// a queued one). "tasks [KIND]": one line per task: its name, its description, its runs and its
// processor time.
int Monitor(CliConnBase* conn, int16_t kind) {
  auto seen = OpenAndRead(conn, kSysInfoObject, kind);
  if (seen == nullptr) return Refused("monitor", nullptr);
  if (seen->result != 0) {
    std::fprintf(stderr, "qvclient: monitor refused: error %d\n", int(seen->result));
    return 2;
  }
  for (const tReplyData& row : seen->rows) {
    if (kind == 0) {
      std::string objects;
      const size_t count = std::min<size_t>(row.U8(90), 24);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t type = row.U8(91 + i);
        objects += (objects.empty() ? "" : ",") + std::to_string(type & 0x7F) +
                   ((type & 0x80) != 0 ? "q" : "");
      }
      std::printf("%d: session %u code %u kind %u flags 0x%04x name '%s' user '%s' object '%s'"
                  " objects [%s]\n",
                  int(row.S16(4)), unsigned(row.U16(10)), unsigned(row.U8(8)),
                  unsigned(row.U16(16) >> 11), unsigned(row.U16(16)), RowText(row, 18, 23).c_str(),
                  RowText(row, 42, 15).c_str(), RowText(row, 58, 31).c_str(), objects.c_str());
    } else {
      std::printf("%s\t%s\truns %.0f\tcpu %.3f ms\n", RowText(row, 16, 31).c_str(),
                  RowText(row, 48, 63).c_str(), RowFigure(row, 0), RowFigure(row, 2));
    }
  }
  return CloseObject(conn, seen->objID);
}

int Tasks(CliConnBase* conn, const std::string& kind) {
  if (kind.empty()) return Monitor(conn, 1);
  if (kind != "1" && kind != "2" && kind != "3") {
    std::fprintf(stderr, "qvclient: tasks [1|2|3]\n");
    return 1;
  }
  return Monitor(conn, int16_t(kind[0] - '0'));
}

// ---- Chats ----
// A chat's replies: its participants (object data 23: the participant number, bit 15 marking
// this client's own, and the display name at 8) and its operations (object data 22: the
// operation at 8, the sender's place in the presence list at 10, a text at 12).
constexpr int16_t kReqChat = 58;
constexpr int16_t kPrivateChat = 7;
constexpr int16_t kDataChatOp = 22;
constexpr int16_t kDataChatName = 23;
constexpr int16_t kChatSay = 0;
constexpr int16_t kChatJoin = 1;
// The invitation list of a chat: names validated into it are invited.
constexpr int16_t kChatInvitees = 23;
constexpr uint8_t kTypeInvitation = 15;
constexpr uint8_t kTypeHitList = 19;
// The forms whose documents are an extension's queries: their lists open under the form's id.
bool IsQueryForm(uint16_t form) { return form >= 7900 && form <= 9999; }

struct ChatSeen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t own = -1;                        // this client's participant number
  std::map<int16_t, std::string> names;    // participant number -> display name
  struct Op {
    int16_t op;
    int16_t sender;
    std::string text;
  };
  std::vector<Op> ops;
};

class ChatKeeper : public CQVServObject {
 public:
  ChatKeeper(CQVConnObject* conn, std::shared_ptr<ChatSeen> seen)
      : CQVServObject(conn), seen_(std::move(seen)) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    ++gArrivals;
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    ++gArrivals;
    const int16_t kind = record.S16(2);
    if (kind == kDataChatName) {
      const uint16_t entry = record.U16(4);
      const int16_t number = int16_t(entry & 0x7FFF);
      seen_->names[number] = Text(record, 8, 23);
      if ((entry & 0x8000) != 0) seen_->own = number;
    } else if (kind == kDataChatOp) {
      const int16_t op = record.S16(8);
      seen_->ops.push_back({op, record.S16(10), op == kChatSay ? Text(record, 12, 231) : ""});
    }
  }

  // Text from another user: control bytes shown as "?", never sent to the terminal.
  static std::string Text(const tReplyData& record, size_t at, size_t most) {
    std::string text(reinterpret_cast<const char*>(record.bytes + at + 1),
                     std::min<size_t>(record.U8(at), most));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
  }

 private:
  std::shared_ptr<ChatSeen> seen_;
};

// Opens the chat (the private chat, or the one an invitation names): its seen state, null with
// a message when refused.
std::shared_ptr<ChatSeen> OpenChat(CliConnBase* conn, int16_t container, int16_t* objID,
                                   int16_t index = 0) {
  auto seen = std::make_shared<ChatSeen>();
  auto* keeper = new ChatKeeper(conn, seen);
  if (keeper->SendObjOpen(container, index, 0) != 0 ||
      !Drive(conn, [&] { return seen->replyCode != 0; })) {
    std::fprintf(stderr, "qvclient: chat: no answer\n");
    return nullptr;
  }
  if (seen->result != 0) {
    std::fprintf(stderr, "qvclient: chat refused: error %d\n", int(seen->result));
    return nullptr;
  }
  *objID = keeper->ObjID();
  return seen;
}

// Waits for the first operation op from another participant after position *from; its index
// in the seen operations, -1 when the connection ended or nothing came for a minute.
int WaitChatOp(CliConnBase* conn, const ChatSeen& seen, int16_t op, size_t* from) {
  int found = -1;
  (void)Drive(conn, [&] {
    for (; *from < seen.ops.size(); ++*from) {
      const ChatSeen::Op& got = seen.ops[*from];
      if (got.op == op && got.sender != seen.own) {
        found = int(*from);
        ++*from;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Says the text in the chat (request 58, operation 0, a length-prefixed text at 4); the server
// answers only a refusal, so the next request's answer tells that it was taken.
int SayInChat(CliConnBase* conn, int16_t chat, const std::string& text) {
  tReqData request = {};
  request.SetS16(0, chat);
  request.SetS16(2, kChatSay);
  PutText(&request, 4, text, 231);
  if (conn->SendQVP(kReqChat, request.bytes) != 0) return Refused("chat", nullptr);
  // A refusal comes before the probe's answer.
  if (!Probe(conn, 0)) return Refused("chat", nullptr);
  for (const auto& [got, reply] : conn->answers)
    if (got == kReqChat) return Refused("chat", &reply);
  return 0;
}

void PrintChatLine(const ChatSeen& seen, const ChatSeen::Op& line) {
  const auto name = seen.names.find(line.sender);
  std::printf("Chat %s: %s\n",
              name != seen.names.end() ? name->second.c_str()
                                       : ("#" + std::to_string(line.sender)).c_str(),
              line.text.c_str());
  std::fflush(stdout);
}

// chat NAME TEXT: a new private chat; NAME is invited, TEXT said once they joined, and their
// answer printed ("Chat NAME: TEXT"); then the chat is left.
// chat --accept TEXT: waits (a minute at most) for an invitation, joins its chat, prints the
// first line said there, answers TEXT and leaves.
int Chat(CliConnBase* conn, const std::string& who, const std::string& text) {
  const bool accept = who == "--accept";
  int16_t invitation = 0;
  int16_t container = kPrivateChat;
  if (accept) {
    if (!Drive(conn, [&] { return !conn->invitations.empty(); })) {
      std::fprintf(stderr, "qvclient: no invitation came\n");
      return 2;
    }
    invitation = conn->invitations.front();
    container = invitation;
  }
  int16_t chat = 0;
  auto seen = OpenChat(conn, container, &chat);
  if (seen == nullptr) return 2;
  size_t at = 0;
  if (accept) {
    std::printf("Joined chat\n");
    const int line = WaitChatOp(conn, *seen, kChatSay, &at);
    if (line < 0) return Refused("chat", nullptr);
    PrintChatLine(*seen, seen->ops[size_t(line)]);
    const int refused = SayInChat(conn, chat, text);
    if (refused != 0) return refused;
  } else {
    tReqData request = {};
    request.SetS16(0, chat);
    request.SetS16(2, kChatInvitees);
    request.SetS16(4, kSlotLast);
    request.bytes[7] = kValidateOptions;
    PutText(&request, 10, who, 200);
    const tReplyData* reply = Ask(conn, kReqNameVal, request);
    if (!Ok(reply) || (reply->U8(8) & 0xF) != kMatchOne) {
      (void)CloseObject(conn, chat);
      return reply != nullptr && reply->S16(0) == 0
                 ? (std::fprintf(stderr, "qvclient: %s: not one name\n", who.c_str()), 2)
                 : Refused(("inviting " + who).c_str(), reply);
    }
    std::printf("Invited %s\n", who.c_str());
    std::fflush(stdout);
    if (WaitChatOp(conn, *seen, kChatJoin, &at) < 0) return Refused("chat", nullptr);
    const int refused = SayInChat(conn, chat, text);
    if (refused != 0) return refused;
    const int line = WaitChatOp(conn, *seen, kChatSay, &at);
    if (line < 0) return Refused("chat", nullptr);
    PrintChatLine(*seen, seen->ops[size_t(line)]);
  }
  const int closed = CloseObject(conn, chat);
  if (invitation != 0) (void)CloseObject(conn, invitation);
  if (closed != 0) return Refused("leaving the chat", nullptr);
  std::printf("Left chat\n");
  return 0;
}

// say ITEM TEXT: joins the stored chat at ITEM, says TEXT there and leaves.
int SayInStoredChat(CliConnBase* conn, Navigator* nav, const std::string& address,
                    const std::string& text) {
  Where where;
  if (!nav->Address(address, &where)) return 2;
  int16_t chat = 0;
  auto seen = OpenChat(conn, where.container, &chat, where.index);
  if (seen == nullptr) return 2;
  const int refused = SayInChat(conn, chat, text);
  const int closed = CloseObject(conn, chat);
  if (refused != 0) return refused;
  if (closed != 0) return Refused("leaving the chat", nullptr);
  std::printf("Said in %s\n", address.c_str());
  return 0;
}

struct CommandShape {
  const char* name;
  size_t least;
  size_t most;
};
constexpr CommandShape kCommands[] = {
    {"login", 0, 0}, {"list", 0, 1},   {"show", 1, 1},    {"create", 2, 3}, {"write", 2, 2},
    {"set", 3, 3},   {"delete", 1, 1}, {"restore", 1, 1}, {"move", 2, 2},   {"copy", 2, 2},
    {"link", 2, 2},  {"upload", 2, 3}, {"download", 2, 4}, {"attach", 2, 3},
    {"history", 1, 1}, {"info", 1, 1}, {"acl", 1, 1}, {"send", 4, 64},
    {"reply", 1, 2}, {"forward", 1, 1}, {"unsend", 1, 1}, {"subscribe", 1, 1},
    {"control", 1, 3}, {"broadcast", 1, 1}, {"listen", 1, 1}, {"passwd", 0, 0},
    {"register", 1, 2}, {"users", 0, 2},
    {"lookup", 1, 1}, {"sessions", 0, 0}, {"tasks", 0, 1}, {"chat", 2, 2}, {"say", 2, 2},
    {"form", 1, 32}, {"home-form", 0, 32}, {"home-status", 1, 2},
    {"session-data", 1, 1},
    {"invite", 6, 64}, {"calendar", 0, 1}, {"remind", 1, 2}, {"rule", 6, 13}, {"runrules", 2, 2},
    {"query", 2, 2}, {"schedule", 6, 64}, {"blocks", 1, 1}, {"search", 2, 3}, {"dbquery", 2, 3},
};

}  // namespace

void RegistrationRecord(const std::vector<std::string>& args, const std::string& userID,
                        tReqData* record) {
  // Request 50: 0 user ID (15), 16 password (12), 29 protocol version, 31 last name (31),
  // 63 first name (31).
  PutText(record, 0, userID, 15);
  if (const char* password = std::getenv("QVCLIENT_NEW_PASSWORD"))
    PutText(record, 16, password, 12);
  record->bytes[29] = 0;
  record->bytes[30] = 13;
  PutText(record, 31, args.size() > 1 ? args[1] : std::string(), 31);
  PutText(record, 63, args.size() > 2 ? args[2] : std::string(), 31);
}

int PrintRegistration(const tReplyData& reply) {
  const int16_t result = reply.S16(0);
  if (result != 0) {
    std::printf("register refused: error %d\n", int(result));
    return 2;
  }
  const uint8_t idLength = reply.bytes[2] < 15 ? reply.bytes[2] : 15;
  const uint8_t passwordLength = reply.bytes[18] < 12 ? reply.bytes[18] : 12;
  std::printf("Registered %.*s\nPassword: %.*s\n", int(idLength),
              reinterpret_cast<const char*>(reply.bytes + 3), int(passwordLength),
              reinterpret_cast<const char*>(reply.bytes + 19));
  return 0;
}

int16_t CliConnBase::HandleReply(int16_t code, tReplyData* reply) {
  switch (code) {
    case kReplyBroadcast: {
      char text[256];
      BroadcastText(*reply, text, sizeof text);
      // The text comes from another user: its control bytes are shown as "?", never sent to
      // the terminal.
      for (char* c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
      std::printf("Broadcast: %s\n", text);
      std::fflush(stdout);
      ++broadcasts;
      return 0;
    }
    case 9: case 10: case 11: case 13: case 15: case 16: case 17: case 20: case 21:
    case 22: case 24: case 25: case 26: case 27: case 29: case 30: case 33: case 34: case 41: case 53:
    case 58:
      answers.emplace_back(code, *reply);
      return 0;
    case kReplyUnasked:
      // A chat invitation: an Invite object the server opened for this client.
      if (reply->U8(2) == kTypeInvitation) {
        invitations.push_back(reply->S16(4));
        return 0;
      }
      // A reminder the server opens on its own, or a search's hit list: kept for the command
      // that waits.
      if (reply->U16(10) == kFormReminder || reply->U16(10) == kFormHomeStatus ||
          reply->U8(2) == kTypeHitList || IsQueryForm(reply->U16(10))) {
        unaskedOpens.push_back(*reply);
        return 0;
      }
      return CQVConnObject::HandleReply(code, reply);
    default:
      return CQVConnObject::HandleReply(code, reply);
  }
}

void CliConnBase::HandleUnsolicitedObjData(const tReplyData& record) { data.push_back(record); }

void CliConnBase::HandleObjCloseReply(int16_t objID, int16_t result) {
  lastClosedID = objID;
  ++closes;
  lastCloseResult = result;
  closed.emplace_back(objID, result);
}

bool KnownCommand(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  for (const CommandShape& shape : kCommands)
    if (args[0] == shape.name)
      return args.size() - 1 >= shape.least && args.size() - 1 <= shape.most;
  return false;
}

// calendar [USER]: the user's calendar (made on the desktop when there is none), or the calendar
// of the user with that user ID, one entry a line (with the event's start and duration when the
// entry carries them).
int Calendar(CliConnBase* conn, const std::string& user) {
  std::shared_ptr<Seen> seen;
  if (user.empty()) {
    seen = OpenAndRead(conn, kTypedFolderObject, kTypedCalendar);
  } else {
    // Another user's calendar, the user named by user ID.
    tReqData request = {};
    PutText(&request, 0, user, 41);
    request.SetS16(42, -1);
    request.SetS16(44, -1);
    request.SetS16(48, kUserObjCalendar);
    seen = RequestAndRead(conn, kReqOpenByUser, request, kReplyOpen);
  }
  if (seen == nullptr) return Refused("calendar", nullptr);
  if (seen->result != 0) return Refused("calendar", &seen->reply);
  (void)CloseObject(conn, seen->objID);
  std::vector<int16_t> entries = seen->entries;
  std::sort(entries.begin(), entries.end());
  std::printf("%zu entr%s\n", entries.size(), entries.size() == 1 ? "y" : "ies");
  for (int16_t entry : entries) {
    std::printf("%5d  %s", int(entry), EntryText(*seen, entry).c_str());
    // The event's time, when the entry carries it.
    const auto& fields = seen->texts[entry];
    const auto start = fields.find(kFieldStart), duration = fields.find(kFieldDuration);
    if (start != fields.end() && duration != fields.end())
      std::printf(" (start %s duration %s)", start->second.c_str(), duration->second.c_str());
    std::printf("\n");
  }
  return 0;
}

// remind SECONDS [SNOOZE]: stays logged in until the server opens a reminder form (printed as
// "Reminder: SUBJECT"), then closes it with OK, after posting the snooze setting when one is
// given: 0, or 2 when none came in time.
int Remind(CliConnBase* conn, const std::string& seconds, const std::string& snooze) {
  char* end = nullptr;
  const long wait = std::strtol(seconds.c_str(), &end, 10);
  if (end == seconds.c_str() || *end != '\0' || wait < 0 || wait > 3600) return 1;
  std::printf("Waiting for a reminder\n");
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  const auto reminder = [&]() -> const tReplyData* {
    for (const tReplyData& opened : conn->unaskedOpens)
      if (opened.U16(10) == kFormReminder) return &opened;
    return nullptr;
  };
  while (reminder() == nullptr && std::chrono::steady_clock::now() < until) {
    if (!Drive(conn, [&] {
          return reminder() != nullptr || std::chrono::steady_clock::now() >= until;
        }))
      break;
  }
  const tReplyData* opened = reminder();
  if (opened == nullptr) {
    std::fprintf(stderr, "qvclient: no reminder came\n");
    return 2;
  }
  const int16_t form = opened->S16(4);
  // The form's data to its end: the subject among it.
  std::string subject;
  size_t seen = 0;
  (void)Drive(conn, [&] {
    bool ended = false;
    for (; seen < conn->data.size(); ++seen) {
      const tReplyData& record = conn->data[seen];
      if (record.S16(0) != form) continue;
      if (record.S16(2) == 9)
        subject.assign(reinterpret_cast<const char*>(record.bytes + 9), record.U8(8));
      if (record.S16(2) == kEndOfData) ended = true;
    }
    return ended || std::chrono::steady_clock::now() >= until;
  });
  for (char& c : subject)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  std::printf("Reminder: %s\n", subject.c_str());
  if (!snooze.empty()) {
    const int refused = SetFormNumber(conn, form, kFieldSnooze, kValueLong,
                                      uint32_t(std::strtol(snooze.c_str(), nullptr, 10)));
    if (refused != 0) return refused;
  }
  tReqData close = {};
  close.SetS16(0, form);
  close.bytes[2] = kCloseOK;
  if (SendClose(conn, close) == -1) return Refused("close", nullptr);
  std::printf("Closed the reminder\n");
  return 0;
}

std::string PartText(const tReplyData& record);

// The form records of a part-20 reply (a record may span replies: `records` keeps the pieces),
// each as its field ID and its value shown: 16-bit numbers in decimal, other values as their
// bytes with control characters as "?".
std::vector<std::pair<int16_t, std::string>> ShownRecords(const CliConnBase* conn,
                                                          CCopyRec* records,
                                                          const tReplyData& record) {
  const uint16_t size = record.U16(8);
  records->NextPacket(record.S16(4), record.bytes + 10,
                      std::min<int32_t>(size & 0x7FFF, kQVPRecordSize - 10), (size & 0x8000) != 0);
  std::vector<std::pair<int16_t, std::string>> fields;
  tCopyRecord one;
  while (records->CopyRec(&one) == 1) {
    tFieldValue value;
    (void)UnPackFieldValue(one.body, one.length, conn->ServerCharset(), conn->ServerCharset(),
                           &value);
    std::string shown;
    if ((value.type == 6 || value.type == 7) && value.bytes.size() >= 2) {
      int16_t number;
      std::memcpy(&number, value.bytes.data(), sizeof number);
      shown = std::to_string(number);
    } else {
      shown.assign(value.bytes.begin(), value.bytes.end());
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    fields.emplace_back(one.id, shown);
  }
  return fields;
}

// session-data SECONDS: stays logged in that long and prints what the server sends for the
// session (object -3: its session form, what the extensions' session transactions deliver), a
// line "Session field ID: VALUE" for each form record; a part sent alone (an older client's) is
// shown the same way by its part number.
int SessionData(CliConnBase* conn, const std::string& seconds) {
  char* end = nullptr;
  const long wait = std::strtol(seconds.c_str(), &end, 10);
  if (end == seconds.c_str() || *end != '\0' || wait < 0 || wait > 3600) return 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  constexpr int16_t kSessionObject = -3;
  CCopyRec records;
  size_t seen = 0;
  (void)Drive(conn, [&] {
    for (; seen < conn->data.size(); ++seen) {
      const tReplyData& record = conn->data[seen];
      if (record.S16(0) != kSessionObject) continue;
      if (record.S16(2) == 20) {
        for (const auto& [id, shown] : ShownRecords(conn, &records, record))
          std::printf("Session field %d: %s\n", int(id), shown.c_str());
      } else if (record.S16(2) >= 1000) {
        std::printf("Session field %d: %s\n", int(record.S16(2)), PartText(record).c_str());
      }
    }
    std::fflush(stdout);
    return std::chrono::steady_clock::now() >= until;
  });
  return 0;
}

// home-status SECONDS [GATEWAY]: stays logged in and prints the home-server status window as the
// server shows it: "Status window opened", each update as "Status CODE: LINE1 | LINE2",
// "Status window closed". With GATEWAY (administrators) that gateway is run once the window is
// open. Ends when the status comes back to 0 after a run began (status 1): 0, or 2 when no
// whole run was shown in time.
int HomeStatus(CliConnBase* conn, const std::vector<std::string>& args) {
  char* end = nullptr;
  const long wait = std::strtol(args[1].c_str(), &end, 10);
  if (end == args[1].c_str() || *end != '\0' || wait < 0 || wait > 3600) return 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  bool opened = false, running = false, done = false, asked = args.size() < 3;
  size_t closesSeen = conn->closed.size();
  size_t seen = 0;
  CCopyRec records;
  // What arrived so far, printed in order.
  const auto take = [&] {
    if (!opened)
      for (const tReplyData& open : conn->unaskedOpens)
        if (open.U16(10) == kFormHomeStatus && open.S16(4) == kHomeStatusObject) {
          opened = true;
          std::printf("Status window opened\n");
        }
    for (; seen < conn->data.size(); ++seen) {
      const tReplyData& record = conn->data[seen];
      if (record.S16(0) != kHomeStatusObject || record.S16(2) != 20) continue;
      std::map<int16_t, std::string> fields;
      for (const auto& [id, shown] : ShownRecords(conn, &records, record)) fields[id] = shown;
      const int code = std::atoi(fields[1000].c_str());
      std::printf("Status %d: %s | %s\n", code, fields[1001].c_str(), fields[1002].c_str());
      if (code == 1) running = true;
      if (code == 0 && running) done = true;
    }
    for (; closesSeen < conn->closed.size(); ++closesSeen)
      if (conn->closed[closesSeen].first == kHomeStatusObject) std::printf("Status window closed\n");
    std::fflush(stdout);
  };
  while (!done && std::chrono::steady_clock::now() < until) {
    if (!Drive(conn, [&] {
          take();
          return done || (opened && !asked) || std::chrono::steady_clock::now() >= until;
        }))
      break;
    if (opened && !asked) {
      asked = true;
      const int refused = NamedControl(conn, {"control", "gateway", args[2]});
      if (refused != 0) return refused;
    }
  }
  if (done) return 0;
  std::fprintf(stderr, "qvclient: no whole run was shown\n");
  return 2;
}

// A text value of a part (store order): the type word, then the length-prefixed text.
std::string PartText(const tReplyData& record) {
  const size_t length = std::min<size_t>(record.U16(8) & 0x7FFF, kQVPRecordSize - 10);
  if (length < 3) return {};
  const uint8_t* text = record.bytes + 12;
  std::string shown(reinterpret_cast<const char*>(text + 1), std::min<size_t>(text[0], length - 3));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return shown;
}

// The path records (field 8018, one folder name each) of a hit listed as form records, joined
// by "/": the folders below the searched one down to the hit's own.
std::string HitPath(const tReplyData& record) {
  constexpr uint16_t kFieldPathComponent = 8018;
  const size_t end = 10 + std::min<size_t>(record.U16(8) & 0x7FFF, kQVPRecordSize - 10);
  const uint8_t* b = record.bytes;
  const auto be16 = [&](size_t at) { return size_t(b[at] << 8 | b[at + 1]); };
  std::string path;
  for (size_t at = 10; at + 4 <= end;) {
    size_t field = be16(at), length = be16(at + 2), header = 4;
    if (field == 0) {  // the long header: field, index, 32-bit length
      if (at + 12 > end) break;
      field = be16(at + 2);
      length = be16(at + 8) << 16 | be16(at + 10);
      header = 12;
    }
    const size_t value = at + header;
    if (length > end - value) break;
    // A text value: its type word, its length byte, its characters.
    if (field == kFieldPathComponent && length >= 3 && size_t(b[value + 2]) + 3 <= length) {
      if (!path.empty()) path += "/";
      path.append(reinterpret_cast<const char*>(b + value + 3), b[value + 2]);
    }
    at = value + length;
  }
  return path;
}

// search PATH TEXT [subfolders]: the server's search of the container at the path (and of its
// subfolders) for the text in subjects and bodies: the query, every folder searched, then each
// hit (its index, and its name and subject, or the path its records give) with the location its
// information gives.
int Search(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& args) {
  constexpr int16_t kSearchFormObject = 9;
  constexpr int16_t kFieldText = 1202, kFieldSubfolders = 1204, kFieldContent = 1205;
  constexpr int16_t kQueryPart = 8000, kFolderPart = 1900;
  if (nav->Open(args[1]) == nullptr) {
    std::fprintf(stderr, "qvclient: %s could not be opened\n", args[1].c_str());
    return 2;
  }
  auto form = OpenAndRead(conn, kSearchFormObject, 0);
  if (form == nullptr || form->result != 0)
    return Refused("search form", form != nullptr ? &form->reply : nullptr);
  int refused = SetFormText(conn, form->objID, kFieldText, 0, args[2]);
  if (refused == 0) refused = SetFormNumber(conn, form->objID, kFieldContent, kValueShort, 1);
  if (refused == 0 && args.size() > 3)
    refused = SetFormNumber(conn, form->objID, kFieldSubfolders, kValueShort, 1);
  if (refused != 0) return refused;
  const size_t opensBefore = conn->unaskedOpens.size();
  const size_t dataBefore = conn->data.size();
  tReqData send = {};
  send.SetS16(0, form->objID);
  send.SetS16(2, -1);
  const tReplyData* reply = Ask(conn, kReqSend, send);
  if (!Ok(reply)) return Refused("search", reply);
  int16_t list = -1;
  bool eof = false;
  std::vector<std::pair<int16_t, std::string>> hits;
  size_t seen = dataBefore;
  const auto take = [&] {
    for (size_t i = opensBefore; list < 0 && i < conn->unaskedOpens.size(); ++i)
      if (conn->unaskedOpens[i].U8(2) == kTypeHitList) list = conn->unaskedOpens[i].S16(4);
    if (list < 0) return false;
    for (; seen < conn->data.size(); ++seen) {
      const tReplyData& record = conn->data[seen];
      if (record.S16(0) != list) continue;
      const int16_t type = record.S16(2);
      if (type == kQueryPart) std::printf("Query: %s\n", PartText(record).c_str());
      if (type == kFolderPart && !PartText(record).empty())
        std::printf("Searching: %s\n", PartText(record).c_str());
      // A hit listed as a form record (a client given long list entries) carries no name and
      // subject in a fixed place: its index once, with the path its records give.
      if (type == 44 && std::none_of(hits.begin(), hits.end(), [&](const auto& hit) {
            return hit.first == record.S16(4);
          }))
        hits.emplace_back(record.S16(4), "path " + HitPath(record));
      if (type == 1) {
        const uint8_t* name = record.bytes + 24;
        const uint8_t* subject = record.bytes + 48;
        hits.emplace_back(record.S16(4),
                          std::string(reinterpret_cast<const char*>(name + 1),
                                      std::min<size_t>(name[0], 23)) +
                              " | " +
                              std::string(reinterpret_cast<const char*>(subject + 1),
                                          std::min<size_t>(subject[0], 29)));
      }
      if (type == kEndOfData) eof = true;
    }
    return eof;
  };
  if (!Drive(conn, take)) {
    std::fprintf(stderr, "qvclient: the search did not end\n");
    return 2;
  }
  for (const auto& [index, text] : hits) {
    // Where the hit was found: the path of its information.
    auto info = std::make_shared<Seen>();
    auto* keeper = new Keeper(conn, info);
    tReqData ask = {};
    ask.SetS16(0, list);
    ask.SetS16(2, index);
    ask.SetS16(4, 1);
    std::string where = "?";
    if (keeper->SendRequest(kReqGetObjInfo, ask, kReplyUnasked) == 0 &&
        Drive(conn, [&] { return info->replyCode != 0 && (info->eof || info->result != 0); }) &&
        info->result == 0) {
      where = info->fields[1020];
      if (info->replyCode == kReplyUnasked) (void)CloseObject(conn, info->objID);
    }
    std::printf("Hit %d: %s | %s\n", int(index), text.c_str(), where.c_str());
  }
  std::printf("%zu hit(s)\n", hits.size());
  (void)CloseObject(conn, list);
  (void)CloseObject(conn, form->objID);
  return 0;
}

// dbquery ITEM TEXT [FILE | #HIT]: the query form document at ITEM (its extension named by its
// first recipient) with TEXT in its field 1000, sent: what the extension's transactions answer
// is printed: each list opened ("Hit list N", a follow-up's list too), a file result ("File
// result NAME", its data fork saved into FILE), each part of a list or of a faceless transaction
// (object -3) with its text, the end of each list's results, and a list's close by the server.
// With #HIT the hit of that index in the first list is opened once the lists ended ("Open of hit
// HIT: RESULT"); a list it opens instead is followed as well. A transaction that opens nothing (a
// mail result) prints "No list" once nothing came for three seconds.
int DBQuery(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& args) {
  constexpr int16_t kFieldMode = 1000, kFaceless = -3;
  constexpr int16_t kReplyFile = 22;
  const bool openHit = args.size() > 3 && args[3].size() > 1 && args[3][0] == '#';
  Where where;
  if (!nav->Address(args[1], &where)) return 2;
  auto form = OpenAndRead(conn, where.container, where.index);
  if (form == nullptr || form->result != 0)
    return Refused("open", form != nullptr ? &form->reply : nullptr);
  const int refused = SetFormText(conn, form->objID, kFieldMode, 0, args[2]);
  if (refused != 0) return refused;
  size_t opensSeen = conn->unaskedOpens.size();
  const size_t closedBefore = conn->closed.size();
  conn->data.clear();
  tReqData send = {};
  send.SetS16(0, form->objID);
  send.SetS16(2, -1);
  const tReplyData* reply = Ask(conn, kReqSend, send);
  if (!Ok(reply)) return Refused("dbquery", reply);
  // Every list opened, and those whose results ended or which the server closed.
  std::vector<int16_t> lists;
  std::set<int16_t> finished;
  bool file = false;
  for (const auto& [code, answer] : conn->answers) {
    if (code != kReplyFile || answer.S16(0) != 0) continue;
    const uint8_t* name = answer.bytes + 6;
    std::printf("File result %s\n",
                std::string(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], 31))
                    .c_str());
    lists.assign(1, answer.S16(2));
    file = true;
  }
  const auto isList = [&](int16_t object) {
    return std::find(lists.begin(), lists.end(), object) != lists.end();
  };
  std::string bytes;
  bool facelessEnded = false, closed = false, any = false;
  size_t seen = 0;
  auto quiet = std::chrono::steady_clock::now();
  const auto take = [&] {
    // Opens first: a list's records come after its open.
    for (; !file && opensSeen < conn->unaskedOpens.size(); ++opensSeen) {
      lists.push_back(conn->unaskedOpens[opensSeen].S16(4));
      std::printf("Hit list %d (type %d)\n", int(lists.back()),
                  int(conn->unaskedOpens[opensSeen].U8(2)));
    }
    for (; seen < conn->data.size(); ++seen) {
      const tReplyData& record = conn->data[seen];
      const int16_t object = record.S16(0);
      if (object != kFaceless && !isList(object)) continue;
      any = true;
      const int16_t part = record.S16(2);
      const size_t length = std::min<size_t>(record.U16(8) & 0x7FFF, kQVPRecordSize - 10);
      std::string text(reinterpret_cast<const char*>(record.bytes + 10), length);
      if (part == kForkData) {
        bytes += text;
        continue;
      }
      if (part == kEndOfData) {
        std::printf("End of results%s\n", object == kFaceless ? " (faceless)" : "");
        if (object == kFaceless) facelessEnded = true;
        finished.insert(object);
        continue;
      }
      // The last mark of an empty part buffer says nothing.
      if (part == kFormDataPart && length == 0) continue;
      if (part >= 1000) {
        text = PartText(record);
      } else {
        for (char& c : text)
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      std::printf("Part %d of %d: %s\n", int(part), int(object), text.c_str());
    }
    for (size_t i = closedBefore; i < conn->closed.size(); ++i) {
      if (!isList(conn->closed[i].first) || finished.count(conn->closed[i].first) != 0) continue;
      finished.insert(conn->closed[i].first);
      closed = true;
    }
    if (facelessEnded) return true;
    if (!lists.empty())
      return std::all_of(lists.begin(), lists.end(),
                         [&](int16_t list) { return finished.count(list) != 0; });
    // Nothing opened and nothing came: a result that goes elsewhere.
    return !any && std::chrono::steady_clock::now() - quiet > std::chrono::seconds(3);
  };
  quiet = std::chrono::steady_clock::now();
  if (!Drive(conn, take)) {
    std::fprintf(stderr, "qvclient: the results did not end\n");
    return 2;
  }
  if (openHit && !lists.empty() && !closed) {
    const int16_t index = int16_t(std::atoi(args[3].c_str() + 1));
    const auto hit = OpenAndRead(conn, lists.front(), index);
    std::printf("Open of hit %d: %d\n", int(index), hit != nullptr ? int(hit->result) : -1);
    if (hit != nullptr && hit->result == 0) (void)CloseObject(conn, hit->objID);
    if (!Drive(conn, take)) {
      std::fprintf(stderr, "qvclient: the reopened results did not end\n");
      return 2;
    }
  }
  if (closed) std::printf("Closed by the server\n");
  if (lists.empty() && !any) std::printf("No list\n");
  if (file) {
    std::printf("Received %zu byte(s)\n", bytes.size());
    if (args.size() > 3 && !openHit) {
      std::ofstream out(args[3], std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), std::streamsize(bytes.size()));
      if (!out) return nav->Fail(("cannot write " + args[3]).c_str()), 1;
    }
  }
  for (const int16_t list : lists) {
    const bool gone = std::any_of(conn->closed.begin() + int64_t(closedBefore), conn->closed.end(),
                                  [&](const auto& c) { return c.first == list; });
    if (!gone) (void)CloseObject(conn, list);
  }
  (void)CloseObject(conn, form->objID);
  return 0;
}

// rule PATH NAME COMPONENT TEST TEXT KIND [ACTION-TEXT]: a rule document NAME in the "Rules"
// folder of the container PATH (the folder made when there is none): one condition (what is
// tested, the test, the text) and one action (its kind and text). Saving it compiles the folder.
int Rule(CliConnBase* conn, Navigator* nav, const std::vector<std::string>& args) {
  constexpr uint16_t kRulesKind = 29;
  constexpr uint16_t kRuleForm = 20;
  constexpr uint8_t kTypeDocument = 22;
  auto container = nav->Open(args[1]);
  if (container == nullptr) return 2;
  int16_t rulesIndex = nav->Find(*container, "Rules");
  if (rulesIndex < 0) {
    tReqData create = {};
    create.bytes[0] = kTypeFolder;
    PutText(&create, 2, "Rules", 23);
    create.SetS16(26, 1);
    create.SetU16(28, kRulesKind);
    create.SetS16(46, container->objID);
    const tReplyData* reply = Ask(conn, kReqCreate, create);
    if (!Ok(reply)) return Refused("create", reply);
    rulesIndex = reply->S16(6);
  }
  auto rules = OpenAndRead(conn, container->objID, rulesIndex);
  if (rules == nullptr || rules->result != 0) return nav->Fail("cannot open Rules"), 2;
  tReqData create = {};
  create.bytes[0] = kTypeDocument;
  PutText(&create, 2, args[2], 23);
  create.SetS16(26, 1);
  create.SetU16(28, kRuleForm);
  create.SetS16(46, rules->objID);
  const tReplyData* reply = Ask(conn, kReqCreate, create);
  if (!Ok(reply)) return Refused("create", reply);
  const int16_t index = reply->S16(6);
  auto rule = OpenAndRead(conn, rules->objID, index);
  if (rule == nullptr || rule->result != 0) return nav->Fail("cannot open the rule"), 2;
  const uint32_t component = uint32_t(std::atoi(args[3].c_str()));
  const uint32_t test = uint32_t(std::atoi(args[4].c_str()));
  const uint32_t kind = uint32_t(std::atoi(args[6].c_str()));
  // Options after the action: --event N (the rule's event), --number N (the action's number),
  // --text2 TEXT (its second text); a word without "--" is the action's text.
  std::string actionText, text2, event, number;
  for (size_t i = 7; i < args.size(); ++i) {
    const bool option = args[i].rfind("--", 0) == 0 && i + 1 < args.size();
    if (!option) actionText = args[i];
    else if (args[i] == "--event") event = args[++i];
    else if (args[i] == "--number") number = args[++i];
    else if (args[i] == "--text2") text2 = args[++i];
    else return nav->Fail(("unknown rule option " + args[i]).c_str()), 2;
  }
  int refused = SetFormNumber(conn, rule->objID, kFieldFormID, kValueShort, kRuleForm);
  if (refused == 0 && !event.empty())
    refused = SetFormNumber(conn, rule->objID, 13801, kValueShort, uint32_t(std::atoi(event.c_str())));
  if (refused == 0) refused = SetFormNumber(conn, rule->objID, 13810, kValueShort, component);
  if (refused == 0) refused = SetFormNumber(conn, rule->objID, 13806, kValueShort, test);
  if (refused == 0) refused = SetFormText(conn, rule->objID, 13822, 0, args[5]);
  if (refused == 0) refused = SetFormNumber(conn, rule->objID, 13830, kValueShort, kind);
  if (refused == 0 && !actionText.empty())
    refused = SetFormText(conn, rule->objID, 13832, 0, actionText);
  if (refused == 0 && !number.empty())
    refused = SetFormNumber(conn, rule->objID, 13831, kValueLong, uint32_t(std::atoi(number.c_str())));
  if (refused == 0 && !text2.empty()) refused = SetFormText(conn, rule->objID, 13837, 0, text2);
  if (refused != 0) return refused;
  const int closed = CloseObject(conn, rule->objID);
  if (closed != 0) {
    std::fprintf(stderr, "qvclient: rule refused: error %d\n", closed);
    return 2;
  }
  std::printf("Rule %s stored\n", args[2].c_str());
  return 0;
}

// runrules ITEM EVENT: the rules of the item's container for the event run on the item (their
// actions as a manual run).
int RunRules(CliConnBase* conn, Navigator* nav, const std::string& address,
             const std::string& event) {
  constexpr uint16_t kSendRulesOnly = 0x20;
  Where where;
  if (!nav->Address(address, &where)) return 2;
  tReqData request = {};
  request.SetS16(0, where.container);
  request.SetS16(2, where.index);
  request.SetU16(4, kSendRulesOnly);
  request.SetU32(6, uint32_t(std::atoi(event.c_str())));
  const tReplyData* reply = Ask(conn, kReqSend, request);
  if (!Ok(reply)) return Refused("runrules", reply);
  std::printf("Rules run on %s\n", address.c_str());
  return 0;
}

int RunCommand(CliConnBase* conn, const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "login") return 0;
  Navigator nav(conn);
  const std::string& command = args[0];
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (command == "list") return List(conn, &nav, arg(1));
  if (command == "query") return Query(conn, arg(1), arg(2));
  if (command == "show") return Show(conn, &nav, arg(1));
  if (command == "blocks") return Blocks(conn, &nav, arg(1));
  if (command == "search") return Search(conn, &nav, args);
  if (command == "dbquery") return DBQuery(conn, &nav, args);
  if (command == "create") return Create(conn, &nav, arg(1), arg(2), arg(3));
  if (command == "write") return Write(conn, &nav, arg(1), arg(2));
  if (command == "set") return Set(conn, &nav, arg(1), arg(2), arg(3));
  if (command == "rule") return Rule(conn, &nav, args);
  if (command == "runrules") return RunRules(conn, &nav, arg(1), arg(2));
  if (command == "delete") return Delete(conn, &nav, arg(1), false);
  if (command == "restore") return Delete(conn, &nav, arg(1), true);
  if (command == "move") return Transfer(conn, &nav, kReqMove, arg(1), arg(2));
  if (command == "copy") return Transfer(conn, &nav, kReqCopy, arg(1), arg(2));
  if (command == "link") return Transfer(conn, &nav, kReqLink, arg(1), arg(2));
  if (command == "upload") return Upload(conn, &nav, arg(1), arg(2), arg(3));
  if (command == "attach") return Attach(conn, &nav, arg(1), arg(2), arg(3));
  if (command == "history") return History(conn, &nav, arg(1));
  if (command == "info") return Info(conn, &nav, arg(1));
  if (command == "acl") return AccessList(conn, &nav, arg(1));
  if (command == "send" || command == "invite") return SendMessage(conn, &nav, args);
  if (command == "calendar") return Calendar(conn, args.size() > 1 ? args[1] : "");
  if (command == "schedule") return Schedule(conn, &nav, args);
  if (command == "remind") return Remind(conn, arg(1), arg(2));
  if (command == "reply") return MessageRequest(conn, &nav, kReqReply, arg(1), arg(2));
  if (command == "forward") return MessageRequest(conn, &nav, kReqForward, arg(1), "");
  if (command == "unsend") return MessageRequest(conn, &nav, kReqSend, arg(1), "");
  if (command == "subscribe") return SubscribeTo(conn, &nav, arg(1));
  if (command == "control")
    return arg(1) == "audit" || arg(1) == "stats" || arg(1) == "gateway" || arg(1) == "command"
               ? NamedControl(conn, args)
               : args.size() > 3 ? 1 : Control(conn, arg(1), arg(2));
  if (command == "broadcast") return Broadcast(conn, arg(1));
  if (command == "listen") return Listen(conn, arg(1));
  if (command == "chat") return Chat(conn, arg(1), arg(2));
  if (command == "say") return SayInStoredChat(conn, &nav, arg(1), arg(2));
  if (command == "passwd") return ChangePassword(conn);
  if (command == "users") return Users(conn, arg(1), arg(2));
  if (command == "lookup") return Lookup(conn, arg(1));
  if (command == "sessions") return Monitor(conn, 0);
  if (command == "tasks") return Tasks(conn, arg(1));
  if (command == "form") return Form(conn, &nav, args);
  if (command == "home-form") return HomeForm(conn, args);
  if (command == "home-status") return HomeStatus(conn, args);
  if (command == "session-data") return SessionData(conn, arg(1));
  if (command == "download") {
    std::string resume;
    if (args.size() == 5 && args[3] == "--resume") resume = args[4];
    if (args.size() != 3 && resume.empty()) return nav.Fail("download ITEM FILE [--resume F:O]"), 1;
    return Download(conn, &nav, arg(1), arg(2), resume);
  }
  return 1;
}
