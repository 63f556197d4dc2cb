// Formatted output: the engine and its members.
//
// The engine walks the format once, building the text in this thread's output buffer. Literal
// runs are copied as they are; a "%" opens a directive that collects characters until a
// conversion character arrives, and the conversion is then rendered at the end of the output.
// Integers, characters and strings are rendered here, in place (exact ISO C flag, width and
// precision rules, 32-bit integers); floating values are converted by std::to_chars into the
// conversion buffer and padded here by the same rules; pointers go to the C library's snprintf,
// with a directive rebuilt from the parsed fields only, so unknown letters of the caller's
// directive never reach it. The finished text is copied to the destination last, which lets an
// argument be the destination itself.

#include "base/format/zqprintf.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "base/format/zqescape.h"
#include "base/mem/zqtaskreport.h"
#include "base/mem/zqtls.h"
#include "base/text/zqcharset.h"
#include "base/text/zqtranslate.h"

namespace {

// Per-thread buffers, one key each (see ZQTlsGetBuffer).
constexpr size_t kTempBufSize = 4096;  // the output being built
constexpr size_t kArgBufSize = 2048;   // the text of one conversion
constexpr size_t kCBufSize = 2048;     // a length-prefixed argument made NUL-terminated
constexpr size_t kBigBufSize = 4096;   // the line of ZQvprintf and ZQvfprintf
// The control bytes printed lines keep as they are.
constexpr char kPrintedControls[] = "\n\t";
uint32_t TempBufKey = kZQTlsNoKey;
uint32_t ArgBufKey = kZQTlsNoKey;
uint32_t CBufKey = kZQTlsNoKey;
uint32_t BigBufKey = kZQTlsNoKey;
uint32_t TransBufKey = kZQTlsNoKey;  // ZQvfprintf's line translated to code page 1252

constexpr int kMaxSpecText = 31;
constexpr int kMaxField = kZQPrintfMaxConversion;  // widths and precisions are cut to this

enum class ArgSize { kShort, kNormal, kLong };

// A va_list wrapped so helpers can take it by reference portably.
struct ArgList {
  va_list ap;
};

// One directive as collected from the format, "%" to conversion character, without "#".
struct SpecText {
  char text[kMaxSpecText] = {};  // not terminated: length counts it
  int length = 0;
  bool lengthPrefixed = false;
  ArgSize size = ArgSize::kNormal;
  bool starred = false;
  int starValue = 0;

  void Open() {
    text[0] = '%';
    length = 1;
    lengthPrefixed = false;
    size = ArgSize::kNormal;
    starred = false;
    starValue = 0;
  }
  void Add(char c) {
    // Characters beyond the bound are not kept; the conversion still ends the directive.
    if (length < kMaxSpecText) text[length++] = c;
  }
};

// The standard fields of a directive.
struct Fields {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
};

// Widths and precisions saturate at kMaxField (nothing wider is rendered anyway); digits after a
// negative star precision (as if none was given) start a new number.
int AddDigit(int value, char digit) {
  const int base = value < 0 ? 0 : std::min(value, kMaxField);
  return std::min(base * 10 + (digit - '0'), kMaxField);
}

// Reads flags, width and precision from the directive text after its "%". Letters (h, l,
// unknown ones and the conversion itself) and "%" are skipped wherever they stand. Only the last
// "*" takes the star value; an earlier one counts as absent.
Fields ParseFields(const SpecText& collected) {
  Fields f;
  const int end = collected.length;
  int lastStar = -1;
  for (int i = 1; i < end; ++i) {
    if (collected.text[i] == '*') lastStar = i;
  }
  bool flagsDone = false;
  bool inPrecision = false;
  for (int i = 1; i < end; ++i) {
    const char c = collected.text[i];
    if (!flagsDone && (c == '-' || c == '+' || c == ' ' || c == '0')) {
      if (c == '-') f.left = true;
      if (c == '+') f.plus = true;
      if (c == ' ') f.space = true;
      if (c == '0') f.zero = true;
    } else if (c >= '0' && c <= '9') {
      flagsDone = true;
      if (inPrecision) {
        f.precision = AddDigit(f.precision, c);
      } else {
        f.width = AddDigit(f.width, c);
      }
    } else if (c == '.') {
      flagsDone = true;
      inPrecision = true;
      f.precision = 0;
    } else if (c == '*') {
      flagsDone = true;
      if (i != lastStar || !collected.starred) continue;
      const int v = collected.starValue;
      if (inPrecision) {
        f.precision = v < 0 ? -1 : std::min(v, kMaxField);  // negative: as if none given
      } else if (v < 0) {
        f.left = true;  // a negative star width means left-justified
        f.width = v == INT_MIN ? kMaxField : std::min(-v, kMaxField);
      } else {
        f.width = std::min(v, kMaxField);
      }
    }
  }
  return f;
}

// The text of one conversion, written where it goes: at most limit characters (never more than
// 2047), the terminator after them. REQUIRES: the buffer holds limit + 1 bytes.
class ConversionText {
 public:
  explicit ConversionText(char* buffer, int limit) : buf_(buffer), limit_(limit) {}
  void Put(char c) {
    if (len_ < limit_) buf_[len_++] = c;
  }
  void Fill(char c, int count) {
    count = std::min(count, limit_ - len_);
    if (count <= 0) return;
    std::memset(buf_ + len_, c, static_cast<size_t>(count));
    len_ += count;
  }
  void Put(const char* s, size_t n) {
    n = std::min(n, static_cast<size_t>(limit_ - len_));
    std::memcpy(buf_ + len_, s, n);
    len_ += static_cast<int>(n);
  }
  // Terminates the text and answers its length.
  int Finish() {
    buf_[len_] = 0;
    return len_;
  }

