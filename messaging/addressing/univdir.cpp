/*
 * Delivers name candidates one at a time from the directory, the session's address book, an
 * external directory, the logged-on sessions or a conference's presence list, all through one
 * cursor. FindAddress, FindLogged and FindPresence choose the source, note it as the cursor's kind
 * and give the first candidate; GetNextAddress continues by that kind. To tell one match from
 * several, a start may read ahead and park the second candidate in the cursor, to be handed out
 * before anything else. A cursor is set up with UnivDirInit and has to be closed with
 * UnivDirAbort, which releases an open directory search or external transaction.
 */
#include "messaging/addressing/univdir.h"

#include <algorithm>
#include <cstring>

#include "messaging/addressing/addrbook.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "seams/server/engineseam.h"
#include "store/chat/chat.h"
#include "store/dispname/dispname.h"
#include "store/io/openobj.h"

namespace {

// Shared by all sessions. An entry may be null, so each is tested before it is called.
tAddressingServices gServices;

constexpr int kNoExtension = 1069;
constexpr int kUnknownKind = 1017;
// Presence entries that are skipped, and the end of the list.
constexpr int kPresenceGone = 1051;
constexpr int kPresenceHidden = 1059;
constexpr int kPresenceEnd = 1020;
// The colon of an external-directory text lies at position 1-64.
constexpr int32_t kExtNameMost = 64;
// Directory flag word bit 10: the candidate's session matches the chat signature.
constexpr uint16_t kCRChatMatch = 0x0400;
// privFlags bit 13: the session sees unlisted entries; bit 7: administrator.
constexpr uint32_t kPrivSeeUnlisted = 1u << 13;
constexpr uint32_t kPrivAdministrator = 1u << 7;
// Internet-service client kinds; 14 is the web.
constexpr int16_t kClientWeb = 14;

// Serves two rules: these sessions may be shown an alias, and apart from the web's they are left
// out of the logged-on lists. Kinds 11 and 20 to 25 do not belong.
bool InternetServiceKind(int16_t kind) {
  return kind == 10 || (kind >= 12 && kind <= 19) || kind == 26;
}

uint32_t CurrentPrivFlags() {
  return sgd != nullptr && sgd->privs != nullptr ? sgd->privs->privFlags : 0;
}

// Relies on the order of the state values: the logged-in state and all above it count.
bool LoggedIn(const tSessionRec& session) { return session.state >= kSessLoggedIn; }

// The candidate a logged-on session stands for: its user's entry, flag bit 10 the signature
// match.
void SessionEntry(const tSessionRec& session, uint32_t signature, tClientRec* record) {
  *record = tClientRec{};
  // A session without a user record still yields a candidate, built from its client ID and its
  // user ID cut to 31 characters.
  if (session.userRec != nullptr) {
    *record = *session.userRec;
  } else {
    record->cid = int32_t(session.clientID);
    const uint8_t length = session.userID[0] < 31 ? session.userID[0] : 31;
    record->lastName[0] = length;
    std::memcpy(record->lastName + 1, session.userID + 1, length);
    record->kind = 1;
  }
  // The flag is cleared as well as set, because the copied user record may carry it already.
  // Signature 0 never sets it.
  if (signature != 0 && MatchChatSignature(session, signature) != 0)
    record->flags = uint16_t(record->flags | kCRChatMatch);
  else
    record->flags = uint16_t(record->flags & ~kCRChatMatch);
}

// The next session slot after *slot that passes the filter; -1 when none.
int32_t NextLoggedSlot(int32_t kind, uint32_t signature, int32_t after) {
  // The search starts behind the given slot, so -1 begins at slot 0. The session table is read
  // afresh on each call, which passes over sessions that have ended since.
  for (int32_t i = after + 1; i < MaxSessions; ++i) {
    const tSessionRec* session = Sessions != nullptr ? Sessions[i] : nullptr;
    if (session != nullptr && FilterLogged(kind, *session, signature)) return i;
  }
  return -1;
}

// Each candidate is reported as kMatchMultiple, even the last. At the end *match stays as the
// caller set it, so it must be cleared beforehand.
int NextLogged(tUnivDirCB* cursor, int32_t* match, tClientRec* record) {
  const int32_t slot = NextLoggedSlot(cursor->kind, cursor->signature, cursor->lastSession);
  if (slot < 0) return 0;
  cursor->lastSession = slot;
  SessionEntry(*Sessions[slot], cursor->signature, record);
  *match = kMatchMultiple;
  return 0;
}

int NextPresence(tUnivDirCB* cursor, int32_t* match, tClientRec* record) {
  tOCB* conference = nullptr;
  if (sgd != nullptr) {
    // The cursor holds the conference's object ID, not a pointer, so it is looked up again among
    // the session's open objects each time. One closed in the meantime ends the list without an
    // error.
    for (tOCB* o = sgd->openList; o != nullptr && conference == nullptr; o = o->next)
      if (o->clientObjID == cursor->confObjID) conference = o;
  }
  if (conference == nullptr) return 0;
  for (;;) {
    const int error = GetPresenceUser(conference, cursor->presenceIndex, record);
    if (error == kPresenceEnd) return 0;
    // Advanced before the result is judged, so a skipped or failing entry is not read again: if
    // entry 3 is gone, the loop goes on with 4.
    ++cursor->presenceIndex;
    if (error == kPresenceGone || error == kPresenceHidden) continue;
    if (error != 0) return error;
    *match = kMatchMultiple;
    return 0;
  }
}

// The directory step of a cursor: a new search of the name with the remembered filter.
int StartDirectory(tUnivDirCB* cursor, int32_t* match, tClientRec* record) {
  // Uses the name, filter and groups stored in the cursor, not arguments, so GetNextAddress can
  // start the directory long after the caller's buffers are gone.
  InitODRCB(&cursor->odrcb);
  if ((cursor->filter & kODKeepGroups) != 0) {
    // The group list is a length byte and its entries, so one more than the length is copied.
    const uint8_t length = cursor->groups[0];
    std::memcpy(cursor->odrcb.templ.pgList, cursor->groups, size_t(length) + 1);
  }
  SetODFilters(&cursor->odrcb, cursor->filter);
  cursor->odrcbOpen = 1;
  const int error = int(FindName(cursor->name, match, record, &cursor->odrcb, cursor->filter));
  // Only a search with more to come keeps its retrieval.
  if (error != 0 || *match != kMatchMultiple) {
    // With no or one match the search is closed at once; odrcbOpen 0 then makes GetNextAddress
    // answer that nothing follows.
    ODAbort(&cursor->odrcb);
    cursor->odrcbOpen = 0;
  }
  return error;
}

}  // namespace

