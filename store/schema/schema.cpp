/*
 * Moves list column schemas, rule tables and the per-item soft data they drive between three
 * places: form data fields, memory and the client session. The field templates tie form field
 * numbers to table members, and the loader runs them over a container's form data to build one
 * block that hangs on the container's record until it is freed. The other schema code reads that
 * block, for instance to decide which document fields are copied into an item. An item's soft data
 * are one bounded area with the client part first and the server part directly behind it, so code
 * that resizes the client part must move or save the server part. The remaining routines widen
 * stored item records, write single fields, and build replies for the session.
 */
#include "store/schema/schema.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/report/events.h"  // dbg
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/objjournal.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/formtemplates.h"
#include "store/record/storeerrors.h"
#include "zqfile/file/zqfiletypes.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

// A table is a head followed directly by its entries, so these sizes serve both as the offset of
// the first entry and as the stride from one entry to the next.
constexpr int16_t kHead = int16_t(sizeof(tTableHead));
constexpr int16_t kRulesHeadSize = int16_t(sizeof(tRulesHead));
constexpr int16_t kColumn = int16_t(sizeof(tListSchema));
constexpr int16_t kAux = int16_t(sizeof(tAuxListSchema));
constexpr int16_t kRule = int16_t(sizeof(tListRule));

// A LIST row gives the stride for the row of the same field number after it. The member macros
// give the offset within the first entry, counted from the start of the table, head included.
#define LIST(id, stride) {id, kFKList, stride, 0, 0, 0}
#define COL(member) int16_t(kHead + offsetof(tListSchema, member))
#define AUX(member) int16_t(kHead + offsetof(tAuxListSchema, member))
#define RULE(member) int16_t(kRulesHeadSize + offsetof(tListRule, member))

}  // namespace

// Used in both directions, to load the columns and to send them, so a changed row alters what is
// read from stored forms as well as what clients receive. The title limit of 31 is also the one
// AddColumnToSchema cuts to.
const tFieldList ListSchemaTemplate[] = {
    LIST(13200, kColumn), {13200, kFKShort, kFVShort, COL(fieldID), 0, 0},
    LIST(13202, kColumn), {13202, kFKPString, kFVString, COL(title), 31, 1},
    LIST(13204, kColumn), {13204, kFKShort, kFVShort, COL(width), 0, 1},
    LIST(13209, kColumn), {13209, kFKShort, kFVShort, COL(attributes), 0, 1},
    {0, kFKEnd, 0, 0, 0, 0}};

const tFieldList AuxListSchemaTemplate[] = {
    LIST(13201, kAux), {13201, kFKShort, kFVShort, AUX(f13201), 0, 1},
    LIST(13203, kAux), {13203, kFKPString, kFVString, AUX(title13203), 31, 1},
    LIST(13205, kAux), {13205, kFKShort, kFVShort, AUX(f13205), 0, 1},
    LIST(13206, kAux), {13206, kFKShort, kFVShort, AUX(f13206), 0, 1},
    LIST(13207, kAux), {13207, kFKShort, kFVShort, AUX(displayWidth), 0, 1},
    LIST(13208, kAux), {13208, kFKShort, kFVShort, AUX(f13208), 0, 1},
    LIST(13210, kAux), {13210, kFKShort, kFVShort, AUX(f13210), 0, 1},
    LIST(13211, kAux), {13211, kFKShort, kFVShort, AUX(f13211), 0, 1},
    {0, kFKEnd, 0, 0, 0, 0}};

// The first row is not a list: its 40 raw bytes go into the rules head itself. The other rows fill
// one member each across the rule entries.
const tFieldList ListRulesTemplate[] = {
    {13858, kFKRaw, kFVRaw, int16_t(offsetof(tRulesHead, raw13858)), 40, 0},
    LIST(13852, kRule), {13852, kFKShort, kFVShort, RULE(f13852), 0, 0},
    LIST(13807, kRule), {13807, kFKShort, kFVShort, RULE(f13807), 0, 0},
    LIST(13801, kRule), {13801, kFKShort, kFVShort, RULE(f13801), 0, 0},
    LIST(13810, kRule), {13810, kFKShort, kFVShort, RULE(f13810), 0, 0},
    LIST(13806, kRule), {13806, kFKShort, kFVShort, RULE(f13806), 0, 0},
    LIST(13822, kRule), {13822, kFKPString, kFVString, RULE(s13822), 41, 0},
    LIST(13812, kRule), {13812, kFKPString, kFVString, RULE(s13812), 41, 0},
    LIST(13821, kRule), {13821, kFKLong, kFVLong, RULE(f13821), 0, 1},
    LIST(13826, kRule), {13826, kFKLong, kFVLong, RULE(f13826), 0, 1},
    LIST(13811, kRule), {13811, kFKLong, kFVLong, RULE(f13811), 0, 1},
    {0, kFKEnd, 0, 0, 0, 0}};

