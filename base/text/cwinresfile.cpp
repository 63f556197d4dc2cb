#include "base/text/cwinresfile.h"

#include "base/text/zqreschain.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqrestranslate.h"

// One cached resource. Kept in a relocatable handle and copied as plain bytes when it grows.
struct CWinResFile::CacheEntry {
  ResType type;
  int32_t id;       // 0 for a named lookup
  char* name;       // ZQNewPtr copy of the name of a named lookup, else null
  ZQHandle handle;  // owned by the cache
};

namespace {

constexpr int32_t kCacheStep = 32;     // the cache grows by this many entries
constexpr int kMaxNameChars = 79;      // characters of a name used by named lookups

// Module type name of a code and id, and the id to look up (see the header).
void ModuleTypeName(ResType type, int16_t id, char typeName[8], uint16_t* moduleId) {
  char code[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
  int n = 0;
  if (id < 0) {
    typeName[n++] = 'N';
    typeName[n++] = 'E';
    typeName[n++] = 'G';
    for (char c : code) typeName[n++] = c;
    *moduleId = uint16_t(-int32_t(id));
  } else {
    for (char c : code) typeName[n++] = c;
    if (code[3] == ' ') --n;
    *moduleId = uint16_t(id);
  }
  typeName[n] = '\0';
}

// The first maxChars characters of a length-prefixed name as a C string.
void NameToC(ConstStringPtr name, char out[kMaxNameChars + 1]) {
  int n = name[0] > kMaxNameChars ? kMaxNameChars : name[0];
  std::memcpy(out, name + 1, size_t(n));
  out[n] = '\0';
}

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

ResType UpperCode(ResType code) {
  return (ResType(UpperAscii(uint8_t(code >> 24))) << 24) |
         (ResType(UpperAscii(uint8_t(code >> 16))) << 16) |
         (ResType(UpperAscii(uint8_t(code >> 8))) << 8) | ResType(UpperAscii(uint8_t(code)));
}

// The code under which enumeration reports a module type.
ResType CodeOfType(const tZQResStoreType& t) {
  static constexpr ResType kIntegerTypes[17] = {
      ZQFourCC("????"), ZQFourCC("CURS"), ZQFourCC("BMAP"), ZQFourCC("ICON"), ZQFourCC("MENU"),
      ZQFourCC("DLOG"), ZQFourCC("STRS"), ZQFourCC("FOND"), ZQFourCC("FONT"), ZQFourCC("ACCL"),
      ZQFourCC("RCDt"), ZQFourCC("ERRT"), ZQFourCC("OICN"), ZQFourCC("??13"), ZQFourCC("CICN"),
      ZQFourCC("NTAB"), ZQFourCC("VERS")};
  if (t.typeName == nullptr) return t.intType <= 16 ? kIntegerTypes[t.intType] : kIntegerTypes[0];
  // The first four bytes of the name, most significant first (a shorter name ends in NULs).
  ResType code = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    uint8_t c = ended ? 0 : uint8_t(t.typeName[i]);
    if (c == 0) ended = true;
    code = (code << 8) | c;
  }
  return code;
}

struct EnumWalk {
  const tZQResStore* store;
  ResType wanted;  // upper case; 0 for every type
  tEnumRezCallback callback;
  void* context;
  ResType code;  // of the type being walked
  bool stopped;
};

bool VisitName(uint16_t id, const char* name, void* context) {
  EnumWalk* walk = static_cast<EnumWalk*>(context);
  Str255 pname;
  size_t n = name != nullptr ? std::strlen(name) : 0;
  if (n > 255) n = 255;
  pname[0] = uint8_t(n);
  if (n > 0) std::memcpy(pname + 1, name, n);
  if (walk->callback(walk->code, int16_t(id), pname, ZQResSystemCharset(), walk->context) ==
      kEnumRezStop) {
    walk->stopped = true;
    return false;
  }
  return true;
}

bool VisitType(const tZQResStoreType& type, void* context) {
  EnumWalk* walk = static_cast<EnumWalk*>(context);
  walk->code = CodeOfType(type);
  if (walk->wanted != 0 && UpperCode(walk->code) != walk->wanted) return true;
  ZQResStoreEnumNames(walk->store, type, VisitName, walk);
  return !walk->stopped;
}

}  // namespace

CWinResFile::CWinResFile() { srcCharset_ = kZQModuleCharset; }

CWinResFile::~CWinResFile() { Reset(); }

void CWinResFile::Reset() {
  // A module this object loaded itself would be unloaded here; none ever is on this platform.
  ownsModule_ = 0;
  instance_ = nullptr;
  if (cache_ != 0) {
    CacheEntry* entries = static_cast<CacheEntry*>(ZQLock(cache_, nullptr));
    if (entries != nullptr) {
      for (int32_t i = 0; i < cacheCount_; ++i) {
        ZQDisposePtr(&entries[i].name);
        ZQDispose(&entries[i].handle);
      }
      ZQUnLock(cache_, 0);
    }
    ZQDispose(&cache_);
  }
  cacheCount_ = 0;
}

