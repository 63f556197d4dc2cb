// The home server's say in names here. Names the directory did not find go to the home-server
// gateway as the system profile's two switches say (a plain name becomes the gateway's address,
// a name with an address part a route named by its name part; an Internet services account
// always takes an address part); anything else, and a post office without a home-server gateway
// or one whose gateway has no account, is left alone. The home server's session data rename the
// owner when its names differ (translated from the peer's character set), and leave the entry
// alone for data of another object, without a last name, or when nothing differs.
#include "messaging/gateways/zelnames.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/zqcharset.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "delivery/delivertest.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/server/sysprofile.h"
#include "protocol/qvprecord.h"
#include "store/formrecs.h"

namespace {

std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
void Put(uint8_t* p, const std::string& text) {
  p[0] = uint8_t(text.size());
  std::memcpy(p + 1, text.data(), text.size());
}

class ZELValidateNameTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysProfile;
    InitGateways(4);
  }
  void TearDown() override {
    DisposeGateways();
    SysProfile = saved_;
  }
  // A gateway with its account's client ID, mailbox volume and folder.
  static void AddGateway(const char* name, int16_t connKind, int16_t service, uint32_t cid) {
    tGatewayRec r;
    CtoPstrncpy(r.name, name, 31);
    r.config.connKind = connKind;
    r.config.service.kind = service;
    r.account.SetU32(40, cid);
    r.account.SetS16(44, 2);
    r.account.SetS32(46, 4711);
    ASSERT_GE(NewGWR(&r), 0);
  }
  tSysProfile saved_;
};

struct Case {
  const char* what;
  bool home;           // a home-server gateway "Home" (account 900)
  uint32_t account;    // its account's client ID
  int16_t unknownNames, unknownSites;
  int32_t hadAddress;  // the typed name had an address part
  const char* name;    // the name part
  // Expected: taken (else everything as it was), the address, the name, the entry's kind and
  // last name.
  bool taken;
  const char* address;
  const char* nameOut;
  int kind;
  const char* lastName;
};

const Case kCases[] = {
    {"no home-server gateway", false, 900, 1, 1, 0, "Carol", false, "", "", 0, ""},
    {"its gateway has no account", true, 0, 1, 1, 0, "Carol", false, "", "", 0, ""},
    {"plain name, unknown names off", true, 900, 0, 1, 0, "Carol", false, "", "", 0, ""},
    {"plain name, unknown names on", true, 900, 1, 0, 0, "Carol", true, "Carol", "Home", 4, "Home"},
    {"address part, unknown sites off", true, 900, 1, 0, 1, "Far", false, "", "", 0, ""},
    {"address part, unknown sites on", true, 900, 0, 1, 1, "Far", true, "", "Far", 10, "Far"},
    {"address part for the Internet services", true, 900, 0, 0, 1, "Internet", true, "", "Internet",
     10, "Internet"},
};

TEST_F(ZELValidateNameTest, UnknownNamesGoToTheHomeServerAsTheSwitchesSay) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DisposeGateways();
    InitGateways(4);
    AddGateway("Internet", 4, kServiceInternet, 800);
    if (c.home) AddGateway("Home", kGWConnDoc, 0, c.account);
    SysProfile.zelSetting1 = c.unknownNames;
    SysProfile.zelSetting2 = c.unknownSites;
    int32_t hadAddress = c.hadAddress;
    uint8_t address[256] = {0};
    uint8_t name[32] = {0};
    Put(name, c.name);
    int32_t match = 0;
    tClientRec entry{};
    entry.cid = 55;
    EXPECT_EQ(ZELValidateName(&hadAddress, address, name, &match, &entry), 0);
    if (!c.taken) {
      EXPECT_EQ(hadAddress, c.hadAddress);
      EXPECT_EQ(Text(address), "");
      EXPECT_EQ(Text(name), c.name);
      EXPECT_EQ(match, 0);
      EXPECT_EQ(entry.cid, 55);
      continue;
    }
    EXPECT_EQ(hadAddress, 1);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(Text(address), c.address);
    EXPECT_EQ(Text(name), c.nameOut);
    EXPECT_EQ(CRKind(entry), c.kind);
    EXPECT_EQ(Text(entry.lastName), c.lastName);
    EXPECT_EQ(entry.cid, 900);
    EXPECT_EQ(entry.homeVolume, 2);
    EXPECT_EQ(entry.homeFolder, 4711);
  }
}

