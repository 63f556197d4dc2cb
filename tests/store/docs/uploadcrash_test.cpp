// An upload into a folder as the upload request makes it (the file object created as an item,
// its file information set, then the data fork and the resource fork appended block by block),
// the process killed at each write step: the next start finds the folder readable, and either no
// item of the upload or one whose file object the independent reader takes, with forks that hold
// a beginning of the uploaded bytes; the finished upload holds them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "docstest.h"
#include "foldersnapshot.h"
#include "formats/container_reader.h"
#include "store/docs/additem.h"
#include "store/object/objservices.h"
#include "store/volumes/volumes.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

namespace fs = std::filesystem;
using docstest::Bytes;

constexpr int32_t kUploadCreateFlags = 0x80;

class UploadCrash : public docstest::DocsTest {
 protected:
  void SetUp() override {
    DocsTest::SetUp();
    folderPath_ = PathOf(made_.folder);
    ASSERT_FALSE(folderPath_.empty());
    base_.Take(folder_.path());
  }

  int Upload() {
    tOLink link = made_.folder;
    tOCB* folder = nullptr;
    int error = ObjOpen(&link, &folder, fsReadWrite, 0, 0);
    if (error != 0) return error;
    tOCB* parent = folder;
    tOCB* file = nullptr;
    int32_t index = -1;
    error = ItemCreate(kObjQVF, PStr("Upload").b, 0, &parent, &index, &file, nullptr, 0, nullptr,
                       nullptr, kUploadCreateFlags);
    if (error == 0) {
      tMacFileInfo info;
      info.type = docstest::Four("TEXT");
      info.creator = docstest::Four("ttxt");
      std::memcpy(info.name, PStr("Upload").b, 7);
      info.created = 3000000000u;
      error = SetFDInfo(file->ofr, info);
    }
    if (error == 0) error = gathered_ ? SendGathered(&file, data_, kPartDF) : Send(&file, data_, 0, kPartDF, 1024);
    if (error == 0) error = gathered_ ? SendGathered(&file, rez_, kPartRF) : Send(&file, rez_, 0, kPartRF, 1024);
    if (error != 0 && file != nullptr) (void)CloseObj(file, kCloseListNone);
    const int closed = CloseObj(folder, kCloseListNone);
    FlushVolumes();
    return error != 0 ? error : closed;
  }

  // The fork in blocks of 256 bytes as a session's passes take them: three blocks held, then
  // written together at the end of the pass.
  static int SendGathered(tOCB** file, const Bytes& bytes, int16_t fork) {
    constexpr size_t kBlock = 256;
    int16_t objID = 0;
    for (size_t at = 0, block = 1; *file != nullptr && at < bytes.size(); at += kBlock, ++block) {
      const size_t n = std::min(kBlock, bytes.size() - at);
      const bool last = at + n == bytes.size();
      if (const int error = InsertFileGathered(bytes.data() + at, int32_t(n), last ? 1 : 0, fork,
                                               file, kCloseListNone))
        return error;
      if (block % 3 == 0) {
        if (const int error = FlushGatheredUpload(&objID)) return error;
      }
    }
    return FlushGatheredUpload(&objID);
  }