int16_t CWinResFile::IByInstance(void* instance) {
  Reset();
  instance_ = instance;
  store_ = &gZQAppResources;
  return 0;
}

int16_t CWinResFile::IByStore(const tZQResStore* store) {
  Reset();
  instance_ = const_cast<tZQResStore*>(store);
  store_ = store;
  return 0;
}

void* CWinResFile::GetInstance() { return instance_; }

int16_t CWinResFile::IByFile(CFile** file, int /*readOnly*/) {
  Reset();
  if (file == nullptr || *file == nullptr) return kResErrFileNotFound;
  const tZQResFileLayer& layer = ZQGetResFileLayer();
  if (layer.exists != nullptr && layer.exists(*file) == 0) return kResErrFileNotFound;
  return kResErrCannotOpen;
}

int16_t CWinResFile::CreateFileA(CFile**, ResType, ResType) { return kResErrNotImplemented; }

const tZQResStoreEntry* CWinResFile::FindStored(ResType type, int16_t id, const char* name) const {
  if (store_ == nullptr) return nullptr;
  char typeName[8];
  uint16_t moduleId = 0;
  ModuleTypeName(type, name != nullptr ? 0 : id, typeName, &moduleId);
  if (name != nullptr) return ZQResStoreFindByName(store_, typeName, name);
  return ZQResStoreFindById(store_, typeName, moduleId);
}

ZQHandle CWinResFile::CopyToHandle(const tZQResStoreEntry* entry) const {
  ZQHandle h = 0;
  if (ZQPtrToHandle(ZQResStoreData(store_, entry), &h, entry->length) != 0) return 0;
  return h;
}

ZQHandle CWinResFile::FindCached(ResType type, int16_t id, const char* name) {
  if (cache_ == 0 || cacheCount_ == 0) return 0;
  const CacheEntry* entries = static_cast<const CacheEntry*>(ZQLock(cache_, nullptr));
  if (entries == nullptr) return 0;
  ZQHandle found = 0;
  for (int32_t i = 0; i < cacheCount_ && found == 0; ++i) {
    const CacheEntry& e = entries[i];
    if (e.type != type) continue;
    // A named lookup matches only a cached name, an id lookup only a cached id: an id lookup
    // must never answer a named resource that happens to carry id 0, nor the reverse.
    if (name != nullptr ? (e.name != nullptr && std::strcmp(e.name, name) == 0)
                        : (e.name == nullptr && e.id == id))
      found = e.handle;
  }
  ZQUnLock(cache_, 0);
  return found;
}

ZQHandle CWinResFile::CachedLookup(ResType type, int16_t id, const char* name) {
  ZQHandle h = FindCached(type, id, name);
  if (h != 0) return h;
  const tZQResStoreEntry* stored = FindStored(type, id, name);
  if (stored == nullptr) return 0;
  h = CopyToHandle(stored);
  if (h == 0) return 0;

  char* nameCopy = nullptr;
  if (name != nullptr) {
    nameCopy = static_cast<char*>(ZQNewPtr(uint32_t(std::strlen(name) + 1)));
    if (nameCopy == nullptr) {
      ZQDispose(&h);
      return 0;
    }
    std::strcpy(nameCopy, name);
  }
  // Room for the new entry: the cache grows by 32 entries whenever it is full. When it cannot,
  // the lookup fails as out of memory rather than hand out a handle that nobody owns.
  bool room = true;
  if (cache_ == 0) {
    cache_ = ZQNewHandle(uint32_t(kCacheStep * sizeof(CacheEntry)));
    room = cache_ != 0;
  } else if (uint32_t(cacheCount_) >= ZQGetHandleSize(cache_) / sizeof(CacheEntry)) {
    room = ZQSetHandleSize(cache_, uint32_t((cacheCount_ + kCacheStep) * sizeof(CacheEntry))) == 0;
  }
  CacheEntry* entries = room ? static_cast<CacheEntry*>(ZQLock(cache_, nullptr)) : nullptr;
  if (entries == nullptr) {
    ZQDisposePtr(&nameCopy);
    ZQDispose(&h);
    return 0;
  }
  entries[cacheCount_] = CacheEntry{type, name != nullptr ? 0 : id, nameCopy, h};
  ZQUnLock(cache_, 0);
  ++cacheCount_;
  return h;
}

ZQHandle CWinResFile::GetResource(ResType type, int16_t id) {
  return CachedLookup(type, id, nullptr);
}

ZQHandle CWinResFile::GetNamedResource(ResType type, ConstStringPtr name) {
  char cname[kMaxNameChars + 1];
  NameToC(name, cname);
  return CachedLookup(type, 0, cname);
}

ZQHandle CWinResFile::GetDetachedResource(ResType type, int16_t id) {
  const tZQResStoreEntry* stored = FindStored(type, id, nullptr);
  return stored != nullptr ? CopyToHandle(stored) : 0;
}

