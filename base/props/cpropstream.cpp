/*
 * Encodes tagged records into one relocatable memory handle and decodes them again in a walk that
 * calls back for each record. Writing appends at used_ and grows the handle when needed; reading
 * runs up to used_ and leaves its outcome in stop_, endReached_ and streamCharset_ besides what
 * the callback receives. The checksum rests on this: one walk finds the check record, a second
 * finds the end record, and stop_ gives the bounds of the bytes between them. Text is translated
 * between the caller's and the stream's character sets in both directions, so both must be set
 * before text is written or read.
 */
#include "base/props/cpropstream.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "base/crypto/zqcrc.h"
#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"
#include "base/text/zqreschain.h"
#include "base/text/zqrestranslate.h"

namespace {

constexpr uint32_t kGrowStep = 4000;
// Length 4 counts the id, the type and two data bytes, so the whole record takes five bytes.
const uint8_t kHeaderRecord[] = {4, kPropHeader, kPropTypeShort, 0, 2};

// Text between two character sets with line ends untouched, into exactly the source's space;
// bytes without a translation keep the source's.
void TranslateText(const uint8_t* src, uint32_t n, uint16_t from, uint8_t* dst, uint16_t to) {
  // The source goes into dst first, so bytes the translation leaves alone already hold their
  // fallback. The translation then reads from a separate copy, because dst is being overwritten
  // and may be the source itself.
  if (n > 0 && src != dst) std::memmove(dst, src, n);
  if (n == 0 || from == 0 || to == 0 || !ZQResNeedsTranslation(from, to)) return;
  std::vector<uint8_t> copy(src == dst ? dst : src, (src == dst ? dst : src) + n);
  ZQResTranslate(copy.data(), n, from, dst, n, to);
}

// Reads a length or id field without passing avail. The byte 4 yields 4 with size 1; the bytes 0,
// 0, 0, 1, 44 yield 300 with size 5. On -1 the outputs are untouched.
int32_t ReadBigField(const uint8_t* p, uint32_t avail, uint32_t* value, uint32_t* size) {
  if (avail < 1) return -1;
  if (p[0] != 0) {
    *value = p[0];
    *size = 1;
    return 0;
  }
  if (avail < 5) return -1;
  *value = ZQGetBE32(p + 1);
  *size = 5;
  return 0;
}

}  // namespace

// Copies through memcpy, so data needs no alignment. Sign is kept: the single byte 0xFF gives -1.
int32_t FormLong(const void* data, int32_t length) {
  switch (length) {
    case 1:
      return *static_cast<const int8_t*>(data);
    case 2: {
      int16_t v;
      std::memcpy(&v, data, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, data, 4);
      return v;
    }
    default:
      ZQprintf("FormLong invalid datalength %ld\n", length);
      return 0;
  }
}

CPropertyStream::CPropertyStream() {
  callerCharset_ = GetSystemCharset();
  streamCharset_ = callerCharset_ == 1252 ? 10000 : callerCharset_;
  // Without memory handle_ stays 0 and the stream stays empty; WriteProperty then answers -1.
  handle_ = ZQNewHandle(kGrowStep);
  allocated_ = handle_ != 0 ? kGrowStep : 0;
  WriteClear();
}

CPropertyStream::~CPropertyStream() {
  if (handle_ != 0) ZQDispose(&handle_);
}

// used_ drops to 0 first, so a failed lock leaves an empty stream, not a stale one. The allocation
// is kept for later records.
void CPropertyStream::WriteClear() {
  used_ = 0;
  if (handle_ == 0 || allocated_ < sizeof kHeaderRecord) return;
  uint8_t* p = static_cast<uint8_t*>(ZQLock(handle_, nullptr));
  if (p == nullptr) return;
  std::memcpy(p, kHeaderRecord, sizeof kHeaderRecord);
  ZQUnLock(handle_, 0);
  used_ = sizeof kHeaderRecord;
}

