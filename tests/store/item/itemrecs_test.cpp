// Item records rebuilt from their documents: a message with three To names, a subject and a body
// written through the form and schema routines rebuilds its item in its folder; the folder then
// widens to 328 bytes of soft data; both files are read back by the independent readers. Name
// identities, the ownership tests and the special field ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "formats/container_reader.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "pstrings.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/schema/schema.h"
#include "formrecs.h"
#include "storepo.h"
#include "storetree.h"

namespace {

using namespace formrecs;
using formrecs::Bytes;

// Two lower-case digits for each byte, high half first, so 0x0A gives "0a". The message test
// compares this with the container reader's data values.
std::string Hex(const Bytes& b) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
// The readers' text values are compared in quotes. A quote inside the text is not escaped, so this
// suits plain texts.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The entry starts zeroed, so its flags and group list stay empty unless a test fills them in.
tClientRec Entry(const char* last, const char* first, int32_t cid) {
  tClientRec entry{};
  entry.kind = 1;
  entry.homeVolume = 1;
  entry.homeFolder = 0xD003;
  entry.cid = cid;
  // Names are a length byte followed by the characters, with no terminator: "Ames" is stored as 4,
  // A, m, e, s. The name must fit its field, as nothing here checks the length.
  entry.lastName[0] = uint8_t(std::strlen(last));
  std::memcpy(entry.lastName + 1, last, entry.lastName[0]);
  entry.firstName[0] = uint8_t(std::strlen(first));
  std::memcpy(entry.firstName + 1, first, entry.firstName[0]);
  return entry;
}

TEST(NameID, FromADirectoryEntry) {
  tClientRec entry = Entry("Lovelace", "Ada", 1234);
  entry.flags = 1u << 10;
  entry.pgList[0] = 4;
  std::memcpy(entry.pgList + 1, "\x01\x02\x03\x04", 4);
  tNameID name;
  // The record is filled with 0xEE first, so the zero checks below show that CRtoNameID clears
  // those bytes itself and doesn't rely on a clean record.
  std::memset(name.bytes, 0xEE, sizeof name.bytes);
  CRtoNameID(entry, &name);
  uint8_t formatted[256];
  FormatName(entry, formatted, 39);
  EXPECT_EQ(std::memcmp(name.DisplayName(), formatted, size_t(formatted[0]) + 1), 0);
  EXPECT_EQ(name.ClientID(), 1234u);
  EXPECT_EQ(name.HomeVolume(), 1);
  EXPECT_EQ(name.HomeDirID(), 0xD003);
  // The whole word is compared, so a stray extra flag fails too. Bit 10 of the entry's flags has
  // to come out as kNameOption10.
  EXPECT_EQ(name.NameFlags(), 1u | kNameHasPGList | kNameOption10);
  // The list sits at byte 58 with its length byte first, hence 5 bytes for a list of 4. With 51 as
  // the longest list it ends at 58 + 1 + 51 = 110, where its check value begins.
  EXPECT_EQ(std::memcmp(name.bytes + 58, entry.pgList, 5), 0);
  EXPECT_EQ(name.U16(110), CalcPGListCRC(entry.pgList));
  EXPECT_TRUE(memzero(name.bytes + 52, 6));
  // A list longer than 51 bytes is left out.
  entry.pgList[0] = 60;
  // The same record is used again and still holds the 4-byte list from before. The zero check over
  // bytes 58 to 121 therefore also proves that the old list and its check value are wiped.
  CRtoNameID(entry, &name);
  EXPECT_EQ(name.NameFlags() & kNameHasPGList, 0);
  EXPECT_TRUE(memzero(name.bytes + 58, 64));
}

// A range runs from its base to base + 98 and answers with the base: 13298 gives 13200, while
// 13299 already gives 0.
TEST(ItemRecords, SpecialFieldRanges) {
  const struct {
    int32_t id, range;
  } cases[] = {{13199, 0}, {13200, 13200}, {13298, 13200}, {13299, 0},
               {13800, 13800}, {13898, 13800}, {13899, 0}};
  for (const auto& c : cases) EXPECT_EQ(SpecialFieldDataRange(c.id), c.range) << c.id;
}

TEST(ItemRecords, OwnershipTests) {
  tOCB ocb;
  ocb.objType = kObjFolder;
  // The creator's client ID is at byte 146 of the item. It is compared with the session's
  // clientID, 77 in both here; the first two checks run before a session is set.
  ocb.item.SetU32(146, 77);
  EXPECT_EQ(ProtectedAccessAllowed(&ocb), 1);
  EXPECT_EQ(FormAcessAllowed(&ocb), 1);
  tSessionRec session;
  session.clientID = 77;
  sgd = &session;
  EXPECT_EQ(ProtectedAccessAllowed(&ocb), 1);
  // Being the creator is not enough for the form: access bit 0x0100 is needed as well.
  EXPECT_EQ(FormAcessAllowed(&ocb), 0);
  ocb.access = 0x0100;
  EXPECT_EQ(FormAcessAllowed(&ocb), 1);
  // An item made by another: creator 0 for every user.
  ocb.item.SetFlags(kItemForeignCreator);
  EXPECT_EQ(ProtectedAccessAllowed(&ocb), 0);
  // Bit 0x0100 is still set but no longer helps, since it counts for one's own item. Bit 0x0004,
  // set next, admits a user who isn't the creator.
  EXPECT_EQ(FormAcessAllowed(&ocb), 0);
  ocb.access = 0x0004;
  EXPECT_EQ(FormAcessAllowed(&ocb), 1);
  ocb.objType = kObjConf;
  EXPECT_EQ(ProtectedAccessAllowed(&ocb), 1);
  // The session is a local variable, so the global pointer has to be cleared before the test
  // returns, or later tests would follow a dangling pointer.
  sgd = nullptr;
  EXPECT_EQ(ProtectedAccessAllowed(&ocb), 1);
}

TEST(ItemRecords, LongTextsContinueInTheSoftData) {
  tItemRec item;
  const std::string subject = "A subject of sixty characters that goes past the item field";
  // The text has 59 characters: 41 stay in the item's subject field and 18 go to an overflow
  // record for field 9.
  ASSERT_EQ(SetItemDataStr(&item, 9, PStr(subject.c_str()).b), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.Subject() + 1), item.Subject()[0]),
            subject.substr(0, 41));
  // Value 2 in the extended flags says that the subject continues in the soft data. The overflow
  // belongs to the server part, so the client length stays 0.
  EXPECT_EQ(item.ExtFlags() & 2, 2);
  EXPECT_EQ(item.ClientLength(), 0u);
  // The overflow record holds the characters as they are, without a value type.
  const std::string rest = subject.substr(41);
  EXPECT_EQ(Bytes(item.SoftData(), item.SoftData() + item.ServerLength()),
            Rec(9, 0, Bytes(rest.begin(), rest.end())));
  uint8_t back[256];
  GetItemDataStr(item, 9, back, 255);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back + 1), back[0]), subject);
  // Writing a short text over a long one must also drop the continuation, or the next read would
  // add the old tail to "Short".
  ASSERT_EQ(SetItemDataStr(&item, 9, PStr("Short").b), 0);
  EXPECT_EQ(item.ExtFlags() & 2, 0);
  GetItemDataStr(item, 9, back, 255);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back + 1), back[0]), "Short");
}

