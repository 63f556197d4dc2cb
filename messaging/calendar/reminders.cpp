/*
 * Finds each user's next calendar reminder, keeps it in the alarm queue and delivers it when due.
 * CheckAlarmQueue takes a due entry and DispatchAlarm finds its item again, notifies the session
 * or mails the user, stamps the item and scans the calendar for the next entry. Scans and
 * single-item updates meet in UpdateAlarmQueue, which asks GetCalendarItemAlarmTime for the time
 * to queue. That answer depends on gLastAlarmTime and on the stamp in the item, so the stamp has
 * to be written before the calendar is scanned again.
 */
#include "messaging/calendar/reminders.h"

#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqresource.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/notices/msgcb.h"
#include "messaging/unread/profiles.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/diag/opendiag.h"
#include "store/dispname/dispname.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/objtypes.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"

namespace {

constexpr int kNoCalendar = 1097;
constexpr int kItemGone = 1081;
constexpr int kPastEnd = 1020;
constexpr tSessReq kSessReqReminder = 18;
constexpr int32_t kStringReminderSubject = 20704;
constexpr int32_t kStringReminderBody = 20705;
constexpr uint32_t kTicksPerSecond = 60;

// Opens the calendar for reading and writing unless one is given; closes only its own.
class tCalendarOpen {
 public:
  tCalendarOpen(const tOLink& calendar, tOCB* open) : ocb_(open) {
    if (ocb_ == nullptr) {
      tOLink link = calendar;
      error_ = ObjOpen(&link, &ocb_, 3, 0, 0);
      // Ownership is taken only after a successful open, so the destructor leaves a caller's
      // object and a failed open alone.
      own_ = error_ == 0;
    }
  }
  ~tCalendarOpen() {
    if (own_ && ocb_ != nullptr) (void)CloseObj(ocb_, kCloseListNone);
  }
  int error() const { return error_; }
  tOCB* ocb() const { return ocb_; }

