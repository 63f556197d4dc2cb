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
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "seams/messaging/messagingseam.h"
#include "store/access/aclrec.h"
#include "store/chat/chat.h"
#include "store/docs/attach.h"
#include "store/io/objio.h"
#include "store/item/itemrecs.h"
#include "store/memform/formopen.h"
#include "store/names/stuffname.h"
#include "store/record/backlinkrec.h"
#include "store/record/document.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"
#include "sessionpo.h"
#include "storepo.h"

namespace {

// Gives the tests a logged-in session with a desktop and the create and calendar rights. It does
// not make that session the current one: a test whose calls work on the current session points sgd
// at session_ first.
class UserObjTest : public sessionpo::SessionPOTest {
 protected:
  void SetUp() override {
    SessionPOTest::SetUp();
    // A fatal failure inside a helper ends just that helper, so the wrapper is needed to stop the
    // set-up as well.
    ASSERT_NO_FATAL_FAILURE(SetUpSession(kPrivCreate | kPrivCalendar));
  }
  // Counts through a new open of the desktop that is closed again, so the number includes items
  // that other calls have added in the meantime.
  int32_t DesktopItems() {
    tOLink link = desktop_;
    tOCB* desk = nullptr;
    EXPECT_EQ(ObjOpen(&link, &desk, fsReadWrite, 0, 0), 0);
    int32_t count = 0;
    EXPECT_EQ(ItemCount(desk->ofr, &count), 0);
    EXPECT_EQ(CloseObj(desk, kCloseListNone), 0);
    return count;
  }
};

TEST_F(UserObjTest, TypedFoldersAreCreatedOnceAndFoundAfterwards) {
  sgd = &session_;
  tOLink desk;
  ASSERT_EQ(MakeDeskTopLink(&desk), 0);
  EXPECT_EQ(desk.link.dirID, desktop_.link.dirID);
  EXPECT_EQ(Text(desk.link.name), "KRInfo");
  // The kind asked for, and what the item made for it must look like: object type, name and icon.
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
    // The same request with the create flag set. The call before it had to fail with "not found",
    // which shows that the folder is made here.
    ASSERT_EQ(FindTypedFolder(&link, nullptr, c.kind, 1, nullptr, nullptr, &index, nullptr), 0);
    EXPECT_EQ(link.type, c.type);
    // The expected total moves up by one per kind, so a folder made twice or not at all shows in
    // the round where it happens.
    EXPECT_EQ(DesktopItems(), ++items);
    tOLink again;
    int32_t againIndex = -1;
    // The create flag is still set, so what is tested is that an existing folder is found before a
    // new one is made.
    ASSERT_EQ(FindTypedFolder(&again, nullptr, c.kind, 1, nullptr, nullptr, &againIndex, nullptr),
              0);
    EXPECT_EQ(again, link);
    EXPECT_EQ(againIndex, index);
    EXPECT_EQ(DesktopItems(), items);
    // The item as the desktop holds it.
    tOCB* container = nullptr;
    int32_t flags = 0;
    // Given a place for the container, the call hands back the open desktop with the found item
    // loaded in it.
    ASSERT_EQ(FindTypedFolder(&again, nullptr, c.kind, 0, nullptr, &container, &againIndex, &flags),
              0);
    ASSERT_NE(container, nullptr);
    // This flag tells the caller that the container was opened for it and is the caller's to
    // close, as done at the end of the round.
    EXPECT_EQ(flags & kOpenFlagCloseContainer, kOpenFlagCloseContainer);
    EXPECT_EQ(Text(container->item.Name()), c.name);
    EXPECT_EQ(container->item.IconID(), c.icon);
    // The kind is stored as the item's subtype, so the folder can be told from another one of the
    // same name.
    EXPECT_EQ(GetSubType(container->item), c.kind);
    EXPECT_EQ(CloseObj(container, kCloseListNone), 0);
  }
  // Kinds not kept on a desktop.
  for (int32_t kind : {5, 6, 8, 11, 22, 23, 24, 25, 28, 29, 31}) {
    tOLink link;
    // The create flag is set here too: such a kind is refused with its own code instead of being
    // made on the desktop.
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
  // The item takes its link from the object as created, not from the request, and has to do so
  // before the close.
  item.SetLink(conf->ofr->link.link);
  const uint8_t name[] = "\x04Talk";
  item.SetName(name);
  ASSERT_EQ(CloseObj(conf, kCloseListNone), 0);
  // This state bit of the volume's entry opens it to subscriptions. The end of the test clears it
  // again and then expects 1030.
  VolTable.entries[0].state |= kVolApprovedLimited;
  const int32_t before = DesktopItems();
  int32_t newIndex = -1;
  // Subscribe gets a copy by pointer at each call, so item stays as it was for the comparison with
  // what was sent.
  tItemRec first = item;
  ASSERT_EQ(Subscribe(desktop_.link.volume, desktop_.link.dirID, nullptr, &first, &newIndex, 1,
                      500, 1, 0),
            0);
  // Indexes start at 0, so the old count is the place of an item added at the end.
  EXPECT_EQ(newIndex, before);
  EXPECT_EQ(DesktopItems(), before + 1);
  // Every logged-in session hears of the new item.
  tTaskMsg* m = TakeTaskMsg(&session_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->code, kTaskMsgItemChanged);
  // The message carries its numbers in little-endian form at fixed places of its data, so they are
  // read byte by byte and not through a struct.
  EXPECT_EQ(ZQGetLE32(m->data + kItemMsgNewAt), 1u);
  EXPECT_EQ(int32_t(ZQGetLE32(m->data + kItemMsgIndexAt)), newIndex);
  tItemRec sent;
  // The item's bytes are copied into a record so that its own accessors can read the link and the
  // flags.
  std::memcpy(sent.bytes, m->data + kItemMsgItemAt, kItemBufferSize);
  EXPECT_EQ(sent.Link(), item.Link());
  EXPECT_NE(sent.Flags() & 0x1000, 0);
  // A message taken from the queue belongs to the taker, who has to dispose of it.
  DisposeTaskMsg(m);
  // A second subscription finds the link there.
  tItemRec second = item;
  ASSERT_EQ(Subscribe(desktop_.link.volume, desktop_.link.dirID, nullptr, &second, &newIndex, 1,
                      500, 1, 0),
            0);
  // The call returns 0 as before, so the index is what tells that nothing was added: it goes from
  // the first call's place to -1.
  EXPECT_EQ(newIndex, -1);
  EXPECT_EQ(DesktopItems(), before + 1);
  // No item was added, so no session is told of one.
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

// The first byte of a stored name is its length and the text follows without a terminator, so the
// string is built from pointer and length.
std::string Name(const tOLink& link) {
  return std::string(reinterpret_cast<const char*>(link.link.name + 1), link.link.name[0]);
}

TEST_F(UserObjTest, WellKnownObjectsByKind) {
  sgd = &session_;
  tOLink link;
  int32_t index = -1;
  // A kind of object, the rights the session has and the code the search must answer.
  struct Row {
    int32_t kind;
    uint32_t privs;
    int expected;
  };
  // Kinds without their right, the kind that has no object and unknown kinds.
  const Row refusals[] = {{0, 0, 1030}, {4, 1u << 2, 1030}, {2, 1u << 2, 1030},
                          {6, ~0u, 1030}, {10, ~0u, 1030}, {5, ~0u, 1017}, {11, ~0u, 1017}};
  // Kinds 6 and 10 are refused with 1030 even when all right bits are set, while 5 and 11 give
  // 1017, so a missing right and a missing kind stay distinct.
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
  // With no open object passed in, 3 is the client's number of the object the request starts from.
  // The last call of the test uses 40, a number the client has not opened, and gets 1005.
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(Name(link), "Resume");
  EXPECT_EQ(link.type, kObjDocument);
  EXPECT_EQ(link.link.dirID, session_.userDirID);
  EXPECT_EQ(result.owner, 1);
  EXPECT_EQ(result.mayCreate, 1);
  // Not the owner and no administrator: the open must not create it.
  privs_.privFlags2 = 0;
  // The current services are copied and one of them is replaced, so the others keep working.
  tObjServices services = ObjServices();
  services.isAdmin = [] { return 0; };
  SetObjServices(services);
  // The earlier call left owner and mayCreate at 1; a result that isn't cleared could not show
  // whether this call sets them.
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
  // This time the open object is passed directly, with 0 in place of a client number. Index -1
  // means the container itself and not an item in it.
  ASSERT_EQ(FindUserObject(&link, 0, &index, ocb, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(link.link.dirID, desktop_.link.dirID);
  // A mailbox has no resume.
  tOwnLinks own;
  // Declares all folders to be mailboxes for one call; the defaults are put back right after it.
  own.isMailBox = [](int16_t, int32_t) { return 1; };
  SetOwnLinks(own);
  EXPECT_EQ(FindUserObject(&link, 0, &index, ocb, nullptr, 0, 0, &result), 1043);
  SetOwnLinks(tOwnLinks{});
  // An item that is no conference.
  tOCB* parent = ocb;
  tOCB* made = nullptr;
  int32_t made_index = -1;
  const uint8_t name[] = "\x04Note";
  // The item has to be of a type other than a conference, so a plain folder is made on the
  // desktop.
  ASSERT_EQ(ItemCreate(kObjFolder, name, 0, &parent, &made_index, &made, nullptr, 0, nullptr,
                       nullptr, 0),
            0);
  ASSERT_EQ(CloseObj(made, kCloseListNone), 0);
  // The index is both input and output, so the made item's place is loaded into it anew for this
  // call.
  index = made_index;
  EXPECT_EQ(FindUserObject(&link, 0, &index, ocb, nullptr, 0, 0, &result), 1014);
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // A server-information object: a slot outside the table, a slot without a logged-in user.
  tOCB info;
  // An object block on the stack with just its type set is enough here, because the index then
  // names a session slot and not an item.
  info.objType = kObjSysInfo;
  index = 5;
  EXPECT_EQ(FindUserObject(&link, 0, &index, &info, nullptr, 0, 0, &result), 1020);
  // Slot 0 is this session. With another state it no longer counts as logged in, which gives 1043
  // and not the 1020 of a slot that does not exist.
  session_.state = 4;
  index = 0;
  EXPECT_EQ(FindUserObject(&link, 0, &index, &info, nullptr, 0, 0, &result), 1043);
  // Puts the logged-in state back before the fixture's own tear-down.
  session_.state = 6;
}

// A group resolves to its entry in the groups folder, opened for the caller; a mail list the
// user keeps in the address book to the book's entry.
TEST_F(UserObjTest, GroupEntriesAndAddressBookEntries) {
  sgd = &session_;
  tClientRec user{};
  // The session points at a local record, so the rows below change the user's class just by
  // writing user.kind. The pointer is cleared at the end of the test, before the record goes.
  session_.userRec = &user;
  // Six bytes: the length byte and the five letters. The groups folder is searched for an entry of
  // this name.
  std::memcpy(session_.userID, "\x05staff", 6);
  // The groups folder with the group's entry.
  tOLink groupsLink = Link(0xD003, "Groups", kObjFolder);
  tOCB* groups = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&groupsLink, nullptr, &groups, &index, 0, 0), 0);
  // Registers the new folder as the groups folder; the search takes its ID from there.
  SetFixedFolderDirs(groups->ofr->link.link.dirID, 0, 0);
  tOCB* parent = groups;
  tOCB* made = nullptr;
  int32_t entryIndex = -1;
  ASSERT_EQ(ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x05staff"), 0, &parent,
                       &entryIndex, &made, nullptr, 0, nullptr, nullptr, 0),
            0);
  // Kept from the open entry, because the block can't be used after the close.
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
  // Each class is tried first without one of its rights and then with it. Bit 2, the right to
  // resumes, is present in all rows, so a refusal comes from the group rights alone.
  const Row rows[] = {{16, resume, 1030},
                      {16, resume | 1u << 11, 0},
                      {11, resume | 1u << 11, 1030},
                      {11, resume | 1u << 11 | 1u << 22, 0},
                      {19, resume | 1u << 11, 1030},
                      {19, resume | 1u << 11 | 1u << 28, 0}};
  for (const bool admin : {false, true}) {
    tObjServices services = ObjServices();
    // The plus turns each lambda into a plain function pointer, so both arms of the choice have
    // the same type.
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
      // A refused row has set nothing further to check and leaves nothing open to close.
      if (row.expected != 0) continue;
      EXPECT_EQ(link.link, entryLink);
      EXPECT_EQ(link.type, kObjFolder);
      // The index comes in as -1 and goes out as the entry's place in the groups folder.
      EXPECT_EQ(index, entryIndex);
      EXPECT_EQ(result.owner, admin ? 1 : 0);
      EXPECT_EQ(result.openFlags & 0x28, 0x28);
      ASSERT_NE(result.opened, nullptr);
      // What is handed over open is the groups folder that contains the entry, not the entry
      // itself.
      EXPECT_EQ(result.opened->ofr->link.link.dirID, groupsLink.link.dirID);
      if (!admin) {
        // For a user who is no administrator the access is exact, 0x15F00 with bit 15 added, or
        // 0x1DF00. For an administrator just bit 15 is checked.
        EXPECT_EQ(result.opened->access, 0x15F00u | 0x8000u);
      }
      EXPECT_NE(result.opened->access & 0x8000u, 0u);
      // The opened folder belongs to the caller. Left open, it would still be held when the next
      // row opens it again.
      EXPECT_EQ(CloseObj(result.opened, kCloseListNone), 0);
    }
  }
  // A group without an entry.
  std::memcpy(session_.userID, "\x05other", 6);
  // Class 16 with bit 11 was accepted above, so the failure that follows comes from the missing
  // entry and not from a right.
  user.kind = 16;
  privs_.privFlags = resume | 1u << 11;
  tOLink link;
  tUserObjResult result;
  EXPECT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 1081);
  EXPECT_EQ(result.opened, nullptr);

  // A mail list: not in the address book, its own form document; in it, the book's entry.
  user.kind = 12;
  // A mail list needs no group right, so the resume bit alone is enough.
  privs_.privFlags = resume;
  result = tUserObjResult{};
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  // A mail list's own document is named by the user's client ID, 500 in this session.
  EXPECT_EQ(Name(link), "500");
  EXPECT_EQ(link.type, kObjFormDoc);
  EXPECT_EQ(result.opened, nullptr);
  EXPECT_EQ(result.mayCreate, 0);
  // Kept so that the address-book entry made below can point to this same document.
  const tOLink listLink = link;
  tOLink desk = desktop_;
  tOCB* desktop = nullptr;
  ASSERT_EQ(ObjOpen(&desk, &desktop, fsReadWrite, 0, 0), 0);
  parent = desktop;
  tOCB* book = nullptr;
  int32_t bookIndex = -1;
  // The length is written as a string of its own because a hex escape takes in all hex digits
  // after it: "\x0cAdd" would be read as one oversized number.
  ASSERT_EQ(ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x0c" "Address Book"), 0,
                       &parent, &bookIndex, &book, nullptr, 7, nullptr, nullptr, 5),
            0);
  tItemRec entry;
  entry.SetObjType(kObjFormDoc);
  entry.SetName(reinterpret_cast<const uint8_t*>("\x04list"));
  // The entry has a name of its own, "list", but links to the same document. The search has to
  // match by link for it to be found.
  entry.SetLink(listLink.link);
  int32_t bookEntry = -1;
  ASSERT_EQ(AddItem(book, &bookEntry, &entry, 0), 0);
  ASSERT_EQ(CloseObj(book, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(desktop, kCloseListNone), 0);
  result = tUserObjResult{};
  // Cleared, so that a match with the entry's place can come from this call alone.
  index = -1;
  ASSERT_EQ(FindUserObject(&link, 3, &index, nullptr, nullptr, 0, 0, &result), 0);
  EXPECT_EQ(link.link, listLink.link);
  EXPECT_EQ(index, bookEntry);
  EXPECT_EQ(result.typedKind, kTypedAddressBook);
  EXPECT_EQ(result.openFlags & 0x28, 0x28);
  ASSERT_NE(result.opened, nullptr);
  // The book is handed over open and marked with its kind, as is the typedKind of the result.
  EXPECT_EQ(result.opened->subtype, kTypedAddressBook);
  EXPECT_EQ(CloseObj(result.opened, kCloseListNone), 0);
  // The session must not keep pointing at the local record once the test returns.
  session_.userRec = nullptr;
}

