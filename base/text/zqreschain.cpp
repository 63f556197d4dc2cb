/*
 * Passes each resource request along a row of resource-file slots in a fixed order. Lookups,
 * release and load stop at the first slot that succeeds, while enumeration and purge visit every
 * occupied slot they cover. The slot tables hold the addresses of the global pointers, so a file
 * put into a slot later takes part at once, and a null slot is skipped. ZQInitResourceChain binds
 * the program's own resources before asking the chain for the language file's path.
 */
#include "base/text/zqreschain.h"

#include <cstring>

#include "base/text/zqresource.h"

CResFile* gpResMem = nullptr;
CResFile* gpResFile = nullptr;
CResFile* gpResRFFile = nullptr;
CResFile* gpPrefsFile = nullptr;
CResFile* gpLangFile = nullptr;

CWinResFile gAppResFile;
// In the chain from the start: the program's strings are compiled in, so they answer as soon as
// static construction is over (the shell reads its INI name before the chain is initialised).
CResFile* gpAppResFile = &gAppResFile;

namespace {

// Slots asked by the typed lookups and sizes.
CResFile** const kTypedSlots[] = {&gpResMem, &gpResFile, &gpResRFFile, &gpPrefsFile, &gpLangFile,
                                  &gpAppResFile};
// Slots asked by the string, enumeration, release, purge and load operations.
CResFile** const kStringSlots[] = {&gpResMem, &gpResFile, &gpPrefsFile, &gpLangFile,
                                   &gpAppResFile};

struct EnumContext {
  tZQEnumRezCallback callback;
  void* user;
  int32_t calls;
};

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

void ZQInitResourceChain(void* instance) {
  gAppResFile.IByInstance(instance);
  gpAppResFile = &gAppResFile;
  Str255 path;
  ZQGetIndString(path, 161, 7, 255);
  if (path[0] != 0) {
    char cpath[256];
    // The length byte is at most 255, so the text and its terminator fit the 256 bytes.
    std::memcpy(cpath, path + 1, path[0]);
    cpath[path[0]] = '\0';
    gpLangFile = OpenRezFile(cpath);
  }
}

ZQHandle ZQGetResource(ResType type, int16_t id) {
  for (CResFile** slot : kTypedSlots)
    if (*slot != nullptr)
      if (ZQHandle h = (*slot)->GetResource(type, id)) return h;
  return 0;
}

ZQHandle ZQGetNamedResource(ResType type, ConstStringPtr name) {
  for (CResFile** slot : kTypedSlots)
    if (*slot != nullptr)
      if (ZQHandle h = (*slot)->GetNamedResource(type, name)) return h;
  return 0;
}

ZQHandle ZQGetDetachedResource(ResType type, int16_t id) {
  for (CResFile** slot : kTypedSlots)
    if (*slot != nullptr)
      if (ZQHandle h = (*slot)->GetDetachedResource(type, id)) return h;
  return 0;
}

ZQHandle ZQGetDetachedNamedResource(ResType type, ConstStringPtr name) {
  for (CResFile** slot : kTypedSlots)
    if (*slot != nullptr)
      if (ZQHandle h = (*slot)->GetDetachedNamedResource(type, name)) return h;
  return 0;
}

int32_t ZQGetResourceSize(ResType type, int16_t id) {
  for (CResFile** slot : kTypedSlots) {
    if (*slot == nullptr) continue;
    // Here 0 is a valid size and a negative answer means absent, unlike the handle lookups, where
    // 0 means not found.
    int32_t size = (*slot)->GetResourceSize(type, id);
    if (size >= 0) return size;
  }
  return -1;
}

tEnumRezReturnCode StubEnumRezCallback(ResType type, int16_t id, ConstStringPtr name,
                                       uint16_t nameCharset, void* context) {
  EnumContext* walk = static_cast<EnumContext*>(context);
  // Counted before the user's callback runs, so a call that answers stop is included.
  ++walk->calls;
  return walk->callback(type, name, nameCharset, id, walk->user);
}

int32_t ZQEnumResources(ResType type, tZQEnumRezCallback callback, void* user) {
  if (callback == nullptr) return 0;
  // One record serves all slots, so the count runs on: a stop at the first resource of one slot
  // and a full walk of two in the next give 1 + 2 = 3.
  EnumContext walk{callback, user, 0};
  // Every occupied slot is walked; a stop from the callback ends only that slot's walk.
  for (CResFile** slot : kStringSlots)
    if (*slot != nullptr) (void)(*slot)->EnumResources(type, StubEnumRezCallback, &walk);
  return walk.calls;
}

void ZQReleaseResource(ZQHandle* handle) {
  if (handle == nullptr) return;
  // The walk ends at the first success, because *handle has then been cleared and must not reach
  // another slot.
  for (CResFile** slot : kStringSlots)
    if (*slot != nullptr && (*slot)->ReleaseAResource(handle) == 0) return;
}

void ZQPurgeResources() {
  for (CResFile** slot : kStringSlots)
    if (*slot != nullptr) (*slot)->PurgeAllResources();
}

int ZQLoadResource(ZQHandle handle) {
  for (CResFile** slot : kStringSlots)
    if (*slot != nullptr && (*slot)->LoadAResource(handle) == 0) return 1;
  return 0;
}

int ZQResTypeEqual(ResType a, ResType b) {
  // Compares the four characters one byte at a time. Only a to z are folded, so "STR " equals "str
  // ", while other bytes must match exactly.
  for (int shift = 0; shift < 32; shift += 8)
    if (UpperAscii(uint8_t(a >> shift)) != UpperAscii(uint8_t(b >> shift))) return 0;
  return 1;
}
