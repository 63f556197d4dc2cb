// Container schemas and rules loaded from a container's forms data, item soft data, widening a
// container's item records, the single-field writers and the schema replies.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "pstrings.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/storeerrors.h"
#include "store/schema/schema.h"
#include "formrecs.h"
#include "storepo.h"
#include "storetree.h"

namespace {

using namespace formrecs;
using formrecs::Bytes;

// A column's records: field ID, title, width, attributes.
Bytes Column(int32_t index, int16_t fieldID, const std::string& title, int16_t width, int16_t attrs) {
  // The shared index is what makes the four records one column; each carries one property under
  // its own field ID.
  return Cat({Rec(13200, index, Short(fieldID)), Rec(13202, index, Str(title)),
              Rec(13204, index, Short(width)), Rec(13209, index, Short(attrs))});
}

TEST(ItemSoftData, WidthSteps) {
  // With the 184 bytes before the soft data these widths give records of 256, 384 and 512 bytes. A
  // size is rounded up to the next width, and 0 means that none is wide enough.
  const struct {
    uint32_t size, width;
  } cases[] = {{0, 72}, {72, 72}, {73, 200}, {200, 200}, {201, 328}, {328, 328}, {329, 0}};
  for (const auto& c : cases) EXPECT_EQ(NextItemDataSize(c.size), c.width) << c.size;
}

TEST(ItemSoftData, SaveRestoreClearCopy) {
  tItemRec item;
  // The soft data hold the client part and, right behind it, the server part, so the server part
  // is found by way of the client length.
  std::memcpy(item.SoftData(), "CCCCSSS", 7);
  item.SetClientLength(4);
  item.SetServerLength(3);
  tItemSDataSaveBuf saved;
  SaveItemSData(item, &saved);
  EXPECT_EQ(saved.length, 3);
  EXPECT_EQ(std::memcmp(saved.bytes, "SSS", 3), 0);
  // Restoring appends after what is there.
  RestoreItemSData(&item, saved);
  EXPECT_EQ(item.ServerLength(), 6u);
  EXPECT_EQ(std::memcmp(item.SoftData(), "CCCCSSSSSS", 10), 0);
  // Nothing when both would not fit.
  item.SetClientLength(326);
  item.SetServerLength(0);
  RestoreItemSData(&item, saved);
  EXPECT_EQ(item.ServerLength(), 0u);
  // Clearing the client part moves the server part to the front.
  item.SetClientLength(4);
  item.SetServerLength(3);
  ClearItemCData(&item);
  EXPECT_EQ(item.ClientLength(), 0u);
  EXPECT_EQ(item.ServerLength(), 3u);
  EXPECT_EQ(std::memcmp(item.SoftData(), "SSS", 3), 0);
  // Copies.
  tItemRec source;
  std::memcpy(source.SoftData(), "ababXY", 6);
  source.SetClientLength(4);
  source.SetServerLength(2);
  source.SetFlags(0x1234);
  tItemRec target;
  std::memcpy(target.SoftData(), "zzTT", 4);
  target.SetClientLength(2);
  target.SetServerLength(2);
  // The copied client part is two bytes longer than the old one, so the target's own TT has to
  // move from offset 2 to 4. The last argument is 0, which leaves the server part and the flags as
  // they are; with 1 below both are taken from the source.
  CopyItemData(&target, source, 1, 0);
  EXPECT_EQ(std::memcmp(target.SoftData(), "ababTT", 6), 0);
  EXPECT_EQ(target.ClientLength(), 4u);
  EXPECT_EQ(target.ServerLength(), 2u);
  EXPECT_EQ(target.Flags(), 0);
  CopyItemData(&target, source, 1, 1);
  EXPECT_EQ(std::memcmp(target.SoftData(), "ababXY", 6), 0);
  EXPECT_EQ(target.Flags(), 0x1234);
}

TEST(ItemSoftData, SetItemFieldKeepsTheServerPart) {
  tItemRec item;
  std::memcpy(item.SoftData(), "SRV", 3);
  item.SetServerLength(3);
  const int16_t n = 5;
  ASSERT_EQ(SetItemField(&item, 40, &n, kFVShort), 0);
  ASSERT_EQ(SetItemField(&item, 41, PStr("hi").b, kFVString), 0);
  const int16_t m = 6;
  // Field 40 is set again: its record is replaced where it stands, so it stays ahead of 41 and is
  // not there twice. Each change of the client part also has to carry SRV along behind it.
  ASSERT_EQ(SetItemField(&item, 40, &m, kFVShort), 0);
  const Bytes client = Cat({Rec(40, 0, Short(6)), Rec(41, 0, Str("hi"))});
  EXPECT_EQ(Bytes(item.SoftData(), item.SoftData() + item.ClientLength()), client);
  EXPECT_EQ(item.ServerLength(), 3u);
  EXPECT_EQ(std::memcmp(item.SoftData() + client.size(), "SRV", 3), 0);
  EXPECT_EQ(SetItemField(&item, 42, &n, 6), 1017);
}

TEST(FieldRanges, ClearRangeLeavesSchemaAndRules) {
  // The range 1000 to 13199 takes in both of its ends: 1000, 5000 and 13199 go, while 13200, 13800
  // and 13299 stay in the order they had.
  const Bytes form = Cat({Rec(1000, 0, Short(1)), Rec(13200, 0, Short(9)), Rec(5000, 0, Str("x")),
                          Rec(13199, 0, Short(2)), Rec(13800, 0, Short(3)), Rec(13299, 0, Short(4))});
  // The form begins 3 bytes into the block, behind other data that must not move; length counts
  // the form alone and comes back as the shortened size.
  tSM sm;
  ASSERT_EQ(smOpen(int32_t(form.size() + 3), int32_t(form.size() + 3), &sm, 0), 0);
  std::memcpy(smBytes(&sm), "abc", 3);
  std::memcpy(smBytes(&sm) + 3, form.data(), form.size());
  int32_t length = int32_t(form.size());
  ASSERT_EQ(ClearFieldDataRange(&sm, 1000, 13199, &length, 3), 0);
  const Bytes left = Cat({Rec(13200, 0, Short(9)), Rec(13800, 0, Short(3)), Rec(13299, 0, Short(4))});
  EXPECT_EQ(length, int32_t(left.size()));
  EXPECT_EQ(Bytes(smBytes(&sm) + 3, smBytes(&sm) + 3 + length), left);
  EXPECT_EQ(std::memcmp(smBytes(&sm), "abc", 3), 0);
  smClose(&sm);
}

// ---- On a container of the test post office ----

class SchemaTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
    ASSERT_EQ(ObjOpen(&made_.folder, &folder_, fsReadWrite, 0, 0), 0);
    gSent = &sent_;
    tObjServices services;
    services.sendObjectData = &CaptureSend;
    SetObjServices(services);
  }
  void TearDown() override {
    // Discarding keeps the forms a test put in memory out of the file. The globals are cleared
    // too, since a test's session lives on its stack and an installed widening step would
    // otherwise stay for the next test. folder_ is null when SetUp failed early.
    if (folder_ != nullptr) (void)CloseOCB(folder_, kCloseListNone, 1, kCloseDiscard, 0);
    gSent = nullptr;
    sgd = nullptr;
    SetStoreWidenItems(nullptr);
    StorePOTest::TearDown();
  }
  // Puts the records into the folder's forms data in memory and says how many columns and
  // rules its header counts.
  void Forms(const Bytes& records, uint16_t columns, uint16_t rules) {
    ASSERT_EQ(CopyFormData(records.data(), int32_t(records.size()), folder_), 0);
    folder_->ofr->Dir()->SetU16(694, columns);
    folder_->ofr->Dir()->SetU16(690, rules);
    folder_->ofr->Dir()->bytes[kDirRulesFlag] = 1;
  }
  storetree::Created made_;
  tOCB* folder_ = nullptr;
  std::vector<Sent> sent_;
};

