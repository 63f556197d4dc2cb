// Retrieval streaming: an opened object is not sent at once. It waits at the head of the
// session's retrieval queue, and whenever a logged-in pass finds no request waiting,
// DriveRetrievals sends the next pieces of the first queued object as object-data replies: a
// container's listing in bursts of MaxItemBurst entries, a document's form data, envelope,
// subject, names, body and attachments in that order, a file's forks in blocks of the link's
// packet size. When the sequence ends the end-of-data reply goes out and the object moves to the
// open list. Retrieval control (restart at a part and position, stop, skip) steers the same
// fields.
//
// The names live in namespace engine: the store keeps a retrieval pass of its own (for its own
// tests and tools) under the same names.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

#include "store/retrieve/retrieval.h"

struct tOCB;

// Engine flags of an open object (tOCB::engineFlags).
constexpr uint32_t kEngAttachFirst = 0x0020;     // attachments and form before the body
constexpr uint32_t kEngBackground = 0x0040;      // a background refresh, not user activity
constexpr uint32_t kEngCloseAfter = 0x0100;      // close the object after sending it
constexpr uint32_t kEngFileInfo2 = 0x0200;       // send the second file information
constexpr uint32_t kEngTitleOnly = 0x0401;       // send only the title
constexpr uint32_t kEngLimitToEnd = 0x0800;      // a byte part stops at the end position
constexpr uint32_t kEngNoDownloadHist = 0x1000;  // no download history entry
constexpr uint32_t kEngCalendarRows = 0x4000;    // calendar schedule rows follow
constexpr uint32_t kEngIsFile = 0x10000;         // streamed by file state (types 6, 35)
constexpr uint32_t kEngNoContainer = 0x20000;    // opened without a container (forms 105, 106, 118)

// Stored open attribute bits that steer a retrieval (tOCB::openAttrs).
constexpr uint16_t kRetrStopAfterPass = 0x0008;
constexpr uint16_t kRetrFiltered = 0x0010;
constexpr uint16_t kRetrExtended = 0x0080;

// Parts streamed by the engine beyond the store's own (tObjData values).
constexpr int32_t kPartStyledBody = 32;
constexpr int32_t kPartDocEdBody = 42;
constexpr int32_t kPartCalRow4 = 404;
constexpr int32_t kPartCalRow5 = 405;
constexpr int32_t kPartCalRow8 = 408;
// The idle retrieval state an open without automatic retrieval gets.
constexpr int32_t kRetrIdleState = 27;

namespace engine {

// One retrieval step of the current session: 0, or the error of a failed send (the object's
// retrieval was ended).
[[nodiscard]] int DriveRetrievals();
// Sends the next blocks of the object's current byte part (4 per call, 1 on command-line
// sessions; a file's up to 16 while no request is known to wait on the link, in groups of 4);
// *endOfPart set when the part is done. 0, 1017 (not a byte part of the object),
// 1019 (a generated document's part) or the read's or send's error.
[[nodiscard]] int ReadSendBlock(tOCB* ocb, int32_t ignored, int32_t* endOfPart);
// Tests: answers in place of QVPInputQuiet for ReadSendBlock (null: the link's own answer).
extern bool (*gStreamInputQuietForTests)(uint32_t link);
// Sets the body part the client gets next (6 plain, 32 styled, 42 document-editor).
void BodyNext(tOCB* ocb);
// The document's retrieval reached its end: read history, receipt; 1 when the retrieval ends,
// 0 when a history or calendar rows follow.
int MsgTransferred(tOCB* ocb);
// Sends the end-of-data reply and moves the object to the open list. 0 or the send error.
int EndRtrv(tOCB* ocb);
// Restarts the listing of a container that gained entries since it was listed.
void CheckListChanged(tOCB* ocb, int32_t flag);
// The entry at or after *index (before it in reverse order) that the object's filter lets
// through; *index -1 when none. Without a filter word or query every entry passes. 0 or the
// scan's error.
int NextPassingEntry(tOCB* ocb, int32_t* index);
// 0, 1030 (no history right) or 1014 (the type keeps no history).
int CheckOpenHistory(int32_t objType, uint32_t access);
// Whether a client may restart the object's retrieval at the part and start (request 66): only
// at a part that the object's type and open mode stream, the history only with the history
// right (as an open of the history checks it), and at a start that is not negative nor past the
// part's names, attachments or access-list entries. 0, 1017 (a part the object does not
// stream), 1030 or 1014 (the history refused) or 1020 (the start).
int CheckRestart(const tOCB* ocb, int32_t part, int32_t start);

}  // namespace engine
