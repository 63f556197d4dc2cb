/*
 * Checks the texts that the program's own strings hold and how they are fetched: by list and item,
 * by error code, and by plain string id into a buffer or a new handle. The list and cut tables run
 * their rows through the length-prefixed and the NUL-terminated forms, so the two have to agree on
 * text and found flag. Several buffers are filled with junk first, because a lookup that finds
 * nothing must still leave an empty string. The last test follows the lookup from the shell's
 * side.
 */
#include "base/text/zqresource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem/zqmem.h"
#include "base/shell/zqshell.h"

#include "pstrings.h"

namespace {

// List and item make one string id, list x 16 + item - 1: {161, 3} is 2576 + 2 = 2578, the id used
// in kSingleRows. Items past the 16th therefore run on into the ids of later lists.
struct ListRow {
  int16_t list;
  int16_t item;
  const char* text;  // "" when there is no such string
};

// Texts as the program's strings must hold them.
const ListRow kListRows[] = {
    {161, 3, "QVSZEL.INI"},
    {161, 4, "QVSZEL.LOG"},
    {161, 7, ""},  // the language file: absent from the program
    {161, 0, ""},  // item 0 reaches string 2575, which does not exist
    {161, 5, ""},
    {410, 5, "object does not exist"},
    {410, 25, "internal program error or bad arguments)"},
    {470, 2, "The file is corrupt or is not a Orvanta settings document."},
    {999, 1, "Ctrl+"},
    {999, 3, "Shift+"},
    {999, 5, "Option+"},
    {10, 1, ""},  // the extension map is empty
    {1001, 1, "Server/Client version mismatch"},
    {1001, 111, "Saved password not allowed"},
    {1001, 63, ""},
    {1001, 310, "Line busy"},  // list 1001 runs on into list 1020: string 16325 is 1020 item 6
    {1020, 37, "Host is not a Orvanta Server."},
    {1050, 44, "Volume is locked by a hardware  setting \r"},
    {1050, 58, "External file system\rfilesys id is nonzero\rpath ref number > 1024"},
    {1050, 127, "Internal file system error"},
    {1070, 3, "Timeout: Server has stopped sending"},
    {9999, 1, ""},  // string id beyond the table's range
    {-3, 1, ""},
};

TEST(ZQResStrings, ListItemsOfTheProgram) {
  for (size_t i = 0; i < std::size(kListRows); ++i) {
    SCOPED_TRACE(i);
    const ListRow& r = kListRows[i];
    Str255 p;
    // A length of 7 left in place would read as a seven-character text, so the empty rows prove
    // that p is written.
    p[0] = 7;
    ZQGetIndString(p, r.list, r.item);
    EXPECT_EQ(P(p), r.text);

    char c[256] = "junk";
    ZQGetIndString(c, r.list, r.item);
    EXPECT_STREQ(c, r.text);

    Str255 p4;
    // An empty text comes with 0 here, unlike in a resource-fork list, where an empty item counts
    // as found.
    EXPECT_EQ(ZQGetIndString(p4, r.list, r.item, 255), r.text[0] != '\0' ? 1 : 0);
    EXPECT_EQ(P(p4), r.text);
    char c4[256];
    EXPECT_EQ(ZQGetIndString(c4, r.list, r.item, 255, 20000), r.text[0] != '\0' ? 1 : 0);
    EXPECT_STREQ(c4, r.text);
  }
}

// The last two digits of a code are the item and the digits before them select the list: 4125 is
// item 25 of list 410, 4702 is item 2 of list 470.
struct ErrorRow {
  int code;
  const char* text;
};

const ErrorRow kErrorRows[] = {
    {4101, "read error"},
    {4102, "write error (disk full?)"},
    {4103, "buffer overflow"},
    {4104, "object is not open"},
    {4105, "object does not exist"},
    {4106, "object already exists"},
    {4107, "end of data encountered"},
    {4108, "insufficient memory"},
    {4109, "cancelled by user"},
    {4110, "not implemented"},
    {4111, "cannot open object"},
    {4112, "cannot create object"},
    {4113, "error during operation"},
    {4114, "resource fork not supported"},
    {4115, "object is already open"},
    {4116, "operation crosses volumes"},
    {4117, "access denied"},
    {4118, "invalid data"},
    {4119, "specified volume does not exist"},
    {4120, "object is not a valid directory"},
    {4121, "program or system limit exceeded"},
    {4122, "that type of volume is not supported"},
    {4123, "volume file information is READ-ONLY"},
    {4124, "system file information is READ-ONLY"},
    {4125, "internal program error or bad arguments)"},
    {4126, "network file system error"},
    {4127, "cannot load/run program"},
    {4128, "seek failed"},
    {4129, "path is not mirrored"},
    {4701, "No memory left for operation."},
    {4702, "The file is corrupt or is not a Orvanta settings document."},
    {4703, "Memory has become corrupt."},
    {4704, "The resource is too large."},
    {4705, "The resource could not be found."},
    {4100, ""},  // item 0 of list 410
    {4130, ""},
    {4706, ""},
    {4801, ""},  // the memory errors have no texts
    {4802, ""},
    {0, ""},
};

TEST(ZQResStrings, ErrorTextsOfTheLibrary) {
  for (size_t i = 0; i < std::size(kErrorRows); ++i) {
    SCOPED_TRACE(kErrorRows[i].code);
    Str255 text;
    ZQErrorToString(kErrorRows[i].code, text);
    EXPECT_EQ(P(text), kErrorRows[i].text);
  }
}

// found is 1 as soon as one character is left, so it does not tell a cut text from a whole one:
// maxLen 21 leaves 20 of the 21 characters and still gives 1.
struct CutRow {
  int16_t maxLen;
  int found;
  const char* text;
};

// List 410 item 5 is "object does not exist" (21 characters); the program's strings answer at
// most maxLen - 1 characters.
const CutRow kCutRows[] = {
    {255, 1, "object does not exist"},
    {300, 1, "object does not exist"},  // above 255 counts as 255
    {22, 1, "object does not exist"},
    {21, 1, "object does not exis"},
    {10, 1, "object do"},
    {2, 1, "o"},
    {1, 0, ""},  // cut to nothing: not found
    {0, 0, ""},
    {-4, 0, ""},
};

TEST(ZQResStrings, ALongerStringIsCut) {
  for (size_t i = 0; i < std::size(kCutRows); ++i) {
    SCOPED_TRACE(i);
    const CutRow& r = kCutRows[i];
    Str255 p;
    EXPECT_EQ(ZQGetIndString(p, 410, 5, r.maxLen), r.found);
    EXPECT_EQ(P(p), r.text);
    char c[256];
    std::memset(c, 'x', sizeof c);
    EXPECT_EQ(ZQGetIndString(c, 410, 5, r.maxLen), r.found);
    EXPECT_STREQ(c, r.text);
  }
}

TEST(ZQResStrings, CharsetsWithoutTranslationGiveTheStoredBytes) {
  for (uint16_t charset : {uint16_t(1252), uint16_t(20000)}) {
    SCOPED_TRACE(charset);
    Str255 p;
    EXPECT_EQ(ZQGetIndString(p, 1050, 58, 255, charset), 1);
    EXPECT_EQ(P(p), "External file system\rfilesys id is nonzero\rpath ref number > 1024");
  }
}

// The id is 32 bits wide, so 70000 arrives as it is and has to be refused rather than wrapped to
// 4464. Of capacity 11 nine characters are used; capacity 2 leaves none, which counts as not
// found.
struct SingleRow {
  int32_t id;
  int32_t capacity;
  int found;
  const char* text;
};

// String 2578 is "QVSZEL.INI" (10 characters); a single string gets at most capacity - 2.
const SingleRow kSingleRows[] = {
    {2578, 256, 1, "QVSZEL.INI"},
    {2578, 12, 1, "QVSZEL.INI"},
    {2578, 11, 1, "QVSZEL.IN"},
    {2578, 3, 1, "Q"},
    {2578, 2, 0, ""},
    {2579, 256, 1, "QVSZEL.LOG"},
    {2582, 256, 0, ""},
    {7524, 256, 1, "The resource could not be found."},
    {70000, 256, 0, ""},
    {-1, 256, 0, ""},
};

TEST(ZQResStrings, SingleStrings) {
  for (size_t i = 0; i < std::size(kSingleRows); ++i) {
    SCOPED_TRACE(i);
    const SingleRow& r = kSingleRows[i];
    char c[300];
    std::memset(c, 'x', sizeof c);
    EXPECT_EQ(ZQGetSingleString(c, r.id, r.capacity), r.found);
    EXPECT_STREQ(c, r.text);
    // Filled again so that the charset form cannot pass on the text the first call left.
    std::memset(c, 'x', sizeof c);
    EXPECT_EQ(ZQGetSingleString(c, r.id, r.capacity, 20000), r.found);
    EXPECT_STREQ(c, r.text);
  }
  // With capacity 0 there is no room even for a terminator, so nothing may be written.
  char untouched = 'x';
  EXPECT_EQ(ZQGetSingleString(&untouched, 2578, 0), 0);
  EXPECT_EQ(untouched, 'x');
}

TEST(ZQResStrings, SingleStringAsHandle) {
  int32_t live = gAllocationCount;
  ZQHandle h = ZQGetSingleString(2578, 1252);
  ASSERT_NE(h, 0u);
  // Ten characters and the terminator, which lets the locked block be read as a C string.
  EXPECT_EQ(ZQGetHandleSize(h), 11u);
  const char* text = static_cast<const char*>(ZQLock(h, nullptr));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "QVSZEL.INI");
  ZQUnLock(h, 0);
  ZQDispose(&h);
  EXPECT_EQ(gAllocationCount, live);

  EXPECT_EQ(ZQGetSingleString(2582, 1252), 0u);
  EXPECT_EQ(gAllocationCount, live);  // a missing string leaves no handle behind
}

TEST(ZQResStrings, TheShellFindsItsIniNameInTheResources) {
  // The expected name is the text of list 161 item 3, so that string and this test have to change
  // together.
  InitIniPath(nullptr);
  ASSERT_NE(gpInifile, nullptr);
  EXPECT_STREQ(gpInifile, "QVSZEL.INI");
}

}  // namespace
