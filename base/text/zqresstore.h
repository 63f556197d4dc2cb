// The resources compiled into the program: this platform's stand-in for a module's resources.
//
// The build's resource compiler (tools/rescompile) turns resources/*.res into one tZQResStore:
// a string table (string ids 0-65535) and typed resources, each addressed by a module type name
// (upper case, e.g. "CHST", "STR", "NEGSTR#") or an integer type, and by an integer id or a name.
// All bytes live in one blob. Lookups ignore the case of type names and resource names, as the
// module lookups of the original platform did. A store is read-only and lives for the whole run.
#pragma once

#include <cstdint>

struct tZQResStoreString {
  int32_t id;       // string id, ascending through the table
  uint32_t offset;  // into the blob
  uint32_t length;  // bytes, never 0
};

struct tZQResStoreEntry {
  const char* typeName;  // upper-case module type name; null for an integer type
  uint16_t intType;      // integer type when typeName is null
  const char* name;      // upper-case resource name; null when the resource has an id
  uint16_t id;           // integer id (1-65535) when name is null
  uint32_t offset;       // into the blob
  uint32_t length;       // bytes
};

// Entries come in store order: named types (by name) before integer types (ascending), and
// within a type named resources (by name) before ids (ascending).
struct tZQResStore {
  const unsigned char* bytes;
  uint32_t byteCount;
  const tZQResStoreString* strings;  // null when stringCount is 0
  uint32_t stringCount;
  const tZQResStoreEntry* entries;  // null when entryCount is 0
  uint32_t entryCount;
};

// The program's own resources (generated from resources/*.res).
extern const tZQResStore gZQAppResources;

// The integer type under which the platform's string table is enumerated (its blocks of 16).
constexpr uint16_t kZQResStringTableType = 6;

// String id of the store: its bytes and *length, or null (*length 0) when there is no such string.
const unsigned char* ZQResStoreString(const tZQResStore* store, int32_t id, uint32_t* length);

// The resource of a named type (compared ignoring case) with that id, or null.
const tZQResStoreEntry* ZQResStoreFindById(const tZQResStore* store, const char* typeName,
                                           uint16_t id);
// The resource of a named type with that name (both compared ignoring case), or null.
const tZQResStoreEntry* ZQResStoreFindByName(const tZQResStore* store, const char* typeName,
                                             const char* name);
// The first byte of an entry's data.
inline const unsigned char* ZQResStoreData(const tZQResStore* store, const tZQResStoreEntry* e) {
  return store->bytes + e->offset;
}

// One resource type of the store as enumeration reports it: a name, or an integer type.
struct tZQResStoreType {
  const char* typeName;  // null for an integer type
  uint16_t intType;
};

// Walks the store's types in store order, with the string table's integer type 6 among the
// integer types when the store has strings; stops when visit answers false. Answers false when it
// was stopped.
bool ZQResStoreEnumTypes(const tZQResStore* store, bool (*visit)(const tZQResStoreType& type,
                                                                 void* context),
                         void* context);
// Walks the resources of one type in store order: (id, name) with name null for ids. For the
// string table's type the ids are its block numbers (string id / 16 + 1). Stops when visit
// answers false; answers false when it was stopped.
bool ZQResStoreEnumNames(const tZQResStore* store, const tZQResStoreType& type,
                         bool (*visit)(uint16_t id, const char* name, void* context),
                         void* context);
