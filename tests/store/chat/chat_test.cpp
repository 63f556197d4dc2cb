// Chats: three sessions share one in-memory chat; operations reach every participant through
// task messages and become object-data replies of each receiving session; a moderated chat takes
// and gives the right to speak; the last participant's close mails the transcript to the
// messaging service.
#include "store/chat/chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"
#include "store/sessobj/sessobj.h"

namespace {

struct Sent {
  tSessionRec* session;
  int16_t code;
  std::vector<uint8_t> record;
  int16_t DataType() const { return int16_t(ZQGetLE16(record.data() + 2)); }
  int16_t Op() const { return int16_t(ZQGetLE16(record.data() + 8)); }
  int16_t Sender() const { return int16_t(ZQGetLE16(record.data() + 10)); }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(record.data() + 13), record[12]); }
};
std::vector<Sent> gSent;

int CaptureReply(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({sgd, code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

// A transcript record: field, line, value.
struct Line {
  uint16_t field;
  int32_t index;
  std::vector<uint8_t> value;
};
struct Mail {
  int16_t volume;
  std::string name;
  int16_t icon;
  std::vector<Line> transcript;
  uint16_t chatFlags;
  uint16_t formID;
  std::string subject;
};
std::vector<Mail> gMail;
int gMailResult = 0;

// The messaging service's agent: reads the chat's form data as it is at the submission.
int CaptureMail(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type, int16_t icon,
                uint32_t, int32_t) {
  Mail mail{volume, std::string(reinterpret_cast<const char*>(name + 1), name[0]), icon, {}, 0, 0, ""};
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  std::memcpy(link.link.name, name, size_t(name[0]) + 1);
  link.type = type;
  _OFR* r = nullptr;
  EXPECT_EQ(FindOFR(link, &r, kForkSelectData), 1);
  if (r == nullptr) return 1019;
  const tDocHeader& header = *r->Doc();
  mail.chatFlags = header.ChatFlags();
  mail.formID = header.FormID();
  mail.subject = std::string(reinterpret_cast<const char*>(header.Subject() + 1), header.Subject()[0]);
  const int64_t at = DocOffset(header, kPartForm, 0);
  const uint8_t* bytes = static_cast<uint8_t*>(ZQLock(r->data.handle, nullptr)) + at;
  ZQUnLock(r->data.handle, 0);
  const uint32_t size = header.FormSize();
  // Reads the records independently of the writer: 4-byte or 12-byte headers, big-endian.
  for (uint32_t p = 0; p < size;) {
    Line line;
    uint32_t length = 0;
    if (ZQGetBE16(bytes + p) == 0) {
      line.field = ZQGetBE16(bytes + p + 2);
      line.index = int32_t(ZQGetBE32(bytes + p + 4));
      length = ZQGetBE32(bytes + p + 8);
      p += 12;
    } else {
      line.field = ZQGetBE16(bytes + p);
      line.index = 0;
      length = ZQGetBE16(bytes + p + 2);
      p += 4;
    }
    line.value.assign(bytes + p, bytes + p + length);
    p += length;
    mail.transcript.push_back(line);
  }
  gMail.push_back(mail);
  return gMailResult;
}

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(2), 0);
    gSent.clear();
    gMail.clear();
    gMailResult = 0;
    table_.resize(3);
    for (int i = 0; i < 3; ++i) {
      sessions_[i] = tSessionRec{};
      sessions_[i].sessNum = int16_t(i + 1);
      sessions_[i].sessionIndex = i;
      sessions_[i].state = kSessLoggedIn;
      sessions_[i].clientID = uint32_t(500 + i);
      sessions_[i].qvpLink = uint32_t(i + 1);
      sessions_[i].clientBuild = 8000;
      const std::string user = std::string("user") + char('A' + i);
      sessions_[i].userID[0] = uint8_t(user.size());
      std::memcpy(sessions_[i].userID + 1, user.data(), user.size());
      sessions_[i].nextServerObjID = 10;
      table_[i] = &sessions_[i];
    }
    Sessions = table_.data();
    MaxSessions = 3;
    EngineSetReplyProc(CaptureReply);
    tSessReqKernel kernel{};
    kernel.wake = [](uint32_t, uint32_t) {};
    SessReqSetKernel(kernel);
    tMessagingServices messaging{};
    messaging.submitToMTA = CaptureMail;
    MessagingSetServices(messaging);
    InstallChatServices();
    MakePrivateChatLink(&link_);
  }
  void TearDown() override {
    for (auto& session : sessions_) {
      sgd = &session;
      while (tTaskMsg* message = TakeTaskMsg(&session)) DisposeTaskMsg(message);
      while (session.openList != nullptr) (void)CloseObj(session.openList, kCloseListOpen);
    }
    sgd = nullptr;
    Sessions = nullptr;
    MaxSessions = 0;
    EngineSetReplyProc(nullptr);
    SessReqSetKernel(tSessReqKernel{});
    MessagingSetServices(tMessagingServices{});
    SetObjServices(tObjServices{});
    SetRetrServices(tRetrServices{});
    for (uint32_t i = 0; i < NumOFR; ++i) EXPECT_EQ(OFT[i], nullptr) << i;
    FreeOFT();
  }

  // Session i opens the chat as a participant (moderator: may moderate) and announces itself.
  tOCB* Join(int i, uint32_t access) {
    sgd = &sessions_[i];
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link_, &ocb, fsReadWrite, 0, 0), 0);
    if (ocb == nullptr) return nullptr;
    ocb->clientObjID = 20 + i;
    ocb->access = access;
    LinkOpen(ocb);
    EXPECT_EQ(AddMeToPresence(ocb), 0);
    EXPECT_EQ(SendChatOp(ocb, kChatJoined, nullptr), 0);
    return ocb;
  }
  // Every session serves its task messages.
  void Pump() {
    for (auto& session : sessions_) {
      sgd = &session;
      while (tTaskMsg* message = TakeTaskMsg(&session)) {
        EXPECT_EQ(message->code, kTaskMsgChat);
        ChatRequest(*message);
        DisposeTaskMsg(message);
      }
    }
    sgd = nullptr;
  }
  static std::vector<uint8_t> TextRequest(tOCB* ocb, const std::string& text) {
    std::vector<uint8_t> request(kReplyRecordSize, 0);
    ZQPutLE16(request.data(), uint16_t(ocb->clientObjID));
    request[4] = uint8_t(text.size());
    std::memcpy(request.data() + 5, text.data(), text.size());
    return request;
  }
  static std::vector<uint8_t> WordRequest(tOCB* ocb, int16_t word) {
    std::vector<uint8_t> request(kReplyRecordSize, 0);
    ZQPutLE16(request.data(), uint16_t(ocb->clientObjID));
    ZQPutLE16(request.data() + 4, uint16_t(word));
    return request;
  }
  // An update of a numeric chat field (16-bit, type 7).
  static std::vector<uint8_t> FieldRequest(tOCB* ocb, uint16_t field, int16_t value) {
    std::vector<uint8_t> request(kReplyRecordSize, 0);
    ZQPutLE16(request.data(), uint16_t(ocb->clientObjID));
    ZQPutLE16(request.data() + 2, field);
    ZQPutLE16(request.data() + 8, 4);
    ZQPutBE16(request.data() + 10, 7);
    ZQPutBE16(request.data() + 12, uint16_t(value));
    return request;
  }
  int Say(int i, tOCB* ocb, const std::string& text) {
    sgd = &sessions_[i];
    const std::vector<uint8_t> request = TextRequest(ocb, text);
    const int error = SendChatOp(ocb, kChatText, request.data());
    sgd = nullptr;
    return error;
  }
  // The texts of operation 0 each session's client received.
  std::vector<std::string> TextsOf(int i) const {
    std::vector<std::string> texts;
    for (const Sent& sent : gSent) {
      if (sent.session == &sessions_[i] && sent.DataType() == kDTChatOp && sent.Op() == kChatText)
        texts.push_back(sent.Text());
    }
    return texts;
  }
  int Close(int i, tOCB* ocb) {
    sgd = &sessions_[i];
    const int error = CloseObj(ocb, kCloseListOpen);
    sgd = nullptr;
    return error;
  }

  tSessionRec sessions_[3];
  std::vector<tSessionRec*> table_;
  tOLink link_;
};

