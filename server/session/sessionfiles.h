// The serial lines' session files and the modem scripts. Each line the server answers (a COM port,
// a TAPI line, an ISDN line) is one file "<name>.SES" (any case) in the server folder's "Ports":
// a keyword text whose record says the session number, the port type and the line, and whose
// whole text starts the line's link configuration. Modem scripts ("Modems") and dial scripts
// ("Scripts") are loaded once into a small cache that every session shares.
//
// Threads: the task thread. The cache's loader holds ModemLock while it reads a file (which may
// yield), so that two sessions never load one script twice.
#pragma once

#include <cstdint>

#include "server/session/session.h"

// Script kinds of the cache.
constexpr int32_t kDialScript = 0;
constexpr int32_t kModemScript = 1;
// Scripts the cache holds at most.
constexpr int kModemScriptSlots = 12;

// The session-file record of a text (keywords case-sensitive, unknown ones skipped): SESSID,
// PORT, SCRIPT, TAPIPORT, CAPIPORT, CONNTYPE, HWHS, NUMSESSES, CD. For CONNTYPE 16 the TAPIPORT
// name and for 18 the CAPIPORT name become the port.
tPortCfgInfo ParseSessionFile(const char* text);

// Whether a script or session-file name is a plain name inside its folder (not empty, no
// slash or backslash, not "." or ".."): a name that would leave the folder is refused.
bool IsPlainFileName(const char* name);

// With counting set, counts the valid session files into
// *count; otherwise creates one serial session per valid file. A valid file names port type 4,
// 16 or 18 (others are ignored); an unreadable one, or one whose SCRIPT would leave "Modems", is
// reported as "Bad Session file" and skipped. A server folder without "Ports" has none.
void ProcessSessionFiles(int counting, int32_t* count);

// The cached text of a script of the kind (from "Modems" or "Scripts"): 0, 1018 when the cache
// is full, 1019 when ModemLock cannot be had within 3600 ticks, 1081 for a name that is not a
// plain file name, or the file's error. The text stays for the run.
int GetModemScript(int32_t kind, const char* name, const char** text);

// Forgets the cached scripts and the kept session-file texts (tests and the end of a run).
void FreeModemScripts();
// The scripts cached (tests).
int ModemScriptCount();
