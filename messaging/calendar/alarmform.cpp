/*
 * Shows a due reminder on the client as a memory form and carries the user's snooze choice back to
 * the calendar. The form's own document bytes hold the choice between calls: OpenReminderForm
 * seeds it with the default, AlarmFormUpdate overwrites it, and StampSnooze turns it into an
 * absolute time, stores that in the calendar item and then updates the alarm queue. Until
 * StampSnooze runs, a posted choice changes only the form.
 */
#include "messaging/calendar/alarmform.h"

#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/calops.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/calendar/reminders.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/record/document.h"

namespace {

constexpr uint16_t kFieldSnoozeTime = 1048;

}  // namespace

int32_t AlarmFormSnooze(const tOCB* form) {
  // The cast back to signed keeps negative settings: -600 is stored as FFFFFDA8 and reads as -600
  // again.
  return int32_t(ZQGetBE32(form->ofr->Doc()->bytes + kAlarmFormSnoozeAt));
}

int OpenReminderForm(const uint8_t* itemBytes) {
  tItemRec item;
  std::memcpy(item.bytes, itemBytes, sizeof item.bytes);
  tOCB* form = nullptr;
  int error = CreateMemoryForm(kFormReminder, &form);
  if (error != 0) return error;
  // The event as the reminder shows it: the occurrence it is about.
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  // Event and item are local copies, so moving the start to the occurrence changes what the form
  // shows, not the caller's record.
  event.start = AlarmOccurrenceStart(event);
  (void)CalEventToItemRec(event, &item);
  error = PutFormStruct(form, &event, kCalendarItemTemplate, 0);
  if (error == 0) {
    tDocHeader* header = form->ofr->Doc();
    uint8_t subject[82] = {0};
    (void)GetItemDataStr(item, 9, subject, 81);
    header->SetSubject(subject);
    header->SetSiteID(item.SiteID());
    header->SetUID(item.UID());
    ZQPutBE32(header->bytes + kAlarmFormSnoozeAt, uint32_t(kDefaultSnooze));
    error = BeginUnsolMemFormOpen(form);
  }
  // A failure at any step after the form's creation closes it here; on success it stays open for
  // the client.
  if (error != 0) (void)CloseObj(form, kCloseListNone);
  return error;
}

int AlarmFormUpdate(tOCB* form, const uint8_t* update) {
  if (form == nullptr || form->ofr == nullptr || form->ofr->Doc()->FormID() != kFormReminder)
    return 0;
  const int32_t setting = FieldBufNumber(PostedFieldValue(update));
  ZQPutBE32(form->ofr->Doc()->bytes + kAlarmFormSnoozeAt, uint32_t(setting));
  return 0;
}

void StampSnooze(tOCB* form) {
  if (form == nullptr || form->ofr == nullptr || sgd == nullptr) return;
  tOCB* calendar = nullptr;
  int32_t index = -1;
  if (FindCalendarItem(form, &index, &calendar) != 0) return;
  tItemRec item = calendar->item;
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  const int32_t poZone = PostOfficeZone();
  tMeetingInfo info;
  CalEventToMeetingInfo(event, &info, poZone);
  uint32_t snooze = CalculateAbsoluteSnoozeTime(gAlarmClock(), event.lastAlarm,
                                                AlarmFormSnooze(form), info, poZone);
  // No snooze time is stored as 0 in the item, not as kNoTime.
  if (snooze == kNoTime) snooze = 0;
  tFieldBuf value;
  value.type = kFVLong;
  ZQPutBE32(value.data, snooze);
  // The queue is touched only once the item has taken the value. A queue error is reported, and
  // the stored snooze stays.
  if (CustomizeCalendarEventItemRec(calendar, index, kFieldSnoozeTime, value, &item) == 0) {
    const int error = UpdateAlarmQueue(int32_t(sgd->clientID), calendar->ofr->link, item, index, 1);
    if (error != 0) ReportErr("Update alarm Q", error);
  }
  (void)CloseObj(calendar, kCloseListNone);
}
