// Container headers, variable-data areas, item records, item sizes and site IDs.
#include "store/record/container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/record/storeenv.h"
#include "storetest.h"

namespace {

// LongToItemSize packs a kilobyte count into 16 bits. Counts up to 32766 are stored as they are;
// from 32767 on, the value is the negated number of whole 1024-kilobyte units, rounded down. So
// 32767 / 1024 gives 31 and is stored as -31, and 2047 * 1024 + 5 loses its 5 and becomes -2047.
TEST(Container, ItemSizes) {
  struct Row {
    int32_t kilobytes;
    int16_t encoded;
  } rows[] = {{0, 0}, {1, 1}, {32766, 32766}, {32767, -31}, {1048576, -1024}, {2047 * 1024 + 5, -2047}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kilobytes);
    EXPECT_EQ(LongToItemSize(row.kilobytes), row.encoded);
  }
  // A negative size decodes by multiplying back: -2 stands for 2 * 1024 = 2048 kilobytes.
  EXPECT_EQ(ItemSizeToLong(-2), 2048);
  // The delta is applied to the decoded size, and a result below zero stops at 0: 5 - 10 gives 0,
  // not -5, which would read as 5120 kilobytes.
  EXPECT_EQ(DeltaItemSize(5, -10), 0);
  EXPECT_EQ(DeltaItemSize(5, 10), 15);
  // The stored -31 is first decoded to 31744, then 1 is added. The sum 31745 is under 32767, so it
  // goes back to the plain form.
  EXPECT_EQ(DeltaItemSize(-31, 1), LongToItemSize(31 * 1024 + 1));
  // -32768 decodes to 33554432 kilobytes, so adding INT32_MAX passes the 32-bit range. The sum has
  // to end at the largest size and not wrap to a negative one.
  EXPECT_EQ(DeltaItemSize(-32768, INT32_MAX), LongToItemSize(INT32_MAX));
}

