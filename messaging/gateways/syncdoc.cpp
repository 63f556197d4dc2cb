/*
 * Produces document text on demand instead of storing it. The first GetNextGenPart call creates a
 * tGenState, hangs it on the open object and writes the opening lines; each call tops up the
 * pending text, hands out up to one block and keeps the rest for the next. Directory text comes
 * from a cursor walk, site text from the gateway table and then the route table, both through the
 * line builders of syncline. GenOpen prepares the header and name records, and GenClose has to end
 * the sequence, because it frees the state and ends a walk that is still open.
 */
#include "messaging/gateways/syncdoc.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/syncline.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privileges.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "task/zqtask.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

constexpr int32_t kGenBuffer = 4096;
constexpr uint32_t kDocDateAt = 6;
// Ends of a walk that are no faults.
constexpr int32_t kWalkPastEnd = 1020;
constexpr int32_t kWalkEndOfFile = 4107;
constexpr uint32_t kNominalBody = 1000;
constexpr int16_t kClassConference = 2;
constexpr int16_t kClassRemoteAdmin = 15;
constexpr uint32_t kGatewayFilter = 0x1040;
constexpr uint32_t kSyncFilter = 0x800;
constexpr uint32_t kNameFilter = 0x426BC;
constexpr uint32_t kVoiceFilter = 0x1C;
constexpr uint16_t kEntryNoSync = 0x0100;
int32_t gGenCounter = 1;

// What one reader's generation remembers between blocks, from the first GetNextGenPart call until
// GenClose.
struct tGenState {
  uint16_t type = 0;
  int32_t kind = kSyncKindDirectory;
  // Directory document: the walk and the entry it started with.
  tODRCB cursor{};
  // True while the cursor is open and still owes an ODAbort. StartDirectory sets it after a
  // successful find, and it is cleared when the walk ends, so GenClose does not end it twice.
  bool walking = false;
  // The find that opens the walk already delivers an entry. This flag makes NextEntry use that one
  // before it asks the cursor for another.
  bool firstUsed = false;
  int32_t match = kMatchNone;
  tClientRec entry{};
  // Site document: the next gateway slot and route record.
  int32_t gatewaySlot = 0;
  bool gatewaysDone = false;
  int32_t routeIndex = 0;
  // Cost of the way to the reading mailbox, worked out once in StartSite and put into each route
  // line.
  int16_t readerCost = 0;
  // Text generated but not yet handed out; a line cut by the end of a block waits here.
  std::string text;
  // Set after the closing line, so that the fill loops add nothing more.
  bool end = false;
};

tGenState* State(tOCB* object) { return static_cast<tGenState*>(object->generated); }

bool GatewayReader() {
  return sgd != nullptr && sgd->userRec != nullptr && CRKind(*sgd->userRec) == 4;
}

// A gateway reader gets the alias kind or the directory kind by its session flag, and others
// choose by the document's name. The client kind is tested last and overrides both: a session of
// client kind 11 gets voice lines even from a document named "Alias Sync".
int32_t ChooseKind(const tOCB* object) {
  int32_t kind = kSyncKindDirectory;
  if (GatewayReader()) {
    if ((sgd->sessionFlags & 2) != 0) kind = kSyncKindAlias;
  } else {
    const uint8_t* name = object->name;
    if (SameSyncName(name, "Alias Sync")) kind = kSyncKindAlias;
    else if (SameSyncName(name, "Voice Sync")) kind = kSyncKindVoice;
    else if (SameSyncName(name, "ES Sync")) kind = kSyncKindExtended;
    else if (SameSyncName(name, "DS Sync")) kind = kSyncKindDS;
  }
  if (sgd != nullptr) {
    if (sgd->clientKind == 11) kind = kSyncKindVoice;
    else if (sgd->clientKind == 23) kind = kSyncKindExtended;
    else if (sgd->clientKind == 24) kind = kSyncKindDS;
  }
  return kind;
}

// The format must take exactly one long, which is the store's site ID. The buffer cuts a line
// after 63 characters.
void AppendSite(std::string* text, const char* format) {
  char line[64];
  std::snprintf(line, sizeof line, format, long(int32_t(StoreSiteID())));
  *text += line;
}

