// Adding and deleting a user killed at each step of their writes (the store's and the
// directory's): the next start, after its recovery of the user journal, finds the user whole
// (entry, folders and a readable profile) or absent (no entry and no folders), never in between.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "store/foldersnapshot.h"
#include "store/scan/scan.h"
#include "store/userdirs/userdirs.h"
#include "usertest.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"

namespace {

class UsersCrash : public usertest::UserTest {
 protected:
  void TearDown() override {
    base_.Drop();
    UserTest::TearDown();
  }
  void Reopen() {
    ODForgetForTests();
    fidForgetForTests();
    ASSERT_EQ(fidInit(0), 0);
    ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir_, 0, kODCacheFiles | kODCachePages), 0);
  }
  // Items of the deleted-users list of the CID's number (0 when it has none).
  int DULItems(int32_t cid) {
    tOCB* dul = nullptr;
    if (OpenDUL(1, cid / 10000, &dul, 0) != 0) return 0;
    int n = 0;
    tItemRec any;
    int32_t position = 0;
    while (ScanFileList(dul, 1, &position, any, 0) == 0 && position >= 0) {
      ++n;
      ++position;
    }
    EXPECT_EQ(CloseObj(dul, kCloseListNone), 0);
    return n;
  }
  // Runs the change in children killed at each step. After each: recovery, then the user is
  // whole or absent, as the finished change leaves it when it got to its end.
  void KillAtEachStep(const std::string& user, const std::function<int32_t()>& change,
                      bool presentAfter, const std::vector<int32_t>& cids) {
    FlushVolumes();
    ODForgetForTests();
    base_.Take(folder_.path());
    int runs = 0;
    int whole = 0;
    int absent = 0;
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
          const int32_t error = change();
          FlushVolumes();
          return int(error);
        },
        [&](bool finished) {
          ++runs;
          Reopen();
          ASSERT_EQ(RecoverUserJournal(), 0);
          FlushVolumes();
          EXPECT_FALSE(std::filesystem::exists(PO(kUserJournalName)));
          const tClientRec e = Entry(user);
          if (e.cid != 0) {
            ++whole;
            EXPECT_EQ(DesktopsOf(e.cid).size(), 1u);
            tUserProfile p{};
            EXPECT_EQ(RWUserProf(e.homeVolume, e.homeFolder, 1, &p, nullptr, kUPIONoTable, nullptr), 0);
            EXPECT_EQ(usertest::Text(p.bytes + kUPLoginPassword), "pw-" + user);
          } else {
            ++absent;
            for (int32_t cid : cids) {
              // An undone add leaves no folder; a deletion keeps the desktop's container for
              // its deleted-users item.
              if (presentAfter) {
                EXPECT_TRUE(DesktopsOf(cid).empty()) << cid;
              }
              for (const std::string& d : DesktopsOf(cid))
                for (const auto& f : std::filesystem::recursive_directory_iterator(d))
                  EXPECT_EQ(f.path().filename(), "KRInfo") << f.path();
              EXPECT_LE(DULItems(cid), 1);
            }
          }
          if (finished) {
            EXPECT_EQ(e.cid != 0, presentAfter);
            EXPECT_EQ(Reader(user).count("error"), 0u);
          }
          ODForgetForTests();
        },
        600);
    EXPECT_GT(runs, 5);
    EXPECT_GT(whole, 0);
    EXPECT_GT(absent, 0);
  }
  foldersnapshot::Snapshot base_;
};

TEST_F(UsersCrash, AddIsWholeOrAbsent) {
  const int32_t next = NextCID;
  KillAtEachStep(
      "jdoe", [&] { return AddThroughForm(NewUserForm("jdoe", "Doe", "John")); }, true,
      {next, next + 1, next + 2});
}

TEST_F(UsersCrash, DeleteIsWholeOrAbsent) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  const int32_t cid = Entry("jdoe").cid;
  ASSERT_NE(cid, 0);
  KillAtEachStep("jdoe", [&] { return DelUser(cid, nullptr); }, false, {cid});
}

// Renaming the administrator killed at each step: after the next start's recovery the system
// profile's administrator name is the name the directory holds for the administrator's entry,
// the old one or the new one, and the other name is free; a finished rename gives the new one.
TEST_F(UsersCrash, RenamingTheAdministratorIsWholeOrUndone) {
  ASSERT_EQ(AddThroughForm(NewUserForm("admin", "Admin", "Ada")), 0);
  const int32_t cid = Entry("admin").cid;
  ASSERT_NE(cid, 0);
  ASSERT_EQ(RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0), 0);
  FlushVolumes();
  ODForgetForTests();
  base_.Take(folder_.path());
  int runs = 0;
  std::set<std::string> seen;
  killsteps::KillAtEachWriteStep(
      [&] {
        ODForgetForTests();
        fidForgetForTests();
        base_.PutBack();
        ASSERT_EQ(fidInit(0), 0);
        ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir_, 0, kODCacheFiles | kODCachePages), 0);
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
      },
      [&] {
        gODWriteStepHook = killsteps::KillAtLimit;
        const int32_t error =
            ChangeThroughForm("admin", formrecs::Rec(1201, 0, formrecs::Str("boss")));
        FlushVolumes();
        return int(error);
      },
      [&](bool finished) {
        ++runs;
        Reopen();
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        ASSERT_EQ(RecoverUserJournal(), 0);
        FlushVolumes();
        EXPECT_FALSE(std::filesystem::exists(PO(kUserJournalName)));
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        const std::string admin = usertest::Text(SysProfile.adminName);
        seen.insert(admin);
        EXPECT_TRUE(admin == "admin" || admin == "boss") << admin;
        EXPECT_EQ(Entry(admin).cid, cid) << admin;
        EXPECT_EQ(Entry(admin == "admin" ? "boss" : "admin").cid, 0);
        if (finished) {
          EXPECT_EQ(admin, "boss");
        }
        ODForgetForTests();
      },
      600);
  EXPECT_GT(runs, 2);
  EXPECT_EQ(seen, (std::set<std::string>{"admin", "boss"}));
}

}  // namespace
