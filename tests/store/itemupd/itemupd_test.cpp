// Item-change notices: which sessions hear of a changed item of a container (task message 6,
// captured from their queues and through the wake seam), own echoes, user-only notices, and the
// notice the object service sends when an object closes.
#include "store/itemupd/itemupd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/report/events.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/record/container.h"
#include "store/docedit/docedit.h"
#include "store/item/itemrecs.h"
#include "store/record/document.h"
#include "store/retrieve/objdata.h"
#include "storepo.h"

namespace {

std::vector<uint32_t> gWoken;
tOLink gOwnLink;

int IsOwn(int16_t volume, int32_t dirID) {
  return volume == gOwnLink.link.volume && dirID == gOwnLink.link.dirID ? 1 : 0;
}

class ItemUpdateTest : public storepo::StorePOTest {
 protected:
  static constexpr int kSessions = 4;
  void SetUp() override {
    StorePOTest::SetUp();
    tSessReqKernel kernel;
    kernel.wake = [](uint32_t task, uint32_t) { gWoken.push_back(task); };
    kernel.wait = [](uint32_t) {};
    kernel.isSuperHot = [] { return false; };
    kernel.yield = [] {};
    SessReqSetKernel(kernel);
    ASSERT_EQ(esInit(8), 0);
    // Sessions 0 and 1 are user 100, 2 is user 200, 3 is not logged in.
    const uint32_t users[kSessions] = {100, 100, 200, 300};
    for (int i = 0; i < kSessions; ++i) {
      sessions_[i].sessNum = int16_t(i);
      sessions_[i].task = uint32_t(50 + i);
      sessions_[i].clientID = users[i];
      sessions_[i].state = i == 3 ? 4 : 6;
      sessions_[i].userProfile = &profile_;
      table_[i] = &sessions_[i];
    }
    Sessions = table_;
    MaxSessions = kSessions;
    tOLink link = Link(0xD003, "Box", kObjFolder);
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &first_, &index, 0, 0), 0);
    gOwnLink = first_->ofr->link;
    tOLink itemLink = Link(first_->ofr->link.link.dirID, "Msg", kObjMessage);
    tOCB* message = nullptr;
    ASSERT_EQ(ObjCreate(&itemLink, first_, &message, &index_, 0, 0), 0);
    ASSERT_EQ(CloseObj(message, kCloseListNone), 0);
    ASSERT_EQ(ReadItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
    gWoken.clear();
    Drain();
  }
  void TearDown() override {
    sgd = nullptr;
    Drain();
    for (tSessionRec& s : sessions_) esSessionCancel(&s);
    if (second_ != nullptr) {
      EXPECT_EQ(CloseObj(second_, kCloseListNone), 0);
    }
    EXPECT_EQ(CloseObj(first_, kCloseListNone), 0);
    SetOwnLinks(tOwnLinks{});
    Sessions = nullptr;
    MaxSessions = 0;
    SessReqSetKernel(tSessReqKernel{});
    StorePOTest::TearDown();
  }
  void OpenSecond() {
    tOLink link = first_->ofr->link;
    ASSERT_EQ(ObjOpen(&link, &second_, fsReadWrite, 0, 0), 0);
    ASSERT_EQ(first_->ofr->refCount, 2);
  }
  // The sessions that received an item-change message, checking each message's payload.
  std::set<int> Receivers() {
    std::set<int> got;
    for (int i = 0; i < kSessions; ++i) {
      while (tTaskMsg* m = TakeTaskMsg(&sessions_[i])) {
        EXPECT_EQ(m->code, kTaskMsgItemChanged);
        const tDiskLink link = tDiskLink::Decode(m->data + kItemMsgLinkAt);
        EXPECT_EQ(link, first_->ofr->link.link);
        EXPECT_EQ(ZQGetLE16(m->data + 38), first_->ofr->link.type);
        EXPECT_EQ(int32_t(ZQGetLE32(m->data + kItemMsgIndexAt)), index_);
        EXPECT_EQ(ZQGetLE32(m->data + kItemMsgNewAt), 0u);
        EXPECT_EQ(std::memcmp(m->data + kItemMsgItemAt, first_->item.bytes, kItemBufferSize), 0);
        got.insert(i);
        DisposeTaskMsg(m);
      }
    }
    return got;
  }
  void Drain() {
    for (tSessionRec& s : sessions_)
      while (tTaskMsg* m = TakeTaskMsg(&s)) DisposeTaskMsg(m);
  }

