// A child process is killed at each write step of AddItem, of attachment edits saved with their
// message (StuffAttach, then the close) and of AppendHistRec, in memory and at the end of the
// file; the next start reads the old or the new state, never a mixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "docstest.h"
#include "formats/container_reader.h"
#include "foldersnapshot.h"
#include "postoffice/dir/odclient.h"
#include "store/docs/additem.h"
#include "store/record/newids.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

using docstest::DocsTest;

// Runs a store change repeatedly from one snapshot, cut at successive write steps, and checks what
// a restart makes of the files. SetUp takes the snapshot once the tree exists and notes the native
// paths of the message and the folder, because the checks read those files with a separate reader,
// not through the store. In the kill tests NextStart must run before that reader, since its opens
// settle a half-made change. The last test damages the message file by hand instead and lets an
// append deal with it.
class DocsCrashTest : public DocsTest {
 protected:
  void SetUp() override {
    DocsTest::SetUp();
    base_.Take(folder_.path());
    tOLink link = made_.message;
    tOCB* message = nullptr;
    ASSERT_EQ(ObjOpen(&link, &message, fsRead, 0, 0), 0);
    messagePath_ = Native(message->ofr);
    ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
    link = made_.folder;
    tOCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
    folderPath_ = Native(folder->ofr);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  }
  // The store as the server left it before the change.
  void Restore() { RestartFrom(base_); }
  // The next start: the registry again, and an open of the message and the folder (which
  // undoes a change a crash cut short).
  void NextStart() {
    // Drops what this process still holds in memory, so that fidInit starts as it would in a new
    // process.
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    for (tOLink link : {made_.message, made_.folder}) {
      tOCB* ocb = nullptr;
      ASSERT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
      ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
    }
  }
  std::map<std::string, std::string> Message() {
    auto doc = qvs_test::ReadDocumentFile(messagePath_);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void; on a read
    // error the caller still gets the map.
    EXPECT_EQ(doc.count("error"), 0u) << doc["error"];
    return doc;
  }
  foldersnapshot::Snapshot base_;
  std::string messagePath_;
  std::string folderPath_;
};

TEST_F(DocsCrashTest, AddItemLeavesTheOldOrTheNewContainer) {
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        return storepo::ChangeObject(made_.folder, [](tOCB* folder) {
          tItemRec item;
          item.SetObjType(kObjMessage);
          item.SetName(PStr("Added").b);
          int32_t number = -1;
          return AddItem(folder, &number, &item, 1);
        });
      },
      [&](bool finished) {
        ++runs;
        NextStart();
        auto box = qvs_test::ReadContainerFile(folderPath_);
        ASSERT_EQ(box.count("error"), 0u) << box["error"];
        const std::string count = box["items.count"];
        // The tree starts with one item. A killed run may show 2 as well, since the kill can come
        // after the change is already complete.
        EXPECT_TRUE(finished ? count == "2" : count == "1" || count == "2") << count;
        if (count == "2") {
          EXPECT_EQ(box["item[1].name"], "\"Added\"");
        }
      });
  // Without a lower bound the test could pass with hardly any cut tried.
  EXPECT_GE(runs, 2);
}

TEST_F(DocsCrashTest, AttachmentEditSavedWithItsMessage) {
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        OpenMessage();
        tMacFileInfo info;
        // The literal is split because "\x05c" would be read as one longer hex escape; the 6 bytes
        // are the length byte and five letters.
        std::memcpy(info.name, "\x05" "chart", 6);
        info.dataSize = 5000;
        tAttachment record;
        int error = MakeAttachRec(&record, info, message_, 0, PStr("Tide chart").b);
        int32_t index = 0;
        if (error == 0) error = StuffAttach(message_, &index, &record, kAttInsert);
        const tClientRec* none = nullptr;
        if (error == 0) error = AppendHistRec(message_, 12, none, 3000000000u, 1);
        // Runs even after an error, so that both objects are closed; the message goes before the
        // folder it is linked under.
        const int closed = CloseObj(message_, kCloseListNone);
        // TearDown closes whatever is not null, so a pointer left here would be closed twice.
        message_ = nullptr;
        (void)CloseObj(folder_ocb_, kCloseListNone);
        folder_ocb_ = nullptr;
        FlushVolumes();
        return error != 0 ? error : closed;
      },
      [&](bool finished) {
        ++runs;
        NextStart();
        auto doc = Message();
        // The three fields must agree: attachCount 1 with history.count 0 fits neither old nor now
        // and fails.
        const bool old = doc["header.attachCount"] == "0" && doc["history.count"] == "0" &&
                         doc["header.attachFilesSize"] == "0";
        const bool now = doc["header.attachCount"] == "1" && doc["history.count"] == "1" &&
                         doc["attachment[0].displayName"] == "\"Tide chart\"" &&
                         doc["header.attachFilesSize"] == "5";
        EXPECT_TRUE(finished ? now : old || now);
        EXPECT_EQ(doc["body"], "\"" + std::string(storetree::kBody) + "\"");
      });
  EXPECT_GE(runs, 3);
}

TEST_F(DocsCrashTest, HistoryAppendedToTheFile) {
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        return storepo::ChangeObject(made_.message, [](tOCB* message) {
          const tClientRec* none = nullptr;
          int error = AppendHistRec(message, 7, none, 3000000000u, 2);
          // A second, separate append, so a kill between the two leaves one whole record, which
          // the check accepts as appended "1".
          if (error == 0) error = AppendHistRec(message, 8, none, 3000000001u, 2);
          return error;
        });
      },
      [&](bool finished) {
        ++runs;
        NextStart();
        auto doc = Message();
        const std::string appended = doc["history.appended"];
        // Records added at the end of the file are counted under history.appended; this count
        // stays 0, unlike in the attachment test.
        EXPECT_EQ(doc["history.count"], "0");
        EXPECT_TRUE(finished ? appended == "2" : appended == "0" || appended == "1" || appended == "2");
        // A lone record must be the first one, action 7; finding 8 alone would mean the order was
        // lost.
        if (appended != "0") {
          EXPECT_EQ(doc["history[0].action"], "7");
        }
        if (appended == "2") {
          EXPECT_EQ(doc["history[1].action"], "8");
        }
      });
  EXPECT_GE(runs, 2);
}

// A record cut short by a crash is written over by the next append, so that both records that
// follow it are counted.
TEST_F(DocsCrashTest, AppendWritesOverARecordCutShort) {
  {
    // The inner scope closes the stream, so the 9 bytes (two binary, seven letters) are in the
    // file before ObjOpen reads it.
    std::ofstream out(messagePath_, std::ios::binary | std::ios::app);
    out.write("\x07\x04partial", 9);
  }
  tOLink link = made_.message;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&link, &message, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(AppendHistRec(message, 7, nullptr, 3000000000u, 2), 0);
  ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
  auto doc = Message();
  EXPECT_EQ(doc["history.appended"], "1");
  // The 2 is the last argument of the append above, which shows that the new record was read and
  // not the fragment.
  EXPECT_EQ(doc["history[0].clientKind"], "2");
}

}  // namespace
