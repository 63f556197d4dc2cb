// The create, insert, close and user-record handlers on a session of objects whose files are
// not open: each refusal answers its code in its own reply layout (or, for object data to an
// object that is not a chat, no reply and 1011 to the dispatcher), the user-form requests reach
// the user administration with their arguments, and a close answers the closed object's id and
// leaves the session's lists without it.
#include "server/requests/objcreate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"

namespace {

// Runs each handler against a session built in memory and checks what comes out of it. The fixture
// points sgd at its own session, links five objects into it and directs replies to Capture, so a
// test writes a raw request record, calls a handler and reads the reply from gSent. Requests about
// user records go on to fake services instead, which note their arguments in gUserCall or answer
// by directory ID. The two globals outlive a test, so SetUp empties them, and loops clear gSent
// before each call to make the reply count belong to that call.
struct Sent {
  int16_t code;
  std::vector<uint8_t> record;
  // The argument is a byte offset, not a word index: Word(4) reads bytes 4 and 5, in the machine's
  // own byte order. Nothing checks the range, so the offset must leave two bytes inside the
  // record.
  int16_t Word(size_t at) const {
    int16_t value = 0;
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
  }
};
std::vector<Sent> gSent;

// Copies a full kReplyRecordSize whatever length is passed, so the assertions can look at any
// field after the handler's own record is gone.
int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

struct UserCall {
  int32_t dirID = 0;
  std::string name;
  int32_t closeOp = 0;
  int32_t kind = -1;
  int16_t ref = 0;
  uint32_t filter = 0;
  int calls = 0;
};
UserCall gUserCall;

// The name is a length byte followed by the text. The client's kind is read during the call, and
// no reply is sent from here, so an empty gSent afterwards shows that the handler left the
// answering to this service.
int FakeOpenUserData(int32_t dirID, ConstStringPtr name, int32_t closeOp, const tClientRec* client,
                     const uint8_t*, int16_t ref, uint32_t filter) {
  gUserCall.dirID = dirID;
  gUserCall.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  gUserCall.closeOp = closeOp;
  gUserCall.kind = CRKind(*client);
  gUserCall.ref = ref;
  gUserCall.filter = filter;
  ++gUserCall.calls;
  return 0;
}

// Directory ID 77 alone succeeds; the name is ignored.
int FakeDelUser(int32_t dirID, ConstStringPtr) { return dirID == 77 ? 0 : 1003; }

void Put16(uint8_t* record, size_t at, int32_t value) {
  const int16_t word = int16_t(value);
  std::memcpy(record + at, &word, sizeof word);
}

class ObjCreateHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, InitOFT(2));
    gSent.clear();
    gUserCall = {};
    EngineSetReplyProc(Capture);
    session_.qvpLink = 1;
    session_.state = kSessLoggedIn;
    session_.clientBuild = 7200;
    privileges_ = {};
    // The session holds a pointer, so a test that changes privileges_ changes what the next
    // handler call sees.
    session_.privs = &privileges_;
    saved_ = sgd;
    sgd = &session_;
    // The client IDs follow the index: 10 is the desktop, 11 a conference, 12 a history, 13 a chat
    // and 14 the conference that becomes a calendar below.
    const int32_t types[] = {kObjDeskTop, kObjConf, kObjHistory, kObjChat, kObjConf};
    for (int i = 0; i < 5; ++i) {
      objects_[i] = NewOCB();
      ASSERT_NE(objects_[i], nullptr);
      objects_[i]->clientObjID = 10 + i;
      objects_[i]->objType = types[i];
      // With all access bits set, a refusal on these objects has to come from a privilege, a type
      // or a form rule and not from the access word.
      objects_[i]->access = 0xFFFFFFFFu;
      // LinkOpen gets just the object, so sgd must already point at session_ for the object to
      // land in its list.
      LinkOpen(objects_[i]);
    }
    // A calendar whose access word has neither the create right nor the redirection bit.
    objects_[4]->subtype = 21;
    objects_[4]->access = 0x200;
  }
  void TearDown() override {
    while (session_.openList != nullptr) (void)CloseOCB(session_.openList, 1, 1, 1, 0);
    // The session stays current until its last object is closed; only then does the earlier one
    // come back.
    sgd = saved_;
    EngineSetReplyProc(nullptr);
    SetUserRecordServices(tUserRecordServices{});
  }

  tSessionRec session_;
  tPrivileges privileges_{};
  tSessionRec* saved_ = nullptr;
  // TearDown closes what is still in the session's list and does not go through this array, so an
  // object that a test has closed is not closed a second time.
  tOCB* objects_[5] = {};
};

// Lays out a create request: type at byte 0, the name "x" with its length at 2, the client's
// reference 99 at 26, the sub-type at 28 and the container's ID at 46. It returns the buffer it
// was given so that the call can stand inside the handler's argument list.
uint8_t* Create(uint8_t* record, uint8_t type, uint16_t subtype, int16_t container) {
  std::memset(record, 0, kQVPRecordSize);
  record[0] = type;
  record[2] = 1;
  record[3] = 'x';
  Put16(record, 26, 99);
  Put16(record, 28, subtype);
  Put16(record, 46, container);
  return record;
}

