/*
 * Builds, reads and compares one list row, kept as a header plus a packed run of field records or,
 * in the slim form, plus fixed name and subject slots. An initialiser unpacks a source record into
 * the header and puts the fields in the area, copied in bulk or stored through MungeFieldData; the
 * getters find them again through FindField. Both sides rely on one layout: big-endian id, length
 * and type, then the value, with fat.used marking the end of the run and kMLFat telling which form
 * holds. origCharset names the set the text came in, so it must be right before a translation
 * runs. An initialiser that answers 0 may leave the item half filled.
 */
#include "client/list/mlitem.h"

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "client/list/mltext.h"
#include "protocol/qvpname.h"

namespace {

// Host-order numbers inside unpacked records (records are kept in host order).
int16_t HostShort(const uint8_t* p) {
  // Copied through memcpy because a number inside a packed record need not be aligned for direct
  // access.
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t HostLong(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A length-prefixed text at offset within a record of length bytes: its length, or -1 when the
// length byte or the text lies past the end.
int32_t TextAt(const uint8_t* record, int32_t length, int32_t offset) {
  // An empty text is valid and gives 0. With length 20 and offset 14, a length byte of 5 ends
  // exactly at 20 and is accepted; 6 would end at 21 and gives -1.
  if (offset >= length) return -1;
  int32_t n = record[offset];
  return offset + 1 + n <= length ? n : -1;
}

// The short information as it stands in host order at the start of a list or attachment record.
void ShortInfoFromHost(const uint8_t* s, tMLShortInfo* info) {
  // Reads 16 bytes without a length check, so the caller must have checked the record's length
  // first.
  info->type = s[0];
  info->subtype = int8_t(s[1]);
  info->date = HostLong(s + 2);
  info->flags = uint16_t(HostShort(s + 6));
  info->h = HostShort(s + 8);
  info->v = HostShort(s + 10);
  info->icon = HostShort(s + 12);
  info->size = HostShort(s + 14);
}

}  // namespace

// Numbers in the field area are big-endian on every host. The result is signed, so callers reading
// a record length cast it back to uint16_t; otherwise a length of 0x8000 or more would turn
// negative and walk backwards.
int16_t GetMotShort(const void* bytes) {
  return int16_t(ZQGetBE16(static_cast<const uint8_t*>(bytes)));
}

void PutMotShort(void* bytes, int16_t value) {
  ZQPutBE16(static_cast<uint8_t*>(bytes), uint16_t(value));
}

bool IsFolder(int32_t objectType) {
  switch (objectType) {
    case 0: case 1: case 2: case 7: case 10: case 19:
    case 24: case 25: case 26: case 27: case 28:
      return true;
    default:
      return false;
  }
}

// Makes an empty fat item. The flags are assigned, not merged, and the capacity returns to the
// full area, so a limit set earlier with SetMaxFormsData is lost.
void tMLItem::Init() {
  itemFlags = kMLFat;
  parentID = -1;
  row = objID = icon = 0;
  words[0] = words[1] = words[2] = 0;
  columnWord = 0;
  std::memset(nameAttrs, 0, sizeof nameAttrs);
  std::memset(odNameFld, 0, sizeof odNameFld);
  reserved0 = 0;
  messageID = 0;
  origCharset = 10000;
  std::memset(reserved1, 0, sizeof reserved1);
  info = tMLShortInfo{};
  std::memset(&fat, 0, sizeof fat);
  fat.capacity = kMLItemAreaSize;
}

// ---- Field records ----

int32_t tMLItem::FindField(int16_t id) const {
  // Walks the records from the start and answers the offset of the first one with this id, or -1.
  // A record takes 4 + recLen bytes: one at 0 with recLen 6 puts the next at 10. A slim item has
  // no records and gives -1.
  if (!IsFat()) return -1;
  int32_t end = std::clamp<int32_t>(fat.used, 0, kMLItemAreaSize);
  int32_t at = 0;
  while (at + 4 <= end) {
    int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
    // Tested before the id is compared, so an offset answered here has its whole record inside the
    // area and callers can read recLen bytes from it without another check.
    if (at + 4 + recLen > end) return -1;  // a damaged area ends the search
    if (GetMotShort(fat.area + at) == id) return at;
    at += 4 + recLen;
  }
  return -1;
}

// The pointer leads into the item's own area and goes stale once a field is stored or the text
// translated. A missing field gives null and leaves *length and *type untouched.
const uint8_t* tMLItem::FieldValue(int16_t id, int32_t* length, int16_t* type) const {
  int32_t at = FindField(id);
  if (at < 0) return nullptr;
  int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
  // A record too short for a type is still present: the pointer is not null, but length and type
  // are 0.
  if (recLen < 2) {
    if (length) *length = 0;
    if (type) *type = 0;
    return fat.area + at + 4;
  }
  if (length) *length = recLen - 2;
  if (type) *type = GetMotShort(fat.area + at + 4);
  return fat.area + at + 6;
}

int tMLItem::GetFieldType(int16_t id, int16_t* type) const {
  int32_t length;
  int16_t t;
  if (FieldValue(id, &length, &t) == nullptr) return 0;
  if (type) *type = t;
  return 1;
}

// Needs 256 bytes at out: the length byte and up to 255 characters. A missing field, or an id
// other than name and subject on a slim item, gives an empty string.
void tMLItem::GetMLStr(int16_t id, StringPtr out) const {
  out[0] = 0;
  if (!IsFat()) {
    const uint8_t* slot = id == kFldObjName ? slim.name : id == kFldSubject ? slim.subject : nullptr;
    if (slot != nullptr) {
      // The slots are 24 and 30 bytes with their length byte, which leaves 23 and 29 characters.
      int32_t max = id == kFldObjName ? 23 : 29;
      int32_t n = std::min<int32_t>(slot[0], max);
      out[0] = uint8_t(n);
      std::memcpy(out + 1, slot + 1, n);
    }
    return;
  }
  int32_t length;
  int16_t type;
  const uint8_t* value = FieldValue(id, &length, &type);
  if (value == nullptr || length <= 0) return;
  // A text value starts with its own length byte, so a value of 5 bytes holds at most 4
  // characters, whatever that byte claims. Other types are copied as raw bytes, so a number field
  // comes out as its big-endian bytes, not as digits.
  if (type == kVTText) {
    int32_t n = std::min<int32_t>(value[0], length - 1);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, value + 1, n);
  } else {
    int32_t n = std::min<int32_t>(length, 255);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, value, n);
  }
}

