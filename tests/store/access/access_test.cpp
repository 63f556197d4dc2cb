// Access words of containers opened by different users: the class list, the group folders' lists
// and the container's own list (the last list that matches decides, the first match within a
// list), own mailboxes and calendars, item ownership and item status, the single-writer slot and
// the quota checks.
#include "store/access/access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/voltable.h"
#include "store/access/accessinstall.h"
#include "store/access/aclrec.h"
#include "store/access/confsettings.h"
#include "store/access/diskspace.h"
#include "store/access/singlewriter.h"
#include "store/record/storeerrors.h"
#include "../area/areatest.h"
#include "store/formats/container_reader.h"

namespace {

// The session every access check in these tests sees. Tests change it in place, and its entry
// member is a plain pointer to a test's local tClientRec, so that record must stay alive until the
// last check that uses it.
tAccessSession gSession;
// Group number to the open folder whose list speaks for that group. The pointers are borrowed from
// containers in opened_, so an entry is good only while its container stays open.
std::map<int32_t, _OFR*> gFolders;

// Copies the whole session at each call, so a test can change gSession between two opens without
// installing the routine again.
void TestSession(tAccessSession* session) { *session = gSession; }
// A group without a folder gives null, so a test that leaves gFolders empty runs with the
// container's own list alone.
_OFR* TestFolder(int32_t group) {
  auto it = gFolders.find(group);
  return it == gFolders.end() ? nullptr : it->second;
}

// An entry for one user. The flags keep their default, so nothing marks it as a group entry.
tACLRec User(int32_t cid, uint32_t rights) {
  tACLRec r;
  r.cid = cid;
  r.rights = rights;
  return r;
}
// A group entry with its number in the 16-bit field (flag bit 2), or in the flags' high byte.
tACLRec Group(int16_t group, uint32_t rights, bool field = true) {
  tACLRec r;
  r.rights = rights;
  if (field) {
    r.group = group;
    r.flags = kACLGroupEntry | kACLGroupField;
  } else {
    // The group field is left alone and kACLGroupField stays unset, which tells the two forms
    // apart. Group 6 gives a high byte of 0x06; a number above 255 would lose its upper bits in
    // the 16-bit cast.
    r.flags = uint16_t(kACLGroupEntry | (group << 8));
  }
  return r;
}

// Runs each test on its own area with known group numbers and with the session and folder lookups
// answered by the globals above. Container makes what a test needs, Entry describes a user, and
// Open measures the access word that user gets.
class AccessTest : public areatest::AreaTest {
 protected:
  void SetUp() override {
    AreaTest::SetUp();
    // TearDown restores these by position, so both lists must keep the same order.
    saved_ = {prAllUsers, prNetwork, prTelecom, prAllConfs, prAllMailboxes, prAllCalendars};
    // The numbers are distinct so that a list entry or a gFolders key hits exactly one of them:
    // Group(1, ...) speaks for all users, and gFolders[40] is the class folder of conferences.
    prAllUsers = 1;
    prNetwork = 2;
    prTelecom = 3;
    prAllConfs = 40;
    prAllMailboxes = 41;
    prAllCalendars = 42;
    gSession = tAccessSession{};
    gFolders.clear();
    SetAccessSessionProc(TestSession);
    SetAccessGroupFolderProc(TestFolder);
  }
  void TearDown() override {
    // The containers are closed while the area still exists, before the base class takes it down.
    // The pointers left in gFolders are dropped by the next SetUp.
    for (tOCB* ocb : opened_) EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    opened_.clear();
    SetAccessSessionProc(nullptr);
    SetAccessGroupFolderProc(nullptr);
    prAllUsers = saved_[0];
    prNetwork = saved_[1];
    prTelecom = saved_[2];
    prAllConfs = saved_[3];
    prAllMailboxes = saved_[4];
    prAllCalendars = saved_[5];
    AreaTest::TearDown();
  }
  // A container made in the Users folder, kept open; its list gets the entries in order.
  tOCB* Container(const std::string& name, uint16_t type, uint16_t subtype,
                  const std::vector<tACLRec>& list) {
    tOLink link = Link(0xD002, name, type);
    tOCB* ocb = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &ocb, &index, 0, subtype), 0);
    // An ASSERT cannot be used in a function that returns a value, so a failed create comes back
    // as null and the calling test has to assert on it.
    if (ocb == nullptr) return nullptr;
    // Registered before the list is filled, so TearDown closes the container even when an entry
    // fails to go in.
    opened_.push_back(ocb);
    // Each entry is a copy because StuffACLRec takes a pointer it may write through, while the
    // list is const.
    for (tACLRec entry : list) {
      // Far past the end, so each insert appends and the list keeps the order given. It is set
      // again for each entry because the call writes the real index back.
      int32_t at = 1000;
      EXPECT_EQ(StuffACLRec(ocb->ofr, &at, &entry, kMungeInsert), 0);
    }
    return ocb;
  }
  static tClientRec Entry(int32_t cid, int kind, std::vector<int> groups) {
    tClientRec r;
    // Clears the group list too, so AddPGtoPGList starts from an empty one; no groups in the
    // argument leaves it empty.
    std::memset(&r, 0, sizeof r);
    r.kind = uint16_t(kind);
    r.cid = cid;
    for (int g : groups) EXPECT_EQ(AddPGtoPGList(r.pgList, g, 100), 0);
    return r;
  }
  // A fresh open of the container (access word as ObjOpen gives it) and SetAccess on it.
  int Open(tOCB* container, tOCB* parent, uint32_t* access, uint16_t* subtype = nullptr) {
    tOLink link = container->ofr->link;
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    // No test expects -1, so a failed open also fails the caller's comparison.
    if (ocb == nullptr) return -1;
    EXPECT_EQ(ocb->access, kOpenAccessWord);
    // SetAccess starts from the word already in the OCB, which is why the open default is checked
    // first. A null parent stands for an open that comes from no item.
    const int error = SetAccess(parent, ocb, 0);
    *access = ocb->access;
    // Copied out before CloseObj, after which the OCB must not be read.
    if (subtype != nullptr) *subtype = ocb->subtype;
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return error;
  }

  // What TearDown closes. A test that closes one of these itself must take it out, or it would be
  // closed twice.
  std::vector<tOCB*> opened_;
  std::vector<int32_t> saved_;
};