// Works in three steps: encode numbers into a local buffer, work out the record's exact size and
// grow the handle, then lock and write. A null data pointer or negative length gives a record
// without data, except that numeric types and rectangles are still written at full width as zeros.
int32_t CPropertyStream::WriteProperty(int32_t id, const void* data, int32_t length,
                                       int16_t type) {
  if (id <= 0 || handle_ == 0) return -1;
  if (length < 0 || data == nullptr) length = 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t number[8];
  uint32_t size = uint32_t(length);
  // Numbers are encoded up front; everything else is copied (text translated) below.
  switch (type) {
    case kPropTypeShort:
    case kPropTypeShort2: {
      int16_t v = 0;
      if (length >= 2) std::memcpy(&v, in, 2);
      ZQPutBE16(number, uint16_t(v));
      size = 2;
      break;
    }
    case kPropTypeLong:
    case kPropTypeLong2:
    case kPropTypeLongFixed: {
      int32_t v = 0;
      // A 16-bit value handed over under a 32-bit type is widened with its sign; fewer than two
      // bytes are stored as 0.
      if (length >= 4) std::memcpy(&v, in, 4);
      else if (length >= 2) v = FormLong(in, 2);
      // The value 5 becomes type 2 with two data bytes, while 70000 keeps its type and four bytes.
      // A reader must therefore accept type 2 where type 3 or 11 was written.
      if (type != kPropTypeLongFixed && v >= -32768 && v <= 32767) {
        type = kPropTypeShort;
        ZQPutBE16(number, uint16_t(int16_t(v)));
        size = 2;
      } else {
        ZQPutBE32(number, uint32_t(v));
        size = 4;
      }
      break;
    }
    case kPropTypeRect: {
      int32_t r[4] = {0, 0, 0, 0};  // left, top, right, bottom
      if (length >= 16) std::memcpy(r, in, 16);
      // Only the low 16 bits of each coordinate are stored, so a coordinate must fit int16_t to
      // read back unchanged.
      ZQPutBE16(number, uint16_t(r[1]));
      ZQPutBE16(number + 2, uint16_t(r[0]));
      ZQPutBE16(number + 4, uint16_t(r[3]));
      ZQPutBE16(number + 6, uint16_t(r[2]));
      size = 8;
      break;
    }
    default:
      break;
  }
  const uint32_t idSize = uint32_t(id) < 256 ? 1 : 5;
  // body is what the length field counts: id, type and data, but not the field itself. A short
  // under id 10 gives 2 + 1 + 1 = 4 and a record of 5 bytes; 254 data bytes give 256, which needs
  // the five-byte length form and makes 261.
  const uint64_t body = uint64_t(size) + idSize + 1;
  const uint64_t record = body + (body < 256 ? 1 : 5);
  // Leaves room for one more step below the 32-bit limit, so rounding grown up cannot wrap.
  if (uint64_t(used_) + record > UINT32_MAX - kGrowStep) return kZQMemFull;
  uint32_t grown = allocated_;
  while (grown < used_ + record) grown += kGrowStep;
  if (grown != allocated_) {
    // Resizing comes before the lock because it may move the block; p is taken only afterwards.
    const int16_t error = ZQSetHandleSize(handle_, grown);
    if (error != 0) return error;
    allocated_ = grown;
  }
  uint8_t* p = static_cast<uint8_t*>(ZQLock(handle_, nullptr));
  if (p == nullptr) return 4802;
  uint8_t* w = p + used_;
  if (body < 256) {
    *w++ = uint8_t(body);
  } else {
    *w++ = 0;
    ZQPutBE32(w, uint32_t(body));
    w += 4;
  }
  if (idSize == 1) {
    *w++ = uint8_t(id);
  } else {
    *w++ = 0;
    ZQPutBE32(w, uint32_t(id));
    w += 4;
  }
  *w++ = uint8_t(type);
  switch (type) {
    case kPropTypeShort:
    case kPropTypeShort2:
    case kPropTypeLong:
    case kPropTypeLong2:
    case kPropTypeLongFixed:
    case kPropTypeRect:
      std::memcpy(w, number, size);
      break;
    case kPropTypePString:
      // The length byte is copied as it is, since it is a count and not text.
      if (size > 0) {
        w[0] = in[0];
        TranslateText(in + 1, size - 1, callerCharset_, w + 1, streamCharset_);
      }
      break;
    case kPropTypeText:
    case kPropTypeText2:
      TranslateText(in, size, callerCharset_, w, streamCharset_);
      break;
    default:
      if (size > 0) std::memcpy(w, in, size);
      break;
  }
  ZQUnLock(handle_, 0);
  // Advanced only once the record is complete, so the earlier error returns leave the stream's
  // contents as they were.
  used_ += uint32_t(record);
  return 0;
}