// The areas lie one after another between the directory header and the item records, so each
// offset is the sum of the sizes before it. Offsets count from the end of the header, not from the
// start of the file.
TEST(Container, VariableDataAreas) {
  tDirHeader header;
  InitDirHeader(&header, kObjConf, 2);
  EXPECT_EQ(header.State(), 1);
  EXPECT_EQ(header.ItemsStart(), kDirHeaderSize);
  EXPECT_FLOAT_EQ(header.FormatStamp(), 10.231f);
  EXPECT_EQ(header.ViewWord(), 0x0A00);
  EXPECT_EQ(header.U16(562), 0x30);
  // Moving the start of the items leaves 4096 bytes for the areas, and that figure bounds the free
  // area below.
  header.SetItemsStart(kDirHeaderSize + 4096);
  header.SetU32(566, 100);
  header.SetU32(684, 50);
  header.SetU32(570, 1024);
  header.SetACLCount(3);
  header.SetRecycleCount(2);
  // The two form areas, 100 and 50 bytes, share the 1024 bytes of kVarFormsRoom. The ACL follows
  // at 1024 with 3 entries of 16 bytes, the recycle list at 1072 with 2 entries of 50, and the
  // free area takes the rest from 1172. An unknown kind such as 5 gives offset -1 and size 0.
  struct Row {
    int16_t kind;
    int64_t offset, size;
  } rows[] = {{kVarForms, 0, 100},       {kVarForms1, 100, 50},          {kVarFormsRoom, 0, 1024},
              {kVarACL, 1024, 48},       {kVarRecycle, 1072, 100},       {kVarFree, 1172, 4096 - 1172},
              {5, -1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(VarDataOffset(header, row.kind), row.offset);
    EXPECT_EQ(VarDataSize(header, row.kind), row.size);
  }
  // A file size of -1 leaves out the comparison with the file's length, so only the header's own
  // values are judged.
  EXPECT_EQ(CheckDirHeader(header, -1), 0);
  // 328 is the widest soft data a record may have; one byte more makes the header damaged.
  header.SetItemWidth(329);
  EXPECT_EQ(CheckDirHeader(header, -1), kStoreDamaged);
  header.SetItemWidth(328);
  // One record of width 328 takes 184 + 328 = 512 bytes, so the file must reach 512 bytes past the
  // start of the items. One byte less is damage.
  header.SetFolderCount(1);
  EXPECT_EQ(CheckDirHeader(header, kDirHeaderSize + 4096 + 511), kStoreDamaged);
  EXPECT_EQ(CheckDirHeader(header, kDirHeaderSize + 4096 + 512), 0);
  header.SetRecycleCount(70);  // the areas pass the item records
  EXPECT_EQ(CheckDirHeader(header, -1), kStoreDamaged);
  // Bit 4095 is the last one: word 4095 / 32 = 127, bit 31, hence 0x80000000 in the word at 22 +
  // 127 * 4. Asking for bit 4096 answers false and does not read the field behind the map.
  header.SetMsgBit(4095, true);
  EXPECT_TRUE(header.MsgBit(4095));
  EXPECT_EQ(header.U32(22 + 127 * 4), 0x80000000u);
  EXPECT_FALSE(header.MsgBit(4096));
}

MemoryObject Golden() { return MemoryObject(kObjFolder, ReadGolden("krinfo.bin")); }

// A record whose site ID and origin are both 1 gets the post office's own ID in both fields when
// it is read. The UID stays as stored, and the lock taken for the read is released again.
TEST(Container, ReadItemFixesThisPostOfficesSiteID) {
  MemoryObject container = Golden();
  tItemRec item;
  ASSERT_EQ(ReadItem(container, 1, &item), 0);
  EXPECT_EQ(item.SiteID(), 1u);  // no site ID known: the record keeps what it holds
  tStoreServices services;
  services.siteID = [] { return uint32_t(77); };
  SetStoreServices(services);
  ASSERT_EQ(ReadItem(container, 1, &item), 0);
  EXPECT_EQ(item.SiteID(), 77u);
  EXPECT_EQ(item.OriginSiteID(), 77u);
  EXPECT_EQ(item.UID(), 555u);
  EXPECT_EQ(container.locks, 0);
  // An origin of 1 under another site ID stays.
  item.SetSiteID(9);
  item.SetOriginSiteID(1);
  FixIntroItemSiteIDs(&item);
  EXPECT_EQ(item.OriginSiteID(), 1u);
  // The services are shared by the whole test program, so each test that sets them puts the empty
  // set back, or later tests would see site ID 77.
  SetStoreServices({});
  uint32_t first, second;
  InitObjProperties();
  // For record 1 the pair is simply site ID and UID. Record 0 below takes the other form, with the
  // high bit set in the first word.
  EncodeMsgID(item, &first, &second);
  EXPECT_EQ(first, 9u);
  EXPECT_EQ(second, 555u);
  ASSERT_EQ(ReadItem(container, 0, &item), 0);
  EncodeMsgID(item, &first, &second);
  EXPECT_EQ(first, 0x80000003u);
  EXPECT_EQ(second, 0x1234u);
}

// The place of a record is its index times the record size, so a changed width moves every record
// but the first. An invalid width is refused for reading and writing alike, and no lock stays
// behind.
TEST(Container, RecordSizeFollowsTheWidth) {
  MemoryObject container = Golden();
  container.dir.SetItemWidth(328);
  // Exactly two records of 512 bytes fit, so reading record 1 ends on the last byte of the file.
  container.file.resize(kDirHeaderSize + 4096 + 2 * 512);
  tItemRec item;
  EXPECT_EQ(ReadItem(container, 1, &item), 0);
  container.dir.SetItemWidth(329);
  EXPECT_EQ(ReadItem(container, 0, &item), kStoreDamaged);
  EXPECT_EQ(WriteItem(container, 0, &item), kStoreDamaged);
  EXPECT_EQ(container.locks, 0);
  // A valid width is needed again here, since the width error would otherwise hide the refused
  // lock.
  container.dir.SetItemWidth(24);
  container.refuseLock = true;
  EXPECT_EQ(ReadItem(container, 0, &item), kStoreNoLock);
  EXPECT_EQ(WriteItem(container, 0, &item), kStoreNoLock);
  container.refuseLock = false;
  // Past the end of the file: the read error.
  EXPECT_EQ(ReadItem(container, 1000, &item), 4107);
}

// A run of records reads what ReadItem reads of each, site IDs fixed, in one read.
TEST(Container, ReadItemsReadsARunAsReadItemReadsEach) {
  MemoryObject container = Golden();
  tStoreServices services;
  services.siteID = [] { return uint32_t(77); };
  SetStoreServices(services);
  const uint32_t size = container.dir.RecordSize();
  // The count comes from the file's length and not from the header, because the cases below need
  // the true last record.
  const uint32_t stored = uint32_t((container.file.size() - container.dir.ItemsStart()) / size);
  ASSERT_GE(stored, 2u);
  struct Case {
    uint32_t first, count;
    int error;
  };
  // The cases reach the exact end of the file, then pass it by one record, which gives the read
  // error 4107 even if the run starts inside. A run longer than kMaxItemRun is refused as damaged.
  const Case cases[] = {{0, 1, 0}, {0, 2, 0}, {1, 1, 0}, {0, stored, 0}, {stored - 1, 1, 0},
                        {stored - 1, 2, 4107}, {stored, 1, 4107}, {0, kMaxItemRun + 1, kStoreDamaged}};
  for (const Case& c : cases) {
    std::vector<tItemRec> run(c.count);
    EXPECT_EQ(ReadItems(container, c.first, c.count, run.data()), c.error) << c.first << "+" << c.count;
    EXPECT_EQ(container.locks, 0);
    // Buffers are compared only after a successful read; a failed run promises nothing about its
    // contents.
    for (uint32_t i = 0; c.error == 0 && i < c.count; ++i) {
      tItemRec one;
      ASSERT_EQ(ReadItem(container, c.first + i, &one), 0);
      EXPECT_EQ(std::memcmp(run[i].bytes, one.bytes, sizeof one.bytes), 0) << c.first + i;
      // Two records left unfixed would also compare equal, so the site ID is checked by itself.
      if (c.first + i == 1) EXPECT_EQ(run[i].SiteID(), 77u);
    }
  }
  SetStoreServices({});
  container.refuseLock = true;
  tItemRec two[2];
  EXPECT_EQ(ReadItems(container, 0, 2, two), kStoreNoLock);
}

// A write covers the 184 fixed bytes and the soft data in use, not the whole record width. With
// lengths 6 and 4 that is 184 + 10 = 194 bytes.
TEST(Container, WriteItemWritesOnlyTheUsedSoftData) {
  MemoryObject container = Golden();
  const uint32_t at = kDirHeaderSize + 4096 + container.dir.RecordSize();
  container.file[at + 200] = 0xAB;
  tItemRec item;
  ASSERT_EQ(ReadItem(container, 1, &item), 0);
  item.SetClientLength(6);
  item.SetServerLength(4);
  // The read brought the 0xAB marker into the record too. Clearing it here makes a write of the
  // full width show up as a lost marker in the file.
  item.bytes[200] = 0;
  ASSERT_EQ(WriteItem(container, 1, &item), 0);
  EXPECT_EQ(container.lastWrite, 194u);
  EXPECT_EQ(container.file[at + 200], 0xAB);
}

// CheckItemWidth asks the container for room for both lengths together, 20 + 20 = 40. If widening
// fails, both lengths become 0, so the item can still be stored without its soft data.
TEST(Container, CheckItemWidthWidensOrDropsTheSoftData) {
  MemoryObject container = Golden();
  tItemRec item;
  ASSERT_EQ(ReadItem(container, 1, &item), 0);
  item.SetClientLength(20);
  item.SetServerLength(20);
  container.widenError = 0;
  CheckItemWidth(container, &item);
  EXPECT_EQ(container.widenAsked, 40u);
  EXPECT_EQ(item.ClientLength(), 20u);
  container.widenError = kStoreNoMemory;
  CheckItemWidth(container, &item);
  EXPECT_EQ(item.ClientLength(), 0u);
  EXPECT_EQ(item.ServerLength(), 0u);
  // Lengths no container can hold are dropped without asking.
  container.widenAsked = 0;
  // Added in 32 bits these lengths wrap to 0x10, which would look like a small request. The zero
  // in widenAsked shows that the container was never asked.
  item.SetClientLength(0xFFFFFFF0u);
  item.SetServerLength(0x20);
  container.widenError = 0;
  CheckItemWidth(container, &item);
  EXPECT_EQ(container.widenAsked, 0u);
  EXPECT_EQ(item.ClientLength(), 0u);
}

// ReadNextItem checks a record before handing it out. Types up to 35 pass and 36 does not; the
// soft data lengths at 168 and 172 may reach 328.
TEST(Container, ReadNextItemChecksRecords) {
  MemoryObject container = Golden();
  tItemRec item;
  ASSERT_EQ(ReadNextItem(container, 0, &item), 0);
  EXPECT_EQ(item.ObjType(), kObjFolder);
  const uint32_t at = kDirHeaderSize + 4096;
  struct Row {
    uint32_t offset;
    uint32_t value;
    int result;
  } rows[] = {{0, 36, kStoreDamaged}, {0, 35, 0}, {168, 329, kStoreDamaged},
              {168, 0x80000000u, kStoreDamaged}, {172, 328, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    // Every row starts from a fresh copy, so the damage of one row cannot cause the result of the
    // next.
    MemoryObject copy = Golden();
    if (row.offset == 0)
      ZQPutLE16(copy.file.data() + at, uint16_t(row.value));
    else
      ZQPutLE32(copy.file.data() + at + row.offset, row.value);
    EXPECT_EQ(ReadNextItem(copy, 0, &item), row.result);
  }
  // A record of zeros counts as damaged, not as an empty item.
  MemoryObject empty = Golden();
  std::fill(empty.file.begin() + at, empty.file.begin() + at + 184, 0);
  EXPECT_EQ(ReadNextItem(empty, 0, &item), kStoreDamaged);
  MemoryObject other(kObjEF, {});
  EXPECT_EQ(ReadNextItem(other, 0, &item), kStoreBadType);
}

// In a document the index counts attachments, and each one is returned as an item record. The file
// is built by copying the single attachment twice right behind itself, with UIDs 601 and 602, and
// then adding the parts that followed it.
TEST(Container, ReadNextItemOfADocumentGivesItsAttachments) {
  // The golden document with its attachment record three times over.
  const std::vector<uint8_t> golden = ReadGolden("document.bin");
  tDocHeader header;
  std::memcpy(header.bytes, golden.data(), kDocHeaderSize);
  const size_t attAt = size_t(DocOffset(header, kPartAtt, 1));
  std::vector<uint8_t> file(golden.begin(), golden.begin() + attAt + kAttachmentSize);
  for (int copy = 1; copy < 3; ++copy) {
    file.insert(file.end(), golden.begin() + attAt, golden.begin() + attAt + kAttachmentSize);
    ZQPutLE32(file.data() + attAt + copy * kAttachmentSize + 164, 600 + copy);  // its UID
  }
  file.insert(file.end(), golden.begin() + attAt + kAttachmentSize, golden.end());
  // The attachment count has to match the inserted copies, since the offsets of the later parts
  // are computed from it.
  ZQPutLE16(file.data() + 224, 3);
  MemoryObject document(kObjMessage, file);
  tItemRec item;
  for (uint32_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(ReadNextItem(document, index, &item), 0);
    EXPECT_EQ(item.ObjType(), kObjQVF);
    EXPECT_EQ(item.Link().name[0], 5);
    EXPECT_EQ(item.UID(), index == 0 ? 0u : 600 + index);
    EXPECT_EQ(ZQGetBE16(item.SoftData()), 8028);
  }
  // Three attachments have indexes 0 to 2, so 3 is past the end and gives an error of its own, not
  // a damage code.
  EXPECT_EQ(ReadNextItem(document, 3, &item), kStoreBadIndex);
  // Soft data longer than an attachment holds.
  ZQPutLE32(document.file.data() + attAt + 168, 269);
  EXPECT_EQ(ReadNextItem(document, 0, &item), kStoreDamaged);
}

// With no name passed, the type and, for folders, the kind choose the default name and icon. Names
// are Pascal strings with the length in byte 0, hence the + 1 when they are compared.
TEST(Container, NewItemRecByType) {
  InitObjProperties();
  struct Row {
    uint16_t type;
    uint32_t kind;
    const char* name;
    int16_t icon;
    uint16_t flags;
    uint32_t expiry;
    int32_t event;
    int result;
  } rows[] = {
      {kObjConf, 4, "New Conference", -8, 0, 0, 1009, 0},
      {kObjFolder, 7, "Contacts", 23014, 0, 0, 1027, 0},
      {kObjFolder, 2, "Offline Conferences", 23016, 0, 0, 1027, 0},
      {kObjFolder, 16, "Bookmarks", 24079, 0, 0, 1027, 0},
      {kObjFolder, 3, "New Folder", 26093, 0, 0, 1027, 0},
      {kObjMessage, 0, "New Message", 23032, kItemUnsent, 1, 0, 0},
      {kObjText, 161, "New Text File", 17044, 0, 1, 0, 0},
      {kObjDocument, 5, "New Document", 17044, 0, 0, 0, 0},
      {kObjFile, 0, "Uploaded File", 17044, kItemUnapproved | kItemPartial, 0, 0, 0},
      {kObjForm, 163, "New Form", 7014, kItemUnsent, 0, 0, 0},
      {kObjChat, 0, "New Chat", 150, 0, 0, 0, 0},
      {kObjFormDoc, 88, "", 7014, 0, 0, 0, 0},
      {kObjDeskTop, 0, "", 0, 0, 0, 0, kStoreBadType},
      {kObjRA, 0, "", 0, 0, 0, 0, kStoreBadType},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " " << row.kind);
    tItemRec item;
    // Starting from -1 shows that the call writes the event even where the result is 0.
    int32_t event = -1;
    ASSERT_EQ(NewItemRec(row.type, nullptr, nullptr, nullptr, &item, &event, row.kind, 5000), row.result);
    if (row.result != 0) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.Name()) + 1, item.Name()[0]), row.name);
    EXPECT_EQ(item.IconID(), row.icon);
    EXPECT_EQ(item.Flags(), row.flags);
    EXPECT_EQ(item.Expiry(), row.expiry);
    EXPECT_EQ(event, row.event);
    EXPECT_EQ(item.Size(), 1);
    EXPECT_EQ(item.Created(), 5000u);
  }
  tItemRec item;
  int32_t event;
  const uint8_t mine[] = "\x04Mine";
  // A given name replaces the default "Contacts" of kind 7, while the kind itself is still stored.
  ASSERT_EQ(NewItemRec(kObjFolder, mine, nullptr, nullptr, &item, &event, 7, 1), 0);
  EXPECT_EQ(item.Name()[0], 4);
  EXPECT_EQ(item.KindWord(), 7u);
}

