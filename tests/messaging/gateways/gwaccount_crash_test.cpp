// A gateway document read into the table killed at each step of the writes it makes (the
// account's directory entry, folders and profile; the account's rename): the next start, after
// its recovery of the user journal, finds the account whole or absent, and a renamed account
// under its old or its new ID, never both or neither.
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

TEST_F(GatewayAccountCrash, TheAccountIsMadeWholeOrNotAtAll) {
  const tItemRec item = Document("Peer", Form("gwpeer"));
  int whole = 0;
  int absent = 0;
  KillAtEachStep(item, [&](bool finished) {
    const tClientRec e = usertest::UserTest::Entry("gwpeer");
    if (e.cid != 0) {
      ++whole;
      EXPECT_EQ(CRKind(e), 4);
      EXPECT_EQ(DesktopsOf(e.cid).size(), 1u);
      tUserProfile p{};
      EXPECT_EQ(RWUserProf(e.homeVolume, e.homeFolder, 1, &p, nullptr, kUPIONoTable, nullptr), 0);
    } else {
      ++absent;
    }
    if (finished) EXPECT_NE(e.cid, 0);
  });
  EXPECT_GT(whole, 0);
  EXPECT_GT(absent, 0);
}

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
