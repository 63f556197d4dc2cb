// Copies of documents by the copy flags, one flag at a time, read back by the independent
// document reader; name records converted between sizes; attachments copied byte for byte with
// files of their own and the reference counts deletion expects; failed copies leave nothing;
// stationery made permanent; single names and attachments copied between documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "docs/docstest.h"
#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/copy/copydoc.h"
#include "store/copy/copyobj.h"
#include "store/copy/fwdchain.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/storeerrors.h"
#include "store/treedel/treedel.h"

namespace {

using Lines = std::map<std::string, std::string>;
using docstest::Bytes;

using storepo::NameRecord;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class CopyObjects : public docstest::DocsTest {
 protected:
  // The tree's message with one name in each of To, Cc, Bcc and Fwd, a From, an origin and a
  // file attachment.
  void PrepareSource() {
    OpenMessage();
    Grant();
    const std::pair<int32_t, const char*> names[] = {
        {kPartTo, "Tom"}, {kPartCc, "Cid"}, {kPartBcc, "Bea"}, {kPartFwd, "Fay"}};
    uint32_t cid = 100;
    for (const auto& [part, shown] : names) {
      tNameID name = NameRecord(shown, cid++);
      ASSERT_EQ(StuffName(message_, part, 0, &name, kNameInsert, nullptr), 0) << shown;
    }
    tNameID from = NameRecord("Sender", 9);
    tDocHeader* header = message_->ofr->Doc();
    std::memcpy(header->bytes + 10, from.bytes, kClassicNameSize);
    header->SetOriginUID(777);
    header->SetOriginSiteID(5);
    message_->ofr->dirty |= 1;
    const docstest::Upload up = {"map.txt", "", docstest::Four("TEXT"), docstest::Four("ttxt"),
                                 0, docstest::Pattern(3000, 3), docstest::Pattern(40, 9)};
    ASSERT_EQ(Attach(message_, up, 1000, &attachment_), 0);
    CloseMessage();
  }
  void Grant() {
    message_->access = 0xFFFFFFFF;
    folder_ocb_->access = 0xFFFFFFFF;
  }
  int32_t ItemCount() {
    int32_t count = 0;
    EXPECT_EQ(::ItemCount(folder_ocb_->ofr, &count), 0);
    return count;
  }
  // Copies the message into its folder with the flags; the copy's file read back, and its item.
  int Copy(uint32_t flags, Lines* lines, tItemRec* made, const tNameID* forwarder = nullptr) {
    OpenMessage();
    Grant();
    tItemRec item;
    item.SetObjType(kObjMessage);
    item.SetName(PStr("Template").b);
    EXPECT_EQ(SetItemDataStr(&item, 8010, PStr("Template").b), 0);
    item.SetIconPos(40, 50);
    tOCB* copy = nullptr;
    int32_t index = -1;
    const int error =
        CopyObject(message_, folder_ocb_, &copy, flags, 0, forwarder, &item, &index);
    if (error == 0) {
      const std::string path = Native(copy->ofr);
      EXPECT_EQ(KeepOrDestroy(index, folder_ocb_, &copy, 1), 0);
      EXPECT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(index), made), 0);
      *lines = qvs_test::ReadDocumentFile(path);
    }
    CloseMessage();
    return error;
  }

  tOLink attachment_;
};

