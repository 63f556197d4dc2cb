// Extension transactions: one conversation between the server and one extension, named by the
// transaction id the extension hands out. A transaction is opened (new transaction, begin), fed
// parts (a document's form-data records, the server's own parts), executed, described by its
// status, then polled for result parts until it is done, and ended.
//
// A transaction whose status is kept (faceless, persistent, helper, statistics subscribers) is a
// tDBTrans; the persistent ones hang on their extension's list, the subscribers in the table of
// statistics slots.
//
// Every length an extension answers is checked against the room the server gave it before a
// byte is copied; a part the server cannot read is reported and skipped, never trusted.
//
// Threads: the task thread, in whichever task runs the transaction. An extension may yield
// inside a call (its callback), so a transaction's state is never cached across a call.
#pragma once

#include <cstdint>

#include "extensions/host/dbapi.h"

struct tDBExtension;
struct tOCB;

// Statuses of the availability poll.
inline constexpr int32_t kDBStatusNothing = 0;
inline constexpr int32_t kDBStatusIdle = 1;
inline constexpr int32_t kDBStatusPart = 2;
inline constexpr int32_t kDBStatusDone = 3;
inline constexpr int32_t kDBStatusFollowUp = 4;
inline constexpr int32_t kDBStatusClose = 5;

// Transaction flags of a status.
inline constexpr uint32_t kDBTransReuse = 0x1;
inline constexpr uint32_t kDBTransFile = 0x2;
inline constexpr uint32_t kDBTransMessage = 0x4;
inline constexpr uint32_t kDBTransFaceless = 0x8;
inline constexpr uint32_t kDBTransStats = 0x10;
inline constexpr uint32_t kDBTransPersistent = 0x20;
inline constexpr uint32_t kDBTransLogin = 0x80;
inline constexpr uint32_t kDBTransHelper = 0x100;

// Part ids.
inline constexpr int16_t kDBPartNone = 800;
inline constexpr int16_t kDBPartEndHit = 24;
inline constexpr int16_t kDBPartNameRec = 8007;
inline constexpr int16_t kDBPartStatsEvent = 8015;
inline constexpr int16_t kDBPartAuthResult = 8019;
inline constexpr int16_t kDBPartDirQuery = 8050;
inline constexpr int16_t kDBPartLoginUser = 1003;
inline constexpr int16_t kDBPartLoginPassword = 1004;
inline constexpr int16_t kDBPartLoginEnd = 1005;

// Result codes.
inline constexpr int kDBErrNoMemory = 1092;
inline constexpr int kDBErrRefused = 1017;
inline constexpr int kDBErrNoTrans = 1014;
inline constexpr int kDBErrBusy = 1018;
inline constexpr int kDBErrLoginRefused = 1035;

// Room for one result part the server fetches.
inline constexpr int32_t kDBPartRoom = 1024;

// A transaction whose status the server keeps.
struct tDBTrans {
  tDBExtension* ext = nullptr;
  uint32_t extensionID = 0;
  uint32_t transID = 0;        // 0 once ended
  uint32_t startTransID = 0;
  int16_t kind = 0;            // the result's kind (the form id the status answered)
  uint32_t transFlags = 0;
  tOCB* document = nullptr;    // the document a helper transaction runs on (not owned)
  tDBTrans* nextPersistent = nullptr;
  int32_t statsSlot = -1;
  int32_t curIndex = 0;
  bool ownedByObject = false;  // a hit list: its object's close frees it
};

// The most bytes of one piece an extension takes: 1046 for the built-in search, 1024 for an
// extension of the second interface, 232 for any other.
int32_t GetMaxDBPartSize(const tDBExtension* ext);

// ---- Selectors ----
// Opens a transaction for the form id: 0 with *transID, or the call's result.
int DBNewTrans(tDBExtension* ext, int16_t formID, uint32_t refTransID, uint32_t access,
               uint16_t flagsAsked, uint32_t* transID);
// Begin (form id again), execute, end: the call's result.
int DBBeginTransCall(tDBExtension* ext, uint32_t transID, int16_t formID);
int DBExecuteCall(tDBExtension* ext, uint32_t transID);
void EndTrans(tDBExtension* ext, uint32_t transID);
// One piece of one part; data null passes the "no data" mark (an int16 -1).
int DBHandlePartCall(tDBExtension* ext, uint32_t transID, int16_t partID, const void* data,
                     int32_t length, int16_t last, int32_t index, int32_t offset, int16_t mode);