namespace {

// A short or long field's value: false for another type or a value too short for its type.
bool IntegerValue(const uint8_t* value, int32_t length, int16_t type, int32_t* out) {
  // The length is tested along with the type because a damaged record can name a type and carry
  // fewer bytes than it needs.
  if ((type == kVTShort || type == kVTShort2) && length >= 2) {
    *out = GetMotShort(value);
    return true;
  }
  if (type == kVTLong && length >= 4) {
    *out = int32_t(ZQGetBE32(value));
    return true;
  }
  return false;
}

}  // namespace

// A missing field, a field of another type and a stored zero all give 0; IsFieldPresent tells the
// first from the others.
int32_t tMLItem::GetMLLong(int16_t id) const {
  int32_t length;
  int16_t type;
  const uint8_t* value = FieldValue(id, &length, &type);
  int32_t number = 0;
  if (value == nullptr || !IntegerValue(value, length, type, &number)) return 0;
  return number;
}

// Integer fields are accepted too and widened, so a column can be read as a number without knowing
// its stored type. Other types give 0.
double tMLItem::GetMLDouble(int16_t id) const {
  int32_t length;
  int16_t type;
  const uint8_t* value = FieldValue(id, &length, &type);
  if (value == nullptr) return 0;
  int32_t number = 0;
  if (IntegerValue(value, length, type, &number)) return number;
  if (type == kVTFloat && length >= 4) {
    uint32_t bits = ZQGetBE32(value);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (type == kVTDouble && length >= 8) {
    // The high half comes first, as SetMLDouble writes it.
    uint64_t bits = (uint64_t(ZQGetBE32(value)) << 32) | ZQGetBE32(value + 4);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return 0;
}

// A float field survives the detour through double unchanged, but a long beyond 24 significant
// bits is rounded.
float tMLItem::GetMLFloat(int16_t id) const { return float(GetMLDouble(id)); }

// Answers 1 even when the value was cut to room; GetFieldLen gives the full length. Bytes of
// buffer behind the copied ones are left alone, which SetHalf relies on.
int tMLItem::GetMLBytes(int16_t id, int16_t* type, void* buffer, int32_t room) const {
  int32_t at = FindField(id);
  if (at < 0) return 0;
  int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
  if (recLen < 2) return 0;
  if (type) *type = GetMotShort(fat.area + at + 4);
  int32_t n = std::clamp(recLen - 2, 0, std::max(room, 0));
  if (n > 0) std::memcpy(buffer, fat.area + at + 6, n);
  return 1;
}

// For a text field the count includes its length byte, so "abc" gives 4.
int32_t tMLItem::GetFieldLen(int16_t id) const {
  int32_t length = 0;
  return FieldValue(id, &length, nullptr) != nullptr ? std::max(length, 0) : 0;
}

bool tMLItem::IsFieldPresent(int16_t id) const { return FindField(id) >= 0; }

// Replaces the first record with this id or appends a new one; the setters end here. Room is
// checked before a byte moves, so an answer of 0 leaves the area as it was.
int tMLItem::MungeFieldData(int16_t id, const void* value, int32_t length, int16_t type) {
  if (!IsFat() || length < 0) return 0;
  // The stored length covers the 2 type bytes as well as the value, and must fit in 16 bits.
  int32_t recLen = length + 2;
  if (recLen > 0xFFFF) return 0;
  int32_t capacity = std::clamp<int32_t>(fat.capacity, 0, kMLItemAreaSize);
  int32_t used = std::clamp<int32_t>(fat.used, 0, capacity);
  int32_t at = FindField(id);
  int32_t newUsed;
  if (at >= 0) {
    int32_t oldLen = uint16_t(GetMotShort(fat.area + at + 2));
    // The 4 bytes of id and length stay, so the size changes by the difference alone: 30 used
    // bytes with a record going from 6 to 10 become 34.
    newUsed = used - oldLen + recLen;
    if (newUsed > capacity) return 0;
    if (oldLen != recLen) {
      int32_t tail = at + 4 + oldLen;
      // Shifts the records behind this one to their new place before the longer or shorter value
      // is written; otherwise a longer value would overwrite the next record. The ranges overlap,
      // hence memmove.
      std::memmove(fat.area + at + 4 + recLen, fat.area + tail, used - tail);
    }
  } else {
    // A new record also needs its 4 bytes of id and length: a long added to 30 used bytes has
    // recLen 6 and ends at 40.
    newUsed = used + recLen + 4;
    if (newUsed > capacity) return 0;
    at = used;
  }
  PutMotShort(fat.area + at, id);
  PutMotShort(fat.area + at + 2, int16_t(uint16_t(recLen)));
  PutMotShort(fat.area + at + 4, type);
  if (length > 0) std::memmove(fat.area + at + 6, value, length);
  fat.used = int16_t(newUsed);
  return 1;
}

int tMLItem::SetMLLong(int16_t id, int32_t value) {
  uint8_t bytes[4];
  ZQPutBE32(bytes, uint32_t(value));
  return MungeFieldData(id, bytes, 4, kVTLong);
}

int tMLItem::SetMLFloat(int16_t id, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint8_t bytes[4];
  ZQPutBE32(bytes, bits);
  return MungeFieldData(id, bytes, 4, kVTFloat);
}

int tMLItem::SetMLDouble(int16_t id, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t bytes[8];
  ZQPutBE32(bytes, uint32_t(bits >> 32));
  ZQPutBE32(bytes + 4, uint32_t(bits));
  return MungeFieldData(id, bytes, 8, kVTDouble);
}

// Cuts the text at 255 characters, the most a length byte can tell, and treats a negative length
// as empty. "abc" becomes a value of 4 bytes, a recLen of 6 and 10 bytes of area.
int tMLItem::SetMLStr(int16_t id, const void* text, int32_t length) {
  uint8_t bytes[256];
  int32_t n = std::clamp(length, 0, 255);
  bytes[0] = uint8_t(n);
  if (n > 0) std::memcpy(bytes + 1, text, n);
  return MungeFieldData(id, bytes, n + 1, kVTText);
}

int tMLItem::SetMLBytes(int16_t id, const void* bytes, int32_t length) {
  return MungeFieldData(id, bytes, length, kVTBytes);
}

// ---- Threads and messages ----

uint32_t tMLItem::GetHalf(int16_t id, bool second) const {
  // The value is two big-endian 32-bit numbers, the site id first. Bytes 00 00 00 07 00 00 00 2A
  // give 7 for the first half and 42 for the second. A value too short for the wanted half gives
  // 0.
  int32_t length;
  const uint8_t* value = FieldValue(id, &length, nullptr);
  if (value == nullptr) return 0;
  int32_t offset = second ? 4 : 0;
  return length >= offset + 4 ? ZQGetBE32(value + offset) : 0;
}

int tMLItem::SetHalf(int16_t id, bool second, uint32_t value) {
  // The old value is read into a zeroed buffer first, so the other half survives the rewrite, or
  // is 0 when the field was missing or short.
  uint8_t bytes[8] = {};
  int16_t type;
  GetMLBytes(id, &type, bytes, 8);
  ZQPutBE32(bytes + (second ? 4 : 0), value);
  return MungeFieldData(id, bytes, 8, kVTBytes);
}

uint32_t tMLItem::GetThreadID() const { return GetHalf(kFldThread, true); }
uint32_t tMLItem::GetThreadSiteID() const { return GetHalf(kFldThread, false); }
uint32_t tMLItem::GetMessageSiteID() const { return GetHalf(kFldMessage, false); }

// Keeps the id once found, which is why the method is not const. Zero stands for not yet read, so
// an initialiser that sets messageID itself takes precedence over the field.
uint32_t tMLItem::GetMessageID() {
  if (messageID == 0) messageID = GetHalf(kFldMessage, true);
  return messageID;
}

int tMLItem::SetThreadID(uint32_t id) { return SetHalf(kFldThread, true, id); }
int tMLItem::SetThreadSiteID(uint32_t id) { return SetHalf(kFldThread, false, id); }
int tMLItem::SetMessageSiteID(uint32_t id) { return SetHalf(kFldMessage, false, id); }

int tMLItem::SetMessageID(uint32_t id) {
  int ok = SetHalf(kFldMessage, true, id);
  // The kept id changes after the field was stored, so a failed store does not leave the two
  // apart.
  if (ok) messageID = id;
  return ok;
}

// ---- Character sets ----

void tMLItem::TranslateFormsDataToACharacterSet(uint16_t charset) {
  // Converts the text fields in place from origCharset to charset and closes the gaps this leaves.
  // A slim item or a used count out of range is left untouched.
  if (!IsFat() || fat.used < 0 || fat.used > fat.capacity || fat.used > kMLItemAreaSize) return;
  int32_t end = fat.used;
  int32_t at = 0;
  while (at + 4 <= end) {
    int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
    if (recLen < 1 || at + 4 + recLen > end) break;
    int16_t type = recLen >= 2 ? GetMotShort(fat.area + at + 4) : -1;
    if (type == kVTText && recLen >= 3) {
      // The characters start 7 bytes into the record: 4 for id and length, 2 for the type, 1 for
      // the length byte.
      uint8_t* text = fat.area + at + 7;
      int32_t n = std::min<int32_t>(recLen - 3, fat.area[at + 6]);
      int32_t out = MLTranslateInPlace(text, n, origCharset, charset);
      fat.area[at + 6] = uint8_t(std::min(out, 255));
      // Compared with the record's room, not with n, so unused bytes behind a short text are
      // squeezed out too. With recLen 10 and 5 characters left, newLen is 8 and the following
      // records move up by 2.
      if (out != recLen - 3) {
        // The record shrinks to the translated text; what followed moves up.
        int32_t newLen = out + 3;
        std::memmove(fat.area + at + 4 + newLen, fat.area + at + 4 + recLen, end - (at + 4 + recLen));
        // The end falls with the record, so the loop does not read the stale bytes left behind the
        // moved records.
        end -= recLen - newLen;
        PutMotShort(fat.area + at + 2, int16_t(newLen));
        // The step below must use the new length to land on the next record, which has just moved.
        recLen = newLen;
      }
    } else if (type == kVTRawText) {
      // Raw text has no length byte, so the whole value behind the type is text.
      int32_t n = recLen - 2;
      int32_t out = MLTranslateInPlace(fat.area + at + 6, n, origCharset, charset);
      if (out != n) {
        int32_t newLen = out + 2;
        std::memmove(fat.area + at + 4 + newLen, fat.area + at + 4 + recLen, end - (at + 4 + recLen));
        end -= recLen - newLen;
        PutMotShort(fat.area + at + 2, int16_t(newLen));
        recLen = newLen;
      }
    }
    at += 4 + recLen;
  }
  fat.used = int16_t(end);
}

// origCharset keeps naming the set the text came in, so calling this twice would convert text that
// is already converted.
void tMLItem::TranslateFormsDataToNativeCharacterSet() {
  TranslateFormsDataToACharacterSet(GetSystemCharset());
}

void tMLItem::SetOriginalCharset(uint16_t charset, bool translate) {
  if (charset == origCharset) return;
  // Must run before origCharset changes, since the translation takes its source set from there.
  if (translate) TranslateFormsDataToACharacterSet(charset);
  origCharset = charset;
}

// ---- Size, copies and comparison ----

void tMLItem::SetMaxFormsData(int32_t room) {
  fat.capacity = int16_t(std::clamp<int32_t>(room, 0, kMLItemAreaSize));
  // The cut can fall inside the last record; the field walks stop at a record that runs past the
  // end.
  if (fat.used > fat.capacity) fat.used = fat.capacity;
}

// Header plus the used part of the area, without the free room behind it.
int32_t tMLItem::GetObjectSize() const {
  return std::clamp<int32_t>(fat.used, 0, kMLItemAreaSize) + kMLItemHeaderSize;
}

void tMLItem::CopyFrom(const tMLItem& source) {
  // Saved because the copy below overwrites the whole header; the room belongs to the destination,
  // not to the source.
  int16_t capacity = fat.capacity;
  int32_t used = std::max<int32_t>(source.fat.used, 0);
  // Copies just the header and the used bytes, at most as many as fit here. Bytes of the area
  // behind them keep their old content.
  int32_t count = used > capacity ? capacity + kMLItemHeaderSize : used + kMLItemHeaderSize;
  if (count > 16 && count <= kMLItemSize) {
    std::memmove(this, &source, count);
    // A source longer than the room is cut to it: only whole records are kept.
    if (fat.used > capacity) {
      // After the copy fat.used is still the source's count. With a capacity of 100 and records
      // ending at 40, 90 and 120, the walk stops at 90 and the third record is dropped.
      int32_t at = 0;
      while (at + 4 <= capacity) {
        int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
        if (at + 4 + recLen > capacity) break;
        at += 4 + recLen;
      }
      fat.used = int16_t(at);
    }
  }
  fat.capacity = capacity;
}

// Zero means equal content; row, parentID, icon and messageID are not compared. The sign is no
// sort order to show: the header is compared as bytes and the item with more field bytes comes
// first. Both items should be of the same form, as this one's flag decides for both.
int tMLItem::Compare(const tMLItem& other) const {
  uint8_t a[sizeof(tMLShortInfo)], b[sizeof(tMLShortInfo)];
  std::memcpy(a, &info, sizeof a);
  std::memcpy(b, &other.info, sizeof b);
  if (IsFat()) {
    if (fat.used != other.fat.used) return other.fat.used - fat.used;
    int c = std::memcmp(a, b, sizeof a);
    if (c != 0) return c;
    int32_t n = std::clamp<int32_t>(fat.used, 0, kMLItemAreaSize);
    return std::memcmp(fat.area, other.fat.area, n);
  }
  int c = std::memcmp(a, b, sizeof a);
  if (c != 0) return c;
  c = ZQCompString(slim.name, other.slim.name);
  if (c != 0) return c;
  return ZQCompString(slim.subject, other.slim.subject);
}

// Joins the path records in area order, each with a slash before it: "Mail" and "Work" give
// "/Mail/Work", and with room 8 the result is "/Mail/W". The answer is 1 when a component was
// found, even if the text was cut.
int tMLItem::GetInFolder(char* out, int32_t room) const {
  if (room > 0) out[0] = 0;
  if (!IsFat() || room <= 0) return 0;
  // One id is chosen for the whole path, so components of the two path fields are not mixed.
  int16_t component = IsFieldPresent(kFldPath) ? kFldPath : kFldPathOld;
  int32_t end = std::clamp<int32_t>(fat.used, 0, kMLItemAreaSize);
  int32_t at = 0, written = 0;
  bool appended = false;
  while (at + 4 <= end) {
    int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
    if (at + 4 + recLen > end) break;
    // Goes on after a match, unlike FindField, because a path repeats the same id once per
    // component.
    if (GetMotShort(fat.area + at) == component && recLen >= 3 &&
        GetMotShort(fat.area + at + 4) == kVTText) {
      int32_t n = std::min<int32_t>(fat.area[at + 6], recLen - 3);
      if (n > 0) {
        auto append = [&](const uint8_t* bytes, int32_t count) {
          int32_t take = std::min(count, room - 1 - written);
          if (take > 0) {
            std::memcpy(out + written, bytes, take);
            written += take;
          }
        };
        append(reinterpret_cast<const uint8_t*>("/"), 1);
        append(fat.area + at + 7, n);
        out[written] = 0;
        appended = true;
      }
    }
    at += 4 + recLen;
  }
  return appended ? 1 : 0;
}

// Hands over the records in area order until the callback answers false. The value pointer leads
// into the area, so it must not be kept past a change of the item.
void tMLItem::EnumerateFieldData(tMLFieldProc callback, void* data) const {
  if (!IsFat()) return;
  int32_t end = std::clamp<int32_t>(fat.used, 0, kMLItemAreaSize);
  int32_t at = 0;
  while (at + 4 <= end) {
    int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
    if (at + 4 + recLen > end) break;
    int16_t type = recLen >= 2 ? GetMotShort(fat.area + at + 4) : 0;
    int32_t valueLen = std::max(recLen - 2, 0);
    // For a record shorter than its type the pointer stays within the record, and type and length
    // are given as 0.
    if (!callback(GetMotShort(fat.area + at), type, fat.area + at + 4 + std::min(recLen, 2),
                  valueLen, data))
      return;
    at += 4 + recLen;
  }
}

// Adds this row to counters the caller has prepared; nothing is reset here. With countFlag, an
// unread row of type 1 with none of the other flags tested here raises counters 0, 1, 8, 9, 10,
// 13, 18 and 19.
void tMLItem::Summarize(tMLSummary* summary, bool countFlag, bool fieldFlag) const {
  uint16_t f = info.flags;
  if (f & kLFNoSummary) return;
  int32_t* c = summary->counters;
  bool marked = fieldFlag && GetMLLong(1011) != 0;
  c[19] += 1;
  if (marked) c[16] += 1;
  // Such a row is counted apart in 14 and 15, and leaves before the type and unread counters.
  if (f & kLF0010) {
    c[14] += 1;
    if (countFlag) c[15] += 1;
    return;
  }
  if (countFlag) {
    c[0] += 1;
    bool plain = (f & (kLF1000 | kLF0004)) == 0;
    switch (info.type) {
      case 1: case 24:
        c[1] += 1;
        if (plain) c[13] += 1;
        break;
      case 2:
        c[2] += 1;
        if (plain) c[13] += 1;
        break;
      case 12:
        // A marked row of type 12 has its own counter; an unmarked one shares counter 3 with types
        // 3 and 4.
        c[marked ? 17 : 3] += 1;
        break;
      case 3: case 4:
        c[3] += 1;
        break;
      case 22:
        c[4] += 1;
        break;
      case 5:
        c[5] += 1;
        break;
      case 6:
        if (!(f & kLF0400)) c[6] += 1;
        break;
      default:
        break;
    }
    if (f & kLF2000) c[7] += 1;
    if (f & kLFUnread) c[9] += 1;
    if (!(f & (kLF0004 | kLF0010))) c[10] += 1;
    if ((f & kLF4000) && (f & kLF0008)) c[(f & kLF0020) ? 12 : 11] += 1;
    if (!(f & kLF0008)) c[18] += 1;
  }
  // Stands outside the countFlag block: 8 counts unread rows in either case, 9 just those with
  // countFlag.
  if (f & kLFUnread) c[8] += 1;
}

// ---- Initialisers ----

void tMLItem::StartFat(const uint8_t* record, bool init, uint16_t charset, uint32_t cleared) {
  // With init false the rest of the item stays as it was, including a capacity set by
  // SetMaxFormsData, but earlier fields are dropped as fat.used goes to 0.
  if (init) Init();
  parentID = HostShort(record);
  row = HostShort(record + 4);
  itemFlags |= kMLFat;
  fat.used = 0;
  if (fat.capacity <= 0 || fat.capacity > kMLItemAreaSize) fat.capacity = kMLItemAreaSize;
  itemFlags &= ~cleared;
  origCharset = charset;
}

int32_t tMLItem::StartFatNamed(const uint8_t* record, int32_t length, int32_t offset, bool init,
                               uint16_t charset) {
  // Checked before the item is touched, so a bad record leaves it unchanged. A text that fits also
  // proves that the fixed bytes before offset are there, and the callers read those without a
  // check of their own.
  const int32_t n = TextAt(record, length, offset);
  if (n < 0) return -1;
  StartFat(record, init, charset, kMLCleared10);
  return n;
}

int tMLItem::InitFromListInfo(const uint8_t* li, int32_t length, int16_t rowIndex, uint16_t charset,
                              bool init) {
  // 70 bytes are 16 of short information, 24 of name and 30 of subject.
  if (length < 70) return 0;
  if (init) Init();
  row = rowIndex;
  ShortInfoFromHost(li, &info);
  std::memcpy(slim.name, li + 16, 24);
  std::memcpy(slim.subject, li + 40, 30);
  // A length byte larger than its slot is cut, so later readers of the slot stay inside it.
  if (slim.name[0] > 23) slim.name[0] = 23;
  if (slim.subject[0] > 29) slim.subject[0] = 29;
  // Clearing kMLFat is what makes the item slim: GetMLStr then reads the slots and FindField finds
  // nothing.
  itemFlags &= ~(kMLFat | kMLCleared10 | kMLCleared20);
  origCharset = charset;
  return 1;
}

int tMLItem::InitFromFatListInfo(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                                 bool translate) {
  if (length < 10) return 0;
  StartFat(record, init, charset, kMLCleared10 | kMLCleared20);
  // The short information comes as a leading field record at offset 10: id 2, length 18, which is
  // 2 type bytes and the 16 bytes at offset 16. The form fields follow at 32.
  if (length < 32 || ZQGetBE16(record + 10) != 2 || ZQGetBE16(record + 12) != 18) return 0;
  const uint8_t* s = record + 16;
  info.type = s[0];
  info.subtype = int8_t(s[1]);
  info.date = ZQGetBE32(s + 2);
  info.flags = uint16_t(HostShort(s + 6));  // travels in host order
  info.h = int16_t(ZQGetBE16(s + 8));
  info.v = int16_t(ZQGetBE16(s + 10));
  info.icon = int16_t(ZQGetBE16(s + 12));
  info.size = int16_t(ZQGetBE16(s + 14));
  // The word at 8, without its top bit, counts that leading record too, so its 4 + 18 bytes come
  // off. A word of 62 leaves 40 bytes of fields, and the record must then be at least 72 long.
  int32_t formLen = int32_t(uint16_t(HostShort(record + 8)) & 0x7FFF) - 22;
  // Fields that do not fit the room or the record are left out whole; the item is still made, with
  // its header alone.
  if (formLen > 0 && formLen <= fat.capacity && 32 + formLen <= length) {
    std::memcpy(fat.area, record + 32, formLen);
    fat.used = int16_t(formLen);
  }
  if (translate) TranslateFormsDataToNativeCharacterSet();
  return 1;
}

namespace {

// Sets a text field from bytes of a record, translated from charset into the system set first
// when asked. 1 when stored.
int SetText(tMLItem* item, int16_t id, const uint8_t* text, int32_t n, uint16_t charset,
            bool translate) {
  // n comes from a length byte, so it is at most 255 and fits the buffer. Translating the copy
  // leaves the source record unchanged.
  uint8_t buffer[256];
  std::memcpy(buffer, text, n);
  if (translate) n = MLTranslateInPlace(buffer, n, charset, GetSystemCharset());
  return item->SetMLStr(id, buffer, n);
}

// Sets the name from the n bytes of text after its length byte at offset in a record, when they
// fit in the item's area with room bytes to spare. 1 when stored.
int SetNameAt(tMLItem* item, const uint8_t* record, int32_t offset, int32_t n, int32_t room,
              uint16_t charset, bool translate) {
  // An early refusal on the untranslated length; MungeFieldData makes the exact check when the
  // text is stored.
  if (n + room > item->fat.capacity) return 0;
  return SetText(item, kFldObjName, record + offset + 1, n, charset, translate) != 0 ? 1 : 0;
}

}  // namespace

int tMLItem::InitFromAttachRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                               bool translate) {
  // The last number read is the 4 bytes at 68, so 72 bytes are needed.
  if (length < 72) return 0;
  StartFat(record, init, charset, kMLCleared10);
  ShortInfoFromHost(record + 8, &info);
  int32_t n = TextAt(record, length, 24);
  if (n < 0 || !SetNameAt(this, record, 24, n, 9, charset, translate)) return 0;
  if (!SetMLLong(8027, int32_t(HostLong(record + 64)))) return 0;
  if (!SetMLLong(8028, int32_t(HostLong(record + 68)))) return 0;
  return 1;
}

int tMLItem::InitFromHistoryRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                                bool translate) {
  const int32_t n = StartFatNamed(record, length, 14, init, charset);
  if (n < 0) return 0;
  info.type = 13;
  info.date = HostLong(record + 10);
  int32_t action = uint8_t(HostShort(record + 8) & 0xFF);
  info.subtype = int8_t(action);
  // The icon numbers have two ranges: action 19 gives 9259, action 20 gives 9500.
  icon = int16_t(action < 20 ? 9240 + action : 9480 + action);
  info.icon = icon;
  return SetNameAt(this, record, 14, n, 1, charset, translate);
}

