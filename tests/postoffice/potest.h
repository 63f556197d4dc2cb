// Fixture of the post office's file tests: the report fixture (console and reports captured)
// plus a scratch folder mapped to drive T: through the INI file's [Drives] section, with the file
// layer's state forgotten before and after each test.
#pragma once

#include <string>

#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfile_testing.h"
#include "base/shell/zqshell.h"
#include "reporttest.h"

class PostOfficeTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    ini_ = home_.File("QVSZEL.INI");
    savedIni_ = gpInifile;
    gpInifile = ini_.c_str();
    home_.Write("QVSZEL.INI", "[Drives]\r\nT=" + home_.path() + "\r\n");
    ZQFileResetForTests();
  }
  void TearDown() override {
    ZQFileResetForTests();
    gpInifile = savedIni_;
    ReportTest::TearDown();
  }
  // The program's path of a name in the scratch folder ("T:\name").
  static std::string T(const std::string& name) { return "T:\\" + name; }
  // A new plain disk file object on T:\name (closed); null when it cannot be pointed there.
  static CFile* FileAt(const std::string& name) {
    CFile* file = CFile::NewDiskFile();
    if (file != nullptr && file->IByPath(T(name).c_str()) != 0) {
      CRoot::DisposeObject(file);
      return nullptr;
    }
    return file;
  }

  std::string ini_;
  const char* savedIni_ = nullptr;
};
