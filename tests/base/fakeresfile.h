// A resource file held in memory for tests of the resource chain: typed resources by code and id
// or name, cached handles it owns (released, purged and loaded on request), counters of the calls
// the chain makes, and helpers that build "STR#" lists and "STR " strings in the resource-fork
// layout so that CResFile's own string readers are exercised.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/mem/zqmem.h"
#include "base/text/cresfile.h"
#include "base/text/zqreschain.h"

class FakeResFile : public CResFile {
 public:
  FakeResFile() = default;
  ~FakeResFile() override {
    for (auto& entry : cache_) ZQDispose(&entry.second);
  }

  void Add(ResType type, int16_t id, const std::string& bytes, const std::string& name = "") {
    resources_[{type, id}] = Resource{bytes, name};
  }
  // "STR#" list: big-endian count, then length-prefixed items.
  void AddList(int16_t list, const std::vector<std::string>& items) {
    std::string bytes;
    bytes.push_back(char(items.size() >> 8));
    bytes.push_back(char(items.size() & 0xFF));
    for (const std::string& item : items) {
      bytes.push_back(char(item.size()));
      bytes += item;
    }
    Add(ZQFourCC("STR#"), list, bytes);
  }

  int purges = 0;

  int16_t IByFile(CFile**, int) override { return kResErrNotImplemented; }
  int16_t CreateFileA(CFile**, ResType, ResType) override { return kResErrNotImplemented; }
  ZQHandle GetResource(ResType type, int16_t id) override {
    auto cached = cache_.find({type, id});
    if (cached != cache_.end()) return cached->second;
    auto it = resources_.find({type, id});
    if (it == resources_.end()) return 0;
    ZQHandle h = Copy(it->second.bytes);
    if (h != 0) cache_[{type, id}] = h;
    return h;
  }
  ZQHandle GetNamedResource(ResType type, ConstStringPtr name) override {
    const Key* key = FindName(type, name);
    return key != nullptr ? GetResource(key->first, key->second) : 0;
  }
  ZQHandle GetDetachedResource(ResType type, int16_t id) override {
    auto it = resources_.find({type, id});
    return it == resources_.end() ? 0 : Copy(it->second.bytes);
  }
  ZQHandle GetDetachedNamedResource(ResType type, ConstStringPtr name) override {
    const Key* key = FindName(type, name);
    return key != nullptr ? GetDetachedResource(key->first, key->second) : 0;
  }
  int32_t GetResourceSize(ResType type, int16_t id) override {
    auto it = resources_.find({type, id});
    return it == resources_.end() ? -1 : int32_t(it->second.bytes.size());
  }
  int16_t EnumResources(ResType type, tEnumRezCallback callback, void* context) override {
    for (auto& [key, res] : resources_) {
      if (type != 0 && key.first != type) continue;
      Str255 name;
      name[0] = uint8_t(res.name.size());
      std::memcpy(name + 1, res.name.data(), res.name.size());
      if (callback(key.first, key.second, name, 1252, context) == kEnumRezStop) break;
    }
    return 0;
  }
  int16_t EnumTypes(tEnumTypeCallback, void*) override { return kResErrNotImplemented; }
  int16_t GetRezName(ResType, int16_t, StringPtr) override { return kResErrNotImplemented; }
  int16_t GetRezID(ResType, ConstStringPtr, int16_t*) override { return kResErrNotImplemented; }
  int16_t SetRezName(ResType, int16_t, ConstStringPtr) override { return kResErrNotImplemented; }
  int16_t RemoveResource(ResType, int16_t) override { return kResErrNotImplemented; }
  int16_t ChangedResource(ResType, int16_t) override { return kResErrNotImplemented; }
  int16_t AddResource(ZQHandle, ResType, int16_t, ConstStringPtr) override {
    return kResErrNotImplemented;
  }
  int16_t Commit() override { return kResErrNotImplemented; }
  int16_t ReleaseAResource(ZQHandle* handle) override {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second != *handle) continue;
      ZQDispose(handle);
      cache_.erase(it);
      return 0;
    }
    return kResErrNotFound;
  }
  void PurgeAllResources() override { ++purges; }
  int16_t LoadAResource(ZQHandle handle) override {
    for (auto& entry : cache_)
      if (entry.second == handle) return 0;
    return kResErrNotFound;
  }

 private:
  using Key = std::pair<ResType, int16_t>;
  struct Resource {
    std::string bytes;
    std::string name;
  };

  static ZQHandle Copy(const std::string& bytes) {
    ZQHandle h = 0;
    return ZQPtrToHandle(bytes.data(), &h, uint32_t(bytes.size())) == 0 ? h : 0;
  }
  const Key* FindName(ResType type, ConstStringPtr name) const {
    std::string wanted(reinterpret_cast<const char*>(name + 1), name[0]);
    for (auto& [key, res] : resources_)
      if (key.first == type && !res.name.empty() && res.name == wanted) return &key;
    return nullptr;
  }

  std::map<Key, Resource> resources_;
  std::map<Key, ZQHandle> cache_;
};

// Saves the six chain slots and empties the first five; restores them when it ends.
class ChainSlots {
 public:
  ChainSlots() {
    for (int i = 0; i < 6; ++i) {
      saved_[i] = *kSlots[i];
      if (i < 5) *kSlots[i] = nullptr;
    }
  }
  ~ChainSlots() {
    for (int i = 0; i < 6; ++i) *kSlots[i] = saved_[i];
  }
  ChainSlots(const ChainSlots&) = delete;
  ChainSlots& operator=(const ChainSlots&) = delete;

 private:
  static inline CResFile** const kSlots[6] = {&gpResMem,    &gpResFile,  &gpResRFFile,
                                              &gpPrefsFile, &gpLangFile, &gpAppResFile};
  CResFile* saved_[6];
};