// Each flag of the table against the copy with no flags: what it adds, and nothing else.
TEST_F(CopyObjects, EachCopyFlagAsTheTableSays) {
  PrepareSource();
  struct Case {
    uint32_t flags;
    std::vector<std::pair<std::string, std::string>> expect;
  } cases[] = {
      {0x0000, {{"header.toCount", "0"}, {"header.ccCount", "0"}, {"header.bccCount", "0"},
                {"header.fwdCount", "0"}, {"header.subject", Quoted("Copy: Saturday")},
                {"header.bodySize", "0"}, {"header.attachCount", "0"}, {"header.refCount", "1"},
                {"from.name", Quoted("")}}},
      {0x0001, {{"header.toCount", "1"}, {"header.ccCount", "1"}, {"to[0].name", Quoted("Tom")},
                {"cc[0].name", Quoted("Cid")}, {"header.bccCount", "0"}, {"header.fwdCount", "0"}}},
      {0x0002, {{"header.subject", Quoted("Fwd: Saturday")}, {"header.fwdCount", "2"},
                {"fwd[0].name", Quoted("Fay")}, {"fwd[1].name", Quoted("Sender")},
                {"fwd[1].flags", "0"}, {"from.name", Quoted("")}}},
      {0x000A, {{"header.fwdCount", "2"}, {"fwd[1].flags", "4096"}}},
      {0x1002, {{"header.fwdCount", "1"}, {"from.name", Quoted("Sender")}}},
      {0x0040, {{"header.originUID", "777"}, {"header.originSiteID", "5"}}},
      {0x0080, {{"body", Quoted(storetree::kBody)}, {"header.attachCount", "1"},
                {"attachment[0].name", Quoted("map.txt")}}},
      {0x0100, {{"header.subject", Quoted("Saturday")}}},
      {0x0400, {{"header.bccCount", "1"}, {"bcc[0].name", Quoted("Bea")}, {"header.fwdCount", "1"},
                {"fwd[0].name", Quoted("Fay")}, {"from.name", Quoted("Sender")},
                {"header.toCount", "0"}}},
      {0x2001, {{"to[0].flags", "32768"}, {"cc[0].flags", "32768"}}},
      {0x0001, {{"to[0].flags", "0"}}},
  };
  for (const Case& c : cases) {
    Lines lines;
    tItemRec made;
    ASSERT_EQ(Copy(c.flags, &lines, &made), 0) << std::hex << c.flags;
    ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
    for (const auto& [key, value] : c.expect) {
      EXPECT_EQ(lines[key], value) << key << " with flags " << std::hex << c.flags;
    }
    if ((c.flags & 0x0040) == 0) EXPECT_NE(lines["header.originUID"], "777") << c.flags;
    EXPECT_EQ(made.ObjType(), kObjMessage);
  }
}

// The flags that set the new item's creation: 0x0020 takes the template's name and flags,
// 0x4000 its icon place, 0x0200 marks the record new; without them none of that. (A folder is
// copied: a message's item is named again from its sender when it is saved.)
TEST_F(CopyObjects, CreationFlagsShapeTheNewItem) {
  struct Case {
    uint32_t flags;
    bool named;
    bool placed;
    int32_t newMark;
  } cases[] = {
      {0x0000, false, false, 0}, {0x0020, true, false, 0}, {0x4020, true, true, 0},
      {0x0200, false, false, 1},
  };
  for (const Case& c : cases) {
    tOLink mailboxLink = made_.mailbox;
    tOCB* mailbox = nullptr;
    ASSERT_EQ(ObjOpen(&mailboxLink, &mailbox, fsReadWrite, 0, 0), 0);
    mailbox->access = 0xFFFFFFFF;
    tOLink folderLink = made_.folder;
    ASSERT_EQ(ObjOpen(&folderLink, &folder_ocb_, fsReadWrite, 0, 0), 0);
    folder_ocb_->access = 0xFFFFFFFF;
    tItemRec item;
    item.SetObjType(kObjFolder);
    item.SetName(PStr("Template").b);
    item.SetIconPos(40, 50);
    tOCB* copy = nullptr;
    int32_t index = -1;
    ASSERT_EQ(CopyObject(folder_ocb_, mailbox, &copy, c.flags, 0, nullptr, &item, &index), 0)
        << std::hex << c.flags;
    EXPECT_EQ(copy->ofr->newItem, c.newMark) << std::hex << c.flags;
    ASSERT_EQ(KeepOrDestroy(index, mailbox, &copy, 1), 0);
    tItemRec made;
    ASSERT_EQ(ReadItem(*mailbox->ofr, uint32_t(index), &made), 0);
    EXPECT_EQ(Text(made.Name()) == "Template", c.named) << std::hex << c.flags;
    EXPECT_EQ(made.IconH() == 40 && made.IconV() == 50, c.placed) << std::hex << c.flags;
    ASSERT_EQ(CloseObj(folder_ocb_, kCloseListNone), 0);
    folder_ocb_ = nullptr;
    ASSERT_EQ(CloseObj(mailbox, kCloseListNone), 0);
  }
}

