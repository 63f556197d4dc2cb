// User records through the user information form: a user added (folders under the CID, directory
// entry, profile, models), changed (kind changes by the class matrix with their counts, profile
// edits by who may store them) and deleted (files gone, deleted-users item), with the refusals in
// their cases; the independent reader checks the directory entry and the profile after each.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/text/zqstring.h"
#include "postoffice/unique/unique.h"
#include "store/object/objservices.h"
#include "store/scan/scan.h"
#include "store/userdirs/userdirs.h"
#include "usertest.h"

namespace {

using formrecs::Rec;
using usertest::Bytes;
using usertest::gViewer;
using usertest::Long;
using usertest::Short;
using usertest::Str;

// Most tests here fill a form, hand it to ChgUserData, and compare the returned code with what
// then lies on disk. The disk is seen from two sides: a separate Python script reads the directory
// and profile bytes, while the fixture reads the profile through the store's own routine. Who is
// acting comes from gViewer, which the isAdmin service answers with, and the head counts live in
// SysProfile. The base SetUp resets both, but a test that points sgd at its own session must clear
// it again. The kind matrix, the form reader and the journal's byte layout are tested without a
// post office.
class Users : public usertest::UserTest {
 protected:
  // Gives an empty string unless exactly one desktop folder carries the CID. Reader then leaves
  // the profile argument out, so a missing or doubled desktop shows up as an empty "profile" line.
  std::string ProfilePath(int32_t cid) {
    const auto desks = DesktopsOf(cid);
    return desks.size() == 1 ? desks[0] + "/KRProf" : "";
  }
  // The 1 asks RWUserProf to read; 0 would write. A failed read marks the test as failed but still
  // returns the zeroed profile, so callers go on and compare against zeros.
  tUserProfile ReadProfile(const tClientRec& entry) {
    tUserProfile p{};
    EXPECT_EQ(RWUserProf(entry.homeVolume, entry.homeFolder, 1, &p, nullptr, kUPIONoTable, nullptr), 0);
    return p;
  }
  // Copies the four bytes in the machine's own order, which also spares the offset from having to
  // be aligned.
  static uint32_t U32(const tUserProfile& p, int at) {
    uint32_t v = 0;
    std::memcpy(&v, p.bytes + at, 4);
    return v;
  }
};

// The flags add up from single steps: 1 for entering kind 1, 2 for entering kind 5, 4 for leaving
// kind 1, 8 for leaving kind 5. So 1 to 5 gives 4 + 2 = 6 and 5 to 1 gives 8 + 1 = 9, while 0 to 5
// leaves nothing counted and gives 2.
TEST(UserKinds, TheClassMatrixDecidesKindChanges) {
  struct Case {
    int32_t from, to, result, flags;
  } cases[] = {
      {1, 1, 0, 0},     {1, 5, 0, 6},   {5, 1, 0, 9},    {1, 4, 0, 4},   {4, 1, 0, 1},
      {0, 5, 0, 2},     {5, 4, 0, 8},   {1, 2, 1047, 0}, {2, 1, 1047, 0}, {3, 7, 0, 16},
      {6, 2, 0, 16},    {17, 18, 0, 0}, {17, 1, 1047, 0}, {1, 12, 1047, 0}, {7, 0, 1047, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    // Starting at -1 shows that a permitted change really writes the flags, even where the
    // expected value is 0.
    int32_t flags = -1;
    EXPECT_EQ(KindChangeFlags(c.from, c.to, &flags), c.result);
    // For a refused change the 0 in the table is filler; nothing is expected of the flags then.
    if (c.result == 0) {
      EXPECT_EQ(flags, c.flags);
    }
  }
}

TEST_F(Users, AddedThroughTheFormWithFoldersEntryProfileAndModels) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John", 1, Rec(1252, 0, Str("jd,johnny")))), 0);
  const tClientRec e = Entry("jdoe");
  ASSERT_NE(e.cid, 0);
  EXPECT_EQ(CRKind(e), 1);
  const auto desks = DesktopsOf(e.cid);
  ASSERT_EQ(desks.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(desks[0] + "/MailBox"));
  // SetUp zeroed the counter, so 1 means that this add was counted once.
  EXPECT_EQ(SysProfile.regularUsers, 1);
  ASSERT_EQ(usertest::gModelCalls.size(), 1u);
  // rfind with position 0 is a prefix test: the group numbers that may follow "groups" are left
  // open.
  EXPECT_EQ(usertest::gModelCalls[0].rfind("jdoe op 0 append 1 groups", 0), 0u);
  // The journal exists while an add is under way; a finished one must leave none, or the next
  // recovery would find work to do.
  EXPECT_FALSE(std::filesystem::exists(PO(kUserJournalName)));

  // Reader flushes the volumes before it starts the script, so the comparison is with the files
  // and not with cached pages.
  auto r = Reader("jdoe", ProfilePath(e.cid));
  EXPECT_EQ(r["entry"], "cid=" + std::to_string(e.cid) + " kind=1 volume=1 folder=" +
                            std::to_string(e.homeFolder) +
                            " last=Doe first=John initials=Q userid=jdoe unlisted=0 aliases=jd,johnny forms=0");
  const std::string p = r["profile"];
  // The blank after the number matters: without it "size=940" would also match a size of 9400.
  EXPECT_NE(p.find("size=940 "), std::string::npos) << p;
  EXPECT_NE(p.find("stamp=10.231 "), std::string::npos) << p;
  EXPECT_NE(p.find("format=2 "), std::string::npos) << p;
  EXPECT_NE(p.find("address='1 Road\\rTown\\r'"), std::string::npos) << p;
  EXPECT_NE(p.find("daily=3600 "), std::string::npos) << p;
  EXPECT_NE(p.find("options=5"), std::string::npos) << p;
  // These two look for a zero that must be absent, since the real values differ from run to run.
  EXPECT_EQ(p.find("created=0 "), std::string::npos) << p;
  EXPECT_EQ(p.find("mailbox=0,"), std::string::npos) << p;
  // The password is kept scrambled, never as typed.
  std::ifstream in(ProfilePath(e.cid), std::ios::binary);
  // The file is taken as raw bytes, past RWUserProf, because that routine gives the password back
  // readable, as the last check of this test shows.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("pw-jdoe"), std::string::npos);
  const tUserProfile stored = ReadProfile(e);
  EXPECT_EQ(Text(stored.bytes + kUPLoginPassword), "pw-jdoe");
}

TEST_F(Users, TheFormNeverCarriesAStoredPassword) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  tOCB* form = nullptr;
  tClientRec e;
  ASSERT_EQ(OpenUserData(0, PStr("jdoe").b, kCloseOpChange, &e, nullptr, 0, &form, 0, 4196), 0);
  uint8_t text[64] = {0};
  // The call succeeds with an empty string instead of failing. That fits the other direction: an
  // empty password sent back with the form leaves the stored one alone.
  EXPECT_EQ(FormGetString(form, 1217, text, 12), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(FormGetString(form, 1201, text, 31), 0);
  EXPECT_EQ(usertest::Text(text), "jdoe");
  EXPECT_EQ(FormGetNumber(form, 1220), 3600);
  EXPECT_EQ(FormGetNumber(form, 1227), 1);
  EXPECT_NE(form->access & kUIFFormMark, 0u);
  // The computed privileges go with the form, read-only: the user's own daily limit, and the
  // administrator bit off.
  EXPECT_EQ(FormGetNumber(form, 1320), 3600);
  // The computed fields carry the number of the editable field plus 100: 1220 and 1320 for the
  // daily limit, 1227 and 1327 for the kind, 1225 and 1325 for the administrator bit.
  EXPECT_EQ(FormGetNumber(form, 1327), 1);
  EXPECT_NE(FormGetNumber(form, 1325), 1);
  // The form is forgotten while it is still open and then closed, the same order as in the
  // harness.
  ForgetUserForm(form);
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
}

// What the user forms' buttons read: the user ID the form shows and the CID it was opened for
// (none for a new user); a form without a user ID gives 1082. Closed after an edit, the form is
// applied by its close action.
TEST_F(Users, TheFormsUserIDAndCIDForItsButtonsAndItsCloseAction) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  const tClientRec jdoe = Entry("jdoe");
  ASSERT_NE(jdoe.cid, 0);
  tOCB* form = nullptr;
  ASSERT_EQ(OpenUserData(0, PStr("jdoe").b, kCloseOpChange, nullptr, nullptr, 0, &form, 0, 4196), 0);
  uint8_t userID[32] = {0};
  uint32_t cid = 0;
  EXPECT_EQ(UserFormUserID(form, userID, &cid), 0);
  EXPECT_EQ(usertest::Text(userID), "jdoe");
  EXPECT_EQ(cid, uint32_t(jdoe.cid));
  // Closed with a changed name: the close action applies it.
  InstallUserForms();
  tObjServices saved = ObjServices();
  tObjServices services = saved;
  // CloseObj now reaches ForgetUserForm through this hook, so the closes in this test don't call
  // it themselves.
  services.memFormClosing = ForgetUserForm;
  SetObjServices(services);
  Edit(form, Rec(1204, 0, Str("Doyle")));
  // The close action goes by this bit, and the test sets it itself to mark the form as edited.
  form->ofr->dirty |= 1;
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  EXPECT_EQ(usertest::Text(Entry("jdoe").lastName), "Doyle");
  // A new user's form: no CID, and no user ID yet.
  ASSERT_EQ(OpenUserData(0, nullptr, kCloseOpNewUser, nullptr, nullptr, 0, &form, 0, 0), 0);
  EXPECT_EQ(UserFormUserID(form, userID, &cid), 1082);
  // cid still held jdoe's number from the earlier call, so 0 here proves that it is written even
  // when the answer is 1082.
  EXPECT_EQ(cid, 0u);
  Edit(form, Rec(1201, 0, Str("newbie")));
  EXPECT_EQ(UserFormUserID(form, userID, &cid), 0);
  EXPECT_EQ(usertest::Text(userID), "newbie");
  EXPECT_EQ(cid, 0u);
  // Closed unchanged: nothing is applied.
  form->ofr->dirty = 0;
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  EXPECT_EQ(Entry("newbie").cid, 0);
  // A new user of a class the caller prepared keeps it (a route, a remote name); none or 0 is a
  // person.
  for (const uint16_t kind : {uint16_t(10), uint16_t(8), uint16_t(0)}) {
    tClientRec prepared{};
    prepared.kind = kind;
    ASSERT_EQ(OpenUserData(0, nullptr, kCloseOpNewUser, &prepared, nullptr, 0, &form, 0, 0), 0);
    // The kind is settled in the caller's own record when the form opens: 10 and 8 stay, 0 becomes
    // 1.
    EXPECT_EQ(prepared.kind, kind != 0 ? kind : 1) << kind;
    form->ofr->dirty = 0;
    EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  }
  // Close actions and services outlive the fixture, so both are put back for the tests that
  // follow.
  for (const uint16_t formID : {94, 107, 108, 114, 115, 125})
    RegisterMemFormAction(formID, nullptr);
  SetObjServices(saved);
}

