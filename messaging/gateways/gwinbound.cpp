#include "messaging/gateways/gwinbound.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/deliver.h"
#include "messaging/delivery/namecb.h"
#include "messaging/delivery/receipts.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "messaging/mta/mtajournal.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/server/sysprofile.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"
#include "store/access/diskspace.h"
#include "store/docs/additem.h"
#include "protocol/qvprecord.h"
#include "store/docs/attach.h"
#include "store/docs/upload.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/names/subject.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "task/zqtask.h"
#include "store/treedel/treedel.h"
#include "task/zqticks.h"
#include "zqfile/file/zqnative.h"

int gGWMailLog = 0;
int (*gGWAutoCreateConfProc)(int32_t kind, const uint8_t* name, const tNameID& account) = nullptr;
bool (*gGWWaitForDelivery)() = [] {
  if (!ZQTaskIsTasking()) return false;
  ZQTaskYieldMs(2, 0);
  return true;
};

struct tGWSessCB {
  int32_t peerSite = 0;
  int32_t peerVersion = 0;
  uint8_t peerName[32] = {0};
  uint16_t peerCharset = 0;
  tGWInboundConfig config;
  std::vector<tOLink> taken;  // the objects written for items taken in, not yet flushed
  // The flush started for the items taken in before (GWStartFlushTaken), and how far the mail
  // queue's journal was written when it started.
  tZQNativeFlush* flushing = nullptr;
  tMTAJournalMark journalMark;
};

namespace {

// Name flags of a part's name record (the flags word at part offset 8).
constexpr uint16_t kDeliverHere = 0x4000;
constexpr uint16_t kInternetName = 0x8000;
constexpr uint16_t kRouteClass = 10;
// A history record of a gateway hop.
constexpr int16_t kHopAction = 8;
// The most an item may hold in memory while it is collected.
constexpr size_t kMostItemBytes = 64u << 20;
// Look-up results.
constexpr int kUnknownAddressType = 2003;
constexpr int kSeveralNames = 2009;
constexpr int kNoRoute = 2011;
constexpr int kNoMemory = 1002;
constexpr int kMalformed = 1007;
constexpr int32_t kExactScan = 1000;
// The rejection of an item carrying this post office's site ID.
constexpr int kGWOwnSiteID = 12;
// A body part's size set by the peer (the body kind at part offset 8, the size at 10).
constexpr int16_t kKindBodySize = 45;
constexpr int kSizeTooLarge = 1020;
// An item listed as a file (item flags), as the delivery lists one.
constexpr uint16_t kItemFileLike = 0x0020;
// The blocks an attachment's forks are written in.
constexpr size_t kUploadBlock = 16384;

// Item states.
enum class tState { kBuilding, kRejected, kFailed, kSuppressed };

struct tInName {
  int16_t part = 0;
  tNameID id;
  bool local = false;                // a local entry: counts as deliverable
  std::vector<uint8_t> extended;     // the remote address of a name kept as remote
};

struct tInAttach {
  uint8_t record[70] = {0};  // the attachment record's bytes 8-77 of its part
  uint8_t fileInfo[58] = {0};
  std::string fork[2];
};

struct tField {
  uint16_t id = 0;
  int32_t index = 0;
  std::string value;
};

struct tHist {
  uint16_t action = 0;
  uint32_t time = 0;
  uint8_t name[32] = {0};
};

// A name as the peer wrote it (for the notice): its text, class word and, when refused, why.
struct tNoticeName {
  std::vector<uint8_t> text;
  uint16_t flags = 0;
  int code = 0;
};

}  // namespace

struct tBuildMsgCB {
  tGWSessCB* session = nullptr;
  int16_t objType = 0;
  uint16_t formID = 0;
  tState state = tState::kBuilding;
  int reason = 0;
  uint8_t subject[82] = {0};
  uint8_t envelope[40] = {0};
  uint8_t fileInfo[86] = {0};
  uint8_t extFileInfo[272] = {0};
  uint8_t remoteSender[kExtAddressMax + 1] = {0};
  uint8_t remoteSite[24] = {0};
  uint16_t senderFlags = 0;
  bool batchAdmin = false;  // a recipient is the batch administration
  std::vector<tInName> names;
  std::vector<tNoticeName> named;    // every To, Cc, Bcc and Forward name, as written
  std::vector<tNoticeName> refused;  // deliver-here names that could not be resolved
  std::string parts[6];  // body, style, th, isd, doc-ed, form
  std::vector<tHist> history;
  std::vector<tField> fields;  // form field records, each replacing the form data's own
  std::vector<tInAttach> attachments;
  std::string forks[2];     // a file item's own data and resource forks
  bool attachOpen = false;  // the last attachment's forks are arriving
  size_t bytes = 0;
  std::vector<std::string> madeConferences;  // conferences this item asked to have created
  std::vector<uint8_t> conference;  // a local conference the item named (length-prefixed)
};

namespace {

// The body kinds kept, by data type, with their part in the document.
constexpr int16_t kBodyKinds[6] = {kPartBody, kPartStyle, kPartTh, kPartISD, kPartDocEd, kPartForm};

int BodySlot(int16_t dataType) {
  for (int i = 0; i < 6; ++i) {
    if (kBodyKinds[i] == dataType) return i;
  }
  return -1;
}

void Trace(const char* format, const uint8_t* text, int value = 0) {
  if (gGWMailLog != 0) ZQprintf(format, text, value);
}

bool SameText(const uint8_t* a, const uint8_t* b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i) {
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  }
  return true;
}

