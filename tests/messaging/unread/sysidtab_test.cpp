// The SysID table and its file "SysIDTab": the bytes written for a table are those the layout
// gives (written out here byte by byte), short, damaged and older files are read as far as they
// hold, the table finds, raises, frees and adds conferences, runs out of places and gets new ones,
// the audit frees conferences whose folder is gone, and a kill at each step of a write leaves
// the old file or the new one, which loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/unread/sysidtab.h"
#include "poadmin/audit/storeaudit.h"
#include "killedwrite.h"
#include "testfolder.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

// One stored record as the layout gives it: volume (16 bits), directory ID, UID, four zeros.
std::string Rec(int volume, uint32_t dirID, uint32_t uid) {
  std::string s = Bytes({volume & 0xFF, (volume >> 8) & 0xFF});
  for (uint32_t v : {dirID, uid}) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  }
  return s + std::string(4, '\0');
}

std::string Header(uint32_t count) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((count >> (8 * i)) & 0xFF));
  s += std::string(4, '\0') + "ISYS" + std::string(20, '\0');
  return s;
}

std::string Encoded(const std::vector<tSysIDRec>& table) {
  const std::vector<uint8_t> bytes = SysIDEncode(table);
  return std::string(bytes.begin(), bytes.end());
}

class SysIDTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SysIDResetForTests();
    gSysIDStepHook = nullptr;
    gSysIDFolderExists = nullptr;
  }
  std::string Path() const { return folder_.File("SysIDTab"); }
  void Load(const std::string& bytes) {
    folder_.Write("SysIDTab", bytes);
    ASSERT_EQ(RWSysIDTableAt(Path(), 1, 0), 0);
  }
  TestFolder folder_;
};

TEST_F(SysIDTest, WrittenBytesFollowTheLayoutUpToTheLastUsedPlace) {
  // 60 places, used: 1, 2 and 5 (counted from 1); the free places 3 and 4 are written too.
  std::vector<tSysIDRec> table(60, tSysIDRec{});
  table[0] = {1, 0x1234, 77};
  table[1] = {2, -5, int32_t(0x80000001u)};
  table[4] = {1, 0x7FFFFFFF, 0};
  const std::string expected = Header(5) + Rec(1, 0x1234, 77) + Rec(2, 0xFFFFFFFBu, 0x80000001u) +
                               Rec(0, 0, 0) + Rec(0, 0, 0) + Rec(1, 0x7FFFFFFF, 0);
  EXPECT_EQ(Encoded(table), expected);
  EXPECT_EQ(Encoded(std::vector<tSysIDRec>(10, tSysIDRec{})), Header(0));
  // Written through the file and read back: the same records and 50 spare places.
  Load(Header(0));
  for (const tSysIDRec& r : table) {
    if (r.kind != 0) ASSERT_EQ(SysIDTabUpdate(r.kind, r.first, uint32_t(r.second), 1), 0);
  }
  ASSERT_EQ(RWSysIDTableAt(Path(), 0, 1), 0);
  EXPECT_EQ(folder_.Read("SysIDTab"), Header(3) + Rec(1, 0x1234, 77) +
                                          Rec(2, 0xFFFFFFFBu, 0x80000001u) +
                                          Rec(1, 0x7FFFFFFF, 0));
  struct stat info{};
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(folder_.Exists("SysIDTab.$NW"));
  ASSERT_EQ(RWSysIDTableAt(Path(), 1, 0), 0);
  EXPECT_EQ(SysIDTableInMemory().size(), 53u);
  EXPECT_EQ(GetMaxSysID(2, -5), 0x80000001u);
}

