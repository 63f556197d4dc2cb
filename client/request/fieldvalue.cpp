/*
 * Converts field values between wire records and host memory, in both directions. UnPackFieldValue
 * copies a received value and reorders or translates the copy by its type, while BuildFieldUpdate
 * lays a host value out in a fixed record and flags what must follow as an upload. Texts pass
 * through Translate both ways, with the character sets exchanged.
 */
#include "client/request/fieldvalue.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/props/cpropstream.h"
#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"

namespace {

// Reads big-endian and stores in host order in place, so the result is right whatever the host's
// byte order.
void Swap16(uint8_t* p) {
  uint16_t v = ZQGetBE16(p);
  std::memcpy(p, &v, 2);
}
void Swap32(uint8_t* p) {
  uint32_t v = ZQGetBE32(p);
  std::memcpy(p, &v, 4);
}
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Translates a text; when the translator writes nothing the text is kept as it is.
std::vector<uint8_t> Translate(const uint8_t* text, int32_t n, uint16_t from, uint16_t to) {
  std::vector<uint8_t> out(text, text + n);
  // Longer texts stay untranslated: the byte counts passed to the translator are 16-bit, and the
  // output gets about twice the input.
  if (n <= 0 || from == to || n > 0x7FFF) return out;
  std::vector<uint8_t> buffer(size_t(2 * n + 2));
  // Goes in as the buffer's capacity and is read back as the number of bytes written.
  uint16_t room = uint16_t(std::min<size_t>(buffer.size(), 0xFFFF));
  ZQTranslate(text, uint16_t(n), from, buffer.data(), &room, to, kEOLUntouched);
  if (room == 0) return out;
  buffer.resize(room);
  return buffer;
}

}  // namespace

int32_t UnPackFieldValue(const uint8_t* record, int32_t length, uint16_t objectCharset,
                         uint16_t systemCharset, tFieldValue* out) {
  if (length < 2) return -1;
  int16_t type = int16_t(ZQGetBE16(record));
  // The conversions work on this copy, so the caller's record stays untouched.
  std::vector<uint8_t> value(record + 2, record + length);
  int32_t n = length - 2;
  out->type = type;
  uint8_t* p = value.data();
  auto need = [&](int32_t bytes) { return n >= bytes; };
  int32_t rc = 0;
  switch (type) {
    case 6: case 7:
      if (need(2)) Swap16(p); else rc = -1;
      break;
    case 14: case 113: case 114:
      if (need(4)) Swap32(p); else rc = -1;
      break;
    case 117:
      if (need(16)) {
        // Swaps the words at offsets 0 to 10, then the 32-bit number at 12, filling the 16 bytes.
        for (int i = 0; i < 6; ++i) Swap16(p + 2 * i);
        Swap32(p + 12);
      } else {
        rc = -1;
      }
      break;
    case 121:
      if (need(16)) {
        // Bytes 0-1 and 6-7 are left as received; only the numbers at 2 and from 8 on are
        // reordered.
        Swap32(p + 2);
        for (int i = 0; i < 4; ++i) Swap16(p + 8 + 2 * i);
      } else {
        rc = -1;
      }
      break;
    case 124:
      if (need(8)) Swap32(p), Swap32(p + 4); else rc = -1;
      break;
    case 101: case 111: case 118: case 122: case 110:
      break;
    case 0: {
      out->type = 100;
      // A length byte, then the text; an empty value has neither.
      if (n >= 1)
        value = Translate(p + 1, std::min<int32_t>(p[0], n - 1), objectCharset, systemCharset);
      break;
    }
    case 80: case 100: case 107:
      value = Translate(p, n, objectCharset, systemCharset);
      break;
    default:
      ZQprintf("Form data type %d not handled\n", int(type));
      break;
  }
  out->bytes = std::move(value);
  return rc;
}

int32_t BuildFieldUpdate(int16_t objectID, int16_t fieldID, int16_t index, const void* data,
                         int32_t length, int16_t type, int32_t serverVersion,
                         uint16_t objectCharset, uint16_t systemCharset, tFieldUpdate* update) {
  *update = tFieldUpdate{};
  uint8_t* r = update->record;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Null data counts as an empty value.
  length = data != nullptr ? std::max(length, 0) : 0;
  int16_t sendType = type;
  int32_t recLen;
  switch (type) {
    case 0: {
      std::vector<uint8_t> text = Translate(bytes, length, systemCharset, objectCharset);
      int32_t n = int32_t(std::min<size_t>(text.size(), 255));
      // A text whose record fits in 232 bytes goes inline; a longer one as its length byte,
      // followed by an upload of the text.
      if (n + 3 <= 232) {
        r[12] = uint8_t(n);
        if (n > 0) std::memcpy(r + 13, text.data(), size_t(n));
        recLen = n + 3;
      } else {
        r[12] = uint8_t(std::min(length, 255));
        recLen = 3;
        update->upload = true;
        update->translateUpload = true;
      }
      break;
    }
    case 6: case 7:
      recLen = 4;
      ZQPutBE16(r + 12, uint16_t(FormLong(bytes, std::min(length, 2))));
      break;
    case 14: {
      int32_t v = FormLong(bytes, length);
      // A number that fits 16 signed bits is sent as the shorter type 7: 1000 takes a record
      // length of 4, while 40000 stays type 14 with 6.
      if (v >= -32768 && v <= 32767) {
        sendType = 7;
        recLen = 4;
        ZQPutBE16(r + 12, uint16_t(v));
      } else {
        recLen = 6;
        ZQPutBE32(r + 12, uint32_t(v));
      }
      break;
    }
    case 101: case 118: case 122:
      if (length > 65000 && serverVersion < 5533) return 1213;
      // Only the type word is in the record; the bytes follow as an upload, unless there are none.
      recLen = 2;
      update->upload = length > 0;
      break;
    case 110:
      recLen = 2;
      break;
    case 117: case 121: {
      recLen = 18;
      // Zeroed first, so input shorter than 16 bytes is padded with zeros.
      uint8_t v[16] = {};
      std::memcpy(v, bytes, std::min(length, 16));
      uint8_t* o = r + 12;
      // Copying everything first carries over the bytes no number covers, such as 0-1 and 6-7 of
      // type 121; the numbers are then overwritten in wire order.
      std::memcpy(o, v, 16);
      auto put16 = [&](int at) { uint16_t x; std::memcpy(&x, v + at, 2); ZQPutBE16(o + at, x); };
      auto put32 = [&](int at) { uint32_t x; std::memcpy(&x, v + at, 4); ZQPutBE32(o + at, x); };
      if (type == 117) {
        for (int i = 0; i < 6; ++i) put16(2 * i);
        put32(12);
      } else {
        put32(2);
        for (int i = 0; i < 4; ++i) put16(8 + 2 * i);
      }
      break;
    }
    default:
      ZQprintf("unimplemented field type\n");
      return -1;
  }
  // The leading fields stay in host order; from offset 10 on, the type word and value are in wire
  // order, and recLen counts from there.
  Put16(r, uint16_t(objectID));
  Put16(r + 2, uint16_t(fieldID));
  Put16(r + 4, uint16_t(index));
  Put16(r + 8, uint16_t(recLen));
  ZQPutBE16(r + 10, uint16_t(sendType));
  update->uploadPosition = recLen;
  return 0;
}
