// The file layer's services to the base library's resource files: the existence check of a
// module file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/cffile.h"
#include "base/text/cwinresfile.h"
#include "base/text/zqreschain.h"
#include "filetest.h"

namespace {

class ZQResFileLayer : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    std::filesystem::create_directory(folder_.File("app"));
    setenv("QVSZEL_HOME", folder_.File("app").c_str(), 1);
  }
};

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