// The count passed to placeIcon is the total less the word at 16 for folders or at 18 for
// documents: 5 - 2 = 3 and 9 - 4 = 5. The stub returns its inputs as the position, so the width
// 110 - 10 = 100 can be read from IconV.
TEST(Container, PlaceInViewCountsTheLiveItems) {
  tStoreServices services;
  services.placeIcon = [](int32_t n, int16_t* h, int16_t* v, int16_t width) {
    *h = int16_t(n);
    *v = width;
  };
  SetStoreServices(services);
  tDirHeader header;
  InitDirHeader(&header, kObjFolder, 0);
  header.SetFolderCount(5);
  header.SetU16(16, 2);
  header.SetDocCount(9);
  header.SetU16(18, 4);
  header.SetS16(552, 10);
  header.SetS16(556, 110);
  tItemRec item;
  PlaceInView(true, header, &item);
  EXPECT_EQ(item.IconH(), 3);
  EXPECT_EQ(item.IconV(), 100);
  PlaceInView(false, header, &item);
  EXPECT_EQ(item.IconH(), 5);
  SetStoreServices({});
}

}  // namespace

namespace {

// Only calendar subtypes filter; subtype 7 hides nothing. Without access bit 0x200 a calendar
// hides even an item that is not private. With it, a private item shows only if the calendar is
// the user's own or the user, here 17, created the item.
TEST(Container, FilteredItemsOfCalendars) {
  tDirHeader calendar;
  InitDirHeader(&calendar, kObjFolder, 21);
  tItemRec item;
  item.SetU32(146, 17);  // creator
  item.SetU16(158, 1 << 2);  // private
  struct Row {
    uint16_t subtype;
    uint32_t access;
    bool mine;
    uint32_t user;
    uint16_t privacy;
    int hidden;
  } rows[] = {{7, 0, false, 1, 4, 0},      {21, 0, true, 17, 0, 1},   {22, 0x200, false, 1, 4, 1},
              {23, 0x200, true, 1, 4, 0},  {28, 0x200, false, 17, 4, 0}, {21, 0x200, false, 1, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.subtype << " " << row.access);
    calendar.SetU16(540, row.subtype);
    item.SetU16(158, row.privacy);
    EXPECT_EQ(FilteredItem(calendar, row.access, row.mine, row.user, item), row.hidden);
  }
}

}  // namespace