// 0x0010 keeps a Document a Document; without it the copy is a Message.
TEST_F(CopyObjects, KeepTypeFlag) {
  OpenMessage();
  Grant();
  tOCB* parent = folder_ocb_;
  tOCB* document = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjDocument, PStr("Notes").b, 0, &parent, &index, &document, nullptr, 0,
                       nullptr, nullptr, 0),
            0);
  document->access = 0xFFFFFFFF;
  for (const auto& [flags, type] : {std::pair<uint32_t, uint16_t>{0x0000, kObjMessage},
                                    {0x0010, kObjDocument}}) {
    tOCB* copy = nullptr;
    int32_t at = -1;
    tItemRec item;
    ASSERT_EQ(CopyObject(document, folder_ocb_, &copy, flags, 0, nullptr, &item, &at), 0);
    EXPECT_EQ(copy->objType, type) << flags;
    ASSERT_EQ(KeepOrDestroy(at, folder_ocb_, &copy, 1), 0);
    tItemRec made;
    ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(at), &made), 0);
    EXPECT_EQ(made.ObjType(), type) << flags;
  }
  ASSERT_EQ(CloseObj(document, kCloseListNone), 0);
  CloseMessage();
}

// Without 0x0800 the source is flushed before the copy: its file on the disk has the change.
TEST_F(CopyObjects, NoFlushFlagLeavesTheSourceUnwritten) {
  for (const auto& [flags, onDisk] : {std::pair<uint32_t, const char*>{0x0000, "Sunday"},
                                      {0x0800, "Saturday"}}) {
    OpenMessage();
    Grant();
    message_->ofr->Doc()->SetSubject(PStr("Sunday").b);
    message_->ofr->dirty |= 1;
    tOCB* copy = nullptr;
    int32_t at = -1;
    tItemRec item;
    ASSERT_EQ(CopyObject(message_, folder_ocb_, &copy, flags | 0x0100, 0, nullptr, &item, &at), 0);
    Lines source = qvs_test::ReadDocumentFile(Native(message_->ofr));
    EXPECT_EQ(source["header.subject"], Quoted(onDisk)) << flags;
    ASSERT_EQ(KeepOrDestroy(at, folder_ocb_, &copy, 0), 0);
    message_->ofr->Doc()->SetSubject(PStr("Saturday").b);
    message_->ofr->dirty |= 1;
    CloseMessage();
  }
}

// A further automatic forward of a message forwarded automatically 26 times fails with 1079 and
// leaves no item; 25 times succeeds.
TEST_F(CopyObjects, AutomaticForwardLoopLeavesNoItem) {
  for (const auto& [run, expected] : {std::pair<int, int>{25, 0}, {26, 1079}}) {
    OpenMessage();
    Grant();
    const int32_t before = ItemCount();
    const uint16_t count = message_->ofr->Doc()->FwdCount();
    for (int i = 0; i < count; ++i) {
      tNameID gone;
      ASSERT_EQ(StuffName(message_, kPartFwd, 0, &gone, kNameDelete, nullptr), 0);
    }
    for (int i = 0; i < run; ++i) {
      tNameID name = NameRecord("auto" + std::to_string(i), uint32_t(200 + i), kNameAutoForwarded);
      ASSERT_EQ(StuffName(message_, kPartFwd, i, &name, kNameInsert, nullptr), 0);
    }
    tNameID me = NameRecord("Me", 5);
    tOCB* copy = nullptr;
    int32_t at = -1;
    tItemRec item;
    EXPECT_EQ(CopyObject(message_, folder_ocb_, &copy, 0x000E, 0, &me, &item, &at), expected);
    if (expected == 0) {
      EXPECT_EQ(ItemCount(), before + 1);
      ASSERT_EQ(KeepOrDestroy(at, folder_ocb_, &copy, 0), 0);
    } else {
      EXPECT_EQ(copy, nullptr);
    }
    // Removed items keep their records until compaction; none is live.
    int32_t live = 0;
    for (int32_t i = 0; i < ItemCount(); ++i) {
      tItemRec entry;
      ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(i), &entry), 0);
      if ((entry.Flags() & (kItemRemoved | kItemDeleted)) == 0) ++live;
    }
    EXPECT_EQ(live, 1) << run;
    CloseMessage();
  }
}

