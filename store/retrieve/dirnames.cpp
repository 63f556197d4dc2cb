#include "store/retrieve/dirnames.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqresource.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/events.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/item/nameou.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"

#define QVS_OFFSET(type, member) int16_t(offsetof(type, member))

namespace {

constexpr int32_t kFatNameBudget = 400;
constexpr int32_t kMaxDisplayText = 200;
constexpr int kErrNoSuchFile = 4105;
// Client kinds of the directory entries.
constexpr int32_t kKindRemote = 8;
constexpr int32_t kKindRoute = 10;
constexpr uint16_t kDisplayAliases = 4;
// The profile's option word and preference bytes.
constexpr size_t kProfileOptions = 538;
constexpr size_t kProfileDiskUsed = 14;

void CopyText(uint8_t* destination, const uint8_t* text, int32_t maxChars) {
  const int32_t length = std::min<int32_t>(text[0], maxChars);
  destination[0] = uint8_t(length);
  std::memcpy(destination + 1, text + 1, size_t(length));
}

void PutField(tUserRec* out, size_t at, const uint8_t* text, int32_t maxChars) {
  CopyText(out->bytes + at, text, maxChars);
}

// Bits 4-7 of the record's flags word.
uint16_t DisplayFlags(const tClientRec& record) { return uint16_t((record.flags >> 4) & 0xF); }

// ---- Templates ----

struct tListDirFields {
  uint8_t userID[32]{};
  uint8_t firstName[32]{};
  uint8_t initials[4]{};
  uint8_t lastName[32]{};
};
const tFieldList ListDirCRFields[] = {
    {1029, kFKPString, kFVString, QVS_OFFSET(tListDirFields, userID), 31, 1},
    {1007, kFKPString, kFVString, QVS_OFFSET(tListDirFields, firstName), 31, 1},
    {1011, kFKPString, kFVString, QVS_OFFSET(tListDirFields, initials), 3, 1},
    {1009, kFKPString, kFVString, QVS_OFFSET(tListDirFields, lastName), 31, 1},
    {0, 0, 0, 0, 0, 0},
};

// The derived fields of a directory entry (528 bytes in their stored layout).
struct tDirRecFields {
  uint8_t aliases[201]{};
  uint8_t gatewayName[16]{};
  uint8_t siteName[32]{};
  int32_t routeExtension = 0;
  uint8_t ouNames[256]{};
};
const tFieldList DirRecFieldTemplate[] = {
    {1252, kFKPString, kFVString, QVS_OFFSET(tDirRecFields, aliases), 200, 1},
    {5001, kFKPString, kFVString, QVS_OFFSET(tDirRecFields, gatewayName), 15, 1},
    {5002, kFKPString, kFVString, QVS_OFFSET(tDirRecFields, siteName), 31, 1},
    {5003, kFKLong, kFVLong, QVS_OFFSET(tDirRecFields, routeExtension), 0, 1},
    {5004, kFKPString, kFVString, QVS_OFFSET(tDirRecFields, ouNames), 255, 1},
    {0, 0, 0, 0, 0, 0},
};

void CRtoDirRecFields(const tClientRec& record, tDirRecFields* out) {
  *out = tDirRecFields{};
  CopyText(out->aliases, CRAliases(record), 200);
  GetOUPGNames(record.pgList, out->ouNames, 255);
  // The gateway name and extension word of a route, and the site name of a remote address, come
  // from the route table and the site list of messaging; empty until they land.
}

const tFieldList UserPrefsTemplate[] = {
    {1100, kFKShort, kFVCheckBox, QVS_OFFSET(tUserPrefs, listOrder), 0, 0},
    {1101, kFKShort, kFVCheckBox, QVS_OFFSET(tUserPrefs, hideRead), 0, 0},
    {1102, kFKShort, kFVCheckBox, QVS_OFFSET(tUserPrefs, hidePresence), 0, 0},
    {1103, kFKShort, kFVCheckBox, QVS_OFFSET(tUserPrefs, option1103), 0, 0},
    {1151, kFKShort, kFVCheckBox, QVS_OFFSET(tUserPrefs, option1151), 0, 0},
    {8030, kFKLong, kFVLong, QVS_OFFSET(tUserPrefs, timeZone), 0, 0},
    {1276, kFKShort, kFVShort, QVS_OFFSET(tUserPrefs, clientSetting), 0, 0},
    {1152, kFKLong, kFVLong, QVS_OFFSET(tUserPrefs, option1152), 0, 0},
    {1153, kFKLong, kFVLong, QVS_OFFSET(tUserPrefs, option1153), 0, 0},
    {1160, kFKShort, kFVShort, QVS_OFFSET(tUserPrefs, option1160), 0, 0},
    {1163, kFKShort, kFVShort, QVS_OFFSET(tUserPrefs, option1163), 0, 0},
    {0, 0, 0, 0, 0, 0},
};

constexpr int16_t ProfileAt(int16_t offset) {
  return int16_t(offsetof(tUserProfile, bytes) + offset);
}
const tFieldList UserPrefsProfileTemplate[] = {
    {1122, kFKByte, kFVCheckBox, ProfileAt(556), 0, 0},
    {1123, kFKByte, kFVCheckBox, ProfileAt(557), 0, 0},
    {1124, kFKByte, kFVCheckBox, ProfileAt(558), 0, 0},
    {1125, kFKByte, kFVCheckBox, ProfileAt(559), 0, 0},
    {1104, kFKByte, kFVCheckBox, ProfileAt(560), 0, 0},
    {1111, kFKByte, kFVCheckBox, ProfileAt(561), 0, 0},
    {1115, kFKByte, kFVCheckBox, ProfileAt(562), 0, 0},
    {1105, kFKByte, kFVCheckBox, ProfileAt(563), 0, 0},
    {1112, kFKByte, kFVCheckBox, ProfileAt(564), 0, 0},
    {1157, kFKByte, kFVCheckBox, ProfileAt(622), 0, 0},
    {1158, kFKByte, kFVCheckBox, ProfileAt(623), 0, 0},
    {1110, kFKShort, kFVShort, ProfileAt(178), 0, 0},
    {1107, kFKShort, kFVShort, ProfileAt(902), 0, 0},
    {0, 0, 0, 0, 0, 0},
};

struct tSessionFormFields {
  uint8_t firstName[32]{};
  uint8_t initials[4]{};
  uint8_t lastName[32]{};
  uint8_t offline[201]{};
  int32_t idleTimeout = 0;
  int32_t cid = 0;
  int32_t userTimeZone = 0;
  int32_t serverTimeZone = 0;
  int16_t clientSetting = 0;
  int32_t diskUsed = 0;
  int32_t diskQuota = 0;
  uint8_t cifs[16]{};
};
const tFieldList SessionFormTemplate[] = {
    {7001, kFKPString, kFVString, QVS_OFFSET(tSessionFormFields, firstName), 31, 0},
    {7002, kFKPString, kFVString, QVS_OFFSET(tSessionFormFields, initials), 3, 0},
    {7003, kFKPString, kFVString, QVS_OFFSET(tSessionFormFields, lastName), 31, 0},
    {7004, kFKPString, kFVString, QVS_OFFSET(tSessionFormFields, offline), 200, 0},
    {7005, kFKLong, kFVLong, QVS_OFFSET(tSessionFormFields, idleTimeout), 0, 0},
    {7006, kFKLong, kFVLong, QVS_OFFSET(tSessionFormFields, cid), 0, 0},
    {7007, kFKLong, kFVLong, QVS_OFFSET(tSessionFormFields, userTimeZone), 0, 0},
    {7008, kFKLong, kFVLong, QVS_OFFSET(tSessionFormFields, serverTimeZone), 0, 0},
    {1276, kFKShort, kFVShort, QVS_OFFSET(tSessionFormFields, clientSetting), 0, 0},
    {7009, kFKLong, kFVLong, QVS_OFFSET(tSessionFormFields, diskUsed), 0, 0},
    {7010, kFKLong, kFVLong, QVS_OFFSET(tSessionFormFields, diskQuota), 0, 0},
    {7011, kFKRaw, kFVRaw, QVS_OFFSET(tSessionFormFields, cifs), 16, 0},
    {0, 0, 0, 0, 0, 0},
};
constexpr int32_t kSessionFormBudget = 232;

const tFieldList ClientSessDataTemplate[] = {
    {10000, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 0, 0, 0},
    {10001, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 2, 0, 0},
    {10002, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 4, 0, 0},
    {10003, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 6, 0, 0},
    {10004, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 8, 0, 0},
    {10005, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 10, 0, 0},
    {10006, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 12, 0, 0},
    {10007, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 14, 0, 0},
    {10008, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 16, 0, 0},
    {10009, kFKShort, kFVShort, QVS_OFFSET(tClientSessData, words) + 18, 0, 0},
    {1008, kFKPString, kFVString, QVS_OFFSET(tClientSessData, text), 80, 0},
    {1007, kFKLong, kFVLong, QVS_OFFSET(tClientSessData, value), 0, 0},
    {0, 0, 0, 0, 0, 0},
};

uint16_t ProfileWord(const tUPShared* profile, size_t at) {
  return ZQGetLE16(profile->profile.bytes + at);
}
void SetProfileWord(tUPShared* profile, size_t at, uint16_t value) {
  ZQPutLE16(profile->profile.bytes + at, value);
}

}  // namespace