 private:
  char* buf_;
  int limit_;
  int len_ = 0;
};

// Pads a body of bodyLength characters to the width: spaces before (or after, when left).
void PadBefore(ConversionText& out, const Fields& f, int bodyLength) {
  if (!f.left) out.Fill(' ', f.width - bodyLength);
}
void PadAfter(ConversionText& out, const Fields& f, int bodyLength) {
  if (f.left) out.Fill(' ', f.width - bodyLength);
}

// Writes the digits of v backwards, ending at end; answers the number written. Each base has its
// own loop so the compiler divides by a constant.
int DigitsBackward(uint32_t v, char conversion, char* end) {
  char* p = end;
  switch (conversion) {
    case 'o':
      do { *--p = static_cast<char>('0' + (v & 7)); v >>= 3; } while (v != 0);
      break;
    case 'x':
    case 'X': {
      const char* set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      do { *--p = set[v & 15]; v >>= 4; } while (v != 0);
      break;
    }
    default:
      do { *--p = static_cast<char>('0' + v % 10); v /= 10; } while (v != 0);
      break;
  }
  return static_cast<int>(end - p);
}

int RenderInteger(char conversion, bool negative, uint32_t magnitude, const Fields& f,
                  ConversionText& out) {
  char digitBuf[16];  // 32 bits in octal is 11 digits
  char* const digitEnd = digitBuf + sizeof digitBuf;
  int nDigits = 0;
  if (!(magnitude == 0 && f.precision == 0)) {  // precision 0 prints no digit for 0
    nDigits = DigitsBackward(magnitude, conversion, digitEnd);
  }
  char sign = 0;
  if (conversion == 'd' || conversion == 'i') {
    if (negative) sign = '-';
    else if (f.plus) sign = '+';
    else if (f.space) sign = ' ';
  }
  const int signLength = sign ? 1 : 0;
  int zeros = std::max(f.precision - nDigits, 0);
  if (f.zero && !f.left && f.precision < 0) {
    zeros = std::max(f.width - signLength - nDigits, 0);
  }
  const int body = signLength + zeros + nDigits;

  PadBefore(out, f, body);
  if (sign) out.Put(sign);
  out.Fill('0', zeros);
  out.Put(digitEnd - nDigits, static_cast<size_t>(nDigits));
  PadAfter(out, f, body);
  return out.Finish();
}

int RenderString(const char* s, const Fields& f, ConversionText& out) {
  if (!s) s = "(null)";
  size_t limit = kMaxField;
  if (f.precision >= 0) limit = std::min(limit, static_cast<size_t>(f.precision));
  const size_t n = strnlen(s, limit);
  const int body = static_cast<int>(n);
  PadBefore(out, f, body);
  out.Put(s, n);
  PadAfter(out, f, body);
  return out.Finish();
}

// A NUL character ends the conversion text like any string's terminator would, so "%c" of 0
// adds nothing (nor the padding after it).
int RenderChar(unsigned char c, const Fields& f, ConversionText& out) {
  if (c == 0) {
    PadBefore(out, f, 1);
    return out.Finish();
  }
  PadBefore(out, f, 1);
  out.Put(static_cast<char>(c));
  PadAfter(out, f, 1);
  return out.Finish();
}

// A clean directive for the C library: "%", flags, width, precision, conversion.
void BuildLibrarySpec(const Fields& f, char conversion, char* collected, size_t size) {
  char flags[6];
  int n = 0;
  if (f.left) flags[n++] = '-';
  if (f.plus) flags[n++] = '+';
  if (f.space) flags[n++] = ' ';
  if (f.zero) flags[n++] = '0';
  flags[n] = 0;
  if (f.precision >= 0) {
    snprintf(collected, size, "%%%s%d.%d%c", flags, f.width, f.precision, conversion);
  } else {
    snprintf(collected, size, "%%%s%d%c", flags, f.width, conversion);
  }
}

// Renders into the conversion buffer (kArgBufSize bytes) and answers the text's length.
template <typename T>
int RenderWithLibrary(const Fields& f, char conversion, T value, char* buffer) {
  char collected[32];
  BuildLibrarySpec(f, conversion, collected, sizeof collected);
  // The directive is built from parsed numbers and one known conversion: no user text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = snprintf(buffer, kMaxField + 1, collected, value);
#pragma GCC diagnostic pop
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  return std::min(n, kMaxField);
}

// Floating values by the ISO C rules for e, E, f, g and G (without "#"): the digits come from
// std::to_chars, which gives the same text as the C library in the C locale; sign, zero padding
// and width are added here. Infinities and NaNs are never zero-padded.
int RenderFloat(char conversion, double value, const Fields& f, ConversionText& out) {
  // The longest text: 309 integer digits, a point and kMaxField decimals.
  char scratch[309 + 1 + kMaxField + 16];
  const int precision = f.precision < 0 ? 6 : f.precision;
  std::chars_format format = std::chars_format::fixed;
  if (conversion == 'e' || conversion == 'E') format = std::chars_format::scientific;
  if (conversion == 'g' || conversion == 'G') format = std::chars_format::general;
  const bool negative = std::signbit(value);
  const auto r = std::to_chars(scratch, scratch + sizeof scratch, std::fabs(value), format, precision);
  const char* digits = scratch;
  int nDigits = r.ec == std::errc() ? static_cast<int>(r.ptr - scratch) : 0;
  const bool finite = std::isfinite(value);
  if (conversion == 'E' || conversion == 'G') {
    for (int i = 0; i < nDigits; ++i) {
      if (scratch[i] >= 'a' && scratch[i] <= 'z') scratch[i] = static_cast<char>(scratch[i] - 32);
    }
  }
  char sign = 0;
  if (negative) sign = '-';
  else if (f.plus) sign = '+';
  else if (f.space) sign = ' ';
  const int signLength = sign ? 1 : 0;
  int zeros = 0;
  if (f.zero && !f.left && finite) zeros = std::max(f.width - signLength - nDigits, 0);
  const int body = signLength + zeros + nDigits;
  PadBefore(out, f, body);
  if (sign) out.Put(sign);
  out.Fill('0', zeros);
  out.Put(digits, static_cast<size_t>(nDigits));
  PadAfter(out, f, body);
  return out.Finish();
}

constexpr bool IsConversion(char c) {
  switch (c) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
    case 'c': case 'C':
    case 'e': case 'E': case 'f': case 'g': case 'G':
    case 's': case 'S': case 'p': case 'n': case '%':
      return true;
    default:
      return false;
  }
}

