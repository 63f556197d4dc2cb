#include "store/retrieve/retrieval.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/events.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "store/docs/attach.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/item/nameou.h"
#include "store/record/formtemplates.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrservices.h"

namespace {

// The smallest room a reply's data is given when the link answers less (no link, or a link
// that has not agreed its packet size yet).
constexpr int32_t kMinPacketRoom = 232;
// A form field longer than this is not sent to a client in field mode.
constexpr uint32_t kMaxFieldModeValue = 231;
// Names a reply holds for clients that take plain names.
constexpr int32_t kPlainNamesPerReply = 10;
constexpr int32_t kMaxDisplayText = 200;
constexpr int32_t kExtNameTextAt = 0;
// Name flags.
constexpr uint16_t kNameNoExpansion = 0x4000;
constexpr uint16_t kNameFlag15 = 0x8000;
// History kinds.
constexpr uint8_t kHistNoSynthesis = 6;
constexpr uint8_t kHistSent = 1;
constexpr uint8_t kHistForwarded = 13;
constexpr uint8_t kHistReplied = 14;
constexpr uint8_t kHistDelivered = 8;
// Where the document header keeps its date (the four bytes between the format stamp and the
// From name) and its creation kind (low byte of the word at 274).
constexpr size_t kDocDateAt = 6;
constexpr size_t kDocCreationKindAt = 274;

uint32_t ClientBuild() { return sgd != nullptr ? sgd->clientBuild : 0; }
bool PackedNames() { return sgd != nullptr && sgd->packedNames != 0; }
int16_t SessionKind() { return sgd != nullptr ? sgd->clientKind : 0; }
bool CmdLineOrGateway() {
  return sgd != nullptr && (sgd->cmdLineSession != 0 || sgd->gatewaySession != 0);
}

int32_t PacketRoom() {
  const uint32_t size = sgd != nullptr ? SessionPacketSize(sgd->qvpLink) : 0;
  return std::clamp<int32_t>(int32_t(std::min<uint32_t>(size, kReplyRecordSize)), kMinPacketRoom,
                             int32_t(kReplyRecordSize));
}

bool IsGUIKind(int16_t kind) {
  return kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 7 || kind == 20;
}

// The internet mail services' sessions (SMTP and POP, each in two kinds), and the last client
// build that shows no organisational-unit number after a sender's name.
bool IsInternetMailKind(int16_t kind) { return kind == 12 || kind == 13 || kind == 15 || kind == 16; }
constexpr uint32_t kOUNumberBuild = 6149;

const tDocHeader* DocOf(const tOCB* ocb) {
  return ocb->ofr != nullptr ? const_cast<_OFR*>(ocb->ofr)->Doc() : nullptr;
}

bool IsDocumentType(int32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjForm: case kObjFormDoc: case kObjDocument:
    case kObjPermS: case kObjTempS: case kObjDirSync: case kObjSiteSync:
      return true;
    default:
      return false;
  }
}

int32_t FormSize(tOCB* ocb) {
  int32_t start = 0;
  int32_t length = 0;
  if (FormSpan(ocb, &start, &length) != 0) return 0;
  return length;
}

// The gateway flag of a gateway retrieval: bit 5 of the session's gateway's option word.
bool GatewayFlag(const tOCB* ocb) {
  if (!GatewayRetrieval(ocb)) return false;
  const tRetrServices& services = RetrServices();
  uint16_t options = 0;
  if (services.gatewayOptions == nullptr ||
      services.gatewayOptions(sgd->gatewayIndex, &options) != 0)
    return false;
  return (options & 0x0020) != 0;
}

void CopyText(uint8_t* destination, const uint8_t* text, int32_t maxChars) {
  const int32_t length = std::min<int32_t>(text[0], maxChars);
  destination[0] = uint8_t(length);
  std::memcpy(destination + 1, text + 1, size_t(length));
}

// The extended address of a name (extended-name record number - 1 of part 28), empty when the
// name has none or it cannot be read.
void ExtendedAddress(tOCB* ocb, const tNameID& name, uint8_t* address) {
  address[0] = 0;
  const uint16_t number = name.U16(kNameExtNumberAt);
  if (number == 0 || ocb->ofr == nullptr) return;
  uint8_t record[kExtNameSize];
  if (ReadDoc(ocb->ofr, ocb->objType, kPartX, int32_t(number - 1) * int32_t(kExtNameSize),
              int32_t(kExtNameSize), record) != 0)
    return;
  CopyText(address, record + kExtNameTextAt, kMaxDisplayText);
}