void CopyText(uint8_t* to, const uint8_t* from, uint8_t most) {
  const uint8_t n = std::min(from[0], most);
  to[0] = n;
  std::memcpy(to + 1, from + 1, n);
}

void Fail(tBuildMsgCB* b, int code) {
  if (b->state == tState::kBuilding || b->state == tState::kRejected) {
    b->state = tState::kFailed;
    b->reason = code;
  }
}

// Counts what the item holds in memory; past the most an item may hold it fails.
bool Take(tBuildMsgCB* b, size_t n) {
  b->bytes += n;
  if (b->bytes <= kMostItemBytes) return true;
  Fail(b, kNoMemory);
  return false;
}

// The directory entry the text names: one match, or of several the one whose name is the text.
int LookUp(const uint8_t* text, tClientRec* entry) {
  tODRCB cursor{};
  int32_t match = 0;
  int error = int(FindName(text, &match, entry, &cursor, kODStandard));
  if (error != 0) return error;
  if (match == 2) {
    tClientRec candidate = *entry;
    int32_t exact = 0;
    uint8_t shown[256];
    for (int32_t seen = 0; match != 0 && seen < kExactScan && exact < 2; ++seen) {
      FormatName(candidate, shown, 255);
      if (SameText(shown, text)) {
        *entry = candidate;
        ++exact;
      }
      if (GetNextCR(&cursor, &match, &candidate) != 0) break;
    }
    match = exact == 1 ? 1 : 2;
  }
  ODAbort(&cursor);
  if (match == 0) {
    // A user ID written in full.
    error = int(FindUser(text, &match, entry, kODStandard));
    if (error != 0) return error;
  }
  if (match == 0) return kGWNoRecipient;
  return match == 1 ? 0 : kSeveralNames;
}

// A conference or calendar of the name: the directory sync conference; or its entry when the
// name matches one exactly; else it is created (once per item and name, so a name the directory
// keeps differently cannot make conference after conference) and looked up again.
int ResolveConference(tBuildMsgCB* b, int nameClass, const uint8_t* text, tClientRec* entry) {
  // The directory sync conference is the set-up's, named in no directory entry.
  if (IsDirSyncConf(text, entry) != 0 && (entry->homeVolume != 0 || entry->homeFolder != 0))
    return 0;
  int32_t match = 0;
  int error = int(FindUser(text, &match, entry, kODStandard));
  if (error != 0 || match == 1) return error;
  // Several names already: another conference of the name would be one more.
  if (match != 0) return kGWNoRecipient;
  const std::string name(reinterpret_cast<const char*>(text + 1), text[0]);
  std::vector<std::string>& made = b->madeConferences;
  if (gGWAutoCreateConfProc == nullptr || std::find(made.begin(), made.end(), name) != made.end())
    return kGWNoRecipient;
  made.push_back(name);
  error = gGWAutoCreateConfProc(nameClass, text, b->session->config.account);
  if (error != 0) return error;
  error = int(FindUser(text, &match, entry, kODStandard));
  if (error != 0) return error;
  return match == 1 ? 0 : kGWNoRecipient;
}

bool IsConferenceClass(int nameClass) {
  return nameClass == 2 || nameClass == 17 || nameClass == 18 || nameClass == 20;
}

// A name marked for delivery here, resolved against the local directory: 0 with the entry, or
// the refusal. Only user and conference classes are taken; the peer's system and client-id
// classes are not trusted.
int Resolve(tBuildMsgCB* b, const uint8_t* text, uint16_t flags, tClientRec* entry) {
  const int nameClass = flags & 0xFF;
  switch (nameClass) {
    case 1: case 4: case 5: case 8: case 10: case 11: case 15: case 16: case 19:
      break;
    default:
      if (IsConferenceClass(nameClass)) return ResolveConference(b, nameClass, text, entry);
      return kUnknownAddressType;
  }
  uint8_t local[256] = {0};
  uint8_t site[256] = {0};
  if (SplitAddressComponents(text, local, site, 255) == 0) return LookUp(text, entry);
  if (!SameText(site, SysProfile.siteName) && !SameText(site, b->session->peerName))
    return kNoRoute;
  return LookUp(local, entry);
}

// The name text of a part's name record (at most 200 characters, within the record).
const uint8_t* NameText(const uint8_t* part) { return part + 22; }
uint16_t NameFlags(const uint8_t* part) { return ZQGetLE16(part + 8); }

tNoticeName NoticeName(const uint8_t* text, uint16_t flags, int code) {
  tNoticeName n;
  n.text.assign(text, text + 1 + text[0]);
  n.flags = flags;
  n.code = code;
  return n;
}

