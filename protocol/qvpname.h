// Name records inside object data (the envelope's names, for example): an attribute byte, a flag
// byte and, with flag bit 0x01, the identity fields and extra data, then the name as a text.
//
//   wire offset  size    field
//   0            1       attribute byte (the name's class and directory attributes)
//   1            1       flag byte; 0x01: identity fields and extra data follow
//   2            4       first identity value, copied as it is (its producer writes wire order)
//   6            4       second identity value, 32-bit big-endian
//   10           2       length of the extra data, 16-bit big-endian
//   12           2       further identity word, copied as it is
//   14           1 + n   the name
//   15 + n       extra   extra data (directory name fields)
//
// Without flag 0x01 the record is the two flag bytes followed directly by the name.
#pragma once

#include <cstdint>

// The unpacked header. The flags word holds the attribute byte in its low byte and the flag
// byte in its high byte, so bit 8 (kQVNameHasIdentity) tells the identity fields.
struct tQVNameInfo {
  uint16_t flags = 0;
  uint8_t firstID[4]{};  // as on the wire
  uint32_t secondID = 0;
  uint16_t extraLength = 0;
  uint8_t idWord[2]{};  // as on the wire
};
inline constexpr uint16_t kQVNameHasIdentity = 0x0100;
// Most characters a name keeps in memory; longer names are cut.
inline constexpr int kQVNameMaxChars = 200;

struct tQVName {
  tQVNameInfo info;
  uint8_t name[kQVNameMaxChars + 1]{};  // length byte and the characters
};

// Writes the name record of `info` and `name` (a length-prefixed text) at `destination`; the
// extra data only when the identity flag is set, info.extraLength is above 0 and `extra` is not
// null. Answers the position after the record. REQUIRES: room for 15 + 255 + extraLength bytes.
uint8_t* PackName(tQVNameInfo info, const uint8_t* name, const uint8_t* extra, uint8_t* destination);

// Reads the name record at `source`, which may run to `end` (the bytes received), into *name: a
// name above 200 characters is cut to 200, and at most `room` bytes of extra data go to `extra`
// (when it is not null); info.extraLength says how many were copied. Answers the position after
// the whole record as it announced itself, or null when the record runs past `end` (then *name
// and `extra` are untouched).
const uint8_t* UnpackFatName(tQVName* name, const uint8_t* source, const uint8_t* end,
                             uint8_t* extra, int32_t room);
// UnpackFatName without the extra data.
const uint8_t* UnpackName(tQVName* name, const uint8_t* source, const uint8_t* end);