// ---- User records ----

void CRtoUserRec(const tClientRec& record, tUserRec* out, const tUserRecExtras* extras) {
  out->Clear();
  const int32_t kind = CRKind(record);
  out->SetU8(0, uint8_t(kind));
  out->SetU32(2, uint32_t(record.cid));
  if (DisplayFlags(record) == kDisplayAliases) {
    PutField(out, 6, record.userID, 15);
    PutField(out, 35, CRAliases(record), 20);
    return;
  }
  PutField(out, 35, record.lastName, 20);
  if (kind == 2 || kind == 11 || kind == 12 || (kind >= 16 && kind <= 20)) return;
  if (kind == kKindRoute) {
    char number[16];
    std::snprintf(number, sizeof number, "%u",
                  unsigned(extras != nullptr ? extras->routeExtension : 0));
    out->bytes[6] = uint8_t(std::strlen(number));
    std::memcpy(out->bytes + 7, number, out->bytes[6]);
    if (extras != nullptr && extras->gatewayName != nullptr)
      PutField(out, 56, extras->gatewayName, 15);
    return;
  }
  if (kind == kKindRemote) {
    if (extras != nullptr && extras->siteName != nullptr) PutField(out, 6, extras->siteName, 15);
  } else {
    PutField(out, 6, record.userID, 15);
  }
  PutField(out, 56, record.firstName, 20);
  PutField(out, 78, record.initials, 3);
}

