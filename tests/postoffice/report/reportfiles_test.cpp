/*
 * Checks that CreateServerTextFile makes Stats.TXT when it is missing and that a second call also
 * returns 0 but keeps the content.
 */
#include "postoffice/report/reportfiles.h"

#include <memory>

#include "zqfile/file/cdfile.h"
#include "zqfile/filetest.h"

namespace {

using ServerTextFile = filetest::FileTest;

TEST_F(ServerTextFile, CreatedOnceThenLeftAlone) {
  std::unique_ptr<CFile> file(NewDiskFile());
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->IByPath(T("Stats.TXT").c_str()), 0);
  EXPECT_EQ(CreateServerTextFile(file.get()), 0);
  ASSERT_TRUE(folder_.Exists("Stats.TXT"));
  // New content makes a second creation or truncation visible.
  folder_.Write("Stats.TXT", "kept");
  EXPECT_EQ(CreateServerTextFile(file.get()), 0);  // an existing file is left as it is
  EXPECT_EQ(folder_.Read("Stats.TXT"), "kept");
}

}  // namespace
