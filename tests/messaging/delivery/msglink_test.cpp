// The local link's checks on the delivery tests' post office, as one table: a user whose profile
// refuses junk, a disk quota whose double refuses a message and whose single drops the automatic
// reply, a conference's size limit with each of its actions (refused, refused quietly with a
// report, held for approval, refused quietly), the sender's right to skip the limit, receipts
// delivered and rejected; then the books a new link keeps (the profile's highest UID and space
// used, the conference's highest UID), a requeue that marks the item unread again and an unsend
// that takes it away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "delivertest.h"
#include "messaging/delivery/msglink.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/profiles.h"
#include "messaging/unread/sysidtab.h"
#include "messaging/unread/usermarks.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/access/aclrec.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/profile/userprof.h"
#include "store/scan/scan.h"
#include "task/zqticks.h"

namespace {

using namespace delivertest;

constexpr int32_t kNoLimit = 0;

class MsgLinkTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    SysIDResetForTests();
  }
  void TearDown() override {
    SetLinkServices({});
    SysIDResetForTests();
    DeliverTest::TearDown();
  }
  // Bob's stored profile: his mailbox is his folder; the quota, the space used, the junk
  // refusal and the automatic reply (always) as given.
  void BobsProfile(uint32_t quota, uint32_t used, uint16_t junk, bool autoReply) {
    tUPShared* profile = NewUserProfile(1);
    ASSERT_NE(profile, nullptr);
    uint8_t* bytes = profile->profile.bytes;
    ZQPutLE16(bytes + 4, 1);
    ZQPutLE32(bytes + 6, uint32_t(boxB_));
    ZQPutLE32(bytes + kUPQuotaKB, quota);
    ZQPutLE32(bytes + kUPUsedKB, used);
    ZQPutLE16(bytes + 178, junk);
    ZQPutLE16(bytes + 538, autoReply ? 0x4000 : 0);
    ASSERT_EQ(RWUserProf(1, boxB_, 0, &profile->profile, profile, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
  }
  static tUPShared* ReadProfile(int32_t dirID) {
    tUPShared* profile = nullptr;
    EXPECT_EQ(GetUserProf(1, dirID, 0, kUPIOAll, &profile, 1, nullptr), 0);
    return profile;
  }
  // The conference's size limit (kilobytes) and its action.
  void ConferenceLimit(int16_t limit, uint16_t action) {
    tOLink link = Link(conf_, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
    tDirHeader* header = ocb->ofr->Dir();
    header->SetS16(560, limit);
    header->SetU16(562, uint16_t((header->U16(562) & ~7u) | action));
    ocb->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  // Links the message to the recipient with an item of the size (kilobytes): the link's code,
  // and whether a new item was made.
  static int LinkOnce(const tOLink& message, const Name& from, const Name& to, int16_t sizeKB,
                      uint16_t options, int32_t action, int32_t* linked) {
    return LinkAs(message, Id(from), Id(to), sizeKB, options, action, 0, 0, linked);
  }
  // The same with the sender's identity as given, item flags added and the generated flag.
  static int LinkAs(const tOLink& message, const tNameID& sender, const tNameID& to,
                    int16_t sizeKB, uint16_t options, int32_t action, uint16_t itemFlags,
                    int32_t generated, int32_t* linked) {
    tOLink l = message;
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&l, &ocb, 3, 0, 0), 0);
    if (ocb == nullptr) return -1;
    tItemRec item;
    (void)ObjToItem(ocb, &item, nullptr);
    item.SetLink(message.link);
    if (sizeKB >= 0) item.SetS16(22, sizeKB);
    item.SetFlags(uint16_t(item.Flags() | itemFlags));
    const int code =
        LocalMsgLink(ocb, sender, to, options, &item, kObjMessage, action, linked, generated);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return code;
  }
  // The item of the container that links to the message (its flags), or -1.
  static int32_t ItemFlags(int32_t dirID, const tOLink& message) {
    tOLink box = Link(dirID, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&box, &ocb, 3, 0, 0), 0);
    int32_t flags = -1;
    for (int32_t i = 0; ocb != nullptr && ReadNextItem(ocb, i) == 0; ++i) {
      if (ocb->item.Link() == message.link) flags = ocb->item.Flags();
    }
    if (ocb != nullptr) EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return flags;
  }
  // The live item that links to the message: true and its record, or false.
  static bool LiveItem(int32_t dirID, const tOLink& message, tItemRec* out) {
    tOLink box = Link(dirID, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&box, &ocb, 3, 0, 0), 0);
    if (ocb == nullptr) return false;
    tItemRec templ;
    templ.SetLink(message.link);
    int32_t position = 0;
    const bool found = ScanFileList(ocb, 1, &position, templ, kScanLink) == 0 && position >= 0;
    if (found) *out = ocb->item;
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return found;
  }
  static std::vector<std::string> Subjects(int32_t dirID, const tOLink& except) {
    std::vector<std::string> subjects;
    for (const Notice& n : Notices(dirID, except)) subjects.push_back(n.subject);
    return subjects;
  }
};

