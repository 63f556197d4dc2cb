// The gateway table: slots taken and freed, look-ups by name (case ignored; temporary records
// never seen), account, mailbox and site, the inbound options of a slot, the home-server record,
// forced runs and synchronisations, and the console listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"

namespace {

uint32_t gNow = 0;
uint32_t Now() { return gNow; }
// Counts the calls made through gCheckGateWaysProc, so a test can tell whether a request asked for
// a gateway pass without any gateway being run.
int gPasses = 0;

// Turns C text into a length-prefixed string in one of four rotating buffers. Calls with two names
// are therefore fine, but a result is overwritten by the fourth call after it and must not be
// kept.
const uint8_t* P(const char* text) {
  static uint8_t buffer[4][256];
  static int next = 0;
  uint8_t* out = buffer[next++ % 4];
  CtoPstrncpy(out, text, 255);
  return out;
}

class GatewayTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitGateways(3), 1);
    gGWNow = Now;
    gNow = 100000;
    gPasses = 0;
    gCheckGateWaysProc = [] { ++gPasses; };
  }
  void TearDown() override {
    gCheckGateWaysProc = nullptr;
    gGWNow = nullptr;
    DisposeGateways();
  }
  // Returns the slot NewGWR chose, or -1 when none is free. Slots fill from 0 in the order of the
  // calls, which is why the tests index Gateways directly.
  static int32_t Add(const char* name, int32_t site = 0, int16_t kind = kGWConnTCP,
                     int32_t temporary = 0) {
    tGatewayRec r;
    CtoPstrncpy(r.name, name, 31);
    r.peerSite = site;
    r.config.connKind = kind;
    r.temporary = temporary;
    return NewGWR(&r);
  }
};

TEST_F(GatewayTable, SlotsAreTakenUntilTheTableIsFull) {
  EXPECT_EQ(MaxGateways, 3);
  EXPECT_EQ(Add("A"), 0);
  EXPECT_EQ(Add("B"), 1);
  EXPECT_EQ(Add("C"), 2);
  EXPECT_EQ(Add("D"), -1);
  EXPECT_EQ(NGateways, 3);
  // Writing kGWFree is all it takes to release a slot; the next NewGWR reuses it and sets it to
  // idle.
  Gateways[1].runState = kGWFree;
  EXPECT_EQ(Add("E"), 1);
  EXPECT_EQ(Gateways[1].runState, kGWIdle);
}

TEST_F(GatewayTable, LookUpsIgnoreCaseAndTemporaryRecords) {
  Add("Home Peer", 77);
  Add("Visitor", 88, kGWConnTCP, 1);
  Add("Home", 0, kGWConnDoc);
  EXPECT_EQ(FindGateway(P("HOME PEER")), 0);
  // A failed look-up is told by bit 0x8000 in the result, not by a negative slot number.
  EXPECT_NE(FindGateway(P("Visitor")) & 0x8000, 0);
  EXPECT_NE(FindGateway(P("Home Pee")) & 0x8000, 0);
  EXPECT_EQ(FindGWR(P("")), &Gateways[0]);
  EXPECT_EQ(FindGWR(P("home")), &Gateways[2]);
  EXPECT_EQ(GetZELGatewayRec(), &Gateways[2]);
  tGatewayRec copy;
  EXPECT_EQ(FindGWRSite(88, &copy), 1);  // by site the temporary record counts
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.name + 1), copy.name[0]), "Visitor");
  // Site 0 matches nothing, although "Home" was added with peerSite 0.
  EXPECT_EQ(FindGWRSite(0, nullptr), -1);
  EXPECT_EQ(FindGWRSite(99, nullptr), -1);
  int visited = 0;
  // A nonzero return from the callback ends the walk and yields that record. The count is 2, not
  // 3, because the temporary "Visitor" in slot 1 is passed over.
  EXPECT_EQ(ForEachGW([](tGatewayRec& r, void* data) {
              ++*static_cast<int*>(data);
              return r.config.connKind == kGWConnDoc ? 1 : 0;
            }, &visited),
            &Gateways[2]);
  EXPECT_EQ(visited, 2);
}

TEST_F(GatewayTable, AccountMailboxCostAndOptions) {
  Add("A");
  // Offset 40 of the account is the client ID that FindGWRCID compares; offsets 44 and 46 are the
  // volume and folder that FindGWRFID and GetGWCost compare.
  Gateways[0].account.SetU32(40, 555);
  Gateways[0].account.SetS16(44, 1);
  Gateways[0].account.SetS32(46, 0x4000);
  Gateways[0].config.cost = 70;
  Gateways[0].config.inboundOptions = 0xA0;
  EXPECT_EQ(FindGWRCID(555), &Gateways[0]);
  EXPECT_EQ(FindGWRCID(556), nullptr);
  EXPECT_EQ(FindGWRFID(1, 0x4000), &Gateways[0]);
  EXPECT_EQ(GetGWCost(1, 0x4000), 70);
  // A mailbox that belongs to no gateway costs 50.
  EXPECT_EQ(GetGWCost(1, 0x4001), 50);
  uint16_t options = 0;
  EXPECT_EQ(GetGWByIndex(0, &options), 0);
  EXPECT_EQ(options, 0xA0);
  // Slot 1 lies inside the table of three but holds no record, so it is refused like an index out
  // of range.
  EXPECT_EQ(GetGWByIndex(1, &options), 1048);
  EXPECT_EQ(GetGWByIndex(-1, &options), 1048);
  // An item queued for the mailbox counts for its gateway.
  GWCounterCheck(1, 0x4000, 1);
  // Folder 0x4001 is no gateway's mailbox, so this call leaves both counts at 1.
  GWCounterCheck(1, 0x4001, 1);
  EXPECT_EQ(Gateways[0].config.queued, 1);
  EXPECT_EQ(Gateways[0].config.urgent, 1);
  EXPECT_EQ(gPasses, 0);
}