TEST_F(SchemaTest, LoadRetriesWithTheCountFound) {
  Bytes records;
  for (int i = 0; i < 7; ++i) records = Cat({records, Column(i, int16_t(9 + i), "C" + std::to_string(i), 10, 1)});
  records = Cat({records, Rec(13858, 0, Cat({{0, 122}, Bytes(40, 7)})), Rec(13852, 0, Short(1)),
                 Rec(13822, 0, Str("rule")), Rec(13852, 1, Short(2)), Rec(5, 0, Str("other"))});
  // The header says 3 columns and 1 rule, while the records hold 7 and 2. Tables of the stated
  // size would be too small, so the loader has to end up with the counts it found and correct the
  // header.
  Forms(records, 3, 1);
  // Cleared so that the dirty bit tested below comes from the load and its corrected counts.
  folder_->ofr->dirty = 0;
  ASSERT_EQ(LoadSchemaRules(folder_), 0);
  EXPECT_EQ(folder_->ofr->Dir()->SchemaColumns(), 7);
  EXPECT_EQ(folder_->ofr->Dir()->RuleCount(), 2);
  EXPECT_EQ(folder_->ofr->dirty & 1, 1);
  const tTableHead* schema = LoadedSchema(folder_->ofr);
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->count, 7);
  EXPECT_EQ(SchemaColumns(schema)[6].fieldID, 15);
  EXPECT_EQ(SchemaColumns(schema)[6].width, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SchemaColumns(schema)[6].title + 1), 2), "C6");
  const tRulesHead* rules = LoadedRules(folder_->ofr);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->count, 2);
  EXPECT_EQ(rules->raw13858[39], 7);
  EXPECT_EQ(Rules(rules)[0].s13822[0], 4);
  EXPECT_EQ(Rules(rules)[1].f13852, 2);
  // The columns have attribute 1, so field 15 matches copy-from-document and not client-sets;
  // field 99 is in no column.
  EXPECT_EQ(InSoftListSchema(schema, 15, kSchemaCopyFromDoc), 1);
  EXPECT_EQ(InSoftListSchema(schema, 15, kSchemaClientSets), 0);
  EXPECT_EQ(InSoftListSchema(schema, 99, 3), 0);
  // A second load replaces the tables.
  ASSERT_EQ(LoadSchemaRules(folder_), 0);
  EXPECT_EQ(LoadedSchema(folder_->ofr)->count, 7);
}

