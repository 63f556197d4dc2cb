/*
 * Loads group records from forms in the store and passes them to the group table. LoadPrivGroups
 * walks the items of the given folders, and ProcessPGFile opens each one and picks the record's
 * kind from its form ID. For a privilege form, PrivGroupForm says where each field lands in
 * tGroupPrivs, ReadPGFormData fills the record, and ProcessPGList turns the form's names into
 * group lists. UpdatePGRec then receives the result. InstallPGStoreServices separately gives the
 * group code its functions for opening and closing group folders. The optional converter and
 * ModelFID are state shared between calls.
 */
#include "store/pgforms/pgforms.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "zqfile/file/cffile.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/report.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/newids.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/io/openobj.h"

namespace {

constexpr int16_t Off(size_t offset) { return int16_t(offset); }
constexpr int16_t kPrivs = int16_t(offsetof(tGroupPrivs, privs));
// Table rows count from the start of tGroupPrivs, so an offset within tPrivileges is moved by the
// position of the embedded privs member.
constexpr int16_t P(size_t offset) { return int16_t(kPrivs + int16_t(offset)); }
// Tri-state rows: the bit and, above it, the distance from the allow word to the deny word.
constexpr int16_t kDeny1 = int16_t(offsetof(tPrivileges, privDeny) - offsetof(tPrivileges, privFlags));
constexpr int16_t kDeny2 = int16_t(offsetof(tPrivileges, privDeny2) - offsetof(tPrivileges, privFlags2));
// The bit sits in the low byte and the distance in the high one: bit 3 with a distance of 8 bytes
// would give 0x0803. The distance must stay below 128 for the result to remain positive in 16
// bits.
constexpr int16_t T1(int bit) { return int16_t(bit | (kDeny1 << 8)); }
constexpr int16_t T2(int bit) { return int16_t(bit | (kDeny2 << 8)); }
constexpr int16_t kFlags1 = P(offsetof(tPrivileges, privFlags));
constexpr int16_t kFlags2 = P(offsetof(tPrivileges, privFlags2));
// Byte offset of the client ID within a name record, read as four little-endian bytes.
constexpr int32_t kNameIDCID = 40;
// This field is taken twice: through its PrivGroupForm row into field1281, and again as a whole
// value by ReadPGFormData.
constexpr uint16_t kLongTextField = 1281;

}  // namespace

// Each tri-state row points at the allow word only; the deny word is reached through the distance
// packed in by T1 or T2.
#define PG_TRI1(field, bit) {field, kFKTriState, kFVCheckBox, kFlags1, T1(bit), 0}
#define PG_TRI2(field, bit) {field, kFKTriState, kFVCheckBox, kFlags2, T2(bit), 0}
#define PG_NUM(field, kind, type, member) \
  {field, kind, type, P(offsetof(tPrivileges, member)), 0, 0}

