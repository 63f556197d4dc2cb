/*
 * Parses lists of names with optional numbers straight from the raw bytes, building no table.
 * ZQParseEnumerations reads one entry and advances the caller's cursor, while EntryWalker calls it
 * repeatedly and keeps the running value that numbers entries without "=". The count, nth and
 * search functions each start a new walker at the first entry, so no position survives between
 * calls. Names are length-prefixed strings: byte 0 holds the length.
 */
#include "base/text/zqenum.h"

#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"

namespace {

constexpr int kMaxName = 255;

// The value part of an entry, from just after "=" up to (not including) the entry's ";".
int32_t ReadValue(const unsigned char* p, const unsigned char* stop) {
  bool negative = false;
  int64_t magnitude = 0;  // stops growing just past the 32-bit range
  for (; p < stop; ++p) {
    const unsigned char c = *p;
    if (c >= '0' && c <= '9') {
      // The test precedes the multiplication, so magnitude ends below 22 billion and cannot
      // overflow 64 bits however many digits follow. For example, "1 0-5x7" gives -105.
      if (magnitude <= INT64_C(2147483648)) magnitude = magnitude * 10 + (c - '0');
    } else if (c == '-') {
      negative = true;
    } else if (c != ' ' && c != '\t') {
      break;
    }
  }
  if (negative) {
    return magnitude >= INT64_C(2147483648) ? INT32_MIN : static_cast<int32_t>(-magnitude);
  }
  return magnitude >= INT64_C(2147483647) ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// Walks the entries of data in order with their names, values and positions.
class EntryWalker {
 public:
  // Null data or a length of 0 or less leaves end_ equal to cursor_, so the first Next fails.
  // cursor_ must stay declared before end_, whose initializer reads it.
  EntryWalker(const void* data, int32_t length)
      : cursor_(static_cast<const unsigned char*>(data)),
        end_(data != nullptr && length > 0 ? cursor_ + length : cursor_) {}

  // Reads the next entry; false when there is none.
  bool Next() {
    // The implicit numbering wraps rather than overflowing after an entry of INT32_MAX.
    if (started_) value_ = static_cast<int32_t>(static_cast<uint32_t>(value_) + 1);
    // value_ already holds the previous value plus one, and the parser overwrites it only for an
    // entry with "=": "a;b;c=10;d" yields 0, 1, 10, 11. After a false answer value_ may be one too
    // high.
    if (ZQParseEnumerations(&cursor_, end_, name_, &value_) == 0) return false;
    if (started_) ++index_;
    started_ = true;
    return true;
  }

  // Points into the walker's own buffer, which the next call to Next overwrites.
  ConstStringPtr name() const { return name_; }
  int32_t value() const { return value_; }
  int32_t index() const { return index_; }

 private:
  const unsigned char* cursor_;
  const unsigned char* end_;
  Str255 name_ = {};
  int32_t value_ = 0;
  int32_t index_ = 0;
  bool started_ = false;
};

const unsigned char kEmptyName[1] = {0};

}  // namespace

int ZQParseEnumerations(const unsigned char** cursor, const unsigned char* end, StringPtr name,
                        int32_t* value) {
  if (cursor == nullptr || *cursor == nullptr || *cursor >= end) return 0;
  const unsigned char* p = *cursor;
  int nameLength = 0;
  bool hasValue = false;
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (c == ';') break;
    if (c == '=') {
      hasValue = true;
      break;
    }
    if (c == '\\') {
      if (p + 1 == end) continue;  // a backslash at the very end escapes nothing
      c = *++p;
    }
    // Characters past the limit are dropped but still scanned, so the entry's "=" and ";" are
    // found.
    if (nameLength < kMaxName) {
      ++nameLength;
      if (name != nullptr) name[nameLength] = c;
    }
  }
  if (name != nullptr) name[0] = static_cast<unsigned char>(nameLength);
  if (hasValue) {
    // Backslashes have no meaning in the value, so the first ";" ends it. An empty value, as in
    // "a=;", reads as 0 rather than continuing the numbering.
    const unsigned char* valueStart = ++p;
    while (p < end && *p != ';') ++p;
    if (value != nullptr) *value = ReadValue(valueStart, p);
  }
  if (p < end) ++p;  // past the ";"
  *cursor = p;
  return 1;
}

int32_t ZQCountEnumerations(const void* data, int32_t length, ConstStringPtr skipName) {
  if (skipName == nullptr) skipName = kEmptyName;
  EntryWalker walker(data, length);
  int32_t count = 0;
  while (walker.Next()) {
    if (pstreq(walker.name(), skipName) == 0) ++count;
  }
  return count;
}

int32_t ZQCountEnumerations(ZQHandle handle, ConstStringPtr skipName) {
  if (handle == 0) return 0;
  const uint32_t size = ZQGetHandleSize(handle);
  const void* data = ZQLock(handle, nullptr);
  if (data == nullptr) return 0;
  // Enumeration strings are short; a block beyond 2 GB is counted over its first 2 GB.
  const int32_t length = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  const int32_t count = ZQCountEnumerations(data, length, skipName);
  // Balances the successful lock above; the early returns happen with nothing locked.
  ZQUnLock(handle, 0);
  return count;
}

int ZQGetNthEnumeration(int16_t n, const void* data, int32_t length, int32_t* value,
                        ConstStringPtr skipName) {
  if (n < 0) return 0;
  if (skipName == nullptr) skipName = kEmptyName;
  EntryWalker walker(data, length);
  int32_t seen = 0;
  while (walker.Next()) {
    // Skipped entries are not counted in seen but still advance the numbering: in "a;;b", n = 1
    // finds b with value 2.
    if (pstreq(walker.name(), skipName) != 0) continue;
    if (seen++ == n) {
      if (value != nullptr) *value = walker.value();
      return 1;
    }
  }
  return 0;
}

int ZQSearchEnumerations(int32_t value, const void* data, int32_t length, StringPtr name,
                         int16_t* index) {
  EntryWalker walker(data, length);
  // The limit keeps the position within int16_t. Empty entries count here, so the position can
  // differ from the n of ZQGetNthEnumeration.
  while (walker.Next() && walker.index() <= INT16_MAX) {
    if (walker.value() == value) {
      if (name != nullptr) pstrcpy(name, walker.name());
      if (index != nullptr) *index = static_cast<int16_t>(walker.index());
      return 1;
    }
  }
  return 0;
}

int ZQSearchForStr(const void* data, int32_t length, ConstStringPtr name, int32_t* value) {
  if (name == nullptr) return 0;
  EntryWalker walker(data, length);
  while (walker.Next()) {
    // Zero means a match here, whereas pstreq answers nonzero for equal names.
    if (ZQApproxCompString(walker.name(), name) == 0) {
      if (value != nullptr) *value = walker.value();
      return 1;
    }
  }
  return 0;
}
