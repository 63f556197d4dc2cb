// The recipient cursor of the delivery pass: walks a message's To, Cc and Bcc names and expands
// the mail lists among them (each list's own To names, nine levels deep at most), with the
// duplicate tables that keep one message from reaching a recipient or walking a list twice.
//
// Threads: the delivery task; a cursor belongs to its caller and every list it opened is closed
// before the caller's call ends (CloseNameCB).
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tQVMsgCB;

constexpr int32_t kNameCBLevels = 10;
constexpr int32_t kMaxListDepth = 9;
constexpr int kListsTooDeep = 2010;

struct tMTNameEntry {
  tOCB* object = nullptr;   // 0: the message, 1-9: open mail lists
  int32_t index = 0;        // the next name of the current part
  int32_t part = kPartTo;   // 4 To, 5 Cc, 14 Bcc
  int32_t count = 0;
  int32_t infoOnly = 0;
};

struct tMTNameCB {
  tMTNameEntry entries[kNameCBLevels];
  int32_t depth = 0;
  int32_t report = 0;
  tQVMsgCB* notice = nullptr;  // where refused lists go while report is set
};

// A recipient container already served: directory ID and volume.
struct tDupRec {
  int32_t dirID = 0;
  int32_t volume = 0;
};

void InitNameCB(tMTNameCB* cursor, tOCB* message, int32_t report, int32_t infoOnly,
                tQVMsgCB* notice);
// The next recipient (mail lists expanded) into *name; *end = 1 after the last. 0 or an error,
// which closes the cursor.
int GetNextName(tMTNameCB* cursor, tNameID* name, int16_t* end, int32_t action,
                int32_t keepLists, tOLink* listTable, int32_t listTableSize);
void UnGetName(tMTNameCB* cursor);
int32_t GetLastNameWhere(const tMTNameCB& cursor);
void GetMLOCB(const tMTNameCB& cursor, tOCB** object);
void CloseNameCB(tMTNameCB* cursor);

// 0 new (recorded), 1 already in the table (volume, folder and a name equal ignoring case),
// 2 the table is full; 0 without a table.
int16_t CheckDupMailList(tOLink* table, int32_t size, const tOLink& list);
// 1 when a recipient with the same folder and volume is among the first *count entries, 2 when
// the table is full, else records it (count + 1) and 0. A name without a container is never a
// duplicate (0, not recorded).
int16_t CheckDup(tDupRec* table, int32_t size, const tNameID& name, int32_t* count);
// The document of a mail list: its volume and folder, its client ID in decimal as the name.
void MakeMailListLink(const tNameID& name, tOLink* link);
// 1 for "Remote Admin" and the batch administration's name (any case).
int FindSpecialName(const uint8_t* name);
// The same; a special name also fills the record as a directory record of client kind 15 with
// that name (at most 31 characters), so that lookups and name validation resolve it.
struct tClientRec;
int FindSpecialName(const uint8_t* name, tClientRec* record);
// The position of the last comma within the first `maximum` characters (0 without one); the
// parts before and after it, trimmed, into first and second (both length-prefixed).
int32_t SplitAddressComponents(const uint8_t* text, uint8_t* first, uint8_t* second,
                               int32_t maximum);
