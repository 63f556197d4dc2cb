// Text files: lines with every kind of line end, the end-of-file limit and written line ends.
#include "zqfile/file/ctfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetest.h"

namespace {

using filetest::FileTest;

// Owns one file object and releases it through Dispose at the end of the scope, also when an
// ASSERT leaves the test early. It must not be copied: both copies would dispose the same object.
struct TextFile {
  CTextFile* f = new CTextFile;
  ~TextFile() { f->Dispose(); }
  CTextFile* operator->() { return f; }
};

struct Line {
  std::string text;
  // The count ReadLine hands back, which includes the line end that the text leaves out: "ab"
  // followed by CR LF has length 4.
  int32_t length;
  int32_t error;
};

class CTextFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    CDiskFile::SetBufferLimit(1 << 20);
  }
  // Every ReadLine of the file until (and including) the first one that fails.
  std::vector<Line> ReadAll(const std::string& bytes, int32_t wanted, int32_t limit = -1) {
    folder_.Write("t.txt", bytes);
    TextFile f;
    EXPECT_EQ(f->IByPath(T("t.txt").c_str()), 0);
    EXPECT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
    EXPECT_EQ(f->SetEOFLimit(limit), 0);
    std::vector<Line> lines;
    // The bound keeps a ReadLine that never fails from looping for good.
    for (int guard = 0; guard < 100; ++guard) {
      // One byte more than asked for, because the terminating zero comes on top of the count: a
      // full piece of 3 characters needs 4 bytes.
      std::vector<char> buffer(size_t(wanted) + 1, 'X');
      // Goes in as the room available and comes out as the bytes used, so it has to be set again
      // for each line.
      int32_t length = wanted;
      const int32_t error = f->ReadLine(buffer.data(), &length);
      // Stored before the error is checked, so the failing call is part of the result and the
      // tables can expect its empty line too.
      lines.push_back({buffer.data(), length, error});
      if (error != 0) break;
    }
    f->Close(0);
    return lines;
  }
  // Takes a plain function pointer, so the lambdas passed in cannot capture anything and work only
  // on the file they are given.
  std::string Written(void (*write)(CTextFile*)) {
    folder_.Write("w.txt", "");
    TextFile f;
    EXPECT_EQ(f->IByPath(T("w.txt").c_str()), 0);
    EXPECT_EQ(f->Open(fsWrite, fsShareNone), 0);
    write(f.f);
    // Closed before the file is read back, so text still held in a buffer reaches the disk first.
    f->Close(0);
    return folder_.Read("w.txt");
  }
};

void ExpectLines(const std::vector<Line>& got, const std::vector<Line>& want) {
  // Stops this helper when the counts differ; the loop below would otherwise index past the
  // shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].error, want[i].error);
  }
}

