// The reminder queue: at most one entry per user, that user's next calendar reminder, sorted by
// reminder time, kept in memory and saved to the file "AlarmQ" in the server folder.
//
// "AlarmQ" (little-endian): a 512-byte header (entry count, entry size 68, the last dispatched
// reminder time, zeros), then the entries in queue order. The file is replaced whole (a new file
// synced and renamed over it), and every count read from it is checked against its size.
//
// Threads: the task thread; every walk or change of the list holds AlarmQLock, except the due
// check of TakeDueAlarm, which never yields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/record/objtypes.h"

struct tAlarmRec {
  uint32_t time = 0;  // the post office's zone
  int32_t user = 0;   // client ID of the user to remind
  tOLink calendar;    // the user's calendar (file "KRInfo")
  uint32_t siteID = 0;
  uint32_t uniqueID = 0;
  int32_t index = 0;       // where the item was when queued: a starting hint
  uint32_t confirmed = 0;  // 1: confirmed since the last audit began
};

constexpr uint32_t kAlarmRecSize = 68;
constexpr uint32_t kAlarmQHeaderSize = 512;

// The queue in ascending reminder time.
extern std::vector<tAlarmRec> AlarmQueue;
// The reminder time last dispatched, or the time of the last pass with nothing due.
extern uint32_t gLastAlarmTime;
// 1 once the queue is trustworthy: reminders are dispatched and the queue saved at shutdown.
extern int AlarmQueueOK;
// Start-up asked for the queue to be rebuilt from the calendars (RebuildAlarmQueue).
extern bool AlarmRebuildPending;
// The clock the queue reads (the task kernel's rough time); tests set their own.
extern uint32_t (*gAlarmClock)();
// Trace switch: when non-zero every change of the queue is printed on the console ("Adding
// alarm: ", "Updating alarm: ", "Verified alarm: ", "Deleting alarm: ", "Removing alarm: ",
// "Dispatch alarm: ") followed by the entry (gDumpAlarmRec; null: the user and the time).
extern int32_t AlarmDbg;
extern void (*gDumpAlarmRec)(const tAlarmRec& entry);
// Called when a change puts a new entry at the head of the queue (the task that waits for the
// head wakes to look again); null: nothing.
extern void (*gAlarmQueueHeadChanged)();
// Called before each write step of the file (tests stop the writer there); null: nothing.
extern void (*gAlarmQStepHook)();

// The entry's 68 file bytes and back (the first four bytes, a link in memory, are written 0 and
// ignored when read).
void AlarmRecEncode(const tAlarmRec& entry, uint8_t out[kAlarmRecSize]);
tAlarmRec AlarmRecDecode(const uint8_t* in, uint32_t size);
// The whole file for the queue and the last reminder time.
std::vector<uint8_t> AlarmQueueEncode(const std::vector<tAlarmRec>& queue, uint32_t lastAlarm);
// The file's entries and last reminder time: 0; 4107 for a header shorter than 512 bytes or a
// count beyond the entries held ("Alarm Q incomplete"); 4118 for a torn entry or an entry size of
// 0. Nothing is returned through the outputs on failure.
int AlarmQueueDecode(const uint8_t* bytes, size_t size, std::vector<tAlarmRec>* queue,
                     uint32_t* lastAlarm);

// Brings the user's entry in line with one item whose reminder time is t (none: 0xFFFFFFFF).
// *changed is set when the item's own entry moved or vanished (another event of the user may now
// be the earliest). 0, 1019 when the lock cannot be had, 1002 without memory.
int UpdateAlarmEntry(int32_t user, const tOLink& calendar, uint32_t siteID, uint32_t uniqueID,
                     int32_t index, uint32_t t, bool* changed);
// Removes the user's entry for that item, if any. 0 or 1019.
int RemoveAlarm(int32_t user, uint32_t siteID, uint32_t uniqueID);
// The due check of one pass: when the lock is free and the head's time is before now, the head
// is taken off into *due, gLastAlarmTime becomes its time and the answer is true; otherwise
// gLastAlarmTime becomes now (when the lock is free) and the answer is false.
bool TakeDueAlarm(uint32_t now, tAlarmRec* due);

// Reads or writes "AlarmQ" in the folder (post-office volume id or volume reference, folder ID). Reading: 4105 without a
// file, else as AlarmQueueDecode; the queue in memory is replaced only when the whole file was
// read. Writing keeps the list unless release is set. 0, 1019 on a lock time-out, 1002 when the
// file cannot be named, or the file's error.
int32_t RWAlarmQueue(int16_t volume, int32_t dirID, int32_t reading, int32_t release);
int32_t RWAlarmQueueAt(const std::string& path, int32_t reading, int32_t release);
// Deletes the file. 0, 1019, 1002 or the file's error.
int DeleteAlarmQueue(int16_t volume, int32_t dirID);

// The audit: clears every confirmed flag and sorts an out-of-order queue (answers 1 then, 0 when
// it was in order or the lock could not be had); confirms a user's first entry; removes every
// entry of a user, or with user 0 every unconfirmed entry.
int32_t BeginAuditAlarmQueue();
void ConfirmUserAlarmEntry(int32_t user);
void PurgeAlarmQueue(int32_t user);

// Drops the queue and resets the globals (tests).
void AlarmQueueResetForTests();