TEST_F(SchemaTest, CapsAreCutNeverPastTheTables) {
  Bytes records;
  for (int i = 0; i < 60; ++i) records = Cat({records, Rec(13200, i, Short(int16_t(100 + i)))});
  for (int i = 0; i < 130; ++i) records = Cat({records, Rec(13807, i, Short(int16_t(i)))});
  // An element far past the caps.
  records = Cat({records, Rec(13200, 100000, Short(1)), Rec(13801, 70000, Short(1))});
  Forms(records, 60, 130);
  ConsoleCapture console;
  // The error does not undo the load: the first 50 columns and 100 rules stay in the tables, the
  // last ones being field 100 + 49 = 149 and value 99.
  EXPECT_EQ(LoadSchemaRules(folder_), 1018);
  EXPECT_NE(console.text.find("ProcessSchemaRules-Too many"), std::string::npos) << console.text;
  const tTableHead* schema = LoadedSchema(folder_->ofr);
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->count, 50);
  EXPECT_EQ(schema->capacity, 50);
  EXPECT_EQ(SchemaColumns(schema)[49].fieldID, 149);
  const tRulesHead* rules = LoadedRules(folder_->ofr);
  EXPECT_EQ(rules->count, 100);
  EXPECT_EQ(rules->capacity, 100);
  EXPECT_EQ(Rules(rules)[99].f13807, 99);
  // Only the schema over its cap.
  FreeSchemaRules(folder_->ofr);
  Bytes few;
  for (int i = 0; i < 60; ++i) few = Cat({few, Rec(13200, i, Short(int16_t(100 + i)))});
  // The old forms block is closed and its editor forgotten, so that the second case starts without
  // the first one's records.
  ASSERT_EQ(smClose(&folder_->ofr->data), 0);
  folder_->ofr->dataEditor = nullptr;
  Forms(few, 2, 0);
  console.text.clear();
  EXPECT_EQ(LoadSchemaRules(folder_), 1018);
  EXPECT_NE(console.text.find("ProcessSchemaRules-Too many schema cols"), std::string::npos) << console.text;
  EXPECT_EQ(LoadedSchema(folder_->ofr)->count, 50);
}

