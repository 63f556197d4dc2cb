// A server that creates a desktop, a mailbox, a folder and a message, writes the message and
// closes everything is killed at each step of its writes; the next start opens what the disk
// holds without a format error, and hands out no UID that the store already holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "zqfile/fid/fidutil.h"
#include "zqfile/killsteps.h"
#include "postoffice/server/pohelpers.h"
#include "store/record/storeerrors.h"
#include "storepo.h"
#include "storetree.h"

namespace {

class ObjCrashTest : public storepo::StorePOTest {
 protected:
  // Opens the object and everything in it; every open and read must succeed or find the object
  // missing, never damaged. Collects the UIDs the store holds.
  void Walk(tOLink link, int depth, std::set<uint32_t>* uids, int* objects) {
    ASSERT_LT(depth, 6);
    tOCB* ocb = nullptr;
    const int error = ObjOpen(&link, &ocb, fsRead, 0, 0);
    ASSERT_TRUE(error == 0 || error == 4105) << error;
    if (error != 0) return;
    ++*objects;
    _OFR* r = ocb->ofr;
    if (ObjHasProp(link.type, kPropDocument)) {
      uids->insert(r->Doc()->UID());
      char body[64];
      const uint32_t length = r->Doc()->BodySize();
      ASSERT_LE(length, sizeof body);
      // A document's parts are all there once its header says so.
      EXPECT_EQ(ReadDoc(r, link.type, kPartBody, 0, int32_t(length), body), 0);
    }
    if (ObjHasProp(link.type, kPropContainer)) {
      const uint32_t count = r->Dir()->FolderCount() + r->Dir()->DocCount();
      for (uint32_t i = 0; i < count; ++i) {
        tItemRec item;
        ASSERT_EQ(ReadNextItem(*r, i, &item), 0) << i;
        uids->insert(item.UID());
        uids->insert(item.Sequence());
        tOLink child;
        child.link = item.Link();
        child.type = item.ObjType();
        Walk(child, depth + 1, uids, objects);
      }
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }

  // The state before the server ran: the standard registry, no desktop, a fresh profile.
  void Fresh() {
    fidForgetForTests();
    std::error_code ec;
    std::filesystem::remove_all(folder_.File("Users/Desk"), ec);
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);
    NewSysProfile(&SysProfile);
    SysProfile.nextUserID = 5000;
    ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
  }
};

TEST_F(ObjCrashTest, KillAtEachStepOfCreateWriteClose) {
  int runs = 0;
  killsteps::KillAtEachWriteStep(
      [&] { Fresh(); },
      [&] {
        // A start of the server, then the work.
        if (!ReadProfileFromDisk(&SysProfile) || ReserveIDsAtStartUp() != 0) return 1;
        storetree::Created made;
        return storetree::CreateTree(&made);
      },
      [&](bool finished) {
        ++runs;
        // The next start.
        fidForgetForTests();
        ASSERT_EQ(fidInit(0), 0);
        ASSERT_TRUE(ReadProfileFromDisk(&SysProfile));
        ASSERT_EQ(ReserveIDsAtStartUp(), 0);
        std::set<uint32_t> uids;
        int objects = 0;
        int32_t desk = 0xD002;
        const int32_t found = GetDirID(1, &desk, PStr("Desk").b, 0);
        if (found == 0) {
          Walk(storepo::StorePOTest::Link(desk, "KRInfo", kObjDeskTop), 0, &uids, &objects);
        } else {
          EXPECT_EQ(found, 1081);
        }
        if (finished) EXPECT_EQ(objects, 4);
        uint32_t next = 0;
        ASSERT_EQ(NewUID(&next), 0);
        uids.erase(0);  // objects without one
        if (!uids.empty()) {
          EXPECT_GT(next, *uids.rbegin()) << "a UID the store holds would be handed out again";
        }
      },
      300);
  EXPECT_GT(runs, 20);
}

}  // namespace