  tSessionRec sessions_[kSessions];
  tSessionRec* table_[kSessions] = {};
  tUPShared profile_;
  tOCB* first_ = nullptr;
  tOCB* second_ = nullptr;
  int32_t index_ = -1;
};

TEST_F(ItemUpdateTest, AContainerTwoSessionsShowReachesEveryLoggedInSession) {
  OpenSecond();
  sgd = &sessions_[0];
  GlobalItemUpdate(first_, index_, 0, 0, 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(gWoken, (std::vector<uint32_t>{50, 51, 52}));
}

TEST_F(ItemUpdateTest, AnOwnContainerReachesOnlyTheUsersSessions) {
  OpenSecond();
  tOwnLinks own;
  own.isMailBox = IsOwn;
  SetOwnLinks(own);
  profile_.refCount = 2;  // both sessions of user 100 hold the profile
  sgd = &sessions_[0];
  GlobalItemUpdate(first_, index_, 0, 0, 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1}));
  // One session alone: only its own client hears of it, no message.
  profile_.refCount = 1;
  GlobalItemUpdate(first_, index_, 0, 0, 1);
  EXPECT_TRUE(Receivers().empty());
}

TEST_F(ItemUpdateTest, AContainerHeldOnceNeedsNoMessage) {
  sgd = &sessions_[0];
  GlobalItemUpdate(first_, index_, 0, 0, 1);
  EXPECT_TRUE(Receivers().empty());
  sgd = nullptr;
  GlobalItemUpdate(first_, index_, 0, 0, 0);
  EXPECT_TRUE(Receivers().empty());
  EXPECT_TRUE(gWoken.empty());
}

TEST_F(ItemUpdateTest, SystemWorkForOneUser) {
  sgd = nullptr;
  // The user is not logged on: nothing.
  GlobalItemUpdate(first_, index_, 200, 1, 0);
  EXPECT_TRUE(Receivers().empty());
  ASSERT_EQ(esRegisterEvent(&sessions_[2], kEventUserLogon, &sessions_[2].clientID, 4), 0);
  GlobalItemUpdate(first_, index_, 200, 1, 0);
  EXPECT_EQ(Receivers(), (std::set<int>{2}));
  // Without the own-container flag the client ID does not limit it.
  OpenSecond();
  GlobalItemUpdate(first_, index_, 200, 0, 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1, 2}));
}

TEST_F(ItemUpdateTest, TheObjectServiceNoticeReadsTheItemAndBroadcasts) {
  OpenSecond();
  InstallItemUpdates();
  ASSERT_NE(ObjServices().globalItemUpdate, nullptr);
  std::memset(first_->item.bytes, 0, kItemBufferSize);  // stale buffer: the notice rereads it
  ObjServices().globalItemUpdate(first_, index_);
  tItemRec stored;
  ASSERT_EQ(ReadItem(*first_->ofr, uint32_t(index_), &stored), 0);
  EXPECT_EQ(std::memcmp(stored.bytes, first_->item.bytes, kItemBufferSize), 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1, 2}));
}

TEST_F(ItemUpdateTest, ForcedSessionEnd) {
  ASSERT_EQ(ForceSessionOff(&sessions_[2]), 0);
  tTaskMsg* m = TakeTaskMsg(&sessions_[2]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->code, kTaskMsgForceOff);
  EXPECT_EQ(ZQGetLE32(m->data), 1u);
  DisposeTaskMsg(m);
}

}  // namespace

