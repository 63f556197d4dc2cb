/*
 * Checks how MakeOrgDir creates a directory in the fixed layout: the folders, the page files, the
 * seed keys and the exact bytes of an Index file. The result is read back by a separate Python
 * reader and compared with text built here. Further tests call MakeSeed directly and make folder
 * creation fail at chosen calls. On success MakeOrgDir leaves its descriptor in DefaultOD, which
 * the test has to delete.
 */
#include "postoffice/dir/odmake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "odstoretest.h"
#include "odtest.h"

namespace {

using odstoretest::ODStoreTest;

// A file that cannot be opened gives an empty string, so the size check in the caller catches it.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index outside the digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class ODMake : public ODStoreTest {};

TEST_F(ODMake, FixedLayoutFoldersFilesAndIndexBytes) {
  int32_t orgDir = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &orgDir), 0);
  ASSERT_NE(DefaultOD, nullptr);
  EXPECT_EQ(DefaultOD->charset, 1252);
  EXPECT_EQ(DefaultOD->cidIndex, nullptr);  // the new descriptor is closed
  EXPECT_EQ(DefaultOD->table, WinMatchTable);

  // Folder IDs in the order the folders were made: OrgDir, then per index its folder and PD0-2.
  const std::string seeds[9] = {"", "BOYC", "COST", "FISH", "HODG", "LARO", "MELE", "PEPP", "SCHM"};
  std::ostringstream want;
  int32_t id = orgDir + 1;
  const char* names[3] = {"NameIdx", "UserIdx", "CIDIdx"};
  for (int index = 0; index < 3; ++index) {
    const int32_t firstPD = id + 1;
    want << "index " << names[index] << " pages 9 version 2.7 charset 1252\n";
    for (int i = 0; i < 9; ++i) {
      std::string key;
      if (index == 2) {
        key = std::string(1, char(i)) + std::string(9, '\0');
      } else {
        key = seeds[i] + std::string(10 - seeds[i].size(), ' ');
      }
      // Nine pages fill three folders of three files: page 5 is in PD1 (5 / 3) as file 2 (5 % 3).
      want << "page " << i << " key " << Hex(key) << " volume 1 folder " << firstPD + i / 3
           << " file " << i % 3 << "\n";
    }
    for (int j = 0; j < 3; ++j) want << "folder PD" << j << " 0:0 1:0 2:0\n";
    // Each index uses four consecutive IDs, its own folder and PD0 to PD2.
    id += 4;
  }
  EXPECT_EQ(odtest::Python("orgdir_reader.py", "'" + Native("OrgDir") + "'"), want.str());

  const std::string index = Bytes(Native("OrgDir/NameIdx/Index"));
  ASSERT_EQ(index.size(), 106u + 9 * 22);
  // Little-endian fields: 0900 is 9 pages, cdcc2c40 the float 2.7 and e404 the charset 1252.
  EXPECT_EQ(Hex(index.substr(0, 8)), "0900cdcc2c40e404");
  EXPECT_EQ(index.substr(8, 98), std::string(98, '\0'));
  EXPECT_TRUE(Printed("BOYC       COST       FISH"));
  EXPECT_TRUE(Printed("         0          1          2"));
  delete DefaultOD;
  DefaultOD = nullptr;
}

TEST_F(ODMake, SeedsGoThroughTheCollationTableAndStopAtNine) {
  tOrgDir dir;
  SetODCharSet(&dir, 0);
  ODPageIndex table;
  // Eleven pages, so that indexes 9 and 10 used below both exist.
  table.pages.resize(11);
  MakeSeed(dir, &table, 2, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table.pages[9].lowKey), 10), "TIMB      ");
  MakeSeed(dir, &table, 1, 10);
  EXPECT_TRUE(Printed("MakeSeed cannot seed OrgDir"));
  // Index 3 has no list of seeds to run out of: its key starts with the page number.
  MakeSeed(dir, &table, 3, 10);
  EXPECT_EQ(table.pages[10].lowKey[0], 10);
}

TEST_F(ODMake, ModesAndFailingSteps) {
  EXPECT_EQ(MakeOrgDir(1, 1, "OrgDir", 0, 0, 0, 0, nullptr), 1011);
  // The balanced layout reads the old directory, which must be open.
  EXPECT_EQ(MakeOrgDir(1, 1, "OrgDir", 0, kODLayoutBalanced, 0, 0, nullptr), 1015);
  struct Row {
    int failAt;
    const char* step;
  };
  // The number is the count of folders made before the failure: the root first, then an index
  // folder, then its first page folder.
  const Row rows[] = {{0, "Create Root"}, {1, "Create IndexDir"}, {2, "Create PageDir"}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    filetest::gPrinted.clear();
    odstoretest::gMakeCalls = 0;
    odstoretest::gFailMakeAt = r.failAt;
    // A new name for each row, since the later rows get as far as making folders before they fail.
    const std::string name = "Dir" + std::to_string(n++);
    EXPECT_EQ(MakeOrgDir(1, 1, name.c_str(), 0, kODLayoutFixed, 0, 0, nullptr), 4112);
    EXPECT_TRUE(Printed(std::string("OrgDir I/O Error 4112 ") + r.step));
  }
  EXPECT_EQ(DefaultOD, nullptr);
}

}  // namespace
