// Task messages served by a session: a broadcast reaches a logged-in session as reply 39 and is
// dropped for one that is not logged in; a reply message sends its record under its code; the
// end-task message sets the end flag in any state; the messages handed to other services reach
// them in a logged-in session only; new mail in the session's mailbox is a "MailBox" notice.
#include "server/requests/taskmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "seams/extensions/extensionseam.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/itemupd/itemupd.h"
#include "store/object/objservices.h"
#include "store/record/objtypes.h"
#include "store/volumes/volumes.h"

namespace {

// Feeds hand-built task messages to ServeTaskMessage and watches where they end up. Each test
// makes a session on the stack, points sgd at it, fills a message's code and payload, and then
// reads the client's replies from gSent or the service calls from gCalls. The session's state, and
// in places its flags or open objects, decide whether a message gets through. Reply procedure,
// services and sgd are global, so each test puts them back before its locals go out of scope.
struct Sent {
  int16_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

// Takes kReplyRecordSize bytes whatever length is passed, so the record handed in must be at least
// that long.
int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

TEST(TaskMessages, BroadcastReplyAndEndTaskByState) {
  EngineSetReplyProc(Capture);
  tSessionRec session;
  session.qvpLink = 1;
  tSessionRec* saved = sgd;
  sgd = &session;
  tTaskMsg broadcast{};
  broadcast.code = 4;
  // The text travels as a length byte and its characters, and the reply is expected to hold the
  // same six bytes.
  broadcast.data[0] = 5;
  std::memcpy(broadcast.data + 1, "Hello", 5);
  tTaskMsg reply{};
  reply.code = 14;
  const int16_t code = 41;
  // The first two payload bytes are the code to reply under, and the record starts right after
  // them: the 0x12 put at payload byte 2 is looked for at record byte 0.
  std::memcpy(reply.data, &code, sizeof code);
  reply.data[2] = 0x12;
  struct Case {
    int16_t state;
    // Both messages are served or both are dropped: none in state 2, two when logged in and also
    // two during the logout warning.
    size_t replies;
  } cases[] = {{2, 0}, {kSessLoggedIn, 2}, {kSessLogoutWarning, 2}};
  for (const Case& c : cases) {
    gSent.clear();
    session.state = c.state;
    ServeTaskMessage(broadcast);
    ServeTaskMessage(reply);
    ASSERT_EQ(gSent.size(), c.replies) << c.state;
    // With no replies there is no gSent[0] to look at.
    if (c.replies == 0) continue;
    EXPECT_EQ(gSent[0].code, 39);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSent[0].record.data()), 6),
              std::string("\x05Hello"));
    EXPECT_EQ(gSent[1].code, 41);
    EXPECT_EQ(gSent[1].record[0], 0x12);
  }
  tTaskMsg end{};
  end.code = 5;
  // State 0 is none of the states in which the messages above were served, and the end flag must
  // still be set.
  session.state = 0;
  ServeTaskMessage(end);
  EXPECT_EQ(session.endFlag, 1u);
  // The session is a local, so sgd must not keep pointing at it after the test returns.
  sgd = saved;
  EngineSetReplyProc(nullptr);
}

// What the services received.
std::vector<std::string> gCalls;

void ZelStatus(const uint8_t* payload) { gCalls.push_back("zel " + std::to_string(payload[0])); }
// Gets a pointer to the item inside the message, not to the payload's start. The message builder
// below puts 9 at the start and 10 at the item, so "alarm 10" proves the right address was passed.
int AlarmForm(const uint8_t* item) {
  gCalls.push_back("alarm " + std::to_string(item[0]));
  return 0;
}
// The expected "warn 4" does not come from the payload, whose first byte is 9; the number is
// supplied by the code that serves the message.
int LogoffWarning(int32_t kind) {
  gCalls.push_back("warn " + std::to_string(kind));
  return 0;
}
// Records the length as well, so the test also fixes how many payload bytes are passed on, 1241.
void TaskPart(const uint8_t* payload, uint32_t length) {
  gCalls.push_back("part " + std::to_string(payload[0]) + " " + std::to_string(length));
}