struct Buffers {
  char* out;  // kTempBufSize
  char* arg;  // kArgBufSize
  char* cbuf; // kCBufSize
};

// Renders one conversion at the end of the output (b.out + outLength), taking its argument from
// the list, and answers the length of its text, which fits both the 2047-character bound of one
// conversion and the room left in the output. Integers, characters and strings are written in
// place; floating values and pointers come through the conversion buffer b.arg. "%n" stores
// outLength and renders nothing.
int RenderConversion(const Fields& f, ArgSize size, bool lengthPrefixed, char conversion,
                     ArgList& args, int outLength, const Buffers& b) {
  const int room = std::min(kMaxField, kZQPrintfMaxOutput - outLength);
  ConversionText out(b.out + outLength, room);
  switch (conversion) {
    case 'd':
    case 'i': {
      int32_t v = va_arg(args.ap, int32_t);
      if (size == ArgSize::kShort) v = static_cast<int16_t>(v);
      const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      return RenderInteger(conversion, v < 0, magnitude, f, out);
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      uint32_t v = va_arg(args.ap, uint32_t);
      if (size == ArgSize::kShort) v = static_cast<uint16_t>(v);
      return RenderInteger(conversion, false, v, f, out);
    }
    case 'c':
    case 'C':
      return RenderChar(static_cast<unsigned char>(va_arg(args.ap, int)), f, out);
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      return RenderFloat(conversion, va_arg(args.ap, double), f, out);
    case 'p': {
      const int n = RenderWithLibrary(f, 'p', va_arg(args.ap, void*), b.arg);
      out.Put(b.arg, static_cast<size_t>(n));
      return out.Finish();
    }
    case 's':
    case 'S': {
      const char* s = nullptr;
      if (lengthPrefixed) {
        const auto* p = va_arg(args.ap, const unsigned char*);
        if (p) {
          const size_t n = std::min<size_t>(p[0], kCBufSize - 1);
          std::memcpy(b.cbuf, p + 1, n);
          b.cbuf[n] = 0;
          s = b.cbuf;
        }
      } else {
        s = va_arg(args.ap, const char*);
      }
      return RenderString(s, f, out);
    }
    case 'n': {
      if (size == ArgSize::kShort) {
        if (short* p = va_arg(args.ap, short*)) *p = static_cast<short>(outLength);
      } else {
        if (int* p = va_arg(args.ap, int*)) *p = outLength;
      }
      return out.Finish();
    }
    case '%':
      out.Put('%');
      return out.Finish();
    default:
      return out.Finish();
  }
}

