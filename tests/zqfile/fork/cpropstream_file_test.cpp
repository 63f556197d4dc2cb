// Property streams saved to and loaded from files.
#include <gtest/gtest.h>

#include <string>

#include "zqfile/file/cffile.h"
#include "base/props/cpropstream.h"
#include "filetest.h"
#include "pstrings.h"

namespace {

using filetest::FileTest;

// Saves a property stream through a CFile, compares the file with the used part of the stream's
// handle, loads it into a second stream, and checks that a failed load leaves that stream as it
// was.
class CPropertyStreamFileTest : public FileTest {};

TEST_F(CPropertyStreamFileTest, WrittenStreamLoadsBackEqual) {
  CPropertyStream out;
  out.WriteProperty(20, "payload", 7, kPropTypeBytes);
  out.WriteEnd();
  // Older content makes sure the save replaces a file that already exists.
  folder_.Write("props.bin", "old");
  CFile* f = CFile::NewDiskFile();
  ASSERT_EQ(f->IByPath(T("props.bin").c_str()), fsNoErr);
  ASSERT_EQ(out.WriteToFile(f), 0);
  EXPECT_EQ(folder_.Read("props.bin"), Bytes(out.Handle()).substr(0, out.UsedLength()));
  CPropertyStream in;
  ASSERT_EQ(in.LoadFromFile(f), 0);
  EXPECT_EQ(in.Equal(out), 1);
  EXPECT_EQ(f->IsOpen(), 0);
  f->Dispose();

  CFile* missing = CFile::NewDiskFile();
  ASSERT_EQ(missing->IByPath(T("none.bin").c_str()), fsNoErr);
  EXPECT_EQ(in.LoadFromFile(missing), fsErrNotFound);
  EXPECT_EQ(in.Equal(out), 1);  // unchanged
  missing->Dispose();
}

}  // namespace
