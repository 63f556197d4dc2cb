// The request handlers' tests on a logged-in session (client build 7200, no privileges until a
// test gives them) whose objects' files are not open: the replies the handlers send are kept in
// gSent, and the session's objects are made by type and closed with the session at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"

namespace handlersession {

struct Sent {
  int16_t code;
  std::vector<uint8_t> record;
  int16_t Word(size_t at) const {
    int16_t value = 0;
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
  }
};
inline std::vector<Sent> gSent;

inline int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

// Makes the session a logged-in one of client build 7200 with the privileges, replying into
// gSent, and the current session.
inline void StartSession(tSessionRec* session, tPrivileges* privileges) {
  gSent.clear();
  EngineSetReplyProc(Capture);
  session->qvpLink = 1;
  session->state = kSessLoggedIn;
  session->clientBuild = 7200;
  session->privs = privileges;
  sgd = session;
}

// Closes every object of the session (open list and retrieval queue); replies go nowhere again.
inline void EndSession(tSessionRec* session) {
  while (session->openList != nullptr) (void)CloseOCB(session->openList, kCloseListOpen, 1, 1, 0);
  while (session->ocbQueue != nullptr) (void)CloseOCB(session->ocbQueue, kCloseListQueue, 1, 1, 0);
  EngineSetReplyProc(nullptr);
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, InitOFT(2));
    privileges_ = {};
    saved_ = sgd;
    StartSession(&session_, &privileges_);
  }
  void TearDown() override {
    EndSession(&session_);
    sgd = saved_;
  }

  // A new object of the session with the client id and type and every right, on no list yet.
  static tOCB* NewObject(int32_t clientID, int32_t type) {
    tOCB* ocb = NewOCB();
    EXPECT_NE(ocb, nullptr);
    if (ocb == nullptr) return nullptr;
    ocb->clientObjID = clientID;
    ocb->objType = type;
    ocb->access = 0xFFFFFFFFu;
    return ocb;
  }

  tSessionRec session_;
  tPrivileges privileges_{};
  tSessionRec* saved_ = nullptr;
};

}  // namespace handlersession
