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
};

TEST_F(ZQWholeFileTest, ReplacesKeepingModeAndResourceFork) {
  folder_.Write("doc.dat", "old contents");
  chmod(folder_.File("doc.dat").c_str(), 0600);
  CFile* fork = FileAt("doc.dat");
  fork->SetFork(fsResourceFork);
  ASSERT_EQ(fork->Create(), fsNoErr);
  ASSERT_EQ(fork->Open(fsReadWrite, fsShareNone), fsNoErr);
  ASSERT_EQ(fork->Write("fork", 4), fsNoErr);
  fork->Close(0);
  folder_.Write("doc.dat.$RZ", "left by a crash");

  CFile* f = FileAt("doc.dat");
  EXPECT_EQ(ZQReplaceFileContents(f, "new", 3), fsNoErr);
  EXPECT_EQ(folder_.Read("doc.dat"), "new");
  EXPECT_FALSE(folder_.Exists("doc.dat.$RZ"));
  struct stat st;
  ASSERT_EQ(stat(folder_.File("doc.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(fork->Open(fsRead, fsShareRead), fsNoErr);
  char buffer[8] = {};
  int32_t n = 8;
  fork->Read(buffer, &n);
  EXPECT_EQ(std::string(buffer, size_t(n)), "fork");
  fork->Close(0);
  fork->Dispose();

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

}  // namespace