TEST_F(ObjCreateHandlers, CreateRefusalsAnswerTheirCodesInReply13) {
  tClientRec gatewayRecord{};
  gatewayRecord.kind = 4;
  // The rows differ in as little as possible. A message into 55 answers 1005 because nothing has
  // that ID, and one into 14 answers 1030 because of that calendar's access word, while the
  // gateway row is refused in conference 11, whose access word is full.
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t subtype;
    int16_t container;
    bool gateway;
    int16_t expected;
  } cases[] = {
      {"a gateway account", kObjMessage, 0, 11, true, 1030},
      {"a type past the known ones", 37, 0, 11, false, 1014},
      {"a container that is not open", kObjMessage, 0, 55, false, 1005},
      {"a conference without the privilege", kObjConf, 0, 10, false, 1030},
      {"a calendar without the privilege", kObjConf, 21, 10, false, 1030},
      {"a sub-type 7 conference without the privilege", kObjConf, 7, 10, false, 1030},
      {"a chat without the privilege", kObjChat, 0, 10, false, 1030},
      {"a gateway form by a user", kObjFormDoc, 126, 11, false, 1029},
      {"a mail-list form by a user", kObjForm, 118, 11, false, 1029},
      {"a new user without the privilege", kObjUser, 0, 0, false, 1030},
      {"a calendar without the right to create", kObjMessage, 0, 14, false, 1030},
  };
  uint8_t record[kQVPRecordSize];
  for (const Case& c : cases) {
    gSent.clear();
    session_.userRec = c.gateway ? &gatewayRecord : nullptr;
    (void)doObjCreate(Create(record, c.type, c.subtype, c.container), kReqObjCreate);
    // Fatal on purpose: the lines below index gSent[0].
    ASSERT_EQ(gSent.size(), 1u) << c.what;
    EXPECT_EQ(gSent[0].code, kReqObjCreate) << c.what;
    EXPECT_EQ(gSent[0].Word(0), c.expected) << c.what;
    EXPECT_EQ(gSent[0].Word(4), 99) << c.what << ": the client reference";
    EXPECT_EQ(gSent[0].Word(6), -1) << c.what << ": no index";
  }
  // gatewayRecord is local to this test, so the session must let go of it before TearDown closes
  // the objects.
  session_.userRec = nullptr;
}

TEST_F(ObjCreateHandlers, ANewUserGoesToTheUserFormWhichAnswers) {
  tUserRecordServices services;
  services.openUserData = FakeOpenUserData;
  SetUserRecordServices(services);
  privileges_.privFlags = (1u << 10) | kPrivAdmin;  // user administration, administrator
  uint8_t record[kQVPRecordSize];
  // The sub-type selects the kind of the client record given to the form: 107 gives 10, 108 gives
  // 8 and 0 gives 1. gUserCall is not cleared between rows, but as neighbouring kinds differ, a
  // value left from the row before would fail. Container 0 is no open object, yet it does not stop
  // a new user.
  for (const auto& [subtype, kind] : {std::pair{107, 10}, {108, 8}, {0, 1}}) {
    gSent.clear();
    (void)doObjCreate(Create(record, kObjUser, uint16_t(subtype), 0), kReqObjCreate);
    EXPECT_TRUE(gSent.empty()) << "the form answers, not the handler";
    EXPECT_EQ(gUserCall.closeOp, kCloseOpCreateUser);
    EXPECT_EQ(gUserCall.kind, kind) << subtype;
    EXPECT_EQ(gUserCall.name, "x");
    EXPECT_EQ(gUserCall.ref, 99);
    EXPECT_EQ(gUserCall.filter, kUserFormFilter);
  }
}

TEST_F(ObjCreateHandlers, InsertsAnswerReply10OrNothing) {
  struct Case {
    const char* what;
    int16_t code;
    int16_t objID;
    uint16_t dataType;
    bool replied;
    int16_t expected;  // the reply's result, or the handler's own answer without a reply
  } cases[] = {
      {"an object that is not open", kReqObjInsert, 55, 1000, true, 1005},
      {"object data to an object that is not open", kReqObjInsertData, 55, 0, true, 1005},
      {"a part into a conference", kReqObjInsert, 11, 4, true, 1017},
      {"a history takes no data", kReqObjInsert, 12, 1000, true, 1008},
      {"object data to a non-chat", kReqObjInsertData, 11, 0, false, 1011},
  };
  for (const Case& c : cases) {
    gSent.clear();
    uint8_t record[kQVPRecordSize] = {};
    Put16(record, 0, c.objID);
    Put16(record, 2, c.dataType);
    Put16(record, 4, 3);
    // The returned value is compared only where no reply is expected; in the other rows the result
    // is read from the reply.
    const int answer = doObjInsert(record, c.code);
    if (!c.replied) {
      EXPECT_TRUE(gSent.empty()) << c.what;
      EXPECT_EQ(answer, c.expected) << c.what;
      // gSent is empty here, so the checks on gSent[0] must be skipped.
      continue;
    }
    ASSERT_EQ(gSent.size(), 1u) << c.what;
    // Both request codes are answered under kReqObjInsert, as the second row shows with
    // kReqObjInsertData.
    EXPECT_EQ(gSent[0].code, kReqObjInsert) << c.what;
    EXPECT_EQ(gSent[0].Word(0), c.expected) << c.what;
    EXPECT_EQ(gSent[0].Word(2), c.objID) << c.what;
    EXPECT_EQ(gSent[0].Word(4), 3) << c.what;
  }
}

