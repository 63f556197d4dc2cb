/*
 * Works on client records as raw length-prefixed byte arrays, with error numbers in place of
 * exceptions. Code that walks a PG list steps through NextPG, and AddPGtoPGList and InsertPG share
 * one encoder, so both write the same shortest entries. The place of the aliases in the extension
 * area depends on the record's kind, so the kind has to be set before the area is built or read.
 * PackClientRec checks and sums all lengths before it writes, and UnpackClientRec takes the parts
 * back in exactly that order. The six predefined group numbers are the shared state; CRHasPGs
 * reads them.
 */
#include "postoffice/dir/odclient.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/server/pohelpers.h"

// While one of these is -1 it matches no list entry, because CRHasPGs passes over negative results
// before it compares.
int32_t prAllUsers = -1;
int32_t prAllConfs = -1;
int32_t prNetwork = -1;
int32_t prTelecom = -1;
int32_t prAllCalendars = -1;
int32_t prOtherSites = -1;

const uint8_t NullAlias[1] = {0};

namespace {

constexpr int32_t kPGEscape = 254;
constexpr int32_t kPGOneByteMax = 250;

// The 1 or 3 bytes of group's shortest entry; their count.
int32_t EncodePG(int32_t group, uint8_t* out) {
  // Group 250 is stored as its own byte. Group 251 becomes 254, 0, 251, because the bare byte 251
  // cannot begin an entry.
  if (group <= kPGOneByteMax) {
    out[0] = uint8_t(group);
    return 1;
  }
  out[0] = uint8_t(kPGEscape);
  ZQPutBE16(out + 1, uint16_t(group));
  return 3;
}

// 0, 1019 or 1018 for a group that cannot be stored.
int32_t CheckGroup(int32_t group) {
  if (group < 0) return 1019;
  if (group > kMaxPGGroup) return 1018;
  return 0;
}

void ReportCorruptPG(ConstStringPtr list, int32_t position) {
  ZQprintf("Corrupt PG at index %d: ", position);
  for (int32_t i = 0; i <= list[0]; ++i) ZQprintf("%d ", int32_t(list[i]));
  ZQprintf("\n");
}

// The length byte is part of the comparison, so strings of different lengths already differ at the
// first byte.
bool SameP(ConstStringPtr a, ConstStringPtr b) { return std::memcmp(a, b, size_t(a[0]) + 1) == 0; }

}  // namespace

const char* ClientKindText(int32_t kind) {
  switch (kind) {
    case 1: return "Network User";
    case 2: return "Conference";
    case 4: return "Gateway";
    case 5: return "Telecom User";
    case 8: return "Remote Address";
    case 10: return "Route";
    case 11: return "Privilege Group";
    case 12: return "Mail List";
    case 13: return "Mail Alias";
    case 16: return "Conference Group";
    case 17: return "Calendar";
    case 18: return "Resource Calendar";
    case 19: return "Calendar Group";
    case 20: return "Location Calendar";
    default: return nullptr;
  }
}

bool IsPersonKind(int32_t k) { return k == 1 || k == 4 || k == 5; }
bool IsUserKind(int32_t k) { return k == 1 || k == 5; }
bool IsGatewayKind(int32_t k) { return k == 4; }
bool IsGroupKind(int32_t k) { return k == 11 || k == 16 || k == 19; }
bool IsMailListKind(int32_t k) { return k == 12 || k == 22 || k == 23; }
bool IsCalendarKind(int32_t k) { return k == 17 || k == 18 || k == 20; }
bool IsConfOrCalendarKind(int32_t k) { return k == 2 || IsCalendarKind(k); }
int32_t ExtPrefixLength(int32_t kind) { return kind == 8 ? 14 : kind == 10 ? 12 : 2; }

