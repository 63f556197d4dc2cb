/*
 * Loads the database extensions, calls them and shuts them down. DBInitExtensions fills the hook
 * table, sets up the built-in search and the optional monitor, then walks the DBEXT folder, where
 * LoadExtension puts each accepted library into the next slot of DBExtensions. Calls go through
 * DBCall, which runs the entry under a fault handler and stops calling an extension once it has
 * faulted kDBFaultLimit times. Answers and errors come back in the parameter block that
 * DBPrepareBlock clears. gDBMonitorEntry and gDBFacelessAtInitProc have to be set before
 * DBInitExtensions to take part in it.
 */
#include "extensions/host/dbhost.h"

#include <cstring>

#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "extensions/host/dbcallbacks.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "store/treedel/treedel.h"
#include "task/crash/zqexcept.h"
#include "task/zqticks.h"
#include "transport/link/connreq.h"
#include "zqfile/file/zqnative.h"

tDBExtension DBExtensions[kMaxDBExtensions];
int32_t NDBExtensions = 0;
int32_t DBDirID = 0;
tQVServerHooks DBServerHooks;
const int32_t* gDBDebugSwitch = nullptr;
void (*gDBFacelessAtInitProc)(tDBExtension*) = nullptr;
void (*gDBEndPersistentProc)() = nullptr;
tDBEntryProc gDBMonitorEntry = nullptr;

namespace {

// What the fault handler of a call is handed.
struct tDBCallContext {
  tDBExtension* ext;
  tDBParamBlock* block;
};

char Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); }

// Length-prefixed texts equal ignoring the case of ASCII letters.
bool SameName(ConstStringPtr a, ConstStringPtr b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The text ends in the ending (upper case) ignoring case.
bool EndsWithName(ConstStringPtr name, const char* ending) {
  const size_t e = std::strlen(ending);
  if (name[0] < e) return false;
  // Index 0 is the length byte, hence the + 1: with ten characters and ".DLL" the comparison
  // covers bytes 7 to 10.
  for (size_t i = 0; i < e; ++i)
    if (Upper(name[name[0] - e + 1 + i]) != ending[i]) return false;
  return true;
}

// Writes no closing zero and leaves the rest of the target as it was; the callers here pass zeroed
// memory.
void CopyName(ConstStringPtr from, uint8_t to[32]) {
  const uint8_t n = from[0] > 31 ? 31 : from[0];
  to[0] = n;
  std::memcpy(to + 1, from + 1, n);
}

// The extension folder, open while it is walked (-1 otherwise).
int gFolder = -1;

int CallEntry(void* argument) {
  const tDBCallContext* call = static_cast<const tDBCallContext*>(argument);
  call->ext->entry(call->block);
  return 0;
}

int DBCallHandleException(void* argument) {
  const tDBCallContext* call = static_cast<const tDBCallContext*>(argument);
  // Set before the report, so that the report shows this code and not what the extension left
  // behind.
  call->block->rc = kDBNoExtension;
  ReportDBCall(call->ext, call->block);
  ++call->ext->faults;
  if (call->ext->faults >= kDBFaultLimit)
    Report("DB Extension: '%#s' faulted and is called no more.", call->ext->name);
  return 0;
}

// Only the folder itself is looked at: a subfolder's entries are never loaded.
tDirCode OnlyTheFolder(int32_t depth, int32_t entering, int16_t, int32_t, ConstStringPtr, void*,
                       uint32_t) {
  return entering != 0 && depth > 1 ? kDirCodeSkip : kDirCodeScan;
}

// The POSIX path of a name in the extension folder; false when it has none.
bool ExtensionPath(ConstStringPtr name, char* posix, int32_t size) {
  uint8_t native[256] = {0};
  DirIDtoPath(gServerVRef, DBDirID, name, native, 255);
  if (native[0] == 0) return false;
  char text[256];
  PtoCstrcpy(text, native);
  return ZQNativePathToPosix(text, posix, size) == 0;
}

void LoadExtension(int32_t depth, const tFileTreeInfo& info, void*, uint32_t) {
  const tFindResults& entry = info.entry;
  if ((entry.flags & kFindFolder) != 0 || depth > 1 || info.dirID != DBDirID) return;
  if (NDBExtensions >= kMaxDBExtensions) {
    Report("QVS: Max DB extensions reached.");
    return;
  }
  if (!ShouldLoadThisDB(entry.name)) return;
  ZQprintf("Loading DB extension: %#s", entry.name);
  char path[1024];
  if (!ExtensionPath(entry.name, path, int32_t(sizeof path))) {
    ZQprintf(" Could not load %#s, error %d\n", entry.name, 2);
    return;
  }
  tPlatformLibrary library;
  int error = 0;
  char text[256];
  // Opened by its name inside the folder that was checked, not by the whole path again.
  const char* slash = std::strrchr(path, '/');
  const char* leaf = slash != nullptr ? slash + 1 : path;
  switch (PlatformOpenLibraryAt(gFolder, leaf, &library, &error, text, sizeof text)) {
    case tLibraryRefusal::kNone:
      break;
    case tLibraryRefusal::kNotTrusted:
      ZQprintf("\n");
      Report("DB Extension: %#s refused - not the server's own file or writable by others",
             entry.name);
      return;
    case tLibraryRefusal::kNotLoaded:
      ZQprintf(" Could not load %s, error %d\n", path, error);
      if (text[0] != '\0') ZQprintf("  %s\n", text);
      return;
  }
  auto entryProc =
      reinterpret_cast<tDBEntryProc>(PlatformLibraryFunction(library, kDBEntryName));
  // No slot is taken yet, so the library has to be closed here; DBEndExtensions would not find it.
  if (entryProc == nullptr) {
    ZQprintf(" No 'DBEntry' found\n");
    PlatformCloseLibrary(&library);
    return;
  }
  tDBExtension* ext = &DBExtensions[NDBExtensions];
  *ext = tDBExtension{};
  ext->entry = entryProc;
  ext->library = library;
  CopyName(entry.name, ext->name);
  ZQprintf("\n");
  // Counted only after its init call, so FindDBExtension does not find an extension while it
  // starts up. A failed init still uses up the slot.
  DBInitExt(ext);
  ++NDBExtensions;
}

}  // namespace