// ---- Full names ----

void CRtoFatQVName(const tClientRec& record, tQVFatName* name, uint8_t* fields, int32_t* length,
                   int32_t budget) {
  const int32_t kind = CRKind(record);
  *name = tQVFatName{};
  name->word0 = uint16_t(kNameHdrIdentity | uint8_t(kind));
  name->word2 = uint16_t(uint8_t(kind) << 8 | 0x0080);
  name->word4 = 2;
  name->cid = uint32_t(record.cid);
  FormatName(record, name->text, kMaxDisplayText);
  int32_t used = 0;
  tListDirFields list;
  CopyText(list.userID, record.userID, 31);
  CopyText(list.firstName, record.firstName, 31);
  CopyText(list.initials, record.initials, 3);
  CopyText(list.lastName, record.lastName, 31);
  StructToFormBuf(fields, &list, ListDirCRFields, &used, budget);
  tDirRecFields derived;
  CRtoDirRecFields(record, &derived);
  StructToFormBuf(fields + used, &derived, DirRecFieldTemplate, &used, budget - used);
  const int32_t own = std::clamp<int32_t>(record.formsLength, 0, kMaxFormsData);
  if (own > 0 && own <= budget - used) {
    std::memcpy(fields + used, record.formsData, size_t(own));
    used += own;
  }
  name->fieldLength = uint16_t(used);
  *length += used;
}

