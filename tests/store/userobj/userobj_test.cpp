// A user's typed folders on the desktop, found or created when missing, and subscriptions that
// put a conference's link onto a desktop once.
#include "store/userobj/userobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "store/docs/additem.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/storeerrors.h"
#include "store/profile/userprof.h"
#include "store/userdirs/userdirs.h"
#include "storepo.h"

namespace {

class UserObjTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    tObjServices services;
    services.privFlags = [] { return kPrivCreate | kPrivCalendar; };
    services.isAdmin = [] { return 1; };
    SetObjServices(services);
    tSessReqKernel kernel;
    kernel.wake = [](uint32_t, uint32_t) {};
    SessReqSetKernel(kernel);
    // The user's desktop in a folder of its own.
    tOLink link = Link(0xD003, "Desk", kObjDeskTop);
    tOCB* desk = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &desk, &index, 0, 0), 0);
    desktop_ = desk->ofr->link;
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
    session_.sessNum = 3;
    session_.state = 6;
    session_.clientID = 500;
    session_.userVolume = desktop_.link.volume;
    session_.userDirID = desktop_.link.dirID;
    session_.privs = &privs_;
    session_.memLimit = 1 << 30;
    privs_.privFlags = kPrivCreate | kPrivCalendar;
    table_[0] = &session_;
    Sessions = table_;
    MaxSessions = 1;
  }
  void TearDown() override {
    sgd = nullptr;
    while (tTaskMsg* m = TakeTaskMsg(&session_)) DisposeTaskMsg(m);
    Sessions = nullptr;
    MaxSessions = 0;
    SessReqSetKernel(tSessReqKernel{});
    StorePOTest::TearDown();
  }
  int32_t DesktopItems() {
    tOLink link = desktop_;
    tOCB* desk = nullptr;
    EXPECT_EQ(ObjOpen(&link, &desk, fsReadWrite, 0, 0), 0);
    int32_t count = 0;
    EXPECT_EQ(ItemCount(desk->ofr, &count), 0);
    EXPECT_EQ(CloseObj(desk, kCloseListNone), 0);
    return count;
  }

  tOLink desktop_;
  tSessionRec session_;
  tPrivileges privs_{};
  tSessionRec* table_[1] = {};
};

TEST_F(UserObjTest, TypedFoldersAreCreatedOnceAndFoundAfterwards) {
  sgd = &session_;
  tOLink desk;
  ASSERT_EQ(MakeDeskTopLink(&desk), 0);
  EXPECT_EQ(desk.link.dirID, desktop_.link.dirID);
  EXPECT_EQ(Text(desk.link.name), "KRInfo");
  struct Case {
    int32_t kind;
    uint16_t type;
    std::string name;
    int16_t icon;
  } cases[] = {
      {kTypedOffline, kObjFolder, "Offline Conferences", 23016},
      {kTypedMemos, kObjFolder, "Memos", 24004},
      {kTypedMyDocuments, kObjFolder, "My Documents", 26093},
      {kTypedVoiceGreetings, kObjFolder, "Voice Greetings", 24088},
      {kTypedCalendar, kObjConf, "Calendar", 24011},
  };
  int32_t items = DesktopItems();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tOLink link;
    int32_t index = -1;
    // Missing and not to be created.
    EXPECT_EQ(FindTypedFolder(&link, nullptr, c.kind, 0, nullptr, nullptr, &index, nullptr),
              kStoreNotFound);
    ASSERT_EQ(FindTypedFolder(&link, nullptr, c.kind, 1, nullptr, nullptr, &index, nullptr), 0);
    EXPECT_EQ(link.type, c.type);
    EXPECT_EQ(DesktopItems(), ++items);
    tOLink again;
    int32_t againIndex = -1;
    ASSERT_EQ(FindTypedFolder(&again, nullptr, c.kind, 1, nullptr, nullptr, &againIndex, nullptr),
              0);
    EXPECT_EQ(again, link);
    EXPECT_EQ(againIndex, index);
    EXPECT_EQ(DesktopItems(), items);
    // The item as the desktop holds it.
    tOCB* container = nullptr;
    int32_t flags = 0;
    ASSERT_EQ(FindTypedFolder(&again, nullptr, c.kind, 0, nullptr, &container, &againIndex, &flags),
              0);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(flags & kOpenFlagCloseContainer, kOpenFlagCloseContainer);
    EXPECT_EQ(Text(container->item.Name()), c.name);
    EXPECT_EQ(container->item.IconID(), c.icon);
    EXPECT_EQ(GetSubType(container->item), c.kind);
    EXPECT_EQ(CloseObj(container, kCloseListNone), 0);
  }
  // Kinds not kept on a desktop.
  for (int32_t kind : {5, 6, 8, 11, 22, 23, 24, 25, 28, 29, 31}) {
    tOLink link;
    EXPECT_EQ(FindTypedFolder(&link, nullptr, kind, 1, nullptr, nullptr, nullptr, nullptr), 1017)
        << kind;
  }
}

