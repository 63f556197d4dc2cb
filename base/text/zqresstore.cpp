/*
 * Searches and enumerates a resource table without changing it: strings by number, typed entries
 * by type and id or name. Results point into the store itself and are valid only as long as it is.
 * The code relies on the table's order: strings ascending by id for the binary search, and entries
 * of one type side by side, so that a type is visited once.
 */
#include "base/text/zqresstore.h"

#include <algorithm>

namespace {

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = UpperAscii(static_cast<unsigned char>(*a));
    unsigned char y = UpperAscii(static_cast<unsigned char>(*b));
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// A null typeName means the type is known by its number. A named type never equals a numbered one,
// whatever its intType holds.
bool SameType(const tZQResStoreEntry& e, const tZQResStoreType& t) {
  if (t.typeName == nullptr) return e.typeName == nullptr && e.intType == t.intType;
  return e.typeName != nullptr && EqualIgnoringCase(e.typeName, t.typeName);
}

}  // namespace

const unsigned char* ZQResStoreString(const tZQResStore* store, int32_t id, uint32_t* length) {
  *length = 0;
  const tZQResStoreString* begin = store->strings;
  const tZQResStoreString* end = begin + store->stringCount;
  if (begin == nullptr) return nullptr;
  // The search stops at the first id not below the wanted one: with ids 3 and 7, asking for 5
  // lands on 7, which the equality test then rejects.
  const tZQResStoreString* it = std::lower_bound(
      begin, end, id, [](const tZQResStoreString& s, int32_t v) { return s.id < v; });
  if (it == end || it->id != id) return nullptr;
  *length = it->length;
  return store->bytes + it->offset;
}

// Typed lookups walk the entries: a program has a few dozen typed resources, and every answer is
// cached by the resource file above.
const tZQResStoreEntry* ZQResStoreFindById(const tZQResStore* store, const char* typeName,
                                           uint16_t id) {
  for (uint32_t i = 0; i < store->entryCount; ++i) {
    const tZQResStoreEntry& e = store->entries[i];
    // Entries with a name are passed over even when their id matches, and so are integer types.
    if (e.name == nullptr && e.id == id && e.typeName != nullptr &&
        EqualIgnoringCase(e.typeName, typeName))
      return &e;
  }
  return nullptr;
}

const tZQResStoreEntry* ZQResStoreFindByName(const tZQResStore* store, const char* typeName,
                                             const char* name) {
  for (uint32_t i = 0; i < store->entryCount; ++i) {
    const tZQResStoreEntry& e = store->entries[i];
    if (e.name != nullptr && e.typeName != nullptr && EqualIgnoringCase(e.name, name) &&
        EqualIgnoringCase(e.typeName, typeName))
      return &e;
  }
  return nullptr;
}

bool ZQResStoreEnumTypes(const tZQResStore* store,
                         bool (*visit)(const tZQResStoreType& type, void* context),
                         void* context) {
  bool stringsPending = store->stringCount > 0;
  const tZQResStoreEntry* previous = nullptr;
  for (uint32_t i = 0; i < store->entryCount; ++i) {
    const tZQResStoreEntry& e = store->entries[i];
    tZQResStoreType type{e.typeName, e.intType};
    if (previous != nullptr && SameType(*previous, type)) continue;
    previous = &e;
    // The string table's integer type takes its place among the integer types.
    if (stringsPending && e.typeName == nullptr && e.intType >= kZQResStringTableType) {
      stringsPending = false;
      if (!visit(tZQResStoreType{nullptr, kZQResStringTableType}, context)) return false;
      // An entry of this same type was just reported through the string table and must not be
      // reported twice.
      if (e.intType == kZQResStringTableType) continue;
    }
    if (!visit(type, context)) return false;
  }
  // Still pending when no integer type lies at or above the string table's, for example in a store
  // with strings only.
  if (stringsPending && !visit(tZQResStoreType{nullptr, kZQResStringTableType}, context))
    return false;
  return true;
}

bool ZQResStoreEnumNames(const tZQResStore* store, const tZQResStoreType& type,
                         bool (*visit)(uint16_t id, const char* name, void* context),
                         void* context) {
  if (type.typeName == nullptr && type.intType == kZQResStringTableType) {
    int32_t lastBlock = -1;
    for (uint32_t i = 0; i < store->stringCount; ++i) {
      int32_t block = store->strings[i].id / 16 + 1;
      // Ascending ids keep a block's strings together, so comparing with the last block is enough:
      // ids 5, 6 and 20 give blocks 1, 1 and 2, and visit runs for 1 and 2.
      if (block == lastBlock) continue;
      lastBlock = block;
      if (!visit(static_cast<uint16_t>(block), nullptr, context)) return false;
    }
  }
  for (uint32_t i = 0; i < store->entryCount; ++i) {
    const tZQResStoreEntry& e = store->entries[i];
    if (!SameType(e, type)) continue;
    // A named entry is reported with id 0, so the visitor tells the two kinds apart by whether
    // name is null.
    if (!visit(e.name == nullptr ? e.id : 0, e.name, context)) return false;
  }
  return true;
}
