// Archive forms with their transfer estimate, the removal of item soft data from a document and
// the close of everything a session holds.
#include "store/sessobj/sessobj.h"

#include <gtest/gtest.h>

#include "seams/server/engineseam.h"
#include "store/docs/attach.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "storepo.h"

namespace {

// The first test calls the estimate directly; the others share a fixture that makes a folder with
// one message in a fresh store. They reach that message by its link, to strip its soft data, to
// wrap it in an archive form or to open it for a session. The folder stays open through each test.
TEST(ArchiveEstimate, SecondsOverTheLink) {
  struct Case {
    int64_t kb;
    int32_t rate;
    // Expected result: -1 without a rate, 0 below 60 seconds, otherwise the time plus 60. At rate
    // 1024 one kb takes a second, so 59 gives 0 and 60 gives 60 + 60 = 120.
    int16_t seconds;
  } cases[] = {
      {10, 0, -1},       // the link reports no rate
      {10, 1024, 0},     // 10 seconds: below a minute
      {100, 1024, 160},  // 100 seconds and a minute
      {59, 1024, 0},
      {60, 1024, 120},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveEstimate(c.kb, c.rate), c.seconds) << c.kb;
}

class SessObjTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    tOLink link = Link(0xD003, "Box", kObjFolder);
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &folder_, &index, 0, 0), 0);
    ASSERT_EQ(storepo::CreateMessage(folder_, "Letter"), 0);
    ASSERT_EQ(ReadItem(*folder_->ofr, 0, &item_), 0);
    MakeOLink(item_.Link(), item_.ObjType(), &message_);
  }
  // The folder is closed before the base class runs, because that expects every slot of the
  // open-file table to be empty. It is null when SetUp failed early. Resetting the services keeps
  // one test's link rate out of the next.
  void TearDown() override {
    if (folder_ != nullptr) {
      EXPECT_EQ(CloseObj(folder_, kCloseListNone), 0);
    }
    SetSessObjServices(tSessObjServices{});
    StorePOTest::TearDown();
  }
  tOCB* folder_ = nullptr;
  tItemRec item_;
  tOLink message_;
};

TEST_F(SessObjTest, ItemSoftDataIsRemovedAndTheRestKept) {
  // Without soft data nothing changes.
  ASSERT_EQ(DeleteIntServData(message_, nullptr), 0);
  // Give the message a body and soft data.
  ASSERT_EQ(storepo::ChangeObject(message_, [](tOCB* doc) {
    doc->access |= 0x20;
    int error = GetIntoSM(doc);
    if (error != 0) return error;
    tDocHeader* header = doc->ofr->Doc();
    const int64_t isd = DocOffset(*header, kPartISD, 0);
    error = smWrite(&doc->ofr->data, int32_t(isd), 5, 0, "SOFT!");
    if (error != 0) return error;
    // The header's size must agree with the five bytes just put into the data; ISDSize() reads
    // this value back below.
    header->SetU32(306, 5);
    doc->ofr->dirty |= 1;
    return 0;
  }), 0);
  tOCB* doc = nullptr;
  tOLink link = message_;
  ASSERT_EQ(ObjOpen(&link, &doc, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(doc->ofr->Doc()->ISDSize(), 5u);
  // Taken with the soft data still present, so a later size exactly 5 smaller shows that no other
  // part was cut.
  const int64_t before = DocVarSize(*doc->ofr->Doc());
  ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  ASSERT_EQ(DeleteIntServData(message_, nullptr), 0);
  FlushVolumes();
  // ObjOpen gets the link by pointer, so each open starts from a fresh copy.
  link = message_;
  ASSERT_EQ(ObjOpen(&link, &doc, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(doc->ofr->Doc()->ISDSize(), 0u);
  EXPECT_EQ(DocVarSize(*doc->ofr->Doc()), before - 5);
  ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
}

TEST_F(SessObjTest, ArchiveFormCarriesTheEstimateAndTheItem) {
  tSessObjServices services;
  services.linkRate = [] { return int32_t(1024); };
  SetSessObjServices(services);
  tItemRec item = item_;
  // Size 100 at link rate 1024 takes 100 seconds; with the added minute the form's field 1007 must
  // read 160.
  item.SetSize(100);
  tOLink link = message_;
  tOCB* form = nullptr;
  ASSERT_EQ(CreateArchiveForm(&link, item, &form, kObjMessage), 0);
  ASSERT_NE(form, nullptr);
  // The call has replaced the message's link with the form's own.
  EXPECT_EQ(link, form->ofr->link);
  EXPECT_EQ(FormGetNumber(form, 1007), 160);
  int32_t number = 0;
  tAttachFound found{};
  tItemRec attached;
  ASSERT_EQ(GetAttachFID(form, &number, nullptr, &found, &attached), 0);
  // The attached item still points at the message, but its type is kObjFile and it carries no
  // client data.
  EXPECT_EQ(attached.ObjType(), kObjFile);
  EXPECT_EQ(attached.Link(), item_.Link());
  EXPECT_EQ(attached.ClientLength(), 0u);
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
}

TEST_F(SessObjTest, CloseAllObjectsEmptiesBothLists) {
  tSessionRec session;
  session.memLimit = 1 << 30;
  // LinkOpen and LinkQ are given no session; they put the object on the lists of the one in sgd.
  sgd = &session;
  for (int i = 0; i < 2; ++i) {
    tOLink link = message_;
    tOCB* doc = nullptr;
    ASSERT_EQ(ObjOpen(&link, &doc, fsReadWrite, 0, 0), 0);
    if (i == 0) {
      LinkOpen(doc);
    } else {
      LinkQ(doc);
    }
  }
  // With sgd cleared, CloseAllObjects has only its argument to find the session by, and sgd must
  // be null again when it returns.
  sgd = nullptr;
  EXPECT_NE(session.openList, nullptr);
  EXPECT_NE(session.ocbQueue, nullptr);
  CloseAllObjects(&session);
  EXPECT_EQ(session.openList, nullptr);
  EXPECT_EQ(session.ocbQueue, nullptr);
  EXPECT_EQ(sgd, nullptr);
}

}  // namespace