// A user made as a new user: the desktop of the user's folder, the mailbox item on it (by the
// mailbox's link), and typed folders created there once and opened hidden.
TEST_F(UserObjTest, ANewUsersDesktopMailboxAndTypedFolders) {
  tOLink users = Link(kFidPostOffice, "U", kObjFolder);
  // CreateUser puts its bucket folders under "U", so that folder must exist first.
  ASSERT_EQ(fCreate(1, &users), 0);
  tUserProfile profile{};
  int16_t volume = 0;
  int32_t bucket = 0;
  tOCB* created = nullptr;
  ASSERT_EQ(CreateUser(1, reinterpret_cast<const uint8_t*>("\x03" "Ada"), &volume, &bucket,
                       &profile, &created),
            0);
  // The desktop comes back open. Its link is copied before the close because the session is
  // pointed at it further down.
  const tOLink userDesktop = created->ofr->link;
  ASSERT_EQ(CloseObj(created, kCloseListNone), 0);
  // Static because the service is a plain function pointer: its lambda can't capture, but it can
  // read a static variable. It is cleared on the next line, as it would otherwise keep its value
  // if the test ran again.
  static tOLink mailbox;
  mailbox = tOLink{};
  mailbox.link.volume = 1;
  // The profile holds the mailbox's folder ID in the four bytes from offset 6; copying them avoids
  // an unaligned read.
  std::memcpy(&mailbox.link.dirID, profile.bytes + 6, 4);
  std::memcpy(mailbox.link.name, "\x06KRInfo", 7);
  mailbox.type = kObjConf;
  tObjServices services = ObjServices();
  services.mailboxLink = [](tOLink* link) {
    *link = mailbox;
    return 1;
  };
  SetObjServices(services);
  // From here on the session acts for the new user, so desktop and typed folders are looked up in
  // that user's folder and not in the fixture's.
  session_.userVolume = userDesktop.link.volume;
  session_.userDirID = userDesktop.link.dirID;
  sgd = &session_;
  tOLink desk;
  ASSERT_EQ(MakeDeskTopLink(&desk), 0);
  EXPECT_EQ(desk.link, userDesktop.link);
  EXPECT_EQ(desk.type, kObjDeskTop);
  tOLink link;
  int32_t index = -1;
  // Asked for without the create flag: the mailbox item must already be there from CreateUser.
  ASSERT_EQ(FindTypedFolder(&link, nullptr, kTypedMailbox, 0, nullptr, nullptr, &index, nullptr),
            0);
  EXPECT_EQ(link.link.volume, mailbox.link.volume);
  EXPECT_EQ(link.link.dirID, mailbox.link.dirID);
  EXPECT_EQ(Name(link), "KRInfo");
  EXPECT_EQ(link.type, kObjConf);
  // The mailbox is the first item on the new desktop, which is why the folder made next gets index
  // 1.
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
  // This folder has not been made on the new desktop yet, so the call has to create it as well as
  // open it.
  ASSERT_EQ(OpenHiddenOCB(kTypedMyDocuments, &hidden), 0);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->hidden, 1);
  EXPECT_EQ(hidden->subtype, kTypedMyDocuments);
  EXPECT_EQ(session_.openList, hidden);
  // The block heads the session's open list, so it is taken out before the close; the list would
  // otherwise keep a pointer to a closed object.
  UnlinkOpen(hidden);
  EXPECT_EQ(CloseObj(hidden, kCloseListNone), 0);
}

