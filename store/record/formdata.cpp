/*
 * Reads and writes form data, a run of records that each hold a header and a value, and moves
 * values between records and C++ structures. A value starts with a 16-bit type word, which its
 * length includes, and numbers are big-endian. Tables of rows, ended by a kFKEnd row, map field
 * IDs to structure members: FieldtoFormData turns one member into a value, and FormDataToField
 * finds the row for a value and stores it. Reading goes through the bounds checks of
 * CopyURecHeader and GetNextFormRec, and WalkFormFields validates the whole run before it hands
 * out a field.
 */
#include "store/record/formdata.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "store/record/storeerrors.h"

// The short form is the field ID and a 16-bit length, 4 bytes. The long form is a zero word, the
// field ID, a 32-bit index and a 32-bit length, 12 bytes. The zero word is what tells them apart
// on reading, so a short header needs a field ID other than 0. Index 0 with 65535 bytes is still
// short; index 1 is long at any length.
uint32_t MakeURecHeader(uint16_t fieldID, int32_t index, uint32_t valueLength, tURecHeader* out) {
  if (index != 0 || valueLength > 0xFFFF) {
    ZQPutBE16(out->bytes, 0);
    ZQPutBE16(out->bytes + 2, fieldID);
    ZQPutBE32(out->bytes + 4, uint32_t(index));
    ZQPutBE32(out->bytes + 8, valueLength);
    return kURecLongHeader;
  }
  ZQPutBE16(out->bytes, fieldID);
  ZQPutBE16(out->bytes + 2, uint16_t(valueLength));
  return kURecShortHeader;
}

static bool IsLong(const uint8_t* header) { return ZQGetBE16(header) == 0; }

// The header keeps its form, so a length above 65535 needs a header that was made long.
void SetURecLen(tURecHeader* header, uint32_t valueLength) {
  if (IsLong(header->bytes))
    ZQPutBE32(header->bytes + 8, valueLength);
  else
    ZQPutBE16(header->bytes + 2, uint16_t(valueLength));
}

uint32_t GetURecLen(const tURecHeader& header) {
  return IsLong(header.bytes) ? ZQGetBE32(header.bytes + 8) : ZQGetBE16(header.bytes + 2);
}

uint16_t GetURecID(const tURecHeader& header) {
  return IsLong(header.bytes) ? ZQGetBE16(header.bytes + 2) : ZQGetBE16(header.bytes);
}

int32_t GetUIndex(const tURecHeader& header) {
  return IsLong(header.bytes) ? int32_t(ZQGetBE32(header.bytes + 4)) : 0;
}

uint32_t GetURecHeaderLen(const tURecHeader& header) {
  return IsLong(header.bytes) ? kURecLongHeader : kURecShortHeader;
}

// Nothing is checked against a buffer end here; the caller must know that a complete header is
// present.
const uint8_t* GetRecPtr(const uint8_t* record) {
  return record + (IsLong(record) ? kURecLongHeader : kURecShortHeader);
}

// The first test makes sure the word that IsLong reads is there, the second that a long header is
// complete. 0 means the header is cut off, and then *out is untouched.
uint32_t CopyURecHeader(const uint8_t* source, size_t available, tURecHeader* out) {
  if (available < kURecShortHeader) return 0;
  const uint32_t length = IsLong(source) ? kURecLongHeader : kURecShortHeader;
  if (available < length) return 0;
  std::memcpy(out->bytes, source, length);
  return length;
}

// Returns the address after the record, which for the last record is the end of the data with
// *remaining at 0. On null, *remaining and the outputs are unchanged, so a caller can tell a
// damaged tail from a finished run by *remaining.
const uint8_t* GetNextFormRec(const uint8_t* record, int32_t* remaining, uint16_t* fieldID,
                              uint32_t* valueLength, const uint8_t** value) {
  if (*remaining < int32_t(kURecShortHeader)) return nullptr;
  tURecHeader header;
  const uint32_t headerLength = CopyURecHeader(record, size_t(*remaining), &header);
  if (headerLength == 0) return nullptr;
  const uint32_t length = GetURecLen(header);
  // The sum is 64 bits wide because a 32-bit length near its maximum plus the header would wrap to
  // a small number and pass.
  if (uint64_t(headerLength) + length > uint64_t(uint32_t(*remaining))) return nullptr;
  *fieldID = GetURecID(header);
  *valueLength = length;
  *value = record + headerLength;
  *remaining -= int32_t(headerLength + length);
  return record + headerLength + length;
}

