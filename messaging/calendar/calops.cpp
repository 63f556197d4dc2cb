/*
 * Carries a change to a calendar event through to what depends on it: the owner's entry in the
 * reminder queue, the recipients, and the item in the session's own calendar. Stored items are
 * opened as documents and go through one routine, which updates the queue and then hands the event
 * to the MTA when it has recipients. Accepting an invitation moves the item from mailbox to
 * calendar before the attendee's busy time is marked. Editing one occurrence of a repeating event
 * splits the series into separate events. Items are matched across containers by site ID and
 * unique ID.
 */
#include "messaging/calendar/calops.h"

#include <cstddef>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/meetings.h"
#include "messaging/calendar/reminders.h"
#include "messaging/mta/mtaqueue.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/copy/copyobj.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/retrieve/objdata.h"
#include "store/scan/scan.h"
#include "store/schema/schema.h"
#include "postoffice/server/sysprofile.h"
#include "messaging/calendar/recurrence.h"
#include "task/zqticks.h"

namespace {

constexpr int kNoCalendar = 1097;
constexpr int kItemGone = 1081;
constexpr int kNotSupported = 1017;
constexpr int32_t kGatewayKind = 4;
constexpr int32_t kMailListClass = 12;
constexpr int16_t kCalendarKind = 21;
// Where a profile names the user's calendar, and the word cleared with it.
constexpr size_t kProfCalendarVolume = 186;
constexpr size_t kProfCalendarFolder = 188;
constexpr size_t kProfCalendarWord = 192;
// The header word after a calendar's kind: 0 for a user's own calendar.
constexpr size_t kDirAfterKind = 542;
constexpr int32_t kDeleteOperation = 3;
constexpr uint16_t kPriorityShift = 5;

bool IsEvent(const tItemRec& item) {
  return item.ObjType() == kObjDocument || (item.Flags() & kItemCalendarEvent) != 0;
}

tItemRec SiteUIDTemplate(uint32_t siteID, uint32_t uid) {
  tItemRec templ;
  std::memset(templ.bytes, 0, sizeof templ.bytes);
  templ.SetSiteID(siteID);
  templ.SetUID(uid);
  return templ;
}

int OpenCalendar(const tOLink& link, tOCB** calendar) {
  tOLink copy = link;
  const int error = ObjOpen(&copy, calendar, 3, 0, 0);
  if (error == 0) (*calendar)->subtype = kCalendarKind;
  return error;
}

bool Shown(const tOCB* container) {
  return sgd != nullptr && container->clientObjID > 0 && container->hidden == 0;
}

// What a split reads from the edited document: its zone, the occurrence being edited, its
// repeat-until time and repeat kind.
struct tRepeatSplit {
  int32_t timeZone;
  uint32_t occurrence;
  uint32_t repeatUntil;
  int16_t repeatKind;
};
#define RS(member) int16_t(offsetof(tRepeatSplit, member))
const tFieldList kCalendarRepeatTemplate[] = {
    {8030, kFKLong, kFVLong, RS(timeZone), 0, 0},
    {1047, kFKLong, kFVLong, RS(occurrence), 0, 0},
    {1004, kFKLong, kFVLong, RS(repeatUntil), 0, 0},
    {1007, kFKShort, kFVShort, RS(repeatKind), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};
#undef RS

constexpr int kCannotSplit = 1014;
constexpr uint32_t kCopyEdited = 0x0DF1;
constexpr uint32_t kCopyContinuation = 0x05F1;
constexpr uint32_t kDay = 86400;

// A copy saved as a changed event of the container: its change is told like any other.
int SaveCopy(tOCB* copy) {
  // Sets the same two marks AbortDocumentChanges clears. The copy is closed even when saving
  // fails, so it must not be used afterwards.
  copy->ofr->dirty |= 1;
  copy->state |= kOCBHistory;
  return CloseObj(copy, kCloseListNone);
}

}  // namespace

// Puts the stored header back over the edited one, closes the open data stream and clears the
// marks for unsaved changes, so the document stands for its stored version again. The marks are
// cleared even when the read fails, so the caller must check the answer.
int AbortDocumentChanges(tOCB* document) {
  _OFR* r = document->ofr;
  const int error = ObjRead(r, 0, int32_t(kDocHeaderSize), r->header);
  if (smIsOpen(&r->data)) (void)smClose(&r->data);
  r->dirty = 0;
  document->state &= ~kOCBHistory;
  return error;
}

// Works in a fixed order: save the edited occurrence as its own event, note its fields, return the
// document to the stored series, add a continuation if asked for, and end the old series before
// the occurrence. The edited copy must come before AbortDocumentChanges, which discards the edits.
int SplitCalendarCommit(tOCB* document, tOCB* container, int32_t option) {
  if (container == nullptr || container->ofr == nullptr || document->itemIndex < 0 ||
      !ObjHasProp(uint32_t(document->objType), kPropDocument))
    return kCannotSplit;
  tItemRec stored;
  int error = ReadItem(*container->ofr, uint32_t(document->itemIndex), &stored);
  if (error != 0) return error;
  // The edited occurrence becomes an event of its own.
  tOCB* copy = nullptr;
  int32_t copyIndex = -1;
  error = CopyObject(document, container, &copy, kCopyEdited, stored.IconID(), nullptr, nullptr,
                     &copyIndex);
  if (error == 0) error = SaveCopy(copy);
  if (error != 0) return error;
  const int32_t poZone = PostOfficeZone();
  // Read now, since the occurrence and the edited repeat settings are gone once the changes are
  // aborted.
  tRepeatSplit edited{};
  error = ReadOpenForm(document, &edited, kCalendarRepeatTemplate);
  if (error != 0) return error;
  const int32_t zone = edited.timeZone != 0 ? edited.timeZone : poZone;
  // The stored series again.
  error = AbortDocumentChanges(document);
  tItemRec series = stored;
  if (error == 0) error = CalendarToItemRec(document, &series);
  if (error != 0) return error;
  tCalendarEventRec event;
  ItemRecToCalEvent(series, &event);
  tMeetingInfo info;
  CalEventToMeetingInfo(event, &info, poZone);
  bool continued = false;
  if (option == kCloseSplitCommit) {
    // The series goes on after the edited occurrence (after the edited copy's own repeats).
    const uint32_t point = edited.repeatKind != 0 && edited.repeatUntil != 0
                               ? edited.repeatUntil + kDay
                               : edited.occurrence;
    // With an edited copy that repeats until day 20, the point is day 21 and the series resumes
    // with its first occurrence after that; a single edited occurrence on day 10 gives day 10.
    // kNoTime means nothing is left to continue.
    const uint32_t next =
        CalculateFirstMeetingAfterTimeInTZ(info, point, poZone, poZone, kCalendarKind);
    if (next != kNoTime) {
      // When the edited occurrence is the series' first, nothing comes before it: the stored
      // document itself moves on to the next occurrence, so no second copy is made and no
      // shortening is needed.
      continued = event.start == edited.occurrence;
      tOCB* continuation = nullptr;
      if (continued) {
        continuation = document;
      } else {
        int32_t index = -1;
        // Copied before field 1004 is stamped below, so the continuation keeps the series'
        // original end.
        error = CopyObject(document, container, &continuation, kCopyContinuation,
                           stored.IconID(), nullptr, nullptr, &index);
        if (error != 0) return error;
      }
      error = StampNumericField(continuation, 1001, 0, int32_t(next), kFVLong);
      // Only the copy is saved and closed here; the document stays open for the caller. The copy
      // is closed even after a failed stamp, and the earlier error wins.
      if (!continued) {
        const int saved = SaveCopy(continuation);
        if (error == 0) error = saved;
      }
      if (error != 0) return error;
    }
  }
  if (continued) return 0;
  // The stored series ends the day before the edited occurrence, in the event's own zone.
  const uint32_t local = ZQConvertTime(edited.occurrence, poZone, zone);
  // Taking off the time of day gives local midnight, and a further day the midnight before: 914400
  // (day 10, 14:00) becomes 864000, then 777600, the start of day 9.
  const uint32_t cut = ZQConvertTime(local - local % kDay - kDay, zone, poZone);
  return StampNumericField(document, 1004, 0, int32_t(cut), kFVLong);
}

// While this is null, DeleteParticipant answers 1017 once it has a name to send.
int (*gCalendarMsgLink)(tOCB* document, const tNameID& name, const tItemRec& item,
                        int32_t action) = nullptr;

int VerifyCalendarAs(int32_t kind, tOCB* container) {
  if (container == nullptr || container->ofr == nullptr || container->ofr->Dir() == nullptr)
    return 0;
  const tDirHeader& header = *container->ofr->Dir();
  switch (kind) {
    // The word after the kind must be 0 as well, so a subtype 21 calendar that isn't a user's own
    // is refused.
    case 21: return header.Subtype() == 21 && header.U32(kDirAfterKind) == 0 ? 1 : 0;
    case 22:
    case 23:
    case 28: return header.Subtype() == kind ? 1 : 0;
    default: return 0;
  }
}

// Changes only the profile bytes in memory and leaves saving to the caller; a null calendar writes
// zeros to clear the link.
void StampCalendar(tUPShared* profile, const tOLink* calendar) {
  if (profile == nullptr) return;
  uint8_t* bytes = profile->profile.bytes;
  ZQPutLE16(bytes + kProfCalendarVolume, calendar != nullptr ? uint16_t(calendar->link.volume) : 0);
  ZQPutLE32(bytes + kProfCalendarFolder, calendar != nullptr ? uint32_t(calendar->link.dirID) : 0);
  ZQPutLE32(bytes + kProfCalendarWord, 0);
}

int SessionCalendarLink(tOLink* calendar) {
  if (sgd == nullptr || sgd->userProfile == nullptr) return kNoCalendar;
  return ProfileCalendarLink(*sgd->userProfile, calendar);
}

// Looks for the form's document in the session's calendar by site ID and unique ID. On success the
// calendar stays open and the caller must close it; on failure it's closed here, *calendar is null
// and *index is untouched.
int FindCalendarItem(tOCB* form, int32_t* index, tOCB** calendar) {
  *calendar = nullptr;
  tOLink link;
  int error = SessionCalendarLink(&link);
  if (error != 0) return error;
  tOCB* ocb = nullptr;
  error = OpenCalendar(link, &ocb);
  if (error != 0) return error;
  const tDocHeader& header = *form->ofr->Doc();
  int32_t position = 0;
  error = ScanFileList(ocb, 1, &position, SiteUIDTemplate(header.SiteID(), header.UID()),
                       kScanSiteUID);
  // The scan can succeed without a match, which a negative position shows.
  if (error == 0 && position < 0) error = kItemGone;
  if (error != 0) {
    (void)CloseObj(ocb, kCloseListNone);
    return error;
  }
  *index = position;
  *calendar = ocb;
  return 0;
}

int CustomizeCalendarEventItemRec(tOCB* container, int32_t index, int32_t fieldID,
                                  const tFieldBuf& value, tItemRec* refresh) {
  tItemRec item;
  int error = ReadItem(*container->ofr, uint32_t(index), &item);
  if (error == 0) {
    tCalendarEventRec event;
    // Both parts of the item are loaded and later written back, so changing one field keeps
    // lastAlarm.
    ItemRecToCalEvent(item, &event);
    // Not a customisable field: answers 0 with nothing written and *refresh left alone.
    if (CustomizeCalendarEvent(&event, fieldID, value) == 0) return 0;
    error = CalEventToItemRec(event, &item);
    if (error == 0) error = WriteItem(*container->ofr, uint32_t(index), &item);
    if (error == 0 && refresh != nullptr) *refresh = item;
  }
  if (error != 0) ReportErr("CustomizeCalendarEventItemRec", error);
  return error;
}

int SubmitCalendarEvent(tOCB* document, const tItemRec& item, int deleting) {
  if (!IsEvent(item) || document == nullptr || document->ofr == nullptr) return 0;
  // A replicated event carries no local effects.
  if (sgd != nullptr && sgd->userRec != nullptr && CRKind(*sgd->userRec) == kGatewayKind) return 0;
  const tOCB* parent = document->parent;
  // Only the session's own calendar feeds the reminder queue; an event changed elsewhere can still
  // go out to its recipients.
  const bool mine = parent != nullptr && parent->ofr != nullptr &&
                    IsMyCalendar(parent->ofr->link.link.volume, parent->ofr->link.link.dirID) != 0;
  const int32_t owner = int32_t(item.Creator());
  int32_t action = kMTAUpdate;
  int queued = 0;
  if (deleting != 0) {
    action = kMTAUnsend;
    if (mine) queued = RemoveAlarm(owner, item.SiteID(), item.UID());
  } else {
    if ((item.Flags() & (kItemRemoved | kItemDeleted)) != 0) return 0;
    if (mine) queued = UpdateAlarmQueue(owner, parent->ofr->link, item, document->itemIndex, 1);
  }
  // A queue failure is reported but doesn't hold back the message to the recipients.
  if (queued != 0) ReportErr("Update alarm Q", queued);
  if (NRecipients(*document->ofr->Doc()) == 0) return 0;
  // The priority sits in bits 5 to 7 of the document flags: 0x60 gives 3.
  return SubmitToMTA(&document->ofr->link, item.IconID(), ZQTaskRoughDateTime(nullptr), 0, nullptr,
                     action, 0, 1, 0, 0, sgd != nullptr ? int32_t(sgd->clientID) : 0,
                     MTAPriorityToQueue((item.DocFlags() >> kPriorityShift) & 7));
}

int DeleteCalendarEvent(const tItemRec& item, tOCB* container, int32_t index) {
  return SubmitStoredEvent(item, container, index, 1);
}

int SubmitStoredEvent(const tItemRec& item, tOCB* container, int32_t index, int deleting) {
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  tOCB* document = nullptr;
  const int error = ObjOpen(&link, &document, 3, 0, 0);
  if (error != 0) return error;
  // Link and index are set before the submit, which reads the document's parent and index for the
  // reminder queue.
  LinkOCB(document, container);
  document->itemIndex = index;
  const int result = SubmitCalendarEvent(document, item, deleting);
  (void)CloseObj(document, kCloseListNone);
  return result;
}

int DeleteParticipant(tOCB* document, int32_t part, int32_t index) {
  tNameID name;
  std::memset(name.bytes, 0, sizeof name.bytes);
  const int error = StuffNameMsg(document, part, index, name.bytes, kNameRead);
  if (error != 0) return error;
  // Reported here but answered with 0, so the caller sees no error for a mail list entry.
  if ((name.NameFlags() & 0xFF) == kMailListClass) {
    ReportErr("delete mail list participant", kNotSupported);
    return 0;
  }
  if (int16_t(name.U16(kNameExtNumberAt)) > 0 || document->parent == nullptr) return 0;
  tItemRec item;
  if (ReadItem(*document->parentOFR, uint32_t(document->itemIndex), &item) != 0) return 0;
  return gCalendarMsgLink != nullptr ? gCalendarMsgLink(document, name, item, kMTADelete)
                                     : kNotSupported;
}

void AcknowledgeCalendarEvent(tOCB* document, tOCB* container, int32_t index, int16_t replyKind) {
  if (document == nullptr || container == nullptr || container->ofr == nullptr) return;
  const bool accepting = replyKind == kReplyKindAccept || replyKind == kReplyKindAcceptQuiet ||
                         replyKind == kReplyKindTentative ||
                         replyKind == kReplyKindTentativeQuiet;
  tOCB* calendar = nullptr;
  tOLink link;
  // Only an accepting answer given in the mailbox moves the item; otherwise it stays where it is
  // and just its busy state changes.
  if (sgd != nullptr && container == sgd->mailbox && accepting && SessionCalendarLink(&link) == 0) {
    if (OpenCalendar(link, &calendar) != 0) return;
    tItemRec moved;
    if (ReadItem(*container->ofr, uint32_t(index), &moved) != 0) {
      (void)CloseObj(calendar, kCloseListNone);
      return;
    }
    // The older copy is looked up before the move, because afterwards the moved item has the same
    // IDs and could be found instead. It's deleted only once the move has succeeded, so a failed
    // move leaves it in place.
    int32_t older = 0;
    if (ScanFileList(calendar, 1, &older, SiteUIDTemplate(moved.SiteID(), moved.UID()),
                     kScanSiteUID) != 0)
      older = -1;
    int32_t newIndex = -1;
    if (MoveItem(container, index, calendar, &moved, &newIndex, nullptr) != 0) {
      (void)CloseObj(calendar, kCloseListNone);
      return;
    }
    if (older >= 0) {
      int32_t linked = 0;
      (void)DeleteMoveItem(older, calendar, kDeleteOperation, &linked, 0, sgd->clientID, nullptr);
    }
    // The mailbox row is refreshed before container and index are switched to the calendar copy.
    if (Shown(container) && ReadItem(*container->ofr, uint32_t(index), &container->item) == 0)
      (void)SendItemData(container->clientObjID, index, container, 0);
    container = calendar;
    index = newIndex;
  }
  // The attendee's own busy state: a decline frees the time, a tentative answer keeps a freed
  // time free.
  tItemRec item;
  if (ReadItem(*container->ofr, uint32_t(index), &item) == 0) {
    tCalendarEventRec event;
    ItemRecToCalEvent(item, &event);
    // Accepting keeps this value, yet it's still written back so that the row refresh below runs.
    int16_t busy = event.busyState;
    if (replyKind == kReplyKindDecline || replyKind == kReplyKindDeclineQuiet) busy = 10;
    else if (replyKind == kReplyKindTentative || replyKind == kReplyKindTentativeQuiet)
      busy = busy == 10 ? 10 : 1;
    tFieldBuf value;
    // Type and byte order must match what FieldBufNumber reads: a 16-bit big-endian value.
    value.type = kFVShort;
    ZQPutBE16(value.data, uint16_t(busy));
    if (CustomizeCalendarEventItemRec(container, index, 1010, value, &container->item) == 0 &&
        Shown(container))
      (void)SendItemData(container->clientObjID, index, container, 0);
  }
  // Closed last, because container points to this calendar after a move. The container passed in
  // stays open for the caller.
  if (calendar != nullptr) (void)CloseObj(calendar, kCloseListNone);
}