TEST_F(UserObjTest, SubscribingMakesTheLinkOnce) {
  // A conference elsewhere.
  tOLink confLink = Link(0xD003, "Talk", kObjConf);
  tOCB* conf = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&confLink, nullptr, &conf, &index, 0, 0), 0);
  tItemRec item;
  item.SetObjType(kObjConf);
  item.SetLink(conf->ofr->link.link);
  const uint8_t name[] = "\x04Talk";
  item.SetName(name);
  ASSERT_EQ(CloseObj(conf, kCloseListNone), 0);
  VolTable.entries[0].state |= kVolApprovedLimited;
  const int32_t before = DesktopItems();
  int32_t newIndex = -1;
  tItemRec first = item;
  ASSERT_EQ(Subscribe(desktop_.link.volume, desktop_.link.dirID, nullptr, &first, &newIndex, 1,
                      500, 1, 0),
            0);
  EXPECT_EQ(newIndex, before);
  EXPECT_EQ(DesktopItems(), before + 1);
  // Every logged-in session hears of the new item.
  tTaskMsg* m = TakeTaskMsg(&session_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->code, kTaskMsgItemChanged);
  EXPECT_EQ(ZQGetLE32(m->data + kItemMsgNewAt), 1u);
  EXPECT_EQ(int32_t(ZQGetLE32(m->data + kItemMsgIndexAt)), newIndex);
  tItemRec sent;
  std::memcpy(sent.bytes, m->data + kItemMsgItemAt, kItemBufferSize);
  EXPECT_EQ(sent.Link(), item.Link());
  EXPECT_NE(sent.Flags() & 0x1000, 0);
  DisposeTaskMsg(m);
  // A second subscription finds the link there.
  tItemRec second = item;
  ASSERT_EQ(Subscribe(desktop_.link.volume, desktop_.link.dirID, nullptr, &second, &newIndex, 1,
                      500, 1, 0),
            0);
  EXPECT_EQ(newIndex, -1);
  EXPECT_EQ(DesktopItems(), before + 1);
  EXPECT_EQ(TakeTaskMsg(&session_), nullptr);
  // A volume not open to subscriptions.
  VolTable.entries[0].state &= uint16_t(~kVolApprovedLimited);
  tItemRec third = item;
  EXPECT_EQ(Subscribe(desktop_.link.volume, desktop_.link.dirID, nullptr, &third, &newIndex, 0,
                      500, 0, 0),
            1030);
}

}  // namespace

namespace {

std::string Name(const tOLink& link) {
  return std::string(reinterpret_cast<const char*>(link.link.name + 1), link.link.name[0]);
}

TEST_F(UserObjTest, WellKnownObjectsByKind) {
  sgd = &session_;
  tOLink link;
  int32_t index = -1;
  struct Row {
    int32_t kind;
    uint32_t privs;
    int expected;
  };
  // Kinds without their right, the kind that has no object and unknown kinds.
  const Row refusals[] = {{0, 0, 1030}, {4, 1u << 2, 1030}, {2, 1u << 2, 1030},
                          {6, ~0u, 1030}, {10, ~0u, 1030}, {5, ~0u, 1017}, {11, ~0u, 1017}};
  for (const Row& row : refusals) {
    privs_.privFlags = row.privs;
    tUserObjResult result;
    EXPECT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, row.kind, &result),
              row.expected)
        << row.kind;
  }
  // The session user's own resume: owned with mask 2 bit 4, and may be created.
  privs_.privFlags = 1u << 2;
  privs_.privFlags2 = 1u << 4;
  tUserObjResult result;
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(Name(link), "Resume");
  EXPECT_EQ(link.type, kObjDocument);
  EXPECT_EQ(link.link.dirID, session_.userDirID);
  EXPECT_EQ(result.owner, 1);
  EXPECT_EQ(result.mayCreate, 1);
  // Not the owner and no administrator: the open must not create it.
  privs_.privFlags2 = 0;
  tObjServices services = ObjServices();
  services.isAdmin = [] { return 0; };
  SetObjServices(services);
  result = tUserObjResult{};
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(result.owner, 0);
  EXPECT_EQ(result.mayCreate, 0);
  // An open object the client does not have.
  EXPECT_EQ(FindUserObject(&link, 40, &index, nullptr, nullptr, 0, 0, &result), 1005);
}

