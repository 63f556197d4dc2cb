// Attachments, histories, uploads and new items of documents and containers, checked against the
// independent Python readers of document files and file objects.
#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <string>

#include "docstest.h"
#include "formats/container_reader.h"
#include "postoffice/dir/odclient.h"
#include "store/docs/additem.h"
#include "store/docs/copyfile.h"
#include "store/record/storeerrors.h"
#include "seams/messaging/messagingseam.h"
#include "task/zqtask_testing.h"
#include "task/zqticks.h"

namespace {

using docstest::Bytes;
using docstest::DocsTest;
using docstest::Four;
using docstest::Upload;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

tClientRec User(int32_t cid, const char* last) {
  tClientRec user;
  std::memset(&user, 0, sizeof user);
  user.cid = cid;
  std::memcpy(user.lastName, PStr(last).b, std::strlen(last) + 1);
  return user;
}

// The fork of a file object as its independent reader places it.
Bytes Fork(const std::string& path, std::map<std::string, std::string>& file, const std::string& fork) {
  const Bytes all = docstest::FileBytes(path);
  const size_t at = std::stoul(file["fork." + fork + ".offset"]);
  const size_t size = std::stoul(file["fork." + fork + ".size"]);
  if (at + size > all.size()) return {};
  return Bytes(all.begin() + long(at), all.begin() + long(at + size));
}

// A message with two uploaded file attachments, both forks each, and two history records: one
// appended while the message is in memory, one appended to its file afterwards.
TEST_F(DocsTest, MessageWithTwoUploadedAttachmentsReadsIndependently) {
  const Upload uploads[2] = {
      {"plan.txt", "Harbour plan", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(2500, 3),
       docstest::Pattern(300, 9)},
      {"notes", "", Four("QVdc"), Four("QVvs"), 2, docstest::Pattern(1024, 5),
       docstest::Pattern(5000, 1)},
  };
  OpenMessage();
  tOLink links[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Attach(message_, uploads[i], 700, &links[i]), 0);
  }
  EXPECT_EQ(HasPartialAttachments(message_), 0);
  const tClientRec ada = User(501, "Lovelace");
  ASSERT_EQ(AppendHistRec(message_, 4, &ada, 3000000500u, 3), 0);
  CloseMessage();

  // The second history record goes to the end of the file: the message is not in memory.
  tOLink link = made_.message;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
  const tClientRec bob = User(777, "Babbage");
  ASSERT_EQ(AppendHistRec(message, 7, &bob, 3000000600u, 6), 0);
  const std::string path = Native(message->ofr);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);

  auto doc = qvs_test::ReadDocumentFile(path);
  ASSERT_EQ(doc.count("error"), 0u) << doc["error"];
  EXPECT_EQ(doc["body"], Quoted(storetree::kBody));
  EXPECT_EQ(doc["header.attachCount"], "2");
  EXPECT_EQ(doc["header.attachFilesSize"], "9");  // 3 + 6 kilobytes, rounded up each
  EXPECT_EQ(doc["header.editorAttachments"], "1");
  EXPECT_EQ(doc["header.clientDocAttachments"], "1");
  EXPECT_EQ(doc["attachment[0].type"], "35");
  EXPECT_EQ(doc["attachment[0].name"], Quoted("plan.txt"));
  EXPECT_EQ(doc["attachment[0].displayName"], Quoted("Harbour plan"));
  EXPECT_EQ(doc["attachment[0].fileType"], Quoted("TEXT"));
  EXPECT_EQ(doc["attachment[0].creator"], Quoted("ttxt"));
  EXPECT_EQ(doc["attachment[0].itemFlags"], "0");
  EXPECT_EQ(doc["attachment[0].flags"], "0");
  EXPECT_EQ(doc["attachment[0].fork"], "0");
  EXPECT_EQ(doc["attachment[0].size"], "3");
  EXPECT_EQ(doc["attachment[0].created"], "3000000000");
  EXPECT_EQ(doc["attachment[0].modified"], "3000000100");
  EXPECT_EQ(doc["attachment[0].link.volume"], std::to_string(made_.message.link.volume));
  EXPECT_EQ(doc["attachment[0].link.dirID"], std::to_string(made_.message.link.dirID));
  EXPECT_EQ(doc["attachment[1].name"], Quoted("notes"));
  EXPECT_EQ(doc["attachment[1].displayName"], Quoted(""));
  EXPECT_EQ(doc["attachment[1].itemFlags"], "256");  // the client's own document
  EXPECT_EQ(doc["attachment[1].flags"], "1");        // carried by the editor data
  EXPECT_EQ(doc["attachment[1].size"], "6");
  EXPECT_EQ(doc["history.count"], "1");
  EXPECT_EQ(doc["history.appended"], "1");
  EXPECT_EQ(doc["history[0].action"], "4");
  EXPECT_EQ(doc["history[0].clientKind"], "3");
  EXPECT_EQ(doc["history[0].bcc"], "0");
  EXPECT_EQ(doc["history[0].time"], "3000000500");
  EXPECT_EQ(doc["history[0].user"], Quoted("Lovelace"));
  EXPECT_EQ(doc["history[0].clientID"], "501");
  EXPECT_EQ(doc["history[1].action"], "7");
  EXPECT_EQ(doc["history[1].clientKind"], "6");
  EXPECT_EQ(doc["history[1].user"], Quoted("Babbage"));
  EXPECT_EQ(doc["history[1].clientID"], "777");

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string filePath = PathOf(links[i]);
    EXPECT_EQ(doc["attachment[" + std::to_string(i) + "].link.name"],
              Quoted(std::string(reinterpret_cast<const char*>(links[i].link.name + 1), links[i].link.name[0])));
    auto file = qvs_test::ReadFileObjectFile(filePath);
    ASSERT_EQ(file.count("error"), 0u) << file["error"];
    EXPECT_EQ(file["header.currentFork"], "0");
    EXPECT_EQ(file["header.name"], Quoted(uploads[i].name));
    EXPECT_EQ(file["header.forkOrder"], "0");
    EXPECT_EQ(Fork(filePath, file, "data"), uploads[i].data);
    EXPECT_EQ(Fork(filePath, file, "resource"), uploads[i].rez);
  }

  // The next load counts the appended record.
  ASSERT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(GetIntoSM(message), 0);
  EXPECT_EQ(message->ofr->Doc()->HistCount(), 2);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
}

