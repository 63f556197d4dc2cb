// The server's callbacks to its database extensions, handed over in the table DBServerHooks at
// init: yielding, report lines, console text and DBGetData, which answers four-character data
// codes about the server, the directory and the calling session.
//
// Threads: the calling task, inside an extension's call. DBGiveUpCPU, and 'dbBA' of DBGetData,
// let other tasks run.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "extensions/host/dbapi.h"

struct tClientRec;
struct tNameID;

// Lets every other task run once. The calling task's guarded blocks (the protected call around
// the extension) stay with it across the switch.
void DBGiveUpCPU();
// Formats the text (at most 300 characters) and writes it as one report line.
void DBReport(const char* format, ...);
// Writes the formatted text to the console and the log; no line end is added.
void DBPrintf(const char* format, ...);
// Passes the text through DBReport (flag non-zero) or DBPrintf.
void DBPrintStub(int16_t flag, const char* text);
// Answers the data code into output (outputSize bytes): 0, or 1017 (unknown code, a session code
// without a session, no output), 7004 (output too small for a name record), 1020 (no such
// privilege group), 1081 (no such directory entry), the directory's or the file layer's error,
// or for 'dbBA' the command's result.
int DBGetData(int32_t code, const void* input, void* output, int32_t outputSize);
// The name record of a directory entry (this server's, not remote).
void ClientRecToDBNameID(const tClientRec& record, tDBNameID* out);
// The name record of an identity: with an extended text (a remote or extended name) the text,
// "," and the name (at most 200 characters), the remote flag and the site the text names;
// without one this server's site. The home folder's volume and id only.
void NameIDtoDBNameID(const tNameID& id, tDBNameID* out, ConstStringPtr extended);
// Resolves a name (length-prefixed, at most 200 characters used) as name validation resolves
// one recipient: 0 with its name record and its extended address (length-prefixed, empty when
// none); 1081 when nothing matches, or the look-up's error (the record then holds the name
// alone).
inline constexpr size_t kDBExtendedNameSize = 228;
int DBNameToNameID(ConstStringPtr name, tNameID* out, uint8_t extended[kDBExtendedNameSize]);
// The site id of a site's name (0 when unknown); installed by the routes. Null: 0.
extern int32_t (*gDBSiteNameToIDProc)(ConstStringPtr siteName);
