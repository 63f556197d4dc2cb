// Notices delivered at once and automatic replies on the delivery tests' post office: the
// administrator's notice from its string list, receipts of each kind to the message's sender,
// and replies that an automatic reply does not answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/time/zqdatetext.h"
#include "delivertest.h"
#include "messaging/delivery/receipts.h"
#include "messaging/notices/autoreply.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/sysprofile.h"
#include "store/forms/formproc.h"
#include "store/object/objopen.h"
#include "task/zqtask_testing.h"

namespace {

using namespace delivertest;

constexpr uint32_t kNow = 3849000000u;  // a fixed time, seconds since 1904

class ReceiptTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    savedAdmin_ = SysProfile.adminCID;
    ZQTaskSetDateTimeSource([] { return kNow; });
  }
  void TearDown() override {
    ZQTaskSetDateTimeSource(nullptr);
    SysProfile.adminCID = savedAdmin_;
    SetReceiptServices({});
    DeliverTest::TearDown();
  }
  static std::string When() {
    char date[64] = {0};
    char time[64] = {0};
    ZQDateString(kNow, kZQAbbrevDate, date);
    ZQTimeString(kNow, 1, time);
    return std::string(date) + " " + time;
  }
  int32_t savedAdmin_ = 0;
};

TEST_F(ReceiptTest, AdminMailReachesTheAdministratorByClientIDOrUserID) {
  SysProfile.adminCID = 102;
  ASSERT_EQ(AdminMail(0, reinterpret_cast<const uint8_t*>("\x05" "Alert"), nullptr, 2031,
                      "%s went %d times", "Disk", 3),
            0);
  std::vector<Notice> notices = Notices(boxB_, tOLink{});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "Alert");
  EXPECT_EQ(notices[0].body, "Disk went 3 times");
  EXPECT_EQ(notices[0].from, "Orvanta Selvo");
  EXPECT_EQ(notices[0].fromClass, kNameClassSystem);
  EXPECT_NE(notices[0].options & kOptNoAutoResponse, 0);
  // Without a client ID in the system profile, the administrator's user ID names him.
  SysProfile.adminCID = 0;
  EXPECT_EQ(AdminMail(0, nullptr, nullptr, 0, "x"), kAdminNotFound);
  SetReceiptServices({[](uint8_t out[16]) { std::memcpy(out, "\x05" "Alice", 6); }});
  ASSERT_EQ(AdminMail(0, reinterpret_cast<const uint8_t*>("\x02" "Hi"), nullptr, 0, "y"), 0);
  notices = Notices(boxA_, tOLink{});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "y");
  SysProfile.adminCID = 999;  // nobody
  EXPECT_EQ(AdminMail(0, nullptr, nullptr, 0, "z"), kAdminNotFound);
}

TEST_F(ReceiptTest, ReceiptsOfEachKindGoToTheSender) {
  struct Case {
    int32_t kind;
    const char* subject;
    const char* text;  // before the date and time
  };
  const Case cases[] = {
      {kReceiptRead, "Receipt: Hello", "Message was read by Bob on "},
      {kReceiptDelivered, "Delivery: Hello", "Message was delivered to Bob on "},
      {kReceiptRouted, "Routed: Hello", "Message was routed to Bob on "},
      {kReceiptRejected, "Receipt: Hello", "Message was rejected by Bob on "},
  };
  const tOLink message = Document("MSG1", A(), {B()});
  Deliver(message);
  for (const Case& c : cases) {
    tOLink link = message;
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
    // The reader's name from his directory record or as given.
    tClientRec bob{};
    int32_t match = 0;
    ASSERT_EQ(FindCID(102, &match, &bob, 0), 0);
    SendReceipt(ocb, c.kind, c.kind == kReceiptRead ? &bob : nullptr,
                reinterpret_cast<const uint8_t*>("\x03" "Bob"));
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  const std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), std::size(cases));
  for (const Case& c : cases) {
    std::string expected = std::string(c.text) + When() + ".";
    if (c.kind == kReceiptDelivered) expected += " ";
    int found = 0;
    for (const Notice& n : notices) {
      if (n.subject != c.subject || n.body != expected) continue;
      ++found;
      EXPECT_EQ(n.from, "Receipt Office");
      EXPECT_EQ(n.fromClass, kNameClassSystem);
      EXPECT_NE(n.options & kOptNoAutoResponse, 0);
    }
    EXPECT_EQ(found, 1) << c.kind;
  }
  EXPECT_TRUE(Notices(boxB_, message).empty());
}

TEST_F(ReceiptTest, AnAutomaticReplyIsNotAnsweredByAnother) {
  const tOLink message = Document("MSG1", A(), {B()});
  Deliver(message);
  tOLink link = message;
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
  EXPECT_EQ(AllowAutoReply(ocb, nullptr), 1);
  ASSERT_EQ(SendAutoMsgReply(ocb, Id(B()), nullptr, nullptr, kAutoReplyText, "Away today.", 0,
                             nullptr, nullptr),
            0);
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  DeliverMail(kMTAHintAll);
  const std::vector<Notice> replies = Notices(boxA_, message);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].subject, "Re: Hello");
  EXPECT_EQ(replies[0].body, "Away today.");
  EXPECT_EQ(replies[0].from, "Bob");
  EXPECT_NE(replies[0].options & kOptNoAutoResponse, 0);
  // The reply itself allows no automatic response.
  for (const tDiskLink& l : Links(boxA_)) {
    if (l == message.link) continue;
    tOLink r;
    r.link = l;
    r.type = kObjMessage;
    tOCB* reply = nullptr;
    ASSERT_EQ(ObjOpen(&r, &reply, 3, 0, 0), 0);
    EXPECT_EQ(AllowAutoReply(reply, nullptr), 0);
    ASSERT_EQ(CloseObj(reply, kCloseListNone), 0);
  }
}

}  // namespace