void SetAddressingServices(const tAddressingServices& services) { gServices = services; }
const tAddressingServices& AddressingServices() { return gServices; }

// Overwrites the cursor without releasing anything. One that may hold a search or transaction has
// to go through UnivDirAbort first.
void UnivDirInit(tUnivDirCB* cursor, int32_t kind) {
  *cursor = tUnivDirCB{};
  cursor->kind = kind;
  InitODRCB(&cursor->odrcb);
}

// Can be called more than once, since each handle is cleared as it is released. Kind none makes a
// later GetNextAddress return no candidate instead of an error.
void UnivDirAbort(tUnivDirCB* cursor) {
  if (cursor->odrcbOpen != 0) {
    ODAbort(&cursor->odrcb);
    cursor->odrcbOpen = 0;
  }
  if (cursor->transaction != nullptr) {
    if (gServices.endDirTrans != nullptr) gServices.endDirTrans(cursor->transaction);
    cursor->transaction = nullptr;
  }
  cursor->pending = 0;
  cursor->kind = kUDNone;
}

void UnivDirReset(tUnivDirCB* cursor) {
  // Saved first because the abort clears the kind and the initialisation clears the rest. The
  // name, filter and groups do not survive, so a directory search must be started again through
  // FindAddress.
  const int32_t kind = cursor->kind;
  const uint32_t signature = cursor->signature;
  const int16_t conference = cursor->confObjID;
  UnivDirAbort(cursor);
  UnivDirInit(cursor, kind);
  cursor->signature = signature;
  cursor->confObjID = conference;
}

