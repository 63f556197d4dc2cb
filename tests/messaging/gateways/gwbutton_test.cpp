// The gateway configuration form's buttons on a document read into the table: a run now and a
// full synchronisation are asked for and the form is marked changed (its close stores it and
// the update acts); the schedule goes to the client as a new in-memory document (an unasked
// open, reply 60, of a type-22 object) titled with the gateway's name, whose text is the week's
// listing of the document's schedules; a form whose gateway is unknown answers 1082.
#include "gwdoctest.h"

#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "messaging/gateways/gwform.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"
#include "store/sessobj/sessobj.h"
#include "store/object/objclose.h"

namespace {

using namespace gwdoctest;

struct Sent {
  int16_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

class GatewayButtons : public GatewayDocuments {
 protected:
  void SetUp() override {
    GatewayDocuments::SetUp();
    gSent.clear();
    EngineSetReplyProc(Capture);
    session_.sessNum = 1;
    session_.qvpLink = 9;
    session_.state = 6;
  }
  void TearDown() override {
    sgd = &session_;
    CloseAllObjects(&session_);
    sgd = nullptr;
    EngineSetReplyProc(nullptr);
    GatewayDocuments::TearDown();
  }
  // Opens the document of the name in the "Gateways" folder under its folder (as a client's open
  // of an item does): the form and its folder.
  tOCB* OpenForm(const std::string& name, tOCB** folder) {
    tOLink link = gateways_;
    EXPECT_EQ(ObjOpen(&link, folder, fsReadWrite, 0, 0), 0);
    int32_t count = 0;
    EXPECT_EQ(ItemCount((*folder)->ofr, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      EXPECT_EQ(ReadItem(*(*folder)->ofr, uint32_t(i), &item), 0);
      if (std::string(reinterpret_cast<const char*>(item.Name() + 1), item.Name()[0]) != name)
        continue;
      tOLink at;
      at.link = item.Link();
      at.type = item.ObjType();
      tOCB* form = nullptr;
      EXPECT_EQ(ObjOpen(&at, &form, fsReadWrite, 0, 0), 0);
      LinkOCB(form, *folder);
      form->itemIndex = i;
      return form;
    }
    return nullptr;
  }
  tSessionRec session_;
};

TEST_F(GatewayButtons, RunSyncAndScheduleButtons) {
  ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeer")), 0, 0), 0);
  (void)Document("Stray", Form("gwstray"));
  tGatewayRec* r = FindGWR(PStr("Peer").b);
  ASSERT_NE(r, nullptr);
  // The administrator's session presses the buttons.
  sgd = &session_;
  tOCB* folder = nullptr;
  tOCB* form = OpenForm("Peer", &folder);
  ASSERT_NE(form, nullptr);
  tOLink link;
  int32_t answered = 0;
  EXPECT_EQ(GWButton(form, 1, 0, &link, &answered), 1068);
  EXPECT_EQ(r->requests & kGWReqConnectAfterUpdate, kGWReqConnectAfterUpdate);
  EXPECT_EQ(form->ofr->dirty & 1, 1);
  EXPECT_EQ(GWButton(form, 3, 0, &link, &answered), 1068);
  EXPECT_EQ(r->requests & kGWReqFullSync, kGWReqFullSync);
  EXPECT_EQ(answered, 0);

  gSent.clear();
  EXPECT_EQ(GWButton(form, 4, 0, &link, &answered), 1068);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, 60);
  EXPECT_EQ(gSent[0].record[2], 22);
  // The listing document is the session's, queued for retrieval: its title and its text.
  tOCB* listing = session_.ocbQueue;
  ASSERT_NE(listing, nullptr);
  const tDocHeader& h = *listing->ofr->Doc();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Subject() + 1), h.Subject()[0]), "Peer");
  const int64_t size = DocPartLength(h, kPartBody);
  std::string text(size_t(size), '\0');
  ASSERT_EQ(ReadDoc(listing->ofr, listing->objType, kPartBody, 0, int32_t(size),
                    reinterpret_cast<uint8_t*>(text.data())),
            0);
  EXPECT_EQ(text, ShowGWSchedule(r->schedules, r->config.periodicCount,
                                 r->config.periodicUnit, gNow));
  // Every day 08:00-12:00, four runs: a day's first run and three more, seven days.
  size_t lines = 0;
  for (char c : text) lines += c == '\r' ? 1 : 0;
  EXPECT_GE(lines, 7u * 4u - 4u) << text;
  EXPECT_EQ(printcapture::gPrinted.find("T0p5ecr"), std::string::npos);

  tOCB* strayFolder = nullptr;
  tOCB* stray = OpenForm("Stray", &strayFolder);
  ASSERT_NE(stray, nullptr);
  // The stray document was never read into the table.
  EXPECT_EQ(GWButton(stray, 1, 0, &link, &answered), 1082);
  EXPECT_EQ(CloseObj(stray, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(strayFolder, kCloseListNone), 0);
  form->ofr->dirty = 0;
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  EXPECT_EQ(CloseObj(folder, kCloseListNone), 0);
}

}  // namespace