// The plain directive that most calls use, read straight from the format: flags, a width (digits
// or one "*"), a precision (digits or "*", not both stars), one "h" or "l" and a conversion, no
// "#", shorter than the kept directive text. Answers the character after it, or null when the
// directive is of another shape (then it is collected and read by the general rules, which give
// the same fields for this shape). REQUIRES: p is just after the "%".
const char* ReadPlainDirective(const char* p, Fields* f, ArgSize* size, char* conversion,
                               ArgList& args) {
  const char* const start = p;
  for (;; ++p) {
    if (*p == '-') f->left = true;
    else if (*p == '+') f->plus = true;
    else if (*p == ' ') f->space = true;
    else if (*p == '0') f->zero = true;
    else break;
  }
  bool widthStar = false;
  if (*p == '*') {
    widthStar = true;
    ++p;
  } else {
    while (*p >= '0' && *p <= '9') f->width = AddDigit(f->width, *p++);
  }
  bool precisionStar = false;
  if (*p == '.') {
    ++p;
    f->precision = 0;
    if (*p == '*') {
      precisionStar = true;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') f->precision = AddDigit(f->precision, *p++);
    }
  }
  if (widthStar && precisionStar) return nullptr;
  if (*p == 'h') {
    *size = ArgSize::kShort;
    ++p;
  } else if (*p == 'l') {
    *size = ArgSize::kLong;
    ++p;
  }
  if (!IsConversion(*p) || p - start >= kMaxSpecText - 2) return nullptr;
  *conversion = *p;
  if (widthStar) {
    const int v = va_arg(args.ap, int);
    if (v < 0) {
      f->left = true;  // a negative star width means left-justified
      f->width = v == INT_MIN ? kMaxField : std::min(-v, kMaxField);
    } else {
      f->width = std::min(v, kMaxField);
    }
  } else if (precisionStar) {
    const int v = va_arg(args.ap, int);
    f->precision = v < 0 ? -1 : std::min(v, kMaxField);  // negative: as if none given
  }
  return p + 1;
}

