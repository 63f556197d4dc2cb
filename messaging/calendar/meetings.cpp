/*
 * Records an invitee's answer in the invitation and mails it to the organiser, and tests an
 * arriving event against the items of a calendar. HandleReplyOptions turns the reply kind into an
 * action, has MeetingUpdate store it in the document and then, for the kinds that mail, calls
 * SendMeetingReply. CheckInsertCalendar walks the calendar once, asks CheckCalendarConflict about
 * its items and reports a clash through the same SendMeetingReply, with its own text and sender.
 * CalendarUpdate stands apart and works on a form being edited. The answering user comes from the
 * session global sgd, which may be null.
 */
#include "messaging/calendar/meetings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/time/zqdatetext.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/docs/attach.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/names/subject.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/schema/schema.h"
#include "task/zqticks.h"

namespace {

constexpr int kNotSupported = 1017;
// This code and kEndOfData both end the item walk in CheckInsertCalendar normally; other read
// errors are returned.
constexpr int kPastEnd = 1020;
constexpr int kEndOfData = 4107;
constexpr int16_t kPrefixRe = 6;
constexpr int16_t kPrefixDeclined = 19;
constexpr int16_t kPrefixAccepted = 20;
constexpr int16_t kPrefixConflict = 22;
constexpr int16_t kPrefixOrdinary = 12;
constexpr int32_t kMsgKindOrdinary = 2031;
constexpr int32_t kStringConflict = 2746;
// Access to the details of a calendar's items.
constexpr uint32_t kAccessItemDetails = 0x200;
// Attribute bits that hide an item's contents.
constexpr uint16_t kHiddenContent = 0x001C;
constexpr uint16_t kFieldDone = 1012;
constexpr uint16_t kFieldDoneTime = 1018;

std::string ListEntry(int16_t entry) {
  char text[256] = {0};
  ZQGetIndString(text, kSubjectPrefixList, entry, 255);
  return text;
}

// The prefix made a sentence: its trailing blank dropped and its colon made a full stop.
std::string Sentence(std::string prefix) {
  while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
  // A prefix "Re: " thus becomes "Re."; text without a final colon is left as it is, and an empty
  // prefix stays empty.
  if (!prefix.empty() && prefix.back() == ':') prefix.back() = '.';
  return prefix;
}


}  // namespace

// The range test relies on the six reply kinds being consecutive, 7 to 12.
bool IsMeetingReplyKind(int32_t replyKind) {
  return replyKind >= kReplyKindAccept && replyKind <= kReplyKindTentativeQuiet;
}

int HandleReplyOptions(tOCB* document, int16_t replyKind, int16_t* prefixEntry,
                       int32_t* messageKind, int16_t* outKind) {
  *outKind = replyKind;
  int action = -1;
  bool mail = false;
  // Each mailing kind sets mail and falls through to its quiet twin: 7 gives prefix 20, message
  // kind 23037 and action 0, exactly as 9 does, but is also mailed. Tentative shares the accepted
  // prefix, so the message kind alone tells the two apart.
  switch (replyKind) {
    case 4: *prefixEntry = kPrefixOrdinary; *messageKind = kMsgKindOrdinary; return 0;
    case kReplyKindAccept: mail = true; [[fallthrough]];
    case kReplyKindAcceptQuiet:
      *prefixEntry = kPrefixAccepted;
      *messageKind = kMsgKindAccepted;
      action = kMeetingAccept;
      break;
    case kReplyKindDecline: mail = true; [[fallthrough]];
    case kReplyKindDeclineQuiet:
      *prefixEntry = kPrefixDeclined;
      *messageKind = kMsgKindDeclined;
      action = kMeetingDecline;
      break;
    case kReplyKindTentative: mail = true; [[fallthrough]];
    case kReplyKindTentativeQuiet:
      *prefixEntry = kPrefixAccepted;
      *messageKind = kMsgKindTentative;
      action = kMeetingTentative;
      break;
    default: *prefixEntry = kPrefixRe; *messageKind = 0; return 0;
  }
  // Recording comes before mailing: on an error nothing is sent, and *outKind still holds the
  // reply kind although the prefix and message kind are already set.
  const int error = MeetingUpdate(document, action);
  if (error != 0) return error;
  *outKind = 2;
  if (mail) {
    (void)SendMeetingReply(document, nullptr, action, *prefixEntry, *messageKind, nullptr);
    *outKind = 0;
  }
  return 0;
}

