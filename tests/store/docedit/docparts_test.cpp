// Part edits of a stored document: tables of replace, insert and delete ranges per byte part
// (negative offsets and lengths, ranges past the part), each followed by a save and a read of the
// file with the independent document reader; header values; the rights a header edit needs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "formats/container_reader.h"
#include "postoffice/privs/privileges.h"
#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/storeerrors.h"
#include "store/formrecs.h"
#include "storepo.h"

namespace {

enum class Op { kUpdate, kInsert, kDelete };

std::vector<uint8_t> Request(int16_t part, int32_t offset, const std::string& bytes,
                             int32_t deleteLength = 0, Op op = Op::kUpdate) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, uint16_t(part));
  ZQPutLE32(request.data() + 6, uint32_t(offset));
  if (op == Op::kDelete) {
    ZQPutLE32(request.data() + 10, uint32_t(deleteLength));
  } else {
    ZQPutLE16(request.data() + 10, uint16_t(bytes.size()));
    std::memcpy(request.data() + 12, bytes.data(), bytes.size());
  }
  return request;
}

std::vector<uint8_t> TextRequest(int16_t part, const std::string& text) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, uint16_t(part));
  request[12] = uint8_t(text.size());
  std::memcpy(request.data() + 13, text.data(), text.size());
  return request;
}

std::vector<uint8_t> ShortValue(uint16_t field, int16_t value) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, field);
  ZQPutLE16(request.data() + 8, 4);
  ZQPutBE16(request.data() + 10, 7);
  ZQPutBE16(request.data() + 12, uint16_t(value));
  return request;
}

class DocPartsTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    tOLink boxLink = Link(0xD003, "Box", kObjFolder);
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&boxLink, nullptr, &box_, &index, 0, 0), 0);
    tOLink link = Link(box_->ofr->link.link.dirID, "Msg", kObjMessage);
    ASSERT_EQ(ObjCreate(&link, box_, &doc_, &index, 0, 0), 0);
    LinkOCB(doc_, box_);
    doc_->itemIndex = index;
    doc_->access = 0xFFFFFFFF;
    box_->access = 0xFFFFFFFF;
  }
  void TearDown() override {
    sgd = nullptr;
    if (doc_ != nullptr) {
      EXPECT_EQ(CloseObj(doc_, kCloseListNone), 0);
    }
    if (box_ != nullptr) {
      EXPECT_EQ(CloseObj(box_, kCloseListNone), 0);
    }
    StorePOTest::TearDown();
  }
  // Saves the document and reads the file with the independent reader.
  std::map<std::string, std::string> SaveAndRead() {
    EXPECT_EQ(FlushData(doc_, nullptr, nullptr), 0);
    file_ = Bytes(Native(doc_->ofr));
    return qvs_test::ReadDocumentFile(Native(doc_->ofr));
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string PartBytes(const std::map<std::string, std::string>& read, const std::string& name) {
    const auto offset = read.find("part." + name + ".offset");
    const auto size = read.find("part." + name + ".size");
    if (offset == read.end() || size == read.end()) return "<missing>";
    return file_.substr(std::stoul(offset->second), std::stoul(size->second));
  }

  tOCB* box_ = nullptr;
  tOCB* doc_ = nullptr;
  std::string file_;
};

struct Step {
  const char* what;
  Op op;
  int16_t part;
  int32_t offset;
  std::string bytes;   // update and insert
  int32_t length;      // delete
  int result;
};

