// Container list schemas and rules, item soft data and the writers of single fields.
//
// A container's forms data may hold a list schema (fields 13200-13299: the columns its listing
// shows) and compiled rules (13800-13899). LoadSchemaRules reads both into one block hung on the
// container's open-file record (at most 50 columns and 100 rules); the schema then decides which
// fields of a document are copied into the item that lists it (its client soft data).
//
// Item soft data: a 328-byte area of the item record holding the client soft data (records
// copied from the document's form) and then the server soft data (records the server keeps);
// their lengths never add up to more than 328.
//
// Threads: the task thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/record/container.h"
#include "store/record/formdata.h"

struct tOCB;
struct _OFR;
struct tSM;

inline constexpr int32_t kMaxSchemaColumns = 50;
inline constexpr int32_t kMaxSchemaRules = 100;
inline constexpr uint32_t kSoftDataRoom = 328;
// The header byte that says the forms data hold a schema or rules.
inline constexpr size_t kDirRulesFlag = 682;

// Attribute bits of a schema column.
enum tListSchemaAttrs : int16_t {
  kSchemaCopyFromDoc = 1,  // copied from a document's form into the item that lists it
  kSchemaClientSets = 2,   // clients may set it directly in item records
};

// A table: a 32-bit count and capacity, then `capacity` entries.
struct tTableHead {
  int32_t count = 0;
  int32_t capacity = 0;
};

struct tListSchema {
  int16_t fieldID;        // 13200
  uint8_t title[32];      // 13202, at most 31 characters
  int16_t width;          // 13204
  int16_t attributes;     // 13209
};
struct tAuxListSchema {
  int16_t f13201;
  uint8_t title13203[32];
  int16_t f13205, f13206;
  int16_t displayWidth;   // 13207: the column's width in the column block
  int16_t f13208, f13210, f13211;
};
struct tListRule {
  int16_t f13852, f13807, f13801, f13810, f13806;
  uint8_t s13822[42];
  uint8_t s13812[42];
  int32_t f13821, f13826, f13811;
};
// The rules table's head: count, capacity and the 40 raw bytes of field 13858.
struct tRulesHead {
  int32_t count = 0;
  int32_t capacity = 0;
  uint8_t raw13858[40]{};
};

// The templates (element rows address the entries after the table's head).
extern const tFieldList ListSchemaTemplate[];
extern const tFieldList AuxListSchemaTemplate[];
extern const tFieldList ListRulesTemplate[];

// Entries of a table (the bytes after its head).
inline tListSchema* SchemaColumns(tTableHead* table) {
  return reinterpret_cast<tListSchema*>(reinterpret_cast<uint8_t*>(table) + sizeof(tTableHead));
}
inline const tListSchema* SchemaColumns(const tTableHead* table) {
  return reinterpret_cast<const tListSchema*>(reinterpret_cast<const uint8_t*>(table) + sizeof(tTableHead));
}
inline tAuxListSchema* AuxColumns(tTableHead* table) {
  return reinterpret_cast<tAuxListSchema*>(reinterpret_cast<uint8_t*>(table) + sizeof(tTableHead));
}
inline const tListRule* Rules(const tRulesHead* table) {
  return reinterpret_cast<const tListRule*>(reinterpret_cast<const uint8_t*>(table) + sizeof(tRulesHead));
}
// A zeroed table of that capacity (std::calloc; free with std::free), null without memory.
tTableHead* NewSchemaTable(int32_t capacity);
tTableHead* NewAuxSchemaTable(int32_t capacity);

// The tables loaded for the container's record; null when none are attached.
const tTableHead* LoadedSchema(const _OFR* record);
const tRulesHead* LoadedRules(const _OFR* record);
// Frees the tables attached to the record.
void FreeSchemaRules(_OFR* record);

// Loads the container's schema and rules tables (see the source for the steps). 0, 1002, 1018
// (more than 50 columns or 100 rules: the first 50 or 100 are attached) or a read error.
int LoadSchemaRules(tOCB* container);
// 1 when a column has the field ID and shares a bit with the attributes.
int InSoftListSchema(const tTableHead* schema, uint16_t fieldID, int16_t attributes);
// Rebuilds the item's client soft data from the document's form by the container's schema;
// the server soft data stay behind them when both fit. 0 or the error of loading the document.
int PropagateParentData(tOCB* document, tItemRec* item, tOCB* container);

struct tItemSDataSaveBuf {
  int32_t length = 0;
  uint8_t bytes[kSoftDataRoom]{};
};
void SaveItemSData(const tItemRec& item, tItemSDataSaveBuf* save);
void RestoreItemSData(tItemRec* item, const tItemSDataSaveBuf& save);
void ClearItemCData(tItemRec* item);
void CopyItemData(tItemRec* target, const tItemRec& source, int32_t copyClient, int32_t copyServer);

// Widens every item record of the container to the new soft-data width (72, 200 or 328): 0 (also
// when it is not wider), 1018 (above 328), 1014 (not a container), 1021 (lock), 1002 or an I/O
// error. The rewrite is undone at the next open when a crash cuts it short.
int SetContainerItemWidth(_OFR* record, uint32_t width);
// The smallest of 72, 200, 328 that holds the bytes; 0 above 328.
uint32_t NextItemDataSize(uint32_t size);
// Installs the widening of containers that the item writer calls when an item's soft data do
// not fit its container (SetStoreWidenItems).
void InstallItemWidening();

// Single-field writers.
int StuffStringField(tOCB* ocb, uint16_t fieldID, int32_t index, const uint8_t* string);
int StampNumericField(tOCB* ocb, uint16_t fieldID, int32_t ignored, int32_t number, int16_t valueType);
int WriteNumericField(tOCB* parent, int32_t itemNumber, const tOLink& link, uint16_t fieldID,
                      int32_t number, int16_t valueType);
// Puts the value (type 0 a length-prefixed string, 7 a 16-bit, 14 a 32-bit number) as a field
// of the item's client soft data; 1017 for another type, 1018 when it does not fit in 328 bytes.
int SetItemField(tItemRec* item, uint16_t fieldID, const void* value, int16_t valueType);

// To the current session's own user object (-3).
int SendUserSessionFieldData(const void* structure, const tFieldList* rows, int32_t index);
int SendUserSessionField(uint16_t fieldID, int16_t valueType, int32_t number, const uint8_t* string);
int SendUserSessionAlert(int16_t number, const uint8_t* title, const uint8_t* text, int32_t length);

// Removes every record whose field ID lies in lowest..highest; 0 or the buffer error.
int ClearFieldDataRange(tSM* sm, uint16_t lowest, uint16_t highest, int32_t* formLength,
                        int32_t start);

// Flags of GenSendSchema.
inline constexpr int32_t kSendColumnBlock = 1;
inline constexpr int32_t kSendSchemaTables = 2;
// The room of one schema reply.
inline constexpr int32_t kSchemaReplyRoom = 1024;
int GenSendSchema(const tTableHead* schema, const tTableHead* aux, int32_t objectID, int32_t flags);
void AddColumnToSchema(tTableHead* schema, tTableHead* aux, int32_t column, int16_t fieldID,
                       const uint8_t* title, int16_t aux13201, int16_t aux13207);
// The column block of a directory list, from the session's five directory-list column settings.
int SendDirSchema(int32_t objectID, const int16_t columns[5]);