// A name identity's display name: a length byte and at most 39 characters in its 40-byte slot,
// whatever length byte a stored record carries.
constexpr int32_t kDisplayNameMax = 39;
void DisplayText(const tNameID& name, uint8_t* out) {
  CopyText(out, name.DisplayName(), kDisplayNameMax);
}

// Joins address, separator and name into text (at most 200 characters).
void JoinExtended(const uint8_t* address, const uint8_t* name, uint8_t* text) {
  uint8_t joined[256];
  CopyText(joined, address, 255);
  if (joined[0] < 255) joined[++joined[0]] = ',';
  const int32_t room = 255 - joined[0];
  const int32_t take = std::min<int32_t>(name[0], room);
  std::memcpy(joined + 1 + joined[0], name + 1, size_t(take));
  joined[0] = uint8_t(joined[0] + take);
  CopyText(text, joined, kMaxDisplayText);
}

// Reads name N of a document part into a full identity (a classic record gets an empty
// extension); 1020 for a number outside the part's names.
int ReadName(tOCB* ocb, int16_t part, int32_t number, tNameID* name) {
  const tDocHeader* doc = DocOf(ocb);
  const uint32_t size = std::min<uint32_t>(doc->NameRecSize(), kNameRecordSize);
  name->Clear();
  if (number < 0 || number >= int32_t(DocNameCount(*doc, part))) return kStoreBadIndex;
  const int64_t offset = int64_t(number) * size;
  if (offset > INT32_MAX) return kStoreBadOffset;
  const int error = ReadDoc(ocb->ofr, ocb->objType, part, int32_t(offset), int32_t(size),
                            name->bytes);
  if (error != 0) return error;
  if (size <= kClassicNameSize) name->SetNameFlags(name->NameFlags() & ~kNameHasPGList);
  return 0;
}

// The Bcc filter: a recipient who is not the sender sees only the names that reach him.
bool BccVisible(const tOCB* ocb, const tNameID& name) {
  const tDocHeader* doc = DocOf(ocb);
  tNameID from;
  std::memcpy(from.bytes, doc->From(), kClassicNameSize);
  if (sgd == nullptr) return false;
  if (from.ClientID() != 0 && from.ClientID() == sgd->clientID) return true;
  const uint8_t nameClass = uint8_t(name.NameFlags() & 0xFF);
  if (IsCalendarKind(nameClass) && ocb->parent != nullptr && ocb->parent->ofr != nullptr &&
      name.HomeVolume() == ocb->parent->ofr->link.link.volume &&
      name.HomeDirID() == ocb->parent->ofr->link.link.dirID)
    return true;
  if (sgd->userRec == nullptr) return false;
  return name.HomeVolume() == sgd->userRec->homeVolume &&
         name.HomeDirID() == sgd->userRec->homeFolder;
}

// The local-recipient mark of a name in a gateway retrieval.
bool LocalMark(const tOCB* ocb, const tNameID& name) {
  if ((name.NameFlags() & kNameFlag15) != 0) return false;
  const uint8_t nameClass = uint8_t(name.NameFlags() & 0xFF);
  const tOCB* parent = ocb->parent;
  const bool isParent = parent != nullptr && parent->ofr != nullptr &&
                        name.HomeVolume() == parent->ofr->link.link.volume &&
                        name.HomeDirID() == parent->ofr->link.link.dirID;
  switch (nameClass) {
    case 2: case 17: case 18: case 20:
      return isParent;
    case 15:
      return true;
    case 12: case 22: case 23:
      return false;
    default:
      break;
  }
  if (sgd == nullptr || sgd->userRec == nullptr) return false;
  const bool home = name.HomeVolume() == sgd->userRec->homeVolume &&
                    name.HomeDirID() == sgd->userRec->homeFolder;
  if (parent != nullptr && parent->ofr != nullptr &&
      IsSelvoBox(parent->ofr->link.link.volume, parent->ofr->link.link.dirID) != 0 && home)
    return true;
  const tRetrServices& services = RetrServices();
  return (nameClass == 4 || nameClass == 10) && services.equivalentMailService != nullptr &&
         services.equivalentMailService(name.HomeVolume(), name.HomeDirID(),
                                        sgd->userRec->homeVolume, sgd->userRec->homeFolder) == 1;
}