// A document of 58-byte name records copied into one of 122-byte records: every name converted,
// its extension zero; with 0x2000 each gets flags bit 15.
TEST_F(CopyObjects, ClassicNamesBecomeFullRecords) {
  OpenMessage();
  Grant();
  tOCB* parent = folder_ocb_;
  tOCB* old = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, PStr("Old").b, 0, &parent, &index, &old, nullptr, 0, nullptr,
                       nullptr, 0),
            0);
  old->access = 0xFFFFFFFF;
  old->ofr->Doc()->SetNameRecSizeField(0);
  for (int i = 0; i < 3; ++i) {
    tNameID name = NameRecord("Name" + std::to_string(i), uint32_t(300 + i), uint16_t(0x0011 * i));
    ASSERT_EQ(StuffName(old, kPartTo, i, &name, kNameInsert, nullptr), 0);
  }
  ASSERT_EQ(old->ofr->Doc()->NameRecSize(), kClassicNameSize);
  for (const uint32_t mark : {0u, kCopyMarkNames}) {
    tOCB* copy = nullptr;
    int32_t at = -1;
    tItemRec item;
    ASSERT_EQ(CopyObject(old, folder_ocb_, &copy, 0x0001 | mark, 0, nullptr, &item, &at), 0);
    EXPECT_EQ(copy->ofr->Doc()->NameRecSize(), kNameRecordSize);
    const std::string path = Native(copy->ofr);
    ASSERT_EQ(KeepOrDestroy(at, folder_ocb_, &copy, 1), 0);
    Lines lines = qvs_test::ReadDocumentFile(path);
    ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
    EXPECT_EQ(lines["header.nameRecordSize"], "122");
    EXPECT_EQ(lines["header.toCount"], "3");
    for (int i = 0; i < 3; ++i) {
      const std::string at_ = "to[" + std::to_string(i) + "]";
      EXPECT_EQ(lines[at_ + ".name"], Quoted("Name" + std::to_string(i)));
      EXPECT_EQ(lines[at_ + ".clientID"], std::to_string(300 + i));
      EXPECT_EQ(lines[at_ + ".flags"], std::to_string((0x0011 * i) | (mark != 0 ? 0x8000 : 0)));
      EXPECT_EQ(lines[at_ + ".extension"], std::string(128, '0'));
    }
  }
  ASSERT_EQ(CloseObj(old, kCloseListNone), 0);
  CloseMessage();
}

