// Opening and creating: the undo of a create that fails after its parent step, the rights of a
// session and the mailbox redirection, sharing rules, opens by type and the data-buffer check of
// the flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pstrings.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "store/io/objtext.h"
#include "store/io/qvmem.h"
#include "store/record/storeerrors.h"
#include "storepo.h"
#include "formats/container_reader.h"

namespace {

class ObjCreateTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallSessionMemoryBilling();
    session_.sessNum = 4;
    session_.clientID = 777;
    session_.memLimit = 1 << 30;
  }
  void TearDown() override {
    SetStoreMemoryHooks(tStoreMemoryHooks{});
    StorePOTest::TearDown();
  }
  // The files and folders under the root; an empty undo journal is no journal (a container keeps
  // its own, emptied, after a change) and is left out.
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.path().string().ends_with(".$UN") && e.is_regular_file() && e.file_size() == 0) continue;
      names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Native(_OFR* r) {
    char path[256] = "";
    r->file->GetPath(path, 256);
    std::string p = path;  // "T:\..."
    std::string native = folder_.path() + "/" + p.substr(3);
    for (char& c : native) c = c == '\\' ? '/' : c;
    return native;
  }
  tSessionRec session_;
};

// A create that fails after it added its item (no memory for the new object's OCB) takes the
// item, the file and the container's folder back.
TEST_F(ObjCreateTest, FailedCreateInAContainerLeavesNothing) {
  tOCB* parent = Container("Box");
  ASSERT_NE(parent, nullptr);
  parent->item.Clear();
  const std::vector<std::string> before = Tree(folder_.path());
  const std::string parentFile = Bytes(Native(parent->ofr));
  for (uint16_t type : {kObjMessage, kObjFolder}) {
    SCOPED_TRACE(type);
    sgd = &session_;
    session_.memBilled = session_.memLimit;  // the new OCB is refused
    tOLink link = Link(parent->ofr->link.link.dirID, type == kObjFolder ? "Sub" : "Msg", type);
    tOCB* made = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, parent, &made, &index, 0, 0), kStoreSessionMemory);
    sgd = nullptr;
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(Tree(folder_.path()), before);
    EXPECT_EQ(Bytes(Native(parent->ofr)), parentFile);
    EXPECT_EQ(parent->ofr->Dir()->FolderCount() + parent->ofr->Dir()->DocCount(), 0);
  }
  EXPECT_EQ(CloseObj(parent, kCloseListNone), 0);
}

// The same in a document: the attachment record it inserted is removed again, and the
// document's file is as it was.
TEST_F(ObjCreateTest, FailedCreateInADocumentRemovesItsAttachment) {
  tOCB* box = Container("Box");
  ASSERT_NE(box, nullptr);
  tOCB* document = nullptr;
  tOLink docLink = Link(box->ofr->link.link.dirID, "Doc", kObjMessage);
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&docLink, box, &document, &index, 0, 0), 0);
  // One attachment already, so the insert moves bytes.
  tOCB* first = nullptr;
  document->item.Clear();
  document->item.SetName(PStr("first.txt").b);
  tOLink fileLink = Link(box->ofr->link.link.dirID, "Att1", kObjQVF);
  index = -1;
  ASSERT_EQ(ObjCreate(&fileLink, document, &first, &index, 0, 0), 0);
  ASSERT_EQ(CloseObj(first, kCloseListNone), 0);
  ASSERT_EQ(document->ofr->Doc()->AttachCount(), 1);
  const std::vector<std::string> before = Tree(folder_.path());
  const std::string docFile = Bytes(Native(document->ofr));

  sgd = &session_;
  session_.memBilled = session_.memLimit;
  tOCB* made = nullptr;
  fileLink = Link(box->ofr->link.link.dirID, "Att2", kObjQVF);
  index = 0;
  EXPECT_EQ(ObjCreate(&fileLink, document, &made, &index, 0, 0), kStoreSessionMemory);
  sgd = nullptr;
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(document->ofr->Doc()->AttachCount(), 1);
  EXPECT_EQ(Bytes(Native(document->ofr)), docFile);
  EXPECT_EQ(Tree(folder_.path()), before);
  EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjCreateTest, MemoryVolumeRefusesFiles) {
  tOLink link = Link(0, "x", kObjFile);
  link.link.volume = kVolMemory;
  tOCB* ocb = nullptr;
  int32_t index = -1;
  EXPECT_EQ(ObjCreate(&link, nullptr, &ocb, &index, 0, 0), kObjMemoryOnly);
  link.type = 99;
  EXPECT_EQ(ObjCreate(&link, nullptr, &ocb, &index, 0, 0), kStoreBadType);
}

