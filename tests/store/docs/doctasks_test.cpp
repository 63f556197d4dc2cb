// Two sessions' tasks add items to one container at once. The first is held at the write of its
// record until the second has added its own or waits for the container; both items must be in
// the container, each at its own index with its own message number.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "docstest.h"
#include "store/docs/additem.h"
#include "taskrace.h"

namespace {

using taskrace::gRace;

int32_t gNumbers[2] = {-1, -1};
uint16_t gBits[2] = {0, 0};

void Add(int which, const char* name) {
  taskrace::ChangeContainer(which, [&](tOCB* container) {
    tItemRec item;
    item.SetObjType(kObjMessage);
    item.SetName(PStr(name).b);
    const int error = AddItem(container, &gNumbers[which], &item, 1);
    gBits[which] = item.MsgNumber();
    return error;
  });
}

class DocTasks : public docstest::DocsTest {
 protected:
  void TearDown() override {
    taskrace::End();
    DocsTest::TearDown();
  }
};

TEST_F(DocTasks, TwoAddsInOneContainerTakeTwoPlaces) {
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    taskrace::gContainer = made_.folder;
    for (int i = 0; i < 2; ++i) {
      gNumbers[i] = -1;
      gBits[i] = 0;
    }
    ASSERT_NO_FATAL_FAILURE(taskrace::Run(Add));
    EXPECT_EQ(gRace.results[0], 0);
    EXPECT_EQ(gRace.results[1], 0);
    EXPECT_NE(gNumbers[0], gNumbers[1]);
    EXPECT_NE(gBits[0], gBits[1]);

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
