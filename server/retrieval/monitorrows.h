// The monitor rows of the system-information object: an administrator's client that opens it
// gets one row per session slot (its sub-type 0) or one per task (sub-types 1 to 3: every task,
// the system tasks only, the system tasks and the busy sessions), each row an object-data reply
// of kind 26; the retrieval sends one row per pass and lists them again 600 ticks after a round.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;
struct tSessionRec;

// Object-data kind of a monitor row.
constexpr int16_t kDTSessionInfo = 26;
// Listing kinds of the task rows.
constexpr int32_t kTaskListAll = 1;
constexpr int32_t kTaskListSystem = 2;
constexpr int32_t kTaskListActive = 3;
// Ticks after a round until the rows are listed again.
constexpr uint32_t kMonitorRefreshTicks = 600;

// The next session row: *done 1 (nothing sent) once every slot was sent; else the row of slot
// ocb->retrPos is sent and the position advances. 0 or the send's error.
int SendSessInfo(tOCB* ocb, int32_t* done);
// The next task row of the listing kind: ocb->retrPos counts the rows sent; past the last row it
// starts again at 0 and *done is 1. 0 or the send's error.
int SendTaskInfo(tOCB* ocb, int32_t kind, int32_t* done);

// The session row's fields in a reply record (offset 8 on); the task listing's header of a
// session (code 90). Exposed for tests.
void FillSessionRow(const tSessionRec* session, uint8_t* record);

// The description of a system task in the task listing ("Network connection dispatcher", ...),
// by the task's name; null for another name.
const char* SystemTaskDescription(const char* name);
