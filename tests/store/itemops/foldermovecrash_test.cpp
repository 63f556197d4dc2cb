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
#include <utility>
#include <vector>

#include "foldersnapshot.h"
#include "formats/container_reader.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/itemops/foldermove.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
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
  // The live items of that name in the container as the next start reads it (opened first,
  // which settles a change a crash cut short), by the store's own reader.
  static int StoreLive(tOLink link, const std::string& name) {
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    if (ocb == nullptr) return -1;
    int32_t count = 0;
    EXPECT_EQ(ItemCount(ocb->ofr, &count), 0);
    int live = 0;
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      if (ReadItem(*ocb->ofr, uint32_t(i), &item) != 0) continue;
      live += (item.Flags() & 0x11) == 0 && Text(item.Name()) == name;
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return live;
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
  // item is on the desktop, 0 in the mailbox. The three containers are kept for the independent
  // reader (Oracle).
  int CheckNextStart() {
    fidForgetForTests();
    EXPECT_EQ(fidInit(0), 0);
    EXPECT_EQ(RecoverFolderMove(), 0);
    const int inMailbox = StoreLive(tree_.mailbox, "Trips");
    const int inDesktop = StoreLive(tree_.desktop, "Trips");
    EXPECT_EQ(inMailbox + inDesktop, 1) << "the folder item is lost or in both";
    const fs::path trips = TripsFile();
    EXPECT_FALSE(trips.empty()) << "the folder's container cannot be opened";
    const fs::path holder = fs::path(paths_[inDesktop != 0 ? "desktop" : "mailbox"]).parent_path();
    EXPECT_EQ(trips.parent_path().parent_path(), holder)
        << "the folder does not lie in the folder of the container that lists it";
    EXPECT_EQ(NotePath(), "") << "a note was left";
    const std::string kept = runs_ + "/" + std::to_string(kept_.size());
    fs::create_directories(kept);
    for (const auto& [name, path] : {std::pair{"mailbox", paths_["mailbox"]},
                                     std::pair{"desktop", paths_["desktop"]},
                                     std::pair{"trips", trips.string()}}) {
      std::error_code ignored;
      fs::copy_file(path, kept + "/" + name, ignored);
    }
    kept_.push_back(inDesktop);
    return inDesktop;
  }
  // The kept containers of every run as the independent reader reads them: the item live in
  // exactly the container the store found it in, the folder's message live.
  void Oracle() {
    std::vector<std::string> paths;
    for (size_t run = 0; run < kept_.size(); ++run)
      for (const char* name : {"mailbox", "desktop", "trips"})
        paths.push_back(runs_ + "/" + std::to_string(run) + "/" + name);
    const auto read = qvs_test::ReadContainerFiles(paths);
    for (size_t run = 0; run < kept_.size(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const auto& mailbox = read[run * 3];
      const auto& desktop = read[run * 3 + 1];
      const auto& trips = read[run * 3 + 2];
      for (const auto* lines : {&mailbox, &desktop, &trips})
        EXPECT_EQ(lines->count("error"), 0u) << lines->at("error");
      EXPECT_EQ(LiveIndex(mailbox, "Trips") >= 0, kept_[run] == 0);
      EXPECT_EQ(LiveIndex(desktop, "Trips") >= 0, kept_[run] == 1);
      EXPECT_GE(LiveIndex(trips, "Ada"), 0) << "the folder's message is gone";
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(runs_, ignored);
    StorePOTest::TearDown();
  }

  storetree::Created tree_;
  std::map<std::string, std::string> paths_;
  int32_t number_ = -1;
  foldersnapshot::Snapshot base_;
  std::string runs_ = folder_.path() + ".runs";
  std::vector<int> kept_;  // per run: 1 when the item was on the desktop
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
  Oracle();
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
  Oracle();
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