TEST_F(UserObjTest, TargetsFromOpenObjects) {
  sgd = &session_;
  privs_.privFlags = 1u << 2;
  tOLink desk = desktop_;
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&desk, &ocb, fsReadWrite, 0, 0), 0);
  // The container itself: its folder holds the resume.
  tOLink link;
  int32_t index = -1;
  tUserObjResult result;
  ASSERT_EQ(FindUserObject(&link, 0, &index, ocb, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(link.link.dirID, desktop_.link.dirID);
  // A mailbox has no resume.
  tOwnLinks own;
  own.isMailBox = [](int16_t, int32_t) { return 1; };
  SetOwnLinks(own);
  EXPECT_EQ(FindUserObject(&link, 0, &index, ocb, nullptr, 0, 0, &result), 1043);
  SetOwnLinks(tOwnLinks{});
  // An item that is no conference.
  tOCB* parent = ocb;
  tOCB* made = nullptr;
  int32_t made_index = -1;
  const uint8_t name[] = "\x04Note";
  ASSERT_EQ(ItemCreate(kObjFolder, name, 0, &parent, &made_index, &made, nullptr, 0, nullptr,
                       nullptr, 0),
            0);
  ASSERT_EQ(CloseObj(made, kCloseListNone), 0);
  index = made_index;
  EXPECT_EQ(FindUserObject(&link, 0, &index, ocb, nullptr, 0, 0, &result), 1014);
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // A server-information object: a slot outside the table, a slot without a logged-in user.
  tOCB info;
  info.objType = kObjSysInfo;
  index = 5;
  EXPECT_EQ(FindUserObject(&link, 0, &index, &info, nullptr, 0, 0, &result), 1020);
  session_.state = 4;
  index = 0;
  EXPECT_EQ(FindUserObject(&link, 0, &index, &info, nullptr, 0, 0, &result), 1043);
  session_.state = 6;
}

// A group resolves to its entry in the groups folder, opened for the caller; a mail list the
// user keeps in the address book to the book's entry.
TEST_F(UserObjTest, GroupEntriesAndAddressBookEntries) {
  sgd = &session_;
  tClientRec user{};
  session_.userRec = &user;
  std::memcpy(session_.userID, "\x05staff", 6);
  // The groups folder with the group's entry.
  tOLink groupsLink = Link(0xD003, "Groups", kObjFolder);
  tOCB* groups = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&groupsLink, nullptr, &groups, &index, 0, 0), 0);
  SetFixedFolderDirs(groups->ofr->link.link.dirID, 0, 0);
  tOCB* parent = groups;
  tOCB* made = nullptr;
  int32_t entryIndex = -1;
  ASSERT_EQ(ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x05staff"), 0, &parent,
                       &entryIndex, &made, nullptr, 0, nullptr, nullptr, 0),
            0);
  const tDiskLink entryLink = made->ofr->link.link;
  ASSERT_EQ(CloseObj(made, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(groups, kCloseListNone), 0);
  struct Row {
    int32_t userClass;
    uint32_t privs;
    int expected;
  };
  // Each group class needs its rights: 11 bit 22, 19 bit 28, and all of them bit 11.
  const uint32_t resume = 1u << 2;
  const Row rows[] = {{16, resume, 1030},
                      {16, resume | 1u << 11, 0},
                      {11, resume | 1u << 11, 1030},
                      {11, resume | 1u << 11 | 1u << 22, 0},
                      {19, resume | 1u << 11, 1030},
                      {19, resume | 1u << 11 | 1u << 28, 0}};
  for (const bool admin : {false, true}) {
    tObjServices services = ObjServices();
    services.isAdmin = admin ? +[] { return 1; } : +[] { return 0; };
    SetObjServices(services);
    for (const Row& row : rows) {
      user.kind = row.userClass;
      privs_.privFlags = row.privs;
      tOLink link;
      index = -1;
      tUserObjResult result;
      ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), row.expected)
          << row.userClass << " " << row.privs;
      if (row.expected != 0) continue;
      EXPECT_EQ(link.link, entryLink);
      EXPECT_EQ(link.type, kObjFolder);
      EXPECT_EQ(index, entryIndex);
      EXPECT_EQ(result.owner, admin ? 1 : 0);
      EXPECT_EQ(result.openFlags & 0x28, 0x28);
      ASSERT_NE(result.opened, nullptr);
      EXPECT_EQ(result.opened->ofr->link.link.dirID, groupsLink.link.dirID);
      if (!admin) {
        EXPECT_EQ(result.opened->access, 0x15F00u | 0x8000u);
      }
      EXPECT_NE(result.opened->access & 0x8000u, 0u);
      EXPECT_EQ(CloseObj(result.opened, kCloseListNone), 0);
    }
  }
  // A group without an entry.
  std::memcpy(session_.userID, "\x05other", 6);
  user.kind = 16;
  privs_.privFlags = resume | 1u << 11;
  tOLink link;
  tUserObjResult result;
  EXPECT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 1081);
  EXPECT_EQ(result.opened, nullptr);

  // A mail list: not in the address book, its own form document; in it, the book's entry.
  user.kind = 12;
  privs_.privFlags = resume;
  result = tUserObjResult{};
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(Name(link), "500");
  EXPECT_EQ(link.type, kObjFormDoc);
  EXPECT_EQ(result.opened, nullptr);
  EXPECT_EQ(result.mayCreate, 0);
  const tOLink listLink = link;
  tOLink desk = desktop_;
  tOCB* desktop = nullptr;
  ASSERT_EQ(ObjOpen(&desk, &desktop, fsReadWrite, 0, 0), 0);
  parent = desktop;
  tOCB* book = nullptr;
  int32_t bookIndex = -1;
  ASSERT_EQ(ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x0c" "Address Book"), 0,
                       &parent, &bookIndex, &book, nullptr, 7, nullptr, nullptr, 5),
            0);
  tItemRec entry;
  entry.SetObjType(kObjFormDoc);
  entry.SetName(reinterpret_cast<const uint8_t*>("\x04list"));
  entry.SetLink(listLink.link);
  int32_t bookEntry = -1;
  ASSERT_EQ(AddItem(book, &bookEntry, &entry, 0), 0);
  ASSERT_EQ(CloseObj(book, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(desktop, kCloseListNone), 0);
  result = tUserObjResult{};
  index = -1;
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(link.link, listLink.link);
  EXPECT_EQ(index, bookEntry);
  EXPECT_EQ(result.typedKind, kTypedAddressBook);
  EXPECT_EQ(result.openFlags & 0x28, 0x28);
  ASSERT_NE(result.opened, nullptr);
  EXPECT_EQ(result.opened->subtype, kTypedAddressBook);
  EXPECT_EQ(CloseObj(result.opened, kCloseListNone), 0);
  session_.userRec = nullptr;
}