TEST(ItemRecords, TextFieldsReadBackWhole) {
  struct Case {
    uint16_t field;
    std::string text;
  } cases[] = {
      {9, std::string(45, 's')},       // 41 in the record and a 4-character overflow record
      {8010, std::string(31, 'n')},    // fits
      {8010, std::string(40, 'n')},    // 31 and 9 more
      {8022, "A field of its own"},    // an ordinary text record
  };
  // One item serves all the cases, so later fields are written while the records of earlier ones
  // are still there, and must leave them intact.
  tItemRec item;
  for (const Case& c : cases) {
    ASSERT_EQ(SetItemDataStr(&item, c.field, PStr(c.text.c_str()).b), 0) << c.field;
    uint8_t back[256];
    GetItemDataStr(item, c.field, back, 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back + 1), back[0]), c.text) << c.field;
    // The last argument limits the characters returned. Each text is longer than 10, so 10 come
    // back, even where the rest lies in an overflow record.
    GetItemDataStr(item, c.field, back, 10);
    EXPECT_EQ(back[0], std::min<size_t>(10, c.text.size()));
  }
  uint8_t back[256];
  EXPECT_EQ(GetItemDataStr(item, 8021, back, 255)[0], 0) << "no record";
  // Damaged lengths give the fixed part only.
  item.SetServerLength(400);
  GetItemDataStr(item, 9, back, 255);
  // The first case left 45 characters in field 9. With a server length that can't be right, the 4
  // in the overflow record are given up and the 41 in the fixed field remain.
  EXPECT_EQ(back[0], 41);
}

class ItemRecTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    InstallItemWidening();
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
  }
  void TearDown() override {
    // The widening hook is global, so it is removed here and doesn't reach into the next test.
    SetStoreWidenItems(nullptr);
    StorePOTest::TearDown();
  }
  storetree::Created made_;
};

// The order is the point of this test: closing the message rebuilds its item in the open folder,
// the folder is then widened, and both files are read after closing and flushing.
TEST_F(ItemRecTest, MessageRebuildsItsItemAndBothFilesRead) {
  tOCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(&made_.folder, &folder, fsReadWrite, 0, 0), 0);
  // The folder's list schema: the form's field 9, 10 characters, copied into items.
  const Bytes schema = Cat({Rec(13200, 0, Short(9)), Rec(13202, 0, Str("Topic")),
                            Rec(13204, 0, Short(10)), Rec(13209, 0, Short(1))});
  // The schema records and the directory word go in before LoadSchemaRules, so the rules are
  // loaded from the finished schema. The client soft data checked further down depends on them.
  ASSERT_EQ(CopyFormData(schema.data(), int32_t(schema.size()), folder), 0);
  folder->ofr->Dir()->SetU16(694, 1);
  ASSERT_EQ(LoadSchemaRules(folder), 0);

  // ItemCreate takes the address of the parent pointer, so it gets a copy and the test keeps its
  // own pointer to the folder for reading and closing.
  tOCB* parent = folder;
  tOCB* message = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, PStr("Note").b, 0, &parent, &index, &message, nullptr, 0,
                       nullptr, nullptr, 0),
            0);
  _OFR* r = message->ofr;
  // The document header and its data are edited in memory below, so they have to be loaded first.
  ASSERT_EQ(LoadObjData(message), 0);
  tDocHeader* header = r->Doc();
  // 122 bytes are the 58 of the classic name plus 64 for the group list and what follows it.
  ASSERT_EQ(header->NameRecSize(), 122u);
  // Three To names, a subject, a body and the form.
  Bytes names;
  const tClientRec entries[3] = {Entry("Ames", "Ann", 501), Entry("Bell", "Bo", 502),
                                 Entry("Cole", "Cy", 503)};
  for (const tClientRec& entry : entries) {
    tNameID name;
    CRtoNameID(entry, &name);
    names.insert(names.end(), name.bytes, name.bytes + sizeof name.bytes);
  }
  // smWrite puts the new bytes in place of a given number of old ones. With 0 old bytes this
  // inserts 3 x 122 = 366 bytes at the start of the data, where the To names begin.
  ASSERT_EQ(smWrite(&r->data, 0, int32_t(names.size()), 0, names.data()), 0);
  // The To count is set before DocOffset is asked for the body, because the body lies behind the
  // name records. With the old count the offset would fall among the names.
  header->SetU16(214, 3);
  const std::string body = "Meet at noon in the small room.";
  const int32_t bodyAt = int32_t(DocOffset(*header, kPartBody, 0));
  const int32_t oldBody = int32_t(header->BodySize());
  // The old body is replaced, not added to, so its size is read before the write and the header
  // gets the new size afterwards.
  ASSERT_EQ(smWrite(&r->data, bodyAt, int32_t(body.size()), oldBody, body.data()), 0);
  header->SetU32(220, uint32_t(body.size()));
  const std::string subject = "Quarterly planning meeting notes for all teams";
  header->SetSubject(PStr(subject.c_str()).b);
  // This is field 9 of the form, which the folder's schema copies to the client soft data. The
  // subject's overflow also uses number 9 but goes to the server part, so the two don't clash.
  ASSERT_EQ(StuffStringField(message, 9, 0, PStr("Planning for the next quarter").b), 0);
  // The data were changed directly, so the file is marked dirty by hand to have the close save
  // them.
  r->dirty = 1;
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);

  tItemRec item;
  ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(index), &item), 0);
  ASSERT_NE(item.Flags() & kItemUnsent, 0) << "a new message is unsent";
  // The name line shows the first To name; the message has recipients.
  const tNameID* first = reinterpret_cast<const tNameID*>(names.data());
  // The length byte is compared together with the characters, hence the + 1.
  EXPECT_EQ(std::memcmp(item.Name(), first->DisplayName(), size_t(first->DisplayName()[0]) + 1), 0);
  EXPECT_NE(item.Flags() & kItemAddressed, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.Subject() + 1), item.Subject()[0]),
            subject.substr(0, 41));
  EXPECT_EQ(item.ExtFlags() & 2, 2);
  // Three recipients: the item alone does not show the whole header.
  EXPECT_EQ(item.Flags2() & 0x20, 0);
  // Client soft data: the schema's column, cut to its width; server: the rest of the subject,
  // its characters as they are (no value type, no length byte).
  const Bytes client = Rec(9, 0, Str("Planning f"));
  // The subject has 46 characters, so "teams" is what remains after the first 41.
  const Bytes server = Rec(9, 0, Bytes(subject.begin() + 41, subject.end()));
  ASSERT_EQ(item.ClientLength(), client.size());
  ASSERT_EQ(item.ServerLength(), server.size());
  // The client part comes first in the soft data and the server part follows directly, so the
  // server records are found at the client length.
  EXPECT_EQ(Bytes(item.SoftData(), item.SoftData() + client.size()), client);
  EXPECT_EQ(Bytes(item.SoftData() + client.size(), item.SoftData() + client.size() + server.size()), server);
  EXPECT_EQ(folder->ofr->Dir()->ItemWidth(), 72u);

  // Wider item records keep every item's data.
  int32_t count = 0;
  ASSERT_EQ(ItemCount(folder->ofr, &count), 0);
  std::vector<tItemRec> before(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(i), &before[size_t(i)]), 0);
  ASSERT_EQ(SetContainerItemWidth(folder->ofr, 328), 0);
  for (int32_t i = 0; i < count; ++i) {
    tItemRec after;
    ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(i), &after), 0);
    // The comparison covers the fixed part and the 72 soft bytes that existed before. The bytes
    // added by widening are not looked at.
    EXPECT_EQ(std::memcmp(after.bytes, before[size_t(i)].bytes, kItemFixedSize + 72), 0) << i;
  }
  // The path is taken now because the folder's file record can't be used once the folder is
  // closed.
  const std::string folderPath = Native(folder->ofr);
  // The forms data were only read here.
  smClose(&folder->ofr->data);
  folder->ofr->dataEditor = nullptr;
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  // The readers open the files on their own, so everything still held in memory must be written
  // out first.
  FlushVolumes();

  auto box = qvs_test::ReadContainerFile(folderPath);
  // count is asked first because indexing the map adds a missing key with an empty value. In the
  // checks below, a value the reader didn't report therefore shows up as a mismatch.
  ASSERT_EQ(box.count("error"), 0u) << box["error"];
  EXPECT_EQ(box["header.itemWidth"], "328");
  // 512 - 328 leaves 184 bytes of each record for everything but the soft data.
  EXPECT_EQ(box["items.recordSize"], "512");
  EXPECT_EQ(box["items.count"], std::to_string(count));
  const std::string p = "item[" + std::to_string(index) + "]";
  EXPECT_EQ(box[p + ".name"], Quoted(std::string(reinterpret_cast<const char*>(first->DisplayName() + 1),
                                                 first->DisplayName()[0])));
  EXPECT_EQ(box[p + ".subject"], Quoted(subject.substr(0, 41)));
  EXPECT_EQ(box[p + ".client[0].field"], "9");
  // The first 6 bytes of a record are its header; the reader gives the data after it.
  EXPECT_EQ(box[p + ".client[0].data"], Hex(Bytes(client.begin() + 6, client.end())));
  EXPECT_EQ(box[p + ".server[0].data"], Hex(Bytes(server.begin() + 6, server.end())));

  tOLink link;
  // The item is a copy in memory, so its link still leads to the message although both objects
  // have been closed.
  link.link = item.Link();
  link.type = item.ObjType();
  ASSERT_EQ(ObjOpen(&link, &message, fsRead, 0, 0), 0);
  const std::string messagePath = Native(message->ofr);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
  auto doc = qvs_test::ReadDocumentFile(messagePath);
  ASSERT_EQ(doc.count("error"), 0u) << doc["error"];
  EXPECT_EQ(doc["header.toCount"], "3");
  EXPECT_EQ(doc["header.subject"], Quoted(subject));
  EXPECT_EQ(doc["body"], Quoted(body));
  // The same name is read from two files, which shows that the item and the document agree.
  EXPECT_EQ(doc["to[0].name"], box[p + ".name"]);
  EXPECT_EQ(doc["to[2].clientID"], "503");
  EXPECT_EQ(doc["form.count"], "1");
  EXPECT_EQ(doc["form[0].field"], "9");
  EXPECT_EQ(doc["header.uid"], std::to_string(item.UID()));
}