int MeetingUpdate(tOCB* document, int action) {
  uint16_t state = 0;
  int16_t history = 0;
  switch (action) {
    case kMeetingAccept: state = 1; history = kHistoryAccepted; break;
    case kMeetingDecline: state = 2; history = kHistoryDeclined; break;
    case kMeetingTentative: state = 3; history = kHistoryTentative; break;
    default: return kNotSupported;
  }
  if (document == nullptr || document->ofr == nullptr) return kNotSupported;
  const uint32_t user = sgd != nullptr ? sgd->clientID : 0;
  // Taken before the history record is appended, so that the mark is cleared at the end only if it
  // was clear on entry; a change already pending keeps its mark.
  const bool marked = (document->state & kOCBHistory) != 0;
  int error = GetIntoSM(document);
  // A failed GetIntoSM gives a count of 0, which skips the loop and the history record and returns
  // the error.
  const int32_t count = error == 0 ? document->ofr->Doc()->ToCount() : 0;
  for (int32_t i = 0; i < count && error == 0; ++i) {
    tNameID name;
    std::memset(name.bytes, 0, sizeof name.bytes);
    error = StuffNameMsg(document, kPartTo, i, name.bytes, kNameRead);
    // A user ID of 0 matches no name, so without a session no reply state is written.
    if (error != 0 || name.ClientID() != user || user == 0) continue;
    // The old state must be cleared first: accepted (0x0400) changed to declined (0x0800) would
    // otherwise combine to 0x0C00, which is tentative.
    name.SetNameFlags(uint16_t((name.NameFlags() & ~kReplyStateMask) | state << kReplyStateShift));
    error = StuffNameMsg(document, kPartTo, i, name.bytes, kNameReplace);
    break;
  }
  // Finding no matching To name is not an error, so the history record is appended in that case
  // too.
  if (error == 0)
    error = AppendHistRec(document, history, sgd != nullptr ? sgd->userRec : nullptr, 0,
                          sgd != nullptr ? sgd->clientKind : 0);
  // The answer is the invitee's own: it does not make the event a changed one.
  if (!marked) document->state &= ~kOCBHistory;
  return error;
}

// The document must be open, since its header is read without a null check. The message block is
// filled, then checked, and only then given its body and sent.
int SendMeetingReply(tOCB* document, const tNameID* sender, int action, int16_t prefixEntry,
                     int32_t messageKind, const char* text) {
  (void)action;
  const tDocHeader& header = *document->ofr->Doc();
  tNameID to;
  GetClassicNameID(header, &to);
  if (to.DisplayName()[0] == 0) return kNotSupported;
  uint8_t title[256] = {0};
  PrefixSubject(header.Subject(), header.Charset(), title, StoreCharset(), prefixEntry, nullptr);
  // The first byte is the length, so lowering it to 81 cuts the title.
  if (title[0] > 81) title[0] = 81;
  tNameID from;
  if (sender != nullptr) {
    from = *sender;
  } else if (sgd != nullptr && sgd->userRec != nullptr) {
    CRtoNameID(*sgd->userRec, &from);
  } else {
    std::memset(from.bytes, 0, sizeof from.bytes);
  }
  tQVMsgCB block;
  InitMsgCB(&block, to, nullptr, document, from, title, int32_t(header.SiteID()),
            int32_t(header.UID()), messageKind);
  const std::string body = text != nullptr ? std::string(text) : Sentence(ListEntry(prefixEntry));
  if (!ChkMakeMsg(&block)) return kNotSupported;
  (void)MsgWriteText(&block, body.data(), int32_t(body.size()));
  SendViaMTA(&block);
  return 0;
}

int CalendarUpdate(tOCB* form, const uint8_t* update) {
  const uint16_t fieldID = ZQGetLE16(update + 2);
  // The field ID is in bytes 2 and 3 of the update, low byte first. Setting either field stamps
  // the other; other IDs change nothing.
  const int32_t value = FieldBufNumber(PostedFieldValue(update));
  if (fieldID == kFieldDone) {
    (void)StampNumericField(form, kFieldDoneTime, 0,
                            value == 1 ? int32_t(ZQTaskRoughDateTime(nullptr)) : 0, kFVLong);
  } else if (fieldID == kFieldDoneTime) {
    // A nonzero time sets the flag to 1, while a zero time resets the flag only if it is 1 now.
    if (value != 0)
      (void)StampNumericField(form, kFieldDone, 0, 1, kFVShort);
    else if (FormGetNumber(form, kFieldDone) == 1)
      (void)StampNumericField(form, kFieldDone, 0, 0, kFVShort);
  }
  return 0;
}