TEST_F(DocPartsTest, RangesPerPartKeepTheDocumentReadable) {
  const std::map<int16_t, std::string> names = {
      {6, "body"}, {32, "style"}, {36, "isd"}, {42, "doced"}, {35, "th"}};
  const Step steps[] = {
      {"insert into an empty body", Op::kInsert, 6, 0, "hello", 0, 0},
      {"append at the body's end", Op::kInsert, 6, 5, " world", 0, 0},
      {"insert one past the end", Op::kInsert, 6, 12, "x", 0, 1020},
      {"insert at a negative offset", Op::kInsert, 6, -1, "x", 0, 1020},
      {"insert in the middle", Op::kInsert, 6, 5, ",", 0, 0},
      {"replace inside", Op::kUpdate, 6, 0, "HE", 0, 0},
      {"replace up to the end", Op::kUpdate, 6, 10, "LD", 0, 0},
      {"replace past the end", Op::kUpdate, 6, 11, "DD", 0, 1020},
      {"replace at a negative offset", Op::kUpdate, 6, -2, "ab", 0, 1020},
      {"delete a range", Op::kDelete, 6, 2, "", 3, 0},
      {"delete past the end", Op::kDelete, 6, 5, "", 5, 1020},
      {"delete a negative length", Op::kDelete, 6, 0, "", -3, 1020},
      {"delete at a negative offset", Op::kDelete, 6, -1, "", 1, 1020},
      {"style into an empty part", Op::kInsert, 32, 0, "STYLE1", 0, 0},
      {"style appended", Op::kInsert, 32, 6, "++", 0, 0},
      {"style at 0 replaces it all", Op::kInsert, 32, 0, "S2", 0, 0},
      {"style replaced past its end", Op::kUpdate, 32, 1, "xx", 0, 1017},
      {"editor data inserted", Op::kInsert, 42, 0, "EDITOR", 0, 0},
      {"editor data replaced", Op::kUpdate, 42, 2, "it", 0, 0},
      {"editor data past its end", Op::kUpdate, 42, 5, "xx", 0, 1020},
      {"internal data inserted", Op::kInsert, 36, 0, "ISD", 0, 0},
      {"internal data inserted at its end", Op::kInsert, 36, 3, "456", 0, 0},
      {"internal data inner delete", Op::kDelete, 36, 1, "", 2, 0},
      {"thread part cannot be inserted", Op::kInsert, 35, 0, "T", 0, 1017},
      {"thread deleted while empty", Op::kDelete, 35, 0, "", -1, 0},
      {"an unknown part", Op::kInsert, 77, 0, "x", 0, 1017},
      {"the body deleted whole", Op::kDelete, 6, 0, "", -1, 0},
      {"editor data deleted to the end", Op::kDelete, 42, 3, "", -1, 0},
  };
  std::map<int16_t, std::string> model;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::vector<uint8_t> request = Request(s.part, s.offset, s.bytes, s.length, s.op);
    const int result = s.op == Op::kUpdate   ? UpdateDoc(request.data(), doc_)
                       : s.op == Op::kInsert ? InsertDoc(request.data(), doc_)
                                             : DeleteDoc(request.data(), doc_);
    ASSERT_EQ(result, s.result);
    if (result == 0) {
      std::string& part = model[s.part];
      if (s.op == Op::kUpdate) {
        part.replace(size_t(s.offset), s.bytes.size(), s.bytes);
      } else if (s.op == Op::kInsert) {
        if (s.offset == 0 && (s.part == 32 || s.part == 42)) part.clear();
        part.insert(size_t(s.offset), s.bytes);
      } else {
        part.erase(size_t(s.offset), s.length < 0 ? std::string::npos : size_t(s.length));
      }
    }
    const auto read = SaveAndRead();
    ASSERT_EQ(read.count("error"), 0u) << read.at("error");
    for (const auto& [part, name] : names) EXPECT_EQ(PartBytes(read, name), model[part]) << name;
    EXPECT_EQ(read.at("body"), "\"" + model[6] + "\"");
  }
}

// A form field inserted as a client sends it: the position at 6 (-1: a new element at the
// index, which moves the field's elements from there up by one; 0 and above: into the value),
// the byte count at 10 and the bytes from 12.
TEST_F(DocPartsTest, FormFieldsInsertedByPositionAndIndex) {
  using formrecs::Rec;
  using formrecs::Str;
  const auto Insert = [&](int16_t index, int32_t position, const formrecs::Bytes& value) {
    const std::string bytes(value.begin(), value.end());
    std::vector<uint8_t> request = Request(1300, position, bytes, 0, Op::kInsert);
    ZQPutLE16(request.data() + 4, uint16_t(index));
    return InsertDoc(request.data(), doc_);
  };
  ASSERT_EQ(Insert(0, -1, Str("old")), 0);
  ASSERT_EQ(Insert(0, -1, Str("new")), 0);
  // Bytes written into the first element's value after its type word.
  ASSERT_EQ(Insert(0, 2, formrecs::Bytes{'x'}), 0);
  EXPECT_EQ(Insert(1, 99, Str("far")), 1020);
  const auto read = SaveAndRead();
  ASSERT_EQ(read.count("error"), 0u) << read.at("error");
  const formrecs::Bytes newer = {0, 0, 'x', 3, 'n', 'e', 'w'};
  const formrecs::Bytes expected = formrecs::Cat({Rec(1300, 1, Str("old")), Rec(1300, 0, newer)});
  EXPECT_EQ(PartBytes(read, "form"), std::string(expected.begin(), expected.end()));
}