// A message of the folder, open with its data in memory, rebuilt straight through ObjToItem.
class ObjToItemTest : public ItemRecTest {
 protected:
  void SetUp() override {
    ItemRecTest::SetUp();
    ASSERT_EQ(ObjOpen(&made_.folder, &folder_ocb_, fsReadWrite, 0, 0), 0);
    tOCB* parent = folder_ocb_;
    int32_t index = -1;
    ASSERT_EQ(ItemCreate(kObjMessage, PStr("Note").b, 0, &parent, &index, &message_, nullptr, 0,
                         nullptr, nullptr, 0),
              0);
    ASSERT_EQ(LoadObjData(message_), 0);
    // The tests rebuild this copy in memory. The folder's own record keeps what ItemCreate wrote.
    ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(index), &item_), 0);
  }
  void TearDown() override {
    // Setup can stop halfway, so either pointer may still be null. The message is closed before
    // its folder, and the changes of both are discarded.
    if (message_ != nullptr) (void)CloseOCB(message_, kCloseListNone, 1, kCloseDiscard, 0);
    if (folder_ocb_ != nullptr) (void)CloseOCB(folder_ocb_, kCloseListNone, 1, kCloseDiscard, 0);
    ItemRecTest::TearDown();
  }
  // Inserts a name record into a name part and counts it.
  void AddName(int16_t part, size_t countAt, const char* last, int32_t cid) {
    tNameID name;
    CRtoNameID(Entry(last, "X", cid), &name);
    _OFR* r = message_->ofr;
    // The offset is worked out with the counts as they are before the insertion, and the count is
    // raised only after the write. Index 0 puts the new name in front of those already in that
    // part.
    const int32_t at = int32_t(DocOffset(*r->Doc(), part, 0));
    ASSERT_EQ(smWrite(&r->data, at, int32_t(sizeof name.bytes), 0, name.bytes), 0);
    r->Doc()->SetU16(countAt, uint16_t(r->Doc()->U16(countAt) + 1));
  }
  std::string ItemName() {
    return std::string(reinterpret_cast<const char*>(item_.Name() + 1), item_.Name()[0]);
  }
  // Built from the same entry as in AddName, so the same last name and ID give the text the item
  // should show.
  static std::string Display(const char* last, int32_t cid) {
    tNameID name;
    CRtoNameID(Entry(last, "X", cid), &name);
    return std::string(reinterpret_cast<const char*>(name.DisplayName() + 1), name.DisplayName()[0]);
  }
  tOCB* folder_ocb_ = nullptr;
  tOCB* message_ = nullptr;
  tItemRec item_;
};

