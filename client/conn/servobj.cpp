/*
 * Carries requests to the server and turns what comes back into the state of one open object.
 * HandleReply takes a request's result, and RequestMatch records the id, type, access and
 * character set that an open reply brings. Contents then arrive as records in HandleObjData, which
 * adds names to the list or passes values through UnPackFieldData to the field handlers of derived
 * classes. The connection can go away during a wait, a poll or an idle callback, so conn_ is
 * tested again after them. Disposal is first a mark, counted by the connection, and DeleteMeInIdle
 * tells when it is due.
 */
#include "client/conn/servobj.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

#include "base/format/zqmisc.h"
#include "base/mem/zqbyteorder.h"
#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"
#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"
#include "client/conn/connobj.h"
#include "client/list/mldata.h"
#include "client/list/schema.h"
#include "client/request/fieldvalue.h"
#include "protocol/qvpname.h"
#include "transport/port/portapi.h"

namespace {

constexpr int16_t kNoObject = -1;
constexpr uint16_t kFirstSpecialID = 65436;  // ids at or above this (unsigned) are never closed
constexpr int32_t kListRoom = 209;
constexpr int32_t kUserListRoom = 200;
constexpr int32_t kDirListRoom = 201;
constexpr int32_t kFatExtraRoom = 1056;
constexpr int32_t kRecord280 = 280;

// Translates length bytes into room bytes of out: the bytes written; untranslatable text is
// copied as it is.
int32_t TranslateBytes(const uint8_t* text, int32_t length, uint16_t from, uint8_t* out,
                       int32_t room, uint16_t to) {
  // The count goes in as the room and comes back as the bytes written; it is 16 bits wide, hence
  // the limit of 65535.
  uint16_t written = uint16_t(std::min<int32_t>(room, 65535));
  (void)ZQTranslate(text, uint16_t(std::min<int32_t>(length, 65535)), from, out, &written, to,
                    kEOLUntouched);
  if (written == 0 && length > 0) {
    written = uint16_t(std::min(length, room));
    std::memcpy(out, text, written);
  }
  return written;
}

// Both 0 and the special ids are excluded: -1 reads as 65535 and -9 as 65527, while an ordinary id
// such as 5 may be closed.
bool Closable(int16_t id) { return id != 0 && uint16_t(id) < kFirstSpecialID; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CRefCount, CQVSendReply

void CRefCount::ReleaseRef() {
  // The object may be gone when this returns, so a caller must not touch it afterwards unless it
  // holds another reference.
  if (--refs_ <= 0) delete this;
}

CQVSendReply::~CQVSendReply() {
  // The connection's queue refers to this object while requests are pending. The destructor of
  // CQVServObject sets pending_ to 0 after its own removal, so the work is not repeated here.
  if (pending_ > 0 && conn_ != nullptr) conn_->RemoveFromQueue(this);
}

void CQVSendReply::RequestFail(int16_t code, tReplyData* reply) {
  (void)code;
  ReportAnError(0, reply != nullptr ? reply->S16(0) : int16_t(0), "");
}

void CQVSendReply::ReportAnError(int16_t secondCode, int16_t error, const char* text) {
  char shown[256];
  std::snprintf(shown, sizeof shown, "%s", text != nullptr ? text : "");
  // The text is passed as an argument and not as the format, so a percent sign in it is printed as
  // it stands.
  ZQReport(error, secondCode, 0, "%s", shown);
}

int16_t CQVSendReply::SendRequest(int16_t code, const tReqData& record, int16_t alt1,
                                  int16_t alt2) {
  if (conn_ == nullptr) return kConnErrLinkFailed;
  return conn_->SendRequest(this, code, record, alt1, alt2);
}

int16_t CQVSendReply::SendObjOpen(int16_t containerID, int16_t index, int16_t options) {
  tReqData request = {};
  request.SetS16(0, containerID);
  request.SetS16(2, index);
  request.SetS16(4, options);
  // The alternative code 62 has its own case in HandleReply, which selects the object already held
  // under the id in the reply.
  return SendRequest(7, request, 62);
}

int16_t CQVSendReply::SendObjOpenSpecial(const uint8_t record[116]) {
  tReqData request = {};
  std::memcpy(request.bytes, record, 116);
  return SendRequest(63, request, 62);
}

int16_t CQVSendReply::SendNameValidate(const uint8_t record[211]) {
  tReqData request = {};
  std::memcpy(request.bytes, record, 211);
  // The kind is kept because the reply is judged by it: HandleReply uses it to decide whether a
  // single match may replace objID_.
  validationKind_ = request.S16(0);
  return SendRequest(30, request);
}

int CQVSendReply::WaitForReply(uint32_t ticks) {
  // Waiting makes sense only for the connection's latest request; when that belongs to another
  // object, or nothing is pending, the answer is 0 at once.
  if (conn_ == nullptr || pending_ <= 0 || conn_->GetLastReqest() != this) return 0;
  const int32_t start = pending_;
  const uint32_t began = ZQTickCount();
  // The idle function or the connection may release this object during the wait; the extra
  // reference keeps the members readable until the loop has ended.
  AddRef();
  int answer = 0;
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32.
  while (ZQTickCount() - began < ticks) {
    if (pending_ != start) {
      answer = 1;
      break;
    }
    // An idle function takes the place of the connection's own idle pass: with one set, this loop
    // neither runs ConnIdle nor sleeps.
    if (idle_ != nullptr) {
      idle_(idleData_);
    } else if (conn_ != nullptr) {
      if (conn_->ConnIdle(3) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      break;
    }
  }
  ReleaseRef();
  return answer;
}

// ---------------------------------------------------------------------------------------------
// CQVServObject

CQVServObject::CQVServObject(CQVConnObject* conn) : CQVSendReply(conn) {
  sysCharset_ = GetSystemCharset();
  if (conn_ != nullptr) conn_->AllocatingServerObject(this);
}

// Everything that needs the connection comes first: the disposal count is given back, the object
// is unregistered and closed on the server, and its queued requests are withdrawn. After ForgetMe
// conn_ is null and this part is skipped.
CQVServObject::~CQVServObject() {
  if (conn_ != nullptr) {
    TurnOffTimedDisposeMe();
    conn_->DeletingServerObject(this);
    CloseObjectOnServer();
    if (pending_ > 0) conn_->RemoveFromQueue(this);
    pending_ = 0;
  }
  copyRec_.ChuckCopyRec();
  // The list was created with a pointer to the schema, so it goes before the schema does.
  delete list_;
  delete schema_;
}

// Does the destructor's work on the connection but leaves the object alive without one. Later
// sends then return kConnErrLinkFailed and SafeDisposeMe does nothing. The reference taken here
// keeps the object through the calls into the connection.
void CQVServObject::ForgetMe() {
  AddRef();
  if (conn_ != nullptr) {
    conn_->DeletingServerObject(this);
    CloseObjectOnServer();
    TurnOffTimedDisposeMe();
    if (pending_ > 0) conn_->RemoveFromQueue(this);
    pending_ = 0;
  }
  conn_ = nullptr;
  ReleaseRef();
}

void CQVServObject::HandleReply(int16_t code, tReplyData* reply) {
  // A reply of code 8 carries an object id at offset 0 where the others carry a result, so it must
  // not be read as an error.
  int16_t error = code == 8 ? int16_t(0) : reply->S16(0);
  // The results 1084 and 1094 still go through the switch, so that an open reply bearing one is
  // taken over; RequestMatch returns the result and RequestFail hears of it below.
  if (error != 0 && error != 1084 && error != 1094) {
    if (error == kConnErrNotLoggedIn && conn_ != nullptr) conn_->SetSessionState(kConnNone);
  } else {
    switch (code) {
      case 8: {
        const int16_t kind = reply->S16(2);
        if (kind == 1 || kind == 44) {
          if (kind == 1) {
            reply->SetU16(14, uint16_t(reply->U16(14) & 0x7FFF));
          } else {
            // The fat list information's short information follows its header.
            reply->SetU16(10 + 2, uint16_t(reply->U16(10 + 2) & 0x7FFF));
          }
          const int16_t id = reply->S16(0);
          if (conn_ != nullptr) {
            // The container, if it is held here, gets the new row before the row is opened by its
            // container id and index.
            if (CQVServObject* owner = conn_->ObjIDToCQVServObject(id)) owner->HandleObjData(*reply);
          }
          OpenedBy(id, reply->S16(4));
          SendObjOpen(id, reply->S16(4), 0);
        }
        return;
      }
      case 13:
      case 24:
        // The reply to a creation does not open anything yet: the next reply of code 8 is directed
        // to this object, and its case above does the opening.
        if (conn_ != nullptr) conn_->MatchNextReply(this, 8);
        return;
      case 25: {
        // Servers up to version 5800 are not asked for the container in the reply; 2 is used for
        // them.
        const int16_t container =
            conn_ != nullptr && conn_->GetServerVersion() > 5800 ? reply->S16(2) : int16_t(2);
        OpenedBy(container, reply->S16(4));
        SendObjOpen(container, reply->S16(4), 0);
        return;
      }
      case 30: {
        const int matches = reply->U16(8) & 0x0F;
        if (matches > 2) return;
        // Two matches replace the id whatever the kind; with one match or none it is replaced only
        // when the validation kind was zero or negative.
        if (matches == 2 || validationKind_ <= 0) objID_ = reply->S16(2);
        if (matches > 0) GetOrCreateSchema();
        NameValidationRecord(*reply, true);
        return;
      }
      case 62:
        if (conn_ != nullptr) {
          if (CQVServObject* open = conn_->ObjIDToCQVServObject(reply->S16(4))) open->Select();
        }
        // The request ends as 1084 even if the reply had result 0, so RequestFail is called rather
        // than the request passing as a fresh open.
        if (error == 0) error = 1084;
        break;
      default:
        error = RequestMatch(code, reply, nullptr);
        break;
    }
  }
  if (error != 0) {
    // The final error is written back because RequestFail reads it from the reply, and the switch
    // may have changed it.
    reply->SetS16(0, error);
    RequestFail(code, reply);
  }
}

// A name validation's answer as object data: kind 10 without a match or with a plain name,
// kind 55 with a name record.
void CQVServObject::NameValidationRecord(const tReplyData& reply, bool clear) {
  tReplyData record = {};
  const int matches = reply.U16(8) & 0x0F;
  if (matches == 0) {
    record.SetS16(0, objID_);
    record.SetS16(2, 10);
    record.SetU32(8 + 2, reply.U32(6));
  } else if ((reply.U8(6) & 0x80) != 0) {
    record.SetS16(0, objID_);
    record.SetS16(2, 55);
    record.SetU16(8, 1);
    tQVName name;
    const uint8_t* end = reply.bytes + kQVPRecordSize;
    // An unreadable name returns before ClearNames, so the names already listed stay.
    if (UnpackName(&name, reply.bytes + 10, end) == nullptr) return;
    PackName(name.info, name.name, nullptr, record.bytes + 10);
  } else {
    record.SetS16(0, reply.S16(2));
    record.SetS16(2, 10);
    // All parts move up by two bytes: the match count from 8 to 10, the length from 9 to 11 and
    // the text from 10 to 12. The length byte is then written again, limited to 200.
    record.SetU32(8, reply.U32(6));
    const uint8_t length = std::min<uint8_t>(reply.U8(9), 200);
    record.bytes[11] = length;
    std::memcpy(record.bytes + 12, reply.bytes + 10, length);
  }
  (void)kRecord280;
  if (clear) ClearNames();
  HandleObjData(record);
}

// The parameter at is where the open reply begins in the record: 0 for codes 7 and 60, 8 for codes
// 63 and 68, so the id is read at byte 4 or 12. The schema is asked for last because it depends on
// the type and subtype set here.
void CQVServObject::TakeOpenReply(const tReplyData& reply, int32_t at, int32_t version) {
  objID_ = reply.S16(at + 4);
  ownItem_.objID = objID_;
  objType_ = reply.U8(at + 2);
  ownItem_.info.type = reply.U8(at + 2);
  access_ = reply.U32(at + 30);
  // A zero subtype in the reply leaves the one already known in place.
  if (reply.U8(at + 3) != 0) ownItem_.info.subtype = int8_t(reply.U8(at + 3));
  objCharset_ = version >= 5312 ? reply.U16(at + 34) : 0;
  GetOrCreateSchema();
}

// Takes the object's new identity from a successful or partly successful reply and returns the
// reply's result unchanged for the codes it knows. The steps after the switch give every known
// code a character set and have the connection check the id.
int16_t CQVServObject::RequestMatch(int16_t code, tReplyData* reply, CQVSendReply* request) {
  (void)request;
  const int16_t result = reply->S16(0);
  const int32_t version = conn_ != nullptr ? conn_->GetServerVersion() : 0;
  const uint16_t serverCharset = conn_ != nullptr ? conn_->ServerCharset() : 0;
  switch (code) {
    case 7:
    case 60:
      TakeOpenReply(*reply, 0, version);
      break;
    case 63:
    case 68:
      // The open reply follows the item's row and parent.
      ownItem_.parentID = reply->S16(4);
      ownItem_.row = reply->S16(2);
      TakeOpenReply(*reply, 8, version);
      break;
    case 41:
      objID_ = reply->S16(2);
      objType_ = 9;
      ownItem_.info.type = 9;
      objCharset_ = version >= 5312 ? serverCharset : 0;
      GetOrCreateSchema();
      break;
    case 30:
    case 59:
      objType_ = 7;
      ownItem_.info.type = 7;
      objID_ = reply->S16(2);
      ownItem_.objID = objID_;
      objCharset_ = version >= 5312 ? serverCharset : 0;
      GetOrCreateSchema();
      if ((reply->U16(8) & 0x0F) != 0) NameValidationRecord(*reply, false);
      break;
    case 10:
    case 11:
      break;
    default:
      // A reply of an unknown code must not pass as success, so result 0 becomes
      // kConnErrNotQueued; a real error is kept.
      if (result == 0) return kConnErrNotQueued;
      return result;
  }
  // A character set of 0 means that none was given, as with servers before version 5312; 10000
  // then stands in.
  if (objCharset_ == 0) objCharset_ = 10000;
  ownItem_.SetOriginalCharset(objCharset_, false);
  if (conn_ != nullptr) conn_->CheckOpenObjID(objID_);
  return result;
}

CSchema* CQVServObject::GetOrCreateSchema() {
  // The schema is made once and kept: a later change of type or subtype does not replace it.
  if (schema_ == nullptr && CanCreateSchemaObject(ownItem_.info))
    schema_ = CreateSchemaObject(ownItem_.info);
  return schema_;
}

CMessageListData* CQVServObject::List(int32_t room) {
  // The room counts only for the call that creates the list; later calls with another room get the
  // existing list.
  if (list_ == nullptr) list_ = new CMessageListData(room, GetOrCreateSchema(), 0, 0);
  return list_;
}

void CQVServObject::ClearNames() {
  // Counters and list are cleared together because CurrentRow derives the next row from the
  // counters.
  std::fill(std::begin(counters_), std::end(counters_), 0);
  if (list_ != nullptr) list_->DeleteAll();
}

int32_t CQVServObject::CurrentRow() const {
  int32_t row = 0;
  // The groups share one list, so the sum is the next zero-based row: counts of 1 and 3 give row
  // 4.
  for (int32_t count : counters_) row += count;
  return row;
}

void CQVServObject::InsertName(tMLItem* item, int32_t row, int16_t kind) {
  if (list_ == nullptr) return;
  // These kinds update a name already listed: the row with the same message ID is overwritten in
  // place. Without such a row the item goes on to the common insertion below.
  if (kind == 33 || kind == 56) {
    const int32_t rows = list_->GetRows();
    for (int32_t at = 0; at < rows; ++at) {
      tMLItem other;
      if (list_->GetMLItem(at, &other) == 0 && other.GetMessageID() == item->GetMessageID()) {
        list_->SetMLItem(at, *item);
        HandleQVName(*item, false);
        return;
      }
    }
  } else if (kind == 11 || (kind == 55 && objType_ == 9)) {
    list_->SetMLItem(item->row, *item);
    HandleQVName(*item, false);
    return;
  }
  // This is asked before the item is stored, since storing may itself add the row.
  const bool replaced = item->row >= 0 && item->row < list_->GetRows();
  list_->SetMLItem(row, *item);
  HandleQVName(*item, replaced);
}

void CQVServObject::HandleObjData(const tReplyData& record) {
  const int16_t kind = record.S16(2);
  const int16_t word4 = record.S16(4);
  const uint16_t size = record.U16(8);
  // The low 15 bits are a count and the top bit marks the last piece: 0x8014 means 20 bytes and
  // last. The count is cut to what the record can hold after its 10-byte header.
  const int32_t count = std::min<int32_t>(size & 0x7FFF, kQVPRecordSize - 10);
  const bool last = (size & 0x8000) != 0;
  const uint8_t* data = record.bytes + 10;
  const uint16_t charset = conn_ != nullptr ? conn_->ServerCharset() : uint16_t(10000);
  // From 1000 upward the kind is itself a field number, word4 its index, and the data is one
  // complete piece of its value.
  if (kind >= 1000) {
    UnPackFieldData(data, kind, word4, count, last, false);
    return;
  }
  switch (kind) {
    case 3: {
      // The envelope: date, recipient counts and the sender, whose name record is followed by a
      // 32-bit value, a 16-bit value and the message's character set, all in wire order.
      List(kListRoom);
      std::memcpy(envelope_, record.bytes + 8, sizeof envelope_);
      ++counters_[kGroupEnvelope];
      // For type 5 the envelope is kept and counted, but no sender row is made.
      if (objType_ == 5) return;
      tQVName name;
      uint8_t extra[kFatExtraRoom];
      const uint8_t* recordEnd = record.bytes + kQVPRecordSize;
      const uint8_t* next = UnpackFatName(&name, record.bytes + 16, recordEnd, extra, sizeof extra);
      // The 8 bytes after the name are two 16-bit values behind one of 32 bits; a record too short
      // for them adds no row.
      if (next == nullptr || recordEnd - next < 8) return;
      const uint32_t value = ZQGetBE32(next);
      const uint16_t messageCharset = ZQGetBE16(next + 6);
      std::memcpy(envelope_ + 32, &value, 4);
      std::memcpy(envelope_ + 36, next + 4, 2);
      std::memcpy(envelope_ + 38, &messageCharset, 2);
      ownItem_.SetOriginalCharset(messageCharset, !translate_);
      tMLItem item;
      if (item.InitFromQVName(name, objID_, 0, 34, extra, name.info.extraLength, charset,
                              translate_) == 1)
        InsertName(&item, CurrentRow() - 1, 34);
      return;
    }
    case 19: case 29: case 30: {
      // One name built in place: its flags at 8, its text at 10, a 32-bit value at 34.
      ++counters_[kind == 19 ? kGroup14 : kind == 29 ? kGroup4 : kGroup5];
      List(kListRoom);
      tQVName name;
      name.info.flags = record.U16(8);
      const uint8_t length = std::min<uint8_t>(record.bytes[10], uint8_t(kQVNameMaxChars));
      name.name[0] = length;
      std::memcpy(name.name + 1, record.bytes + 11, length);
      tMLItem item;
      if (item.InitFromQVName(name, objID_, word4, kind, nullptr, 0, charset, translate_) == 1) {
        (void)item.SetMLLong(8029, int32_t(record.U32(34)));
        // The counter was raised already, so the row of this name is one less than the sum.
        InsertName(&item, CurrentRow() - 1, kind);
      }
      return;
    }
    case 4: case 5: case 14: case 34: case 55: case 56: {
      List(kListRoom);
      const int group = kind == 4 ? kGroup4 : kind == 5 ? kGroup5 : kind == 14 ? kGroup14
                        : kind == 34 ? kGroupEnvelope : kGroupUsers;
      // The count is of name records, not bytes: they may run to the record's end.
      const uint8_t* at = data;
      const uint8_t* recordEnd = record.bytes + kQVPRecordSize;
      const int32_t names = size & 0x7FFF;
      for (int32_t n = 0; n < names && at < recordEnd; ++n) {
        tQVName name;
        uint8_t extra[kFatExtraRoom];
        const uint8_t* next = UnpackFatName(&name, at, recordEnd, extra, sizeof extra);
        // A name that cannot be read, or that does not move the position forward, ends the record;
        // the names before it stay.
        if (next == nullptr || next <= at) break;
        at = next;
        if ((kind == 55 || kind == 56) && (name.info.flags & 0x0F) == 0) continue;
        tMLItem item;
        if (item.InitFromQVName(name, objID_, int16_t(counters_[group]), kind, extra,
                                name.info.extraLength, charset, translate_) == 1) {
          // Here the counter rises after the insertion, and only for names taken, so the sum is
          // the free row without subtracting one.
          InsertName(&item, CurrentRow(), kind);
          ++counters_[group];
        }
      }
      return;
    }
    case 10: {
      // A name validation without a match arrives in this form too, and adds no row.
      if ((record.U16(10) & 0x0F) == 0) return;
      List(kDirListRoom);
      tMLItem item;
      const int32_t row = CurrentRow();
      ++counters_[kGroupUsers];
      if (item.InitFromODNameRec(record.bytes, 10 + count, charset, true, translate_) == 1)
        InsertName(&item, row, kind);
      return;
    }
    case 11:
    case 33: {
      List(kUserListRoom);
      const int32_t row = CurrentRow();
      ++counters_[kGroupUsers];
      tMLItem item;
      if (count > 0 &&
          item.InitFromUserRec(record.bytes + 8, 2 + count, objID_, word4, 55, charset,
                               translate_) == 1)
        InsertName(&item, row, kind);
      return;
    }
    case 20:
    case 44: {
      copyRec_.NextPacket(word4, data, count, last);
      tCopyRecord one;
      // One packet can complete several fields or none; what is incomplete waits in copyRec_ for
      // the next packet.
      while (copyRec_.CopyRec(&one) == 1) {
        UnPackFieldData(one.body, one.id, one.fieldIndex, one.length, one.last, kind == 44);
      }
      return;
    }
    case 23: {
      List(kListRoom);
      tMLItem item;
      item.SetOriginalCharset(charset, false);
      const uint8_t length = count > 0 ? std::min<uint8_t>(data[0], uint8_t(count - 1)) : 0;
      uint8_t text[256];
      int32_t textLength = length;
      std::memcpy(text, data + 1, length);
      if (translate_ && length > 0)
        textLength = TranslateBytes(data + 1, length, charset, text, 255, sysCharset_);
      item.SetObjName(text, textLength);
      item.parentID = objID_;
      item.row = int16_t(counters_[kGroupText]);
      item.info.type = 23;
      // The low byte of word4 is the subtype and its top bit sets a flag: 0x8002 gives subtype 2
      // and flag 0x0008.
      item.info.subtype = int8_t(word4 & 0xFF);
      if ((word4 & 0x8000) != 0) item.info.flags |= 0x0008;
      const int32_t row = CurrentRow();
      ++counters_[kGroupText];
      InsertName(&item, row, kind);
      return;
    }
    case 24:
      // Kind 24 ends the contents, so bytes still waiting belong to a field that was never
      // completed; they are reported in the log.
      if (copyRec_.Pending() != 0) {
        ZQprintf("CopyRec At EOF still has %ld bytes left\n", long(copyRec_.Pending()));
        ZQprintf("  RecID %ld RecLen %ld\n", long(copyRec_.PendingID()),
                 long(copyRec_.PendingLength()));
      }
      return;
    default:
      return;
  }
}

void CQVServObject::UnPackFieldData(const uint8_t* value, int16_t fieldID, int32_t index,
                                    int32_t length, bool last, bool list) {
  // The converted value lives only until this function returns, so a handler must copy what it
  // wants to keep. An empty value arrives as a null pointer with length 0.
  tFieldValue host;
  UnPackFieldValue(value, length, objCharset_ != 0 ? objCharset_ : 10000, sysCharset_, &host);
  const uint8_t* bytes = host.bytes.empty() ? nullptr : host.bytes.data();
  const int32_t n = int32_t(host.bytes.size());
  if (list) {
    HandleListData(fieldID, index, bytes, n, last, host.type);
  } else {
    HandleFieldData(fieldID, index, bytes, n, last, host.type);
  }
}

int16_t CQVServObject::SendFieldDataToServer(int16_t fieldID, int16_t index, const void* data,
                                             int32_t length, int16_t type) {
  if (conn_ == nullptr) return kConnErrLinkFailed;
  tFieldUpdate update;
  const int32_t result =
      BuildFieldUpdate(objID_, fieldID, index, data, length, type, conn_->GetServerVersion(),
                       objCharset_ != 0 ? objCharset_ : 10000, sysCharset_, &update);
  // This error is shown to the user here as well as returned; other failures are left to the
  // caller.
  if (result == 1213) {
    ReportAnError(0, 1213, "");
    return 1213;
  }
  if (result != 0) return int16_t(result);
  // The port call reads a whole record: the update is handed over in one, zero beyond its end.
  tReqData record{};
  std::memcpy(record.bytes, update.record, sizeof update.record);
  const int16_t sent = SendQVP(9, record.bytes);
  if (sent != 0) return sent;
  // When the update asks for an upload, the value follows in separate packets from the given
  // position, after the server has been sent the update itself.
  if (update.upload && data != nullptr) {
    SendBufferToServer(static_cast<const uint8_t*>(data), length, update.uploadPosition, fieldID,
                       index, update.translateUpload);
  }
  return 0;
}

// Sends the value in pieces of at most 1044 bytes, or less if the link's packet is smaller: 1500
// bytes go as 1044 and 456. The server position advances by the bytes written after translation,
// the source by the bytes read, since the two can differ.
int32_t CQVServObject::SendBufferToServer(const uint8_t* data, int32_t length, int32_t position,
                                          int16_t fieldID, int16_t index, bool translate) {
  if (conn_ == nullptr || conn_->GetLCB() == 0 || data == nullptr) return 0;
  int32_t sent = 0;
  const int32_t room = 1044;
  while (length > 0) {
    int32_t piece = std::min<int32_t>(length, int32_t(QVPPacketSize(conn_->GetLCB())));
    piece = std::min(piece, room);
    // A piece of size 0 would leave length unchanged and the loop without an end.
    if (piece <= 0) return sent;
    tReqData request = {};
    request.SetS16(0, objID_);
    request.SetS16(2, fieldID);
    request.SetS16(4, index);
    request.SetS32(6, position);
    int32_t out = piece;
    if (translate) {
      out = TranslateBytes(data, piece, sysCharset_, request.bytes + 12, piece,
                           objCharset_ != 0 ? objCharset_ : 10000);
    } else {
      std::memcpy(request.bytes + 12, data, size_t(piece));
    }
    request.SetS16(10, int16_t(out));
    if (SendQVP(10, request.bytes) != 0) return sent;
    position += out;
    sent += out;
    // The link is polled after each piece, and the object may lose its connection there or in the
    // idle function; the answer is then 0, whatever was sent before.
    if (conn_ == nullptr || conn_->PollQVP() != 0) return 0;
    if (idle_ != nullptr) idle_(idleData_);
    if (conn_ == nullptr) return 0;
    data += piece;
    length -= piece;
  }
  return sent;
}

int16_t CQVServObject::SendObjCreate(int16_t objectType, int16_t word26, int16_t word28,
                                     const char* name, int16_t options, int16_t v, int16_t h,
                                     const uint8_t window[10], int16_t word46, int16_t word48) {
  tReqData request = {};
  request.SetU8(0, uint8_t(objectType));
  // The name has a length byte at 2 and its text from 3; 23 characters end at byte 25, just before
  // the word at 26.
  const size_t length = name != nullptr ? std::min<size_t>(std::strlen(name), 23) : 0;
  request.bytes[2] = uint8_t(length);
  if (length != 0) std::memcpy(request.bytes + 3, name, length);
  request.SetS16(26, word26);
  request.SetS16(28, word28);
  request.SetS16(30, options);
  if (window != nullptr) std::memcpy(request.bytes + 32, window, 10);
  request.SetS16(42, v);
  request.SetS16(44, h);
  request.SetS16(46, word46);
  request.SetS16(48, word48);
  return SendRequest(13, request);
}

void CQVServObject::CloseObjectOnServer() {
  if (conn_ == nullptr || conn_->GetSessionState() != kConnLoggedIn) return;
  if (parent != nullptr) {
    if (parent->child == this) parent->child = nullptr;
    parent = nullptr;
  }
  if (child != nullptr) {
    // The links are cut in both directions before the child is marked, so that closing it later
    // does not reach back into this object.
    CQVServObject* detached = child;
    child = nullptr;
    detached->parent = nullptr;
    detached->SafeDisposeMe();
  }
  if (Closable(objID_)) {
    // Moving the id to closingID_ stops objID_ from naming an object that is going away.
    // SafeDisposeMe may have put it there earlier, and once the close is sent -1 keeps a second
    // call from sending another.
    closingID_ = objID_;
    objID_ = kNoObject;
  }
  if (Closable(closingID_)) {
    if (pending_ > 0) {
      conn_->RemoveFromQueue(this);
      pending_ = 0;
    }
    tReqData request = {};
    request.SetS16(0, closingID_);
    request.SetU8(2, closeOption);
    // Waiting for a free buffer may detach this object, hence the second look at conn_.
    if (conn_->WaitForQVPBuffer() == 0 && conn_ != nullptr) (void)conn_->SendQVP(12, request.bytes);
    closingID_ = kNoObject;
  }
}

int16_t CQVServObject::SendObjCloseRequest(int16_t objID, uint8_t option) {
  if (conn_ == nullptr) return kConnErrLinkFailed;
  return conn_->SendObjCloseRequest(objID, option);
}

int16_t CQVServObject::SendQVP(int16_t code, const void* record, bool reply) {
  if (conn_ == nullptr) return kConnErrLinkFailed;
  return conn_->SendQVP(code, record, reply);
}

int16_t CQVServObject::AbortFilling() {
  if (conn_ == nullptr) return kConnErrLinkFailed;
  tReqData request = {};
  request.SetS16(0, objID_);
  request.SetS16(2, 0);
  return SendQVP(66, request.bytes);
}

// The parameters alternate in another order than the record: long1 goes to byte 4, word1 to 8,
// long2 to 10 and word2 to 14. The word 1 at offset 2 tells this from AbortFilling, which sends 0
// there.
int16_t CQVServObject::ResumeFilling(int16_t word1, int32_t long1, int16_t word2, int32_t long2) {
  if (conn_ == nullptr) return kConnErrLinkFailed;
  tReqData request = {};
  request.SetS16(0, objID_);
  request.SetS16(2, 1);
  request.SetS32(4, long1);
  request.SetS16(8, word1);
  request.SetS32(10, long2);
  request.SetS16(14, word2);
  return SendQVP(66, request.bytes);
}

// Forgets the id without a close request to the server; the list, schema and character set stay.
void CQVServObject::Reset() {
  objID_ = kNoObject;
  access_ = 0;
  if (pending_ > 0 && conn_ != nullptr) {
    conn_->RemoveFromQueue(this);
    pending_ = 0;
  }
}

void CQVServObject::SafeDisposeMe() {
  // An object already marked is not counted again, so one decrement in TurnOffTimedDisposeMe
  // settles the connection's count.
  if (conn_ == nullptr || idleDelete_) return;
  idleDelete_ = true;
  closingID_ = objID_;
  conn_->IncrementDisposeQVObjectsInIdle();
}

void CQVServObject::TimedDisposeMe(uint32_t seconds) {
  // There are 60 ticks to a second, so 5 seconds give 300. If the object is marked already, the
  // new time still takes effect.
  deleteTime_ = ZQTickCount() + 60 * seconds;
  // Zero stands for no set time, so a sum that wraps to exactly 0 is moved to 1.
  if (deleteTime_ == 0) deleteTime_ = 1;
  SafeDisposeMe();
}

void CQVServObject::TurnOffTimedDisposeMe() {
  if (idleDelete_ && conn_ != nullptr) conn_->DecrementDisposeQVObjectsInIdle();
  idleDelete_ = false;
  deleteTime_ = 0;
}

bool CQVServObject::DeleteMeInIdle() const {
  if (deleteTime_ == 0) return idleDelete_;
  // The signed difference copes with a wrapped counter: at tick 0xFFFFFFF0 a time of 0x10 gives
  // -32, which is not yet due.
  return int32_t(ZQTickCount() - deleteTime_) >= 0;
}