#undef LIST
#undef COL
#undef AUX
#undef RULE

namespace {

// The block hung on a container's record: the rules table's offset, then the schema table, then
// the rules table.
struct tSchemaBlock {
  // Stored because the place of the rules table depends on how many columns the block was
  // allocated for; LoadedRules finds the table through it.
  int32_t rulesOffset;
  int32_t size;
};

// The zeroed allocation makes the table start with a count of 0 and blank entries. A negative
// capacity gives a bare head. The caller owns the table and releases it with std::free; null means
// no memory.
tTableHead* NewTable(int32_t capacity, size_t entry) {
  capacity = std::max(capacity, 0);
  auto* table = static_cast<tTableHead*>(std::calloc(1, sizeof(tTableHead) + size_t(capacity) * entry));
  if (table != nullptr) table->capacity = capacity;
  return table;
}

// Rounds up to a multiple of 8: 61 becomes 68, and clearing the low three bits leaves 64; 64 stays
// 64.
size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

}  // namespace

tTableHead* NewSchemaTable(int32_t capacity) { return NewTable(capacity, sizeof(tListSchema)); }
tTableHead* NewAuxSchemaTable(int32_t capacity) { return NewTable(capacity, sizeof(tAuxListSchema)); }

// The result points into the record's block, so it must not be freed, and it dangles once
// FreeSchemaRules or a new LoadSchemaRules has run. Null means nothing is loaded, which is also
// the case for a container with neither columns nor rules.
const tTableHead* LoadedSchema(const _OFR* record) {
  if (record == nullptr || record->schema == nullptr) return nullptr;
  return reinterpret_cast<const tTableHead*>(static_cast<const uint8_t*>(record->schema) +
                                             sizeof(tSchemaBlock));
}

const tRulesHead* LoadedRules(const _OFR* record) {
  if (record == nullptr || record->schema == nullptr) return nullptr;
  const auto* block = static_cast<const tSchemaBlock*>(record->schema);
  return reinterpret_cast<const tRulesHead*>(static_cast<const uint8_t*>(record->schema) +
                                             block->rulesOffset);
}

// Harmless when nothing is loaded, but the record itself must not be null. Pointers taken earlier
// from LoadedSchema or LoadedRules end here.
void FreeSchemaRules(_OFR* record) {
  std::free(record->schema);
  record->schema = nullptr;
  record->schemaSize = 0;
}