// Builds the formatted text in b.out and answers its length (at most kZQPrintfMaxOutput).
int FormatInto(const Buffers& b, const char* format, ArgList& args) {
  int outLength = 0;
  bool open = false;
  SpecText collected;
  for (const char* p = format; *p; ++p) {
    if (!open) {
      // Copy the literal run up to the next "%" in one piece.
      const char* run = p;
      p = strchrnul(p, '%');
      const size_t take = std::min(static_cast<size_t>(p - run),
                                   static_cast<size_t>(kZQPrintfMaxOutput - outLength));
      std::memcpy(b.out + outLength, run, take);
      outLength += static_cast<int>(take);
      if (!*p) break;
      Fields f;
      ArgSize size = ArgSize::kNormal;
      char conversion = 0;
      if (const char* next = ReadPlainDirective(p + 1, &f, &size, &conversion, args)) {
        outLength += RenderConversion(f, size, false, conversion, args, outLength, b);
        p = next - 1;
        continue;
      }
      open = true;
      collected.Open();
      continue;
    }
    const char c = *p;
    if (c == '#') {
      collected.lengthPrefixed = true;  // taken out of the directive again
      continue;
    }
    collected.Add(c);
    if (c == '*') {
      collected.starred = true;
      collected.starValue = va_arg(args.ap, int);
    } else if (c == 'h') {
      collected.size = ArgSize::kShort;
    } else if (c == 'l') {
      collected.size = ArgSize::kLong;
    } else if (IsConversion(c)) {
      outLength += RenderConversion(ParseFields(collected), collected.size, collected.lengthPrefixed, c, args,
                                    outLength, b);
      open = false;
    }
  }
  // An unfinished directive at the end is dropped.
  b.out[outLength] = 0;
  return outLength;
}

// The argument one finished directive reads (0 for "%"), by the rules FormatInto renders with.
char ArgumentKind(char conversion, ArgSize size, bool lengthPrefixed) {
  switch (conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 'C':
      return 'i';
    case 'e': case 'E': case 'f': case 'g': case 'G':
      return 'f';
    case 's': case 'S':
      return lengthPrefixed ? 'P' : 's';
    case 'p':
      return 'p';
    case 'n':
      return size == ArgSize::kShort ? 'N' : 'n';
    default:
      return 0;
  }
}

char* LineBuffer() {
  return static_cast<char*>(ZQTlsGetBuffer(&BigBufKey, kBigBufSize));
}

// Hands one text to the console output as a variadic call (a va_list cannot be built by hand).
int ConPrint(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = ZQConVPrintf(0, fmt, args);
  va_end(args);
  return n;
}

// This thread's three buffers, fetched from their keys on the thread's first call and kept.
const Buffers& ThreadBuffers() {
  static thread_local Buffers cached{nullptr, nullptr, nullptr};
  if (!cached.out || !cached.arg || !cached.cbuf) {
    cached = Buffers{static_cast<char*>(ZQTlsGetBuffer(&TempBufKey, kTempBufSize)),
                     static_cast<char*>(ZQTlsGetBuffer(&ArgBufKey, kArgBufSize)),
                     static_cast<char*>(ZQTlsGetBuffer(&CBufKey, kCBufSize))};
  }
  return cached;
}

// Formats into the destination and answers the length of the text written there (the NUL after
// it); -1 for a null destination.
int FormatToDestination(char* destination, int32_t capacity, const char* format, va_list args) {
  if (!destination) return -1;
  const Buffers& b = ThreadBuffers();
  if (!b.out || !b.arg || !b.cbuf || !format) {
    destination[0] = 0;
    return 0;
  }

  ArgList list;
  va_copy(list.ap, args);
  const int length = FormatInto(b, format, list);
  va_end(list.ap);

  const int32_t n = std::min(length, std::max(capacity, int32_t{0}));
  std::memmove(destination, b.out, static_cast<size_t>(n));
  destination[n] = 0;
  return n;
}

}  // namespace