namespace {

class UnreadTest : public ItemUpdateTest {};

TEST_F(UnreadTest, AFolderItemIsReadOnceAndAGatewayReadsWithoutClearing) {
  // The item of the folder: a message (mailable), marked unread.
  first_->item.SetObjType(kObjMessage);
  first_->item.SetFlags(uint16_t(first_->item.Flags() | 0x0080));
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  sgd = &sessions_[0];
  EXPECT_EQ(CheckUnRead(first_, index_), 1);
  tItemRec stored;
  ASSERT_EQ(ReadItem(*first_->ofr, uint32_t(index_), &stored), 0);
  EXPECT_EQ(stored.Flags() & 0x0080, 0);
  // Read already: no notice due.
  EXPECT_EQ(CheckUnRead(first_, index_), 0);
  // An unsent item owes no notice.
  first_->item.SetFlags(uint16_t(first_->item.Flags() | 0x0080 | 0x0008));
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  EXPECT_EQ(CheckUnRead(first_, index_), 0);
  // A gateway session leaves the mark but the notice is due.
  first_->item.SetFlags(uint16_t((first_->item.Flags() | 0x0080) & ~0x0008));
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  sessions_[0].gatewaySession = 1;
  sessions_[0].clientBuild = 1700;
  EXPECT_EQ(CheckUnRead(first_, index_), 1);
  ASSERT_EQ(ReadItem(*first_->ofr, uint32_t(index_), &stored), 0);
  EXPECT_NE(stored.Flags() & 0x0080, 0);
  // Build 1658 gateways clear it like everyone.
  sessions_[0].clientBuild = 1658;
  EXPECT_EQ(CheckUnRead(first_, index_), 1);
  ASSERT_EQ(ReadItem(*first_->ofr, uint32_t(index_), &stored), 0);
  EXPECT_EQ(stored.Flags() & 0x0080, 0);
}

}  // namespace

