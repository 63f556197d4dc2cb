// The disk file: targets, byte I/O through the read buffer (counted by the platform-call
// counter and cross-checked with strace), share modes and the sharing error.
#include "zqfile/file/cdfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpdrive.h"
#include "base/text/zqstring.h"
#include "filetest.h"

namespace {

using filetest::FileTest;

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  return bytes;
}

struct DiskFile {
  CDiskFile* f = new CDiskFile;
  ~DiskFile() { f->Dispose(); }
  CDiskFile* operator->() { return f; }
};

class CDiskFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    CDiskFile::SetBufferSize(4096);
    CDiskFile::SetBufferLimit(1 << 20);
  }
  double Calls() const { return gZQIOCounts.all; }
};

TEST_F(CDiskFileTest, ZeroLengthTransfersOnClosedObjectSucceed) {
  DiskFile f;
  int32_t length = 0;
  char byte = 0;
  EXPECT_EQ(f->Read(&byte, &length), 0);
  EXPECT_EQ(f->Write(&byte, 0), 0);
  length = 1;
  EXPECT_EQ(f->Read(&byte, &length), fsErrNotOpen);
  EXPECT_EQ(f->Write(&byte, 1), fsErrNotOpen);
}

TEST_F(CDiskFileTest, ReadAsLargeAsTheBufferGoesStraightToCaller) {
  const std::string data = Pattern(30000);
  folder_.Write("big.dat", data);
  for (int32_t size : {4096, 4097}) {
    SCOPED_TRACE(size);
    DiskFile f;
    ASSERT_EQ(f->IByPath(T("big.dat").c_str()), 0);
    ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
    char small[100];
    int32_t length = 100;
    ASSERT_EQ(f->Read(small, &length), 0);  // fills the buffer with 0-4095
    double before = Calls();
    std::string big(size_t(size), '\0');
    length = size;
    ASSERT_EQ(f->Read(big.data(), &length), 0);
    EXPECT_EQ(Calls() - before, 1);
    EXPECT_EQ(big, data.substr(100, size_t(size)));
    // The buffer still holds 0-4095: a read at its start costs nothing.
    before = Calls();
    ASSERT_EQ(f->Seek(0, fsFromStart), 0);
    length = 100;
    ASSERT_EQ(f->Read(small, &length), 0);
    EXPECT_EQ(Calls(), before);
    EXPECT_EQ(std::string(small, 100), data.substr(0, 100));
    f->Close(0);
  }
}