TEST_F(Users, UniquenessRefusesWithItsCodes) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John", 1, Rec(1252, 0, Str("jd")))), 0);
  // Turns on the check of full names, which the "same name" row relies on.
  SysProfile.loginFlags |= kSysUniqueNames;
  // The first row differs from the stored ID in case alone, so user IDs are compared without
  // regard to case. In the last row the user ID and name are new, which leaves the alias as the
  // reason for the refusal.
  struct Case {
    const char* what;
    Bytes form;
    int32_t expected;
  } cases[] = {
      {"same user ID", NewUserForm("JDOE", "Other", "Ann"), 1031},
      {"same name", NewUserForm("jdoe2", "Doe", "John"), 1080},
      {"same alias", NewUserForm("ann", "Other", "Ann", 1, Rec(1252, 0, Str("jd"))), 1095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddThroughForm(c.form), c.expected);
  }
  // A refused add must not be counted either; the one user is the jdoe added at the start.
  EXPECT_EQ(SysProfile.regularUsers, 1);
  EXPECT_EQ(Reader("ann")["entry"], "none");
  EXPECT_EQ(Reader("jdoe2")["entry"], "none");
}

TEST_F(Users, KindChangesFollowTheMatrixAndMoveTheCounts) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  ASSERT_EQ(SysProfile.regularUsers, 1);
  // Kind 1 to 5 carries flags 6 in the matrix: one regular user fewer, one remote user more.
  EXPECT_EQ(ChangeThroughForm("jdoe", Rec(1227, 0, Short(5))), 0);
  EXPECT_EQ(SysProfile.regularUsers, 0);
  EXPECT_EQ(SysProfile.remoteUsers, 1);
  EXPECT_NE(Reader("jdoe")["entry"].find(" kind=5 "), std::string::npos);
  // A telecom user never becomes a conference.
  EXPECT_EQ(ChangeThroughForm("jdoe", Rec(1227, 0, Short(2))), 1047);
  EXPECT_NE(Reader("jdoe")["entry"].find(" kind=5 "), std::string::npos);
  EXPECT_EQ(SysProfile.remoteUsers, 1);
  // Names and the unlisted bit change through the form.
  EXPECT_EQ(ChangeThroughForm("jdoe", formrecs::Cat({Rec(1202, 0, Str("Jack")), Rec(1247, 0, Short(1))})), 0);
  const std::string line = Reader("jdoe")["entry"];
  EXPECT_NE(line.find(" first=Jack "), std::string::npos) << line;
  EXPECT_NE(line.find(" unlisted=1 "), std::string::npos) << line;
}

