// The users' own address books: a folder "Address Book" (subtype 7) in the user's mailbox whose
// documents are contacts and personal mail lists (forms 105 and 106), each named by its own
// directory client ID in decimal, with subfolders that group them. While a session uses names
// the whole book is held in memory as one sorted table (subfolders first, then by name), so
// that name validation can offer contacts beside directory entries; a contact resolved that way
// is a directory record of class 22 whose home is the contact's folder, and the delivery opens
// the contact document by that identity and walks its names like a mail list's.
//
// The table belongs to one session, is loaded on first use, patched when a contact is saved or
// deleted, and dropped when an item moves or the session ends.
//
// Threads: the session's own task; the table is never used across a yield by anyone else.
#pragma once

#include <cstdint>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tSessionRec;
struct tABCursor;

// Record flags.
constexpr uint32_t kABHasAddress = 0x1;   // the item has a subject (the contact's address)
constexpr uint32_t kABSubfolder = 0x2;
// The class of a contact as a directory record.
constexpr uint16_t kClassContact = 22;
// The subtype of an address-book folder.
constexpr uint16_t kSubtypeAddressBook = 7;

struct tAddressRec {
  uint8_t name[64] = {0};       // field 8010, at most 63 characters
  int32_t clientID = 0;         // the document's name in decimal; 0 for a folder
  int32_t volume = 0;           // where the contact's document is
  int32_t dirID = 0;
  uint32_t flags = 0;
  int32_t folderVolume = 0;     // the folder that holds it
  int32_t folderDirID = 0;
  uint32_t folderAccess = 0;    // that folder's access flags for the session
  uint8_t phone[24] = {0};      // field 1007, at most 23 characters
};

struct tAddrBookTable {
  tOLink folder;                // the top address-book folder
  std::vector<tAddressRec> records;
};

// The current session's table, loading it when needed: 1 when one is loaded, else 0.
int HasAddrBook();
// Loads the current session's table from the mailbox (null: the session's own) when it has
// none yet. Failures leave no table; a folder that cannot be opened is reported.
void LoadAddressBook(tOCB* mailbox);
// Frees the session's table (null: nothing).
void PurgeAddressBook(tSessionRec* session);
// Forgets the address book of the current session and frees its table.
void ClearAddrBookFID();
// The loaded table of the current session, or null.
const tAddrBookTable* CurrentAddrBook();

// Index of the record of the contact document (its folder and client ID as text), or -1 (also
// without a table).
int32_t FindAddrBookByFID(int16_t volume, int32_t dirID, const uint8_t* clientIDText);
// A record from an item; a container item becomes a subfolder record (client ID 0, flags 2).
void ItemToAddrRec(const tItemRec& item, tAddressRec* out, tOCB* folder);
// A contact renamed or saved in the folder: its record replaced or appended. 0.
int UpdateAddrBook(const tItemRec& item, tOCB* folder);
// A deleted contact's record removed. 0.
int DelAddrBook(const tItemRec& item);
// 1 when the object is one of the user's contacts (with the folder flag: or one of the
// address-book folders); the holding folder's access flags and link into the out parameters.
int IsInMyAddrBook(const tOLink& object, uint32_t* access, tOLink* folder, int32_t folderFlag);
// The directory record of a contact: class 22, its client ID, its name as last name, home in
// the contact document's folder.
void AddrRectoCR(const tAddressRec& record, tClientRec* out);
// An address-book folder (folder flag: a folder of subtype 7 or named "Address Book") or, with
// the flag clear, a conference of subtype 7. The OCB's type and subtype when given, else the
// item's.
int IsAddressBook(tOCB* folder, const tItemRec& item, int32_t folderFlag);
// 1 when the text is the address book's name (without regard to case).
int AddressBookName(const uint8_t* name);

// ---- Contacts by their address ----
constexpr int32_t kABByInternetAddress = 10;
constexpr int32_t kABByPhone = 11;
// Removes every "+", "-", "(", ")", "." and blank of the length-prefixed text.
void NormalizeVoiceDN(uint8_t* text);
// The first contact of the top address-book folder (not its subfolders, removed items skipped,
// with a form ID only items of that form) whose subject is the Internet address or begins with
// it (kind 10: the part between "<" and ">" when the text holds a "<", blanks trimmed; compared
// through the collation), or one of whose text fields contains the telephone number (kind 11:
// normalised, its last 10 characters). 0 with its link; 1081 without an address book or a match
// (or for another kind); an error of opening the folder.
int SearchAddrBookSubj(int32_t kind, const uint8_t* text, tOLink* found, int32_t formID);
// The contact document's fields as the item's client soft data (its server soft data kept
// behind them), for a document in an address-book folder (subtype 7); anywhere else nothing.
// 0 or the error of reading the document's fields.
int AddressEntryToItemRec(tOCB* document, tItemRec* item, tOCB* folder);
// Whether the field is a list column of an address book (its contacts' fields): 1 or 0 for
// attribute 2, 1017 for any other attribute.
int InAddressBookSchema(uint16_t fieldID, int16_t attribute);

// The address-book candidates of a typed name (name validation): without the session's
// address-book privilege none. *match 0, 1 (in *record) or 2 (a second held in the cursor);
// *exact 1 when the whole name equals a contact's. 0.
int FindInAddrBook(const uint8_t* name, int32_t* match, tClientRec* record, tABCursor* cursor,
                   int32_t* exact);
// The next candidate from the cursor's position (with stopAtFirst the first found ends the
// search). 0.
int FindABNext(int32_t* exact, tABCursor* cursor, tClientRec* record, int32_t* match,
               int32_t stopAtFirst);

// ---- Mail lists ----
// A mail-list document was saved: its directory entry, found by the client ID its file is
// named by (in decimal), goes again to the logged-in sessions (their copies and directory
// lines). Nothing for a file name that is no client ID or a client ID with no entry. 0.
int UpdateMailList(const tItemRec& item);
