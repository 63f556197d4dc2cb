// CTextFile: a disk file read and written line by line.
//
// Reading accepts every line end: CR LF, LF CR, a lone CR and a lone LF each end one line (LF LF
// ends a line followed by an empty one). Writing ends lines with the object's line end, CR LF
// after construction (SetEOL changes it; the empty string writes none). An end-of-file limit
// (-1 = none) makes reading stop at that offset.
//
// Results are tFileErrors codes. Threads: scheduler thread only, like every file object.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zqfile/file/cdfile.h"

class CTextFile : public CDiskFile {
 public:
  CTextFile();

  uint32_t ObjType() override;
  // Reads one line into buffer, which holds the wanted count plus one byte. *length: in the
  // wanted count (0-65535, else fsErrBadArgs with the assertion line), out the bytes consumed
  // from the file, line end included; the line's text is the buffer up to its first NUL. A line
  // longer than the wanted count comes back in pieces. 0 for a line (also a last line without a
  // line end); fsErrEOF with *length 0 at the end (or at the limit); other read errors empty the
  // buffer. The position is left just behind the consumed bytes (fsErrSeek when it cannot be).
  int32_t ReadLine(char* buffer, int32_t* length) override;
  // Writes *length bytes of text and the line end; on success *length grows by the line end's
  // length. The first failing write's code is answered.
  int32_t WriteLine(const char* text, int32_t* length) override;
  // Formats with the library printf (at most 4095 characters, into a per-task buffer; none:
  // fsErrNoMemory), then WriteTextBuffer.
  int32_t WriteText(const char* format, ...) override;
  // The text up to its NUL: each piece before an LF through WriteLine (every LF becomes the
  // line end; a CR before it stays), a rest after the last LF as it is. The second argument is
  // not used.
  int32_t WriteTextBuffer(const char* text, int32_t ignored) override;
  // -1 or a non-negative offset; any other value fsErrBadData.
  int32_t SetEOFLimit(int32_t limit) override;
  // At most 2 characters (else fsErrBadData); null fsErrBadArgs.
  int32_t SetEOL(const char* lineEnd) override;
  // CDiskFile::SetEOF; a limit above the new length becomes the length (even when the
  // truncation failed). The truncation's code is answered.
  int32_t SetEOF(int32_t length) override;

  int32_t EOFLimit() const { return mEOFLimit; }
  const char* LineEnd() const { return mLineEnd; }

 protected:
  // Ends the first line of buffer: every CR and LF up to the scan's stop becomes NUL; the scan
  // stops at a second LF, a second CR, or the first other character after a line end. Answers
  // where it stopped (the start of the next line), or length.
  virtual uint32_t FindEOF(char* buffer, uint32_t length);

  char mLineEnd[3];
  int32_t mEOFLimit;
};

// A new, reset text file as CFile; null when memory is short.
CFile* NewTextFile();

// Formats with the library printf, copies at most size - 1 characters into out (terminated when
// size > 0) and answers the length of the whole formatted text.
int vnsprintf(char* out, int32_t size, const char* format, va_list args);
