// Loading whole files into blocks and handles, with the cap.
#include "zqfile/fork/zqloadfile.h"

#include <gtest/gtest.h>

#include <string>

#include "base/mem/zqmem.h"
#include "filetest.h"
#include "pstrings.h"

namespace {

using filetest::FileTest;

// Each test writes files into folder_, loads them through CFile objects from FileAt, and compares
// the bytes that come back.
class ZQLoadFileTest : public FileTest {
 protected:
  // The returned object is not open, and the caller must Dispose it. The file need not exist yet:
  // "other.txt" is never written.
  CFile* FileAt(const std::string& name) {
    CFile* f = CFile::NewDiskFile();
    EXPECT_EQ(f->IByPath(T(name).c_str()), fsNoErr);
    return f;
  }
};

struct CapRow {
  size_t fileSize;
  int32_t cap;
  size_t loaded;
};

const CapRow kCapRows[] = {
    {12000, 10000, 9999},  // longer than the cap: cap - 1 bytes
    {10000, 10000, 10000}, // exactly the cap: whole
    {5, 10000, 5},
    {0, 10000, 0},
};

TEST_F(ZQLoadFileTest, PtrStopsAtTheCap) {
  for (size_t i = 0; i < std::size(kCapRows); ++i) {
    SCOPED_TRACE(i);
    std::string bytes(kCapRows[i].fileSize, '\0');
    // The letters hold no zero byte, so reading the block as a C string below measures the loaded
    // length: 12000 bytes under a cap of 10000 must read back as 9999.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = char('a' + k % 26);
    folder_.Write("f.txt", bytes);
    CFile* f = FileAt("f.txt");
    char* block = static_cast<char*>(ZQNewPtr(4));  // freed by the load
    EXPECT_EQ(LoadFileIntoPtr(f, &block, kCapRows[i].cap, 1), fsNoErr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block), bytes.substr(0, kCapRows[i].loaded));
    EXPECT_EQ(f->IsOpen(), 0);
    ZQDisposePtr(&block);
    f->Dispose();
  }
}

TEST_F(ZQLoadFileTest, StringByNameRelativeToAParentOrSearched) {
  folder_.Write("settings.txt", std::string(12000, 's'));
  // Serves only to place the names looked up below, so "settings.txt" is found beside it.
  CFile* parent = FileAt("other.txt");
  char* text = nullptr;
  EXPECT_EQ(LoadFileIntoString(&text, PStr("settings.txt").p(), PStr("").p(), parent, 1),
            fsNoErr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).size(), 9999u);
  EXPECT_EQ(LoadFileIntoString(&text, PStr("missing.txt").p(), PStr("").p(), parent, 1),
            fsErrNotFound);
  // A failed load must leave null here, not the pointer from the load before.
  EXPECT_EQ(text, nullptr);
  parent->Dispose();
}

TEST_F(ZQLoadFileTest, HandleIsSizedToWhatWasRead) {
  folder_.Write("h.txt", "abc");
  CFile* f = FileAt("h.txt");
  // Starts larger than the file, so the load has to shrink it from 100 bytes to 3.
  ZQHandle h = ZQNewHandle(100);
  EXPECT_EQ(LoadFileIntoHandle(f, h, 10000, 0), fsNoErr);
  EXPECT_EQ(Bytes(h), "abc");
  EXPECT_EQ(LoadFileIntoHandle(f, h, 10000, 1), fsNoErr);
  // With 1 as the last argument a zero byte follows the contents and counts in the size; the
  // explicit 4 keeps it in the expected string.
  EXPECT_EQ(Bytes(h), std::string("abc\0", 4));
  folder_.Write("h.txt", "");
  EXPECT_EQ(LoadFileIntoHandle(f, h, 10000, 1), fsNoErr);
  // An empty file still gets its terminator, so the size is 1, not 0.
  EXPECT_EQ(Bytes(h), std::string(1, '\0'));
  ZQDispose(&h);
  f->Dispose();
}

}  // namespace