// An upload cut off half-way leaves its attachment partial with the fork to resume; resuming at
// the stored offset completes it, and the file equals one uploaded in one go.
TEST_F(DocsTest, CutUploadResumesToTheSameFile) {
  const Upload up = {"chart", "Tide chart", Four("PICT"), Four("ttxt"), 0,
                     docstest::Pattern(3000, 7), docstest::Pattern(1500, 2)};
  OpenMessage();
  tOLink whole;
  ASSERT_EQ(Attach(message_, up, 1000, &whole), 0);
  tOCB* file = nullptr;
  int32_t index = -1;
  tOLink cut;
  ASSERT_EQ(Begin(message_, up, &file, &index, &cut), 0);
  ASSERT_EQ(index, 1);
  ASSERT_EQ(Send(&file, up.data, 0, kPartDF, 1000, 2000), 0);  // the connection ends here
  EXPECT_EQ(HasPartialAttachments(message_), 1);
  CloseMessage();

  auto doc = qvs_test::ReadDocumentFile(PathOf(made_.message));
  ASSERT_EQ(doc.count("error"), 0u) << doc["error"];
  EXPECT_EQ(doc["attachment[1].itemFlags"], std::to_string(kItemPartial));
  EXPECT_EQ(doc["attachment[1].fork"], "12");
  EXPECT_EQ(doc["attachment[0].itemFlags"], "0");

  // The resume: the record names the fork, the file's header its size so far.
  OpenMessage();
  int32_t number = 1;
  tAttachFound found;
  EXPECT_EQ(GetAttachFID(message_, &number, nullptr, &found, nullptr), kAttPartialFile);
  EXPECT_EQ(found.partial, 1);
  // By name from the partial one on (the whole upload before it has the same name).
  number = 1;
  EXPECT_EQ(GetAttachFID(message_, &number, PStr("TIDE CHART").b, &found, nullptr), kAttPartialFile);
  EXPECT_EQ(number, 1);
  tAttachment record;
  ASSERT_EQ(StuffAttach(message_, &number, &record, kAttRead), 0);
  const int16_t fork = int16_t(record.AttachFlags() >> 8);
  ASSERT_EQ(fork, kPartDF);
  tOLink link;
  MakeOLink(tDiskLink::Decode(record.bytes + 98), record.ObjType(), &link);
  ASSERT_EQ(ObjOpen(&link, &file, fsReadWrite, 0, 0), 0);
  LinkOCB(file, message_);
  file->itemIndex = number;
  file->partialUpload = 1;
  const uint32_t offset = reinterpret_cast<tFileObjHeader*>(file->ofr->header)->DataSize();
  EXPECT_EQ(offset, 2000u);
  ASSERT_EQ(SwitchToFork(fork, file, 1), 0);
  ASSERT_EQ(Send(&file, up.data, offset, kPartDF, 1000), 0);
  ASSERT_EQ(Send(&file, up.rez, 0, kPartRF, 1000), 0);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(HasPartialAttachments(message_), 0);
  number = 1;
  ASSERT_EQ(GetAttachFID(message_, &number, PStr("tide chart").b, &found, nullptr), 0);
  EXPECT_EQ(number, 1);
  number = 0;
  EXPECT_EQ(GetAttachFID(message_, &number, PStr("no such").b, &found, nullptr), kStoreNotFound);
  EXPECT_EQ(found.link, cut);
  CloseMessage();

  EXPECT_EQ(docstest::FileBytes(PathOf(cut)), docstest::FileBytes(PathOf(whole)));
  doc = qvs_test::ReadDocumentFile(PathOf(made_.message));
  ASSERT_EQ(doc.count("error"), 0u) << doc["error"];
  EXPECT_EQ(doc["attachment[1].itemFlags"], "0");
  EXPECT_EQ(doc["attachment[1].fork"], "0");
  EXPECT_EQ(doc["attachment[1].size"], "5");
}