// Opens the walk with the reader's own view of the directory, so the document lists what the
// cursor lets that reader find. A failed find leaves walking false, and GenClose then has no
// cursor to end.
int StartDirectory(tOCB* object, tGenState* state) {
  state->kind = ChooseKind(object);
  uint32_t flags = kODStandard;
  // The template is cleared first, since without a user record no group list is copied in and the
  // search must not run on leftover values.
  std::memset(&state->cursor.templ, 0, sizeof state->cursor.templ);
  if (GatewayReader()) {
    // A gateway searches with its own filter instead of the standard one, and with groups merged
    // from the session's view list rather than the groups of its user record.
    flags = kGatewayFilter;
    MergeDirViewPGs(kPrivOpOverride, sgd->viewList, state->cursor.templ.pgList, nullptr);
  } else if (sgd != nullptr && sgd->userRec != nullptr) {
    std::memcpy(state->cursor.templ.pgList, sgd->userRec->pgList,
                size_t(sgd->userRec->pgList[0]) + 1);
  }
  flags |= kSyncFilter;
  int32_t error = 0;
  switch (state->kind) {
    case kSyncKindDirectory:
    case kSyncKindExtended:
      error = FindUsers(&state->match, &state->entry, &state->cursor, flags);
      break;
    case kSyncKindAlias:
    case kSyncKindDS:
      error = FindName(NullAlias, &state->match, &state->entry, &state->cursor, flags | kNameFilter);
      break;
    case kSyncKindVoice:
      error = FindName(NullAlias, &state->match, &state->entry, &state->cursor, flags | kVoiceFilter);
      break;
    default:
      return kGenBadKind;
  }
  if (error != 0) return error;
  state->walking = true;
  if (state->kind == kSyncKindDirectory || state->kind == kSyncKindExtended)
    AppendSite(&state->text, "XS %ld\r");
  return 0;
}

// The next entry of the walk: 1 with one, 0 at the end, or an error.
int32_t NextEntry(tGenState* state, int32_t* error) {
  *error = 0;
  if (!state->firstUsed) {
    state->firstUsed = true;
    return state->match != kMatchNone ? 1 : 0;
  }
  // A single match is the whole answer.
  if (state->match != kMatchMultiple) return 0;
  *error = GetNextCR(&state->cursor, &state->match, &state->entry);
  if (*error != 0) {
    ODAbort(&state->cursor);
    state->walking = false;
    // Both codes mean that the walk ran out of entries, so they become a normal end; other codes
    // reach the reader as an error.
    if (*error == kWalkPastEnd || *error == kWalkEndOfFile) *error = 0;
    return 0;
  }
  return state->match != kMatchNone ? 1 : 0;
}

void EntryLine(tGenState* state) {
  const tClientRec& entry = state->entry;
  const int32_t kind = CRKind(entry);
  // Entries of these kinds have no line in a sync document. Returning without text is harmless to
  // the caller, whose loop just takes the next entry.
  if (kind < 1 || kind > 20) return;
  switch (kind) {
    case 3: case 6: case 7: case 9: case 13: case 14: case 15: return;
    default: break;
  }
  switch (state->kind) {
    case kSyncKindAlias:
      (void)CRtoAliasLine(kSyncOpNone, entry, &state->text, 0,
                          AutoAliasISOption(sgd != nullptr ? sgd->userID : nullptr));
      break;
    case kSyncKindVoice:
      if (GoodQualityCR(entry)) (void)CRtoVoiceLine(kSyncOpNone, entry, &state->text, 0);
      break;
    default:
      // Entries that carry the no-sync flag are left out here, but the alias and voice documents
      // do not look at this flag.
      if ((entry.flags & kEntryNoSync) == 0)
        (void)CRtoQVNameLine(kSyncOpNone, entry, &state->text, state->kind);
      break;
  }
}

// Adds whole lines until at least room bytes are pending or the walk ends, so the text can pass
// room by part of a line. With room 500 and 480 bytes pending, a line of 60 gives 540: 500 go out
// and 40 wait.
int FillDirectory(tGenState* state, int32_t room) {
  while (int32_t(state->text.size()) < room && !state->end) {
    int32_t error = 0;
    if (NextEntry(state, &error) == 1) {
      EntryLine(state);
      continue;
    }
    if (error != 0) return error;
    // The closing line belongs to the same two kinds that began with an XS line. It is written
    // after a complete walk, never after an error.
    if (state->kind == kSyncKindDirectory || state->kind == kSyncKindExtended)
      AppendSite(&state->text, "DELALL remote %ld +t\r");
    state->end = true;
    if (state->walking) ODAbort(&state->cursor);
    state->walking = false;
  }
  return 0;
}

// The reading session's own mailbox, whose routes are never sent back to it.
bool ReadersMailbox(int16_t volume, int32_t folder) {
  return sgd != nullptr && sgd->userRec != nullptr && sgd->userRec->homeVolume == volume &&
         sgd->userRec->homeFolder == folder;
}

