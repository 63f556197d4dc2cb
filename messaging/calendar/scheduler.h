// The group scheduler of an open event form (form 161): one row of busy and free cells per
// participant for a day or a week, streamed to the client as form data, and the reactions to
// the scheduler's buttons and cells (move or stretch the event, step the view, go to a date,
// the next free time, accept and decline).
//
// Threads: the task thread, in the session's task.
#pragma once

#include <cstdint>

#include "messaging/calendar/meetingsorter.h"
#include "store/item/itemrecs.h"

struct tOCB;

constexpr int kScheduleCells = 22;
// Cell codes.
enum : int16_t {
  kCellBusy = 9140,
  kCellProposed = 9141,
  kCellFree = 9142,
  kCellEarlier = 9143,
  kCellLater = 9144,
  kCellConflict = 9145,
  kCellConflict2 = 9146,
  kCellConflict3 = 9147,
  kCellUnavailable = 9148,
  kCellHidden = 9149,
  kCellTentative = 9151,
  kCellEarlierTentative = 9154,
  kCellLaterTentative = 9155,
  kCellProposedOverTentative = 9156,
};
// State word of the summary row: the event moved or stretched by the scheduler, and moved with
// no conflict left.
constexpr uint32_t kScheduleMoved = 136;
constexpr uint32_t kScheduleMovedFree = 133;
// The tag that marks a form's scheduling block.
constexpr uint32_t kSchedulerTag = 0x7D29BE35;

struct tCalScheduler {
  uint32_t tag = kSchedulerTag;
  uint32_t anchor = 0;          // the viewer's zone
  int32_t weekView = 0;
  uint32_t span = 0;            // 86400 or 604800
  int32_t anchorValid = 0;
  int32_t firstCell = 0;        // 1 (day) or 3 (week)
  int32_t lastCell = 0;         // 20 (day) or 17 (week)
  uint32_t cellLength = 0;      // 1800 or 43200
  uint32_t now = 0;             // the viewer's zone
  uint32_t viewStart = 0;
  uint32_t firstCellTime = 0;
  uint32_t endOfCells = 0;
  uint32_t viewEnd = 0;
  int16_t summary[kScheduleCells] = {};
  uint32_t state = 0;
  CMeetingSorter* freeTime = nullptr;  // owned: every participant's busy time, two weeks
};

// The form's scheduling block, made (zeroed, tagged) on first use; null when memory is short or
// the form's block belongs to something else.
tCalScheduler* GetCalScheduler(tOCB* form);
// Frees the form's scheduling block (when the form is closed).
void CleanupScheduler(tOCB* form);
// The zone the form is shown in: its field 8030, else the post office's.
int32_t GetDisplayTimeZone(tOCB* form);
// Sets the anchor (when non-zero) and lays out the day or week view around it.
void SchedulerSetView(tCalScheduler* scheduler, uint32_t anchor);
// Rebuilds the view (around anchor when non-zero) and the free-time search, and queues the rows
// for the client (clients of build 6167 and later).
void SpitCalendarSchedules(tOCB* form, uint32_t anchor);
// One row of the stream: name part 8 (the viewer's own, done at once), 4 (To) or 5 (Cc), the
// row counter advanced; the call past the last Cc name sends the summary row. done is set when
// the part has no rows left. 0, 1002 (no scheduling block), 1017 (an unknown part) or the
// send's error; a participant's failure sends a row marked unavailable.
int SendCalendarScheduleRow(tOCB* form, int32_t* rowCounter, int32_t namePart, int32_t* done);
// Lays the sorter's meetings into the row's cells and the summary's: the cell of each half hour
// (half day) a meeting covers; cell 0 marks one that starts before the first cell, the cell after
// the last one that runs past it.
void MarkScheduleCells(const tCalScheduler* scheduler, CMeetingSorter* sorter, int16_t* cells,
                       int16_t* summary, uint32_t clientBuild);
// Marks one cell with a calculated meeting; older clients (before build 7136) see no tentative
// codes.
void AddEventToScheduleRow(const tCalcdMeeting& meeting, int16_t* cell, uint32_t clientBuild);
// An item of a participant's calendar into the row's sorter (and the free-time sorter unless it
// is the event being scheduled); free events and to-do entries are left out.
void AddScheduledEventToSorter(const tItemRec& item, CMeetingSorter* sorter, int16_t isProposed,
                               CMeetingSorter* freeTimeSorter);
// 1 for the fields the client may post while the form is still being sent: 1019-1021, 4102,
// 11100-11122.
int IsCalSchedulerPickerEvent(int32_t fieldID);
// A field the client posted on the event form (its update record): 1 when it was the
// scheduler's (it is then not stored), else 0.
int CalEventFldUpdate(tOCB* form, const uint8_t* update);