// A stored document with a file attachment and an attached document copied as an item: the
// copy's attachments are files of their own with the same bytes; the copy counts one
// reference; deleting the copy takes its attachment files and leaves the source's.
TEST_F(CopyObjects, AttachmentsTravelWithTheirDocument) {
  PrepareSource();
  OpenMessage();
  Grant();
  // An attached document, with a body of its own.
  tOLink attachedLink = Link(made_.folder.link.dirID, "Inner", kObjMessage);
  message_->item.Clear();
  message_->item.SetObjType(kObjMessage);
  message_->item.SetName(PStr("inner").b);
  tOCB* inner = nullptr;
  int32_t index = 32000;
  ASSERT_EQ(ObjCreate(&attachedLink, message_, &inner, &index, 0, 0), 0);
  inner->access = 0xFFFFFFFF;
  inner->ofr->Doc()->SetSubject(PStr("Inside").b);
  ASSERT_EQ(CloseObj(inner, kCloseListNone), 0);
  ASSERT_EQ(message_->ofr->Doc()->AttachCount(), 2);
  const std::string sourcePath = Native(message_->ofr);
  CloseMessage();
  const Lines source = qvs_test::ReadDocumentFile(sourcePath);
  ASSERT_EQ(source.count("error"), 0u) << source.at("error");
  ASSERT_EQ(source.at("header.originUID"), "777");

  tOLink folderLink = made_.folder;
  ASSERT_EQ(ObjOpen(&folderLink, &folder_ocb_, fsReadWrite, 0, 0), 0);
  folder_ocb_->access = 0xFFFFFFFF;
  tItemRec item;
  item.SetObjType(kObjMessage);
  item.SetName(PStr("Copied").b);
  ASSERT_EQ(SetItemDataStr(&item, 8010, PStr("Copied").b), 0);
  int32_t at = -1;
  ASSERT_EQ(CopyDocument(made_.message, folder_ocb_, &item, &at), 0);
  tItemRec made;
  ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(at), &made), 0);
  EXPECT_EQ(made.ObjType(), kObjMessage);
  tOLink copyLink;
  MakeOLink(made.Link(), made.ObjType(), &copyLink);
  const std::string copyPath = PathOf(copyLink);
  Lines copy = qvs_test::ReadDocumentFile(copyPath);
  ASSERT_EQ(copy.count("error"), 0u) << copy["error"];
  EXPECT_EQ(copy["header.refCount"], "1");
  EXPECT_EQ(copy["header.attachCount"], "2");
  EXPECT_EQ(copy["body"], source.at("body"));
  EXPECT_EQ(copy["header.subject"], source.at("header.subject"));
  // 0x41B1 has no 0x0040: the copy is a document of its own origin.
  EXPECT_EQ(copy["header.originUID"], copy["header.uid"]);
  std::vector<std::string> copyFiles;
  std::vector<std::string> sourceFiles;
  for (int i = 0; i < 2; ++i) {
    const std::string key = "attachment[" + std::to_string(i) + "]";
    EXPECT_EQ(copy[key + ".name"], source.at(key + ".name"));
    EXPECT_EQ(copy[key + ".type"], source.at(key + ".type"));
    EXPECT_NE(copy[key + ".link.name"], source.at(key + ".link.name"));
    tOLink from;
    tOLink to;
    const uint16_t type = uint16_t(std::stoi(source.at(key + ".type")));
    MakeOLink(tDiskLink{}, type, &from);
    from.link.volume = 1;
    from.link.dirID = std::stoi(source.at(key + ".link.dirID"));
    const std::string fromName = source.at(key + ".link.name");
    SetLinkName(&from.link, PStr(fromName.substr(1, fromName.size() - 2).c_str()).b);
    to = from;
    const std::string toName = copy[key + ".link.name"];
    to.link.dirID = std::stoi(copy[key + ".link.dirID"]);
    SetLinkName(&to.link, PStr(toName.substr(1, toName.size() - 2).c_str()).b);
    sourceFiles.push_back(PathOf(from));
    copyFiles.push_back(PathOf(to));
    ASSERT_FALSE(copyFiles.back().empty()) << key;
  }
  // The file attachment byte for byte; the attached document read the same but for its UID.
  EXPECT_EQ(docstest::FileBytes(copyFiles[0]), docstest::FileBytes(sourceFiles[0]));
  Lines innerSource = qvs_test::ReadDocumentFile(sourceFiles[1]);
  Lines innerCopy = qvs_test::ReadDocumentFile(copyFiles[1]);
  ASSERT_EQ(innerCopy.count("error"), 0u) << innerCopy["error"];
  EXPECT_EQ(innerCopy["header.subject"], innerSource["header.subject"]);
  EXPECT_EQ(innerCopy["header.refCount"], "1");

  // Deleting the copy (its one reference) takes its files; the source keeps its own.
  ASSERT_EQ(PhysDelete(copyLink, 0, kObjMessage, 0, 1, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(copyPath));
  for (const std::string& path : copyFiles) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const std::string& path : sourceFiles) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(qvs_test::ReadDocumentFile(sourcePath)["header.refCount"], "1");
  ASSERT_EQ(CloseObj(folder_ocb_, kCloseListNone), 0);
  folder_ocb_ = nullptr;
}