// Blocks uploaded the way a session's pass takes them (held, then written together): whatever
// reads the file, the end of the pass, a cut connection and the fork's completion all find every
// block counted in the fork's size on the file, in order; two uploads gathered in turn keep their
// own bytes; the file ends byte for byte as the same upload written block by block.
TEST_F(DocsTest, GatheredUploadBlocksReachTheFileBeforeAnythingSeesIt) {
  const Upload up = {"tide", "", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(5000, 5),
                     docstest::Pattern(900, 4)};
  const Upload other = {"moon", "", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(2000, 8),
                        docstest::Pattern(300, 6)};
  OpenMessage();
  tOLink plain;
  ASSERT_EQ(Attach(message_, up, 700, &plain), 0);
  tOCB* file = nullptr;
  tOCB* second = nullptr;
  int32_t index = -1;
  tOLink gathered, interleaved;
  ASSERT_EQ(Begin(message_, up, &file, &index, &gathered), 0);
  ASSERT_EQ(Begin(message_, other, &second, &index, &interleaved), 0);
  const auto insert = [](tOCB** ocb, const Bytes& bytes, size_t at, size_t n, int16_t fork) {
    const bool last = at + n == bytes.size();
    return InsertFileGathered(bytes.data() + at, int32_t(n), last ? 1 : 0, fork, ocb,
                              kCloseListNone);
  };
  const auto dataSize = [](tOCB* ocb) {
    return reinterpret_cast<tFileObjHeader*>(ocb->ofr->header)->DataSize();
  };
  // Three blocks held: a read of the file finds them.
  for (size_t at = 0; at < 2100; at += 700) ASSERT_EQ(insert(&file, up.data, at, 700, kPartDF), 0);
  EXPECT_EQ(ObjGatheredRecord(), file->ofr);
  const int64_t base = QVForkOffset(*reinterpret_cast<tFileObjHeader*>(file->ofr->header), kPartDF);
  Bytes read(2100);
  ASSERT_EQ(file->ofr->ReadAt(uint64_t(base), read.data(), 2100), 0);
  EXPECT_EQ(read, Bytes(up.data.begin(), up.data.begin() + 2100));
  EXPECT_EQ(ObjGatheredRecord(), nullptr);
  // Blocks of the other upload in between: each upload's bytes go to its own file.
  ASSERT_EQ(insert(&file, up.data, 2100, 700, kPartDF), 0);
  ASSERT_EQ(insert(&second, other.data, 0, 1000, kPartDF), 0);
  ASSERT_EQ(insert(&file, up.data, 2800, 700, kPartDF), 0);
  ASSERT_EQ(insert(&second, other.data, 1000, 1000, kPartDF), 0);  // completes its data fork
  // The end of a pass writes what is held.
  int16_t objID = -1;
  ASSERT_EQ(insert(&file, up.data, 3500, 700, kPartDF), 0);
  EXPECT_EQ(FlushGatheredUpload(&objID), 0);
  EXPECT_EQ(objID, 0);
  EXPECT_EQ(ObjGatheredRecord(), nullptr);
  // A cut connection closes the second upload with its resource fork's blocks held.
  ASSERT_EQ(insert(&second, other.rez, 0, 200, kPartRF), 0);
  ASSERT_EQ(CloseObj(second, kCloseListNone), 0);
  EXPECT_EQ(ObjGatheredRecord(), nullptr);
  // The rest of the first upload, its forks completed with blocks held.
  EXPECT_EQ(dataSize(file), 4200u);
  ASSERT_EQ(insert(&file, up.data, 4200, 800, kPartDF), 0);
  for (size_t at = 0; file != nullptr && at < up.rez.size(); at += 300)
    ASSERT_EQ(insert(&file, up.rez, at, 300, kPartRF), 0);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(ObjGatheredRecord(), nullptr);
  CloseMessage();

  EXPECT_EQ(docstest::FileBytes(PathOf(gathered)), docstest::FileBytes(PathOf(plain)));
  auto cut = qvs_test::ReadFileObjectFiles({PathOf(interleaved)})[0];
  ASSERT_EQ(cut.count("error"), 0u) << cut["error"];
  EXPECT_EQ(Fork(PathOf(interleaved), cut, "data"), other.data);
  EXPECT_EQ(Fork(PathOf(interleaved), cut, "resource"),
            Bytes(other.rez.begin(), other.rez.begin() + 200));
}