TEST_F(ObjToItemTest, UnsentNameIsTheFirstRecipient) {
  // No recipient at all: no name, not addressed.
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  // The names are added from the weakest part to the strongest, so each rebuild has to replace the
  // name shown by the one before.
  EXPECT_EQ(ItemName(), "");
  EXPECT_EQ(item_.Flags() & kItemAddressed, 0);
  // A Bcc name alone is shown.
  AddName(kPartBcc, 218, "Blind", 9);
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(ItemName(), Display("Blind", 9));
  EXPECT_NE(item_.Flags() & kItemAddressed, 0);
  // A Cc name comes before it, a To name before both.
  AddName(kPartCc, 216, "Copy", 8);
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(ItemName(), Display("Copy", 8));
  AddName(kPartTo, 214, "Tone", 7);
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(ItemName(), Display("Tone", 7));
}

TEST_F(ObjToItemTest, SentNameIsTheFrom) {
  AddName(kPartTo, 214, "Tone", 7);
  tNameID from;
  CRtoNameID(Entry("Sender", "X", 3), &from);
  tDocHeader* header = message_->ofr->Doc();
  // The From name is at byte 10 of the header in its 58-byte classic form, without the group list.
  std::memcpy(header->bytes + 10, from.bytes, 58);
  // Clearing the unsent flag is what switches the item from the recipient to the sender. The To
  // name is there to show that it is passed over.
  item_.SetFlags(uint16_t(item_.Flags() & ~kItemUnsent));
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(ItemName(), Display("Sender", 3));
}