TEST_F(DocPartsTest, HeaderValuesAndTheirRights) {
  tPrivileges privs{};
  tSessionRec session;
  session.privs = &privs;
  session.clientBuild = 6000;
  sgd = &session;
  // Subject and sender name, cut to their room.
  ASSERT_EQ(UpdateDoc(TextRequest(9, std::string(90, 's')).data(), doc_), 0);
  ASSERT_EQ(UpdateDoc(TextRequest(8, "Alice Sender").data(), doc_), 0);
  // Flags: bits 0, 1 and 15 need privilege bit 20; bits 5-7 holding 1 need bit 23.
  std::vector<uint8_t> flags(kReplyRecordSize, 0);
  ZQPutLE16(flags.data() + 2, 3);
  ZQPutLE16(flags.data() + 6, 0x8023 | 0x0100);
  ZQPutLE16(flags.data() + 8, 1252);
  ASSERT_EQ(UpdateDoc(flags.data(), doc_), 0);
  auto read = SaveAndRead();
  ASSERT_EQ(read.count("error"), 0u) << read["error"];
  EXPECT_EQ(read["header.subject"], "\"" + std::string(81, 's') + "\"");
  EXPECT_EQ(read["from.name"], "\"Alice Sender\"");
  // Once the document has an author, only that author names its sender.
  {
    uint8_t from[4];
    ZQPutLE32(from, 4242);
    std::memcpy(doc_->ofr->header + 10 + 40, from, 4);
    EXPECT_EQ(UpdateDoc(TextRequest(8, "Mallory").data(), doc_), 1030);
    session.clientID = 4242;
    EXPECT_EQ(UpdateDoc(TextRequest(8, "Alice Sender").data(), doc_), 0);
    session.clientID = 0;
    std::memset(doc_->ofr->header + 10 + 40, 0, 4);
  }
  EXPECT_EQ(read["header.docFlags"], "256");
  EXPECT_EQ(read["header.charset"], "1252");
  privs.privFlags = (1u << 20) | (1u << 23);
  ASSERT_EQ(UpdateDoc(flags.data(), doc_), 0);
  read = SaveAndRead();
  EXPECT_EQ(read["header.docFlags"], std::to_string(0x8123));
  // The form ID: an ordinary form may be chosen; a form the server acts on only by the
  // administrator; a value that is no number leaves it.
  ASSERT_EQ(UpdateDoc(ShortValue(8008, 161).data(), doc_), 0);
  EXPECT_EQ(UpdateDoc(ShortValue(8008, 58).data(), doc_), 1030);
  std::vector<uint8_t> text = ShortValue(8008, 0);
  ZQPutBE16(text.data() + 10, 0);
  EXPECT_EQ(UpdateDoc(text.data(), doc_), 0);
  read = SaveAndRead();
  EXPECT_EQ(read["header.formID"], "161");
  sgd = nullptr;  // system work: the server may
  ASSERT_EQ(UpdateDoc(ShortValue(8008, 58).data(), doc_), 0);
  read = SaveAndRead();
  EXPECT_EQ(read["header.formID"], "58");
  // The title follows only with write access to the container.
  box_->access = 0;
  const std::string before = Text(doc_->name);
  ASSERT_EQ(UpdateDoc(TextRequest(8010, "Renamed").data(), doc_), 0);
  EXPECT_EQ(Text(doc_->name), before);
  box_->access = 0x20;
  ASSERT_EQ(UpdateDoc(TextRequest(8010, "Renamed").data(), doc_), 0);
  EXPECT_EQ(Text(doc_->name), "Renamed");
  EXPECT_NE(doc_->state & kOCBNameFollows, 0u);
}

int gCustomized = 0;
int gAlarms = 0;
int gReplies = 0;

