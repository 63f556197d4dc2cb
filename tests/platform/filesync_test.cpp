/*
 * Writes blocks at explicit offsets, out of order, and compares the whole file, then checks the
 * errno values that the write and the folder sync return directly.
 */
#include "platform/filesync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testfolder.h"

TEST(FileSync, WholeWritesLandAtTheirOffsetsAndFoldersSync) {
  TestFolder folder;
  const std::string path = folder.File("journal");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string big(300000, 'b');
  EXPECT_EQ(PlatformWriteAllAt(fd, "head", 4, 0), 0);
  EXPECT_EQ(PlatformWriteAllAt(fd, big.data(), big.size(), 10), 0);
  // Fills bytes 4 to 6 after the big block is down; bytes 7 to 9 are never written and read back
  // as zeros.
  EXPECT_EQ(PlatformWriteAllAt(fd, "mid", 3, 4), 0);
  close(fd);
  const std::string expected = std::string("headmid") + std::string(3, '\0') + big;
  EXPECT_EQ(folder.Read("journal"), expected);
  EXPECT_EQ(PlatformWriteAllAt(-1, "x", 1, 0), EBADF);

  EXPECT_EQ(PlatformSyncFolderOf(path), 0);
  EXPECT_EQ(PlatformSyncFolderOf(folder.File("missing/name")), ENOENT);
  // Without a slash in the path, the folder to sync is the working folder.
  EXPECT_EQ(PlatformSyncFolderOf("name-in-the-working-folder"), 0);
}