// A chunk of a part sent as a data block (data type = the part), from ocb->retrSent.
int SendPartChunk(tOCB* ocb, int16_t part, int16_t dataType, int32_t size, int32_t* done) {
  const int64_t remaining = int64_t(size) - ocb->retrSent;
  if (remaining <= 0) {
    *done = 1;
    return 0;
  }
  *done = 0;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, dataType, 0);
  const int32_t chunk =
      int32_t(std::min<int64_t>(remaining, PacketRoom() - int32_t(tObjDataReply::kPayload)));
  const int error = ReadDoc(ocb->ofr, ocb->objType, part, ocb->retrSent, chunk, reply.Payload());
  if (error != 0) return error;
  reply.SetPayloadLength(chunk, chunk == remaining);
  ocb->retrSent += chunk;
  return SendObjData(reply);
}

}  // namespace

bool GatewayRetrieval(const tOCB* ocb) {
  if ((ocb->openOptions[0] & kOpenOptGateway) == 0 || sgd == nullptr) return false;
  // A peer's gateway logged in here retrieves as a gateway too (its own user's names are marked
  // as the ones to deliver on its side): a gateway account's login, or the single-user server
  // of its user replicating with this one (which keeps its claim only for these marks).
  return sgd->gatewaySession != 0 || sgd->remoteGateway != 0 ||
         (sgd->clientKind == kClientKindHomeReplica &&
          (sgd->loginOptions & kLoginGatewayClaim) != 0);
}

void InitOCBRetrieval(tOCB* ocb, int32_t reset) {
  const int32_t type = ocb->objType;
  if (IsListingType(type)) {
    if (ocb->ofr != nullptr && ocb->ofr->presence != nullptr)
      ocb->curPart = kRetrPresence;
    else if (FormSize(ocb) > 0)
      ocb->curPart = kPartForm;
    else
      ocb->curPart = kRetrListing;
    ocb->unreadCRC = 0;
  } else if (IsDocumentType(type)) {
    ocb->curPart = kRetrEnvelope;
    if (!CmdLineOrGateway())
      ocb->retrFlags |= kRetrDesktopOrder;
    else if (FormSize(ocb) > 0)
      ocb->curPart = kPartForm;
  } else {
    switch (type) {
      case kObjText: ocb->curPart = kRetrEnvelope; break;
      case kObjFile: case kObjQVF: ocb->curPart = kRetrFileData; break;
      case kObjDirList: ocb->curPart = kRetrDirList; break;
      case kObjUL: ocb->curPart = kRetrUserList; break;
      case kObjACL: ocb->curPart = kPartForm; break;
      case kObjHistory: ocb->curPart = kPartHis; break;
      case kObjChat:
        // The participants are sent from the first (the OCB's own participant number stays).
        ocb->curPart = kRetrPresence;
        ocb->retrPos = 0;
        break;
      case kObjInvite: ocb->curPart = kRetrInvitation; break;
      case kObjSearch: ocb->curPart = kRetrSearchSummary; break;
      case kObjMemForm: ocb->curPart = kRetrSubject; break;
      default: break;
    }
  }
  if (reset != 0) {
    ocb->clientObjID = -1;
    ocb->retrPos = 0;
    ocb->descending = 0;
    ocb->lowestUnread = 0xFFFFFFFFu;
    ocb->retrSent = 0;
    ocb->retrieving = 1;
  }
}

uint8_t* PackNameRecord(const tNameHeader& header, const uint8_t* text, const uint8_t* fields,
                        uint8_t* destination) {
  uint8_t* out = destination;
  ZQPutLE16(out, header.word0);
  out += 2;
  const bool identity = (header.word0 & kNameHdrIdentity) != 0;
  if (identity) {
    ZQPutLE16(out, header.word2);
    ZQPutLE16(out + 2, header.word4);
    ZQPutBE32(out + 4, header.cid);
    ZQPutBE16(out + 8, header.fieldLength);
    ZQPutLE16(out + 10, header.word12);
    out += 12;
  }
  *out = text[0];
  std::memcpy(out + 1, text + 1, text[0]);
  out += 1 + text[0];
  if (identity && header.fieldLength > 0 && fields != nullptr) {
    std::memcpy(out, fields, header.fieldLength);
    out += header.fieldLength;
  }
  return out;
}