TEST_F(CDiskFileTest, BackwardSeekFillsTheBytesBeforeTheRequest) {
  const std::string data = Pattern(30000);
  folder_.Write("big.dat", data);
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("big.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  ASSERT_EQ(f->Seek(20000, fsFromStart), 20000);
  ASSERT_EQ(f->Seek(10000, fsFromStart), 10000);
  char got[100];
  int32_t length = 100;
  double before = Calls();
  ASSERT_EQ(f->Read(got, &length), 0);
  EXPECT_EQ(Calls() - before, 1);
  EXPECT_EQ(std::string(got, 100), data.substr(10000, 100));
  // The fill began at 10100 - 4096 = 6004: both ends of it are hits.
  before = Calls();
  for (int32_t at : {9900, 6004, 10000}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(f->Seek(at, fsFromStart), at);
    length = 100;
    ASSERT_EQ(f->Read(got, &length), 0);
    EXPECT_EQ(std::string(got, 100), data.substr(size_t(at), 100));
  }
  EXPECT_EQ(Calls(), before);
  // 6003 lies before the fill: a miss.
  ASSERT_EQ(f->Seek(6003, fsFromStart), 6003);
  length = 100;
  ASSERT_EQ(f->Read(got, &length), 0);
  EXPECT_EQ(Calls() - before, 1);
  f->Close(0);
}

// A reader that rewound and then reads forwards: one backward fill, then forward fills again,
// so 100-byte reads cost one platform read per buffer, not one each.
TEST_F(CDiskFileTest, ForwardReadsAfterARewindFillForwards) {
  const std::string data = Pattern(30000);
  folder_.Write("big.dat", data);
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("big.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  ASSERT_EQ(f->Seek(20000, fsFromStart), 20000);
  ASSERT_EQ(f->Seek(8192, fsFromStart), 8192);  // backwards
  const double before = Calls();
  char got[100];
  for (int32_t at = 8192; at < 8192 + 8192; at += 100) {
    SCOPED_TRACE(at);
    int32_t length = 100;
    ASSERT_EQ(f->Read(got, &length), 0);
    ASSERT_EQ(std::string(got, 100), data.substr(size_t(at), 100));
  }
  // 82 reads: the backward fill ends at 8292, forward fills at 8292, 12292 and 16292 do the rest.
  EXPECT_EQ(Calls() - before, 4);
  f->Close(0);
}

TEST_F(CDiskFileTest, ShortReadAnswersEndOfDataWithCount) {
  folder_.Write("short.dat", Pattern(120));
  for (int32_t limit : {0, 1 << 20}) {  // unbuffered and buffered
    SCOPED_TRACE(limit);
    CDiskFile::SetBufferLimit(limit);
    DiskFile f;
    ASSERT_EQ(f->IByPath(T("short.dat").c_str()), 0);
    ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
    ASSERT_EQ(f->Seek(50, fsFromStart), 50);
    char got[100];
    int32_t length = 100;
    EXPECT_EQ(f->Read(got, &length), fsErrEOF);
    EXPECT_EQ(length, 70);
    EXPECT_EQ(f->Sense(), 120);
    EXPECT_EQ(std::string(got, 70), Pattern(120).substr(50));
    f->Close(0);
  }
}

TEST_F(CDiskFileTest, SeekRules) {
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("x.dat").c_str()), 0);
  EXPECT_EQ(f->Seek(5, fsFromCurrent), 5);
  EXPECT_EQ(f->Position(), 5u);
  EXPECT_EQ(f->Seek(-1, fsFromStart), -1);
  EXPECT_EQ(f->Position(), 5u);
  EXPECT_EQ(f->Seek(0, fsFromEnd), -1);  // closed
  EXPECT_EQ(f->Sense(), -1);
}

TEST_F(CDiskFileTest, SizeOpensClosedFileAndKeepsPositionOfOpenOne) {
  folder_.Write("s.dat", Pattern(1234));
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("s.dat").c_str()), 0);
  const double opens = gZQFileStats.opens;
  EXPECT_EQ(f->Size(), 1234);
  EXPECT_EQ(gZQFileStats.opens - opens, 1);
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(gZQFileStats.openFiles, 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  ASSERT_EQ(f->Seek(10, fsFromStart), 10);
  EXPECT_EQ(f->Size(), 1234);
  EXPECT_EQ(f->Sense(), 10);
  f->Close(0);
}