TEST_F(Users, ProfileEditsAreStoredOnlyByTheAdministratorByUserID) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  const tClientRec e = Entry("jdoe");
  // The rows run in order on one user, so password and quota are what must be stored after that
  // row, including what earlier rows left. Viewer 3 is refused for a profile field but may change
  // a name in the entry; viewer 1 may store both.
  struct Case {
    const char* what;
    int viewer;
    Bytes edits;
    int32_t expected;
    std::string password;
    uint32_t quota;
  } cases[] = {
      {"administrator by privileges: password", 3, Rec(1217, 0, Str("new-pw")), 1029, "pw-jdoe", 0},
      {"administrator by privileges: quota", 3, Rec(1257, 0, Long(5000)), 1029, "pw-jdoe", 0},
      {"administrator by privileges: privilege", 3, Rec(1216, 0, Short(6, 1)), 1029, "pw-jdoe", 0},
      {"administrator by privileges: nothing of the profile", 3, Rec(1202, 0, Str("Jon")), 0, "pw-jdoe", 0},
      {"an empty password leaves it", 1, Rec(1217, 0, Str("")), 0, "pw-jdoe", 0},
      {"administrator by user ID", 1, formrecs::Cat({Rec(1217, 0, Str("new-pw")), Rec(1257, 0, Long(5000))}),
       0, "new-pw", 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gViewer = c.viewer;
    EXPECT_EQ(ChangeThroughForm("jdoe", c.edits), c.expected);
    const tUserProfile p = ReadProfile(e);
    EXPECT_EQ(Text(p.bytes + kUPLoginPassword), c.password);
    // Offset 862 is where the value of form record 1257 ends up in the profile.
    EXPECT_EQ(U32(p, 862), c.quota);
  }
  // The name from the fourth row outlived the later profile edits, which do not touch the entry.
  EXPECT_NE(Reader("jdoe")["entry"].find(" first=Jon "), std::string::npos);
}