int32_t PackDirNameFields(const tClientRec* record, int32_t group, uint8_t* destination) {
  constexpr int32_t kMaxFields = 400;
  if (record != nullptr && CRKind(*record) == 22) {
    const int32_t length = std::clamp<int32_t>(record->formsLength, 0, kMaxFormsData);
    std::memcpy(destination, record->formsData, size_t(length));
    return length;
  }
  tFormPayload payload(destination, kMaxFields);
  uint8_t text[256];
  if (record != nullptr && sgd != nullptr) {
    for (int16_t field : sgd->dirFields) {
      switch (field) {
        case 1252:
          payload.AddString(1252, CRAliases(*record), 200);
          break;
        case 5004: {
          const int32_t chosen = ChooseOUPG(record->pgList, 0);
          text[0] = 0;
          if (chosen >= 0) CopyPGName(text, int16_t(chosen));
          if (text[0] > 0) payload.AddString(5004, text, 255);
          break;
        }
        case 5005:
          text[0] = 0;
          GetOUPGNames(record->pgList, text, 255);
          if (text[0] > 0) payload.AddString(5005, text, 255);
          break;
        default:
          break;  // 1255 (voice numbers) comes with the voice service
      }
    }
  } else if (record == nullptr && group != -1) {
    text[0] = 0;
    CopyPGName(text, int16_t(group));
    if (text[0] > 0) payload.AddString(5004, text, 255);
  }
  return payload.Used();
}

int IsSelvoBox(int16_t volume, int32_t dirID) {
  if (IsMailBox(volume, dirID) != 0) return 1;
  if (IsMyCalendar(volume, dirID) != 0) return 21;
  return 0;
}

int SendEnv(tOCB* ocb) {
  if (dbg >= 4) ZQprintf("Sending envelope\n");
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTEnvelope, 0);
  if (ocb->objType == kObjText) {
    reply.SetU16(46, sgd != nullptr ? sgd->charset : 0);
    return SendObjData(reply);
  }
  const tDocHeader* doc = DocOf(ocb);
  if (doc == nullptr) return kStoreBadType;
  uint32_t date = doc->U32(kDocDateAt);
  reply.SetU32(8, date);
  reply.SetU16(12, doc->ToCount());
  reply.SetU16(14, doc->CcCount());
  const bool gatewayFlag = GatewayFlag(ocb);
  tNameID from;
  GetClassicNameID(from.bytes, doc->From(), doc->bytes + kDocFromExtensionAt);
  tNameHeader header;
  const uint8_t nameClass = uint8_t(from.NameFlags() & 0xFF);
  header.word0 = nameClass;
  if (from.U16(kNameExtNumberAt) > 0 && !gatewayFlag) header.word0 |= kNameHdrExtended;
  if ((from.NameFlags() & 0x1000) != 0) header.word0 |= 0x2000;
  header.cid = from.ClientID();
  header.word2 = uint16_t(nameClass << 8);
  if (PackedNames()) {
    header.word0 |= kNameHdrIdentity;
    header.word2 |= 0x0080;
  }
  uint8_t text[256];
  uint8_t address[256];
  ExtendedAddress(ocb, from, address);
  uint8_t display[kDisplayNameMax + 1];
  DisplayText(from, display);
  if (address[0] > 0)
    gatewayFlag ? CopyText(text, address, kMaxDisplayText) : JoinExtended(address, display, text);
  else
    CopyText(text, display, kMaxDisplayText);
  // The sender's organisational unit: its group's name among the fields; the internet mail
  // services' newer clients also see its number after the name.
  const bool mailService = IsInternetMailKind(SessionKind()) && ClientBuild() > kOUNumberBuild;
  const int32_t unit = mailService ? NameIDOUMunger(from, text, &header.word0, 254, nullptr)
                                   : NameIDOUMunger(from, nullptr, nullptr, 0, nullptr);
  uint8_t fields[400];
  header.fieldLength = uint16_t(PackDirNameFields(nullptr, unit, fields));
  uint8_t* out = PackNameRecord(header, text, fields, reply.bytes + 16);
  ZQPutBE32(out, doc->UID());
  ZQPutLE16(out + 4, doc->DocFlags());
  const uint16_t charset = doc->Charset() != 0 ? doc->Charset() : (sgd != nullptr ? sgd->charset : 0);
  ZQPutBE16(out + 6, charset);
  out += 8;
  return SendPackedObjData(reply, int32_t(out - reply.bytes));
}

// Session kinds of the internet mail services.
constexpr int16_t kClientKindSMTP = 12;
constexpr int16_t kClientKindPOP = 15;

