// A gateway document that renames its account, killed at each step of the directory's writes:
// the next start, after its recovery of the user journal, finds the account under its old or
// its new ID, never both or neither.
#include <functional>

#include "gwdoctest.h"
#include "store/foldersnapshot.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

class GatewayAccountCrash : public gwdoctest::GatewayDocuments {
 protected:
  void TearDown() override {
    base_.Drop();
    GatewayDocuments::TearDown();
  }
  void Reopen() {
    ODForgetForTests();
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir_, 0, kODCacheFiles | kODCachePages), 0);
  }
  // Runs the document's processing in children killed at each step; check sees the directory
  // after the recovery.
  void KillAtEachStep(const tItemRec& item, const std::function<void(bool finished)>& check) {
    FlushVolumes();
    ODForgetForTests();
    base_.Take(folder_.path());
    int runs = 0;
    killsteps::KillAtEachWriteStep(
        [&] {
          ODForgetForTests();
          fidForgetForTests();
          base_.PutBack();
          ASSERT_EQ(fidInit(0), 0);
          ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir_, 0, kODCacheFiles | kODCachePages), 0);
        },
        [&] {
          gODWriteStepHook = killsteps::KillAtLimit;
          const int error = ProcessGWFile(item, 0, 0);
          FlushVolumes();
          return error;
        },
        [&](bool finished) {
          ++runs;
          Reopen();
          ASSERT_EQ(RecoverUserJournal(), 0);
          FlushVolumes();
          check(finished);
          ODForgetForTests();
        },
        600);
    EXPECT_GT(runs, 3);
  }
  foldersnapshot::Snapshot base_;
};

// A new account is made by AddNewUser, whose writes the user-record crash tests kill at each
// step; what the gateway adds of its own is the rename.
TEST_F(GatewayAccountCrash, ARenamedAccountHasOneOfItsIDs) {
  ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeer")), 0, 0), 0);
  const int32_t cid = usertest::UserTest::Entry("gwpeer").cid;
  ASSERT_NE(cid, 0);
  const tItemRec item = Document("Peer", Form("gwpeer2"));
  int renamed = 0;
  KillAtEachStep(item, [&](bool finished) {
    const tClientRec before = usertest::UserTest::Entry("gwpeer");
    const tClientRec after = usertest::UserTest::Entry("gwpeer2");
    EXPECT_NE(before.cid != 0, after.cid != 0);
    EXPECT_EQ(before.cid != 0 ? before.cid : after.cid, cid);
    renamed += after.cid != 0 ? 1 : 0;
    if (finished) EXPECT_EQ(after.cid, cid);
  });
  EXPECT_GT(renamed, 0);
}

}  // namespace
