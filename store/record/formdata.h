// Form data: runs of self-describing big-endian field records, and field templates that map the
// fields of a form to the members of an in-memory structure in both directions.
//
// A record is a header and a value. Short header (4 bytes): field ID (never 0) and a 16-bit value
// length. Long header (12 bytes): 0, the field ID, a signed 32-bit index and a 32-bit value
// length; a reader tells them apart by the first word alone. The value is a 16-bit value type
// followed by the data; the value length counts both. Everything is big-endian.
//
// Every reader here checks the lengths it reads against the bytes that hold them: a record or
// value that does not fit is malformed, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Value types (the first word of every value).
enum tFormValueType : uint16_t {
  kFVString = 0,       // length byte and at most 255 characters
  kFVCheckBox = 6,     // 16-bit 0/1 (2: the third state of a tri-state field)
  kFVShort = 7,        // 16-bit signed
  kFVLong = 14,        // 32-bit signed
  kFVText = 80,        // text without a length byte
  kFVTextBlock = 100,  // text without a length byte
  kFVBlock = 101,      // bytes kept as stored
  kFVText107 = 107,
  kFVBlock111 = 111,
  kFVLong113 = 113,    // 32-bit, converted like 14
  kFVLong114 = 114,    // 32-bit, converted like 14
  kFVWords117 = 117,   // seven 16-bit words
  kFVBlock118 = 118,
  kFVBlock16 = 121,    // a 16-byte block
  kFVRaw = 122,        // raw member bytes
  kFVLongs124 = 124,   // two 32-bit words
};

inline constexpr uint32_t kURecShortHeader = 4;
inline constexpr uint32_t kURecLongHeader = 12;
inline constexpr uint32_t kFieldBufData = 400;

// One field value: the value type in host order and up to 400 data bytes in store
// (big-endian) order. Values longer than that are seen by the template readers only in their
// first 402 bytes (type word and 400 data bytes).
struct tFieldBuf {
  uint16_t type = 0;
  uint8_t data[kFieldBufData]{};
};

// Room for a long record header, in stored byte order.
struct tURecHeader {
  uint8_t bytes[kURecLongHeader]{};
};

// One row of a field template; a row of kind 0 ends the template.
struct tFieldList {
  int16_t fieldID;
  int16_t kind;
  int16_t valueType;   // kind 10: the stride of one list element
  int16_t offset;      // byte offset of the member (kind 10: of the list's 32-bit element count)
  int16_t length;      // characters, bytes, bit number, ... by kind
  int16_t skipIfZero;  // not 0: an empty or zero member produces no record
};

// Member kinds of template rows.
enum tFieldKind : int16_t {
  kFKEnd = 0,
  kFKPString = 1,    // length-prefixed string of at most `length` characters
  kFKShort = 2,      // int16_t
  kFKLong = 3,       // int32_t
  kFKBit16 = 4,      // bit `length` of a uint16_t
  kFKByte = 5,       // uint8_t
  kFKBit32 = 6,      // bit `length` of a uint32_t
  kFKCounted = 7,    // int16_t count, then the bytes
  kFKRaw = 8,        // `length` raw bytes
  kFKTriState = 9,   // bit (length & 0xFF) of an on-word and of an off-word (length >> 8) further
  kFKList = 10,      // list marker: the next row is the element
  kFKBlockPtr = 11,  // pointer to a block of `length` bytes (ZQNewPtr)
  kFKTextPtr = 12,   // pointer to a 32-bit count and that many characters (ZQNewPtr)
};

// Record headers.
uint32_t MakeURecHeader(uint16_t fieldID, int32_t index, uint32_t valueLength, tURecHeader* out);
void SetURecLen(tURecHeader* header, uint32_t valueLength);
uint32_t GetURecLen(const tURecHeader& header);
uint16_t GetURecID(const tURecHeader& header);
int32_t GetUIndex(const tURecHeader& header);
uint32_t GetURecHeaderLen(const tURecHeader& header);
// The value's address when the header is followed by its value in the same buffer.
const uint8_t* GetRecPtr(const uint8_t* record);
// Copies the header at source (4 bytes, 12 when they begin with 0) into out and returns its
// length; 0 when the available bytes do not hold the whole header.
uint32_t CopyURecHeader(const uint8_t* source, size_t available, tURecHeader* out);

// Walks a run: null when fewer bytes than a whole header remain or when the record runs past the
// end; else fills the outputs, takes the record off *remaining and returns the next record.
const uint8_t* GetNextFormRec(const uint8_t* record, int32_t* remaining, uint16_t* fieldID,
                              uint32_t* valueLength, const uint8_t** value);
// 0 when the buffer is exactly a run of whole records; 1007 otherwise.
int ValidateFormData(const uint8_t* buffer, int32_t length);

// One field record of a run as the readers see it: its ID and index, its value's first bytes in
// a field buffer (type word in host order), the whole value's length (type word included) and
// the value itself in the run (type word first, store order).
struct tFormField {
  uint16_t fieldID = 0;
  int32_t index = 0;
  uint32_t valueLength = 0;
  const uint8_t* value = nullptr;
  tFieldBuf buffer;
};
// Walks a run of whole records and calls `each` with every record whose value holds at least its
// type word. 0, or 1007 when the bytes are not a run of whole records (nothing is called then).
int WalkFormFields(const uint8_t* data, int32_t length,
                   const std::function<void(const tFormField&)>& each);

// Turns a value's data between store and host order by its type (the host-to-store direction
// handles 6, 7, 14, 113 and 114 only). Only whole words inside `length` data bytes are touched.
void QVToLocalFormData(uint16_t type, uint8_t* data, uint32_t length);
void LocalToQVFormData(uint16_t type, uint8_t* data, uint32_t length);

// Structure to value by one template row: 1 and the value with its length (data + 2), or 0 when
// the row was skipped, is a list marker or of an unknown kind, or on a type mismatch.
int FieldtoFormData(const void* structure, const tFieldList& row, tFieldBuf* value,
                    uint32_t* valueLength);
// Value to structure: 1 when stored; 0 when the field is not in the template, does not fit or
// mismatches. `valueLength` is the record's value length (type word included); only the bytes
// of it that the buffer holds are read.
int FormDataToField(void* structure, const tFieldList* rows, const tFieldBuf& value,
                    uint16_t fieldID, int32_t index, uint32_t valueLength);
// The number of a value of type 6 or 7 (16 bits, sign-extended) or 14 (32 bits). *error is set
// for any other type, for a value too short to hold its number, and for a number outside
// lowest..highest (both inclusive).
int32_t GetNumericValue(const tFieldBuf& value, uint32_t valueLength, int32_t lowest,
                        int32_t highest, bool* error);

// 1 when all count bytes are 0 (also for a count of 0).
int memzero(const void* bytes, size_t count);
