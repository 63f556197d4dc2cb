// A container copied with its settings, forms data and access list, the process killed at each
// step of its writes: the next start finds the target without the copy, or with a readable copy
// that holds either none of the source's forms data and access list or all of them; a finished
// copy holds them all and the settings. No container is ever damaged and no journal is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "docs/docstest.h"
#include "foldersnapshot.h"
#include "formats/container_reader.h"
#include "pstrings.h"
#include "store/area/vardata.h"
#include "store/copy/copyobj.h"
#include "store/io/objio.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "storepo.h"
#include "storetree.h"
#include "zqfile/killsteps.h"

namespace {

constexpr int32_t kEntries = 3;

class CopyCrash : public storepo::StorePOTest {
 protected:
  void Restore() { RestartFrom(base_); }
  // The tree, its folder with forms data, an access list of three entries and an expiry period.
  void Prepare() {
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
    tOLink link = made_.folder;
    tOCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    for (int32_t e = 0; e < kEntries; ++e) {
      uint8_t acl[16];
      for (int32_t i = 0; i < 16; ++i) acl[i] = uint8_t(e * 16 + i + 1);
      tVarData change;
      change.kind = kVarACL;
      change.offset = int32_t(VarDataOffset(*folder->ofr->Dir(), kVarACL)) + e * 16;
      change.delta = 16;
      change.length = 16;
      change.data = acl;
      ASSERT_EQ(AccommodateVarData(folder->ofr, change), 0);
    }
    // One form record in area 0: field 100, a 32-bit value.
    uint8_t forms[10] = {0, 100, 0, 6, 0, 14, 0, 0, 0x12, 0x34};
    tVarData room;
    room.kind = kVarFormsRoom;
    room.offset = 0;
    room.delta = int32_t(sizeof forms);
    room.length = int32_t(sizeof forms);
    room.data = forms;
    ASSERT_EQ(AccommodateVarData(folder->ofr, room), 0);
    folder->ofr->Dir()->SetU32(566, sizeof forms);
    folder->ofr->Dir()->SetU32(534, 86400u * 9);
    folder->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    FlushVolumes();
    base_.Take(folder_.path());
  }
  storetree::Created made_;
  foldersnapshot::Snapshot base_;
};

TEST_F(CopyCrash, KillAtEachStepOfAContainerCopy) {
  Prepare();
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        tOLink mailboxLink = made_.mailbox;
        tOCB* mailbox = nullptr;
        int error = ObjOpen(&mailboxLink, &mailbox, fsReadWrite, 0, 0);
        if (error != 0) return error;
        mailbox->access = 0xFFFFFFFF;
        tOLink folderLink = made_.folder;
        tOCB* folder = nullptr;
        error = ObjOpen(&folderLink, &folder, fsReadWrite, 0, 0);
        if (error != 0) return error;
        tItemRec item;
        item.SetObjType(kObjFolder);
        item.SetName(PStr("Trips copy").b);
        tOCB* copy = nullptr;
        error = CopyContainer(folder, mailbox, 0x0030, item, &copy);
        if (error == 0) error = CloseObj(copy, kCloseListNone);
        if (error == 0) error = CloseObj(folder, kCloseListNone);
        if (error == 0) error = CloseObj(mailbox, kCloseListNone);
        FlushVolumes();
        if (error != 0) std::fprintf(stderr, "copy: %d\n", error);
        return error;
      },
      [&](bool finished) {
        ++runs;
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        tOLink folderLink = made_.folder;
        tOCB* folder = nullptr;
        ASSERT_EQ(ObjOpen(&folderLink, &folder, fsRead, 0, 0), 0);
        const std::string folderFile = Native(folder->ofr);
        EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
        auto source = qvs_test::ReadContainerFile(folderFile);
        ASSERT_EQ(source["acl.count"], std::to_string(kEntries));
        ASSERT_EQ(source["forms.count"], "1");
        tOLink mailboxLink = made_.mailbox;
        tOCB* mailbox = nullptr;
        ASSERT_EQ(ObjOpen(&mailboxLink, &mailbox, fsRead, 0, 0), 0);
        const uint32_t count = mailbox->ofr->Dir()->FolderCount() + mailbox->ofr->Dir()->DocCount();
        const std::string mailboxFile = Native(mailbox->ofr);
        bool copied = false;
        for (uint32_t i = 0; i < count; ++i) {
          tItemRec item;
          ASSERT_EQ(ReadNextItem(*mailbox->ofr, i, &item), 0) << i;
          if (Text(item.Name()) != "Trips copy") continue;
          copied = true;
          tOLink link;
          MakeOLink(item.Link(), item.ObjType(), &link);
          tOCB* copy = nullptr;
          const int error = ObjOpen(&link, &copy, fsRead, 0, 0);
          // An item whose file the crash kept from the disk finds the copy missing, as for
          // any object created when the server stopped.
          ASSERT_TRUE(error == 0 || (error == 4105 && !finished)) << error;
          if (error != 0) continue;
          const std::string file = Native(copy->ofr);
          EXPECT_EQ(CloseObj(copy, kCloseListNone), 0);
          auto lines = qvs_test::ReadContainerFile(file);
          ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
          const std::string acl = lines["acl.count"];
          const int32_t entries = std::atoi(acl.c_str());
          // All of the access list and the forms data, or none of them.
          EXPECT_TRUE(entries == 0 || entries == kEntries) << acl;
          EXPECT_EQ(lines["forms.count"], entries == 0 ? "0" : source["forms.count"]);
          EXPECT_EQ(lines["header.area0Size"], entries == 0 ? "0" : source["header.area0Size"]);
          {
            for (int32_t e = 0; e < entries; ++e) {
              for (const char* field : {".cid", ".rights", ".group", ".flags"}) {
                const std::string key = "acl[" + std::to_string(e) + "]" + field;
                EXPECT_EQ(lines[key], source[key]) << key;
              }
            }
          }
          if (finished) {
            EXPECT_EQ(acl, std::to_string(kEntries));
            EXPECT_EQ(lines["header.expiryPeriod"], std::to_string(86400u * 9));
          }
        }
        EXPECT_EQ(CloseObj(mailbox, kCloseListNone), 0);
        auto lines = qvs_test::ReadContainerFile(mailboxFile);
        EXPECT_EQ(lines.count("error"), 0u) << lines["error"];
        if (finished) {
          EXPECT_TRUE(copied);
        }
        EXPECT_FALSE(foldersnapshot::JournalLeft(folder_.path()));
      },
      300);
  EXPECT_GT(runs, 3);
}

}  // namespace

