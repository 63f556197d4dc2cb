// Form-data records: headers, runs, the template kinds in both directions and numeric values.
#include "store/record/formdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "store/record/container.h"
#include "store/record/formtemplates.h"
#include "store/record/storeerrors.h"

namespace {

// Checks runs of form-data records, where a header is normally followed by a type word and a
// value, and the templates that move such values into and out of C structures. Record builds the
// input; its stored length counts the two type bytes, so {0, 5} gets length 4. Whole runs go
// through ValidateFormData, GetNextFormRec and WalkFormFields, while Out and In pass single values
// between a Sample and form data by the rows of kRows. The later tests apply the same two
// conversion calls to the store's own templates.
std::vector<uint8_t> Record(uint16_t id, int32_t index, uint16_t type, std::vector<uint8_t> data) {
  tURecHeader header;
  const uint32_t headerLength = MakeURecHeader(id, index, uint32_t(data.size() + 2), &header);
  std::vector<uint8_t> out(header.bytes, header.bytes + headerLength);
  out.push_back(uint8_t(type >> 8));
  out.push_back(uint8_t(type));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A header takes 4 bytes while the index is 0 and the length fits 16 bits, and 12 bytes otherwise.
// Length 65535 is the last short one; 65536, or an index of 1 or -1 even with length 2, needs the
// long form. Code that steps over a header must therefore ask GetURecHeaderLen.
TEST(FormData, HeaderFormByLengthAndIndex) {
  struct Row {
    int32_t index;
    uint32_t length;
    uint32_t headerLength;
  } rows[] = {{0, 0, 4}, {0, 65535, 4}, {0, 65536, 12}, {1, 2, 12}, {-1, 2, 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.index << "/" << row.length);
    tURecHeader header;
    EXPECT_EQ(MakeURecHeader(8010, row.index, row.length, &header), row.headerLength);
    EXPECT_EQ(GetURecHeaderLen(header), row.headerLength);
    EXPECT_EQ(GetURecID(header), 8010);
    EXPECT_EQ(GetURecLen(header), row.length);
    EXPECT_EQ(GetUIndex(header), row.index);
    // The length is replaced inside the existing header, and 7 must read back from both forms.
    SetURecLen(&header, 7);
    EXPECT_EQ(GetURecLen(header), 7u);
  }
  // The stored bytes, big-endian.
  tURecHeader header;
  // Index 3 forces the long form: a zero word, the ID 0x1F4A (8010), then index and length in four
  // bytes each. A short header has its ID where the zero word stands here.
  MakeURecHeader(0x1F4A, 3, 0x10, &header);
  const uint8_t expected[12] = {0, 0, 0x1F, 0x4A, 0, 0, 0, 3, 0, 0, 0, 0x10};
  EXPECT_EQ(std::memcmp(header.bytes, expected, 12), 0);
}

TEST(FormData, ValidateRuns) {
  // The first record takes 4 + 2 + 2 = 8 bytes. The second has index 4 and so a long header,
  // giving 12 + 2 + 3 = 17, which makes the run 25 bytes. The cuts below follow from these sizes.
  std::vector<uint8_t> run = Record(9, 0, kFVShort, {0, 5});
  const std::vector<uint8_t> second = Record(8012, 4, kFVString, {2, 'h', 'i'});
  run.insert(run.end(), second.begin(), second.end());
  EXPECT_EQ(ValidateFormData(run.data(), int32_t(run.size())), 0);
  // An empty run is valid, but a negative size counts as damage, not as emptiness.
  EXPECT_EQ(ValidateFormData(run.data(), 0), 0);
  EXPECT_EQ(ValidateFormData(run.data(), -1), kStoreDamaged);
  // The last record's value one byte past the end; a run cut inside a header.
  EXPECT_EQ(ValidateFormData(run.data(), int32_t(run.size() - 1)), kStoreDamaged);
  EXPECT_EQ(ValidateFormData(run.data(), 3), kStoreDamaged);
  // 25 - 17 + 8 = 16 bytes: the first record is whole and the second has 8 of its 12 header bytes.
  EXPECT_EQ(ValidateFormData(run.data(), int32_t(run.size() - second.size() + 8)), kStoreDamaged);
  // A long header whose length is negative read as signed.
  const uint8_t negative[12] = {0, 0, 0, 1, 0, 0, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(ValidateFormData(negative, 12), kStoreDamaged);

  int32_t remaining = int32_t(run.size());
  uint16_t id;
  uint32_t length;
  const uint8_t* value;
  // A successful call returns the start of the next record and lowers remaining by the whole
  // record, header included: 25, then 17, then 0. The value pointer stands at the type word, so
  // the number itself begins at value + 2.
  const uint8_t* next = GetNextFormRec(run.data(), &remaining, &id, &length, &value);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(ZQGetBE16(value + 2), 5);
  next = GetNextFormRec(next, &remaining, &id, &length, &value);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(id, 8012);
  EXPECT_EQ(remaining, 0);
  // The pointer behind the last record is not null, so the end shows only in this further call
  // with nothing remaining.
  EXPECT_EQ(GetNextFormRec(next, &remaining, &id, &length, &value), nullptr);
  // Records are checked one at a time here: the first still comes out of the shortened run, and
  // only the second, needing 17 bytes where 16 remain, gives null. A caller that must not act on
  // part of a broken run has to validate it first.
  remaining = int32_t(run.size() - 1);
  next = GetNextFormRec(run.data(), &remaining, &id, &length, &value);
  EXPECT_EQ(GetNextFormRec(next, &remaining, &id, &length, &value), nullptr);
}

// The walker behind the form readers: every record with a type word, in order, with its index,
// its value in place and the first bytes in the buffer; a value longer than the buffer is cut in
// the buffer only; a broken run calls nothing.
TEST(FormData, WalkFormFields) {
  std::vector<uint8_t> run = Record(9, 0, kFVShort, {0, 5});
  // 30 bytes more than the buffer holds, so the buffer's copy is cut while valueLength keeps the
  // full size.
  std::vector<uint8_t> big(kFieldBufData + 30, 'x');
  big[0] = 0xFF;
  for (const auto& part :
       {Record(8012, 4, kFVString, {2, 'h', 'i'}), Record(77, 0, kFVString, big)}) {
    run.insert(run.end(), part.begin(), part.end());
  }
  const uint8_t bare[4] = {0, 50, 0, 0};  // a record without a type word is skipped
  run.insert(run.end(), bare, bare + 4);
  struct Seen {
    uint16_t id;
    int32_t index;
    uint32_t length;
    uint16_t type;
    uint8_t first;
    uint8_t atEnd;
  };
  std::vector<Seen> seen;
  ASSERT_EQ(WalkFormFields(run.data(), int32_t(run.size()), [&](const tFormField& f) {
              // The value pointer leads to the big-endian type word in the run, whereas
              // buffer.type is already in host order.
              EXPECT_EQ(ZQGetBE16(f.value), f.buffer.type);
              seen.push_back({f.fieldID, f.index, f.valueLength, f.buffer.type, f.buffer.data[0],
                              f.buffer.data[kFieldBufData - 1]});
            }),
            0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, 9);
  EXPECT_EQ(seen[0].length, 4u);
  EXPECT_EQ(seen[0].type, kFVShort);
  EXPECT_EQ(seen[1].id, 8012);
  EXPECT_EQ(seen[1].index, 4);
  EXPECT_EQ(seen[1].first, 2);
  EXPECT_EQ(seen[1].atEnd, 0);  // the buffer of a short value is clean behind it
  EXPECT_EQ(seen[2].id, 77);
  EXPECT_EQ(seen[2].length, uint32_t(big.size() + 2));
  EXPECT_EQ(seen[2].first, 0xFF);
  EXPECT_EQ(seen[2].atEnd, 'x');
  int calls = 0;
  // The first cut takes one byte off the bare record and leaves three whole records before it, yet
  // no callback may run: the walker has to check the entire run before its first call.
  for (int32_t cut : {int32_t(run.size() - 1), 3, -1}) {
    EXPECT_EQ(WalkFormFields(run.data(), cut, [&](const tFormField&) { ++calls; }), kStoreDamaged);
  }
  EXPECT_EQ(calls, 0);
  // A null pointer is accepted together with size 0, as an empty run.
  EXPECT_EQ(WalkFormFields(nullptr, 0, [&](const tFormField&) { ++calls; }), 0);
  EXPECT_EQ(calls, 0);
}

// Member order matters. The row for count names only that offset, and its characters are taken
// from counted right behind it; off must lie 4 bytes after on, as the tri-state rows say; and the
// list marker names only listCount, so listCapacity has to stay next to it.
struct Sample {
  uint8_t name[32];
  int16_t small;
  int32_t big;
  uint16_t bits16;
  uint8_t byte;
  uint32_t bits32;
  int16_t count;
  uint8_t counted[10];
  uint8_t raw[4];
  uint32_t on;
  uint32_t off;
  uint8_t* block;
  uint8_t* text;
  int32_t listCount;
  int32_t listCapacity;
  int16_t list[3];
};

// The columns are field ID, kind, value type, offset, a parameter and a flag that leaves out empty
// values. The parameter depends on the kind: the character limit for strings and texts, the byte
// count for raw data and blocks, the bit number for flags. Rows 10 and 11 pack two numbers: 2 +
// 256 * 4 means bit 2, with the second word 4 bytes behind the first. A list marker holds the
// element size in place of a type and is followed by its element's row under the same ID. The zero
// row ends the table.
const tFieldList kRows[] = {
    {1, kFKPString, kFVString, int16_t(offsetof(Sample, name)), 5, 1},
    {2, kFKShort, kFVShort, int16_t(offsetof(Sample, small)), 0, 0},
    {3, kFKShort, kFVLong, int16_t(offsetof(Sample, small)), 0, 0},
    {4, kFKLong, kFVLong, int16_t(offsetof(Sample, big)), 0, 1},
    {5, kFKBit16, kFVCheckBox, int16_t(offsetof(Sample, bits16)), 3, 0},
    {6, kFKByte, kFVLong, int16_t(offsetof(Sample, byte)), 0, 0},
    {7, kFKBit32, kFVCheckBox, int16_t(offsetof(Sample, bits32)), 30, 0},
    {8, kFKCounted, kFVText, int16_t(offsetof(Sample, count)), 0, 0},
    {9, kFKRaw, kFVRaw, int16_t(offsetof(Sample, raw)), 4, 1},
    {10, kFKTriState, kFVCheckBox, int16_t(offsetof(Sample, on)), 2 + 256 * 4, 0},
    {11, kFKTriState, kFVCheckBox, int16_t(offsetof(Sample, on)), 5 + 256 * 4, 1},
    {12, kFKBlockPtr, kFVBlock, int16_t(offsetof(Sample, block)), 6, 0},
    {13, kFKTextPtr, kFVString, int16_t(offsetof(Sample, text)), 4, 0},
    {14, kFKList, int16_t(sizeof(int16_t)), int16_t(offsetof(Sample, listCount)), 0, 0},
    {14, kFKShort, kFVShort, int16_t(offsetof(Sample, list)), 0, 0},
    {15, kFKShort, kFVShort, int16_t(offsetof(Sample, small)), 0, 0},
    {15, kFKPString, kFVString, int16_t(offsetof(Sample, name)), 31, 0},
    {0, 0, 0, 0, 0, 0},
};

// Returns the first row with the ID, so 14 gives the list marker and 15 the number row; an unknown
// ID gives the zero row at the end.
const tFieldList& RowOf(int id) {
  for (const tFieldList& row : kRows)
    if (row.fieldID == id) return row;
  return kRows[std::size(kRows) - 1];
}

// Gives the type word and value as they would be stored. A value that is produced has at least its
// two type bytes, so an empty vector can only mean that the row produced nothing. The length from
// FieldtoFormData includes the type word, hence length - 2 data bytes.
std::vector<uint8_t> Out(const Sample& s, int id) {
  tFieldBuf value;
  uint32_t length = 0;
  if (!FieldtoFormData(&s, RowOf(id), &value, &length)) return {};
  std::vector<uint8_t> bytes = {uint8_t(value.type >> 8), uint8_t(value.type)};
  bytes.insert(bytes.end(), value.data, value.data + length - 2);
  return bytes;
}

TEST(FormData, StructureToValue) {
  Sample s{};
  // The literal is split because a hex escape takes in all hex digits that follow, and "abcdef"
  // would become part of it. Seven characters go in, and row 1 lets five out.
  std::memcpy(s.name, "\x07" "abcdefg", 8);
  s.small = -2;
  s.big = 0;
  s.bits16 = 1 << 3;
  s.byte = 0xFE;
  s.bits32 = 0;
  s.count = 3;
  std::memcpy(s.counted, "xyz", 3);
  s.on = 1 << 2;
  s.off = 0;
  using V = std::vector<uint8_t>;
  EXPECT_EQ(Out(s, 1), (V{0, 0, 5, 'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(Out(s, 2), (V{0, 7, 0xFF, 0xFE}));
  EXPECT_EQ(Out(s, 3), (V{0, 14, 0xFF, 0xFF, 0xFF, 0xFE}));  // sign-extended
  EXPECT_EQ(Out(s, 4), V{});                                  // zero, skipped
  EXPECT_EQ(Out(s, 5), (V{0, 6, 0, 1}));
  EXPECT_EQ(Out(s, 6), (V{0, 14, 0, 0, 0, 0xFE}));             // zero-extended
  EXPECT_EQ(Out(s, 7), (V{0, 6, 0, 0}));
  EXPECT_EQ(Out(s, 8), (V{0, 80, 'x', 'y', 'z'}));
  EXPECT_EQ(Out(s, 9), V{});                                   // all zero, skipped
  EXPECT_EQ(Out(s, 10), (V{0, 6, 0, 1}));
  EXPECT_EQ(Out(s, 11), V{});                                  // neither bit: 2, skipped
  EXPECT_EQ(Out(s, 12), (V{0, 101, 0, 0, 0, 0, 0, 0}));        // null block: zero bytes
  EXPECT_EQ(Out(s, 13), V{});                                  // counted texts are not written
  EXPECT_EQ(Out(s, 14), V{});                                  // list markers produce nothing
  // The bit is now set in both words, and the one in off decides: row 10 gives 0, not 1.
  s.off = 1 << 2;
  EXPECT_EQ(Out(s, 10), (V{0, 6, 0, 0}));
  // A number member cannot be written as a string, so this pairing of kind and type is refused.
  const tFieldList bad = {2, kFKShort, kFVString, int16_t(offsetof(Sample, small)), 0, 0};
  tFieldBuf value;
  uint32_t length;
  EXPECT_EQ(FieldtoFormData(&s, bad, &value, &length), 0);
  // Row 11 without its skip flag: the same "neither" state is now written, as the value 2.
  const tFieldList neither = {11, kFKTriState, kFVCheckBox, int16_t(offsetof(Sample, on)), 5 + 256 * 4, 0};
  ASSERT_EQ(FieldtoFormData(&s, neither, &value, &length), 1);
  EXPECT_EQ(ZQGetBE16(value.data), 2);
}

// Offers one value to kRows and returns what FormDataToField returns, 1 when stored and 0 when
// not. lengthAdjust makes the stated length differ from the data, so -1 with no data claims 1
// byte, less than a type word.
int In(Sample* s, uint16_t id, int32_t index, uint16_t type, std::vector<uint8_t> data,
       int32_t lengthAdjust = 0) {
  tFieldBuf value;
  value.type = type;
  if (!data.empty()) std::memcpy(value.data, data.data(), std::min<size_t>(data.size(), kFieldBufData));
  return FormDataToField(s, kRows, value, id, index, uint32_t(int32_t(data.size() + 2) + lengthAdjust));
}

TEST(FormData, ValueToStructure) {
  Sample s{};
  // Seven characters meet a limit of five, so the text is cut and its length byte rewritten to 5.
  EXPECT_EQ(In(&s, 1, 0, kFVString, {7, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}), 1);
  EXPECT_EQ(std::memcmp(s.name, "\x05" "abcde", 6), 0);
  // A length byte beyond the value keeps only the characters present.
  EXPECT_EQ(In(&s, 1, 0, kFVString, {200, 'q'}), 1);
  EXPECT_EQ(std::memcmp(s.name, "\x01q", 2), 0);
  EXPECT_EQ(In(&s, 2, 0, kFVShort, {0x80, 0x01}), 1);
  EXPECT_EQ(s.small, -32767);
  // A 32-bit value going into a 16-bit member keeps its low half, 0x5678, without a range check.
  EXPECT_EQ(In(&s, 2, 0, kFVLong, {0x12, 0x34, 0x56, 0x78}), 1);
  EXPECT_EQ(s.small, 0x5678);
  EXPECT_EQ(In(&s, 2, 0, kFVText, {'a'}), 0);  // not stored
  EXPECT_EQ(s.small, 0x5678);
  EXPECT_EQ(In(&s, 2, 0, kFVShort, {0x01}), 0);  // too short for its type
  // Widening keeps the sign: 0xFFFE is -2 in 16 bits and stays -2 in 32.
  EXPECT_EQ(In(&s, 4, 0, kFVShort, {0xFF, 0xFE}), 1);
  EXPECT_EQ(s.big, -2);
  EXPECT_EQ(In(&s, 4, 0, kFVLong114, {0, 1, 0, 0}), 1);
  EXPECT_EQ(s.big, 65536);
  // Kind 4: a 32-bit 1 sets the bit, 2 is a mismatch that changes nothing.
  EXPECT_EQ(In(&s, 5, 0, kFVLong, {0, 0, 0, 1}), 1);
  EXPECT_EQ(s.bits16, 1 << 3);
  EXPECT_EQ(In(&s, 5, 0, kFVLong, {0, 0, 0, 2}), 0);
  EXPECT_EQ(s.bits16, 1 << 3);
  EXPECT_EQ(In(&s, 5, 0, kFVCheckBox, {0, 0}), 1);
  EXPECT_EQ(s.bits16, 0);
  EXPECT_EQ(In(&s, 6, 0, kFVLong, {1, 2, 3, 4}), 1);
  EXPECT_EQ(s.byte, 4);
  // The 32-bit flag kind takes any nonzero value as set, here 9, unlike the 16-bit kind above,
  // which refused 2.
  EXPECT_EQ(In(&s, 7, 0, kFVCheckBox, {0, 9}), 1);
  EXPECT_EQ(s.bits32, 1u << 30);
  EXPECT_EQ(In(&s, 8, 0, kFVText, {'a'}), 0);
  EXPECT_EQ(In(&s, 9, 0, kFVLong, {9, 8}), 1);  // present bytes, the rest zero
  EXPECT_EQ(std::memcmp(s.raw, "\x09\x08\0\0", 4), 0);
  // The value moves the bit between the two words: 0 sets it in off, 1 sets it in on, and 7 clears
  // it in both. Each store has to clear the opposite bit, or the old state would survive.
  EXPECT_EQ(In(&s, 10, 0, kFVCheckBox, {0, 0}), 1);
  EXPECT_EQ(s.on, 0u);
  EXPECT_EQ(s.off, 1u << 2);
  EXPECT_EQ(In(&s, 10, 0, kFVCheckBox, {0, 1}), 1);
  EXPECT_EQ(s.on, 1u << 2);
  EXPECT_EQ(s.off, 0u);
  EXPECT_EQ(In(&s, 10, 0, kFVCheckBox, {0, 7}), 1);
  EXPECT_EQ(s.on | s.off, 0u);
  // The block is allocated at the row's full 6 bytes, with zeros behind the three that came. It
  // belongs to the structure's owner, who frees it with ZQDisposPtr.
  EXPECT_EQ(In(&s, 12, 0, kFVBlock, {1, 2, 3}), 1);
  ASSERT_NE(s.block, nullptr);
  EXPECT_EQ(std::memcmp(s.block, "\x01\x02\x03\0\0\0", 6), 0);
  // Three limits meet: the length byte says 9, six characters are present and the row allows four.
  // The smallest wins, and the new block starts with a 32-bit count in host order, followed by the
  // characters.
  EXPECT_EQ(In(&s, 13, 0, kFVString, {9, 'a', 'b', 'c', 'd', 'e', 'f'}), 1);
  ASSERT_NE(s.text, nullptr);
  uint32_t count;
  std::memcpy(&count, s.text, 4);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::memcmp(s.text + 4, "abcd", 4), 0);
  ZQDisposPtr(s.block);
  ZQDisposPtr(s.text);
  EXPECT_EQ(In(&s, 99, 0, kFVShort, {0, 1}), 0);  // not in the template
  EXPECT_EQ(In(&s, 2, 0, kFVShort, {}, -1), 0);   // value length below the type word
}

TEST(FormData, AlternativeRowsAndLists) {
  Sample s{};
  // Field 15 is a 16-bit number and, in its second row, a string.
  EXPECT_EQ(In(&s, 15, 0, kFVString, {2, 'o', 'k'}), 1);
  EXPECT_EQ(std::memcmp(s.name, "\x02ok", 3), 0);
  EXPECT_EQ(In(&s, 15, 0, kFVShort, {0, 4}), 1);
  EXPECT_EQ(s.small, 4);

  // The capacity is set by the structure's owner; storing elements changes only the count.
  s.listCapacity = 3;
  // The count is the highest index seen plus one, not the number of stores: index 1 makes it 2,
  // and index 0 afterwards leaves it there.
  EXPECT_EQ(In(&s, 14, 1, kFVShort, {0, 11}), 1);
  EXPECT_EQ(s.list[1], 11);
  EXPECT_EQ(s.listCount, 2);
  EXPECT_EQ(In(&s, 14, 0, kFVShort, {0, 10}), 1);
  EXPECT_EQ(s.listCount, 2);
  EXPECT_EQ(In(&s, 14, -1, kFVShort, {0, 10}), 0);
  // Past the capacity: nothing stored, the count tells how many elements the data holds.
  EXPECT_EQ(In(&s, 14, 7, kFVShort, {0, 99}), 0);
  EXPECT_EQ(s.listCount, 8);
  // An element number whose count does not fit 32 bits leaves the count alone.
  EXPECT_EQ(In(&s, 14, INT32_MAX, kFVShort, {0, 99}), 0);
  EXPECT_EQ(s.listCount, 8);
  EXPECT_EQ(s.list[0], 10);
  EXPECT_EQ(s.list[2], 0);
}

// Both limits are inclusive, so 65536 passes with high 65536. 65537 sets the error flag but is
// still returned, while a value that cannot be read as a number has only its flag checked.
TEST(FormData, NumericValues) {
  struct Row {
    uint16_t type;
    std::vector<uint8_t> data;
    int32_t low, high;
    int32_t number;
    bool error;
  } rows[] = {
      {kFVShort, {0xFF, 0xFF}, -5, 5, -1, false},
      {kFVCheckBox, {0, 1}, 0, 1, 1, false},
      {kFVLong, {0, 1, 0, 0}, 0, 65536, 65536, false},
      {kFVLong, {0, 1, 0, 1}, 0, 65536, 65537, true},
      {kFVString, {1, '3'}, 0, 9, 0, true},
      {kFVLong, {0, 1}, 0, 9, 0, true},  // too short for its type
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " " << row.number);
    tFieldBuf value;
    value.type = row.type;
    std::memcpy(value.data, row.data.data(), row.data.size());
    bool error = false;
    const int32_t number =
        GetNumericValue(value, uint32_t(row.data.size() + 2), row.low, row.high, &error);
    EXPECT_EQ(error, row.error);
    // An error row with number 0 stands for an unreadable value, whose returned number is left
    // open.
    if (!row.error || row.number != 0) {
      EXPECT_EQ(number, row.number);
    }
  }
}

TEST(FormData, ByteOrderByType) {
  uint8_t words[14] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7};
  // The swap unit depends on the type: this one is seven separate 16-bit words, while the long
  // below turns as one 4-byte unit and text stays as it is.
  QVToLocalFormData(kFVWords117, words, 14);
  uint16_t host[7];
  std::memcpy(host, words, 14);
  EXPECT_EQ(host[6], 7);
  uint8_t number[4] = {0x12, 0x34, 0x56, 0x78};
  QVToLocalFormData(kFVLong113, number, 4);
  uint32_t value;
  std::memcpy(&value, number, 4);
  EXPECT_EQ(value, 0x12345678u);
  LocalToQVFormData(kFVLong113, number, 4);
  EXPECT_EQ(number[0], 0x12);
  uint8_t text[2] = {'a', 'b'};
  QVToLocalFormData(kFVText, text, 2);
  EXPECT_EQ(text[0], 'a');
  // memzero tests bytes and does not clear them; a length of 0 counts as all zero, whatever the
  // bytes hold.
  EXPECT_EQ(memzero(text, 0), 1);
}

}  // namespace

namespace {

TEST(FormTemplates, MessageBoxSendsThreeValuesUnderOneField) {
  tMessageBoxFields box;
  std::memcpy(box.text, "\x05" "Hello", 6);
  std::memcpy(box.title, "\x04" "Note", 5);
  box.number = 3;
  std::vector<uint16_t> types;
  // Template loops stop at kind 0, so a real row must have a nonzero kind.
  for (const tFieldList* row = MessageBoxTemplate; row->kind != 0; ++row) {
    tFieldBuf value;
    uint32_t length;
    ASSERT_EQ(FieldtoFormData(&box, *row, &value, &length), 1);
    EXPECT_EQ(row->fieldID, 8012);
    types.push_back(value.type);
  }
  EXPECT_EQ(types, (std::vector<uint16_t>{kFVString, kFVString, kFVShort}));
  // Reading back, a number finds the number row past the two text rows.
  tMessageBoxFields read;
  tFieldBuf number;
  number.type = kFVShort;
  // Only the low byte of the big-endian 9 is set; the result relies on a new tFieldBuf holding
  // zeros.
  number.data[1] = 9;
  EXPECT_EQ(FormDataToField(&read, MessageBoxTemplate, number, 8012, 0, 4), 1);
  EXPECT_EQ(read.number, 9);
  EXPECT_EQ(read.text[0], 0);
}

TEST(FormTemplates, SoftFieldsSkipEmptyMembers) {
  // A new tSoftFields has only empty members, and the rows skip them, so nothing is produced.
  tSoftFields soft;
  int produced = 0;
  for (const tFieldList* row = SoftFieldsTemplate; row->kind != 0; ++row) {
    tFieldBuf value;
    uint32_t length;
    produced += FieldtoFormData(&soft, *row, &value, &length);
  }
  EXPECT_EQ(produced, 0);
  std::memset(soft.text8022 + 1, 'x', 200);
  soft.text8022[0] = 200;
  tFieldBuf value;
  uint32_t length = 0;
  ASSERT_EQ(FieldtoFormData(&soft, SoftFieldsTemplate[2], &value, &length), 1);
  // 2 type bytes + 1 length byte + 200 characters.
  EXPECT_EQ(length, 203u);
  tDocumentItemFields item;
  value.type = kFVString;
  ASSERT_EQ(FormDataToField(&item, DOCUMENTITEMTEMPLATE, value, 8022, 0, length), 1);
  EXPECT_EQ(item.text8022[0], 200);
  tAttachFields attach;
  // Zero is skipped here, and 1500 below comes out as a 32-bit number.
  ASSERT_EQ(FieldtoFormData(&attach, AttachFieldsTemplate[0], &value, &length), 0);
  attach.field8028 = 1500;
  ASSERT_EQ(FieldtoFormData(&attach, AttachFieldsTemplate[0], &value, &length), 1);
  EXPECT_EQ(ZQGetBE32(value.data), 1500u);
}

// The fields an item's listing carries: each row's field, value type and bytes from the item
// record's offsets (name 24, subject 56, document flags 158, expiry 10, second flags 154-157).
TEST(FormTemplates, ItemRecordFieldsComeFromTheirOffsets) {
  tItemRec item;
  const uint8_t name[] = "\x05Notes";
  item.SetName(name);
  item.SetExpiry(0x01020304);
  // Only one byte of each word is set, so a raw field that swapped bytes or read the wrong offset
  // would show.
  item.bytes[158] = 0x25;  // document flags
  item.bytes[154] = 0x20;  // second flags word ...
  item.bytes[157] = 0x7F;  // ... and the kept word after it
  struct Row {
    uint16_t id;
    uint16_t type;
    std::vector<uint8_t> data;
  };
  // Template order, which the comparison by position below depends on.
  const std::vector<Row> expected = {
      {8010, kFVString, {5, 'N', 'o', 't', 'e', 's'}},
      {37, kFVRaw, {0x25, 0x00}},
      {46, kFVLong, {0x01, 0x02, 0x03, 0x04}},
      {51, kFVRaw, {0x20, 0x00, 0x00, 0x7F}},
  };
  std::vector<Row> got;
  for (const tFieldList* row = ItemRecFormTemplate; row->kind != 0; ++row) {
    tFieldBuf value;
    uint32_t length = 0;
    if (FieldtoFormData(&item, *row, &value, &length) == 1) {
      got.push_back({uint16_t(row->fieldID), value.type,
                     std::vector<uint8_t>(value.data, value.data + length - 2)});
    }
  }
  ASSERT_EQ(got.size(), expected.size());  // the empty subject is skipped
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].type, expected[i].type);
    EXPECT_EQ(got[i].data, expected[i].data);
  }