void AddName(tBuildMsgCB* b, const uint8_t* part, int16_t dataType) {
  const uint16_t flags = NameFlags(part);
  const uint8_t* text = NameText(part);
  b->named.push_back(NoticeName(text, flags, 0));
  if (b->state != tState::kBuilding) return;
  tInName name;
  name.part = dataType;
  if ((flags & kDeliverHere) != 0) {
    tClientRec entry{};
    const tNameID& account = b->session->config.account;
    if (FindSpecialName(text, &entry) != 0) {
      // The batch administration: the message goes to the gateway's own mailbox.
      Trace("GW: name '%#s' (batch administration)\n", text);
      if (account.HomeVolume() != 0) {
        CRtoNameID(entry, &name.id);
        name.id.SetS16(44, account.HomeVolume());
        name.id.SetS32(46, account.HomeDirID());
        name.local = true;
        b->batchAdmin = true;
        b->names.push_back(name);
        return;
      }
      if (dataType != kPartFwd) b->refused.push_back(NoticeName(text, flags, kGWNoRecipient));
      return;
    }
    const int error = Resolve(b, text, flags, &entry);
    if (gGWMailLog != 0) ZQprintf("GW: name '%#s' [%d]\n", text, error);
    if (error == 0) {
      if (IsConferenceClass(flags & 0xFF) && b->conference.empty())
        b->conference.assign(text, text + 1 + text[0]);
      CRtoNameID(entry, &name.id);
      name.local = true;
      b->names.push_back(name);
      return;
    }
    if (dataType != kPartFwd) {
      ZQprintf("QV Gateway: '%#s' not delivered (%d)\n", text, error);
      b->refused.push_back(NoticeName(text, flags, error));
      return;
    }
  }
  // Information only: the name is kept as the peer wrote it, as a remote name.
  uint8_t shown[41] = {0};
  CopyText(shown, b->session->peerName, 39);
  MakeNameID(reinterpret_cast<const char*>(std::string(shown + 1, shown + 1 + shown[0]).c_str()),
             kRouteClass, &name.id);
  name.id.SetNameFlags(uint16_t(name.id.NameFlags() | kNameInfoOnly));
  const uint8_t n = std::min<uint8_t>(text[0], uint8_t(kExtAddressMax));
  name.extended.assign(text, text + 1 + n);
  name.extended[0] = n;
  b->names.push_back(name);
}

// The sender: never a local entry. An Internet-style name splits at its last comma into name and
// site; any other name is the peer's.
void SetSender(tBuildMsgCB* b, const uint8_t* part) {
  const uint16_t flags = NameFlags(part);
  const uint8_t* text = NameText(part);
  b->remoteSender[0] = 0;
  b->remoteSite[0] = 0;
  b->senderFlags = flags;
  if ((flags & kInternetName) != 0) {
    uint8_t local[256] = {0};
    uint8_t site[256] = {0};
    if (SplitAddressComponents(text, local, site, 255) == 0) {
      CopyText(b->remoteSender, site, uint8_t(kExtAddressMax));
    } else {
      CopyText(b->remoteSender, local, uint8_t(kExtAddressMax));
      CopyText(b->remoteSite, site, 23);
    }
  } else {
    CopyText(b->remoteSender, text, uint8_t(kExtAddressMax));
  }
  if (b->remoteSite[0] == 0) CopyText(b->remoteSite, b->session->peerName, 23);
  Trace("GW: From '%#s'\n", b->remoteSender);
}

void AddHistory(tBuildMsgCB* b, const uint8_t* part) {
  tHist h;
  h.action = ZQGetLE16(part + 8);
  h.time = ZQGetLE32(part + 10);
  CopyText(h.name, part + 14, 31);
  if (b->state == tState::kBuilding && (h.action & 0xFF) == kHopAction) {
    const uint8_t* here[2] = {b->session->config.gatewayName, SysProfile.siteName};
    for (int which = 0; which < 2; ++which) {
      if (here[which][0] != 0 && SameText(h.name, here[which])) {
        ZQprintf("Mail loop at site: %#s (%d)\n", h.name, which + 2);
        ZQprintf(" Msg: '%#s'\n", b->subject);
        b->state = tState::kSuppressed;
        return;
      }
    }
  }
  if (Take(b, sizeof h)) b->history.push_back(h);
}

void AddData(tBuildMsgCB* b, const uint8_t* part, std::string* to, bool first) {
  const int32_t n = ZQGetLE16(part + ObjData::kDataSize) & ObjData::kCountMask;
  if (ObjData::kData + n > kQVPRecordSize) {
    Fail(b, kMalformed);
    return;
  }
  if (!Take(b, size_t(n))) return;
  if (first) to->clear();
  to->append(reinterpret_cast<const char*>(part) + ObjData::kData, size_t(n));
}

// Past the gateway's largest inbound body the item is refused for good.
bool OverBodyLimit(tBuildMsgCB* b) {
  const uint32_t limit = uint32_t(b->session->config.bodyLimitK);
  if (limit == 0 || b->parts[0].size() <= size_t(limit) * 1024) return false;
  ZQprintf("Message '%#s' exceeded maximum inbound body size of %ldK. Rejected.\n", b->subject,
           long(limit));
  b->state = tState::kRejected;
  b->reason = kGWTooLarge;
  return true;
}

}  // namespace

int GWClientConstructor(const uint8_t* loginReply, const tGWInboundConfig& config,
                        tGWSessCB** session) {
  *session = nullptr;
  tGWSessCB* s = new (std::nothrow) tGWSessCB();
  if (s == nullptr) return 3001;
  s->peerSite = int32_t(ZQGetLE32(loginReply + 42));
  s->peerVersion = ZQGetLE16(loginReply + LoginReply::kServerBuild);
  CopyText(s->peerName, loginReply + LoginReply::kServerText, 31);
  s->peerCharset = ZQGetLE16(loginReply + LoginReply::kCharSet);
  s->config = config;
  if (s->peerSite != 0 && uint32_t(s->peerSite) == StoreSiteID()) {
    ZQprintf("Servers have same Site ID\n");
    delete s;
    return kGWSameSiteID;
  }
  if (gGWPeerLoginProc != nullptr) {
    constexpr uint16_t kPeerCalendars = 1u << 3;
    gGWPeerLoginProc(config.gatewayName, s->peerSite, s->peerName,
                     (ZQGetLE16(loginReply + LoginReply::kFlags1) & kPeerCalendars) != 0 ? 1 : 0);
  }
  *session = s;
  return 0;
}

