// Display names with extended addresses, presence and the online attributes of directory names,
// and the list-column tests of templates and containers.
#include "store/dispname/dispname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/events.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/memform/memform.h"
#include "store/names/stuffname.h"
#include "store/object/objclose.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

namespace {

// The first byte is the length and the characters follow it; the text may hold any bytes and needs
// no terminator.
std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

tNameID Name(const std::string& display, uint8_t kind, uint16_t extNumber) {
  // Zeroed first, so that fields not set below, such as the ID, are 0. The display text must fit
  // its field, as its length is not checked here.
  tNameID name{};
  name.bytes[0] = uint8_t(display.size());
  std::memcpy(name.bytes + 1, display.data(), display.size());
  name.SetNameFlags(kind);
  // The number counts from 1: 1 means record 0 of the form's extended names, and 0 means the name
  // has no address.
  name.SetU16(kNameExtNumberAt, extNumber);
  return name;
}

// The stub gives this answer for whatever name it is asked about, so each case sets it before the
// call.
int gInternet = 0;
int Internet(const tNameID&) { return gInternet; }

// Holds a memory form with one extended name for the address tests, and other_, the second session
// whose logon and preferences the presence tests vary.
class DispNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table of open files must exist before the form is created, and TearDown closes the form
    // before freeing the table.
    ASSERT_EQ(InitOFT(2), 0);
    ASSERT_EQ(CreateMemoryForm(-9, &form_), 0);
    // One extended-name record: an address of 20 characters.
    uint8_t record[kExtNameRecordSize] = {};
    const std::string address = "ada@analytical.en.g";  // 19
    record[0] = uint8_t(address.size() + 1);
    std::memcpy(record + 1, (address + "x").data(), address.size() + 1);
    ASSERT_EQ(StuffNameMsg(form_, kPartX, 0, record, kNameInsert), 0);
    tDispNameServices services;
    services.isInternetName = &Internet;
    SetDispNameServices(services);
    // The logon tests register events, so the event table has to be set up before them.
    ASSERT_EQ(esInit(8), 0);
  }
  void TearDown() override {
    // Tests point sgd at sessions on their own stack, which are gone by now, so it is cleared
    // before any store call below.
    sgd = nullptr;
    // The logon event belongs to other_, a member of this fixture, so it is cancelled before the
    // session goes away.
    esSessionCancel(&other_);
    SetDispNameServices(tDispNameServices{});
    EXPECT_EQ(CloseObj(form_, kCloseListNone), 0);
    FreeOFT();
  }
  std::string Ext(const tNameID& name, int32_t maximum, tSuppressOptions suppress) {
    Str255 out;
    MakeExtName(form_, name, out, maximum, suppress);
    return Text(out);
  }
  tOCB* form_ = nullptr;
  tSessionRec other_;
};

// Address, comma and name need 20 + 1 + 15 = 36 characters: at 36 both appear, at 35 only the
// address. The Internet option drops the name only if the name is of class 4 and the service also
// says it is an Internet name; either one alone keeps both parts.
TEST_F(DispNameTest, ExtendedNames) {
  const std::string address = "ada@analytical.en.gx";  // 20
  const tNameID plain = Name("Ada Lovelace 12", 1, 1);  // 15 characters
  const tNameID internet = Name("Ada Lovelace 12", 4, 1);
  struct Case {
    const char* what;
    const tNameID* name;
    int internet;
    int32_t maximum;
    tSuppressOptions suppress;
    std::string expected;
  } cases[] = {
      {"both do not fit", &plain, 0, 35, 0, address},
      {"both fit", &plain, 0, 36, 0, address + ",Ada Lovelace 12"},
      {"address alone asked", &plain, 0, 80, kShowAddressOnly, address},
      {"Internet names alone: not one", &plain, 1, 80, kShowAddressForInternet,
       address + ",Ada Lovelace 12"},
      {"Internet names alone: one", &internet, 1, 80, kShowAddressForInternet, address},
      {"class 4 not naming an Internet gateway", &internet, 0, 80, kShowAddressForInternet,
       address + ",Ada Lovelace 12"},
      {"for graphical clients only: none here", &internet, 1, 80, kShowAddressForInternetGUI,
       address + ",Ada Lovelace 12"},
      {"the address cut to the maximum", &plain, 0, 10, 0, address.substr(0, 10)},
  };
  for (const Case& c : cases) {
    gInternet = c.internet;
    EXPECT_EQ(Ext(*c.name, c.maximum, c.suppress), c.expected) << c.what;
  }
  // An HTTP client counts as graphical.
  tSessionRec web;
  // The same name and option gave both parts in the table above, where no session was current. The
  // client kind of the current session is what makes the difference.
  web.clientKind = 14;
  sgd = &web;
  gInternet = 1;
  // The form has one record, so number 2 is past the end; the name itself is not used as a
  // substitute.
  EXPECT_EQ(Ext(internet, 80, kShowAddressForInternetGUI), address);
  // A record number past the part gives an empty text.
  EXPECT_EQ(Ext(Name("Ada", 1, 2), 80, 0), "");
}

