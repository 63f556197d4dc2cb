// The administrator's configuration folders found on a desktop by name, their slots filled and
// their form documents fed to the handlers by form ID.
#include "store/admincfg/admincfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postoffice/privs/privgroups.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "storepo.h"

namespace {

// Builds an administrator's desktop with named folders and form documents in a test store, then
// checks which folder IDs and forms the loader picks up. The fixture installs its own service
// callbacks, which open that desktop and record what they are handed in the namespace variables
// below. LoadAdminConfigs runs against this tree, and the tests compare ServerDir and the recorded
// calls with what was built. Other tests drive LoadForms, OpenRulesFolder and OrgDirOp directly,
// with their own handler or access bits.
tOLink gDesktop;
std::vector<std::string> gGateways;
std::vector<int32_t> gGatewayFlags;
int gHelpers = 0;
std::vector<std::vector<int32_t>> gServiceLoads;

std::string Name(const tItemRec& item) {
  // Names are length-prefixed: byte 0 holds the count and the characters start at byte 1, so "Fax"
  // is stored as 3, F, a, x.
  return std::string(reinterpret_cast<const char*>(item.Name() + 1), item.Name()[0]);
}

class AdminConfigTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    // The recorders are namespace variables that outlive each fixture object, so they are emptied
    // here or one test would see the calls of the one before.
    gGateways.clear();
    gGatewayFlags.clear();
    gHelpers = 0;
    gServiceLoads.clear();
    // Zeroed so that a slot still 0 after the load means its folder was not found; the check on
    // ServerDir.groups rests on this.
    ServerDir = tServerDirs{};
    tOLink link = Link(0xD003, "Admin", kObjDeskTop);
    tOCB* desk = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &desk, &index, 0, 0), 0);
    // Taken from the open record while desk is still open; the tests and the open callback reach
    // the desktop through this copy after it is closed.
    gDesktop = desk->ofr->link;
    tOCB* gateways = nullptr;
    ASSERT_EQ(Child(desk, kObjFolder, "Gateways", &gateways), 0);
    gatewaysDir_ = gateways->ofr->link.link.dirID;
    // Gateway forms: two of form 126, one of another form, one of another form flagged 0x0010,
    // one removed.
    Form(gateways, "SMTP", 126, 0);
    Form(gateways, "Fax", 126, 0x0010);
    Form(gateways, "Stray", 50, 0);
    Form(gateways, "Quiet", 50, 0x0010);
    Form(gateways, "Gone", 126, 0x0001);
    ASSERT_EQ(CloseObj(gateways, kCloseListNone), 0);
    tOCB* lists = nullptr;
    ASSERT_EQ(Child(desk, kObjFolder, "Mail Lists", &lists), 0);
    listsDir_ = lists->ofr->link.link.dirID;
    ASSERT_EQ(CloseObj(lists, kCloseListNone), 0);
    tOCB* core = nullptr;
    ASSERT_EQ(Child(desk, kObjFolder, "Core Services", &core), 0);
    Form(core, "Helper", 57, 0);
    Form(core, "Other", 58, 0);
    ASSERT_EQ(CloseObj(core, kCloseListNone), 0);
    tOCB* internet = nullptr;
    ASSERT_EQ(Child(desk, kObjFolder, "Internet Services", &internet), 0);
    internetDir_ = internet->ofr->link.link.dirID;
    ASSERT_EQ(CloseObj(internet, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
    tAdminConfigServices services;
    services.openAdminDesktop = [](tOCB** ocb, int32_t* clientID) {
      *clientID = 1;
      // ObjOpen takes a pointer to the link, so it gets a local copy and gDesktop stays as SetUp
      // left it.
      tOLink l = gDesktop;
      return ObjOpen(&l, ocb, fsReadWrite, 0, 0);
    };
    services.gatewayFile = [](const tItemRec& item, int32_t value, int32_t flag10) {
      EXPECT_EQ(value, 1);
      gGateways.push_back(Name(item));
      gGatewayFlags.push_back(flag10);
      return 0;
    };
    services.dbHelperForm = [](const tItemRec&, int32_t, int32_t) {
      ++gHelpers;
      return 0;
    };
    services.pgFile = [](const tItemRec&, int32_t, int32_t) { return 0; };
    services.loadServiceConfig = [](int32_t kind, int16_t volume, int32_t dirID, int32_t mode) {
      gServiceLoads.push_back({kind, volume, dirID, mode});
    };
    SetAdminConfigServices(services);
  }
  void TearDown() override {
    SetAdminConfigServices(tAdminConfigServices{});
    ServerDir = tServerDirs{};
    FreePrivGroups();  // the load marked the group table built
    StorePOTest::TearDown();
  }
  // Creates a named item inside an open parent and hands back the new container open, so the
  // caller must close it. ItemCreate gets the address of a local pointer, which leaves the
  // caller's parent pointer unchanged.
  static int Child(tOCB* parent, uint16_t type, const char* name, tOCB** made) {
    tOCB* p = parent;
    int32_t index = -1;
    return ItemCreate(type, PStr(name).b, 0, &p, &index, made, nullptr, 0, nullptr, nullptr, 0);
  }
  // A form document item of the form ID with the item flags.
  static void Form(tOCB* folder, const char* name, uint32_t formID, uint16_t flags) {
    ASSERT_EQ(storepo::CreateMessage(folder, name), 0);
    int32_t count = 0;
    ASSERT_EQ(ItemCount(folder->ofr, &count), 0);
    tItemRec item;
    // The message just created is taken to be the last item, so with 3 items the record at index 2
    // is turned into the form.
    ASSERT_EQ(ReadItem(*folder->ofr, uint32_t(count - 1), &item), 0);
    item.SetObjType(kObjFormDoc);
    item.SetKindWord(formID);
    // The flags are OR-ed in, so those the new item already carries are kept.
    item.SetFlags(uint16_t(item.Flags() | flags));
    ASSERT_EQ(WriteItem(*folder->ofr, uint32_t(count - 1), &item), 0);
  }

  int32_t gatewaysDir_ = 0;
  int32_t internetDir_ = 0;
  int32_t listsDir_ = 0;
};