TEST_F(Users, OnlyTheAdministratorByUserIDGrantsAdministration) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  gViewer = 3;
  EXPECT_EQ(ChangeThroughForm("jdoe", Rec(1225, 0, Short(6, 1))), 1029);
  // The refusal code alone would not show whether the bit was stored, so the entry is read again
  // and asked.
  EXPECT_EQ(HasAdminPrivs(Entry("jdoe"), nullptr), 0);
  // Nor is a new administrator added by anybody else.
  EXPECT_EQ(AddThroughForm(NewUserForm("boss", "Boss", "Big", 1, Rec(1225, 0, Short(6, 1)))), 1029);
  EXPECT_EQ(Reader("boss")["entry"], "none");
  gViewer = 1;
  // The same form goes through once viewer 1 sends it, so it was the viewer and not the form that
  // was refused above.
  EXPECT_EQ(AddThroughForm(NewUserForm("boss", "Boss", "Big", 1, Rec(1225, 0, Short(6, 1)))), 0);
}

TEST_F(Users, DeletedWithTheirFilesIntoTheDeletedUsersList) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  const tClientRec e = Entry("jdoe");
  // Taken before the deletion, because afterwards the path is needed to look for what is left.
  const std::string profile = ProfilePath(e.cid);
  ASSERT_TRUE(std::filesystem::exists(profile));
  // A save keeps the previous profile beside it; that goes too.
  tUserProfile saved{};
  // Reads the profile and writes it back unchanged; the write is what puts the old file aside
  // under the ".$RZ" name.
  ASSERT_EQ(RWUserProf(e.homeVolume, e.homeFolder, 1, &saved, nullptr, kUPIONoTable, nullptr), 0);
  ASSERT_EQ(RWUserProf(e.homeVolume, e.homeFolder, 0, &saved, nullptr, kUPIONoTable, nullptr), 0);
  ASSERT_TRUE(std::filesystem::exists(profile + ".$RZ"));
  // Deletes by CID with no user ID given; the refusal test below also deletes by name, with CID 0.
  ASSERT_EQ(DelUser(e.cid, nullptr), 0);
  EXPECT_EQ(Reader("jdoe")["entry"], "none");
  EXPECT_FALSE(std::filesystem::exists(profile));
  // Only the desktop's container stays, for the deleted-users item's link.
  for (const auto& f : std::filesystem::recursive_directory_iterator(std::filesystem::path(profile).parent_path()))
    EXPECT_EQ(f.path().filename(), "KRInfo") << f.path();
  EXPECT_EQ(SysProfile.regularUsers, 0);
  EXPECT_FALSE(std::filesystem::exists(PO(kUserJournalName)));
  tOCB* dul = nullptr;
  // The deleted-users list is picked by the CID divided by 10000 without remainder, so CID 20001
  // would be looked for in list 2.
  ASSERT_EQ(OpenDUL(1, e.cid / 10000, &dul, 0), 0);
  tItemRec templ;
  tDiskLink desk;
  desk.volume = e.homeVolume;
  desk.dirID = e.homeFolder;
  CtoPstrcpy(desk.name, "KRInfo");
  // The template carries nothing but the link to KRInfo in the former home folder, and kScanLink
  // makes the scan compare by that link.
  templ.SetLink(desk);
  int32_t position = 0;
  EXPECT_EQ(ScanFileList(dul, 1, &position, templ, kScanLink), 0);
  EXPECT_GE(position, 0);
  EXPECT_EQ(CloseObj(dul, kCloseListNone), 0);
}