// One field change of a client applied to an item: rights, the fields of the item record, the
// list-schema refusal, and who hears of the change.
namespace {

class ChangeItemTest : public ItemUpdateTest {
 protected:
  void SetUp() override {
    ItemUpdateTest::SetUp();
    if (HasFatalFailure()) return;
    sgd = &sessions_[0];
    first_->access = 0x20 | 0x40 | 0x80;
  }
  static void Text(uint8_t* request, const char* text) {
    request[kUpdateBytesAt] = uint8_t(std::strlen(text));
    std::memcpy(request + kUpdateBytesAt + 1, text, std::strlen(text));
  }
  int Change(uint16_t field, uint8_t* request, int32_t view = -1) {
    ZQPutLE16(request + 2, field);
    return ChangeItem(index_, request, first_, kChangeFieldUpdate, field, nullptr, nullptr, view,
                      nullptr, 0, nullptr);
  }
  tItemRec Stored() {
    tItemRec stored;
    EXPECT_EQ(ReadItem(*first_->ofr, uint32_t(index_), &stored), 0);
    return stored;
  }
  static std::string Name(const tItemRec& item, uint16_t field) {
    uint8_t text[256];
    GetItemDataStr(item, field, text, 81);
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  }
};

TEST_F(ChangeItemTest, FieldsOfTheItemRecord) {
  uint8_t request[kReplyRecordSize] = {};
  Text(request, "Renamed");
  ASSERT_EQ(Change(8010, request), 0);
  EXPECT_EQ(Name(Stored(), 8010), "Renamed");
  // Unread mark and approval follow bit 0 of the value word.
  std::memset(request, 0, sizeof request);
  ZQPutLE16(request + 6, 1);
  ASSERT_EQ(Change(15, request), 0);
  EXPECT_NE(Stored().Flags() & kItemUnread, 0);
  ASSERT_EQ(Change(16, request), 0);
  EXPECT_NE(Stored().Flags() & kItemUnapproved, 0);
  ZQPutLE16(request + 6, 0);
  ASSERT_EQ(Change(16, request), 0);
  EXPECT_EQ(Stored().Flags() & kItemUnapproved, 0);
  // The retention word (a numeric value, type 7 big-endian) and the client bits.
  std::memset(request, 0, sizeof request);
  ZQPutLE16(request + 8, 6);
  ZQPutBE16(request + kUpdateValueAt, kFVLong);
  ZQPutBE32(request + kUpdateValueAt + 2, 90);
  ASSERT_EQ(Change(8020, request), 0);
  EXPECT_EQ(Stored().U32(176), 90u);
  ZQPutBE32(request + kUpdateValueAt + 2, 0x25);
  ASSERT_EQ(Change(8056, request), 0);
  EXPECT_EQ(Stored().Flags2() >> 12, 5);
  // A field that is neither the item's nor a column of the container's list.
  EXPECT_EQ(Change(4321, request), 1017);
}

TEST_F(ChangeItemTest, AProtectedItemKeepsItsName) {
  first_->item.SetFlags(uint16_t(first_->item.Flags() | kItemProtected));
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  const std::string before = Name(Stored(), 8010);
  uint8_t request[kReplyRecordSize] = {};
  Text(request, "Other");
  EXPECT_EQ(Change(8010, request), 0);
  EXPECT_EQ(Name(Stored(), 8010), before);
}

TEST_F(ChangeItemTest, TheListEntryTakesOnlyWhatTheSessionMaySet) {
  uint8_t request[kReplyRecordSize] = {};
  uint8_t* entry = request + kListEntryAt;
  entry[0] = uint8_t(kObjDeskTop);  // a retype: the administrator's alone
  ZQPutLE16(entry + 6, uint16_t(kItemHighPriority | kItemProtected));
  ZQPutLE16(entry + 8, 40);   // vertical
  ZQPutLE16(entry + 10, 70);  // horizontal
  ZQPutLE16(entry + 12, 2000);
  entry[16] = 4;
  std::memcpy(entry + 17, "Note", 4);
  entry[40] = 2;
  std::memcpy(entry + 41, "Hi", 2);
  tItemRec templ = first_->item;
  ZQPutLE16(request + 2, 1);
  ASSERT_EQ(ChangeItem(index_, request, first_, kChangeFieldUpdate, 1, nullptr, nullptr, -1,
                       &templ, 0, nullptr),
            0);
  tItemRec stored = Stored();
  EXPECT_EQ(stored.ObjType(), kObjMessage);
  EXPECT_NE(stored.Flags() & kItemHighPriority, 0);
  EXPECT_EQ(stored.Flags() & kItemProtected, 0);
  EXPECT_EQ(stored.IconID(), 2000);
  EXPECT_EQ(stored.S16(16), 40);
  EXPECT_EQ(stored.S16(18), 70);
  // Without a template the entry's texts are the new name and subject.
  ASSERT_EQ(ChangeItem(index_, request, first_, kChangeFieldUpdate, 1, nullptr, nullptr, -1,
                       nullptr, 0, nullptr),
            0);
  stored = Stored();
  EXPECT_EQ(Name(stored, 8010), "Note");
  EXPECT_EQ(Name(stored, 9), "Hi");
  // Without the icon right the position stays.
  first_->access &= ~0x40u;
  ZQPutLE16(entry + 8, 1);
  ASSERT_EQ(ChangeItem(index_, request, first_, kChangeFieldUpdate, 2, nullptr, nullptr, -1,
                       nullptr, 0, nullptr),
            0);
  EXPECT_EQ(Stored().S16(16), 40);
}

TEST_F(ChangeItemTest, RightsAndWhoHearsOfIt) {
  OpenSecond();
  uint8_t request[kReplyRecordSize] = {};
  Text(request, "Mine");
  // Another user's item without the write right: refused, and the record goes back to the
  // user's own sessions only.
  first_->item.SetU32(146, 200);
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  first_->access = 0;
  EXPECT_EQ(Change(8010, request), 1030);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1}));
  // Approval needs the approve right even of the creator.
  first_->item.SetU32(146, 100);
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  Drain();
  ZQPutLE16(request + 6, 1);
  EXPECT_EQ(Change(16, request), 1030);
  Drain();
  // The creator renames: every session showing the container hears of it.
  EXPECT_EQ(Change(8010, request), 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1, 2}));
  // An item from another site has no creator here.
  first_->item.SetFlags(uint16_t(first_->item.Flags() | kItemForeignCreator));
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  EXPECT_EQ(Change(8010, request), 1030);
  // Without a session only the approval test applies.
  sgd = nullptr;
  EXPECT_EQ(Change(8010, request), 0);
  Drain();
}

TEST_F(ChangeItemTest, AChangeInTheUsersOwnContainerReachesOnlyTheUsersSessions) {
  OpenSecond();
  tOwnLinks own;
  own.isMailBox = IsOwn;
  SetOwnLinks(own);
  profile_.refCount = 2;  // both sessions of user 100 hold the profile
  uint8_t request[kReplyRecordSize] = {};
  ZQPutLE16(request + 6, 1);
  ASSERT_EQ(Change(15, request), 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1}));
  // The user's only session: its own client hears of it, no message.
  profile_.refCount = 1;
  ZQPutLE16(request + 6, 0);
  ASSERT_EQ(Change(15, request), 0);
  EXPECT_TRUE(Receivers().empty());
  // The same change in a container that is not the user's: every session showing it.
  SetOwnLinks(tOwnLinks{});
  ZQPutLE16(request + 6, 1);
  ASSERT_EQ(Change(15, request), 0);
  EXPECT_EQ(Receivers(), (std::set<int>{0, 1, 2}));
}

