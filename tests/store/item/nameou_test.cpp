// The privilege groups of a name identity and its organisational unit: the list a name carries is
// taken while its check value matches the groups, else the list of the user's entry (the current
// session's copy, another logged-in session's, the directory's); the labelled unit's number is
// appended to the text within its room, the highest unit answered with its name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/privs/privgroups.h"
#include "seams/server/engineseam.h"
#include "store/item/itemrecs.h"
#include "store/item/nameou.h"
#include "storepo.h"

namespace {

std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class NameOU : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    InitPrivGroups(10);
    PGTableBuilt();
    tGroupPrivs unit;
    unit.ouPriority = 5;
    ASSERT_EQ(storepo::AddTestGroup("Sales", 1, unit), 0);
    unit.ouPriority = 9;
    std::memcpy(unit.ouLabel, "\x04" "East", 5);
    ASSERT_EQ(storepo::AddTestGroup("East", 2, unit), 0);
    ASSERT_EQ(storepo::AddTestGroup("Plain", 3, tGroupPrivs{}), 0);
    // Ann is in Sales and East in the directory.
    tClientRec ann{};
    ann.kind = 1;
    ann.cid = 321;
    ann.flags = kCRHasExtension;
    std::memcpy(ann.lastName, "\x03" "Ann", 4);
    std::memcpy(ann.userID, "\x03" "ann", 4);
    ASSERT_EQ(AddPGtoPGList(ann.pgList, 1, 100), 0);
    ASSERT_EQ(AddPGtoPGList(ann.pgList, 2, 100), 0);
    ASSERT_EQ(AddDirectoryEntry(ann), 0);
    ann_ = ann;
  }
  void TearDown() override {
    sgd = nullptr;
    Sessions = nullptr;
    MaxSessions = 0;
    FreePrivGroups();
    ODForgetForTests();
    StorePOTest::TearDown();
  }
  // Ann's name as a message carries it, with the list given (or none).
  tNameID AnnsName(const uint8_t* list) const {
    tNameID id;
    CRtoNameID(ann_, &id);
    if (list == nullptr) {
      std::memset(id.bytes + kClassicNameSize, 0, kNameRecordSize - kClassicNameSize);
      id.SetNameFlags(uint16_t(id.NameFlags() & ~kNameHasPGList));
    } else {
      std::memcpy(id.bytes + kClassicNameSize, list, size_t(list[0]) + 1);
      id.SetU16(kNamePGListCRCAt, CalcPGListCRC(list));
    }
    return id;
  }
  tClientRec ann_{};
};

TEST_F(NameOU, TheListComesFromTheNameWhileCurrentElseFromTheUsersEntry) {
  uint8_t plain[8] = {0};
  ASSERT_EQ(AddPGtoPGList(plain, 3, 7), 0);
  uint8_t out[256];
  // Carried and current: the name's own list, whatever the directory says.
  ASSERT_EQ(GetPGListFromNameID(AnnsName(plain), out), 0);
  EXPECT_EQ(Text(out), Text(plain));
  // A stale check value: the directory's list.
  tNameID stale = AnnsName(plain);
  stale.SetU16(kNamePGListCRCAt, uint16_t(stale.U16(kNamePGListCRCAt) + 1));
  ASSERT_EQ(GetPGListFromNameID(stale, out), 0);
  EXPECT_EQ(Text(out), Text(ann_.pgList));
  // No list: a logged-in session's copy before the directory, the current session's first.
  tClientRec copy = ann_;
  ClearPGList(copy.pgList);
  ASSERT_EQ(AddPGtoPGList(copy.pgList, 3, 100), 0);
  tSessionRec other;
  other.state = kSessLoggedIn;
  other.clientID = 321;
  other.userRec = &copy;
  tSessionRec* table[] = {nullptr, &other};
  Sessions = table;
  MaxSessions = 2;
  ASSERT_EQ(GetPGListFromNameID(AnnsName(nullptr), out), 0);
  EXPECT_EQ(Text(out), Text(copy.pgList));
  tClientRec own = ann_;
  ClearPGList(own.pgList);
  tSessionRec current;
  current.clientID = 321;
  current.userRec = &own;
  sgd = &current;
  ASSERT_EQ(GetPGListFromNameID(AnnsName(nullptr), out), 0);
  EXPECT_EQ(out[0], 0);
  sgd = nullptr;
  other.state = kSessLoggedIn - 1;  // not logged in yet: the directory
  ASSERT_EQ(GetPGListFromNameID(AnnsName(nullptr), out), 0);
  EXPECT_EQ(Text(out), Text(ann_.pgList));
  // Client ID 0, or nobody with it: empty.
  tNameID nobody = AnnsName(nullptr);
  nobody.SetU32(40, 0);
  ASSERT_EQ(GetPGListFromNameID(nobody, out), 0);
  EXPECT_EQ(out[0], 0);
  nobody.SetU32(40, 999);
  ASSERT_EQ(GetPGListFromNameID(nobody, out), 0);
  EXPECT_EQ(out[0], 0);
}

TEST_F(NameOU, TheLabelledUnitsNumberFollowsTheTextTheHighestUnitIsAnswered) {
  struct Case {
    int32_t room;
    bool withText;
    std::string text;
    bool marked;
  };
  // East (2) is the only labelled unit and the highest.
  const Case cases[] = {{254, true, "Ann,2", true}, {5, true, "Ann,2", true},
                        {4, true, "Ann", false},    {254, false, "Ann", false}};
  for (const Case& c : cases) {
    uint8_t text[256];
    std::memcpy(text, "\x03" "Ann", 4);
    uint16_t info = 0x0001;
    uint8_t unitName[32];
    const int32_t unit = NameIDOUMunger(AnnsName(nullptr), c.withText ? text : nullptr, &info,
                                        c.room, unitName);
    EXPECT_EQ(unit, 2) << c.room;
    EXPECT_EQ(Text(unitName), "East");
    if (c.withText) EXPECT_EQ(Text(text), c.text) << c.room;
    EXPECT_EQ(info, c.marked ? 0x8001 : 0x0001) << c.room;
  }
  // Only Sales (unlabelled): no number, Sales the unit.
  uint8_t sales[8] = {0};
  ASSERT_EQ(AddPGtoPGList(sales, 1, 7), 0);
  uint8_t text[256];
  std::memcpy(text, "\x03" "Ann", 4);
  uint16_t info = 0;
  EXPECT_EQ(NameIDOUMunger(AnnsName(sales), text, &info, 254, nullptr), 1);
  EXPECT_EQ(Text(text), "Ann");
  EXPECT_EQ(info, 0);
  // A name with an extended address is left alone.
  tNameID extended = AnnsName(nullptr);
  extended.SetU16(kNameExtNumberAt, 1);
  uint8_t name[32] = {3, 'x', 'y', 'z'};
  EXPECT_EQ(NameIDOUMunger(extended, text, &info, 254, name), -1);
  EXPECT_EQ(Text(text), "Ann");
  EXPECT_EQ(Text(name), "xyz");
}

}  // namespace