TEST_F(SchemaTest, NothingLoadedClearsTheRulesFlag) {
  // Forms has set the rules flag to 1; a load that finds no column and no rule sets it back to 0.
  Forms(Rec(5, 0, Str("other")), 0, 0);
  ASSERT_EQ(LoadSchemaRules(folder_), 0);
  EXPECT_EQ(LoadedSchema(folder_->ofr), nullptr);
  EXPECT_EQ(folder_->ofr->Dir()->bytes[kDirRulesFlag], 0);
}

TEST_F(SchemaTest, PropagateCopiesSchemaFieldsCutToTheirWidth) {
  // Only field 9 is left to copy: 30 lacks the copy attribute, 31 is not in the message and 32 is
  // empty there. Its text is cut to the width of 10, which gives "A subject " with the blank.
  Forms(Cat({Column(0, 9, "Subject", 10, 1), Column(1, 30, "Skipped", 5, 2), Column(2, 31, "Absent", 5, 1),
             Column(3, 32, "Empty", 5, 1)}),
        4, 0);
  ASSERT_EQ(LoadSchemaRules(folder_), 0);
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&made_.message, &message, fsReadWrite, 0, 0), 0);
  const Bytes docForm = Cat({Rec(9, 0, Str("A subject of thirty characters")), Rec(30, 0, Str("no")),
                             Rec(32, 0, Str(""))});
  ASSERT_EQ(CopyFormData(docForm.data(), int32_t(docForm.size()), message), 0);
  tItemRec item;
  // The old client part is replaced as a whole, so OLDC goes, while SRV stays and moves behind the
  // new records.
  std::memcpy(item.SoftData(), "OLDCSRV", 7);
  item.SetClientLength(4);
  item.SetServerLength(3);
  ASSERT_EQ(PropagateParentData(message, &item, folder_), 0);
  const Bytes client = Rec(9, 0, Str("A subject "));
  EXPECT_EQ(Bytes(item.SoftData(), item.SoftData() + item.ClientLength()), client);
  EXPECT_EQ(item.ServerLength(), 3u);
  EXPECT_EQ(std::memcmp(item.SoftData() + client.size(), "SRV", 3), 0);
  ASSERT_EQ(CloseOCB(message, kCloseListNone, 1, kCloseDiscard, 0), 0);
}

// The folder holding three messages, its width 72 (records of 256 bytes) on the disk.
class WidthTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    for (const char* name : {"Bea", "Cy"})
      ASSERT_EQ(storepo::CreateMessage(folder_, name), 0) << name;
    ASSERT_EQ(SetContainerItemWidth(folder_->ofr, 72), 0);
    for (uint32_t i = 0; i < 3; ++i) {
      tItemRec item;
      ASSERT_EQ(ReadItem(*folder_->ofr, i, &item), 0);
      // Soft data that use the whole width.
      for (uint32_t b = 0; b < 72; ++b) item.SoftData()[b] = uint8_t(i * 100 + b);
      item.SetClientLength(40);
      item.SetServerLength(32);
      ASSERT_EQ(WriteItem(*folder_->ofr, i, &item), 0);
      items_.push_back(item);
    }
  }
  std::vector<tItemRec> items_;
};