ZQHandle CWinResFile::GetDetachedNamedResource(ResType type, ConstStringPtr name) {
  char cname[kMaxNameChars + 1];
  NameToC(name, cname);
  const tZQResStoreEntry* stored = FindStored(type, 0, cname);
  return stored != nullptr ? CopyToHandle(stored) : 0;
}

int32_t CWinResFile::GetResourceSize(ResType type, int16_t id) {
  ZQHandle h = FindCached(type, id, nullptr);
  if (h != 0) return int32_t(ZQGetHandleSize(h));
  const tZQResStoreEntry* stored = FindStored(type, id, nullptr);
  return stored != nullptr ? int32_t(stored->length) : -1;
}

int16_t CWinResFile::EnumResources(ResType type, tEnumRezCallback callback, void* context) {
  if (store_ != nullptr && callback != nullptr) {
    EnumWalk walk{store_, UpperCode(type), callback, context, 0, false};
    ZQResStoreEnumTypes(store_, VisitType, &walk);
  }
  return kResErrNotImplemented;
}

int16_t CWinResFile::EnumTypes(tEnumTypeCallback, void*) { return kResErrNotImplemented; }
int16_t CWinResFile::GetRezName(ResType, int16_t, StringPtr) { return kResErrNotImplemented; }
int16_t CWinResFile::GetRezID(ResType, ConstStringPtr, int16_t*) { return kResErrNotImplemented; }
int16_t CWinResFile::SetRezName(ResType, int16_t, ConstStringPtr) { return kResErrNotImplemented; }
int16_t CWinResFile::RemoveResource(ResType, int16_t) { return kResErrNotImplemented; }
int16_t CWinResFile::ChangedResource(ResType, int16_t) { return kResErrNotImplemented; }
int16_t CWinResFile::AddResource(ZQHandle, ResType, int16_t, ConstStringPtr) {
  return kResErrNotImplemented;
}
int16_t CWinResFile::Commit() { return kResErrNotImplemented; }
int16_t CWinResFile::ReleaseAResource(ZQHandle*) { return kResErrNotImplemented; }
void CWinResFile::PurgeAllResources() {}
int16_t CWinResFile::LoadAResource(ZQHandle) { return kResErrNotImplemented; }

int CWinResFile::GetIndString(StringPtr pstr, int16_t list, int16_t item, int16_t maxLen,
                              uint16_t charset) {
  pstr[0] = 0;
  int32_t limit = maxLen > 255 ? 255 : maxLen;
  // The string table is loaded with room for limit bytes including the terminator, as the
  // platform's string loader did: at most limit - 1 characters. Nothing copied means not found.
  if (limit < 2) return 0;
  uint32_t length = 0;
  const unsigned char* text = ZQResStoreString(&gZQAppResources, 16 * int32_t(list) + item - 1, &length);
  if (text == nullptr) return 0;
  uint32_t n = length < uint32_t(limit - 1) ? length : uint32_t(limit - 1);
  if (ZQResNeedsTranslation(srcCharset_, charset)) {
    const uint32_t room = uint32_t(limit - 1);  // the same at most limit - 1 characters
    pstr[0] = uint8_t(ZQResTranslate(text, n, srcCharset_, pstr + 1, room, charset));
  } else {
    std::memcpy(pstr + 1, text, n);
    pstr[0] = uint8_t(n);
  }
  return 1;
}

int CWinResFile::GetSingleString(char* cstr, int32_t id, int32_t capacity, uint16_t charset) {
  if (capacity < 1) return 0;
  cstr[0] = '\0';
  // Loaded with room for capacity - 1 bytes including the terminator: capacity - 2 characters.
  if (capacity < 3) return 0;
  uint32_t length = 0;
  const unsigned char* text = ZQResStoreString(&gZQAppResources, id, &length);
  if (text == nullptr) return 0;
  uint32_t n = length < uint32_t(capacity - 2) ? length : uint32_t(capacity - 2);
  std::memcpy(cstr, text, n);
  cstr[n] = '\0';
  if (!ZQResNeedsTranslation(srcCharset_, charset)) return 1;

  // The translation may need more room than the source (one byte can become two).
  unsigned char* scratch = static_cast<unsigned char*>(ZQNewPtr(2 * n));
  if (scratch == nullptr) {
    cstr[0] = '\0';
    return 0;
  }
  uint32_t written = ZQResTranslate(reinterpret_cast<const unsigned char*>(cstr), n, srcCharset_,
                                    scratch, 2 * n, charset);
  int found = 0;
  if (written > 0) {
    uint32_t m = written < uint32_t(capacity - 1) ? written : uint32_t(capacity - 1);
    std::memcpy(cstr, scratch, m);
    cstr[m] = '\0';
    found = 1;
  } else {
    cstr[0] = '\0';
  }
  ZQDisposPtr(scratch);
  return found;
}
