// A folder item moved with its folder from a mailbox onto the desktop, the process killed at each
// write step: the next start (its folder-move recovery included) finds the item live in exactly
// one of the two containers, the folder on the disk in the folder of that container with its
// message readable, and no note left; once the move has finished it is on the desktop. A move
// whose record cannot move puts the folder back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "foldersnapshot.h"
#include "formats/container_reader.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/itemops/foldermove.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/scan/scan.h"
#include "storepo.h"
#include "storetree.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/killsteps.h"

namespace {

namespace fs = std::filesystem;

class FolderMoveCrash : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
    paths_["desktop"] = PathOf(tree_.desktop);
    paths_["mailbox"] = PathOf(tree_.mailbox);
    paths_["folder"] = PathOf(tree_.folder);
    const auto mailbox = qvs_test::ReadContainerFile(paths_["mailbox"]);
    ASSERT_EQ(mailbox.count("error"), 0u) << mailbox.at("error");
    number_ = LiveIndex(mailbox, "Trips");
    ASSERT_GE(number_, 0);
    base_.Take(folder_.path());
  }

  std::string PathOf(tOLink link) {
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    if (ocb == nullptr) return {};
    const std::string path = Native(ocb->ofr);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return path;
  }
  // The index of the live item of that name, or -1 (and a failure when there are two).
  static int LiveIndex(const std::map<std::string, std::string>& lines, const std::string& name) {
    int found = -1;
    const auto count = lines.find("items.count");
    if (count == lines.end()) return -1;
    for (int i = 0; i < std::stoi(count->second); ++i) {
      const std::string at = "item[" + std::to_string(i) + "].";
      if (lines.at(at + "name") != "\"" + name + "\"" ||
          (std::stoi(lines.at(at + "flags")) & 0x11) != 0)
        continue;
      EXPECT_EQ(found, -1) << name << " is live twice";
      found = i;
    }
    return found;
  }
  // The live "Trips" items of the container as the next start reads it (opened first, which
  // settles a change a crash cut short), checked by the independent reader.
  int LiveTrips(const std::string& path, tOLink link) {
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    if (ocb != nullptr) EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    const auto lines = qvs_test::ReadContainerFile(path);
    EXPECT_EQ(lines.count("error"), 0u) << path << ": " << lines.at("error");
    return LiveIndex(lines, "Trips") >= 0 ? 1 : 0;
  }
  // The folder's container file where the next start finds it (the folder moved or not).
  std::string TripsFile() {
    tOCB* ocb = nullptr;
    tOLink link = tree_.folder;
    if (ObjOpen(&link, &ocb, fsRead, 0, 0) != 0) return {};
    const std::string path = Native(ocb->ofr);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return path;
  }

  // The note's path when one lies in the post office, else "".
  std::string NotePath() const {
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path()))
      if (entry.path().filename() == kFolderMoveNoteName) return entry.path().string();
    return {};
  }

  int Move() {
    tOLink from = tree_.mailbox;
    tOLink to = tree_.desktop;
    tOCB* mailbox = nullptr;
    tOCB* desktop = nullptr;
    if (ObjOpen(&from, &mailbox, fsReadWrite, 0, 0) != 0) return 1;
    if (ObjOpen(&to, &desktop, fsReadWrite, 0, 0) != 0) return 1;
    mailbox->access = kAccessDeleteOwn;
    tItemRec item;
    int error = ReadItem(*mailbox->ofr, uint32_t(number_), &item);
    int32_t added = -1;
    if (error == 0) error = MoveFolderItem(mailbox, number_, desktop, &item, &added, nullptr);
    if (CloseObj(desktop, kCloseListNone) != 0 || CloseObj(mailbox, kCloseListNone) != 0)
      error = 1;
    FlushVolumes();
    return error;
  }

  // What the next start finds: the item in one place, the folder beside it, no note. 1 when the
  // item is on the desktop, 0 in the mailbox.
  int CheckNextStart() {
    fidForgetForTests();
    EXPECT_EQ(fidInit(0), 0);
    EXPECT_EQ(RecoverFolderMove(), 0);
    const int inMailbox = LiveTrips(paths_["mailbox"], tree_.mailbox);
    const int inDesktop = LiveTrips(paths_["desktop"], tree_.desktop);
    EXPECT_EQ(inMailbox + inDesktop, 1) << "the folder item is lost or in both";
    const fs::path trips = TripsFile();
    EXPECT_FALSE(trips.empty()) << "the folder's container cannot be opened";
    const fs::path holder = fs::path(paths_[inDesktop != 0 ? "desktop" : "mailbox"]).parent_path();
    EXPECT_EQ(trips.parent_path().parent_path(), holder)
        << "the folder does not lie in the folder of the container that lists it";
    if (!trips.empty()) {
      const auto lines = qvs_test::ReadContainerFile(trips.string());
      EXPECT_EQ(lines.count("error"), 0u) << lines.at("error");
      EXPECT_GE(LiveIndex(lines, "Ada"), 0) << "the folder's message is gone";
    }
    EXPECT_EQ(NotePath(), "") << "a note was left";
    return inDesktop;
  }

  storetree::Created tree_;
  std::map<std::string, std::string> paths_;
  int32_t number_ = -1;
  foldersnapshot::Snapshot base_;
};

