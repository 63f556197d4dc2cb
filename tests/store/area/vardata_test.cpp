// Growing and shrinking the variable data of a container: the region grows in whole 4096-byte
// blocks and moves the item records up; the access list, recycle list and forms-data room move
// with their counts; every file the test leaves is read by the independent container reader.
#include "store/area/vardata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "store/formats/container_reader.h"
#include "store/area/filemunger.h"
#include "store/record/storeerrors.h"
#include "areatest.h"

namespace {

class VarDataTest : public areatest::AreaTest {
 protected:
  // Inserts a 16-byte access-list entry at the index of the entry (relative to 966).
  int InsertACL(int32_t entryIndex, uint32_t cid) {
    uint8_t bytes[16] = {0};
    ZQPutLE32(bytes, cid);
    ZQPutLE32(bytes + 4, 0x200);
    tVarData change;
    change.kind = kVarACL;
    change.offset = int32_t(VarDataOffset(*record()->Dir(), kVarACL) + entryIndex * 16);
    change.delta = 16;
    change.length = 16;
    change.data = bytes;
    return AccommodateVarData(record(), change);
  }
  // Sets the forms-data room (area 2) to `size` bytes of 0xA5.
  int SetRoom(int32_t size) {
    std::vector<uint8_t> bytes(size_t(size), 0xA5);
    tVarData change;
    change.kind = kVarFormsRoom;
    change.offset = 0;
    change.delta = size - int32_t(record()->Dir()->Area2Size());
    change.length = size;
    change.data = bytes.data();
    return AccommodateVarData(record(), change);
  }
  std::map<std::string, std::string> Reader() {
    FlushVolumes();
    return qvs_test::ReadContainerFile(BoxPath());
  }
};

// The item records as the file holds them, from their start to the end.
std::vector<uint8_t> Items(const std::vector<uint8_t>& file) {
  const uint32_t start = ZQGetLE32(file.data() + 2);
  return std::vector<uint8_t>(file.begin() + start, file.end());
}

TEST_F(VarDataTest, GrowsOnlyWhenTheFreeSpaceIsShort) {
  struct Row {
    int32_t room;      // forms-data room set before the insert, in a 4096-byte region
    int32_t free;      // what that leaves free
    uint32_t start;    // items-start after the 16-byte insert
  };
  const Row rows[] = {
      {4064, 16, 966 + 4096},  // exactly 16 free: no growth
      {4065, 15, 966 + 8192},  // one byte short: one more block, every item moves by 4096
      {0, 4080, 966 + 4096},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    MakeBox(5);
    ASSERT_EQ(InsertACL(0, 7), 0);  // the first insert makes the first block
    ASSERT_EQ(record()->Dir()->ItemsStart(), 966u + 4096);
    ASSERT_EQ(SetRoom(rows[i].room), 0);
    ASSERT_EQ(record()->Dir()->ItemsStart(), 966u + 4096);
    const std::vector<uint8_t> before = BoxBytes();
    EXPECT_EQ(before.size() - record()->Dir()->ItemsStart() + 0, 5u * 184);
    const int64_t free = int64_t(record()->Dir()->ItemsStart()) - 966 -
                         VarDataOffset(*record()->Dir(), kVarFree);
    EXPECT_EQ(free, rows[i].free);
    ASSERT_EQ(InsertACL(1, 8), 0);
    const std::vector<uint8_t> after = BoxBytes();
    EXPECT_EQ(record()->Dir()->ItemsStart(), rows[i].start);
    EXPECT_EQ(ZQGetLE32(after.data() + 2), rows[i].start) << "the header is on disk at once";
    EXPECT_EQ(Items(after), Items(before)) << "the item records moved whole";
    EXPECT_EQ(after.size() - before.size(), rows[i].start - (966 + 4096));
    const auto lines = Reader();
    EXPECT_EQ(lines.count("error"), 0u) << lines.at("error");
    EXPECT_EQ(lines.at("header.itemsStart"), std::to_string(rows[i].start));
    EXPECT_EQ(lines.at("acl.count"), "2");
    EXPECT_EQ(lines.at("acl[0].cid"), "7");
    EXPECT_EQ(lines.at("acl[1].cid"), "8");
    EXPECT_EQ(lines.at("area.2.size"), std::to_string(rows[i].room));
    EXPECT_EQ(lines.at("items.count"), "5");
    EXPECT_EQ(lines.at("item[4].name"), "\"M4\"");
    CloseBox();
    std::filesystem::remove_all(folder_.File("Users/Box"));
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
  }
}

TEST_F(VarDataTest, RemovalsKeepTheRegionAndMoveTheRestDown) {
  MakeBox(3);
  for (uint32_t cid : {10u, 11u, 12u}) ASSERT_EQ(InsertACL(int32_t(cid - 10), cid), 0);
  const uint32_t start = record()->Dir()->ItemsStart();
  tVarData change;
  change.kind = kVarACL;
  change.offset = int32_t(VarDataOffset(*record()->Dir(), kVarACL) + 16);
  change.delta = -16;
  ASSERT_EQ(AccommodateVarData(record(), change), 0);
  EXPECT_EQ(record()->Dir()->ItemsStart(), start) << "the region never shrinks";
  const auto lines = Reader();
  EXPECT_EQ(lines.at("acl.count"), "2");
  EXPECT_EQ(lines.at("acl[0].cid"), "10");
  EXPECT_EQ(lines.at("acl[1].cid"), "12");
  EXPECT_EQ(lines.at("items.count"), "3");
  // A replacement in place (delta 0) keeps the count.
  uint8_t bytes[16] = {0};
  ZQPutLE32(bytes, 13);
  change.offset = int32_t(VarDataOffset(*record()->Dir(), kVarACL));
  change.delta = 0;
  change.length = 16;
  change.data = bytes;
  ASSERT_EQ(AccommodateVarData(record(), change), 0);
  const auto replaced = Reader();
  EXPECT_EQ(replaced.at("acl.count"), "2");
  EXPECT_EQ(replaced.at("acl[0].cid"), "13");
}

TEST_F(VarDataTest, BadChangesAreRefusedBeforeAnythingIsWritten) {
  MakeBox(2);
  ASSERT_EQ(InsertACL(0, 1), 0);
  const std::vector<uint8_t> before = BoxBytes();
  struct Row {
    int32_t kind, offset, delta, length;
    int expected;
  };
  uint8_t zeros[64] = {0};
  const Row rows[] = {
      {5, 0, 16, 0, kStoreBadType},
      {0, 0, 16, 0, kStoreBadType},
      {kVarACL, -1, 16, 0, kStoreBadIndex},
      {kVarACL, 17, 16, 0, kStoreBadIndex},    // past the used part
      {kVarACL, 0, -32, 0, kStoreBadIndex},    // removes more than there is
      {kVarRecycle, 0, -50, 0, kStoreBadIndex},
      {kVarFormsRoom, 0, 16, 0, kStoreBadIndex},   // area 2 would not be its old size + 16
      {kVarFormsRoom, 0, 16, 32, kStoreBadIndex},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    tVarData change;
    change.kind = rows[i].kind;
    change.offset = rows[i].offset;
    change.delta = rows[i].delta;
    change.length = rows[i].length;
    change.data = zeros;
    EXPECT_EQ(AccommodateVarData(record(), change), rows[i].expected);
    EXPECT_EQ(BoxBytes(), before);
  }
}

TEST_F(VarDataTest, RecycleItemHandsBackTheLastEntry) {
  MakeBox(1);
  ASSERT_EQ(InsertACL(0, 1), 0);
  // Two recycle entries, as the audit leaves them: links of kept message files.
  uint8_t entries[100] = {0};
  for (int i = 0; i < 2; ++i) {
    tDiskLink link{};
    link.volume = 1;
    link.dirID = 0xD002;
    SetLinkName(&link, PStr(i == 0 ? "Old1" : "Old2").b);
    link.Encode(entries + i * 50);
    ZQPutLE16(entries + i * 50 + 38, kObjMessage);
    std::memset(entries + i * 50 + 40, 0x11 * (i + 1), 10);
  }
  const int64_t at = VarDataOffset(*record()->Dir(), kVarRecycle);
  ASSERT_EQ(ObjWrite(record(), int32_t(966 + at), 100, entries), 0);
  record()->Dir()->SetRecycleCount(2);
  ASSERT_EQ(ObjWrite(record(), 0, 966, record()->header), 0);

  tOLink link;
  EXPECT_EQ(RecycleItem(record(), &link, kObjFolder), kStoreBadOperation);
  ASSERT_EQ(RecycleItem(record(), &link, kObjMessage), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.link.name + 1), link.link.name[0]), "Old2");
  EXPECT_EQ(link.type, kObjMessage);
  EXPECT_EQ(record()->Dir()->RecycleCount(), 1);
  auto lines = Reader();
  EXPECT_EQ(lines.at("recycle.count"), "1");
  EXPECT_NE(lines.at("recycle[0].raw").find("4f6c6431"), std::string::npos);  // "Old1"
  ASSERT_EQ(RecycleItem(record(), &link, kObjMessage), 0);
  EXPECT_EQ(link.link.name[4], '1');
  EXPECT_EQ(RecycleItem(record(), &link, kObjMessage), kStoreBadIndex);
  lines = Reader();
  EXPECT_EQ(lines.at("recycle.count"), "0");
  EXPECT_EQ(lines.at("acl[0].cid"), "1");
}

