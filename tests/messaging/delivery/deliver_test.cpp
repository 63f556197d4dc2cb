// The delivery pass on a test post office: two users' mailboxes, a conference, mail lists as
// documents named by their client IDs, and messages with To, Cc and Bcc names. Each case submits
// one message to the agent, lets it deliver, and counts the links each container holds, the
// message's references and the non-delivery notice the sender gets, whose lines are written here
// from the refusal texts as the sender must read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/delivery/deliver.h"
#include "messaging/delivery/namecb.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "seams/messaging/messagingseam.h"
#include "store/io/objio.h"
#include "store/names/stuffname.h"
#include "store/record/document.h"
#include "store/storepo.h"

namespace {

constexpr int32_t kOut = 0xD003;  // the folder of the sent messages and of the mail lists

struct Name {
  std::string shown;
  uint32_t cid;
  uint16_t flags;
  int32_t dirID;  // the recipient container (0: none)
};

std::vector<std::string> gScripts;
int32_t gLimit = -1;

class DeliverTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    ASSERT_EQ(InitMTA(100, 2000), 0);
    InstallMessaging();
    tMTAServices mta = MTAServices();
    mta.sessionRecipientLimit = [] { return gLimit; };
    SetMTAServices(mta);
    tDeliveryServices services;
    services.runBatchScript = [](tOCB*, const uint8_t* subject) {
      gScripts.emplace_back(reinterpret_cast<const char*>(subject + 1), subject[0]);
    };
    SetDeliveryServices(services);
    gScripts.clear();
    gLimit = -1;
    boxA_ = NewContainer("BoxA", kObjConf);
    boxB_ = NewContainer("BoxB", kObjConf);
    conf_ = NewContainer("Talk", kObjConf);
    MTALinksAdded = 0;
  }
  void TearDown() override {
    MTAResetForTests();
    SetMTAServices({});
    SetDeliveryServices({});
    MessagingSetServices({});
    StorePOTest::TearDown();
  }
  int32_t NewContainer(const std::string& name, uint16_t type) {
    tOCB* ocb = Container(name, type);
    EXPECT_NE(ocb, nullptr);
    if (ocb == nullptr) return 0;
    const int32_t dirID = ocb->ofr->link.link.dirID;
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return dirID;
  }
  static tNameID Id(const Name& n) {
    tNameID id = storepo::NameRecord(n.shown, n.cid, n.flags);
    id.SetS16(44, int16_t(n.dirID != 0 ? 1 : 0));
    id.SetS32(46, n.dirID);
    return id;
  }
  Name A() const { return {"Alice", 101, 1, boxA_}; }
  Name B() const { return {"Bob", 102, 1, boxB_}; }
  Name Talk() const { return {"Talk", 103, 2, conf_}; }
  static Name Unknown() { return {"Nobody", 0, 0, 0}; }
  static Name List(uint32_t cid, const std::string& shown = "Team") {
    return {shown, cid, 12, kOut};
  }
  // A stored document named `name` in the sent folder: From, To, Cc, Bcc, subject, body and
  // options. Answers its link.
  static tOLink Document(const std::string& name, const Name& from, const std::vector<Name>& to,
                         const std::vector<Name>& cc = {}, const std::vector<Name>& bcc = {},
                         const std::string& subject = "Hello", uint16_t options = 0) {
    tOLink link = Link(kOut, name, kObjMessage);
    tOCB* doc = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &doc, &index, 0, 0), 0);
    if (doc == nullptr) return link;
    tNameID sender = Id(from);
    EXPECT_EQ(StuffNameMsg(doc, kPartFrom, 0, sender.bytes, kNameInsert), 0);
    for (const auto& [part, names] : std::vector<std::pair<int32_t, std::vector<Name>>>{
             {kPartTo, to}, {kPartCc, cc}, {kPartBcc, bcc}}) {
      for (size_t i = 0; i < names.size(); ++i) {
        tNameID id = Id(names[i]);
        EXPECT_EQ(StuffNameMsg(doc, part, int32_t(i), id.bytes, kNameInsert), 0);
      }
    }
    tDocHeader* header = doc->ofr->Doc();
    uint8_t text[82] = {uint8_t(subject.size())};
    std::memcpy(text + 1, subject.data(), subject.size());
    header->SetSubject(text);
    header->SetU16(262, options);
    header->SetRefCount(0);  // a sent message has no link until it is delivered
    doc->ofr->dirty |= 1;
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
    return link;
  }
  static void Deliver(const tOLink& link, int32_t action = kMTASend) {
    ASSERT_EQ(SubmitToMTA(&link, 0, 3000000000u, 0, nullptr, action, 0, 1, 0, 0, 0, kMTANormalQ),
              0);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(MTAQSize, 0u);
  }
  struct Item {
    tDiskLink link;
  };
  // The links a container holds.
  static std::vector<tDiskLink> Links(int32_t dirID) {
    tOLink box = Link(dirID, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    std::vector<tDiskLink> links;
    EXPECT_EQ(ObjOpen(&box, &ocb, 3, 0, 0), 0);
    if (ocb == nullptr) return links;
    for (int32_t i = 0; ReadNextItem(ocb, i) == 0; ++i) links.push_back(ocb->item.Link());
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return links;
  }
  static int Count(int32_t dirID, const tOLink& message) {
    int n = 0;
    for (const tDiskLink& link : Links(dirID)) n += link == message.link ? 1 : 0;
    return n;
  }
  // The reference count of the stored message; -1 when it is gone.
  static int RefCount(const tOLink& message) {
    tOLink link = message;
    tOCB* ocb = nullptr;
    if (ObjOpen(&link, &ocb, 3, 0, 0) != 0) return -1;
    const int count = ocb->ofr->Doc()->RefCount();
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return count;
  }
  struct Notice {
    std::string subject;
    std::string body;
    uint16_t options = 0;
    std::string from;
    uint16_t fromClass = 0;
  };
  // The notices in the container: every linked message other than `except`.
  static std::vector<Notice> Notices(int32_t dirID, const tOLink& except) {
    std::vector<Notice> notices;
    for (const tDiskLink& link : Links(dirID)) {
      if (link == except.link) continue;
      tOLink l;
      l.link = link;
      l.type = kObjMessage;
      tOCB* ocb = nullptr;
      EXPECT_EQ(ObjOpen(&l, &ocb, 3, 0, 0), 0);
      if (ocb == nullptr) continue;
      const tDocHeader* header = ocb->ofr->Doc();
      Notice n;
      n.subject = Text(header->Subject());
      std::string body(header->BodySize(), '\0');
      EXPECT_EQ(ReadDoc(ocb->ofr, ocb->objType, kPartBody, 0, int32_t(body.size()), body.data()),
                0);
      n.body = body;
      n.options = header->DocFlags();
      n.from = Text(header->From());
      n.fromClass = uint16_t(header->U16(10 + 50) & 0xFF);
      EXPECT_EQ(header->RefCount(), 1);
      EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
      notices.push_back(n);
    }
    return notices;
  }
  int32_t boxA_ = 0, boxB_ = 0, conf_ = 0;
};