void (*gGWPeerLoginProc)(const uint8_t*, int32_t, const uint8_t*, int32_t) = nullptr;

void GWSessionData(tGWSessCB* session, const uint8_t* reply) {
  if (session == nullptr || reply == nullptr || gGWSessionDataProc == nullptr) return;
  gGWSessionDataProc(session->config.account.ClientID(), reply, session->peerCharset);
}

void (*gGWSessionDataProc)(uint32_t, const uint8_t*, uint16_t) = nullptr;

void GWClientDestructor(tGWSessCB* session) {
  if (session == nullptr) return;
  MTAUnlockHold(0, session->peerSite);
  // A flush not waited for runs to its end; its items were not confirmed.
  ZQNativeFlushRelease(&session->flushing);
  delete session;
}

int GWFlushTaken(tGWSessCB* session) {
  const int started = GWStartFlushTaken(session);
  return started != 0 ? started : GWFlushEnded(session, true);
}

int GWStartFlushTaken(tGWSessCB* session) {
  if (session == nullptr) return 0;
  if (session->flushing != nullptr) return kGWFlushBusy;
  // The queue's entries of the messages submitted: written unsynced, made to last with them.
  const int journal = MTAJournalUnsynced(&session->journalMark);
  const int error = StartFlushObjFiles(session->taken.data(), session->taken.size(), &journal,
                                       journal >= 0 ? 1 : 0, &session->flushing);
  session->taken.clear();
  return error;
}

int GWFlushEnded(tGWSessCB* session, bool wait) {
  if (session == nullptr || session->flushing == nullptr) return 0;
  if (!wait && !ZQNativeFlushEnded(session->flushing)) return kGWFlushRunning;
  const int error = EndFlushObjFiles(&session->flushing);
  if (error == 0) MTAJournalSyncedUpTo(session->journalMark);
  return error;
}

int GWObjConstructor(tGWSessCB* session, const uint8_t* openReply, tBuildMsgCB** builder) {
  *builder = nullptr;
  if (session == nullptr) return 0;
  tBuildMsgCB* b = new (std::nothrow) tBuildMsgCB();
  if (b == nullptr) return 0;
  b->session = session;
  b->objType = int16_t(openReply[ObjOpenReply::kObjType]);
  // A remote-administration object is only a stub: its parts go to the extension host.
  if (b->objType == kObjRA) {
    *builder = b;
    return 0;
  }
  // A plain file of the peer is kept here as a file object.
  if (b->objType == kObjFile) b->objType = kObjQVF;
  b->formID = ZQGetLE16(openReply + 10);
  *builder = b;
  return 0;
}

namespace {

// The first local recipient: the folder the message is written in.
const tInName* Home(const tBuildMsgCB& b) {
  for (const tInName& n : b.names) {
    if (n.local) return &n;
  }
  return nullptr;
}

// Once the item has a local home, the run is asked to stop when this post office cannot take
// more: no room on the home's volume, or the mail queue nearly full.
void CheckRoom(const tBuildMsgCB& b) {
  if (sgd == nullptr) return;
  const tInName* home = Home(b);
  if (home == nullptr) return;
  int error = 0;
  if (NoSpace(home->id.HomeVolume(), &error) != 0) {
    SetGWAbortReason(sgd, kGWAbortNoSpace);
  } else if (MTAQueueLow() != 0) {
    SetGWAbortReason(sgd, kGWAbortQueueLow);
  }
}

// The run pulls faster than this post office delivers: while the mail queue is a quarter full it
// waits for the delivery, so that it is paced to the delivery instead of filling the queue until
// it must stop.
void LetDeliveryCatchUp() {
  for (int waits = 0; waits < 500 && MTAQueueBehind() != 0; ++waits) {
    if (!gGWWaitForDelivery()) return;
  }
}

}  // namespace