int IsActiveDirList(int32_t kind) {
  return kind == kUDLogged || kind == kUDChatLogged || kind == kUDPresence ? 1 : 0;
}

// Positions count from 1, after the length byte, which leaves 0 free to mean that the character is
// absent.
int32_t FindChar(const uint8_t* text, uint8_t character) {
  for (int32_t i = 1; i <= text[0]; ++i)
    if (text[i] == character) return i;
  return 0;
}

// The extension's name: the text before the colon.
static bool ExternalParts(const uint8_t* text, uint8_t* extension, uint8_t* query) {
  // The first colon divides the text: in "crm:north" it is at 4, giving an extension of 3
  // characters and a query of 9 - 4 = 5. A colon beyond position 64 does not count.
  const int32_t colon = FindChar(text, ':');
  if (colon < 1 || colon > kExtNameMost) return false;
  extension[0] = uint8_t(colon - 1);
  std::memcpy(extension + 1, text + 1, size_t(colon - 1));
  query[0] = uint8_t(text[0] - colon);
  std::memcpy(query + 1, text + 1 + colon, query[0]);
  return true;
}

int IsExternalDir(const uint8_t* text) {
  uint8_t extension[256];
  uint8_t query[256];
  if (!ExternalParts(text, extension, query)) return 0;
  // A colon is not enough here: the extension must be installed. FindAddress makes no such test
  // and treats each text with a fitting colon as external.
  return gServices.extensionInstalled != nullptr && gServices.extensionInstalled(extension) != 0
             ? 1
             : 0;
}

int FindAddress(const uint8_t* name, int32_t clientID, int32_t* match, tClientRec* record,
                tUnivDirCB* cursor, uint32_t filter, const uint8_t* groups) {
  *match = kMatchNone;
  // The search terms are kept even where this call does not need them, because the directory may
  // be searched later, once the address book has run out.
  cursor->filter = filter;
  if (groups != nullptr) std::memcpy(cursor->groups, groups, size_t(groups[0]) + 1);
  else cursor->groups[0] = 0;
  std::memcpy(cursor->name, name, size_t(name[0]) + 1);
  // 1. By client ID.
  if (clientID != 0) {
    // A client ID overrides the name. The look-up does not use the cursor's search, so it opens
    // nothing to continue from.
    cursor->kind = kUDDirectory;
    return int(FindCID(clientID, match, record, filter));
  }
  // 2. An external directory.
  uint8_t extension[256];
  uint8_t query[256];
  if (ExternalParts(name, extension, query)) {
    cursor->kind = kUDExternal;
    // Without the service such a text is an error, not a name to try in the directory.
    if (gServices.beginDirTrans == nullptr) {
      UnivDirAbort(cursor);
      return kNoExtension;
    }
    tClientRec second{};
    const int error = gServices.beginDirTrans(extension, query, &cursor->transaction, match,
                                              record, &second);
    if (error != 0) {
      UnivDirAbort(cursor);
      return error;
    }
    // The transaction returns up to two records at once and the second is parked. It stays open
    // after a single match or none too, until UnivDirAbort ends it.
    if (*match == kMatchMultiple) {
      cursor->spare = second;
      cursor->pending = 1;
    }
    return 0;
  }
  // 3. The session's address book, then the directory.
  if ((filter & 0x80) != 0 && HasAddrBook() != 0) {
    cursor->kind = kUDAddrBook;
    int32_t exact = 0;
    int error = FindInAddrBook(name, match, record, &cursor->book, &exact);
    if (error != 0) {
      UnivDirAbort(cursor);
      return error;
    }
    // The directory is not searched yet. An exact contact is accepted alone, and with several
    // contacts the directory's entries come after the last of them.
    if (*match == kMatchMultiple || (*match == kMatchSingle && exact != 0)) return 0;
    if (*match == kMatchSingle) {
      // One partial candidate: the directory's, if any, follow it.
      int32_t found = kMatchNone;
      tClientRec first{};
      // Searched now, to learn whether the contact is the only match. If "Ann" fits one contact
      // and three directory entries, the contact is returned, the first entry is parked and the
      // other two come from the open search.
      error = StartDirectory(cursor, &found, &first);
      cursor->inDirectory = 1;
      if (error != 0) {
        UnivDirAbort(cursor);
        return error;
      }
      if (found != kMatchNone) {
        cursor->spare = first;
        cursor->pending = 1;
        *match = kMatchMultiple;
      }
      return 0;
    }
    // No contact fits, so the directory's own answer stands, a single match included.
    cursor->inDirectory = 1;
    error = StartDirectory(cursor, match, record);
    if (error != 0) UnivDirAbort(cursor);
    return error;
  }
  // 4. The directory.
  cursor->kind = kUDDirectory;
  const int error = StartDirectory(cursor, match, record);
  if (error != 0) UnivDirAbort(cursor);
  return error;
}