// Sizes the block from the counts in the directory header, fills it from the form data, then
// compares what was found with what there was room for. With a header count of 4 and 9 columns in
// the data, the first pass ends with count 9 over capacity 4, the header is raised to 9, and the
// second pass has room for them all.
int LoadSchemaRules(tOCB* container) {
  _OFR* r = container->ofr;
  if (r == nullptr || container->objType < 0 ||
      !ObjHasProp(uint32_t(container->objType), kPropContainer))
    return kStoreBadType;
  const char* step = "loading";
  int error = 0;
  uint8_t* block = nullptr;
  // At most three passes: a retry raises the capacities to what the data hold (at most the caps).
  for (int pass = 0; pass < 3; ++pass) {
    const char* prefix = "L";
    // The old block goes before the new one is built, so a load that fails early leaves the record
    // with no schema at all rather than the previous one.
    if (r->schema != nullptr) {
      FreeSchemaRules(r);
      prefix = "Rel";
    }
    tDirHeader* header = r->Dir();
    if (dbg >= 4)
      ZQprintf("%soading %d schema/%d rules for (%u,%lu,%#s)\n", prefix, int(header->SchemaColumns()),
               int(header->RuleCount()), unsigned(r->link.link.volume), uint32_t(r->link.link.dirID),
               r->link.link.name);
    // The header counts are only a starting guess; capping them bounds the allocation whatever the
    // header says.
    const int32_t columns = std::min<int32_t>(header->SchemaColumns(), kMaxSchemaColumns);
    const int32_t rules = std::min<int32_t>(header->RuleCount(), kMaxSchemaRules);
    const size_t schemaAt = sizeof(tSchemaBlock);
    // The columns may end at any offset, and the rules head is used in place through a cast, so
    // its start is aligned.
    const size_t rulesAt = Align8(schemaAt + sizeof(tTableHead) + size_t(columns) * sizeof(tListSchema));
    const size_t size = rulesAt + sizeof(tRulesHead) + size_t(rules) * sizeof(tListRule);
    block = static_cast<uint8_t*>(std::calloc(1, size));
    if (block == nullptr) {
      error = kStoreNoMemory;
      step = "allocating";
      break;
    }
    auto* head = reinterpret_cast<tSchemaBlock*>(block);
    head->rulesOffset = int32_t(rulesAt);
    head->size = int32_t(size);
    auto* schema = reinterpret_cast<tTableHead*>(block + schemaAt);
    auto* ruleTable = reinterpret_cast<tRulesHead*>(block + rulesAt);
    schema->capacity = columns;
    ruleTable->capacity = rules;
    int32_t start = 0;
    int32_t length = 0;
    error = FormSpan(container, &start, &length);
    if (error == 0)
      error = ProcessForm(nullptr, -1, container, schema, ListSchemaTemplate, ruleTable,
                          ListRulesTemplate, length, start);
    if (error != 0) break;
    bool retry = false;
    // A count above the capacity tells how many entries the data hold. Below the cap this asks for
    // another pass; at the cap the table is cut to its first entries and the error is kept, yet
    // the cut tables are still hung on the record below.
    if (schema->count > schema->capacity) {
      if (schema->capacity < kMaxSchemaColumns) {
        // The next pass takes its capacity from the header, so the wanted number goes there,
        // limited to what 16 bits can hold.
        header->SetU16(694, uint16_t(std::min<int32_t>(schema->count, 0xFFFF)));
        retry = true;
      } else {
        schema->count = kMaxSchemaColumns;
        error = kStoreTooSmall;
        step = "Too many schema cols";
      }
    }
    if (ruleTable->count > ruleTable->capacity) {
      if (ruleTable->capacity < kMaxSchemaRules) {
        header->SetU16(690, uint16_t(std::min<int32_t>(ruleTable->count, 0xFFFF)));
        retry = true;
      } else {
        ruleTable->count = kMaxSchemaRules;
        error = kStoreTooSmall;
        step = "Too many rules";
      }
    }
    // Only the first two passes may start over; the third accepts what it has. An error set by the
    // other table is cleared here because the next pass finds it again.
    if (retry && pass < 2) {
      if (dbg >= 4)
        ZQprintf("Reallocating dynamic rules/schema tables %d rules %d schemacols\n",
                 int(header->RuleCount()), int(header->SchemaColumns()));
      // The header's counts were raised, so the record has to be marked as changed.
      r->dirty |= 1;
      std::free(block);
      block = nullptr;
      error = 0;
      continue;
    }
    // After a last pass without a retry a count can still exceed its capacity, and the loops below
    // walk up to the count.
    schema->count = std::min(schema->count, schema->capacity);
    ruleTable->count = std::min(ruleTable->count, ruleTable->capacity);
    if (dbg >= 4) {
      ZQprintf("Schema for %#s\n", r->link.link.name);
      for (int32_t i = 0; i < schema->count; ++i) {
        const tListSchema& c = SchemaColumns(schema)[i];
        ZQprintf("%#s f=%d w=%d\n", c.title, int(c.fieldID), int(c.width));
      }
      ZQprintf("Rules for %#s\n", r->link.link.name);
      for (int32_t i = 0; i < ruleTable->count; ++i) {
        const tListRule& rule = Rules(ruleTable)[i];
        ZQprintf("#=%d Ev=%d Co=%d Cn=%d Cs=%#s\n", int(rule.f13852), int(rule.f13801),
                 int(rule.f13810), int(rule.f13806), rule.s13822);
      }
    }
    if (schema->count > 0 || ruleTable->count > 0) {
      // Ownership passes to the record. The local pointer is cleared afterwards, or the common
      // release at the end would free the block the record now holds.
      r->schema = block;
      r->schemaSize = int32_t(size);
    } else {
      // With neither columns nor rules no block is kept, and the header's flag byte is cleared to
      // match.
      header->bytes[kDirRulesFlag] = 0;
      std::free(block);
    }
    block = nullptr;
    break;
  }
  std::free(block);
  if (error != 0)
    ReportErr(error, "ProcessSchemaRules-%s %#s (%d,%ld)", step, r->link.link.name,
              int(r->link.link.volume), r->link.link.dirID);
  return error;
}

// One shared bit in attributes is enough for a match, so passing 0 never matches. The search goes
// on past a column with the right field but the wrong bits, since a later column may repeat the
// field.
int InSoftListSchema(const tTableHead* schema, uint16_t fieldID, int16_t attributes) {
  if (schema == nullptr) return 0;
  const int32_t count = std::min(schema->count, schema->capacity);
  for (int32_t i = 0; i < count; ++i) {
    const tListSchema& column = SchemaColumns(schema)[i];
    if (uint16_t(column.fieldID) == fieldID && (column.attributes & attributes) != 0) return 1;
  }
  return 0;
}

// ---- Item soft data ----

namespace {

// The lengths of an item's soft data, bounded by the area.
void SoftLengths(const tItemRec& item, uint32_t* client, uint32_t* server) {
  *client = std::min(item.ClientLength(), kSoftDataRoom);
  *server = std::min(item.ServerLength(), kSoftDataRoom - *client);
}

}  // namespace