int SendSubject(tOCB* ocb) {
  if ((ocb->retrFlags & kRetrNoSubject) != 0) return 0;
  const tDocHeader* doc = DocOf(ocb);
  if (doc == nullptr) return 0;
  uint8_t subject[82];
  CopyText(subject, doc->Subject(), 81);
  // Internet mail sessions see an event's time and place in its subject.
  const tRetrServices& services = RetrServices();
  if (sgd != nullptr && (sgd->clientKind == kClientKindSMTP || sgd->clientKind == kClientKindPOP) &&
      (doc->FormID() == 161 || doc->FormID() == 163) && services.externalEventSubject != nullptr) {
    uint8_t external[82];
    if (services.externalEventSubject(ocb, external) != nullptr) CopyText(subject, external, 81);
  }
  const int32_t already = ClientBuild() >= 5340 ? 0 : 29;
  if (subject[0] <= already) return 0;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTSubject, ocb->retrPos);
  const int32_t rest = subject[0] - already;
  reply.bytes[8] = uint8_t(rest);
  std::memcpy(reply.bytes + 9, subject + 1 + already, size_t(rest));
  if (dbg >= 4) ZQprintf("Sending subj +%d %#s\n", int(already), reply.bytes + 8);
  return SendObjData(reply);
}

int SendNames(tOCB* ocb, int16_t part, int32_t* number, int32_t* done) {
  *done = 0;
  const tDocHeader* doc = DocOf(ocb);
  if (doc == nullptr) {
    *done = 1;
    return 0;
  }
  const tRetrServices& services = RetrServices();
  const bool gateway = GatewayRetrieval(ocb);
  const bool gatewayFlag = GatewayFlag(ocb);
  const bool plain = ClientBuild() < 1656;
  const bool newer = PackedNames();
  const int32_t room = PacketRoom();
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, part, *number, ocb->openRequestWord);
  uint8_t* out = reply.bytes + tObjDataReply::kPayload;
  int32_t count = 0;
  bool ended = false;
  const int32_t total = DocNameCount(*doc, part);
  while (true) {
    tNameID name;
    bool fromExpansion = false;
    tOCB* source = ocb;  // the object whose extended names the name's number counts
    if (ocb->nameExpansion != nullptr && services.nextExpandedName != nullptr) {
      if (services.nextExpandedName(ocb, &name, &source) != 1) {
        if (services.endExpansion != nullptr) services.endExpansion(ocb);
        ocb->nameExpansion = nullptr;
        continue;
      }
      if (IsMailListKind(name.NameFlags() & 0xFF) && (name.NameFlags() & kNameNoExpansion) == 0)
        continue;  // a nested list is skipped
      fromExpansion = true;
    } else {
      if (*number >= total) {
        ended = true;
        break;
      }
      const int error = ReadName(ocb, part, *number, &name);
      if (error != 0) return error;
      ++*number;
      if (gateway && IsMailListKind(name.NameFlags() & 0xFF) &&
          (name.NameFlags() & kNameNoExpansion) == 0 && services.beginExpansion != nullptr &&
          services.beginExpansion(ocb, name, name.NameFlags() & kNameFlag15) == 0)
        continue;  // the list's own name is not sent: its members follow
    }
    // The Bcc filter, and the local marks of a gateway retrieval.
    if (part == kPartBcc && !BccVisible(ocb, name)) continue;
    const bool local = gateway && LocalMark(ocb, name);
    if (gateway && part == kPartBcc && !local) continue;
    // The display text.
    uint8_t text[256];
    tNameHeader header;
    const uint8_t nameClass = uint8_t(name.NameFlags() & 0xFF);
    header.word0 = nameClass;
    if ((name.NameFlags() & 0x1000) != 0) header.word0 |= 0x2000;
    header.word0 |= uint16_t(name.NameFlags() & 0x0C00);
    if (local) header.word0 |= kNameHdrLocal;
    uint8_t address[256];
    ExtendedAddress(source != nullptr ? source : ocb, name, address);
    uint8_t display[kDisplayNameMax + 1];
    DisplayText(name, display);
    if (address[0] > 0) {
      if ((gatewayFlag && !local) || ((IsGUIKind(SessionKind()) || SessionKind() == 14) &&
                                      (nameClass == 4 || nameClass == 10))) {
        CopyText(text, address, kMaxDisplayText);
      } else {
        JoinExtended(address, display, text);
        header.word0 |= kNameHdrExtended;
      }
    } else {
      CopyText(text, display, kDisplayNameMax);
    }
    // The record.
    uint8_t record[15 + 255 + 400];
    int32_t length = 0;
    if (plain) {
      record[0] = text[0];
      std::memcpy(record + 1, text + 1, text[0]);
      length = 1 + text[0];
    } else {
      uint8_t fields[400];
      header.cid = name.ClientID();
      header.word2 = uint16_t(nameClass << 8);
      if (newer) {
        header.word0 |= kNameHdrIdentity;
        header.word2 |= 0x0080;
        header.fieldLength = uint16_t(PackDirNameFields(nullptr, -1, fields));
      }
      length = int32_t(PackNameRecord(header, text, fields, record) - record);
    }
    const bool fits = (out - reply.bytes) + length <= room &&
                      (!plain || count < kPlainNamesPerReply);
    if (!fits && count > 0) {
      if (fromExpansion) {
        if (services.unGetName != nullptr) services.unGetName(ocb);
      } else {
        --*number;
      }
      break;
    }
    std::memcpy(out, record, size_t(length));
    out += length;
    ++count;
    if (dbg >= 5) ZQprintf(" %#s (%#s)\n", text, display);
  }
  if (count == 0) {
    *done = 1;
    return 0;
  }
  uint16_t countWord = uint16_t(count);
  if (ended && ClientBuild() > 3750) countWord |= 0x8000;
  reply.SetU16(8, countWord);
  if (dbg >= 5) ZQprintf(" Send %u names. Last name = %d\n", unsigned(count), int(*number));
  return SendPackedObjData(reply, int32_t(out - reply.bytes));
}

