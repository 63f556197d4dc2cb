// A replaced file's new name is made durable by syncing its folder. The names code holds folders
// by O_PATH descriptors, on which fsync fails (EBADF): the folder must be synced through a
// descriptor opened for reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "zqfile/posix/nativeinternal.h"

namespace {

TEST(ZQSyncFolder, AFolderHeldByItsPathDescriptorIsSynced) {
  char made[] = "/tmp/qvs-syncfolder-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const int folder = open(made, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // What the rename paths did before: the sync never reached the disk.
  EXPECT_EQ(fsync(folder), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(zqposix::SyncFolder(folder), 0);
  close(folder);
  // A descriptor that is no folder's is an error, not a silent success.
  EXPECT_EQ(zqposix::SyncFolder(-1), EBADF);
  rmdir(made);
}

}  // namespace
