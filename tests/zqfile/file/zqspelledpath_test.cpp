// The short road of opens and searches: a path whose names are all on disk as spelled, with no
// link on the way, is opened or found in one call; anything else takes the name-by-name walk.
// Both roads give the same answers: a folder renamed or removed, a name whose case changed and a
// link leading out between two calls are seen at the second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "task/zqworker.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

class ZQSpelledPathTest : public filetest::FileTest {
 protected:
  // S: is the folder "served" of the scratch folder; "outside" lies beside it.
  void SetUp() override {
    FileTest::SetUp();
    fs::create_directories(Served("Box/Sub"));
    fs::create_directories(folder_.File("outside"));
    Write("Box/Sub/Msg.dat", "inside");
    folder_.Write("outside/Msg.dat", "outside");
    Ini("", "S=" + Served("") + "\r\n");
  }
  std::string Served(const std::string& name) { return folder_.File("served/" + name); }
  void Write(const std::string& name, const std::string& text) {
    folder_.Write("served/" + name, text);
  }
  static std::string S(const std::string& name) { return "S:\\" + name; }

  // What an open of path reads ("!<error>" when it fails), by the plain call or the cached one
  // (which may answer kNativeErrNotCached: then the plain call's answer is taken, as the
  // dispatcher does).
  static std::string Read(const std::string& path, bool cached) {
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    int32_t error = kNativeErrNotCached;
    if (cached) error = ZQNativeOpenFileCached(path.c_str(), kNativeAccessRead, 3, 0, &handle);
    if (error == kNativeErrNotCached) {
      error = ZQNativeOpenFile(path.c_str(), kNativeAccessRead, 3, 0, &handle);
    }
    if (error != 0) return "!" + std::to_string(error);
    char text[32] = {};
    uint32_t done = 0;
    const int64_t at = 0;
    EXPECT_EQ(ZQNativeReadFile(handle, text, sizeof text - 1, &at, &done), 0);
    EXPECT_EQ(ZQNativeCloseFile(handle), 0);
    return std::string(text, done);
  }

  // The name a search of one name finds ("!<error>" when it fails), by either call.
  static std::string Find(const std::string& path, bool cached) {
    tZQNativeHandle find = kZQInvalidNativeHandle;
    tZQNativeFindData entry;
    int32_t error = kNativeErrNotCached;
    if (cached) error = ZQNativeFindFirstCached(path.c_str(), 0, &find, &entry);
    if (error == kNativeErrNotCached) error = ZQNativeFindFirst(path.c_str(), 0, &find, &entry);
    if (error != 0) return "!" + std::to_string(error);
    EXPECT_EQ(ZQNativeFindClose(find), 0);
    return std::string(entry.name) + ((entry.attributes & kNativeAttrDirectory) ? "/" : "") +
           ":" + std::to_string(entry.size);
  }

  // Every change is made twice over the same calls, so that the names sit in the system's cache.
  void Expect(const std::string& path, const std::string& read, const std::string& found) {
    for (const bool cached : {false, true, true}) {
      SCOPED_TRACE(path + (cached ? " cached" : " plain"));
      EXPECT_EQ(Read(path, cached), read);
      EXPECT_EQ(Find(path, cached), found);
    }
  }
};

const std::string kMissing = "!" + std::to_string(ENOENT);
const std::string kRefused = "!" + std::to_string(EACCES);

TEST_F(ZQSpelledPathTest, ChangesBetweenTwoCallsAreSeenAtTheSecond) {
  const std::string path = S("Box\\Sub\\Msg.dat");
  Expect(path, "inside", "Msg.dat:6");
  Expect(S("box\\SUB\\msg.DAT"), "inside", "Msg.dat:6");  // the walk, ignoring case

  // The name's case changed: the spelling of the path is now found by the walk only.
  fs::rename(Served("Box/Sub/Msg.dat"), Served("Box/Sub/MSG.dat"));
  Expect(path, "inside", "MSG.dat:6");
  fs::rename(Served("Box/Sub/MSG.dat"), Served("Box/Sub/Msg.dat"));
  Expect(path, "inside", "Msg.dat:6");

  // A folder on the way renamed, then back in another case, then removed.
  fs::rename(Served("Box"), Served("Box2"));
  Expect(path, kMissing, kMissing);
  Expect(S("Box2\\Sub\\Msg.dat"), "inside", "Msg.dat:6");
  fs::rename(Served("Box2"), Served("BOX"));
  Expect(path, "inside", "Msg.dat:6");
  fs::remove_all(Served("BOX/Sub"));
  Expect(path, kMissing, kMissing);

  // Made again, with other contents: the new file is read.
  fs::create_directories(Served("Box/Sub"));
  fs::remove(Served("BOX"));
  Write("Box/Sub/Msg.dat", "again!!");
  Expect(path, "again!!", "Msg.dat:7");
}