// Stationery made permanent: a Form (or its own type when the target's item says so) with the
// subject unchanged, the names and the contents.
TEST_F(CopyObjects, StationeryBecomesAPermanentDocument) {
  OpenMessage();
  Grant();
  tOCB* parent = folder_ocb_;
  tOCB* stationery = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjPermS, PStr("Letterhead").b, 0, &parent, &index, &stationery, nullptr,
                       0, nullptr, nullptr, 0),
            0);
  stationery->access = 0xFFFFFFFF;
  stationery->ofr->Doc()->SetSubject(PStr("Dear all").b);
  stationery->ofr->dirty |= 1;
  for (const auto& [flags2, type] : {std::pair<uint16_t, uint16_t>{0x0000, kObjForm},
                                     {0x0008, kObjPermS}}) {
    const int32_t before = ItemCount();
    folder_ocb_->item.Clear();
    folder_ocb_->item.SetObjType(kObjMessage);
    folder_ocb_->item.SetU16(154, flags2);
    ASSERT_EQ(MakePermCopyFromStationery(stationery, folder_ocb_), 0);
    ASSERT_EQ(ItemCount(), before + 1);
    tItemRec made;
    ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(before), &made), 0);
    EXPECT_EQ(made.ObjType(), type) << flags2;
    tOLink link;
    MakeOLink(made.Link(), made.ObjType(), &link);
    Lines lines = qvs_test::ReadDocumentFile(PathOf(link));
    ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
    EXPECT_EQ(lines["header.subject"], Quoted("Dear all"));
  }
  ASSERT_EQ(CloseObj(stationery, kCloseListNone), 0);
  CloseMessage();
}

// One name and one attachment copied between documents, and the parts that cannot be.
TEST_F(CopyObjects, ComponentsByPartAndIndex) {
  PrepareSource();
  OpenMessage();
  Grant();
  tOCB* parent = folder_ocb_;
  tOCB* other = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, PStr("Other").b, 0, &parent, &index, &other, nullptr, 0,
                       nullptr, nullptr, 0),
            0);
  other->access = 0xFFFFFFFF;
  int32_t position = 0;
  EXPECT_EQ(CopyComponent(message_, other, kPartTo, 0, kPartCc, &position), 0);
  position = 0;
  EXPECT_EQ(CopyComponent(message_, other, kPartFrom, 0, kPartTo, &position), 0);
  // An attachment copied out for a session's user leaves a history record 19 in the source.
  tSessionRec session;
  session.memLimit = 1 << 30;
  sgd = &session;
  position = -1;
  EXPECT_EQ(CopyComponent(message_, other, kPartAtt, 0, 0, &position), 0);
  sgd = nullptr;
  EXPECT_EQ(position, 0);
  const std::string sourcePath = Native(message_->ofr);
  EXPECT_EQ(CopyComponent(message_, other, kPartTo, -1, kPartCc, &position), kStoreBadIndex);
  EXPECT_EQ(CopyComponent(message_, other, kPartBody, 0, kPartBody, &position), kStoreBadOperation);
  EXPECT_EQ(CopyComponent(message_, other, kPartAtt, 0, kPartTo, &position), kStoreBadOperation);
  position = 0;
  EXPECT_EQ(CopyComponent(message_, other, kPartAtt, 5, 0, &position), kStoreBadIndex);
  uint8_t buffer[64];
  EXPECT_EQ(CopyDoc(message_, other, kPartHis, buffer, sizeof buffer, 0), kStoreBadOperation);
  const std::string path = Native(other->ofr);
  ASSERT_EQ(CloseObj(other, kCloseListNone), 0);
  CloseMessage();
  Lines lines = qvs_test::ReadDocumentFile(path);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["cc[0].name"], Quoted("Tom"));
  EXPECT_EQ(lines["to[0].name"], Quoted("Sender"));
  EXPECT_EQ(lines["header.attachCount"], "1");
  EXPECT_EQ(lines["attachment[0].name"], Quoted("map.txt"));
  EXPECT_NE(lines["attachment[0].link.name"], "");
  Lines source = qvs_test::ReadDocumentFile(sourcePath);
  ASSERT_EQ(source.count("error"), 0u) << source["error"];
  // The source's parts were not in memory: the record is appended to its file, counted at the
  // next load.
  EXPECT_EQ(std::stoi(source["history.count"]) + std::stoi(source["history.appended"]), 1);
}