TEST_F(CTextFileTest, ReadingAcceptsEveryLineEnd) {
  struct Row {
    std::string bytes;
    int32_t wanted;
    std::vector<Line> lines;
  };
  // CR LF and LF CR each count as one line end, while the same character twice is two. So "c\n\rd"
  // gives "c" with length 3, and "a\n\nb" has an empty line of length 1 in the middle.
  const Row rows[] = {
      {"ab\r\ncd", 100, {{"ab", 4, 0}, {"cd", 2, 0}, {"", 0, fsErrEOF}}},
      {"a\n\nb", 100, {{"a", 2, 0}, {"", 1, 0}, {"b", 1, 0}, {"", 0, fsErrEOF}}},
      {"a\rb\nc\n\rd", 100, {{"a", 2, 0}, {"b", 2, 0}, {"c", 3, 0}, {"d", 1, 0}, {"", 0, fsErrEOF}}},
      {"x\r\r", 100, {{"x", 2, 0}, {"", 1, 0}, {"", 0, fsErrEOF}}},
      // The CR of a CR LF is the last byte read: the LF comes back as an empty line.
      {"ab\r\ncd\r\n", 3, {{"ab", 3, 0}, {"", 1, 0}, {"cd", 3, 0}, {"", 1, 0}, {"", 0, fsErrEOF}}},
      // A line longer than the buffer comes back in pieces.
      {"abcdefg\n", 3, {{"abc", 3, 0}, {"def", 3, 0}, {"g", 2, 0}, {"", 0, fsErrEOF}}},
      {"", 100, {{"", 0, fsErrEOF}}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ExpectLines(ReadAll(rows[i].bytes, rows[i].wanted), rows[i].lines);
  }
}

TEST_F(CTextFileTest, LimitEndsReading) {
  // The limit counts bytes from the start of the file. Three of the seven are returned, and the
  // next call reports the end although more data follows.
  ExpectLines(ReadAll("abcdef\n", 100, 3), {{"abc", 3, 0}, {"", 0, fsErrEOF}});
}

TEST_F(CTextFileTest, BadArgumentsPrintTheAssertion) {
  folder_.Write("t.txt", "x");
  TextFile f;
  ASSERT_EQ(f->IByPath(T("t.txt").c_str()), 0);
  char buffer[10];
  // The first length that is too large; 0xFFFF would still be accepted.
  int32_t length = 0x10000;
  EXPECT_EQ(f->ReadLine(buffer, &length), fsErrBadArgs);
  ASSERT_FALSE(filetest::gPrinted.empty());
  EXPECT_NE(filetest::gPrinted.back().find("*len >= 0 && *len < 0x10000L"), std::string::npos);
  // Zero is inside the permitted range, so the call gets past the argument check and reports the
  // end of the file.
  length = 0;
  EXPECT_EQ(f->ReadLine(buffer, &length), fsErrEOF);
  EXPECT_EQ(f->WriteLine("x", nullptr), fsErrBadArgs);
  EXPECT_NE(filetest::gPrinted.back().find("len != 0"), std::string::npos);
}

TEST_F(CTextFileTest, WrittenLineEnds) {
  EXPECT_EQ(Written([](CTextFile* f) { EXPECT_EQ(f->WriteTextBuffer("x\ny", 0), 0); }),
            "x\r\ny");
  // Each LF is turned into the line end without a look at the character before it. A CR already in
  // the text stays, which gives two CRs.
  EXPECT_EQ(Written([](CTextFile* f) { EXPECT_EQ(f->WriteTextBuffer("x\r\n", 0), 0); }),
            "x\r\r\n");
  EXPECT_EQ(Written([](CTextFile* f) {
              // Three characters are too many for a line end. The refused call leaves the previous
              // setting, CR LF, in force.
              EXPECT_EQ(f->SetEOL("\r\n\r"), fsErrBadData);
              EXPECT_STREQ(f->LineEnd(), "\r\n");
              // An empty line end is valid: WriteLine then adds nothing, and the length stays 2.
              EXPECT_EQ(f->SetEOL(""), 0);
              int32_t length = 2;
              EXPECT_EQ(f->WriteLine("ab", &length), 0);
              EXPECT_EQ(length, 2);
              EXPECT_EQ(f->SetEOL("\n"), 0);
              length = 1;
              EXPECT_EQ(f->WriteLine("c", &length), 0);
              // The length comes back with the line end counted: one character plus LF.
              EXPECT_EQ(length, 2);
            }),
            "abc\n");
  EXPECT_EQ(Written([](CTextFile* f) {
              // The LF inside the format is converted like any other text, so formatted output
              // also gets CR LF.
              EXPECT_EQ(f->WriteText("%s=%ld\n%d", "n", int32_t(-5), 7), 0);
            }),
            "n=-5\r\n7");
}

TEST_F(CTextFileTest, SetEOFLowersTheLimit) {
  folder_.Write("t.txt", std::string(30, 'a'));
  TextFile f;
  ASSERT_EQ(f->IByPath(T("t.txt").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  // -1 means no limit and is the lowest value accepted.
  EXPECT_EQ(f->SetEOFLimit(-2), fsErrBadData);
  EXPECT_EQ(f->SetEOF(10), 0);
  // Without a limit there is nothing to lower, so truncating the file leaves -1 in place.
  EXPECT_EQ(f->EOFLimit(), -1);
  // A limit above the new size is pulled down with it, from 20 to 10, so it cannot point past the
  // end of the file.
  ASSERT_EQ(f->SetEOFLimit(20), 0);
  EXPECT_EQ(f->SetEOF(10), 0);
  EXPECT_EQ(f->EOFLimit(), 10);
  f->Close(0);
  EXPECT_EQ(f->SetEOF(5), fsErrNotOpen);  // the limit follows even a failed truncation
  EXPECT_EQ(f->EOFLimit(), 5);
  EXPECT_EQ(f->ObjType(), 3u);
}

TEST_F(CTextFileTest, VnsprintfCutsButAnswersTheWholeLength) {
  // Room for three characters and the terminating zero. "abc-12" is cut to "abc", yet the result
  // is 6, so a caller can see that text was lost by comparing it with the buffer size.
  char out[4];
  auto format = [&](const char* f, ...) {
    va_list args;
    va_start(args, f);
    const int n = vnsprintf(out, int32_t(sizeof out), f, args);
    va_end(args);
    return n;
  };
  EXPECT_EQ(format("%s-%d", "abc", 12), 6);
  EXPECT_STREQ(out, "abc");
}

}  // namespace