// A user made as a new user: the desktop of the user's folder, the mailbox item on it (by the
// mailbox's link), and typed folders created there once and opened hidden.
TEST_F(UserObjTest, ANewUsersDesktopMailboxAndTypedFolders) {
  tOLink users = Link(kFidPostOffice, "U", kObjFolder);
  ASSERT_EQ(fCreate(1, &users), 0);
  tUserProfile profile{};
  int16_t volume = 0;
  int32_t bucket = 0;
  tOCB* created = nullptr;
  ASSERT_EQ(CreateUser(1, reinterpret_cast<const uint8_t*>("\x03" "Ada"), &volume, &bucket,
                       &profile, &created),
            0);
  const tOLink userDesktop = created->ofr->link;
  ASSERT_EQ(CloseObj(created, kCloseListNone), 0);
  static tOLink mailbox;
  mailbox = tOLink{};
  mailbox.link.volume = 1;
  std::memcpy(&mailbox.link.dirID, profile.bytes + 6, 4);
  std::memcpy(mailbox.link.name, "\x06KRInfo", 7);
  mailbox.type = kObjConf;
  tObjServices services = ObjServices();
  services.mailboxLink = [](tOLink* link) {
    *link = mailbox;
    return 1;
  };
  SetObjServices(services);
  session_.userVolume = userDesktop.link.volume;
  session_.userDirID = userDesktop.link.dirID;
  sgd = &session_;
  tOLink desk;
  ASSERT_EQ(MakeDeskTopLink(&desk), 0);
  EXPECT_EQ(desk.link, userDesktop.link);
  EXPECT_EQ(desk.type, kObjDeskTop);
  tOLink link;
  int32_t index = -1;
  ASSERT_EQ(FindTypedFolder(&link, nullptr, kTypedMailbox, 0, nullptr, nullptr, &index, nullptr),
            0);
  EXPECT_EQ(link.link.volume, mailbox.link.volume);
  EXPECT_EQ(link.link.dirID, mailbox.link.dirID);
  EXPECT_EQ(Name(link), "KRInfo");
  EXPECT_EQ(link.type, kObjConf);
  EXPECT_EQ(index, 0);
  // Missing typed folders are made on the new desktop once.
  EXPECT_EQ(FindTypedFolder(&link, nullptr, kTypedMemos, 0, nullptr, nullptr, nullptr, nullptr),
            1081);
  ASSERT_EQ(FindTypedFolder(&link, nullptr, kTypedMemos, 1, nullptr, nullptr, &index, nullptr), 0);
  EXPECT_EQ(index, 1);
  tOLink again;
  ASSERT_EQ(FindTypedFolder(&again, nullptr, kTypedMemos, 1, nullptr, nullptr, &index, nullptr), 0);
  EXPECT_EQ(again, link);
  EXPECT_EQ(index, 1);
  // Opened hidden: in the session's open list under a server object ID.
  tOCB* hidden = nullptr;
  ASSERT_EQ(OpenHiddenOCB(kTypedMyDocuments, &hidden), 0);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->hidden, 1);
  EXPECT_EQ(hidden->subtype, kTypedMyDocuments);
  EXPECT_EQ(session_.openList, hidden);
  UnlinkOpen(hidden);
  EXPECT_EQ(CloseObj(hidden, kCloseListNone), 0);
}