int tMLItem::InitFromSessInfoRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                                 bool translate) {
  // The byte at 15 chooses between the two forms, so it must be inside the record before anything
  // else is read.
  if (length < 16) return 0;
  bool extended = record[15] != 0;
  struct Text {
    int16_t id;
    int32_t offset;
  };
  // Both forms: every text must lie inside the record.
  const Text shortTexts[] = {{kFldObjName, 18}, {kFldSubject, 58}, {1000, 42}, {26, 90}};
  const Text longTexts[] = {{1005, 16}, {1006, 48}};
  const Text* texts = extended ? longTexts : shortTexts;
  int32_t count = extended ? 2 : 4;
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The texts are checked before StartFat, so a record with a bad text leaves the item as it
    // was.
    int32_t n = TextAt(record, length, texts[i].offset);
    if (n < 0) return 0;
    total += n;
  }
  // Ten doubles of 8 bytes from offset 112 end at 192.
  if (extended && length < 192) return 0;
  if (!extended && length < 18) return 0;
  StartFat(record, init, charset, kMLCleared10);
  info.type = 16;
  messageID = uint32_t(int32_t(HostShort(record + 10)));
  uint16_t w8 = uint16_t(HostShort(record + 8));
  int32_t kindLow = int32_t(uint8_t(HostShort(record + 14) & 0xFF));
  if (total + (extended ? 154 : 50) > fat.capacity) return 0;
  // One word carries two values: 0x0302 gives 9312 in field 1002 and 3 in field 1004.
  if (!SetMLLong(1002, 9310 + (w8 & 0xFF))) return 0;
  if (!SetMLLong(1004, w8 >> 8)) return 0;
  if (!SetMLLong(1001, kindLow == 6 ? -1 : kindLow)) return 0;
  if (!extended) {
    uint16_t bits = uint16_t(HostShort(record + 16));
    bool hasText42 = record[42] != 0;
    // The tests go by precedence: a number in the top five bits wins over the single bits, so
    // 0x1800 gives 3 and icon 9403 whatever the lower bits hold.
    if (bits >> 11) icon = int16_t(9400 + (bits >> 11));
    else if (bits & 0x80) icon = 9330;
    else if (bits & 0x10) icon = 9335;
    else if ((bits & 0x40) || hasText42) icon = (bits & 0x08) ? 9334 : 9331;
    else icon = 0;
    for (const Text& t : shortTexts) {
      if (!SetText(this, t.id, record + t.offset + 1, record[t.offset], charset, translate)) return 0;
    }
    if (!SetMLLong(1003, (bits & 0x20) ? 9332 : (bits & 0x40) ? 9333 : 0)) return 0;
  } else {
    icon = 0;
    for (const Text& t : longTexts) {
      if (!SetText(this, t.id, record + t.offset + 1, record[t.offset], charset, translate)) return 0;
    }
    // The doubles stand in host order in the record and go to fields 1007 to 1016 in turn;
    // SetMLDouble stores them big-endian.
    for (int i = 0; i < 10; ++i) {
      double d;
      std::memcpy(&d, record + 112 + 8 * i, 8);
      if (!SetMLDouble(int16_t(1007 + i), d)) return 0;
    }
  }
  return 1;
}