TEST_F(ChatTest, ThreeSessionsChatModeratedAndTheTranscriptIsMailedAtTheLastClose) {
  tOCB* a = Join(0, kChatAccessSpeak | kChatAccessModerator);
  ASSERT_NE(a, nullptr);
  // The opener asks for a transcript.
  sgd = &sessions_[0];
  std::vector<uint8_t> keep = FieldRequest(a, 8050, 1);
  ASSERT_EQ(SendChatOp(a, kChatFieldUpdate, keep.data()), 0);
  tOCB* b = Join(1, kChatAccessSpeak);
  tOCB* c = Join(2, kChatAccessSpeak);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->ofr, b->ofr);
  EXPECT_EQ(PresenceCount(a), 3);
  EXPECT_EQ(b->participant, 1);
  EXPECT_EQ(c->participant, 2);
  EXPECT_TRUE(ActiveChat(link_));
  Pump();
  gSent.clear();

  // A line of text reaches every participant, the speaker's own client too.
  ASSERT_EQ(Say(1, b, "hello all"), 0);
  Pump();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TextsOf(i), std::vector<std::string>{"hello all"}) << i;
  }
  for (const Sent& sent : gSent) {
    EXPECT_EQ(sent.code, kReplyObjData);
    EXPECT_EQ(sent.Sender(), 1);
    EXPECT_EQ(int16_t(ZQGetLE16(sent.record.data())), sent.session == &sessions_[0] ? 20
                                                       : sent.session == &sessions_[1] ? 21 : 22);
  }
  gSent.clear();

  // A participant may not moderate.
  sgd = &sessions_[1];
  std::vector<uint8_t> take = WordRequest(b, 2);
  EXPECT_EQ(SendChatOp(b, kChatTakeVoice, take.data()), 1030);
  std::vector<uint8_t> moderate = FieldRequest(b, 8054, 1);
  ASSERT_EQ(SendChatOp(b, kChatFieldUpdate, moderate.data()), 0);
  EXPECT_EQ(a->ofr->Doc()->ChatFlags() & kChatFlagModerated, 0);
  Pump();
  gSent.clear();

  // The moderator moderates: the others lose their voice, the moderator keeps it.
  sgd = &sessions_[0];
  moderate = FieldRequest(a, 8054, 1);
  ASSERT_EQ(SendChatOp(a, kChatFieldUpdate, moderate.data()), 0);
  EXPECT_EQ(a->ofr->Doc()->ChatFlags() & kChatFlagModerated, kChatFlagModerated);
  Pump();
  EXPECT_NE(a->access & kChatAccessSpeak, 0u);
  EXPECT_EQ(b->access & kChatAccessSpeak, 0u);
  EXPECT_EQ(c->access & kChatAccessSpeak, 0u);
  for (const Sent& sent : gSent) {
    EXPECT_NE(sent.Op(), kChatMayNotSpeak) << "the moderation state is never shown to clients";
  }
  gSent.clear();
  EXPECT_EQ(Say(2, c, "may I?"), 1008);
  Pump();
  EXPECT_TRUE(gSent.empty()) << "nothing is forwarded";

  // The moderator gives the third the word.
  sgd = &sessions_[0];
  std::vector<uint8_t> give = WordRequest(a, c->participant);
  ASSERT_EQ(SendChatOp(a, kChatGiveVoice, give.data()), 0);
  Pump();
  EXPECT_NE(c->access & kChatAccessSpeak, 0u);
  EXPECT_EQ(b->access & kChatAccessSpeak, 0u);
  ASSERT_EQ(Say(2, c, "thank you"), 0);
  Pump();
  EXPECT_EQ(TextsOf(1), (std::vector<std::string>{"thank you"}));

  // Everybody leaves: a muted participant may still leave. Nothing is mailed before the last.
  ASSERT_EQ(Close(1, b), 0);
  Pump();
  EXPECT_EQ(PresenceCount(a), 2);
  ASSERT_EQ(Close(2, c), 0);
  Pump();
  EXPECT_TRUE(gMail.empty());
  ASSERT_EQ(Close(0, a), 0);
  ASSERT_EQ(gMail.size(), 1u);
  const Mail& mail = gMail[0];
  EXPECT_EQ(mail.volume, kVolMemory);
  EXPECT_EQ(mail.name, "PrivateChat");
  EXPECT_EQ(mail.icon, 7012);
  EXPECT_EQ(mail.formID, 200);
  EXPECT_EQ(mail.subject, "Private Chat transcript");
  EXPECT_NE(mail.chatFlags & kChatFlagMailed, 0);
  // The transcript (asked for after the first join): two joins, two lines of text, three leaves,
  // each with its speaker.
  std::vector<std::string> texts;
  std::vector<int> events;
  std::vector<uint32_t> speakers;
  for (const Line& line : mail.transcript) {
    if (line.field == 8047) {
      ASSERT_GE(line.value.size(), 2u);
      EXPECT_EQ(ZQGetBE16(line.value.data()), 100);
      texts.emplace_back(line.value.begin() + 2, line.value.end());
    }
    if (line.field == 8052) events.push_back(int16_t(ZQGetBE16(line.value.data() + 2)));
    if (line.field == 8049) speakers.push_back(ZQGetBE32(line.value.data() + 2));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"hello all", "thank you"}));
  EXPECT_EQ(events, (std::vector<int>{1, 1, 2, 2, 2}));
  EXPECT_EQ(speakers, (std::vector<uint32_t>{501, 502, 501, 502, 501, 502, 500}));
  EXPECT_FALSE(ActiveChat(link_));
}