namespace {

// List entries have shorter text fields than records: the 31-character name is cut to 22 and the
// subject to 29. The size is passed on in its encoded form, -2, and listClass keeps the caller's
// value.
TEST(Container, ItemToListInfoCutsTheTexts) {
  MemoryObject container = Golden();
  tItemRec item;
  ASSERT_EQ(ReadItem(container, 1, &item), 0);
  // The literal is split after \x1f because the letters a to f would otherwise be read as more hex
  // digits.
  const uint8_t longName[] = "\x1f" "abcdefghijklmnopqrstuvwxyz01234";
  item.SetName(longName);
  item.bytes[56] = 200;  // a damaged subject length: the field's 41 characters at most
  std::memset(item.bytes + 57, 's', 41);
  tListInfo info;
  info.listClass = 9;
  ItemToListInfo(item, &info, false, false);
  EXPECT_EQ(info.objType, kObjMessage);
  EXPECT_EQ(info.listClass, 9);
  EXPECT_EQ(info.modified, 3000000300u);
  EXPECT_EQ(info.flags, 0x0088);
  EXPECT_EQ(info.iconH, 80);
  EXPECT_EQ(info.iconID, 0);
  EXPECT_EQ(info.size, -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.name) + 1, info.name[0]), "abcdefghijklmnopqrstuvw");
  EXPECT_EQ(info.subject[0], 29);
  // With both switches on, the icon ID is filled in and the texts are emptied. Using the same info
  // again shows that the old texts are really cleared.
  ItemToListInfo(item, &info, true, true);
  EXPECT_EQ(info.iconID, 23032);
  EXPECT_EQ(info.name[0], 0);
  EXPECT_EQ(info.subject[0], 0);
}

}  // namespace
