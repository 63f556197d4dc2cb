// Retrieval restarts (request 66) of a session's open objects, without their files: a restart is
// refused before anything of the object changes when it names a part the object's type and
// open mode do not stream, the history without the history right (as an open of the history
// checks it), or a negative start.
#include "server/retrieval/retrctl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/retrieval/retrstream.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"

namespace {

int16_t gResult = -1;
int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  if (code == kReqObjRetrieval) std::memcpy(&gResult, record, sizeof gResult);
  return 0;
}

constexpr uint32_t kHistoryRight = 0x10000;

class RetrievalRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(2), 0);
    EngineSetReplyProc(Capture);
    session_.qvpLink = 1;
    session_.state = kSessLoggedIn;
    session_.clientBuild = 7500;
    saved_ = sgd;
    sgd = &session_;
  }
  void TearDown() override {
    for (tOCB& object : objects_) {
      if (object.refCount == 0) continue;
      if (session_.ocbQueue != nullptr && IsQueued(&object)) UnlinkQ(&object);
      else UnlinkOpen(&object);
    }
    sgd = saved_;
    EngineSetReplyProc(nullptr);
    FreeOFT();
  }
  bool IsQueued(const tOCB* ocb) const {
    for (const tOCB* at = session_.ocbQueue; at != nullptr; at = at->next)
      if (at == ocb) return true;
    return false;
  }
  tOCB* Object(int i, int32_t type, uint32_t access) {
    tOCB& object = objects_[i];
    object.clientObjID = int16_t(10 + i);
    object.objType = type;
    object.refCount = 1;
    object.access = access;
    LinkOpen(&object);
    return &object;
  }
  // Request 66 (start) of the object at the part and start: the reply's result.
  int16_t Restart(const tOCB* ocb, int16_t part, int32_t start) {
    tReqData request{};
    request.SetS16(0, int16_t(ocb->clientObjID));
    request.SetS16(2, 1);
    request.SetS32(4, start);
    request.SetS16(8, part);
    gResult = -1;
    (void)doObjRetrieval(request.bytes, kReqObjRetrieval);
    return gResult;
  }

  tSessionRec session_;
  tSessionRec* saved_ = nullptr;
  tOCB objects_[5];
};

TEST_F(RetrievalRestart, OnlyThePartsTheObjectStreams) {
  tOCB* withRight = Object(0, kObjMessage, 0xFFFFFFFFu);
  tOCB* withoutRight = Object(1, kObjMessage, 0xFFFFFFFFu & ~kHistoryRight);
  tOCB* history = Object(2, kObjHistory, 0xFFFFFFFFu & ~kHistoryRight);
  tOCB* desktop = Object(3, kObjDeskTop, 0xFFFFFFFFu);
  tOCB* file = Object(4, kObjFile, 0xFFFFFFFFu);
  struct Case {
    const char* what;
    const tOCB* ocb;
    int16_t part;
    int32_t start;
    int16_t result;
  } const cases[] = {
      {"a message's history without the history right", withoutRight, 21, 0, 1030},
      {"a message's history with the right", withRight, 21, 2, 0},
      {"a message's recipients", withoutRight, 4, 0, 0},
      {"a message's Bcc names before the first", withoutRight, 14, -1, 1020},
      {"a message's recipients far before the first", withoutRight, 4, INT32_MIN + 3, 1020},
      {"an attachment before the first", withoutRight, 7, -40, 1020},
      {"a message's listing", withRight, 1, 0, 1017},
      {"a message's resource fork", withRight, 13, 0, 1017},
      {"a part no object has", withRight, 99, 0, 1017},
      {"the history object's entries", history, 21, 0, 0},
      {"the history object's recipients", history, 4, 0, 1017},
      {"a desktop's history", desktop, 21, 0, 1017},
      {"a desktop's recipients", desktop, 4, 0, 1017},
      {"a desktop's listing before its first entry", desktop, 1, -5, 1020},
      {"a desktop's listing", desktop, 1, 3, 0},
      {"a file's data fork", file, 12, 0, 0},
      {"a file's history", file, 21, 0, 1017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t part = c.ocb->curPart;
    const int32_t position = c.ocb->retrPos;
    EXPECT_EQ(c.result, Restart(c.ocb, c.part, c.start));
    if (c.result != 0) {
      // Nothing of the object changed.
      EXPECT_EQ(part, c.ocb->curPart);
      EXPECT_EQ(position, c.ocb->retrPos);
    }
  }
  // A restart at no part whose start would skip entries backwards.
  EXPECT_EQ(1020, Restart(desktop, 0, -1));
}

}  // namespace
