// Sending (request 26) on the store's test post office with the mail transfer agent's queues as
// the recording agent (nothing delivers, so every record submitted stays to be read): a send
// carries the message's link, its icon value, the copy count, the writer's directory ID and the
// queue of its priority, and with [Debug] SubmitMTA at 3 is submitted three times; flag bit 4
// marks the message sent without submitting; an unsend is submitted once, and when another
// writer took the message meanwhile the unsend answers 1084.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "messaging/mta/mtaqueue.h"
#include "protocol/qvprecord.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/requests/handlersession.h"
#include "server/requests/send.h"
#include "server/session/engine.h"
#include "store/access/singlewriter.h"
#include "store/item/itemrecs.h"
#include "store/storepo.h"

namespace {

using handlersession::gSent;

constexpr int32_t kWriter = 101;
constexpr int16_t kIcon = 23010;
constexpr int16_t kBoxID = 10;
constexpr uint32_t kPrivUnsend = 0x100;

// Every record queued, in queue order.
std::vector<tMTARec> Queued() {
  std::vector<tMTARec> records;
  for (int32_t q = 0; q < kMTAQueues; ++q)
    for (const tMTARec* r = MTAQ[q].head; r != nullptr; r = r->next) records.push_back(*r);
  for (const tMTARec* r = MTADelayedQ.head; r != nullptr; r = r->next) records.push_back(*r);
  return records;
}

class SendSubmit : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    ASSERT_EQ(InitMTA(100, 2000), 0);
    session_.clientID = kWriter;
    privileges_.privFlags = kPrivUnsend;
    handlersession::StartSession(&session_, &privileges_);
    savedSubmits_ = SPMemDebugVars.SubmitMTA;
    box_ = Container("Box", kObjFolder);
    ASSERT_NE(box_, nullptr);
    box_->clientObjID = kBoxID;
    LinkOpen(box_);
  }
  void TearDown() override {
    handlersession::EndSession(&session_);
    SPMemDebugVars.SubmitMTA = savedSubmits_;
    MTAResetForTests();
    sgd = nullptr;
    StorePOTest::TearDown();
  }

  // A new message in the box as the writer composed and addressed it: its index.
  int32_t Composed(const char* name) {
    const int32_t index = int32_t(box_->ofr->Dir()->DocCount() + box_->ofr->Dir()->FolderCount());
    // Made by the server itself (no session), then marked as the writer's.
    sgd = nullptr;
    EXPECT_EQ(0, storepo::CreateMessage(box_, name));
    sgd = &session_;
    tItemRec item;
    EXPECT_EQ(0, ReadItem(*box_->ofr, uint32_t(index), &item));
    item.SetFlags(uint16_t((item.Flags() & ~kItemSent) | kItemComposed | kItemAddressed));
    item.SetIconID(kIcon);
    item.SetU32(146, kWriter);
    EXPECT_EQ(0, WriteItem(*box_->ofr, uint32_t(index), &item));
    return index;
  }
  tItemRec Item(int32_t index) {
    tItemRec item;
    EXPECT_EQ(0, ReadItem(*box_->ofr, uint32_t(index), &item));
    return item;
  }
  // Request 26 on the box's item: the reply's result.
  int16_t Send(int32_t index, uint16_t flags) {
    tReqData request = {};
    request.SetS16(0, kBoxID);
    request.SetS16(2, int16_t(index));
    request.SetU16(4, flags);
    gSent.clear();
    EXPECT_EQ(0, doSend(request.bytes, kReqSend));
    EXPECT_FALSE(gSent.empty());
    if (gSent.empty()) return -1;
    EXPECT_EQ(kReqSend, gSent[0].code);
    return gSent[0].Word(0);
  }

  tSessionRec session_;
  tPrivileges privileges_{};
  int32_t savedSubmits_ = 1;
  tOCB* box_ = nullptr;
};

TEST_F(SendSubmit, ASendCarriesTheMessageAndIsRepeatedSubmitMTATimes) {
  SPMemDebugVars.SubmitMTA = 3;
  const int32_t index = Composed("Hello");
  const tItemRec before = Item(index);
  ASSERT_EQ(0, Send(index, 0));
  const std::vector<tMTARec> records = Queued();
  ASSERT_EQ(3u, records.size());
  for (const tMTARec& r : records) {
    EXPECT_EQ(kMTASend, r.action);
    EXPECT_EQ(before.Link().dirID, r.link.link.dirID);
    EXPECT_EQ(0, std::memcmp(before.Link().name, r.link.link.name, before.Link().name[0] + 1u));
    EXPECT_EQ(kIcon, r.icon);
    EXPECT_EQ(1u, r.itemValue);  // the copy count: the session may not send several
    EXPECT_EQ(kWriter, r.submitterCID);
    EXPECT_EQ(MTAPriorityToQ((before.DocFlags() >> 5) & 7), r.queue);
    EXPECT_EQ(0u, r.releaseTime);
  }
  EXPECT_NE(0, Item(index).Flags() & kItemSent);
  // Sent once, it is not sent again.
  EXPECT_EQ(kSendAlreadySent, Send(index, 0));
  EXPECT_EQ(3u, Queued().size());
}

TEST_F(SendSubmit, BitFourMarksSentWithoutSubmitting) {
  SPMemDebugVars.SubmitMTA = 3;
  const int32_t index = Composed("Quiet");
  ASSERT_EQ(0, Send(index, kSendNoSubmit));
  EXPECT_TRUE(Queued().empty());
  EXPECT_NE(0, Item(index).Flags() & kItemSent);
  // The listing entry follows the reply.
  EXPECT_EQ(2u, gSent.size());
}

TEST_F(SendSubmit, AnUnsendIsSubmittedOnceAndMeetsASecondWriter) {
  SPMemDebugVars.SubmitMTA = 3;
  const int32_t index = Composed("Back");
  // The message is open for writing in the session, holding the single-writer slot.
  tOLink link;
  link.link = Item(index).Link();
  link.type = kObjMessage;
  tOCB* mine = nullptr;
  ASSERT_EQ(0, ObjOpen(&link, &mine, fsReadWrite, 0, 0));
  mine->clientObjID = 11;
  mine->access = kOpenAccessWord;
  int error = 0;
  CheckSingleWriter(mine, &error);
  ASSERT_EQ(0, error);
  LinkOpen(mine);
  ASSERT_EQ(0, Send(index, 0));
  EXPECT_EQ(3u, Queued().size());
  EXPECT_EQ(0u, mine->access & 0x60);  // read-only once sent
  // Someone else takes the slot the send gave up.
  tOCB* other = nullptr;
  ASSERT_EQ(0, ObjOpen(&link, &other, fsReadWrite, 0, 0));
  other->access = kOpenAccessWord;
  CheckSingleWriter(other, &error);
  ASSERT_EQ(0, error);
  MTAResetForTests();
  ASSERT_EQ(0, InitMTA(100, 2000));
  EXPECT_EQ(kSendInUse, Send(index, kSendUnsend));
  const std::vector<tMTARec> records = Queued();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kMTAUnsend, records[0].action);
  EXPECT_EQ(kWriter, records[0].submitterCID);
  EXPECT_EQ(0, Item(index).Flags() & kItemSent);
  ReleaseSingleWriter(other);
  EXPECT_EQ(0, CloseObj(other, kCloseListNone));
}

}  // namespace
