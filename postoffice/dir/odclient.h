// Client records: the directory entry (a user, conference, gateway, remote address, route,
// privilege group, mail list, calendar ...) as the server holds it in memory, the client kinds,
// the privilege-group list (PG list) every record carries, the kind-specific extension area with
// its aliases, and the packed form the directory's page files keep under each key.
//
// PG list: a length byte, then entries back to back; an entry is one byte holding a group 0-250,
// or the byte 254 followed by the group as a big-endian 16-bit value (groups 251-31999). Bytes
// 251, 252, 253 and 255 never begin an entry.
//
// Packed record (little-endian, at most 530 bytes):
//   0   2  total length L (this field and the trailing copy included)
//   2  10  the key the record is filed under
//  12  18  the fixed part: flag word (bits 4-7 key kind, 12-15 word number, bit 9 set), kind word,
//          home volume, home folder ID, CID, forms-data length, working word 0
//  30   .  last name (complete), first name, initials, user ID: a length byte and the characters
//       .  PG list and extension area: a length byte and the bytes
//       .  forms data (forms-data length bytes)
//  L-2  2  copy of L
//
// Threads: plain data; the routines touch only their arguments (and the console).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

constexpr int32_t kFixedCRSize = 18;    // flag 2, kind 2, volume 2, folder 4, CID 4, forms 2, work 2
constexpr int32_t kPackCRHeader = 30;   // length 2, key 10, fixed part 18
constexpr int32_t kMaxPackCR = 530;     // the longest packed record a reader accepts
constexpr int32_t kMaxFormsData = 100;
constexpr int32_t kMaxAliases = 200;
constexpr int32_t kMaxPGGroup = 31999;
constexpr int32_t kKeySize = 10;

// Flag-word bits.
constexpr uint16_t kCRKeyKindMask = 0x00F0;   // key kind of the index entry (bits 4-7)
constexpr uint16_t kCRUnlisted = 0x0100;      // hidden from other users' searches
constexpr uint16_t kCRHasExtension = 0x0200;  // PG list and extension area follow the user ID
constexpr uint16_t kCRWordMask = 0xF000;      // word number of a last-name or alias key

// Key kinds.
constexpr int32_t kKeyLastName = 0;
constexpr int32_t kKeyFirstName = 1;
constexpr int32_t kKeyUserID = 2;
constexpr int32_t kKeyCID = 3;
constexpr int32_t kKeyAlias = 4;

// The in-memory client record. Strings are length-prefixed; their arrays leave room for the
// longest value a stored record may carry.
struct tClientRec {
  uint16_t flags;
  uint16_t kind;       // bits 0-7 the client kind, bit 8 the entry has mail accounts
  int16_t homeVolume;  // 1-based volume-table index
  int32_t homeFolder;
  int32_t cid;         // 0: none
  int16_t formsLength; // bytes of formsData, 0-100
  uint16_t work;       // memory only: cleared when packed and unpacked
  uint8_t lastName[32];
  uint8_t firstName[32];
  uint8_t initials[4];
  uint8_t userID[32];
  int16_t work2;       // memory only; takes part in record equality
  uint8_t pgList[256];
  uint8_t extension[256];
  uint8_t formsData[kMaxFormsData];
  int16_t formFields[5];  // used only while a user form is edited; never stored
};

// The predefined privilege groups with membership implied by the client kind (-1 when absent;
// the privilege-group table sets them).
extern int32_t prAllUsers;
extern int32_t prAllConfs;
extern int32_t prNetwork;
extern int32_t prTelecom;
extern int32_t prAllCalendars;
extern int32_t prOtherSites;

// The shared empty aliases string.
extern const uint8_t NullAlias[1];

inline int32_t CRKind(const tClientRec& r) { return r.kind & 0xFF; }
// The administration language's name of a kind ("Network User" ...), or null for a kind
// without one.
const char* ClientKindText(int32_t kind);
bool IsPersonKind(int32_t kind);           // 1, 4, 5
bool IsUserKind(int32_t kind);             // 1, 5
bool IsGatewayKind(int32_t kind);          // 4
bool IsGroupKind(int32_t kind);            // 11, 16, 19
bool IsMailListKind(int32_t kind);         // 12, 22, 23
bool IsCalendarKind(int32_t kind);         // 17, 18, 20
bool IsConfOrCalendarKind(int32_t kind);   // 2, 17, 18, 20
// Bytes of the extension area's kind-specific prefix: 14 for kind 8, 12 for kind 10, else 2.
int32_t ExtPrefixLength(int32_t kind);

