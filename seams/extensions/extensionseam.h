// Seam: what the post office takes from the database-extension host before the host is built.
//
// Every statistics event line is offered to the loaded database extensions. The host installs
// its routine at start-up; until then there is no extension and an offer does nothing.
#pragma once

#include <cstdint>

// Offers one statistics line (length bytes, not terminated necessarily) of event code, logged
// at time (seconds since 1904), to the loaded extensions. Nothing until the host installs its
// routine.
void DBStatsEvent(int32_t code, const char* line, uint32_t length, uint32_t time);

using tDBStatsEventProc = void (*)(int32_t code, const char* line, uint32_t length, uint32_t time);
// Installs the routine behind DBStatsEvent; null restores "no extension".
void ExtensionsSetStatsEventProc(tDBStatsEventProc proc);
// True once a routine is installed (the default answers otherwise).
bool ExtensionsStatsEventProcInstalled();

// ---- The search engine ----
// The members of the search options block a content search sets: [0] the block's size member,
// then one 16-bit switch per place to search (the caller sets one of them to 1).
inline constexpr int kSearchOptionMembers = 17;
// Looks for the text (upper-cased, NUL-terminated) in the object behind the item record (its 512
// bytes): 1 found, 0 not found, or an error. Until the host installs its engine nothing is found.
int SearchObject(const uint8_t* item, const int16_t options[kSearchOptionMembers],
                 const char* text);
using tSearchObjectProc = int (*)(const uint8_t* item, const int16_t* options, const char* text);
// Installs the engine behind SearchObject; null restores "nothing is found".
void ExtensionsSetSearchObjectProc(tSearchObjectProc proc);
// True once a routine is installed (the default answers otherwise).
bool ExtensionsSearchObjectProcInstalled();

// ---- Parts of a service call ----
// Hands a part of a service call's progress to its extension in the session's task: the task
// message's payload, the extension's parameter block followed by the part's data (the host,
// which knows the block's size, points the block's data pointer at that data before use).
// Nothing until the host installs its routine.
void DBPassTaskPartToExtension(const uint8_t* payload, uint32_t length);
using tDBTaskPartProc = void (*)(const uint8_t* payload, uint32_t length);
// Installs the routine behind DBPassTaskPartToExtension; null restores "no extension".
void ExtensionsSetTaskPartProc(tDBTaskPartProc proc);
// True once a routine is installed (the default answers otherwise).
bool ExtensionsTaskPartProcInstalled();

// ---- Remote gateway administration ----
// Hands one object-data part (kQVPRecordSize bytes) of a remote-administration object that a
// gateway run downloaded to the extension's remote gateway administration transaction. Nothing
// until the host installs its routine.
void DBPassGWPartToExtension(const uint8_t* part, uint32_t length);
using tDBGWPartProc = void (*)(const uint8_t* part, uint32_t length);
// Installs the routine behind DBPassGWPartToExtension; null restores "no extension".
void ExtensionsSetGWPartProc(tDBGWPartProc proc);
// True once a routine is installed (the default answers otherwise).
bool ExtensionsGWPartProcInstalled();
// Opens the session's remote gateway administration transaction with its extension, which
// answers the client itself: 0, or the error the open replies. Until the host installs its
// routine no extension is loaded, and the answer is 1069 (no such extension).
inline constexpr int kNoExtension = 1069;
int DBOpenRemGWAdminTrans();
using tDBRemGWAdminProc = int (*)();
// Installs the routine behind DBOpenRemGWAdminTrans; null restores "no extension".
void ExtensionsSetRemGWAdminProc(tDBRemGWAdminProc proc);
// True once a routine is installed (the default answers otherwise).
bool ExtensionsRemGWAdminProcInstalled();