TEST_F(WidthTest, WideningKeepsEveryItem) {
  tDirHeader* header = folder_->ofr->Dir();
  const uint32_t itemsAt = header->ItemsStart();
  ASSERT_EQ(header->ItemWidth(), 72u);
  // Asking for the present width succeeds, and a width over 328 is refused with 1018.
  EXPECT_EQ(SetContainerItemWidth(folder_->ofr, 72), 0);
  EXPECT_EQ(SetContainerItemWidth(folder_->ofr, 329), 1018);
  ASSERT_EQ(SetContainerItemWidth(folder_->ofr, 200), 0);
  EXPECT_EQ(header->ItemWidth(), 200u);
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t record[384];
    // Read from the file itself and not through ReadItem: record i now starts at i * 384 instead
    // of i * 256 from the first item, with the old 256 bytes in front and 128 zero bytes for the
    // added width.
    ASSERT_EQ(ObjRead(folder_->ofr, int32_t(itemsAt + i * 384), 384, record), 0);
    EXPECT_EQ(std::memcmp(record, items_[i].bytes, 256), 0) << i;
    EXPECT_TRUE(memzero(record + 256, 128)) << i;
  }
  ASSERT_EQ(SetContainerItemWidth(folder_->ofr, 328), 0);
  uint8_t stored[kDirHeaderSize];
  ASSERT_EQ(ObjRead(folder_->ofr, 0, int32_t(kDirHeaderSize), stored), 0);
  EXPECT_EQ(ZQGetLE32(stored + 678), 328u);
  for (uint32_t i = 0; i < 3; ++i) {
    tItemRec item;
    ASSERT_EQ(ReadItem(*folder_->ofr, i, &item), 0);
    EXPECT_EQ(std::memcmp(item.bytes, items_[i].bytes, 256), 0) << i;
  }
  // A folder's file of another type has no items to widen.
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&made_.message, &message, fsRead, 0, 0), 0);
  EXPECT_EQ(SetContainerItemWidth(message->ofr, 200), 1014);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
}

TEST_F(WidthTest, ItemWriterWidensThroughTheInstalledStep) {
  InstallItemWidening();
  tItemRec item = items_[1];
  // 150 bytes of soft data do not fit the width of 72, so the write has to widen the container to
  // 200. The compare below covers 184 + 150 bytes, and item 2, now at another offset, must have
  // come through unchanged.
  for (uint32_t b = 0; b < 150; ++b) item.SoftData()[b] = uint8_t(b + 1);
  item.SetClientLength(100);
  item.SetServerLength(50);
  ASSERT_EQ(WriteItem(*folder_->ofr, 1, &item), 0);
  EXPECT_EQ(folder_->ofr->Dir()->ItemWidth(), 200u);
  tItemRec back;
  ASSERT_EQ(ReadItem(*folder_->ofr, 1, &back), 0);
  EXPECT_EQ(std::memcmp(back.bytes, item.bytes, 184 + 150), 0);
  ASSERT_EQ(ReadItem(*folder_->ofr, 2, &back), 0);
  EXPECT_EQ(std::memcmp(back.bytes, items_[2].bytes, 256), 0);
}

TEST_F(SchemaTest, SingleFieldWriters) {
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&made_.message, &message, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(StuffStringField(message, 9, 0, PStr("Hello").b), 0);
  ASSERT_EQ(StampNumericField(message, 40, 0, 70000, kFVLong), 0);
  ASSERT_EQ(StampNumericField(message, 41, 0, -2, kFVShort), 0);
  ASSERT_EQ(StuffStringField(message, 9, 0, PStr("Bye").b), 0);
  uint8_t text[64];
  EXPECT_EQ(FormGetString(message, 9, text, 63), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Bye");
  EXPECT_EQ(FormGetNumber(message, 40), 70000);
  EXPECT_EQ(FormGetNumber(message, 41), -2);
  EXPECT_EQ(message->ofr->dirty & 1, 1);
  EXPECT_TRUE(sent_.empty());
  // Once the client has the object, the stamped field goes to it.
  message->retrStep = 1;
  message->clientObjID = 12;
  tSessionRec session;
  session.state = kSessLoggedIn;
  sgd = &session;
  ASSERT_EQ(StampNumericField(message, 41, 0, 3, kFVShort), 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].objectID, 12);
  EXPECT_EQ(sent_[0].data, Rec(41, 0, Short(3)));
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
  sgd = nullptr;
  // The numbers were saved with the message.
  ASSERT_EQ(WriteNumericField(nullptr, 0, made_.message, 42, 5, kFVShort), 0);
  ASSERT_EQ(ObjOpen(&made_.message, &message, fsRead, 0, 0), 0);
  EXPECT_EQ(FormGetNumber(message, 40), 70000);
  EXPECT_EQ(FormGetNumber(message, 42), 5);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
}

