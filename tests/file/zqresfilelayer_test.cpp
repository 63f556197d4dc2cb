// The file layer's services to the base library's resource files: the search that OpenRezFile
// goes through, and the existence check of a module file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZQFile/src/cdfile.h"
#include "ZQFile/src/cffile.h"
#include "base/fakeresfile.h"
#include "base/text/cwinresfile.h"
#include "base/text/zqreschain.h"
#include "filetest.h"

namespace {

// A resource file that takes any file object it is given and remembers its path; fails on files
// whose name holds "bad".
class TakingResFile : public FakeResFile {
 public:
  static inline std::string lastPath;
  static inline int made = 0;
  static inline int disposed = 0;
  TakingResFile() { ++made; }
  ~TakingResFile() override {
    ++disposed;
    if (file_ != nullptr) file_->Dispose();
  }
  int16_t IByFile(CFile** file, int readOnly) override {
    char path[256];
    (*file)->GetPath(path, 255);
    lastPath = path;
    if (readOnly != 1 || lastPath.find("bad") != std::string::npos) return 4702;
    file_ = *file;
    *file = nullptr;
    return 0;
  }

 private:
  CFile* file_ = nullptr;
};

class ZQResFileLayer : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    std::filesystem::create_directory(folder_.File("app"));
    setenv("QVSZEL_HOME", folder_.File("app").c_str(), 1);
    TakingResFile::made = TakingResFile::disposed = 0;
    ZQSetRezFileFactory([]() -> CResFile* { return new TakingResFile; });
  }
  void TearDown() override {
    ZQSetRezFileFactory(nullptr);
    FileTest::TearDown();
  }
};

// OpenRezFile finds its file through the special folders (the program folder here) and hands it
// to the resource-fork reader; a missing file or one the reader refuses gives nothing, and what
// was made is disposed.
TEST_F(ZQResFileLayer, OpenRezFileSearchesAndHandsTheFileOver) {
  folder_.Write("app/lang.rsrc", "x");
  folder_.Write("app/bad.rsrc", "x");
  CResFile* res = OpenRezFile("lang.rsrc");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(TakingResFile::lastPath, T("app\\lang.rsrc"));
  CRoot::DisposeObject(res);
  EXPECT_EQ(OpenRezFile("missing.rsrc"), nullptr);
  EXPECT_EQ(OpenRezFile("bad.rsrc"), nullptr);
  EXPECT_EQ(TakingResFile::made, 2);
  EXPECT_EQ(TakingResFile::disposed, 2);
  ZQSetRezFileFactory(nullptr);  // no resource-fork reader: nothing opens
  EXPECT_EQ(OpenRezFile("lang.rsrc"), nullptr);
}

// A module file that does not exist answers 4105; one that exists cannot be loaded as a module
// here (4111). The caller keeps its file object either way.
TEST_F(ZQResFileLayer, ModuleFileMustExist) {
  folder_.Write("app/module.bin", "x");
  CWinResFile res;
  for (const auto& [name, expected] :
       {std::pair<const char*, int16_t>{"module.bin", kResErrCannotOpen}, {"gone.bin", kResErrFileNotFound}}) {
    SCOPED_TRACE(name);
    CFile* file = NewDiskFile();
    ASSERT_EQ(file->IByPath(T(std::string("app\\") + name).c_str()), 0);
    CFile* kept = file;
    EXPECT_EQ(res.IByFile(&file, 1), expected);
    EXPECT_EQ(file, kept);
    file->Dispose();
  }
}

}  // namespace