TEST_F(ChatTest, ASessionTakenOverByAnotherUserIsSkipped) {
  tOCB* a = Join(0, kChatAccessSpeak);
  tOCB* b = Join(1, kChatAccessSpeak);
  tOCB* c = Join(2, kChatAccessSpeak);
  ASSERT_NE(c, nullptr);
  Pump();
  gSent.clear();
  sessions_[2].clientID = 999;  // the third session now serves someone else
  ASSERT_EQ(Say(0, a, "still here?"), 0);
  Pump();
  EXPECT_EQ(TextsOf(0).size(), 1u);
  EXPECT_EQ(TextsOf(1).size(), 1u);
  EXPECT_TRUE(TextsOf(2).empty());
  // A session whose slot was given to another session is skipped as well.
  sessions_[2].clientID = 502;
  sessions_[1].sessNum = 77;
  gSent.clear();
  ASSERT_EQ(Say(0, a, "again"), 0);
  Pump();
  EXPECT_TRUE(TextsOf(1).empty());
  EXPECT_EQ(TextsOf(2).size(), 1u);
  sessions_[1].sessNum = 2;
  (void)b;
}

TEST_F(ChatTest, DeclinedInvitationsAndOldClients) {
  tOCB* a = Join(0, kChatAccessSpeak);
  ASSERT_NE(a, nullptr);
  Pump();
  gSent.clear();
  // Session 1 is invited and declines; the inviter's client gets the decliner's name.
  tPrivileges privs{};
  privs.privFlags = 1u << 5;
  sessions_[0].privs = &privs;
  sgd = &sessions_[0];
  const uint8_t inviter[] = "\x05userA";
  const uint8_t invitee[] = "\x05userB";
  const uint8_t nobody[] = "\x05userZ";
  EXPECT_EQ(InviteChat(500, inviter, nobody, a), 1051);
  sessions_[1].chatDisabled = 1;
  EXPECT_EQ(InviteChat(500, inviter, invitee, a), 1059);
  sessions_[1].chatDisabled = 0;
  ASSERT_EQ(InviteChat(500, inviter, invitee, a), 0);
  sgd = &sessions_[1];
  tTaskMsg* message = TakeTaskMsg(&sessions_[1]);
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(message->code, kTaskMsgInvite);
  ASSERT_EQ(SendChatInvitation(*message), 0);
  DisposeTaskMsg(message);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, 60);
  EXPECT_EQ(gSent[0].record[2], kObjInvite);
  tOCB* invite = sessions_[1].ocbQueue;
  ASSERT_NE(invite, nullptr);
  ASSERT_EQ(SendInviteRec(invite), 0);
  EXPECT_EQ(gSent.back().DataType(), kDTInvite);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSent.back().record.data() + 9),
                        gSent.back().record[8]), "userA");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSent.back().record.data() + 33),
                        gSent.back().record[32]), "Private Chat");
  const uint8_t decliner[] = "\x05userB";
  DeclineChatInvitation(invite, decliner);
  UnlinkQ(invite);
  EXPECT_EQ(CloseObj(invite, kCloseListNone), 0);
  gSent.clear();
  sessions_[0].clientBuild = 7150;
  Pump();
  EXPECT_EQ(TextsOf(0), (std::vector<std::string>{"userB has declined the invitation"}));
  sessions_[0].privs = nullptr;
}

