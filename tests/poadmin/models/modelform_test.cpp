// A model folder closed by the administrator: the first member gets the model at once, the
// others one a retrieval pass behind a progress form (work form 121) that the client is sent
// unasked under the group's name; each step shows the member and the percentage, the last
// "Completed." at 100, the form's data then ends and it leaves the retrieval queue for the open
// list. A progress form closed before the end ends its run.
#include "poadmin/models/modelform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "modeltest.h"
#include "postoffice/server/sysprofile.h"
#include "seams/server/engineseam.h"
#include "store/memform/formopen.h"
#include "store/retrieve/objdata.h"

namespace {

struct SentReply {
  int16_t code;
  std::vector<uint8_t> bytes;
};
std::vector<SentReply>* gModelFormSent = nullptr;

int KeepReply(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gModelFormSent->push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

class ModelFormTest : public modeltest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    InstallObjectDataSend();
    gModelFormSent = &sent_;
    EngineSetReplyProc(KeepReply);
    session_.qvpLink = 1;
    session_.nextServerObjID = 40;
    sgd = &session_;
    CtoPstrcpy(SysProfile.adminName, "admin");
    FillModel();
    Entry("Ann", 1, 501, modeltest::kStaff, &annDesk_);
    Entry("Bob", 1, 502, modeltest::kStaff, &bobDesk_);
    Entry("Cy", 1, 503, modeltest::kStaff, &cyDesk_);
    SysProfile.regularUsers = 3;
    SysProfile.remoteUsers = 0;
  }
  void TearDown() override {
    for (tOCB* list : {session_.ocbQueue, session_.openList})
      EXPECT_EQ(list, nullptr) << "an object was left in the session's lists";
    sgd = nullptr;
    EngineSetReplyProc(nullptr);
    gModelFormSent = nullptr;
    ModelTest::TearDown();
  }
  // Opens the model folder as the close path sees it and closes it.
  void CloseModelFolder() {
    tOCB* model = Open(model_);
    ASSERT_NE(model, nullptr);
    model->mode = kModelFolderMode;
    Close(model);
  }
  // The progress form the close opened: its OCB, from the unasked open reply.
  tOCB* ProgressForm() {
    for (const SentReply& reply : sent_) {
      if (reply.code != kReplyUnsolicitedOpen) continue;
      EXPECT_EQ(ZQGetLE16(reply.bytes.data() + 10), kApplyModelForm);
      const int16_t id = int16_t(ZQGetLE16(reply.bytes.data() + 4));
      for (tOCB* ocb = session_.ocbQueue; ocb != nullptr; ocb = ocb->next)
        if (ocb->clientObjID == id) return ocb;
    }
    return nullptr;
  }
  // The texts (field 1000) and percentages (field 1001) sent for the object, and whether its
  // data ended.
  void Shown(int16_t id, std::vector<std::string>* texts, std::vector<int>* percents,
             bool* ended) const {
    *ended = false;
    for (const SentReply& reply : sent_) {
      if (reply.code != kReplyObjData || int16_t(ZQGetLE16(reply.bytes.data())) != id) continue;
      const uint16_t part = ZQGetLE16(reply.bytes.data() + 2);
      const uint8_t* data = reply.bytes.data() + 10;
      if (part == kProgressTextField) texts->emplace_back(reinterpret_cast<const char*>(data + 3), data[2]);
      if (part == kProgressPercentField) percents->push_back(int16_t(ZQGetBE16(data + 2)));
      if (part == kDTEOF) *ended = true;
    }
  }
  tSessionRec session_;
  std::vector<SentReply> sent_;
  tOLink annDesk_, bobDesk_, cyDesk_;
};

TEST_F(ModelFormTest, TheRunGoesOnBehindAProgressFormUntilCompleted) {
  CloseModelFolder();
  tOCB* form = ProgressForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(form->name + 1), form->name[0]), "Staff");
  // The first member's model came with the close, the others wait for the steps.
  int steps = 0;
  while (session_.ocbQueue == form) {
    ASSERT_TRUE(ApplyModelFormStep(form));
    ASSERT_LT(++steps, 20) << "the run does not end";
  }
  EXPECT_EQ(session_.openList, form);
  EXPECT_EQ(LinkItems(annDesk_), 1);
  EXPECT_EQ(LinkItems(bobDesk_), 1);
  EXPECT_EQ(LinkItems(cyDesk_), 1);
  std::vector<std::string> texts;
  std::vector<int> percents;
  bool ended = false;
  Shown(int16_t(form->clientObjID), &texts, &percents, &ended);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Completed.");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(ended);
  // Not a progress form any more: another work form's step is asked for.
  EXPECT_FALSE(ApplyModelFormStep(form));
  EXPECT_EQ(CloseObj(form, kCloseListOpen), 0);
}

TEST_F(ModelFormTest, AProgressFormClosedEarlyEndsItsRun) {
  void (*const saved)(tOCB*) = gWorkFormCloseProc;
  gWorkFormCloseProc = EndApplyModelForm;
  CloseModelFolder();
  tOCB* form = ProgressForm();
  if (form != nullptr) EXPECT_EQ(CloseObj(form, kCloseListQueue), 0);
  gWorkFormCloseProc = saved;
  ASSERT_NE(form, nullptr);
  // At most the first directory entry's member had it: the run went no further.
  EXPECT_LE(LinkItems(annDesk_) + LinkItems(bobDesk_) + LinkItems(cyDesk_), 1);
}

// Closed outside a session the run goes to its end at once.
TEST_F(ModelFormTest, WithoutASessionTheRunEndsAtOnce) {
  sgd = nullptr;
  CloseModelFolder();
  sgd = &session_;
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(LinkItems(annDesk_) + LinkItems(bobDesk_) + LinkItems(cyDesk_), 3);
}

// A folder that is no model applies nothing and opens no form.
TEST_F(ModelFormTest, AnOrdinaryFolderOpensNoForm) {
  tOCB* model = Open(model_);
  ASSERT_NE(model, nullptr);
  Close(model);
  EXPECT_EQ(ProgressForm(), nullptr);
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