// Takes only the server part, which starts where the client part ends. Call it before changing the
// client length, because that length locates the server data.
void SaveItemSData(const tItemRec& item, tItemSDataSaveBuf* save) {
  uint32_t client = 0;
  uint32_t server = 0;
  SoftLengths(item, &client, &server);
  save->length = int32_t(server);
  std::memcpy(save->bytes, item.SoftData() + client, server);
}

// Appends the saved bytes behind whatever the item holds now, so callers first set the server
// length to 0 or the data would be there twice. With client 40, server 0 and 12 saved bytes, they
// land at 40 to 51. If they do not fit, the item is left as it is.
void RestoreItemSData(tItemRec* item, const tItemSDataSaveBuf& save) {
  uint32_t client = 0;
  uint32_t server = 0;
  SoftLengths(*item, &client, &server);
  const uint32_t saved = uint32_t(std::clamp<int32_t>(save.length, 0, int32_t(kSoftDataRoom)));
  if (client + server + saved > kSoftDataRoom) return;
  std::memcpy(item->SoftData() + client + server, save.bytes, saved);
  item->SetServerLength(server + saved);
}

void ClearItemCData(tItemRec* item) {
  uint32_t client = 0;
  uint32_t server = 0;
  SoftLengths(*item, &client, &server);
  // The server part slides down to the start of the area; source and destination can overlap,
  // hence memmove. The lengths are changed only after the move, as the old client length tells
  // where the server part was.
  std::memmove(item->SoftData(), item->SoftData() + client, server);
  item->SetClientLength(0);
  item->SetServerLength(server);
}

// Picks each part from the source or the target independently. With target parts of 30 and 10
// bytes and source parts of 50 and 20, copying only the client part gives 50 bytes from the source
// followed by the target's own 10.
void CopyItemData(tItemRec* target, const tItemRec& source, int32_t copyClient, int32_t copyServer) {
  uint32_t sourceClient = 0;
  uint32_t sourceServer = 0;
  SoftLengths(source, &sourceClient, &sourceServer);
  uint32_t targetClient = 0;
  uint32_t targetServer = 0;
  SoftLengths(*target, &targetClient, &targetServer);
  // The result is put together aside because a new client length shifts the server part, and
  // writing straight into the target could overwrite server bytes not yet read.
  uint8_t area[kSoftDataRoom];
  uint32_t client = targetClient;
  if (copyClient != 0) {
    std::memcpy(area, source.SoftData(), sourceClient);
    client = sourceClient;
  } else {
    std::memcpy(area, target->SoftData(), targetClient);
  }
  const uint8_t* server = copyServer != 0 ? source.SoftData() + sourceClient
                                          : target->SoftData() + targetClient;
  uint32_t serverLength = copyServer != 0 ? sourceServer : targetServer;
  // When both parts do not fit together the client part wins and the server part is dropped whole,
  // never cut in the middle.
  if (client + serverLength > kSoftDataRoom) serverLength = 0;
  std::memcpy(area + client, server, serverLength);
  std::memcpy(target->SoftData(), area, client + serverLength);
  target->SetClientLength(client);
  target->SetServerLength(serverLength);
  if (copyServer != 0) target->SetFlags(source.Flags());
}

// Rebuilds the item's client soft data from the document, one record for each column marked
// kSchemaCopyFromDoc that yields a value. The old client data are discarded even if no column is
// marked; without a loaded schema the item is untouched.
int PropagateParentData(tOCB* document, tItemRec* item, tOCB* container) {
  const tTableHead* schema = LoadedSchema(container != nullptr ? container->ofr : nullptr);
  if (schema == nullptr || schema->count <= 0) return 0;
  tItemSDataSaveBuf saved;
  // The field copies below write from the start of the area and may run over the server part, so
  // this copy is what brings it back.
  SaveItemSData(*item, &saved);
  item->SetClientLength(0);
  item->SetServerLength(0);
  bool loaded = false;
  int32_t used = 0;
  const int32_t count = std::min(schema->count, schema->capacity);
  for (int32_t i = 0; i < count; ++i) {
    const tListSchema& column = SchemaColumns(schema)[i];
    if ((column.attributes & kSchemaCopyFromDoc) == 0) continue;
    // The document's data are loaded only once a marked column needs them. If that fails, the
    // server part is restored, but the client part stays empty.
    if (!loaded) {
      const int error = LoadObjData(document);
      if (error != 0) {
        RestoreItemSData(item, saved);
        return error;
      }
      loaded = true;
    }
    // The used count carries on from column to column, so records are packed one after another. A
    // field that fails is reported and skipped; it does not stop the others or change the result
    // of 0.
    const int error = CopyFormRec(uint16_t(column.fieldID), document, item->SoftData(), &used,
                                  int32_t(kSoftDataRoom), column.width,
                                  kCopyAbsentOK | kCopyDropEmpty | kCopyTranslate);
    if (error != 0)
      ReportErr(error, "Schema: Could not propagate Item '%#s' field %d into obj '%#s' [%d]",
                item->Name(), int(column.fieldID), document->name, error);
  }
  item->SetClientLength(uint32_t(used));
  RestoreItemSData(item, saved);
  return 0;
}

