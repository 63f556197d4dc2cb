/*
 * Rewrites privilege-group form data of older layouts as field records of the current one.
 * ConvertPGForm takes the version stamp and the form bytes from an open form, ConvertPGFormData
 * builds the new records in a separate buffer, and only then are the bytes in the object, its size
 * and its stamp replaced, in that order. The group record in between is what links the layouts:
 * one field table reads it, another writes it. InstallPGFormConversion hands the converter to the
 * form loader.
 */
#include "poadmin/permforms/pgconvert.h"

#include <cstddef>
#include <cstring>
#include <algorithm>
#include <climits>

#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/pgforms/pgforms.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"
#include "store/io/objio.h"

namespace {

constexpr int16_t kPrivs = int16_t(offsetof(tGroupPrivs, privs));
constexpr int16_t kAllow1 = int16_t(kPrivs + offsetof(tPrivileges, privFlags));
constexpr int16_t kDeny1 = int16_t(kPrivs + offsetof(tPrivileges, privDeny));
constexpr int16_t kFlags2 = int16_t(kPrivs + offsetof(tPrivileges, privFlags2));
constexpr int16_t kDist1 = int16_t(offsetof(tPrivileges, privDeny) - offsetof(tPrivileges, privFlags));
constexpr int16_t kDist2 = int16_t(offsetof(tPrivileges, privDeny2) - offsetof(tPrivileges, privFlags2));
// A three-state field needs two bits, so its row packs the bit number into the low byte and the
// byte distance from the allow word to the deny word into the high byte. Were the distance 8,
// T1(24) would be 8 * 256 + 24 = 2072.
constexpr int16_t T1(int bit) { return int16_t(bit | (kDist1 << 8)); }
constexpr int16_t T2(int bit) { return int16_t(bit | (kDist2 << 8)); }
// Room for a whole group record packed as field records.
constexpr int32_t kPackRoom = 32768;

}  // namespace

// One use makes two rows: OLD_BIT(1202, 7) gives field 1202 on bit 7 of the allow word and field
// 1302 on bit 7 of the deny word.
#define OLD_BIT(field, bit) {field, kFKBit32, kFVCheckBox, kAllow1, bit, 0}, \
                            {field + 100, kFKBit32, kFVCheckBox, kDeny1, bit, 0}
#define OLD_NUM(field, member) \
  {field, kFKLong, kFVLong, int16_t(kPrivs + offsetof(tPrivileges, member)), 0, 0}

const tFieldList OldPrivGroupForm[] = {
    OLD_BIT(1202, 7), OLD_BIT(1230, 6), OLD_BIT(1206, 5), OLD_BIT(1204, 4),
    OLD_BIT(1205, 3), OLD_BIT(1207, 2), OLD_BIT(1208, 1), OLD_BIT(1209, 0),
    OLD_BIT(1213, 15), OLD_BIT(1229, 14), OLD_BIT(1228, 13), OLD_BIT(1231, 12),
    OLD_BIT(1233, 11), OLD_BIT(1234, 10), OLD_BIT(1235, 9), OLD_BIT(1236, 8),
    OLD_BIT(1237, 23), OLD_BIT(1238, 22), OLD_BIT(1239, 21), OLD_BIT(1240, 20),
    OLD_BIT(1241, 19), OLD_BIT(1242, 18), OLD_BIT(1243, 17),
    {1246, kFKBit32, kFVCheckBox, kAllow1, 16, 0},
    OLD_BIT(1251, 31), OLD_BIT(1252, 30), OLD_BIT(1253, 29),
    OLD_NUM(1211, dailyTimeLimit),
    OLD_NUM(1210, dirListLimit),
    OLD_NUM(1212, idleTimeout),
    OLD_NUM(1257, diskQuota),
    {0, kFKEnd, 0, 0, 0, 0},
};