 private:
  tOCB* ocb_;
  int error_ = 0;
  bool own_ = false;
};

// The item with the entry's site ID and unique ID, from the stored index on, then from the
// start: 0 with its index, kItemGone, or the scan's error.
int FindAlarmItem(tOCB* calendar, const tAlarmRec& entry, int32_t* index) {
  tItemRec templ;
  std::memset(templ.bytes, 0, sizeof templ.bytes);
  templ.SetSiteID(entry.siteID);
  templ.SetUID(entry.uniqueID);
  // The stored index is only a hint, since items can move. With index 7 the scan runs from 7 and
  // then from 0; an index of 0 or less gives a single pass, ended by the break below.
  for (int32_t start : {entry.index > 0 ? entry.index : 0, 0}) {
    int32_t position = start;
    const int error = ScanFileList(calendar, 1, &position, templ, kScanSiteUID);
    if (error != 0) return error;
    if (position >= 0) {
      *index = position;
      return 0;
    }
    if (start == 0) break;
  }
  return kItemGone;
}

// Field 1019 of the item's server part: when its last reminder was dispatched.
int StampAlarmTime(tOCB* calendar, int32_t index, uint32_t time) {
  int error = ReadNextItem(calendar, index);
  if (error == 0) {
    tItemRec item = calendar->item;
    uint8_t value[6] = {0, 14};
    // The time fills bytes 2 to 5, big-endian, behind the two fixed bytes, which makes up the six
    // bytes passed on.
    ZQPutBE32(value + 2, time);
    // The field is set in a copy of the record, so when that fails nothing is written and the
    // stored item stays as it was.
    error = MungeItemRec(&item, 0, 1019, 0, value, int32_t(sizeof value));
    if (error == 0) error = WriteItem(*calendar->ofr, uint32_t(index), &item);
  }
  if (error != 0) ReportErr("StampAlarmTime", error);
  return error;
}

// The reminder mailed to a user who is not logged in.
void SendReminderMessage(const tAlarmRec& entry, const tItemRec& item) {
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  tClientRec user{};
  int32_t match = 0;
  // Without exactly one directory match there is nobody to address, and the reminder is dropped
  // without a report.
  if (FindCID(entry.user, &match, &user, 0) != 0 || match != kMatchSingle) return;
  tNameID recipient, sender;
  CRtoNameID(user, &recipient);
  MakeCalendarNameID(&sender, 2);
  const int32_t poZone = PostOfficeZone();
  const int32_t zone = event.timeZone != 0 ? event.timeZone : poZone;
  const uint32_t start = AlarmOccurrenceStart(event);
  char when[256];
  // The start comes back in the post office's zone and is shown in the event's own zone, the one
  // whose names are printed beside it.
  SecsToStr(when, ZQConvertTime(start, poZone, zone));
  uint8_t shortZone[16] = {0};
  uint8_t longZone[256] = {0};
  (void)ZQTimeZoneToString(zone, 1, shortZone, 10);
  (void)TimeZoneToProvidedBuffer(zone, 0, longZone, 255);
  uint8_t subject[82] = {0};
  (void)GetItemDataStr(item, 9, subject, 81);
  char title[300];
  ZQsnprintf(title, int32_t(sizeof title),
             CalendarString(kStringReminderSubject, "%#s at %s (%#s)").c_str(), subject, when,
             shortZone);
  uint8_t titleText[82] = {0};
  // titleText is a length byte followed by at most 81 characters, so a title of 120 characters is
  // cut and its length byte is 81.
  const size_t n = std::min<size_t>(std::strlen(title), 81);
  titleText[0] = uint8_t(n);
  std::memcpy(titleText + 1, title, n);
  tQVMsgCB block;
  InitMsgCB(&block, recipient, nullptr, nullptr, sender, titleText, 0, 0, 0);
  (void)MsgPrintf(&block,
                  CalendarString(kStringReminderBody,
                            "Reminder: %#s %#s will occur at %s %#s.\r\nLocation: %#s.")
                      .c_str(),
                  subject, event.secondText, when, longZone, event.location);
  SendViaMTA(&block);
}

void DispatchAlarm(const tAlarmRec& entry) {
  tCalendarOpen calendar(entry.calendar, nullptr);
  if (calendar.error() != 0) {
    ReportFile(entry.calendar, calendar.error(), "Bad Calendar");
    return;
  }
  tOCB* ocb = calendar.ocb();
  int32_t index = 0;
  const int found = FindAlarmItem(ocb, entry, &index);
  if (found != 0) {
    ReportErr("FindAlarm", found);
  } else {
    // FindAlarmItem leaves the matching record in the open calendar; the copy keeps it steady
    // while later calls use the same tOCB.
    const tItemRec item = ocb->item;
    tCalendarEventRec event;
    ItemRecToCalEvent(item, &event);
    // A stamp of kNoTime means no reminder has been given. With a stamp of 5000, an entry for 4940
    // is skipped and one for 5060 goes out.
    if (event.lastAlarm != kNoTime && event.lastAlarm >= entry.time) {
      // Already given (a queue saved before it was, then an unclean stop): not again.
    } else if (IsLoggedOn(uint32_t(entry.user)) != 0) {
      uint8_t payload[kTaskMsgDataSize] = {};
      MakeItemChangeMsg(ocb, index, 0, item, payload);
      (void)SendSessReq(kSessReqReminder, payload, uint32_t(entry.user), 1);
    } else {
      SendReminderMessage(entry, item);
    }
    (void)StampAlarmTime(ocb, index, entry.time);
  }
  // Runs even when the item was not found, so the user's other items still get their turn. It has
  // to follow the stamp: the scan reads lastAlarm and would otherwise find the reminder just
  // given.
  const int scanned = ScanCalendar(entry.user, entry.calendar, ocb, 0);
  if (scanned != 0) ReportFile(entry.calendar, scanned, "Bad Calendar");
}

}  // namespace

// For a daily 09:00 to 10:00 event this gives today's 09:00 at 09:30 and tomorrow's 09:00 at
// 10:30. When the series has no further occurrence the event's own start is used, so the caller
// never gets kNoTime from an ended series.
uint32_t AlarmOccurrenceStart(const tCalendarEventRec& event) {
  const int32_t poZone = PostOfficeZone();
  tMeetingInfo info;
  CalEventToMeetingInfo(event, &info, poZone);
  uint32_t start = 0;
  const uint32_t now = gAlarmClock();
  if (DoesMeetingOccur(info, now, now + 1, &start, poZone, kUserCalendarKind) == 0) {
    start = CalculateFirstMeetingAfterTimeInTZ(info, now, poZone, poZone, kUserCalendarKind);
    if (start == kNoTime) start = event.start;
  }
  return start;
}