// The next gateway of the table that serves a site for the reader: its slot, or -1.
int32_t NextGatewayRoute(int32_t from) {
  for (int32_t slot = from; slot < NGateways; ++slot) {
    const tGatewayRec& gateway = Gateways[slot];
    if (gateway.runState == kGWFree || gateway.temporary != 0 || gateway.peerSite == 0) continue;
    if (HasIllegalChars(gateway.name)) continue;
    // The reader's own gateway is left out, first by client ID and then by mailbox, so a peer is
    // not told to reach a site through itself.
    if (sgd != nullptr && gateway.account.ClientID() != 0 &&
        gateway.account.ClientID() == sgd->clientID)
      continue;
    if (ReadersMailbox(gateway.account.HomeVolume(), gateway.account.HomeDirID())) continue;
    return slot;
  }
  return -1;
}

// The PW line comes first, ahead of the lines a receiver acts on. It is written even when there is
// no password, and its value is then empty.
void StartSite(tGenState* state) {
  const uint8_t* password = nullptr;
  if (sgd != nullptr && sgd->userProfile != nullptr)
    password = sgd->userProfile->profile.bytes + kUPLoginPassword;
  std::string proof = SiteSyncProof(password, int32_t(StoreSiteID()));
  state->text += "PW " + proof + "\r";
  AppendSite(&state->text, "XS %ld\r");
  if (sgd != nullptr && sgd->userRec != nullptr)
    state->readerCost = GetGWCost(sgd->userRec->homeVolume, sgd->userRec->homeFolder);
  else
    state->readerCost = GetGWCost(0, 0);
}

void FillSite(tGenState* state, int32_t room) {
  while (int32_t(state->text.size()) < room && !state->end) {
    if (!state->gatewaysDone) {
      const int32_t slot = NextGatewayRoute(state->gatewaySlot);
      if (slot < 0) {
        state->gatewaysDone = true;
        continue;
      }
      // The slot is advanced before the line is built, so the next pass starts behind this
      // gateway, even when that pass belongs to a later block.
      state->gatewaySlot = slot + 1;
      const tGatewayRec& gateway = Gateways[slot];
      uint8_t name[32] = {0};
      // A peer gets at most 23 characters of the name: a length byte of 30 becomes 23, and the
      // copy below uses the shortened length.
      name[0] = gateway.name[0] > 23 ? 23 : gateway.name[0];
      std::memcpy(name + 1, gateway.name + 1, name[0]);
      const uint8_t* domain = HasIllegalChars(gateway.domains) ? NullAlias : gateway.domains;
      RouteSyncLine(name, gateway.peerSite, state->readerCost, domain, &state->text);
      continue;
    }
    tSyncRoute route;
    if (SyncRouteAt(state->routeIndex, &route)) {
      ++state->routeIndex;
      if (ReadersMailbox(route.volume, route.folder)) continue;
      if (HasIllegalChars(route.name) || HasIllegalChars(route.aliases)) continue;
      // A route learned from elsewhere costs its own amount plus the way to the reader: 2 and 3
      // give 5. The direct gateways above carry the reader's cost alone.
      RouteSyncLine(route.name, route.site, route.cost + state->readerCost, route.aliases,
                    &state->text);
      continue;
    }
    AppendSite(&state->text, "DELALL route %ld +t\r");
    state->end = true;
  }
}

// Writes one name record of kClassicNameSize bytes at the given place; the caller must have that
// much room there.
void PutName(uint8_t* at, const char* text, int16_t nameClass, int16_t volume, int32_t folder) {
  tNameID name;
  MakeNameID(text, uint16_t(nameClass), &name);
  name.SetS16(44, volume);
  name.SetS32(46, folder);
  std::memcpy(at, name.bytes, kClassicNameSize);
}

}  // namespace

std::string SiteSyncProof(const uint8_t* password, int32_t site) {
  if (password == nullptr || password[0] == 0) return std::string();
  char message[32];
  // The longest message is "Site Sync -2147483648", 21 characters, which fits the buffer with its
  // terminator.
  const int n = std::snprintf(message, sizeof message, "Site Sync %ld", long(site));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), password + 1, int(password[0]),
           reinterpret_cast<const unsigned char*>(message), size_t(n), digest, &length) == nullptr)
    return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string proof = "#";
  // Sixteen digest bytes give 32 digits, so with the leading "#" a proof has 33 characters.
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    proof += kHex[digest[i] >> 4];
    proof += kHex[digest[i] & 15];
  }
  return proof;
}

