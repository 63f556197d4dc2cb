// Calendar events: the event record kept in an event's form data and, as a copy, in the soft
// data of its item record in every calendar that holds it; the templates that move it between
// the two; its reduction for the time arithmetic.
#pragma once

#include <cstdint>
#include <string>

#include "seams/messaging/calendarseam.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/profile/userprof.h"  // ProfileCalendarLink

struct tOCB;
struct tUPShared;
struct tNameID;

// The event's fields, host order, zero-filled before loading.
struct tCalendarEventRec {
  uint32_t start;          // 1001: the post office's zone
  uint32_t duration;       // 1002
  int16_t repeatKind;      // 1007
  uint32_t repeatUntil;    // 1004: 0 no end
  int16_t reminderMode;    // 1008: 0 none, 1 the item's owner only, else every holder
  uint8_t location[32];    // 1009
  uint32_t lead;           // 1005: seconds before the occurrence
  uint32_t attendeeValue;  // 1003
  int16_t busyState;       // 1010: 10 free, 1 tentative
  int16_t todo;            // 1011
  int16_t done;            // 1012
  uint8_t secondText[32];  // 8021
  uint32_t doneTime;       // 1018
  uint32_t lastAlarm;      // 1019: when the last reminder was dispatched (the server's part)
  int32_t timeZone;        // 8030: 0 the post office's zone
  uint32_t field1046;      // 1046: carried
  uint32_t snoozeTime;     // 1048: 0 none
};

// Calendar forms and container kinds.
constexpr int16_t kFormCalendarEvent = 161;
constexpr int16_t kFormCalendarEvent2 = 163;
constexpr int16_t kFormReminder = 66;
int IsCalendarForm(int32_t form);
// Directory kinds 17, 18, 20 <-> calendar kinds 21, 22, 23 (28: a user-kind calendar that is not
// a user's own).
int16_t UserClassToCalendarType(int32_t userClass);
int16_t ConferenceTypeToUserClass(int32_t kind);

// The most the client part of an item's soft data holds.
constexpr uint32_t kCalendarItemClientMax = 328;
// Item status bits of an event.
constexpr uint16_t kItemCalendarEvent = 0x0008;

extern const tFieldList kCalendarItemTemplate[];
extern const tFieldList kCalendarServerItemTemplate[];
extern const tFieldList kCalendarViewDateTemplate[];
extern const tFieldList kRepeatUntilTemplate[];

// The item's soft data as an event (zeroed first); parts that overrun the soft data are ignored.
void ItemRecToCalEvent(const tItemRec& item, tCalendarEventRec* event);
// The event of an item as a calendar view receives it (start, duration, repeats, busy state,
// to-do flag, zone; a damaged client part gives an empty event) packed into out (at most maximum
// bytes, their count added to *length); *taskFlag the to-do flag. Answers the end of the bytes.
uint8_t* PackCalendarView(uint8_t* out, const tItemRec& item, int32_t* length, int32_t maximum,
                          int16_t* taskFlag);
// The subject an event shows outside a calendar: "SUBJECT, START LOCATION" (at most 81
// characters, length-prefixed) into text; null when the event's fields cannot be read.
uint8_t* GetExternalEventSubject(tOCB* document, uint8_t* text);
// Writes the event into the item's soft data: the client part (at most 328 bytes) and the
// server part after it. 0, or 1007 when they do not fit.
int CalEventToItemRec(const tCalendarEventRec& event, tItemRec* item);
// Rebuilds the item's soft data for a calendar from the event document's form data: the client
// part alone (at most 328 bytes), the server part empty. 0 or the form reader's error.
int CalendarToItemRec(tOCB* document, tItemRec* item);
// The event reduced for the time arithmetic; a zone of 0 becomes poZone.
void CalEventToMeetingInfo(const tCalendarEventRec& event, tMeetingInfo* info, int32_t poZone);
// When the event counts as expired: start + duration, or for a repeating one its repeat-until
// time (none without one).
uint32_t GetEventExpiry(const tItemRec& item);
// 1 for the reminder fields 1005 and 1008, 2 for the attendee's own fields 1003, 1010, 8021.
int CustomizedCalendarField(int32_t fieldID);
// One attendee's own value of a customisable field (the value as a field buffer: type word and
// big-endian data) stored into the event; 1 when the field is one of them, else 0.
int CustomizeCalendarEvent(tCalendarEventRec* event, int32_t fieldID, const tFieldBuf& value);

// The post office's time zone (the system profile's).
int32_t PostOfficeZone();
// Neither removed nor deleted.
bool IsLiveItem(const tItemRec& item);
// The text of a string resource, or the fallback when it is missing.
std::string CalendarString(int32_t id, const char* fallback);
// The sender of reminders and conflict notices: string 2742 ("Calendar", at most 23
// characters), name class 17, the client ID given.
void MakeCalendarNameID(tNameID* out, uint32_t clientID);

// A field update the client posted (its value length at byte 8, the value at 10: a big-endian
// type word and the data, within the 512-byte record) as a field buffer; an empty value gives
// type 0 and no data.
tFieldBuf PostedFieldValue(const uint8_t* update);
// The number a field buffer holds: 32 bits for value type 14, else 16 bits, sign-extended.
int32_t FieldBufNumber(const tFieldBuf& value);