// A name of a directory list (a list of one name kept in itself) copied into a document's Cc:
// the list's entry, whatever name part the request names; an entry past the list is refused.
TEST_F(CopyObjects, ANameOfADirectoryListIsCopiedIntoADocument) {
  PrepareSource();
  OpenMessage();
  Grant();
  tNameID tom;
  ASSERT_EQ(StuffNameMsg(message_, kPartTo, 0, tom.bytes, kNameRead), 0);
  tOCB* list = NewOCB();
  ASSERT_NE(list, nullptr);
  list->objType = kObjDirList;
  std::memcpy(list->dirListName.bytes, tom.bytes, kNameRecordSize);
  list->dirListNameKept = 1;
  tOCB* parent = folder_ocb_;
  tOCB* other = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, PStr("Other").b, 0, &parent, &index, &other, nullptr, 0,
                       nullptr, nullptr, 0),
            0);
  other->access = 0xFFFFFFFF;
  int32_t position = 0;
  EXPECT_EQ(CopyComponent(list, other, kPartTo, 0, kPartCc, &position), 0);
  position = 0;
  EXPECT_EQ(CopyComponent(list, other, kPartFrom, 0, kPartTo, &position), 0);
  position = 0;
  EXPECT_EQ(CopyComponent(list, other, kPartCc, 1, kPartCc, &position), kStoreBadIndex);
  FreeOCB(list);
  const std::string path = Native(other->ofr);
  ASSERT_EQ(CloseObj(other, kCloseListNone), 0);
  CloseMessage();
  Lines lines = qvs_test::ReadDocumentFile(path);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["cc[0].name"], Quoted("Tom"));
  EXPECT_EQ(lines["to[0].name"], Quoted("Tom"));
}

// Without a target the copy stands alone beside the source: no item, no reference yet, the
// forwarder as its From and the source's second name.
TEST_F(CopyObjects, StandaloneCopyBesideTheSource) {
  OpenMessage();
  Grant();
  tNameID second = NameRecord("Second", 12);
  std::memcpy(message_->ofr->Doc()->bytes + 68, second.bytes, kClassicNameSize);
  message_->ofr->dirty |= 1;
  const int32_t before = ItemCount();
  tNameID me = NameRecord("Forwarder", 44);
  tOCB* copy = nullptr;
  int32_t index = 7;
  ASSERT_EQ(CopyObject(message_, nullptr, &copy, 0x0080, 0, &me, nullptr, &index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(copy->ofr->link.link.dirID, message_->ofr->link.link.dirID);
  EXPECT_EQ(ItemCount(), before);
  const std::string path = Native(copy->ofr);
  ASSERT_EQ(KeepOrDestroy(-1, nullptr, &copy, 1), 0);
  Lines lines = qvs_test::ReadDocumentFile(path);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["header.refCount"], "0");
  EXPECT_EQ(lines["from.name"], Quoted("Forwarder"));
  EXPECT_EQ(lines["from.clientID"], "44");
  EXPECT_EQ(lines["second.name"], Quoted("Second"));
  EXPECT_EQ(lines["body"], Quoted(storetree::kBody));
  // Not kept: the file goes.
  copy = nullptr;
  ASSERT_EQ(CopyObject(message_, nullptr, &copy, 0x0080, 0, &me, nullptr, &index), 0);
  const std::string gone = Native(copy->ofr);
  ASSERT_EQ(KeepOrDestroy(-1, nullptr, &copy, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(gone));
  CloseMessage();
}

// A file object copied as an item: a file of its own holding the same header and both forks.
TEST_F(CopyObjects, FileObjectsCopyBothForks) {
  PrepareSource();
  tOLink folderLink = made_.folder;
  ASSERT_EQ(ObjOpen(&folderLink, &folder_ocb_, fsReadWrite, 0, 0), 0);
  folder_ocb_->access = 0xFFFFFFFF;
  tOLink sourceLink = attachment_;
  tOCB* file = nullptr;
  ASSERT_EQ(ObjOpen(&sourceLink, &file, fsReadWrite, 0, 0), 0);
  file->access = 0xFFFFFFFF;
  const std::string sourcePath = Native(file->ofr);
  tItemRec item;
  item.SetObjType(kObjQVF);
  item.SetName(PStr("Map copy").b);
  tOCB* copy = nullptr;
  int32_t index = -1;
  ASSERT_EQ(CopyObject(file, folder_ocb_, &copy, 0x0020, 0, nullptr, &item, &index), 0);
  EXPECT_EQ(copy->objType, kObjQVF);
  const std::string copyPath = Native(copy->ofr);
  EXPECT_NE(copyPath, sourcePath);
  ASSERT_EQ(KeepOrDestroy(index, folder_ocb_, &copy, 1), 0);
  ASSERT_EQ(CloseObj(file, kCloseListNone), 0);
  tItemRec made;
  ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(index), &made), 0);
  EXPECT_EQ(made.ObjType(), kObjQVF);
  ASSERT_EQ(CloseObj(folder_ocb_, kCloseListNone), 0);
  folder_ocb_ = nullptr;
  FlushVolumes();
  auto lines = qvs_test::ReadFileObjectFile(copyPath);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["header.dataSize"], "3000");
  EXPECT_EQ(lines["header.rezSize"], "40");
  EXPECT_EQ(docstest::FileBytes(copyPath), docstest::FileBytes(sourcePath));
}

