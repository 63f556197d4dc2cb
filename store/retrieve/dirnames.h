// Directory entries for clients: a directory client record turned into what a client shows (a
// packed name record with its directory field records for newer clients, the 108-byte user
// record or a short name entry for older ones), the listing builders of directory and user
// lists, the push of a changed record to the sessions holding it, the logged-in shortcut to a
// user's record, the joining and splitting of name identities, the user's preferences, the
// session form sent at login and the client's own session data.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "store/record/document.h"
#include "store/record/recordbytes.h"

struct tOCB;
struct tClientRec;
struct tUPShared;
struct tSessionRec;

// ---- The user record of older clients (data types 11 and 33) ----
//   offset  size  contents
//   0       2     low byte: the record's kind
//   2       4     the CID
//   6       16    user ID (a remote address: its site; a route: its extension word in decimal)
//   22      13    zero
//   35      21    last name (the aliases when the display flags are 4), at most 20 characters
//   56      22    first name (a route: its gateway's name, at most 15), at most 20 characters
//   78      4     initials, at most 3
//   82      26    zero
inline constexpr uint32_t kUserRecSize = 108;
struct tUserRec : tRecordBytes<kUserRecSize> {
  uint8_t Kind() const { return U8(0); }
  uint32_t CID() const { return U32(2); }
  const uint8_t* UserID() const { return bytes + 6; }
  const uint8_t* LastName() const { return bytes + 35; }
  const uint8_t* FirstName() const { return bytes + 56; }
  const uint8_t* Initials() const { return bytes + 78; }
};
static_assert(sizeof(tUserRec) == kUserRecSize);

// What a user record needs that lives outside the record: the site name of a remote address and
// the gateway name and extension word of a route (null: none known).
struct tUserRecExtras {
  const uint8_t* siteName = nullptr;     // kind 8
  const uint8_t* gatewayName = nullptr;  // kind 10
  uint32_t routeExtension = 0;           // kind 10
};
void CRtoUserRec(const tClientRec& record, tUserRec* out, const tUserRecExtras* extras = nullptr);

// ---- Full names of newer clients ----
// The 14-byte header and the display text of a directory entry's full name; the field records
// (ListDirCRFields, then the derived fields, then the record's own forms data, each group within
// what is left of `budget`) go to `fields`, their length added to *length.
struct tQVFatName {
  uint16_t word0 = 0;
  uint16_t word2 = 0;
  uint16_t word4 = 0;
  uint32_t cid = 0;
  uint16_t fieldLength = 0;
  uint8_t text[201]{};
};
void CRtoFatQVName(const tClientRec& record, tQVFatName* name, uint8_t* fields, int32_t* length,
                   int32_t budget);

// ---- Listings ----
// The name a directory list keeps of a listed record: its name identity (CRtoNameID), for a
// list that serves an access list a group's identity with its first group number at offset 52,
// and the 8 bytes after the identity cleared.
void MakeDirListName(const tClientRec& record, int32_t forAccessList, tDirListName* out);
// One directory entry of the OCB's directory cursor per call; *done set at the end (nothing
// sent). When the list has an open name buffer (tOCB::listing) the entry's tDirListName is
// appended to it (1092 when the session's memory is used up). Cursor and buffer errors are
// returned and end the cursor.
[[nodiscard]] int SendDirName(tOCB* ocb, int32_t* done);
// The given record (data type 55/11, or 56/33 with update), or with none the next entry of the
// OCB's user-list cursor.
[[nodiscard]] int SendUser(tOCB* ocb, const tClientRec* record, int32_t* done, int32_t update);

// ---- Sessions ----
// 1 and the record when a session of the CID's user is logged in (its copy), else 0.
int FastCID(int32_t cid, tClientRec* out);
// Directory operations UpdatedCR reports.
using tUDOp = int32_t;
// Pushes a changed record to every logged-in session: the user's own session takes the new copy
// and recomputes its privileges (task message 15); sessions that asked for directory lines get
// one (task message 14 with a data type 47 reply). Answers 0.
int UpdatedCR(const tClientRec& record, int32_t argument, tUDOp operation);
// Makes the name `address`, a comma and `name` (at most 200 characters); for clients below
// build 1670 with cut, the two are cut to fit 23 characters.
void FormatExtendedName(const uint8_t* address, uint8_t* name, int32_t cut);

// ---- Name identities ----
// Joins 58 classic bytes and 64 extension bytes (null: cleared, and flag bit 9 cleared).
void GetClassicNameID(uint8_t* nameID, const uint8_t* classic, const uint8_t* extension);
// The reverse split; without an extension destination flag bit 9 of the classic copy is cleared.
void SetClassicNameID(const uint8_t* nameID, uint8_t* classic, uint8_t* extension);
// Copies the group list into the identity's extension when it fits 51 bytes (flag bit 9 and its
// CRC at 110); else flag bit 9 is cleared.
void StorePGListInNameID(uint8_t* nameID, const uint8_t* list);

// ---- Preferences and the session form ----
// Loads the user's preferences ("UserPref", type 17, in the mailbox folder) into the session,
// adjusted by its privileges. A missing document leaves the defaults (0); another error is
// returned after the adjustments.
[[nodiscard]] int ApplyUserPrefs(int16_t volume, int32_t dirID, tSessionRec* session,
                                 tUPShared* profile, int32_t login);
// The session form (data type 20, object ID -3) sent once at login.
[[nodiscard]] int SendSessFormData();
// Takes the client's session data from an update request (data type 20: its records at offset
// 12, their length in the word at 10); other updates are ignored. Answers 0.
int UpdateSessionData(const uint8_t* request, int32_t received);