// ---- Widening item records ----

uint32_t NextItemDataSize(uint32_t size) {
  // Rounds a wanted length up to one of three record widths: 0 to 72 give 72, 73 gives 200, 201
  // gives 328. From 329 on the answer is 0, which WidenToHold turns into kStoreTooSmall.
  for (uint32_t width : {72u, 200u, 328u})
    if (size <= width) return width;
  return 0;
}

// Rewrites all item records of a container with a larger soft data area. Widths only grow: an
// equal or smaller one returns 0 at once without taking the lock.
int SetContainerItemWidth(_OFR* record, uint32_t width) {
  if (record == nullptr) return kStoreBadRecord;
  tDirHeader* header = record->Dir();
  if (!ObjHasProp(record->objType, kPropContainer)) return kStoreBadType;
  const uint32_t oldWidth = header->ItemWidth();
  if (width <= oldWidth) return 0;
  if (width > kSoftDataRoom) return kStoreTooSmall;
  // Every record changes its position in the file, so the exclusive lock is held from the count of
  // the items until the change has been ended or undone.
  if (WaitLockExclusive(record, 1) == 0) return kStoreNoLock;
  int32_t n = 0;
  int error = ItemCount(record, &n);
  const uint32_t oldSize = kItemFixedSize + oldWidth;
  const uint32_t newSize = kItemFixedSize + width;
  const int64_t itemsAt = header->ItemsStart();
  if (dbg >= 4)
    ZQprintf("SetContainerItemWidth from %ld to %ld (%d items)\n", oldSize, newSize, int(n));
  uint8_t* buffer = nullptr;
  // Object offsets are passed as 32-bit numbers, so the end of the widened records is worked out
  // in 64 bits and refused if it lies beyond that range.
  if (error == 0 && itemsAt + int64_t(n) * newSize > INT32_MAX) error = kStoreDamaged;
  if (error == 0) {
    // The extra byte keeps the request above zero for an empty container, where a null result
    // could otherwise be taken for lack of memory.
    buffer = static_cast<uint8_t*>(std::calloc(size_t(n) * newSize + 1, 1));
    if (buffer == nullptr) error = kStoreNoMemory;
  }
  if (error == 0 && n > 0) error = ObjRead(record, int32_t(itemsAt), int32_t(n * oldSize), buffer);
  if (error == 0) {
    // Spreads the packed old records in place, last first. With sizes 100 and 150, record 1 moves
    // to 150 to 249, which covers the start of record 2 at 200; going backward, record 2 has
    // already moved to 300.
    for (int32_t i = n - 1; i >= 0; --i) {
      std::memmove(buffer + size_t(i) * newSize, buffer + size_t(i) * oldSize, oldSize);
      std::memset(buffer + size_t(i) * newSize + oldSize, 0, newSize - oldSize);
    }
    // The records and the header are written in two steps: a crash between them is undone.
    error = BeginObjChange(record, {{0, INT64_MAX}});
    if (error == 0) {
      ZQFileWriteStep();
      if (n > 0) error = ObjWrite(record, int32_t(itemsAt), int32_t(n * newSize), buffer);
      if (error == 0) {
        // The header takes the new width only after the records are written, as the width tells
        // readers how far apart the records lie.
        header->SetItemWidth(width);
        ZQFileWriteStep();
        error = ObjWrite(record, 0, int32_t(kDirHeaderSize), header->bytes);
      }
      if (error == 0) {
        ZQFileWriteStep();
        error = EndObjChange(record);
      } else {
        // The undo restores the file, so the header in memory must return to the old width as well
        // or it would no longer describe the records.
        header->SetItemWidth(oldWidth);
        (void)UndoObjChange(record);
      }
    }
  }
  std::free(buffer);
  WaitUnlockExclusive(record);
  if (error != 0) ReportErr(error, "SetContainerItemWidth");
  return error;
}

namespace {

int WidenToHold(_OFR* record, uint32_t length) {
  const uint32_t width = NextItemDataSize(length);
  return width == 0 ? int(kStoreTooSmall) : SetContainerItemWidth(record, width);
}

}  // namespace

// Hands WidenToHold to the store as its widening callback. The store asks with a needed length,
// and the rounding to a record width happens here.
void InstallItemWidening() { SetStoreWidenItems(&WidenToHold); }

// ---- Single fields ----

