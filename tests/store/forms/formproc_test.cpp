// Form processing: the record stream decoder over every split of a stream, buffers packed from
// structures and unpacked into them, and the form of a stored message read, written, searched
// and copied through its open object.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "pstrings.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "formrecs.h"
#include "storepo.h"
#include "storetree.h"

namespace {

using namespace formrecs;
using formrecs::Bytes;


// ---- DecodeRecStream ----

// Records rebuilt from the pieces handed out.
struct Rebuilt {
  std::vector<Bytes> records;  // header and value
  // Set instead of failing inside the callback, so the test can report the split that broke the
  // order once the stream is through.
  bool bad = false;
};
// The callback given to DecodeRecStream, with the Rebuilt passed as user. A first piece starts a
// record from its header, and a later piece is appended to the last record, so joining the pieces
// gives back the record's bytes wherever the stream was cut.
void Collect(int32_t kind, const tURecHeader& header, const uint8_t* bytes, int32_t count,
             int32_t offset, void* user) {
  auto* out = static_cast<Rebuilt*>(user);
  if (kind == kRecPieceFirst) {
    // The two kinds of piece are told apart by offset as well: a first piece must say 0 and each
    // later one -2. A later piece with no record begun is also an error, since there would be
    // nothing to append to.
    if (offset != 0) out->bad = true;
    const uint32_t n = GetURecHeaderLen(header);
    out->records.emplace_back(header.bytes, header.bytes + n);
  } else if (offset != -2 || out->records.empty()) {
    out->bad = true;
    return;
  }
  // Runs for both kinds, as a first piece can already carry value bytes. A count of 0 is normal
  // here: the header may be complete before a value byte has come, or the value may be empty.
  out->records.back().insert(out->records.back().end(), bytes, bytes + count);
}

TEST(DecodeRecStream, SameRecordsForEverySplitPoint) {
  Bytes big(700);
  // The pattern makes neighbouring bytes differ, so a piece that is lost, repeated or shifted
  // changes the rebuilt value.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  // The mix covers both header forms and the edge sizes: a nonzero index (3, and 70000, which
  // needs more than 16 bits), a value with no bytes, a value of 702 bytes that spans many cuts,
  // and a last value that is only its type word.
  const std::vector<Bytes> records = {Rec(8021, 0, Str("Lunch")), Rec(12, 3, Long(-5)),
                                      Rec(9, 0, Bytes{}), Rec(13000, 0, Cat({{0, 122}, big})),
                                      Rec(44, 70000, Short(7, 1)), Rec(45, 0, Bytes{0, 7})};
  Bytes stream;
  for (const Bytes& r : records) stream.insert(stream.end(), r.begin(), r.end());
  struct Split {
    const char* what;
    std::vector<size_t> cuts;
  };
  std::vector<Split> splits;
  // Cuts at 0 and at the stream's size are included on purpose: they give an empty first chunk and
  // an empty last chunk, which must change nothing.
  for (size_t at = 0; at <= stream.size(); ++at) splits.push_back({"one cut", {at}});
  // Every cut of a second, later split near the long header.
  for (size_t at = 0; at + 1 < 40; ++at) splits.push_back({"two cuts", {at, at + 1}});
  for (const Split& split : splits) {
    Rebuilt out;
    tURecHeader header;
    uint64_t pending = 0;
    size_t from = 0;
    std::vector<size_t> cuts = split.cuts;
    // The stream's end is added as a final cut, so the last chunk reaches the end and is the one
    // passed with the last flag set.
    cuts.push_back(stream.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      const size_t to = std::min(cuts[i], stream.size());
      // The header and pending are the decoder's whole memory between chunks, so the same two
      // variables must be passed for one stream from first call to last. Both are fresh for each
      // split.
      ASSERT_EQ(DecodeRecStream(stream.data() + from, int32_t(to - from), i + 1 == cuts.size(),
                                &header, &pending, &Collect, &out),
                0);
      from = to;
    }
    SCOPED_TRACE(std::string(split.what) + " at " + std::to_string(split.cuts[0]));
    EXPECT_FALSE(out.bad);
    EXPECT_EQ(out.records, records);
    EXPECT_EQ(pending, 0u);
  }
}

// Follows pending through one record of 18 bytes fed as 3 + 5 + 4 + 6. The index 2 forces the
// 12-byte header, although the value is only 6 bytes long.
TEST(DecodeRecStream, LongHeaderInThreeChunksIsWholeBeforeTheValue) {
  const Bytes record = Rec(300, 2, Str("abc"));
  ASSERT_EQ(record.size(), 12u + 6u);
  Rebuilt out;
  tURecHeader header;
  uint64_t pending = 0;
  ASSERT_EQ(DecodeRecStream(record.data(), 3, 0, &header, &pending, &Collect, &out), 0);
  // While the header is incomplete, pending counts the header bytes held so far: 3, then 3 + 5 =
  // 8. Nothing is handed out yet. Once the header is whole, pending is the header's length plus
  // the value bytes still due.
  EXPECT_EQ(pending, 3u);
  ASSERT_EQ(DecodeRecStream(record.data() + 3, 5, 0, &header, &pending, &Collect, &out), 0);
  EXPECT_EQ(pending, 8u);
  EXPECT_TRUE(out.records.empty());
  ASSERT_EQ(DecodeRecStream(record.data() + 8, 4, 0, &header, &pending, &Collect, &out), 0);
  // The header is complete: the first piece (no value bytes yet), then 6 due.
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0], Bytes(record.begin(), record.begin() + 12));
  EXPECT_EQ(pending, 12u + 6u);
  ASSERT_EQ(DecodeRecStream(record.data() + 12, 6, 1, &header, &pending, &Collect, &out), 0);
  EXPECT_EQ(out.records[0], record);
  EXPECT_EQ(pending, 0u);
}