// Works out two candidates, the snooze time and the regular reminder, and returns the earlier one.
// It reads gLastAlarmTime, so the same item can give a different answer after another reminder has
// been dispatched.
uint32_t GetCalendarItemAlarmTime(int32_t user, const tItemRec& item) {
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  if (event.reminderMode == 0) return kNoTime;
  if (event.reminderMode == 1 && int32_t(item.Creator()) != user) return kNoTime;
  // A snooze set after the last reminder was given and not yet past stands, even when that
  // reminder has only just been given (no quiet pass since) or the regular time found is past.
  const bool snoozed = event.snoozeTime != 0 && event.snoozeTime > event.lastAlarm &&
                       event.snoozeTime >= gLastAlarmTime;
  uint32_t regular = kNoTime;
  // A stamp equal to gLastAlarmTime means this item's reminder was given in the latest round, so
  // it has no regular time for now; a standing snooze can still be returned.
  if (event.lastAlarm != gLastAlarmTime) {
    const int32_t poZone = PostOfficeZone();
    tMeetingInfo info;
    CalEventToMeetingInfo(event, &info, poZone);
    // The item's own stamp counts too: after an unclean stop the queue's last reminder time may
    // be older than a reminder already given, which is not given again.
    const uint32_t after = event.lastAlarm != kNoTime && event.lastAlarm > gLastAlarmTime
                               ? event.lastAlarm + 1
                               : gLastAlarmTime;
    // With gLastAlarmTime 1000 and a stamp of 1060 the search starts at 1061. The search includes
    // its starting moment, so without the added second the reminder at 1060 would be found again.
    const uint32_t t = CalculateTimeOfNextAlarm(event.lead, event.snoozeTime, info, after, poZone,
                                                kUserCalendarKind);
    regular = t < after ? kNoTime : t;
  }
  return snoozed && event.snoozeTime < regular ? event.snoozeTime : regular;
}

int UpdateAlarmQueue(int32_t user, const tOLink& calendar, const tItemRec& item, int32_t index,
                     int rescan) {
  bool changed = false;
  const int error = UpdateAlarmEntry(user, calendar, item.SiteID(), item.UID(), index,
                                     GetCalendarItemAlarmTime(user, item), &changed);
  if (error != 0) return error;
  // The entry may have moved later than another item's reminder, which only a full scan can tell.
  // ScanCalendar calls back with rescan 0, and that keeps the two from calling each other without
  // end.
  return changed && rescan != 0 ? ScanCalendar(user, calendar, nullptr, 0) : 0;
}

int ScanCalendar(int32_t user, const tOLink& calendar, tOCB* open, int purgeIfNone) {
  tCalendarOpen opened(calendar, open);
  if (opened.error() != 0) return opened.error();
  tOCB* ocb = opened.ocb();
  uint32_t earliest = kNoTime;
  int32_t earliestIndex = -1;
  tItemRec earliestItem;
  for (int32_t i = 0;; ++i) {
    const int error = ReadNextItem(ocb, i);
    // Both codes are the normal end of the walk; any other error leaves the queue untouched.
    if (error == kPastEnd || error == 4107) break;  // past the last item
    if (error != 0) return error;
    if (!IsLiveItem(ocb->item)) continue;
    const uint32_t t = GetCalendarItemAlarmTime(user, ocb->item);
    // The strict comparison skips items without a reminder, whose time is kNoTime, and lets the
    // lowest index win a tie.
    if (t < earliest) {
      earliest = t;
      earliestIndex = i;
      earliestItem = ocb->item;
    }
  }
  if (earliestIndex >= 0) return UpdateAlarmQueue(user, calendar, earliestItem, earliestIndex, 0);
  // Without purgeIfNone an entry that is already queued stays, even though the calendar has no
  // reminder left.
  if (purgeIfNone != 0) PurgeAlarmQueue(user);
  return 0;
}

int UserCalendarLink(int32_t user, tOLink* calendar) {
  tClientRec record{};
  int32_t match = 0;
  if (FindCID(user, &match, &record, 0) != 0 || match != kMatchSingle) return kNoCalendar;
  tUPShared* profile = nullptr;
  if (GetUserProf(record.homeVolume, record.homeFolder, user, kUPIOAll, &profile, 0, nullptr) != 0)
    return kNoCalendar;
  // The profile is held from GetUserProf until UnlinkUserProfile, so the error is kept and
  // returned only after the release.
  const int error = ProfileCalendarLink(*profile, calendar);
  UnlinkUserProfile(&profile);
  return error;
}

// Handles at most one reminder per call; further due entries wait for later passes.
void CheckAlarmQueue() {
  tAlarmRec due;
  if (TakeDueAlarm(gAlarmClock(), &due)) DispatchAlarm(due);
}