TEST_F(Users, DeletionsThatAreRefusedChangeNothing) {
  gViewer = 1;
  // SetUp made "admin" the system's administrator name, which is why deleting this user gives
  // 1030.
  ASSERT_EQ(AddThroughForm(NewUserForm("admin", "Admin", "The")), 0);
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  tClientRec group;
  std::memset(&group, 0, sizeof group);
  // The group is added straight to the directory, without a form. Its strings are Pascal strings:
  // a length byte of 5 and five letters, six bytes to copy.
  group.kind = 11;
  std::memcpy(group.lastName, "\x05Sales", 6);
  std::memcpy(group.userID, "\x05sales", 6);
  ASSERT_EQ(AddNewUser(&group, nullptr, 0), 0);
  // SetUserAdminServices takes a whole set, so isAdmin has to be given again beside the new
  // entryInUse.
  tUserAdminServices services;
  services.isAdmin = [](int* error) {
    *error = gViewer == 0 ? 1029 : 0;
    return gViewer;
  };
  // Answers "in use" for kind 11 alone, so the users in the table are not held back by it.
  services.entryInUse = [](const tClientRec& r) { return CRKind(r) == 11 ? 1 : 0; };
  SetUserAdminServices(services);
  tSessionRec session;
  session.state = kSessLoggedIn;
  // The session is tied to jdoe by CID; that is what makes the second row a logged-in user.
  session.clientID = uint32_t(Entry("jdoe").cid);
  tSessionRec* table[1] = {&session};
  struct Case {
    const char* what;
    const char* user;
    int32_t cid;
    int viewer;
    bool loggedIn;
    int32_t expected;
  } cases[] = {
      {"the administrator", "admin", 0, 1, false, 1030},
      {"a logged-in user", "jdoe", 0, 1, true, 1021},
      {"a group whose privilege group exists", "", group.cid, 1, false, 1030},
      {"by a viewer who is no administrator", "jdoe", 0, 0, false, 1029},
      {"nobody of that name", "nobody", 0, 1, false, 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gViewer = c.viewer;
    // The session table is in place for the duration of one call. Left standing, it would turn
    // later rows about jdoe into 1021, and it points at a local variable.
    Sessions = c.loggedIn ? table : nullptr;
    MaxSessions = c.loggedIn ? 1 : 0;
    EXPECT_EQ(DelUser(c.cid, PStr(c.user).b), c.expected);
    Sessions = nullptr;
    MaxSessions = 0;
  }
  for (const char* user : {"admin", "jdoe", "sales"}) EXPECT_NE(Reader(user)["entry"], "none") << user;
  int32_t match = 0;
  tClientRec found;
  // The group is also looked up by its CID, the way its deletion was tried.
  EXPECT_EQ(FindCID(group.cid, &match, &found, 0), 0);
  EXPECT_EQ(match, kMatchSingle);
  // admin and jdoe; the group of kind 11 is not among the regular users.
  EXPECT_EQ(SysProfile.regularUsers, 2);
}

TEST_F(Users, AFailedAddLeavesNoFoldersAndNoEntry) {
  // Noted before the attempt, so that the folders can be searched for under the CIDs the add may
  // have drawn.
  const int32_t next = NextCID;
  // A nonzero answer from the hook makes the directory change fail, which forces the add to undo
  // what it had begun.
  gODMungeHook = [] { return int32_t(1050); };
  EXPECT_NE(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  gODMungeHook = nullptr;
  EXPECT_EQ(Reader("jdoe")["entry"], "none");
  // Looks at three numbers from the noted one on, in case the attempt used up more than one CID.
  for (int32_t cid = next; cid < next + 3; ++cid) {
    EXPECT_TRUE(DesktopsOf(cid).empty()) << cid;
    for (const std::string& d : DesktopsOf(cid))
      for (const auto& f : std::filesystem::recursive_directory_iterator(d)) ADD_FAILURE() << f.path();
  }
  EXPECT_FALSE(std::filesystem::exists(PO(kUserJournalName)));
  EXPECT_EQ(SysProfile.regularUsers, 0);
  // The models are applied for a user who exists; a failed add must not get that far.
  EXPECT_TRUE(usertest::gModelCalls.empty());
}

TEST_F(Users, AnOldClientGetsAReadOnlyFormItCannotApply) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  tSessionRec session;
  session.state = kSessLoggedIn;
  session.clientID = 999;
  // One below the limit: 2495 gets the read-only form, and 2496, set further down on the same
  // session, gets full access.
  session.clientBuild = 2495;
  sgd = &session;
  gViewer = 1;
  tOCB* form = nullptr;
  ASSERT_EQ(OpenUserData(0, PStr("jdoe").b, kCloseOpChange, nullptr, nullptr, 0, &form, 0, 4196), 0);
  // Takes the edit rights, removes the part that is mere reading, and expects nothing to be left.
  EXPECT_EQ(form->access & kUIFEditAccess & ~kUIFReadAccess, 0u);
  // Putting a record into the form still works; it is ChgUserData that refuses to apply it.
  Edit(form, Rec(1202, 0, Str("Jack")));
  EXPECT_EQ(ChgUserData(form), 1029);
  ForgetUserForm(form);
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  session.clientBuild = 2496;
  ASSERT_EQ(OpenUserData(0, PStr("jdoe").b, kCloseOpChange, nullptr, nullptr, 0, &form, 0, 4196), 0);
  // With the form mark masked out the rights must match exactly, so an extra right would fail here
  // too.
  EXPECT_EQ(form->access & ~kUIFFormMark, kUIFEditAccess | kUIFAdminAccess);
  ForgetUserForm(form);
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  // The session is a local variable, and the harness does not reset sgd at the end.
  sgd = nullptr;
  EXPECT_NE(Reader("jdoe")["entry"].find(" first=John "), std::string::npos);
}

TEST_F(Users, FieldEditsAreCheckedForUniquenessAsTheyAreMade) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John", 1, Rec(1252, 0, Str("jd")))), 0);
  ASSERT_EQ(AddThroughForm(NewUserForm("ann", "Lee", "Ann")), 0);
  SysProfile.loginFlags |= kSysUniqueNames;
  tSessionRec session;
  session.state = kSessLoggedIn;
  session.clientBuild = 9000;
  sgd = &session;
  tOCB* form = nullptr;
  ASSERT_EQ(OpenUserData(0, PStr("ann").b, kCloseOpChange, nullptr, nullptr, 0, &form, 1, 4196), 0);
  // The edits pile up in one form, so the order of the rows counts. "ann" is the user's own ID and
  // does not clash with itself. "Doe" passes while the first name is Ann; after "John" the same
  // "Doe" completes jdoe's name and gives 1080. The first-name update itself answers 0 although
  // the names already agree by then. In "x,jd" one taken alias is enough for 1095.
  struct Case {
    uint16_t field;
    Bytes value;
    int32_t expected;
  } cases[] = {
      {1201, Str("jdoe"), 1031}, {1201, Str("ann"), 0},  {1204, Str("Doe"), 0},
      {1202, Str("John"), 0},    {1204, Str("Doe"), 1080}, {1252, Str("x,jd"), 1095},
      {1220, Long(100), 0},      {1216, Short(6, 1), 0},  {1227, Short(5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Edit(form, Rec(c.field, 0, c.value));
    EXPECT_EQ(UserInfoFieldUpdate(form, c.field), c.expected);
  }
  sgd = nullptr;
  // ChgUserData is not called, so the form is dropped without its edits being applied.
  ForgetUserForm(form);
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
}

TEST_F(Users, ADamagedJournalStandsForNothingDone) {
  ASSERT_EQ(AddThroughForm(NewUserForm("jdoe", "Doe", "John")), 0);
  // The file opens with the right mark but is too short. The temporary stream closes at the end of
  // the statement, so the bytes are on disk before recovery looks.
  std::ofstream(PO(kUserJournalName), std::ios::binary) << "QVUSRJN1 cut short";
  EXPECT_EQ(RecoverUserJournal(), 0);
  EXPECT_FALSE(std::filesystem::exists(PO(kUserJournalName)));
  EXPECT_NE(Reader("jdoe")["entry"], "none");
  // With the damaged file gone, a second recovery finds no journal and also answers 0.
  EXPECT_EQ(RecoverUserJournal(), 0);
}

TEST(UserForm, TheClientsFormIsReadIntoEntryAndProfile) {
  const Bytes form = formrecs::Cat({Rec(1201, 0, Str("jdoe")), Rec(1204, 0, Str("Doe")),
                                    Rec(1227, 0, Short(5)), Rec(1247, 0, Short(1)),
                                    Rec(1253, 0, Short(1)), Rec(1257, 0, Long(777)),
                                    Rec(1216, 0, Short(6, 1)), Rec(1215, 0, Short(6, 0)),
                                    Rec(1601, 0, Short(6, 1)), Rec(1255, 0, Str("ab")),
                                    Rec(1272, 0, Long(9))});
  tClientRec e;
  tUserProfile p{};
  ASSERT_EQ(ExtractUIFBuffer(form.data(), int32_t(form.size()), &e, &p), 0);
  EXPECT_EQ(usertest::Text(e.userID), "jdoe");
  EXPECT_EQ(CRKind(e), 5);
  // Records 1247 and 1253 both end up as bits of the entry's flags, and both must survive side by
  // side.
  EXPECT_EQ(e.flags & (kCRUnlisted | kCRFlagBit11), kCRUnlisted | kCRFlagBit11);
  uint32_t v = 0;
  std::memcpy(&v, p.bytes + 862, 4);
  EXPECT_EQ(v, 777u);
  std::memcpy(&v, p.bytes + 852, 4);
  EXPECT_EQ(v, 1u);
  std::memcpy(&v, p.bytes + 870, 4);
  EXPECT_EQ(v, 2u);
  std::memcpy(&v, p.bytes + 878, 4);
  EXPECT_EQ(v, 0x80u);
  // These two records are kept as they came, header and value, one after the other in the entry's
  // forms data.
  const Bytes forms = formrecs::Cat({Rec(1255, 0, Str("ab")), Rec(1272, 0, Long(9))});
  ASSERT_EQ(e.formsLength, int16_t(forms.size()));
  EXPECT_EQ(Bytes(e.formsData, e.formsData + e.formsLength), forms);
  // Bytes that are not whole records are refused before anything is read.
  Bytes cut = form;
  cut.pop_back();
  EXPECT_EQ(ExtractUIFBuffer(cut.data(), int32_t(cut.size()), &e, &p), 1007);
  // The entry still held "jdoe" from the first call, so an empty user ID shows that it is cleared
  // even when the form is refused.
  EXPECT_EQ(e.userID[0], 0);
}

}  // namespace

namespace {

// The journal's bytes as the file holds them, and what a reader refuses: a short or long file, a
// changed byte (the CRC), an unknown operation; a user ID longer than a stored one is cut.
TEST(UserJournal, BytesReadBackAndDamageStandsForNothingBegun) {
  tUserJournal journal;
  journal.op = 1;
  journal.stage = 1;
  journal.cid = 20001;
  journal.kind = 1;
  journal.volume = 1;
  journal.home = 0xD100;
  journal.userID[0] = 3;
  std::memcpy(journal.userID + 1, "ann", 3);
  // One byte larger than a journal, so that the too-long case below stays inside the array.
  uint8_t bytes[kUserJournalSize + 1] = {};
  PackUserJournal(journal, bytes);
  EXPECT_EQ(std::memcmp(bytes, "QVUSRJN1", 8), 0);
  EXPECT_EQ(bytes[8], 1);                          // the operation, little-endian
  // 20001 is 0x4E21: byte 12 holds 0x21 and byte 13 holds 0x4E.
  EXPECT_EQ(bytes[12] | bytes[13] << 8, 20001);    // the CID
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of the \x
  // escape.
  EXPECT_EQ(std::memcmp(bytes + 24, "\x03" "ann", 4), 0);
  tUserJournal back;
  ASSERT_TRUE(ParseUserJournal(bytes, kUserJournalSize, &back));
  EXPECT_EQ(back.cid, 20001);
  EXPECT_EQ(back.home, 0xD100);
  EXPECT_EQ(back.stage, 1);
  EXPECT_FALSE(ParseUserJournal(bytes, kUserJournalSize - 1, &back));
  EXPECT_FALSE(ParseUserJournal(bytes, kUserJournalSize + 1, &back));
  // The places are spread out: the mark at the start, the operation, the CID, beyond the letters
  // of "ann", and near the end.
  for (int at : {0, 9, 14, 30, 57}) {
    uint8_t damaged[kUserJournalSize];
    std::memcpy(damaged, bytes, sizeof damaged);
    // Flips a single bit, the smallest damage there can be.
    damaged[at] ^= 0x40;
    EXPECT_FALSE(ParseUserJournal(damaged, kUserJournalSize, &back)) << at;
  }
  // 3 is the administrator's renaming; 4 and above are no operation.
  journal.op = 3;
  PackUserJournal(journal, bytes);
  EXPECT_TRUE(ParseUserJournal(bytes, kUserJournalSize, &back));
  journal.op = 4;
  PackUserJournal(journal, bytes);
  EXPECT_FALSE(ParseUserJournal(bytes, kUserJournalSize, &back));
  journal.op = 2;
  journal.userID[0] = 200;
  // 31 letters fill the array behind the length byte, while the length claims 200; reading back
  // must trust the room and not the claim.
  std::memset(journal.userID + 1, 'x', 31);
  PackUserJournal(journal, bytes);
  ASSERT_TRUE(ParseUserJournal(bytes, kUserJournalSize, &back));
  EXPECT_EQ(back.userID[0], 31);
}

}  // namespace
