/*
 * Moves a container's permission settings between the words of its header and the records of a
 * form buffer. StuffACLFields reads the header into a tACLFormFields and packs that by the ACLForm
 * table into the buffer of the open access-list object; ProcessACL goes the other way and then
 * brings the directory entry's group list in line. The two meet in r->acl: its tag tells whether a
 * form is open, so ProcessACL does nothing unless that buffer was opened before.
 */
#include "poadmin/permforms/permforms.h"

#include <cstddef>
#include <cstring>

#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odsearch.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/storeerrors.h"

// The rows up to kFKEnd tie a field ID to a member of tACLFormFields, and the same table serves
// packing and unpacking. Fields 26 and 1017 are read back too, but ACLFieldsToHeader stores
// neither.
const tFieldList ACLForm[] = {
    {1000, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, bit7)), 0, 0},
    {1002, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, bit6)), 0, 0},
    {1001, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, bit1)), 0, 0},
    {1004, kFKLong, kFVLong, int16_t(offsetof(tACLFormFields, expiry)), 0, 0},
    {1006, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, sizeLimit)), 0, 0},
    {1007, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, overSize)), 0, 0},
    {1012, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, word564)), 0, 0},
    {2008, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, openSetting)), 0, 0},
    {2009, kFKShort, kFVShort, int16_t(offsetof(tACLFormFields, replySetting)), 0, 0},
    {26, kFKLong, kFVLong, int16_t(offsetof(tACLFormFields, field26)), 0, 0},
    {1017, kFKLong, kFVLong, int16_t(offsetof(tACLFormFields, field1017)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

namespace {

constexpr size_t kFlagWordAt = 548;
constexpr size_t kExpiryAt = 534;
constexpr size_t kOpenAt = 538;
constexpr size_t kCIDAt = 542;
constexpr size_t kSizeLimitAt = 560;
constexpr size_t kOptionAt = 562;
constexpr size_t kWord564At = 564;
constexpr size_t kGroupListAt = 574;
constexpr int32_t kGroupListMax = 100;

}  // namespace

void ACLFieldsFromHeader(const tDirHeader& header, tACLFormFields* fields) {
  const uint16_t flags = header.U16(kFlagWordAt);
  // Two three-bit values share this word: 29 (binary 011101) gives overSize 5 and replySetting 3.
  const uint16_t options = header.U16(kOptionAt);
  const bool entry = header.U32(kCIDAt) != 0;
  fields->bit7 = int16_t((flags >> 7) & 1);
  fields->bit6 = int16_t((flags >> 6) & 1);
  fields->bit1 = int16_t((flags >> 1) & 1);
  fields->expiry = header.S32(kExpiryAt);
  fields->sizeLimit = header.S16(kSizeLimitAt);
  fields->overSize = int16_t(options & 7);
  fields->word564 = header.S16(kWord564At);
  fields->openSetting = header.S16(kOpenAt);
  fields->replySetting = int16_t((options >> 3) & 7);
  fields->field26 = entry ? 0 : 256;
  fields->field1017 = entry ? 128 : 384;
}

void ACLFieldsToHeader(const tACLFormFields& fields, tDirHeader* header) {
  header->SetS32(kExpiryAt, fields.expiry);
  header->SetS16(kSizeLimitAt, fields.sizeLimit);
  uint16_t options = header->U16(kOptionAt);
  // Only the low six bits are replaced, 5 and 3 making 5 + 24 = 29 again; bits 6 to 15 stay as the
  // header had them.
  options = uint16_t((options & ~0x3F) | (fields.overSize & 7) | ((fields.replySetting & 7) << 3));
  header->SetU16(kOptionAt, options);
  header->SetS16(kWord564At, fields.word564);
  header->SetS16(kOpenAt, fields.openSetting);
  uint16_t flags = header->U16(kFlagWordAt);
  // All three bits are cleared first, so that a zero field switches its bit off while the rest of
  // the word is kept.
  flags = uint16_t(flags & ~((1u << 7) | (1u << 6) | (1u << 1)));
  if (fields.bit7 != 0) flags |= 1u << 7;
  if (fields.bit6 != 0) flags |= 1u << 6;
  if (fields.bit1 != 0) flags |= 1u << 1;
  header->SetU16(kFlagWordAt, flags);
}

int StuffACLFields(tOCB* acl) {
  if (acl == nullptr || acl->ofr == nullptr) return kStoreBadRecord;
  _OFR* r = acl->ofr;
  if (r->acl.tag == kSMTag) return 0;
  int error = smOpen(0, 256, &r->acl, 0);
  if (error != 0) return error;
  tACLFormFields fields;
  ACLFieldsFromHeader(*r->Dir(), &fields);
  int32_t length = 0;
  error = StructToFormData(acl, &fields, ACLForm, &length, kFormAppend, 0, 0);
  if (error != 0) (void)smClose(&r->acl);
  return error;
}

int32_t UpdateConfCR(tClientRec* record, const tDirHeader& header) {
  const uint8_t* list = header.bytes + kGroupListAt;
  // A longer count byte is cut to 100: a stored 120 compares and copies 100 bytes.
  const int32_t n = list[0] < kGroupListMax ? list[0] : kGroupListMax;
  if (record->pgList[0] == n && std::memcmp(record->pgList + 1, list + 1, size_t(n)) == 0) return 0;
  record->pgList[0] = uint8_t(n);
  std::memcpy(record->pgList + 1, list + 1, size_t(n));
  return 1;
}

int ProcessACL(tOCB* acl) {
  if (acl == nullptr || acl->ofr == nullptr) return kStoreBadRecord;
  _OFR* r = acl->ofr;
  if (r->acl.tag != kSMTag) return 0;
  tACLFormFields fields;
  // The struct starts from the header, so members the form data do not set go back unchanged.
  ACLFieldsFromHeader(*r->Dir(), &fields);
  FormBufToStruct(smBytes(&r->acl), r->acl.length, &fields, ACLForm);
  ACLFieldsToHeader(fields, r->Dir());
  const int32_t cid = r->Dir()->S32(kCIDAt);
  // Without a CID there is no entry to update, but the header has taken the form's values by now.
  if (cid == 0) return 0;
  tClientRec record;
  std::memset(&record, 0, sizeof record);
  int32_t match = kMatchNone;
  int32_t error = FindCID(cid, &match, &record, 0);
  if (error != 0 || match == kMatchNone) return error;
  tClientRec changed = record;
  if (UpdateConfCR(&changed, *r->Dir()) != 0) error = UpdateDirectoryEntry(record, changed, false);
  return error;
}