TEST_F(CDiskFileTest, WritesReadBackAndInvalidateTheBuffer) {
  folder_.Write("w.dat", Pattern(5000));
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("w.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  char got[10];
  int32_t length = 10;
  ASSERT_EQ(f->Read(got, &length), 0);  // buffer holds 0-4095
  ASSERT_EQ(f->Seek(0, fsFromStart), 0);
  ASSERT_EQ(f->Write("HELLO", 5), 0);
  EXPECT_EQ(f->Sense(), 5);
  ASSERT_EQ(f->Seek(0, fsFromStart), 0);
  length = 10;
  ASSERT_EQ(f->Read(got, &length), 0);
  EXPECT_EQ(std::string(got, 5), "HELLO");
  ASSERT_EQ(f->WriteAt("xy", 2, 4998, fsAtOffset), 0);
  EXPECT_EQ(f->Sense(), 10);
  ASSERT_EQ(f->SetEOF(4000), 0);
  EXPECT_EQ(f->Sense(), 10);
  EXPECT_EQ(f->Flush(), 0);
  f->Close(0);
  EXPECT_EQ(folder_.Read("w.dat"), "HELLO" + Pattern(5000).substr(5, 3995));
}

// What one write changed of the counts a write keeps.
struct WriteCounts {
  double writes = 0, bytes = 0, workerWrites = 0, commands = 0, calls = 0, syncCalls = 0;
  bool operator==(const WriteCounts&) const = default;
};

WriteCounts CountsNow() {
  return {gZQFileStats.writes,     gZQFileStats.bytesWritten, gZQFileStats.workerWrites,
          WorkerStat[fswWrite].count, gZQIOCounts.all,        gZQIOCounts.sync};
}

WriteCounts CountsSince(const WriteCounts& before) {
  const WriteCounts now = CountsNow();
  return {now.writes - before.writes,         now.bytes - before.bytes,
          now.workerWrites - before.workerWrites, now.commands - before.commands,
          now.calls - before.calls,           now.syncCalls - before.syncCalls};
}

// The first write of an open file goes through its handle; the later ones straight to the file
// the handle names. Each lands, moves the position and counts the same.
TEST_F(CDiskFileTest, EveryWriteOfAnOpenFileLandsAndCountsAsTheFirst) {
  folder_.Write("w.dat", Pattern(6000));
  std::string expected = Pattern(6000);
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("w.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  const struct Step {
    int32_t seekTo;  // -1: where the last write ended
    int32_t size;
  } steps[] = {{100, 100}, {-1, 1}, {-1, 4096}, {10, 7}, {-1, 100}, {5990, 20}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    if (step.seekTo >= 0) ASSERT_EQ(f->Seek(step.seekTo, fsFromStart), step.seekTo);
    const int32_t at = f->Sense();
    const std::string bytes(size_t(step.size), char('a' + step.size % 26));
    const WriteCounts before = CountsNow();
    ASSERT_EQ(f->Write(bytes.data(), step.size), fsNoErr);
    EXPECT_EQ(f->Sense(), at + step.size);
    const double size = step.size;
    EXPECT_TRUE((CountsSince(before) == WriteCounts{1, size, 1, 1, 1, 1}));
    if (expected.size() < size_t(at + step.size)) expected.resize(size_t(at + step.size));
    expected.replace(size_t(at), size_t(step.size), bytes);
  }
  f->Close(0);
  EXPECT_EQ(folder_.Read("w.dat"), expected);
  EXPECT_EQ(WorkerStat[fswWrite].count, double(std::size(steps)));
  EXPECT_GE(WorkerStat[fswWrite].longest, WorkerStat[fswWrite].latest);
  EXPECT_GE(WorkerStat[fswWrite].total, WorkerStat[fswWrite].longest);
}

// A write that meets an injected fault, offsets the platform refuses, or a size limit that cuts
// it short answers, moves the position and leaves the file alike whether it is the first write
// of the open file or comes after others.
TEST_F(CDiskFileTest, LaterWritesMeetFaultsRefusedOffsetsAndShortWritesAsTheFirst) {
  struct Outcome {
    int32_t answer = 0;
    int32_t position = 0;
    double workerWrites = 0;
    std::string file;
    bool operator==(const Outcome&) const = default;
  };
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  struct rlimit unlimited;
  getrlimit(RLIMIT_FSIZE, &unlimited);
  const std::string block(12000, 'w');
  const struct Row {
    const char* name;
    void (*set)();
    void (*clear)();
    int32_t answer;
    int32_t position;  // after the write, which starts at 4
  } rows[] = {
      {"fault",
       [] {
         gZQFaultPathForTests = "/";
         gZQFaultKindForTests = 2;
         gZQFaultEveryForTests = 1;
       },
       [] {
         gZQFaultEveryForTests = 0;
         gZQFaultPathForTests = nullptr;
         gZQFaultKindForTests = 3;
       },
       int32_t(TranslateNativeError(EIO)), 4},
      {"offsets refused", [] { gZQFileRefuseOffsets = 1; },
       [] {
         gZQFileRefuseOffsets = 0;
         gAllowOffsetOnWrite = 1;
       },
       fsNoErr, 12004},
      {"size limit",
       [] {
         struct rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 10000;
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       [] {
         struct rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = limit.rlim_max;
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       fsErrWrite, 10000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcomes[2];
    for (const bool later : {false, true}) {
      SCOPED_TRACE(later ? "later write" : "first write");
      folder_.Write("f.dat", Pattern(3000));
      {
        DiskFile f;
        ASSERT_EQ(f->IByPath(T("f.dat").c_str()), 0);
        ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
        ASSERT_EQ(f->Write("ab", 2), fsNoErr);
        ASSERT_EQ(f->Write("cd", 2), fsNoErr);
        if (!later) {  // the write below is the first of this open
          f->Close(0);
          ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
          ASSERT_EQ(f->Seek(4, fsFromStart), 4);
        }
        const double before = gZQFileStats.workerWrites;
        row.set();
        Outcome& outcome = outcomes[later ? 1 : 0];
        outcome.answer = f->Write(block.data(), int32_t(block.size()));
        row.clear();
        outcome.position = f->Sense();
        outcome.workerWrites = gZQFileStats.workerWrites - before;
        f->Close(0);
      }
      outcomes[later ? 1 : 0].file = folder_.Read("f.dat");
    }
    EXPECT_EQ(outcomes[0].answer, row.answer);
    EXPECT_EQ(outcomes[0].position, row.position);
    EXPECT_EQ(outcomes[0].file.substr(0, 4), "abcd");
    EXPECT_EQ(outcomes[0].file.size(), std::max<size_t>(3000, size_t(row.position)));
    EXPECT_TRUE(outcomes[1] == outcomes[0]) << outcomes[1].answer << " " << outcomes[1].position;
  }
  setrlimit(RLIMIT_FSIZE, &unlimited);
  sigaction(SIGXFSZ, &saved, nullptr);
}

// A closed and reopened object writes to the file it names now, never to the one it had open.
TEST_F(CDiskFileTest, AWriteAfterReopeningGoesToTheNewFile) {
  folder_.Write("a.dat", "");
  folder_.Write("b.dat", "");
  // Another file opened in between takes the platform's place of the first one.
  folder_.Write("c.dat", "");
  DiskFile f, other;
  ASSERT_EQ(f->IByPath(T("a.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  ASSERT_EQ(f->Write("a1", 2), fsNoErr);
  ASSERT_EQ(f->Write("a2", 2), fsNoErr);
  f->Close(0);
  ASSERT_EQ(other->IByPath(T("c.dat").c_str()), 0);
  ASSERT_EQ(other->Open(fsReadWrite, fsShareNone), 0);
  ASSERT_EQ(f->IByPath(T("b.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  ASSERT_EQ(f->Write("b1", 2), fsNoErr);
  ASSERT_EQ(f->Write("b2", 2), fsNoErr);
  ASSERT_EQ(other->Write("c1", 2), fsNoErr);
  ASSERT_EQ(other->Write("c2", 2), fsNoErr);
  f->Close(0);
  other->Close(0);
  EXPECT_EQ(folder_.Read("a.dat"), "a1a2");
  EXPECT_EQ(folder_.Read("b.dat"), "b1b2");
  EXPECT_EQ(folder_.Read("c.dat"), "c1c2");
}

TEST_F(CDiskFileTest, BufferBudgetIsShared) {
  folder_.Write("a.dat", "a");
  CDiskFile::SetBufferLimit(4096 * 2 + 1);  // room for two buffers, strictly below the limit
  DiskFile f[3];
  for (DiskFile& one : f) {
    ASSERT_EQ(one->IByPath(T("a.dat").c_str()), 0);
    ASSERT_EQ(one->Open(fsRead, fsShareReadWrite), 0);
  }
  int32_t allocated = 0;
  CDiskFile::GetBufferLimit(nullptr, &allocated, nullptr);
  EXPECT_EQ(allocated, 8192);
  EXPECT_EQ(CDiskFile::nFB, 2);
  for (DiskFile& one : f) one->Close(0);
  CDiskFile::GetBufferLimit(nullptr, &allocated, nullptr);
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(CDiskFile::nFB, 0);
}

TEST_F(CDiskFileTest, IncompatibleShareModesAnswerTheSharingError) {
  folder_.Write("s.dat", "data");
  struct Row {
    tAccessBits firstAccess;
    tShareBits firstShare;
    tAccessBits secondAccess;
    tShareBits secondShare;
    int32_t expected;
  };
  const Row rows[] = {
      {fsRead, fsShareReadWrite, fsRead, fsShareReadWrite, 0},
      {fsReadWrite, fsShareReadWrite, fsReadWrite, fsShareReadWrite, 0},
      {fsReadWrite, fsShareNone, fsRead, fsShareReadWrite, fsErrAccess},
      {fsRead, fsShareReadWrite, fsRead, fsShareNone, fsErrAccess},
      {fsRead, fsShareRead, fsWrite, fsShareReadWrite, fsErrAccess},
      {fsRead, fsShareRead, fsRead, fsShareRead, 0},
      {fsWrite, fsShareWrite, fsWrite, fsShareWrite, 0},
      {fsRead, fsShareWrite, fsRead, fsShareReadWrite, fsErrAccess},
      {fsWrite, fsShareReadWrite, fsRead, fsShareRead, fsErrAccess},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    DiskFile a, b;
    ASSERT_EQ(a->IByPath(T("s.dat").c_str()), 0);
    ASSERT_EQ(b->IByPath(T("S.DAT").c_str()), 0);
    ASSERT_EQ(a->Open(rows[i].firstAccess, rows[i].firstShare), 0);
    EXPECT_EQ(b->Open(rows[i].secondAccess, rows[i].secondShare), rows[i].expected);
    EXPECT_EQ(b->IsOpen(), rows[i].expected == 0 ? 1 : 0);
    b->Close(0);
    a->Close(0);
  }
}

TEST_F(CDiskFileTest, OpenFileCannotBeDeletedRenamedOrMoved) {
  folder_.Write("open.dat", "keep");
  std::filesystem::create_directory(folder_.File("dest"));
  DiskFile f, other, dest;
  ASSERT_EQ(f->IByPath(T("open.dat").c_str()), 0);
  ASSERT_EQ(other->IByPath(T("open.dat").c_str()), 0);
  ASSERT_EQ(dest->IByPath(T("dest").c_str()), 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  EXPECT_EQ(other->Delete(), fsErrAccess);
  Str255 name;
  CtoPstrcpy(name, "renamed.dat");
  EXPECT_EQ(other->Rename(name), fsErrAccess);
  EXPECT_EQ(other->MoveTo(dest.f, nullptr), fsErrAccess);
  f->Close(0);
  EXPECT_EQ(folder_.Read("open.dat"), "keep");
  EXPECT_EQ(other->Rename(name), 0);
  EXPECT_EQ(folder_.Read("renamed.dat"), "keep");
}

TEST_F(CDiskFileTest, OpenNeverCreatesAndChecksAccess) {
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("missing.dat").c_str()), 0);
  EXPECT_EQ(f->Open(fsRead, fsShareReadWrite), fsErrNotFound);
  EXPECT_FALSE(folder_.Exists("missing.dat"));
  folder_.Write("here.dat", "x");
  ASSERT_EQ(f->IByPath(T("here.dat").c_str()), 0);
  EXPECT_EQ(f->Open(tAccessBits(0), fsShareReadWrite), fsErrBadArgs);
  ASSERT_FALSE(filetest::gPrinted.empty());
  EXPECT_NE(filetest::gPrinted.back().find("((AccessBits&fsRead)|(AccessBits&fsWrite))"),
            std::string::npos);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  EXPECT_EQ(f->Open(fsRead, fsShareReadWrite), fsErrAlreadyOpen);
  EXPECT_EQ(f->IByPath(T("x").c_str()), fsErrAlreadyOpen);
  int32_t length = -1;
  char byte;
  EXPECT_EQ(f->Read(&byte, &length), fsErrBadArgs);
  EXPECT_EQ(f->Write(&byte, -1), fsErrBadArgs);
  EXPECT_EQ(f->Close(0), 0);
  EXPECT_EQ(f->Close(0), fsErrNotOpen);
}

TEST_F(CDiskFileTest, TargetsAndTheirParts) {
  std::filesystem::create_directories(folder_.File("a/b"));
  DiskFile f;
  char text[256];
  ASSERT_EQ(f->IByPath(T("a\\b.txt").c_str()), 0);
  ASSERT_EQ(f->GetPath(text, 256), 0);
  EXPECT_STREQ(text, "T:\\a\\b.txt");
  ASSERT_EQ(f->GetFileName(text), 0);
  EXPECT_STREQ(text, "b.txt");
  ASSERT_EQ(f->IByPath("T:"), 0);
  ASSERT_EQ(f->GetPath(text, 256), 0);
  EXPECT_STREQ(text, "T:\\");
  ASSERT_EQ(f->GetFileName(text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(f->IByPath(T("nofolder\\x.txt").c_str()), fsErrNotFound);

  ASSERT_EQ(f->IByPath(T("a\\b").c_str()), 0);
  struct Row {
    int16_t index;
    int32_t error;
    const char* text;
  };
  const Row rows[] = {{0, 0, "T:"}, {1, 0, "a"}, {2, 0, "b"}, {3, fsErrEOF, ""},
                      {-1, 0, "b"}, {-2, fsErrBadArgs, ""}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f->GetComponent(rows[i].index, text), rows[i].error);
    if (rows[i].error == 0) {
      EXPECT_STREQ(text, rows[i].text);
    }
  }
  ASSERT_EQ(f->IByParent(), 0);
  ASSERT_EQ(f->GetPath(text, 256), 0);
  EXPECT_STREQ(text, "T:\\a");
  ASSERT_EQ(f->IByParent(), 0);
  ASSERT_EQ(f->IByParent(), 0);  // the parent of a root is the root
  ASSERT_EQ(f->GetPath(text, 256), 0);
  EXPECT_STREQ(text, "T:\\");

  ASSERT_EQ(f->IByPath("T:"), 0);
  ASSERT_EQ(f->ILastComponent("x.tar.gz", 0), 0);
  Str255 drive, folder, name, extension;
  ASSERT_EQ(f->GetParts(drive, folder, name, extension), 0);
  char d[256], fo[256], n[256], e[256];
  EXPECT_STREQ(PtoCstrcpy(d, drive), "T:");
  EXPECT_STREQ(PtoCstrcpy(fo, folder), "\\");
  EXPECT_STREQ(PtoCstrcpy(n, name), "x");
  EXPECT_STREQ(PtoCstrcpy(e, extension), ".tar.gz");

  ASSERT_EQ(f->IByPath("T:"), 0);
  EXPECT_EQ(f->IRelative("a", 0), 0);
  EXPECT_EQ(f->IRelative("zz", 0), fsErrNotFound);
  EXPECT_EQ(f->IRelative("zz", 1), fsErrBadArgs);  // the failure above reset the object
  ASSERT_EQ(f->IByPath("T:"), 0);
  EXPECT_EQ(f->IRelative("..", 1), fsErrNotFound);  // a name never leaves its folder
  EXPECT_EQ(f->ObjType(), 1u);
}

// ---- Drive roots ----

int gKindAsks = 0;
bool CountKindAsks(int16_t letter, tZQNativeDriveFacts*) {
  if (letter == 19) ++gKindAsks;  // T:
  return false;
}

// A letter's root is tested once, by the drive test (the folder test of a letter's root would
// ask the same); a "Volumes" sub-folder is tested as a folder too, and anything missing fails.
TEST_F(CDiskFileTest, DriveRootsAreTestedOnceAndStillFailWhenGone) {
  std::filesystem::create_directories(folder_.File("Volumes/Archive"));
  std::filesystem::create_directories(folder_.File("Volumes/Spare"));
  int16_t t = kZQNoDrive, archive = kZQNoDrive, spare = kZQNoDrive;
  ASSERT_EQ(ZQGetDriveFromPath("T:\\", &t), fsNoErr);
  ASSERT_EQ(ZQGetLogicalDrive("Archive", &archive), fsNoErr);
  ASSERT_EQ(ZQGetLogicalDrive("Spare", &spare), fsNoErr);
  DiskFile f;
  char path[256];
  gZQDriveFactsHook = &CountKindAsks;
  gKindAsks = 0;
  ASSERT_EQ(f->IByDrive(t), 0);
  EXPECT_LE(gKindAsks, 1);
  gZQDriveFactsHook = nullptr;
  ASSERT_EQ(f->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "T:\\");
  ASSERT_EQ(f->IByDrive(archive), 0);
  ASSERT_EQ(f->GetPath(path, 256), 0);
  EXPECT_STREQ(path, "T:\\Volumes\\Archive");
  // A sub-folder that became a file is there, but no folder.
  std::filesystem::remove(folder_.File("Volumes/Spare"));
  folder_.Write("Volumes/Spare", "a file now");
  EXPECT_EQ(f->IByDrive(spare), fsErrNotFound);
  std::filesystem::remove(folder_.File("Volumes/Archive"));
  EXPECT_EQ(f->IByDrive(archive), fsErrNotFound);
  // The letter's folder gone: the drive is gone (by the next tick of the coarse clock, for which
  // the drive's kind is kept).
  const std::filesystem::path moved = folder_.path() + ".away";
  std::filesystem::rename(folder_.path(), moved);
  filetest::WaitForTheNextTick();
  const int32_t gone = f->IByDrive(t);
  std::filesystem::rename(moved, folder_.path());
  EXPECT_EQ(gone, fsErrNotFound);
}

// ---- positioned reads through the read window ----

// The read calls this thread made (read, pread, preadv: the system's own count) while work ran.
uint64_t ReadCallsOf(const std::function<void()>& work) {
  auto count = [] {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
      if (key == "syscr:") return value;
    return uint64_t(0);
  };
  const uint64_t idle = count();
  const uint64_t base = count() - idle;  // the count's own reads
  const uint64_t before = count();
  work();
  return count() - before - base;
}

// A document's record and then its body, read apart by small positioned reads, cost one read of
// the system (the small file is read whole at the first); a change made through another disk file
// of the same file, a write or a cut, is seen by the next read; a read larger than a window
// answers asks the system as before.
TEST_F(CDiskFileTest, SmallPositionedReadsOfAFileShareOneReadAndSeeEveryChange) {
  std::string now = Pattern(866);
  folder_.Write("m.dat", now);
  DiskFile reader, writer;
  ASSERT_EQ(reader->IByPath(T("m.dat").c_str()), 0);
  ASSERT_EQ(reader->Open(fsRead, fsShareReadWrite), 0);
  ASSERT_EQ(writer->IByPath(T("m.dat").c_str()), 0);
  ASSERT_EQ(writer->Open(fsReadWrite, fsShareReadWrite), 0);
  char head[668], body[198];
  auto readBoth = [&] {
    int32_t length = int32_t(sizeof head);
    EXPECT_EQ(reader->ReadAt(head, &length, 0, fsAtOffset), 0);
    length = int32_t(sizeof body);
    EXPECT_EQ(reader->ReadAt(body, &length, 668, fsAtOffset), 0);
  };
  // The window lasts until the coarse clock's next tick: the reads start just after one, and on
  // a busy machine that lets a tick fall between them (the second then reads the file again),
  // they are made again after the next.
  uint64_t calls = 0;
  for (int attempt = 0; attempt < 5 && calls != 1; ++attempt) {
    filetest::WaitForTheNextTick();
    calls = ReadCallsOf(readBoth);
  }
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(std::string(head, sizeof head) + std::string(body, sizeof body), now);

  ASSERT_EQ(writer->WriteAt("HELLO", 5, 700, fsAtOffset), 0);
  now.replace(700, 5, "HELLO");
  readBoth();
  EXPECT_EQ(std::string(body, sizeof body), now.substr(668));

  ASSERT_EQ(writer->SetEOF(800), 0);
  now.resize(800);
  int32_t length = int32_t(sizeof body);
  EXPECT_EQ(reader->ReadAt(body, &length, 668, fsAtOffset), fsErrEOF);
  EXPECT_EQ(std::string(body, size_t(length)), now.substr(668));

  ASSERT_EQ(writer->WriteAt(Pattern(3000).data(), 3000, 0, fsAtOffset), 0);
  std::string large(2100, '\0');
  length = int32_t(large.size());
  EXPECT_EQ(ReadCallsOf([&] { EXPECT_EQ(reader->ReadAt(large.data(), &length, 900, fsAtOffset), 0); }),
            1u);
  EXPECT_EQ(large, Pattern(3000).substr(900, 2100));
  reader->Close(0);
  writer->Close(0);
}

// ---- strace cross-check ----

// The workload of the child run under strace: n buffered reads of 100 bytes over a 64 KB file;
// the counter's platform calls are written to the file named by QVS_STRACE_OUT.
TEST_F(CDiskFileTest, StraceChildWorkload) {
  const char* out = std::getenv("QVS_STRACE_OUT");
  if (out == nullptr) GTEST_SKIP() << "run by StraceAgreesWithTheCounter only";
  const int n = std::atoi(std::getenv("QVS_STRACE_READS"));
  folder_.Write("w.dat", Pattern(65536));
  DiskFile f;
  ASSERT_EQ(f->IByPath(T("w.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsRead, fsShareReadWrite), 0);
  const double before = gZQIOCounts.all;
  char got[100];
  for (int i = 0; i < n; ++i) {
    const int32_t at = int32_t(i * 100 % 60000);  // every fill ends before the end of the file
    ASSERT_EQ(f->Seek(at, fsFromStart), at);
    int32_t length = 100;
    ASSERT_EQ(f->Read(got, &length), 0);
  }
  const double calls = gZQIOCounts.all - before;
  f->Close(0);
  std::ofstream(out) << int(calls);
}

int PreadCalls(const std::string& straceOutput) {
  std::ifstream in(straceOutput);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("pread64") == std::string::npos) continue;
    std::istringstream fields(line);
    double percent, seconds;
    long usecs, calls;
    if (fields >> percent >> seconds >> usecs >> calls) return int(calls);
  }
  return 0;
}

TEST_F(CDiskFileTest, StraceAgreesWithTheCounter) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
  }
  char self[4096];
  const ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(got, 0);
  self[got] = '\0';
  int counted[2] = {}, traced[2] = {};
  const int reads[2] = {10, 2000};
  for (int run = 0; run < 2; ++run) {
    const std::string counter = folder_.File("counter" + std::to_string(run));
    const std::string trace = folder_.File("trace" + std::to_string(run));
    // The child runs its one test whichever shard of the tests this process runs.
    const std::string command =
        "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX QVS_STRACE_OUT=" + counter +
        " QVS_STRACE_READS=" + std::to_string(reads[run]) + " ASAN_OPTIONS=detect_leaks=0 strace -f -c -e trace=pread64 -o " + trace + " " + self +
        " --gtest_filter=CDiskFileTest.StraceChildWorkload >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (run == 0 && (status != 0 || !folder_.Exists("trace0"))) {
      GTEST_SKIP() << "strace cannot trace here (status " << status << ")";
    }
    ASSERT_EQ(status, 0);
    std::ifstream(counter) >> counted[run];
    traced[run] = PreadCalls(trace);
  }
  // 2000 reads of 100 bytes walk three times through the first 60,000 bytes, filling the buffer
  // about 15 times a pass; no fill reaches the end of the file (where the platform layer asks
  // once more to see the end). The loader's own pread64 calls are the same in both runs, so the
  // differences must agree.
  EXPECT_EQ(counted[0], 1);
  EXPECT_GT(counted[1], 16);
  EXPECT_EQ(traced[1] - traced[0], counted[1] - counted[0]);
}

}  // namespace