TEST_F(SysIDTest, ShortDamagedAndOlderFilesAreReadAsFarAsTheyHold) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t places;
    std::vector<tSysIDRec> kept;
  };
  std::string seven;
  for (int i = 1; i <= 7; ++i) seven += Rec(1, uint32_t(100 + i), uint32_t(i));
  std::vector<tSysIDRec> sevenKept;
  for (int i = 1; i <= 7; ++i) sevenKept.push_back({1, 100 + i, i});
  const Case cases[] = {
      {"missing", "", 50, {}},
      {"one byte", "\x05", 50, {}},
      {"header alone", Header(0), 50, {}},
      {"ten said, seven held", Header(10) + seven, 57, sevenKept},
      {"ten said, seven and a half held", Header(10) + seven + Rec(1, 9, 9).substr(0, 6), 57,
       sevenKept},
      {"a count of 4e9", Header(4000000000u) + Rec(1, 5, 6), 51, {{1, 5, 6}}},
      {"older form, 3 records", Bytes({3, 0}) + Rec(1, 7, 70) + Rec(2, 8, 80) + Rec(1, 9, 90),
       53, {{1, 7, 70}, {2, 8, 80}, {1, 9, 90}}},
      {"check word with a non-zero word at 4",
       Bytes({1, 0, 0, 0, 1, 0, 0, 0}) + "ISYS" + std::string(20, '\0') + Rec(1, 5, 6), 51, {}},
  };
  for (const Case& c : cases) {
    SysIDResetForTests();
    if (std::string(c.what) == "missing") {
      ASSERT_EQ(RWSysIDTableAt(Path() + ".none", 1, 0), 0) << c.what;
      struct stat info{};
      ASSERT_EQ(stat((Path() + ".none").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    } else {
      Load(c.bytes);
    }
    const std::vector<tSysIDRec>& table = SysIDTableInMemory();
    EXPECT_EQ(table.size(), c.places) << c.what;
    for (size_t i = 0; i < c.kept.size() && i < table.size(); ++i) {
      EXPECT_EQ(table[i].kind, c.kept[i].kind) << c.what << " " << i;
      EXPECT_EQ(table[i].first, c.kept[i].first) << c.what << " " << i;
      EXPECT_EQ(table[i].second, c.kept[i].second) << c.what << " " << i;
    }
  }
  // The older form is written back in the current one.
  SysIDResetForTests();
  Load(Bytes({3, 0}) + Rec(1, 7, 70) + Rec(2, 8, 80) + Rec(1, 9, 90));
  ASSERT_EQ(RWSysIDTableAt(Path(), 0, 0), 0);
  EXPECT_EQ(folder_.Read("SysIDTab"),
            Header(3) + Rec(1, 7, 70) + Rec(2, 8, 80) + Rec(1, 9, 90));
}

TEST_F(SysIDTest, ConferencesAreFoundRaisedFreedAndAddedWhenFull) {
  Load(Header(1) + Rec(1, 40, 12));
  EXPECT_EQ(GetMaxSysID(1, 40), 12u);
  EXPECT_EQ(SysIDTabValid(1, 40), 12);
  EXPECT_EQ(GetMaxSysID(1, 41), 0u);
  EXPECT_EQ(SysIDTabValid(1, 41), -1);
  ASSERT_EQ(SysIDTabUpdate(1, 41, 5, 0), 0);  // without add: nothing
  EXPECT_EQ(SysIDTabValid(1, 41), -1);
  ASSERT_EQ(SysIDTabUpdate(1, 40, 13, 0), 0);
  EXPECT_EQ(GetMaxSysID(1, 40), 13u);
  ASSERT_EQ(SysIDTabUpdate(1, 40, 0xFFFFFFFF, 0), 0);  // freed
  EXPECT_EQ(SysIDTabValid(1, 40), -1);
  // 51 places: filling them all and one more writes the table and reads it again.
  for (int32_t i = 0; i < 52; ++i) ASSERT_EQ(SysIDTabUpdate(2, 1000 + i, uint32_t(i + 1), 1), 0);
  for (int32_t i = 0; i < 52; ++i) EXPECT_EQ(SysIDTabValid(2, 1000 + i), i + 1) << i;
  EXPECT_EQ(SysIDTableInMemory().size(), 51u + 50u);
  EXPECT_EQ(folder_.Read("SysIDTab").size(), 32u + 51u * 14u);
}

TEST_F(SysIDTest, TheAuditFreesConferencesWhoseFolderIsGone) {
  Load(Header(3) + Rec(1, 10, 1) + Rec(1, 11, 2) + Rec(2, 12, 3));
  gSysIDFolderExists = [](int16_t, int32_t dirID) { return dirID != 11 ? 1 : 0; };
  AuditSysIDTable();
  EXPECT_EQ(SysIDTabValid(1, 10), 1);
  EXPECT_EQ(SysIDTabValid(1, 11), -1);
  EXPECT_EQ(SysIDTabValid(2, 12), 3);
  EXPECT_EQ(SysIDAuditCount, SysIDAuditTotal);
}

// A kill at each step of a write: the file holds the old table or the new one, byte for byte,
// and loads with the new or the old UID.
TEST_F(SysIDTest, KilledAtEachStepOfAWriteTheOldOrTheNewTableLoads) {
  const std::string before = Header(2) + Rec(1, 10, 1) + Rec(1, 11, 2);
  const std::string after = Header(3) + Rec(1, 10, 1) + Rec(1, 11, 2) + Rec(1, 12, 9);
  killedwrite::KillAtEachStep(
      folder_, "SysIDTab", before, after, &gSysIDStepHook,
      [&] {
        if (RWSysIDTableAt(Path(), 1, 0) != 0) return 3;
        if (SysIDTabUpdate(1, 12, 9, 1) != 0) return 4;
        return RWSysIDTableAt(Path(), 0, 0) == 0 ? 0 : 5;
      },
      [&](bool isNew) {
        SysIDResetForTests();
        ASSERT_EQ(RWSysIDTableAt(Path(), 1, 0), 0);
        EXPECT_EQ(SysIDTabValid(1, 12), isNew ? 9 : -1);
      });
}

}  // namespace