// The record is 4 header bytes and 9 value bytes, and only 6 bytes arrive. That leaves 7 value
// bytes due, so pending would be 4 + 7 = 11, the number in the console line. The last flag clears
// it and the call still returns 0.
TEST(DecodeRecStream, LastChunkDropsWhatIsStillDue) {
  const Bytes record = Rec(9, 0, Str("abcdef"));
  Rebuilt out;
  tURecHeader header;
  uint64_t pending = 0;
  ConsoleCapture console;
  ASSERT_EQ(DecodeRecStream(record.data(), 6, 1, &header, &pending, &Collect, &out), 0);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(console.text, "DecodeRec: 11 RecBytes left over - ignored\n");
}

TEST(DecodeRecStream, LargestLengthIsCountedWithoutWrapping) {
  // A long header written by hand: two zero bytes, the field 9, the index 0 and the length
  // 0xFFFFFFFF, each big-endian, followed by 3 value bytes.
  Bytes record = {0, 0, 0, 9, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  Rebuilt out;
  tURecHeader header;
  uint64_t pending = 0;
  ASSERT_EQ(DecodeRecStream(record.data(), int32_t(record.size()), 0, &header, &pending, &Collect,
                            &out),
            0);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].size(), 15u);
  // This is 4294967304, just past 32 bits. In a 32-bit count it would wrap to 8, which reads as a
  // header of which 8 bytes have come; hence the 64-bit pending.
  EXPECT_EQ(pending, 12u + 0xFFFFFFFFull - 3);
}

// ---- Buffers and structures ----

