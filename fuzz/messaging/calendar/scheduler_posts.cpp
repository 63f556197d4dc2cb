// Fields a client posts on an event form whose schedule is shown: clicks on the summary's cells
// (move or stretch), the view steps, a date to go to, the week view, the next free time and the
// form's own start, duration and zone, in any order and with any value. Input: the event's start
// and duration and the form's zone (32 bits each, little-endian; a zone of 0 is the post
// office's), then records of 16 bytes: a field chosen from the scheduler's, the value type
// (a click, a 32-bit or 16-bit number, or the type word given by the first two value bytes), the
// value's length word and 12 value bytes. After every post the answer is the scheduler's (1
// exactly for its own fields and for any click that carries a value), the view stays one day or
// one week long with its cells inside the row, and the event laid into a row gives known cell
// codes only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/mem/zqbyteorder.h"
#include "fuzz/storescratch.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/scheduler.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/schema/schema.h"

namespace {

constexpr size_t kRecord = 16;
// The update request record a posted field arrives in.
constexpr size_t kUpdateRecord = 512;
constexpr uint16_t kValueClick = 117;
constexpr uint16_t kFormEvent = 161;

int Discard(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

// The fields a record may post: the scheduler's own, its summary cells (one past the last among
// them) and two fields it leaves to the form.
uint16_t Field(uint8_t choice) {
  static constexpr uint16_t kFields[] = {1001, 1002, 1006, 1019, 1020, 1021, 1033,
                                         4100, 4102, 4110, 8030, 1003, 9};
  constexpr size_t kNamed = std::size(kFields);
  const size_t at = choice % (kNamed + kScheduleCells + 1);
  return at < kNamed ? kFields[at] : uint16_t(11100 + (at - kNamed));
}

// The scheduler's answer for a field posted with a value type other than a click.
bool SchedulersOwn(uint16_t field) {
  return field == 1006 || field == 1013 || field == 1015 || field == 1019 || field == 1020 ||
         field == 1021 || field == 1033 || (field >= 4100 && field <= 4110);
}

bool KnownCode(int16_t code) {
  switch (code) {
    case kCellBusy: case kCellProposed: case kCellFree: case kCellEarlier: case kCellLater:
    case kCellConflict: case kCellTentative: case kCellProposedOverTentative:
      return true;
    default:
      return false;
  }
}

// The day or week view as laid out, with its cells inside the row.
void CheckView(const tCalScheduler& s) {
  const bool week = s.weekView != 0;
  if (s.span != (week ? 604800u : 86400u) || s.viewEnd - s.viewStart != s.span ||
      s.cellLength != (week ? 43200u : 1800u) || s.firstCell != (week ? 3 : 1) ||
      s.lastCell != (week ? 17 : 20) || s.lastCell + 1 >= kScheduleCells)
    abort();
}

// The form's own event laid into a row of the view, as the rows the client gets are laid.
void CheckRow(tOCB* form, tCalScheduler* s) {
  CMeetingSorter sorter(s->viewStart, s->viewEnd, s->now, 0, PostOfficeZone(),
                        GetDisplayTimeZone(form), 21);
  tItemRec own;
  std::memset(own.bytes, 0, sizeof own.bytes);
  if (CalendarToItemRec(form, &own) != 0) return;
  AddScheduledEventToSorter(own, &sorter, 1, nullptr);
  int16_t cells[kScheduleCells];
  std::fill(std::begin(cells), std::end(cells), kCellFree);
  MarkScheduleCells(s, &sorter, cells, s->summary, 7500);
  for (int k = 0; k < kScheduleCells; ++k)
    if (!KnownCode(cells[k]) || !KnownCode(s->summary[k])) abort();
}

// The event form, made once in the folder "Box"; every run opens it and stamps its start,
// duration and zone again.
const tOLink* EventForm() {
  static tOLink* event = [] {
    tOLink folder, item;
    int32_t index = -1;
    const int error = storescratch::NewFolderItem("Event", kObjMessage, &folder, &item, &index,
                                                  [](tOCB* form) {
                                                    form->ofr->Doc()->SetFormID(kFormEvent);
                                                    form->ofr->dirty |= 1;
                                                    return 0;
                                                  });
    return error == 0 ? new tOLink(item) : nullptr;
  }();
  return event;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tOLink* event = EventForm();
  if (event == nullptr || size < 12 || size > 64 * kRecord + 12) return 0;
  EngineSetReplyProc(Discard);
  tSessionRec session;
  session.state = kSessLoggedIn;
  session.qvpLink = 1;
  session.clientID = 17;
  session.clientBuild = 7500;
  sgd = &session;
  tOLink link = *event;
  tOCB* form = nullptr;
  if (ObjOpen(&link, &form, fsReadWrite, 0, 0) == 0) {
    (void)StampNumericField(form, 1001, 0, int32_t(ZQGetLE32(data)), kFVLong);
    (void)StampNumericField(form, 1002, 0, int32_t(ZQGetLE32(data + 4)), kFVLong);
    (void)StampNumericField(form, 8030, 0, int32_t(ZQGetLE32(data + 8)), kFVLong);
    form->clientObjID = 5;
    LinkOpen(form);
    for (size_t at = 12; at + kRecord <= size; at += kRecord) {
      const uint8_t* r = data + at;
      const uint16_t field = Field(r[0]);
      uint8_t update[kUpdateRecord] = {0};
      ZQPutLE16(update + 2, field);
      ZQPutLE16(update + 8, uint16_t(r[2] | r[3] << 8));
      uint16_t type = 0;
      switch (r[1] % 4) {
        case 0: type = kValueClick; break;
        case 1: type = kFVLong; break;
        case 2: type = kFVShort; break;
        default: type = uint16_t(r[4] << 8 | r[5]); break;
      }
      ZQPutBE16(update + 10, type);
      std::memcpy(update + 12, r + 4, kRecord - 4);
      const int handled = CalEventFldUpdate(form, update);
      // A value shorter than its type word has none.
      const bool click = type == kValueClick && (r[2] | r[3] << 8) >= 2;
      if (handled != (click || SchedulersOwn(field) ? 1 : 0)) abort();
      tCalScheduler* s = GetCalScheduler(form);
      if (s == nullptr || s->span == 0) continue;
      CheckView(*s);
      CheckRow(form, s);
    }
    if (storescratch::Queued(session, form)) UnlinkQ(form);
    else UnlinkOpen(form);
    CleanupScheduler(form);
    (void)CloseObj(form, kCloseListNone);
  }
  sgd = nullptr;
  EngineSetReplyProc(nullptr);
  return 0;
}
