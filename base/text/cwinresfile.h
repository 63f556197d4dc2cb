// CWinResFile: the resources compiled into the program (zqresstore.h), served as a resource file.
// This platform has no module resources; the store compiled from resources/*.res answers every
// lookup a module would, with the same types, ids, names and bytes.
//
// A four-character code becomes a module type name: the four characters ("CHST"), a space as
// fourth character dropped ("STR " -> "STR"), and for a negative id "NEG" followed by all four
// characters with the id made positive ('STR#' -5 -> "NEGSTR#" 5). Type names and names are
// compared ignoring case, so "CMap" finds "CMAP".
//
// Typed lookups are cached: the first GetResource / GetNamedResource of a type and id (or name)
// copies the bytes into a new handle, and later lookups answer the same handle. Cached handles
// belong to this object and live until it is reset (rebound) or destroyed; the cache grows in
// steps of 32 entries and existing handles stay valid when it does. String lists and single
// strings are read from the program's own string table (string 16 x list + item - 1) whatever
// store the object is bound to, from the character set 1252.
//
// Editing operations, enumeration of types, names and ids, and release / load of handles answer
// 4110 and change nothing.
#pragma once

#include <cstdint>

#include "base/text/cresfile.h"
#include "base/text/zqresstore.h"

class CWinResFile : public CResFile {
 public:
  // Serves the program's own resources with no instance recorded (as a null instance names the
  // program's own module); source character set 1252. No memory is taken until the first cached
  // lookup, so a static object needs nothing at start.
  CWinResFile();
  ~CWinResFile() override;
  CWinResFile(const CWinResFile&) = delete;
  CWinResFile& operator=(const CWinResFile&) = delete;

  // Resets the object (freeing every cached handle) and binds it to the module `instance`, which
  // it does not own. Every instance of this program names the program's own resources. Answers 0.
  int16_t IByInstance(void* instance);
  // Resets the object and binds it to another store of resources (a stand-in for another module,
  // used by tests); the store must outlive the binding, and GetInstance answers it. Answers 0.
  int16_t IByStore(const tZQResStore* store);
  // The bound module instance (null until IByInstance or IByStore).
  virtual void* GetInstance();

  // Resets the object; answers 4105 when there is no file object or its file does not exist
  // (asked through the file layer, when it is there), otherwise 4111: no module is ever loaded
  // from a file on this platform. The caller keeps its file object.
  int16_t IByFile(CFile** file, int readOnly) override;
  int16_t CreateFileA(CFile** file, ResType fileType, ResType creator) override;
  // Cached lookups (see above); 0 when there is no such resource or no memory. At most 79
  // characters of a name are used.
  ZQHandle GetResource(ResType type, int16_t id) override;
  ZQHandle GetNamedResource(ResType type, ConstStringPtr name) override;
  // A new handle with a copy each time, owned by the caller; 0 when none or no memory.
  ZQHandle GetDetachedResource(ResType type, int16_t id) override;
  ZQHandle GetDetachedNamedResource(ResType type, ConstStringPtr name) override;
  // The cached handle's size, else the stored resource's size, else -1.
  int32_t GetResourceSize(ResType type, int16_t id) override;
  // Calls callback for every resource of every type whose code equals type ignoring case (every
  // type when type is 0), in store order: the code (integer types 1-16 mapped to "CURS", "BMAP",
  // "ICON", "MENU", "DLOG", "STRS", "FOND", "FONT", "ACCL", "RCDt", "ERRT", "OICN", "??13",
  // "CICN", "NTAB", "VERS", other integer types to "????", named types to their first four
  // bytes), the id (0 for a named resource), the name (empty for an id) and the system character
  // set. A callback answer of kEnumRezStop ends the whole walk. Always answers 4110.
  int16_t EnumResources(ResType type, tEnumRezCallback callback, void* context) override;
  int16_t EnumTypes(tEnumTypeCallback callback, void* context) override;
  int16_t GetRezName(ResType type, int16_t id, StringPtr name) override;
  int16_t GetRezID(ResType type, ConstStringPtr name, int16_t* id) override;
  int16_t SetRezName(ResType type, int16_t id, ConstStringPtr name) override;
  int16_t RemoveResource(ResType type, int16_t id) override;
  int16_t ChangedResource(ResType type, int16_t id) override;
  // Answers 4110; the handle stays the caller's.
  int16_t AddResource(ZQHandle handle, ResType type, int16_t id, ConstStringPtr name) override;
  int16_t Commit() override;
  int16_t ReleaseAResource(ZQHandle* handle) override;
  void PurgeAllResources() override;
  int16_t LoadAResource(ZQHandle handle) override;
  // String 16 x list + item - 1 of the program's string table, cut to maxLen - 1 characters
  // (maxLen above 255 counts as 255); 1 when found, else 0 with pstr empty. A string that would
  // be cut to nothing (maxLen 1 or less) counts as not found.
  int GetIndString(StringPtr pstr, int16_t list, int16_t item, int16_t maxLen,
                   uint16_t charset) override;
  // String id of the program's string table into cstr, at most capacity - 2 characters and the
  // NUL; 1 when found, else 0 with cstr empty (nothing written when capacity is below 1). A
  // string cut to nothing (capacity 2 or less) counts as not found.
  int GetSingleString(char* cstr, int32_t id, int32_t capacity, uint16_t charset) override;

  // Number of cached resources (for tests and diagnostics).
  int32_t cacheCount() const { return cacheCount_; }

 private:
  struct CacheEntry;

  void Reset();
  // The stored resource for a code and id, or by name when name is not null.
  const tZQResStoreEntry* FindStored(ResType type, int16_t id, const char* name) const;
  ZQHandle CachedLookup(ResType type, int16_t id, const char* name);
  // The cache entry's handle matching the lookup, or 0.
  ZQHandle FindCached(ResType type, int16_t id, const char* name);
  ZQHandle CopyToHandle(const tZQResStoreEntry* entry) const;

  void* instance_ = nullptr;
  int32_t ownsModule_ = 0;  // never set: no module is loaded from a file here
  ZQHandle cache_ = 0;      // CacheEntry array; allocated at the first cached lookup
  int32_t cacheCount_ = 0;
  const tZQResStore* store_ = &gZQAppResources;
};
