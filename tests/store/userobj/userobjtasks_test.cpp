// Two sessions' tasks asking for the same typed folder at once: the first is held at the first
// write step of the folder it creates until the second has asked too (or waits for the
// container); the container must end with one folder of that kind, the one both were given.
#include <gtest/gtest.h>

#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/userobj/userobj.h"
#include "storepo.h"
#include "storetree.h"
#include "taskrace.h"

namespace {

using taskrace::gRace;

tOLink gFound[2];

void FindOrCreate(int which, const char*) {
  gFound[which] = tOLink{};
  gRace.results[which] = FindTypedFolder(&gFound[which], &taskrace::gContainer, kTypedMemos, 1,
                                         nullptr, nullptr, nullptr, nullptr);
}

class TypedFolderTasks : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    saved_ = ObjServices();
    tObjServices services = saved_;
    services.privFlags = [] { return 0xFFFFFFFFu; };
    SetObjServices(services);
    ASSERT_EQ(storetree::CreateTree(&tree_), 0);
  }
  void TearDown() override {
    taskrace::End();
    SetObjServices(saved_);
    StorePOTest::TearDown();
  }
  storetree::Created tree_;
  tObjServices saved_;
};

TEST_F(TypedFolderTasks, TwoSessionsAskingAtOnceGetOneFolder) {
  taskrace::gContainer = tree_.folder;
  ASSERT_NO_FATAL_FAILURE(taskrace::Run(FindOrCreate));
  EXPECT_EQ(gRace.results[0], 0);
  EXPECT_EQ(gRace.results[1], 0);
  EXPECT_EQ(gFound[0], gFound[1]);
  tOLink link = tree_.folder;
  tOCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
  int32_t count = 0;
  ASSERT_EQ(ItemCount(folder->ofr, &count), 0);
  int memos = 0;
  for (int32_t i = 0; i < count; ++i) {
    tItemRec item;
    ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(i), &item), 0);
    if ((item.Flags() & (kItemRemoved | kItemDeleted)) == 0 && GetSubType(item) == kTypedMemos)
      ++memos;
  }
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
  EXPECT_EQ(memos, 1);
}

}  // namespace