const std::string kTo = "Sorry. Your message could not be delivered to:\r\r";

TEST_F(DeliverTest, AListWithTheSenderAndAnUnknownNameOneCopyAndOneNotice) {
  (void)Document("700", B(), {B(), A()});  // the list "Team": Bob and Alice
  const tOLink message = Document("MSG1", A(), {B(), List(700), Unknown()});
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(Count(boxA_, message), 0);
  EXPECT_EQ(RefCount(message), 1);
  const std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "NDN: Hello");
  EXPECT_EQ(notices[0].body, kTo + "Nobody (Unknown address type)\r");
  EXPECT_NE(notices[0].options & kOptNoAutoResponse, 0);
  EXPECT_EQ(notices[0].from, "Orvanta Selvo");
  EXPECT_EQ(notices[0].fromClass, kNameClassSystem);
  EXPECT_TRUE(Notices(boxB_, message).empty());
}

TEST_F(DeliverTest, RecipientCases) {
  struct Case {
    const char* what;
    std::vector<Name> to, cc, bcc;
    int inA, inB, inTalk;        // links to the message
    int refs;                    // its reference count (-1: deleted)
    std::string notice;          // the body of the sender's notice ("" none)
  };
  const Name a = A(), b = B(), talk = Talk();
  (void)Document("700", b, {b, a});
  (void)Document("701", b, {List(701, "Self"), b});  // a list that holds itself
  const Name deleted = {"Gone", 104, 1, 0x7EEE};     // a mailbox folder that is not there
  const std::vector<Case> cases = {
      {"To B, Cc a list of B and the sender, Bcc B: one copy, no notice",
       {b}, {List(700)}, {b}, 0, 1, 0, 1, ""},
      {"a list that holds itself is walked once", {List(701, "Self")}, {}, {}, 0, 1, 0, 1, ""},
      {"every recipient refuses: the message goes, one notice names both",
       {Unknown(), {"Zed", 0, 0, 0}}, {}, {}, 0, 0, 0, -1,
       kTo + "Nobody (Unknown address type)\rZed (Unknown address type)\r"},
      {"a conference and a user", {talk, b}, {}, {}, 0, 1, 1, 2, ""},
      {"a mailbox that is gone: the store's code becomes its text", {deleted, b}, {}, {}, 0, 1,
       0, 1, kTo + "Gone (Mailbox has been deleted. Try re-entering the address.)\r"},
      {"the sender among the direct recipients gets the copy", {a, b}, {}, {}, 1, 1, 0, 2, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tOLink message = Document("C" + std::to_string(++n), a, c.to, c.cc, c.bcc);
    const std::vector<Notice> before = Notices(boxA_, tOLink{});
    Deliver(message);
    EXPECT_EQ(Count(boxA_, message), c.inA);
    EXPECT_EQ(Count(boxB_, message), c.inB);
    EXPECT_EQ(Count(conf_, message), c.inTalk);
    EXPECT_EQ(RefCount(message), c.refs);
    std::vector<Notice> after = Notices(boxA_, message);
    ASSERT_GE(after.size(), before.size());
    if (c.notice.empty()) {
      EXPECT_EQ(after.size(), before.size());
    } else {
      ASSERT_EQ(after.size(), before.size() + 1);
      bool found = false;
      for (const Notice& notice : after) found = found || notice.body == c.notice;
      EXPECT_TRUE(found) << after.back().body;
    }
  }
}

TEST_F(DeliverTest, TheRecipientLimitRefusesTheRestWithItsText) {
  gLimit = 1;
  const tOLink message = Document("LIM", A(), {B(), Talk()});
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(Count(conf_, message), 0);
  const std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, kTo + "Talk [Conference] (Too many recipients)\r");
}

