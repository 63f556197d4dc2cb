// The text of generated messages, read through the block's capture (the document itself is
// tested by the delivery pass): echo and capture of a suppressed block, the capture's limit, the
// lines of a notice with the refusal texts, and whether an automatic response may be sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/format/zqconout.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "printcapture.h"

namespace {

// A block whose document can never be made: every text still reaches the capture.
tQVMsgCB Block(char* buffer, int32_t size) {
  tQVMsgCB block;
  block.failed = 1;
  // The capture keeps writing into the caller's buffer after the block is returned by value, so
  // the buffer must outlive the block and be at least `size` bytes long.
  MsgCapture(&block, 1, buffer, size);
  return block;
}

TEST(MsgCB, ASuppressedBlockEchoesAndCapturesButMakesNoDocument) {
  char buffer[256];
  tQVMsgCB block;
  // Unlike a failed block, a suppressed one reports success: the prints below return 0 although no
  // document exists.
  block.suppressed = 1;
  block.cliEcho = 1;
  MsgCapture(&block, 1, buffer, sizeof buffer);
  printcapture::gPrinted.clear();
  gPrintfHook = printcapture::Capture;
  EXPECT_EQ(MsgPrintf(&block, "one %d", 1), 0);
  EXPECT_EQ(MsgPrintf(&block, " two"), 0);
  // The hook is a global shared with other tests, so it is cleared before the results are checked.
  gPrintfHook = nullptr;
  EXPECT_EQ(printcapture::gPrinted, "one 1 two");
  EXPECT_STREQ(buffer, "one 1 two");
  EXPECT_EQ(block.created, 0);
  EXPECT_EQ(block.message, nullptr);
  // Switching the capture off leaves the text already in the buffer; the next print still returns
  // 0 but adds nothing there.
  MsgCapture(&block, 0, nullptr, 0);
  EXPECT_EQ(MsgPrintf(&block, "three"), 0);
  EXPECT_STREQ(buffer, "one 1 two");
}

TEST(MsgCB, ACaptureDropsATextThatDoesNotFitWhole) {
  char buffer[10];
  tQVMsgCB block = Block(buffer, sizeof buffer);
  (void)MsgPrintf(&block, "abcd");
  (void)MsgPrintf(&block, "efghij");
  // Ten bytes hold nine characters and the terminator. After "abcd", the six of "efghij" would
  // need 4 + 6 + 1 = 11, so none of them is stored.
  EXPECT_STREQ(buffer, "abcd");
  (void)MsgPrintf(&block, "efghi");
  // A dropped text does not end the capture: "efghi" needs 4 + 5 + 1 = 10 and fits exactly.
  EXPECT_STREQ(buffer, "abcdefghi");
}

TEST(MsgCB, PlainTextIsWrittenAsItIs) {
  char buffer[64];
  tQVMsgCB block = Block(buffer, sizeof buffer);
  EXPECT_EQ(MsgWriteText(&block, "100% %s\r", 8), 1017);  // no document: said so
  EXPECT_STREQ(buffer, "100% %s\r");
  // Only the flags change, so the capture continues behind the first text while the result turns
  // from 1017 to 0.
  block.failed = 0;
  block.suppressed = 1;
  EXPECT_EQ(MsgWriteText(&block, "x", 1), 0);
  // The length argument decides, not the terminator: with 0, nothing of "ignored" is written.
  EXPECT_EQ(MsgWriteText(&block, "ignored", 0), 0);
  EXPECT_STREQ(buffer, "100% %s\rx");
}

TEST(MsgCB, NoticeLines) {
  struct Case {
    const char* what;
    std::string name;
    uint16_t nameClass;
    int32_t code;
    int32_t action;
    std::string expected;
  };
  const std::string to = "Sorry. Your message could not be delivered to:\r\r";
  // The action picks the opening sentence and the name class the bracketed suffix, with none for
  // class 1. The parentheses hold the refusal text of the code, or the bare number where there is
  // none, as for 1019.
  const Case cases[] = {
      {"a refusal text", "Bob", 1, 2005, kMTASend, to + "Bob (Too many recipients)\r"},
      {"a full folder", "Bob", 1, 1037, kMTASend, to + "Bob (Mailbox or Conference is full.)\r"},
      {"a deleted mailbox", "Bob", 1, 4105, kMTASend,
       to + "Bob (Mailbox has been deleted. Try re-entering the address.)\r"},
      {"a conference", "Talk", 2, 2004, kMTASend,
       to + "Talk [Conference] (You do not have send access)\r"},
      {"a calendar", "Cal", 18, 2017, kMTAUpdate,
       "Sorry. Your event could not be posted to:\r\rCal [Calendar] (You are not allowed to place "
       "events on this calendar)\r"},
      {"another code", "Bob", 1, 1019, kMTAUnsend,
       "Sorry, your message could not be unsent from the following recipients:\r\rBob (1019)\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[512];
    // Each row needs a new block, since its expected text starts with the opening sentence.
    tQVMsgCB block = Block(buffer, sizeof buffer);
    tNameID name;
    MakeNameID(c.name.c_str(), c.nameClass, &name);
    AddNDNName(&block, name, nullptr, nullptr, c.code, c.action);
    EXPECT_EQ(std::string(buffer), c.expected);
  }
  char buffer[512];
  tQVMsgCB block = Block(buffer, sizeof buffer);
  (void)AddNDN(&block, kNDNBadRecipientList, 1007);
  EXPECT_EQ(std::string(buffer),
            "Sorry. Your message could not be delivered:\r\rBad recipient list. (1007)\r");
  // A new block captures from the start of the buffer again, overwriting the notice above. The two
  // strings then follow each other without a separator.
  block = Block(buffer, sizeof buffer);
  (void)MsgPrintStr(&block, 2019);
  (void)MsgPrintStr(&block, 4);
  EXPECT_EQ(std::string(buffer), "Message was rejected by the recipient.Message undeliverable.");
}

TEST(MsgCB, AutomaticResponsesAreRefusedToAutomaticMessages) {
  struct Case {
    uint16_t options;
    int reply, ndn;
  };
  // A priority field of 3 refuses both kinds of response, while 1 allows both; kOptNoNDN stops
  // only the non-delivery notice.
  for (const Case& c : {Case{0, 1, 1}, Case{kOptNoAutoResponse, 0, 0}, Case{kOptNoNDN, 1, 0},
                        Case{uint16_t(3u << kOptPriorityShift), 0, 0},
                        Case{uint16_t(1u << kOptPriorityShift), 1, 1}}) {
    tItemRec item;
    // The options word sits at byte 158 of the item record; with a null first argument, the
    // answers come from this record.
    item.SetU16(158, c.options);
    EXPECT_EQ(AllowAutoReply(nullptr, &item), c.reply) << c.options;
    EXPECT_EQ(AllowNDN(nullptr, &item), c.ndn) << c.options;
  }
  EXPECT_EQ(AllowAutoResponse(nullptr, nullptr, 1), 1);
}

}  // namespace