const tFieldList PrivGroupForm80Fields[] = {
    {1288, kFKTriState, kFVCheckBox, kAllow1, T1(24), 0},
    {1403, kFKTriState, kFVCheckBox, kFlags2, T2(5), 0},
    {1402, kFKTriState, kFVCheckBox, kFlags2, T2(6), 0},
    {1404, kFKTriState, kFVCheckBox, kFlags2, T2(4), 0},
    {1405, kFKTriState, kFVCheckBox, kFlags2, T2(3), 0},
    {1406, kFKTriState, kFVCheckBox, kFlags2, T2(2), 0},
    {1409, kFKTriState, kFVCheckBox, kFlags2, T2(15), 0},
    {1411, kFKTriState, kFVCheckBox, kFlags2, T2(13), 0},
    {1417, kFKTriState, kFVCheckBox, kFlags2, T2(23), 0},
    {1418, kFKTriState, kFVCheckBox, kFlags2, T2(22), 0},
    {1419, kFKTriState, kFVCheckBox, kFlags2, T2(21), 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef OLD_BIT
#undef OLD_NUM

int32_t PGFormLayout(float stamp) {
  // A stamp that is no number at all (damaged) is taken as the oldest layout.
  if (!(stamp >= kPGStamp55)) return kPGLayoutOld;
  // A stamp equal to a limit belongs to the newer side: 5.333 is converted as the 5.5 layout, 8.0
  // not at all.
  if (stamp < kPGStamp80) return kPGLayout55;
  return kPGLayoutCurrent;
}

namespace {

bool IsEleven(uint16_t fieldID) {
  for (const tFieldList* row = PrivGroupForm80Fields; row->kind != kFKEnd; ++row) {
    if (row->fieldID == fieldID) return true;
  }
  return false;
}

// The whole records of the data, as far as they are whole: their byte count; *damaged when a
// record runs past the data.
int32_t WholeRecords(const uint8_t* data, int32_t length, bool* damaged) {
  *damaged = false;
  int32_t at = 0;
  while (at < length) {
    tURecHeader header;
    if (CopyURecHeader(data + at, size_t(length - at), &header) == 0) break;
    // The sum is 64-bit, so a huge stored length cannot wrap and pass the test below. With records
    // of 10 and 10 bytes and 6 left of a third of 10, the walk stops at 20 of 26 and reports
    // damage.
    const uint64_t size = uint64_t(GetURecHeaderLen(header)) + GetURecLen(header);
    if (size > uint64_t(length - at)) break;
    at += int32_t(size);
  }
  *damaged = at != length;
  return at;
}

}  // namespace

int ConvertPGFormData(float stamp, const uint8_t* data, int32_t length, std::vector<uint8_t>* out,
                      tGroupPrivs* record, int32_t* layout) {
  out->clear();
  *layout = PGFormLayout(stamp);
  if (*layout == kPGLayoutCurrent) return 0;
  // Missing data count as an empty form, which is still converted, from a default record.
  if (length < 0 || (length > 0 && data == nullptr)) length = 0;
  bool damaged = false;
  const int32_t whole = WholeRecords(data, length, &damaged);
  *record = tGroupPrivs{};
  // The old form's own records are not carried over: just what the group record holds comes back
  // out.
  if (*layout == kPGLayoutOld) {
    FormBufToStruct(data, whole, record, OldPrivGroupForm);
    std::vector<uint8_t> packed(kPackRoom);
    int32_t total = 0;
    (void)StructToFormBuf(packed.data(), record, PrivGroupForm, &total, kPackRoom);
    packed.resize(size_t(total));
    *out = std::move(packed);
  } else {
    FormBufToStruct(data, whole, record, PrivGroupForm);
    // The moved privileges must be in place before the eleven fields are packed from the record
    // below.
    CopyQV8Privs(&record->privs);
    // The records as they were, less any of the eleven, then the eleven.
    int32_t at = 0;
    while (at < whole) {
      tURecHeader header;
      (void)CopyURecHeader(data + at, size_t(whole - at), &header);
      // WholeRecords has measured these sizes already, so the walk stays within whole and ends
      // exactly on it.
      const int32_t size = int32_t(GetURecHeaderLen(header) + GetURecLen(header));
      // Other fields pass byte for byte, including those the tables do not know; leaving out the
      // eleven keeps them from appearing twice.
      if (!IsEleven(GetURecID(header))) out->insert(out->end(), data + at, data + at + size);
      at += size;
    }
    uint8_t packed[1024];
    int32_t total = 0;
    (void)StructToFormBuf(packed, record, PrivGroupForm80Fields, &total, int32_t(sizeof packed));
    out->insert(out->end(), packed, packed + total);
  }
  // The long text is not kept by the record (its field stays in the data of a 5.5 form).
  record->longText = nullptr;
  return damaged ? kStoreDamaged : 0;
}

int32_t ConvertPGForm(tOCB* form, ConstStringPtr name) {
  if (form == nullptr || form->ofr == nullptr || form->objType < 0 || !ObjHasProp(uint32_t(form->objType), kPropDocument)) return 0;
  _OFR* r = form->ofr;
  tDocHeader* header = r->Doc();
  if (header->FormID() != kPGFormPrivilege) return 0;
  const float stamp = header->FormatStamp();
  const int32_t layout = PGFormLayout(stamp);
  if (layout == kPGLayoutCurrent) return 0;
  ReportStr(layout == kPGLayoutOld ? "Converting PG %#s to 5.5 format"
                                   : "Converting PG %#s to 8.0 format",
            name, 0);
  int error = LoadObjData(form);
  int32_t runStart = 0;
  int32_t runLength = 0;
  if (error == 0) {
    const int64_t part = DocOffset(*header, kPartForm, 0);
    runLength = int32_t(std::min<uint32_t>(header->FormSize(), INT32_MAX));
    // The part must lie wholly inside the loaded data; the sum is 64-bit because part is, so it
    // cannot overflow.
    if (part < 0 || part > INT32_MAX || part + runLength > r->data.length) error = kStoreDamaged;
    runStart = int32_t(part);
  }
  std::vector<uint8_t> converted;
  tGroupPrivs record;
  int32_t made = kPGLayoutCurrent;
  if (error == 0) {
    error = ConvertPGFormData(stamp, smBytes(&r->data) + runStart, runLength, &converted, &record,
                              &made);
    // Damage does not stop the conversion: the whole records are in converted, and clearing the
    // error lets them be written.
    if (error != 0) ReportErr("Reading PG form", error);
    error = 0;
  } else {
    ReportErr("Reading PG form", error);
  }
  if (error == 0) {
    // The old records give way to the converted ones in one step.
    error = smWrite(&r->data, runStart, int32_t(converted.size()), runLength, converted.data());
    if (error != 0) ReportErr("Writing PG form", error);
  }
  // Only converted records get the current stamp: records that stay as they were keep theirs,
  // so that they are never read with the current layout and the next load tries again.
  if (error != 0) return 0;
  // The converted run may differ in length from the old one, so the header takes the new byte
  // count together with the stamp.
  header->SetU32(230, uint32_t(converted.size()));
  header->SetFormatStamp(gStampVersion);
  r->dirty = 1;
  return 1;
}

void InstallPGFormConversion() { SetPGFormConverter(ConvertPGForm); }
