// Query forms and hit lists: a client opens or sends a form document whose form id marks it as
// a query form (or sends the search form); the server opens a transaction with the extension
// the form names, passes it the document's parts, asks it to execute, reads its status and shows
// the transaction to the client as a hit list, an open object of type 19 through which the
// results stream as object-data replies in the session's idle passes. A client's parts on the
// hit list reach the extension; a hit is read back (item, rights, location text, path records,
// reopening by unique id); closing the hit list ends its transaction.
//
// Every length an extension answers is checked against the room it was given before a byte is
// copied; a hit index from a client is checked against the hits stored.
//
// Threads: the task thread, in the session's task.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mem/zqtypes.h"
#include "extensions/trans/dbtrans.h"

struct tItemRec;
struct tOCB;

inline constexpr int16_t kDBFirstQueryForm = 7900;
inline constexpr int16_t kDBLastQueryForm = 9999;
inline constexpr int16_t kDBHitListType = 19;
// Result codes: the client should look at the new listing (no text), the search privilege.
inline constexpr int kDBErrNewListing = 1068;
inline constexpr int kDBErrAccess = 1030;
inline constexpr int kDBErrInUse = 1084;

// Part ids of results.
inline constexpr int16_t kDBPartFormData = 20;
inline constexpr int16_t kDBPartFileSpec = 801;
inline constexpr int16_t kDBPartUID = 802;
inline constexpr int16_t kDBPartItem = 811;
inline constexpr int16_t kDBPartContext = 812;
inline constexpr int16_t kDBPartContextName = 813;
inline constexpr int16_t kDBPartFolderName = 1900;
inline constexpr int16_t kDBPartQuery = 8000;
inline constexpr int16_t kDBPartEndResults = 8001;
inline constexpr int16_t kDBPartFlushThen = 8003;
inline constexpr int16_t kDBPartFileName = 8005;
inline constexpr int16_t kDBPartFileInfo = 8006;
inline constexpr int16_t kDBPartSetIndex = 8012;
inline constexpr int16_t kDBPartRaw = 8016;
inline constexpr int16_t kDBPartRetrieval = 8017;

// Open options of a hit list: 1 answer with reply 7 (else 60), 2 no reply and not queued, 4 the
// open answered with the object's own id even for a faceless transaction (whose results go out
// as -3): the client sends its parts to that object.
inline constexpr uint16_t kDBOpenReply7 = 0x1;
inline constexpr uint16_t kDBOpenQuiet = 0x2;
inline constexpr uint16_t kDBOpenAnnounced = 0x4;

// One hit entry (entry kinds 1 and 2): the hit's object link, its rights, the extension's key.
inline constexpr int32_t kDBHitEntrySize = 48;
inline constexpr int32_t kDBMaxUIDSize = 200;
// The packed records waiting for the client.
inline constexpr int32_t kDBPartBufferSize = 1056;

struct tDBPartBuffer {
  uint8_t data[kDBPartBufferSize] = {0};
  int32_t used = 0;
  int32_t atRecordStart = 1;
  int32_t index = -1;
  int32_t valueBytes = 0;
  int32_t fieldID = 0;
};

// What a hit list keeps besides its transaction.
struct tDBHitList : tDBTrans {
  tOCB* object = nullptr;       // the open object that carries it
  uint32_t access = 0;
  int16_t objectType = 17;      // the announced object type
  int16_t charset = 0;
  uint8_t replyByte = 0;        // 7 after a search in a container of type 7
  tDBPartBuffer buffer;
  int32_t entryKind = 0;        // 0 none, 1 file specifiers, 2 item records, 3 unique ids
  std::vector<uint8_t> entries;
  int16_t uidSize = 0;
};

// 1 for the query forms' ids.
int IsDBQueryForm(int32_t formID);
// The hit list an object carries (a type-19 object with a transaction), or null.
tDBHitList* DBHitListOf(tOCB* ocb);

// Runs one transaction from opening to the hit list for the form document: flags asked, an
// extension by name (null: the one the form names), open options. 0 with *hitList (null when
// none was asked for or the transaction is faceless), or the error (the transaction ended and
// reported with "DBBeginDBTrans").
int DBBeginDBTrans(tOCB* form, uint32_t flagsAsked, ConstStringPtr extensionName,
                   uint16_t openOptions, tOCB** hitList);
// The open of a query form: 0 (nothing to do, or the form opens as a plain document), 1068 (the
// transaction ran; with *hitList the hit list opens in the form's place), or an error.
int DBBeginQueryForm(tOCB* form, tOCB** hitList);
// The status of an open transaction and its hit list (follow-ups, reopened hits, the sessions'
// own transactions), with the extra flags OR-ed into the status's (0x8: faceless, no open reply,
// its results going out as object -3). The transaction is ended on failure.
int DBStartHitListFor(tDBExtension* ext, int16_t formID, uint32_t replacedID, uint32_t transID,
                      uint16_t openOptions, tOCB* parent, tOCB** hitList,
                      uint32_t extraFlags = 0);

// One idle pass of a hit list: up to BurstDB parts from the extension to the client. *done when
// the retrieval is finished, *idle when the extension had nothing, *quiet when it was not even
// busy. *ocb becomes null when the hit list was closed.
int DBSendHitPart(tOCB** ocb, bool* done, bool* idle, bool* quiet);
// A client's part on the hit list (selector 4): mode 0 an update, 1 an insert.
int DBPassPartToExtension(tOCB* ocb, int16_t mode, int16_t partID, const void* data,
                          int32_t length, int32_t index, int16_t last);

// ---- One hit ----
// The hit as an item record (zeroed, then name, type and link): 0, 1014 (no hit list) or 1020
// (no such hit).
int DBGetHitItem(tOCB* ocb, int32_t index, tItemRec* item);
// The hit's rights: 0 or 1014 / 1020.
int DBGetObjRights(tOCB* ocb, int32_t index, uint32_t* rights);
// Appends the hit's location text to the length-prefixed text (200 characters in all); on any
// failure the text stays.
void DBAppendWhereStr(tOCB* ocb, int32_t index, uint8_t* text);
// Writes the hit's path records at out (room bytes); answers the bytes written (0 for no hit).
int32_t DBGetPathComp(tOCB* ocb, int32_t index, uint8_t* out, int32_t room);
// Reopens a hit by its unique id: a new transaction whose hit list replaces this one's.
int DBOpenUID(tOCB* ocb, int32_t index);

// Ends the object's transaction and frees its hit list (the object's close).
void DBEndHitList(tOCB* ocb);
// Closes a hit list as if the client had closed it; installed by the server (null: the
// retrieval just ends).
extern void (*gDBCloseObjectProc)(tOCB* ocb);

// ---- Packing (exposed for the tests) ----
// One piece of a form value (host order) into the hit list's part buffer.
int StuffDBPart(tDBHitList* list, int16_t partID, const uint8_t* data, int32_t length,
                int16_t last, int32_t index);
// Sends what the buffer holds as one part-20 reply (with lastMark, also an empty one).
int FlushDBBuffer(tDBHitList* list, bool lastMark);
// The most bytes of one object-data reply's data on the session's link.
int32_t DBReplyRoom();