// ---- Listings ----

namespace {

// The last directory-service client build that shows no organisational-unit number.
constexpr uint32_t kDirOUNumberBuild = 7047;

int EndCursorWith(tOCB* ocb, int error) {
  const tRetrServices& services = RetrServices();
  if (services.endCursor != nullptr) services.endCursor(ocb);
  ocb->dirCursor = nullptr;
  return error;
}

}  // namespace

void MakeDirListName(const tClientRec& record, int32_t forAccessList, tDirListName* out) {
  out->Clear();
  tNameID identity;
  CRtoNameID(record, &identity);
  const int32_t kind = CRKind(record);
  if (forAccessList != 0 && (kind == 11 || kind == 16 || kind == 19)) {
    // An access list names a group by its number: the first of the record's group list.
    int32_t position = 1;
    const int32_t group = NextPG(record.pgList, &position);
    if (group >= 0) identity.SetU16(52, uint16_t(group));
  }
  std::memcpy(out->bytes, identity.bytes, kNameRecordSize);
}

int SendDirName(tOCB* ocb, int32_t* done) {
  *done = 1;
  const tRetrServices& services = RetrServices();
  if (ocb->dirCursor == nullptr || services.nextAddress == nullptr) return 0;
  if (sgd != nullptr && sgd->privs != nullptr && sgd->privs->dirListLimit > 0 &&
      ocb->retrPos + 1 > sgd->privs->dirListLimit)
    return EndCursorWith(ocb, 0);
  int32_t answer = 0;
  tClientRec record{};
  int error = services.nextAddress(ocb, &answer, &record);
  if (error != 0) return EndCursorWith(ocb, error);
  if (answer == 0) return 0;
  const bool newer = sgd != nullptr && sgd->packedNames != 0;
  tObjDataReply reply;
  reply.SetHeader(ocb->clientObjID, newer ? kDTPackedName : kDTDirEntry, ocb->retrPos);
  tNameHeader header;
  header.word4 = uint16_t(answer & 0xF);
  if (newer) {
    header.word0 |= kNameHdrIdentity;
    header.word2 |= 0x0080;
  }
  uint8_t text[256] = {0};
  if (answer == 1 || answer == 2) {
    *done = 0;
    const int32_t kind = CRKind(record);
    FormatName(record, text, 39);
    header.word0 |= uint16_t(uint8_t(kind));
    header.word2 |= uint16_t(uint8_t(kind) << 8);
    header.cid = uint32_t(record.cid);
    // The name as the client may later pick it from the list, kept in the list's name buffer
    // when it has one.
    if (smIsOpen(&ocb->listing)) {
      tDirListName listed;
      MakeDirListName(record, ocb->parent != nullptr && ocb->parent->objType == kObjACL, &listed);
      if (StoreCheckSessionMem(int32_t(kDirListNameSize)) == 0)
        return EndCursorWith(ocb, kStoreSessionMemory);
      error = smWrite(&ocb->listing, ocb->listing.length, int32_t(kDirListNameSize), 0,
                      listed.bytes);
      if (error != 0) return EndCursorWith(ocb, error);
    }
    if (dbg >= 5) ZQprintf("Sending name %#s\n", text);
  } else {
    *done = 0;
  }
  ++ocb->retrPos;
  if (newer) {
    uint8_t fields[400];
    const int32_t group =
        (record.flags & 0x200) != 0 ? ChooseOUPG(record.pgList, 0) : -1;
    // Directory services' newer clients see the labelled unit's number after the name.
    const int16_t kind = sgd != nullptr ? sgd->clientKind : 0;
    if ((answer == 1 || answer == 2) && (kind == 17 || kind == 18) &&
        sgd->clientBuild > kDirOUNumberBuild) {
      tNameID identity;
      CRtoNameID(record, &identity);
      (void)NameIDOUMunger(identity, text, &header.word0, 200, nullptr);
    }
    header.fieldLength = uint16_t(PackDirNameFields(answer == 1 || answer == 2 ? &record : nullptr,
                                                    group, fields));
    reply.SetU16(8, 1);
    uint8_t* end = PackNameRecord(header, text, fields, reply.bytes + 10);
    error = SendPackedObjData(reply, int32_t(end - reply.bytes));
  } else {
    reply.SetU16(8, header.word2);
    reply.SetU8(10, uint8_t(header.word4));
    CopyText(reply.bytes + 11, text, kMaxDisplayText);
    error = SendObjData(reply);
  }
  if (error != 0) return EndCursorWith(ocb, error);
  return 0;
}