int CheckCalendarConflict(const tItemRec& item, uint32_t from, uint32_t to,
                          uint32_t* occurrenceStart) {
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  // An item with busy state 10 is free and cannot conflict, so its recurrence is not examined.
  if (event.busyState == 10) return 0;
  const int32_t zone = PostOfficeZone();
  tMeetingInfo info;
  CalEventToMeetingInfo(event, &info, zone);
  return DoesMeetingOccur(info, from, to, occurrenceStart, zone, kUserCalendarKind);
}

int CheckInsertCalendar(tOCB* calendar, const tNameID& recipient, tOCB* eventDocument,
                        const tItemRec& eventItem, tItemRec* existing, int32_t* existingIndex,
                        int* conflict) {
  *existingIndex = -1;
  *conflict = 0;
  tCalendarEventRec incoming;
  ItemRecToCalEvent(eventItem, &incoming);
  const uint32_t from = incoming.start;
  const uint32_t to = incoming.start + incoming.duration;
  // One pass serves both searches and stops early once a conflict and the existing copy are both
  // found.
  for (int32_t i = 0;; ++i) {
    int error = ReadNextItem(calendar, i);
    if (error == kPastEnd || error == kEndOfData) break;
    if (error != 0) return error;
    const tItemRec item = calendar->item;
    if (!IsLiveItem(item)) continue;
    const bool same = item.SiteID() == eventItem.SiteID() && item.UID() == eventItem.UID();
    // Among several copies, a later one replaces an earlier one while no conflict has been found.
    // An item with the same IDs but the event flag set is not reported as a copy, and the next
    // test skips it, so an event never conflicts with itself.
    if (same && (item.Flags() & kItemCalendarEvent) == 0) {
      *existing = item;
      *existingIndex = i;
      if (*conflict != 0) break;
      continue;
    }
    // After the first conflict the walk goes on just to find the copy, which keeps the notice to
    // one. An incoming event with busy state 10 raises no conflict.
    if (*conflict != 0 || same || incoming.busyState == 10) continue;
    uint32_t occurrence = 0;
    if (CheckCalendarConflict(item, from, to, &occurrence) == 0) continue;
    *conflict = 1;
    // The notice: the incoming event, the one it runs into (its subject only when the calendar
    // shows the item's details), whose calendar, and when.
    uint8_t subject[66] = {0};
    const uint8_t* own = eventDocument->ofr->Doc()->Subject();
    subject[0] = std::min<uint8_t>(own[0], 64);
    std::memcpy(subject + 1, own + 1, subject[0]);
    uint8_t other[67] = {0};
    if ((calendar->access & kAccessItemDetails) != 0 && (item.DocFlags() & kHiddenContent) == 0) {
      uint8_t text[66] = {0};
      (void)GetItemDataStr(item, 9, text, 64);
      // One extra byte holds a blank after the subject: a 5-byte text gives length 6 with the
      // blank at index 6. When the details are hidden, the string stays empty and the sentence
      // still reads "event on".
      other[0] = uint8_t(text[0] + 1);
      std::memcpy(other + 1, text + 1, text[0]);
      other[other[0]] = ' ';
    }
    const int32_t poZone = PostOfficeZone();
    const int32_t zone = incoming.timeZone != 0 ? incoming.timeZone : poZone;
    // The occurrence is in the post office's zone and is shown in the incoming event's zone, or
    // unchanged in meaning when that event names none.
    const uint32_t shown = ZQConvertTime(occurrence, poZone, zone);
    uint8_t date[256], time[256], zoneName[64] = {0};
    ZQDateString(shown, kZQLongDate, date);
    ZQTimeString(shown, 1, time);
    (void)ZQTimeZoneToString(zone, 1, zoneName, 39);
    char notice[512];
    ZQsnprintf(notice, int32_t(sizeof notice),
               CalendarString(kStringConflict,
                        "Event %#s conflicts with an already scheduled event %#son %#s's calendar "
                        "at %#s %#s %#s.")
                   .c_str(),
               subject, other, recipient.DisplayName(), date, time, zoneName);
    // Limits the notice to 99 characters, although the buffer holds more.
    notice[99] = 0;
    tNameID sender;
    // Passing a sender explicitly keeps SendMeetingReply from using the session user as the
    // notice's author.
    MakeCalendarNameID(&sender, 0);
    (void)SendMeetingReply(eventDocument, &sender, kMeetingConflict, kPrefixConflict,
                           kMsgKindDeclined, notice);
    if (*existingIndex >= 0) break;
  }
  return 0;
}