TEST_F(ChangeItemTest, PutObjectInfoSetsTheExpiry) {
  uint8_t request[kReplyRecordSize] = {};
  ZQPutLE32(request + 6, 1);
  ASSERT_EQ(ChangeItem(index_, request, first_, kChangePutObjInfo, 0, nullptr, nullptr, -1,
                       nullptr, 0, nullptr),
            0);
  EXPECT_EQ(Stored().Expiry(), 1u);
}

TEST_F(ChangeItemTest, TheSubjectGoesIntoTheDocument) {
  // A message not sent yet: its document may be edited. Its close rebuilds the item.
  InstallItemRecords();
  first_->item.SetFlags(uint16_t(first_->item.Flags() | kItemUnsent));
  ASSERT_EQ(WriteItem(*first_->ofr, uint32_t(index_), &first_->item), 0);
  uint8_t request[kReplyRecordSize] = {};
  Text(request, "New subject");
  ASSERT_EQ(Change(9, request), 0);
  tOLink link;
  link.link = Stored().Link();
  link.type = kObjMessage;
  tOCB* document = nullptr;
  ASSERT_EQ(ObjOpen(&link, &document, fsRead, 0, 0), 0);
  const uint8_t* subject = document->ofr->Doc()->Subject();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(subject + 1), subject[0]), "New subject");
  EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
}

}  // namespace

namespace {

class ForceUserOffTest : public ItemUpdateTest {};

int Ended(tSessionRec* session) {
  int count = 0;
  while (tTaskMsg* m = TakeTaskMsg(session)) {
    if (m->code == kTaskMsgForceOff) ++count;
    DisposeTaskMsg(m);
  }
  return count;
}

TEST_F(ForceUserOffTest, ByUserIDEveryOwnSessionAndNoMatchIs1051) {
  const char* ids[kSessions] = {"alice", "alice", "bob", "carol"};
  for (int i = 0; i < kSessions; ++i) {
    sessions_[i].userID[0] = uint8_t(std::strlen(ids[i]));
    std::memcpy(sessions_[i].userID + 1, ids[i], std::strlen(ids[i]));
  }
  tForceOffTarget target;
  target.clientObjID = -1;
  target.name[0] = 5;
  std::memcpy(target.name + 1, "ALICE", 5);
  EXPECT_EQ(ForceUserOff(target), 0);
  EXPECT_EQ(Ended(&sessions_[0]), 1);
  EXPECT_EQ(Ended(&sessions_[1]), 1);
  EXPECT_EQ(Ended(&sessions_[2]), 0);
  // carol is not logged in (state 4): nobody to end.
  target.name[0] = 5;
  std::memcpy(target.name + 1, "carol", 5);
  EXPECT_EQ(ForceUserOff(target), 1051);
  EXPECT_EQ(Ended(&sessions_[3]), 0);
  // An open object the client does not have.
  sgd = &sessions_[0];
  target.clientObjID = 12;
  EXPECT_EQ(ForceUserOff(target), 1005);
}

std::vector<std::pair<uint32_t, int32_t>> gNotices;

TEST_F(ForceUserOffTest, TheMailboxNoticeFollowsItsUnreadState) {
  tOwnLinks own;
  own.isMailBox = IsOwn;
  SetOwnLinks(own);
  tMailNotifyServices notify;
  notify.setNotifyState = [](int16_t volume, int32_t dirID, int32_t change, int32_t send) {
    gNotices.emplace_back(uint32_t(volume) * 1000 + uint32_t(dirID), change * 10 + send);
  };
  SetMailNotifyServices(notify);
  gNotices.clear();
  sgd = &sessions_[0];
  const int16_t volume = gOwnLink.link.volume;
  const int32_t dirID = gOwnLink.link.dirID;
  CheckMailBoxNotifyState(volume, dirID, 0);  // nothing unread: the notice is cleared
  CheckMailBoxNotifyState(volume, dirID, 1);  // forced
  CheckMailBoxNotifyState(volume, dirID + 1, 1);  // not the mailbox
  const uint32_t mailbox = uint32_t(volume) * 1000 + uint32_t(dirID);
  EXPECT_EQ(gNotices,
            (std::vector<std::pair<uint32_t, int32_t>>{{mailbox, 1}, {mailbox, 21}}));
  SetMailNotifyServices(tMailNotifyServices{});
}

}  // namespace