// "Ada Lovelace" has 12 characters, so a maximum of 12 returns it unchanged and 11 forces a
// shorter form. Only the length and the fact of a change are held, not how the name is shortened.
TEST_F(DispNameTest, NamesWithoutAddressFitTheirRoom) {
  const tNameID name = Name("Ada Lovelace", 1, 0);
  EXPECT_EQ(Ext(name, 12, 0), "Ada Lovelace");
  const std::string shorter = Ext(name, 11, 0);
  EXPECT_LE(shorter.size(), 11u);
  EXPECT_NE(shorter, "Ada Lovelace");
}

TEST_F(DispNameTest, LoggedOnAndPresence) {
  tClientRec viewer{};
  tClientRec seen{};
  tPrivileges privs{};
  tSessionRec self;
  self.userRec = &viewer;
  self.privs = &privs;
  other_.clientID = 4242;
  other_.state = 6;
  other_.userRec = &seen;
  other_.ouGroup = 40;
  // IsLoggedOn finds a session by the client ID its logon event is registered under, so 4243,
  // registered by nobody, is not logged on.
  ASSERT_EQ(esRegisterEvent(&other_, kEventUserLogon, &other_.clientID, 4), 0);
  EXPECT_EQ(IsLoggedOn(4242), 1);
  EXPECT_EQ(IsLoggedOn(4243), 0);
  other_.state = 5;
  // The event alone is not enough: with the session in state 5 the same ID answers 0, and in state
  // 6 again 1.
  EXPECT_EQ(IsLoggedOn(4242), 0);
  other_.state = 6;

  sgd = &self;
  // Preferences 0 and 1 show the user to this viewer without conditions. 4 shows it to a viewer
  // who has the user's group 40 in the list, and 5 hides it; the privilege to see everyone
  // overrides both. 3 hides it from a viewer with neither.
  ClearPGList(viewer.pgList);
  struct Case {
    int16_t preference;
    bool seesEveryone;
    bool viewerInGroup;
    int visible;
  } cases[] = {
      {0, false, false, 1}, {1, false, false, 1},  {5, false, false, 0}, {5, true, false, 1},
      {4, false, false, 0}, {4, false, true, 1},   {4, true, false, 1},  {3, false, false, 0},
  };
  for (const Case& c : cases) {
    other_.userPrefs.option1160 = c.preference;
    privs.privFlags = c.seesEveryone ? kPrivAdmin : 0;
    // Emptied for each row: group 40 added for one row would otherwise make the next viewer a
    // member too.
    ClearPGList(viewer.pgList);
    if (c.viewerInGroup) {
      ASSERT_EQ(AddPGtoPGList(viewer.pgList, 40, 255), 0);
    }
    EXPECT_EQ(PresenceVisible(other_), c.visible)
        << "preference " << c.preference << " sees all " << c.seesEveryone << " in group "
        << c.viewerInGroup;
  }
}