TEST_F(DeliverTest, ListsNestedTenDeepReportTheTenth) {
  // List 800 holds list 801, ... list 809 holds list 810, which holds Bob.
  for (uint32_t cid = 800; cid < 810; ++cid) {
    (void)Document(std::to_string(cid), B(), {List(cid + 1, "L" + std::to_string(cid + 1))});
  }
  (void)Document("810", B(), {B()});
  const tOLink message = Document("DEEP", A(), {List(800, "L800")});
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 0);
  const std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, kTo + "L809 (Mail lists were nested too deeply.)\r");
}

TEST_F(DeliverTest, TheBatchAdministrationAddressRunsAsAScriptAndMakesNoLink) {
  const tOLink message =
      Document("BA", A(), {{"Batch Admin", 0, 15, 0}, B()}, {}, {}, "ADD USER x");
  Deliver(message);
  EXPECT_EQ(gScripts, std::vector<std::string>{"ADD USER x"});
  EXPECT_EQ(MTALinksAdded, 1u);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(RefCount(message), 1);
  EXPECT_TRUE(Notices(boxA_, message).empty());
}

TEST_F(DeliverTest, NoNoticeWhenTheMessageForbidsItOrIsItselfAutomatic) {
  const uint16_t junk = uint16_t(3u << kOptPriorityShift);
  for (const uint16_t options : {kOptNoNDN, kOptNoAutoResponse, junk}) {
    SCOPED_TRACE(options);
    const tOLink message =
        Document("Q" + std::to_string(options), A(), {Unknown(), B()}, {}, {}, "x", options);
    Deliver(message);
    EXPECT_EQ(Count(boxB_, message), 1);
    EXPECT_TRUE(Notices(boxA_, message).empty());
  }
}

TEST_F(DeliverTest, ARecordDeliveredAgainReachesNobodyTwice) {
  (void)Document("700", B(), {B(), A()});
  const tOLink message = Document("AGAIN", A(), {B(), Talk(), List(700)});
  Deliver(message);
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(Count(conf_, message), 1);
  EXPECT_EQ(RefCount(message), 2);
}

TEST(NameRoutines, SplitAddressComponentsAndSpecialNames) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
    int32_t comma;
  };
  for (const Case& c : {Case{" Smith , John ", "Smith", "John", 8},
                        Case{"a,b,c", "a,b", "c", 4},
                        Case{"  Plain Name ", "", "Plain Name", 0}}) {
    uint8_t text[256] = {uint8_t(std::strlen(c.text))};
    std::memcpy(text + 1, c.text, text[0]);
    uint8_t first[256] = {0}, second[256] = {0};
    EXPECT_EQ(SplitAddressComponents(text, first, second, 255), c.comma) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first + 1), first[0]), c.first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second + 1), second[0]), c.second);
  }
  ASSERT_EQ(InitMTA(100, 2000), 0);
  for (const auto& [name, special] : std::vector<std::pair<std::string, int>>{
           {"Remote Admin", 1}, {"remote admin", 1}, {"BATCH ADMIN", 1}, {"Batch Admin2", 0},
           {"Admin", 0}}) {
    uint8_t text[64] = {uint8_t(name.size())};
    std::memcpy(text + 1, name.data(), name.size());
    EXPECT_EQ(FindSpecialName(text), special) << name;
  }
}

}  // namespace
