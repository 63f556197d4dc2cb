// Reads asked only of memory the system holds (ZQNativeReadFileCached) are answered from the bytes
// read around an earlier one while nothing can have changed them: these tests change the bytes
// in every way the window must see and compare every answer with the file's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativewrite.h"
#include "filetest.h"

namespace {

using filetest::WaitForTheNextTick;

class ZQReadWindowTest : public filetest::FileTest {
 protected:
  // A file of size bytes, each byte told from its neighbours.
  static std::string Pattern(size_t size, int seed = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251 + seed) & 0xFF);
    return bytes;
  }

  tZQNativeHandle Open(const std::string& name, uint32_t access = kNativeAccessRead) {
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    EXPECT_EQ(ZQNativeOpenFile(T(name).c_str(), access, kNativeShareRead | kNativeShareWrite, 0,
                               &handle),
              0);
    return handle;
  }

  // A read only of memory; the page cache holds these small files, so only a wrong answer (not
  // EAGAIN) is a failure: EAGAIN answers "" and the caller then reads the usual way.
  static std::string Cached(tZQNativeHandle handle, uint32_t count, int64_t offset) {
    std::string out(count, '\0');
    uint32_t done = 0;
    if (ZQNativeReadFileCached(handle, out.data(), count, offset, &done) != 0) return "?";
    out.resize(done);
    return out;
  }
};

// Reads of an object's record and then its body, and of a container's items backwards and
// forwards, answer the file's bytes (the window's edges at the file's start and end included).
TEST_F(ZQReadWindowTest, RunsOfReadsAnswerTheFilesBytes) {
  struct Row {
    const char* what;
    size_t size;
    std::vector<std::pair<int64_t, uint32_t>> reads;  // offset, count
    int items;  // else 1,000 item reads: 1 forwards, -1 backwards
  };
  const Row rows[] = {
      {"record then body", 866, {{0, 668}, {668, 198}}, 0},
      {"past the end", 866, {{0, 668}, {668, 300}, {866, 10}}, 0},
      {"items backwards", 185000, {}, -1},
      {"items forwards", 185000, {}, 1},
      {"a window's edge", 40000, {{0, 184}, {16300, 184}, {16200, 184}, {16384 + 16116, 184}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string bytes = Pattern(row.size, int(row.size));
    folder_.Write("f", bytes);
    std::vector<std::pair<int64_t, uint32_t>> reads = row.reads;
    for (int i = 0; row.items != 0 && i < 1000; ++i) {
      const int64_t index = row.items < 0 ? 999 - i : i;
      reads.emplace_back(966 + index * 184, 184);
    }
    const tZQNativeHandle handle = Open("f");
    for (const auto& [offset, count] : reads) {
      const std::string got = Cached(handle, count, offset);
      if (got == "?") continue;
      const std::string want =
          size_t(offset) < bytes.size() ? bytes.substr(size_t(offset), count) : std::string();
      ASSERT_EQ(got, want) << "at " << offset << " for " << count;
    }
    ASSERT_EQ(ZQNativeCloseFile(handle), 0);
  }
}

// A change made through the layer, by this handle or another, is seen by the next read at once;
// a change made outside it is seen by the next tick of the coarse clock.
TEST_F(ZQReadWindowTest, ChangesAreSeen) {
  const std::string bytes = Pattern(900);
  folder_.Write("f", bytes);
  const tZQNativeHandle reader = Open("f");
  const tZQNativeHandle writer = Open("f", kNativeAccessRead | kNativeAccessWrite);
  ASSERT_EQ(Cached(reader, 100, 0), bytes.substr(0, 100));

  // A write through another handle.
  const std::string written(50, 'W');
  const int64_t at = 120;
  uint32_t done = 0;
  ASSERT_EQ(ZQNativeWriteFile(writer, written.data(), uint32_t(written.size()), &at, &done), 0);
  std::string now = bytes;
  now.replace(size_t(at), written.size(), written);
  EXPECT_EQ(Cached(reader, 200, 100), now.substr(100, 200));

  // A cut through another handle: the read ends at the new end.
  ASSERT_EQ(Cached(reader, 100, 600), now.substr(600, 100));
  ASSERT_EQ(ZQNativeSetEndOfFile(writer, 650), 0);
  now.resize(650);
  EXPECT_EQ(Cached(reader, 100, 600), now.substr(600));

  // A write through the reading handle itself.
  ASSERT_EQ(Cached(reader, 100, 0), now.substr(0, 100));
  const int64_t first = 10;
  ASSERT_EQ(ZQNativeCloseFile(writer), 0);
  const tZQNativeHandle both = Open("f", kNativeAccessRead | kNativeAccessWrite);
  ASSERT_EQ(Cached(both, 100, 0), now.substr(0, 100));
  ASSERT_EQ(ZQNativeWriteFile(both, "xyz", 3, &first, &done), 0);
  now.replace(10, 3, "xyz");
  EXPECT_EQ(Cached(both, 100, 0), now.substr(0, 100));
  ASSERT_EQ(ZQNativeCloseFile(both), 0);

  // A write by another program (here: a plain descriptor): seen by the next tick.
  ASSERT_EQ(Cached(reader, 100, 0), now.substr(0, 100));
  const int fd = open(folder_.File("f").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "outside", 7, 20), 7);
  close(fd);
  now.replace(20, 7, "outside");
  WaitForTheNextTick();
  EXPECT_EQ(Cached(reader, 100, 0), now.substr(0, 100));
  ASSERT_EQ(ZQNativeCloseFile(reader), 0);
}

// The disk file's usual write goes straight to its handle's write target: the windows of the
// file are stale after it as after any other write, its short-write rest included.
TEST_F(ZQReadWindowTest, WritesThroughAWriteTargetAreSeen) {
  const std::string bytes = Pattern(900);
  folder_.Write("f", bytes);
  const tZQNativeHandle reader = Open("f");
  const tZQNativeHandle writer = Open("f", kNativeAccessRead | kNativeAccessWrite);
  const int32_t target = ZQNativeWriteTarget(writer);
  ASSERT_GE(target, 0);
  std::string now = bytes;
  ASSERT_EQ(Cached(reader, 100, 0), now.substr(0, 100));
  ASSERT_EQ(ZQNativeWriteTargetOnce(target, "once", 4, 30), 4);
  now.replace(30, 4, "once");
  EXPECT_EQ(Cached(reader, 100, 0), now.substr(0, 100));

  ASSERT_EQ(Cached(reader, 100, 0), now.substr(0, 100));
  uint32_t done = 0;
  // The rest of a write whose first call wrote 2 of its 6 bytes.
  ASSERT_EQ(ZQNativeWriteTargetOnce(target, "re", 2, 60), 2);
  ASSERT_EQ(Cached(reader, 100, 0), (now.replace(60, 2, "re"), now.substr(0, 100)));
  ASSERT_EQ(ZQNativeWriteTargetRest(target, "rest!!", 6, 60, 2, &done), 0);
  EXPECT_EQ(done, 6u);
  now.replace(60, 6, "rest!!");
  EXPECT_EQ(Cached(reader, 100, 0), now.substr(0, 100));
  ASSERT_EQ(ZQNativeCloseFile(writer), 0);
  ASSERT_EQ(ZQNativeCloseFile(reader), 0);
}

}  // namespace