void GWObjHandlePart(tBuildMsgCB* b, const uint8_t* part) {
  if (b == nullptr || b->state == tState::kFailed || b->state == tState::kSuppressed) return;
  if (b->objType == kObjRA) {
    DBPassGWPartToExtension(part, kQVPRecordSize);
    return;
  }
  if (b->state == tState::kBuilding) CheckRoom(*b);
  const int16_t dataType = int16_t(ZQGetLE16(part + ObjData::kDataType));
  if (b->state == tState::kRejected) {
    // Only what the administrator's notice of a looping item lists: its names and its route.
    if (b->reason != kGWOwnSiteID) return;
    if (dataType == kPartTo || dataType == kPartCc || dataType == kPartBcc || dataType == kPartFwd) {
      if (Take(b, sizeof(tNoticeName) + 256)) AddName(b, part, dataType);
    } else if (dataType == kPartHis) {
      AddHistory(b, part);
    }
    return;
  }
  if (OverBodyLimit(b)) return;
  switch (dataType) {
    case ObjData::kKindEnvelope:
      std::memcpy(b->envelope, part + 8, sizeof b->envelope);
      return;
    case kPartTo:
    case kPartCc:
    case kPartBcc:
    case kPartFwd:
      if (Take(b, sizeof(tInName) + sizeof(tNoticeName) + 256)) AddName(b, part, dataType);
      return;
    case kPartFrom:
      SetSender(b, part);
      return;
    case ObjData::kKindSubject:
      CopyText(b->subject, part + 8, 81);
      Trace("GW: Begin message '%#s'\n", b->subject);
      return;
    case ObjData::kKindExtFileInfo:
      std::memcpy(b->extFileInfo, part + 8, sizeof b->extFileInfo);
      return;
    case kKindBodySize: {
      // The part is cut to the size; a size past what arrived is refused.
      const int slot = BodySlot(int16_t(ZQGetLE16(part + 8)));
      const uint32_t size = ZQGetLE32(part + 10);
      if (slot < 0) return;
      if (size > b->parts[slot].size()) {
        ZQprintf("Setting text size\n  reason: %d\n", kSizeTooLarge);
        Fail(b, kSizeTooLarge);
        return;
      }
      b->parts[slot].resize(size);
      return;
    }
    case ObjData::kKindFileInfo:
      std::memcpy(b->fileInfo, part + 8, sizeof b->fileInfo);
      if (ZQGetLE32(b->fileInfo + 82) != 0 && ZQGetLE32(b->fileInfo + 82) == StoreSiteID()) {
        ZQprintf("Remote message received with this Site ID (Possible Gateway loop)\n");
        b->state = tState::kRejected;
        b->reason = kGWOwnSiteID;
      }
      return;
    case kPartHis:
      AddHistory(b, part);
      return;
    case kPartAtt:
      if ((ZQGetLE16(part + 14) & 0x10) != 0) {
        const uint16_t n = ZQGetLE16(part + ObjData::kIndex);
        if (n < b->attachments.size()) b->attachments.erase(b->attachments.begin() + n);
        b->attachOpen = false;
        return;
      }
      if (!Take(b, sizeof(tInAttach))) return;
      b->attachments.emplace_back();
      std::memcpy(b->attachments.back().record, part + 8, 70);
      std::memcpy(b->attachments.back().fileInfo, part + 82, 58);
      b->attachOpen = true;
      return;
    case kPartDF:
    case kPartRF:
      if (b->objType == kObjQVF) {
        AddData(b, part, &b->forks[dataType - kPartDF], false);
        return;
      }
      if (!b->attachOpen || b->attachments.empty()) return;
      AddData(b, part, &b->attachments.back().fork[dataType - kPartDF], false);
      return;
    default: {
      if (QVPIsFormField(dataType)) {
        if (!Take(b, sizeof(tField))) return;
        tField field;
        field.id = uint16_t(dataType);
        field.index = ZQGetLE16(part + ObjData::kIndex);
        AddData(b, part, &field.value, true);
        if (b->state == tState::kBuilding) b->fields.push_back(std::move(field));
        return;
      }
      const int slot = BodySlot(dataType);
      if (slot >= 0) AddData(b, part, &b->parts[slot], false);
      return;
    }
  }
}