char* ZQvsnpprintf(char* destination, int32_t capacity, const char* format, va_list args) {
  FormatToDestination(destination, capacity, format, args);
  return destination;
}

int ZQvsnprintf(char* destination, int32_t capacity, const char* format, va_list args) {
  return std::max(FormatToDestination(destination, capacity, format, args), 0);
}

int ZQsnprintf(char* destination, int32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = ZQvsnprintf(destination, capacity, format, args);
  va_end(args);
  return n;
}

int ZQvsprintf(char* destination, const char* format, va_list args) {
  return ZQvsnprintf(destination, kZQPrintfMaxOutput, format, args);
}

int ZQsprintf(char* destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = ZQvsnprintf(destination, kZQPrintfMaxOutput, format, args);
  va_end(args);
  return n;
}

namespace {

// Reports made without a reporter hook print through ZQvprintf from the program's load on.
const bool gReportPrinterInstalled = (ZQTaskSetReportPrinter(ZQvprintf), true);

}  // namespace

int ZQvprintf(const char* format, va_list args) {
  char* line = LineBuffer();
  if (!line) return 0;
  ZQvsnpprintf(line, kZQPrintfMaxOutput, format, args);
  // What reaches the console and its log keeps its line breaks and tabs; any other control
  // byte (a text from outside may hold one) is shown as an escape, never sent to a terminal.
  if (ZQHasControls(line, kPrintedControls)) {
    const std::string shown = ZQEscapeControls(line, kPrintedControls);
    ZQConAddLine(shown.c_str(), 1);
    return ConPrint("%s", shown.c_str());
  }
  ZQConAddLine(line, 1);
  return ConPrint("%s", line);
}

int ZQprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = ZQvprintf(format, args);
  va_end(args);
  return n;
}

int ZQvfprintf(FILE* file, const char* format, va_list args) {
  if (!file) return 0;
  char* line = LineBuffer();
  if (!line) return 0;
  const int n = ZQvsnprintf(line, kZQPrintfMaxOutput, format, args);
  if (gbZQInitComplete && n > 0 && GetSystemCharset() != kCharsetWinLatin1) {
    // Files are written in code page 1252, translated through this thread's second buffer; a
    // longer translation is cut to the buffer (whole characters).
    char* out = static_cast<char*>(ZQTlsGetBuffer(&TransBufKey, kBigBufSize));
    if (out != nullptr) {
      uint32_t written = uint32_t(kZQPrintfMaxOutput);
      uint16_t src = GetSystemCharset(), dst = kCharsetWinLatin1;
      (void)ZQTranslate(line, uint32_t(n), &src, out, &written, &dst, kEOLUntouched,
                        kTranslateComplete, kUnicodeNone);
      std::memcpy(line, out, written);
      line[written] = 0;
    }
  }
  if (std::fputs(line, file) == EOF) return -1;
  return n;
}

int ZQfprintf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = ZQvfprintf(file, format, args);
  va_end(args);
  return n;
}

std::string ZQFormatArgumentKinds(const char* format) {
  std::string kinds;
  if (format == nullptr) return kinds;
  bool open = false;
  bool lengthPrefixed = false;
  ArgSize size = ArgSize::kNormal;
  for (const char* p = format; *p; ++p) {
    const char c = *p;
    if (!open) {
      if (c == '%') {
        open = true;
        lengthPrefixed = false;
        size = ArgSize::kNormal;
      }
      continue;
    }
    if (c == '#') {
      lengthPrefixed = true;
    } else if (c == '*') {
      kinds += 'i';
    } else if (c == 'h') {
      size = ArgSize::kShort;
    } else if (c == 'l') {
      size = ArgSize::kLong;
    } else if (IsConversion(c)) {
      if (const char kind = ArgumentKind(c, size, lengthPrefixed)) kinds += kind;
      open = false;
    }
  }
  return kinds;
}
