/*
 * Draws the free/busy grid of a calendar form and turns clicks on it into changes of the event.
 * SpitCalendarSchedules sets the view and queues the form; SendCalendarScheduleRow then sends one
 * row per participant, filling a sorter from each calendar and marking its meetings in cells. The
 * rows share the form's tCalScheduler: each adds to the summary and to the free-time sorter, so
 * both are complete only after the last row. CalEventFldUpdate changes the form or the view and
 * starts the cycle again. Stored event times are in the post office's zone, while anchor and view
 * times are in the form's display zone.
 */
#include "messaging/calendar/scheduler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "base/time/zqcalendar.h"
#include "base/time/zqtimezone.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/calops.h"
#include "messaging/calendar/meetings.h"
#include "messaging/calendar/recurrence.h"
#include "messaging/calendar/reminders.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/schema/schema.h"
#include "task/zqticks.h"

namespace {

constexpr int kNoMemory = 1002;
constexpr int kNotSupported = 1017;
constexpr int kNoRight = 1030;
constexpr int kNoCalendar = 1097;
constexpr int kPastEnd = 1020;
constexpr int kEndOfData = 4107;
// Clients from this build on get schedules; from the second one on they know the tentative codes.
constexpr uint32_t kFirstScheduleBuild = 6167;
// Below this build AddEventToScheduleRow replaces the tentative codes by their plain counterparts.
constexpr uint32_t kFirstTentativeBuild = 7136;
// The viewer's rights on a participant's calendar: its details, and listing it.
constexpr uint32_t kAccessSeeDetails = 0x800;
constexpr uint32_t kAccessList = 0x200000;
constexpr int16_t kOwnCalendarKind = 21;
// Name parts of the rows.
constexpr int32_t kRowTo = 4;
constexpr int32_t kRowCc = 5;
constexpr int32_t kRowOwn = 8;
// The first field of each row's cells, the answers and the summary's own fields.
constexpr int16_t kToCells = 11000;
constexpr int16_t kSummaryCells = 11100;
constexpr int16_t kCcCells = 11300;
constexpr int16_t kOwnCells = 11400;
constexpr int16_t kToAnswer = 11200;
constexpr int16_t kCcAnswer = 11201;
constexpr int16_t kFieldViewStart = 1021;
constexpr int16_t kFieldOpenFlag = 8011;
constexpr int16_t kFieldState = 8004;
// The open-object flag the summary reports (as 2 in field 8011).
constexpr uint32_t kOpenFlag20 = 0x20;
// Event fields.
constexpr uint16_t kFieldStart = 1001;
constexpr uint16_t kFieldDuration = 1002;
constexpr uint16_t kFieldZone = 8030;
// A control event posted on a field (a click).
constexpr uint16_t kValueControl = 117;
// The retrieval step of the first schedule row, and the engine flag that asks for the rows
// after the document's own retrieval.
constexpr int32_t kStepOwnRow = 408;
constexpr uint32_t kRowsFollow = 0x4000;
constexpr uint32_t kDay = 86400;
constexpr uint32_t kWeek = 604800;
constexpr uint32_t kNineAM = 32400;
constexpr uint32_t kFreeTimeGranularity = 1800;
constexpr uint32_t kFreeTimeWindow = 1209600;  // fourteen days

int32_t UserTimeZone() {
  // A preference whose low 16 bits are zero counts as unset, but the whole value is returned when
  // it is set.
  if (sgd != nullptr && (sgd->userPrefs.timeZone & 0xFFFF) != 0) return sgd->userPrefs.timeZone;
  return PostOfficeZone();
}

uint32_t ClientBuild() { return sgd != nullptr ? sgd->clientBuild : 0; }

// The form's event start (the post office's zone), 0 when it has none.
uint32_t FormStart(tOCB* form) { return uint32_t(FormGetNumber(form, kFieldStart)); }

void Stamp(tOCB* form, uint16_t fieldID, uint32_t value) {
  (void)StampNumericField(form, fieldID, 0, int32_t(value), kFVLong);
}

// The free-time search over the fourteen days after the anchor, with the hours outside the
// session user's working day and the weekends blocked.
CMeetingSorter* MakeFreeTimeSorter(uint32_t anchor, uint32_t now, int32_t zone) {
  // The caller owns the sorter, which is null when memory runs out. The window starts one second
  // after the anchor, so a search anchored at a slot already offered does not offer it again.
  const int32_t po = PostOfficeZone();
  auto* sorter = new (std::nothrow)
      CMeetingSorter(ZQConvertTime(anchor + 1, zone, po),
                     ZQConvertTime(anchor + 1 + kFreeTimeWindow, zone, po),
                     ZQConvertTime(now, zone, po), 0, po, po, kOwnCalendarKind);
  if (sorter == nullptr) return nullptr;
  const uint32_t workStart = sgd != nullptr ? uint32_t(sgd->userPrefs.option1152) : kNineAM;
  uint32_t workLength = sgd != nullptr ? uint32_t(sgd->userPrefs.option1153) : 28800;
  // Keeps the subtraction below from wrapping. A working day of 24 hours leaves a night of 0,
  // which is not added.
  if (workLength > kDay) workLength = kDay;
  tMeetingInfo night;
  // One daily event covers the evening and the next early morning. With the defaults it starts at
  // 32400 + 28800 = 61200 (17:00) and lasts 57600 seconds, until 09:00.
  night.start = workStart + workLength;
  night.duration = kDay - workLength;
  night.repeatKind = kRepeatDaily;
  night.timeZone = UserTimeZone();
  if (night.duration != 0) (void)sorter->AddMeetingEvent(night);
  tMeetingInfo weekend;
  weekend.start = 0;
  weekend.duration = kDay;
  weekend.repeatKind = kRepeatWeekends;
  weekend.timeZone = po;
  (void)sorter->AddMeetingEvent(weekend);
  return sorter;
}

// Whether the form waits in the session's retrieval queue.
bool Queued(const tOCB* form) {
  if (sgd == nullptr) return false;
  for (const tOCB* at = sgd->ocbQueue; at != nullptr; at = at->next)
    if (at == form) return true;
  return false;
}

// A row's cells as 16-bit fields from `first` on, with an answer field when given, sent as the
// form's data under the row number.
int SendRow(tOCB* form, int32_t row, int16_t first, const int16_t* cells, int16_t answerField,
            int16_t answer) {
  // All members are 16 bits wide, so there is no padding: cell k lies at offset 2 * k and the
  // answer right after the cells, as the field list below assumes.
  struct {
    int16_t cells[kScheduleCells];
    int16_t answer;
  } values{};
  std::memcpy(values.cells, cells, sizeof values.cells);
  values.answer = answer;
  tFieldList rows[kScheduleCells + 2];
  for (int k = 0; k < kScheduleCells; ++k)
    rows[k] = {int16_t(first + k), kFKShort, kFVShort, int16_t(2 * k), 0, 0};
  int n = kScheduleCells;
  // An answer of 0 is left out altogether; the terminator then takes its place in the list.
  if (answerField != 0 && answer != 0)
    rows[n++] = {answerField, kFKShort, kFVShort, int16_t(2 * kScheduleCells), 0, 0};
  rows[n] = {0, kFKEnd, 0, 0, 0, 0};
  return StructToObjDataReply(form->clientObjID, row, 1, &values, rows);
}

// The summary row with the view start, the open flag and the state word (cleared once sent).
int SendSummaryRow(tOCB* form, tCalScheduler* s) {
  bool conflict = false;
  for (int16_t cell : s->summary)
    conflict = conflict || cell == kCellConflict || cell == kCellConflict2 ||
               cell == kCellConflict3;
  struct {
    int16_t cells[kScheduleCells];
    int32_t viewStart;
    int32_t openFlag;
    int16_t state;
  } values{};
  std::memcpy(values.cells, s->summary, sizeof values.cells);
  values.viewStart = int32_t(ZQConvertTime(s->viewStart, GetDisplayTimeZone(form), PostOfficeZone()));
  values.openFlag = (form->state & kOpenFlag20) != 0 ? 2 : 0;
  // After a move the client is told whether the new time is free: with a non-zero state and no
  // conflict cell it gets kScheduleMovedFree, otherwise the state as it is.
  values.state = int16_t(s->state != 0 && !conflict ? kScheduleMovedFree : s->state);
  // Cleared so that a later redraw without a move does not report the same move again.
  s->state = 0;
  tFieldList rows[kScheduleCells + 4];
  for (int k = 0; k < kScheduleCells; ++k)
    rows[k] = {int16_t(kSummaryCells + k), kFKShort, kFVShort, int16_t(2 * k), 0, 0};
  // The 32-bit members may be padded after the 16-bit cells, hence offsetof instead of a computed
  // offset.
  const int16_t at = int16_t(offsetof(decltype(values), viewStart));
  rows[kScheduleCells] = {kFieldViewStart, kFKLong, kFVLong, at, 0, 0};
  rows[kScheduleCells + 1] = {kFieldOpenFlag, kFKLong, kFVLong,
                              int16_t(offsetof(decltype(values), openFlag)), 0, 1};
  rows[kScheduleCells + 2] = {kFieldState, kFKShort, kFVShort,
                              int16_t(offsetof(decltype(values), state)), 0, 1};
  rows[kScheduleCells + 3] = {0, kFKEnd, 0, 0, 0, 0};
  return StructToObjDataReply(form->clientObjID, 0, 1, &values, rows);
}

// The calendar a row shows: the viewer's own, a person's (named in the profile) or a calendar
// entry's (at its home folder). 0 or 1097.
int RowCalendar(tOCB* form, int32_t namePart, int32_t row, tOLink* link, tNameID* name) {
  // The own row leaves name as the caller cleared it, so no kind and no answer are read from it.
  if (namePart == kRowOwn) return SessionCalendarLink(link);
  std::memset(name->bytes, 0, sizeof name->bytes);
  int error = StuffNameMsg(form, namePart, row, name->bytes, kNameRead);
  if (error != 0) return error;
  const int32_t kind = name->NameFlags() & 0xFF;
  if (IsPersonKind(kind)) return UserCalendarLink(int32_t(name->ClientID()), link);
  if (UserClassToCalendarType(kind) == 0) return kNoCalendar;
  *link = tOLink{};
  link->link.volume = name->HomeVolume();
  link->link.dirID = name->HomeDirID();
  SetLinkName(&link->link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
  link->type = kObjConf;
  return 0;
}

// The row's sorter filled from the calendar: every live item but the form's own event, then the
// form's own event as the one being scheduled. *hidden set when the viewer may not see details.
int FillRow(tOCB* form, tCalScheduler* s, const tOLink& link, CMeetingSorter* sorter,
            bool* hidden) {
  tOCB* calendar = nullptr;
  tOLink copy = link;
  int error = ObjOpen(&copy, &calendar, 3, 0, 0);
  if (error != 0) return error;
  const uint16_t ownKind = calendar->subtype;
  // Access is worked out with the subtype set to a user's calendar, whatever the object's own
  // kind; that kind was saved just before for the test of hidden.
  calendar->subtype = kOwnCalendarKind;
  error = SetAccess(nullptr, calendar, 0);
  if (error == 0) {
    *hidden = (calendar->access & kAccessSeeDetails) == 0 && ownKind != kOwnCalendarKind;
    // hidden is already set at this point, so a viewer with neither right gets a hidden row and
    // not an unavailable one.
    if ((calendar->access & kAccessList) == 0) error = kNoRight;
  }
  const tDocHeader& header = *form->ofr->Doc();
  for (int32_t i = 0; error == 0; ++i) {
    const int read = ReadNextItem(calendar, i);
    if (read == kPastEnd || read == kEndOfData) break;
    if (read != 0) {
      error = read;
      break;
    }
    const tItemRec& item = calendar->item;
    // The stored copy of the form's event is skipped because the form's current state is added
    // below; with both, the event would conflict with itself.
    if (!IsLiveItem(item) || (item.SiteID() == header.SiteID() && item.UID() == header.UID()))
      continue;
    // Also feeds the shared free-time sorter, so a search covers just those participants whose
    // rows have been filled since the last SpitCalendarSchedules.
    AddScheduledEventToSorter(item, sorter, 0, s->freeTime);
  }
  if (error == 0) {
    tItemRec own;
    std::memset(own.bytes, 0, sizeof own.bytes);
    // When the form gives no usable item record, one is built from its calendar fields, so an
    // event still being edited can be shown too.
    if (ObjToItem(form, &own, calendar) != 0 || own.ClientLength() == 0)
      (void)CalendarToItemRec(form, &own);
    // Marked as proposed and kept out of the free-time sorter: the event being scheduled must not
    // block its own search.
    AddScheduledEventToSorter(own, sorter, 1, nullptr);
  }
  (void)CloseObj(calendar, kCloseListNone);
  return error;
}

// The answer code of a name's reply state (bits 10-11 of its class word).
int16_t AnswerCode(const tNameID& name) {
  switch ((name.NameFlags() & kReplyStateMask) >> kReplyStateShift) {
    case 1: return int16_t(kMsgKindAccepted);
    case 2: return int16_t(kMsgKindDeclined);
    case 3: return int16_t(kMsgKindTentative);
    default: return 0;
  }
}

}  // namespace

// Returns the form's scheduler and creates it on first use. Null means no memory, or that the
// form's pointer belongs to something else, which the tag reveals; callers have to test for it.
tCalScheduler* GetCalScheduler(tOCB* form) {
  if (form->scheduler != nullptr) {
    auto* s = static_cast<tCalScheduler*>(form->scheduler);
    if (s->tag == kSchedulerTag) return s;
    ReportErr("GetCalScheduler: AuxPtr conflict", kNotSupported);
    return nullptr;
  }
  if (StoreCheckSessionMem(int32_t(sizeof(tCalScheduler))) == 0) return nullptr;
  auto* s = new (std::nothrow) tCalScheduler;
  if (s == nullptr) return nullptr;
  // Billed only once the allocation has succeeded; CleanupScheduler credits the same size.
  StoreBillMem(int32_t(sizeof(tCalScheduler)));
  form->scheduler = s;
  return s;
}

void CleanupScheduler(tOCB* form) {
  if (form->scheduler == nullptr) return;
  auto* s = static_cast<tCalScheduler*>(form->scheduler);
  // A pointer without the tag is not a scheduler and is neither freed nor cleared.
  if (s->tag != kSchedulerTag) return;
  delete s->freeTime;
  delete s;
  StoreCreditMem(int32_t(sizeof(tCalScheduler)));
  form->scheduler = nullptr;
}

int32_t GetDisplayTimeZone(tOCB* form) {
  const int32_t zone = FormGetNumber(form, kFieldZone);
  return zone != 0 ? zone : PostOfficeZone();
}

// Derives all the view times from the anchor; an anchor of 0 keeps the previous one, which is how
// a redraw stays in place. It must run again after weekView or anchor changes, since nothing else
// updates these fields.
void SchedulerSetView(tCalScheduler* s, uint32_t anchor) {
  if (anchor != 0) s->anchor = anchor;
  if (s->weekView == 0) {
    // Twenty half-hour cells run from 09:00 to 19:00: 32400 + 20 * 1800 = 68400. Cell 0 and the
    // cell after the last stand for anything earlier or later.
    s->cellLength = 1800;
    s->firstCell = 1;
    s->lastCell = 20;
    s->span = kDay;
    s->viewStart = BeginningOfDay(s->anchor);
    s->firstCellTime = s->viewStart + kNineAM;
    s->endOfCells = s->viewStart + 68400;
    s->viewEnd = s->viewStart + kDay;
  } else {
    // Each cell is half a day, so the even offsets from the first cell are mornings and the odd
    // ones afternoons; CalEventFldUpdate relies on this.
    s->cellLength = 43200;
    s->firstCell = 3;
    s->lastCell = 17;
    s->span = kWeek;
    const int16_t weekStart = sgd != nullptr ? sgd->userPrefs.option1151 : 1;
    s->viewStart = s->firstCellTime =
        PreviousDayOfWeek(s->anchor, weekStart >= 1 && weekStart <= 7 ? weekStart : 1);
    s->endOfCells = s->viewEnd = s->viewStart + kWeek;
  }
}

// Starts a redraw but sends nothing itself: the rows go out later through the retrieval queue.
// Clients too old for schedules are ignored.
void SpitCalendarSchedules(tOCB* form, uint32_t anchor) {
  if (sgd == nullptr || ClientBuild() < kFirstScheduleBuild || form == nullptr ||
      form->ofr == nullptr)
    return;
  const int32_t zone = GetDisplayTimeZone(form);
  const uint32_t now = ZQConvertTime(ZQTaskRoughDateTime(nullptr), PostOfficeZone(), zone);
  tCalScheduler* s = GetCalScheduler(form);
  if (s == nullptr) return;
  // The first time, the view opens at the event's start, or at the present when it has none,
  // whatever anchor was passed.
  if (s->anchor == 0) {
    const uint32_t start = FormStart(form);
    anchor = start != 0 ? ZQConvertTime(start, PostOfficeZone(), zone) : now;
  }
  SchedulerSetView(s, anchor);
  s->now = now;
  // Each redraw starts with an empty summary and a new search window, which the rows then fill
  // again. The old sorter is freed here, so no pointer to it may be kept across this call.
  delete s->freeTime;
  s->freeTime = MakeFreeTimeSorter(s->anchor, now, zone);
  std::fill(std::begin(s->summary), std::end(s->summary), kCellFree);
  // A form still being retrieved keeps its position in the queue; the flag makes the rows follow.
  // Resetting curPart here would cut that retrieval short.
  if (Queued(form)) {
    form->engineFlags |= kRowsFollow;
    return;
  }
  // An idle form is set to the first schedule row and moved from the open list to the retrieval
  // queue.
  form->curPart = kStepOwnRow;
  form->retrPos = 0;
  form->retrSent = 0;
  UnlinkOpen(form);
  LinkQ(form);
}

// Sends one row per call and advances rowCounter; done tells the caller that this name part is
// finished. The own calendar is a single row, while To and Cc finish on the call after their last
// name.
int SendCalendarScheduleRow(tOCB* form, int32_t* rowCounter, int32_t namePart, int32_t* done) {
  tCalScheduler* s = GetCalScheduler(form);
  if (s == nullptr) return kNoMemory;
  *done = 0;
  const int32_t row = (*rowCounter)++;
  int16_t first = 0, answerField = 0;
  switch (namePart) {
    case kRowTo: first = kToCells; answerField = kToAnswer; break;
    case kRowCc: first = kCcCells; answerField = kCcAnswer; break;
    case kRowOwn: first = kOwnCells; *done = 1; break;
    default: return kNotSupported;
  }
  if (namePart != kRowOwn && row >= GetNNames(form->ofr, int16_t(namePart))) {
    *done = 1;
    // The summary goes out when the Cc names run out, because only then has every row been merged
    // into it. The own and To rows must therefore come first.
    return namePart == kRowCc ? SendSummaryRow(form, s) : 0;
  }
  CMeetingSorter sorter(s->viewStart, s->viewEnd, s->now, 0, PostOfficeZone(),
                        GetDisplayTimeZone(form), kOwnCalendarKind);
  tOLink link;
  tNameID name;
  std::memset(name.bytes, 0, sizeof name.bytes);
  bool hidden = false;
  int error = RowCalendar(form, namePart, row, &link, &name);
  if (error == 0) error = FillRow(form, s, link, &sorter, &hidden);
  int16_t cells[kScheduleCells];
  if (error != 0) {
    // A calendar that cannot be read still yields a row, so one failure does not stop the rest.
    // Its meetings do not reach the summary.
    std::fill(std::begin(cells), std::end(cells), hidden ? kCellHidden : kCellUnavailable);
  } else {
    std::fill(std::begin(cells), std::end(cells), hidden ? kCellHidden : kCellFree);
    MarkScheduleCells(s, &sorter, cells, s->summary, ClientBuild());
  }
  const int32_t kind = name.NameFlags() & 0xFF;
  const int16_t answer = namePart != kRowOwn && (kind == 1 || kind == 5) ? AnswerCode(name) : 0;
  return SendRow(form, row, first, cells, answerField, answer);
}

// Marks each meeting in the row and in the summary alike. The row starts fresh, but the summary
// carries over from row to row and so combines all participants.
void MarkScheduleCells(const tCalScheduler* s, CMeetingSorter* sorter, int16_t* cells,
                       int16_t* summary, uint32_t clientBuild) {
  sorter->CalcMeetings(-1);
  const uint32_t build = clientBuild;
  for (const tCalcdMeeting& m : sorter->GetElements()) {
    // In the day view a meeting at 10:00 for an hour gives (36000 - 32400) / 1800 + 1 = 3 and
    // marks cells 3 and 4. The arithmetic is signed because a start before the first cell must
    // give a lower index, not a huge one: 08:00 gives -1.
    int32_t j = int32_t((int64_t(m.start) - int64_t(s->firstCellTime)) / int64_t(s->cellLength)) +
                s->firstCell;
    for (int64_t left = m.length; left > 0; left -= s->cellLength, ++j) {
      if (j > 0 && j <= s->lastCell) {
        AddEventToScheduleRow(m, &cells[j], build);
        AddEventToScheduleRow(m, &summary[j], build);
      } else if (j <= 0) {
        // A meeting from 08:00 to 10:00 passes through -1 and 0, which both mark the earlier cell,
        // and then through 1 and 2.
        cells[0] = summary[0] = kCellEarlier;
      } else {
        cells[s->lastCell + 1] = summary[s->lastCell + 1] = kCellLater;
        // One mark is enough for everything after the view, so a long meeting does not keep the
        // loop running.
        break;
      }
    }
  }
}

// Combines a meeting with what the cell already holds. The event being scheduled, which has a
// non-zero rowKey2, gives a conflict over a busy cell whichever of the two comes first, and a
// conflict once set stays.
void AddEventToScheduleRow(const tCalcdMeeting& meeting, int16_t* cell, uint32_t clientBuild) {
  const bool tentative = meeting.busyState == kBusyTentative;
  int16_t code = *cell;
  if (meeting.rowKey2 != 0) {
    if (code == kCellBusy || code == kCellConflict) code = kCellConflict;
    else if (code == kCellTentative || code == kCellProposedOverTentative)
      code = kCellProposedOverTentative;
    else code = kCellProposed;
  } else if (code == kCellProposed || code == kCellProposedOverTentative) {
    code = tentative ? kCellProposedOverTentative : kCellConflict;
  } else if (code != kCellConflict) {
    code = tentative ? kCellTentative : kCellBusy;
  }
  // The reduced code is what the cell keeps, so later meetings combine with it: for an old client
  // a tentative meeting becomes busy, and the proposed event on top then gives a conflict.
  if (clientBuild < kFirstTentativeBuild) {
    switch (code) {
      case kCellTentative: code = kCellBusy; break;
      case kCellEarlierTentative: code = kCellEarlier; break;
      case kCellLaterTentative: code = kCellLater; break;
      case kCellProposedOverTentative: code = kCellConflict; break;
      default: break;
    }
  }
  *cell = code;
}

void AddScheduledEventToSorter(const tItemRec& item, CMeetingSorter* sorter, int16_t isProposed,
                               CMeetingSorter* freeTimeSorter) {
  tCalendarEventRec event;
  ItemRecToCalEvent(item, &event);
  // Free events and to-do entries take up no time and enter neither sorter.
  if (event.busyState == kBusyFree || event.todo != 0) return;
  tMeetingInfo info;
  CalEventToMeetingInfo(event, &info, PostOfficeZone());
  (void)sorter->AddMeetingEvent(info, isProposed);
  if (freeTimeSorter != nullptr && isProposed == 0) (void)freeTimeSorter->AddMeetingEvent(info, 0);
}

int IsCalSchedulerPickerEvent(int32_t fieldID) {
  return (fieldID >= 1019 && fieldID <= 1021) || fieldID == 4102 ||
                 (fieldID >= kSummaryCells && fieldID <= kSummaryCells + kScheduleCells)
             ? 1
             : 0;
}

// Returns 1 when the field was dealt with here and 0 when it was not, which includes the case of
// no scheduler. Changes that affect the grid end in SpitCalendarSchedules with anchor 0, so the
// view follows s->anchor as set here.
int CalEventFldUpdate(tOCB* form, const uint8_t* update) {
  const uint16_t fieldID = ZQGetLE16(update + 2);
  const tFieldBuf value = PostedFieldValue(update);
  const int32_t zone = GetDisplayTimeZone(form);
  const int32_t po = PostOfficeZone();
  tCalScheduler* s = GetCalScheduler(form);
  if (s == nullptr) return 0;
  const uint32_t start = FormStart(form);
  // The start moved by the same wall-clock seconds of the viewer's zone.
  const auto moveStart = [&](uint32_t seconds, bool forward) {
    if (start == 0) return;
    // The step is made on the viewer's clock: moving a 09:00 event by a day leaves it at 09:00
    // even when the clocks change in between.
    Stamp(form, kFieldStart, IncrementApparentTime(start, seconds, po, zone, forward ? 1 : 0));
    s->state = kScheduleMoved;
  };
  if (value.type == kValueControl) {
    if (fieldID >= kSummaryCells && fieldID < kSummaryCells + kScheduleCells) {
      const int32_t k = fieldID - kSummaryCells;
      // The edge cells stand for no definite time, so a click on them is accepted without effect.
      if (k < s->firstCell || k > s->lastCell) return 1;
      // In the day view the third cell gives 09:00 + 2 * 1800 seconds, that is 10:00.
      uint32_t t = s->firstCellTime + uint32_t(k - s->firstCell) * s->cellLength;
      if (s->weekView != 0) {
        // A half day of the week view opens that day; its morning half at 09:00.
        s->weekView = 0;
        if ((k - s->firstCell) % 2 == 0) t += kNineAM;
        s->anchor = t;
      }
      const uint32_t at = ZQConvertTime(t, zone, po);
      // A zero word here moves the whole event to the cell; any other value stretches the event to
      // include the cell.
      if (ZQGetBE16(value.data + 10) == 0) {
        Stamp(form, kFieldStart, at);
      } else if (at > start) {
        // The end moves to the end of the clicked cell. In the day view, with a start at 10:00 and
        // a click on 11:00, the duration is 3600 + 1800 = 5400 seconds and the event ends at
        // 11:30.
        Stamp(form, kFieldDuration, CalculateRealDifference(start, at, po) + s->cellLength);
      } else {
        // The start moves back and the end stays: an hour from 10:00, clicked at 09:00, becomes
        // two hours from 09:00.
        const uint32_t duration = uint32_t(FormGetNumber(form, kFieldDuration));
        Stamp(form, kFieldStart, at);
        Stamp(form, kFieldDuration, duration + (start - at));
      }
      s->state = kScheduleMoved;
      SpitCalendarSchedules(form, 0);
      return 1;
    }
    if (fieldID == 4102) {
      // Brings the view to the event's start once; further clicks do nothing until anchorValid is
      // cleared again.
      if (s->anchorValid == 0) {
        s->anchor = ZQConvertTime(start, po, zone);
        s->anchorValid = 1;
        SpitCalendarSchedules(form, 0);
      }
      return 1;
    }
    // The user is about to change when the event is, so the view's link to it no longer counts.
    if (fieldID == kFieldStart || fieldID == kFieldDuration || fieldID == kFieldZone)
      s->anchorValid = 0;
    return 1;
  }
  switch (fieldID) {
    case 1006: {
      uint32_t slot = 0;
      if (s->freeTime == nullptr ||
          s->freeTime->FindNextFreeTime(&slot, kFreeTimeGranularity,
                                        uint32_t(FormGetNumber(form, kFieldDuration))) == 0)
        return 1;
      // The slot becomes the anchor, and the redraw builds its search window from just after it.
      // Asking again therefore finds a later slot.
      s->anchor = ZQConvertTime(slot, po, zone);
      Stamp(form, kFieldStart, slot);
      SpitCalendarSchedules(form, 0);
      return 1;
    }
    case 1013:
    case 1015: {
      int16_t prefix = 0, out = 0;
      int32_t kind = 0;
      (void)HandleReplyOptions(form, fieldID == 1013 ? kReplyKindAccept : kReplyKindDecline,
                               &prefix, &kind, &out);
      return 1;
    }
    case 1019:
    case 1020: {
      const bool forward = fieldID == 1020;
      // The view and the event move together by one span, a day or a week, depending on the view.
      s->anchor = forward ? s->anchor + s->span : s->anchor - s->span;
      moveStart(s->span, forward);
      SpitCalendarSchedules(form, 0);
      return 1;
    }
    case 1021: {
      const uint32_t date = ZQConvertTime(uint32_t(FieldBufNumber(value)), po, zone);
      const uint32_t before = s->anchor;
      // While anchorValid is 0 only the view goes to the chosen date. Otherwise the start moves by
      // the distance from the beginning of the view: from a view starting on the 3rd, picking
      // midnight of the 5th moves the event two days on.
      const uint32_t difference = s->anchorValid == 0 ? 0
                                  : date > s->viewStart ? date - s->viewStart
                                                        : s->viewStart - date;
      s->anchor = date;
      s->anchorValid = 1;
      moveStart(difference, date > before);
      SpitCalendarSchedules(form, 0);
      return 1;
    }
    case 1033:
      // The anchor is left alone, so the other view opens around the same day.
      s->weekView = s->weekView == 0 ? 1 : 0;
      SpitCalendarSchedules(form, 0);
      return 1;
    default:
      // The remaining fields from 4100 to 4110 are reported as handled although nothing changes.
      return fieldID >= 4100 && fieldID <= 4110 ? 1 : 0;
  }
}