// Field numbers do not follow bit order, so each row pairs its number with its bit explicitly:
// field 1209 is bit 0 of privFlags and 1208 is bit 1. Field 1284 needs two rows, the list row
// naming the count member and the row after it naming the elements. The row with field 0 and
// kFKEnd closes the table and must stay last.
const tFieldList PrivGroupForm[] = {
    PG_TRI1(1209, 0), PG_TRI1(1208, 1), PG_TRI1(1207, 2), PG_TRI1(1205, 3), PG_TRI1(1204, 4),
    PG_TRI1(1206, 5), PG_TRI1(1230, 6), PG_TRI1(1202, 7), PG_TRI1(1236, 8), PG_TRI1(1235, 9),
    PG_TRI1(1234, 10), PG_TRI1(1233, 11), PG_TRI1(1231, 12), PG_TRI1(1228, 13), PG_TRI1(1229, 14),
    PG_TRI1(1213, 15), PG_TRI1(1246, 16), PG_TRI1(1243, 17), PG_TRI1(1242, 18), PG_TRI1(1241, 19),
    PG_TRI1(1240, 20), PG_TRI1(1239, 21), PG_TRI1(1238, 22), PG_TRI1(1237, 23), PG_TRI1(1288, 24),
    PG_TRI1(1290, 25), PG_TRI1(1270, 26), PG_TRI1(1255, 27), PG_TRI1(1254, 28), PG_TRI1(1253, 29),
    PG_TRI1(1252, 30), PG_TRI1(1251, 31),
    PG_TRI2(1408, 0), PG_TRI2(1407, 1), PG_TRI2(1406, 2), PG_TRI2(1405, 3), PG_TRI2(1404, 4),
    PG_TRI2(1403, 5), PG_TRI2(1402, 6), PG_TRI2(1401, 7), PG_TRI2(1416, 8), PG_TRI2(1415, 9),
    PG_TRI2(1414, 10), PG_TRI2(1413, 11), PG_TRI2(1412, 12), PG_TRI2(1411, 13), PG_TRI2(1410, 14),
    PG_TRI2(1409, 15), PG_TRI2(1420, 20), PG_TRI2(1419, 21), PG_TRI2(1418, 22), PG_TRI2(1417, 23),
    PG_NUM(1211, kFKLong, kFVLong, dailyTimeLimit),
    PG_NUM(1210, kFKLong, kFVLong, dirListLimit),
    PG_NUM(1212, kFKLong, kFVLong, idleTimeout),
    PG_NUM(1257, kFKLong, kFVLong, diskQuota),
    PG_NUM(1266, kFKLong, kFVLong, passwordMaxAge),
    PG_NUM(8030, kFKLong, kFVLong, timeZone),
    PG_NUM(1274, kFKLong, kFVLong, mailExpiry),
    PG_NUM(1258, kFKByte, kFVShort, passwordMixed),
    PG_NUM(1264, kFKByte, kFVShort, passwordMinLen),
    PG_NUM(1265, kFKByte, kFVShort, pinMinLen),
    PG_NUM(1261, kFKByte, kFVShort, passwordNoReuse),
    PG_NUM(1285, kFKByte, kFVShort, noSavedPassword),
    PG_NUM(1276, kFKShort, kFVShort, clientSetting),
    PG_NUM(1107, kFKShort, kFVShort, replyDefault),
    PG_NUM(1283, kFKShort, kFVShort, openDefault),
    PG_NUM(1259, kFKShort, kFVShort, maxRecipients),
    PG_NUM(1286, kFKShort, kFVShort, setting77),
    PG_NUM(1287, kFKShort, kFVShort, maxChatInvitees),
    PG_NUM(1273, kFKShort, kFVShort, encryptionLevel),
    PG_NUM(1289, kFKShort, kFVShort, prefDefault83),
    PG_NUM(1292, kFKShort, kFVShort, minClientBuild),
    {1284, kFKList, 2, P(offsetof(tPrivileges, dirFieldCount)), 5, 0},
    PG_NUM(1284, kFKShort, kFVShort, dirFields),
    {1262, kFKPString, kFVString, Off(offsetof(tGroupPrivs, ouLabel)), 99, 0},
    {1277, kFKPString, kFVString, Off(offsetof(tGroupPrivs, text1277)), 64, 0},
    {1280, kFKPString, kFVString, Off(offsetof(tGroupPrivs, text1280)), 20, 0},
    {1278, kFKPString, kFVString, Off(offsetof(tGroupPrivs, text1278)), 20, 0},
    {1279, kFKPString, kFVString, Off(offsetof(tGroupPrivs, text1279)), 100, 0},
    {1281, kFKPString, kFVString, Off(offsetof(tGroupPrivs, field1281)), 1, 0},
    {1272, kFKShort, kFVShort, Off(offsetof(tGroupPrivs, ouPriority)), 0, 0},
    {1275, kFKShort, kFVShort, Off(offsetof(tGroupPrivs, field1275)), 0, 0},
    {3409, kFKShort, kFVShort, Off(offsetof(tGroupPrivs, field3409)), 0, 0},
    {1282, kFKShort, kFVShort, Off(offsetof(tGroupPrivs, field1282)), 0, 0},
    {1291, kFKShort, kFVShort, Off(offsetof(tGroupPrivs, field1291)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef PG_TRI1
#undef PG_TRI2
#undef PG_NUM

namespace {

// The name is a Pascal string, a length byte of 6 and six characters, hence the 7 bytes copied. On
// success the caller holds an open OCB and has to give it back through CloseGroupFolder.
int32_t OpenGroupFolder(const tPGLink& link, tOCB** folder) {
  tOLink target;
  target.link.volume = link.volume;
  target.link.dirID = link.dirID;
  std::memcpy(target.link.name, "\x06KRInfo", 7);
  target.type = kObjFolder;
  return ObjOpen(&target, folder, fsReadWrite, 0, 0);
}

void CloseGroupFolder(tOCB* folder) { (void)CloseObj(folder, kCloseListNone); }

// Answers 0 for a folder that is null or has no open record, so the caller need not check first.
int32_t GroupFolderExpiry(tOCB* folder) {
  return folder != nullptr && folder->ofr != nullptr ? int32_t(folder->ofr->Dir()->ExpiryPeriod()) : 0;
}

int32_t StoreNewCID(int32_t* cid) { return NewCID(cid); }

tPGFormConverter gConverter = nullptr;

}  // namespace

// Passing null removes the converter, and ProcessPGFile then reads forms as they are stored.
void SetPGFormConverter(tPGFormConverter converter) { gConverter = converter; }
bool PGFormConverterInstalled() { return gConverter != nullptr; }

// Sets three members and leaves the others of tPGServices at their defaults. The whole table is
// handed over, so call this before the group code needs to open a folder.
void InstallPGStoreServices() {
  tPGServices services;
  services.openGroup = OpenGroupFolder;
  services.closeGroup = CloseGroupFolder;
  services.folderExpiry = GroupFolderExpiry;
  SetPGServices(services);
  SetPGNewCID(StoreNewCID);
}

void OpenGroup(const tPGLink& link, tGroupPrivs* record) {
  // A folder already open is kept; opening it again would lose the only pointer to the first OCB.
  // After a failed open the member stays null, so a later call tries again.
  if (record->folder != nullptr) return;
  tOCB* folder = nullptr;
  const int32_t error = OpenGroupFolder(link, &folder);
  if (error != 0) {
    ReportStr("Loading Group %#s", record->name, error);
    return;
  }
  record->folder = folder;
}

// Fills the record in one walk over the form's fields. Any longText block it allocates is left to
// the caller to dispose of with ZQDisposPtr.
int ReadPGFormData(const uint8_t* data, int32_t length, tGroupPrivs* record) {
  const uint8_t* longValue = nullptr;
  uint32_t longLength = 0;
  const int error = WalkFormFields(data, length, [&](const tFormField& f) {
    (void)FormDataToField(record, PrivGroupForm, f.buffer, f.fieldID, f.index, f.valueLength);
    // Only a pointer past the value's first two bytes is kept here, so the data must outlive the
    // copy made after the walk.
    if (f.fieldID == kLongTextField && f.buffer.type == kFVString) {
      longValue = f.value + 2;
      longLength = f.valueLength - 2;
    }
  });
  if (error != 0) return error;
  // The long text: the field's whole value (a length byte counts only the first 255
  // characters; the rest of the value follows it), at most 10000 characters.
  if (record->field1281[0] != 0 && longValue != nullptr && longLength >= 1) {
    // One is taken off for the string's own length byte. A text of 300 characters has a value
    // length of 303 and a longLength of 301, so count is 300 and the block takes 304 bytes.
    const uint32_t count = std::min<uint32_t>(longLength - 1, kPGLongTextMax);
    auto* block = static_cast<uint8_t*>(ZQNewPtr(4 + count));
    if (block == nullptr) return 1002;
    // The block begins with the count as four bytes in the machine's own order, followed by the
    // characters without a terminator.
    std::memcpy(block, &count, 4);
    std::memcpy(block + 4, longValue + 1, count);
    record->longText = block;
  }
  return 0;
}

// Looks up the client behind each name in one part of the form and collects the clients' groups in
// out. The list is cleared first, so a part without names gives an empty list and success.
int ProcessPGList(tOCB* form, StringPtr out, int16_t namePart) {
  ClearPGList(out);
  _OFR* r = form->ofr;
  const tDocHeader& header = *r->Doc();
  const uint32_t recordSize = header.NameRecSize();
  const uint32_t count = DocNameCount(header, namePart);
  if (count == 0) return 0;
  // The client ID takes bytes 40 to 43, so a name record shorter than 44 bytes can't hold one.
  if (recordSize < kNameIDCID + 4) return 1007;
  std::vector<uint8_t> names(size_t(count) * recordSize);
  int error = ReadDoc(r, form->objType, namePart, 0, int32_t(names.size()), names.data());
  if (error != 0) return error;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* name = names.data() + size_t(i) * recordSize;
    const int32_t cid = int32_t(ZQGetLE32(name + kNameIDCID));
    tClientRec entry;
    int32_t match = 0;
    // A name whose client can't be found is skipped instead of failing the whole list.
    if (FindCID(cid, &match, &entry, 0) != 0 || match == 0) continue;
    // Only the first entry of the client's own group list is used; a negative answer means there
    // is none, and the name is passed over.
    const int32_t group = GetIndexPG(entry.pgList, 0);
    if (group < 0) continue;
    error = AddPGtoPGList(out, group, kPGListCapacity);
    if (error != 0) return error;
  }
  return 0;
}

int ProcessPGFile(const tItemRec& item, int32_t ignored, int32_t deleted) {
  (void)ignored;
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  // The first item processed supplies the folder for ModelFID; once dirID is set, later items
  // leave it alone.
  if (ModelFID.dirID == 0) {
    ModelFID.volume = link.link.volume;
    ModelFID.dirID = link.link.dirID;
    std::memcpy(ModelFID.name, "\x06KRInfo", 7);
    ModelFID.type = kObjFolder;
  }
  tOCB* form = nullptr;
  int error = ObjOpen(&link, &form, fsReadWrite, 0, 0);
  if (error != 0) {
    ReportErr("Processing PG", error);
    return error;
  }
  // The converter runs only on privilege forms, and a nonzero answer means the form was changed.
  // Closing before reopening makes the reading below start from the stored result.
  if (gConverter != nullptr && ObjHasProp(link.type, kPropDocument) &&
      form->ofr->Doc()->FormID() == kPGFormPrivilege && gConverter(form, item.Name()) != 0) {
    // The converted form is written back, then read as it now stands.
    error = CloseObj(form, kCloseListNone);
    form = nullptr;
    if (error == 0) error = ObjOpen(&link, &form, fsReadWrite, 0, 0);
    // Reached with an error from either the close or the reopen; in both cases no form is left
    // open for this function to close.
    if (error != 0) {
      ReportErr("Processing PG", error);
      return error;
    }
  }
  tGroupPrivs record;
  _OFR* r = form->ofr;
  // An object that is not a document has no document header to read a form ID from, so 0 stands in
  // for it.
  const uint16_t type = ObjHasProp(link.type, kPropDocument) ? r->Doc()->FormID() : 0;
  bool handled = true;
  if (type == kPGFormCalendar) {
    record.kind = kPGKindCalendar;
  } else if (type == kPGFormConference) {
    record.kind = kPGKindConference;
  } else if (type == kPGFormPrivilege) {
    record.kind = kPGKindPrivilege;
    // Set before the form is read, so that a value in field 1107 replaces it and a form without
    // that field keeps 6.
    record.privs.replyDefault = 6;
    const int64_t size = DocPartLength(*r->Doc(), kPartForm);
    std::vector<uint8_t> data(size_t(std::max<int64_t>(size, 0)));
    if (size > 0) error = ReadDoc(r, link.type, kPartForm, 0, int32_t(size), data.data());
    if (error == 0) error = ReadPGFormData(data.data(), int32_t(data.size()), &record);
    // A negative limit is turned into 32767, the largest signed 16-bit value.
    if (error == 0 && record.privs.maxRecipients < 0) record.privs.maxRecipients = 32767;
    uint8_t list[256] = {0};
    // The names in the Cc part give the view list and those in the To part the admin list. One
    // buffer serves both because ProcessPGList clears it at the start of each call.
    if (error == 0) error = ProcessPGList(form, list, kPartCc);
    // The copy takes the length byte as well, so a list of 6 bytes copies 7, capped at the size of
    // the record's member.
    if (error == 0) std::memcpy(record.viewList, list, std::min<size_t>(list[0] + 1, kPGListSize));
    if (error == 0) error = ProcessPGList(form, list, kPartTo);
    if (error == 0) std::memcpy(record.adminList, list, std::min<size_t>(list[0] + 1, kPGListSize));
  } else {
    handled = false;
  }
  // Calendar and conference forms arrive here with only their kind set. An unknown form ID skips
  // the update and still answers 0.
  if (handled && error == 0) {
    error = UpdatePGRec(item.Name(), &record, deleted, int32_t(item.U32(150)));
    FindPrivGroups(0);
  }
  if (error != 0) ReportErr("Processing PG", error);
  (void)CloseObj(form, kCloseListNone);
  // Frees the long text block the record still holds, also after an error part way through.
  if (record.longText != nullptr) ZQDisposPtr(record.longText);
  return error;
}

void LoadPrivGroups(const tOLink* folders, int32_t count) {
  for (int32_t f = 0; f < count; ++f) {
    tOLink link = folders[f];
    tOCB* folder = nullptr;
    // A folder that can't be opened is passed over, and the remaining ones are still loaded.
    if (ObjOpen(&link, &folder, fsRead, 0, 0) != 0) continue;
    _OFR* r = folder->ofr;
    const uint32_t items = uint32_t(r->Dir()->FolderCount()) + r->Dir()->DocCount();
    for (uint32_t i = 0; i < items; ++i) {
      tItemRec item;
      // A read error ends this folder's items only; the folder is still closed below.
      if (ReadNextItem(*r, i, &item) != 0) break;
      // Removed items are skipped altogether, while items flagged deleted are still processed,
      // with the deleted argument set to 1.
      if ((item.Flags() & kItemRemoved) != 0) continue;
      (void)ProcessPGFile(item, 1, (item.Flags() & kItemDeleted) != 0 ? 1 : 0);
    }
    (void)CloseObj(folder, kCloseListNone);
  }
  // These closing steps run once after all folders, even when none could be opened.
  FindPrivGroups(1);
  PGTableBuilt();
}
