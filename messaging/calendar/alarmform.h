// The reminder form (memory form 66): opened unsolicited on the client of a logged-in user when
// a reminder is dispatched, its snooze setting changed by the fields the client posts, and the
// snooze stamped into the user's item when the form is closed with OK.
//
// The form's header carries the event's subject, its site ID and unique ID, and the snooze
// setting (32 bits, big-endian, at kAlarmFormSnoozeAt): 0 none, a positive value that many
// seconds after the close, a negative one that many seconds before the next occurrence.
//
// Threads: the task thread, in the user's own session task.
#pragma once

#include <cstdint>

struct tOCB;

constexpr uint32_t kAlarmFormSnoozeAt = 640;
constexpr int32_t kDefaultSnooze = 300;

// Opens the form for the calendar item (its 512-byte item record) on the session's client.
// 0 or the form's error.
int OpenReminderForm(const uint8_t* item);
// A field posted on form 66: its value becomes the snooze setting. Always 0.
int AlarmFormUpdate(tOCB* form, const uint8_t* update);
// The form closed with OK: the snoozed reminder's time stored in the user's item and queued.
void StampSnooze(tOCB* form);
// The form's snooze setting.
int32_t AlarmFormSnooze(const tOCB* form);
