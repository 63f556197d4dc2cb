// The calendar's routines installed into the store, the request handlers' services and the
// sessions at start-up.
#include "messaging/calendar/calinstall.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "messaging/calendar/alarmform.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/calops.h"
#include "messaging/calendar/meetings.h"
#include "messaging/calendar/reminders.h"
#include "messaging/calendar/scheduler.h"
#include "poadmin/buttons/buttons.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrservices.h"

namespace {

// Answers 0 when the session has no calendar link, so a session without a calendar owns none.
int IsSessionCalendar(int16_t volume, int32_t dirID) {
  tOLink calendar;
  return SessionCalendarLink(&calendar) == 0 && calendar.link.volume == volume &&
                 calendar.link.dirID == dirID
             ? 1
             : 0;
}

// Button 0 of the reminder form: the event it reminds of.
int ReminderEvent(tOCB* reminder, tOLink* link) {
  tOCB* calendar = nullptr;
  int32_t index = -1;
  const int error = FindCalendarItem(reminder, &index, &calendar);
  if (error != 0) return error;
  // The link is copied out before the close because the item belongs to the calendar being closed.
  // This relies on FindCalendarItem leaving the matched item loaded in calendar->item.
  link->link = calendar->item.Link();
  link->type = calendar->item.ObjType();
  (void)CloseObj(calendar, kCloseListNone);
  return 0;
}

}  // namespace

// Hooks the calendar into other modules through their service tables. A table is fetched, given
// its calendar entries and set again, so entries installed by others survive; the own-links table
// is the exception, starting from defaults instead. A new hook must be assigned before the
// matching Set call, since changing the local copy has no effect by itself.
void InstallCalendar() {
  InstallReminders();
  tOwnLinks own;
  own.isMyCalendar = IsSessionCalendar;
  SetOwnLinks(own);

  tMessagingServices messaging = MessagingServices();
  messaging.openAlarmForm = OpenReminderForm;
  MessagingSetServices(messaging);

  tDocEditServices edit = DocEditServices();
  edit.alarmForm = AlarmFormUpdate;
  edit.calendarField = CalendarUpdate;
  edit.calEventField = CalEventFldUpdate;
  edit.customizeEventItem = [](tOCB* calendar, int32_t index, const uint8_t* update) {
    return CustomizeCalendarEventItemRec(calendar, index, ZQGetLE16(update + 2),
                                         PostedFieldValue(update), nullptr);
  };
  // The hook returns nothing, so a failure is reported here. The 0 stands where
  // SubmitCalendarEvent passes the item's index, which the queue keeps only as a starting hint.
  edit.updateAlarmQueue = [](uint32_t clientID, const tOLink& calendar, const tItemRec& item) {
    const int error = UpdateAlarmQueue(int32_t(clientID), calendar, item, 0, 1);
    if (error != 0) ReportErr("Update alarm Q", error);
  };
  SetDocEditServices(edit);

  tItemOpsServices ops = ItemOpsServices();
  ops.deleteCalendarEvent = DeleteCalendarEvent;
  // The index is -1 because this hook isn't told the item's position; the final 0 makes it an
  // update, not a delete.
  ops.objChangedEvent = [](const tItemRec& item, tOCB* container) {
    return SubmitStoredEvent(item, container, -1, 0);
  };
  SetItemOpsServices(ops);

  tNameServices names = NameServices();
  names.deleteParticipant = [](tOCB* document, int32_t list, int32_t position) {
    (void)DeleteParticipant(document, list, position);
  };
  names.spitCalendarSchedules = [](tOCB* document) { SpitCalendarSchedules(document, 0); };
  SetNameServices(names);

  tButtonServices buttons = ButtonServices();
  buttons.calendarItem = ReminderEvent;
  SetButtonServices(buttons);

  tObjServices objects = ObjServices();
  // The second argument is unused: SubmitCalendarEvent takes the container from document->parent,
  // so the document must already be linked to it for the reminder queue to follow.
  objects.calendarChanged = [](tOCB* document, tOCB*, const tItemRec& item) {
    return SubmitCalendarEvent(document, item, 0);
  };
  objects.calendarItem = CalendarToItemRec;
  objects.calendarSplit = SplitCalendarCommit;
  objects.reminderClosed = StampSnooze;
  objects.releaseScheduler = CleanupScheduler;
  SetObjServices(objects);

  tRetrServices retrieval = RetrServices();
  retrieval.calendarRow = SendCalendarScheduleRow;
  retrieval.packCalendarView = PackCalendarView;
  retrieval.externalEventSubject = GetExternalEventSubject;
  SetRetrServices(retrieval);
}
