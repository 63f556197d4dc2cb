/*
 * Moves calendar events between three shapes: the fields of an event document's form, the
 * host-order tCalendarEventRec, and the soft data of a calendar item. Template tables pair each
 * field ID with an offset in the record, and the form routines follow them in both directions. An
 * item's soft data holds a client part with the server part directly behind it, so readers check
 * both lengths before using either. Records are zeroed before loading, so a part that can't be
 * read shows up as zeros and empty texts. The rest maps kinds, decodes posted field values and
 * supplies small lookups.
 */
#include "messaging/calendar/calevent.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqtranslate.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/server/sysprofile.h"
#include "store/profile/userprof.h"
#include "store/diag/opendiag.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"

// Offsets are relative to tCalendarEventRec, so a table built with this macro may only be used
// with a pointer to that record.
#define EV(member) int16_t(offsetof(tCalendarEventRec, member))

// The client part of the soft data, and the fields read from an event document. Both texts allow
// 31 bytes because their 32-byte arrays begin with a length byte. Field 1019 isn't here, so
// loading a document can't set lastAlarm. The kFKEnd row ends the table and must stay last.
const tFieldList kCalendarItemTemplate[] = {
    {8021, kFKPString, kFVString, EV(secondText), 31, 0},
    {1001, kFKLong, kFVLong, EV(start), 0, 0},
    {1002, kFKLong, kFVLong, EV(duration), 0, 0},
    {1007, kFKShort, kFVShort, EV(repeatKind), 0, 0},
    {1004, kFKLong, kFVLong, EV(repeatUntil), 0, 0},
    {1008, kFKShort, kFVShort, EV(reminderMode), 0, 0},
    {1009, kFKPString, kFVString, EV(location), 31, 0},
    {1005, kFKLong, kFVLong, EV(lead), 0, 0},
    {1003, kFKLong, kFVLong, EV(attendeeValue), 0, 0},
    {1010, kFKShort, kFVShort, EV(busyState), 0, 0},
    {1011, kFKShort, kFVShort, EV(todo), 0, 0},
    {1012, kFKShort, kFVShort, EV(done), 0, 0},
    {1018, kFKLong, kFVLong, EV(doneTime), 0, 0},
    {8030, kFKLong, kFVLong, EV(timeZone), 0, 0},
    {1046, kFKLong, kFVLong, EV(field1046), 0, 0},
    {1048, kFKLong, kFVLong, EV(snoozeTime), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

const tFieldList kCalendarServerItemTemplate[] = {
    {1019, kFKLong, kFVLong, EV(lastAlarm), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// Used for output: PackCalendarView loads the event with the full item template and packs just
// these rows, without texts or reminder fields.
const tFieldList kCalendarViewDateTemplate[] = {
    {1001, kFKLong, kFVLong, EV(start), 0, 0},
    {1002, kFKLong, kFVLong, EV(duration), 0, 0},
    {1007, kFKShort, kFVShort, EV(repeatKind), 0, 0},
    {1004, kFKLong, kFVLong, EV(repeatUntil), 0, 0},
    {1010, kFKShort, kFVShort, EV(busyState), 0, 0},
    {1011, kFKShort, kFVShort, EV(todo), 0, 0},
    {8030, kFKLong, kFVLong, EV(timeZone), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

const tFieldList kRepeatUntilTemplate[] = {
    {1001, kFKLong, kFVLong, EV(start), 0, 0},
    {1002, kFKLong, kFVLong, EV(duration), 0, 0},
    {1007, kFKShort, kFVShort, EV(repeatKind), 0, 0},
    {1004, kFKLong, kFVLong, EV(repeatUntil), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef EV

namespace {

// The subject an event shows outside a calendar, and its longest.
constexpr int32_t kStringExternalSubject = 20720;
constexpr size_t kExternalSubjectMost = 81;

constexpr uint32_t kSoftDataSize = kItemBufferSize - kItemFixedSize;

// The two parts of the soft data; false when their lengths overrun it.
bool SoftParts(const tItemRec& item, uint32_t* client, uint32_t* server) {
  *client = item.ClientLength();
  *server = item.ServerLength();
  // The client length is tested first, because the unsigned subtraction would wrap to a huge limit
  // for a larger one.
  return *client <= kSoftDataSize && *server <= kSoftDataSize - *client;
}

// Loads one part through a template. When the lengths overrun or the part fails validation, the
// event is left as it was, which is why callers zero it beforehand.
void ReadTemplate(const tItemRec& item, tCalendarEventRec* event, const tFieldList* rows,
                  bool serverPart) {
  uint32_t client = 0, server = 0;
  if (!SoftParts(item, &client, &server)) return;
  const uint8_t* at = item.SoftData() + (serverPart ? client : 0);
  const uint32_t length = serverPart ? server : client;
  if (ValidateFormData(at, int32_t(length)) != 0) return;
  FormBufToStruct(at, int32_t(length), event, rows);
}

}  // namespace

int IsCalendarForm(int32_t form) {
  return form == kFormCalendarEvent || form == kFormCalendarEvent2 ? 1 : 0;
}

int16_t UserClassToCalendarType(int32_t userClass) {
  switch (userClass) {
    case 17: return 21;
    case 18: return 22;
    case 20: return 23;
    default: return 0;
  }
}

// Not an exact inverse of UserClassToCalendarType: 28 becomes 17, which maps back to 21, and an
// unknown kind gives 2 rather than 0.
int16_t ConferenceTypeToUserClass(int32_t kind) {
  switch (kind) {
    case 21:
    case 28: return 17;
    case 22: return 18;
    case 23: return 20;
    default: return 2;
  }
}

void ItemRecToCalEvent(const tItemRec& item, tCalendarEventRec* event) {
  std::memset(event, 0, sizeof *event);
  // The parts are validated separately, so form data damaged in the client part still lets
  // lastAlarm load from the server part.
  ReadTemplate(item, event, kCalendarItemTemplate, false);
  ReadTemplate(item, event, kCalendarServerItemTemplate, true);
}

uint8_t* PackCalendarView(uint8_t* out, const tItemRec& item, int32_t* length, int32_t maximum,
                          int16_t* taskFlag) {
  tCalendarEventRec event;
  std::memset(&event, 0, sizeof event);
  // A damaged client part is shown as an empty event.
  const uint32_t clientLength = item.ClientLength();
  if (clientLength <= kSoftDataSize &&
      ValidateFormData(item.SoftData(), int32_t(clientLength)) == 0)
    ReadTemplate(item, &event, kCalendarItemTemplate, false);
  *taskFlag = event.todo;
  return StructToFormBuf(out, &event, kCalendarViewDateTemplate, length, maximum);
}

uint8_t* GetExternalEventSubject(tOCB* document, uint8_t* text) {
  tCalendarEventRec event;
  std::memset(&event, 0, sizeof event);
  if (document == nullptr || document->ofr == nullptr ||
      ReadOpenForm(document, &event, kCalendarItemTemplate) != 0)
    return nullptr;
  char when[256];
  (void)SecsToStr(when, event.start);
  char line[512];
  // %#s takes a length-prefixed text (subject, location) and %s a C string, so the string resource
  // must keep the three in this order.
  ZQsnprintf(line, int32_t(sizeof line),
             CalendarString(kStringExternalSubject, "%#s, %s %#s").c_str(),
             document->ofr->Doc()->Subject(), when, event.location);
  // Cut to 81 bytes before the length byte is written, so the caller's buffer needs room for 82.
  const size_t n = std::min<size_t>(std::strlen(line), kExternalSubjectMost);
  text[0] = uint8_t(n);
  std::memcpy(text + 1, line, n);
  return text;
}

int CalEventToItemRec(const tCalendarEventRec& event, tItemRec* item) {
  uint8_t client[kSoftDataSize];
  uint8_t server[kSoftDataSize];
  int32_t clientLength = 0, serverLength = 0;
  (void)StructToFormBuf(client, &event, kCalendarItemTemplate, &clientLength,
                        int32_t(kCalendarItemClientMax));
  (void)StructToFormBuf(server, &event, kCalendarServerItemTemplate, &serverLength,
                        int32_t(kSoftDataSize) - clientLength);
  // The parts are stored back to back and both lengths set to match, because ReadTemplate finds
  // the server part by adding the client length to the start.
  std::memcpy(item->SoftData(), client, size_t(clientLength));
  std::memcpy(item->SoftData() + clientLength, server, size_t(serverLength));
  item->SetClientLength(uint32_t(clientLength));
  item->SetServerLength(uint32_t(serverLength));
  return 0;
}

int CalendarToItemRec(tOCB* document, tItemRec* item) {
  tCalendarEventRec event;
  std::memset(&event, 0, sizeof event);
  int32_t start = 0, length = 0;
  // Nothing is written to the item until the form has been read, so an error leaves its old soft
  // data in place.
  int error = FormSpan(document, &start, &length);
  if (error == 0)
    error = ProcessForm(nullptr, -1, document, &event, kCalendarItemTemplate, nullptr, nullptr,
                        length, start);
  if (error != 0) return error;
  // The item is read in the post office's character set; the event's texts come in the
  // document's. A text no translator takes stays as it came rather than being lost.
  const uint16_t from = GetOCBCharSet(document);
  const uint16_t to = StoreCharset();
  if (from != to) {
    for (uint8_t* text : {event.location, event.secondText}) {
      uint8_t out[256] = {0};
      // Clamped to 31 so a bad length byte can't carry the copy past the 32-byte array; the same
      // limit serves both texts, which are equally long.
      const uint8_t length = std::min<uint8_t>(text[0], sizeof event.location - 1);
      text[0] = length;
      if (length != 0 && ZQTranslate(out, to, sizeof event.location - 1, text, from) != 0)
        std::memcpy(text, out, size_t(out[0]) + 1);
    }
  }
  uint8_t client[kSoftDataSize];
  int32_t clientLength = 0;
  (void)StructToFormBuf(client, &event, kCalendarItemTemplate, &clientLength,
                        int32_t(kCalendarItemClientMax));
  std::memcpy(item->SoftData(), client, size_t(clientLength));
  item->SetClientLength(uint32_t(clientLength));
  // A length of 0 drops the old server part, so lastAlarm reads as 0 until an event is written
  // back with CalEventToItemRec.
  item->SetServerLength(0);
  return 0;
}

void CalEventToMeetingInfo(const tCalendarEventRec& event, tMeetingInfo* info, int32_t poZone) {
  *info = tMeetingInfo{};
  info->start = event.start;
  info->duration = event.duration;
  info->repeatKind = uint8_t(event.repeatKind);
  info->busyState = uint8_t(event.busyState);
  info->repeatUntil = event.repeatUntil;
  info->attendeeValue = int32_t(event.attendeeValue);
  info->todo = uint8_t(event.todo);
  info->done = uint8_t(event.done);
  info->timeZone = event.timeZone != 0 ? event.timeZone : poZone;
}

// An unreadable client part leaves the event zeroed, so the item expires at time 0, like a
// one-time event with no start.
uint32_t GetEventExpiry(const tItemRec& item) {
  tCalendarEventRec event;
  std::memset(&event, 0, sizeof event);
  uint32_t client = 0, server = 0;
  if (SoftParts(item, &client, &server) && ValidateFormData(item.SoftData(), int32_t(client)) == 0)
    FormBufToStruct(item.SoftData(), int32_t(client), &event, kRepeatUntilTemplate);
  if (event.repeatKind == 0) {
    // Summed in 64 bits: a start of 0xFFFFFF00 and a duration of 0x200 make 0x100000100, which
    // becomes kNoTime instead of wrapping round to 0x100.
    const uint64_t end = uint64_t(event.start) + event.duration;
    return end >= kNoTime ? kNoTime : uint32_t(end);
  }
  return event.repeatUntil != 0 ? event.repeatUntil : kNoTime;
}

// Field 1048 gives 0 here although CustomizeCalendarEvent stores it, so this isn't the full list
// of fields that function accepts.
int CustomizedCalendarField(int32_t fieldID) {
  switch (fieldID) {
    case 1005:
    case 1008: return 1;
    case 1003:
    case 1010:
    case 8021: return 2;
    default: return 0;
  }
}

int32_t FieldBufNumber(const tFieldBuf& value) {
  return value.type == kFVLong ? int32_t(ZQGetBE32(value.data)) : int16_t(ZQGetBE16(value.data));
}

tFieldBuf PostedFieldValue(const uint8_t* update) {
  constexpr uint32_t kRecord = 512;
  constexpr uint32_t kValueAt = 10;
  tFieldBuf value;
  // Byte order is mixed: the length is little-endian, the type word behind it big-endian. Capping
  // at 502 keeps the copy inside the 512-byte record.
  const uint32_t length = std::min<uint32_t>(ZQGetLE16(update + 8), kRecord - kValueAt);
  if (length < 2) return value;
  value.type = ZQGetBE16(update + kValueAt);
  // The length counts the type word, so a length of 6 means a type and 4 data bytes.
  std::memcpy(value.data, update + kValueAt + 2, std::min<size_t>(length - 2, sizeof value.data));
  return value;
}

int CustomizeCalendarEvent(tCalendarEventRec* event, int32_t fieldID, const tFieldBuf& value) {
  const int32_t number = FieldBufNumber(value);
  switch (fieldID) {
    case 1048: event->snoozeTime = uint32_t(number); return 1;
    case 8021: {
      const uint8_t n = value.data[0] > 31 ? 31 : value.data[0];
      event->secondText[0] = n;
      std::memcpy(event->secondText + 1, value.data + 1, n);
      return 1;
    }
    case 1010: event->busyState = int16_t(number); return 1;
    case 1003: event->attendeeValue = uint32_t(number); return 1;
    case 1005: event->lead = uint32_t(number); return 1;
    case 1008: event->reminderMode = int16_t(number); return 1;
    default: return 0;
  }
}

namespace {

constexpr int32_t kStringCalendarSender = 2742;
constexpr uint16_t kNameClassCalendar = 17;
}  // namespace

int32_t PostOfficeZone() { return int32_t(ZQGetLE32(SysProfile.timeZone)); }

bool IsLiveItem(const tItemRec& item) {
  return (item.Flags() & (kItemRemoved | kItemDeleted)) == 0;
}

std::string CalendarString(int32_t id, const char* fallback) {
  char text[256] = {0};
  if (ZQGetSingleString(text, id, int32_t(sizeof text)) == 0) return fallback;
  return text;
}

void MakeCalendarNameID(tNameID* out, uint32_t clientID) {
  const std::string name = CalendarString(kStringCalendarSender, "Calendar");
  MakeNameID(name.substr(0, 23).c_str(), kNameClassCalendar, out);
  out->SetU32(40, clientID);
}