struct Fields {
  // A counted string: the length byte and up to 31 characters, which is the 31 in its row of
  // kFields.
  uint8_t title[32];
  int16_t width;
  int32_t count;
  int32_t listCount;
  // No row of kFields names this, so unpacking cannot fill it from the form; the tests set it to 3
  // themselves before they read the list back.
  int32_t listCapacity;
  int32_t list[3];
};
// The list takes two rows with the same field ID: the kFKList row gives the element size where
// other rows give a value type, and the offset of the count; the row after it describes one
// element. The row with kFKEnd closes the table.
const tFieldList kFields[] = {
    {13202, kFKPString, kFVString, int16_t(offsetof(Fields, title)), 31, 1},
    {13204, kFKShort, kFVShort, int16_t(offsetof(Fields, width)), 0, 1},
    {13300, kFKLong, kFVLong, int16_t(offsetof(Fields, count)), 0, 0},
    {13301, kFKList, int16_t(sizeof(int32_t)), int16_t(offsetof(Fields, listCount)), 0, 0},
    {13301, kFKLong, kFVLong, int16_t(offsetof(Fields, list)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

// The same without the list.
const tFieldList kScalarFields[] = {kFields[0], kFields[1], kFields[2], {0, kFKEnd, 0, 0, 0, 0}};

// Starts from a zeroed structure, so the bytes of title after "Title" are zero and match a zeroed
// structure that was filled from the form.
Fields Sample() {
  Fields f{};
  std::memcpy(f.title, "\x05Title", 6);
  f.width = 70;
  f.count = -3;
  f.listCount = 3;
  f.listCapacity = 3;
  f.list[0] = 10;
  f.list[1] = 20;
  f.list[2] = 30;
  return f;
}
// The records in table order, with one record per list element. Elements 1 and 2 need the long
// header for their index, so the sizes are 12 + 8 + 10 + 10 + 18 + 18 = 76 bytes.
const Bytes kSampleBytes = Cat({Rec(13202, 0, Str("Title")), Rec(13204, 0, Short(7, 70)),
                                Rec(13300, 0, Long(-3)), Rec(13301, 0, Long(10)),
                                Rec(13301, 1, Long(20)), Rec(13301, 2, Long(30))});

TEST(FormBuf, PackedStructureIsItsRecords) {
  const Fields f = Sample();
  uint8_t buffer[512];
  // Starts at 5 rather than 0 to show that the packer adds to the total and does not overwrite it.
  int32_t total = 5;
  uint8_t* end = StructToFormBuf(buffer, &f, kFields, &total, sizeof buffer);
  EXPECT_EQ(Bytes(buffer, end), kSampleBytes);
  EXPECT_EQ(total, 5 + int32_t(kSampleBytes.size()));
  Fields back{};
  back.listCapacity = 3;
  FormBufToStruct(buffer, int32_t(end - buffer), &back, kFields);
  EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);
}

TEST(FormBuf, RoomForTwoRecordsWritesTwo) {
  const Fields f = Sample();
  // The room is exactly 12 + 8 = 20 bytes. The third record needs 10 more, so packing must stop at
  // a record boundary and not write part of it.
  const int32_t two = int32_t(Rec(13202, 0, Str("Title")).size() + Rec(13204, 0, Short(7, 70)).size());
  uint8_t buffer[512];
  // The filler shows a write past the room: the byte at buffer[20] must still be 0xEE afterwards.
  std::memset(buffer, 0xEE, sizeof buffer);
  int32_t total = 0;
  uint8_t* end = StructToFormBuf(buffer, &f, kFields, &total, two);
  EXPECT_EQ(end, buffer + two);
  EXPECT_EQ(total, two);
  EXPECT_EQ(Bytes(buffer, end), Bytes(kSampleBytes.begin(), kSampleBytes.begin() + two));
  EXPECT_EQ(buffer[two], 0xEE);
}

TEST(FormBuf, PiecewisePackingContinuesWhereTheRoomEnded) {
  const Fields f = Sample();
  // Short headers only; the list's element row once, from element 0.
  const Bytes whole = Cat({Rec(13202, 0, Str("Title")), Rec(13204, 0, Short(7, 70)),
                           Rec(13300, 0, Long(-3)), Rec(13301, 0, Long(10))});
  // The largest record is 12 bytes, so 12 is the smallest room that loses nothing. Rooms 12 and 13
  // take one record a call (8 + 10 is too much for either), 20 takes two and two, and 512 takes
  // all 40 bytes at once.
  for (int32_t room : {12, 13, 20, 512}) {
    tFBCB block;
    StructToFormBufFirst(&block, &f, kFields);
    Bytes got;
    // The bound ends the test if the packer never reports its end.
    for (int guard = 0; guard < 20; ++guard) {
      uint8_t buffer[512];
      int32_t written = -1;
      uint8_t* end = StructToFormBufNext(&block, buffer, room, &written);
      ASSERT_LE(written, room);
      // The bytes are kept before end is looked at, because the call that returns null to report
      // the end can itself have written records.
      got.insert(got.end(), buffer, buffer + written);
      if (end == nullptr) break;
      EXPECT_EQ(end, buffer + written);
    }
    EXPECT_EQ(got, whole) << "room " << room;
  }
  uint8_t buffer[512];
  int32_t total = 1;
  // One call with room 12 gives only the first record, and again adds to the total it was given.
  uint8_t* end = NewStructToFormBuf(buffer, &f, kFields, &total, 12);
  EXPECT_EQ(Bytes(buffer, end), Rec(13202, 0, Str("Title")));
  EXPECT_EQ(total, 1 + 12);
  // A record larger than the room itself is dropped, so the walk goes on.
  tFBCB block;
  StructToFormBufFirst(&block, &f, kFields);
  ConsoleCapture console;
  int32_t written = 0;
  // The title's 12 bytes can never fit in 10, so waiting for the next call would stall the walk.
  // It is dropped with a console line, and the 8-byte width record is written in the same call.
  end = StructToFormBufNext(&block, buffer, 10, &written);
  EXPECT_EQ(Bytes(buffer, buffer + written), Rec(13204, 0, Short(7, 70)));
  EXPECT_NE(console.text.find("does not fit"), std::string::npos);
}

TEST(FormBuf, DamagedBufferKeepsWhatCameBefore) {
  Bytes bytes = Cat({Rec(13202, 0, Str("Title")), Rec(13204, 0, Short(7, 70))});
  // 0x3394 is 13204, the width's field again, and 0x0100 asks for 256 value bytes where 2 are
  // left. With it the buffer is 12 + 8 + 6 = 26 bytes, the FormSize in the console line.
  bytes.insert(bytes.end(), {0x33, 0x94, 0x01, 0x00, 0, 14});  // 13300, length 256: past the end
  Fields back{};
  ConsoleCapture console;
  FormBufToStruct(bytes.data(), int32_t(bytes.size()), &back, kFields);
  EXPECT_EQ(back.title[0], 5);
  EXPECT_EQ(back.width, 70);
  EXPECT_EQ(back.count, 0);
  // rfind with position 0 tests that the text begins with this line; the dump of the bad header
  // comes after it.
  EXPECT_EQ(console.text.rfind("FormBufToStruct: bad forms data FormSize=26\n", 0), 0u)
      << console.text;
  EXPECT_NE(console.text.find("Bad rec hdr:33 94 01 00 00 0e"), std::string::npos) << console.text;
  // Three bytes or fewer left over are no record.
  Fields small{};
  const Bytes tail = Cat({Rec(13204, 0, Short(7, 9)), Bytes{1, 2, 3}});
  FormBufToStruct(tail.data(), int32_t(tail.size()), &small, kFields);
  EXPECT_EQ(small.width, 9);
}

TEST(FormBuf, DumpHexLines) {
  ConsoleCapture console;
  const std::string bytes = "0123456789abcdef\x01xyz";
  // 20 bytes give a full line of 16 and a rest of 4. The short line is padded so that the text
  // column stays aligned, and the byte 0x01, which cannot be printed, shows as a dot.
  DumpHex(bytes.data(), int32_t(bytes.size()));
  EXPECT_EQ(console.text,
            "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"
            "01 78 79 7a                                     .xyz\n");
}

// ---- The form of a stored message ----

class FormProcTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
    ASSERT_EQ(ObjOpen(&made_.message, &ocb_, fsReadWrite, 0, 0), 0);
    // Form() reads the data in memory, so the message must be loaded here and not only opened.
    ASSERT_EQ(LoadObjData(ocb_), 0);
  }
  void TearDown() override {
    // Null when the test closed the message itself or SetUp stopped before opening it.
    if (ocb_ != nullptr) (void)CloseOCB(ocb_, kCloseListNone, 1, kCloseDiscard, 0);
    // The services and sgd outlive the fixture, and a test may have pointed them at its own
    // locals, so both are reset for the next test.
    SetObjServices(tObjServices{});
    sgd = nullptr;
    StorePOTest::TearDown();
  }
  int32_t FormLength() { return int32_t(ocb_->ofr->Doc()->FormSize()); }
  // A copy of the Form part's bytes as the header's form length bounds them. It is stale until
  // that length is stored, which is why the tests update it after each direct StructToFormData.
  Bytes Form() {
    const int64_t at = DocOffset(*ocb_->ofr->Doc(), kPartForm, 0);
    const uint8_t* p = smBytes(&ocb_->ofr->data) + at;
    return Bytes(p, p + FormLength());
  }
  // Writes the structure in the mode and keeps the header's form length.
  int Write(const Fields& f, int32_t mode, int32_t index = 0) {
    int32_t length = FormLength();
    // length goes in as the form's present size and comes out as the new one; StructToFormData
    // leaves storing it to the caller. Write stores it on failure too, so records written before
    // an error stay within the form.
    const int error = StructToFormData(ocb_, &f, kFields, &length, mode, index, 0);
    ocb_->ofr->Doc()->SetU32(230, uint32_t(length));
    return error;
  }
  storetree::Created made_;
  tOCB* ocb_ = nullptr;
};

