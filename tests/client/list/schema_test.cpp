/*
 * Builds column schemas and reads their columns back, by id or by position, to see what each
 * source of column data leaves in them. Columns come from the defaults for a container's type and
 * subtype, from property calls aimed at a position, or from a property stream held in a resource.
 * The tests share no schema; each makes its own objects. The table-driven ones at the end start
 * from a container's short info, which decides both whether a schema exists and which columns its
 * default layout block lists.
 */
#include "client/list/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/props/cpropstream.h"
#include "client/list/mlitem.h"
#include "tests/base/fakeresfile.h"

namespace {

// The first byte is the length and the text starts after it, so the bytes 5, 'T', 'i', 't', 'l',
// 'e' give "Title" without a terminator.
std::string Str(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Walks the positions from 0 until a lookup fails, so the error past the last column is what ends
// the loop. The ids come out in position order, which makes a comparison check the order as well
// as the set.
std::vector<int16_t> Ids(const CSchema& schema) {
  std::vector<int16_t> ids;
  tStdColSchema column;
  for (int32_t i = 0; schema.GetNthColumn(i, &column) == 0; ++i) ids.push_back(column.id);
  return ids;
}

TEST(Schema, BaseDefaultColumns) {
  CSchema schema;
  ASSERT_EQ(schema.CreateDefaultSchema(2, 0), 0);
  const std::vector<int16_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                         11, 12, 13, 14, 15, 16, 17, 8021, 8022};
  EXPECT_EQ(Ids(schema), expected);
  tStdColSchema column;
  ASSERT_EQ(schema.GetColumn(7, &column), 0);
  EXPECT_EQ(Str(column.title), "Name");  // list 210 item 9, from the program's resources
  EXPECT_EQ(column.width, 130);
  ASSERT_EQ(schema.GetColumn(2, &column), 0);
  EXPECT_EQ(column.format, kFmtDate);
  EXPECT_EQ(column.flags, 1u);
  int32_t kind = 0;
  EXPECT_EQ(schema.GetColumnDataKind(2, &kind), 1);
  EXPECT_EQ(kind, 3);
  // The default ids run from 0 to 17 and then jump to 8021, so 18 is the first unused one. Looking
  // up a missing id and creating a column from an unknown id answer different errors.
  EXPECT_EQ(schema.GetColumn(18, &column), kSchemaErrNoColumn);
  EXPECT_EQ(schema.CreateDefaultColumn(99, 2, 0, nullptr), kSchemaErrRange);
}

TEST(Schema, IconBaseOfColumnFive) {
  struct Row {
    int16_t type, subtype, iconBase;
  };
  // Neither value alone decides the icon: type 2 gives 23032, 23005 or 2011 for subtypes 0, 7 and
  // 24.
  const Row rows[] = {{9, 20, 1054}, {9, 0, 9201}, {2, 7, 23005}, {2, 24, 2011},
                      {10, 0, 26093}, {2, 0, 23032}, {7, 25, 2011}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type * 100 + r.subtype);
    CSchema schema;
    tStdColSchema column;
    ASSERT_EQ(schema.CreateDefaultColumn(5, r.type, r.subtype, &column), 0);
    EXPECT_EQ(column.iconBase, r.iconBase);
  }
}

TEST(Schema, SetColumnDataMakesTheColumnsUpToThePosition) {
  CSchema schema;
  const uint8_t title[] = {5, 'T', 'i', 't', 'l', 'e'};
  // Aimed at position 3 of an empty schema, so positions 0 to 2 are made too and the count goes
  // from 0 to 4. The size passed is 6, as it includes the length byte.
  ASSERT_EQ(schema.SetColumnData(2, 3, kVTText, title, sizeof title), 0);
  EXPECT_EQ(schema.Count(), 4);
  EXPECT_TRUE(schema.Modified());
  tStdColSchema column;
  ASSERT_EQ(schema.GetNthColumn(3, &column), 0);
  EXPECT_EQ(Str(column.title), "Title");
  int16_t format = 64;
  ASSERT_EQ(schema.SetColumnData(1, 3, kVTShort2, &format, 2), 0);
  int16_t wrong = 1;
  ASSERT_EQ(schema.SetColumnData(7, 3, kVTLong, &wrong, 2), 0);  // wrong type: unchanged
  ASSERT_EQ(schema.GetNthColumn(3, &column), 0);
  EXPECT_EQ(column.format, 64);
  EXPECT_EQ(column.width, 0);
  // Position 0 exists, so the range error here is about the property number 12. On the next line
  // it is about the position: with four columns, 3 is the last.
  EXPECT_EQ(schema.SetColumnData(12, 0, kVTShort2, &format, 2), kSchemaErrRange);
  EXPECT_EQ(schema.GetNthColumn(4, &column), kSchemaErrRange);
}

