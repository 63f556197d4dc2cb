// Download blocks of privilege groups on the store's test post office with a directory: the
// All Users group's list applies to every user, another group's only to users whose entry lists
// it; a group without a list, a deleted group and an unknown number block nothing; the block is
// reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "messaging/rules/dlblock.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "base/format/zqconout.h"
#include "tests/printcapture.h"
#include "store/storepo.h"

namespace {

std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> out(1, uint8_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

uint32_t Code(const char* four) {
  return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 |
         uint32_t(uint8_t(four[2])) << 8 | uint8_t(four[3]);
}

// A group record whose block list is the text (none when null).
tGroupPrivs WithList(const char* text) {
  tGroupPrivs group;
  if (text == nullptr) return group;
  const int32_t count = int32_t(std::strlen(text));
  auto* block = static_cast<uint8_t*>(ZQNewPtr(uint32_t(4 + count)));
  std::memcpy(block, &count, 4);
  std::memcpy(block + 4, text, size_t(count));
  group.field1281[0] = 1;
  group.field1281[1] = 'x';
  group.longText = block;
  return group;
}

class DownloadBlocks : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    InitPrivGroups(10);
    savedAllUsers_ = prAllUsers;
    ASSERT_EQ(storepo::AddTestGroup("All Users", 1, WithList("*.exe\r*.bat")), 0);
    ASSERT_EQ(storepo::AddTestGroup("Writers", 2, WithList("TEXT:????")), 0);
    ASSERT_EQ(storepo::AddTestGroup("Plain", 3, WithList(nullptr)), 0);
    prAllUsers = 1;
  }
  void TearDown() override {
    prAllUsers = savedAllUsers_;
    FreePrivGroups();
    ODForgetForTests();
    StorePOTest::TearDown();
  }
  int32_t savedAllUsers_ = -1;
};

TEST_F(DownloadBlocks, GroupsOfTheUser) {
  struct Row {
    const char* name;
    const char* type;
    std::vector<int32_t> groups;
    int blocked;
  } const rows[] = {
      {"setup.EXE", "\0\0\0\0", {}, 1},        // All Users applies to everyone
      {"notes.txt", "TEXT", {}, 0},            // Writers' list only for its members
      {"notes.txt", "TEXT", {3, 2}, 1},
      {"notes.txt", "APPL", {2}, 0},
      {"run.bat", "\0\0\0\0", {3}, 1},
      {"notes.txt", "TEXT", {3, 9}, 0},        // no list, and a group that does not exist
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> list(256, 0);
    for (const int32_t n : rows[i].groups) ASSERT_EQ(AddPGtoPGList(list.data(), n, 100), 0);
    EXPECT_EQ(CheckBlockedDownload(P(rows[i].name).data(), Code(rows[i].type), Code("ttxt"),
                                   list.data()),
              rows[i].blocked);
  }
  EXPECT_EQ(CheckGroupDownloadList(P("a.exe").data(), 0, 0, 2), 0);
  EXPECT_EQ(CheckGroupDownloadList(P("a.exe").data(), 0, 0, 1), 1);
  EXPECT_EQ(CheckGroupDownloadList(P("a.exe").data(), 0, 0, 77), 0);
  EXPECT_EQ(CheckGroupDownloadList(P("a.exe").data(), 0, 0, -1), 0);
}

TEST_F(DownloadBlocks, TheBlockIsReported) {
  printcapture::gPrinted.clear();
  gPrintfHook = printcapture::Capture;
  EXPECT_EQ(CheckBlockedDownload(P("tool.exe").data(), 0, 0, nullptr), 1);
  gPrintfHook = nullptr;
  EXPECT_NE(printcapture::gPrinted.find("Download of file 'tool.exe' blocked by Group 'All Users"),
            std::string::npos)
      << printcapture::gPrinted;
}

}  // namespace