namespace {

// A stored message with an attachment copied as an item, the process killed at each step: the
// next start finds the folder without the copy or with a copy that reads whole, its attachment
// a file of its own; the source is never touched.
class DocumentCopyCrash : public docstest::DocsTest {
 protected:
  void Restore() { RestartFrom(base_); }
  void Prepare() {
    OpenMessage();
    const docstest::Upload up = {"plan.txt", "", docstest::Four("TEXT"), docstest::Four("ttxt"),
                                 0, docstest::Pattern(2500, 5), {}};
    ASSERT_EQ(Attach(message_, up, 1000, &attachment_), 0);
    sourcePath_ = Native(message_->ofr);
    CloseMessage();
    FlushVolumes();
    sourceBytes_ = docstest::FileBytes(sourcePath_);
    base_.Take(folder_.path());
  }
  tOLink attachment_;
  std::string sourcePath_;
  docstest::Bytes sourceBytes_;
  foldersnapshot::Snapshot base_;
};

TEST_F(DocumentCopyCrash, KillAtEachStepOfADocumentCopy) {
  Prepare();
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        tOLink folderLink = made_.folder;
        tOCB* folder = nullptr;
        int error = ObjOpen(&folderLink, &folder, fsReadWrite, 0, 0);
        if (error != 0) return error;
        folder->access = 0xFFFFFFFF;
        tItemRec item;
        item.SetObjType(kObjMessage);
        item.SetName(PStr("Copied").b);
        int32_t index = -1;
        error = CopyDocument(made_.message, folder, &item, &index);
        if (error == 0) error = CloseObj(folder, kCloseListNone);
        FlushVolumes();
        if (error != 0) std::fprintf(stderr, "copy: %d\n", error);
        return error;
      },
      [&](bool finished) {
        ++runs;
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        tOLink folderLink = made_.folder;
        tOCB* folder = nullptr;
        ASSERT_EQ(ObjOpen(&folderLink, &folder, fsRead, 0, 0), 0);
        const std::string folderFile = Native(folder->ofr);
        int32_t count = 0;
        ASSERT_EQ(ItemCount(folder->ofr, &count), 0);
        int32_t copies = 0;
        for (int32_t i = 1; i < count; ++i) {
          tItemRec item;
          ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(i), &item), 0);
          if ((item.Flags() & (kItemRemoved | kItemDeleted)) != 0) continue;
          tOLink link;
          MakeOLink(item.Link(), item.ObjType(), &link);
          tOCB* copy = nullptr;
          const int error = ObjOpen(&link, &copy, fsRead, 0, 0);
          ASSERT_TRUE(error == 0 || (error == 4105 && !finished)) << error;
          if (error != 0) continue;
          ++copies;
          const std::string file = Native(copy->ofr);
          EXPECT_EQ(CloseObj(copy, kCloseListNone), 0);
          auto lines = qvs_test::ReadDocumentFile(file);
          ASSERT_EQ(lines.count("error"), 0u) << lines["error"];
          if (finished) {
            EXPECT_EQ(lines["header.attachCount"], "1");
            EXPECT_EQ(lines["body"], "\"" + std::string(storetree::kBody) + "\"");
          }
        }
        EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
        auto lines = qvs_test::ReadContainerFile(folderFile);
        EXPECT_EQ(lines.count("error"), 0u) << lines["error"];
        if (finished) EXPECT_EQ(copies, 1);
        // The source is never written.
        EXPECT_EQ(docstest::FileBytes(sourcePath_), sourceBytes_);
        EXPECT_FALSE(foldersnapshot::JournalLeft(folder_.path()));
      },
      300);
  EXPECT_GT(runs, 3);
}

}  // namespace