int SendAttach(tOCB* ocb, int32_t* number, int32_t* done, int32_t clearPartial) {
  *done = 0;
  const tDocHeader* doc = DocOf(ocb);
  if (*number < 0) return kStoreBadIndex;
  if (doc == nullptr || *number >= int32_t(doc->AttachCount())) {
    *done = 1;
    return 0;
  }
  tAttachment attachment;
  const int64_t offset = int64_t(*number) * kAttachmentSize;
  if (offset > INT32_MAX) return kStoreBadOffset;
  const int error = ReadDoc(ocb->ofr, ocb->objType, kPartAtt, int32_t(offset),
                            int32_t(kAttachmentSize), attachment.bytes);
  if (error != 0) return error;
  const int32_t index = (*number)++;
  const int16_t kind = SessionKind();
  if (ClientBuild() >= 6159 && (IsGUIKind(kind) || kind == 14)) {
    // Newer graphical clients take the attachment as an item: its first 184 bytes, then the
    // attachment's fields 8028 and 8027 as the start of the item's client soft data, then the
    // attachment's own soft data when it is sound and the whole still fits.
    tItemRec& item = ocb->item;
    item.Clear();
    std::memcpy(item.bytes, attachment.bytes, kItemFixedSize);
    tAttachFields fields;
    fields.field8028 = int32_t(attachment.FileCreator());
    fields.field8027 = int32_t(attachment.FileType());
    int32_t used = 0;
    StructToFormBuf(item.SoftData(), &fields, AttachFieldsTemplate, &used, int32_t(kMaxItemWidth));
    const uint32_t clientLength = attachment.U32(168);
    const uint32_t serverLength = attachment.U32(172);
    const uint32_t own = clientLength + serverLength;
    if (clientLength <= kAttachSoftRoom && serverLength <= kAttachSoftRoom &&
        own <= kAttachSoftRoom && uint32_t(used) + own <= kMaxItemWidth) {
      std::memcpy(item.SoftData() + used, attachment.bytes + kAttachSoftAt, own);
      item.SetClientLength(uint32_t(used) + clientLength);
      item.SetServerLength(serverLength);
    } else {
      // Only the two fields were copied, and the lengths say so.
      item.SetClientLength(uint32_t(used));
      item.SetServerLength(0);
    }
    return SendItemData(ocb->clientObjID, index, ocb, kSendItemNoComputed);
  }
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTAttachment, index);
  reply.SetU8(8, attachment.bytes[0]);
  reply.SetU32(10, attachment.U32(6));
  uint16_t flags = attachment.U16(14);
  if (clearPartial != 0) flags &= uint16_t(~kItemPartial);
  flags = uint16_t((flags & ~kItemProtected) |
                   ((attachment.bytes[184] & 1) != 0 ? kItemProtected : 0));
  reply.SetU16(14, flags);
  std::memcpy(reply.bytes + 16, attachment.bytes + 16, 8);  // icon position, icon, size class
  const bool longNames = ClientBuild() >= 2463 && !CmdLineOrGateway();
  CopyText(reply.bytes + 24, attachment.bytes + 24, longNames ? 31 : 23);
  if (longNames) {
    // The words the attachment keeps for its fields 8027 (file type) and 8028 (creator).
    reply.SetU32(64, attachment.FileType());
    reply.SetU32(68, attachment.FileCreator());
  }
  return SendObjData(reply);
}