// The end of the list and a corrupt entry both answer -1, so a loop has to test the position, not
// the result. With the bytes 4, 5, 254, 1, 44 the first call gives 5 and moves to 2; the second
// gives 1 * 256 + 44 = 300 and moves to 5, one beyond the length of 4.
int32_t NextPG(ConstStringPtr list, int32_t* position) {
  const int32_t at = *position;
  if (at < 1 || at > list[0]) return -1;
  const int32_t b = list[at];
  if (b <= kPGOneByteMax) {
    *position = at + 1;
    return b;
  }
  if (b == kPGEscape && at + 2 <= list[0]) {
    *position = at + 3;
    return ZQGetBE16(list + at + 1);
  }
  // Moving on by one byte keeps the callers' loops finite. The bytes behind a 254 entry that was
  // cut short are then read as entries of their own.
  ReportCorruptPG(list, at);
  *position = at + 1;
  return -1;
}

int32_t AddPGtoPGList(StringPtr list, int32_t group, int32_t capacity) {
  if (const int32_t rc = CheckGroup(group)) return rc;
  uint8_t entry[3];
  const int32_t n = EncodePG(group, entry);
  // The length is kept in one byte, so 255 bounds the list even when the caller allows a larger
  // capacity.
  if (list[0] + n > capacity || list[0] + n > 255) return 1018;
  std::memcpy(list + 1 + list[0], entry, size_t(n));
  list[0] = uint8_t(list[0] + n);
  return 0;
}

void ClearPGList(StringPtr list) { list[0] = 0; }

int32_t CopyPGList(StringPtr destination, ConstStringPtr source, int32_t capacity) {
  if (source[0] > capacity) return 1018;
  // The entries are copied as they stand, corrupt ones included, and the two lists may overlap.
  std::memmove(destination, source, size_t(source[0]) + 1);
  return 0;
}

namespace {
bool HoldsPG(ConstStringPtr list, int32_t group) {
  int32_t pos = 1;
  while (pos <= list[0]) {
    if (NextPG(list, &pos) == group) return true;
  }
  return false;
}
}  // namespace

int32_t MergePGLists(ConstStringPtr source, StringPtr destination, int32_t capacity) {
  // Merging a list into itself must see the source as it was.
  uint8_t copy[256];
  std::memcpy(copy, source, size_t(source[0]) + 1);
  int32_t pos = 1;
  while (pos <= copy[0]) {
    const int32_t group = NextPG(copy, &pos);
    // Corrupt source entries are dropped. Testing the growing destination also removes repeats
    // within the source: 3, 3, 7 merged into a list holding 7 gives 7, 3.
    if (group < 0 || HoldsPG(destination, group)) continue;
    if (const int32_t rc = AddPGtoPGList(destination, group, capacity)) return rc;
  }
  return 0;
}

int32_t FindIndexPG(ConstStringPtr list, int32_t n, int32_t* position) {
  if (n < 0) return -1;
  int32_t pos = 1;
  for (int32_t i = 0;; ++i) {
    // The start is saved before NextPG moves on, because InsertPG and DelPGFromList shift bytes
    // from the entry's first byte.
    const int32_t start = pos;
    const int32_t group = NextPG(list, &pos);
    if (group < 0) return -1;
    if (i == n) {
      if (position != nullptr) *position = start;
      return group;
    }
  }
}

int32_t GetIndexPG(ConstStringPtr list, int32_t n) { return FindIndexPG(list, n, nullptr); }

int32_t InsertPG(StringPtr list, int32_t n, int32_t group, int32_t capacity) {
  if (const int32_t rc = CheckGroup(group)) return rc;
  int32_t at = 0;
  // A negative n, an n past the last entry and a corrupt entry at or before n all end up here, and
  // the group is appended instead.
  if (FindIndexPG(list, n, &at) < 0) return AddPGtoPGList(list, group, capacity);
  uint8_t entry[3];
  const int32_t size = EncodePG(group, entry);
  if (list[0] + size > capacity || list[0] + size > 255) return 1018;
  // The tail moves up before the entry is written, or the entry would overwrite it. Putting 300
  // before entry 1 of the bytes 2, 5, 9 gives at = 2, moves one byte up by three and leaves 5, 5,
  // 254, 1, 44, 9.
  std::memmove(list + at + size, list + at, size_t(list[0] - at + 1));
  std::memcpy(list + at, entry, size_t(size));
  list[0] = uint8_t(list[0] + size);
  return 0;
}

