// Document headers, part offsets and sizes, and file-object forks.
#include "store/record/document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/record/container.h"
#include "store/record/storeenv.h"
#include "storetest.h"

namespace {

// The counts give three name records, two To and one Cc, and 10 bytes of style data ahead of the
// body, so the body's offset depends on the name record size.
tDocHeader Sample(int16_t nameSize) {
  tDocHeader header;
  header.SetU16(214, 2);  // To
  header.SetU16(216, 1);  // Cc
  header.SetU16(260, 10); // Style
  header.SetNameRecSizeField(nameSize);
  return header;
}

// With 122-byte names the body starts at 668 + 3 * 122 + 10 = 1044. A size field of 0 means
// 58-byte names: 668 + 3 * 58 + 10 = 852. The last argument chooses whether the 668 header bytes
// are counted, and an unknown part gives -1.
TEST(Document, BodyOffsetFollowsTheNameRecordSize) {
  EXPECT_EQ(DocOffset(Sample(122), kPartBody, 1), 1044);
  EXPECT_EQ(DocOffset(Sample(0), kPartBody, 1), 852);
  EXPECT_EQ(DocOffset(Sample(0), kPartBody, 0), 852 - 668);
  EXPECT_EQ(DocOffset(Sample(122), kPartTo, 0), 0);
  EXPECT_EQ(DocOffset(Sample(122), 99, 1), -1);
}

// The rows follow the order of the parts in the file, which is not the order of their header
// fields: kPartFwd has its field at 264 but lies before kPartBcc with 218. The size column is the
// width of the header field in bytes, 2 or 4.
TEST(Document, PartsInFileOrder) {
  tDocHeader header;
  header.SetNameRecSizeField(100);
  // Each part one unit; its start is the sum of the parts before it.
  struct Row {
    int16_t part;
    uint16_t field;
    int size;
    int64_t length;
  } rows[] = {{kPartTo, 214, 2, 100},   {kPartCc, 216, 2, 100},  {kPartFwd, 264, 2, 100},
              {kPartBcc, 218, 2, 100},  {kPartX, 258, 2, 228},   {kPartStyle, 260, 2, 1},
              {kPartDocEd, 314, 4, 1},  {kPartBody, 220, 4, 1},  {kPartAtt, 224, 2, 474},
              {kPartForm, 230, 4, 1},   {kPartTh, 268, 4, 1},    {kPartISD, 306, 4, 1},
              {kPartHis, 226, 2, 74}};
  for (const Row& row : rows) {
    if (row.size == 2)
      header.SetU16(row.field, 1);
    else
      header.SetU32(row.field, 1);
  }
  int64_t expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.part);
    EXPECT_EQ(DocOffset(header, row.part, 0), expected);
    EXPECT_EQ(DocPartLength(header, row.part), row.length);
    // DocPartSize answers only for parts whose header field counts bytes. Parts made of records,
    // such as names or attachments, give 0 here and are measured by DocPartLength.
    EXPECT_EQ(DocPartSize(header, row.part), row.length == 1 ? 1u : 0u);
    expected += row.length;
  }
  // After the last row the running sum is the whole variable area, 1182 bytes with these values.
  EXPECT_EQ(DocVarSize(header), expected);
  EXPECT_EQ(DocNameCount(header, kPartFwd), 1);
  EXPECT_EQ(DocNameCount(header, kPartBody), 0);
  int64_t size = 0, offset = 0;
  ASSERT_EQ(ObjVarSizeOf(kObjMessage, header.bytes, kDocHeaderSize, 0, &size, &offset), 0);
  EXPECT_EQ(offset, 668);
  EXPECT_EQ(size, expected);
  EXPECT_EQ(ObjVarSizeOf(kObjDirList, header.bytes, kDocHeaderSize, 0, &size, &offset), kStoreNoVarData);
  // 100 bytes cannot hold the 668-byte header, so the counts in it must not be used.
  EXPECT_EQ(ObjVarSizeOf(kObjMessage, header.bytes, 100, 0, &size, &offset), kStoreDamaged);
}

// Name record sizes 0 and 122 are accepted, 123 and -1 are not. The file must hold everything the
// header announces, here 1044 bytes; -1 skips that comparison.
TEST(Document, DamagedHeaders) {
  struct Row {
    int16_t nameSize;
    int64_t fileSize;
    int result;
  } rows[] = {{122, -1, 0}, {0, -1, 0}, {123, -1, kStoreDamaged}, {-1, -1, kStoreDamaged},
              {122, 1043, kStoreDamaged}, {122, 1044, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.nameSize << " " << row.fileSize);
    EXPECT_EQ(CheckDocHeader(Sample(row.nameSize), row.fileSize), row.result);
  }
  // Counts at their largest cannot wrap the sum.
  tDocHeader huge;
  for (uint16_t at : {214, 216, 218, 224, 226, 258, 264}) huge.SetU16(at, 0xFFFF);
  for (uint16_t at : {220, 230, 268, 306, 314}) huge.SetU32(at, 0xFFFFFFFF);
  // Five of the fields are 32-bit byte counts at their maximum and the 16-bit counts add to them,
  // so the true sum lies above 5 * 0xFFFFFFFF and needs 64-bit arithmetic. Wrapped to 32 bits it
  // could seem to fit the file.
  EXPECT_GT(DocVarSize(huge), int64_t(0xFFFFFFFF) * 5);
  EXPECT_EQ(CheckDocHeader(huge, 1 << 20), kStoreDamaged);
}