  // The long forms: a 63-character name and an 81-character subject from the soft data.
  uint8_t longName[80];
  longName[0] = 70;
  std::memset(longName + 1, 'n', 70);
  uint8_t subject[100];
  subject[0] = 90;
  std::memset(subject + 1, 's', 90);
  tExtItemRecFields ext;
  // The texts are longer than their members on purpose: 70 is cut to 63 and 90 to 81, with the
  // length bytes corrected to match.
  MakeExtItemRecFields(item, longName, subject, &ext);
  EXPECT_EQ(ext.name[0], 63);
  EXPECT_EQ(ext.subject[0], 81);
  tFieldBuf value;
  uint32_t length = 0;
  ASSERT_EQ(FieldtoFormData(&ext, ExtItemRecFormTemplate[1], &value, &length), 1);
  EXPECT_EQ(length, 2u + 82u);
  ASSERT_EQ(FieldtoFormData(&ext, ExtItemRecFormTemplate[3], &value, &length), 1);
  EXPECT_EQ(ZQGetBE32(value.data), 0x01020304u);
  tExtItemRecFields own;
  // Without long texts the item's own ones are used, so the name is "Notes" with length 5.
  MakeExtItemRecFields(item, nullptr, nullptr, &own);
  EXPECT_EQ(own.name[0], 5);
  EXPECT_EQ(std::memcmp(own.flags2, item.bytes + 154, 4), 0);
}

}  // namespace