void DBPrepareBlock(const tDBExtension* ext, uint32_t transID, int16_t selector,
                    tDBParamBlock* block) {
  // Also sets rc to 0, so an extension that leaves rc alone reports success.
  std::memset(block, 0, sizeof *block);
  block->extensionID = ext->id;
  block->transID = transID;
  block->selector = selector;
}

int ShouldLoadThisDB(ConstStringPtr name) {
  // Names of 64 or more characters, and names without a dot, are accepted without a look at their
  // ending.
  if (name[0] >= 64) return 1;
  if (std::memchr(name + 1, '.', name[0]) == nullptr) return 1;
  // The text from the last "." on.
  int dot = name[0];
  while (name[dot] != '.') --dot;
  // "FORMS.DBX" has 9 characters and its dot at 6, so length is 9 - 6 + 1 = 4. "LIB.SO" gives 3
  // and is refused. The loop above ends because memchr has found a dot.
  const int length = name[0] - dot + 1;
  if (length != 4) return 0;
  return EndsWithName(name, ".DLL") || EndsWithName(name, ".DBX") ? 1 : 0;
}

void DBInitExt(tDBExtension* ext) {
  tDBParamBlock block;
  DBPrepareBlock(ext, 0, kDBSelInit, &block);
  block.extensionID = 0;
  block.area.init.hooks = &DBServerHooks;
  block.area.init.protocolVersion = int16_t(gProtocolVersion);
  block.area.init.siteID = SysProfile.siteID;
  // This field goes both ways: the host's version goes in, and what stands there after a
  // successful call is stored as the extension's.
  block.area.init.version = kDBInterfaceVersion;
  CopyName(ext->name, block.area.init.name);
  block.area.init.one = 1;
  DBCall(ext, &block);
  // id, version and flags stay as in the cleared slot, but entry remains set, so later calls still
  // reach the extension.
  if (block.rc != 0) {
    Report("DB Extension: '%#s' Init failed. ID=%d", ext->name, int(block.rc));
    return;
  }
  ext->id = block.extensionID;
  ext->version = block.area.init.version;
  ext->flags = block.area.init.flags;
  if (DBTrace() && (ext->flags & kDBFlagAPI2) != 0) ZQprintf("  [DBAPI 2.0]\n");
  if ((ext->flags & kDBFlagAuthenticator) != 0)
    Report("NOTE: %#s is a login security authenticator. ***", ext->name);
  if ((ext->flags & kDBFlagFacelessAtInit) != 0 && gDBFacelessAtInitProc != nullptr)
    gDBFacelessAtInitProc(ext);
}

void DBCall(tDBExtension* ext, tDBParamBlock* block) {
  if (ext->entry == nullptr || ext->faults >= kDBFaultLimit) {
    block->rc = kDBNoExtension;
    return;
  }
  // Read before the clock starts, so its cost is not measured. 0, the default, turns the slow
  // report off.
  const uint32_t slowest = ZQGetPrivateProfileInt("Debug", "SlowDBMax", 0);
  const uint32_t start = ZQNativeTickCount();
  tDBCallContext context{ext, block};
  (void)ZQTaskCallProtectedP(CallEntry, &context, DBCallHandleException, &context, 1);
  // Unsigned subtraction holds across a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32. Time
  // in which the extension yielded to other tasks counts too.
  const uint32_t elapsed = ZQNativeTickCount() - start;
  if (slowest != 0 && elapsed > slowest) {
    Report("Database extension responding slowly: %lu milliseconds", elapsed);
    ReportDBCall(ext, block);
  }
}