int SendFormRec(tOCB* ocb, int32_t* done, int32_t formSize) {
  const int64_t remaining = int64_t(formSize) - ocb->retrSent;
  if (remaining <= 0) {
    *done = 1;
    return 0;
  }
  *done = 0;
  const uint32_t build = ClientBuild();
  const int16_t kind = SessionKind();
  bool chunks = kind != 2 && (build >= 2441 || (build >= 2100 && kind == 1));
  if (chunks && build < 5507 && ocb->ofr != nullptr) {
    if (IsListingType(ocb->objType) && ocb->ofr->Dir()->SchemaColumns() > 0) chunks = false;
    if (ObjHasProp(uint32_t(ocb->objType), kPropMessage) && ocb->ofr->Doc()->FormsFlags() != 0)
      chunks = false;
  }
  if (chunks) return SendPartChunk(ocb, kPartForm, kDTForm, formSize, done);
  tURecHeader header;
  int32_t headerLength = 0;
  int error = ReadURecHeader(ocb, ocb->retrSent, &header, &headerLength);
  if (error != 0) return error;
  const uint32_t valueLength = GetURecLen(header);
  const int32_t start = ocb->retrSent;
  // A record that runs past the form part is damage, not a field to skip.
  if (int64_t(start) + headerLength + int64_t(valueLength) > formSize) return kStoreDamaged;
  ocb->retrSent = start + headerLength + int32_t(valueLength);
  if (valueLength > kMaxFieldModeValue || valueLength < 2) return 0;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, GetURecID(header), GetUIndex(header));
  error = ReadDoc(ocb->ofr, ocb->objType, kPartForm, start + headerLength, int32_t(valueLength),
                  reply.Payload());
  if (error != 0) return error;
  reply.SetPayloadLength(int32_t(valueLength), true);
  if (dbg >= 5)
    ZQprintf("Sending field %d.%ld len=%u\n", int(GetURecID(header)), long(GetUIndex(header)),
             unsigned(valueLength));
  return SendObjData(reply);
}

namespace {

// Whole history records appended at the end of the document's file while its parts are on the
// disk only: the header does not count them yet (the next load into memory does), but they are
// stored entries all the same. 0 while the parts are in memory (their count is exact there).
int32_t AppendedHistories(_OFR* r) {
  if (r == nullptr || r->data.tag == kSMTag || r->file == nullptr) return 0;
  int64_t size = 0, offset = 0;
  if (ObjVarSize(r, &size, &offset) != 0) return 0;
  const int64_t end = r->file->Size();
  if (r->file->LastError() != 0) return 0;
  const int64_t surplus = end - offset - size;
  if (surplus <= 0 || surplus % kHistorySize != 0) return 0;
  return int32_t(std::min<int64_t>(surplus / kHistorySize, 0xFFFF));
}

}  // namespace

int ReadHistRec(tOCB* ocb, int32_t entry, tHistory* record) {
  const tDocHeader* doc = DocOf(ocb);
  if (doc == nullptr || entry < 0) return kStoreEndOfData;
  const int32_t counted = int32_t(doc->HistCount());
  if (entry < counted) {
    return ReadDoc(ocb->ofr, ocb->objType, kPartHis, entry * int32_t(kHistorySize),
                   int32_t(kHistorySize), record->bytes);
  }
  if (entry - counted < AppendedHistories(ocb->ofr)) {
    // Past the counted ones: the records appended at the end of the file, in order.
    const int64_t at = DocOffset(*doc, kPartHis, 1) + int64_t(entry) * kHistorySize;
    return at < 0 ? kStoreDamaged : ocb->ofr->ReadAt(uint64_t(at), record->bytes, kHistorySize);
  }
  return kStoreEndOfData;
}