TEST_F(AccessTest, MasksAreTheListedBits) {
  // Builds a word from bit positions, so the masks are checked against a second spelling: bits({0,
  // 3, 7, 15}) is 0x8089.
  auto bits = [](std::initializer_list<int> list) {
    uint32_t word = 0;
    for (int b : list) word |= 1u << b;
    return word;
  };
  EXPECT_EQ(kOpenAccessWord, bits({2, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16}));
  EXPECT_EQ(kReadOnlyRights, bits({7, 8, 9, 10, 11, 12, 14, 15, 16}));
  EXPECT_EQ(kReadOnlyKeepDRights, kReadOnlyRights | bits({2}));
  EXPECT_EQ(kAdminRights, bits({0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 21}));
  EXPECT_EQ(kOwnMailboxRights, bits({0, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16}));
  // The mailbox set 0x1DF6D without bit 0 gives 0x1DF6C. The open default 0x1DF64 lies inside it,
  // lacking only bit 3; the tests below rely on that.
  EXPECT_EQ(kDesktopRights, kOwnMailboxRights & ~bits({0}));
  EXPECT_EQ(kForcedRights, bits({2, 5, 6, 8, 9, 10, 12, 14, 16}));
  EXPECT_EQ(kItemOwnerRights, bits({0, 3, 7, 15}));
  EXPECT_EQ(kCalendarStartRights, bits({8, 9, 10, 11, 21}));
}