TEST_F(UserObjTest, ConvertUserRunsOncePerUser) {
  sgd = &session_;
  int32_t converted = 0;
  session_.clientBuild = 1900;
  ConvertUser(&converted);
  EXPECT_EQ(converted, 0);  // an old client leaves the profile unmarked
  session_.clientBuild = 2000;
  ConvertUser(&converted);  // no mailbox known: reported, and marked all the same
  EXPECT_EQ(converted, 1);
}

}  // namespace

namespace {

TEST_F(UserObjTest, FixedLinksAndTheirRights) {
  tFixedFolders folders;
  folders.volume = 1;
  folders.groupsDirID = 700;
  folders.mailListsDirID = 701;
  folders.cluiDirID = 702;
  folders.syncConference = [](int32_t kind, tOLink* link) {
    *link = tOLink{};
    link->link.dirID = 800 + kind;
    link->type = kObjConf;
    return 0;
  };
  SetFixedFolders(folders);
  tOLink link;
  GetGroupsLink(&link);
  EXPECT_EQ(link.link.dirID, 700);
  EXPECT_EQ(Name(link), "KRInfo");
  EXPECT_EQ(link.type, kObjFolder);
  ASSERT_EQ(FindCLUIInfo(&link, 1), 0);
  EXPECT_EQ(Name(link), "Welcome");
  EXPECT_EQ(link.type, kObjDocument);
  sgd = &session_;
  privs_.privFlags = 0;
  session_.clientKind = 8;
  struct Row {
    int32_t kind;
    int expected;
    int32_t dirID;
  } rows[] = {{3, 1030, 0}, {4, 1030, 0}, {14, 0, 814}, {9, 1030, 0}, {12, 1030, 0}};
  for (const Row& row : rows) {
    link = tOLink{};
    EXPECT_EQ(FindTypedFolder(&link, nullptr, row.kind, 0, nullptr, nullptr, nullptr, nullptr),
              row.expected)
        << row.kind;
    if (row.expected == 0) {
      EXPECT_EQ(link.link.dirID, row.dirID);
    }
  }
  // The directory-synchronisation conference for a voice session; both with privilege bit 31.
  session_.clientKind = 11;
  EXPECT_EQ(FindTypedFolder(&link, nullptr, 3, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(link.link.dirID, 803);
  privs_.privFlags = 1u << 31;
  EXPECT_EQ(FindTypedFolder(&link, nullptr, 4, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(link.link.dirID, 804);
  SetFixedFolders(tFixedFolders{});
}

}  // namespace
