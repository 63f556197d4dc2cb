/*
 * Adds line-based reading and formatted writing on top of the byte operations of the disk file.
 * ReadLine reads a whole block, lets FindEOF locate the line's end and seeks back over the
 * surplus; WriteText formats into a buffer, and WriteTextBuffer cuts that into lines for
 * WriteLine. The line end set by SetEOL affects writing only, while the EOF limit caps what
 * ReadLine sees.
 */
#include "zqfile/file/ctfile.h"

#include <cstring>

#include "zqfile/file/zqfiledebug.h"
#include "base/format/zqprintf.h"
#include "task/zqthread.h"

namespace {

constexpr int32_t kTextBufferSize = 4096;
uint32_t gTextBufferKey = 0;

}  // namespace

CFile* NewTextFile() { return new CTextFile; }

// Returns the formatted length, not the copied one, so callers can detect truncation: 10
// characters into a size of 8 copies 7, puts the NUL at out[7] and returns 10.
int vnsprintf(char* out, int32_t size, const char* format, va_list args) {
  char whole[kZQPrintfMaxOutput + 1];
  const int length = ZQvsnprintf(whole, kZQPrintfMaxOutput, format, args);
  if (out != nullptr && size > 0) {
    const int copied = length < size - 1 ? length : size - 1;
    std::memcpy(out, whole, size_t(copied));
    out[copied] = '\0';
  }
  return length;
}

CTextFile::CTextFile() {
  std::strcpy(mLineEnd, "\r\n");
  mEOFLimit = -1;
}

uint32_t CTextFile::ObjType() { return CDiskFile::ObjType() | kObjTypeTextFile; }

// Accepts one CR and one LF in either order, overwrites them with NULs and returns the bytes
// consumed. "ab\r\ncd" gives 4; "a\n\nb" gives 2, leaving the blank line for the next call.
// Without a line end it returns length.
uint32_t CTextFile::FindEOF(char* buffer, uint32_t length) {
  bool sawLF = false, sawCR = false;
  uint32_t at = 0;
  for (; at < length; ++at) {
    const char c = buffer[at];
    if (c == '\n') {
      if (sawLF) break;
      sawLF = true;
      buffer[at] = '\0';
    } else if (c == '\r') {
      if (sawCR) break;
      sawCR = true;
      buffer[at] = '\0';
    } else if (sawLF || sawCR) {
      break;
    }
  }
  return at;
}

// The buffer needs one byte more than *length for the final NUL. On success *length includes the
// line-end characters.
int32_t CTextFile::ReadLine(char* buffer, int32_t* length) {
  const int32_t position = Sense();
  if (buffer == nullptr) return ZQFileAssertFailed("p != 0", __FILE__, __LINE__);
  if (length == nullptr) return ZQFileAssertFailed("len != 0", __FILE__, __LINE__);
  if (*length < 0 || *length >= 0x10000) {
    return ZQFileAssertFailed("*len >= 0 && *len < 0x10000L", __FILE__, __LINE__);
  }
  int32_t wanted = *length;
  *length = 0;
  buffer[0] = '\0';
  if (wanted == 0) return fsErrEOF;
  if (mEOFLimit != -1) {
    if (position >= mEOFLimit) return fsErrEOF;
    // With a limit of 100, position 90 and 40 wanted, only 10 are read. The 64-bit sum cannot
    // overflow.
    if (position >= 0 && int64_t(position) + wanted > mEOFLimit) wanted = mEOFLimit - position;
  }
  int32_t got = wanted;
  const int32_t error = Read(buffer, &got);
  if (error != fsNoErr && error != fsErrEOF) {
    buffer[0] = '\0';
    return error;
  }
  const uint32_t consumed = FindEOF(buffer, uint32_t(got));
  buffer[got] = '\0';
  if (consumed < uint32_t(got)) {
    if (Seek(position + int32_t(consumed), fsFromStart) == -1) return fsErrSeek;
    *length = int32_t(consumed);
    return fsNoErr;
  }
  *length = got;
  // A last line without a line end counts as success; the next call, reading nothing, reports the
  // end.
  if (error == fsErrEOF && got > 0) return fsNoErr;
  return error;
}

// On success *length grows by the line end, so 5 becomes 7 with "\r\n".
int32_t CTextFile::WriteLine(const char* text, int32_t* length) {
  if (length == nullptr) return ZQFileAssertFailed("len != 0", __FILE__, __LINE__);
  if (text == nullptr && *length != 0) return ZQFileAssertFailed("p != 0", __FILE__, __LINE__);
  int32_t error = Write(text, *length);
  if (error != fsNoErr) return error;
  const int32_t eol = int32_t(std::strlen(mLineEnd));
  error = Write(mLineEnd, eol);
  if (error != fsNoErr) return error;
  *length += eol;
  return fsNoErr;
}

// The length argument is ignored, so text must be NUL-terminated. Each '\n' becomes the current
// line end, and the remainder is written without one.
int32_t CTextFile::WriteTextBuffer(const char* text, int32_t) {
  if (text == nullptr) return fsErrBadArgs;
  const char* piece = text;
  while (const char* lf = std::strchr(piece, '\n')) {
    int32_t length = int32_t(lf - piece);
    const int32_t error = WriteLine(piece, &length);
    if (error != fsNoErr) return error;
    piece = lf + 1;
  }
  return Write(piece, int32_t(std::strlen(piece)));
}

int32_t CTextFile::WriteText(const char* format, ...) {
  char* buffer = static_cast<char*>(ZQTSDGetBuffer(&gTextBufferKey, kTextBufferSize));
  if (buffer == nullptr) return fsErrNoMemory;
  va_list args;
  va_start(args, format);
  // Output beyond 4095 characters is cut off.
  vnsprintf(buffer, kTextBufferSize, format != nullptr ? format : "", args);
  va_end(args);
  return WriteTextBuffer(buffer, 0);
}

int32_t CTextFile::SetEOFLimit(int32_t limit) {
  if (limit < -1) return fsErrBadData;
  mEOFLimit = limit;
  return fsNoErr;
}

int32_t CTextFile::SetEOL(const char* lineEnd) {
  if (lineEnd == nullptr) return fsErrBadArgs;
  if (std::strlen(lineEnd) > 2) return fsErrBadData;
  std::strcpy(mLineEnd, lineEnd);
  return fsNoErr;
}

int32_t CTextFile::SetEOF(int32_t length) {
  const int32_t error = CDiskFile::SetEOF(length);
  // The limit only ever shrinks here: 500 drops to 200 for a length of 200 but stays at 500 for
  // 800.
  if (mEOFLimit != -1 && length >= 0 && length < mEOFLimit) mEOFLimit = length;
  return error;
}
