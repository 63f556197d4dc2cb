// Object types and properties, links, item identities and change-notice keys.
#include "store/record/objtypes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace {

// Tests object type properties and names, the copying and encoding of links, the checksum of a
// link, the number pair made from an item identity, and the lookups of a user's own folders. Links
// are built here as a length byte followed by characters, so a name passed in must have at most 31
// of them. Checksums are compared with zlib's over the 38-byte encoded form. The routines given to
// SetOwnLinks outlive a test, so the last test clears them again.
tDiskLink Link(int16_t volume, int32_t dirID, const char* name) {
  tDiskLink link;
  link.volume = volume;
  link.dirID = dirID;
  link.name[0] = uint8_t(std::strlen(name));
  std::memcpy(link.name + 1, name, std::strlen(name));
  return link;
}

TEST(ObjTypes, PropertiesByType) {
  InitObjProperties();
  struct Row {
    uint32_t type;
    uint32_t property;
    bool has;
  } rows[] = {
      {kObjDeskTop, kPropContainer, true},   {kObjFolder, kPropFolderKind, true},
      {kObjMessage, kPropMailable, true},    {kObjMessage, kPropMessage | kPropDocument, true},
      {kObjText, kPropDocument, false},      {kObjFile, kPropFileData, true},
      {kObjChat, kPropFolderKind, true},     {kObjSearch, kPropContainer, true},
      {kObjFormDoc, kPropFormBased, true},   {kObjQVF, kPropFileData | kPropUnread, true},
      {kObjArchive, kPropMessage, true},     {kObjRA, kPropUnread, false},
      {kObjRA, 0xFF, false},                 {37, kPropUnread, false},
      {0xFFFF, kPropContainer, false},
  };
  // A row may ask for several properties at once by or-ing their bits. Types 37 and 0xFFFF must
  // simply answer false.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " " << row.property);
    EXPECT_EQ(ObjHasProp(row.type, row.property), row.has);
  }
  EXPECT_STREQ(ObjDiagName(kObjWorkForm), "WorkForm");
  // EXPECT_STREQ tells a null pointer from an empty string, so a type without a name must still
  // return a valid string.
  EXPECT_STREQ(ObjDiagName(kObjMailBox), "");
  EXPECT_STREQ(ObjBatchName(kObjQVF), "QVF");
  EXPECT_STREQ(ObjBatchName(37), "");
}

TEST(ObjTypes, LinksCopyNamesOfAtMost31Characters) {
  tDiskLink source = Link(3, 0x1234, "KRInfo");
  tOLink olink;
  MakeOLink(source, kObjFolder, &olink);
  EXPECT_EQ(olink.link, source);
  EXPECT_EQ(olink.type, kObjFolder);
  // The length byte claims 40 characters where the field has room for 31, so the copy must cut
  // both the text and the length to 31.
  source.name[0] = 40;
  std::memset(source.name + 1, 'n', 31);
  MakeOLink(source, kObjFile, &olink);
  EXPECT_EQ(olink.link.name[0], 31);
  tDiskLink back;
  MakeLink(olink, &back);
  EXPECT_EQ(back.name[0], 31);
  EXPECT_EQ(back.volume, 3);

  uint8_t stored[38];
  Link(-2, 0xD000, "ab").Encode(stored);
  // Integers are stored low byte first: -2 gives FE FF and 0xD000 gives 00 D0 00 00. The name's
  // length is at byte 6, and the final 0 checks the padding.
  const uint8_t expected[10] = {0xFE, 0xFF, 0x00, 0xD0, 0, 0, 2, 'a', 'b', 0};
  EXPECT_EQ(std::memcmp(stored, expected, 10), 0);
  EXPECT_EQ(tDiskLink::Decode(stored), Link(-2, 0xD000, "ab"));
}