int GetNextAddress(tUnivDirCB* cursor, int32_t* match, tClientRec* record) {
  *match = kMatchNone;
  // The parked candidate was read ahead of the source's position, so it has to go out first or the
  // order would break. Clearing the mark makes sure it is given once.
  if (cursor->pending != 0) {
    cursor->pending = 0;
    *record = cursor->spare;
    *match = kMatchMultiple;
    return 0;
  }
  switch (cursor->kind) {
    case kUDNone:
      return 0;
    case kUDDirectory:
      return cursor->odrcbOpen != 0 ? int(GetNextCR(&cursor->odrcb, match, record)) : 0;
    case kUDAddrBook: {
      if (cursor->inDirectory == 0) {
        // The book's cursor has a spare of its own, filled when FindInAddrBook met a second
        // contact; the search goes on only after it is handed out.
        if (cursor->book.pending != 0) {
          cursor->book.pending = 0;
          *record = cursor->book.spare;
          *match = kMatchMultiple;
          return 0;
        }
        int32_t exact = 0;
        int error = FindABNext(&exact, &cursor->book, record, match, 1);
        if (error != 0) return error;
        if (*match != kMatchNone) {
          *match = kMatchMultiple;
          return 0;
        }
        // Set before the search, so even an empty or failed one is not started again by the next
        // call.
        cursor->inDirectory = 1;
        error = StartDirectory(cursor, match, record);
        // A lone directory entry is still one more in a list already begun, so it is reported as
        // several rather than as a single match.
        if (error == 0 && *match != kMatchNone) *match = kMatchMultiple;
        return error;
      }
      return cursor->odrcbOpen != 0 ? int(GetNextCR(&cursor->odrcb, match, record)) : 0;
    }
    case kUDLogged:
    case kUDChatLogged:
      return NextLogged(cursor, match, record);
    case kUDExternal:
      if (cursor->transaction == nullptr || gServices.nextDirRecord == nullptr) return 0;
      return gServices.nextDirRecord(cursor->transaction, match, record);
    case kUDPresence:
      return NextPresence(cursor, match, record);
    default:
      return kUnknownKind;
  }
}

int SubstituteDirNameAlias(const tClientRec& entry, uint8_t* name, uint8_t* address) {
  if (sgd == nullptr || !InternetServiceKind(sgd->clientKind)) return 0;
  // Applies only to an entry that was found through an alias; one found by its name keeps its own.
  if (((entry.flags & kCRKeyKindMask) >> 4) != kKeyAlias) return 0;
  // The bits from 12 up give the number of the alias, counted from 1. With the aliases
  // "ann,al,annie" and the value 2, two words are read and "al" is left in word. A 0 reads
  // nothing, and so does no substitution.
  const int32_t wanted = entry.flags >> 12;
  const uint8_t* aliases = CRAliases(entry);
  const uint8_t* cursor = aliases + 1;
  int32_t left = aliases[0];
  uint8_t word[256] = {0};
  int32_t taken = 0;
  while (taken < wanted && NextWord(&cursor, word, &left, 200, ',')) ++taken;
  if (taken == 0 || taken < wanted || word[0] == 0) return 0;
  const bool remoteUser = CRKind(entry) == 8;
  // A remote user's alias replaces the name shown, up to 39 characters; for other kinds it becomes
  // the address, up to 200. The other buffer is left as it was, and each needs one byte more than
  // its limit.
  uint8_t* to = remoteUser ? name : address;
  const uint8_t length = uint8_t(std::min<int32_t>(word[0], remoteUser ? 39 : 200));
  to[0] = length;
  std::memcpy(to + 1, word + 1, length);
  return 1;
}

