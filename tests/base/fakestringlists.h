// For tests: a resource source that knows only the string-list items put into it. Put it in the
// first slot of the resource chain (gpResMem) for a test and restore the slot afterwards.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "base/text/cresfile.h"

// Answers string-list lookups from an in-memory map and gives fixed answers to the other resource
// requests. A test fills items with texts keyed by list and item number, and GetIndString copies
// the matching one out as a length-prefixed string. The remaining overrides touch no state: handle
// lookups answer 0, a size is -1, and calls that would open or change a resource file answer
// kResErrNotImplemented.
class FakeStringLists : public CResFile {
 public:
  std::map<std::pair<int16_t, int16_t>, std::string> items;

  int GetIndString(StringPtr pstr, int16_t list, int16_t item, int16_t maxLen,
                   uint16_t /*charset*/) override {
    // The length byte is cleared before the search, so a missing item returns 0 and leaves an
    // empty string instead of old text.
    pstr[0] = 0;
    const auto found = items.find({list, item});
    if (found == items.end()) return 0;
    // maxLen has to be 0 to 255, because the length goes into the single byte pstr[0]. With maxLen
    // 3, "hello" is stored as 3, 'h', 'e', 'l', so pstr needs maxLen + 1 bytes.
    const size_t n = std::min<size_t>(found->second.size(), static_cast<size_t>(maxLen));
    pstr[0] = static_cast<unsigned char>(n);
    std::memcpy(pstr + 1, found->second.data(), n);
    return 1;
  }

  int16_t IByFile(CFile**, int) override { return kResErrNotImplemented; }
  int16_t CreateFileA(CFile**, ResType, ResType) override { return kResErrNotImplemented; }
  ZQHandle GetResource(ResType, int16_t) override { return 0; }
  ZQHandle GetNamedResource(ResType, ConstStringPtr) override { return 0; }
  ZQHandle GetDetachedResource(ResType, int16_t) override { return 0; }
  ZQHandle GetDetachedNamedResource(ResType, ConstStringPtr) override { return 0; }
  int32_t GetResourceSize(ResType, int16_t) override { return -1; }
  int16_t EnumResources(ResType, tEnumRezCallback, void*) override { return 0; }
  int16_t EnumTypes(tEnumTypeCallback, void*) override { return 0; }
  int16_t GetRezName(ResType, int16_t, StringPtr) override { return kResErrNotFound; }
  int16_t GetRezID(ResType, ConstStringPtr, int16_t*) override { return kResErrNotFound; }
  int16_t SetRezName(ResType, int16_t, ConstStringPtr) override { return kResErrNotImplemented; }
  int16_t RemoveResource(ResType, int16_t) override { return kResErrNotImplemented; }
  int16_t ChangedResource(ResType, int16_t) override { return kResErrNotImplemented; }
  int16_t AddResource(ZQHandle, ResType, int16_t, ConstStringPtr) override {
    return kResErrNotImplemented;
  }
  int16_t Commit() override { return kResErrNotImplemented; }
  int16_t ReleaseAResource(ZQHandle*) override { return kResErrNotFound; }
  void PurgeAllResources() override {}
  int16_t LoadAResource(ZQHandle) override { return kResErrNotFound; }
};