TEST(ObjTypes, LinkNameReadsOnlyTheSourcesOwnCharacters) {
  // The source holds exactly its length byte and its characters: a copy of 31 characters would
  // read past it (the address sanitizer build reports that).
  for (const char* text : {"", "a", "KRInfo"}) {
    const size_t n = std::strlen(text);
    auto source = std::make_unique<uint8_t[]>(n + 1);
    source[0] = uint8_t(n);
    std::memcpy(source.get() + 1, text, n);
    tDiskLink link;
    // Filling the field with 0x5A first proves that the zeros expected after the name were written
    // by SetLinkName.
    std::memset(link.name, 0x5A, sizeof link.name);
    SetLinkName(&link, source.get());
    EXPECT_EQ(link.name[0], n);
    EXPECT_EQ(std::memcmp(link.name + 1, text, n), 0);
    for (size_t i = n + 1; i < sizeof link.name; ++i) EXPECT_EQ(link.name[i], 0) << text << i;
  }
}

TEST(ObjTypes, ChangeKeyIsTheCrc32OfTheUsedBytes) {
  const tDiskLink rows[] = {Link(1, 0xD000, "KRInfo"), Link(32002, 7, ""), Link(-5, -1, "x"),
                            Link(2, 0x12345678, "abcdefghijklmnopqrstuvwxyz01234")};
  for (const tDiskLink& link : rows) {
    SCOPED_TRACE(testing::Message() << link.volume << "/" << link.dirID);
    uint8_t stored[38];
    link.Encode(stored);
    // The used bytes are 2 of volume, 4 of directory, the length byte and the name: 13 for
    // "KRInfo", 7 for an empty name.
    EXPECT_EQ(CalcLinkCRC(link), uint32_t(crc32(0, stored, 7 + link.name[0])));
  }
  EXPECT_NE(CalcLinkCRC(Link(1, 5, "Name")), CalcLinkCRC(Link(1, 5, "name")));
  // An overlong length byte reads only the link's own 31 characters.
  tDiskLink overlong = Link(1, 5, "abcdefghijklmnopqrstuvwxyz01234");
  // Taken literally, 200 would mean 207 bytes; the checksum must stop at 38.
  overlong.name[0] = 200;
  uint8_t stored[38];
  overlong.Encode(stored);
  EXPECT_EQ(CalcLinkCRC(overlong), uint32_t(crc32(0, stored, 38)));
}

TEST(ObjTypes, EncodeMsgID) {
  InitObjProperties();
  struct Row {
    tItemIdentity item;
    uint32_t first, second;
  } rows[] = {
      {{kObjFolder, 3, 0x1234, 9, 10}, 0x80000003u, 0x1234u},
      {{kObjMessage, 3, 0x1234, 0x80000005u, 77}, 5u, 77u},
      {{kObjConf, -1, -2, 1, 2}, 0x8000FFFFu, 0xFFFFFFFEu},
      {{kObjFile, -1, -2, 1, 2}, 1u, 2u},
      {{kObjConfItem, 1, 1, 0x7FFFFFFFu, 0xFFFFFFFFu}, 0x7FFFFFFFu, 0xFFFFFFFFu},
      {{40, 3, 4, 5, 6}, 0x80000003u, 4u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.item.type << " " << row.first);
    uint32_t first = 0, second = 0;
    // Folder-like types give the volume as an unsigned 16-bit number with the top bit set, then
    // the directory: volume -1 becomes 0x8000FFFF. Messages, files and conference items give their
    // last two numbers, the first without its top bit, so 0x80000005 becomes 5. Type 40 takes the
    // folder form.
    EncodeMsgID(row.item, &first, &second);
    EXPECT_EQ(first, row.first);
    EXPECT_EQ(second, row.second);
  }
}

TEST(ObjTypes, OwnLinksWithoutASessionAnswerNo) {
  SetOwnLinks({});
  EXPECT_EQ(IsMailBox(1, 2), 0);
  EXPECT_EQ(IsMyCalendar(1, 2), 0);
  EXPECT_EQ(IsMyAddressBook(1, 2), 0);
  tOwnLinks links;
  links.isMailBox = [](int16_t volume, int32_t dirID) { return int(volume == 1 && dirID == 2); };
  SetOwnLinks(links);
  EXPECT_EQ(IsMailBox(1, 2), 1);
  EXPECT_EQ(IsMailBox(1, 3), 0);
  SetOwnLinks({});
}

}  // namespace