TEST_F(ZELValidateNameTest, LongNamesAreCutToTheirFields) {
  AddGateway("A-gateway-name-of-thirty-chars", kGWConnDoc, 0, 900);
  SysProfile.zelSetting1 = 1;
  SysProfile.zelSetting2 = 1;
  int32_t hadAddress = 0;
  uint8_t address[256] = {0};
  uint8_t name[256] = {0};
  Put(name, std::string(250, 'n'));
  int32_t match = 0;
  tClientRec entry{};
  EXPECT_EQ(ZELValidateName(&hadAddress, address, name, &match, &entry), 0);
  EXPECT_EQ(Text(address), std::string(200, 'n'));
  EXPECT_EQ(Text(name), "A-gateway-name-of-thirt");
  hadAddress = 1;
  Put(name, std::string(40, 'r'));
  EXPECT_EQ(ZELValidateName(&hadAddress, address, name, &match, &entry), 0);
  EXPECT_EQ(Text(entry.lastName), std::string(23, 'r'));
}

// The owner is Alice (101) of the delivery tests' post office.
class ZELSessionDataTest : public delivertest::DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    SysProfile.ownerCID = 101;
  }
  void TearDown() override {
    SysProfile.ownerCID = 0;
    DeliverTest::TearDown();
  }
  // The session form as the home server sends it: names, then fields of its own session.
  static std::vector<uint8_t> Reply(int16_t objID, const std::string& first, const std::string& last,
                                    const std::string& initials) {
    using formrecs::Rec;
    const formrecs::Bytes form =
        formrecs::Cat({Rec(7001, 0, formrecs::Str(first)), Rec(7002, 0, formrecs::Str(initials)),
                       Rec(7003, 0, formrecs::Str(last)), Rec(7004, 0, formrecs::Str("Offline")),
                       Rec(7006, 0, formrecs::Long(4242))});
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    ZQPutLE16(r.data(), uint16_t(objID));
    ZQPutLE16(r.data() + 2, 20);
    ZQPutLE16(r.data() + 8, uint16_t(form.size() | 0x8000));
    std::memcpy(r.data() + 10, form.data(), form.size());
    return r;
  }
  static tClientRec Owner() {
    tClientRec entry{};
    int32_t match = 0;
    EXPECT_EQ(FindCID(101, &match, &entry, 0), 0);
    EXPECT_EQ(match, 1);
    return entry;
  }
};

TEST_F(ZELSessionDataTest, TheHomeServersNamesRenameTheOwner) {
  ZELHandleSessionData(Reply(-3, "Alice", "Liddell-of-the-Looking-Glass-House", "AL").data(), 0);
  const tClientRec owner = Owner();
  EXPECT_EQ(Text(owner.firstName), "Alice");
  EXPECT_EQ(Text(owner.lastName), "Liddell-of-the-Looking-");  // 23 characters
  EXPECT_EQ(Text(owner.initials), "AL");
  EXPECT_EQ(Text(owner.userID), "Alice");
  // The entry is found by its new name and by its user ID, and only once.
  tClientRec found{};
  int32_t match = 0;
  uint8_t userID[16];
  CtoPstrncpy(userID, "Alice", 15);
  ASSERT_EQ(FindUser(userID, &match, &found, 0), 0);
  EXPECT_EQ(match, 1);
  EXPECT_EQ(found.cid, 101);
}

TEST_F(ZELSessionDataTest, NamesInThePeersCharacterSetAreTranslated) {
  const uint16_t system = gSysCharset;
  ZQInitTranslators();  // as the server's start installs them
  SysProfile.postOfficeCharset = 10000;  // Macintosh Roman here, Windows Latin 1 on the peer
  ZELHandleSessionData(Reply(-3, "Zo\xEB", "Br\xEB", "Z").data(), 1252);
  const tClientRec owner = Owner();
  EXPECT_EQ(Text(owner.firstName), "Zo\x91");
  EXPECT_EQ(Text(owner.lastName), "Br\x91");
  ZQDestroyTranslators();
  gSysCharset = system;
}

TEST_F(ZELSessionDataTest, OtherDataLeaveTheOwnerAsItIs) {
  const tClientRec before = Owner();
  ZELHandleSessionData(Reply(40, "Eve", "Other", "E").data(), 0);
  ZELHandleSessionData(Reply(-3, "Eve", "", "E").data(), 0);
  ZELHandleSessionData(Reply(-3, "", "Alice", "").data(), 0);  // the same names: nothing to do
  SysProfile.ownerCID = 999;  // an owner that is not in the directory: reported
  formrecs::ConsoleCapture console;
  ZELHandleSessionData(Reply(-3, "Eve", "Other", "E").data(), 0);
  SysProfile.ownerCID = 101;
  const tClientRec after = Owner();
  EXPECT_EQ(Text(after.lastName), Text(before.lastName));
  EXPECT_EQ(Text(after.firstName), Text(before.firstName));
  EXPECT_NE(console.text.find("ZEL: Verify user name"), std::string::npos) << console.text;
}

}  // namespace