TEST_F(FormProcTest, WrittenFieldsReadBack) {
  Fields f = Sample();
  int32_t length = FormLength();
  // kScalarFields leaves the list out because plain appending refuses a list row with 1017.
  ASSERT_EQ(StructToFormData(ocb_, &f, kScalarFields, &length, kFormAppend, 0, 0), 0);
  ocb_->ofr->Doc()->SetU32(230, uint32_t(length));
  EXPECT_EQ(Form(), Cat({Rec(13202, 0, Str("Title")), Rec(13204, 0, Short(7, 70)),
                         Rec(13300, 0, Long(-3))}));
  // The body before the form is untouched.
  EXPECT_EQ(std::memcmp(smBytes(&ocb_->ofr->data), storetree::kBody, std::strlen(storetree::kBody)), 0);
  uint8_t title[32];
  // The limit 3 cuts the text and its length byte together, giving "Tit" with a count of 3.
  EXPECT_EQ(FormGetString(ocb_, 13202, title, 3), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Tit");
  EXPECT_EQ(FormGetNumber(ocb_, 13204), 70);
  EXPECT_EQ(FormGetNumber(ocb_, 13300), -3);
  // A field that is not in the form reads as 0, the same as a stored 0.
  EXPECT_EQ(FormGetNumber(ocb_, 4444), 0);
  // Put replaces, and adds the records not there yet (the list elements with their indexes).
  f = Sample();
  f.width = 71;
  ASSERT_EQ(Write(f, kFormPut), 0);
  EXPECT_EQ(Form(), Cat({Rec(13202, 0, Str("Title")), Rec(13204, 0, Short(7, 71)),
                         Rec(13300, 0, Long(-3)), Rec(13301, 0, Long(10)), Rec(13301, 1, Long(20)),
                         Rec(13301, 2, Long(30))}));
  Fields back{};
  back.listCapacity = 3;
  Fields other{};
  // The form number -1 accepts whatever form the document has. One walk over the form can fill two
  // structures, each by its own table.
  ASSERT_EQ(ProcessForm(nullptr, -1, ocb_, &back, kFields, &other, kFields, FormLength(), 0), 0);
  EXPECT_EQ(back.width, 71);
  EXPECT_EQ(back.list[2], 30);
  // A form number other than the document's reads nothing.
  Fields none{};
  ASSERT_EQ(ProcessForm(nullptr, 77, ocb_, &none, kFields, nullptr, nullptr, FormLength(), 0), 0);
  EXPECT_EQ(none.width, 0);
}

TEST_F(FormProcTest, ModesThatCannotWrite) {
  const Fields f = Sample();
  // The three scalar rows come first in kFields and are written; the list row then stops the walk
  // with 1017.
  EXPECT_EQ(Write(f, kFormAppend), 1017);
  // The records before the list stayed, and the form length counts them.
  EXPECT_EQ(Form(), Cat({Rec(13202, 0, Str("Title")), Rec(13204, 0, Short(7, 70)),
                         Rec(13300, 0, Long(-3))}));
  EXPECT_EQ(Write(f, 3), 4125);
  // Appending to a value takes strings, counted texts and raw bytes only.
  EXPECT_EQ(Write(f, kFormAppendValue), 4125);
}

TEST_F(FormProcTest, AppendToAValue) {
  // The offset is 0 because the structure passed is the string itself.
  const tFieldList rows[] = {{13202, kFKPString, kFVString, 0, 31, 0}, {0, kFKEnd, 0, 0, 0, 0}};
  uint8_t text[32];
  // The literal is split because a and the letters after it are hex digits and would otherwise be
  // taken into the \x03 escape.
  std::memcpy(text, "\x03" "abc", 4);
  int32_t length = FormLength();
  ASSERT_EQ(StructToFormData(ocb_, text, rows, &length, kFormAppendValue, 0, 0), 0);
  // length carries on from the first call. The record header grows to 9 value bytes, but the
  // string's own length byte stays 3: the mode adds raw characters and does not rewrite the start
  // of the value.
  ASSERT_EQ(StructToFormData(ocb_, text, rows, &length, kFormAppendValue, 0, 0), 0);
  ocb_->ofr->Doc()->SetU32(230, uint32_t(length));
  // The first formed the record, the second added its characters to the value.
  EXPECT_EQ(Form(), Rec(13202, 0, Bytes{0, 0, 3, 'a', 'b', 'c', 'a', 'b', 'c'}));
}

TEST_F(FormProcTest, ReadFromTheFileWithoutAnOCB) {
  Fields f = Sample();
  ASSERT_EQ(Write(f, kFormPut), 0);
  // Marks the open file as changed, so that closing it writes the form the next steps read back
  // from disk.
  ocb_->ofr->dirty = 1;
  ASSERT_EQ(CloseObj(ocb_, kCloseListNone), 0);
  // Keeps TearDown from closing the same control block a second time.
  ocb_ = nullptr;
  tOCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(&made_.folder, &folder, fsRead, 0, 0), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, 0, &item), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  Fields back{};
  back.listCapacity = 3;
  // With no open object, the item record alone leads to the document. The length is passed as 0,
  // and the fields are still found, so it comes from the document itself.
  ASSERT_EQ(ProcessForm(&item, -1, nullptr, &back, kFields, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(back.width, 70);
  EXPECT_EQ(back.count, -3);
  EXPECT_EQ(back.listCount, 3);
  EXPECT_EQ(back.list[1], 20);
  // With an OCB on the file (not in memory): read piece by piece from the Form part.
  ASSERT_EQ(ObjOpen(&made_.message, &ocb_, fsRead, 0, 0), 0);
  tFieldRecord record;
  uint32_t read = 0;
  ASSERT_EQ(ReadFieldRecord(&record, ocb_, 0, &read), 0);
  // The title's record: a 4-byte header, then 2 bytes of type, 1 length byte and 5 characters,
  // which make the 8 bytes of value. read counts value bytes only, without the header.
  EXPECT_EQ(record.fieldID, 13202);
  EXPECT_EQ(record.headerLength, 4u);
  EXPECT_EQ(record.valueLength, 8u);
  EXPECT_EQ(record.value.type, kFVString);
  EXPECT_EQ(read, 8u);
}

TEST_F(FormProcTest, LongValuesAreReadInPieces) {
  Bytes value = {0, 101};
  for (int i = 0; i < 900; ++i) value.push_back(uint8_t(i));
  const Bytes record = Rec(8000, 0, value);
  ASSERT_EQ(CopyFormData(record.data(), int32_t(record.size()), ocb_), 0);
  EXPECT_EQ(FormLength(), int32_t(record.size()));
  tFieldRecord piece;
  uint32_t read = 0;
  Bytes got;
  // Adding 1 on the first pass lets the loop start while valueLength and read are both 0. Five
  // passes at most, so a reader that makes no progress fails the checks below and does not hang.
  for (int i = 0; i < 5 && read < piece.valueLength + (i == 0); ++i) {
    const uint32_t before = read;
    ASSERT_EQ(ReadFieldRecord(&piece, ocb_, 0, &read), 0);
    EXPECT_EQ(piece.value.type, 101);
    // The first piece counts the 2 type bytes in read but delivers them in value.type, so
    // value.data holds 2 bytes fewer than read advanced. Later pieces are data only.
    const uint32_t skip = before == 0 ? 2 : 0;
    got.insert(got.end(), piece.value.data, piece.value.data + (read - before - skip));
  }
  EXPECT_EQ(read, 902u);
  EXPECT_EQ(got, Bytes(value.begin() + 2, value.end()));
  // A record that claims more bytes than the form holds ends the walk.
  ocb_->ofr->Doc()->SetU32(230, 100);
  Fields back{};
  EXPECT_EQ(ProcessForm(nullptr, -1, ocb_, &back, kFields, nullptr, nullptr, 100, 0), 1007);
}

TEST_F(FormProcTest, CopyFormRecCutsTranslatesAndRefuses) {
  const Bytes form = Cat({Rec(9, 0, Str("Wednesday")), Rec(10, 0, Str("")), Rec(11, 0, Short(7, 4))});
  ASSERT_EQ(CopyFormData(form.data(), int32_t(form.size()), ocb_), 0);
  uint8_t buffer[64];
  // Both input and output: each copied record goes in at this offset and moves it on, so several
  // calls build one buffer.
  int32_t used = 0;
  // The limit 5 shortens the string and rewrites both lengths to match: 3 + 5 value bytes after a
  // 4-byte header, 12 in all.
  ASSERT_EQ(CopyFormRec(9, ocb_, buffer, &used, sizeof buffer, 5, 7), 0);
  EXPECT_EQ(Bytes(buffer, buffer + used), Rec(9, 0, Str("Wedne")));
  EXPECT_EQ(used, 4 + 8);
  // An empty string is dropped with flag 2, an absent field is no error with flag 1.
  ASSERT_EQ(CopyFormRec(10, ocb_, buffer, &used, sizeof buffer, 0, 7), 0);
  ASSERT_EQ(CopyFormRec(12, ocb_, buffer, &used, sizeof buffer, 0, 7), 0);
  EXPECT_EQ(used, 12);
  EXPECT_EQ(CopyFormRec(12, ocb_, buffer, &used, sizeof buffer, 0, 0), 1081);
  ASSERT_EQ(CopyFormRec(11, ocb_, buffer, &used, sizeof buffer, 0, 0), 0);
  EXPECT_EQ(used, 12 + 8);
  // Not enough room left, or none.
  EXPECT_EQ(CopyFormRec(9, ocb_, buffer, &used, 25, 0, 0), 1018);
  EXPECT_EQ(CopyFormRec(9, ocb_, buffer, &used, 20, 0, 0), 1018);
  EXPECT_EQ(used, 20);
}

TEST_F(FormProcTest, FormGetTextCountsTheCharacters) {
  // Field 10 holds only its type word, without even the length byte of an empty string.
  const Bytes form = Cat({Rec(9, 0, Str("Wednesday")), Rec(10, 0, Bytes{0, 0})});
  ASSERT_EQ(CopyFormData(form.data(), int32_t(form.size()), ocb_), 0);
  tFTITextPtr text = nullptr;
  ASSERT_EQ(FormGetText(ocb_, 9, 0, &text), 0);
  ASSERT_NE(text, nullptr);
  uint32_t count = 0;
  // The text comes as a 32-bit count in the machine's own byte order, then the characters without
  // a terminator. The caller owns the block and disposes of it.
  std::memcpy(&count, text, 4);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 4), count), "Wednesday");
  ZQDisposePtr(&text);
  // A value too short to be a string is refused rather than read from before it.
  EXPECT_EQ(FormGetText(ocb_, 10, 0, &text), 1007);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(FormGetText(ocb_, 11, 0, &text), 1081);
}

