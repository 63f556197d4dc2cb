// The container check and a session at once: the check, repairing a container, is held at the
// first write step of its repair while a second session's task adds a message to the same
// container. The message is either refused (the check holds the container) or in the container
// afterwards, never written and then lost under the repaired copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "audittest.h"
#include "store/taskrace.h"

namespace {

using audittest::LE32;
using audittest::ReadBytes;
using taskrace::gRace;

tOLink gFolder;

void CheckOrAdd(int which, const char* name) {
  if (which == 0) {
    AuditSingleContainer(0, gFolder.link.volume, gFolder.link.dirID, 0);
    gRace.results[0] = 0;
    return;
  }
  taskrace::ChangeContainer(
      which, [&](tOCB* container) { return storepo::CreateMessage(container, name); });
}

class AuditTasks : public audittest::AuditTest {
 protected:
  void TearDown() override {
    taskrace::End();
    AuditTest::TearDown();
  }
};

TEST_F(AuditTasks, MessageAddedDuringARepairIsNeverLost) {
  // A run of zeros between the two records: the check rewrites the container.
  const auto sound = ReadBytes(path_);
  Insert(LE32(sound, 2) + 184 + LE32(sound, 678), std::vector<uint8_t>(2000, 0));
  gFolder = made_.folder;
  taskrace::gContainer = made_.folder;
  ASSERT_NO_FATAL_FAILURE(taskrace::Run(CheckOrAdd));
  EXPECT_EQ(Lines("Audit repair: Removed block of zero data."), 1);
  const std::vector<std::string> names = Names();
  const bool listed = std::count(names.begin(), names.end(), "\"Second\"") == 1;
  if (gRace.results[1] == 0) {
    EXPECT_TRUE(listed) << "the message added during the repair was lost";
  } else {
    EXPECT_EQ(gRace.results[1], 4117);
    EXPECT_FALSE(listed);
  }
  EXPECT_EQ(ReadBytes(path_).size() % kAuditBlock, 0u);
  // Once the check is done the container takes messages again.
  tOCB* folder = nullptr;
  tOLink link = made_.folder;
  ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(folder, "Later"), 0);
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
  FlushVolumes();
  const std::vector<std::string> after = Names();
  EXPECT_EQ(std::count(after.begin(), after.end(), "\"Later\""), 1);
}

}  // namespace