TEST_F(ObjCreateHandlers, CloseAnswersTheIdAndTheObjectLeavesTheSession) {
  // The rows run in order on one session. The first closes 12, so the second finds it gone and
  // answers 1005 with ID 0. The IDs -4 and 32765 answer success with ID 0 although no object
  // carries them, unlike 999.
  struct Case {
    int16_t objID;
    int16_t result;
    int16_t repliedID;
  } cases[] = {{12, 0, 12}, {12, 1005, 0}, {-4, 0, 0}, {32765, 0, 0}, {999, 1005, 0}};
  for (const Case& c : cases) {
    gSent.clear();
    uint8_t record[kQVPRecordSize] = {};
    Put16(record, 0, c.objID);
    record[2] = 1;
    (void)doObjClose(record, kReqObjClose);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, kReqObjClose);
    EXPECT_EQ(gSent[0].Word(0), c.result) << c.objID;
    EXPECT_EQ(gSent[0].Word(2), c.repliedID) << c.objID;
  }
  int held = 0;
  for (tOCB* ocb = session_.openList; ocb != nullptr; ocb = ocb->next) {
    EXPECT_NE(ocb->clientObjID, 12);
    ++held;
  }
  // Five objects were linked and one was closed, so none of the other four requests took anything
  // out of the list.
  EXPECT_EQ(held, 4);
}

TEST_F(ObjCreateHandlers, UserRecordsNamedByDirectoryIdOrName) {
  tUserRecordServices services;
  services.openUserData = FakeOpenUserData;
  services.delUser = FakeDelUser;
  SetUserRecordServices(services);
  // Builds a by-spec request: type at byte 0, reference at 6, directory ID at 8, then the name as
  // a length byte at 12 and its text from 13.
  auto record = [](uint16_t type, int32_t dirID, const char* name, uint8_t* out) {
    std::memset(out, 0, kQVPRecordSize);
    std::memcpy(out, &type, sizeof type);
    Put16(out, 6, 42);
    std::memcpy(out + 8, &dirID, sizeof dirID);
    out[12] = uint8_t(std::strlen(name));
    std::memcpy(out + 13, name, std::strlen(name));
    return out;
  };
  uint8_t bytes[kQVPRecordSize];
  // Without the user-administration or user-information privilege: 1030 in reply 64.
  (void)doObjOpenBySpec(record(kObjUser, 5, "ann", bytes), kReqOpenBySpec);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, kReqOpenBySpec);
  EXPECT_EQ(gSent[0].Word(0), 1030);
  // The open reply carries the reference at byte 6, whereas the delete reply below has it at byte
  // 2.
  EXPECT_EQ(gSent[0].Word(6), 42);
  // With the user-information privilege: the form opens the user and answers.
  privileges_.privFlags = 1u << 22;
  gSent.clear();
  (void)doObjOpenBySpec(record(kObjUser, 5, "ann", bytes), kReqOpenBySpec);
  EXPECT_TRUE(gSent.empty());
  EXPECT_EQ(gUserCall.closeOp, kCloseOpOpenUser);
  EXPECT_EQ(gUserCall.dirID, 5);
  EXPECT_EQ(gUserCall.name, "ann");
  EXPECT_EQ(gUserCall.ref, 42);
  // Other object types: 1017.
  (void)doObjOpenBySpec(record(kObjConf, 5, "ann", bytes), kReqOpenBySpec);
  // gSent was not cleared after the successful open, which sent nothing, so the one entry is this
  // refusal.
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].Word(0), 1017);
  // Deletes: the user administration's answer in reply 65, the reference in its second word.
  for (const auto& [type, dirID, result] :
       {std::tuple{kObjUser, 77, 0}, {kObjUser, 78, 1003}, {kObjConf, 77, 1017}}) {
    // The last row names 77, which the fake would delete, and still answers 1017: the object type
    // decides the result there.
    gSent.clear();
    (void)doObjDelBySpec(record(uint16_t(type), dirID, "", bytes), kReqDelBySpec);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, kReqDelBySpec);
    EXPECT_EQ(gSent[0].Word(0), result);
    EXPECT_EQ(gSent[0].Word(2), 42);
  }
}

}  // namespace