TEST_F(FolderMoveCrash, KillAtEachStepLeavesTheFolderBesideItsItem) {
  int moved = 0, kept = 0;
  killsteps::KillAtEachWriteStep(
      [&] { RestartFrom(base_); }, [&] { return Move(); },
      [&](bool finished) {
        const int onDesktop = CheckNextStart();
        moved += onDesktop;
        kept += 1 - onDesktop;
        if (finished) EXPECT_EQ(onDesktop, 1);
      },
      80);
  EXPECT_GT(kept, 0) << "no kill came before the move";
  EXPECT_GT(moved, 1) << "no kill came after the folder moved";
}

TEST_F(FolderMoveCrash, TheFolderGoesBackWhenTheRecordCannotMove) {
  // Without the right to take the item out of the mailbox the record stays.
  tOLink from = tree_.mailbox;
  tOLink to = tree_.desktop;
  tOCB* mailbox = nullptr;
  tOCB* desktop = nullptr;
  ASSERT_EQ(ObjOpen(&from, &mailbox, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(ObjOpen(&to, &desktop, fsReadWrite, 0, 0), 0);
  mailbox->access = 0;
  tItemRec item;
  ASSERT_EQ(ReadItem(*mailbox->ofr, uint32_t(number_), &item), 0);
  int32_t added = -1;
  EXPECT_NE(MoveFolderItem(mailbox, number_, desktop, &item, &added, nullptr), 0);
  EXPECT_EQ(CloseObj(desktop, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(mailbox, kCloseListNone), 0);
  FlushVolumes();
  EXPECT_EQ(CheckNextStart(), 0);
  EXPECT_EQ(TripsFile(), paths_["folder"]);
}

TEST_F(FolderMoveCrash, ANoteThatIsNotWholeIsDropped) {
  // The server folder's native path.
  CFile* server = AllocFile();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(IByFolderID(server, VolIDtoVRef(gServerVRef), gServerDirID, nullptr), 0);
  char path[256] = "";
  ASSERT_EQ(server->GetPath(path, 256), 0);
  server->Dispose();
  std::string profile = folder_.path() + "/" + std::string(path).substr(3);
  for (char& c : profile) c = c == '\\' ? '/' : c;
  const std::string note = profile + "/" + kFolderMoveNoteName;
  for (const std::string& bytes : {std::string("QVFLDMV1"), std::string(68, 'x')}) {
    { std::ofstream(note, std::ios::binary) << bytes; }
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    EXPECT_EQ(RecoverFolderMove(), 0);
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(NotePath(), "");
    EXPECT_EQ(TripsFile(), paths_["folder"]);
  }
}

}  // namespace
