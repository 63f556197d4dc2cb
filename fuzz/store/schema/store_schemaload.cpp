// Loads untrusted bytes as a container's forms data into its schema and rules tables: the first
// four bytes give the column and rule counts of the container's header, the rest is the forms
// data (edited in memory, so no file is touched). The tables never hold more than their caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/schema/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1 << 18) return 0;
  static _OFR* record = new _OFR;
  static tOCB* ocb = new tOCB;
  record->objType = kObjFolder;
  record->Dir()->SetU16(694, ZQGetBE16(data));
  record->Dir()->SetU16(690, ZQGetBE16(data + 2));
  const int32_t length = int32_t(size - 4);
  if (smOpen(length, length, &record->data, 0) != 0) return 0;
  if (length > 0) std::memcpy(smBytes(&record->data), data + 4, size_t(length));
  ocb->ofr = record;
  ocb->objType = kObjFolder;
  (void)LoadSchemaRules(ocb);
  const tTableHead* schema = LoadedSchema(record);
  const tRulesHead* rules = LoadedRules(record);
  if (schema != nullptr) {
    if (schema->count < 0 || schema->count > schema->capacity || schema->capacity > kMaxSchemaColumns)
      std::abort();
    if (rules->count < 0 || rules->count > rules->capacity || rules->capacity > kMaxSchemaRules)
      std::abort();
    for (int32_t i = 0; i < schema->count; ++i)
      if (SchemaColumns(schema)[i].title[0] > 31) std::abort();
    // The item soft data the schema would copy: the item stays within its area.
    tItemRec item;
    item.SetClientLength(ZQGetBE16(data) % 400);
    item.SetServerLength(ZQGetBE16(data + 2) % 400);
    tItemSDataSaveBuf saved;
    SaveItemSData(item, &saved);
    ClearItemCData(&item);
    RestoreItemSData(&item, saved);
    if (item.ClientLength() + item.ServerLength() > kSoftDataRoom) std::abort();
  }
  FreeSchemaRules(record);
  smClose(&record->data);
  return 0;
}