TEST(Schema, EnumerationColumnsReadTheirResource) {
  // A property stream: record for column 1050 (enumeration text, title, default) after one for
  // another column.
  CPropertyStream stream;
  int16_t shortValue = 77, otherId = 900, id = 1050, defaultValue = 2;
  // Written before the list opens, so it belongs to no single column record, yet it is expected
  // back as the shortValue of column 1050.
  stream.WriteProperty(38, &shortValue, 2, kPropTypeShort);
  stream.WriteListBegin();
  // Property 1 starts a column's record. Column 900 comes first with its own property 10, so a
  // reader that ignored the ids would return "x=1;" as the enumeration text.
  stream.WriteProperty(1, &otherId, 2, kPropTypeShort);
  stream.WriteProperty(10, "x=1;", 4, kPropTypeBytes);
  stream.WriteProperty(1, &id, 2, kPropTypeShort);
  stream.WriteProperty(10, "Low=1;Normal;High", 17, kPropTypeBytes);
  stream.WriteProperty(9, "Priority", 8, kPropTypeText);
  stream.WriteProperty(85, &defaultValue, 2, kPropTypeShort);
  stream.WriteListEnd();
  stream.WriteEnd();
  uint8_t* bytes = static_cast<uint8_t*>(ZQLock(stream.Handle(), nullptr));
  // Copied by length because the stream is binary and may hold zero bytes, and before the unlock,
  // while the pointer still holds.
  std::string data(reinterpret_cast<char*>(bytes), stream.UsedLength());
  ZQUnLock(stream.Handle(), 0);
  FakeResFile file;
  file.Add(ZQFourCC("QVfs"), 300, data);
  CSchema schema;
  schema.SetResFile(&file);
  int16_t v;
  // One variable carries the id, the format and the resource number in turn, so each call must
  // take its value before it returns. The 300 matches the number the resource was added under.
  v = 1050; ASSERT_EQ(schema.SetColumnData(0, 0, kVTShort2, &v, 2), 0);
  v = 64; ASSERT_EQ(schema.SetColumnData(1, 0, kVTShort2, &v, 2), 0);
  v = 300; ASSERT_EQ(schema.SetColumnData(5, 0, kVTShort2, &v, 2), 0);
  schema.AllDataIn();
  tStdColSchema column;
  ASSERT_EQ(schema.GetColumn(1050, &column), 0);
  EXPECT_EQ(column.enumText, "Low=1;Normal;High");
  EXPECT_EQ(Str(column.title), "Priority");
  EXPECT_EQ(column.defaultValue, 2);
  EXPECT_EQ(column.shortValue, 77);
  int32_t kind = 0;
  EXPECT_EQ(schema.GetColumnDataKind(1050, &kind), 1);
  EXPECT_EQ(kind, 2);
}

TEST(Schema, ContainerClasses) {
  struct Row {
    uint8_t type;
    int8_t subtype;
    size_t columns;  // 0: no schema
  };
  const Row rows[] = {{2, 0, 20}, {2, 21, 27}, {1, 20, 27}, {24, 7, 33}, {7, 0, 5},
                      {9, 0, 10}, {13, 0, 4},  {16, 0, 9},  {4, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type * 100 + r.subtype);
    tMLShortInfo info;
    info.type = r.type;
    info.subtype = r.subtype;
    CSchema* schema = CreateSchemaObject(info);
    // The quick answer and the real creation must agree: type 4 gets false here and a null object,
    // the other rows true and an object the caller deletes.
    EXPECT_EQ(CanCreateSchemaObject(info), r.columns != 0);
    if (r.columns == 0) {
      EXPECT_EQ(schema, nullptr);
      continue;
    }
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->CreateDefaultSchema(r.type, r.subtype), 0);
    EXPECT_EQ(size_t(schema->Count()), r.columns);
    delete schema;
  }
}

TEST(Schema, DefaultLayouts) {
  struct Row {
    uint8_t type;
    int8_t subtype;
    std::vector<int16_t> layout;  // id, width, ...
  };
  const Row rows[] = {
      {19, 0, {5, 16, 9, 12, 10, 12, 7, 250, -3, 14, 8, 220, 6, 40, 2, 120, 15, 200}},
      {1, 0, {5, 16, 9, 12, 10, 12, -3, 14, 8, 320, 7, 110, 6, 40, 2, 120}},
      {2, 24, {5, 16, 7, 130, 8, 220}},
      {7, 0, {5, 20, 7, 200, 5004, 200}},
      {13, 0, {5, 20, 26, 120, 2, 120, 7, 130}},
      {19, 25, {5, 16, 7, 130, 8, 220, 15, 200}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type * 100 + r.subtype);
    tMLShortInfo info;
    info.type = r.type;
    info.subtype = r.subtype;
    int32_t length = 0;
    uint8_t* block = MakeDefaultColLayout(&length, info);
    ASSERT_NE(block, nullptr);
    // Two bytes for the column count, then two for each number. The type 7 row has six numbers, so
    // its block is 14 bytes long and starts with the count 3.
    ASSERT_EQ(length, int32_t(r.layout.size()) * 2 + 2);
    EXPECT_EQ(ZQGetBE16(block), r.layout.size() / 2);
    for (size_t i = 0; i < r.layout.size(); ++i)
      EXPECT_EQ(int16_t(ZQGetBE16(block + 2 + 2 * i)), r.layout[i]) << i;
    ZQDisposPtr(block);
  }
  // Type 4 has no schema in ContainerClasses and gets no layout block here either.
  tMLShortInfo document;
  document.type = 4;
  int32_t length = -1;
  EXPECT_EQ(MakeDefaultColLayout(&length, document), nullptr);
  EXPECT_EQ(NativeToMotorola(0x1234), 0x3412);
}

}  // namespace