TEST_F(DispNameTest, DirectoryAttributes) {
  tPrivileges privs{};
  tSessionRec self;
  self.privs = &privs;
  sgd = &self;
  // The class goes in the high byte of the class word. Up to build 7148 a client gets classes 22
  // and 23 as 12, with 12 in the flags as well; at 7149 class 23 is sent as it is. Class 17 is not
  // replaced even for the older build.
  struct Case {
    uint32_t build;
    int32_t userClass;
    uint16_t classWord;
    uint16_t flags;
  } cases[] = {
      {7148, 23, 12 << 8, 12}, {7148, 22, 12 << 8, 12}, {7148, 12, 12 << 8, 12},
      {7149, 23, 23 << 8, 0},  {7148, 17, 17 << 8, 0},  {7148, 1, 1 << 8, 0},
  };
  for (const Case& c : cases) {
    self.clientBuild = c.build;
    tDirNameAttrs info;
    SetDirAttrs(&info, c.userClass);
    EXPECT_EQ(info.classWord, c.classWord) << c.build << " class " << c.userClass;
    EXPECT_EQ(info.flags, c.flags) << c.build << " class " << c.userClass;
    EXPECT_EQ(info.attributes, 0);
  }
  // Online attributes: with the directory-attributes privilege, for persons whose session may be
  // seen.
  other_.clientID = 77;
  other_.state = 6;
  ASSERT_EQ(esRegisterEvent(&other_, kEventUserLogon, &other_.clientID, 4), 0);
  // A build past 7149, so that the replacement of classes plays no part in the rows below.
  self.clientBuild = 8000;
  // Bit 7 of privFlags2 is the privilege. With it classes 1 and 5 get 0x80 for a session that is
  // online, and 0x40 is added when that user hides presence, giving 0xC0. Class 4 gets nothing,
  // nor does a user whose preference 5 keeps the session from being seen.
  struct Online {
    uint32_t privs2;
    int32_t userClass;
    int16_t hides;
    int16_t preference;
    uint16_t attributes;
  } online[] = {
      {0, 1, 0, 0, 0},        {1u << 7, 1, 0, 0, 0x80}, {1u << 7, 5, 1, 0, 0xC0},
      {1u << 7, 4, 0, 0, 0},  {1u << 7, 1, 0, 5, 0},
  };
  for (const Online& o : online) {
    privs.privFlags2 = o.privs2;
    other_.userPrefs.hidePresence = o.hides;
    other_.userPrefs.option1160 = o.preference;
    tDirNameAttrs info;
    // The ID must be set before the call, because the session is looked up by it. The record is
    // new for each row, so no bits remain from the row before.
    info.clientID = 77;
    SetDirAttrs(&info, o.userClass);
    EXPECT_EQ(info.attributes, o.attributes) << o.privs2 << " class " << o.userClass;
  }
  // Without a session only the class is set.
  sgd = nullptr;
  tDirNameAttrs info;
  info.clientID = 77;
  SetDirAttrs(&info, 23);
  EXPECT_EQ(info.classWord, 23 << 8);
  EXPECT_EQ(info.attributes, 0);
}

TEST(ListSchema, TemplatesAndFixedColumns) {
  // The row with field 0 ends the list, so 1007 after it must not be found.
  const tFieldList rows[] = {
      {1003, 1, 0, 0, 0, 0}, {1005, 2, 0, 4, 0, 0}, {8021, 1, 0, 8, 0, 0}, {0, 0, 0, 0, 0, 0},
      {1007, 1, 0, 0, 0, 0}};
  struct Case {
    uint16_t field;
    int16_t attribute;
    int result;
  } cases[] = {{1003, 2, 1}, {1005, 2, 1}, {1007, 2, 0}, {1004, 2, 0}, {1003, 1, 1017},
               {1003, 4, 1017}};
  for (const Case& c : cases)
    EXPECT_EQ(InTemplateSchema(rows, c.field, c.attribute), c.result) << c.field;
  // 8021, 8022 and 8044 are columns of every container; without a schema nothing else is.
  for (uint16_t field : {8021, 8022, 8044}) EXPECT_EQ(InListSchema(nullptr, field, 2), 1);
  // The template above lists this same field; without one it is no column.
  EXPECT_EQ(InListSchema(nullptr, 1003, 2), 0);
}

}  // namespace
