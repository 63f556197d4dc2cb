// The extension host: the table of database extensions, their loading from the post office's
// extension folder "DBEXT" at start-up, the init exchange, the one protected call through which
// every selector reaches an extension, and the shutdown.
//
// Slot 0 is the built-in search; slots 1 to 25 take the libraries in the order the folder's
// listing gives them. Only what the administrator placed is loaded: the folder and each library
// must be owned by the server's user and writable by nobody else, and every library is loaded
// from inside the folder by the name the listing gave. A name from outside (a query form's
// recipient) only ever finds a loaded slot; it never names a file.
//
// An extension that faults gets a crash report, its call answers 1069, and it is called no more
// (not even at shutdown); the server goes on.
//
// Threads: the task thread, in whichever task needs the extension.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "extensions/host/dbapi.h"
#include "platform/dynlib.h"

struct tDBTrans;

inline constexpr int32_t kMaxDBExtensions = 26;
// Faults after which an extension is called no more.
inline constexpr int16_t kDBFaultLimit = 1;

// One slot of the extension table.
struct tDBExtension {
  uint32_t id = 0;
  tDBEntryProc entry = nullptr;
  uint8_t name[32] = {0};   // length-prefixed, at most 31 characters
  int16_t version = 0;
  int16_t faults = 0;
  uint32_t flags = 0;
  tDBTrans* persistent = nullptr;  // this extension's persistent transactions
  tPlatformLibrary library;  // empty for the built-in slot
};

extern tDBExtension DBExtensions[kMaxDBExtensions];
extern int32_t NDBExtensions;
// The extension folder's id (on the server volume); 0 until found.
extern int32_t DBDirID;
extern tQVServerHooks DBServerHooks;
// The trace switch (the console's "DB: " lines); the engine points it at its switch word.
extern const int32_t* gDBDebugSwitch;
inline bool DBTrace() { return gDBDebugSwitch != nullptr && *gDBDebugSwitch != 0; }

// Sets up the callbacks and the built-in slot, then loads every library of DBEXT: 0, or the
// error of finding or walking the folder (reported; the built-in search stays).
int32_t DBInitExtensions();
// 1 when the file name qualifies as an extension library: 64 characters or more, no ".", or an
// ending ".DLL" or ".DBX" in any case.
int ShouldLoadThisDB(ConstStringPtr name);
// Sends the init selector and keeps the answer.
void DBInitExt(tDBExtension* ext);
// Calls the extension's entry for the block, protected; the result is left in block->rc (1069
// for a faulted or disabled extension, or one that holds no entry).
void DBCall(tDBExtension* ext, tDBParamBlock* block);
// The three context lines of a call, as report lines.
void ReportDBCall(const tDBExtension* ext, const tDBParamBlock* block);
// The slot whose name is the name (".DLL" appended when missing), or null.
tDBExtension* FindDBExtension(ConstStringPtr name);
int IsDBExtension(ConstStringPtr name);
// Sends the shutdown selector to every slot that may still be called and unloads the libraries.
void DBEndExtensions();
// A block for a selector: cleared, the extension's id and the transaction filled.
void DBPrepareBlock(const tDBExtension* ext, uint32_t transID, int16_t selector,
                    tDBParamBlock* block);

// What the transactions above the host add to its start and end: the faceless transaction an
// extension asks for at init, the end of every persistent transaction before the shutdown
// selectors. Null: nothing.
extern void (*gDBFacelessAtInitProc)(tDBExtension* ext);
extern void (*gDBEndPersistentProc)();

// The entry of the built-in slot (the built-in search).
void DBSearchEntry(tDBParamBlock* block);
inline constexpr const char* kDBSearchName = "_QV_DBSearch";
// The built-in monitor extension (the administrators' monitor forms and the service sessions'
// own transactions): when the server installs it, it takes slot 1, where the monitor forms are
// routed, and the libraries follow from slot 2. Null: the libraries begin at slot 1.
extern tDBEntryProc gDBMonitorEntry;
inline constexpr const char* kDBMonitorName = "_QV_ServMonitor";
inline constexpr int32_t kDBMonitorSlot = 1;

// ---- Seams for the tests ----
// Forgets every slot without calling or unloading anything.
void DBResetForTests();