TEST_F(ObjCreateTest, OpensByTypeAndSharing) {
  // An empty Document opens as Text with character set 1252.
  std::ofstream(folder_.File("Users/alice/empty"), std::ios::binary).flush();
  tOLink link = Link(0xD003, "empty", kObjDocument);
  tOCB* text = nullptr;
  ASSERT_EQ(ObjOpen(&link, &text, fsRead, 0, 0), 0);
  EXPECT_EQ(link.type, kObjText);
  EXPECT_EQ(text->objType, kObjText);
  EXPECT_EQ(text->ofr->Doc()->Charset(), 1252);
  EXPECT_EQ(text->access, kOpenAccessWord);
  // A File cannot share the record of another type, in either direction.
  tOLink asFile = Link(0xD003, "empty", kObjFile);
  tOCB* file = nullptr;
  EXPECT_EQ(ObjOpen(&asFile, &file, fsRead, 0, 0), kObjConflict);
  EXPECT_EQ(CloseObj(text, kCloseListNone), 0);
  ASSERT_EQ(ObjOpen(&asFile, &file, fsRead, 0, 0), 0);
  tOLink asText = Link(0xD003, "empty", kObjText);
  EXPECT_EQ(ObjOpen(&asText, &text, fsRead, 0, 0), kObjConflict);
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);

  // A container of soft-data width 329 is damaged and leaves no record.
  tOCB* box = Container("Wide");
  ASSERT_NE(box, nullptr);
  box->ofr->Dir()->SetItemWidth(329);
  box->ofr->dirty = 1;
  const tOLink boxLink = box->ofr->link;
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  tOLink again = boxLink;
  EXPECT_EQ(ObjOpen(&again, &box, fsRead, 0, 0), kStoreDamaged);
  EXPECT_EQ(NumOFR, 0u);

  // A session asking with option 1 gets its own visible OCB back.
  sgd = &session_;
  tOLink docLink = Link(0xD003, "empty", kObjText);
  tOCB* mine = nullptr;
  ASSERT_EQ(ObjOpen(&docLink, &mine, fsRead, 0, 0), 0);
  LinkOpen(mine);
  tOCB* same = nullptr;
  EXPECT_EQ(ObjOpen(&docLink, &same, fsRead, 0, kOpenReturnExisting), kObjAlreadyOpen);
  EXPECT_EQ(same, mine);
  EXPECT_EQ(CloseObj(mine, kCloseListOpen), 0);
  EXPECT_EQ(session_.openList, nullptr);
  sgd = nullptr;
}

// With a session the least rights refuse every create before anything is written; with rights,
// a message created in a desktop folder goes to the session's mailbox.
TEST_F(ObjCreateTest, RightsAndMailboxRedirection) {
  tOCB* desktop = Container("Desk", kObjDeskTop);
  tOCB* mailbox = Container("Mail", kObjConf);
  ASSERT_NE(desktop, nullptr);
  ASSERT_NE(mailbox, nullptr);
  static tOLink gMailbox;
  gMailbox = mailbox->ofr->link;
  sgd = &session_;
  // The rights of a session are tested once it has its user profile (its contents unused here).
  alignas(8) static uint8_t profile[64];
  session_.userProfile = reinterpret_cast<tUPShared*>(profile);
  LinkOpen(mailbox);
  const std::vector<std::string> before = Tree(folder_.path());
  tOCB* parent = desktop;
  tOCB* made = nullptr;
  int32_t index = -1;
  // The least: no privileges, no mailbox known.
  EXPECT_EQ(ItemCreate(kObjMessage, PStr("m").b, 0, &parent, &index, &made, nullptr, 0, nullptr,
                       nullptr, 0),
            kObjAccessDenied);
  EXPECT_EQ(ItemCreate(kObjFolder, PStr("f").b, 0, &parent, &index, &made, nullptr, 0, nullptr,
                       nullptr, 0),
            kObjAccessDenied);  // the open access word has no create right
  EXPECT_EQ(Tree(folder_.path()), before);

  tObjServices services;
  services.privFlags = [] { return kPrivCreate | kPrivCreateAddressed; };
  services.mailboxLink = [](tOLink* link) {
    *link = gMailbox;
    return 1;
  };
  SetObjServices(services);
  parent = desktop;
  index = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, PStr("hello").b, 0, &parent, &index, &made, nullptr, 0,
                       nullptr, nullptr, 0),
            0);
  EXPECT_EQ(parent, mailbox);
  EXPECT_EQ(made->parent, mailbox);
  EXPECT_EQ(mailbox->ofr->Dir()->DocCount(), 1);
  EXPECT_EQ(desktop->ofr->Dir()->DocCount(), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*mailbox->ofr, 0, &item), 0);
  EXPECT_EQ(item.Creator(), 777u);
  EXPECT_EQ(CloseObj(made, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(mailbox, kCloseListOpen), 0);
  sgd = nullptr;
  EXPECT_EQ(CloseObj(desktop, kCloseListNone), 0);
}