TEST_F(CopyObjects, ADocumentAttachedWithinItselfIsLeftOut) {
  // Damaged attachments: the message lists itself as an attached document. The copy cannot
  // hold a copy of itself: that attachment is left out, and the rest travels as usual.
  PrepareSource();
  OpenMessage();
  Grant();
  tAttachment record;
  int32_t number = 0;
  ASSERT_EQ(StuffAttach(message_, &number, &record, kAttRead), 0);
  record.SetU16(0, kObjMessage);
  made_.message.link.Encode(record.bytes + 98);
  number = 1;
  ASSERT_EQ(StuffAttach(message_, &number, &record, kAttInsert), 0);
  ASSERT_EQ(message_->ofr->Doc()->AttachCount(), 2);
  CloseMessage();
  tOLink folderLink = made_.folder;
  ASSERT_EQ(ObjOpen(&folderLink, &folder_ocb_, fsReadWrite, 0, 0), 0);
  folder_ocb_->access = 0xFFFFFFFF;
  const int32_t itemsBefore = ItemCount();
  tItemRec item;
  item.SetObjType(kObjMessage);
  item.SetName(PStr("Copied").b);
  ASSERT_EQ(SetItemDataStr(&item, 8010, PStr("Copied").b), 0);
  int32_t at = -1;
  ASSERT_EQ(CopyDocument(made_.message, folder_ocb_, &item, &at), 0);
  EXPECT_EQ(ItemCount(), itemsBefore + 1);
  tItemRec made;
  ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(at), &made), 0);
  tOLink copyLink;
  MakeOLink(made.Link(), made.ObjType(), &copyLink);
  Lines copy = qvs_test::ReadDocumentFile(PathOf(copyLink));
  ASSERT_EQ(copy.count("error"), 0u) << copy["error"];
  EXPECT_EQ(copy["header.attachCount"], "1");
  EXPECT_EQ(copy["body"], Quoted(storetree::kBody));
  ASSERT_EQ(CloseObj(folder_ocb_, kCloseListNone), 0);
  folder_ocb_ = nullptr;
}

// An attachment whose file is gone is reported and passed over; the copy goes on without it.
TEST_F(CopyObjects, AMissingAttachmentIsPassedOver) {
  PrepareSource();
  ASSERT_EQ(DeleteFID(attachment_), 0);
  Lines lines;
  tItemRec made;
  ASSERT_EQ(Copy(0x0080, &lines, &made), 0);
  ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
  EXPECT_EQ(lines["header.attachCount"], "0");
  EXPECT_EQ(lines["body"], Quoted(storetree::kBody));
}

}  // namespace