namespace {

// Writes a byte part into the document's data and sets its size field.
int WritePart(tOCB* doc, int16_t part, const std::string& bytes) {
  if (bytes.empty()) return 0;
  _OFR* record = doc->ofr;
  tDocHeader* header = record->Doc();
  const int64_t at = DocOffset(*header, part, 0);
  if (at < 0) return 1007;
  const uint32_t size = DocPartSize(*header, part);
  int error = smWrite(&record->data, int32_t(at + size), int32_t(bytes.size()), 0, bytes.data());
  if (error != 0) return error;
  for (const tDocPartRow& row : kDocParts) {
    if (row.part != part) continue;
    if (row.fieldSize == 2) {
      if (size + bytes.size() > 0xFFFF) return kGWTooLarge;
      header->SetU16(row.fieldOffset, uint16_t(size + bytes.size()));
    } else {
      header->SetU32(row.fieldOffset, uint32_t(size + bytes.size()));
    }
  }
  record->dirty |= 1;
  return 0;
}

// A form field record into the document's form data, replacing the field's record of that index.
int WriteField(tOCB* doc, const tField& field) {
  _OFR* record = doc->ofr;
  tDocHeader* header = record->Doc();
  const int64_t at = DocOffset(*header, kPartForm, 0);
  if (at < 0) return 1007;
  int32_t length = int32_t(header->FormSize());
  const int error = smWriteRec(&record->data, int32_t(at), &length, field.id, field.index,
                               int32_t(field.value.size()), 0, kRecReplace, field.value.data());
  if (error != 0) return error;
  header->SetU32(230, uint32_t(length));
  record->dirty |= 1;
  return 0;
}

int WriteHistory(tOCB* doc, const tHist& h) {
  _OFR* record = doc->ofr;
  tDocHeader* header = record->Doc();
  if (header->HistCount() == 0xFFFF) return 1020;
  tHistory out;
  out.SetU16(0, h.action);
  out.SetU32(2, h.time);
  uint8_t name[24];
  CopyText(name, h.name, 23);
  out.SetPString(6, 24, name);
  const int64_t at = DocOffset(*header, kPartHis, 0) + int64_t(header->HistCount()) * kHistorySize;
  const int error = smWrite(&record->data, int32_t(at), int32_t(kHistorySize), 0, out.bytes);
  if (error != 0) return error;
  header->SetU16(226, uint16_t(header->HistCount() + 1));
  record->dirty |= 1;
  return 0;
}

int WriteAttachment(tOCB* message, const tInAttach& a) {
  tFileObjHeader header{};
  std::memcpy(header.bytes + kMacFileInfoAt, a.fileInfo, kMacFileInfoSize);
  tMacFileInfo info;
  GetMacFileInfo(header, &info);
  if (info.name[0] == 0) CopyText(info.name, a.record + 16, 31);  // the record's name
  if (gGWMailLog != 0) {
    ZQprintf("GW: Attachment '%#s' %ldK\n", info.name, long((a.fork[0].size() + 1023) / 1024));
  }
  return AttachNewFile(message, info, a.fork[0], a.fork[1], kUploadBlock);
}

// A new object of the type in the folder of the recipient: a free name of that folder (the
// store's own choice when it has one: after a restart the names of the current second may be
// taken already). Nothing the peer wrote goes into it.
int NewLink(const tNameID& home, uint16_t type, tOLink* link) {
  link->link.volume = home.HomeVolume();
  link->link.dirID = home.HomeDirID();
  link->type = type;
  const tObjServices& objects = ObjServices();
  if (objects.uniqueName != nullptr) {
    return objects.uniqueName(link->type, 0, link->link.volume, link->link.dirID, link->link.name);
  }
  UniqueName(link->type, 0, link->link.name);
  return 0;
}

// The message in the first local recipient's folder, filled and closed. 0 with *link.
int WriteMessage(tBuildMsgCB* b, const tNameID& home, tOLink* link) {
  const tGWSessCB& s = *b->session;
  int error = NewLink(home, b->objType == kObjDocument ? kObjDocument : kObjMessage, link);
  if (error != 0) return error;
  tOCB* doc = nullptr;
  int32_t index = -1;
  // Written whole under its new name and named into place when closed.
  error = ObjCreate(link, nullptr, &doc, &index, kCreateNamedWhenWhole, 0);
  if (error != 0) return error;
  tDocHeader* header = doc->ofr->Doc();
  header->SetSubject(b->subject);
  header->SetU16(262, ZQGetLE16(b->envelope + 36));
  header->SetCharset(ZQGetLE16(b->envelope + 38));
  header->SetOriginSiteID(ZQGetLE32(b->fileInfo + 82));
  header->SetFormID(b->formID);
  header->SetRefCount(0);
  doc->ofr->dirty |= 1;
  // The sender: the peer's site as a route name, its address as the extended name.
  tNameID from;
  uint8_t site[40] = {0};
  CopyText(site, b->remoteSite[0] != 0 ? b->remoteSite : s.peerName, 39);
  MakeNameID(std::string(site + 1, site + 1 + site[0]).c_str(), kRouteClass, &from);
  // At home in the gateway's mailbox, as a route's name is: the way back to the sender's site,
  // and how the batch administration tells the gateway that brought the item.
  from.SetS16(44, s.config.account.HomeVolume());
  from.SetS32(46, s.config.account.HomeDirID());
  error = StuffExtNameMsg(doc, kPartFrom, 0, &from, kNameInsert, b->remoteSender);
  int32_t position[64] = {0};
  for (const tInName& n : b->names) {
    if (error != 0) break;
    tNameID id = n.id;
    int32_t& at = position[n.part & 63];
    if (n.extended.empty()) {
      error = StuffNameMsg(doc, n.part, at, id.bytes, kNameInsert);
    } else {
      error = StuffExtNameMsg(doc, n.part, at, &id, kNameInsert, n.extended.data());
    }
    ++at;
  }
  if (error == 0) error = GetIntoSM(doc);
  for (int i = 0; i < 6 && error == 0; ++i) error = WritePart(doc, kBodyKinds[i], b->parts[i]);
  for (const tField& f : b->fields) {
    if (error == 0) error = WriteField(doc, f);
  }
  for (const tHist& h : b->history) {
    if (error == 0) error = WriteHistory(doc, h);
  }
  if (error == 0) {
    tHist hop;
    hop.action = kHopAction;
    CopyText(hop.name, s.config.gatewayName, 31);
    if (hop.name[0] != 0) error = WriteHistory(doc, hop);
  }
  for (const tInAttach& a : b->attachments) {
    if (error == 0) error = WriteAttachment(doc, a);
  }
  const int closed = CloseObj(doc, kCloseListNone);
  return error != 0 ? error : closed;
}

// The icon an item is listed and queued with: the peer's, except the ones this post office gives
// its own meaning.
int32_t ItemIcon(const tBuildMsgCB& b) {
  const int32_t icon = int16_t(ZQGetLE16(b.fileInfo + 12));
  if ((icon >= 28000 && icon <= 28999) || icon == kDefaultItemIcon) return kDefaultItemIcon + 1;
  return icon;
}

// Lists the stored file object in the folder it was written in, as the delivery lists a file.
int ListInFolder(const tBuildMsgCB& b, const tOLink& link) {
  tOLink folder;
  folder.link.volume = link.link.volume;
  folder.link.dirID = link.link.dirID;
  CtoPstrcpy(folder.link.name, "KRInfo");
  folder.type = kObjConf;
  tOCB* container = nullptr;
  int error = ObjOpen(&folder, &container, 3, 0, 0);
  if (error != 0) return error;
  tOLink object = link;
  tOCB* file = nullptr;
  error = ObjOpen(&object, &file, 3, 0, 0);
  if (error == 0) {
    tItemRec item;
    item.SetObjType(link.type);
    item.SetLink(link.link);
    item.SetIconPos(-1, -1);
    item.SetIconID(int16_t(ItemIcon(b)));
    item.SetFlags(uint16_t(item.Flags() | kItemFileLike));
    item.SetU16(154, uint16_t((item.Flags2() & 0x0FFF) | 0x2000));
    const uint32_t now = ZQTaskRoughDateTime(nullptr);
    item.SetCreated(ZQGetLE32(b.envelope) != 0 ? ZQGetLE32(b.envelope) : now);
    item.SetModified(now);
    error = ObjToItem(file, &item, container);
    const int closed = CloseObj(file, kCloseListNone);
    if (error == 0) error = closed;
    int32_t number = -1;
    if (error == 0) error = AddItem(container, &number, &item, 1);
  }
  const int closed = CloseObj(container, kCloseListNone);
  return error != 0 ? error : closed;
}

// A file item: a file object in the first local recipient's folder, under a name of this
// store's choosing (the peer's file name is only the object's description and file
// information), its header from the extended file information, both forks, then listed in the
// folder. 0 with *link.
int WriteFileObject(tBuildMsgCB* b, const tNameID& home, tOLink* link) {
  int error = NewLink(home, kObjQVF, link);
  if (error != 0) return error;
  tOCB* file = nullptr;
  int32_t index = -1;
  error = ObjCreate(link, nullptr, &file, &index, 0, 0);
  if (error != 0) return error;
  auto* header = reinterpret_cast<tFileObjHeader*>(file->ofr->header);
  uint8_t description[82] = {0};
  CopyText(description, b->extFileInfo + 40, 81);
  std::memcpy(header->bytes + 8, description, size_t(description[0]) + 1);
  std::memcpy(header->bytes + kMacFileInfoAt, b->extFileInfo + 86, kMacFileInfoSize);
  header->bytes[100] = std::min<uint8_t>(header->bytes[100], 31);
  // The upload sets the sizes.
  header->SetDataSize(0);
  header->SetRezSize(0);
  file->ofr->dirty |= 1;
  if (gGWMailLog != 0) {
    ZQprintf("GW: File '%#s' %ldK\n", header->FileName(), long((b->forks[0].size() + 1023) / 1024));
  }
  error = UploadForkBytes(&file, b->forks[0], kPartDF, kUploadBlock);
  if (error == 0) error = UploadForkBytes(&file, b->forks[1], kPartRF, kUploadBlock);
  if (file != nullptr) {
    const int closed = CloseObj(file, kCloseListNone);
    if (error == 0) error = closed;
  }
  if (error == 0) error = ListInFolder(*b, *link);
  return error;
}

// Starts the item's non-delivery notice: to the administrator, or back to the sender through the
// gateway's account (the sender's site as a route name there, its address as the extended name).
// A sender of the system class has its notices go to the administrator too. False when there is
// nobody to send it to; the notice is marked suppressed when the item asks for no notices.
bool StartNotice(tBuildMsgCB* b, bool toAdmin, tQVMsgCB* notice) {
  const tGWSessCB& s = *b->session;
  uint8_t subject[256] = {0};
  PrefixSubject(b->subject, ZQGetLE16(b->envelope + 38), subject, StoreCharset(), kPrefixNDN,
                nullptr);
  if (subject[0] > 81) subject[0] = 81;
  tNameID system;
  MakeSystemNameID(kSystemSenderString, &system);
  const bool systemSender = (b->senderFlags & 0xFF) == kNameClassSystem;
  tNameID to;
  uint8_t extended[kExtNameRecordSize] = {0};
  const uint8_t* extendedName = nullptr;
  if (toAdmin || systemSender) {
    if (GetAdminNameID(&to) != 0) return false;
  } else {
    if (s.config.account.HomeVolume() == 0) return false;
    to = s.config.account;
    uint8_t site[40] = {0};
    CopyText(site, b->remoteSite[0] != 0 ? b->remoteSite : s.peerName, 39);
    std::memset(to.bytes, 0, 40);
    std::memcpy(to.bytes, site, size_t(site[0]) + 1);
    to.SetNameFlags(kRouteClass);
    to.SetU16(kNameExtNumberAt, 1);
    CopyText(extended, b->remoteSender, uint8_t(kExtAddressMax));
    extendedName = extended;
  }
  InitMsgCB(notice, to, extendedName, nullptr, system, subject, 0, 0, kIconNDN);
  if ((ZQGetLE16(b->envelope + 36) & kOptNoNDN) != 0) notice->suppressed = 1;
  return true;
}

// Sends a started notice; true when it went out or the item asked for none.
bool SendNotice(tBuildMsgCB* b, tQVMsgCB* notice) {
  if ((b->senderFlags & 0xFF) == kNameClassSystem) {
    (void)MsgPrintStr(notice, kNDNRoutedToAdmin);
    ZQprintf("NDN routed to admin\n");
  }
  if (notice->suppressed) return true;
  Trace("GW: Sending NDN\n", nullptr);
  if (!b->conference.empty() && OffSiteConfNDNs() == 0) {
    // Postings from other sites to a conference here are answered only when the set-up says so.
    Trace("NDN on mail to Conference '%#s' suppressed\n", b->conference.data());
    DestroyMsg(notice);
    return true;
  }
  const bool made = ChkMakeMsg(notice) != 0;
  SendNDN(notice);
  return made;
}

// The recipients that could not be resolved, back to the sender.
bool NoticeOfRefused(tBuildMsgCB* b) {
  tQVMsgCB notice;
  if (!StartNotice(b, false, &notice)) return false;
  for (const tNoticeName& n : b->refused) {
    tNameID name;
    MakeNameID(std::string(n.text.begin() + 1, n.text.end()).c_str(), n.flags & 0xFF, &name);
    AddNDNName(&notice, name, nullptr, n.text.data(), n.code, kMTASend);
  }
  return SendNotice(b, &notice);
}

// An item of this site's own ID: the administrator hears its recipients and its route.
void NoticeOfOwnSiteID(tBuildMsgCB* b) {
  tQVMsgCB notice;
  if (!StartNotice(b, true, &notice)) return;
  notice.suppressed = 0;
  (void)MsgPrintStr(&notice, kNDNSameSiteID);
  for (const tNoticeName& n : b->named) (void)MsgPrintf(&notice, "%#s\r", n.text.data());
  (void)MsgPrintStr(&notice, kNDNRoute);
  for (const tHist& h : b->history) (void)MsgPrintf(&notice, "%#s\r", h.name);
  if (b->session->config.gatewayName[0] != 0) {
    (void)MsgPrintf(&notice, "%#s\r", b->session->config.gatewayName);
  }
  (void)SendNotice(b, &notice);
}

// Batch administration mail is taken as the gateway's import option says; refused mail is
// reported and dropped.
bool BatchAdminRefused(const tBuildMsgCB& b) {
  const tGWSessCB& s = *b.session;
  const int16_t option = s.config.batchImport;
  const bool refused =
      option == kGWImportRefuse ||
      (option == kGWImportOwnSite && int32_t(ZQGetLE32(b.fileInfo + 82)) != s.peerSite) ||
      (option != kGWImportAccept && option != kGWImportOwnSite);
  if (!refused) return false;
  uint8_t name[32] = {0};
  CopyText(name, b.fileInfo + 16, 31);
  ZQprintf("Batch Admin %s%#s from %#s suppressed\n",
           b.fileInfo[0] == 33 || b.fileInfo[0] == 34 ? "" : "Dir Sync/", name,
           s.config.gatewayName);
  return true;
}

}  // namespace

