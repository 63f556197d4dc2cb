// The gateway document tests' post office: the test post office with its directory, an
// administrator, the administrator's desktop with its "Gateways" folder, gateway documents
// (form 126) made in it through the store, and a clock of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwconfig.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/users/usertest.h"
#include "printcapture.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"

namespace gwdoctest {

using formrecs::Bytes;
using formrecs::Rec;
using formrecs::Short;
using formrecs::Str;

inline uint32_t gNow = 0;
inline uint32_t Now() { return gNow; }

class GatewayDocuments : public usertest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    ASSERT_EQ(InitMTA(100, 2000), 0);
    GWRunResetForTests();
    ASSERT_EQ(InitGateways(10), 1);
    InstallGatewayRuns();
    gGWNow = Now;
    gNow = uint32_t(ZQSecondsFrom1904(2026, 12, 16, 9, 0, 0));
    SysProfile.siteID = 4242;
    // The administrator the failure reports go to.
    ASSERT_EQ(AddThroughForm(NewUserForm("admin", "Admin", "The")), 0);
    // The administrator edits the gateway documents.
    tObjServices objects = ObjServices();
    objects.isAdmin = [] { return 1; };
    SetObjServices(objects);
    // The administrator's desktop with its "Gateways" folder.
    desktop_.link.volume = 1;
    desktop_.link.dirID = 0xD002;
    std::memcpy(desktop_.link.name, "\x04" "Desk", 5);
    desktop_.type = kObjDeskTop;
    tOCB* desk = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&desktop_, nullptr, &desk, &index, 0, 0), 0);
    tOCB* parent = desk;
    tOCB* folder = nullptr;
    ASSERT_EQ(ItemCreate(kObjFolder, PStr("Gateways").b, 0, &parent, &index, &folder, nullptr, 0,
                         nullptr, nullptr, 0), 0);
    gateways_ = folder->ofr->link;
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
    printcapture::gPrinted.clear();
    gPrintfHook = printcapture::Capture;
  }
  void TearDown() override {
    gPrintfHook = nullptr;
    gGWNow = nullptr;
    DisposeGateways();
    GWRunResetForTests();
    MTAResetForTests();
    SetObjServices(tObjServices{});
    UserTest::TearDown();
  }

  // A gateway document (form 126) of the name with the form data, made in the folder; its item.
  tItemRec Document(const std::string& name, const Bytes& data) {
    tOCB* folder = nullptr;
    tOLink link = gateways_;
    EXPECT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    tOCB* parent = folder;
    tOCB* form = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ItemCreate(kObjFormDoc, PStr(name.c_str()).b, 0, &parent, &index, &form, nullptr,
                         kGWConfigFormID, nullptr, nullptr, 0), 0);
    tItemRec item;
    if (form == nullptr) return item;
    _OFR* r = form->ofr;
    tDocHeader* h = r->Doc();
    h->SetU32(230, uint32_t(data.size()));
    std::vector<uint8_t> var(size_t(DocVarSize(*h)), 0);
    if (!data.empty()) {
      std::memcpy(var.data() + DocOffset(*h, kPartForm, 0), data.data(), data.size());
    }
    EXPECT_EQ(ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data()), 0);
    EXPECT_EQ(ObjWrite(r, 0, kDocHeaderSize, r->header), 0);
    EXPECT_EQ(ReadItem(*folder->ofr, uint32_t(form->itemIndex), &item), 0);
    EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
    EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
    return item;
  }
  static Bytes Form(const std::string& account, int16_t retries = 0) {
    return formrecs::Cat({Rec(1102, 0, Str(account)), Rec(1103, 0, Str("pw-T0p5ecr")),
                          Rec(1101, 0, Short(4)), Rec(1185, 0, Short(retries)),
                          // Every day 08:00-12:00, four runs.
                          Rec(1109, 0, Short(1)), Rec(1112, 0, Short(8)),
                          Rec(1113, 0, Short(12)), Rec(1115, 0, Short(3))});
  }
  static tClientRec Entry(const std::string& userID, int32_t* match) {
    tClientRec entry{};
    EXPECT_EQ(FindUser(PStr(userID.c_str()).b, match, &entry, 0), 0);
    return entry;
  }

  tOLink desktop_;
  tOLink gateways_;
};

}  // namespace gwdoctest