// The records must fill the length exactly: 1 to 3 bytes left at the end count as damage. An empty
// run is valid, and its buffer is not read.
int ValidateFormData(const uint8_t* buffer, int32_t length) {
  if (length < 0) return kStoreDamaged;
  int32_t remaining = length;
  const uint8_t* at = buffer;
  while (remaining > 0) {
    tURecHeader header;
    const uint32_t headerLength = CopyURecHeader(at, size_t(remaining), &header);
    if (headerLength == 0) return kStoreDamaged;
    // As a signed number, a length of 2^31 or more turns negative and is rejected, which keeps the
    // arithmetic on remaining in range.
    const int32_t valueLength = int32_t(GetURecLen(header));
    if (valueLength < 0) return kStoreDamaged;
    if (int64_t(headerLength) + valueLength > remaining) return kStoreDamaged;
    at += headerLength + uint32_t(valueLength);
    remaining -= int32_t(headerLength) + valueLength;
  }
  return 0;
}

// The run is validated before the first callback, so damage near the end does not leave the caller
// with half of the fields applied.
int WalkFormFields(const uint8_t* data, int32_t length,
                   const std::function<void(const tFormField&)>& each) {
  if (length < 0 || (length > 0 && data == nullptr)) return kStoreDamaged;
  if (length > 0 && ValidateFormData(data, length) != 0) return kStoreDamaged;
  const uint8_t* at = data;
  int32_t remaining = length;
  tFormField field;
  while (remaining > 0) {
    tURecHeader header;
    if (CopyURecHeader(at, size_t(remaining), &header) == 0) return kStoreDamaged;
    field.index = GetUIndex(header);
    const uint8_t* next =
        GetNextFormRec(at, &remaining, &field.fieldID, &field.valueLength, &field.value);
    if (next == nullptr && remaining != 0) return kStoreDamaged;
    // A value shorter than its type word is passed over without a callback. For a long value the
    // buffer holds just the first kFieldBufData bytes, while valueLength and value still describe
    // all of it; value points into the caller's data.
    if (field.valueLength >= 2) {
      field.buffer = tFieldBuf{};
      field.buffer.type = ZQGetBE16(field.value);
      std::memcpy(field.buffer.data, field.value + 2,
                  std::min<uint32_t>(field.valueLength - 2, kFieldBufData));
      each(field);
    }
    if (next == nullptr) break;
    at = next;
  }
  return 0;
}

// The limit keeps the swap to the numbers the type has, whatever follows them. An incomplete last
// word is left as it is.
static void SwapWords16(uint8_t* data, uint32_t length, uint32_t limit) {
  for (uint32_t at = 0; at + 2 <= std::min(length, limit); at += 2) std::swap(data[at], data[at + 1]);
}

static void SwapWords32(uint8_t* data, uint32_t length, uint32_t limit) {
  for (uint32_t at = 0; at + 4 <= std::min(length, limit); at += 4) {
    std::swap(data[at], data[at + 3]);
    std::swap(data[at + 1], data[at + 2]);
  }
}

// Store order is big-endian and this host is little-endian, so both directions swap.
void QVToLocalFormData(uint16_t type, uint8_t* data, uint32_t length) {
  switch (type) {
    case kFVCheckBox:
    case kFVShort:
      SwapWords16(data, length, 2);
      break;
    case kFVLong:
    case kFVLong113:
    case kFVLong114:
      SwapWords32(data, length, 4);
      break;
    case kFVWords117:
      SwapWords16(data, length, 14);
      break;
    case kFVLongs124:
      SwapWords32(data, length, 8);
      break;
    default:
      break;
  }
}