TEST_F(ObjToItemTest, HeaderFieldsAndCompleteness) {
  tDocHeader* header = message_->ofr->Doc();
  header->SetSubject(PStr("Short").b);
  // Bit 5 of the word at 262 is expected twice in the item: as its own priority flag and unchanged
  // in the document flags.
  header->SetU16(262, 1u << 5);  // high priority
  header->SetU32(248, 4242);
  header->SetU32(252, 17);
  AddName(kPartTo, 214, "Tone", 7);
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_NE(item_.Flags() & kItemHighPriority, 0);
  EXPECT_EQ(item_.DocFlags(), 1u << 5);
  EXPECT_EQ(item_.KindWord(), 4242u);
  EXPECT_EQ(item_.OriginSiteID(), 17u);
  EXPECT_EQ(item_.UID(), header->UID());
  // Completeness is judged by the item as it stood: after the first rebuild its subject matches.
  EXPECT_EQ(item_.Flags2() & 0x20, 0);
  // The first rebuild wrote "Short" into the item, so this one finds item and header in agreement
  // and sets 0x20.
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(item_.Flags2() & 0x20, 0x20);
  EXPECT_EQ(CompleteHeader(item_, message_), 1);
  // A 60-character subject: 41 in the item, so not complete unless the item says it continues.
  const std::string sixty(60, 's');
  header->SetSubject(PStr(sixty.c_str()).b);
  item_.SetSubject(PStr(sixty.substr(0, 41).c_str()).b);
  // The word at 180 holds the continuation flag. With 0 the 41 characters pass for the whole
  // subject, which differs from the 60 in the header; with 2 the cut is admitted and the item
  // counts as complete.
  item_.SetU16(180, 0);
  EXPECT_EQ(CompleteHeader(item_, message_), 0);
  item_.SetU16(180, 2);
  EXPECT_EQ(CompleteHeader(item_, message_), 1);
  AddName(kPartCc, 216, "Copy", 8);
  // One To and one Cc name make two recipients, more than the item's single name can show.
  EXPECT_EQ(CompleteHeader(item_, message_), 0);
}