// ---- FileMunger ----

int gWrites = 0;
void CountWrite() { ++gWrites; }

class FileMungerTest : public VarDataTest {};

TEST_F(FileMungerTest, OpensAndClosesGapsInPieces) {
  struct Row {
    int32_t tail;    // bytes from the position to the end
    int32_t delta;
    int pieces;      // moving writes (the length change is one more step)
  };
  const Row rows[] = {
      {8191, 100, 1}, {8192, 100, 1}, {20000, 100, 3}, {20000, -100, 3}, {100, -100, 0},
      {0, 50, 0}, {16384, 4096, 2}, {20000, -8192, 2},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    MakeBox(0);
    const int32_t position = 966 + 10;
    // The file: the header, 10 bytes, then a tail of numbered bytes.
    std::vector<uint8_t> tail(size_t(rows[i].tail) + 10);
    for (size_t b = 0; b < tail.size(); ++b) tail[b] = uint8_t(b * 7 + b / 251);
    ASSERT_EQ(ObjWrite(record(), 966, int32_t(tail.size()), tail.data()), 0);
    const std::vector<uint8_t> before = BoxBytes();
    gWrites = 0;
    gZQFileWriteStepHook = CountWrite;
    const int error = MungeFileTail(record(), position, rows[i].delta);
    gZQFileWriteStepHook = nullptr;
    ASSERT_EQ(error, 0);
    EXPECT_EQ(gWrites, rows[i].pieces + 1);
    std::vector<uint8_t> expected(before.begin(), before.begin() + position);
    if (rows[i].delta > 0) {
      // The gap still holds the old bytes.
      expected.insert(expected.end(), before.begin() + position,
                      before.begin() + position + std::min<int64_t>(rows[i].delta, rows[i].tail));
      expected.resize(size_t(position + rows[i].delta), 0);
      expected.insert(expected.end(), before.begin() + position, before.end());
    } else {
      expected.insert(expected.end(), before.begin() + position - rows[i].delta, before.end());
    }
    if (rows[i].delta > 0 && rows[i].delta > rows[i].tail) {
      // Bytes of the gap past the old end are whatever lengthening gave (zero).
      for (size_t b = size_t(position + rows[i].tail); b < size_t(position + rows[i].delta); ++b)
        expected[b] = 0;
    }
    EXPECT_EQ(BoxBytes(), expected);
    CloseBox();
    std::filesystem::remove_all(folder_.File("Users/Box"));
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
  }
}

TEST_F(FileMungerTest, RefusesPositionsOutsideTheFile) {
  MakeBox(1);
  const std::vector<uint8_t> before = BoxBytes();
  const int32_t size = int32_t(before.size());
  EXPECT_EQ(FileMunger(record(), -1, 10), kStoreBadIndex);
  EXPECT_EQ(FileMunger(record(), size + 1, 10), kStoreBadIndex);
  EXPECT_EQ(FileMunger(record(), size - 10, -11), kStoreBadIndex);
  EXPECT_EQ(BoxBytes(), before);
  ASSERT_EQ(FileMunger(record(), 966, 184), 0);
  ASSERT_EQ(FileMunger(record(), 966, -184), 0);
  EXPECT_EQ(BoxBytes(), before);
}

}  // namespace