// The class folder of all conferences grants R, O and v to all users; the folder of group 5
// (which the conference belongs to) grants A to user 500 and R to group 5; the conference's own
// list takes everything from user 501, gives 0x1F to user 502 (a second entry for 502 is never
// reached) and F to group 6 (its number in the flags' high byte).
TEST_F(AccessTest, ContainerRightsByUser) {
  tOCB* classFolder = Container("AllConfs", kObjFolder, 0, {Group(1, 0x5200)});
  tOCB* groupFolder = Container("G5", kObjFolder, 0, {User(500, 0x1), Group(5, 0x200)});
  tOCB* conf = Container("Conf", kObjConf, 0,
                         {User(501, 0), User(502, 0x1F), User(502, 0xFFFF), Group(6, 0x400, false)});
  ASSERT_TRUE(classFolder && groupFolder && conf);
  gFolders[40] = classFolder->ofr;
  gFolders[5] = groupFolder->ofr;
  // These two bytes put the conference in group 5, which brings the list of gFolders[5] into play
  // between the class list and its own.
  conf->ofr->Dir()->bytes[574] = 1;
  conf->ofr->Dir()->bytes[575] = 5;

  const tClientRec a = Entry(500, 1, {5});
  const tClientRec b = Entry(501, 1, {5});
  const tClientRec c = Entry(502, 1, {});
  const tClientRec d = Entry(503, 1, {6});
  const tClientRec e = Entry(504, 5, {});
  struct Row {
    const char* what;
    const tClientRec* entry;
    bool admin;
    uint32_t expected;
  };
  // User 501 shows the order: the class list gives 0x5200, group 5's folder replaces it with
  // 0x200, and the own list replaces that with 0, since a matching entry without rights still
  // decides. User 500 stops at the folder's 0x1 because the own list names neither 500 nor group
  // 5. For the administrator the sets are joined: 0x1F | 0x25FFED is 0x25FFFF.
  const Row rows[] = {
      {"a group folder's user entry beats its group entry", &a, false, 0x1},
      {"own list last: no rights there beat the group folder's", &b, false, 0},
      {"first match within the own list", &c, false, 0x1F},
      {"group entry numbered in the flags' high byte", &d, false, 0x400},
      {"only the class list matches", &e, false, 0x5200},
      // No directory entry: no list applies, the open default stays, never above the desktop's.
      {"no entry: the open default", nullptr, false, kOpenAccessWord},
      {"administrator: the lists, then the administrator set", &c, true, 0x1F | kAdminRights},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Starting from a blank session keeps one row's fields from leaking into the next.
    gSession = tAccessSession{};
    gSession.present = true;
    gSession.admin = row.admin;
    gSession.entry = row.entry;
    gSession.userCID = row.entry != nullptr ? row.entry->cid : 0;
    uint32_t access = 0;
    EXPECT_EQ(Open(conf, nullptr, &access), 0);
    EXPECT_EQ(access, row.expected);
  }
}