// A UID of 0 asks the newUID service for one and hands it back to the caller; any other value is
// used as given. A session supplies the sender's name and the character set, which otherwise comes
// from the services.
TEST(Document, InitDocHeaderWithAndWithoutASession) {
  tStoreServices services;
  services.siteID = [] { return uint32_t(4444); };
  services.charset = [] { return uint16_t(5); };
  services.newUID = [](uint32_t* uid) {
    *uid = 900;
    return 0;
  };
  SetStoreServices(services);
  tDocHeader header;
  uint32_t uid = 0;
  ASSERT_EQ(InitDocHeader(&header, &uid, 65, 1, 0, nullptr), 0);
  EXPECT_EQ(uid, 900u);
  EXPECT_EQ(header.RefCount(), 1);
  EXPECT_FLOAT_EQ(header.FormatStamp(), 10.231f);
  EXPECT_EQ(header.UID(), 900u);
  EXPECT_EQ(header.OriginUID(), 900u);
  EXPECT_EQ(header.SiteID(), 4444u);
  EXPECT_EQ(header.OriginSiteID(), 4444u);
  EXPECT_EQ(header.FormID(), 65);
  EXPECT_EQ(header.NameRecSize(), 122u);
  EXPECT_EQ(header.From()[0], 0);

  uint8_t nameID[122] = {3, 'A', 'd', 'a'};
  // Byte 58 of the name ID lies behind the name itself and has to arrive at byte 322 of the
  // header.
  nameID[58] = 0x77;
  const tDocSession session = {nameID, 9};
  tDocHeader withSession;
  uid = 12;
  ASSERT_EQ(InitDocHeader(&withSession, &uid, 0, 1, 0, &session), 0);
  EXPECT_EQ(withSession.UID(), 12u);
  EXPECT_EQ(withSession.From()[0], 3);
  EXPECT_EQ(withSession.Second()[1], 'A');
  EXPECT_EQ(withSession.U8(322), 0x77);
  EXPECT_EQ(withSession.Charset(), 9);
  tDocHeader systemForm;
  // With these arguments the session is passed but not used: the sender stays empty and the
  // character set is the service's 5, not the session's 9.
  ASSERT_EQ(InitDocHeader(&systemForm, &uid, 0, 0, 1, &session), 0);
  EXPECT_EQ(systemForm.From()[0], 0);
  EXPECT_EQ(systemForm.Charset(), 5);

  // No UID to be had: the error is answered and the header gets none.
  services.newUID = [](uint32_t*) { return int(kStoreNoMemory); };
  SetStoreServices(services);
  tDocHeader noUID;
  // The variable still holds 12 from the calls above; without the reset newUID would not be called
  // and its error could not appear.
  uid = 0;
  EXPECT_EQ(InitDocHeader(&noUID, &uid, 0, 0, 0, nullptr), kStoreNoMemory);
  EXPECT_EQ(noUID.UID(), 0u);
  SetStoreServices({});
}

