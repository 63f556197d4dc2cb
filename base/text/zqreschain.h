// The resource chain: six resource-file slots asked in a fixed order; the first slot that has a
// resource answers. Every typed resource, string list and single string of the system is looked
// up through it.
//
// Slots, in the order asked (each a CResFile pointer or null):
//   gpResMem, gpResFile, gpResRFFile, gpPrefsFile, gpLangFile, gpAppResFile.
// gpResRFFile is asked only by the typed lookups and ZQGetResourceSize; the string, enumeration,
// release, purge and load operations ask the other five. gpAppResFile points at gAppResFile, the
// program's own resources, from the start (the store is compiled into the program, so there is
// nothing to wait for); ZQInitResourceChain binds it to the module instance and adds the language
// file. The slots are written only during start-up; resource files in them live until the end.
//
// Handles from ZQGetResource / ZQGetNamedResource belong to the resource file that produced them
// (the caller must not dispose them; ZQReleaseResource frees them where that file allows); the
// Detached lookups hand a new handle to the caller.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "base/text/cresfile.h"
#include "base/text/cwinresfile.h"
#include "base/text/zqrestypes.h"

extern CResFile* gpResMem;
extern CResFile* gpResFile;
extern CResFile* gpResRFFile;
extern CResFile* gpPrefsFile;
extern CResFile* gpLangFile;
extern CResFile* gpAppResFile;

// The program's own resources (the last slot).
extern CWinResFile gAppResFile;

// Binds gAppResFile to the module instance and puts it in the last slot; then, when string list
// 161 item 7 names a language resource file (it is absent from this program's strings), opens it
// with OpenRezFile into gpLangFile. Called once at start-up.
void ZQInitResourceChain(void* instance);

// The handle of the first slot (all six) that has the resource, else 0; owned by that slot.
ZQHandle ZQGetResource(ResType type, int16_t id);
// The same looked up by name (a length-prefixed string).
ZQHandle ZQGetNamedResource(ResType type, ConstStringPtr name);
// A handle the caller owns, from the first slot (all six) that has the resource, else 0.
ZQHandle ZQGetDetachedResource(ResType type, int16_t id);
ZQHandle ZQGetDetachedNamedResource(ResType type, ConstStringPtr name);
// The size from the first slot (all six) whose answer is 0 or more, else -1.
int32_t ZQGetResourceSize(ResType type, int16_t id);

// Callback of ZQEnumResources: (type, name as a length-prefixed string, character set of the
// name, id, user) -> kEnumRezStop ends the walk of the current slot only.
using tZQEnumRezCallback = tEnumRezReturnCode (*)(ResType type, ConstStringPtr name,
                                                  uint16_t nameCharset, int16_t id, void* user);
// Enumerates the resources of type (every type for 0) in every occupied slot of the five in turn;
// answers the number of callback calls made over all slots.
int32_t ZQEnumResources(ResType type, tZQEnumRezCallback callback, void* user);
// The slots' callback adapter: reorders the arguments for the user's callback, counts the call
// and passes the user's answer on. context is the walk of ZQEnumResources.
tEnumRezReturnCode StubEnumRezCallback(ResType type, int16_t id, ConstStringPtr name,
                                       uint16_t nameCharset, void* context);

// Asks the five slots in turn to release *handle; the first that answers 0 has freed it and set
// *handle to 0. A handle no slot owns is left as it is.
void ZQReleaseResource(ZQHandle* handle);
// Purges every slot (of the five).
void ZQPurgeResources();
// 1 when one of the five slots refilled the purged handle (its LoadAResource answered 0), else 0.
int ZQLoadResource(ZQHandle handle);
// 1 when the two codes are equal ignoring the case of each character, else 0.
int ZQResTypeEqual(ResType a, ResType b);

// A new resource-fork file opened read-only on the NUL-terminated path, or null when it cannot be
// opened (missing, not a resource-fork file, damaged, no memory) or before an opener is
// installed; the error is not passed on. The caller owns the result.
CResFile* OpenRezFile(const char* path);
// Installs what OpenRezFile calls (the file layer's ZQOpenRezFileByPath); null removes it.
using tZQRezFileOpener = CResFile* (*)(const char* path);
void ZQSetRezFileOpener(tZQRezFileOpener opener);

// What resource files need of the file layer, which lies above this library and registers it
// when it loads. Every member may be null (no file layer).
struct tZQResFileLayer {
  // CFile::Exists: non-zero when the object's file exists.
  int32_t (*exists)(CFile* file);
};
void ZQSetResFileLayer(const tZQResFileLayer& layer);
const tZQResFileLayer& ZQGetResFileLayer();