// The item records of new objects as a reader of the container file's bytes finds them: an
// uploaded file's subject is its type's "Uploaded File", and an icon position is stored as the
// point the icon grid gives, vertical first (the grid's first cell is at 15 down, 30 across,
// the second at 15 down, 112 across).
TEST_F(ObjCreateTest, NewItemsAsTheContainerFileHoldsThem) {
  tOCB* box = Container("Box");
  ASSERT_NE(box, nullptr);
  for (uint16_t type : {kObjFile, kObjMessage}) {
    tOCB* parent = box;
    tOCB* made = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ItemCreate(type, PStr("report").b, 0, &parent, &index, &made, nullptr, 0, nullptr,
                         nullptr, 0),
              0);
    EXPECT_EQ(CloseObj(made, kCloseListNone), 0);
  }
  const std::string path = Native(box->ofr);
  const std::string file = Bytes(path);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
  // The independent reader of the format sees the same two items.
  auto read = qvs_test::ReadContainerFile(path);
  EXPECT_EQ(read["error"], "");
  EXPECT_EQ(read["items.count"], "2");
  EXPECT_EQ(read["items.trailing"], "0");
  EXPECT_EQ(read["item[0].type"], std::to_string(kObjFile));
  EXPECT_EQ(read["item[0].name"], "\"report\"");
  EXPECT_EQ(read["item[0].subject"], "\"Uploaded File\"");
  EXPECT_EQ(read["item[0].iconPos"], "15,30");
  EXPECT_EQ(read["item[1].type"], std::to_string(kObjMessage));
  EXPECT_EQ(read["item[1].iconPos"], "15,112");
  EXPECT_EQ(read["header.formatStamp"], "10.231");
  const uint32_t record = kItemFixedSize;  // no soft data: the width is 0
  ASSERT_EQ(file.size(), kDirHeaderSize + 2 * record);
  auto word = [&](size_t at) {
    return int16_t(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8);
  };
  auto text = [&](size_t at) { return file.substr(at + 1, uint8_t(file[at])); };
  const size_t uploaded = kDirHeaderSize;
  const size_t message = kDirHeaderSize + record;
  EXPECT_EQ(word(uploaded), kObjFile);
  EXPECT_EQ(text(uploaded + 24), "report");
  EXPECT_EQ(text(uploaded + 56), "Uploaded File");
  EXPECT_EQ(word(uploaded + 16), 15);  // vertical
  EXPECT_EQ(word(uploaded + 18), 30);  // horizontal
  EXPECT_EQ(word(message), kObjMessage);
  EXPECT_EQ(text(message + 56), "");
  EXPECT_EQ(word(message + 16), 15);
  EXPECT_EQ(word(message + 18), 112);
}

// An object created straight under a container and closed without being tied to it keeps the
// type of its link in its item: the item buffer of the container may hold anything before.
TEST_F(ObjCreateTest, AnItemAddedWithoutItsObjectTakesTheLinksType) {
  tOCB* box = Container("Box");
  ASSERT_NE(box, nullptr);
  for (uint16_t stale : {uint16_t(kObjDeskTop), uint16_t(kObjFolder)}) {
    box->item = tItemRec{};
    box->item.SetObjType(stale);
    tOLink link = Link(box->ofr->link.link.dirID, "Msg" + std::to_string(stale), kObjMessage);
    tOCB* made = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, box, &made, &index, 0, 0), 0);
    ASSERT_EQ(CloseObj(made, kCloseListNone), 0);
    tItemRec read;
    ASSERT_EQ(ReadItem(*box->ofr, uint32_t(index), &read), 0);
    EXPECT_EQ(read.ObjType(), kObjMessage);
    EXPECT_EQ(read.Link(), link.link);
  }
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

