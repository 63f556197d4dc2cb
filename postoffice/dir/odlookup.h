// Directory lookups: by typed name, by user ID, by CID, the retrievals in user-ID and CID
// order, the display-name formatter, the kind predicates and the switch between two open
// directories that the rebuild needs. All of them search the current directory DefaultOD.
//
// Threads: the server's cooperative tasks; a retrieval's cursor belongs to its caller.
#pragma once

#include <cstdint>

#include "postoffice/dir/odsearch.h"

// Starts a name search (the caller goes on with GetNextCR and ends with ODAbort): the first
// entry in record, and single, multiple or no match. With flag bit 8 only entries whose user
// ID begins with record's user ID match.
[[nodiscard]] int32_t FindName(ConstStringPtr name, int32_t* match, tClientRec* record,
                               tODRCB* cursor, uint32_t flags);
// Single or no match; an unknown user ID is no match with result 0.
[[nodiscard]] int32_t FindUser(ConstStringPtr userID, int32_t* match, tClientRec* record,
                               uint32_t flags);
// Starts a retrieval in user-ID order from the cursor's template user ID (a prefix).
[[nodiscard]] int32_t FindUsers(int32_t* match, tClientRec* record, tODRCB* cursor, uint32_t flags);
// CID 0 is no match at once. The flags have no effect.
[[nodiscard]] int32_t FindCID(int32_t cid, int32_t* match, tClientRec* record, uint32_t flags);
// Starts a retrieval of every entry in CID-index order (no filters).
[[nodiscard]] int32_t FindCIDs(int32_t* match, tClientRec* record, tODRCB* cursor, uint32_t flags);
[[nodiscard]] int32_t GetNextCR(tODRCB* cursor, int32_t* match, tClientRec* record);
void ODAbort(tODRCB* cursor);
// Turns a typed name into the cursor's search template.
void ODProcessName(tOrgDir* dir, ConstStringPtr text, tODRCB* cursor, uint32_t flags);
bool IsNameKeyable(const tOrgDir* dir, ConstStringPtr word);
// The display name, at most maximum characters.
void FormatName(const tClientRec& record, StringPtr output, int32_t maximum);
void AddCtoS(uint8_t character, StringPtr text);
void FmtInitials(const tClientRec& record, StringPtr text);

inline bool IsPerson(int32_t kind) { return IsPersonKind(kind); }
inline bool IsUser(int32_t kind) { return IsUserKind(kind); }
inline bool IsGateway(int32_t kind) { return IsGatewayKind(kind); }
inline bool IsGroup(int32_t kind) { return IsGroupKind(kind); }
inline bool IsMailList(int32_t kind) { return IsMailListKind(kind); }
inline bool IsCalendar(int32_t kind) { return IsCalendarKind(kind); }
inline bool IsCalConf(int32_t kind) { return IsConfOrCalendarKind(kind); }

// Copy the current directory descriptor out, or replace it (DefaultOD must be set).
void GetCurrOrgDir(tOrgDir* out);
void SetCurrOrgDir(const tOrgDir& descriptor);