int SendUser(tOCB* ocb, const tClientRec* given, int32_t* done, int32_t update) {
  tClientRec record{};
  if (given == nullptr) {
    *done = 1;
    auto* cursor = static_cast<tODRCB*>(ocb->dirCursor);
    if (cursor == nullptr) return 0;
    int32_t match = 0;
    const int32_t error = GetNextCR(cursor, &match, &record);
    if (error != 0 || match == 0) {
      // The cursor's owner ends it (and frees it) when it gave one; else it is only closed.
      if (RetrServices().endCursor != nullptr) return EndCursorWith(ocb, int(error));
      ODAbort(cursor);
      ocb->dirCursor = nullptr;
      return int(error);
    }
    *done = 0;
  } else {
    record = *given;
  }
  const bool newer = sgd != nullptr && sgd->packedNames != 0;
  tObjDataReply reply;
  const int16_t type = newer ? (update != 0 ? kDTPackedNameUpdate : kDTPackedName)
                             : (update != 0 ? kDTUserUpdate : kDTUserEntry);
  reply.SetHeader(ocb->clientObjID, type, ocb->retrPos++);
  if (newer) {
    tQVFatName name;
    uint8_t fields[kFatNameBudget];
    int32_t length = 0;
    CRtoFatQVName(record, &name, fields, &length, kFatNameBudget);
    tNameHeader header;
    header.word0 = name.word0;
    header.word2 = name.word2;
    header.word4 = name.word4;
    header.cid = name.cid;
    header.fieldLength = name.fieldLength;
    reply.SetU16(8, 1);
    uint8_t* end = PackNameRecord(header, name.text, fields, reply.bytes + 10);
    return SendPackedObjData(reply, int32_t(end - reply.bytes));
  }
  tUserRec user;
  CRtoUserRec(record, &user);
  std::memcpy(reply.bytes + 8, user.bytes, kUserRecSize);
  return SendObjData(reply);
}

// ---- Sessions ----

int FastCID(int32_t cid, tClientRec* out) {
  if (cid == 0) return 0;
  tSessionRec* session = esFindSession(kEventUserLogon, &cid, sizeof cid);
  if (session == nullptr || session->state < kSessLoggedIn || session->userRec == nullptr)
    return 0;
  *out = *session->userRec;
  return 1;
}

int UpdatedCR(const tClientRec& record, int32_t argument, tUDOp operation) {
  const tRetrServices& services = RetrServices();
  for (int32_t i = 0; Sessions != nullptr && i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (session == nullptr || session->state < kSessLoggedIn) continue;
    if (session->userRec != nullptr && session->userRec->cid == record.cid) {
      *session->userRec = record;
      (void)SendSingleSessReq(session, kSessReqRecomputePrivs, nullptr);
    }
    if ((session->loginOptions & kLoginWantsDirLines) == 0 || services.syncLine == nullptr)
      continue;
    // Task message 14: the reply code, then a data type 47 reply (object ID -4).
    uint8_t data[kTaskMsgDataSize] = {0};
    tObjDataReply reply;
    reply.SetHeader(kObjIDDirLine, kDTDirLine, 0);
    const int32_t room = int32_t(kReplyRecordSize) - int32_t(tObjDataReply::kPayload);
    uint8_t line[kReplyRecordSize];
    const int32_t length = services.syncLine(operation, session->clientKind, record, line, argument);
    if (length <= 0) continue;
    const int32_t taken = std::min(length, std::min<int32_t>(room, int32_t(kTaskMsgDataSize) - 2 - 10));
    std::memcpy(reply.Payload(), line, size_t(taken));
    reply.SetPayloadLength(taken, true);
    ZQPutLE16(data, uint16_t(kReplyObjData));
    std::memcpy(data + 2, reply.bytes, std::min<size_t>(kReplyRecordSize, kTaskMsgDataSize - 2));
    if (dbg >= 5) ZQprintf("sync: %.*s\n", int(taken), reinterpret_cast<const char*>(line));
    (void)SendSingleSessReq(session, kSessReqSendReply, data);
  }
  return 0;
}