namespace {

using namespace delivertest;

// The automatic reply's bodies by kind: the user's stored reply text (the preferences form in
// his mailbox folder, at the field index; empty without the form), a text field of a linked
// object, and a copy of a linked document that keeps its body and gets the reply's subject.
TEST_F(ReceiptTest, AutomaticRepliesOfEachKind) {
  // A form document of the folder with string fields (field, index, text).
  auto FormDoc = [](int32_t dirID, const std::string& name, uint16_t type,
                    const std::vector<std::tuple<uint16_t, int32_t, std::string>>& fields) {
    tOLink link = Link(dirID, name, type);
    tOCB* doc = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &doc, &index, 0, 0), 0);
    for (const auto& [field, at, text] : fields) {
      std::vector<uint8_t> value = {0, 0, uint8_t(text.size() > 255 ? 255 : text.size())};
      value.insert(value.end(), text.begin(), text.begin() + value[2]);
      ASSERT_EQ(PutFormRec(doc, field, at, value.data(), int32_t(value.size())), 0);
    }
    ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  };
  const tOLink message = Document("MSG1", A(), {B()});
  Deliver(message);
  tOLink link = message;
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&link, &ocb, 3, 0, 0), 0);
  // Without a preferences form the reply is empty.
  ASSERT_EQ(SendAutoMsgReply(ocb, Id(B()), nullptr, nullptr, kAutoReplyUserText, nullptr, 0,
                             nullptr, nullptr),
            0);
  FormDoc(boxB_, "UserPref", kObjFormDoc,
          {{1106, 0, "Out of the office."}, {1106, 1, "On holiday until May."}});
  ASSERT_EQ(SendAutoMsgReply(ocb, Id(B()), nullptr, nullptr, kAutoReplyUserText, nullptr, 1,
                             nullptr, nullptr),
            0);
  // A text field of a linked form.
  FormDoc(kOut, "Answers", kObjFormDoc, {{13832, 0, "Linked answer."}});
  tOLink answers = Link(kOut, "Answers", kObjFormDoc);
  tOCB* linked = nullptr;
  ASSERT_EQ(ObjOpen(&answers, &linked, 3, 0, 0), 0);
  ASSERT_EQ(SendAutoMsgReply(ocb, Id(B()), nullptr, nullptr, kAutoReplyField, nullptr, 0, linked,
                             nullptr),
            0);
  ASSERT_EQ(CloseObj(linked, kCloseListNone), 0);
  // A copy of a stored document, its empty subject replaced.
  const tOLink stored = Document("FORM", B(), {}, {}, {}, "");
  {
    tOLink l = stored;
    tOCB* doc = nullptr;
    ASSERT_EQ(ObjOpen(&l, &doc, 3, 0, 0), 0);
    SetBody(doc, "Directions to the office.");
    ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  }
  tOLink l = stored;
  ASSERT_EQ(ObjOpen(&l, &linked, 3, 0, 0), 0);
  ASSERT_EQ(SendAutoMsgReply(ocb, Id(B()), nullptr, nullptr, kAutoReplyCopy, nullptr, 0, linked,
                             nullptr),
            0);
  ASSERT_EQ(CloseObj(linked, kCloseListNone), 0);
  // A kind 2 reply without an object to read is refused and sends nothing.
  EXPECT_NE(SendAutoMsgReply(ocb, Id(B()), nullptr, nullptr, kAutoReplyField, nullptr, 0,
                             nullptr, nullptr),
            0);
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  DeliverMail(kMTAHintAll);
  std::vector<Notice> replies = Notices(boxA_, message);
  ASSERT_EQ(replies.size(), 4u);
  std::vector<std::string> bodies;
  for (const Notice& n : replies) {
    EXPECT_EQ(n.subject, "Re: Hello");
    EXPECT_EQ(n.from, "Bob");
    EXPECT_NE(n.options & kOptNoAutoResponse, 0);
    bodies.push_back(n.body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"", "Directions to the office.", "Linked answer.",
                                              "On holiday until May."}));
}

// A delivery receipt the sender asked for (option bit 1): one to the sender for each user and
// conference reached.
TEST_F(ReceiptTest, DeliveryReceiptsToTheSender) {
  const tOLink message = Document("MSG1", A(), {B(), Talk()}, {}, {}, "Hello", 0x0002);
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(Count(conf_, message), 1);
  std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), 2u);
  std::vector<std::string> bodies;
  for (const Notice& n : notices) {
    EXPECT_EQ(n.subject, "Delivery: Hello");
    EXPECT_EQ(n.from, "Receipt Office");
    bodies.push_back(n.body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies[0], "Message was delivered to Bob on " + When() + ". ");
  EXPECT_EQ(bodies[1], "Message was delivered to Talk on " + When() + ". ");
  // Without the option: none.
  const tOLink plain = Document("MSG2", A(), {B()});
  Deliver(plain);
  EXPECT_EQ(Notices(boxA_, message).size(), 2u);
}

}  // namespace
