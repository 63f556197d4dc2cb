#include "messaging/gateways/gwinbound.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "messaging/delivery/namecb.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "store/docs/attach.h"
#include "store/docs/upload.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "store/treedel/treedel.h"

int gGWMailLog = 0;

struct tGWSessCB {
  int32_t peerSite = 0;
  int32_t peerVersion = 0;
  uint8_t peerName[32] = {0};
  tGWInboundConfig config;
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
  uint8_t remoteSender[kExtAddressMax + 1] = {0};
  uint8_t remoteSite[24] = {0};
  std::vector<tInName> names;
  std::string parts[6];  // body, style, th, isd, doc-ed, form
  std::vector<tHist> history;
  std::vector<tField> fields;  // form field records, each replacing the form data's own
  std::vector<tInAttach> attachments;
  bool attachOpen = false;  // the last attachment's forks are arriving
  size_t bytes = 0;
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

// A name marked for delivery here, resolved against the local directory: 0 with the entry, or
// the refusal. Only user and conference classes are taken; the peer's system and client-id
// classes are not trusted.
int Resolve(const tGWSessCB& s, const uint8_t* text, uint16_t flags, tClientRec* entry) {
  const int nameClass = flags & 0xFF;
  switch (nameClass) {
    case 1: case 4: case 5: case 8: case 10: case 11: case 15: case 16: case 19:
      break;
    case 2: case 17: case 18: case 20: {
      int32_t match = 0;
      const int error = int(FindUser(text, &match, entry, kODStandard));
      if (error != 0) return error;
      return match == 1 ? 0 : kGWNoRecipient;
    }
    default:
      return kUnknownAddressType;
  }
  uint8_t local[256] = {0};
  uint8_t site[256] = {0};
  if (SplitAddressComponents(text, local, site, 255) == 0) return LookUp(text, entry);
  if (!SameText(site, SysProfile.siteName) && !SameText(site, s.peerName)) return kNoRoute;
  return LookUp(local, entry);
}

// The name text of a part's name record (at most 200 characters, within the record).
const uint8_t* NameText(const uint8_t* part) { return part + 22; }
uint16_t NameFlags(const uint8_t* part) { return ZQGetLE16(part + 8); }

void AddName(tBuildMsgCB* b, const uint8_t* part, int16_t dataType) {
  const uint16_t flags = NameFlags(part);
  const uint8_t* text = NameText(part);
  tInName name;
  name.part = dataType;
  if ((flags & kDeliverHere) != 0) {
    tClientRec entry{};
    const int error = Resolve(*b->session, text, flags, &entry);
    if (gGWMailLog != 0) ZQprintf("GW: name '%#s' [%d]\n", text, error);
    if (error == 0) {
      CRtoNameID(entry, &name.id);
      name.local = true;
      b->names.push_back(name);
      return;
    }
    if (dataType != kPartFwd) {
      ZQprintf("QV Gateway: '%#s' not delivered (%d)\n", text, error);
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
  if ((h.action & 0xFF) == kHopAction) {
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

void GWClientDestructor(tGWSessCB* session) { delete session; }

int GWObjConstructor(tGWSessCB* session, const uint8_t* openReply, tBuildMsgCB** builder) {
  *builder = nullptr;
  if (session == nullptr) return 0;
  tBuildMsgCB* b = new (std::nothrow) tBuildMsgCB();
  if (b == nullptr) return 0;
  b->session = session;
  b->objType = int16_t(openReply[ObjOpenReply::kObjType]);
  b->formID = ZQGetLE16(openReply + 10);
  *builder = b;
  return 0;
}

void GWObjHandlePart(tBuildMsgCB* b, const uint8_t* part) {
  if (b == nullptr || b->state == tState::kFailed || b->state == tState::kSuppressed) return;
  const int16_t dataType = int16_t(ZQGetLE16(part + ObjData::kDataType));
  if (b->state == tState::kRejected) return;
  if (OverBodyLimit(b)) return;
  switch (dataType) {
    case ObjData::kKindEnvelope:
      std::memcpy(b->envelope, part + 8, sizeof b->envelope);
      return;
    case kPartTo:
    case kPartCc:
    case kPartBcc:
    case kPartFwd:
      if (Take(b, sizeof(tInName))) AddName(b, part, dataType);
      return;
    case kPartFrom:
      SetSender(b, part);
      return;
    case ObjData::kKindSubject:
      CopyText(b->subject, part + 8, 81);
      Trace("GW: Begin message '%#s'\n", b->subject);
      return;
    case ObjData::kKindFileInfo:
      std::memcpy(b->fileInfo, part + 8, sizeof b->fileInfo);
      if (ZQGetLE32(b->fileInfo + 82) != 0 && ZQGetLE32(b->fileInfo + 82) == StoreSiteID()) {
        ZQprintf("Remote message received with this Site ID (Possible Gateway loop)\n");
        b->state = tState::kRejected;
        b->reason = 12;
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

// The message in the first local recipient's folder, filled and closed. 0 with *link.
int WriteMessage(tBuildMsgCB* b, const tNameID& home, tOLink* link) {
  const tGWSessCB& s = *b->session;
  link->link.volume = home.HomeVolume();
  link->link.dirID = home.HomeDirID();
  link->type = b->objType == kObjDocument ? kObjDocument : kObjMessage;
  // A free name of the folder (the store's own choice when it has one: after a restart the
  // names of the current second may be taken already).
  int error = 0;
  const tObjServices& objects = ObjServices();
  if (objects.uniqueName != nullptr) {
    error = objects.uniqueName(link->type, 0, link->link.volume, link->link.dirID, link->link.name);
  } else {
    UniqueName(link->type, 0, link->link.name);
  }
  if (error != 0) return error;
  tOCB* doc = nullptr;
  int32_t index = -1;
  error = ObjCreate(link, nullptr, &doc, &index, 0, 0);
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

}  // namespace

int GWObjDestructor(tBuildMsgCB* b, int result) {
  if (b == nullptr) return -1;
  int answer = result;
  if (result == 0 && b->state == tState::kBuilding) (void)OverBodyLimit(b);
  if (result != 0) {
    // Incomplete or malformed: nothing was written; the item stays on the peer.
  } else if (b->state == tState::kFailed) {
    answer = b->reason;
  } else if (b->state == tState::kSuppressed) {
    answer = 0;
  } else if (b->state == tState::kRejected) {
    ZQprintf("Message undeliverable (%#s)\n", b->subject);
    answer = 0;
  } else {
    const tInName* home = nullptr;
    for (const tInName& n : b->names) {
      if (n.local) {
        home = &n;
        break;
      }
    }
    if (home == nullptr) {
      ZQprintf("Message '%#s' has no deliverable recipients\n", b->subject);
      answer = kGWNoRecipient;
    } else {
      tOLink link;
      answer = WriteMessage(b, home->id, &link);
      if (answer == 0) {
        int32_t icon = int16_t(ZQGetLE16(b->fileInfo + 12));
        if ((icon >= 28000 && icon <= 28999) || icon == kDefaultItemIcon) icon = kDefaultItemIcon + 1;
        const int32_t priority = (ZQGetLE16(b->envelope + 36) >> 5) & 7;
        // Sent: the delivery replicates a document (a calendar's entry updates the earlier
        // copy) by the object's type and the recipient's calendar.
        const int32_t action = kMTASend;
        answer = SubmitToMTA(&link, icon, ZQGetLE32(b->envelope), b->session->peerSite,
                             b->fileInfo + 16, action, 0, ZQGetLE32(b->fileInfo + 70), 0, 0, 0,
                             MTAPriorityToQueue(priority));
        if (gGWMailLog != 0) ZQprintf("GW: Sending message [%d]\n", answer);
      }
      if (answer != 0) {
        ZQprintf("QV Gateway: Could not create message\n  reason: %d\n", answer);
        (void)PhysDelete(link, 0, link.type, 0, 1, nullptr);
      }
    }
  }
  delete b;
  return answer;
}