// A calendar event opened read-only from its calendar: only its customised fields change, in
// its item in the calendar; the client showing the calendar gets the item again, and a reminder
// field's change goes to the reminder queue.
TEST_F(DocPartsTest, AReadOnlyCalendarEventChangesOnlyItsItem) {
  tSessionRec session;
  session.clientID = 77;
  session.state = 6;
  session.qvpLink = 1;
  sgd = &session;
  gCustomized = gAlarms = gReplies = 0;
  tDocEditServices services;
  services.customizeEventItem = [](tOCB* calendar, int32_t index, const uint8_t* update) {
    ++gCustomized;
    tItemRec item;
    int error = ReadItem(*calendar->ofr, uint32_t(index), &item);
    if (error == 0) {
      item.SetIconID(int16_t(ZQGetLE16(update + 2)));
      error = WriteItem(*calendar->ofr, uint32_t(index), &item);
    }
    return error;
  };
  services.updateAlarmQueue = [](uint32_t clientID, const tOLink&, const tItemRec& item) {
    EXPECT_EQ(clientID, 77u);
    // The item as the change left it (the test's change stores the field ID as its icon).
    EXPECT_TRUE(item.IconID() == 1005 || item.IconID() == 1008) << item.IconID();
    ++gAlarms;
  };
  services.calEventField = [](tOCB*, const uint8_t* update) {
    return ZQGetLE16(update + 2) == 4102 && ZQGetLE16(update + 4) == 1 ? 1 : 0;
  };
  SetDocEditServices(services);
  EngineSetReplyProc([](uint32_t, int16_t, const uint8_t*, int32_t) { return ++gReplies, 0; });
  // Another form takes nothing.
  EXPECT_EQ(FieldUpdateOnReadOnlyObject(doc_, ShortValue(1003, 1).data()), 1008);
  doc_->ofr->Doc()->SetFormID(161);
  box_->clientObjID = 0;
  struct Row {
    uint16_t field;
    int16_t index;
    int result;
    int customized, alarms;
  };
  const Row rows[] = {{1003, 0, 0, 1, 0},  {1005, 0, 0, 1, 1}, {1008, 0, 0, 1, 1},
                      {1010, 0, 0, 1, 0},  {8021, 0, 0, 1, 0}, {1004, 0, 1008, 0, 0},
                      {4102, 1, 0, 0, 0},  {4102, 0, 1008, 0, 0}};
  for (const Row& row : rows) {
    gCustomized = gAlarms = 0;
    std::vector<uint8_t> update = ShortValue(row.field, 1);
    ZQPutLE16(update.data() + 4, uint16_t(row.index));
    EXPECT_EQ(FieldUpdateOnReadOnlyObject(doc_, update.data()), row.result) << row.field;
    EXPECT_EQ(gCustomized, row.customized) << row.field;
    EXPECT_EQ(gAlarms, row.alarms) << row.field;
  }
  tItemRec item;
  ASSERT_EQ(ReadItem(*box_->ofr, uint32_t(doc_->itemIndex), &item), 0);
  EXPECT_EQ(item.IconID(), 8021);
  // Nothing went to a client that does not show the calendar; one that shows it gets the item.
  EXPECT_EQ(gReplies, 0);
  box_->clientObjID = 12;
  EXPECT_EQ(FieldUpdateOnReadOnlyObject(doc_, ShortValue(1010, 1).data()), 0);
  EXPECT_EQ(gReplies, 1);
  // Without the calendar it was opened from the item cannot be reached.
  doc_->itemIndex = -1;
  EXPECT_EQ(FieldUpdateOnReadOnlyObject(doc_, ShortValue(1010, 1).data()), 1008);
  EngineSetReplyProc(nullptr);
  SetDocEditServices(tDocEditServices{});
}

TEST(DocFieldValues, ShortAndLongFields) {
  struct Case {
    uint16_t type;
    std::vector<uint8_t> data;
    int shortStored;
    uint16_t shortValue;
    int longStored;
    uint32_t longValue;
  } cases[] = {
      {7, {0x12, 0x34}, 1, 0x1234, 1, 0x1234},
      {6, {0xFF, 0xFE}, 1, 0xFFFE, 1, 0xFFFFFFFE},
      {14, {0, 1, 0, 0}, 0, 9, 1, 0x10000},
      {14, {0xFF, 0xFF, 0x80, 0}, 1, 0x8000, 1, 0xFFFF8000},
      {0, {'1'}, 0, 9, 0, 9},
      {14, {0}, 0, 9, 0, 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> value(2 + c.data.size());
    ZQPutBE16(value.data(), c.type);
    std::memcpy(value.data() + 2, c.data.data(), c.data.size());
    uint16_t shortField = 9;
    uint32_t longField = 9;
    EXPECT_EQ(UpdateShortField(value.data(), uint32_t(value.size()), &shortField), c.shortStored);
    EXPECT_EQ(shortField, c.shortValue);
    EXPECT_EQ(UpdateLongField(value.data(), uint32_t(value.size()), &longField), c.longStored);
    EXPECT_EQ(longField, c.longValue);
  }
}

}  // namespace