int GWObjDestructor(tBuildMsgCB* b, int result) {
  if (b == nullptr) return -1;
  int answer = result;
  if (b->objType == kObjRA) {
    delete b;
    return 0;
  }
  if (result == 0 && b->state == tState::kBuilding) (void)OverBodyLimit(b);
  if (result == 0 && b->state == tState::kBuilding && b->batchAdmin && BatchAdminRefused(*b)) {
    b->state = tState::kSuppressed;
  }
  if (result != 0) {
    // Incomplete or malformed: nothing was written; the item stays on the peer.
  } else if (b->state == tState::kFailed) {
    answer = b->reason;
  } else if (b->state == tState::kSuppressed) {
    answer = 0;
  } else if (b->state == tState::kRejected) {
    ZQprintf("Message undeliverable (%#s)\n", b->subject);
    if (b->reason == kGWOwnSiteID) NoticeOfOwnSiteID(b);
    answer = 0;
  } else {
    const tInName* home = Home(*b);
    if (home == nullptr) {
      ZQprintf("Message '%#s' has no deliverable recipients\n", b->subject);
      // Names not for delivery here only: nothing to answer, the item is taken. Refused names
      // go back to the sender; without a way back the item stays on the peer.
      answer = 0;
      if (!b->refused.empty() && !NoticeOfRefused(b)) answer = kGWNoRecipient;
      if (answer == 0) ZQprintf("Message undeliverable (%#s)\n", b->subject);
    } else if (b->objType == kObjQVF) {
      // A file item is not mail: it stays in its recipient's folder and asks for no notice.
      tOLink link;
      answer = WriteFileObject(b, home->id, &link);
      if (answer != 0) {
        ZQprintf("QV Gateway: Could not create message\n  reason: %d\n", answer);
        (void)PhysDelete(link, 0, link.type, 0, 1, nullptr);
      } else {
        b->session->taken.push_back(link);
      }
    } else {
      tOLink link;
      answer = WriteMessage(b, home->id, &link);
      if (answer == 0) {
        const int32_t icon = ItemIcon(*b);
        const int32_t priority = (ZQGetLE16(b->envelope + 36) >> 5) & 7;
        // Sent: the delivery replicates a document (a calendar's entry updates the earlier
        // copy) by the object's type and the recipient's calendar.
        const int32_t action = kMTASend;
        // Batch administration held until the run ends (unless urgent), so that its scripts
        // see the run's other items delivered.
        const int32_t hold = b->batchAdmin && priority != 1 ? b->session->peerSite : 0;
        answer = SubmitToMTA(&link, icon, ZQGetLE32(b->envelope), b->session->peerSite,
                             b->fileInfo + 16, action, 0, ZQGetLE32(b->fileInfo + 70), hold, 0,
                             0, MTAPriorityToQueue(priority), true);
        if (gGWMailLog != 0) ZQprintf("GW: Sending message [%d]\n", answer);
        if (answer == 0) LetDeliveryCatchUp();
      }
      if (answer != 0) {
        ZQprintf("QV Gateway: Could not create message\n  reason: %d\n", answer);
        (void)PhysDelete(link, 0, link.type, 0, 1, nullptr);
      } else {
        b->session->taken.push_back(link);
        if (!b->refused.empty()) (void)NoticeOfRefused(b);
      }
    }
  }
  delete b;
  return answer;
}
