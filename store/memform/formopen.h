// Starting the retrieval of forms the server builds (memory forms, form documents, work forms)
// with their open reply, and the timed refresh of open desktops and directory lists.
//
// The open reply of a form (36 bytes, zero-filled): object type (byte at 2: 12 Form, 22
// Document), OCB number (16 bits at 4), the client's request number (16 bits at 6, 0 for an
// unsolicited open), form number (16 bits at 10), form length (32 bits at 12: body + form + style
// sizes of the header), the OCB's access flags (32 bits at 30) and the character set (16 bits at
// 34). It goes out with reply code 7 for an open the client asked for, 60 for an unsolicited one.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;
struct tDirListName;

inline constexpr int16_t kReplyOpen = 7;
inline constexpr int16_t kReplyUnsolicitedOpen = 60;
inline constexpr int32_t kOpenReplySize = 36;

// A new OCB of type 23 (work form) carrying the kind; 0, or 1092 when none can be made.
[[nodiscard]] int CreateWorkForm(int32_t kind, tOCB** ocb);
// What drives a work form the server runs for itself (its kind in the subtype): one step in each
// retrieval pass of the session, true when the form was its (the step then moved the form to the
// open list or closed it). Null: no such forms (a work form's retrieval ends at once). Its end
// when it closes is gWorkFormCloseProc (store/object/objclose.h).
extern bool (*gWorkFormStepProc)(tOCB* form);
// Starts the OCB's retrieval under the session's next OCB number, queues it and sends the open
// reply. 0 or the send error.
[[nodiscard]] int BeginFormOpen(tOCB* ocb, int16_t objType, int16_t replyCode, int16_t formNumber,
                                int32_t formLength, int16_t requestNumber);
[[nodiscard]] int BeginMemoryFormOpen(tOCB* ocb, int16_t requestNumber);
[[nodiscard]] int BeginUnsolMemFormOpen(tOCB* ocb);
[[nodiscard]] int BeginUnsolMemDocOpen(tOCB* ocb);

// Starts the OCB's refresh timer now and sets the session's timer flag.
void SetTimedUpdate(tOCB* ocb, uint32_t ticks);
// Refreshes the current session's open OCBs whose timer ran out: a desktop whose items did not
// change keeps its timer; a directory list is emptied; every other one that ran out is taken off
// the open list, its retrieval restarted under its own number, its timer switched off, and
// queued, so that the client receives the object again.
void TimedOCBs(uint32_t now);
// Recomputes the desktop's combined item flags over all its items; true when unchanged (a read
// error counts as a change).
bool DesktopFlagsSame(tOCB* desktop);

// ---- Names of an open directory list ----
// Entry `entry` of the directory list: from its name buffer when it has one, else (entry 0) the
// one name the list keeps in itself. 0, 1014 (not a directory list), 1020 (no such entry) or the
// buffer's error.
[[nodiscard]] int ReadDirListName(const tOCB* list, int32_t entry, tDirListName* out);
// The same for the current session's directory list the client names by listNumber, which is
// handed out in *list (null on failure). 1005 when the client has no such object.
[[nodiscard]] int GetNameIDFromDirList(int32_t listNumber, int32_t entry, tDirListName* out,
                                       tOCB** list);