// ---- Attachment records and their counters ----

TEST_F(DocsTest, StuffAttachKeepsTheCounters) {
  OpenMessage();
  tAttachment record;
  auto Sized = [&](int16_t kilobytes, uint16_t itemFlags, uint16_t attachFlags) {
    record.Clear();
    record.SetU16(0, kObjQVF);
    record.SetS16(22, kilobytes);
    record.SetItemFlags(itemFlags);
    record.SetAttachFlags(attachFlags);
    return &record;
  };
  for (int i = 0; i < 3; ++i) {
    int32_t number = i;
    ASSERT_EQ(StuffAttach(message_, &number, Sized(10, 0, 0), kAttInsert), 0);
  }
  const tDocHeader& header = *message_->ofr->Doc();
  // An insert past the count appends.
  int32_t number = 7;
  ASSERT_EQ(StuffAttach(message_, &number, Sized(10, kItemClientDoc, kAttachEditorData), kAttInsert), 0);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(header.AttachCount(), 4);
  EXPECT_EQ(header.AttachFilesSize(), 40);
  EXPECT_EQ(header.ClientDocAttachments(), 1);
  EXPECT_EQ(header.EditorAttachments(), 1);
  // A replacement of 10 KB by 4 KB lowers the total by 6 KB and takes the marks away.
  number = 3;
  ASSERT_EQ(StuffAttach(message_, &number, Sized(4, 0, 0), kAttReplace), 0);
  EXPECT_EQ(header.AttachFilesSize(), 34);
  EXPECT_EQ(header.ClientDocAttachments(), 0);
  EXPECT_EQ(header.EditorAttachments(), 0);
  // Reads and changes outside the part.
  number = 4;
  EXPECT_EQ(StuffAttach(message_, &number, &record, kAttRead), kStoreBadIndex);
  EXPECT_EQ(StuffAttach(message_, &number, &record, kAttReplace), kStoreBadIndex);
  number = -5;
  ASSERT_EQ(StuffAttach(message_, &number, &record, kAttRead), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(record.Size(), 10);
  // Deleting every record leaves count and total 0.
  for (int i = 0; i < 4; ++i) {
    number = 0;
    ASSERT_EQ(StuffAttach(message_, &number, &record, kAttDelete), 0);
  }
  EXPECT_EQ(header.AttachCount(), 0);
  EXPECT_EQ(header.AttachFilesSize(), 0);
  // Not a document.
  number = 0;
  EXPECT_EQ(StuffAttach(folder_ocb_, &number, &record, kAttRead), kStoreBadType);
}

TEST_F(DocsTest, MakeAttachRecTakesNowForMissingDates) {
  OpenMessage();
  tMacFileInfo info;
  info.created = 3000000000u;
  info.dataSize = 40000000;  // 39063 KB: stored as minus the megabytes
  info.creator = Four("QVvs");
  tAttachment record;
  const uint32_t before = ZQTaskRoughDateTime(nullptr);
  ASSERT_EQ(MakeAttachRec(&record, info, message_, 2, PStr("Big file").b), 0);
  EXPECT_EQ(record.U32(2), 3000000000u);
  EXPECT_GE(record.U32(6), before);
  EXPECT_EQ(record.Size(), -38);
  EXPECT_EQ(record.ItemFlags(), kItemClientDoc);
  EXPECT_EQ(record.AttachFlags(), kAttachEditorData);
  tItemRec item;
  AttachRecToItem(record, &item);
  EXPECT_EQ(item.ObjType(), kObjQVF);
  EXPECT_EQ(item.ServerLength(), record.ServerLength());
  EXPECT_GT(item.ServerLength(), 0u);
  record.SetU32(168, 300);  // soft data that cannot fit an attachment
  AttachRecToItem(record, &item);
  EXPECT_EQ(item.ClientLength(), 0u);
  EXPECT_EQ(item.ServerLength(), 0u);
}

// Attachment files take date-time names that no file of the folder holds and that were not
// handed out before: 300 made within one second all have names of their own.
TEST_F(DocsTest, AttachmentFilesMadeWithinOneSecondHaveNamesOfTheirOwn) {
  OpenMessage();
  ZQTaskSetDateTimeSource([] { return 3000000000u; });
  std::set<std::string> names;
  tMacFileInfo info;
  for (int i = 0; i < 300; ++i) {
    tAttachment record;
    ASSERT_EQ(MakeAttachRec(&record, info, message_, 0, nullptr), 0);
    const tDiskLink link = tDiskLink::Decode(record.bytes + 98);
    EXPECT_EQ(link.dirID, message_->ofr->link.link.dirID);
    names.insert(std::string(reinterpret_cast<const char*>(link.name + 1), link.name[0]));
  }
  EXPECT_EQ(names.size(), 300u);
  ZQTaskSetDateTimeSource(nullptr);
}

// ---- Histories ----

// History records appended to the file are counted by the next load only when they are whole.
TEST_F(DocsTest, LoadCountsWholeAppendedHistoryRecords) {
  struct Row {
    size_t extra;
    uint16_t counted;
  };
  const Row rows[] = {{148, 2}, {150, 0}, {74, 1}, {0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    tOLink link = made_.message;
    tOCB* message = nullptr;
    ASSERT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
    const std::string path = Native(message->ofr);
    ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
    Bytes file = docstest::FileBytes(path);
    const size_t base = file.size();
    file.resize(base + row.extra, 0);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    ASSERT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
    ASSERT_EQ(GetIntoSM(message), 0);
    EXPECT_EQ(message->ofr->Doc()->HistCount(), row.counted);
    EXPECT_EQ(message->ofr->data.length,
              int32_t(base - kDocHeaderSize + row.counted * kHistorySize));
    ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
    file.resize(base);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
}

TEST_F(DocsTest, GetIntoSMNeedsTheChangeRight) {
  tOLink link = made_.message;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&link, &message, fsRead, 0, 0), 0);
  message->access &= ~0x20u;
  EXPECT_EQ(GetIntoSM(message), kStoreNoVarData);
  // Reading attachment records needs no change right.
  EXPECT_EQ(HasPartialAttachments(message), 0);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
}

// A blind-copy list with the user, then an unrelated calendar conference, marks the user's
// history record as blind copy; a user who is not on it gets no mark.
TEST_F(DocsTest, BlindCopyRecipientsAreMarked) {
  OpenMessage();
  ASSERT_EQ(GetIntoSM(message_), 0);
  _OFR* r = message_->ofr;
  tNameID names[3];
  names[0].SetU32(40, 501);
  names[0].SetNameFlags(1);
  names[1].SetU32(40, 900);
  names[1].SetNameFlags(17);  // a calendar conference elsewhere
  names[1].SetS16(44, 1);
  names[1].SetS32(46, 0x7777);
  names[2].SetU32(40, 333);
  names[2].SetNameFlags(12);  // a mail list
  const int64_t at = DocOffset(*r->Doc(), kPartBcc, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(smWrite(&r->data, int32_t(at + i * 122), 122, 0, names[i].bytes), 0);
  r->Doc()->SetU16(218, 3);
  EXPECT_EQ(CheckBCCList(message_, 501), 1);
  EXPECT_EQ(CheckBCCList(message_, 502), 0);
  EXPECT_EQ(CheckBCCList(message_, 333), 0);  // mail lists are passed over
  // The calendar conference matches when it is the message's own folder.
  EXPECT_EQ(CheckBCCList(message_, 900), 0);
  names[1].SetS16(44, r->link.link.volume);
  names[1].SetS32(46, r->link.link.dirID);
  EXPECT_EQ(IsParentConf(message_, names[1]), 1);
  const tClientRec ada = User(501, "Lovelace");
  const tClientRec eve = User(502, "Eve");
  ASSERT_EQ(AppendHistRec(message_, 9, &ada, 0, 3), 0);
  ASSERT_EQ(AppendHistRec(message_, 9, &eve, 0, 3), 0);
  const int64_t his = DocOffset(*r->Doc(), kPartHis, 0);
  tHistory records[2];
  ASSERT_EQ(smRead(&r->data, int32_t(his), 74, records[0].bytes), 0);
  ASSERT_EQ(smRead(&r->data, int32_t(his + 74), 74, records[1].bytes), 0);
  EXPECT_EQ(records[0].Action(), 9 | kHistoryBcc | (3 << 9));
  EXPECT_EQ(records[1].Action(), 9 | (3 << 9));
  EXPECT_EQ(r->Doc()->HistCount(), 2);
}

// ---- Uploads ----

TEST_F(DocsTest, FileDataEditsCheckTheirRanges) {
  const Upload up = {"log", "", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(1500, 1),
                     docstest::Pattern(100, 2)};
  OpenMessage();
  tOCB* file = nullptr;
  int32_t index = -1;
  tOLink link;
  ASSERT_EQ(Begin(message_, up, &file, &index, &link), 0);
  ASSERT_EQ(Send(&file, up.data, 0, kPartDF, 1500), 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Send(&file, up.rez, 0, kPartRF, 100, 50), 0);  // cut: the file stays partial
  ASSERT_EQ(ObjOpen(&link, &file, fsReadWrite, 0, 0), 0);
  const uint8_t patch[4] = {'E', 'D', 'I', 'T'};
  struct Row {
    int32_t offset;
    int32_t length;
    int16_t fork;
    int expected;
  };
  const Row rows[] = {
      {-4, 4, kPartDF, kStoreBadIndex},    // would write into the header
      {1497, 4, kPartDF, kStoreBadIndex},  // past the fork's end
      {0, 4, kPartBody, kStoreBadOperation},
      {1496, 4, kPartDF, 0},
      {0, 4, kPartDF, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(UpdateFileData(file, patch, rows[i].length, rows[i].offset, rows[i].fork), rows[i].expected);
  }
  EXPECT_EQ(DeleteFileData(file, 0, 10, kPartDF), kStoreBadOperation);
  EXPECT_EQ(DeleteFileData(file, -1, 1501, kPartDF), kStoreBadIndex);
  file->ofr->dirty = 0;
  ASSERT_EQ(DeleteFileData(file, -1, 1500, kPartDF), 0);
  EXPECT_EQ(file->ofr->dirty, 1);
  ASSERT_EQ(DeleteFileData(file, -1, 1000, kPartDF), 0);
  ASSERT_EQ(CloseObj(file, kCloseListNone), 0);
  const std::string path = PathOf(link);
  auto read = qvs_test::ReadFileObjectFile(path);
  ASSERT_EQ(read.count("error"), 0u) << read["error"];
  EXPECT_EQ(read["header.dataSize"], "1000");
  Bytes expected(up.data.begin(), up.data.begin() + 1000);
  std::memcpy(expected.data(), patch, 4);
  EXPECT_EQ(Fork(path, read, "data"), expected);
  // A plain file is not a file object.
  tOCB plain;
  InitOCB(&plain);
  _OFR record;
  record.objType = kObjFile;
  plain.ofr = &record;
  EXPECT_EQ(UpdateFileData(&plain, patch, 4, 0, kPartDF), kStoreBadOperation);
  EXPECT_EQ(DeleteFileData(&plain, -1, 0, kPartDF), kStoreBadOperation);
}

// An attachment another session has open stays; one that is not open goes with its file, and
// the message on the disk no longer names it.
TEST_F(DocsTest, DeleteAttachRemovesRecordThenFile) {
  const Upload up = {"old.txt", "", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(100, 1), {}};
  OpenMessage();
  tOLink link;
  ASSERT_EQ(Attach(message_, up, 100, &link), 0);
  tOCB* open = nullptr;
  ASSERT_EQ(ObjOpen(&link, &open, fsRead, 0, 0), 0);
  EXPECT_EQ(DeleteAttach(message_, 0), kStoreNoLock);
  EXPECT_EQ(message_->ofr->Doc()->AttachCount(), 1);
  ASSERT_EQ(CloseObj(open, kCloseListNone), 0);
  const std::string filePath = PathOf(link);
  ASSERT_TRUE(std::filesystem::exists(filePath));
  EXPECT_EQ(DeleteAttach(message_, 1), kStoreBadIndex);
  ASSERT_EQ(DeleteAttach(message_, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(filePath));
  auto doc = qvs_test::ReadDocumentFile(Native(message_->ofr));
  ASSERT_EQ(doc.count("error"), 0u) << doc["error"];
  EXPECT_EQ(doc["header.attachCount"], "0");
  message_->access &= ~0x20u;
  EXPECT_EQ(DeleteAttach(message_, 0), kStoreNoVarData);
  message_->access |= 0x20u;
  CloseMessage();
}

// ---- Copies of file objects ----

TEST_F(DocsTest, CopyFileAReplacesAnExistingTargetOnlyWhenWhole) {
  const Upload a = {"a", "", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(2100, 1), docstest::Pattern(10, 4)};
  const Upload b = {"b", "", Four("TEXT"), Four("ttxt"), 0, docstest::Pattern(50, 8), {}};
  OpenMessage();
  tOLink first;
  tOLink second;
  ASSERT_EQ(Attach(message_, a, 1000, &first), 0);
  ASSERT_EQ(Attach(message_, b, 1000, &second), 0);
  CloseMessage();
  uint8_t buffer[333];
  // A new copy.
  tOLink copy = first;
  std::memcpy(copy.link.name, "\x04" "COPY", 5);
  ASSERT_EQ(CopyFileA(first, &copy, buffer, sizeof buffer, 0, nullptr), 0);
  EXPECT_EQ(docstest::FileBytes(PathOf(copy)), docstest::FileBytes(PathOf(first)));
  // Over an existing object, which is open: refused, the old target whole.
  const Bytes old = docstest::FileBytes(PathOf(second));
  tOCB* open = nullptr;
  tOLink target = second;
  ASSERT_EQ(ObjOpen(&target, &open, fsRead, 0, 0), 0);
  EXPECT_EQ(CopyFileA(first, &target, buffer, sizeof buffer, 1, nullptr), kStoreNoLock);
  ASSERT_EQ(CloseObj(open, kCloseListNone), 0);
  EXPECT_EQ(docstest::FileBytes(PathOf(second)), old);
  // From a source that is missing: the old target whole, nothing left beside it.
  tOLink missing = first;
  std::memcpy(missing.link.name, "\x04" "GONE", 5);
  EXPECT_NE(CopyFileA(missing, &target, buffer, sizeof buffer, 1, nullptr), 0);
  EXPECT_EQ(docstest::FileBytes(PathOf(second)), old);
  ASSERT_EQ(CopyFileA(first, &target, buffer, sizeof buffer, 1, nullptr), 0);
  EXPECT_EQ(docstest::FileBytes(PathOf(second)), docstest::FileBytes(PathOf(first)));
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.path()))
    EXPECT_EQ(e.path().filename().string().find(".$CP"), std::string::npos) << e.path();
}

// ---- New items ----

TEST_F(DocsTest, AddItemTakesNumbersUIDsAndStopsAt32000) {
  OpenMessage();
  tItemRec item;
  item.SetObjType(kObjMessage);
  item.SetName(PStr("Fresh").b);
  int32_t number = -1;
  ASSERT_EQ(AddItem(folder_ocb_, &number, &item, 1), 0);
  EXPECT_EQ(number, 1);
  EXPECT_NE(item.UID(), 0u);
  EXPECT_EQ(item.Sequence(), item.UID());
  EXPECT_EQ(item.KindWord(), item.UID());
  EXPECT_EQ(item.SiteID(), uint32_t(SysProfile.siteID));
  EXPECT_EQ(item.OriginSiteID(), uint32_t(SysProfile.siteID));
  const uint16_t firstBit = item.MsgNumber();
  EXPECT_TRUE(folder_ocb_->ofr->Dir()->MsgBit(firstBit));
  // An item that has its UID keeps it; without the flag there is no sequence number.
  tItemRec kept;
  kept.SetObjType(kObjMessage);
  kept.SetUID(4242);
  ASSERT_EQ(AddItem(folder_ocb_, &number, &kept, 0), 0);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(kept.UID(), 4242u);
  EXPECT_EQ(kept.Sequence(), 0u);
  EXPECT_NE(kept.MsgNumber(), firstBit);
  tItemRec back;
  ASSERT_EQ(ReadItem(*folder_ocb_->ofr, 2, &back), 0);
  EXPECT_EQ(back.UID(), 4242u);
  // A container item has no UID of its own.
  tItemRec box;
  box.SetObjType(kObjFolder);
  box.SetU32(136, 77);
  ASSERT_EQ(AddItem(folder_ocb_, &number, &box, 1), 0);
  EXPECT_EQ(box.Sequence(), 0u);
  // 31999 items accept one more; the next is refused.
  tDirHeader* header = folder_ocb_->ofr->Dir();
  header->SetDocCount(uint16_t(31999 - header->FolderCount()));
  ASSERT_EQ(AddItem(folder_ocb_, &number, &item, 0), 0);
  EXPECT_EQ(number, 31999);
  EXPECT_EQ(AddItem(folder_ocb_, &number, &item, 0), kContainerFull);
  EXPECT_EQ(AddItem(message_, &number, &item, 0), kStoreBadType);
  // Put the real count back so that the close writes a sound header.
  header->SetDocCount(3);
  header->SetFolderCount(1);
  std::error_code ec;
  ASSERT_EQ(folder_ocb_->ofr->file->SetEOF(int32_t(header->ItemsStart() + 4 * header->RecordSize())), 0);
  ASSERT_EQ(folder_ocb_->ofr->WriteAt(0, header->bytes, kDirHeaderSize), 0);
  CloseMessage();
}

TEST(FindIDBitSeam, TakesTheLowestFreeNumber) {
  uint8_t map[512] = {};
  EXPECT_EQ(FindIDBit(map), 0);
  EXPECT_EQ(FindIDBit(map), 1);
  std::memset(map, 0xFF, 512);
  map[100] = 0xEF;  // number 804 free
  EXPECT_EQ(FindIDBit(map), 804);
  EXPECT_EQ(map[100], 0xFF);
  EXPECT_EQ(FindIDBit(map), -1);
}

}  // namespace

namespace {

// A file uploaded into a container and cut off in its resource fork leaves its item partial and
// held back, with the fork in its kind word; the completed upload clears both.
TEST_F(DocsTest, CutUploadIntoAContainerMarksTheItem) {
  OpenMessage();
  tOCB* parent = folder_ocb_;
  tOCB* file = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjQVF, PStr("upload").b, 0, &parent, &index, &file, nullptr, 0, nullptr,
                       nullptr, 0),
            0);
  const tOLink link = file->ofr->link;
  const docstest::Bytes data = docstest::Pattern(1200, 4);
  ASSERT_EQ(InsertFile(data.data(), 1200, 1, kPartDF, &file, kCloseListNone), 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(InsertFile(data.data(), 100, 0, kPartRF, &file, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(file, kCloseListNone), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(index), &item), 0);
  EXPECT_EQ(item.Flags() & (kItemPartial | kItemUnapproved), kItemPartial | kItemUnapproved);
  EXPECT_EQ(item.KindWord(), uint32_t(kPartRF));
  // The resume at the stored offset of the resource fork.
  tOLink l = link;
  ASSERT_EQ(ObjOpen(&l, &file, fsReadWrite, 0, 0), 0);
  LinkOCB(file, folder_ocb_);
  file->itemIndex = index;
  file->partialUpload = 1;
  const auto* header = reinterpret_cast<const tFileObjHeader*>(file->ofr->header);
  EXPECT_EQ(header->CurrentFork(), kPartRF);
  EXPECT_EQ(header->RezSize(), 100u);
  ASSERT_EQ(SwitchToFork(kPartRF, file, 1), 0);
  ASSERT_EQ(InsertFile(data.data() + 100, 200, 1, kPartRF, &file, kCloseListNone), 0);
  EXPECT_EQ(file, nullptr);
  ASSERT_EQ(ReadItem(*folder_ocb_->ofr, uint32_t(index), &item), 0);
  EXPECT_EQ(item.Flags() & kItemPartial, 0);
  EXPECT_EQ(item.KindWord(), 0u);
  CloseMessage();
  auto read = qvs_test::ReadFileObjectFile(PathOf(link));
  ASSERT_EQ(read.count("error"), 0u) << read["error"];
  EXPECT_EQ(read["header.rezSize"], "300");
  EXPECT_EQ(read["header.currentFork"], "0");
}

}  // namespace
