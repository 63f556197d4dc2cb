// Record tables: slot sizes, allocation, compaction, sorting, and cell values.
#include "base/props/cdatasource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/time/zqdatetext.h"
#include "pstrings.h"

namespace {

// Sixteen bytes, with the name at 0 and the value at 12. The store copies rows as raw bytes, so
// the fields must stay trivially copyable.
struct Row {
  char name[12];  // NUL-terminated; "?" makes the cell unreadable
  int32_t value;
};

// Column 0: the name as text; column 1: the value. Free rows cannot be read.
class Store : public CRecordDataStore {
 public:
  Store() : CRecordDataStore(2, int32_t(sizeof(Row))) {}
  int32_t GetCellData(int32_t row, int32_t column, tDSData* data) override {
    Row r;
    char bytes[256];
    // A free row fails here, before its bytes are looked at, even though GetRecord may have filled
    // the buffer. Only sizeof r bytes are then taken from what may be a wider record.
    if (GetRecord(row, bytes) != 0) return -1;
    std::memcpy(&r, bytes, sizeof r);
    if (std::strcmp(r.name, "?") == 0) return -1;
    if (column == 0) {
      data->PStr(PStr(r.name).p());
    } else {
      data->Number(r.value);
    }
    return 0;
  }
  void Put(int32_t row, const char* name, int32_t value) {
    // Zeroing first supplies the terminator when strncpy cuts a name at 11 characters, and clears
    // the unused bytes so that whole records can be compared.
    Row r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.value = value;
    // A failed ASSERT leaves just this helper, not the calling test, which runs on with the row
    // unset.
    ASSERT_EQ(SetRecord(row, &r), 0);
  }
  // The record is read into room for any width the store may have been widened to.
  std::string Name(int32_t row) {
    char bytes[256] = {};
    // The result is ignored, so a deleted row can still give its old name; use RecordExists to
    // learn whether a row is in use.
    GetRecord(row, bytes);
    return std::string(bytes, strnlen(bytes, sizeof(Row::name)));
  }
};

TEST(CRecordDataStore, SlotSizes) {
  // The pairs fit width + 3 rounded up to a multiple of 4: 10 gives 13 and so 16, while 9 gives
  // exactly 12.
  const struct {
    int32_t width;
    int32_t slot;
  } rows[] = {{10, 16}, {9, 12}, {2, 8}, {0, 4}, {1, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    struct Plain : CRecordDataStore {
      explicit Plain(int32_t width) : CRecordDataStore(1, width) {}
      int32_t GetCellData(int32_t, int32_t, tDSData*) override { return -1; }
    } store(row.width);
    EXPECT_EQ(store.SlotSize(), row.slot);
  }
}

TEST(CRecordDataStore, AllocateGrowsWithZeroedSlots) {
  Store store;
  // Asking for row 5 of an empty store makes six rows, of which 0 to 4 stay free, so the first
  // empty one is 0.
  uint8_t* record = static_cast<uint8_t*>(store.AllocateRecord(5, int32_t(sizeof(Row))));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(store.GetRows(), 6);
  EXPECT_EQ(store.FindEmptyRecord(), 0);
  for (int32_t row = 0; row < 5; ++row) EXPECT_EQ(store.RecordExists(row), 0);
  EXPECT_EQ(store.RecordExists(5), 1);
  EXPECT_EQ(store.AllocateRecord(-1, 4), nullptr);
  EXPECT_EQ(store.GetRecordPtr(2), nullptr);
  EXPECT_EQ(store.GetRecordPtr(5), record);
  EXPECT_EQ(store.SetFlags(5, 7), 0);
  EXPECT_EQ(store.GetFlags(5), 7);
  EXPECT_EQ(store.GetFlags(99), 0);
}

TEST(CRecordDataStore, DeletedRowStillCopiesItsBytes) {
  Store store;
  store.Put(0, "kept", 1);
  store.DeleteRecord(0);
  Row r{};
  // The error and the copied bytes come together: callers must go by the return value, never by
  // whether the buffer was filled.
  EXPECT_EQ(store.GetRecord(0, &r), kDSErrNoRecord);
  EXPECT_STREQ(r.name, "kept");
  EXPECT_EQ(store.GetRecord(9, &r), kDSErrNoRecord);
  Row same{};
  std::strcpy(same.name, "kept");
  same.value = 1;
  // The bytes match, yet a deleted row compares unequal until it is stored again.
  EXPECT_EQ(store.IsEqualRecord(0, &same), 0);
  store.Put(0, "kept", 1);
  EXPECT_EQ(store.IsEqualRecord(0, &same), 1);
}

TEST(CRecordDataStore, CompactKeepsOrder) {
  Store store;
  store.Put(0, "first", 1);
  store.Put(1, "second", 2);
  store.Put(2, "third", 3);
  store.DeleteRecord(1);
  // "third" moves from row 2 to row 1, so row numbers held from before a compaction no longer
  // apply.
  store.CompactRecords();
  EXPECT_EQ(store.GetRows(), 2);
  EXPECT_EQ(store.Name(0), "first");
  EXPECT_EQ(store.Name(1), "third");
}

TEST(CRecordDataStore, WideningKeepsRecords) {
  Store store;
  store.Put(0, "a", 1);
  store.Put(1, "b", 2);
  const int32_t old = store.SlotSize();
  // A 40-byte record does not fit the 16-byte width, so the slots grow. Row 1 is the telling
  // check, as its position depends on the slot size.
  ASSERT_NE(store.AllocateRecord(2, 40), nullptr);
  EXPECT_GT(store.SlotSize(), old);
  EXPECT_EQ(store.Name(0), "a");
  EXPECT_EQ(store.Name(1), "b");
}

TEST(CRecordDataStore, SortsTextIgnoringCaseEmptyThenUnreadableLast) {
  Store store;
  store.Put(0, "delta", 4);
  store.Put(1, "", 0);
  store.Put(2, "Bravo", 2);
  store.Put(3, "?", 9);
  store.Put(4, "alpha", 1);
  store.Put(5, "charlie", 3);
  // In byte order "Bravo" would precede "alpha", since capitals have lower codes; alpha coming
  // first shows that case is ignored.
  ASSERT_EQ(store.Sort(0, 1, 1), 0);
  std::vector<std::string> names;
  for (int32_t row = 0; row < store.GetRows(); ++row) names.push_back(store.Name(row));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "charlie", "delta", "", "?"}));
  ASSERT_EQ(store.Sort(1, 0, 0), 0);
  EXPECT_EQ(store.Name(0), "");  // value 0 first
  store.DeleteRecord(0);
  EXPECT_EQ(store.Sort(0, 0, 0), kDSErrNoMemory);
}

