// Two sessions' tasks copy documents that attach each other at once. The first is held at one
// write step of its copy (each step in turn, so that some hold it inside the copy of its attached
// document); the second's copy must still carry its attached document: what the first task is
// copying is no part of the second's chain of attached documents.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "docs/docstest.h"
#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/access/access.h"
#include "store/copy/copyobj.h"
#include "store/docs/attach.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "taskrace.h"

namespace {

using taskrace::gRace;

// What each task copies, and the name of its copy in the folder.
tOLink gSources[2];
std::string gNames[2];
int32_t gAt[2] = {-1, -1};
// The write step of the first task it is held at, and the steps it has taken.
int gHoldAt = 0;
int gSteps = 0;
bool gFirstDone = false;

void Copy(int which) {
  taskrace::ChangeContainer(which, [&](tOCB* folder) {
    folder->access = 0xFFFFFFFF;
    tItemRec item;
    item.SetObjType(kObjMessage);
    item.SetName(PStr(gNames[which].c_str()).b);
    const int error = SetItemDataStr(&item, 8010, PStr(gNames[which].c_str()).b);
    if (error != 0) return error;
    gAt[which] = -1;
    return CopyDocument(gSources[which], folder, &item, &gAt[which]);
  });
}

void HoldAtTheChosenStep() {
  if (ZQTaskGetID() != gRace.first || ++gSteps != gHoldAt) return;
  taskrace::HoldTheFirstWrite();
}

int FirstTask(uint32_t) {
  Copy(0);
  gFirstDone = true;
  return 0;
}

int SecondTask(uint32_t) {
  while (!gRace.paused && !gFirstDone) GiveUpCPU();
  Copy(1);
  gRace.secondDone = true;
  return 0;
}

class CopyTasks : public docstest::DocsTest {
 protected:
  void SetUp() override {
    DocsTest::SetUp();
    // The sessions are the administrator's, with every privilege: every copy is allowed.
    SetAccessSessionProc([](tAccessSession* session) {
      *session = tAccessSession{};
      session->present = true;
      session->admin = true;
    });
    saved_ = ObjServices();
    tObjServices services = saved_;
    services.privFlags = [] { return 0xFFFFFFFFu; };
    SetObjServices(services);
  }
  void TearDown() override {
    SetObjServices(saved_);
    SetAccessSessionProc(nullptr);
    taskrace::End();
    DocsTest::TearDown();
  }
  // Attaches `attached` (a message) to the open document.
  static void AttachDocument(tOCB* document, const tOLink& attached, tAttachment record) {
    record.SetU16(0, kObjMessage);
    attached.link.Encode(record.bytes + 98);
    int32_t number = document->ofr->Doc()->AttachCount();
    ASSERT_EQ(StuffAttach(document, &number, &record, kAttInsert), 0);
  }
  // The number of attachments of the folder's item at the index as the store reads its copy;
  // the copy's file is noted with the number expected, for the independent reader at the end.
  std::string AttachmentsAt(int32_t index, const std::string& expected) {
    tOLink link = made_.folder;
    tOCB* folder = nullptr;
    EXPECT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
    if (folder == nullptr) return "";
    tItemRec item;
    EXPECT_EQ(ReadNextItem(*folder->ofr, uint32_t(index), &item), 0);
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
    tOLink copy;
    MakeOLink(item.Link(), item.ObjType(), &copy);
    copies_.push_back(PathOf(copy));
    expected_.push_back(expected);
    tOCB* document = nullptr;
    EXPECT_EQ(ObjOpen(&copy, &document, fsRead, 0, 0), 0);
    if (document == nullptr) return "";
    const std::string count = std::to_string(document->ofr->Doc()->AttachCount());
    EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
    return count;
  }
  // Every copy noted, read by the independent reader in one run.
  void CheckCopiesWithTheReader() {
    FlushVolumes();
    const auto read = qvs_test::ReadDocumentFiles(copies_);
    ASSERT_EQ(read.size(), copies_.size());
    for (size_t i = 0; i < read.size(); ++i) {
      auto lines = read[i];
      EXPECT_EQ(lines.count("error"), 0u) << copies_[i] << ": " << lines["error"];
      EXPECT_EQ(lines["header.attachCount"], expected_[i]) << copies_[i];
    }
  }

  std::vector<std::string> copies_;
  std::vector<std::string> expected_;
  tObjServices saved_;
};

TEST_F(CopyTasks, EachTaskKeepsItsOwnChainOfAttachedDocuments) {
  // The tree's message with a file attached and a second message "Other": each lists the other
  // as an attached document (a copy of either leaves out the attachment that would copy the
  // copy's own source again).
  OpenMessage();
  message_->access = 0xFFFFFFFF;
  folder_ocb_->access = 0xFFFFFFFF;
  tOLink file;
  const docstest::Upload up = {"map.txt", "", docstest::Four("TEXT"), docstest::Four("ttxt"),
                               0, docstest::Pattern(3000, 3), docstest::Pattern(40, 9)};
  ASSERT_EQ(Attach(message_, up, 1000, &file), 0);
  tAttachment record;
  int32_t number = 0;
  ASSERT_EQ(StuffAttach(message_, &number, &record, kAttRead), 0);
  tOCB* parent = folder_ocb_;
  tOCB* other = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, PStr("Other").b, 0, &parent, &index, &other, nullptr, 0,
                       nullptr, nullptr, 0),
            0);
  other->access = 0xFFFFFFFF;
  const tOLink otherLink = other->ofr->link;
  ASSERT_NO_FATAL_FAILURE(AttachDocument(other, made_.message, record));
  ASSERT_NO_FATAL_FAILURE(AttachDocument(message_, otherLink, record));
  ASSERT_EQ(CloseObj(other, kCloseListNone), 0);
  CloseMessage();

  // The first task copies "Other" (and within it the message), the second the message (and
  // within it "Other").
  taskrace::gContainer = made_.folder;
  gSources[0] = otherLink;
  gSources[1] = made_.message;
  int held = 0;
  for (gHoldAt = 1; gHoldAt <= 40 && !HasFailure(); ++gHoldAt) {
    SCOPED_TRACE(gHoldAt);
    gNames[0] = "First" + std::to_string(gHoldAt);
    gNames[1] = "Second" + std::to_string(gHoldAt);
    gSteps = 0;
    gFirstDone = false;
    gRace = taskrace::Race{};
    ASSERT_NO_FATAL_FAILURE(taskrace::RunTwo(
        {FirstTask, "first", SecondTask, "second", HoldAtTheChosenStep}, &gRace.first));
    if (!gRace.paused) break;  // the first task's copy has no more steps
    ++held;
    EXPECT_EQ(gRace.results[0], 0);
    EXPECT_EQ(gRace.results[1], 0);
    // The copy of "Other" carries the copy of the message, the copy of the message its file and
    // the copy of "Other".
    EXPECT_EQ(AttachmentsAt(gAt[0], "1"), "1");
    EXPECT_EQ(AttachmentsAt(gAt[1], "2"), "2");
  }
  EXPECT_GT(held, 1);
  CheckCopiesWithTheReader();
}

}  // namespace