// The handle stays locked while callbacks run. Decoded numbers, rectangles and text live in locals
// and in scratch, which later records reuse, so a callback must copy what it wants to keep. A
// malformed record ends the walk with result 0 and stop_ at that record's start; endReached_ tells
// this from a proper end.
int32_t CPropertyStream::EnumProperties(tpsForEachCallback callback, void* user) {
  stop_ = 0;
  endReached_ = false;
  if (handle_ == 0) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(ZQLock(handle_, nullptr));
  if (p == nullptr) return -1;
  std::vector<uint8_t> scratch;
  try {
    scratch.resize(1024);
  } catch (const std::bad_alloc&) {
    ZQUnLock(handle_, 0);
    return 4802;
  }
  const uint32_t used = used_ <= ZQGetHandleSize(handle_) ? used_ : ZQGetHandleSize(handle_);
  const bool typed = !(used >= 2 && p[0] == 3 && p[1] == kPropClass);
  uint32_t pos = 0;
  while (pos < used) {
    uint32_t length, lengthSize, id, idSize;
    if (ReadBigField(p + pos, used - pos, &length, &lengthSize) != 0) break;
    const uint32_t start = pos + lengthSize;
    // Added in 64 bits, because a large claimed length could wrap a 32-bit sum and pass the test.
    if (uint64_t(start) + length > used) break;  // claims more than remains
    if (ReadBigField(p + start, length, &id, &idSize) != 0) break;
    const uint32_t typeSize = typed ? 1 : 0;
    if (length < idSize + typeSize) break;
    const int16_t storedType = typed ? int16_t(p[start + idSize]) : int16_t(kPropTypeNone);
    const uint32_t dataAt = start + idSize + typeSize;
    const uint32_t size = length - idSize - typeSize;
    const uint8_t* data = p + dataAt;
    const void* out = data;
    int32_t outLength = int32_t(size);
    int16_t type = storedType;
    int16_t shortValue = 0;
    int32_t longValue = 0;
    int32_t rect[4];
    bool numeric = false;
    switch (storedType) {
      case kPropTypeShort:
      case kPropTypeShort2:
      case kPropTypeShortPair:
        // Types 2 and 5 are decoded only at exactly two bytes, type 4 from two upwards. Data of
        // another size reaches the callback as raw stored bytes.
        if (size >= 2 && (storedType == kPropTypeShortPair || size == 2)) {
          shortValue = int16_t(ZQGetBE16(data));
          longValue = shortValue;
          out = &shortValue;
          outLength = 2;
          numeric = true;
        }
        break;
      case kPropTypeLong:
      case kPropTypeLong2:
      case kPropTypeLongFixed:
        if (size == 4) {
          longValue = int32_t(ZQGetBE32(data));
          out = &longValue;
          outLength = 4;
          numeric = true;
        }
        break;
      case kPropTypeRect:
        if (size == 8) {
          // Stored order is top, left, bottom, right, so left is read from offset 2 and top from
          // offset 0. The int16_t casts keep negative coordinates negative.
          rect[0] = int16_t(ZQGetBE16(data + 2));
          rect[1] = int16_t(ZQGetBE16(data));
          rect[2] = int16_t(ZQGetBE16(data + 6));
          rect[3] = int16_t(ZQGetBE16(data + 4));
          out = rect;
          outLength = 16;
        }
        break;
      case kPropTypePString:
      case kPropTypeText:
      case kPropTypeText2:
        if (size > scratch.size()) {
          try {
            scratch.resize(size);
          } catch (const std::bad_alloc&) {
            ZQUnLock(handle_, 0);
            return 4802;
          }
        }
        if (storedType == kPropTypePString && size > 0) {
          scratch[0] = data[0];
          TranslateText(data + 1, size - 1, streamCharset_, scratch.data() + 1, callerCharset_);
        } else {
          TranslateText(data, size, streamCharset_, scratch.data(), callerCharset_);
        }
        out = scratch.data();
        break;
      default:
        break;
    }
    // Takes effect for the text records after this one and stays set when the walk is over. The
    // record itself still goes to the callback.
    if (id == uint32_t(kPropCharset) && numeric && longValue != 0) {
      streamCharset_ = uint16_t(longValue);
    }
    // Tested before the callback, which therefore never sees the end record.
    if (id == uint32_t(kPropEnd)) {
      pos = dataAt + size;
      endReached_ = true;
      break;
    }
    if (callback(int32_t(id), out, outLength, type, user) == kpsStop) {
      pos = dataAt;
      break;
    }
    pos = dataAt + size;
  }
  ZQUnLock(handle_, 0);
  stop_ = pos;
  return 0;
}