TEST(TaskMessages, ServiceMessagesReachTheirServicesWhenLoggedIn) {
  tMessagingServices services{};
  services.zelStatus = ZelStatus;
  services.openAlarmForm = AlarmForm;
  services.warnGatewayLogoff = LogoffWarning;
  MessagingSetServices(services);
  ExtensionsSetTaskPartProc(TaskPart);
  EngineSetReplyProc(Capture);
  tSessionRec session;
  session.qvpLink = 1;
  tSessionRec* saved = sgd;
  sgd = &session;
  auto message = [](tSessReq code, uint8_t first) {
    tTaskMsg m{};
    m.code = code;
    m.data[0] = first;
    m.data[kItemMsgItemAt] = uint8_t(first + 1);
    return m;
  };
  // State 2 blocks all four messages even with flags 3. The logged-in row has flags 0 and gets
  // three calls without the logoff warning; the logout-warning row has flags 2 and gets that
  // warning too, between the alarm and the task part.
  struct Case {
    int16_t state;
    int16_t flags;
    std::vector<std::string> calls;
  } cases[] = {
      {2, 3, {}},
      {kSessLoggedIn, 0, {"zel 9", "alarm 10", "part 9 1241"}},
      {kSessLogoutWarning, 2, {"zel 9", "alarm 10", "warn 4", "part 9 1241"}},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    gSent.clear();
    session.state = c.state;
    session.sessionFlags = c.flags;
    // The calls are compared as a sequence, so the order of these codes is part of the expected
    // result.
    for (tSessReq code : {13, 18, 19, 21}) ServeTaskMessage(message(code, 9));
    EXPECT_EQ(c.calls, gCalls) << c.state;
    EXPECT_TRUE(gSent.empty());
  }
  // A file change with a notify word of 0 reaches the client as object data; another word not.
  tTaskMsg changed{};
  changed.code = 17;
  // The notify word at byte 0 is still zero from the initialisation. The 4 written here matches
  // the four bytes placed from byte 8, and the session is still in the logout-warning state of the
  // last row, so the message is served.
  ZQPutLE32(changed.data + 4, 4);
  std::memcpy(changed.data + 8, "\x01\x02\x03\x04", 4);
  gSent.clear();
  ServeTaskMessage(changed);
  ASSERT_EQ(1u, gSent.size());
  EXPECT_EQ(8, gSent[0].code);
  // Nothing but the notify word changes, and gSent is not cleared, so a count that stays at 1
  // shows that this word alone held the second message back.
  ZQPutLE32(changed.data, 1);
  ServeTaskMessage(changed);
  EXPECT_EQ(1u, gSent.size());
  sgd = saved;
  MessagingSetServices(tMessagingServices{});
  ExtensionsSetTaskPartProc(nullptr);
  EngineSetReplyProc(nullptr);
}

// Knows a single mailbox, directory 77 on volume 3, the place the record below is given.
int MailboxAt(int16_t volume, int32_t dirID) { return volume == 3 && dirID == 77 ? 1 : 0; }

TEST(TaskMessages, NewMailInTheSessionMailboxIsANotice) {
  tOwnLinks links;
  links.isMailBox = MailboxAt;
  SetOwnLinks(links);
  EngineSetReplyProc(Capture);
  // One file record stands behind two opens: the server's hidden one, which the session keeps as
  // its mailbox, and the client's own in the open list.
  _OFR record;
  record.link.link.volume = 3;
  record.link.link.dirID = 77;
  record.link.link.name[0] = 0;
  record.link.type = 1;
  tOCB serverOpen;
  serverOpen.ofr = &record;
  serverOpen.hidden = 1;
  tOCB clientOpen;
  clientOpen.ofr = &record;
  clientOpen.clientObjID = 12;
  tSessionRec session;
  session.qvpLink = 1;
  session.state = kSessLoggedIn;
  session.mailbox = &serverOpen;
  session.openList = &clientOpen;
  tSessionRec* saved = sgd;
  sgd = &session;
  tTaskMsg arrival{};
  arrival.code = 6;
  tOLink link = record.link;
  link.link.Encode(arrival.data + kItemMsgLinkAt);
  // The link's type is stored directly behind its encoded form, so its place depends on
  // kStoredSize.
  ZQPutLE16(arrival.data + kItemMsgLinkAt + tDiskLink::kStoredSize, link.type);
  ZQPutLE32(arrival.data + kItemMsgIndexAt, 4);
  tItemRec item;
  item.SetObjType(kObjMessage);
  std::memcpy(arrival.data + kItemMsgItemAt, item.bytes, sizeof item.bytes);
  // The same arrival is served twice with only the new-mail word changed. With 0 the client hears
  // nothing, although it has the mailbox open; with 1 it gets exactly one notice.
  for (uint32_t newMail : {0u, 1u}) {
    gSent.clear();
    ZQPutLE32(arrival.data + kItemMsgNewAt, newMail);
    ServeTaskMessage(arrival);
    if (newMail == 0) {
      EXPECT_TRUE(gSent.empty());
      continue;
    }
    ASSERT_EQ(1u, gSent.size());
    EXPECT_EQ(54, gSent[0].code);
    EXPECT_EQ(1, ZQGetLE16(gSent[0].record.data()));
    EXPECT_EQ(1, ZQGetLE16(gSent[0].record.data() + 2));
    EXPECT_EQ(std::string("\x07MailBox"),
              std::string(reinterpret_cast<const char*>(gSent[0].record.data() + 4), 8));
    EXPECT_EQ(uint8_t(kObjMessage), gSent[0].record[28]);
  }
  // Both opens are locals that never went through LinkOpen, so they are taken out of the session
  // by hand rather than closed.
  session.openList = nullptr;
  session.mailbox = nullptr;
  sgd = saved;
  SetOwnLinks(tOwnLinks{});
  EngineSetReplyProc(nullptr);
}