TEST_F(GatewayTable, ForcedRunsAndSynchronisations) {
  Add("A");
  Add("B");
  Add("T", 0, kGWConnTCP, 1);
  EXPECT_EQ(ForceGWR(nullptr, 0), 1003);
  // Marking only: a connection after the next configuration update.
  EXPECT_EQ(ForceGateway(P("a"), 1), 0);
  EXPECT_EQ(Gateways[0].requests, kGWReqConnectAfterUpdate);
  EXPECT_EQ(gPasses, 0);
  // An unknown name does nothing; the empty name forces every listed record.
  EXPECT_EQ(ForceGateway(P("nobody"), 0), 0);
  EXPECT_EQ(gPasses, 0);
  EXPECT_EQ(ForceGateway(P(""), 0), 0);
  // One pass each for A and B; the temporary T is skipped and stays scheduled.
  EXPECT_EQ(gPasses, 2);
  EXPECT_EQ(Gateways[1].runKind, kGWRunForced);
  // One tick before the current time, 99999 here, so the gateway is already due when the pass
  // looks at it.
  EXPECT_EQ(Gateways[1].nextRun, gNow - 1);
  EXPECT_EQ(Gateways[2].runKind, kGWRunScheduled);
  EXPECT_EQ(ForceGWSync(P("B")), 0);
  EXPECT_EQ(Gateways[1].requests, kGWReqFullSync);
  EXPECT_EQ(ForceGWSync(P("T")), 1082);
  // Unlike ForceGateway, a synchronisation does not take the empty name to mean every record.
  EXPECT_EQ(ForceGWSync(P("")), 1082);
}

TEST_F(GatewayTable, TheConsoleListing) {
  Add("Home Peer", 4711);
  Add("Modem Peer", 12, kGWConnModem);
  Gateways[1].runState = kGWRunning;
  Gateways[1].config.queued = 3;
  Gateways[1].config.queueThreshold = 10;
  Gateways[1].config.urgent = 1;
  Gateways[1].config.urgentThreshold = 2;
  const std::string text = ShowGatewaysText();
  // The name is padded to 24 columns and the site to 11. The brackets hold queued:threshold, then
  // urgent:threshold, as in [3:10,1:2] below.
  const std::string first = "2 Gateways\nHome Peer               4711       TCP/Idle @Never [0:0,0:0]\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  const std::string second = "Modem Peer              12         Mdm/Run  @Never [3:10,1:2]\n";
  EXPECT_EQ(text.substr(first.size()), second);
  EXPECT_STREQ(GWRunKindName(2), "TwoWay");
  EXPECT_STREQ(GWRunKindName(4), "?");
  EXPECT_STREQ(GWConnKindName(kGWConnDoc), "Doc");
}

// A rename takes the record's name (31 characters at most) and its account's shown name (39);
// a name another record has is refused and changes nothing; an unknown old name does nothing.
TEST_F(GatewayTable, ARenameTakesTheNameUnlessAnotherRecordHasIt) {
  ASSERT_EQ(Add("North"), 0);
  ASSERT_EQ(Add("South"), 1);
  // The account's shown name is a length byte and up to 39 characters, which end right before the
  // client ID at offset 40. With the 45-character name below, one character more would overwrite
  // the 77 checked at the end.
  Gateways[0].account.bytes[0] = 5;
  std::memcpy(Gateways[0].account.bytes + 1, "North", 5);
  Gateways[0].account.SetU32(40, 77);
  EXPECT_EQ(ChangeGWName(P("south"), P("North")), 1080);
  EXPECT_EQ(FindGateway(P("South")), 1);
  // A new name that matches only the record being renamed is no clash, so changing just the case
  // is allowed.
  EXPECT_EQ(ChangeGWName(P("NORTH"), P("North")), 0);
  const std::string longName(45, 'n');
  EXPECT_EQ(ChangeGWName(P("North"), P(longName.c_str())), 0);
  EXPECT_EQ(FindGateway(P("North")), 0x8000);
  EXPECT_EQ(Gateways[0].name[0], 31);
  EXPECT_EQ(FindGateway(P(longName.substr(0, 31).c_str())), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Gateways[0].account.bytes + 1),
                        Gateways[0].account.bytes[0]),
            longName.substr(0, 39));
  EXPECT_EQ(Gateways[0].account.ClientID(), 77u);
  EXPECT_EQ(ChangeGWName(P("Nowhere"), P("Else")), 0);
  EXPECT_EQ(FindGateway(P("Else")), 0x8000);
}

}  // namespace
