// Deletion killed at each write step: a shared message's reference count is lowered and the
// message removed, and a whole tree is emptied while the message is shared with a container
// outside it. The next start opens what is left without a format error, and a document that
// still has a reference is never gone.
#include <gtest/gtest.h>

#include <filesystem>

#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"
#include "postoffice/server/pohelpers.h"
#include "store/treedel/treedel.h"
#include "foldersnapshot.h"
#include "storepo.h"
#include "storetree.h"

namespace {

class TreeDelCrashTest : public storepo::StorePOTest {
 protected:
  void TearDown() override {
    base_.Drop();
    StorePOTest::TearDown();
  }
  void TreeOnDisk(int16_t count) {
    ASSERT_NO_FATAL_FAILURE(FreshStore());
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
    ASSERT_EQ(storepo::ChangeObject(made_.message, [&](tOCB* ocb) {
                ocb->ofr->Doc()->SetRefCount(count);
                ocb->ofr->dirty |= 1;
                return 0;
              }),
              0);
    base_.Take(folder_.path());
  }
  void Restore() {
    fidForgetForTests();
    base_.PutBack();
    NextStart();
  }
  void NextStart() {
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
    ASSERT_EQ(ReserveIDsAtStartUp(), 0);
  }
  // The object's reference count (1 for containers), -1 when it is gone; never damaged.
  static int Count(tOLink link) {
    tOCB* ocb = nullptr;
    const int error = ObjOpen(&link, &ocb, fsRead, 0, 0);
    if (error == 4105) return -1;
    EXPECT_EQ(error, 0) << int(link.type);
    if (error != 0) return -2;
    const int count = ObjHasProp(link.type, kPropDocument) ? ocb->ofr->Doc()->RefCount() : 1;
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return count;
  }

  storetree::Created made_;
  foldersnapshot::Snapshot base_;
};

TEST_F(TreeDelCrashTest, KillAtEachStepOfCountAndDeletion) {
  TreeOnDisk(2);
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] {
        int error = PhysDelete(made_.message, 0, kObjMessage, 0, 1, nullptr);
        if (error == 0) error = PhysDelete(made_.message, 0, kObjMessage, 0, 1, nullptr);
        return error;
      },
      [&](bool finished) {
        ++runs;
        NextStart();
        const int count = Count(made_.message);
        EXPECT_TRUE(count == 2 || count == 1 || count == -1) << count;
        if (finished) {
          EXPECT_EQ(count, -1);
        }
      });
  EXPECT_GE(runs, 3);
}

TEST_F(TreeDelCrashTest, KillAtEachStepOfDeleteTree) {
  TreeOnDisk(2);  // a second reference from a container outside the tree
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Restore(); },
      [&] { return DeleteTree(made_.desktop.link.volume, made_.desktop.link.dirID); },
      [&](bool finished) {
        ++runs;
        NextStart();
        for (const tOLink& link : {made_.desktop, made_.mailbox, made_.folder}) {
          const int count = Count(link);
          EXPECT_TRUE(count == 1 || count == -1) << int(link.type);
          if (finished) {
            EXPECT_EQ(count, -1);
          }
        }
        // The outside reference keeps the message whatever the moment of the kill.
        const int count = Count(made_.message);
        EXPECT_TRUE(count == 2 || count == 1) << count;
        if (finished) {
          EXPECT_EQ(count, 1);
        }
      });
  EXPECT_GE(runs, 4);
}

}  // namespace
