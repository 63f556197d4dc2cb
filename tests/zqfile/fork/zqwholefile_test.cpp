// Whole-file rewrites: the new contents replace the old in one rename; the file keeps its
// permission bits and its resource fork; no temporary file stays; a process killed at each step
// leaves the old or the new contents.
#include "zqfile/fork/zqwholefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zqfile/fork/zqwholefile_testing.h"
#include "filetest.h"
#include "killsteps.h"

namespace {

using filetest::FileTest;

class ZQWholeFileTest : public FileTest {
 protected:
  void TearDown() override {
    gZQFileWriteStepHook = nullptr;
    FileTest::TearDown();
  }
  CFile* FileAt(const std::string& name) {
    CFile* f = CFile::NewDiskFile();
    EXPECT_EQ(f->IByPath(T(name).c_str()), fsNoErr);
    return f;
  }
  // The file's resource fork made to hold "fork", and what it holds.
  void GiveFork(const std::string& name) {
    CFile* fork = FileAt(name);
    fork->SetFork(fsResourceFork);
    EXPECT_EQ(fork->Create(), fsNoErr);
    EXPECT_EQ(fork->Open(fsReadWrite, fsShareNone), fsNoErr);
    EXPECT_EQ(fork->Write("fork", 4), fsNoErr);
    fork->Close(0);
    fork->Dispose();
  }
  std::string ForkOf(const std::string& name) {
    CFile* fork = FileAt(name);
    fork->SetFork(fsResourceFork);
    char buffer[8] = {};
    int32_t n = 8;
    if (fork->Open(fsRead, fsShareRead) == fsNoErr) {
      fork->Read(buffer, &n);
      fork->Close(0);
    } else {
      n = 0;
    }
    fork->Dispose();
    return std::string(buffer, size_t(n));
  }
};

TEST_F(ZQWholeFileTest, ReplacesKeepingModeAndResourceFork) {
  folder_.Write("doc.dat", "old contents");
  chmod(folder_.File("doc.dat").c_str(), 0600);
  GiveFork("doc.dat");
  folder_.Write("doc.dat.$RZ", "left by a crash");

  CFile* f = FileAt("doc.dat");
  EXPECT_EQ(ZQReplaceFileContents(f, "new", 3), fsNoErr);
  EXPECT_EQ(folder_.Read("doc.dat"), "new");
  EXPECT_FALSE(folder_.Exists("doc.dat.$RZ"));
  struct stat st;
  ASSERT_EQ(stat(folder_.File("doc.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ForkOf("doc.dat"), "fork");

  // An open file is not replaced.
  ASSERT_EQ(f->Open(fsRead, fsShareRead), fsNoErr);
  EXPECT_EQ(ZQReplaceFileContents(f, "x", 1), fsErrAlreadyOpen);
  f->Close(0);
  CFile* other = FileAt("doc.dat");
  ASSERT_EQ(other->Open(fsRead, fsShareReadWrite), fsNoErr);
  EXPECT_NE(ZQReplaceFileContents(f, "x", 1), fsNoErr);
  EXPECT_EQ(folder_.Read("doc.dat"), "new");
  EXPECT_FALSE(folder_.Exists("doc.dat.$RZ"));
  other->Close(0);
  other->Dispose();
  f->Dispose();
}

TEST_F(ZQWholeFileTest, KilledAtEachStepLeavesOldOrNew) {
  const std::string oldBytes(100000, 'o');
  const std::string newBytes(150000, 'n');
  killsteps::KillAtEachWriteStep(
      [&] { folder_.Write("w.dat", oldBytes); },
      [&] {
        CFile* f = FileAt("w.dat");
        return int(ZQReplaceFileContents(f, newBytes.data(), uint32_t(newBytes.size())));
      },
      [&](bool finished) {
        const std::string now = folder_.Read("w.dat");
        EXPECT_TRUE(now == oldBytes || now == newBytes);
        EXPECT_EQ(now == newBytes, finished);
      });
}

// A file rewritten keeping its spare: the temporary file holds the old contents after each
// rewrite and the next one writes over it, so that the two names only swap their files (inodes):
// nothing is made or freed. The file keeps its mode and resource fork; the spare goes on request.
TEST_F(ZQWholeFileTest, ASpareIsKeptAndWrittenOverSoTheFilesOnlySwap) {
  folder_.Write("p.dat", "first");
  chmod(folder_.File("p.dat").c_str(), 0640);
  GiveFork("p.dat");
  const auto inode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(stat(folder_.File(name).c_str(), &st), 0) << name;
    return st.st_ino;
  };
  CFile* f = FileAt("p.dat");
  const ino_t first = inode("p.dat");
  ASSERT_EQ(ZQReplaceFileContentsKeepingSpare(f, "second, longer", 14), fsNoErr);
  EXPECT_EQ(folder_.Read("p.dat"), "second, longer");
  EXPECT_EQ(folder_.Read("p.dat.$RZ"), "first");
  EXPECT_EQ(inode("p.dat.$RZ"), first);
  const ino_t second = inode("p.dat");
  for (const char* text : {"3rd", "fourth"}) {
    const std::string before = folder_.Read("p.dat");
    ASSERT_EQ(ZQReplaceFileContentsKeepingSpare(f, text, uint32_t(std::string(text).size())), fsNoErr);
    EXPECT_EQ(folder_.Read("p.dat"), text);
    EXPECT_EQ(folder_.Read("p.dat.$RZ"), before);
  }
  // Two swaps: each name holds its own file again.
  EXPECT_EQ(inode("p.dat"), second);
  EXPECT_EQ(inode("p.dat.$RZ"), first);
  struct stat st {};
  ASSERT_EQ(stat(folder_.File("p.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ForkOf("p.dat"), "fork");
  EXPECT_EQ(ZQDeleteReplaceSpare(f), fsNoErr);
  EXPECT_FALSE(folder_.Exists("p.dat.$RZ"));
  EXPECT_EQ(folder_.Read("p.dat"), "fourth");
  f->Dispose();
}

TEST_F(ZQWholeFileTest, KilledAtEachStepOfARewriteOverTheSpareLeavesOldOrNew) {
  const std::string oldBytes(100000, 'o');
  const std::string newBytes(150000, 'n');
  killsteps::KillAtEachWriteStep(
      [&] {
        folder_.Write("s.dat", oldBytes);
        folder_.Write("s.dat.$RZ", std::string(120000, 's'));
      },
      [&] {
        CFile* f = FileAt("s.dat");
        return int(ZQReplaceFileContentsKeepingSpare(f, newBytes.data(), uint32_t(newBytes.size())));
      },
      [&](bool finished) {
        const std::string now = folder_.Read("s.dat");
        EXPECT_TRUE(now == oldBytes || now == newBytes);
        EXPECT_EQ(now == newBytes, finished);
      });
}

}  // namespace