void FormatExtendedName(const uint8_t* address, uint8_t* name, int32_t cut) {
  uint8_t front[256];
  CopyText(front, address, 255);
  uint8_t back[256];
  CopyText(back, name, 255);
  if (cut != 0 && sgd != nullptr && sgd->clientBuild < 1670 && front[0] + back[0] > 22) {
    if (back[0] == 23) {
      back[0] = 22;
      front[0] = 0;
    } else {
      front[0] = uint8_t(std::max(0, 22 - int(back[0])));
    }
  }
  uint8_t joined[512];
  int32_t length = 0;
  std::memcpy(joined, front + 1, front[0]);
  length = front[0];
  joined[length++] = ',';
  std::memcpy(joined + length, back + 1, back[0]);
  length += back[0];
  length = std::min(length, kMaxDisplayText);
  name[0] = uint8_t(length);
  std::memcpy(name + 1, joined, size_t(length));
}

// ---- Name identities ----

void GetClassicNameID(uint8_t* nameID, const uint8_t* classic, const uint8_t* extension) {
  std::memcpy(nameID, classic, kClassicNameSize);
  if (extension != nullptr) {
    std::memcpy(nameID + kClassicNameSize, extension, kNameRecordSize - kClassicNameSize);
    return;
  }
  std::memset(nameID + kClassicNameSize, 0, kNameRecordSize - kClassicNameSize);
  ZQPutLE16(nameID + 50, uint16_t(ZQGetLE16(nameID + 50) & ~kNameHasPGList));
}

void SetClassicNameID(const uint8_t* nameID, uint8_t* classic, uint8_t* extension) {
  std::memcpy(classic, nameID, kClassicNameSize);
  if (extension != nullptr) {
    std::memcpy(extension, nameID + kClassicNameSize, kNameRecordSize - kClassicNameSize);
    return;
  }
  ZQPutLE16(classic + 50, uint16_t(ZQGetLE16(classic + 50) & ~kNameHasPGList));
}

void StorePGListInNameID(uint8_t* nameID, const uint8_t* list) {
  uint16_t flags = ZQGetLE16(nameID + 50);
  if (list[0] + 1u <= kNamePGListMax &&
      CopyPGList(nameID + kClassicNameSize, list, int32_t(kNamePGListMax) - 1) == 0) {
    flags |= kNameHasPGList;
    ZQPutLE16(nameID + kNamePGListCRCAt, CalcPGListCRC(list));
  } else {
    flags &= uint16_t(~kNameHasPGList);
  }
  ZQPutLE16(nameID + 50, flags);
}

// ---- Preferences ----

