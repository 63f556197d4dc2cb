// The open reply of forms the server builds, and the timed refresh of a session's open objects.
#include "store/memform/formopen.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"
#include "store/retrieve/retrieval.h"

namespace {

// Each entry pairs the reply code with a copy of the whole record, so a test can still read its
// bytes after the call that sent it has returned.
std::vector<std::pair<int16_t, std::vector<uint8_t>>> gReplies;
int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gReplies.push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

class FormOpenTest : public ::testing::Test {
 protected:
  // Server numbers start at 40 here, so the first form a test opens gets 40 and the next 41.
  void SetUp() override {
    ASSERT_EQ(InitOFT(2), 0);
    gReplies.clear();
    session_.qvpLink = 1;
    session_.nextServerObjID = 40;
    sgd = &session_;
    EngineSetReplyProc(Capture);
  }
  // Both lists are drained while sgd still points at the session. Each loop ends only because
  // CloseObj takes the object off its list. The slots are checked before FreeOFT, so an object
  // left open shows up by its index.
  void TearDown() override {
    while (session_.ocbQueue != nullptr) (void)CloseObj(session_.ocbQueue, kCloseListQueue);
    while (session_.openList != nullptr) (void)CloseObj(session_.openList, kCloseListOpen);
    EngineSetReplyProc(nullptr);
    sgd = nullptr;
    for (uint32_t i = 0; i < NumOFR; ++i) EXPECT_EQ(OFT[i], nullptr) << i;
    FreeOFT();
  }
  tSessionRec session_;
};

TEST_F(FormOpenTest, UnsolicitedAndAskedForOpenReplies) {
  tOCB* form = nullptr;
  ASSERT_EQ(CreateMemoryForm(-9, &form), 0);
  form->access = 0x1234;
  ASSERT_EQ(BeginUnsolMemFormOpen(form), 0);
  ASSERT_EQ(gReplies.size(), 1u);
  // This reference points into gReplies, so it must not be used after the next open, whose
  // push_back may move the entries.
  const std::vector<uint8_t>& r = gReplies[0].second;
  EXPECT_EQ(gReplies[0].first, 60);
  EXPECT_EQ(r[2], 12);
  EXPECT_EQ(ZQGetLE16(r.data() + 4), 40);
  // No request asked for this form, so offset 6 holds 0; the asked-for open below carries its 77
  // there.
  EXPECT_EQ(ZQGetLE16(r.data() + 6), 0);
  // -9 is stored as the 16 bits 0xFFF7 and needs the signed cast to compare equal.
  EXPECT_EQ(int16_t(ZQGetLE16(r.data() + 10)), -9);
  EXPECT_EQ(ZQGetLE32(r.data() + 12), 0u);
  EXPECT_EQ(ZQGetLE32(r.data() + 30), 0x1234u);
  for (int i = 36; i < kReplyRecordSize; ++i) ASSERT_EQ(r[i], 0) << i;
  EXPECT_EQ(session_.ocbQueue, form);
  EXPECT_EQ(form->clientObjID, 40);

  tOCB* second = nullptr;
  ASSERT_EQ(CreateMemoryForm(5, &second), 0);
  ASSERT_EQ(BeginMemoryFormOpen(second, 77), 0);
  EXPECT_EQ(gReplies[1].first, 7);
  EXPECT_EQ(ZQGetLE16(gReplies[1].second.data() + 4), 41);
  EXPECT_EQ(ZQGetLE16(gReplies[1].second.data() + 6), 77);
  tOCB* third = nullptr;
  ASSERT_EQ(CreateMemoryForm(6, &third), 0);
  ASSERT_EQ(BeginUnsolMemDocOpen(third), 0);
  EXPECT_EQ(gReplies[2].first, 60);
  EXPECT_EQ(gReplies[2].second[2], 22);
}

TEST_F(FormOpenTest, TimedObjectsAreSentAgainWhenTheirTimerRunsOut) {
  tOCB* list = nullptr;
  ASSERT_EQ(CreateWorkForm(3, &list), 0);
  list->objType = kObjDirList;
  list->clientObjID = 12;
  list->retrSent = 5;
  // The listing is filled first so that the length of 0 checked later proves it was emptied.
  ASSERT_EQ(smOpen(0, 1024, &list->listing, 1), 0);
  const uint8_t name[130] = {3, 'A', 'n', 'n'};
  ASSERT_EQ(smWrite(&list->listing, 0, int32_t(sizeof name), 0, name), 0);
  LinkOpen(list);
  SetTimedUpdate(list, 100);
  EXPECT_EQ(session_.timedOCBs, 1);
  const uint32_t start = list->timerStart;
  // With an interval of 100, 99 elapsed ticks leave the list open and exactly 100 move it to the
  // queue.
  TimedOCBs(start + 99);
  EXPECT_EQ(session_.openList, list) << "not yet";
  TimedOCBs(start + 100);
  EXPECT_EQ(session_.openList, nullptr);
  EXPECT_EQ(session_.ocbQueue, list);
  EXPECT_EQ(list->clientObjID, 12) << "sent again under its own number";
  EXPECT_EQ(list->retrSent, 0);
  EXPECT_EQ(list->timerInterval, 0u);
  // Its names are listed again into the emptied name buffer.
  EXPECT_TRUE(smIsOpen(&list->listing));
  EXPECT_EQ(list->listing.length, 0);
  TimedOCBs(start + 1000);
  EXPECT_EQ(session_.timedOCBs, 0);
  // The refresh left the list on ocbQueue, so it is unlinked before it is freed; otherwise
  // TearDown would close a freed object.
  UnlinkQ(list);
  FreeOCB(list);
}

}  // namespace