void DelPGFromList(StringPtr list, int32_t n) {
  int32_t at = 0;
  if (FindIndexPG(list, n, &at) < 0) return;
  // Decoding the entry once more measures it: next - at is 1 or 3. For the last entry next lies
  // one past the length, and no bytes move.
  int32_t next = at;
  NextPG(list, &next);
  std::memmove(list + at, list + next, size_t(list[0] - next + 1));
  list[0] = uint8_t(list[0] - (next - at));
}

// A predefined group is decided by the kind alone; the record's own PG list is not consulted for
// it. The prAllUsers group takes in every kind except 2, 17, 18 and 20, so gateways and mail lists
// count as well.
bool CRHasPGs(const tClientRec& record, ConstStringPtr list) {
  const int32_t kind = CRKind(record);
  int32_t pos = 1;
  while (pos <= list[0]) {
    const int32_t g = NextPG(list, &pos);
    if (g < 0) continue;
    if (g == prAllUsers) {
      if (!IsConfOrCalendarKind(kind)) return true;
    } else if (g == prAllConfs) {
      if (kind == 2) return true;
    } else if (g == prNetwork) {
      if (kind == 1) return true;
    } else if (g == prTelecom) {
      if (kind == 5) return true;
    } else if (g == prAllCalendars) {
      if (IsCalendarKind(kind)) return true;
    } else if (g == prOtherSites) {
      if (kind == 4 || kind == 8 || kind == 10) return true;
    } else if (HoldsPG(record.pgList, g)) {
      return true;
    }
  }
  return false;
}

