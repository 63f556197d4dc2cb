// The delete request and the container's rules on the test post office, with real files: the
// rules run with the delete trigger on the item about to go; a failure to run them is reported
// and the item goes all the same; rules that fired run their actions, which let the delete go
// on, refuse it (1108), take care of the item themselves, or fail with their own code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "protocol/qvprecord.h"
#include "server/requests/changeservices.h"
#include "server/requests/handlersession.h"
#include "server/requests/objdelete.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/storepo.h"
#include "tests/printcapture.h"

namespace {

using handlersession::gSent;

constexpr int16_t kBoxID = 10;
constexpr int32_t kTriggerDelete = 3;
// Item part of the delete request.
constexpr uint16_t kPartItem = 1;

// What the rules of the case do, and what they saw.
struct Rules {
  int applyError = 0;    // the error of running the rules (0: they ran)
  int32_t fired = 0;     // whether any fired
  int actions = 0;       // the outcome of their actions
  int32_t trigger = -1;  // the trigger they ran with
  uint32_t uid = 0;      // the identity of the item they ran on
  int actionRuns = 0;
};
Rules gRules;

class DeleteRules : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    handlersession::StartSession(&session_, &privileges_);
    savedHook_ = gPrintfHook;
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
    tChangeServices services;
    services.applyRules = [](tOCB*, const tItemRec& item, int32_t trigger, int32_t* fired) {
      gRules.trigger = trigger;
      gRules.uid = item.UID();
      if (gRules.applyError != 0) return gRules.applyError;
      *fired = gRules.fired;
      return 0;
    };
    services.executeRuleActions = [](tOCB*, const tItemRec&) {
      ++gRules.actionRuns;
      return gRules.actions;
    };
    SetChangeServices(services);
    box_ = Container("Box", kObjFolder);
    ASSERT_NE(box_, nullptr);
    box_->clientObjID = kBoxID;
    LinkOpen(box_);
    sgd = nullptr;
    ASSERT_EQ(0, storepo::CreateMessage(box_, "Doomed"));
    sgd = &session_;
  }
  void TearDown() override {
    SetChangeServices(tChangeServices{});
    gPrintfHook = savedHook_;
    handlersession::EndSession(&session_);
    sgd = nullptr;
    StorePOTest::TearDown();
  }

  bool Deleted() {
    tItemRec item;
    EXPECT_EQ(0, ReadItem(*box_->ofr, 0, &item));
    return (item.Flags() & kItemDeleted) != 0;
  }

  tSessionRec session_;
  tPrivileges privileges_{};
  tOCB* box_ = nullptr;
  int (*savedHook_)(const char*, va_list) = nullptr;
};

TEST_F(DeleteRules, TheRulesDecideWhetherTheItemGoes) {
  struct Case {
    const char* what;
    int applyError;
    int32_t fired;
    int actions;
    int16_t result;
    bool deleted;
    bool reported;
  };
  const Case cases[] = {
      {"no rule fires", 0, 0, kRuleDeleteGoesOn, 0, true, false},
      {"running the rules fails: reported, the item goes", 4105, 0, kRuleDeleteGoesOn, 0, true,
       true},
      {"a rule fires and lets the delete go on", 0, 1, kRuleDeleteGoesOn, 0, true, false},
      {"a rule fires and refuses the delete", 0, 1, kRuleDeleteRefused, 1108, false, false},
      {"a rule fires and takes care of the item", 0, 1, kRuleDeleteHandled, 0, false, false},
      {"the actions fail with their own code", 0, 1, 1030, 1030, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the message in place (a deleted one is restored).
    if (Deleted()) {
      tItemRec item;
      ASSERT_EQ(0, ReadItem(*box_->ofr, 0, &item));
      item.SetFlags(uint16_t(item.Flags() & ~kItemDeleted));
      ASSERT_EQ(0, WriteItem(*box_->ofr, 0, &item));
    }
    gRules = Rules{};
    gRules.applyError = c.applyError;
    gRules.fired = c.fired;
    gRules.actions = c.actions;
    printcapture::gPrinted.clear();
    gSent.clear();
    tReqData request = {};
    request.SetS16(0, kBoxID);
    request.SetU16(2, kPartItem);
    request.SetS16(4, 0);
    (void)doObjDelete(request.bytes, kReqObjDelete);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, kReqObjDelete);
    EXPECT_EQ(gSent[0].Word(0), c.result);
    EXPECT_EQ(gRules.trigger, kTriggerDelete);
    tItemRec item;
    ASSERT_EQ(0, ReadItem(*box_->ofr, 0, &item));
    EXPECT_EQ(gRules.uid, item.UID());
    EXPECT_NE(gRules.uid, 0u);
    EXPECT_EQ(gRules.actionRuns, c.applyError == 0 && c.fired != 0 ? 1 : 0);
    EXPECT_EQ(Deleted(), c.deleted);
    EXPECT_EQ(printcapture::gPrinted.find("Applying Delete rule") != std::string::npos,
              c.reported)
        << printcapture::gPrinted;
  }
}

}  // namespace
