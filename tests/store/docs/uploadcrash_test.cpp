// An upload into a folder as the upload request makes it (the file object created as an item,
// its file information set, then the data fork and the resource fork appended block by block),
// the process killed at each write step: the next start finds the folder readable, and either no
// item of the upload or one whose file object the independent reader takes, with forks that hold
// a beginning of the uploaded bytes; the finished upload holds them all.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "docstest.h"
#include "foldersnapshot.h"
#include "formats/container_reader.h"
#include "store/docs/additem.h"
#include "store/volumes/volumes.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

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
    if (error == 0) error = Send(&file, data_, 0, kPartDF, 1024);
    if (error == 0) error = Send(&file, rez_, 0, kPartRF, 1024);
    if (error != 0 && file != nullptr) (void)CloseObj(file, kCloseListNone);
    const int closed = CloseObj(folder, kCloseListNone);
    FlushVolumes();
    return error != 0 ? error : closed;
  }

  // The next start's view of the upload: -1 when the folder lists none, else 1 when it is
  // complete and 0 when it holds only a beginning of the bytes.
  int NextStart() {
    fidForgetForTests();
    EXPECT_EQ(fidInit(0), 0);
    tOLink link = made_.folder;
    tOCB* folder = nullptr;
    EXPECT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
    if (folder == nullptr) return -1;
    auto box = qvs_test::ReadContainerFile(folderPath_);
    EXPECT_EQ(box.count("error"), 0u) << box["error"];
    int found = -1;
    for (int i = 0; i < std::stoi(box["items.count"]); ++i) {
      const std::string at = "item[" + std::to_string(i) + "].";
      if (box[at + "name"] == "\"Upload\"" && (std::stoi(box[at + "flags"]) & 0x11) == 0) {
        EXPECT_EQ(found, -1) << "the upload is listed twice";
        found = i;
      }
    }
    std::string path;
    if (found >= 0) {
      tItemRec item;
      EXPECT_EQ(ReadItem(*folder->ofr, uint32_t(found), &item), 0);
      tOLink file;
      MakeOLink(item.Link(), kObjQVF, &file);
      path = PathOf(file);
      EXPECT_FALSE(path.empty()) << "the listed upload has no file";
    }
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
    if (found < 0 || path.empty()) return -1;
    auto read = qvs_test::ReadFileObjectFile(path);
    EXPECT_EQ(read.count("error"), 0u) << read["error"];
    const Bytes stored = docstest::FileBytes(path);
    bool whole = true;
    for (const auto& [fork, sent] : {std::pair{"data", &data_}, std::pair{"resource", &rez_}}) {
      const std::string at = std::string("fork.") + fork + ".";
      const size_t size = std::stoul(read[at + "size"]);
      const size_t offset = std::stoul(read[at + "offset"]);
      EXPECT_LE(size, sent->size()) << fork;
      if (size > sent->size() || offset + size > stored.size()) return 0;
      EXPECT_EQ(0, std::memcmp(stored.data() + offset, sent->data(), size))
          << "the " << fork << " fork holds other bytes than the upload's beginning";
      whole = whole && size == sent->size();
    }
    whole = whole && read["header.currentFork"] == "0";
    return whole ? 1 : 0;
  }

  const Bytes data_ = docstest::Pattern(2500, 3);
  const Bytes rez_ = docstest::Pattern(700, 9);
  std::string folderPath_;
  foldersnapshot::Snapshot base_;
};

TEST_F(UploadCrash, KillAtEachStepLeavesNoUploadOrABeginningOfIt) {
  std::map<int, int> seen;
  killsteps::KillAtEachWriteStep(
      [&] { RestartFrom(base_); }, [&] { return Upload(); },
      [&](bool finished) {
        const int state = NextStart();
        ++seen[state];
        if (finished) EXPECT_EQ(state, 1) << "the finished upload is not whole";
      },
      80);
  EXPECT_GT(seen[-1], 0) << "no kill came before the upload was listed";
}

}  // namespace