// The first fork starts at 1024 and the second at the next multiple of 1024 after it: 1024 + 1500
// = 2524 becomes 3072. Fork order 1 puts the resource fork first. A data fork of 0xFFFFFFFF bytes
// moves the second one past 4 GB, so offsets need 64 bits.
TEST(Document, ForkOffsets) {
  struct Row {
    uint16_t order;
    uint32_t data, rez;
    int64_t dataAt, rezAt;
  } rows[] = {{0, 1500, 7, 1024, 3072}, {0, 1024, 7, 1024, 2048}, {0, 0, 7, 1024, 1024},
              {1, 1500, 1025, 3072, 1024}, {0, 0xFFFFFFFF, 0, 1024, 1024 + 0x100000000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.order << " " << row.data);
    tFileObjHeader header;
    InitFileObjHeader(&header);
    header.SetForkOrder(row.order);
    header.SetDataSize(row.data);
    header.SetRezSize(row.rez);
    EXPECT_EQ(QVForkOffset(header, kPartDF), row.dataAt);
    EXPECT_EQ(QVForkOffset(header, kPartRF), row.rezAt);
  }
  tFileObjHeader header;
  InitFileObjHeader(&header);
  EXPECT_EQ(QVForkOffset(header, kPartBody), -1);
  // These are the places of the two size fields within the header, not fork positions; 0 means
  // that the part has no such field.
  EXPECT_EQ(GetQVForkSizeOffset(kPartDF), 132u);
  EXPECT_EQ(GetQVForkSizeOffset(kPartRF), 136u);
  EXPECT_EQ(GetQVForkSizeOffset(kPartBody), 0u);
  EXPECT_EQ(header.Magic(), kFileObjMagic);
  EXPECT_EQ(header.Description()[0], 13);
  header.SetDataSize(1500);
  header.SetRezSize(20);
  // The second fork starts at 3072 and is 20 bytes long, so 3092 is the shortest file allowed.
  EXPECT_EQ(CheckFileObjHeader(header, 3092), 0);
  EXPECT_EQ(CheckFileObjHeader(header, 3091), kStoreDamaged);
  // With an empty second fork the padding after the first is not required, and the file may end at
  // 1024 + 1500 = 2524.
  header.SetRezSize(0);
  EXPECT_EQ(CheckFileObjHeader(header, 2524), 0);
  EXPECT_EQ(CheckFileObjHeader(header, 2523), kStoreDamaged);
  header.SetU32(2, 0);
  EXPECT_EQ(CheckFileObjHeader(header, 3092), kStoreDamaged);
  int64_t size = 0, offset = 0;
  // The header was damaged on purpose above, so it is set up again before its sizes are used.
  InitFileObjHeader(&header);
  header.SetDataSize(10);
  header.SetRezSize(5);
  ASSERT_EQ(ObjVarSizeOf(kObjQVF, header.bytes, kFileObjHeaderSize, 0, &size, &offset), 0);
  EXPECT_EQ(offset, 1024);
  // The size is the plain sum of both forks, 10 + 5; the gap up to the next 1024 boundary is not
  // counted.
  EXPECT_EQ(size, 15);
}

}  // namespace

namespace {

// For older clients the 5 bytes of editor data are cut out of the parts and the later parts move
// down. The build that counts as old depends on the client kind: 7000 is converted for kind 14 but
// not for kind 1. Without a session nothing is changed.
TEST(Document, ConvertDocFormatForOlderClients) {
  std::vector<uint8_t> file = ReadGolden("document.bin");
  struct Row {
    bool session;
    uint32_t build;
    uint16_t kind;
    bool converted;
  } rows[] = {{true, 7000, 14, true},  {true, 7000, 1, false}, {true, 5573, 1, true},
              {true, 7900, 14, false}, {false, 100, 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.build << " " << row.kind);
    tDocHeader header;
    std::memcpy(header.bytes, file.data(), kDocHeaderSize);
    std::vector<uint8_t> parts(file.begin() + kDocHeaderSize, file.end());
    // The attachment is carried by the editor data.
    const int64_t attAt = DocOffset(header, kPartAtt, 0);
    // Bit 0 of byte 184 marks the attachment as carried by the editor data. Once that data is gone
    // the mark has to be cleared, which the last check in the loop looks for.
    parts[size_t(attAt) + 184] |= 1;
    uint32_t size = uint32_t(parts.size());
    const tDocClient client = {row.build, row.kind};
    ASSERT_EQ(ConvertDocFormat(row.session ? &client : nullptr, &header, parts.data(), &size), 0);
    if (!row.converted) {
      EXPECT_EQ(size, parts.size());
      EXPECT_EQ(header.DocEdSize(), 5u);
      continue;
    }
    // The conversion works in place and reports the new length through size; the vector itself
    // keeps its old length.
    EXPECT_EQ(size, parts.size() - 5);
    EXPECT_EQ(header.DocEdSize(), 0u);
    EXPECT_EQ(DocVarSize(header), int64_t(size));
    // The offset is taken again from the converted header, because the body now starts 5 bytes
    // earlier.
    const int64_t bodyAt = DocOffset(header, kPartBody, 0);
    EXPECT_EQ(std::string(parts.begin() + bodyAt, parts.begin() + bodyAt + 12), "Hello world!");
    EXPECT_EQ(parts[size_t(DocOffset(header, kPartAtt, 0)) + 184] & 1, 0);
  }
  tDocHeader header;
  std::memcpy(header.bytes, file.data(), kDocHeaderSize);
  uint32_t shortSize = 100;
  std::vector<uint8_t> parts(100);
  const tDocClient old = {1, 1};
  // The header announces more than 100 bytes of parts, so the call fails before changing anything,
  // and the editor data size is still 5.
  EXPECT_EQ(ConvertDocFormat(&old, &header, parts.data(), &shortSize), kStoreDamaged);
  EXPECT_EQ(header.DocEdSize(), 5u);
}

}  // namespace
