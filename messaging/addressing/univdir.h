// The universal directory cursor: one way to step through the candidates of a typed name,
// whatever their source - the directory, the session's address book followed by the directory,
// the logged-on users (of the whole post office or of one chat), an external directory that a
// database extension serves, or the presence list of an open conference.
//
// A look-up answers with a tMatch (0 none, 1 one, 2 several); with 2 the cursor keeps what it
// needs for GetNextAddress, including one candidate already found and held back (the spare).
//
// Threads: the task thread of the session that owns the cursor; never held across a yield by
// anyone but that session.
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odstore.h"

struct tSessionRec;
struct tOCB;
struct tNameID;

// Kinds of cursor.
enum tUnivDirType : int32_t {
  kUDNone = 0,
  kUDDirectory = 1,
  kUDAddrBook = 2,     // the address book, then the directory
  kUDLogged = 3,
  kUDExternal = 4,
  kUDChatLogged = 5,   // logged-on users of one chat (its signature)
  kUDPresence = 6,
};

// The most of a typed name the address-book step compares.
constexpr int32_t kABQueryMost = 41;

// The address-book part of a cursor: the query upper-cased, the next record to look at, and a
// second candidate held back.
struct tABCursor {
  uint8_t query[kABQueryMost + 1] = {0};
  int32_t index = 0;
  int32_t pending = 0;
  tClientRec spare{};
};

struct tUnivDirCB {
  int32_t kind = kUDNone;
  // The directory step that follows the address book: its filter and privilege-group list.
  uint32_t filter = 0;
  uint8_t groups[256] = {0};
  uint8_t name[256] = {0};      // the typed name, for the directory step after the book
  int32_t inDirectory = 0;      // kind 2: the address book is used up
  // A candidate found and held back; given before any other.
  int32_t pending = 0;
  tClientRec spare{};
  // Kinds 1 and 2: the directory retrieval.
  tODRCB odrcb{};
  int32_t odrcbOpen = 0;
  tABCursor book;
  // Kinds 3 and 5: the last session slot returned and the chat's signature.
  int32_t lastSession = -1;
  uint32_t signature = 0;
  // Kind 4: the extension's directory transaction.
  void* transaction = nullptr;
  // Kind 6: the next presence entry and the conference's client object ID.
  int32_t presenceIndex = 0;
  int16_t confObjID = 0;
};

// Starts a cursor of the kind (everything else cleared); a new one for RemoteName (kind 0).
void UnivDirInit(tUnivDirCB* cursor, int32_t kind);
// Ends what the cursor holds and starts it again with its kind.
void UnivDirReset(tUnivDirCB* cursor);
// Ends the directory retrieval (kinds 1, 2) or the extension's transaction (kind 4); the kind
// becomes 0. Safe on a cursor that holds nothing.
void UnivDirAbort(tUnivDirCB* cursor);
// 1 for the kinds that list logged-on users (3, 5 and 6), else 0.
int IsActiveDirList(int32_t kind);

// 1-based position of the first `character` in the length-prefixed text, 0 when absent.
int32_t FindChar(const uint8_t* text, uint8_t character);
// 1 when the text has a colon at position 1-64 and the text before it names an installed
// database extension, else 0.
int IsExternalDir(const uint8_t* text);

// The first candidate of a name: by client ID when one is given; an external directory for a
// text with a colon at position 1-64 (1069 when no installed extension has that name); the
// session's address book first when it has one and the filter admits mail lists (0x80); else
// the directory. *match 0, 1 (in *record) or 2 (more through GetNextAddress). 0 or an error,
// which leaves the cursor ended.
[[nodiscard]] int FindAddress(const uint8_t* name, int32_t clientID, int32_t* match,
                              tClientRec* record, tUnivDirCB* cursor, uint32_t filter,
                              const uint8_t* groups);
// The next candidate: *match 2 with *record, 0 at the end. 1017 for an unknown kind.
[[nodiscard]] int GetNextAddress(tUnivDirCB* cursor, int32_t* match, tClientRec* record);

// Alias substitution for Internet-service sessions: an entry found through one of its aliases
// (key kind 4) shows the alias its alias number (flag bits 12-15) selects, the last of that many
// comma-separated words of its aliases: as the display name (name, at most 39 characters) for a
// remote user (class 8), else as the address text (at most 200). 1 when substituted, else 0 with
// nothing changed.
int SubstituteDirNameAlias(const tClientRec& entry, uint8_t* name, uint8_t* address);

// ---- Logged-on users ----
// 1 when the session lists the chat signature among its chat signatures (signature 0 matches
// every session).
int MatchChatSignature(const tSessionRec& session, uint32_t signature);
// Whether a session's user is a candidate of a logged-on list of the kind (3 or 5) for the
// current session: logged in, not hidden (an unlisted user the current session may not see, a
// services account, an Internet-service session other than a web one, a gateway session), in
// one of the current session's directory-view groups when it has any, visible in presence
// lists, and for kind 5 the chat's rules.
bool FilterLogged(int32_t kind, const tSessionRec& session, uint32_t signature);
// The first logged-on candidates (kind 3 or 5 with the chat's signature): the session table in
// order; the second is held back in the cursor. 0 always.
int FindLogged(tUnivDirCB* cursor, int32_t kind, uint32_t signature, int32_t* match,
               tClientRec* record);
// The visible entries of an open conference's presence list. 0 or the presence list's error.
int FindPresence(tUnivDirCB* cursor, tOCB* conference, int32_t* match, tClientRec* record);

// ---- What other parts of the server provide ----
// An external directory (a database extension's directory transaction) and the tests of
// accounts the logged-on list hides. Defaults: no extension is installed (1069), no account is
// a services account.
struct tAddressingServices {
  // 1 when an installed extension has the name (length-prefixed).
  int (*extensionInstalled)(const uint8_t* name) = nullptr;
  // Begins a directory transaction of the named extension with the query (both
  // length-prefixed): 0 with *match 0, 1 or 2 and the first record in *first (the second, when
  // there is one, in *second), *transaction kept for the next records; 1069 when no installed
  // extension has that name; else the extension's error.
  int (*beginDirTrans)(const uint8_t* extension, const uint8_t* query, void** transaction,
                       int32_t* match, tClientRec* first, tClientRec* second) = nullptr;
  // The transaction's next record: *match 2 with *record, 0 at the end.
  int (*nextDirRecord)(void* transaction, int32_t* match, tClientRec* record) = nullptr;
  void (*endDirTrans)(void* transaction) = nullptr;
  // 1 when the user (its ID and client ID) is a services account (kinds 10, 11, 23, 24).
  int (*isServicesName)(const uint8_t* userID, uint32_t clientID) = nullptr;
  // A remote user (kind 8) as name resolution addresses it: the name record (to the site's
  // gateway or route when the site is known) and the address text (at most 200). Null: the
  // entry's own name record and no address.
  void (*expandRemoteName)(const tClientRec& entry, uint8_t* address, tNameID* name) = nullptr;
  // The gateways' fast match: 1 when the typed name is an address of a gateway, with the
  // address (at most 200) and the name of the service gateway to look up (at most 31) for the
  // user (null: none). Null: no typed name is.
  int (*fastMatch)(const uint8_t* typed, uint8_t* address, uint8_t* service,
                   const tClientRec* user) = nullptr;
};
void SetAddressingServices(const tAddressingServices& services);
const tAddressingServices& AddressingServices();
