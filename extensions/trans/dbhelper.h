// Helper extensions on form documents: the table that registers a helper extension for a form
// (loaded from the helper application setup item, form 57), the helper transaction a document
// of such a form starts when it is opened, and the helper a rule action runs on a document,
// bounded to one second.
//
// Threads: the task thread, in the session's task (an open) or the task evaluating a rule.
#pragma once

#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"

struct tDBTrans;
struct tItemRec;
struct tOCB;

// The document's form records (store order); empty when it has none or they cannot be read.
std::string DBDocumentFormRecords(tOCB* document);

inline constexpr int32_t kMaxFormHelpers = 100;
inline constexpr uint16_t kFormHelperSetup = 57;
// The most ticks a rule's helper is polled (one second).
inline constexpr uint32_t kDBHelperRunTicks = 60;

// One registration: the form, when it runs (0 the document's access has bit 0x20, 1 it lacks
// it, 2 always) and the helper extension's name (length-prefixed, at most 63 characters).
struct tFormHelper {
  int16_t formID = 0;
  int16_t mode = 0;
  uint8_t name[64] = {0};
};
extern int32_t NFormHelpers;
extern tFormHelper FormHelpers[kMaxFormHelpers];

// Reads the table from a run of form data (fields 1000 form id, 1001 mode, 1002 name, indexed
// alike): 0, or 1007 for bytes that are not whole records (the table is then empty). Each entry
// is announced on the console.
int LoadFormHelpers(const uint8_t* records, int32_t length);
// The store's handler of the setup item: reloads the table from an item of form 57 unless skip
// is set; a read error is reported and the table left empty.
int ProcessDBHelperForm(const tItemRec& item, int32_t value, int32_t skip);
// The first registration of the form whose mode matches the access; later ones are never looked
// at. Null when none matches.
const tFormHelper* FindFormHelper(int32_t formID, uint32_t access);
// Starts the helper registered for the opened document's form (formID and access of the open):
// 1 when one was started.
int CheckDBHelperTrans(tOCB* document, int32_t formID, uint32_t access);
// Opens a helper transaction with the named extension on the document (null: a document without
// parts): new transaction asking for 0x100, begin, the document's form data, execute, status.
// 0 with *out, 1069 (no such extension) or the failing call's result (the transaction ended).
int DBBeginHelperTrans(tOCB* document, int32_t formID, uint32_t access, ConstStringPtr name,
                       tDBTrans** out);
// One poll of a helper transaction: a result part that is a form value is written into the
// document's form data; *done when the extension is done (or closes it). 0 or the call's result.
int DBSendHelperPart(tDBTrans* trans, bool* done);
// A rule's helper: begins the transaction and, with a session current, polls it until done, a
// failure, or 60 ticks, then ends it. 0 or the error (reported with "DBRunHelper").
int DBRunHelperTrans(tOCB* document, int32_t formID, uint32_t access, ConstStringPtr name);
// Ends the document's helper transaction (its close) and frees it.
void DBCloseHelperTrans(tOCB* document);
// Documents that hold a helper transaction now (every session's).
extern int32_t gDBHelperDocuments;
// Polls the helper transaction of every object of the list (linked by their next links) once;
// a failure is reported with "DBHelper: DBSendHitPart".
void DBPollHelpers(tOCB* first);
// Seam: whether a session is current (the rule helper is only polled in one).
extern bool (*gDBSessionCurrentProc)();