TEST_F(FormProcTest, RepliesGoThroughTheReplySeam) {
  std::vector<Sent> sent;
  // Must be set before anything is sent, as CaptureSend appends through it without a check.
  gSent = &sent;
  tObjServices services;
  services.sendObjectData = &CaptureSend;
  SetObjServices(services);
  const Fields f = Sample();
  // Without a current session nothing is sent.
  EXPECT_EQ(StructToObjDataReply(7, 2, 1, &f, kFields), 0);
  EXPECT_TRUE(sent.empty());
  tSessionRec session;
  sgd = &session;
  EXPECT_EQ(StructToObjDataReply(7, 2, 1, &f, kFields), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].partCode, 20);
  EXPECT_EQ(sent[0].index, 2);
  // The whole structure travels as one part holding the same 76 bytes that packing into a buffer
  // gives.
  EXPECT_EQ(sent[0].data, kSampleBytes);
  // Progress: the text, then the percentage only when there is one.
  tProgressFields progress;
  std::memcpy(progress.text, "\x04" "Half", 5);
  const tFieldList rows[] = {{8030, kFKPString, kFVString, 0, 81, 0},
                             {8031, kFKShort, kFVShort, int16_t(offsetof(tProgressFields, percent)), 0, 0},
                             {0, kFKEnd, 0, 0, 0, 0}};
  ocb_->clientObjID = 5;
  sent.clear();
  ASSERT_EQ(SendProgress(ocb_, progress, rows), 0);
  ASSERT_EQ(sent.size(), 1u);
  // Progress goes out as one part per row, with the field ID as the part code and the bare value,
  // without a record header, as the data.
  EXPECT_EQ(sent[0].partCode, 8030);
  EXPECT_EQ(sent[0].objectID, 5);
  EXPECT_EQ(sent[0].data, Str("Half"));
  // With a percentage the text is sent again ahead of it, so there are two parts.
  progress.percent = 50;
  sent.clear();
  ASSERT_EQ(SendProgress(ocb_, progress, rows), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].data, Short(7, 50));
  // The list is a local of this test, so the pointer must not outlast it.
  gSent = nullptr;
}

}  // namespace
