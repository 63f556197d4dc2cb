// Directory synchronisation lines: one line of text per directory entry, in the forms the peers
// of this post office read. Sites of the organisation read batch-language lines (AN, AE, the
// route line AR), the Internet services read alias lines, voice services voice lines and
// directory services tab-separated entry lines. The same builders make the whole-directory
// documents (syncdoc.h) and the single lines a changed entry sends live to service sessions.
//
// Every value written into a line is escaped: a value never ends its line, closes its quote or
// adds a field. Inside a quoted batch token a backslash, a double quote, a tab, a carriage return
// and a line feed are written as \\, \", \t, \r and \n; in a tab-separated line the same except
// the double quote. Other control characters become blanks. Entries whose names hold a double
// quote or a control character are still left out, as peers expect.
//
// Threads: the task thread (the builders read the directory's group table and, for mail
// accounts, the store).
#pragma once

#include <cstdint>
#include <string>

#include "postoffice/dir/odclient.h"

// Update operations of a line: 0 none, 1 add, 2 delete, 3 update.
using tSyncOp = int32_t;
constexpr tSyncOp kSyncOpNone = 0;
constexpr tSyncOp kSyncOpAdd = 1;
constexpr tSyncOp kSyncOpDelete = 2;
constexpr tSyncOp kSyncOpUpdate = 3;

// Line kinds of the name lines and of the group lines.
constexpr int32_t kSyncLineAN = 0;
constexpr int32_t kSyncLineAlias = 1;
constexpr int32_t kSyncLineVoice = 2;
constexpr int32_t kSyncLineAE = 3;
constexpr int32_t kSyncLineDS = 4;

// Automatic alias rules of an Internet services gateway (1103 none).
constexpr int32_t kAutoAliasNone = 1103;
constexpr int32_t kAutoAliasUserID = 1104;
constexpr int32_t kAutoAliasLastFirst = 1109;
constexpr int32_t kAutoAliasInitialCID = 1110;

// Service kinds of the live lines.
constexpr int16_t kSyncServiceInternet = 10;
constexpr int16_t kSyncServiceVoice = 11;
constexpr int16_t kSyncServiceES = 23;
constexpr int16_t kSyncServiceDS = 24;

// The longest line a builder makes (mail-account lines included).
constexpr int32_t kSyncLineMax = 1000;

// The prefix of an operation: "", "A\t", "D\t" or "U\t" (others "").
const char* UDOpToString(tSyncOp operation);
// 1 when the length-prefixed text holds a double quote or a byte below 32.
int HasIllegalChars(const uint8_t* text);
// 1 when the first name, last name and initials have no illegal character.
int GoodQualityCR(const tClientRec& entry);
// The number of the entry's organisational-unit group chosen by the selector as decimal text,
// answering 1; "." and 0 when it has none. out holds at least 12 bytes.
int GetOUPGStr(const tClientRec& entry, char* out, int32_t selector);

// The value escaped for a quoted batch token (quotes not included) and for a tab-separated field.
std::string QuotedSyncValue(const uint8_t* text);
std::string FieldSyncValue(const uint8_t* text);

// The builders append their line to out and answer 1, or answer 0 and leave out as it was when
// the entry has no line.
int CRtoQVNameLine(tSyncOp operation, const tClientRec& entry, std::string* out, int32_t kind);
int CRtoAliasLine(tSyncOp operation, const tClientRec& entry, std::string* out, int force,
                  int32_t rule);
int CRtoVoiceLine(tSyncOp operation, const tClientRec& entry, std::string* out, int force);
int CRGroupToSyncLine(tSyncOp operation, const tClientRec& entry, int32_t kind, std::string* out);
// The line of a live update for a service kind (10, 11, 23, 24); any other kind makes none.
int CRtoSyncLine(tSyncOp operation, int16_t serviceKind, const tClientRec& entry, std::string* out,
                 int force, int32_t rule);
// The route line of the site document: name, site, cost and (when not empty) the domain.
void RouteSyncLine(const uint8_t* name, int32_t site, int32_t cost, const uint8_t* domain,
                   std::string* out);

// The voice numbers of the entry's form data (field 1255), at most 100 characters, into out
// (length-prefixed, 256 bytes): 1 when it holds some.
int GetVoiceDNs(const tClientRec& entry, uint8_t* out);
int IsVoiceUser(const tClientRec& entry);

// The name of a site this post office reaches; the gateways answer here, a route table adds
// its own through the hook (4 a gateway, 10 a route, 0 unknown with the name emptied).
int SyncSiteName(int32_t site, uint8_t* name);
extern int (*gSyncRouteSiteName)(int32_t site, uint8_t* name);