int ApplyUserPrefs(int16_t volume, int32_t dirID, tSessionRec* session, tUPShared* profile,
                   int32_t login) {
  tUserPrefs prefs;
  const tPrivileges* privs = session != nullptr ? session->privs : nullptr;
  if (privs != nullptr) prefs.option1160 = privs->prefDefault83;
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  SetLinkName(&link.link, reinterpret_cast<const uint8_t*>("\x08" "UserPref"));
  link.type = kObjFormDoc;
  tOCB* ocb = nullptr;
  int result = ObjOpen(&link, &ocb, 1, 0, 0);
  if (result == 0) {
    int32_t start = 0;
    int32_t length = 0;
    result = FormSpan(ocb, &start, &length);
    if (result == 0)
      result = ProcessForm(nullptr, -1, ocb, &prefs, UserPrefsTemplate,
                           profile != nullptr ? &profile->profile : nullptr,
                           profile != nullptr ? UserPrefsProfileTemplate : nullptr, length, start);
    (void)CloseObj(ocb, kCloseListNone);
  } else if (result == kErrNoSuchFile) {
    result = 0;
  }
  // The privileges decide what the preferences may change.
  const uint32_t flags = privs != nullptr ? privs->privFlags : 0;
  const uint32_t flags2 = privs != nullptr ? privs->privFlags2 : 0;
  if ((flags & (1u << 5)) == 0) prefs.hidePresence = 1;
  prefs.derived = uint16_t((prefs.derived & ~0x80) | ((prefs.option1103 & 1) != 0 ? 0x80 : 0));
  if (prefs.clientSetting != 0 && privs != nullptr) prefs.clientSetting = privs->clientSetting;
  if (privs != nullptr && privs->prefDefault83 != 1 && (flags2 & (1u << 1)) != 0)
    prefs.option1160 = privs->prefDefault83;
  if (session != nullptr && session->clientKind != 14 &&
      (session->clientKind == 10 || (session->clientKind >= 12 && session->clientKind <= 19) ||
       session->clientKind == 26))
    prefs.hidePresence = 1;
  if (profile != nullptr) {
    uint8_t* bytes = profile->profile.bytes;
    uint16_t options = ProfileWord(profile, kProfileOptions);
    if ((flags & (1u << 19)) == 0) {
      options &= uint16_t(~0x4000);
      bytes[563] = 0;
      bytes[564] = 0;
    }
    if ((flags2 & (1u << 5)) == 0) {
      options &= uint16_t(~0x8000);
      std::memset(bytes + 556, 0, 7);  // 556-559 and 560-562
    }
    if (login != 0) {
      if (sgd != nullptr && sgd->clientBuild < 5564) {
        options &= uint16_t(~0x0200);
        if (bytes[563] != 0) options |= 0x4000;
        if (bytes[560] != 0) options |= 0x8000;
      } else {
        options |= 0x0200;
      }
    }
    SetProfileWord(profile, kProfileOptions, options);
  }
  if (session != nullptr) session->userPrefs = prefs;
  return result;
}

int SendSessFormData() {
  if (sgd == nullptr) return 0;
  const tClientRec* user = sgd->userRec;
  if (user != nullptr && CRKind(*user) == 4 && sgd->clientBuild < 3400) return 0;
  tSessionFormFields form;
  if (user != nullptr) {
    CopyText(form.firstName, user->firstName, 31);
    CopyText(form.initials, user->initials, 3);
    CopyText(form.lastName, user->lastName, 31);
    form.cid = user->cid;
  }
  char offline[201] = {0};
  ZQGetSingleString(offline, 2739, sizeof offline);
  form.offline[0] = uint8_t(std::strlen(offline));
  std::memcpy(form.offline + 1, offline, form.offline[0]);
  if (sgd->privs != nullptr) {
    form.idleTimeout = sgd->privs->idleTimeout;
    form.clientSetting = sgd->privs->clientSetting;
    form.diskQuota = int32_t(sgd->privs->diskQuota);
    form.userTimeZone = sgd->privs->timeZone;
  }
  form.serverTimeZone = int32_t(ZQGetLE32(SysProfile.timeZone));
  if (sgd->userProfile != nullptr)
    form.diskUsed = int32_t(ZQGetLE32(sgd->userProfile->profile.bytes + kProfileDiskUsed));
  // The CIFS login form's field 7011 comes with the engine's login memory form (-6).
  tObjDataReply reply;
  reply.SetHeader(kObjIDSessionForm, kDTForm, 0);
  int32_t used = 0;
  StructToFormBuf(reply.Payload(), &form, SessionFormTemplate, &used, kSessionFormBudget);
  reply.SetPayloadLength(used, true);
  return SendObjData(reply);
}

int UpdateSessionData(const uint8_t* request, int32_t received) {
  if (sgd == nullptr || request == nullptr || received < 12) return 0;
  if (int16_t(ZQGetLE16(request + 2)) != kDTForm) return 0;
  const int32_t length = ZQGetLE16(request + 10) & 0x7FFF;
  if (length > received - 12) return 0;
  FormBufToStruct(request + 12, length, &sgd->clientSessData, ClientSessDataTemplate);
  return 0;
}
