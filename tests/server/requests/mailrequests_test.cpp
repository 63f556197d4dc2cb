// The mail requests on a session of objects whose files are not open: send (26), reply (25),
// forward (24), subscribe (29), name validation (30, 59) and chat operations (58) refuse in their
// own reply with the code of the first check that fails, before any store service is asked; a
// broadcast of a user who is not an administrator goes nowhere and answers nothing; request 47
// answers 1001; who may edit a From name; which items a subscription takes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/handlersession.h"
#include "server/requests/msgcopy.h"
#include "server/requests/msgreply.h"
#include "server/requests/nameval.h"
#include "server/requests/send.h"
#include "server/requests/talk.h"
#include "server/session/dispatch.h"
#include "server/system/control.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

namespace {

using handlersession::gSent;

// Objects of the session by client id: 10 a folder, 11 a message, 12 a conference, 13 a
// message open read-only.
class MailRequests : public handlersession::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    const int32_t types[] = {kObjFolder, kObjMessage, kObjConf, kObjMessage};
    for (int i = 0; i < 4; ++i) {
      tOCB* ocb = NewObject(10 + i, types[i]);
      ASSERT_NE(ocb, nullptr);
      if (i == 3) ocb->access = ~0x20u;
      LinkOpen(ocb);
    }
  }
};

struct Case {
  const char* what;
  int16_t code;
  tReqData request;
  int16_t expected;
};

tReqData Words(std::initializer_list<int16_t> words) {
  tReqData request = {};
  size_t at = 0;
  for (int16_t word : words) {
    request.SetS16(at, word);
    at += 2;
  }
  return request;
}

tReqData NameRequest(int16_t target, int16_t part, uint8_t mode, uint8_t flags,
                     const char* name) {
  tReqData request = Words({target, part, 0});
  request.bytes[6] = mode;
  request.bytes[7] = flags;
  request.bytes[8] = 0x12;
  request.bytes[9] = 0x34;
  request.bytes[kNameValName] = uint8_t(std::strlen(name));
  std::memcpy(request.bytes + kNameValName + 1, name, std::strlen(name));
  return request;
}

int Serve(int16_t code, const uint8_t* record) {
  switch (code) {
    case kReqForward: return doForward(record, code);
    case kReqReply: return doReply(record, code);
    case kReqSend: return doSend(record, code);
    case kReqSubscribe: return doSubscribe(record, code);
    case kReqChat: return doChat(record, code);
    case kReqPutSysProf: return doPutSysProf(record, code);
    default: return doNameVal(record, code);
  }
}

