#include "store/record/objtypes.h"

#include <cstring>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"

namespace {

struct tTypeRow {
  const char* diag;
  const char* batch;
  uint32_t props;
};

const tTypeRow kTypes[kObjTypeCount] = {
    {"DeskTop", "DeskTop", 0x0A}, {"Conf", "Conference", 0x0A}, {"Folder", "Folder", 0x0A},
    {"ConfItem", "ConfItem", 0x65}, {"Message", "Message", 0x65}, {"Text", "Text", 0x21},
    {"File", "File", 0xA1},        {"DirList", "DL", 0},         {"P", "Pr", 0},
    {"UL", "UL", 0},               {"EF", "MacFolder", 0x0A},    {"ACL", "ACL", 0},
    {"Form", "Form", 0x75},        {"History", "Hist", 0},       {"Chat", "Chat", 0x2C},
    {"Invite", "CI", 0},           {"SysInfo", "SysInfo", 0},    {"FormDoc", "FormDoc", 0x34},
    {"BL", "BL", 0},               {"Search", "Hit", 0x1A},      {"MemForm", "MF", 0x74},
    {"User", "User", 0},           {"Document", "Document", 0x25}, {"WorkForm", "WF", 0},
    {"", "MailBox", 0},            {"", "PGF", 0},               {"", "GWF", 0},
    {"", "MLF", 0},                {"", "DTF", 0},               {"", "Archive", 0x20},
    {"", "ModF", 0},               {"", "PermS", 0x74},          {"", "TempS", 0x34},
    {"", "DirSync", 0x25},         {"", "SiteSync", 0x25},       {"", "QVF", 0xA1},
    {"", "RA", 0},
};

tOwnLinks gOwnLinks;

}  // namespace

// Filled from the table from the start, so that a test made before InitObjProperties answers
// as after it.
uint32_t ObjProps[kObjTypeCount] = {};
static const bool kObjPropsFilled = [] {
  InitObjProperties();
  return true;
}();

void InitObjProperties() {
  std::memset(ObjProps, 0, sizeof ObjProps);
  for (uint16_t type = 0; type < kObjTypeCount; ++type) ObjProps[type] = kTypes[type].props;
}

bool ObjHasProp(uint32_t type, uint32_t property) {
  return type < kObjTypeCount && (ObjProps[type] & property) == property && property != 0;
}

const char* ObjDiagName(uint32_t type) { return type < kObjTypeCount ? kTypes[type].diag : ""; }
const char* ObjBatchName(uint32_t type) { return type < kObjTypeCount ? kTypes[type].batch : ""; }

void tDiskLink::Encode(uint8_t* out) const {
  ZQPutLE16(out, uint16_t(volume));
  ZQPutLE32(out + 2, uint32_t(dirID));
  std::memcpy(out + 6, name, sizeof name);
}

tDiskLink tDiskLink::Decode(const uint8_t* in) {
  tDiskLink link;
  link.volume = int16_t(ZQGetLE16(in));
  link.dirID = int32_t(ZQGetLE32(in + 2));
  std::memcpy(link.name, in + 6, sizeof link.name);
  return link;
}

void SetLinkName(tDiskLink* link, const uint8_t* pascalName) {
  const uint8_t length = pascalName[0] > 31 ? 31 : pascalName[0];
  std::memset(link->name, 0, sizeof link->name);
  link->name[0] = length;
  std::memcpy(link->name + 1, pascalName + 1, length);
}

void MakeOLink(const tDiskLink& source, uint16_t type, tOLink* destination) {
  tOLink made;
  made.link.volume = source.volume;
  made.link.dirID = source.dirID;
  SetLinkName(&made.link, source.name);
  made.type = type;
  *destination = made;
}

void MakeLink(const tOLink& source, tDiskLink* destination) {
  tDiskLink made;
  made.volume = source.link.volume;
  made.dirID = source.link.dirID;
  SetLinkName(&made, source.link.name);
  *destination = made;
}

uint32_t CalcLinkCRC(const tDiskLink& link) {
  uint8_t stored[tDiskLink::kStoredSize];
  link.Encode(stored);
  // A name length above 31 would reach past the link; such a name is read as its 31 characters.
  const int16_t nameLength = stored[6] > 31 ? 31 : stored[6];
  return CalcCRC32(stored, int16_t(7 + nameLength));
}

void EncodeMsgID(const tItemIdentity& item, uint32_t* first, uint32_t* second) {
  if (ObjHasProp(item.type, kPropMessage)) {
    *first = item.siteID & 0x7FFFFFFFu;
    *second = item.uid;
  } else {
    *first = uint32_t(uint16_t(item.volume)) | 0x80000000u;
    *second = uint32_t(item.dirID);
  }
}

void SetOwnLinks(const tOwnLinks& links) { gOwnLinks = links; }
const tOwnLinks& OwnLinks() { return gOwnLinks; }

int IsMailBox(int16_t volume, int32_t dirID) {
  return gOwnLinks.isMailBox ? gOwnLinks.isMailBox(volume, dirID) : 0;
}
int IsMyCalendar(int16_t volume, int32_t dirID) {
  return gOwnLinks.isMyCalendar ? gOwnLinks.isMyCalendar(volume, dirID) : 0;
}
int IsMyAddressBook(int16_t volume, int32_t dirID) {
  return gOwnLinks.isMyAddressBook ? gOwnLinks.isMyAddressBook(volume, dirID) : 0;
}