TEST_F(MsgLinkTest, TheChecksOfANewLink) {
  constexpr uint16_t kJunk = 3u << kOptPriorityShift;
  constexpr uint16_t kReceipt = 2;
  struct Case {
    const char* what;
    bool toConference;
    uint32_t quota, used;   // Bob's profile
    uint16_t junkRefusal;
    int16_t limit;          // the conference's
    uint16_t action;
    int16_t sizeKB;
    uint16_t options;
    int result;
    bool linked;
    bool approval;
    std::vector<std::string> toSender;  // what the sender receives
  };
  const std::vector<Case> cases = {
      {"junk refused", false, 0, 0, 1, kNoLimit, 0, 1, kJunk, 2013, false, false, {}},
      {"junk taken", false, 0, 0, 0, kNoLimit, 0, 1, kJunk, 0, true, false, {}},
      {"within twice the quota", false, 1000, 1900, 0, kNoLimit, 0, 50, 0, 0, true, false, {}},
      {"beyond twice the quota", false, 1000, 1900, 0, kNoLimit, 0, 150, 0, 2015, false, false,
       {}},
      {"receipt and reply", false, 0, 0, 0, kNoLimit, 0, 1, kReceipt, 0, true, false,
       {"Delivery: Hello", "Re: Hello"}},
      {"size action 0", true, 0, 0, 0, 200, 0, 300, kReceipt, 2014, false, false, {}},
      {"size action 1", true, 0, 0, 0, 200, 1, 300, kReceipt, 2013, false, false,
       {"Receipt: Hello"}},
      {"size action 1 no receipt", true, 0, 0, 0, 200, 1, 300, 0, 2013, false, false, {}},
      {"size action 2", true, 0, 0, 0, 200, 2, 300, kReceipt, 0, true, true,
       {"Delivery: Hello"}},
      {"size action 3", true, 0, 0, 0, 200, 3, 300, kReceipt, 2013, false, false,
       {"Receipt: Hello"}},
      {"within the limit", true, 0, 0, 0, 200, 0, 200, 0, 0, true, false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BobsProfile(c.quota, c.used, c.junkRefusal, true);
    ConferenceLimit(c.limit, c.action);
    const Name to = c.toConference ? Talk() : B();
    const int32_t box = c.toConference ? conf_ : boxB_;
    const tOLink message =
        Document("L" + std::to_string(n++), A(), {to}, {}, {}, "Hello", c.options);
    const size_t before = Subjects(boxA_, tOLink{}).size();
    int32_t linked = -1;
    EXPECT_EQ(LinkOnce(message, A(), to, c.sizeKB, c.options, kMTASend, &linked), c.result);
    EXPECT_EQ(linked, c.linked ? 1 : 0);
    EXPECT_EQ(Count(box, message), c.linked ? 1 : 0);
    EXPECT_EQ(RefCount(message), c.linked ? 1 : 0);
    if (c.linked) EXPECT_EQ((ItemFlags(box, message) & 2) != 0, c.approval);
    DeliverMail(kMTAHintAll);
    const std::vector<std::string> all = Subjects(boxA_, tOLink{});
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(std::min(before, all.size())),
                                       all.end()),
              c.toSender);
    // Bob's space grows by what he took.
    if (!c.toConference) {
      tUPShared* profile = ReadProfile(boxB_);
      ASSERT_NE(profile, nullptr);
      EXPECT_EQ(ZQGetLE32(profile->profile.bytes + kUPUsedKB),
                c.used + (c.linked ? uint32_t(c.sizeKB) : 0));
      UnlinkUserProfile(&profile);
    }
  }
}

