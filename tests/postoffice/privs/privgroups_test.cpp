// The privilege-group table: growth, numbers, lookups, deletion and purge, entries made for new
// groups, conflicts, the sessions told of a changed group, the list check value and the
// organisational-unit choices.
#include "postoffice/privs/privgroups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "base/crypto/zqcrc.h"
#include "postoffice/report/sessreq.h"

namespace {

using odtest::P;
using odtest::S;
using odtest::SetStr;

int32_t gCID = 900;
int32_t NextCID(int32_t* cid) {
  *cid = ++gCID;
  return 0;
}

class PGTable : public odstoretest::ODStoreTest {
 protected:
  void SetUp() override {
    ODStoreTest::SetUp();
    ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(kODCacheFiles | kODCachePages), 0);
    SetPGNewCID(NextCID);
    SetPGServices(tPGServices{});
    InitPrivGroups(10);
  }
  void TearDown() override {
    Sessions = nullptr;
    MaxSessions = 0;
    FreePrivGroups();
    SetPGNewCID(nullptr);
    ODStoreTest::TearDown();
  }
  int32_t Update(const std::string& name, int32_t deleted = 0, int32_t stored = 0,
                 int16_t priority = 0) {
    tGroupPrivs record;
    record.kind = kPGKindPrivilege;
    record.ouPriority = priority;
    const auto text = P(name);
    return UpdatePGRec(text.data(), &record, deleted, stored);
  }
  int32_t Num(const std::string& name) { return NameToPGNum(P(name).data()); }
  // A directory entry of a group with the given number, as an older start left it.
  void Entry(const std::string& name, int32_t number, int32_t cid) {
    tClientRec r;
    std::memset(&r, 0, sizeof r);
    r.kind = kPGKindPrivilege;
    r.flags = kCRHasExtension;
    r.cid = cid;
    SetStr(r.lastName, name);
    SetStr(r.userID, name);
    if (number >= 0) ASSERT_EQ(AddPGtoPGList(r.pgList, number, 100), 0);
    ASSERT_EQ(AddDirectoryEntry(r), 0);
  }
};

TEST_F(PGTable, GrowthLimits) {
  EXPECT_EQ(MaxGroupPrivs, 10);
  EXPECT_EQ(GrowPGTable(5), 1019);
  EXPECT_EQ(GrowPGTable(100), 0);
  EXPECT_EQ(GrowPGTable(32001), 0);
  EXPECT_EQ(MaxGroupPrivs, 32000);
  EXPECT_EQ(GrowPGTable(32001), 1018);
  EXPECT_EQ(NewPGPreCheck(), 1);  // free slots below 32000 remain
}

TEST_F(PGTable, NumbersLookupsAndStates) {
  const auto a = P("Alpha");
  EXPECT_EQ(NewPGNumber(11, a.data()), 0);
  EXPECT_EQ(NewPGNumber(16, P("Beta").data()), 1);
  tGroupPrivs out;
  EXPECT_EQ(GetGroupRec(0, &out), 0);
  EXPECT_EQ(S(out.name), "Alpha");
  EXPECT_EQ(GetGroupRec(5, &out), 1081);
  EXPECT_EQ(GetGroupRec(-1, &out), 1081);
  EXPECT_EQ(GetGroupRec(99, &out), 1081);
  uint8_t name[32];
  EXPECT_EQ(CopyPGName(name, 1), 16);
  EXPECT_EQ(S(name), "Beta");
  EXPECT_EQ(CopyPGName(name, 7), 0);
  EXPECT_EQ(CopyPGName(name, 70), -1);
  EXPECT_EQ(Num("ALPHA"), 0);
  EXPECT_EQ(PGDeleted(0), 0);
  EXPECT_EQ(PGDeleted(3), 1);
  // Deleted with folders: state 2, the name free at once, the number only after two purges.
  DeletePrivGroup(a.data(), 1);
  EXPECT_EQ(GetGroupRec(0, &out), 1048);
  EXPECT_EQ(Num("Alpha"), -1);
  EXPECT_EQ(NewPGNumber(11, P("Gamma").data()), 2);
  PurgePrivGroups();
  EXPECT_EQ(GetGroupRec(0, &out), 1081);
  EXPECT_EQ(NewPGNumber(11, P("Delta").data()), 3);
  PurgePrivGroups();
  EXPECT_EQ(NewPGNumber(11, P("Eps").data()), 0);
  // Without folders the slot is free at once.
  DeletePrivGroup(P("Beta").data(), 0);
  EXPECT_EQ(NewPGNumber(11, P("Zeta").data()), 1);
  // A full table grows by ten.
  for (int i = 4; i < 10; ++i) ASSERT_EQ(NewPGNumber(11, P("G" + std::to_string(i)).data()), i);
  EXPECT_EQ(NewPGNumber(11, P("Next").data()), 10);
  EXPECT_EQ(MaxGroupPrivs, 20);
}

