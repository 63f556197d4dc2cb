// Two sessions' tasks add items to one container at once. The first is held at the write of its
// record until the second has added its own or waits for the container; both items must be in
// the container, each at its own index with its own message number.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "docstest.h"
#include "seams/server/engineseam.h"
#include "store/docs/additem.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

struct AddRace {
  tOLink container;
  uint32_t first = 0;  // the task held at its write
  bool paused = false;
  bool secondDone = false;
  int results[2] = {-1, -1};
  int32_t numbers[2] = {-1, -1};
  uint16_t bits[2] = {0, 0};
};
AddRace gRace;
tSessionRec gSessions[2];

void HoldTheFirstRecordWrite() {
  if (gRace.paused || ZQTaskGetID() != gRace.first) return;
  gRace.paused = true;
  for (int turn = 0; turn < 100000 && !gRace.secondDone && gSessions[1].lockWait == 0; ++turn) {
    GiveUpCPU();
  }
}

int Add(int which, const char* name) {
  tOLink link = gRace.container;
  tOCB* container = nullptr;
  int error = ObjOpen(&link, &container, fsReadWrite, 0, 0);
  if (error != 0) {
    gRace.results[which] = error;
    return 0;
  }
  tItemRec item;
  item.SetObjType(kObjMessage);
  item.SetName(PStr(name).b);
  error = AddItem(container, &gRace.numbers[which], &item, 1);
  gRace.bits[which] = item.MsgNumber();
  const int closed = CloseObj(container, kCloseListNone);
  gRace.results[which] = error != 0 ? error : closed;
  return 0;
}

int FirstTask(uint32_t) { return Add(0, "First"); }

int SecondTask(uint32_t) {
  while (!gRace.paused) GiveUpCPU();
  Add(1, "Second");
  gRace.secondDone = true;
  return 0;
}

class DocTasks : public docstest::DocsTest {
 protected:
  void TearDown() override {
    gZQFileWriteStepHook = nullptr;
    sgd = nullptr;
    EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
    ZQTaskResetForTests();
    DocsTest::TearDown();
  }
};

TEST_F(DocTasks, TwoAddsInOneContainerTakeTwoPlaces) {
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    gRace = AddRace{};
    gRace.container = made_.folder;
    for (int i = 0; i < 2; ++i) {
      gSessions[i] = tSessionRec();
      gSessions[i].sessNum = int16_t(5 + i);
    }
    tasktest::FreshKernelOnTestClock();
    gZQFileWriteStepHook = HoldTheFirstRecordWrite;
    ASSERT_EQ(ZQTaskMain(4u << 20, reinterpret_cast<void**>(&sgd), 0,
                         [](void*) {
                           gRace.first = tasktest::Spawn(FirstTask, &gSessions[0], "first", 512 * 1024);
                           tasktest::Spawn(SecondTask, &gSessions[1], "second", 512 * 1024);
                           tasktest::RunTasks();
                           return 0;
                         },
                         nullptr),
              0);
    gZQFileWriteStepHook = nullptr;
    sgd = nullptr;
    ASSERT_TRUE(gRace.paused);
    EXPECT_EQ(gRace.results[0], 0);
    EXPECT_EQ(gRace.results[1], 0);
    EXPECT_NE(gRace.numbers[0], gRace.numbers[1]);
    EXPECT_NE(gRace.bits[0], gRace.bits[1]);

    tOLink link = made_.folder;
    tOCB* check = nullptr;
    ASSERT_EQ(ObjOpen(&link, &check, fsRead, 0, 0), 0);
    _OFR* r = check->ofr;
    const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
    EXPECT_EQ(count, uint32_t(3 + 2 * round));
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
      tItemRec item;
      ASSERT_EQ(ReadNextItem(*r, i, &item), 0) << i;
      names.insert(Text(item.Name()));
    }
    EXPECT_TRUE(names.count("First") == 1 && names.count("Second") == 1);
    EXPECT_EQ(CloseObj(check, kCloseListNone), 0);
  }
}

}  // namespace