// The open default grants D, W, I and a; a container no list speaks for keeps it as it is (a
// stored post office relies on it) but never gets more than the desktop it hangs from.
TEST_F(AccessTest, NoMatchingListKeepsTheOpenDefaultWithinTheDesktops) {
  // The only entry names user 900, so the list is not empty but does not match user 777.
  tOCB* conf = Container("Conf", kObjConf, 0, {User(900, 0x1)});
  ASSERT_TRUE(conf);
  const tClientRec stranger = Entry(777, 1, {});
  gSession.present = true;
  gSession.entry = &stranger;
  gSession.userCID = 777;
  uint32_t access = 0;
  ASSERT_EQ(Open(conf, nullptr, &access), 0);
  EXPECT_EQ(access, kOpenAccessWord);
  EXPECT_EQ(access & ~kDesktopRights, 0u);
  // Seeded with more than the desktop's (as a caller might), it is cut back to them.
  tOLink link = conf->ofr->link;
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
  // Done by hand because Open insists on the default word. The result 0x1DF6C has bit 3, which the
  // default lacks, so the seed is masked with the desktop's rights and not replaced by the
  // default.
  ocb->access = 0xFFFFFFFF;
  ASSERT_EQ(SetAccess(nullptr, ocb, 0), 0);
  EXPECT_EQ(ocb->access, kDesktopRights);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

// Another user's calendar that no list names: the calendars' class rights, listing included (a
// group scheduler shows its busy times), not cut back to the desktop's.
TEST_F(AccessTest, AnothersCalendarKeepsTheCalendarClassRights) {
  // Subtype 21 is what makes this conference object a calendar.
  tOCB* calendar = Container("Cal", kObjConf, 21, {});
  ASSERT_TRUE(calendar);
  const tClientRec stranger = Entry(777, 1, {});
  gSession.present = true;
  gSession.entry = &stranger;
  gSession.userCID = 777;
  uint32_t access = 0;
  ASSERT_EQ(Open(calendar, nullptr, &access), 0);
  // The word is 0x200F00. Bit 21 lies outside the desktop's 0x1DF6C, so a cut to the desktop's
  // rights would show here.
  EXPECT_EQ(access, kCalendarStartRights);
}

TEST_F(AccessTest, OwnMailboxAndCalendar) {
  // Both are made with subtype 0 and a list that gives their owner nothing. Only the links in the
  // session make them the user's own, and SetAccess must then set subtype 1 or 21 on the opened
  // OCB.
  tOCB* mailbox = Container("Mbox", kObjConf, 0, {User(500, 0)});
  tOCB* calendar = Container("Cal", kObjConf, 0, {User(500, 0)});
  ASSERT_TRUE(mailbox && calendar);
  const tClientRec me = Entry(500, 1, {});
  struct Row {
    const char* what;
    bool calendar;
    uint32_t privFlags;
    bool admin;
    int error;
    uint32_t expected;
    uint16_t subtype;
  };
  // Bit 11 of the privilege flags adds the right to create conferences, and bit 28 is needed to
  // open one's calendar at all. In the refused row the last two values are not compared.
  const Row rows[] = {
      {"own mailbox whatever the list says", false, 0, false, 0, kOwnMailboxRights, 1},
      {"own mailbox, may create conferences", false, 1u << 11, false, 0,
       kOwnMailboxRights | kRightCrtConf, 1},
      {"own calendar without the calendar privilege", true, 0, false, kAccessDenied, 0, 0},
      {"own calendar", true, 1u << 28, false, 0, kOwnMailboxRights | kRightAt | kRightCalendar, 21},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gSession = tAccessSession{};
    gSession.present = true;
    gSession.entry = &me;
    gSession.userCID = 500;
    gSession.hasProfile = true;
    gSession.privFlags = row.privFlags;
    gSession.admin = row.admin;
    gSession.hasMailbox = true;
    gSession.mailbox = mailbox->ofr->link;
    gSession.hasCalendar = true;
    gSession.calendar = calendar->ofr->link;
    uint32_t access = 0;
    uint16_t subtype = 0;
    EXPECT_EQ(Open(row.calendar ? calendar : mailbox, nullptr, &access, &subtype), row.error);
    if (row.error == 0) {
      EXPECT_EQ(access, row.expected);
      EXPECT_EQ(access & kRightE, 0u) << "an owner who is not the administrator has no E";
      EXPECT_EQ(subtype, row.subtype);
    }
  }
}

TEST_F(AccessTest, OpenedFromAnItem) {
  tOCB* conf = Container("Conf", kObjConf, 0, {});
  ASSERT_TRUE(conf);
  const tClientRec me = Entry(500, 1, {});
  struct Row {
    const char* what;
    uint16_t parentType;
    uint16_t parentKind;
    uint32_t creator;
    uint16_t status;
    uint16_t docFlags;
    int error;
    uint32_t expected;
  };
  // The parent's word is 0x1DF6C. The maker's own item adds 0x8089 to give 0x1DFED; a protected
  // item leaves 0x1DF6C & 0x1DF80, which is 0x1DF00; an unapproved one leaves nothing because the
  // desktop's set has no @. Privacy counts only against users other than the creator.
  const Row rows[] = {
      {"a conference the user made: item-owner rights", kObjDeskTop, 0, 500, 0, 0, 0,
       (kDesktopRights | kItemOwnerRights) & ~kRightE},
      {"another's conference: the parent's rights", kObjDeskTop, 0, 501, 0, 0, 0, kDesktopRights},
      {"a protected item: read-only", kObjDeskTop, 0, 501, 0x0004, 0, 0,
       kDesktopRights & kReadOnlyRights},
      {"an unapproved item without @: nothing", kObjDeskTop, 0, 501, 0x0002, 0, 0, 0},
      {"another's private item in a calendar", kObjConf, 21, 501, 0, 1 << 2, kAccessDenied, 0},
      {"one's own private item in a calendar", kObjConf, 21, 500, 0, 1 << 2, 0,
       (kDesktopRights | kItemOwnerRights) & ~kRightE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gSession = tAccessSession{};
    gSession.present = true;
    gSession.entry = &me;
    gSession.userCID = 500;
    // A parent filled in by hand and not opened through the store, so it is not closed and does
    // not belong in opened_.
    tOCB parent;
    InitOCB(&parent);
    parent.objType = row.parentType;
    parent.subtype = row.parentKind;
    parent.access = kDesktopRights;
    parent.item.SetObjType(kObjConf);
    // The creator's number, compared with the session's userCID to decide ownership.
    parent.item.SetU32(146, row.creator);
    parent.item.SetFlags(row.status);
    parent.item.SetU16(158, row.docFlags);
    uint32_t access = 0;
    EXPECT_EQ(Open(conf, &parent, &access), row.error);
    if (row.error == 0) {
      EXPECT_EQ(access, row.expected);
    }
  }
}

TEST_F(AccessTest, ItemRightsByStatusAndType) {
  // The sent-message rows below depend on messages having this property, so the test stops here if
  // they do not.
  ASSERT_TRUE(ObjHasProp(kObjMessage, kPropMailable));
  struct Row {
    const char* what;
    int32_t admin;
    uint16_t type, status, status2;
    uint32_t rights, expected, options;
  };
  // A message counts as sent when status bit 0x8 is clear. Sent without E, 0x1FFEF is cut to
  // 0x1DF84, while E keeps the full word; a closed chat is cut to 0x1DF84 even with E. Option 0x4
  // comes with a sent message whether or not it can be written. The administrator's rows start
  // from no rights and still end with the administrator set.
  const Row rows[] = {
      {"administrator folder gets I", 1, kObjFolder, 0, 0, 0, kAdminRights | kRightI, 0},
      {"administrator, protected permanent form: no W", 1, 31, 0x4, 0, 0, kAdminRights & ~kRightW, 0},
      {"unapproved without @", 0, kObjConf, 0x2, 0, 0x1FFFF & ~kRightAt, 0, 0},
      {"unapproved with @", 0, kObjConf, 0x2, 0, 0x1FFFF, 0x1FFFF, 0},
      {"sent message without E: read-only keeping D", 0, kObjMessage, 0, 0, 0x1FFEF,
       0x1FFEF & kReadOnlyKeepDRights, 0x4},
      {"sent message with E", 0, kObjMessage, 0, 0, 0x1FFFF, 0x1FFFF, 0x4},
      {"unsent message stays writable", 0, kObjMessage, 0x8, 0, 0x1FFEF, 0x1FFEF, 0},
      {"chat closed: read-only keeping D", 0, kObjChat, 0x20, 0, 0x1FFFF,
       0x1FFFF & kReadOnlyKeepDRights, 0},
      {"chat: S brings W", 0, kObjChat, 0, 0, kRightS, kRightS | kRightW, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both words are passed by address: rights goes in as the starting set and comes out changed,
    // and options starts at zero so that only bits set by the call are compared.
    uint32_t rights = row.rights;
    uint32_t options = 0;
    ItemRights(row.admin, row.type, row.status, row.status2, &rights, &options);
    EXPECT_EQ(rights, row.expected);
    EXPECT_EQ(options, row.options);
  }
}

TEST_F(AccessTest, SecondWriterGetsAlreadyInUse) {
  tOCB* conf = Container("Conf", kObjConf, 0, {});
  ASSERT_TRUE(conf);
  tOLink link = conf->ofr->link;
  tOCB* first = nullptr;
  tOCB* second = nullptr;
  ASSERT_EQ(ObjOpen(&link, &first, fsRead, 0, 0), 0);
  ASSERT_EQ(ObjOpen(&link, &second, fsRead, 0, 0), 0);
  // The container's own OCB is still open on the same object, so the slot is emptied to let the
  // first writer find it free.
  conf->ofr->dataEditor = nullptr;
  int error = 0;
  CheckSingleWriter(first, &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(first->ofr->dataEditor, first);
  CheckSingleWriter(second, &error);
  EXPECT_EQ(error, kAlreadyInUse);
  EXPECT_EQ(second->access, kOpenAccessWord & ~kRightI) << "read access only";
  ReleaseSingleWriter(second);  // does not hold it: nothing
  EXPECT_EQ(first->ofr->dataEditor, first);
  ReleaseSingleWriter(first);
  EXPECT_EQ(first->ofr->dataEditor, nullptr);
  error = 0;
  second->access = kOpenAccessWord;
  CheckSingleWriter(second, &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(second->ofr->dataEditor, second);
  ReleaseSingleWriter(second);
  // These two were opened directly and are not in opened_, so the test closes them itself.
  EXPECT_EQ(CloseObj(first, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(second, kCloseListNone), 0);
}

TEST_F(AccessTest, QuotaAndVolumeChecks) {
  tOCB* conf = Container("Conf", kObjConf, 0, {});
  ASSERT_TRUE(conf);
  struct Row {
    const char* what;
    bool profile;
    uint32_t quota;
    int32_t used;
    uint32_t build;
    int noSpaceError;
    int writeError;
    uint32_t access;
  };
  const uint32_t writes = kRightA | kRightE | kRightW;
  // The limit is reached at equality: 99 of 100 passes, 100 of 100 does not. NoSpace reports the
  // full quota for both builds, whereas CheckDiskSpaceWriteable returns an error only to build
  // 5813; both builds lose A, E and W. Without a profile the quota is not applied, even at 150 of
  // 100.
  const Row rows[] = {
      {"unlimited", true, 2147483647, 5000000, 5813, 0, 0, 0x1FFFF},
      {"below the quota", true, 100, 99, 5813, 0, 0, 0x1FFFF},
      {"at the quota, build 5813: told", true, 100, 100, 5813, kNoUserDiskSpace,
       kNoDiskSpaceWriteable, 0x1FFFF & ~writes},
      {"at the quota, build 5812: silently read-only", true, 100, 150, 5812, kNoUserDiskSpace, 0,
       0x1FFFF & ~writes},
      {"no profile", false, 100, 150, 5813, 0, 0, 0x1FFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gSession = tAccessSession{};
    gSession.present = true;
    gSession.hasProfile = row.profile;
    gSession.diskQuota = row.quota;
    gSession.diskUsed = row.used;
    gSession.clientBuild = row.build;
    int error = 0;
    EXPECT_EQ(NoSpace(1, &error), row.noSpaceError != 0 ? 1 : 0);
    EXPECT_EQ(error, row.noSpaceError);
    error = 0;
    // The check clears bits in this same OCB, so the full word is set again for each row.
    conf->access = 0x1FFFF;
    CheckDiskSpaceWriteable(conf, &error);
    EXPECT_EQ(error, row.writeError);
    EXPECT_EQ(conf->access, row.access);
  }
  // A blank session has no profile, so no quota can refuse and the error must come from the
  // volume.
  gSession = tAccessSession{};
  VolTable.entries[0].state |= kVolWriteProt;
  int error = 0;
  EXPECT_EQ(NoSpace(1, &error), 1);
  EXPECT_EQ(error, kVolumeWriteProtected);
  // The volume table is global, so the bit must be cleared again. The checks above are EXPECTs,
  // which let the test reach this line even when they fail.
  VolTable.entries[0].state &= uint16_t(~kVolWriteProt);
}

// Traced by user number, with g7 for the group entry: 1 2 3 becomes 1 2 3 g7, then 10 1 2 3 g7
// after the insert at -5, 10 1 20 3 g7 after the overwrite at 2, and 10 20 3 g7 after the delete
// at 1.
TEST_F(AccessTest, StuffACLRecIndexes) {
  tOCB* conf = Container("Conf", kObjConf, 0, {User(1, 1), User(2, 2), User(3, 3)});
  ASSERT_TRUE(conf);
  _OFR* r = conf->ofr;
  tACLRec entry = Group(7, 0x99);
  int32_t index = 99;
  ASSERT_EQ(StuffACLRec(r, &index, &entry, kMungeInsert), 0);
  EXPECT_EQ(index, 3) << "an insert past the end appends";
  // A negative index inserts at the front, and the index actually used is written back.
  index = -5;
  entry = User(10, 0x10);
  ASSERT_EQ(StuffACLRec(r, &index, &entry, kMungeInsert), 0);
  EXPECT_EQ(index, 0);
  index = 4;
  tACLRec read;
  ASSERT_EQ(StuffACLRec(r, &index, &read, kMungeRead), 0);
  EXPECT_EQ(read.GroupNumber(), 7);
  EXPECT_EQ(read.rights, 0x99u);
  // With five entries the last index is 4. Inserts pull a bad index into range, but reads and
  // deletes refuse it.
  index = 5;
  EXPECT_EQ(StuffACLRec(r, &index, &read, kMungeRead), kStoreBadIndex);
  EXPECT_EQ(StuffACLRec(r, &index, &read, kMungeDelete), kStoreBadIndex);
  EXPECT_EQ(StuffACLRec(r, &index, &read, tMungeOp(7)), kStoreBadOperation);
  index = 2;
  entry = User(20, 0x20);
  ASSERT_EQ(StuffACLRec(r, &index, &entry, kMungeOverwrite), 0);
  index = 1;
  ASSERT_EQ(StuffACLRec(r, &index, &read, kMungeDelete), 0);
  // The list has to reach the disk first, because the check below reads the container's file with
  // a separate reader.
  FlushVolumes();
  const auto lines = qvs_test::ReadContainerFile(folder_.File("Users/Conf/KRInfo"));
  ASSERT_EQ(lines.count("error"), 0u);
  EXPECT_EQ(lines.at("acl.count"), "4");
  // The last one is the group entry, whose user number stays 0.
  const char* cids[] = {"10", "20", "3", "0"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines.at("acl[" + std::to_string(i) + "].cid"), cids[i]) << i;
  EXPECT_EQ(lines.at("acl[3].group"), "7");
  EXPECT_EQ(lines.at("acl[3].rights"), std::to_string(0x99));
}

// Settings merge from the class folder, then the group folder, then the conference itself. A zero
// size limit, expiry or open setting there leaves the earlier value standing, while the flags are
// joined: 0x0002 | 0x0040 is 0x0042.
TEST_F(AccessTest, ConferenceSettingsMerge) {
  tOCB* classFolder = Container("AllConfs", kObjFolder, 0, {});
  tOCB* groupFolder = Container("G5", kObjFolder, 0, {});
  tOCB* conf = Container("Conf", kObjConf, 0, {});
  ASSERT_TRUE(classFolder && groupFolder && conf);
  gFolders[40] = classFolder->ofr;
  gFolders[5] = groupFolder->ofr;
  tDirHeader* c = classFolder->ofr->Dir();
  c->SetU16(548, 0x0002);
  c->SetU16(562, 2 << 3 | 1);
  c->SetU16(560, 50);
  c->SetU32(534, 3600);
  c->SetU16(538, 4);
  tDirHeader* g = groupFolder->ofr->Dir();
  g->SetU16(548, 0x0040 | 0x0001);  // bit 0 is not merged
  g->SetU16(562, 6 << 3 | 2);       // reply not set; a size limit brings bits 0-2
  g->SetU16(560, 80);
  g->SetU16(564, 9);
  tDirHeader* own = conf->ofr->Dir();
  own->bytes[574] = 1;
  own->bytes[575] = 5;
  // The conference sets reply 3 but has no size limit, so bits 0-2 stay those that came with the
  // group's limit of 80. The result is 3 << 3 | 2, or 26.
  own->SetU16(562, 3 << 3);
  own->SetU16(560, 0);
  own->SetU32(534, 0);
  own->SetU16(538, 0);
  tConfSettings s;
  ComputeConfSettings(*own, &s, 0);
  EXPECT_EQ(s.flagWord, 0x0042);
  EXPECT_EQ(s.optionWord, 3 << 3 | 2);
  EXPECT_EQ(s.sizeLimit, 80);
  EXPECT_EQ(s.setting564, 9);
  EXPECT_EQ(s.expiry, 3600u);
  EXPECT_EQ(s.openSetting, 4);
}

}  // namespace

namespace {

// Checks the same rules through the store's service table, as the store itself reaches them. Here
// noSpace returns the error code directly instead of 1 with the code set aside.
TEST_F(AccessTest, InstalledIntoTheStoresServices) {
  InstallAccessServices();
  tOCB* conf = Container("Conf", kObjConf, 0, {});
  ASSERT_TRUE(conf);
  EXPECT_EQ(ObjServices().noSpace(conf), 0);
  VolTable.entries[0].state |= kVolWriteProt;
  EXPECT_EQ(ObjServices().noSpace(conf), kVolumeWriteProtected);
  // Cleared before the header is written below, since that write goes to the same volume.
  VolTable.entries[0].state &= uint16_t(~kVolWriteProt);
  tOLink link;
  EXPECT_EQ(ObjServices().recycleItem(conf, &link), kStoreBadIndex) << "an empty recycle list";
  // A conference's settings are computed when it opens.
  conf->ofr->Dir()->SetU16(560, 77);
  // The change so far is only in the header in memory; writing it lets the reopened conference
  // read 77 back.
  ASSERT_EQ(ObjWrite(conf->ofr, 0, int32_t(kDirHeaderSize), conf->ofr->header), 0);
  // The link is copied while the object is still open, because it is needed after the close.
  tOLink confLink = conf->ofr->link;
  EXPECT_EQ(CloseObj(conf, kCloseListNone), 0);
  // The conference is already closed, and leaving it here would make TearDown close it again.
  opened_.clear();
  tOCB* again = nullptr;
  ASSERT_EQ(ObjOpen(&confLink, &again, fsRead, 0, 0), 0);
  EXPECT_EQ(again->ofr->confSettings.sizeLimit, 77);
  EXPECT_EQ(CloseObj(again, kCloseListNone), 0);
}

}  // namespace