TEST_F(SchemaTest, SessionRepliesAndSchemas) {
  // No session is set yet, so the call answers 1010 and sends nothing; the count of four replies
  // below leaves it out.
  EXPECT_EQ(SendUserSessionField(8000, kFVShort, 4, nullptr), 1010);
  tSessionRec session;
  session.state = kSessLoggedIn;
  sgd = &session;
  ASSERT_EQ(SendUserSessionField(8000, kFVShort, 4, nullptr), 0);
  ASSERT_EQ(SendUserSessionField(8001, kFVString, 0, PStr("abc").b), 0);
  // A value type it does not know still sends a reply, with no record in it.
  ASSERT_EQ(SendUserSessionField(8002, 99, 0, nullptr), 0);
  ASSERT_EQ(SendUserSessionAlert(3, PStr("Title").b, reinterpret_cast<const uint8_t*>("Text"), 4), 0);
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[0].objectID, -3);
  EXPECT_EQ(sent_[0].partCode, 20);
  EXPECT_EQ(sent_[0].data, Rec(8000, 0, Short(4)));
  EXPECT_EQ(sent_[1].data, Rec(8001, 0, Str("abc")));
  EXPECT_TRUE(sent_[2].data.empty());
  EXPECT_EQ(sent_[3].index, -3);
  EXPECT_EQ(sent_[3].data, Cat({Rec(8012, 0, Str("Text")), Rec(8012, 0, Str("Title")),
                                 Rec(8012, 0, Short(3))}))
      << "the message box template's three values";
  sent_.clear();
  // Field 7 and the closing 0 get no entry, so the count sent is 3: 1252 (04 E4), 5004 (13 8C) and
  // 1255 (04 E7), each followed by 70.
  const int16_t columns[5] = {1252, 7, 5004, 1255, 0};
  ASSERT_EQ(SendDirSchema(5, columns), 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, Cat({Rec(13065, 0, Long(INT32_MAX)), Rec(13165, 0, Long(INT32_MAX)),
                                 Rec(13299, 0, Short(1)),
                                 Rec(13000, 0, Bytes{0, 122, 0, 3, 0x04, 0xE4, 0, 70, 0x13, 0x8C,
                                                      0, 70, 0x04, 0xE7, 0, 70})}));
  // The tables themselves, elements with their indexes.
  tTableHead* schema = NewSchemaTable(2);
  tTableHead* aux = NewAuxSchemaTable(2);
  AddColumnToSchema(schema, aux, 0, 9, PStr("Subj").b, 0, 80);
  AddColumnToSchema(schema, aux, 1, 8010, nullptr, 2, 0);
  AddColumnToSchema(schema, aux, 2, 1, nullptr, 0, 0);  // past the capacity: ignored
  EXPECT_EQ(schema->count, 2);
  sent_.clear();
  ASSERT_EQ(GenSendSchema(schema, aux, 6, kSendSchemaTables), 0);
  // The records are grouped by property, not by column, and a property left null or 0 is not sent:
  // column 1 has no title and column 0 no 13201.
  EXPECT_EQ(sent_[0].data, Cat({Rec(13200, 0, Short(9)), Rec(13200, 1, Short(8010)),
                                 Rec(13202, 0, Str("Subj")), Rec(13201, 1, Short(2)),
                                 Rec(13207, 0, Short(80))}));
  // The tables belong to the caller, and each is released with a single free.
  std::free(schema);
  std::free(aux);
}

}  // namespace