int tMLItem::InitFromODNameRec(const uint8_t* record, int32_t length, uint16_t charset, bool init,
                               bool translate) {
  const int32_t n = StartFatNamed(record, length, 11, init, charset);
  if (n < 0) return 0;
  itemFlags |= kMLName;
  uint16_t w8 = uint16_t(HostShort(record + 8));
  // The high byte of the word picks the icon: 0x0400 gives 9204.
  icon = int16_t(9200 + (w8 >> 8));
  std::memcpy(odNameFld, record + 8, 4);
  return SetNameAt(this, record, 11, n, 1, charset, translate);
}

int tMLItem::InitFromQVName(const tQVName& name, int16_t parent, int16_t rowIndex, int16_t kind,
                            const uint8_t* extra, int32_t extraLength, uint16_t charset,
                            bool translate) {
  // Runs without a choice here, so the item gets the full area as its room.
  Init();
  itemFlags |= kMLName;
  itemFlags &= ~kMLCleared10;
  parentID = parent;
  row = rowIndex;
  std::memcpy(nameAttrs, &name.info.flags, 2);
  std::memcpy(odNameFld, name.info.firstID, 4);
  messageID = name.info.secondID;
  info.type = uint8_t(kind);
  icon = int16_t(9200 + (name.info.flags & 0xFF));
  origCharset = charset;
  int32_t nameLen = std::min<int32_t>(name.name[0], kQVNameMaxChars);
  int32_t extraLen = std::max(extraLength, 0);
  if (nameLen + extraLen + 1 > fat.capacity) return 0;
  if (extraLen > 0 && extra != nullptr) {
    // The extra records go in first and the name is stored after them, so a name record among them
    // is replaced instead of standing twice.
    std::memcpy(fat.area, extra, extraLen);
    fat.used = int16_t(extraLen);
    // Extra data whose records do not add up are cut at the last whole record.
    int32_t at = 0;
    // If 20 extra bytes hold a record ending at 12 and the next claims to run past 20, fat.used
    // becomes 12. Without the cut, FindField would stop at the broken record and miss the name
    // appended behind it.
    while (at + 4 <= extraLen) {
      int32_t recLen = uint16_t(GetMotShort(fat.area + at + 2));
      if (at + 4 + recLen > extraLen) break;
      at += 4 + recLen;
    }
    fat.used = int16_t(at);
  }
  if (!SetMLStr(kFldObjName, name.name + 1, nameLen)) return 0;
  // Comes after the name is stored, so one pass converts the name and the extra text fields
  // together.
  if (translate) TranslateFormsDataToNativeCharacterSet();
  return 1;
}