TEST_F(ObjToItemTest, Form69CarriesItsTextFields) {
  // The message made in setup is passed off as a form document. The type is put back at the end so
  // that the teardown closes it as what it was created as.
  message_->objType = kObjFormDoc;
  message_->ofr->Doc()->SetFormID(69);
  const Bytes form = Cat({Rec(8021, 0, Str("Short text")), Rec(8022, 0, Str("Longer text field"))});
  ASSERT_EQ(CopyFormData(form.data(), int32_t(form.size()), message_), 0);
  // Both lengths are reset so that soft data left from the item's creation can't mix with the
  // records compared below.
  item_.SetClientLength(0);
  item_.SetServerLength(0);
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_NE(item_.Flags() & kItemForm69, 0);
  EXPECT_EQ(item_.KindWord(), 69u);
  // Field 8022 comes first although the form holds 8021 first: the order is that of the item's
  // layout, not of the form data.
  EXPECT_EQ(Bytes(item_.SoftData(), item_.SoftData() + item_.ClientLength()),
            Cat({Rec(8022, 0, Str("Longer text field")), Rec(8021, 0, Str("Short text"))}));
  message_->objType = kObjMessage;
}

// A voice greeting (form 71) in the voice-greetings folder carries its list fields in the item's
// soft data in the template's order (fields it does not list, and those left at 0, left out); in
// any other folder it carries none.
TEST_F(ObjToItemTest, AVoiceGreetingCarriesItsListFieldsInItsFolder) {
  message_->objType = kObjFormDoc;
  message_->ofr->Doc()->SetFormID(71);
  const Bytes form = Cat({Rec(8211, 0, Str("Out of office")), Rec(1001, 0, Long(700000)),
                          Rec(8200, 0, Short(2)), Rec(4444, 0, Str("not listed")),
                          Rec(1007, 0, Short(3)), Rec(8210, 0, Str("Greeting"))});
  ASSERT_EQ(CopyFormData(form.data(), int32_t(form.size()), message_), 0);
  item_.SetClientLength(0);
  item_.SetServerLength(0);
  // The same document is rebuilt twice, and only the folder's subtype changes in between, so the
  // fields that then appear are due to the folder.
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(item_.ClientLength(), 0u) << "an ordinary folder";
  folder_ocb_->subtype = kVoiceGreetingsFolder;
  ASSERT_EQ(ObjToItem(message_, &item_, folder_ocb_), 0);
  EXPECT_EQ(item_.KindWord(), 71u);
  // Five of the six form fields are kept. Field 4444 is dropped, and 8211, first in the form,
  // moves behind 8200 and 8210.
  EXPECT_EQ(Bytes(item_.SoftData(), item_.SoftData() + item_.ClientLength()),
            Cat({Rec(8200, 0, Short(2)), Rec(8210, 0, Str("Greeting")),
                 Rec(8211, 0, Str("Out of office")), Rec(1001, 0, Long(700000)),
                 Rec(1007, 0, Short(3))}));
  folder_ocb_->subtype = 0;
  message_->objType = kObjMessage;
}

}  // namespace