int StuffStringField(tOCB* ocb, uint16_t fieldID, int32_t index, const uint8_t* string) {
  // A field value starts with its two-byte type in big-endian order, then the string with its
  // length byte. A string of 5 characters gives 2 + 1 + 5 = 8 bytes; the longest, 255, exactly
  // fills the buffer.
  uint8_t value[2 + 256];
  ZQPutBE16(value, kFVString);
  std::memcpy(value + 2, string, size_t(string[0]) + 1);
  return PutFormRec(ocb, fieldID, index, value, 3 + string[0]);
}

int StampNumericField(tOCB* ocb, uint16_t fieldID, int32_t /*ignored*/, int32_t number,
                      int16_t valueType) {
  // Both widths of the number lie side by side, and the rows choose one: the long at offset 0 or
  // the short at offset 4. The 4 in narrowRows relies on this member order.
  struct {
    int32_t wide;
    int16_t narrow;
  } value{number, int16_t(number)};
  const tFieldList wideRows[] = {{int16_t(fieldID), kFKLong, kFVLong, 0, 0, 0}, {0, kFKEnd, 0, 0, 0, 0}};
  const tFieldList narrowRows[] = {{int16_t(fieldID), kFKShort, kFVShort, 4, 0, 0}, {0, kFKEnd, 0, 0, 0, 0}};
  // Any type other than kFVLong is written as a short, which keeps just the low 16 bits of the
  // number.
  const tFieldList* rows = valueType == kFVLong ? wideRows : narrowRows;
  const int error = PutFormStruct(ocb, &value, rows, 0);
  if (error != 0) return error;
  ocb->ofr->dirty |= 1;
  // A client that has the object open sees the new value.
  if (ocb->retrStep != 0) return StructToObjDataReply(ocb->clientObjID, 0, 1, &value, rows);
  return 0;
}

// Opens the object for this one write and closes it again on success or failure. An error from the
// write takes precedence over one from the close.
int WriteNumericField(tOCB* parent, int32_t itemNumber, const tOLink& link, uint16_t fieldID,
                      int32_t number, int16_t valueType) {
  // ObjOpen takes a pointer to a link it may change, so it works on a copy of the caller's.
  tOLink target = link;
  tOCB* ocb = nullptr;
  int error = ObjOpen(&target, &ocb, fsReadWrite, 0, 0);
  if (error != 0) return error;
  if (parent != nullptr) {
    LinkOCB(ocb, parent);
    ocb->itemIndex = itemNumber;
  }
  error = StampNumericField(ocb, fieldID, 0, number, valueType);
  if (error == 0) ocb->ofr->dirty |= 1;
  const int closed = CloseObj(ocb, kCloseListNone);
  return error != 0 ? error : closed;
}

// Sets one field in the item's client soft data, replacing a record of that field. The edit is
// made in a separate buffer, so the item is unchanged on any error; a type other than string,
// short or long gives 1017.
int SetItemField(tItemRec* item, uint16_t fieldID, const void* value, int16_t valueType) {
  uint8_t bytes[2 + 256];
  int32_t length = 0;
  ZQPutBE16(bytes, uint16_t(valueType));
  switch (valueType) {
    case kFVString: {
      const auto* string = static_cast<const uint8_t*>(value);
      std::memcpy(bytes + 2, string, size_t(string[0]) + 1);
      length = 3 + string[0];
      break;
    }
    case kFVShort:
      ZQPutBE16(bytes + 2, uint16_t(*static_cast<const int16_t*>(value)));
      length = 4;
      break;
    case kFVLong:
      ZQPutBE32(bytes + 2, uint32_t(*static_cast<const int32_t*>(value)));
      length = 6;
      break;
    default:
      return 1017;
  }
  // The client soft data edited as a run of records; the server soft data stay behind them.
  tItemSDataSaveBuf saved;
  // A client part that grows is copied over the start of the server part. If client 20 becomes 26
  // with 10 server bytes behind it, those move from 20 to 26 by way of this copy.
  SaveItemSData(*item, &saved);
  uint32_t client = 0;
  uint32_t server = 0;
  SoftLengths(*item, &client, &server);
  tSM sm;
  int error = smOpen(int32_t(client), int32_t(kSoftDataRoom), &sm, 0);
  if (error != 0) return error;
  std::memcpy(smBytes(&sm), item->SoftData(), client);
  int32_t runLength = int32_t(client);
  error = smWriteRec(&sm, 0, &runLength, fieldID, 0, length, 0, kRecReplace, bytes);
  // Checked before the item is touched, because RestoreItemSData gives no error when the server
  // part no longer fits.
  if (error == 0 && uint32_t(runLength) + server > kSoftDataRoom) error = kStoreTooSmall;
  if (error == 0) {
    std::memcpy(item->SoftData(), smBytes(&sm), size_t(runLength));
    item->SetClientLength(uint32_t(runLength));
    // RestoreItemSData appends, so the server length must be 0 before it runs.
    item->SetServerLength(0);
    RestoreItemSData(item, saved);
  }
  smClose(&sm);
  return error;
}