TEST_F(MailRequests, RefusalsAnswerInTheirOwnReply) {
  const Case cases[] = {
      {"a send of an object that is not open", kReqSend, Words({55, 0, 0}), 1005},
      {"an unsend without the unsend privilege", kReqSend, Words({10, 0, 1}), 1030},
      // The folder is open but its file is not: there is no item to send.
      {"a send from a container without its file", kReqSend, Words({10, 0, 0}), 1005},
      {"a reply to an object that is not open", kReqReply, Words({55, 0, 0}), 1005},
      {"a forward of an object that is not open", kReqForward, Words({55, 0}), 1005},
      {"a subscription to an object that is not open", kReqSubscribe, Words({55, 0, 0}), 1005},
      {"the alternate lookup without its privilege", kReqNameValAlt,
       NameRequest(11, 4, 0, 0, "demo"), 1030},
      {"a From name without the right to edit it", kReqNameVal, NameRequest(11, 8, 0, 0, "x"),
       1023},
      {"a target that is not open", kReqNameVal, NameRequest(55, 4, 0, 0, "demo"), 1005},
      // The query form is decoded and its name looked up: no directory is open here.
      {"an encoded query", kReqNameVal, NameRequest(11, 4, 0, 0x40, "\x01q"), 1019},
      {"a name into a message open read-only", kReqNameVal, NameRequest(13, 4, 0, 0, "demo"),
       1008},
      {"a name out of a message open read-only", kReqNameVal, NameRequest(13, 4, 2, 0, ""),
       1008},
      {"a chat operation on an object that is not open", kReqChat, Words({55, 1}), 1005},
      {"a chat operation on a folder", kReqChat, Words({10, 1}), 1014},
      {"the system profile as a record", kReqPutSysProf, Words({}), 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gSent.clear();
    // A client with a listener port reads as a network session (the From check applies).
    session_.listenerPort = 9;
    EXPECT_EQ(0, Serve(c.code, c.request.bytes));
    ASSERT_EQ(1u, gSent.size());
    EXPECT_EQ(c.code, gSent[0].code);
    EXPECT_EQ(c.expected, gSent[0].Word(0));
  }
}

// The alternate lookup's privilege is bit 0x80 of the 16-bit word at byte 30 of the privileges:
// the low half of the second privilege word (the group form's field 1401), not its high half.
TEST_F(MailRequests, TheAlternateLookupTakesItsPrivilegeFromTheSecondWordsLowHalf) {
  const struct {
    uint32_t privFlags2;
    bool refused;
  } cases[] = {{0x80u, false}, {0x80u << 16, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.privFlags2);
    privileges_.privFlags2 = c.privFlags2;
    gSent.clear();
    EXPECT_EQ(0, Serve(kReqNameValAlt, NameRequest(11, 4, 0, 0, "demo").bytes));
    ASSERT_EQ(1u, gSent.size());
    EXPECT_EQ(c.refused, gSent[0].Word(0) == 1030) << gSent[0].Word(0);
  }
}

TEST_F(MailRequests, ABroadcastOfAUserGoesNowhere) {
  tReqData request = {};
  request.bytes[0] = 5;
  std::memcpy(request.bytes + 1, "Hello", 5);
  EXPECT_EQ(0, doBroadcast(request.bytes, kReqBroadcast));
  EXPECT_TRUE(gSent.empty());
  EXPECT_EQ(nullptr, session_.taskMsgs);
}

// The name-validation reply returns the client reference as it came and names no list.
TEST_F(MailRequests, NameValidationReplyCarriesTheReference) {
  const tReqData request = NameRequest(55, 4, 0, 0, "demo");
  EXPECT_EQ(0, doNameVal(request.bytes, kReqNameVal));
  ASSERT_EQ(1u, gSent.size());
  EXPECT_EQ(0, gSent[0].Word(2));
  EXPECT_EQ(0x12, gSent[0].record[4]);
  EXPECT_EQ(0x34, gSent[0].record[5]);
}

TEST_F(MailRequests, FromNameEditsByKindOfSession) {
  tClientRec gateway{};
  gateway.kind = 4;
  tClientRec person{};
  person.kind = 1;
  NetInfo.TCPXRDPORT = 9601;
  struct Row {
    const char* what;
    int16_t flags;
    int16_t clientKind;
    int16_t port;
    tClientRec* entry;
    bool allowed;
  };
  const Row rows[] = {
      {"a desktop client", 0, 1, 9510, &person, false},
      {"a replicating gateway", 0x2, 1, 9510, &person, true},
      {"client kind 11", 0, 11, 9510, &person, true},
      {"a gateway account on the second port", 0, 1, 9601, &gateway, true},
      // Anyone can reach the second port: it grants nothing to a person.
      {"a person on the second port", 0, 1, 9601, &person, false},
      {"a gateway account on the first port", 0, 1, 9510, &gateway, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    session_.sessionFlags = row.flags;
    session_.clientKind = row.clientKind;
    session_.listenerPort = row.port;
    session_.userRec = row.entry;
    EXPECT_EQ(row.allowed, FromNameUpdateAllowed());
  }
  session_.userRec = nullptr;
  NetInfo.TCPXRDPORT = 0;
  tSessionRec* current = sgd;
  sgd = nullptr;
  EXPECT_TRUE(FromNameUpdateAllowed()) << "a system task";
  sgd = current;
}

TEST_F(MailRequests, SubscriptionsTakeConferencesAndFoldersOnly) {
  const struct {
    uint16_t type;
    int expected;
  } rows[] = {{kObjConf, 0}, {kObjFolder, 0}, {kObjMessage, 1032}, {kObjMailBox, 1032},
              {kObjDeskTop, 1032}};
  for (const auto& row : rows) {
    tItemRec item;
    item.Clear();
    item.SetObjType(row.type);
    EXPECT_EQ(row.expected, CheckSubscribeSrc(item)) << row.type;
  }
}

}  // namespace