void LocalToQVFormData(uint16_t type, uint8_t* data, uint32_t length) {
  switch (type) {
    case kFVCheckBox:
    case kFVShort:
      SwapWords16(data, length, 2);
      break;
    case kFVLong:
    case kFVLong113:
    case kFVLong114:
      SwapWords32(data, length, 4);
      break;
    default:
      break;
  }
}

// Tests bytes and changes none: 1 when all are zero, which includes a count of 0.
int memzero(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i)
    if (p[i] != 0) return 0;
  return 1;
}

namespace {

// Copying with memcpy lets a row's offset point at an address that is not aligned for T.
template <typename T>
T Member(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void SetMember(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Puts a 16-bit (types 6, 7) or 32-bit (types 14, 113, 114) number as the value's data.
bool PutNumber(tFieldBuf* value, int16_t type, int32_t number, uint32_t* dataLength) {
  switch (type) {
    case kFVCheckBox:
    case kFVShort:
      ZQPutBE16(value->data, uint16_t(number));
      *dataLength = 2;
      return true;
    case kFVLong:
    case kFVLong113:
    case kFVLong114:
      ZQPutBE32(value->data, uint32_t(number));
      *dataLength = 4;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns 1 with the value filled in, or 0 when there is nothing to write: a zero member whose row
// has skipIfZero, an empty counted text, or a row whose kind and type do not fit. On 0,
// *valueLength is not set, so the caller must test the result first. The value carries no record
// header.
int FieldtoFormData(const void* structure, const tFieldList& row, tFieldBuf* value,
                    uint32_t* valueLength) {
  const uint8_t* member = static_cast<const uint8_t*>(structure) + row.offset;
  const bool skip = row.skipIfZero != 0;
  const int16_t type = row.valueType;
  uint32_t dataLength = 0;
  bool ok = false;
  switch (row.kind) {
    case kFKPString: {
      if (type != kFVString) break;
      const uint32_t limit = uint32_t(std::clamp<int>(row.length, 0, 255));
      // The row's limit wins over the member's own length byte: 40 characters under a limit of 31
      // give 31, a data length of 32 and a value length of 34.
      const uint32_t length = std::min<uint32_t>(member[0], limit);
      if (length == 0 && skip) return 0;
      value->data[0] = uint8_t(length);
      std::memcpy(value->data + 1, member + 1, length);
      dataLength = 1 + length;
      ok = true;
      break;
    }
    case kFKShort: {
      const int16_t number = Member<int16_t>(member);
      if (number == 0 && skip) return 0;
      // The number is widened with its sign, so -1 becomes four bytes of 0xFF.
      if (type == kFVLong) {
        ZQPutBE32(value->data, uint32_t(int32_t(number)));
        dataLength = 4;
        ok = true;
      } else if (type == kFVCheckBox || type == kFVShort) {
        ok = PutNumber(value, type, number, &dataLength);
      }
      break;
    }
    case kFKLong: {
      const int32_t number = Member<int32_t>(member);
      if (number == 0 && skip) return 0;
      if (type == kFVCheckBox || type == kFVShort || type == kFVLong || type == kFVLong114)
        ok = PutNumber(value, type, number, &dataLength);
      break;
    }
    case kFKBit16: {
      // For the bit kinds row.length is a bit number, not a length, and has to be in range before
      // the shift.
      if (type != kFVCheckBox || row.length < 0 || row.length > 15) break;
      const int bit = (Member<uint16_t>(member) >> row.length) & 1;
      if (bit == 0 && skip) return 0;
      ok = PutNumber(value, type, bit, &dataLength);
      break;
    }
    case kFKByte: {
      const uint8_t number = member[0];
      if (number == 0 && skip) return 0;
      if (type == kFVCheckBox || type == kFVShort || type == kFVLong)
        ok = PutNumber(value, type, number, &dataLength);
      break;
    }
    case kFKBit32: {
      if (type != kFVCheckBox || row.length < 0 || row.length > 31) break;
      const int bit = int((Member<uint32_t>(member) >> row.length) & 1);
      if (bit == 0 && skip) return 0;
      ok = PutNumber(value, type, bit, &dataLength);
      break;
    }
    case kFKCounted: {
      if (type != kFVText && type != kFVTextBlock) break;
      const int16_t count = Member<int16_t>(member);
      // The member is a 16-bit count followed by its bytes. An empty one is left out whether or
      // not the row has skipIfZero.
      if (count <= 0) return 0;
      dataLength = std::min<uint32_t>(uint32_t(count), kFieldBufData);
      std::memcpy(value->data, member + 2, dataLength);
      ok = true;
      break;
    }
    case kFKRaw: {
      dataLength = uint32_t(std::clamp<int>(row.length, 0, int(kFieldBufData)));
      if (skip && memzero(member, dataLength)) return 0;
      std::memcpy(value->data, member, dataLength);
      ok = true;
      break;
    }
    case kFKTriState: {
      if (type != kFVCheckBox) break;
      // row.length packs two numbers: the low byte is the bit, the high byte the distance in bytes
      // from the "on" word to the "off" word. 0x0403 means bit 3, with the "off" word 4 bytes
      // further on. A set "off" bit gives 0, otherwise a set "on" bit gives 1, and neither gives
      // 2, the state that skipIfZero leaves out.
      const int bit = row.length & 0xFF;
      const int distance = (row.length >> 8) & 0xFF;
      if (bit > 31) break;
      const uint32_t on = Member<uint32_t>(member);
      const uint32_t off = Member<uint32_t>(member + distance);
      const int state = (off >> bit) & 1 ? 0 : ((on >> bit) & 1 ? 1 : 2);
      if (state == 2 && skip) return 0;
      ok = PutNumber(value, type, state, &dataLength);
      break;
    }
    case kFKBlockPtr: {
      dataLength = uint32_t(std::clamp<int>(row.length, 0, int(kFieldBufData)));
      const uint8_t* block = Member<const uint8_t*>(member);
      // The member holds a pointer to the data. Without skipIfZero a null pointer is written as
      // zeros of the row's length.
      if (block == nullptr) {
        if (skip) return 0;
        std::memset(value->data, 0, dataLength);
      } else {
        if (skip && memzero(block, dataLength)) return 0;
        std::memcpy(value->data, block, dataLength);
      }
      ok = true;
      break;
    }
    default:  // list markers, counted texts (never written) and unknown kinds
      return 0;
  }
  if (!ok) {
    ZQprintf("FTO: Type mismatch [%d]\n", row.fieldID);
    return 0;
  }
  value->type = uint16_t(type);
  *valueLength = dataLength + 2;
  return 1;
}

namespace {

// The number of a value of type 6, 7 or 14; false for another type or too few data bytes.
bool NumberOf(const tFieldBuf& value, uint32_t dataLength, int32_t* number) {
  switch (value.type) {
    case kFVCheckBox:
    case kFVShort:
      if (dataLength < 2) return false;
      *number = int16_t(ZQGetBE16(value.data));
      return true;
    case kFVLong:
      if (dataLength < 4) return false;
      *number = int32_t(ZQGetBE32(value.data));
      return true;
    default:
      return false;
  }
}

// kMismatch lets FormDataToField try the next row of the same field; kNotStored ends the search
// without a message.
enum tStoreResult { kStored, kMismatch, kNotStored };

tStoreResult StoreField(uint8_t* member, const tFieldList& row, const tFieldBuf& value,
                        uint32_t dataLength) {
  const uint16_t type = value.type;
  switch (row.kind) {
    case kFKPString: {
      if (type != kFVString || dataLength < 1) return kMismatch;
      const uint32_t limit = uint32_t(std::clamp<int>(row.length, 0, 255));
      // The smallest of three bounds applies: with a length byte of 20, a limit of 31 and 11 data
      // bytes, 10 characters are stored. The member needs room for the limit plus its length byte.
      const uint32_t length = std::min({uint32_t(value.data[0]), limit, dataLength - 1});
      member[0] = uint8_t(length);
      std::memcpy(member + 1, value.data + 1, length);
      return kStored;
    }
    case kFKShort:
      if (type == kFVText) return kNotStored;
      if ((type == kFVCheckBox || type == kFVShort) && dataLength >= 2) {
        SetMember<int16_t>(member, int16_t(ZQGetBE16(value.data)));
        return kStored;
      }
      if (type == kFVLong && dataLength >= 4) {
        SetMember<int16_t>(member, int16_t(ZQGetBE32(value.data)));
        return kStored;
      }
      return kMismatch;
    case kFKLong:
      if ((type == kFVCheckBox || type == kFVShort) && dataLength >= 2) {
        SetMember<int32_t>(member, int16_t(ZQGetBE16(value.data)));
        return kStored;
      }
      if ((type == kFVLong || type == kFVLong114) && dataLength >= 4) {
        SetMember<int32_t>(member, int32_t(ZQGetBE32(value.data)));
        return kStored;
      }
      return kMismatch;
    case kFKBit16: {
      int32_t number;
      if (row.length < 0 || row.length > 15) return kMismatch;
      // A 16-bit flag takes just 0 or 1; another number is a mismatch. The 32-bit flag below takes
      // any number other than 0 as set.
      if (!NumberOf(value, dataLength, &number) || number < 0 || number > 1) return kMismatch;
      uint16_t word = Member<uint16_t>(member);
      const uint16_t mask = uint16_t(1u << row.length);
      word = number ? uint16_t(word | mask) : uint16_t(word & ~mask);
      SetMember(member, word);
      return kStored;
    }
    case kFKByte:
      if ((type == kFVCheckBox || type == kFVShort) && dataLength >= 2) {
        // The data are big-endian, so the low byte comes last: index 1 of two bytes, index 3 of
        // four.
        member[0] = value.data[1];
        return kStored;
      }
      if (type == kFVLong && dataLength >= 4) {
        member[0] = value.data[3];
        return kStored;
      }
      return kMismatch;
    case kFKBit32: {
      if (type != kFVCheckBox || dataLength < 2 || row.length < 0 || row.length > 31)
        return kMismatch;
      uint32_t word = Member<uint32_t>(member);
      const uint32_t mask = 1u << row.length;
      word = ZQGetBE16(value.data) != 0 ? (word | mask) : (word & ~mask);
      SetMember(member, word);
      return kStored;
    }
    case kFKCounted:
      return kNotStored;
    case kFKRaw: {
      const uint32_t length = uint32_t(std::clamp<int>(row.length, 0, int(kFieldBufData)));
      const uint32_t present = std::min(length, dataLength);
      std::memcpy(member, value.data, present);
      // A short value clears the rest of the member, so no bytes of an earlier value stay behind.
      std::memset(member + present, 0, length - present);
      return kStored;
    }
    case kFKTriState: {
      const int bit = row.length & 0xFF;
      const int distance = (row.length >> 8) & 0xFF;
      if (type != kFVCheckBox || dataLength < 2 || bit > 31) return kMismatch;
      const uint32_t mask = 1u << bit;
      uint32_t on = Member<uint32_t>(member);
      uint32_t off = Member<uint32_t>(member + distance);
      // At most one of the two bits is set afterwards; a number other than 0 and 1 clears both.
      switch (ZQGetBE16(value.data)) {
        case 0:
          on &= ~mask;
          off |= mask;
          break;
        case 1:
          on |= mask;
          off &= ~mask;
          break;
        default:
          on &= ~mask;
          off &= ~mask;
          break;
      }
      SetMember(member, on);
      SetMember(member + distance, off);
      return kStored;
    }
    case kFKBlockPtr: {
      const uint32_t length = uint32_t(std::max<int>(row.length, 0));
      // The new block passes to the structure, whose member holds the only pointer kept here. It
      // has the row's full length, with zeros after the data that are present.
      uint8_t* block = static_cast<uint8_t*>(ZQNewPtr(length));
      if (block == nullptr) return kNotStored;
      const uint32_t present = std::min(length, dataLength);
      std::memcpy(block, value.data, present);
      std::memset(block + present, 0, length - present);
      SetMember(member, block);
      return kStored;
    }
    case kFKTextPtr: {
      if (type != kFVString || dataLength < 1) return kMismatch;
      // The value length counts the type word and the length byte.
      uint32_t count = dataLength - 1;
      // The count comes from the value length; the length byte in data[0] is skipped unread. A
      // value length of 12 gives 10 data bytes and 9 characters, so 13 bytes are allocated: a
      // 32-bit count in host order, then the text without a terminator.
      count = std::min(count, uint32_t(std::max<int>(row.length, 0)));
      uint8_t* block = static_cast<uint8_t*>(ZQNewPtr(4 + count));
      if (block == nullptr) return kNotStored;
      const uint32_t n = count;
      std::memcpy(block, &n, 4);
      std::memcpy(block + 4, value.data + 1, count);
      SetMember(member, block);
      return kStored;
    }
    default:
      return kMismatch;
  }
}

}  // namespace

int FormDataToField(void* structure, const tFieldList* rows, const tFieldBuf& value,
                    uint16_t fieldID, int32_t index, uint32_t valueLength) {
  if (valueLength < 2) return 0;
  // Leaves out the type word and caps the result at what the buffer can hold, so StoreField can
  // take dataLength as the number of readable bytes.
  const uint32_t dataLength = std::min(valueLength, kFieldBufData + 2) - 2;
  uint8_t* base = static_cast<uint8_t*>(structure);
  const tFieldList* row = rows;
  while (row->kind != kFKEnd && uint16_t(row->fieldID) != fieldID) ++row;
  if (row->kind == kFKEnd) return 0;
  uint8_t* elementBase = base;
  // A list row describes the array, and the row after it, with the same field ID, the member
  // inside an element. At the list row's offset lies a 32-bit count; row.length is the maximum,
  // and when it is 0 the capacity is read from the 32 bits after the count.
  if (row->kind == kFKList) {
    uint8_t* countAt = base + row->offset;
    const int32_t maximum = row->length;
    const int32_t limit = maximum != 0 ? maximum : Member<int32_t>(countAt + 4);
    if (index < 0 || (maximum != 0 && index >= maximum)) {
      ZQprintf("FTI: Field [%d] Index out of range (%d,%d)\n", int(fieldID), int(index), int(limit));
      return 0;
    }
    // index + 1 fits: the index is below the maximum or the capacity, or below INT32_MAX.
    const int64_t needed = int64_t(index) + 1;
    // The count only grows, so records may arrive in any order: index 4 raises a count of 2 to 5,
    // and a later index 1 leaves it at 5.
    if (Member<int32_t>(countAt) < needed && needed <= INT32_MAX)
      SetMember<int32_t>(countAt, int32_t(needed));
    // Past the capacity the count tells the structure's owner how many elements the data
    // holds; nothing is stored.
    if (maximum == 0 && index >= limit) return 0;
    // For a list row, valueType is the size of an element. The member's offset counts from the
    // structure for element 0: stride 20, index 3 and offset 8 reach byte 68.
    const int16_t stride = row->valueType;
    ++row;
    if (row->kind == kFKEnd || uint16_t(row->fieldID) != fieldID) return 0;
    elementBase = base + ptrdiff_t(index) * stride;
  }
  for (;;) {
    switch (StoreField(elementBase + row->offset, *row, value, dataLength)) {
      case kStored:
        return 1;
      case kNotStored:
        return 0;
      case kMismatch:
        break;
    }
    // Rows that accept different types for one field must stand next to each other, since the
    // search stops at the first row with another ID.
    if (row[1].kind != kFKEnd && row[1].fieldID == row->fieldID) {
      ++row;
      continue;
    }
    ZQprintf("FTI: Field [%d] Type/value mismatch (%d,%d)\n", int(fieldID), int(row->kind),
             int(value.type));
    return 0;
  }
}

// *error is set on failure but not cleared on success, so the caller must start it as false and
// can then check several values with one flag. A number out of range is still returned: 150 with a
// highest of 100 gives 150 and the error. A value that is not a number gives 0.
int32_t GetNumericValue(const tFieldBuf& value, uint32_t valueLength, int32_t lowest,
                        int32_t highest, bool* error) {
  int32_t number = 0;
  const uint32_t dataLength = valueLength < 2 ? 0 : std::min(valueLength, kFieldBufData + 2) - 2;
  if (valueLength < 2 || !NumberOf(value, dataLength, &number) || number < lowest ||
      number > highest)
    *error = true;
  return number;
}
