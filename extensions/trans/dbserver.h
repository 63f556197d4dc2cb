// The server's own transactions with its extensions: login authentication, the faceless
// transaction an extension asks for at init, and directory look-ups for address resolution.
//
// Threads: the task thread, in the task that needs the transaction (a session's for a login or a
// look-up, SysMon at start-up).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "extensions/host/dbapi.h"

struct tDBExtension;
struct tClientRec;
struct tNameID;
struct tOCB;

// ---- Login authentication ----
// The most ticks a login waits for its extension's answer (60 seconds).
inline constexpr uint32_t kDBAuthWaitTicks = 3600;
// Authenticates a login through the first extension that authenticates logins: the login form's
// records (store order) go as form-field parts, the user ID as part 1003, the password as part
// 1004, then the end mark 1005. 0 only when the extension's answer (part 8019) is 0 as a whole
// number; 1069 when no extension authenticates logins; 1035 for a refusal without a code of its
// own, an answer of another value type, a status without the login flag or a wait that timed
// out; else the extension's code or a selector's result.
int DBGetAuthentication(int16_t formID, const uint8_t* records, int32_t length,
                        ConstStringPtr userID, ConstStringPtr password);
// One login part: 1003 and 1004 carry a text value, 1005 the button type word only; any other
// part id 7004.
int DBSendLoginPart(tDBExtension* ext, uint32_t transID, int16_t partID, ConstStringPtr text,
                    int16_t last);
// Waits for and reads the authentication result of an open transaction (see above).
int DBGetAuthenticateParts(tDBExtension* ext, uint32_t transID);

// ---- Faceless transactions at init and the end of persistent ones ----
// Installs the host's hooks: at init an extension with flag 0x4 gets a persistent faceless
// transaction for form -8000; at the end every persistent transaction is ended first.
void InstallDBTransHooks();

// ---- Session transactions ----
inline constexpr int16_t kDBFormPersistent = -8000;
inline constexpr int16_t kDBFormSession = -8001;
// At a login, in the session's task: every extension that asks for session transactions (flag
// 0x8, not an authenticator) gets a faceless one for form -8001, in slot order. Each is a hit
// list in the session's retrieval queue without an open reply: what the extension delivers goes
// to the client as object -3, and a subscriber among them hears the statistics events. The
// session's end closes them with its other objects, which ends them. A refused one is reported
// and skipped. The number opened.
int32_t DBCreateSessionTrans();

// ---- Directory look-up ----
inline constexpr int16_t kDBFormDirectory = -8004;
// A look-up in progress: the extension and its transaction (0 when none is open).
struct tDBDirRCB {
  tDBExtension* ext = nullptr;
  uint32_t transID = 0;
};
// What a directory record from an extension holds: a remote user (kind 8) named by the name
// record's name (at most 31 characters), at home where the site's gateway or route entry is
// when the site is known; its extension area is a remote address's (the site id, and 0x2 in the
// alias flags word: the aliases are the address), its aliases the full name (at most 200
// characters).
inline constexpr uint16_t kDBDirRecFlag = 0x2;
// Opens a look-up of the query text with the named extension: 0, 1069 (not loaded) or the new
// transaction's result.
int DBBeginDirTrans(tDBDirRCB* rcb, ConstStringPtr query, ConstStringPtr extensionName);
// The next record: 0 with *match 2 and the record filled, or 0 with *match unchanged at the end;
// 1017 for a status the look-up cannot go on from; a selector's result. A failure ends the
// look-up's transaction.
int DBGetNextDirRec(tDBDirRCB* rcb, int16_t* match, tClientRec* record);
// Ends the look-up's transaction when one is open.
void DBEndDirTrans(tDBDirRCB* rcb);
// The directory record of a name record an extension answered (see above).
void DBNameIDToDirRec(const tDBNameID& name, tClientRec* record);

// ---- Recipient changes ----
// A recipient change of a document with a transaction: operation 0 (add) passes mode 1, 1
// (replace) mode 0, 2 (delete, without the extended text) mode 2, as part 8007 (the name record,
// 263 bytes) with the name's index. 0 or the call's result; 1014 without a transaction, 1017
// for another operation.
int DBPassNameToExtension(tOCB* document, int32_t index, const tNameID& name, int32_t operation,
                          ConstStringPtr extended);