  // The next start: the folder opened (which settles a change a crash cut short), its live
  // "Upload" item found by the store, and the folder and the item's file kept for the oracle.
  void NextStart(bool finished) {
    fidForgetForTests();
    EXPECT_EQ(fidInit(0), 0);
    tOLink link = made_.folder;
    tOCB* folder = nullptr;
    EXPECT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
    if (folder == nullptr) return;
    int32_t count = 0;
    EXPECT_EQ(ItemCount(folder->ofr, &count), 0);
    std::string file;
    int live = 0;
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      if (ReadItem(*folder->ofr, uint32_t(i), &item) != 0 || (item.Flags() & 0x11) != 0 ||
          Text(item.Name()) != "Upload")
        continue;
      ++live;
      tOLink upload;
      MakeOLink(item.Link(), kObjQVF, &upload);
      file = PathOf(upload);
      EXPECT_FALSE(file.empty()) << "the listed upload has no file";
    }
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
    EXPECT_LE(live, 1) << "the upload is listed twice";
    const std::string kept = runs_ + "/" + std::to_string(runs_kept_.size());
    fs::create_directories(kept);
    std::error_code ignored;
    fs::copy_file(folderPath_, kept + "/folder", ignored);
    if (!file.empty()) fs::copy_file(file, kept + "/file", ignored);
    runs_kept_.push_back({live == 1 && !file.empty(), finished});
  }

  // Every kept run as the independent readers read it: the folder readable and listing the
  // upload as the store found it; the upload's file object readable, its forks a beginning of
  // the bytes sent, whole once the upload finished. -1 no upload, 0 a beginning, 1 whole, per run.
  std::vector<int> Oracle() {
    std::vector<std::string> folders, files;
    for (size_t run = 0; run < runs_kept_.size(); ++run) {
      const std::string kept = runs_ + "/" + std::to_string(run);
      folders.push_back(kept + "/folder");
      if (runs_kept_[run].listed) files.push_back(kept + "/file");
    }
    const auto boxes = qvs_test::ReadContainerFiles(folders);
    const auto objects = qvs_test::ReadFileObjectFiles(files);
    std::vector<int> states;
    size_t next = 0;
    for (size_t run = 0; run < runs_kept_.size(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      auto box = boxes[run];
      EXPECT_EQ(box.count("error"), 0u) << box["error"];
      int listed = 0;
      for (int i = 0; box.count("items.count") != 0 && i < std::stoi(box["items.count"]); ++i) {
        const std::string at = "item[" + std::to_string(i) + "].";
        listed += box[at + "name"] == "\"Upload\"" && (std::stoi(box[at + "flags"]) & 0x11) == 0;
      }
      EXPECT_EQ(listed, runs_kept_[run].listed ? 1 : 0);
      if (!runs_kept_[run].listed) {
        EXPECT_FALSE(runs_kept_[run].finished) << "the finished upload is not listed";
        states.push_back(-1);
        continue;
      }
      auto read = objects[next++];
      EXPECT_EQ(read.count("error"), 0u) << read["error"];
      const Bytes stored = docstest::FileBytes(runs_ + "/" + std::to_string(run) + "/file");
      bool whole = read.count("error") == 0;
      for (const auto& [fork, sent] : {std::pair{"data", &data_}, std::pair{"resource", &rez_}}) {
        const std::string at = std::string("fork.") + fork + ".";
        if (read.count(at + "size") == 0) break;
        const size_t size = std::stoul(read[at + "size"]);
        const size_t offset = std::stoul(read[at + "offset"]);
        EXPECT_LE(size, sent->size()) << fork;
        if (size > sent->size() || offset + size > stored.size()) {
          whole = false;
          continue;
        }
        EXPECT_EQ(0, std::memcmp(stored.data() + offset, sent->data(), size))
            << "the " << fork << " fork holds other bytes than the upload's beginning";
        whole = whole && size == sent->size();
      }
      whole = whole && read["header.currentFork"] == "0";
      if (runs_kept_[run].finished) EXPECT_TRUE(whole) << "the finished upload is not whole";
      states.push_back(whole ? 1 : 0);
    }
    return states;
  }
  // The upload killed at each write step, each next start checked: how many runs the oracle
  // found in each state.
  std::map<int, int> KillAtEachStep() {
    killsteps::KillAtEachWriteStep(
        [&] { RestartFrom(base_); }, [&] { return Upload(); },
        [&](bool finished) { NextStart(finished); }, 80);
    std::map<int, int> seen;
    for (const int state : Oracle()) ++seen[state];
    return seen;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(runs_, ignored);
    DocsTest::TearDown();
  }

  struct Kept {
    bool listed;
    bool finished;
  };
  const Bytes data_ = docstest::Pattern(2500, 3);
  const Bytes rez_ = docstest::Pattern(700, 9);
  std::string folderPath_;
  foldersnapshot::Snapshot base_;
  std::string runs_ = folder_.path() + ".runs";
  std::vector<Kept> runs_kept_;
  bool gathered_ = false;
};

TEST_F(UploadCrash, KillAtEachStepLeavesNoUploadOrABeginningOfIt) {
  const std::map<int, int> seen = KillAtEachStep();
  EXPECT_GT(seen.count(-1), 0u) << "no kill came before the upload was listed";
  EXPECT_GT(seen.count(0), 0u) << "no kill came inside the upload";
}

}  // namespace

namespace {

// The same with the blocks gathered as a session takes them, a pass at a time.
TEST_F(UploadCrash, KillAtEachStepOfAGatheredUploadLeavesNoUploadOrABeginningOfIt) {
  gathered_ = true;
  const std::map<int, int> seen = KillAtEachStep();
  EXPECT_GT(seen.count(-1), 0u) << "no kill came before the upload was listed";
  EXPECT_GT(seen.count(0), 0u) << "no kill came inside the upload";
  EXPECT_GT(seen.count(1), 0u) << "no run finished the upload";
}

}  // namespace
