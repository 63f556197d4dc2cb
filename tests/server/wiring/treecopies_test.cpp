// What the composition root gives the tree copies and the mirror, on the store's test post
// office with a directory: the name of a user's organisational group (the one of highest
// priority among the user's groups, none without one) in the substitution data of a copy, and
// the server's own folders kept out of the mirror at start (a folder the post office lacks is
// passed over, a second start excludes nothing twice).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "server/system/startup.h"
#include "server/wiring/wiring.h"
#include "store/qvtree/qvtree.h"
#include "store/storepo.h"
#include "tests/server/serverpo.h"
#include "zqfile/fid/fidmirror.h"

namespace {

class TreeCopyNames : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    InitPrivGroups(10);
    saved_ = TreeCopyServices();
    InstallTreeCopyNames();
  }
  void TearDown() override {
    SetTreeCopyServices(saved_);
    FreePrivGroups();
    ODForgetForTests();
    StorePOTest::TearDown();
  }
  tTreeCopyServices saved_;
};

TEST_F(TreeCopyNames, TheOrganisationalGroupIsTheUsersGroupOfHighestPriority) {
  tGroupPrivs group;
  group.ouPriority = 2;
  ASSERT_EQ(storepo::AddTestGroup("North", 3, group), 0);
  group.ouPriority = 5;
  ASSERT_EQ(storepo::AddTestGroup("South", 4, group), 0);
  group.ouPriority = 0;  // not an organisational group
  ASSERT_EQ(storepo::AddTestGroup("Staff", 5, group), 0);
  struct Case {
    std::vector<int32_t> groups;
    const char* expected;
  } cases[] = {
      {{3, 4, 5}, "South"}, {{5, 4, 3}, "South"}, {{5, 3}, "North"}, {{5}, ""}, {{}, ""},
  };
  for (const Case& c : cases) {
    tClientRec user{};
    user.kind = 1;
    user.cid = 101;
    for (int32_t g : c.groups) ASSERT_EQ(AddPGtoPGList(user.pgList, g, 100), 0);
    uint8_t name[32] = {9, 'l', 'e', 'f', 't', 'o', 'v', 'e', 'r', 's'};
    ASSERT_NE(TreeCopyServices().orgGroupName, nullptr);
    TreeCopyServices().orgGroupName(user, name);
    const std::string shown(reinterpret_cast<const char*>(name + 1), name[0]);
    EXPECT_EQ(c.expected, shown) << c.groups.size();
    // The copy's substitution data carries it.
    uint8_t data[kSubstDataMax];
    int32_t length = 0;
    GetGlobalSubstituteData(data, &length, &user);
    const std::string text(reinterpret_cast<const char*>(data), size_t(length));
    if (c.expected[0] != 0) EXPECT_NE(text.find(c.expected), std::string::npos) << c.expected;
    for (const char* other : {"North", "South", "Staff"})
      if (std::string(other) != c.expected) EXPECT_EQ(text.find(other), std::string::npos) << other;
  }
}

class MirrorExcludes : public serverpo::ServerPOTest {
 protected:
  // Makes the folder (a path below the post-office folder); its ID.
  int32_t Make(const char* path) {
    int32_t id = kFidPostOffice;
    Str63 name;
    CtoPstrcpy(name, path);
    EXPECT_EQ(GetDirID(ServerVol, &id, name, 1), 0) << path;
    return id;
  }
};

TEST_F(MirrorExcludes, TheServersOwnFoldersStayOutOfTheMirror) {
  const int32_t logs = Make("LogFiles");
  const int32_t server = Make("Server");
  const int32_t extensions = Make("Server:DBEXT");
  const int32_t nomirror = Make("NOMIRROR");
  const int32_t kept = Make("Mail");
  const int16_t vref = VolIDtoVRef(ServerVol);
  SetServerMirrorExcludes();
  for (const int32_t id : {logs, extensions, nomirror})
    EXPECT_EQ(fidMirrorIsExcluded(vref, id), 1) << id;
  // The folder holding the extensions' folder, and any other, stay in.
  EXPECT_EQ(fidMirrorIsExcluded(vref, server), 0);
  EXPECT_EQ(fidMirrorIsExcluded(vref, kept), 0);
  // Missing folders are not found; a folder excluded already is no error.
  EXPECT_EQ(AddMirrorExclude("QVAS", ""), fsErrNotFound);
  EXPECT_EQ(AddMirrorExclude("Stats.Dir", ""), fsErrNotFound);
  EXPECT_EQ(AddMirrorExclude("Server", "Missing"), fsErrNotFound);
  EXPECT_EQ(AddMirrorExclude("LogFiles", ""), 0);
  // A folder made later is excluded by the next start.
  const int32_t radius = Make("QVRAD");
  EXPECT_EQ(fidMirrorIsExcluded(vref, radius), 0);
  SetServerMirrorExcludes();
  EXPECT_EQ(fidMirrorIsExcluded(vref, radius), 1);
}

}  // namespace