// Compacts in place: out never overtakes i, so no unread character is lost. "J. R. R. T." becomes
// "JRR". Bytes from 0x80 up are kept in every charset.
void ProcessInitials(StringPtr initials) {
  int32_t out = 0;
  for (int32_t i = 1; i <= initials[0] && out < 3; ++i) {
    const uint8_t c = initials[i];
    const bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                       (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    if (c == ' ' || c == '\t' || punct) continue;
    initials[++out] = c;
  }
  initials[0] = uint8_t(out);
}

void GetExtCRInfo(const tClientRec& record, uint8_t* prefix, StringPtr aliases) {
  const int32_t n = ExtPrefixLength(CRKind(record));
  std::memset(prefix, 0, size_t(n));
  // An area shorter than the prefix, or an empty one, supplies the bytes it has, and the zeros set
  // above fill the rest.
  const int32_t have = record.extension[0] < n ? record.extension[0] : n;
  std::memcpy(prefix, record.extension + 1, size_t(have));
  if (aliases != nullptr) {
    ConstStringPtr a = CRAliases(record);
    std::memcpy(aliases, a, size_t(a[0]) + 1);
  }
}

void SetExtCRInfo(tClientRec* record, const uint8_t* prefix, ConstStringPtr aliases) {
  const int32_t kind = CRKind(*record);
  const int32_t n = ExtPrefixLength(kind);
  const bool withAliases = aliases != nullptr && aliases[0] > 0;
  int32_t length = 0;
  // Other kinds without aliases end with an empty area, and a prefix passed for them is dropped.
  // The longest area is 14 + 1 + 200 = 215 bytes, for kind 8, which fits the length byte.
  if (kind == 8 || kind == 10 || withAliases) {
    if (prefix != nullptr) {
      std::memcpy(record->extension + 1, prefix, size_t(n));
    } else {
      std::memset(record->extension + 1, 0, size_t(n));
    }
    length = n;
  }
  if (withAliases) {
    const int32_t a = aliases[0] > kMaxAliases ? kMaxAliases : aliases[0];
    record->extension[1 + length] = uint8_t(a);
    std::memcpy(record->extension + 2 + length, aliases + 1, size_t(a));
    length += a + 1;
  }
  record->extension[0] = uint8_t(length);
}

ConstStringPtr CRAliases(const tClientRec& record) {
  const int32_t n = ExtPrefixLength(CRKind(record));
  const int32_t area = record.extension[0];
  // The prefix and the aliases' length byte must both be there, 3 bytes for kind 1. An area of 8
  // bytes then leaves room for 8 - 2 - 1 = 5 characters.
  if (area < n + 1) return NullAlias;
  ConstStringPtr a = record.extension + 1 + n;
  // An aliases length running past the area is not trusted.
  if (a[0] > area - n - 1 || a[0] > kMaxAliases) return NullAlias;
  return a;
}

bool ClientRecsEqual(const tClientRec& a, const tClientRec& b) {
  // PackClientRec sets the masked-out bits anew for each key, so entries of one client under
  // different keys still compare equal.
  constexpr uint16_t kCompared = 0x0F00 | 0x000F;  // bits 0-3, 8-11
  if ((a.flags & kCompared) != (b.flags & kCompared)) return false;
  if ((a.kind & 0x1FF) != (b.kind & 0x1FF)) return false;
  if (a.homeVolume != b.homeVolume || a.homeFolder != b.homeFolder || a.cid != b.cid ||
      a.formsLength != b.formsLength || a.work2 != b.work2)
    return false;
  if (!SameP(a.lastName, b.lastName) || !SameP(a.firstName, b.firstName) ||
      !SameP(a.initials, b.initials) || !SameP(a.userID, b.userID) ||
      !SameP(a.pgList, b.pgList) || !SameP(a.extension, b.extension))
    return false;
  int32_t n = a.formsLength;
  if (n < 0) n = 0;
  if (n > kMaxFormsData) n = kMaxFormsData;
  return std::memcmp(a.formsData, b.formsData, size_t(n)) == 0;
}

uint8_t* ODPackStr(ConstStringPtr source, uint8_t* destination) {
  std::memcpy(destination, source, size_t(source[0]) + 1);
  return destination + source[0] + 1;
}

const uint8_t* ODUnpackStr(StringPtr destination, const uint8_t* source) {
  std::memcpy(destination, source, size_t(source[0]) + 1);
  return source + source[0] + 1;
}

// Writing each field at a fixed offset keeps struct padding and the machine's byte order out of
// the stored bytes. DecodeFixedCR has to mirror every offset and width.
void EncodeFixedCR(const tClientRec& r, uint8_t* out) {
  ZQPutLE16(out + 0, r.flags);
  ZQPutLE16(out + 2, r.kind);
  ZQPutLE16(out + 4, uint16_t(r.homeVolume));
  ZQPutLE32(out + 6, uint32_t(r.homeFolder));
  ZQPutLE32(out + 10, uint32_t(r.cid));
  ZQPutLE16(out + 14, uint16_t(r.formsLength));
  ZQPutLE16(out + 16, r.work);
}

void DecodeFixedCR(const uint8_t* in, tClientRec* r) {
  r->flags = ZQGetLE16(in + 0);
  r->kind = ZQGetLE16(in + 2);
  r->homeVolume = int16_t(ZQGetLE16(in + 4));
  r->homeFolder = int32_t(ZQGetLE32(in + 6));
  r->cid = int32_t(ZQGetLE32(in + 10));
  r->formsLength = int16_t(ZQGetLE16(in + 14));
  r->work = ZQGetLE16(in + 16);
}

int32_t PackClientRec(const uint8_t* key, int32_t keyKind, const tClientRec& record,
                      ConstStringPtr fullLastName, int32_t wordNumber, uint8_t* packed,
                      int32_t* length) {
  if (fullLastName == nullptr) fullLastName = record.lastName;
  if (fullLastName[0] > 31 || record.firstName[0] > 31 || record.initials[0] > 3 ||
      record.userID[0] > 31)
    return 1050;
  const int32_t forms = record.formsLength > 0 && record.formsLength <= kMaxFormsData
                            ? record.formsLength : 0;
  if (record.formsLength < 0 || record.formsLength > kMaxFormsData) return 1050;
  // Header, six length bytes, contents and the trailing length. Strings of 5, 4, 1 and 6
  // characters with a 2-byte PG list and nothing else give 30 + 6 + 18 + 2 = 56.
  const int32_t total = kPackCRHeader + 6 + fullLastName[0] + record.firstName[0] +
                        record.initials[0] + record.userID[0] + record.pgList[0] +
                        record.extension[0] + forms + 2;
  if (total > kMaxPackCR) return 1050;
  std::memcpy(packed + 2, key, kKeySize);
  tClientRec fixed = record;
  fixed.work = 0;
  // The old key kind and word number are cleared first, or their bits would mix with the new ones.
  // Key kind 4 and word number 2 on zero flags give 0x2240. Bit 9 is set even when both lists are
  // empty, because their length bytes are written anyway and UnpackClientRec reads them only when
  // it sees the bit.
  fixed.flags = uint16_t((record.flags & ~(kCRKeyKindMask | kCRWordMask)) |
                         ((keyKind & 0xF) << 4) | ((wordNumber & 0xF) << 12) | kCRHasExtension);
  EncodeFixedCR(fixed, packed + 12);
  uint8_t* p = packed + kPackCRHeader;
  p = ODPackStr(fullLastName, p);
  p = ODPackStr(record.firstName, p);
  p = ODPackStr(record.initials, p);
  p = ODPackStr(record.userID, p);
  p = ODPackStr(record.pgList, p);
  p = ODPackStr(record.extension, p);
  std::memcpy(p, record.formsData, size_t(forms));
  p += forms;
  ZQPutLE16(packed, uint16_t(total));
  ZQPutLE16(p, uint16_t(total));
  *length = total;
  return 0;
}

int32_t UnpackClientRec(const uint8_t* packed, int32_t length, tClientRec* record) {
  if (length < kPackCRHeader + 2 || length > kMaxPackCR) return 1050;
  if (ZQGetLE16(packed) != length) return 1050;
  tClientRec r;
  // Clearing the whole record gives work2, the form fields and the unused string tails defined
  // values, as the packed form carries none of them.
  std::memset(&r, 0, sizeof r);
  DecodeFixedCR(packed + 12, &r);
  const uint8_t* p = packed + kPackCRHeader;
  const uint8_t* const end = packed + length - 2;
  // Each string: its length byte and characters must lie before the trailing length and fit
  // the record's field.
  auto take = [&](uint8_t* field, int32_t maximum) {
    if (p >= end || p[0] > maximum || end - p < p[0] + 1) return false;
    p = ODUnpackStr(field, p);
    return true;
  };
  if (!take(r.lastName, 31) || !take(r.firstName, 31) || !take(r.initials, 3) ||
      !take(r.userID, 31))
    return 1050;
  if (r.flags & kCRHasExtension) {
    if (!take(r.pgList, 255) || !take(r.extension, 255)) return 1050;
  }
  if (r.formsLength < 0 || r.formsLength > kMaxFormsData) r.formsLength = 0;
  if (r.formsLength > 0) {
    if (end - p < r.formsLength) return 1050;
    std::memcpy(r.formsData, p, size_t(r.formsLength));
  }
  r.work = 0;
  *record = r;
  return 0;
}

void CleanupCR(tClientRec* record) {
  const int32_t kind = CRKind(*record);
  switch (kind) {
    case 1: case 2: case 4: case 5: case 8: case 17: case 18: case 20: break;
    default: return;
  }
  CleanCRName(record->lastName);
  CleanCRName(record->firstName);
  CleanCRName(record->userID);
  ProcessInitials(record->initials);
  // Cutting only lowers the length byte. It follows CleanCRName, so the limit applies to the
  // cleaned text.
  if (!IsConfOrCalendarKind(kind) && record->userID[0] > 15) record->userID[0] = 15;
}