TEST_F(ChatTest, ARecordStreamSplitInsideItsHeaderIsStoredWholeAndCutForOldClients) {
  tOCB* a = Join(0, kChatAccessSpeak);
  tOCB* b = Join(1, kChatAccessSpeak);
  ASSERT_NE(b, nullptr);
  a->ofr->Doc()->SetU16(kChatFlagsAt, kChatFlagTranscript1);
  Pump();
  gSent.clear();
  sessions_[0].clientBuild = 7130;  // an old client: text records become lines of 231 characters
  // A text record (8047, line 1) of 300 characters, its 12-byte header split 6 + 6.
  std::vector<uint8_t> record = {0, 0, 0x1F, 0x6F, 0, 0, 0, 1, 0, 0, 0x01, 0x2E, 0, 100};
  const std::string text = std::string(231, 'a') + std::string(69, 'b');
  record.insert(record.end(), text.begin(), text.end());
  auto piece = [&](size_t from, size_t to, bool last) {
    std::vector<uint8_t> request(kReplyRecordSize, 0);
    ZQPutLE16(request.data(), 20);
    ZQPutLE16(request.data() + 2, kChatStreamTranscript);
    ZQPutLE16(request.data() + 8, uint16_t((to - from) | (last ? 0x8000 : 0)));
    std::memcpy(request.data() + 10, record.data() + from, to - from);
    return request;
  };
  sgd = &sessions_[1];
  std::vector<uint8_t> first = piece(0, 6, false);
  std::vector<uint8_t> second = piece(6, record.size(), true);
  ASSERT_EQ(SendChatOp(b, kChatRecStream, first.data()), 0);
  ASSERT_EQ(SendChatOp(b, kChatRecStream, second.data()), 0);
  Pump();
  EXPECT_EQ(TextsOf(0), (std::vector<std::string>{std::string(231, 'a'), std::string(69, 'b')}));
  // The newer client gets the stream as it came, with the time and the speaker added at its end.
  int pieces = 0;
  for (const Sent& sent : gSent) {
    if (sent.session == &sessions_[1] && sent.DataType() == kChatStreamTranscript) ++pieces;
  }
  EXPECT_EQ(pieces, 2);
  // The transcript holds the whole text under line 1.
  ASSERT_EQ(Close(0, a), 0);
  ASSERT_EQ(Close(1, b), 0);
  ASSERT_EQ(gMail.size(), 1u);
  bool found = false;
  for (const Line& line : gMail[0].transcript) {
    if (line.field != 8047) continue;
    found = true;
    EXPECT_EQ(line.index, 1);
    EXPECT_EQ(std::string(line.value.begin() + 2, line.value.end()), text);
  }
  EXPECT_TRUE(found);
}

