// The size table and the item-size reading the record layouts rely on.
#include "protocol/qvprecord.h"

#include <gtest/gtest.h>

#include "store/record/container.h"

namespace {

TEST(QVPRecord, SizesFitTheRecord) {
  for (int code = 0; code < kQVPCodeCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_LE(QVPSizes[code].request, kQVPRecordSize);
    EXPECT_LE(QVPSizes[code].reply, kQVPRecordSize);
  }
  // These rows spot-check the table against the packed lengths that wirecases.h expects, such as
  // 40 for the login request and 652 for control replies.
  EXPECT_EQ(40, QVPSizes[4].request);
  EXPECT_EQ(110, QVPSizes[4].reply);
  EXPECT_EQ(650, QVPSizes[53].request);
  EXPECT_EQ(652, QVPSizes[53].reply);
  EXPECT_EQ(236, QVPSizes[68].request);
  EXPECT_EQ(44, QVPSizes[68].reply);
  // Control 14 holds 64 entries after its head, in both directions.
  EXPECT_EQ(QVPSizes[53].request, 10 + 64 * ControlStats::kEntrySize);
  EXPECT_EQ(QVPSizes[53].reply, 12 + 64 * ControlStats::kEntrySize);
}

TEST(QVPRecord, ItemSizeToLong) {
  // A negative size counts units of 1024 bytes: -1 gives 1 * 1024 = 1024 and -32768 gives 32768 *
  // 1024 = 33554432. As 32768 does not fit int16_t, the negation has to happen in a wider type.
  const struct {
    int16_t size;
    int64_t bytes;
  } kRows[] = {{-1, 1024}, {0, 0}, {32767, 32767}, {-32768, 33554432}, {1, 1}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(row.bytes, ItemSizeToLong(row.size));
  }
}

TEST(QVPRecord, BlockKinds) {
  // From 1000 up to the int16_t maximum the test expects block kinds throughout, which 999 and
  // 1000 pin from both sides.
  for (int16_t kind : {6, 12, 13, 20, 32, 35, 36, 41, 42, 44, 47, 67, 1000, 32767}) {
    EXPECT_TRUE(QVPIsBlockKind(kind)) << kind;
  }
  for (int16_t kind : {0, 1, 7, 26, 43, 999, -1, -32768}) EXPECT_FALSE(QVPIsBlockKind(kind)) << kind;
}

}  // namespace