// A form value (type word first, store order) cut into pieces of at most the extension's part
// size; the first piece goes in host order.
int DBPassFormValue(tDBExtension* ext, uint32_t transID, uint16_t fieldID, int32_t index,
                    const uint8_t* value, uint32_t length);
// Every record of a run of form data as a form value: 0, 1007 for bytes that are not whole
// records, or the first call's result.
int DBPassFormData(tDBExtension* ext, uint32_t transID, const uint8_t* records, int32_t length);
// The transaction's status: 0 with *status filled (a wrong availability code is only warned
// of), or the call's result.
int DBGetStatusCall(tDBExtension* ext, uint32_t transID, int16_t formID, uint16_t flagsAsked,
                    uint32_t replacedID, tDBGetStatus* status);
// The availability poll: 0 with *status (and the follow-up id), or the call's result.
int DBObjAvailCall(tDBExtension* ext, uint32_t transID, int32_t* status, uint32_t* followUp,
                   int16_t* busy);
// The next result part into buffer (room bytes): 0 with the part's id, length, last flag and
// index, or the call's result. *bad is set (and the console told) for a length the room cannot
// hold; *partID is 800 when the extension delivered nothing.
int DBNextPartCall(tDBExtension* ext, uint32_t transID, void* buffer, int32_t room,
                   int16_t* partID, int32_t* length, int16_t* last, int32_t* index, bool* bad);

// ---- Kept transactions ----
// The trace line of a new transaction: "persistent" and its kind word by the flags.
void TraceNewTrans(uint32_t flags, uint32_t transID);
// Asks the status of an open transaction and keeps it: a persistent one (0x20) hangs on the
// extension's persistent list; a subscriber (0x10) takes a statistics slot (none free: 1018, the
// transaction is ended). 0 with *out (never persistent: the caller owns the record and ends it
// with DBEndTrans before freeing it), or an error (the transaction was ended). With out null
// the record is kept only by the list or the slot; one kept by neither is freed (the extension
// keeps its transaction).
int DBCreateDBTrans(tDBExtension* ext, int16_t formID, uint32_t replacedID, uint32_t transID,
                    uint32_t extraFlags, tDBTrans** out);
// Opens a faceless transaction: new transaction with the form id and reference id, then its
// status with the extra flags. 0 with *transID, or the error (the transaction was ended).
int DBOpenFacelessTrans(tDBExtension* ext, uint32_t extraFlags, int16_t formID,
                        uint32_t refTransID, uint32_t* transID);
// Ends the transaction (selector 3) and leaves the statistics subscribers; the record stays.
void DBEndTrans(tDBTrans* trans);
// Removes a persistent transaction from its extension's list, ends and frees it.
void DBKillPersistentTrans(tDBExtension* ext, tDBTrans* trans);
// Action 0: polls every persistent transaction once (done, close or a failing poll ends it, a
// follow-up opens the next one). Action 2: ends every one (server end). 1 when at least one exists.
int DBForEachPersistentTrans(int action, void*);

// ---- Statistics ----
inline constexpr int32_t kDBStatsSlots = 26;
extern tDBTrans* StatsOCBs[kDBStatsSlots];
extern int32_t HighStatsOCBs;
// Gives the transaction a free statistics slot: 0, or 1018 when none is free.
int TakeStatsSlot(tDBTrans* trans);
// The slot holding the transaction (null: a free slot) among the first `count`, or -1.
int32_t FindStatsOCB(const tDBTrans* trans, int32_t count);
// Passes one statistics event (installed behind DBStatsEvent) to every subscriber: part 8015 (value, code, the text cut at
// 1017 characters and terminated).
void DBSubscribersStatsEvent(int32_t code, const char* text, uint32_t length, uint32_t value);
// Ends every subscriber that is not persistent and frees those no hit list's object owns (the
// server's end).
void DBEndStatsSubscribers();
// Clears the subscribers (start-up).
void DBClearStats();

// ---- Seams ----
// The clock in ticks (1/60 s) the waits measure, and the yield of a waiting task; the tests
// install their own.
extern uint32_t (*gDBTickProc)();
extern void (*gDBYieldProc)();