// The retrieval's participants step lists every participant (the receiver's own marked by bit 15
// of the index) with its user's name; the presence word counts them.
TEST_F(ChatTest, ParticipantsAndThePresenceWordOfTheRetrieval) {
  tOCB* a = Join(0, kChatAccessSpeak | kChatAccessModerator);
  tOCB* b = Join(1, kChatAccessSpeak);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Pump();
  gSent.clear();
  sgd = &sessions_[1];
  b->retrPos = 0;
  int32_t done = 0;
  for (int step = 0; step < 5 && done == 0; ++step) ASSERT_EQ(SendChatName(b, &done), 0);
  EXPECT_EQ(done, 1);
  std::vector<std::pair<uint16_t, std::string>> names;
  for (const Sent& sent : gSent) {
    if (sent.DataType() != kDTChatName) continue;
    EXPECT_EQ(ZQGetLE16(sent.record.data()), 21);
    names.emplace_back(ZQGetLE16(sent.record.data() + 4),
                       std::string(reinterpret_cast<const char*>(sent.record.data() + 9),
                                   sent.record[8]));
  }
  const std::vector<std::pair<uint16_t, std::string>> expected = {
      {uint16_t(a->participant), "userA"}, {uint16_t(b->participant | 0x8000), "userB"}};
  EXPECT_EQ(names, expected);
  // The presence word: field 8062, a 16-bit value, the last piece (a chat has no form data).
  gSent.clear();
  ASSERT_EQ(SendPresenceInfo(b), 0);
  ASSERT_EQ(gSent.size(), 1u);
  const uint8_t* record = gSent[0].record.data();
  EXPECT_EQ(ZQGetLE16(record + 2), kDTForm);
  EXPECT_EQ(ZQGetLE16(record + 8), 0x8000 | 8);
  const uint8_t word[8] = {0x1F, 0x7E, 0, 4, 0, 7, 0, 2};
  EXPECT_EQ(std::memcmp(record + 10, word, 8), 0);
  // A participant whose session now serves another user is not listed.
  sessions_[0].clientID = 999;
  gSent.clear();
  b->retrPos = 0;
  done = 0;
  for (int step = 0; step < 5 && done == 0; ++step) ASSERT_EQ(SendChatName(b, &done), 0);
  int listed = 0;
  for (const Sent& sent : gSent) listed += sent.DataType() == kDTChatName ? 1 : 0;
  EXPECT_EQ(listed, 1);
  sessions_[0].clientID = 500;
  sgd = nullptr;
}