int SendHistRec(tOCB* ocb, int32_t* done, int32_t deliveryOnly) {
  *done = 0;
  const tDocHeader* doc = DocOf(ocb);
  if (doc == nullptr) {
    *done = 1;
    return 0;
  }
  tNameID from;
  GetClassicNameID(from.bytes, doc->From(), doc->bytes + kDocFromExtensionAt);
  uint8_t fromName[24];
  CopyText(fromName, from.DisplayName(), 23);
  uint8_t kind = 0;
  uint32_t time = 0;
  const uint8_t* name = fromName;
  uint8_t stored[kHistorySize];
  const int32_t position = ocb->retrPos;
  if (position < 0) return kStoreBadIndex;
  if (position == 0) {
    kind = uint8_t(doc->U16(kDocCreationKindAt));
    if (kind == kHistNoSynthesis) {
      ocb->retrPos = 2;
      return 0;
    }
    time = (ocb->item.Flags() & kItemForeignCreator) != 0 ? doc->U32(kDocDateAt) : ocb->item.Created();
    if (ClientBuild() > 2401 && doc->FormatStamp() < 7.1f && (from.NameFlags() & 0xFF) != 9) {
      if (doc->FwdCount() > 0) {
        kind = kHistForwarded;
      } else if (doc->UID() != doc->OriginUID()) {
        const uint8_t* subject = doc->Subject();
        kind = subject[0] >= 5 && std::memcmp(subject + 1, "Fwd: ", 5) == 0 ? kHistForwarded
                                                                              : kHistReplied;
      }
    }
    ocb->retrPos = 1;
  } else if (position == 1) {
    ocb->retrPos = 2;
    if (doc->U32(kDocDateAt) == 0) return 0;
    kind = kHistSent;
    time = doc->U32(kDocDateAt);
  } else {
    if (ocb->objType == kObjDirSync || ocb->objType == kObjSiteSync) {
      *done = 1;
      return 0;
    }
    tHistory record;
    const int error = ReadHistRec(ocb, position - 2, &record);
    std::memcpy(stored, record.bytes, kHistorySize);
    if (error == kStoreEndOfData) {
      *done = 1;
      return 0;
    }
    if (error != 0) return error;
    ++ocb->retrPos;
    const uint16_t word = ZQGetLE16(stored);
    kind = uint8_t(word & 0xFF);
    if (deliveryOnly != 0 && kind != kHistDelivered) {
      *done = 1;
      return 0;
    }
    if ((word & 0x0100) != 0) {
      const uint32_t user = sgd != nullptr ? sgd->clientID : 0;
      if (user == 0 || (user != from.ClientID() && user != ZQGetLE32(stored + 30))) return 0;
    }
    time = ZQGetLE32(stored + 2);
    name = stored + 6;
  }
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTHistory, position);
  reply.SetU8(8, kind);
  reply.SetU32(10, time);
  CopyText(reply.bytes + 14, name, 23);
  if (dbg >= 5) ZQprintf("Sending history rec: %#s\n", reply.bytes + 14);
  return SendObjData(reply);
}

int SendChatName(tOCB* ocb, int32_t* done) {
  // The presence list belongs to the chat service; without it a chat has no participants.
  const tRetrServices& services = RetrServices();
  if (services.sendChatName != nullptr) return services.sendChatName(ocb, done);
  *done = 1;
  return 0;
}

int SendPresenceInfo(tOCB* ocb) {
  // The participant count (field 8062, a 16-bit value) of the presence list the chat service
  // keeps in the open-file record.
  constexpr uint16_t kFieldPresence = 8062;
  const tRetrServices& services = RetrServices();
  const int32_t count = services.presenceCount != nullptr ? services.presenceCount(ocb) : 0;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, kDTForm, 0);
  tFormPayload payload(reply.Payload(), int32_t(kReplyRecordSize) - 10);
  (void)payload.AddShort(kFieldPresence, kFVShort, int16_t(count));
  reply.SetPayloadLength(payload.Used(), FormSize(ocb) <= 0);
  return SendObjData(reply);
}

void SendTitleName(tOCB* ocb) {
  static const tFieldList kTitleRows[] = {{8000, kFKPString, kFVString, 0, 63, 0},
                                          {0, kFKEnd, 0, 0, 0, 0}};
  static const tFieldList kNameRows[] = {{8010, kFKPString, kFVString, 0, 63, 0},
                                         {0, kFKEnd, 0, 0, 0, 0}};
  tProgressFields progress;
  CopyText(progress.text, ocb->name, 63);
  if ((ocb->retrFlags & kRetrTitlePending) != 0) {
    ocb->retrFlags &= ~kRetrTitlePending;
    (void)SendProgress(ocb, progress, kTitleRows);
  }
  if ((ocb->retrFlags & kRetrNamePending) != 0) {
    ocb->retrFlags &= ~kRetrNamePending;
    (void)SendProgress(ocb, progress, kNameRows);
  }
}