TEST_F(ZQSpelledPathTest, ALinkSwappedInBetweenTwoCallsIsRefusedAtTheSecond) {
  const std::string path = S("Box\\Sub\\Msg.dat");
  Expect(path, "inside", "Msg.dat:6");
  // The folder on the way, then the file itself, made links leading out of the drive's folder.
  fs::rename(Served("Box/Sub"), Served("Box/Sub.old"));
  fs::create_symlink(folder_.File("outside"), Served("Box/Sub"));
  Expect(path, kRefused, kRefused);
  fs::remove(Served("Box/Sub"));
  fs::rename(Served("Box/Sub.old"), Served("Box/Sub"));
  Expect(path, "inside", "Msg.dat:6");
  fs::rename(Served("Box/Sub/Msg.dat"), Served("Box/Sub/Msg.old"));
  fs::create_symlink(folder_.File("outside/Msg.dat"), Served("Box/Sub/Msg.dat"));
  Expect(path, kRefused, kRefused);
  // A link that stays inside is followed, as before.
  fs::remove(Served("Box/Sub/Msg.dat"));
  fs::create_symlink(Served("Box/Sub/Msg.old"), Served("Box/Sub/Msg.dat"));
  Expect(path, "inside", "Msg.dat:6");
}

// The cached forms answer only when they could wait for no disk, and then as the plain calls.
TEST_F(ZQSpelledPathTest, TheCachedFormsLeaveWhatTheyCannotTellToThePlainCalls) {
  // Their names are now in the system's cache, the missing one as missing.
  ASSERT_EQ(Read(S("Box\\Sub\\Msg.dat"), false), "inside");
  ASSERT_EQ(Read(S("Box\\Sub\\Missing.dat"), false), kMissing);
  fs::create_symlink(Served("Box/Sub"), Served("Box/Inner"));
  struct Row {
    const char* path;
    bool answered;
  } const rows[] = {{"S:\\Box\\Sub\\Msg.dat", true},      {"S:\\Box\\Sub\\Missing.dat", true},
                    {"S:\\Box\\Inner\\Msg.dat", false},   {"S:\\Box\\Sub\\*.dat", false},
                    {"S:\\Box\\Sub\\Msg.dat:AFP_Resource", false},
                    {"S:\\Box\\..\\Box\\Sub\\Msg.dat", false}, {"Q:\\Box", false},
                    {"Box\\Sub\\Msg.dat", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    const int32_t opened = ZQNativeOpenFileCached(row.path, kNativeAccessRead, 3, 0, &handle);
    EXPECT_EQ(opened != kNativeErrNotCached, row.answered);
    if (opened == 0) ZQNativeCloseFile(handle);
    if (opened == kNativeErrNotCached) EXPECT_EQ(handle, kZQInvalidNativeHandle);
    tZQNativeHandle find = kZQInvalidNativeHandle;
    tZQNativeFindData entry;
    const int32_t found = ZQNativeFindFirstCached(row.path, 0, &find, &entry);
    EXPECT_EQ(found != kNativeErrNotCached, row.answered);
    if (found == 0) ZQNativeFindClose(find);
  }
}

// An open or a search of one name made ahead in its cached form is one command of the layer, with
// the handle and entry of the plain call.
TEST_F(ZQSpelledPathTest, ADispatchedOpenMadeAheadIsCountedOnce) {
  ASSERT_EQ(Read(S("Box\\Sub\\Msg.dat"), false), "inside");
  const std::string path = S("Box\\Sub\\Msg.dat");
  for (const uint32_t command : {uint32_t(fswOpen), uint32_t(fswFindFirst)}) {
    SCOPED_TRACE(command);
    const uint32_t before = WorkerStat[command].count;
    tZQNativeFindData data;
    tZQWorkerReq request;
    oswInitReq(&request);
    request.command = command;
    request.params[0] = command == fswOpen ? kNativeAccessRead : 0;
    request.params[1] = 3;
    request.params[4] = reinterpret_cast<uintptr_t>(path.c_str());
    request.params[5] = reinterpret_cast<uintptr_t>(&data);
    ASSERT_EQ(ZQFileDispatch(&request, 1), 0u);
    EXPECT_EQ(WorkerStat[command].count, before + 1);
    if (command == fswOpen) {
      const tZQNativeHandle handle = tZQNativeHandle(request.handle);
      char text[8] = {};
      uint32_t done = 0;
      const int64_t at = 0;
      EXPECT_EQ(ZQNativeReadFile(handle, text, 6, &at, &done), 0);
      EXPECT_STREQ(text, "inside");
      EXPECT_EQ(ZQNativeCloseFile(handle), 0);
    } else {
      EXPECT_STREQ(data.name, "Msg.dat");
      EXPECT_EQ(ZQNativeFindClose(tZQNativeHandle(request.params[6])), 0);
    }
  }
}

}  // namespace
