/*
 * Checks the lookup between file name extensions and the creator and file type codes, in both
 * directions. The fixture installs a fake resource file whose list 10 holds the mapping items, and
 * two tables of names are run against it. Each row goes through the C string and the Pascal string
 * overloads, which must agree. The last test does without the fixture and shows the answers when
 * no mapping is present.
 */
#include "base/resource/zqresfiletype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakeresfile.h"

namespace {

class ZQResFileType : public ::testing::Test {
 protected:
  void SetUp() override {
    map_ = new FakeResFile;
    // An item reads as extension, "=", four characters of creator and four of file type, so its
    // length is the extension's plus 9: "gz=Gzip.gz " is 2 + 9 = 11. The trailing space belongs to
    // the type. Order counts, since "txt" and "c" share the type TEXT.
    map_->AddList(10, {
                          "bad=item",           // not one of the four forms: ignored
                          "txt=ttxtTEXT",       // 12 characters, "=" at 4
                          "c=CWIETEXT",         // 10, "=" at 2
                          "jpeg=JVWRJPEG",      // 13, "=" at 5
                          "html=MOSSTEXTextra",  // too long for any form, also when cut to 15
                          "gz=Gzip.gz ",        // 11, "=" at 3
                      });
    gpResMem = map_;
  }
  void TearDown() override { CRoot::DisposeObject(map_); }
  ChainSlots slots_;
  FakeResFile* map_ = nullptr;
};

struct TypeRow {
  const char* name;
  int found;
  ResType creator;
  ResType fileType;
};

constexpr ResType kMdos = 0x6D646F73;

// The dot is part of the match: "a.xtxt" ends in "txt" but has no dot right before it, so it is
// not found. A failed lookup still sets the creator to kMdos and the type to 0.
const TypeRow kTypeRows[] = {
    {"README.TXT", 1, ZQFourCC("ttxt"), ZQFourCC("TEXT")},  // upper-case name, lower-case item
    {"notes.txt", 1, ZQFourCC("ttxt"), ZQFourCC("TEXT")},
    {"a.tXt", 1, ZQFourCC("ttxt"), ZQFourCC("TEXT")},
    {".txt", 1, ZQFourCC("ttxt"), ZQFourCC("TEXT")},
    {"main.c", 1, ZQFourCC("CWIE"), ZQFourCC("TEXT")},
    {"photo.JPEG", 1, ZQFourCC("JVWR"), ZQFourCC("JPEG")},
    {"x.gz", 1, ZQFourCC("Gzip"), ZQFourCC(".gz ")},
    {"txt", 0, kMdos, 0},  // no dot before the extension
    {"a.xtxt", 0, kMdos, 0},
    {"page.html", 0, kMdos, 0},
    {"noext", 0, kMdos, 0},
    {"", 0, kMdos, 0},
};

TEST_F(ZQResFileType, CreatorAndFileTypeOfAName) {
  for (size_t i = 0; i < std::size(kTypeRows); ++i) {
    SCOPED_TRACE(i);
    const TypeRow& r = kTypeRows[i];
    // Preset to a value that no row expects, so an output left unwritten shows up.
    ResType creator = 1;
    ResType fileType = 1;
    EXPECT_EQ(ZQGetCreatorAndFileType(r.name, &creator, &fileType), r.found);
    EXPECT_EQ(creator, r.creator);
    EXPECT_EQ(fileType, r.fileType);
    Str255 p;
    p[0] = uint8_t(std::strlen(r.name));
    std::memcpy(p + 1, r.name, p[0]);
    creator = fileType = 1;
    // The cast selects the Pascal overload, which takes its length from p[0]; p has no terminator.
    EXPECT_EQ(ZQGetCreatorAndFileType(static_cast<ConstStringPtr>(p), &creator, &fileType), r.found);
    EXPECT_EQ(creator, r.creator);
    EXPECT_EQ(fileType, r.fileType);
  }
}

struct SuffixRow {
  const char* name;
  int16_t maxLen;
  ResType fileType;
  int found;
  const char* result;
};

// "abcdef" with ".txt" would be 10 characters, so a limit of 8 leaves ".t". At a limit of 6
// nothing is added, yet the result is still 1: it reports that the type was found, not that the
// suffix fits.
const SuffixRow kSuffixRows[] = {
    {"report", 255, ZQFourCC("TEXT"), 1, "report.txt"},  // the first item with that type
    {"photo", 255, ZQFourCC("JPEG"), 1, "photo.jpeg"},
    {"abcdef", 8, ZQFourCC("TEXT"), 1, "abcdef.t"},  // cut at maxLen
    {"abcdef", 6, ZQFourCC("TEXT"), 1, "abcdef"},
    {"x", 255, ZQFourCC("ZZZZ"), 0, "x"},
};

TEST_F(ZQResFileType, AppendSuffixOfAFileType) {
  for (size_t i = 0; i < std::size(kSuffixRows); ++i) {
    SCOPED_TRACE(i);
    const SuffixRow& r = kSuffixRows[i];
    // Room for the largest maxLen, 255, and the terminator, which maxLen does not count.
    char c[256];
    std::strcpy(c, r.name);
    EXPECT_EQ(ZQAppendFileSuffix(c, r.maxLen, r.fileType), r.found);
    EXPECT_STREQ(c, r.result);
    Str255 p;
    p[0] = uint8_t(std::strlen(r.name));
    std::memcpy(p + 1, r.name, p[0]);
    EXPECT_EQ(ZQAppendFileSuffix(p, r.maxLen, r.fileType), r.found);
    // Read back through p[0], so the overload must have updated the length byte as well as the
    // characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), r.result);
  }
}

// A plain TEST, so the fake map is not installed. Lookups then give the same defaults as an
// unknown extension, and the name stays as it was.
TEST(ZQResFileTypeProgram, TheProgramHasNoExtensionMap) {
  ResType creator = 1;
  ResType fileType = 1;
  EXPECT_EQ(ZQGetCreatorAndFileType("a.txt", &creator, &fileType), 0);
  EXPECT_EQ(creator, ZQFourCC("mdos"));
  EXPECT_EQ(fileType, 0u);
  char name[32] = "a";
  EXPECT_EQ(ZQAppendFileSuffix(name, 31, ZQFourCC("TEXT")), 0);
  EXPECT_STREQ(name, "a");
}

}  // namespace