// The source stays locked during the copy so that p remains valid while memory is allocated. The
// bytes are taken unchecked, and the character sets are not touched.
int32_t CPropertyStream::LoadFromHandle(ZQHandle handle) {
  if (handle != 0 && ZQIsPurged(handle)) ZQLoadResource(handle);
  const void* p = ZQLock(handle, nullptr);
  if (p == nullptr) return -1;
  const uint32_t size = ZQGetHandleSize(handle);
  int32_t error = 0;
  if (handle_ == 0) {
    error = ZQPtrToHandle(p, &handle_, size);
  } else {
    error = ZQPtrToXHandle(p, handle_, size);
  }
  ZQUnLock(handle, 0);
  used_ = error == 0 ? size : 0;
  // Asked from the handle again, since the copy may have resized it even when used_ falls back to
  // 0.
  allocated_ = handle_ != 0 ? ZQGetHandleSize(handle_) : 0;
  return error;
}

int32_t CPropertyStream::WriteToHandle(ZQHandle handle) {
  if (handle_ == 0) return 4802;
  const void* p = ZQLock(handle_, nullptr);
  if (p == nullptr) return 4802;
  const int32_t error = ZQPtrToXHandle(p, handle, used_);
  ZQUnLock(handle_, 0);
  return error;
}

int CPropertyStream::Equal(const CPropertyStream& other) const {
  if (used_ != other.used_) return 0;
  // Two empty streams are equal without a lock, as either may have no handle.
  if (used_ == 0) return 1;
  const void* a = ZQLock(handle_, nullptr);
  const void* b = ZQLock(other.handle_, nullptr);
  const int equal = a != nullptr && b != nullptr && std::memcmp(a, b, used_) == 0 ? 1 : 0;
  if (a != nullptr) ZQUnLock(handle_, 0);
  if (b != nullptr) ZQUnLock(other.handle_, 0);
  return equal;
}

namespace {

// EnumProperties answers 0 whether or not a callback stopped it, so found records that the wanted
// id was met.
struct CRCWalk {
  int32_t wanted;
  bool found;
};

tpsForEachCallbackRetcodes StopAt(int32_t id, const void*, int32_t, int16_t, void* user) {
  CRCWalk* walk = static_cast<CRCWalk*>(user);
  if (id != walk->wanted) return kpsContinue;
  walk->found = true;
  return kpsStop;
}

tpsForEachCallbackRetcodes NeverStop(int32_t, const void*, int32_t, int16_t, void*) {
  return kpsContinue;
}

}  // namespace

uint16_t CPropertyStream::CalculateCRC() {
  CRCWalk walk{kPropCheck, false};
  const uint16_t charset = streamCharset_;
  if (EnumProperties(StopAt, &walk) != 0 || !walk.found) return 0;
  const uint32_t from = stop_ + 2;
  // A character set record passed by a walk changes streamCharset_, so the saved value is put back
  // before the second walk and again after it.
  streamCharset_ = charset;
  if (EnumProperties(NeverStop, nullptr) != 0) return 0;
  streamCharset_ = charset;
  const uint32_t to = stop_;
  // to - from is unsigned and would wrap if from lay beyond to.
  if (!endReached_ || from > to) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(ZQLock(handle_, nullptr));
  if (p == nullptr) return 0;
  uint16_t crc = CalcCRC(p + from, to - from, 0);
  ZQUnLock(handle_, 0);
  // A CRC of 0x1234 becomes 0x3412, and with the mask 0x6E2E.
  crc = uint16_t((crc << 8) | (crc >> 8));
  return uint16_t(crc ^ kPropCRCMask);
}