TEST_F(PGTable, AFormWithoutEntryIsDroppedAtStartAndMakesItsEntryLater) {
  EXPECT_EQ(Update("Sales"), 0);
  EXPECT_EQ(Num("Sales"), -1);
  PGTableBuilt();
  EXPECT_EQ(Update("Sales"), 0);
  const int32_t number = Num("Sales");
  ASSERT_GE(number, 0);
  tClientRec entry;
  int32_t match = 0;
  ASSERT_EQ(FindUser(P("Sales").data(), &match, &entry, 0x42010), 0);
  ASSERT_NE(match, 0);
  EXPECT_EQ(GetIndexPG(entry.pgList, 0), number);
  EXPECT_EQ(CRKind(entry), kPGKindPrivilege);
  EXPECT_EQ(entry.cid, gCID);
}

TEST_F(PGTable, EntriesDecideTheNumberConflictsAndInconsistentEntriesAreRefused) {
  Entry("One", 40, 301);
  Entry("Two", 40, 302);
  Entry("Empty", -1, 303);
  EXPECT_EQ(Update("One"), 0);
  EXPECT_EQ(Num("One"), 40);
  EXPECT_EQ(MaxGroupPrivs, 50);
  EXPECT_EQ(Update("Two"), 0);  // the same number under another name: ignored
  EXPECT_EQ(Num("Two"), -1);
  EXPECT_EQ(Num("One"), 40);
  EXPECT_EQ(Update("Empty"), 0);
  EXPECT_EQ(Num("Empty"), -1);
  // A deleted form enters under its stored number, not live.
  EXPECT_EQ(Update("Gone", 1, 7), 0);
  tGroupPrivs out;
  EXPECT_EQ(GetGroupRec(7, &out), 1048);
}

TEST_F(PGTable, ASavedGroupAsksLoggedInSessionsToComputeTheirPrivilegesAgain) {
  tSessionRec in, out;
  in.state = kSessLoggedIn;
  out.state = 3;
  tSessionRec* table[2] = {&in, &out};
  Sessions = table;
  MaxSessions = 2;
  Entry("Staff", 3, 310);
  EXPECT_EQ(Update("Staff"), 0);
  tTaskMsg* message = TakeTaskMsg(&in);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->code, kSessReqRecomputePrivs);
  DisposeTaskMsg(message);
  EXPECT_EQ(TakeTaskMsg(&out), nullptr);
}

TEST_F(PGTable, ListCheckValueFollowsTheGroupsAndTheirModelFolders) {
  Entry("M", 2, 320);
  tGroupPrivs record;
  record.kind = kPGKindPrivilege;
  record.model.dirID = 0x1234;
  ASSERT_EQ(UpdatePGRec(P("M").data(), &record, 0, 0), 0);
  uint8_t list[16] = {0};
  ASSERT_EQ(AddPGtoPGList(list, 2, 10), 0);
  ASSERT_EQ(AddPGtoPGList(list, 300, 10), 0);
  // The CRC is continued piece by piece: the number, the live group's model folder, the next
  // number (group 300 is not live).
  const uint8_t two[] = {0x02, 0x00}, folder[] = {0x34, 0x12, 0x00, 0x00}, three[] = {0x2C, 0x01};
  const uint16_t head = CalcCRC(folder, 4, CalcCRC(two, 2, 0));
  EXPECT_EQ(CalcPGListCRC(list), CalcCRC(three, 2, head));
  // A damaged entry ends the walk.
  uint8_t bad[] = {3, 2, 253, 5};
  EXPECT_EQ(CalcPGListCRC(bad), head);
  // Another model folder changes the value of every list holding the group.
  record.model.dirID = 0x1235;
  ASSERT_EQ(UpdatePGRec(P("M").data(), &record, 0, 0), 0);
  EXPECT_NE(CalcPGListCRC(bad), head);
}

TEST_F(PGTable, OrganisationalUnitChoices) {
  PGTableBuilt();
  ASSERT_EQ(Update("Low", 0, 0, 5), 0);
  ASSERT_EQ(Update("High", 0, 0, 9), 0);
  ASSERT_EQ(Update("Top", 0, 0, 32767), 0);
  ASSERT_EQ(Update("None", 0, 0, 0), 0);
  uint8_t list[32] = {0};
  for (const char* name : {"None", "Low", "High", "Top"}) ASSERT_EQ(AddPGtoPGList(list, Num(name), 30), 0);
  EXPECT_EQ(ChooseOUPG(list, 0), Num("Top"));
  EXPECT_EQ(ChooseOUPG(list, 1), -1);  // none is labelled
  EXPECT_EQ(ChooseOUPG(list, 3), -1);  // none has field 1282
  EXPECT_EQ(ChooseOUPG(list, 7), -1);
  uint8_t out[256];
  ASSERT_EQ(GetOUPGList(list, out, 4), 0);
  EXPECT_EQ(out[0], 3);
  GetOUPGNames(list, out, 9);
  EXPECT_EQ(S(out), "Low,High");
}

}  // namespace