TEST_F(UserObjTest, ConvertUserRunsOncePerUser) {
  sgd = &session_;
  int32_t converted = 0;
  session_.clientBuild = 1900;
  // Too old a client leaves the answer at 0 and the user still to be converted, which is why the
  // call with the newer build can still report 1.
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
  // The text comes from the folder registered as cluiDirID and is a document, unlike the folder
  // link above.
  ASSERT_EQ(FindCLUIInfo(&link, 1), 0);
  EXPECT_EQ(Name(link), "Welcome");
  EXPECT_EQ(link.type, kObjDocument);
  sgd = &session_;
  privs_.privFlags = 0;
  // The kind of client matters as well as the rights: kind 3 is refused for client kind 8 and
  // allowed for 11 further down, with the same empty rights.
  session_.clientKind = 8;
  struct Row {
    int32_t kind;
    int expected;
    int32_t dirID;
  } rows[] = {{3, 1030, 0}, {4, 1030, 0}, {14, 0, 814}, {9, 1030, 0}, {12, 1030, 0}};
  for (const Row& row : rows) {
    // Cleared in each round, so an ID from an earlier row can't pass for this row's answer.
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
  // Kind 4 was refused without rights; this single bit is what opens it.
  privs_.privFlags = 1u << 31;
  EXPECT_EQ(FindTypedFolder(&link, nullptr, 4, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(link.link.dirID, 804);
  // The registered folders are global and the service in them belongs to this test, so the
  // defaults are put back.
  SetFixedFolders(tFixedFolders{});
}

}  // namespace

namespace {

// The session user (CID 500, the test desktop's folder) and three others in the directory.
class UserObjTargets : public UserObjTest {
 protected:
  void SetUp() override {
    UserObjTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    // The session user's directory entry has the test desktop's folder as its home, so a search
    // that ends at this user gives that folder ID.
    ASSERT_EQ(storepo::AddTestEntry(500, 1, "Me", desktop_.link.volume, desktop_.link.dirID), 0);
    ASSERT_EQ(storepo::AddTestEntry(321, 1, "Ann", 1, kAnnHome), 0);
    ASSERT_EQ(storepo::AddTestEntry(322, 1, "Bob", 1, kBobHome), 0);
    ASSERT_EQ(storepo::AddTestEntry(999, 1, "Carl", 1, kCarlHome), 0);
    sgd = &session_;
    // All targets need the right to see resumes, so it is the starting point; rows that test a
    // refusal take it away.
    privs_.privFlags = kResume;
  }
  // Services and directory are global. They are reset before the base class takes down the session
  // and the store they work on.
  void TearDown() override {
    SetUserObjServices(tUserObjServices{});
    MessagingSetServices(tMessagingServices{});
    SetRetrServices(tRetrServices{});
    ODForgetForTests();
    UserObjTest::TearDown();
  }
  // Reads a user's record from the test directory. A result of 0 just says that the search worked;
  // whether the ID was found is told by match, so both are checked.
  static tClientRec Entry(int32_t cid) {
    tClientRec record{};
    int32_t match = 0;
    EXPECT_EQ(FindCID(cid, &match, &record, 0), 0);
    EXPECT_EQ(match, 1);
    return record;
  }
  // A new folder in the post office folder, open.
  tOCB* Folder(const std::string& name) {
    // The folder is returned open and the caller has to close it. A failed creation gives null,
    // which the callers check for.
    tOLink link = Link(kFidPostOffice, name, kObjFolder);
    tOCB* ocb = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &ocb, &index, 0, 0), 0);
    return ocb;
  }

  // These homes are plain numbers: the tests compare the link that was worked out and do not open
  // the resume, so no folders are made for them.
  static constexpr int32_t kAnnHome = 0x7001;
  static constexpr int32_t kBobHome = 0x7002;
  static constexpr int32_t kCarlHome = 0x7003;
  static constexpr uint32_t kResume = 1u << 2;
};

// Targets taken from the open objects without items of their own: the name at the index of a
// directory list, an access list (its container, entries, back links, groups), a history, a
// chat's participants and an invitation's sender; an index past them, and a session without the
// right to see resumes.
TEST_F(UserObjTargets, TargetsFromListsHistoriesChatsAndInvitations) {
  // A directory list with a name buffer of two names, and one that keeps its single name.
  tOCB* list = NewOCB();
  ASSERT_NE(list, nullptr);
  list->objType = kObjDirList;
  ASSERT_EQ(smOpen(0, 4096, &list->listing, 1), 0);
  for (int32_t cid : {321, 322}) {
    tDirListName listed;
    MakeDirListName(Entry(cid), 0, &listed);
    // Writing at the current length while replacing 0 bytes appends, so name n starts at n *
    // kDirListNameSize.
    ASSERT_EQ(smWrite(&list->listing, list->listing.length, int32_t(kDirListNameSize), 0,
                      listed.bytes),
              0);
  }
  tOCB* single = NewOCB();
  ASSERT_NE(single, nullptr);
  single->objType = kObjDirList;
  MakeDirListName(Entry(999), 0, &single->dirListName);
  // Marks the name inside the block as valid, so a list without a name buffer still has one entry,
  // at index 0.
  single->dirListNameKept = 1;

  // An access list: one entry (Ann), one back link (Bob subscribed), one privilege group.
  tOCB* acl = Folder("Shared");
  ASSERT_NE(acl, nullptr);
  const int32_t shared = acl->ofr->link.link.dirID;
  // One right holder in the folder's access list; it will be found at index 1.
  tACLRec entry;
  entry.cid = 321;
  entry.rights = 0x0201;
  int32_t at = 0;
  ASSERT_EQ(StuffACLRec(acl->ofr, &at, &entry, kMungeInsert), 0);
  // The back link says that client 322 keeps a link to this folder, which makes Bob a target
  // without an access-list entry.
  ASSERT_EQ(storepo::WriteBackLinks(shared, {tBackLink{0xD002, 1, 322}}), 0);
  InitPrivGroups(10);
  const int32_t group = NewPGNumber(16, reinterpret_cast<const uint8_t*>("\x05Staff"));
  ASSERT_GE(group, 0);
  uint8_t groups[tDirHeader::kConfGroupsSize] = {0};
  ASSERT_EQ(AddPGtoPGList(groups, group, 101), 0);
  // The group list is built in a local buffer and then copied to its place in the folder's header,
  // where the access list reads it.
  std::memcpy(acl->ofr->Dir()->bytes + tDirHeader::kConfGroupsAt, groups, sizeof groups);
  // The same open folder is from now on treated as its access list; what an open object offers as
  // targets depends on this type.
  acl->objType = kObjACL;

  // A history: Ann wrote the message; Bob read it; Carl's record is private.
  tOCB* parent = acl;
  tOCB* history = nullptr;
  int32_t made = -1;
  // Making an item needs the block to be a folder, so the type is switched back for the call and
  // set again afterwards.
  acl->objType = kObjFolder;
  ASSERT_EQ(ItemCreate(kObjMessage, reinterpret_cast<const uint8_t*>("\x04Note"), 0, &parent,
                       &made, &history, nullptr, 0, nullptr, nullptr, 0),
            0);
  acl->objType = kObjACL;
  _OFR* doc = history->ofr;
  // A name record holds its client ID 40 bytes in, as BookSearch below reads it too. This makes
  // Ann the author.
  doc->Doc()->SetU32(10 + 40, 321);
  const tClientRec bob = Entry(322);
  const tClientRec carl = Entry(999);
  // Records are numbered from 0 in the order they are appended: Bob gets 0 and Carl 1.
  ASSERT_EQ(AppendHistRec(history, 4, &bob, 0, 0), 0);
  ASSERT_EQ(AppendHistRec(history, 4, &carl, 0, 0), 0);
  {
    tHistory second;
    ASSERT_EQ(ReadHistRec(history, 1, &second), 0);
    ASSERT_EQ(second.ClientID(), 999u);
    const uint16_t word = uint16_t(second.Action() | kHistoryBcc);
    // Where the history starts depends on how the document is held: in memory it is looked up by
    // part, in the file it follows the fixed header and the variable part.
    const int64_t base = doc->data.tag == kSMTag
                             ? DocOffset(*doc->Doc(), kPartHis, 0)
                             : int64_t(kDocHeaderSize) + DocVarSize(*doc->Doc());
    uint8_t bytes[2];
    ZQPutLE16(bytes, word);
    if (doc->data.tag == kSMTag) {
      // Record 1 starts one record size after the base, and its action word comes first. Replacing
      // 2 bytes by 2 changes the flag without moving anything.
      ASSERT_EQ(smWrite(&doc->data, int32_t(base + kHistorySize), 2, 2, bytes), 0);
    } else {
      ASSERT_EQ(doc->WriteAt(uint64_t(base + kHistorySize), bytes, 2), 0);
    }
    // Read again through the normal call, which proves that the raw write met the right record.
    ASSERT_EQ(ReadHistRec(history, 1, &second), 0);
    ASSERT_NE(second.Action() & kHistoryBcc, 0);
  }
  // As with the access list, the open message is now treated as its history.
  history->objType = kObjHistory;

  // A chat the session takes part in, and an invitation from Ann.
  InstallChatServices();
  tOLink chatLink;
  MakePrivateChatLink(&chatLink);
  tOCB* chat = nullptr;
  ASSERT_EQ(ObjOpen(&chatLink, &chat, fsReadWrite, 0, 0), 0);
  // Makes the session user the first and sole participant, which the rows below find at index 0.
  ASSERT_EQ(AddMeToPresence(chat), 0);
  tTaskMsg message{};
  message.code = kTaskMsgInvite;
  // The sender's client ID goes where the invitation looks for it, which makes Ann the sender.
  ZQPutLE32(message.data + 40, 321);
  ASSERT_EQ(SendChatInvitation(message), 0);
  tOCB* invitation = session_.ocbQueue;
  ASSERT_NE(invitation, nullptr);
  ASSERT_EQ(invitation->objType, kObjInvite);

  struct Row {
    const char* what;
    tOCB* source;
    int32_t index;
    uint32_t privs;
    int expected;
    int32_t home;  // the folder of the resume found
  };
  // The index is read differently per source. An access list has its container at -1, nothing at
  // 0, then entries, back links and groups: here 1, 2 and 3. A history gives the author at 0 and
  // 1, and record n at n + 2, so Carl's record 1 is index 3.
  const Row rows[] = {
      {"list first", list, 0, kResume, 0, kAnnHome},
      {"list second", list, 1, kResume, 0, kBobHome},
      {"list past its end", list, 2, kResume, 1020, 0},
      {"list negative", list, -1, kResume, 1020, 0},
      {"list without the right", list, 0, 0, 1030, 0},
      {"single name", single, 0, kResume, 0, kCarlHome},
      {"single name past it", single, 1, kResume, 1020, 0},
      {"access list's container", acl, -1, kResume, 0, shared},
      {"access list 0", acl, 0, kResume, 1020, 0},
      {"access-list entry", acl, 1, kResume, 0, kAnnHome},
      {"back link's subscriber", acl, 2, kResume, 0, kBobHome},
      {"group (needs the group right)", acl, 3, kResume, 1030, 0},
      {"access list past its end", acl, 4, kResume, 1020, 0},
      {"access list without the right", acl, 1, 0, 1030, 0},
      {"history negative", history, -1, kResume, 1020, 0},
      {"history author", history, 0, kResume, 0, kAnnHome},
      {"history author again", history, 1, kResume, 0, kAnnHome},
      {"history record", history, 2, kResume, 0, kBobHome},
      {"private record of another", history, 3, kResume, 1043, 0},
      {"history past its end", history, 4, kResume, 1020, 0},
      {"history without the right", history, 2, 0, 1030, 0},
      {"chat participant", chat, 0, kResume, 0, desktop_.link.dirID},
      {"chat past its participants", chat, 1, kResume, 1020, 0},
      {"chat without the right", chat, 0, 0, 1030, 0},
      {"invitation's sender", invitation, 0, kResume, 0, kAnnHome},
      {"invitation without the right", invitation, 0, 0, 1030, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    privs_.privFlags = row.privs;
    tOLink link;
    // A copy, because the search can write the index back.
    int32_t index = row.index;
    tUserObjResult result;
    ASSERT_EQ(FindUserObject(&link, 0, &index, row.source, nullptr, 0, kUserObjResume, &result),
              row.expected);
    if (row.expected != 0) continue;
    EXPECT_EQ(link.link.volume, 1);
    EXPECT_EQ(link.link.dirID, row.home);
    EXPECT_EQ(Name(link), "Resume");
    EXPECT_EQ(link.type, kObjDocument);
  }
  // The private record is the session user's own when the session is its user or the author.
  privs_.privFlags = kResume;
  // As client 999 the session is the person the private record is about, so the record refused
  // above now resolves.
  session_.clientID = 999;
  tOLink link;
  int32_t index = 3;
  tUserObjResult result;
  ASSERT_EQ(FindUserObject(&link, 0, &index, history, nullptr, 0, kUserObjResume, &result), 0);
  EXPECT_EQ(link.link.dirID, kCarlHome);
  // The author may see it too. The session's own ID 500 is put back after this call, as later
  // steps rely on it.
  session_.clientID = 321;
  index = 3;
  ASSERT_EQ(FindUserObject(&link, 0, &index, history, nullptr, 0, kUserObjResume, &result), 0);
  session_.clientID = 500;
  // A group found in an access list opens as its entry in the groups folder, found by name.
  tOCB* groupsFolder = Folder("Groups");
  ASSERT_NE(groupsFolder, nullptr);
  SetFixedFolderDirs(groupsFolder->ofr->link.link.dirID, 0, 0);
  parent = groupsFolder;
  tOCB* groupEntry = nullptr;
  int32_t groupIndex = -1;
  // The entry has the same name as the privilege group made above; the name is what ties the two
  // together.
  ASSERT_EQ(ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x05Staff"), 0, &parent,
                       &groupIndex, &groupEntry, nullptr, 0, nullptr, nullptr, 0),
            0);
  const tDiskLink groupLink = groupEntry->ofr->link.link;
  ASSERT_EQ(CloseObj(groupEntry, kCloseListNone), 0);
  ASSERT_EQ(CloseObj(groupsFolder, kCloseListNone), 0);
  // With bit 11 added, the group at index 3 that was refused in the table can be opened.
  privs_.privFlags = kResume | 1u << 11;
  index = 3;
  result = tUserObjResult{};
  ASSERT_EQ(FindUserObject(&link, 0, &index, acl, nullptr, 0, kUserObjResume, &result), 0);
  EXPECT_EQ(link.link, groupLink);
  // The index went in as a place in the access list and comes out as the entry's place in the
  // groups folder.
  EXPECT_EQ(index, groupIndex);
  ASSERT_NE(result.opened, nullptr);
  EXPECT_EQ(CloseObj(result.opened, kCloseListNone), 0);
  SetFixedFolderDirs(0, 0, 0);
  // Without the chat service a chat has no participants and an invitation no sender.
  SetUserObjServices(tUserObjServices{});
  privs_.privFlags = kResume;
  index = 0;
  // The same chat and invitation gave targets in the table, so these codes come from the missing
  // services alone.
  EXPECT_EQ(FindUserObject(&link, 0, &index, chat, nullptr, 0, kUserObjResume, &result), 1020);
  EXPECT_EQ(FindUserObject(&link, 0, &index, invitation, nullptr, 0, kUserObjResume, &result),
            1014);

  // The invitation is still in the session's queue and has to leave it before it is closed.
  UnlinkQ(invitation);
  EXPECT_EQ(CloseObj(invitation, kCloseListNone), 0);
  DropFromPresence(chat);
  EXPECT_EQ(CloseObj(chat, kCloseListNone), 0);
  // The real types are put back before closing, so the objects are closed as the message and
  // folder they were opened as. The message goes before the folder that contains it.
  history->objType = kObjMessage;
  EXPECT_EQ(CloseObj(history, kCloseListNone), 0);
  acl->objType = kObjFolder;
  EXPECT_EQ(CloseObj(acl, kCloseListNone), 0);
  FreePrivGroups();
  // The two lists were built by hand and have no file behind them, so they are freed and not
  // closed.
  FreeOCB(single);
  FreeOCB(list);
}

// The open directory list the client names by its number gives the name at the index.
TEST_F(UserObjTargets, NamesOfAnOpenDirectoryList) {
  tOCB* list = NewOCB();
  ASSERT_NE(list, nullptr);
  list->objType = kObjDirList;
  // The number the client knows the list by. The search starts from it and not from a pointer.
  list->clientObjID = 12;
  ASSERT_EQ(smOpen(0, 4096, &list->listing, 1), 0);
  for (int32_t cid : {321, 322, 999}) {
    tDirListName listed;
    MakeDirListName(Entry(cid), 0, &listed);
    ASSERT_EQ(smWrite(&list->listing, list->listing.length, int32_t(kDirListNameSize), 0,
                      listed.bytes),
              0);
  }
  // Without this the number could not be found, as the search goes through the session's lists.
  LinkOpen(list);
  tOCB* single = NewOCB();
  ASSERT_NE(single, nullptr);
  single->objType = kObjDirList;
  single->clientObjID = 13;
  MakeDirListName(Entry(322), 0, &single->dirListName);
  single->dirListNameKept = 1;
  LinkOpen(single);
  tOCB* other = NewOCB();
  ASSERT_NE(other, nullptr);
  other->objType = kObjFolder;
  other->clientObjID = 14;
  LinkOpen(other);
  // The client's number, the index in that list, and the code, person and list block expected
  // back.
  struct Row {
    int32_t number;
    int32_t entry;
    int expected;
    uint32_t cid;
    tOCB* list;
  };
  // Three refusals are kept apart: 1020 for an index outside the list, 1014 for an open object
  // that is no list, and 1005 for a number that is not open.
  const Row rows[] = {{12, 0, 0, 321, list},     {12, 2, 0, 999, list},
                      {12, 3, 1020, 0, nullptr},  {12, -1, 1020, 0, nullptr},
                      {13, 0, 0, 322, single},    {13, 1, 1020, 0, nullptr},
                      {14, 0, 1014, 0, nullptr},  {15, 0, 1005, 0, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.number) + "." + std::to_string(row.entry));
    tDirListName name;
    // Starts as an invalid pointer that is not null, so rows expecting null show that the call
    // clears it on failure.
    tOCB* found = reinterpret_cast<tOCB*>(1);
    ASSERT_EQ(GetNameIDFromDirList(row.number, row.entry, &name, &found), row.expected);
    EXPECT_EQ(found, row.list);
    if (row.expected != 0) continue;
    EXPECT_EQ(name.ClientID(), row.cid);
    // The identity as the directory makes it, and the 8 bytes after it clear.
    tNameID identity;
    // The name is compared with one made straight from the directory record, so all its bytes are
    // checked and not just the client ID.
    CRtoNameID(Entry(int32_t(row.cid)), &identity);
    EXPECT_EQ(std::memcmp(name.bytes, identity.bytes, kNameRecordSize), 0);
    for (uint32_t i = kNameRecordSize; i < kDirListNameSize; ++i) EXPECT_EQ(name.bytes[i], 0);
  }
  // The client object of a list in the retrieval queue is found as well.
  UnlinkOpen(list);
  // The list is moved from the open list to the queue while its number stays 12, so finding it
  // again shows that both places are searched.
  LinkQ(list);
  tDirListName name;
  // Null is allowed for a caller who doesn't need the list block.
  ASSERT_EQ(GetNameIDFromDirList(12, 1, &name, nullptr), 0);
  EXPECT_EQ(name.ClientID(), 322u);
  UnlinkQ(list);
  // The blocks are taken out of the session's lists before they are freed, or the session would
  // keep pointers to freed memory.
  UnlinkOpen(single);
  UnlinkOpen(other);
  FreeOCB(other);
  FreeOCB(single);
  FreeOCB(list);
}

