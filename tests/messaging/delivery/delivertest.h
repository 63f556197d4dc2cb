// The delivery tests' post office: two users' mailboxes and a conference on the store tests'
// post office, mail lists as documents named by their client IDs, messages with To, Cc and Bcc
// names, and readers of what the containers hold.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/delivery/deliver.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odstore.h"
#include "seams/messaging/messagingseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/names/stuffname.h"
#include "store/record/document.h"
#include "store/storepo.h"

namespace delivertest {

inline constexpr int32_t kOut = 0xD003;  // the folder of the sent messages and of the mail lists

struct Name {
  std::string shown;
  uint32_t cid;
  uint16_t flags;
  int32_t dirID;  // the recipient container (0: none)
};

inline std::vector<std::string> gScripts;
inline int32_t gLimit = -1;

class DeliverTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    ASSERT_EQ(InitMTA(100, 2000), 0);
    InstallMessaging();
    tMTAServices mta = MTAServices();
    mta.sessionRecipientLimit = [] { return gLimit; };
    SetMTAServices(mta);
    tDeliveryServices services;
    services.runBatchScript = [](tOCB*, const uint8_t* subject) {
      gScripts.emplace_back(reinterpret_cast<const char*>(subject + 1), subject[0]);
    };
    SetDeliveryServices(services);
    gScripts.clear();
    gLimit = -1;
    boxA_ = NewContainer("BoxA", kObjConf);
    boxB_ = NewContainer("BoxB", kObjConf);
    conf_ = NewContainer("Talk", kObjConf);
    MTALinksAdded = 0;
    // The directory that knows the senders' groups.
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    ASSERT_EQ(storepo::AddTestEntry(101, 1, "Alice", 1, boxA_), 0);
    ASSERT_EQ(storepo::AddTestEntry(102, 1, "Bob", 1, boxB_), 0);
  }
  void TearDown() override {
    ODForgetForTests();
    MTAResetForTests();
    SetMTAServices({});
    SetDeliveryServices({});
    MessagingSetServices({});
    StorePOTest::TearDown();
  }
  int32_t NewContainer(const std::string& name, uint16_t type) {
    tOCB* ocb = Container(name, type);
    EXPECT_NE(ocb, nullptr);
    if (ocb == nullptr) return 0;
    const int32_t dirID = ocb->ofr->link.link.dirID;
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return dirID;
  }
  static tNameID Id(const Name& n) {
    tNameID id = storepo::NameRecord(n.shown, n.cid, n.flags);
    id.SetS16(44, int16_t(n.dirID != 0 ? 1 : 0));
    id.SetS32(46, n.dirID);
    return id;
  }
  Name A() const { return {"Alice", 101, 1, boxA_}; }
  Name B() const { return {"Bob", 102, 1, boxB_}; }
  Name Talk() const { return {"Talk", 103, 2, conf_}; }
  static Name Unknown() { return {"Nobody", 0, 0, 0}; }
  static Name List(uint32_t cid, const std::string& shown = "Team") {
    return {shown, cid, 12, kOut};
  }
  // The open document's body replaced by the text (in memory, the document marked changed).
  static void SetBody(tOCB* doc, const std::string& body) {
    ASSERT_EQ(GetIntoSM(doc), 0);
    tDocHeader* header = doc->ofr->Doc();
    ASSERT_EQ(smWrite(&doc->ofr->data, int32_t(DocOffset(*header, kPartBody, 0)),
                      int32_t(body.size()), 0, body.data()),
              0);
    header->SetU32(220, uint32_t(body.size()));
    doc->ofr->dirty |= 1;
  }
  // A stored document named `name` in the sent folder: From, To, Cc, Bcc, subject, body and
  // options. Answers its link.
  static tOLink Document(const std::string& name, const Name& from, const std::vector<Name>& to,
                         const std::vector<Name>& cc = {}, const std::vector<Name>& bcc = {},
                         const std::string& subject = "Hello", uint16_t options = 0) {
    tOLink link = Link(kOut, name, kObjMessage);
    tOCB* doc = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &doc, &index, 0, 0), 0);
    if (doc == nullptr) return link;
    tNameID sender = Id(from);
    EXPECT_EQ(StuffNameMsg(doc, kPartFrom, 0, sender.bytes, kNameInsert), 0);
    for (const auto& [part, names] : std::vector<std::pair<int32_t, std::vector<Name>>>{
             {kPartTo, to}, {kPartCc, cc}, {kPartBcc, bcc}}) {
      for (size_t i = 0; i < names.size(); ++i) {
        tNameID id = Id(names[i]);
        EXPECT_EQ(StuffNameMsg(doc, part, int32_t(i), id.bytes, kNameInsert), 0);
      }
    }
    tDocHeader* header = doc->ofr->Doc();
    uint8_t text[82] = {uint8_t(subject.size())};
    std::memcpy(text + 1, subject.data(), subject.size());
    header->SetSubject(text);
    header->SetU16(262, options);
    header->SetRefCount(0);  // a sent message has no link until it is delivered
    doc->ofr->dirty |= 1;
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
    return link;
  }
  static void Deliver(const tOLink& link, int32_t action = kMTASend) {
    ASSERT_EQ(SubmitToMTA(&link, 0, 3000000000u, 0, nullptr, action, 0, 1, 0, 0, 0, kMTANormalQ),
              0);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(MTAQSize, 0u);
  }
  struct Item {
    tDiskLink link;
  };
  // The links a container holds.
  static std::vector<tDiskLink> Links(int32_t dirID) {
    tOLink box = Link(dirID, "KRInfo", kObjConf);
    tOCB* ocb = nullptr;
    std::vector<tDiskLink> links;
    EXPECT_EQ(ObjOpen(&box, &ocb, 3, 0, 0), 0);
    if (ocb == nullptr) return links;
    for (int32_t i = 0; ReadNextItem(ocb, i) == 0; ++i) links.push_back(ocb->item.Link());
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return links;
  }
  static int Count(int32_t dirID, const tOLink& message) {
    int n = 0;
    for (const tDiskLink& link : Links(dirID)) n += link == message.link ? 1 : 0;
    return n;
  }
  // The reference count of the stored message; -1 when it is gone.
  static int RefCount(const tOLink& message) {
    tOLink link = message;
    tOCB* ocb = nullptr;
    if (ObjOpen(&link, &ocb, 3, 0, 0) != 0) return -1;
    const int count = ocb->ofr->Doc()->RefCount();
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return count;
  }
  struct Notice {
    std::string subject;
    std::string body;
    uint16_t options = 0;
    std::string from;
    uint16_t fromClass = 0;
  };
  // The notices in the container: every linked message other than `except`.
  static std::vector<Notice> Notices(int32_t dirID, const tOLink& except) {
    std::vector<Notice> notices;
    for (const tDiskLink& link : Links(dirID)) {
      if (link == except.link) continue;
      tOLink l;
      l.link = link;
      l.type = kObjMessage;
      tOCB* ocb = nullptr;
      EXPECT_EQ(ObjOpen(&l, &ocb, 3, 0, 0), 0);
      if (ocb == nullptr) continue;
      const tDocHeader* header = ocb->ofr->Doc();
      Notice n;
      n.subject = Text(header->Subject());
      std::string body(header->BodySize(), '\0');
      EXPECT_EQ(ReadDoc(ocb->ofr, ocb->objType, kPartBody, 0, int32_t(body.size()), body.data()),
                0);
      n.body = body;
      n.options = header->DocFlags();
      n.from = Text(header->From());
      n.fromClass = uint16_t(header->U16(10 + 50) & 0xFF);
      EXPECT_EQ(header->RefCount(), 1);
      EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
      notices.push_back(n);
    }
    return notices;
  }
  int32_t boxA_ = 0, boxB_ = 0, conf_ = 0;
};

}  // namespace delivertest
