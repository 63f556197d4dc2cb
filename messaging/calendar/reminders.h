// Calendar reminders on the store: each user's next reminder found in the user's calendar and
// queued (alarmq.h), due reminders dispatched (the reminder form to a logged-in user, a mail to
// one who is not), the queue's rebuild from every calendar and its console listing.
//
// Threads: the task thread; dispatching runs in SysJobs, updates in sessions and delivery.
#pragma once

#include <cstdint>

#include "messaging/calendar/alarmq.h"
#include "store/record/container.h"

struct tOCB;
struct tCalendarEventRec;

// The start of the occurrence a reminder dispatched now is about: the one in progress, else the
// first after now (the post office's zone).
uint32_t AlarmOccurrenceStart(const tCalendarEventRec& event);

// The reminder time of one calendar item for one user (none: 0xFFFFFFFF): none without a
// reminder, for another user's item with reminder mode 1, when the item's reminder has just
// been dispatched or would fall before the last one.
uint32_t GetCalendarItemAlarmTime(int32_t user, const tItemRec& item);
// Brings the user's entry in line with one item of the calendar (rescan: when the item's own
// entry moved later or vanished, the calendar is scanned for the user's next reminder).
int UpdateAlarmQueue(int32_t user, const tOLink& calendar, const tItemRec& item, int32_t index,
                     int rescan);
// Queues the user's earliest reminder of the calendar (open: an open calendar to use, else it is
// opened here); without any, purgeIfNone drops the user's entry. 0 or the store's error.
int ScanCalendar(int32_t user, const tOLink& calendar, tOCB* open, int purgeIfNone);
// The user's calendar named in the profile: 0, or 1097 when the user has none.
int UserCalendarLink(int32_t user, tOLink* calendar);
// One pass of SysJobs: dispatches the head of the queue when it is due.
void CheckAlarmQueue();
// Ticks until the head of the queue is due (at most `most`).
uint32_t AlarmQueueTicks(uint32_t most);
// Rebuilds the queue from every user's calendar; stop() is asked before each user. Sets
// AlarmQueueOK when the walk completes.
void RebuildAlarmQueue(int16_t volume, int32_t dirID, bool (*stop)());
// Prints the queue on the console; one entry: the user's name, the item's subject and the time.
void ShowAlarmQueue();
void DumpAlarmRec(const tAlarmRec& entry);
// Installs the calendar walk of the store audit and the calendar of a person.
void InstallReminders();