// A volume's changed entry reaches a session that shows the listing of all volumes, whichever
// folder the listing was reached by: the entry is read again and sent (data type 1 at its
// index, with its name); the listing of the volumes for users, which the session does not show,
// sends nothing.
TEST(TaskMessages, AChangedVolumeIsShownAgainInTheOpenVolumeListing) {
  EngineSetReplyProc(Capture);
  const tObjServices saved = ObjServices();
  tObjServices services = saved;
  // Stands in for reading the listing and makes the name from the index asked for: index 2 gives
  // "Vol2". The name in the reply therefore shows which entry was read. One digit is all it can
  // write, so the index must stay below 10.
  services.listingItem = [](tOCB*, int32_t index, tItemRec* item) {
    item->Clear();
    item->SetObjType(kObjEF);
    const uint8_t name[] = {4, 'V', 'o', 'l', uint8_t('0' + index)};
    item->SetName(name);
    return 0;
  };
  // Only listingItem is replaced; the other services stay as they were in the copy, and the saved
  // set returns at the end.
  SetObjServices(services);
  _OFR record;
  record.link.link.volume = kVolAllVolumes;
  record.link.link.dirID = 0xD000;
  std::memcpy(record.link.link.name, "\x06KRInfo", 7);
  record.link.type = kObjEF;
  record.objType = kObjEF;
  tOCB listing;
  listing.ofr = &record;
  listing.objType = kObjEF;
  listing.clientObjID = 9;
  tSessionRec session;
  session.qvpLink = 1;
  session.state = kSessLoggedIn;
  session.openList = &listing;
  tSessionRec* was = sgd;
  sgd = &session;
  tTaskMsg arrival{};
  arrival.code = 6;
  gSent.clear();
  // Fills the payload only, so the code 6 set above serves for both updates. The update that must
  // send nothing goes first, which leaves the single reply counted later to the second one.
  MakeVolumeUpdateMsg(kVolUserVolumes, 2, arrival.data);
  ServeTaskMessage(arrival);
  EXPECT_TRUE(gSent.empty());
  MakeVolumeUpdateMsg(kVolAllVolumes, 2, arrival.data);
  ServeTaskMessage(arrival);
  ASSERT_EQ(1u, gSent.size());
  // The reply's first three words are the listing's client ID 9, the data type 1 and the entry's
  // index 2; the entry's name starts at byte 24.
  EXPECT_EQ(9, ZQGetLE16(gSent[0].record.data()));
  EXPECT_EQ(1, ZQGetLE16(gSent[0].record.data() + 2));
  EXPECT_EQ(2, ZQGetLE16(gSent[0].record.data() + 4));
  EXPECT_EQ(std::string("\x04Vol2"),
            std::string(reinterpret_cast<const char*>(gSent[0].record.data() + 24), 5));
  session.openList = nullptr;
  sgd = was;
  SetObjServices(saved);
  EngineSetReplyProc(nullptr);
}

}  // namespace