void ReportDBCall(const tDBExtension* ext, const tDBParamBlock* block) {
  QVSReport(0, 0, 1, "  Database extension context:");
  QVSReport(0, 0, 1, "    DBExtension='%#s', version=%hu", ext->name, uint16_t(ext->version));
  QVSReport(0, 0, 1, "    DBSelector=%hu, transactionID=%lu, rc=%hu", uint16_t(block->selector),
            block->transID, uint16_t(block->rc));
}

tDBExtension* FindDBExtension(ConstStringPtr name) {
  uint8_t wanted[40] = {0};
  CopyName(name, wanted);
  // "sales" becomes "sales.DLL" and matches SALES.DLL. The ending stops at 31 characters, as
  // CopyName does for the stored names: a 29-character name gets ".D", just what remains of its
  // file name in the table.
  if (!(wanted[0] > 4 && EndsWithName(wanted, ".DLL"))) {
    static const char kSuffix[] = ".DLL";
    for (const char* c = kSuffix; *c != '\0' && wanted[0] < 31; ++c) wanted[++wanted[0]] = *c;
  }
  // The lowest slot wins, so a built-in extension keeps its name against a library in the folder.
  for (int32_t i = 0; i < NDBExtensions; ++i)
    if (SameName(wanted, DBExtensions[i].name)) return &DBExtensions[i];
  return nullptr;
}

int IsDBExtension(ConstStringPtr name) { return FindDBExtension(name) != nullptr ? 1 : 0; }

int32_t DBInitExtensions() {
  DBServerHooks = tQVServerHooks{};
  DBServerHooks.giveUpCPU = DBGiveUpCPU;
  DBServerHooks.report = DBReport;
  DBServerHooks.printf = DBPrintf;
  DBServerHooks.getData = DBGetData;
  DBExtensions[0] = tDBExtension{};
  DBExtensions[0].entry = DBSearchEntry;
  CtoPstrcpy(DBExtensions[0].name, kDBSearchName);
  DBInitExt(&DBExtensions[0]);
  NDBExtensions = 1;
  if (gDBMonitorEntry != nullptr) {
    tDBExtension* monitor = &DBExtensions[kDBMonitorSlot];
    *monitor = tDBExtension{};
    monitor->entry = gDBMonitorEntry;
    CtoPstrcpy(monitor->name, kDBMonitorName);
    DBInitExt(monitor);
    NDBExtensions = kDBMonitorSlot + 1;
  }
  // Goes in as the parent folder and comes out as the id of DBEXT.
  int32_t folder = gServerDirID;
  uint8_t sub[8];
  CtoPstrcpy(sub, "DBEXT");
  int32_t error = GetDirID(gServerVRef, &folder, sub, 0);
  if (error != 0) {
    ReportErr(error, "Error %d loading DB extensions", int(error));
    return error;
  }
  DBDirID = folder;
  char path[1024];
  const uint8_t none[1] = {0};
  gFolder = ExtensionPath(none, path, int32_t(sizeof path)) ? PlatformOpenPrivateFolder(path) : -1;
  if (gFolder < 0) {
    Report("DB Extension: the DBEXT folder is refused - not the server's own or writable by "
           "others");
    // Not an error for the caller: the built-in extensions are set up and stay in use, and DBDirID
    // is already set for 'dbSF'.
    return 0;
  }
  error = TreeWalk(gServerVRef, DBDirID, OnlyTheFolder, LoadExtension, nullptr, 0);
  // Closed before the error is looked at; libraries loaded before a failed walk stay in the table.
  PlatformCloseFolder(gFolder);
  gFolder = -1;
  if (error != 0) {
    ReportErr(error, "Error %d loading DB extensions", int(error));
    return error;
  }
  return 0;
}

void DBEndExtensions() {
  if (gDBEndPersistentProc != nullptr) gDBEndPersistentProc();
  for (int32_t i = 0; i < NDBExtensions; ++i) {
    tDBExtension* ext = &DBExtensions[i];
    tDBParamBlock block;
    DBPrepareBlock(ext, 0, kDBSelShutdown, &block);
    // A fault in this very call raises ext->faults, so the test below covers it.
    DBCall(ext, &block);
    // A library that faulted stays mapped: its own clean-up is code of the same library.
    if (ext->faults == 0) PlatformCloseLibrary(&ext->library);
  }
  NDBExtensions = 0;
}

// Only forgets the slots: no shutdown call is made and no library is closed.
void DBResetForTests() {
  for (tDBExtension& ext : DBExtensions) ext = tDBExtension{};
  NDBExtensions = 0;
  DBDirID = 0;
}
