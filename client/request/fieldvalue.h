// Form-field values between the wire and the client: the byte order of each value type, the
// character set of texts, and the update request that carries a value to the server.
//
// Value types and their layout (numbers big-endian on the wire, host order in memory):
//   0 length-prefixed text; 80, 100, 107 text without length byte; 6, 7 one 16-bit number;
//   14, 113, 114 one 32-bit number; 101, 111, 118, 122 bytes; 110 no value; 117 six 16-bit
//   numbers and one 32-bit number; 121 2 bytes, a 32-bit number, 2 bytes, four 16-bit numbers;
//   124 two 32-bit numbers.
//
// Threads: stateless.
#pragma once

#include <cstdint>
#include <vector>

// An incoming value in host form: its type (0 becomes 100, a text without length byte) and bytes.
struct tFieldValue {
  int16_t type = 0;
  std::vector<uint8_t> bytes;
};

// Converts a received field record (the value type word, big-endian, then the value) into host
// form, translating texts from the object's character set into the system's. Answers 0, or -1
// when the record is shorter than its type word or a number does not fit the value (the value
// then passes unconverted); an unknown type prints "Form data type %d not handled\n" and passes
// unconverted too.
int32_t UnPackFieldValue(const uint8_t* record, int32_t length, uint16_t objectCharset,
                         uint16_t systemCharset, tFieldValue* out);

// The update request (code 9) that sends a value, and what follows it as an upload.
constexpr int32_t kFieldUpdateSize = 412;
struct tFieldUpdate {
  uint8_t record[kFieldUpdateSize] = {};  // host order; the value from offset 10 as on the wire
  bool upload = false;                     // the data follow by inserts (code 10)
  bool translateUpload = false;
  int32_t uploadPosition = 0;              // the record length so far: where the upload starts
};

// Builds the update of a value of the given type (data in host order, texts in the system
// character set). Answers 0; 1213 for bytes over 65000 to a server older than 5533; -1 for a type
// that cannot be sent ("unimplemented field type\n" printed).
int32_t BuildFieldUpdate(int16_t objectID, int16_t fieldID, int16_t index, const void* data,
                         int32_t length, int16_t type, int32_t serverVersion,
                         uint16_t objectCharset, uint16_t systemCharset, tFieldUpdate* update);