// ---- To the session ----

int SendUserSessionFieldData(const void* structure, const tFieldList* rows, int32_t index) {
  // Before login nothing is sent and the caller gets 1010.
  if (sgd == nullptr || sgd->state < kSessLoggedIn) return 1010;
  return StructToObjDataReply(-3, index, 1, structure, rows);
}

// Puts the value in a structure with room for each supported type and points a single row at the
// member wanted. The string may be null, which sends an empty text for a string field.
int SendUserSessionField(uint16_t fieldID, int16_t valueType, int32_t number, const uint8_t* string) {
  struct {
    uint8_t text[256];
    int32_t wide;
    int16_t narrow;
  } value{};
  value.wide = number;
  value.narrow = int16_t(number);
  if (string != nullptr) std::memcpy(value.text, string, size_t(string[0]) + 1);
  // Both rows start as end marks, so an unknown type leaves a table that ends at once.
  tFieldList rows[] = {{int16_t(fieldID), kFKEnd, 0, 0, 0, 0}, {0, kFKEnd, 0, 0, 0, 0}};
  switch (valueType) {
    case kFVString:
      rows[0] = {int16_t(fieldID), kFKPString, kFVString, 0, 255, 0};
      break;
    case kFVShort:
      rows[0] = {int16_t(fieldID), kFKShort, kFVShort, int16_t(offsetof(decltype(value), narrow)), 0, 0};
      break;
    case kFVLong:
      rows[0] = {int16_t(fieldID), kFKLong, kFVLong, int16_t(offsetof(decltype(value), wide)), 0, 0};
      break;
    default:
      break;  // an empty form data reply
  }
  return SendUserSessionFieldData(&value, rows, 0);
}

// The title is a string with a length byte, cut to 63 characters, while the text is plain bytes
// with a separate length, limited to 0 to 255. A null title is sent empty; the text may be null
// only if the length is not positive.
int SendUserSessionAlert(int16_t number, const uint8_t* title, const uint8_t* text, int32_t length) {
  tMessageBoxFields fields;
  const int32_t n = std::clamp<int32_t>(length, 0, 255);
  fields.text[0] = uint8_t(n);
  if (n > 0) std::memcpy(fields.text + 1, text, size_t(n));
  const uint8_t t = title != nullptr ? std::min<uint8_t>(title[0], 63) : 0;
  fields.title[0] = t;
  if (t > 0) std::memcpy(fields.title + 1, title + 1, t);
  fields.number = number;
  return SendUserSessionFieldData(&fields, MessageBoxTemplate, -3);
}

// Removes the records whose field numbers lie from lowest to highest, both included, and lowers
// *formLength by each removed size. If a later record is damaged, earlier removals stand and
// *formLength still agrees with the buffer.
int ClearFieldDataRange(tSM* sm, uint16_t lowest, uint16_t highest, int32_t* formLength,
                        int32_t start) {
  if (smBad(sm) != 0 || start < 0 || *formLength < 0 || int64_t(start) + *formLength > sm->length)
    return kStoreBadBuffer;
  int32_t at = start;
  // Three bytes or fewer are not read as a record and stay where they are.
  while (*formLength - (at - start) > 3) {
    tURecHeader header;
    const int32_t left = *formLength - (at - start);
    const uint32_t headerLength = CopyURecHeader(smBytes(sm) + at, size_t(left), &header);
    // The size is summed in 64 bits so that a huge stored length cannot wrap around and pass the
    // check against the bytes left.
    const uint64_t size = uint64_t(headerLength) + GetURecLen(header);
    if (headerLength == 0 || size > uint64_t(left)) return kStoreDamaged;
    const uint16_t id = GetURecID(header);
    if (id >= lowest && id <= highest) {
      // Writing zero bytes over the record closes the gap. The position does not advance then,
      // because the next record has slid into this place.
      const int error = smWrite(sm, at, 0, int32_t(size), nullptr);
      if (error != 0) return error;
      *formLength -= int32_t(size);
    } else {
      at += int32_t(size);
    }
  }
  return 0;
}