// A data buffer whose length disagrees with the header's parts is never written: the flush
// reports it and fails, and the file is as it was.
TEST_F(ObjCreateTest, FlushRefusesABufferOfTheWrongLength) {
  tOCB* box = Container("Box");
  tOCB* message = nullptr;
  tOLink link = Link(box->ofr->link.link.dirID, "Msg", kObjMessage);
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, box, &message, &index, 0, 0), 0);
  LinkOCB(message, box);
  message->itemIndex = index;
  ASSERT_EQ(FlushData(message, nullptr, nullptr), 0);
  const std::string before = Bytes(Native(message->ofr));
  _OFR* r = message->ofr;
  r->Doc()->SetU32(220, 40);  // the header says 40 bytes of body
  ASSERT_EQ(smOpen(25, 25, &r->data, 0), 0);  // the buffer holds 25
  std::memset(smBytes(&r->data), 'x', 25);
  r->dataEditor = message;
  r->dirty = 1;
  filetest::gPrinted.clear();
  EXPECT_EQ(FlushData(message, nullptr, nullptr), kObjSMLength);
  EXPECT_EQ(Bytes(Native(r)), before);
  EXPECT_EQ(r->dirty, 1);  // still to be saved
  bool reported = false;
  for (const std::string& line : filetest::gPrinted)
    reported |= line.find("SM length incorrect (ObjSize=40, sm.Len=25") != std::string::npos;
  EXPECT_TRUE(reported);
  // The close reports the failed save and still releases everything.
  EXPECT_EQ(CloseObj(message, kCloseListNone), kObjSMLength);
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

TEST_F(ObjCreateTest, DiscardOnlyAtTheLastReference) {
  tOCB* box = Container("Box");
  const tOLink link = box->ofr->link;
  tOLink again = link;
  tOCB* second = nullptr;
  ASSERT_EQ(ObjOpen(&again, &second, fsReadWrite, 0, 0), 0);
  box->ofr->Dir()->SetU32(534, 86400);  // an expiry period
  box->ofr->dirty = 1;
  EXPECT_EQ(CloseOCB(box, kCloseListNone, 1, kCloseDiscard, 0), 0);  // not the last: saved
  EXPECT_EQ(CloseObj(second, kCloseListNone), 0);  // saves
  tOCB* check = nullptr;
  again = link;
  ASSERT_EQ(ObjOpen(&again, &check, fsRead, 0, 0), 0);
  EXPECT_EQ(check->ofr->Dir()->ExpiryPeriod(), 86400u);
  check->ofr->Dir()->SetU32(534, 5);
  check->ofr->dirty = 1;
  EXPECT_EQ(CloseOCB(check, kCloseListNone, 1, kCloseDiscard, 0), 0);  // the last: discarded
  again = link;
  ASSERT_EQ(ObjOpen(&again, &check, fsRead, 0, 0), 0);
  EXPECT_EQ(check->ofr->Dir()->ExpiryPeriod(), 86400u);
  tItemRec item;
  EXPECT_EQ(GetParentItemRec(check, &item), kObjNoParentRecord);
  EXPECT_EQ(CloseObj(check, kCloseListNone), 0);
}

}  // namespace

namespace {

class ObjWriteStrTest : public storepo::StorePOTest {};

TEST_F(ObjWriteStrTest, WritesAtMost255Characters) {
  std::ofstream(folder_.File("Users/alice/log.txt"), std::ios::binary).flush();
  tOLink link = Link(0xD003, "log.txt", kObjText);
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&link, &ocb, fsReadWrite, 0, 0), 0);
  int32_t offset = 0;
  ASSERT_EQ(ObjWriteStr(ocb, &offset, "%s=%d;", "count", 12), 0);
  EXPECT_EQ(offset, 9);
  const std::string long300(300, 'z');
  ASSERT_EQ(ObjWriteStr(ocb, &offset, "%s", long300.c_str()), 0);
  EXPECT_EQ(offset, 9 + 255);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  std::ifstream in(folder_.File("Users/alice/log.txt"), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, "count=12;" + std::string(255, 'z'));
}

}  // namespace
