// The delivery pass on a test post office: two users' mailboxes, a conference, mail lists as
// documents named by their client IDs, and messages with To, Cc and Bcc names. Each case submits
// one message to the agent, lets it deliver, and counts the links each container holds, the
// message's references and the non-delivery notice the sender gets, whose lines are written here
// from the refusal texts as the sender must read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivertest.h"
#include "messaging/delivery/namecb.h"

namespace {

using namespace delivertest;

// A notice body is this heading followed by one "name (reason)" line per refused recipient, each
// ended by a carriage return; the tests compare whole bodies, so an extra or missing line fails
// too.
const std::string kTo = "Sorry. Your message could not be delivered to:\r\r";

// Bob is named directly and again through the list, yet gets one link; Alice is reached only
// through the list, and as the sender she gets no copy.
TEST_F(DeliverTest, AListWithTheSenderAndAnUnknownNameOneCopyAndOneNotice) {
  (void)Document("700", B(), {B(), A()});  // the list "Team": Bob and Alice
  const tOLink message = Document("MSG1", A(), {B(), List(700), Unknown()});
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(Count(boxA_, message), 0);
  // Document stores the message with a count of 0, so 1 is Bob's link alone.
  EXPECT_EQ(RefCount(message), 1);
  const std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "NDN: Hello");
  EXPECT_EQ(notices[0].body, kTo + "Nobody (Unknown address type)\r");
  // NoNoticeWhenTheMessageForbidsItOrIsItselfAutomatic shows that a message with this option
  // brings no notice, so a notice that fails cannot start another.
  EXPECT_NE(notices[0].options & kOptNoAutoResponse, 0);
  EXPECT_EQ(notices[0].from, "Orvanta Selvo");
  EXPECT_EQ(notices[0].fromClass, kNameClassSystem);
  EXPECT_TRUE(Notices(boxB_, message).empty());
}

// The cases share one post office, so notices pile up in Alice's mailbox from case to case and
// each case checks only what it added.
TEST_F(DeliverTest, RecipientCases) {
  struct Case {
    const char* what;
    std::vector<Name> to, cc, bcc;
    int inA, inB, inTalk;        // links to the message
    // -1 is what RefCount answers when the message can no longer be opened.
    int refs;                    // its reference count (-1: deleted)
    std::string notice;          // the body of the sender's notice ("" none)
  };
  const Name a = A(), b = B(), talk = Talk();
  (void)Document("700", b, {b, a});
  (void)Document("701", b, {List(701, "Self"), b});  // a list that holds itself
  // The nonzero container number makes Id mark the name as having a mailbox, so the refusal comes
  // from the store's failed open and not from the address type.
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
    // Notices expects a count of 1 on each message it reads. The last case leaves its message in
    // Alice's mailbox with a count of 2, so the read after delivery excludes it, and a case added
    // behind it would trip over it here.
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
      // The new notice is looked for by its body, so the test does not depend on the order of
      // items in the mailbox.
      bool found = false;
      for (const Notice& notice : after) found = found || notice.body == c.notice;
      EXPECT_TRUE(found) << after.back().body;
    }
  }
}

TEST_F(DeliverTest, TheRecipientLimitRefusesTheRestWithItsText) {
  // The fixture's limit service reads this variable at each call, so setting it after SetUp works;
  // SetUp puts it back to -1 for the next test.
  gLimit = 1;
  const tOLink message = Document("LIM", A(), {B(), Talk()});
  Deliver(message);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(Count(conf_, message), 0);
  const std::vector<Notice> notices = Notices(boxA_, message);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, kTo + "Talk [Conference] (Too many recipients)\r");
}

// List 800 is the first level and 809 the tenth, so 809 is named in the notice and Bob, two steps
// further on, gets nothing.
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

// The script is the message's subject, which the fixture's service records in gScripts; comparing
// the whole vector also shows it ran once.
TEST_F(DeliverTest, TheBatchAdministrationAddressRunsAsAScriptAndMakesNoLink) {
  const tOLink message =
      Document("BA", A(), {{"Batch Admin", 0, 15, 0}, B()}, {}, {}, "ADD USER x");
  Deliver(message);
  EXPECT_EQ(gScripts, std::vector<std::string>{"ADD USER x"});
  // SetUp zeroes this counter, so 1 is Bob's link and the batch address added none.
  EXPECT_EQ(MTALinksAdded, 1u);
  EXPECT_EQ(Count(boxB_, message), 1);
  EXPECT_EQ(RefCount(message), 1);
  EXPECT_TRUE(Notices(boxA_, message).empty());
}

TEST_F(DeliverTest, NoNoticeWhenTheMessageForbidsItOrIsItselfAutomatic) {
  // Junk is the value 3 in the priority bits of the options, not a flag of its own.
  const uint16_t junk = uint16_t(3u << kOptPriorityShift);
  for (const uint16_t options : {kOptNoNDN, kOptNoAutoResponse, junk}) {
    SCOPED_TRACE(options);
    const tOLink message =
        Document("Q" + std::to_string(options), A(), {Unknown(), B()}, {}, {}, "x", options);
    Deliver(message);
    // Bob's copy proves the pass ran, so the missing notice below is not just a message left
    // undelivered.
    EXPECT_EQ(Count(boxB_, message), 1);
    EXPECT_TRUE(Notices(boxA_, message).empty());
  }
}

// The second pass must find the links of the first. The count of 2, one for Bob and one for the
// conference, would also reveal a reference added without a link.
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
    // The position of the last comma, counted from 1 in the untrimmed text: 8 in " Smith , John ",
    // 4 in "a,b,c". Without a comma it is 0, the first part is empty and the whole trimmed text
    // goes to the second.
    int32_t comma;
  };
  for (const Case& c : {Case{" Smith , John ", "Smith", "John", 8},
                        Case{"a,b,c", "a,b", "c", 4},
                        Case{"  Plain Name ", "", "Plain Name", 0}}) {
    // The routines take strings with a length byte in front, so the characters start at index 1.
    uint8_t text[256] = {uint8_t(std::strlen(c.text))};
    std::memcpy(text + 1, c.text, text[0]);
    uint8_t first[256] = {0}, second[256] = {0};
    EXPECT_EQ(SplitAddressComponents(text, first, second, 255), c.comma) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first + 1), first[0]), c.first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second + 1), second[0]), c.second);
  }
  // There is no fixture here, so the test sets up the agent itself before looking up names.
  ASSERT_EQ(InitMTA(100, 2000), 0);
  // Case does not matter but the whole name must match: a longer name or a mere part of one
  // answers 0.
  for (const auto& [name, special] : std::vector<std::pair<std::string, int>>{
           {"Remote Admin", 1}, {"remote admin", 1}, {"BATCH ADMIN", 1}, {"Batch Admin2", 0},
           {"Admin", 0}}) {
    uint8_t text[64] = {uint8_t(name.size())};
    std::memcpy(text + 1, name.data(), name.size());
    EXPECT_EQ(FindSpecialName(text), special) << name;
  }
}

}  // namespace