TEST(TDSData, SettersByKind) {
  // Above 2147483647, the signed 32-bit maximum, hence the cast back to uint32_t before comparing.
  const uint32_t time = 3'000'000'000u;  // in 1999
  tDSData asNumber;
  asNumber.Date(time);
  EXPECT_EQ(asNumber.kind, tDSData::kDate);
  EXPECT_EQ(uint32_t(asNumber.number), time);
  char buffer[64];
  tDSData asText;
  // A kind set beforehand decides the form of the result: the setters convert to it. Left unset,
  // as in asNumber, the setter picks its own kind.
  asText.kind = tDSData::kText;
  asText.text = buffer;
  asText.textCapacity = sizeof buffer;
  asText.Date(time);
  char date[256], clock[256];
  ZQDateString(time, kZQShortDate, date);
  ZQTimeString(time, 0, clock);
  EXPECT_EQ(std::string(buffer, size_t(asText.textLength)), std::string(date) + " " + clock);

  tDSData d;
  d.Double(2.5);
  EXPECT_EQ(d.kind, tDSData::kReal);
  tDSData n;
  n.kind = tDSData::kNumber;
  n.Double(-2.7);
  // Conversion to a whole number cuts towards zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(n.number, -2);
  asText.Double(3.14159);
  EXPECT_EQ(std::string(buffer, size_t(asText.textLength)), "3.142");
  asText.Number(-42);
  EXPECT_EQ(std::string(buffer, size_t(asText.textLength)), "-42");
  tDSData r;
  r.ResStr(3, 4);
  EXPECT_EQ(r.kind, tDSData::kNumber);
  // The first argument goes in the upper 16 bits: 3 * 65536 + 4 = 196612.
  EXPECT_EQ(r.number, 3 * 65536 + 4);
  tDSData small;
  small.text = buffer;
  small.textCapacity = 2;
  small.PStr(PStr("abc").p());
  EXPECT_EQ(small.kind, tDSData::kText);
  EXPECT_EQ(small.textLength, 2);
}

}  // namespace