// ---- PG lists ----
// Decodes the entry at the 1-based byte *position and advances *position past it: the group,
// or -1 when *position is beyond the list. A byte that cannot begin an entry (or a 254 entry cut
// short by the list's end) is reported on the console; *position then advances by one and the
// result is -1. Never reads past the list's length.
int32_t NextPG(ConstStringPtr list, int32_t* position);
// Appends group in its shortest form: 0; 1019 for a negative group; 1018 above 31999 or when
// the list would exceed capacity bytes (length byte not counted).
[[nodiscard]] int32_t AddPGtoPGList(StringPtr list, int32_t group, int32_t capacity);
void ClearPGList(StringPtr list);
// 1018 when source is longer than capacity, else copies it and answers 0.
[[nodiscard]] int32_t CopyPGList(StringPtr destination, ConstStringPtr source, int32_t capacity);
// Appends every group of source that destination does not hold, in source order; stops with the
// first AddPGtoPGList error (the groups appended so far stay).
[[nodiscard]] int32_t MergePGLists(ConstStringPtr source, StringPtr destination, int32_t capacity);
// The group of entry n (0-based) and its 1-based starting byte in *position; -1 when the list
// has fewer entries or meets a corrupt one.
int32_t FindIndexPG(ConstStringPtr list, int32_t n, int32_t* position);
int32_t GetIndexPG(ConstStringPtr list, int32_t n);
// Inserts group before entry n (at the end when there is none): 0, 1019, or 1018 when the list
// would exceed capacity or the group is above 31999.
[[nodiscard]] int32_t InsertPG(StringPtr list, int32_t n, int32_t group, int32_t capacity);
// Removes entry n; nothing when there is none.
void DelPGFromList(StringPtr list, int32_t n);
// True when the record belongs to at least one group of list (implied by its kind for the
// predefined groups, else named by its own PG list).
bool CRHasPGs(const tClientRec& record, ConstStringPtr list);
// Keeps at most the first three characters that are neither punctuation nor blanks.
void ProcessInitials(StringPtr initials);
// For the person, conference, group-like and calendar kinds (1, 2, 4, 5, 8, 17, 18, 20): cleans
// the last name, first name and user ID (CleanCRName), reduces the initials (ProcessInitials)
// and, unless the kind is a conference or calendar, cuts the user ID to 15 characters. Other
// kinds are left alone.
void CleanupCR(tClientRec* record);

// ---- Extension area ----
// Zero-fills prefix (14, 12 or 2 bytes by kind) and copies what the area holds of it; aliases
// (when not null, 201 bytes) gets the aliases string or an empty string.
void GetExtCRInfo(const tClientRec& record, uint8_t* prefix, StringPtr aliases);
// Rebuilds the area: the prefix (always for kinds 8 and 10, for other kinds only with aliases),
// then the aliases cut to 200 characters.
void SetExtCRInfo(tClientRec* record, const uint8_t* prefix, ConstStringPtr aliases);
// The aliases inside the area, or NullAlias when it holds none.
ConstStringPtr CRAliases(const tClientRec& record);
// Equality of everything the directory stores and compares (not key kind, word number, the
// working word nor the form working fields).
bool ClientRecsEqual(const tClientRec& a, const tClientRec& b);

// ---- Packed form ----
// Copies one length-prefixed string to destination; answers the byte just behind the copy.
uint8_t* ODPackStr(ConstStringPtr source, uint8_t* destination);
// Copies the length-prefixed string at source to destination; answers the byte behind it in the
// packed record. REQUIRES: the string fits destination and the packed bytes.
const uint8_t* ODUnpackStr(StringPtr destination, const uint8_t* source);

// Builds the packed record of record under key (10 bytes) and key kind, with fullLastName in
// place of the record's last name and the low four bits of wordNumber; *length gets L.
// 0; 1050 when a string is longer than its field or L would exceed 530 (nothing is written).
// REQUIRES: packed holds 530 bytes.
[[nodiscard]] int32_t PackClientRec(const uint8_t* key, int32_t keyKind, const tClientRec& record,
                                    ConstStringPtr fullLastName, int32_t wordNumber,
                                    uint8_t* packed, int32_t* length);
// Unpacks the packed record of length bytes into *record: 0, or 1050 when the length field,
// a string or list length or the forms data do not fit the record's length or their fields
// (the record is then untouched). A record without flag bit 9 unpacks with an empty PG list
// and extension area; a forms-data length outside 0-100 is taken as 0.
[[nodiscard]] int32_t UnpackClientRec(const uint8_t* packed, int32_t length, tClientRec* record);

// The fixed part's 18 bytes.
void EncodeFixedCR(const tClientRec& record, uint8_t* out);
void DecodeFixedCR(const uint8_t* in, tClientRec* record);
