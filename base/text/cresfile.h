// CResFile: the abstract interface of every source of resources. Typed resources are addressed
// by a four-character type and a numeric id or a name; string lists and single strings are read
// in a requested character set; writable sources can be edited and saved. The resource chain
// (zqreschain.h) holds CResFile pointers and never needs to know which kind it has.
//
// Handles are the relocatable handles of zqmem.h. A handle from GetResource / GetNamedResource
// stays owned by the resource file (callers must not dispose it); the Detached lookups hand a
// new handle to the caller. Error results are 0 or the codes of zqrestypes.h.
//
// Strings read from a file are translated from its source character set (20000, none, after
// construction) to the requested one unless either is 20000 or they are equal (zqrestranslate.h).
//
// Threads: one caller at a time (the main thread and its tasks); no locks.
#pragma once

#include <cstdint>

#include "base/mem/croot.h"
#include "base/mem/zqtypes.h"
#include "base/text/zqrestypes.h"

class CFile;

class CResFile : public CRoot {
 public:
  CResFile() = default;
  ~CResFile() override = default;

  // Binds the resource file to a file object; on success the resource file takes *file and sets
  // *file to null.
  virtual int16_t IByFile(CFile** file, int readOnly) = 0;
  // Creates a new, empty resource file on *file.
  virtual int16_t CreateFileA(CFile** file, ResType fileType, ResType creator) = 0;
  // The resource's handle, owned by the resource file; 0 when there is none.
  virtual ZQHandle GetResource(ResType type, int16_t id) = 0;
  // The same found by name (a length-prefixed string).
  virtual ZQHandle GetNamedResource(ResType type, ConstStringPtr name) = 0;
  // A new handle holding a copy of the resource, owned by the caller; 0 when there is none.
  virtual ZQHandle GetDetachedResource(ResType type, int16_t id) = 0;
  virtual ZQHandle GetDetachedNamedResource(ResType type, ConstStringPtr name) = 0;
  // The resource's size in bytes, -1 when there is none.
  virtual int32_t GetResourceSize(ResType type, int16_t id) = 0;
  // Calls callback for every resource of type (every type when type is 0).
  virtual int16_t EnumResources(ResType type, tEnumRezCallback callback, void* context) = 0;
  // Calls callback for every resource type.
  virtual int16_t EnumTypes(tEnumTypeCallback callback, void* context) = 0;
  virtual int16_t GetRezName(ResType type, int16_t id, StringPtr name) = 0;
  virtual int16_t GetRezID(ResType type, ConstStringPtr name, int16_t* id) = 0;
  virtual int16_t SetRezName(ResType type, int16_t id, ConstStringPtr name) = 0;
  virtual int16_t RemoveResource(ResType type, int16_t id) = 0;
  // Marks the resource's data as changed.
  virtual int16_t ChangedResource(ResType type, int16_t id) = 0;
  // Adds a resource; the file takes the handle.
  virtual int16_t AddResource(ZQHandle handle, ResType type, int16_t id, ConstStringPtr name) = 0;
  // Writes the changes back.
  virtual int16_t Commit() = 0;
  // Frees a cached resource of this file and sets *handle to 0; an error when it is not this
  // file's.
  virtual int16_t ReleaseAResource(ZQHandle* handle) = 0;
  virtual void PurgeAllResources() = 0;
  // Refills a purged resource handle of this file.
  virtual int16_t LoadAResource(ZQHandle handle) = 0;
  // Non-zero when there are unsaved changes; the base answers 4110.
  virtual int IsChanged();
  // Item `item` of string list `list` into pstr (a length-prefixed string of at most maxLen,
  // itself at most 255, characters) in the character set `charset`; 1 when found, else 0 with
  // pstr empty. The base reads the file's "STR#" resource `list`: a big-endian 16-bit count, then
  // that many length-prefixed strings; items below 1 or above the count are not found.
  virtual int GetIndString(StringPtr pstr, int16_t list, int16_t item, int16_t maxLen,
                           uint16_t charset);
  // String `id` into cstr (capacity bytes including the NUL) in `charset`; 1 when found, else 0
  // with cstr empty (nothing is written when capacity is below 1). The base reads the file's
  // "STR " resource `id`: one length byte, then the text, whose length is the resource's size
  // minus one.
  virtual int GetSingleString(char* cstr, int32_t id, int32_t capacity, uint16_t charset);
  // The module instance the file serves; the base answers null.
  virtual void* GetInstanceHandle();
  // Sets the character set strings of this file are translated from.
  virtual void SetSrcCharset(uint16_t charset);

  uint16_t srcCharset() const { return srcCharset_; }

 protected:
  uint16_t srcCharset_ = 20000;
};