// A gateway or route name (class 4 or 10) of a message is first looked up among the user's
// address entries: a hit is the object, the user's own; none goes on to the directory.
int gBookResult = 0;
uint32_t gBookCID = 0;
int32_t gBookOption = 0;
std::string gBookSubject;
// Stands in for the address-book search. It notes the client ID, option and subject it was given,
// then either fails with gBookResult before touching the outputs or answers with a fixed entry in
// folder 0x7777.
int BookSearch(const uint8_t* nameID, const uint8_t* subject, int32_t option, uint8_t* link,
               uint16_t* type) {
  gBookCID = ZQGetLE32(nameID + 40);
  gBookOption = option;
  gBookSubject.assign(reinterpret_cast<const char*>(subject + 1), subject[0]);
  if (gBookResult != 0) return gBookResult;
  tDiskLink entry;
  entry.volume = 1;
  entry.dirID = 0x7777;
  std::memcpy(entry.name, "\x05" "Entry", 6);
  // The caller passes raw bytes for the link, so it is encoded into them and not assigned.
  entry.Encode(link);
  *type = kObjFormDoc;
  return 0;
}

TEST_F(UserObjTargets, GatewayNamesOfAMessageAreLookedUpInTheAddressBook) {
  ASSERT_EQ(storepo::AddTestEntry(600, 4, "Gate", 1, 0x7004), 0);
  tOCB* folder = Folder("Mail");
  ASSERT_NE(folder, nullptr);
  tOCB* parent = folder;
  tOCB* message = nullptr;
  int32_t made = -1;
  ASSERT_EQ(ItemCreate(kObjMessage, reinterpret_cast<const uint8_t*>("\x04Note"), 0, &parent,
                       &made, &message, nullptr, 0, nullptr, nullptr, 0),
            0);
  // Full access, so the rows test the name lookup and not the rights to the message.
  message->access = 0xFFFFFFFF;
  tNameID gateway;
  CRtoNameID(Entry(600), &gateway);
  // Makes sure the entry really carries class 4, without which the address book would not be
  // asked.
  ASSERT_EQ(gateway.NameFlags() & 0xFF, 4);
  tNameID ann;
  CRtoNameID(Entry(321), &ann);
  // Position 99 lies past the names present, so each name goes to the end: the gateway is found at
  // index 1 and Ann at 2.
  ASSERT_EQ(StuffName(message, kPartTo, 99, &gateway, kNameInsert, nullptr), 0);
  ASSERT_EQ(StuffName(message, kPartTo, 99, &ann, kNameInsert, nullptr), 0);
  struct Row {
    const char* what;
    bool hook;
    int hookResult;
    int32_t index;
    int expected;
    int32_t dirID;
    int32_t owner;
    bool asked;
  };
  // A hit gives the book's entry, owned by the user. "Not found" (1081) goes on to the directory
  // and gives the gateway's home 0x7004, while another failure such as 1002 ends the search with
  // that code. Without a hook the directory is used directly.
  const Row rows[] = {
      {"kept in the address book", true, 0, 1, 0, 0x7777, 1, true},
      {"not in the address book", true, 1081, 1, 0, 0x7004, 0, true},
      {"the book cannot be read", true, 1002, 1, 1002, 0, 0, true},
      {"no address books yet", false, 0, 1, 0, 0x7004, 0, false},
      {"a person is not looked up", true, 0, 2, 0, kAnnHome, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tMessagingServices services{};
    // The services start out empty in each round, so a row without the hook really has none.
    if (row.hook) services.searchAddrBookSubj = BookSearch;
    MessagingSetServices(services);
    gBookResult = row.hookResult;
    // Zero means "not asked": the gateway's ID is 600, so a call would leave another value.
    gBookCID = 0;
    gBookOption = 0;
    tOLink link;
    int32_t index = row.index;
    tUserObjResult result;
    ASSERT_EQ(FindUserObject(&link, 0, &index, message, nullptr, 0, kUserObjResume, &result),
              row.expected);
    // Checked before failed rows are left, so the row with an unreadable book also proves that the
    // book was asked.
    EXPECT_EQ(gBookCID != 0, row.asked);
    if (row.asked) {
      EXPECT_EQ(gBookCID, 600u);
      EXPECT_EQ(gBookOption, 105);
      // The search is given the name to look for as well as the ID.
      EXPECT_EQ(gBookSubject, "Gate");
    }
    if (row.expected != 0) continue;
    EXPECT_EQ(link.link.dirID, row.dirID);
    EXPECT_EQ(result.owner, row.owner);
    if (row.dirID == 0x7777) {
      EXPECT_EQ(Name(link), "Entry");
      EXPECT_EQ(link.type, kObjFormDoc);
      // An address entry found this way is an existing document, so opening it must not create
      // one.
      EXPECT_EQ(result.mayCreate, 0);
    }
  }
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

}  // namespace