TEST_F(AdminConfigTest, FindsTheFoldersAndFeedsTheirForms) {
  LoadAdminConfigs();
  EXPECT_EQ(ServerDir.gateways, gatewaysDir_);
  EXPECT_EQ(ServerDir.mailLists, listsDir_);
  EXPECT_EQ(ServerDir.groups, 0);  // no privilege-groups folder
  // Stray and Quiet drop out because their form is 50, and Gone because of flag 0x0001, although
  // its form is 126.
  EXPECT_EQ(gGateways, (std::vector<std::string>{"SMTP", "Fax"}));
  // Fax carries 0x0010 and arrives as 1, not as the raw bit; SMTP has no such flag and arrives as
  // 0.
  EXPECT_EQ(gGatewayFlags, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(gHelpers, 1);
  EXPECT_NE(SysProfile.stateFlags & 0x1000, 0);
  // The Internet services' folder is loaded as their configuration; there is no voice one.
  EXPECT_EQ(ServerDir.internetServices, internetDir_);
  EXPECT_EQ(gServiceLoads,
            (std::vector<std::vector<int32_t>>{{10, gDesktop.link.volume, internetDir_, 1}}));
}

TEST_F(AdminConfigTest, LoadFormsWithoutAFilterFeedsEveryLiveItem) {
  tOLink link = gDesktop;
  link.link.dirID = gatewaysDir_;
  link.type = kObjFolder;
  tOCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(&link, &folder, fsRead, 0, 0), 0);
  // With the fixture's callbacks removed, names can reach gGateways only through the handler
  // passed to LoadForms.
  SetAdminConfigServices(tAdminConfigServices{});
  LoadForms(folder, [](const tItemRec& item, int32_t, int32_t) {
    gGateways.push_back(Name(item));
    return 0;
  }, "test", 0);
  EXPECT_EQ(gGateways, (std::vector<std::string>{"SMTP", "Fax", "Stray", "Quiet"}));
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

TEST_F(AdminConfigTest, RulesFolderIsCreatedOnlyWhenWritable) {
  tOLink link = Link(0xD003, "Talk", kObjConf);
  tOCB* conf = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &conf, &index, 0, 0), 0);
  tOLink rules;
  int32_t flags = 0;
  tRulesFolder out;
  // Without the permissions right.
  conf->access = 0x0200;
  EXPECT_EQ(OpenRulesFolder(conf, &rules, &flags, &out), 1030);
  // Read-only: the missing folder is not made.
  conf->access = 0x8000 | 0x0200;
  EXPECT_EQ(OpenRulesFolder(conf, &rules, &flags, &out), 1081);
  // A failed call leaves no parent open, so there is nothing to close here.
  EXPECT_EQ(out.parent, nullptr);
  // Writable: made, then found.
  conf->access = 0x8000 | 0x0200 | 0x0001;
  ASSERT_EQ(OpenRulesFolder(conf, &rules, &flags, &out), 0);
  EXPECT_EQ(out.writable, 1);
  EXPECT_EQ(out.typedKind, 29);
  EXPECT_EQ(out.label, 6);
  EXPECT_EQ(flags & 0x28, 0x28);
  ASSERT_NE(out.parent, nullptr);
  EXPECT_EQ(out.parent->access & 0x6C, 0x6Cu);
  // A successful call leaves the parent open in out, and the caller closes it before calling
  // again.
  EXPECT_EQ(CloseObj(out.parent, kCloseListNone), 0);
  tOLink again;
  conf->access = 0x8000 | 0x0200;
  ASSERT_EQ(OpenRulesFolder(conf, &again, &flags, &out), 0);
  // Equal links show that the second call found the first folder instead of making another, this
  // time without the 0x0001 access bit.
  EXPECT_EQ(again, rules);
  EXPECT_EQ(out.writable, 0);
  EXPECT_EQ(CloseObj(out.parent, kCloseListNone), 0);
  tOCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(&again, &folder, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
  // Not a conference.
  tOLink plain = Link(0xD003, "Plain", kObjFolder);
  tOCB* other = nullptr;
  ASSERT_EQ(ObjCreate(&plain, nullptr, &other, &index, 0, 0), 0);
  // The 0x8000 bit missing in the 1030 case is set here, so 1014 comes from the object's type and
  // not from its rights.
  other->access = 0x8000;
  EXPECT_EQ(OpenRulesFolder(other, &rules, &flags, &out), 1014);
  EXPECT_EQ(CloseObj(other, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(conf, kCloseListNone), 0);
}

TEST(AdminConfigMemory, OrgDirOpNeedsRoom) {
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int32_t error = -1;
  EXPECT_EQ(OrgDirOp(&error), 1);
  EXPECT_EQ(error, 0);
}

}  // namespace