int MatchChatSignature(const tSessionRec& session, uint32_t signature) {
  (void)session;
  // Sessions keep no chat signatures of their own here: only the empty signature matches.
  return signature == 0 ? 1 : 0;
}

bool FilterLogged(int32_t kind, const tSessionRec& session, uint32_t signature) {
  if (!LoggedIn(session)) return false;
  const bool signatureMatch = MatchChatSignature(session, signature) != 0;
  // The caller's own session and the same user's other sessions pass before the hiding rules, so
  // users see themselves even when others cannot. Only the logged-in test comes earlier.
  if (sgd != nullptr && &session == sgd) return true;
  if (sgd != nullptr && sgd->clientID != 0 && session.clientID == sgd->clientID) return true;
  // Hidden: an unlisted user, a services account, an Internet-service session other than the
  // web's, a gateway session.
  const tClientRec* user = session.userRec;
  // Without a current session nothing is hidden for being unlisted.
  if (user != nullptr && (user->flags & kCRUnlisted) != 0 && sgd != nullptr &&
      (CurrentPrivFlags() & kPrivSeeUnlisted) == 0)
    return false;
  if (gServices.isServicesName != nullptr &&
      gServices.isServicesName(session.userID, session.clientID) != 0)
    return false;
  if (InternetServiceKind(session.clientKind) && session.clientKind != kClientWeb) return false;
  if (session.gatewaySession != 0 || session.gatewayFlag != 0 || session.remoteGateway != 0 ||
      (session.sessionFlags & 2) != 0)
    return false;
  // A session with a view list sees only users who pass the group test; one with no user record
  // cannot be tested and is left out.
  if (sgd != nullptr && sgd->viewList[0] != 0 && (user == nullptr || !CRHasPGs(*user, sgd->viewList)))
    return false;
  if (PresenceVisible(session) == 0) return false;
  if (kind == kUDChatLogged) {
    // Administrators skip the signature and the disabled-chat test, but not the hiding rules
    // above.
    const bool administrator = (CurrentPrivFlags() & kPrivAdministrator) != 0;
    return administrator || (signatureMatch && session.chatDisabled == 0);
  }
  return true;
}

int FindLogged(tUnivDirCB* cursor, int32_t kind, uint32_t signature, int32_t* match,
               tClientRec* record) {
  cursor->kind = kind;
  cursor->signature = signature;
  cursor->lastSession = -1;
  *match = kMatchNone;
  const int32_t first = NextLoggedSlot(kind, signature, -1);
  if (first < 0) return 0;
  cursor->lastSession = first;
  SessionEntry(*Sessions[first], signature, record);
  *match = kMatchSingle;
  // A second session is sought at once to tell one from several. If slots 2, 5 and 9 pass, 2 is
  // returned, 5 is parked, and the later search goes on behind 5.
  const int32_t second = NextLoggedSlot(kind, signature, first);
  if (second >= 0) {
    cursor->lastSession = second;
    SessionEntry(*Sessions[second], signature, &cursor->spare);
    cursor->pending = 1;
    *match = kMatchMultiple;
  }
  return 0;
}

int FindPresence(tUnivDirCB* cursor, tOCB* conference, int32_t* match, tClientRec* record) {
  cursor->kind = kUDPresence;
  // Only the ID is kept, so the conference has to be open in the current session; otherwise the
  // list is empty, without an error.
  cursor->confObjID = int16_t(conference->clientObjID);
  cursor->presenceIndex = 0;
  *match = kMatchNone;
  int32_t found = kMatchNone;
  int error = NextPresence(cursor, &found, record);
  if (error != 0 || found == kMatchNone) return error;
  *match = kMatchSingle;
  error = NextPresence(cursor, &found, &cursor->spare);
  if (error != 0) return error;
  if (found != kMatchNone) {
    cursor->pending = 1;
    *match = kMatchMultiple;
  }
  return 0;
}