TEST_F(MsgLinkTest, TheBooksOfALinkThenARequeueAndAnUnsend) {
  BobsProfile(0, 10, 0, false);
  const tOLink message = Document("BOOKS", A(), {B(), Talk()});
  int32_t linked = 0;
  ASSERT_EQ(LinkOnce(message, A(), B(), 7, 0, kMTASend, &linked), 0);
  ASSERT_EQ(LinkOnce(message, A(), Talk(), 7, 0, kMTASend, &linked), 0);
  tItemRec mine;
  tItemRec posted;
  ASSERT_TRUE(LiveItem(boxB_, message, &mine));
  ASSERT_TRUE(LiveItem(conf_, message, &posted));
  ASSERT_NE(mine.Sequence(), 0u);
  // The mailbox's highest UID and the space used are Bob's; the conference's highest UID is in
  // the SysID table.
  tUPShared* profile = ReadProfile(boxB_);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(GetUserSysID(profile, 1, boxB_), mine.Sequence());
  EXPECT_EQ(GetUserSysID(profile, 1, conf_), kHighestSysID);
  EXPECT_EQ(ZQGetLE32(profile->profile.bytes + kUPUsedKB), 17u);
  const tUID uid{mine.Sequence(), int16_t(mine.MsgNumber())};
  EXPECT_EQ(ConfUnRead(profile, 1, boxB_, uid, 0, 0), 1);
  UnlinkUserProfile(&profile);
  EXPECT_EQ(GetMaxSysID(1, conf_), posted.Sequence());

  // Bob reads everything; a requeue marks the message unread again, on the disk.
  ASSERT_EQ(ManipUsersConfFlags(kURAllRead, 1, boxB_, 102, 1, boxB_, tUID{}), 0);
  profile = ReadProfile(boxB_);
  EXPECT_EQ(ConfUnRead(profile, 1, boxB_, uid, 0, 0), 0);
  UnlinkUserProfile(&profile);
  EXPECT_EQ(LinkOnce(message, A(), B(), 7, 0, kMTARequeue, &linked), 2016);
  EXPECT_EQ(linked, 0);
  profile = ReadProfile(boxB_);
  EXPECT_EQ(ConfUnRead(profile, 1, boxB_, uid, 0, 0), 1);
  UnlinkUserProfile(&profile);
  ASSERT_EQ(ManipUsersConfFlags(kURAllUnread, 1, boxB_, 102, 1, boxB_, tUID{}), 0);

  // An unsend takes the item away; a second finds nothing (2012); a text object is never
  // unsent.
  EXPECT_EQ(LinkOnce(message, A(), B(), 7, 0, kMTAUnsend, &linked), 0);
  EXPECT_FALSE(LiveItem(boxB_, message, &mine));
  EXPECT_EQ(LinkOnce(message, A(), B(), 7, 0, kMTAUnsend, &linked), 2012);
  EXPECT_TRUE(LiveItem(conf_, message, &posted));
}

