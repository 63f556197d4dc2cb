// Object-data replies: the list entry and its form records, visibility and type substitutions,
// the file-changed notice, and access-list entries purged when they name nothing.
#include "store/retrieve/objdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/dir/odstore.h"
#include "store/access/aclrec.h"
#include "store/record/backlinkrec.h"
#include "store/record/formdata.h"
#include "tests/store/retrieve/retrtest.h"

namespace {

using retrtest::Captured;
using retrtest::Reply;

// One decoded record: type is the big-endian word that opens the value, and data is what follows
// it, so a long leaves four bytes in data.
struct Field {
  uint16_t id;
  uint16_t type;
  std::vector<uint8_t> data;
};

// Reads the field records of a form payload independently of the store's readers.
std::vector<Field> ParsePayload(const Reply& reply) {
  std::vector<Field> fields;
  // The word at offset 8 is little-endian like the rest of the reply header; its top bit is a mark
  // and the low 15 bits count the payload bytes, which start at offset 10. Inside the payload the
  // numbers are big-endian, hence the shifts below.
  const size_t length = reply.U16(8) & 0x7FFF;
  size_t at = 10;
  const size_t end = 10 + length;
  while (at + 4 <= end) {
    const uint16_t id = uint16_t(reply.bytes[at] << 8 | reply.bytes[at + 1]);
    const uint16_t valueLength = uint16_t(reply.bytes[at + 2] << 8 | reply.bytes[at + 3]);
    at += 4;
    // The value length counts the two type bytes, so less than 2 cannot be a record, and a value
    // that runs past the end must not be copied. A tail of one to three bytes also stops the loop,
    // and then the check of at against end fails.
    if (at + valueLength > end || valueLength < 2) break;
    Field field{id, uint16_t(reply.bytes[at] << 8 | reply.bytes[at + 1]),
                std::vector<uint8_t>(reply.bytes.begin() + long(at) + 2,
                                     reply.bytes.begin() + long(at) + valueLength)};
    fields.push_back(field);
    at += valueLength;
  }
  EXPECT_EQ(at, end);
  return fields;
}

TEST(FormPayload, StopsAtTheFirstRecordThatDoesNotFitAndLeavesOutTheRest) {
  uint8_t buffer[64] = {0};
  // The payload may use 20 of the 64 bytes. The string needs 4 + 2 + 11 = 17 and only 10 are left;
  // the short needs 8 and would end at 18, so its refusal shows that the first refusal closes the
  // payload.
  tFormPayload payload(buffer, 20);
  EXPECT_TRUE(payload.AddLong(40, 0x01020304));   // 4 + 2 + 4 = 10
  EXPECT_FALSE(payload.AddString(9, reinterpret_cast<const uint8_t*>("\x0A" "0123456789"), 41));
  EXPECT_FALSE(payload.AddShort(37, kFVShort, 1));  // would fit, but comes after a refusal
  EXPECT_EQ(payload.Used(), 10);
  const uint8_t expected[] = {0, 40, 0, 6, 0, 14, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
}

TEST(ListEntryField, PacksTheSixteenBytesInTheirMixedOrder) {
  tListInfo entry;
  entry.objType = 4;
  entry.listClass = 2;
  entry.modified = 0xA1B2C3D4;
  entry.flags = 0x8081;
  entry.iconV = 0x0102;
  entry.iconH = 0x0304;
  entry.iconID = 0x0506;
  entry.size = 0x0708;
  uint8_t out[16];
  PackListEntryField(entry, out);
  // The date goes out high byte first but the flags low byte first, 0x8081 as 81 80; the icon
  // words and the size are high byte first again.
  const uint8_t expected[] = {4, 2, 0xA1, 0xB2, 0xC3, 0xD4, 0x81, 0x80,
                              1, 2, 3,    4,    5,    6,    7,    8};
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
}

class ObjDataTest : public retrtest::RetrTest {
 protected:
  // The OCB's current item set to a fresh message item of the type, sent with the options.
  size_t SendOne(tOCB* box, uint16_t type, uint16_t flags, int32_t options) {
    tItemRec& item = box->item;
    int32_t stats = 0;
    const uint8_t name[] = {4, 'N', 'a', 'm', 'e'};
    EXPECT_EQ(NewItemRec(kObjMessage, name, nullptr, box->ofr->Dir(), &item, &stats, 0, 2900000000u), 0);
    // The record is built as a plain message first and then given the type and flags under test.
    item.SetObjType(type);
    item.SetFlags(flags);
    // Counting from here gives the replies of this one call, so a caller can loop without clearing
    // what was captured before.
    const size_t before = Captured().size();
    EXPECT_EQ(SendItemData(3, 0, box, options), 0);
    return Captured().size() - before;
  }
};

TEST_F(ObjDataTest, VisibilityOfDeletedAndRemovedItems) {
  struct Row {
    uint16_t flags;
    int32_t options;
    uint16_t open0;
    uint16_t open1;
    size_t sent;
  };
  // A deleted item passes either by its send option or by both open option bits together, one in
  // each word; a removed item passes by its own send option alone, and the show-deleted bits do
  // not help it.
  const Row rows[] = {
      {0, 0, 0, 0, 1},
      {kItemDeleted, 0, 0, 0, 0},
      {kItemDeleted, kSendItemDeleted, 0, 0, 1},
      {kItemDeleted, 0, kOpenOptShowDeleted0, 0, 0},  // one show-deleted bit is not enough
      {kItemDeleted, 0, kOpenOptShowDeleted0, kOpenOptShowDeleted1, 1},
      {kItemRemoved, 0, kOpenOptShowDeleted0, kOpenOptShowDeleted1, 0},
      {kItemRemoved, kSendItemRemoved, 0, 0, 1},
  };
  tOCB* box = MakeContainer("Vis", 0);
  ASSERT_NE(box, nullptr);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    box->openOptions[0] = rows[i].open0;
    box->openOptions[1] = rows[i].open1;
    EXPECT_EQ(SendOne(box, kObjMessage, rows[i].flags, rows[i].options), rows[i].sent);
  }
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjDataTest, TypeSubstitutionsByClientBuild) {
  struct Row {
    uint16_t type;
    uint32_t build;
    uint8_t shown;
  };
  // The first two types are tried on each side of their limit: a form document keeps its type from
  // build 1700, a document from 1915. The last type is replaced even for build 9000.
  const Row rows[] = {
      {kObjFormDoc, 1699, kObjForm}, {kObjFormDoc, 1700, kObjFormDoc},
      {kObjDocument, 1914, kObjText}, {kObjDocument, 1915, kObjDocument},
      {kObjQVF, 9000, kObjFile},
  };
  tOCB* box = MakeContainer("Subst", 0);
  ASSERT_NE(box, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.build);
    session_.clientBuild = row.build;
    ASSERT_EQ(SendOne(box, row.type, 0, 0), 1u);
    EXPECT_EQ(Captured().back().DataType(), kDTListEntry);
    // The eight header bytes are followed by the 16 packed bytes, type first, so the type is at 8,
    // the length byte of the name at 24 and its text at 25.
    EXPECT_EQ(Captured().back().bytes[8], row.shown);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Captured().back().bytes.data() + 25), 4), "Name");
  }
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjDataTest, ItemAsFormRecordsKeepsItsBudget) {
  session_.longListEntries = 1;
  tOCB* box = MakeContainer("Form", 0);
  ASSERT_NE(box, nullptr);
  struct Row {
    uint32_t build;
    uint32_t softLength;     // client soft data of the item
    bool softSent;
    int32_t budget;
  };
  const Row rows[] = {
      {5300, 0, false, 161},
      {7000, 40, true, 512},
      {7000, 320, false, 512},  // lengths not valid with the server part: left out, 8020 sent
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.softLength);
    session_.clientBuild = row.build;
    tItemRec& item = box->item;
    int32_t stats = 0;
    const uint8_t name[] = {4, 'N', 'a', 'm', 'e'};
    ASSERT_EQ(NewItemRec(kObjMessage, name, nullptr, box->ofr->Dir(), &item, &stats, 0, 2900000000u), 0);
    item.SetU32(176, 99);  // retention word
    // Soft data: one long record of the length asked (field 9000, raw bytes).
    if (row.softLength > 0) {
      uint8_t* soft = item.SoftData();
      // The record's own header takes 4 of the bytes asked, and the value length covers type and
      // data: 40 gives 36, stored as 00 24.
      const uint32_t value = row.softLength - 4;
      soft[0] = 0x23;
      soft[1] = 0x28;
      soft[2] = uint8_t(value >> 8);
      soft[3] = uint8_t(value);
      soft[4] = 0;
      soft[5] = kFVRaw;
      item.SetClientLength(row.softLength);
      // The client and server parts share the soft data: 320 + 20 = 340 is over the 328 bytes of
      // the widest item, while 320 alone would fit.
      if (row.softLength == 320) item.SetServerLength(20);
    }
    Captured().clear();
    ASSERT_EQ(SendItemData(3, 7, box, kSendItemNoticeKey), 0);
    ASSERT_EQ(Captured().size(), 1u);
    const Reply& reply = Captured()[0];
    EXPECT_EQ(reply.DataType(), kDTItemForm);
    EXPECT_NE(reply.U16(8) & 0x8000, 0);
    EXPECT_LE(reply.U16(8) & 0x7FFF, row.budget);
    const std::vector<Field> fields = ParsePayload(reply);
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[0].id, 2);
    EXPECT_EQ(fields[0].type, kFVBlock16);
    EXPECT_EQ(fields[1].id, 38);
    EXPECT_EQ(fields[2].id, 39);
    EXPECT_EQ(fields[3].id, 40);
    bool soft = false;
    bool retention = false;
    bool key = false;
    for (const Field& field : fields) {
      soft = soft || field.id == 9000;
      retention = retention || field.id == 8020;
      key = key || field.id == 49;
    }
    EXPECT_EQ(soft, row.softSent);
    // Build 5300 is below the limit and gets no field 8020; both rows of build 7000 get it, also
    // the one whose soft data were dropped.
    EXPECT_EQ(retention, row.build >= 5570);
    EXPECT_TRUE(key);
  }
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjDataTest, FileChangedNoticeCarriesObjectMinusFiveAndOneField49) {
  const uint8_t key[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x55};
  ASSERT_EQ(SendFileChanged(key, 5), 0);
  ASSERT_EQ(Captured().size(), 1u);
  const Reply& reply = Captured()[0];
  EXPECT_EQ(reply.ObjID(), -5);
  EXPECT_EQ(reply.DataType(), kDTItemForm);
  EXPECT_EQ(reply.Index(), 0);
  const std::vector<Field> fields = ParsePayload(reply);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].id, 49);
  // Of the five key bytes the field carries the first four.
  EXPECT_EQ(fields[0].data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST_F(ObjDataTest, AnAccessListEntryOfAMissingGroupIsSentRemovedAndPurgedOnce) {
  tOCB* box = MakeContainer("Acl", 2);
  ASSERT_NE(box, nullptr);
  tACLRec entry;
  entry.flags = kACLGroupEntry | kACLGroupField;
  entry.group = 4000;  // no such group
  entry.rights = 0x0201;
  int32_t index = 0;
  ASSERT_EQ(StuffACLRec(box->ofr, &index, &entry, kMungeInsert), 0);
  ASSERT_EQ(box->ofr->Dir()->ACLCount(), 1);
  // The second pass starts the list anew and finds the entry still there with its drop mark, so it
  // must be sent again in the same form.
  for (int32_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Captured().clear();
    int32_t number = 0;
    int32_t done = 0;
    ASSERT_EQ(SendACLRec(box, &number, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(number, 1);
    ASSERT_EQ(Captured().size(), 1u);
    const Reply& reply = Captured()[0];
    EXPECT_EQ(reply.DataType(), kDTACLEntry);
    EXPECT_EQ(reply.bytes[8], 1);   // names nobody
    EXPECT_EQ(reply.bytes[10], 0);  // empty name
    EXPECT_EQ(ZQGetLE32(reply.bytes.data() + 34), 0x0201u);
    tACLRec stored;
    int32_t at = 0;
    ASSERT_EQ(StuffACLRec(box->ofr, &at, &stored, kMungeRead), 0);
    // Sending changes the stored record but does not shorten the list: the entry can still be read
    // at its index, now with the mark in its flags.
    EXPECT_NE(stored.flags & kACLDropEntry, 0);
    // The end of the list: done, nothing sent.
    Captured().clear();
    // Here number is still 1 from the call above, which equals the entry count, so this call is
    // past the last entry.
    ASSERT_EQ(SendACLRec(box, &number, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(Captured().empty());
  }
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjDataTest, AContainerWithoutBackLinksHasAnEmptyList) {
  tOCB* box = MakeContainer("NoLinks", 0);
  ASSERT_NE(box, nullptr);
  int32_t number = 0;
  int32_t done = 0;
  EXPECT_EQ(SendBackLinkRec(box, &number, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(Captured().empty());
  EXPECT_EQ(box->auxOCB, nullptr);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

// With the post office's directory.
class ObjDataDirTest : public ObjDataTest {
 protected:
  void SetUp() override {
    ObjDataTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
  }
  void TearDown() override {
    // The directory is dropped first, as it was opened on the post office that the base class
    // takes down.
    ODForgetForTests();
    ObjDataTest::TearDown();
  }
};

// A back-link entry is the linking container's folder (first word) and the subscriber's CID (the
// key at offset 6): the list names the subscriber.
TEST_F(ObjDataDirTest, ABackLinkIsSentWithItsSubscribersName) {
  ASSERT_EQ(storepo::AddTestEntry(321, 1, "Ann"), 0);
  ASSERT_EQ(storepo::AddTestEntry(0xD002, 1, "Folder"), 0);  // a CID equal to a folder's ID
  tOCB* box = MakeContainer("Linked", 0);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(storepo::WriteBackLinks(box->ofr->link.link.dirID,
                                    {tBackLink{0xD002, 1, 321}, tBackLink{0xD003, 1, 999}}),
            0);
  struct Row {
    uint8_t kind;
    std::string name;
  };
  const Row rows[] = {{1, "Ann"}, {1, "???"}};
  // Both are kept across the calls, as number is the place in the list; a reset inside the loop
  // would send the first link twice.
  int32_t number = 0;
  int32_t done = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    Captured().clear();
    ASSERT_EQ(SendBackLinkRec(box, &number, &done), 0);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(Captured().size(), 1u);
    const Reply& reply = Captured()[0];
    EXPECT_EQ(reply.DataType(), kDTBackLink);
    EXPECT_EQ(reply.Index(), int16_t(i));
    EXPECT_EQ(reply.bytes[8], rows[i].kind);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes.data() + 11), reply.bytes[10]),
              rows[i].name);
    EXPECT_EQ(ZQGetLE32(reply.bytes.data() + 34), 0x1B00u);
  }
  Captured().clear();
  ASSERT_EQ(SendBackLinkRec(box, &number, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(Captured().empty());
  // The call that finds the end must leave auxOCB null, as the container is closed next.
  EXPECT_EQ(box->auxOCB, nullptr);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjDataTest, EndOfDataIsTheHeaderAlone) {
  tOCB ocb;
  InitOCB(&ocb);
  ocb.clientObjID = 12;
  ASSERT_EQ(SendEOF(&ocb), 0);
  ASSERT_EQ(Captured().size(), 1u);
  EXPECT_EQ(Captured()[0].ObjID(), 12);
  EXPECT_EQ(Captured()[0].DataType(), kDTEOF);
  EXPECT_EQ(Captured()[0].Index(), 0);
  EXPECT_EQ(Captured()[0].packedLength, -1);
}

}  // namespace
