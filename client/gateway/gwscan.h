// The gateway client's scan of the peer: once logged in, the run walks the typed folders its
// options enable (site and directory synchronisation conferences, the mailbox, the calendar and
// "Offline Conferences" three levels deep), opens every item in index order one at a time,
// downloads its parts and attachments, and hands them to the inbound builder. An item the
// builder took in is deleted on the peer (a mailbox item, unless the run only marks read) or
// marked read; an item it refused stays on the peer for the next run. When every folder has been
// walked the run logs out.
//
// Everything read from the peer is outside input: a length, a count or a name record that runs
// past the record received ends that item as malformed (1007; it stays on the peer) and the scan
// goes on with the next item. A folder the peer refuses is reported and the next folder scanned;
// an item the peer closes mid-transfer ends as incomplete (3006) and the scan goes on.
//
// Threads: the session task of the run.
#pragma once

#include <cstdint>

struct tGCB;

// The inbound builder, per item: started from the item's open reply (0 with *builder, null when
// memory is short and the item's parts are then dropped), fed each part (an object-data record,
// kQVPRecordSize bytes), ended with a result; its end answers 0 when it took the item in.
struct tGWBuilderServices {
  int (*objConstructor)(tGCB* gcb, const uint8_t* openReply, void** builder) = nullptr;
  void (*objHandlePart)(void* builder, const uint8_t* part) = nullptr;
  int (*objDestructor)(void* builder, int result) = nullptr;
  // Flushes what the items taken in since the last call wrote; 0, or the error (they are then
  // not confirmed and stay on the peer). Null: nothing to flush.
  int (*flushTaken)(tGCB* gcb) = nullptr;
  // The same flush in two steps, so that the scan goes on receiving while it runs: startFlush
  // starts it without waiting (0, or the error: nothing started, the items are not confirmed);
  // flushEnded tells its end (kGWCFlushRunning while it runs; with wait the task waits for the
  // end), then 0 or its error. One flush at a time: the scan ends one before it starts the next.
  // Both null: flushTaken is waited for.
  int (*startFlush)(tGCB* gcb) = nullptr;
  int (*flushEnded)(tGCB* gcb, bool wait) = nullptr;
};
inline constexpr int kGWCFlushRunning = -1;
void SetGWBuilderServices(const tGWBuilderServices& services);

// Installs the scan into the gateway client (its scan services), keeping what else is there.
void InstallGatewayScan();

// The ends of an item.
constexpr int kGWCIncomplete = 3006;
constexpr int kGWCMalformed = 1007;

// Object types of the peer the scan tells apart.
constexpr int16_t kGWObjDesktop = 0;
constexpr int16_t kGWObjConference = 1;
constexpr int16_t kGWObjFolder = 2;
constexpr int16_t kGWObjFile = 6;
constexpr int16_t kGWObjMailbox = 24;
constexpr int16_t kGWObjFileObject = 35;
bool IsLeafNode(int16_t type);

// The scan's replies (installed as the client's scan services).
void OpenDesktopA(tGCB* gcb);
void GWObjOpenReply(tGCB* gcb, const uint8_t* reply, int32_t index, int32_t extra);
void GWObjDataReply(tGCB* gcb, const uint8_t* reply);
void GWObjCloseReply(tGCB* gcb, const uint8_t* reply);
void GWDownloadReply(tGCB* gcb, const uint8_t* reply);
// Ends every item still being received as incomplete (the run is closing): nothing is
// confirmed and no further request goes out, except the confirmations of the items taken in
// before (ConfirmTaken).
void GWEndMessages(tGCB* gcb);
// Confirms the items taken in so far once the builder has flushed what they wrote: an item is
// confirmed (deleted or marked read on the peer) only when it survives a power loss here. Items
// are confirmed kGWConfirmBatch at a time, and all of them before their container is closed and
// before the run ends. With a builder that flushes in two steps, a full batch's flush runs while
// the next items are received, and the batch is confirmed at the first item end after the flush
// has ended (before the next batch's flush starts at the latest); this call waits for both.
void GWConfirmTaken(tGCB* gcb);
inline constexpr int32_t kGWConfirmBatch = 32;
// The batch the scan confirms at a time (at most kGWConfirmBatch; tests take fewer, as a peer on
// an in-process pipe answers nothing while the scan sends).
extern int32_t gGWConfirmBatch;

// Appends to the length-prefixed byte list (at most 25 entries in all) the type, with bit 7
// set, of every open container from level 1 up, then for each item being received its type
// and, while one of its attachments is downloading, the attachment's type. Null: unchanged.
void GetGWObjectList(const tGCB* gcb, uint8_t* list);

// The inbound builder's session of the run (set by the builder's session start).
void* GWBuilderSession(const tGCB* gcb);
void SetGWBuilderSession(tGCB* gcb, void* session);