// The sender's right to add items: the conference's access list lets Bob post and not Alice
// (2004); a System sender passes the list only on a message this server made itself, never on
// one whose From merely says so.
TEST_F(MsgLinkTest, TheSendersRightToAddDecides) {
  {
    tOLink link = Link(conf_, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
    for (tACLRec entry : {tACLRec{101, kRightR}, tACLRec{102, kRightR | kRightS},
                          tACLRec{0, kRightR}}) {
      int32_t at = 1000;
      ASSERT_EQ(StuffACLRec(ocb->ofr, &at, &entry, kMungeInsert), 0);
    }
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  const Name system{"Orvanta Selvo", 0, kNameClassSystem, 0};
  const struct {
    const char* what;
    Name from;
    int32_t generated;
    int result;
  } cases[] = {
      {"may not add", A(), 0, 2004},
      {"may add", B(), 0, 0},
      {"System sender from outside", system, 0, 2004},
      {"System sender of this server", system, 1, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tOLink message = Document("P" + std::to_string(n++), c.from, {Talk()});
    int32_t linked = -1;
    EXPECT_EQ(LinkAs(message, Id(c.from), Id(Talk()), -1, 0, kMTASend, 0, c.generated, &linked),
              c.result);
    EXPECT_EQ(Count(conf_, message), c.result == 0 ? 1 : 0);
  }
}

// The container's delivery rules: a rejection refuses the message (2019), a discard drops it
// quietly (2013), a mark-read adds it read; without rules pending it is added unread.
tDeliveryRuleActions gRules;
struct Counted {
  int16_t volume;
  int32_t dirID;
  int32_t urgent;
};
std::vector<Counted> gCounted;

// Every new item counts for the gateway of the recipient's folder (the gateway table finds it):
// Bob's mailbox once per message, never for an item that was not linked.
TEST_F(MsgLinkTest, EachNewItemCountsForTheRecipientsGateway) {
  BobsProfile(0, 0, 0, false);
  tLinkServices services;
  services.gwCounterCheck = [](int16_t volume, int32_t dirID, int32_t urgent) {
    gCounted.push_back({volume, dirID, urgent});
  };
  SetLinkServices(services);
  gCounted.clear();
  const tOLink message = Document("GWCOUNT", A(), {B()});
  int32_t linked = 0;
  ASSERT_EQ(LinkOnce(message, A(), B(), 3, 0, kMTASend, &linked), 0);
  ASSERT_EQ(linked, 1);
  ASSERT_EQ(gCounted.size(), 1u);
  EXPECT_EQ(gCounted[0].volume, 1);
  EXPECT_EQ(gCounted[0].dirID, boxB_);
  EXPECT_EQ(gCounted[0].urgent, 0);
  // An unsend takes the item away: nothing more is counted.
  EXPECT_EQ(LinkOnce(message, A(), B(), 3, 0, kMTAUnsend, &linked), 0);
  EXPECT_EQ(gCounted.size(), 1u);
}

int gRulesRun = 0;

TEST_F(MsgLinkTest, DeliveryRulesRejectDiscardOrMarkRead) {
  BobsProfile(0, 0, 0, false);
  tLinkServices services;
  services.applyRules = [](tOCB*, tOCB*, const tItemRec&, const tNameID&,
                           tDeliveryRuleActions* actions) {
    ++gRulesRun;
    *actions = gRules;
    return gRules.reject + gRules.discard + gRules.markRead != 0 ? 1 : 0;
  };
  SetLinkServices(services);
  const struct {
    const char* what;
    tDeliveryRuleActions rules;
    int result;
    int unread;  // -1: no item
  } cases[] = {
      {"reject", {1, 0, 0}, 2019, -1},
      {"discard", {0, 1, 0}, 2013, -1},
      {"mark read", {0, 0, 1}, 0, 0},
      {"nothing pending", {0, 0, 0}, 0, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gRules = c.rules;
    gRulesRun = 0;
    const tOLink message = Document("R" + std::to_string(n++), A(), {B()});
    int32_t linked = -1;
    EXPECT_EQ(LinkOnce(message, A(), B(), 1, 0, kMTASend, &linked), c.result);
    EXPECT_EQ(gRulesRun, 1);
    tItemRec item;
    ASSERT_EQ(LiveItem(boxB_, message, &item), c.unread >= 0);
    if (c.unread < 0) continue;
    tUPShared* profile = ReadProfile(boxB_);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(ConfUnRead(profile, 1, boxB_, tUID{item.Sequence(), int16_t(item.MsgNumber())},
                         0, 0),
              c.unread);
    UnlinkUserProfile(&profile);
  }
  // Rules run for a send only: a requeue passes them by.
  gRulesRun = 0;
  const tOLink message = Document("R9", A(), {B()});
  int32_t linked = 0;
  EXPECT_EQ(LinkOnce(message, A(), B(), 1, 0, kMTARequeue, &linked), 2016);
  EXPECT_EQ(gRulesRun, 0);
}

TEST(ApplyHardRule, TheSettings) {
  const struct {
    int32_t setting, priority, holds;
  } cases[] = {{1, 0, 1}, {1, 3, 1}, {2, 1, 1}, {2, 0, 0}, {2, 2, 0}, {0, 1, 0}, {3, 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyHardRule(c.setting, c.priority), c.holds) << c.setting << " " << c.priority;
  }
}

}  // namespace

namespace {

// After a new link: the item is dated now and placed at the next free place of the container's
// grid; the monitor shows the delivery (9 mail, 16 a posting); the services, the notify table
// and the gateway counters hear of it. A sender's own copy tells none of them.
struct Heard {
  std::vector<std::string> services, notices, counters;
};
Heard gHeard;

TEST_F(MsgLinkTest, ANewLinkIsDatedPlacedAndTold) {
  BobsProfile(0, 0, 0, false);
  gHeard = Heard{};
  tLinkServices services;
  services.notifyServices = [](int32_t event, uint32_t cid, const tNameID* service, int32_t c) {
    gHeard.services.push_back(std::to_string(event) + " " + std::to_string(cid) + " " +
                              (service != nullptr ? "named" : "-") + " " + std::to_string(c));
  };
  // The monitor's last event as the notify table hears of the item (the store's close after it
  // counts events of its own).
  services.checkNotify = [](const tOLink& container, const uint8_t* shown, const tItemRec&) {
    gHeard.notices.push_back(std::to_string(container.link.dirID) + " " +
                             std::string(reinterpret_cast<const char*>(shown + 1), shown[0]) +
                             " " + std::to_string(gStats.lastEventCode));
  };
  services.gwCounterCheck = [](int16_t volume, int32_t dirID, int32_t urgent) {
    gHeard.counters.push_back(std::to_string(volume) + " " + std::to_string(dirID) + " " +
                              std::to_string(urgent));
  };
  SetLinkServices(services);
  const uint32_t before = ZQTaskRoughDateTime(nullptr);
  const tOLink first = Document("TOLD1", A(), {B(), Talk()});
  const tOLink second = Document("TOLD2", A(), {B()});
  int32_t linked = 0;
  ASSERT_EQ(LinkOnce(first, A(), B(), 1, 0, kMTASend, &linked), 0);
  ASSERT_EQ(LinkOnce(first, A(), Talk(), 1, 0, kMTASend, &linked), 0);
  ASSERT_EQ(LinkOnce(second, A(), B(), 1, 0, kMTASend, &linked), 0);
  const std::string b = std::to_string(boxB_), talk = std::to_string(conf_);
  EXPECT_EQ(gHeard.services, (std::vector<std::string>{"11 102 - 1", "11 103 - 2",
                                                       "11 102 - 1"}));
  EXPECT_EQ(gHeard.notices, (std::vector<std::string>{b + " MailBox 9", talk + " Talk 16",
                                                      b + " MailBox 9"}));
  EXPECT_EQ(gHeard.counters, (std::vector<std::string>{"1 " + b + " 0", "1 " + talk + " 0",
                                                       "1 " + b + " 0"}));
  tItemRec one, two;
  ASSERT_TRUE(LiveItem(boxB_, first, &one));
  ASSERT_TRUE(LiveItem(boxB_, second, &two));
  for (const tItemRec* item : {&one, &two}) {
    EXPECT_GE(item->Created(), before);
    EXPECT_LE(item->Created(), ZQTaskRoughDateTime(nullptr));
    EXPECT_EQ(item->Modified(), item->Created());
  }
  // The second item takes the place after the first.
  EXPECT_TRUE(one.IconH() != two.IconH() || one.IconV() != two.IconV());

  // The sender's own copy is kept quietly.
  gHeard = Heard{};
  const tOLink own = Document("TOLD3", A(), {B()});
  EXPECT_EQ(LinkAs(own, Id(A()), Id(A()), -1, 0, kMTASend, 0x0008, 0, &linked), 0);
  EXPECT_EQ(linked, 1);
  EXPECT_TRUE(gHeard.services.empty() && gHeard.notices.empty() && gHeard.counters.empty());
}

// A conference that refuses a posting of an off-site sender (an extended name) refuses it
// quietly, unless the post office wants notices of such postings; a local sender gets the line.
int gOffSiteNotices = 0;

TEST_F(MsgLinkTest, AnOffSiteSendersRefusedPostingIsQuiet) {
  ConferenceLimit(200, 0);
  const struct {
    const char* what;
    bool offSite;
    int wanted;  // offSiteConfNDNs; -1 not installed
    int result;
  } cases[] = {
      {"local sender", false, -1, 2014},
      {"off-site sender", true, -1, 2013},
      {"off-site sender, notices wanted", true, 1, 2014},
      {"off-site sender, notices not wanted", true, 0, 2013},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tLinkServices services;
    gOffSiteNotices = c.wanted;
    if (c.wanted >= 0) services.offSiteConfNDNs = [] { return gOffSiteNotices; };
    SetLinkServices(services);
    const tOLink message = Document("OFF" + std::to_string(n++), A(), {Talk()});
    tNameID sender = Id(A());
    if (c.offSite) sender.SetS16(52, 1);  // its extended name is the message's first
    int32_t linked = -1;
    EXPECT_EQ(LinkAs(message, sender, Id(Talk()), 300, 0, kMTASend, 0, 0, &linked), c.result);
    EXPECT_EQ(linked, 0);
  }
}

}  // namespace

namespace {

// The class group folders the settings start from: "All Mailboxes" and "All Conferences".
_OFR* gClassFolders[2] = {nullptr, nullptr};
_OFR* ClassFolder(int32_t group) {
  return group == prAllMailboxes ? gClassFolders[0] : group == prAllConfs ? gClassFolders[1]
                                                                          : nullptr;
}

TEST_F(MsgLinkTest, TheContainerKindComesFromTheRecipient) {
  // Bob's mailbox and the conference are stored alike (kind 0 in their headers); the
  // mailboxes' class folder refuses anything above 100K, the conferences' takes all.
  const int32_t saved[2] = {prAllMailboxes, prAllConfs};
  prAllMailboxes = 41;
  prAllConfs = 40;
  tOCB* folders[2] = {nullptr, nullptr};
  const int32_t ids[2] = {NewContainer("Mailboxes", kObjConf), NewContainer("Confs", kObjConf)};
  for (int i = 0; i < 2; ++i) {
    tOLink link = Link(ids[i], "KRInfo", kObjConf);
    ASSERT_EQ(ObjOpen(&link, &folders[i], 3, 0, 0), 0);
    folders[i]->ofr->Dir()->SetS16(560, int16_t(i == 0 ? 100 : 0));
    gClassFolders[i] = folders[i]->ofr;
  }
  SetAccessGroupFolderProc(ClassFolder);
  BobsProfile(0, 0, 0, false);
  ConferenceLimit(kNoLimit, 0);
  const tOLink message = Document("KIND", A(), {B(), Talk()});
  int32_t linked = -1;
  EXPECT_EQ(LinkOnce(message, A(), B(), 300, 0, kMTASend, &linked), kLinkTooLarge);
  EXPECT_EQ(linked, 0);
  EXPECT_EQ(LinkOnce(message, A(), Talk(), 300, 0, kMTASend, &linked), 0);
  EXPECT_EQ(linked, 1);
  EXPECT_EQ(LinkOnce(message, A(), B(), 50, 0, kMTASend, &linked), 0);
  EXPECT_EQ(linked, 1);
  SetAccessGroupFolderProc(nullptr);
  for (tOCB* folder : folders) EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
  prAllMailboxes = saved[0];
  prAllConfs = saved[1];
}

// The automatic forward and page a delivery starts: each with the option the recipient's
// profile gives it (byte 622 the forward's, 623 the page's), chosen per source or by the
// switches, and none of them beyond the quota.
struct Forwarded {
  int32_t page;
  int32_t option;
  bool operator==(const Forwarded&) const = default;
};
std::vector<Forwarded> gForwarded;

TEST_F(MsgLinkTest, TheForwardAndThePageCarryTheirOptions) {
  tLinkServices services;
  services.autoForward = [](tOCB*, const tNameID&, int32_t, int32_t page, int32_t option,
                            const tItemRec*) {
    gForwarded.push_back({page, option});
    return 0;
  };
  SetLinkServices(services);
  constexpr uint16_t kUrgent = 1u << kOptPriorityShift;
  constexpr uint16_t kPerSource = 1u << 9, kForwardOn = 1u << 15;
  struct Case {
    const char* what;
    uint16_t flags;         // profile word 538
    uint8_t forward, page;  // the settings for "others" (560, 558)
    uint16_t options;       // the message's
    uint32_t quota, used;
    std::vector<Forwarded> expected;
  } cases[] = {
      {"per source: both always", kPerSource, 1, 1, 0, 0, 0, {{0, 0x15}, {1, 0x2A}}},
      {"per source: page only when urgent", kPerSource, 1, 2, 0, 0, 0, {{0, 0x15}}},
      {"per source: urgent", kPerSource, 2, 2, kUrgent, 0, 0, {{0, 0x15}, {1, 0x2A}}},
      {"per source: neither", kPerSource, 0, 3, kUrgent, 0, 0, {}},
      {"the switch: forward on, no page", kForwardOn, 0, 1, 0, 0, 0, {{0, 0x15}}},
      {"the switches off", 0, 1, 1, 0, 0, 0, {}},
      {"beyond the quota", kPerSource, 1, 1, 0, 100, 100, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BobsProfile(c.quota, c.used, 0, false);
    tUPShared* profile = ReadProfile(boxB_);
    ASSERT_NE(profile, nullptr);
    uint8_t* bytes = profile->profile.bytes;
    ZQPutLE16(bytes + 538, c.flags);
    bytes[560] = c.forward;
    bytes[558] = c.page;
    bytes[622] = 0x15;
    bytes[623] = 0x2A;
    ASSERT_EQ(RWUserProf(1, boxB_, 0, &profile->profile, profile, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
    const tOLink message =
        Document("FWD" + std::to_string(n++), A(), {B()}, {}, {}, "Hello", c.options);
    gForwarded.clear();
    int32_t linked = -1;
    EXPECT_EQ(LinkOnce(message, A(), B(), 1, c.options, kMTASend, &linked), 0);
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(gForwarded, c.expected);
  }
}

}  // namespace