// A conference keeps the same presence list: an open object leaves it when it is closed from the
// session's lists, and when the session's objects are all closed at its end. The conference here
// shares the in-memory record of a chat, so that no store files are needed.
TEST_F(ChatTest, AConferenceLeavesItsPresenceListAtCloseAndWithItsSession) {
  tOCB* opened[3] = {};
  for (int i = 0; i < 3; ++i) {
    sgd = &sessions_[i];
    ASSERT_EQ(ObjOpen(&link_, &opened[i], fsRead, 0, 0), 0);
    opened[i]->objType = kObjConf;
    opened[i]->clientObjID = 30 + i;
    LinkOpen(opened[i]);
    ASSERT_EQ(AddMeToPresence(opened[i]), 0);
  }
  sgd = &sessions_[2];
  EXPECT_EQ(PresenceCount(opened[2]), 3);
  tClientRec record;
  EXPECT_EQ(GetPresenceUser(opened[2], 3, &record), 1020);
  sessions_[1].clientID = 999;
  EXPECT_EQ(GetPresenceUser(opened[2], 1, &record), 1051) << "the session serves another user";
  sessions_[1].clientID = 501;
  opened[2]->objType = kObjChat;
  EXPECT_EQ(GetPresenceUser(opened[2], 0, &record), 1014);
  opened[2]->objType = kObjConf;

  sgd = &sessions_[0];
  ASSERT_EQ(CloseObj(opened[0], kCloseListOpen), 0);
  EXPECT_EQ(PresenceCount(opened[2]), 2);
  CloseAllObjects(&sessions_[1]);
  EXPECT_EQ(sessions_[1].openList, nullptr);
  ASSERT_EQ(PresenceCount(opened[2]), 1);
  tChatUser entry;
  ASSERT_TRUE(PresenceEntry(opened[2], 0, &entry));
  EXPECT_EQ(entry.participant, opened[2]->participant);
  EXPECT_EQ(entry.ocbNumber, 32);
  sgd = &sessions_[2];
  ASSERT_EQ(CloseObj(opened[2], kCloseListOpen), 0);
  sgd = nullptr;
}

}  // namespace