// Lays out the name records followed by a zeroed body of nominal size. The directory document has
// two names, the conference and "Remote Admin"; the site document has only the second, at offset
// 0.
int GenOpen(tOCB* object) {
  _OFR* record = object->ofr;
  tDocHeader* header = record->Doc();
  const bool directory = object->objType == kObjDirSync;
  const int32_t names = directory ? 2 : 1;
  const int32_t length = names * int32_t(kClassicNameSize) + int32_t(kNominalBody);
  // Data left open from earlier use is closed first, because the record's data is about to be
  // opened anew.
  if (smIsOpen(&record->data)) (void)smClose(&record->data);
  int error = smOpen(length, kGenBuffer, &record->data, 1);
  if (error != 0) return error;
  uint8_t* bytes = smBytes(&record->data);
  std::memset(bytes, 0, size_t(length));
  int32_t at = 0;
  if (directory) {
    char conference[40] = {0};
    const uint8_t* confName = DirSyncConfName;
    // At most 39 characters are copied, which leaves the last byte of the cleared buffer as the
    // terminator.
    std::memcpy(conference, confName + 1, confName[0] > 39 ? 39 : confName[0]);
    PutName(bytes, conference, kClassConference, DirSyncConfLink.volume, DirSyncConfLink.dirID);
    at = int32_t(kClassicNameSize);
  }
  PutName(bytes + at, "Remote Admin", kClassRemoteAdmin, 0, 0);
  header->SetU16(214, uint16_t(names));
  header->SetU32(220, kNominalBody);
  header->SetU32(kDocDateAt, ZQTaskRoughDateTime(nullptr));
  header->SetOriginSiteID(StoreSiteID());
  uint8_t subject[16];
  const char* text = directory ? "Dir Sync" : "Site Sync";
  subject[0] = uint8_t(std::strlen(text));
  std::memcpy(subject + 1, text, subject[0]);
  header->SetSubject(subject);
  return 0;
}

int GetNextGenPart(tOCB* object, int32_t room, uint8_t* out, int32_t* length, int32_t* last) {
  *length = 0;
  *last = 0;
  // The caller's room is held between 1 and kGenBlockMax. A room of zero would hand out nothing
  // and never reach the end, so out must hold at least one byte.
  if (room > kGenBlockMax) room = kGenBlockMax;
  if (room < 1) room = 1;
  tGenState* state = State(object);
  if (state == nullptr) {
    state = new (std::nothrow) tGenState();
    if (state == nullptr) return kGenNoMemory;
    state->type = uint16_t(object->objType);
    // The state is attached before the start is tried, so that GenClose can free it when the start
    // fails.
    object->generated = state;
    if (state->type == kObjDirSync) {
      const int error = StartDirectory(object, state);
      if (error != 0) return error;
    } else {
      StartSite(state);
    }
  }
  if (state->type == kObjDirSync) {
    if (state->kind > kSyncKindDS) return kGenBadKind;
    const int error = FillDirectory(state, room);
    if (error != 0) return error;
  } else {
    FillSite(state, room);
  }
  const int32_t n = int32_t(state->text.size()) < room ? int32_t(state->text.size()) : room;
  std::memcpy(out, state->text.data(), size_t(n));
  // The block is last only when the end is reached and nothing is pending. If the text fills the
  // block exactly before the end is seen, the next call may return length 0 with last set.
  state->text.erase(0, size_t(n));
  *length = n;
  *last = state->end && state->text.empty() ? 1 : 0;
  return 0;
}

void GenClose(tOCB* object) {
  tGenState* state = State(object);
  if (state == nullptr) return;
  // The walk is ended before the state is deleted, because the cursor lives inside it. Clearing
  // the object's pointer afterwards makes a second close do nothing.
  if (state->walking) ODAbort(&state->cursor);
  delete state;
  object->generated = nullptr;
}

void MakeGenMsgLink(tOLink* link, uint16_t type) {
  *link = tOLink{};
  link->link.volume = kVolMemory;
  // The running number keeps the links of generated objects apart, as volume and name are the same
  // for all of them.
  link->link.dirID = gGenCounter++;
  static const char kName[] = "Gen Msg";
  link->link.name[0] = uint8_t(sizeof kName - 1);
  std::memcpy(link->link.name + 1, kName, sizeof kName - 1);
  link->type = type;
}

int CreateGenMessage(tOCB** object, uint16_t type) {
  tOLink link;
  MakeGenMsgLink(&link, type);
  return ObjOpen(&link, object, fsRead, 0, 0);
}

void InstallSyncDocuments() {
  gGeneratedDocProcs.open = GenOpen;
  gGeneratedDocProcs.part = GetNextGenPart;
  gGeneratedDocProcs.close = GenClose;
}