uint32_t AlarmQueueTicks(uint32_t most) {
  if (AlarmQueueOK != 1 || AlarmQueue.empty()) return most;
  const uint32_t now = gAlarmClock();
  const uint32_t head = AlarmQueue.front().time;
  // Due once the head's time is before now: one second after it.
  const uint64_t ticks = head >= now ? (uint64_t(head - now) + 1) * kTicksPerSecond : 1;
  // A head two seconds ahead gives (2 + 1) * 60 = 180 ticks, an overdue one gives 1. The product
  // is formed in 64 bits because a distant time would overflow 32.
  return ticks < most ? uint32_t(ticks) : most;
}

// AlarmQueueOK is set only at the very end, so an interrupted walk or a failed search does not
// mark the queue as usable. A calendar that cannot be scanned is reported and the walk goes on.
void RebuildAlarmQueue(int16_t volume, int32_t dirID, bool (*stop)()) {
  Report("Rebuilding calendar reminder queue...");
  tClientRec r{};
  int32_t match = 0;
  tODRCB cursor{};
  std::memset(&cursor.templ, 0, sizeof cursor.templ);
  int32_t error = FindUsers(&match, &r, &cursor, 0x1045);
  while (error == 0 && match != 0) {
    if (stop != nullptr && stop()) {
      // The search is closed before the partial queue is deleted, as this path returns without
      // reaching the ODAbort below.
      ODAbort(&cursor);
      Report("Rebuild of calendar reminder queue interrupted -- deleting partial queue.");
      (void)DeleteAlarmQueue(volume, dirID);
      return;
    }
    tOLink calendar;
    if (UserCalendarLink(r.cid, &calendar) == 0) {
      const int scanned = ScanCalendar(r.cid, calendar, nullptr, 0);
      if (scanned != 0) ReportErr(scanned, "Rebuild alarms (%#s)", r.userID);
    }
    // A single match is the whole answer: the search has already closed its page.
    if (match == kMatchSingle) break;
    error = GetNextCR(&cursor, &match, &r);
  }
  ODAbort(&cursor);
  if (error != 0 && error != kPastEnd && error != 4107) {
    ReportErr("Rebuild alarms", error);
    return;
  }
  Report("Rebuild of calendar reminder queue complete.");
  AlarmQueueOK = 1;
}

void ShowAlarmQueue() {
  char now[256], last[256];
  ZQprintf("Alarm Queue at %s, last alarm %s\n", SecsToStr(now, gAlarmClock()),
           SecsToStr(last, gLastAlarmTime));
  // Walks a copy: DumpAlarmRec opens calendars, and a change to AlarmQueue in the meantime would
  // invalidate iterators into it.
  const std::vector<tAlarmRec> queue = AlarmQueue;
  for (const tAlarmRec& e : queue) DumpAlarmRec(e);
}

// A user or item that cannot be found leaves its column blank, and the line is still printed with
// the time.
void DumpAlarmRec(const tAlarmRec& e) {
  {
    uint8_t name[40] = {0};
    tClientRec user{};
    int32_t match = 0;
    if (FindCID(e.user, &match, &user, 0) == 0 && match == kMatchSingle)
      FormatName(user, name, 39);
    uint8_t subject[42] = {0};
    tCalendarOpen calendar(e.calendar, nullptr);
    int32_t index = 0;
    if (calendar.error() == 0 && FindAlarmItem(calendar.ocb(), e, &index) == 0)
      (void)GetItemDataStr(calendar.ocb()->item, 9, subject, 41);
    char when[256];
    ZQprintf("%#s %#s %s\n", name, subject, SecsToStr(when, e.time));
  }
}

void InstallReminders() {
  gDumpAlarmRec = DumpAlarmRec;
  // The current table is fetched, one entry replaced and the whole stored again, so services
  // installed by others are kept.
  tMessagingServices seam = MessagingServices();
  seam.scanCalendar = [](int32_t cid, int16_t volume, int32_t dirID, const uint8_t* name,
                         uint16_t type) {
    tOLink calendar;
    calendar.link.volume = volume;
    calendar.link.dirID = dirID;
    SetLinkName(&calendar.link, name);
    calendar.type = type;
    // The audit's walk: a user without any reminder left loses the entry.
    return ScanCalendar(cid, calendar, nullptr, 1);
  };
  MessagingSetServices(seam);
  tUserObjServices users = UserObjServices();
  users.userCalendar = [](uint32_t clientID, tOLink* link) {
    return UserCalendarLink(int32_t(clientID), link);
  };
  SetUserObjServices(users);
}