namespace {

// The column block: 13065 and 13165 the largest 32-bit number, 13299 = 1, 13000 the columns.
struct tColumnBlock {
  int32_t f13065;
  int32_t f13165;
  int16_t f13299;
  // A count followed by up to 20 pairs of field number and width, two bytes each, in big-endian
  // order.
  uint8_t columns[2 + 4 * 20];
};
const tFieldList kColumnBlockTemplate[] = {
    {13065, kFKLong, kFVLong, int16_t(offsetof(tColumnBlock, f13065)), 0, 0},
    {13165, kFKLong, kFVLong, int16_t(offsetof(tColumnBlock, f13165)), 0, 0},
    {13299, kFKShort, kFVShort, int16_t(offsetof(tColumnBlock, f13299)), 0, 0},
    {13000, kFKRaw, kFVRaw, int16_t(offsetof(tColumnBlock, columns)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

}  // namespace

// Builds the parts chosen by flags one after another in a single buffer and sends them as one form
// data reply. Without a session or an installed sendObjectData nothing is sent and the result is
// 0.
int GenSendSchema(const tTableHead* schema, const tTableHead* aux, int32_t objectID, int32_t flags) {
  if (sgd == nullptr) return 0;
  uint8_t buffer[kSchemaReplyRoom];
  int32_t total = 0;
  uint8_t* at = buffer;
  if ((flags & kSendSchemaTables) != 0) {
    // Each call returns the next free position and adds to the total, so the room handed to the
    // following call shrinks by what is already used.
    if (schema != nullptr) at = StructToFormBuf(at, schema, ListSchemaTemplate, &total, kSchemaReplyRoom - total);
    if (aux != nullptr) at = StructToFormBuf(at, aux, AuxListSchemaTemplate, &total, kSchemaReplyRoom - total);
  }
  if ((flags & kSendColumnBlock) != 0) {
    tColumnBlock block{};
    block.f13065 = INT32_MAX;
    block.f13165 = INT32_MAX;
    block.f13299 = 1;
    // Limited to 20 because the column block has room for no more; later columns are left out of
    // it.
    const int32_t count = schema != nullptr ? std::clamp(std::min(schema->count, schema->capacity), 0, 20) : 0;
    ZQPutBE16(block.columns, uint16_t(count));
    for (int32_t i = 0; i < count; ++i) {
      // The auxiliary table may be missing or shorter than the schema; columns beyond its end get
      // width 0.
      const int16_t width = aux != nullptr && i < std::min(aux->count, aux->capacity)
                                ? AuxColumns(const_cast<tTableHead*>(aux))[i].displayWidth
                                : 0;
      ZQPutBE16(block.columns + 2 + 4 * i, uint16_t(SchemaColumns(schema)[i].fieldID));
      ZQPutBE16(block.columns + 4 + 4 * i, uint16_t(width));
    }
    // The shared template is constant, so it is copied to set the real length of the column bytes
    // in row 3: 3 columns give 2 + 4 * 3 = 14 bytes.
    tFieldList rows[5];
    std::memcpy(rows, kColumnBlockTemplate, sizeof rows);
    rows[3].length = int16_t(2 + 4 * count);
    at = StructToFormBuf(at, &block, rows, &total, kSchemaReplyRoom - total);
  }
  const tObjServices& services = ObjServices();
  if (services.sendObjectData == nullptr) return 0;
  return services.sendObjectData(objectID, kPartCodeFormData, 0, 1, buffer, total);
}

// Fills one position of both tables, overwriting what was there; a position outside the schema is
// ignored. The count rises to cover the position, so positions skipped on the way count as columns
// too.
void AddColumnToSchema(tTableHead* schema, tTableHead* aux, int32_t column, int16_t fieldID,
                       const uint8_t* title, int16_t aux13201, int16_t aux13207) {
  if (column < 0 || column >= schema->capacity) return;
  tListSchema& entry = SchemaColumns(schema)[column];
  entry.fieldID = fieldID;
  const uint8_t n = title != nullptr ? std::min<uint8_t>(title[0], 31) : 0;
  entry.title[0] = n;
  if (n > 0) std::memcpy(entry.title + 1, title + 1, n);
  schema->count = std::max(schema->count, column + 1);
  if (aux != nullptr && column < aux->capacity) {
    tAuxListSchema& extra = AuxColumns(aux)[column];
    extra.f13201 = aux13201;
    extra.displayWidth = aux13207;
    aux->count = std::max(aux->count, column + 1);
  }
}

// Sends a column block built from the accepted field numbers among the five, closing the gaps:
// 1252, 0, 5004, 0, 0 gives two columns at positions 0 and 1. With none accepted, a block with a
// count of 0 is still sent.
int SendDirSchema(int32_t objectID, const int16_t columns[5]) {
  tTableHead* schema = NewSchemaTable(5);
  tTableHead* aux = NewAuxSchemaTable(5);
  int error = kStoreNoMemory;
  if (schema != nullptr && aux != nullptr) {
    int32_t n = 0;
    for (int i = 0; i < 5; ++i) {
      if (columns[i] == 1252 || columns[i] == 1255 || columns[i] == 5004)
        AddColumnToSchema(schema, aux, n++, columns[i], nullptr, 0, 70);
    }
    error = GenSendSchema(schema, aux, objectID, kSendColumnBlock);
  }
  // Reached on failure as well, where either pointer may be null, which std::free accepts.
  std::free(schema);
  std::free(aux);
  return error;
}