int tMLItem::InitFromUserRec(const uint8_t* user, int32_t length, int16_t parent, int16_t rowIndex,
                             int16_t kind, uint16_t charset, bool translate) {
  // The two tables are paired by index: the text at offset 6 goes to field 1029, the one at 35 to
  // 1009, and so on. They must be changed together.
  const int32_t offsets[4] = {6, 35, 56, 78};
  const int16_t ids[4] = {1029, 1009, 1007, 1011};
  int32_t total = 0;
  for (int32_t offset : offsets) {
    // The four texts are checked before Init, so a short record leaves the item unchanged; a text
    // found at 78 also proves that the user's flags and id at the start are there.
    int32_t n = TextAt(user, length, offset);
    if (n < 0) return 0;
    total += n;
  }
  Init();
  itemFlags |= kMLName;
  itemFlags &= ~kMLCleared10;
  row = rowIndex;
  parentID = parent;
  nameAttrs[0] = uint8_t(HostShort(user) & 0xFF);
  nameAttrs[1] = 0;
  messageID = HostLong(user + 2);
  info.type = uint8_t(kind);
  origCharset = charset;
  if (total + 4 > fat.capacity) return 0;
  for (int i = 0; i < 4; ++i) {
    if (!SetText(this, ids[i], user + offsets[i] + 1, user[offsets[i]], charset, translate)) return 0;
  }
  return 1;
}
