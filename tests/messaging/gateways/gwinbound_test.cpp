// The inbound builder on the store tests' post office: an item's parts as the gateway client
// hands them become a message that the delivery pass puts into the local recipient's mailbox,
// with its subject, body (whole, from pieces), attachment forks and history byte for byte, and a
// sender that stays the peer's (a name of this site coming back never becomes the local entry).
// Refusals write nothing: an item ended incomplete, no deliverable recipient, a loop through this
// gateway or this site, this site's own ID, untrusted name classes; the files of the post office
// are the same before and after. A peer with this post office's site ID is refused at login.
#include "gateways/gwinboundtest.h"

#include <map>
#include <utility>

#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/multisite.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"

namespace {

using namespace gwinboundtest;

// A whole item: delivered to Alice's mailbox with its subject, body (three pieces), history plus
// this gateway's hop, and its attachment's two forks byte for byte; the sender is a route name of
// the peer's site with the peer's address as its extended name.
TEST_F(GatewayInbound, AnItemBecomesADeliveredMessage) {
  ASSERT_EQ(Build(FullItem()), 0);
  DeliverMail(kMTAHintAll);
  const std::vector<tDiskLink> links = Links(boxA_);
  ASSERT_EQ(links.size(), 1u);
  ExpectWhole(links[0]);
}

// What the items taken in wrote is flushed in two steps: the start answers at once, a second
// start before the first one's end is refused (nothing started), the end answers how it went
// (outside the tasks the flush was made at once), and an end with none started answers 0. A flush
// not ended when the session ends is let go with it.
TEST_F(GatewayInbound, TheTakenItemsAreFlushedInTwoSteps) {
  ASSERT_EQ(Build(FullItem()), 0);
  EXPECT_EQ(GWStartFlushTaken(session_), 0);
  EXPECT_EQ(GWStartFlushTaken(session_), kGWFlushBusy);
  EXPECT_EQ(GWFlushEnded(session_, false), 0);
  EXPECT_EQ(GWFlushEnded(session_, true), 0) << "none started";
  ASSERT_EQ(Build(FullItem()), 0);
  EXPECT_EQ(GWStartFlushTaken(session_), 0);
  Reconnect();
  EXPECT_EQ(GWFlushTaken(session_), 0);
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(Links(boxA_).size(), 2u);
}

// Whatever is refused writes nothing and says whether the item may be confirmed on the peer.
TEST_F(GatewayInbound, RefusalsWriteNothing) {
  const uint32_t own = StoreSiteID();
  struct Case {
    const char* what;
    std::vector<Record> parts;
    int result;
    int answer;
  };
  auto with = [this](std::vector<Record> extra, const std::string& to = "Alice",
                     uint16_t flags = 0x4001) {
    std::vector<Record> parts = Head(to, flags);
    parts.insert(parts.end(), extra.begin(), extra.end());
    parts.push_back(Piece(6, "body", true));
    return parts;
  };
  const Case cases[] = {
      {"ended incomplete", with({}), 3006, 3006},
      {"ended malformed", with({}), 1007, 1007},
      {"unknown recipient", with({}, "Nobody"), 0, 2008},
      {"a client-id name", with({}, "Alice", 0x4015), 0, 2008},
      {"a system name", with({}, "Alice", 0x4009), 0, 2008},
      {"not for delivery here", with({}, "Alice", 0x0001), 0, 0},
      {"loop through this gateway", with({History(8, "homegw")}), 0, 0},
      {"this site's own ID", with({FileInfo(own)}), 0, 0},
      {"a style part past its size field (after the message was made)", with([] {
         std::vector<Record> pieces;
         for (int i = 0; i < 70; ++i) pieces.push_back(Piece(32, std::string(1000, 's'), i == 69));
         return pieces;
       }()), 0, 2014},
      {"a body size past what arrived", with({Piece(6, "abc", true), [] {
         Record r = Part(45);
         ZQPutLE16(r.data() + 8, 6);
         ZQPutLE32(r.data() + 10, 100);
         return r;
       }()}), 0, 1020},
      {"a lying body count", with({[] {
         Record r = Part(6);
         ZQPutLE16(r.data() + 8, 0x7FFF);
         return r;
       }()}), 0, 1007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = Files();
    EXPECT_EQ(Build(c.parts, c.result), c.answer);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(Links(boxA_).empty());
  }
}

// A sender naming a local user of this site stays the peer's: the stored From is the route name,
// never Alice's identity.
TEST_F(GatewayInbound, ASenderOfThisSiteIsNeverTheLocalEntry) {
  std::vector<Record> parts = Head("Bob");
  const std::string site(reinterpret_cast<const char*>(SysProfile.siteName + 1),
                         SysProfile.siteName[0]);
  parts[1] = Name(8, "Alice," + site, 0x8001);
  parts.push_back(Piece(6, "hi", true));
  ASSERT_EQ(Build(parts), 0);
  DeliverMail(kMTAHintAll);
  const std::vector<tDiskLink> links = Links(boxB_);
  ASSERT_EQ(links.size(), 1u);
  tOCB* doc = OpenMessage(links[0]);
  ASSERT_NE(doc, nullptr);
  const tDocHeader* header = doc->ofr->Doc();
  EXPECT_NE(Text(header->From()), "Alice");
  EXPECT_EQ(header->U32(10 + 40), 0u);  // no client ID
  EXPECT_EQ(header->U16(10 + 50) & 0xFF, 10);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

// Non-delivery notices: refused recipients go back to the peer's sender through the gateway's
// account (its mailbox holds the notice, addressed to the sender's site with the sender's address
// as the extended name); an item of this site's own ID and a system sender's notice go to the
// administrator; an item that asks for no notices gets none. The item is taken in each time.
TEST_F(GatewayInbound, NoticesOfWhatCouldNotBeDelivered) {
  const int32_t gwBox = NewContainer("GWBox", kObjConf);
  config_.account = Id({"HomeGW", 104, 1, gwBox});
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  const uint32_t savedAdmin = SysProfile.adminCID;
  SysProfile.adminCID = 102;  // Bob
  const std::string notFound =
      "The name was not found at the remote site. Check that the name has been entered "
      "correctly.";
  struct Case {
    const char* what;
    std::vector<Record> parts;
    int32_t noticeBox;             // where the notice lands (0: nowhere)
    std::vector<std::string> has;  // texts of its body
    std::vector<std::string> hasNot;
    size_t delivered;              // messages in Alice's mailbox
  };
  // Each case's item has its own subject: "<n>".
  int n = 0;
  auto item = [this, &n](const std::vector<std::string>& to, std::vector<Record> extra = {},
                         uint16_t senderFlags = 0x8001) {
    std::vector<Record> parts = Head(to[0]);
    PutP(parts[0].data() + 8, std::to_string(n++));
    parts[1] = Name(8, "Ann,PeerSite", senderFlags);
    for (size_t i = 1; i < to.size(); ++i) parts.push_back(Name(4, to[i], 0x4001));
    parts.insert(parts.end(), extra.begin(), extra.end());
    parts.push_back(Piece(6, "body", true));
    return parts;
  };
  const Case cases[] = {
      {"an unknown recipient", item({"Nobody"}), gwBox, {"Nobody", notFound}, {}, 0},
      {"one of two unknown", item({"Alice", "Nobody"}), gwBox, {"Nobody"}, {"Alice"}, 1},
      {"no notices wanted", item({"Nobody"}, {Envelope(kOptNoNDN)}), 0, {}, {}, 0},
      {"a system sender", item({"Nobody"}, {}, 0x0009), boxB_,
       {"Nobody", "[Note: NDN routed to administrator]"}, {}, 0},
      {"this site's own ID", item({"Alice"}, {FileInfo(StoreSiteID()), History(8, "FarAway")}),
       boxB_, {"Message received with same SiteID", "Alice", "Route taken by message:",
               "FarAway", "HomeGW"}, {}, 0},
  };
  size_t delivered = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Build(c.parts), 0);
    DeliverMail(kMTAHintAll);
    delivered += c.delivered;
    EXPECT_EQ(Links(boxA_).size(), delivered);
    for (int32_t box : {gwBox, boxB_}) {
      std::vector<Notice> notices;
      for (const Notice& notice : Notices(box, tOLink{})) {
        if (notice.subject == "NDN: " + std::to_string(i)) notices.push_back(notice);
      }
      if (box != c.noticeBox) {
        EXPECT_TRUE(notices.empty()) << box;
        continue;
      }
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].fromClass, kNameClassSystem);
      for (const std::string& text : c.has) {
        EXPECT_NE(notices[0].body.find(text), std::string::npos) << text;
      }
      for (const std::string& text : c.hasNot) {
        EXPECT_EQ(notices[0].body.find(text), std::string::npos) << text;
      }
    }
  }
  SysProfile.adminCID = savedAdmin;
  // A posting to a conference here: its refused names are answered only when the multi-site
  // set-up sends notices for postings from other sites to conferences.
  const int32_t talk = conf_;
  ASSERT_EQ(storepo::AddTestEntry(103, 2, "Talk", 1, talk), 0);
  for (int16_t wanted : {0, 1}) {
    SCOPED_TRACE(wanted);
    MultiSiteSetup.offSiteConfNDNs = wanted;
    const std::string subject = "conf" + std::to_string(wanted);
    std::vector<Record> parts = Head("Talk", 0x4002);
    PutP(parts[0].data() + 8, subject);
    parts[1] = Name(8, "Ann,PeerSite", 0x8001);
    parts.push_back(Name(4, "Nobody", 0x4001));
    parts.push_back(Piece(6, "body", true));
    ASSERT_EQ(Build(parts), 0);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(Links(talk).size(), size_t(wanted + 1));
    size_t notices = 0;
    for (const Notice& notice : Notices(gwBox, tOLink{})) {
      if (notice.subject == "NDN: " + subject) ++notices;
    }
    EXPECT_EQ(notices, size_t(wanted));
  }
  MultiSiteSetup.offSiteConfNDNs = 0;
}

// A body size part cuts the body kind it names to the size it gives.
TEST_F(GatewayInbound, ABodySizePartCutsTheBody) {
  std::vector<Record> parts = Head();
  parts.push_back(Piece(6, "hello world", true));
  Record size = Part(45);
  ZQPutLE16(size.data() + 8, 6);
  ZQPutLE32(size.data() + 10, 5);
  parts.push_back(size);
  ASSERT_EQ(Build(parts), 0);
  EXPECT_EQ(DeliveredPart(kPartBody), "hello");
}

// Mail to the batch administration lands in the gateway's mailbox and runs as the import option
// says: refused (and dropped) under "refuse" and under "own site" from another site; under "own
// site" from the peer's own site it is held until the run ends, then runs; urgent mail is not
// held.
TEST_F(GatewayInbound, BatchAdministrationMailFollowsTheImportOption) {
  const int32_t gwBox = NewContainer("GWBox", kObjConf);
  config_.account = Id({"HomeGW", 104, 1, gwBox});
  auto reopen = [this](int16_t option) {
    GWClientDestructor(session_);
    config_.batchImport = option;
    Record login(kQVPRecordSize, 0);
    ZQPutLE32(login.data() + 42, 77);
    PutP(login.data() + 46, "PeerSite");
    ASSERT_EQ(GWClientConstructor(login.data(), config_, &session_), 0);
  };
  const std::string admin(reinterpret_cast<const char*>(BatchAdminName + 1), BatchAdminName[0]);
  struct Case {
    const char* what;
    int16_t option;
    uint32_t origin;
    uint16_t envelope;
    bool held;
    bool runs;
  };
  const Case cases[] = {
      {"refused", kGWImportRefuse, 77, 0, false, false},
      {"own site only, from another", kGWImportOwnSite, 55, 0, false, false},
      {"own site only, from the peer's", kGWImportOwnSite, 77, 0, true, true},
      {"accepted, urgent", kGWImportAccept, 55, 1 << 5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reopen(c.option);
    delivertest::gScripts.clear();
    std::vector<Record> parts = Head(admin);
    parts[3] = FileInfo(c.origin);
    parts.push_back(Envelope(c.envelope));
    parts.push_back(Piece(6, "LIST USERS", true));
    ASSERT_EQ(Build(parts), 0);
    EXPECT_EQ(MTAHoldSize, c.held ? 1u : 0u);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(delivertest::gScripts.size(), c.held || !c.runs ? 0u : 1u);
    GWClientDestructor(session_);  // the run's end releases what it held
    session_ = nullptr;
    EXPECT_EQ(MTAHoldSize, 0u);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(delivertest::gScripts.size(), c.runs ? 1u : 0u);
  }
  reopen(kGWImportRefuse);
}

// A mail queue nearly full asks the run to stop once an item has a local home; the item itself
// is still taken in. An item with no home here asks nothing.
TEST_F(GatewayInbound, ANearlyFullQueueAsksTheRunToStop) {
  static tSessionRec session;
  sgd = &session;
  SetGWAbortReason(sgd, 0);
  ASSERT_EQ(InitMTA(40, 2000), 0);  // fewer than 50 free places
  std::vector<Record> nowhere = Head("Nobody");
  nowhere.push_back(Piece(6, "x", true));
  EXPECT_EQ(Build(nowhere), kGWNoRecipient);
  EXPECT_EQ(GWAbortReason(sgd), 0);
  EXPECT_EQ(Build(FullItem()), 0);
  EXPECT_EQ(GWAbortReason(sgd), kGWAbortQueueLow);
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(Links(boxA_).size(), 1u);
  SetGWAbortReason(sgd, 0);
  sgd = nullptr;
}

// Items queued faster than they are delivered: from the twenty-fifth waiting in a queue of a
// hundred places the run waits for the delivery after each item, until the queue is below a
// quarter again or 500 waits have passed; the items are taken in all the same and the run is not
// asked to stop.
TEST_F(GatewayInbound, ARunAheadOfTheDeliveryWaitsForIt) {
  static tSessionRec session;
  sgd = &session;
  SetGWAbortReason(sgd, 0);
  ASSERT_EQ(InitMTA(100, 2000), 0);
  static int waits = 0;
  static bool delivers = true;
  waits = 0;
  const auto saved = gGWWaitForDelivery;
  gGWWaitForDelivery = [] {
    ++waits;
    if (delivers) DeliverMail(kMTAHintAll);
    return true;
  };
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(Build(FullItem()), 0) << i;
    EXPECT_EQ(waits, i >= 25 ? 1 : 0) << i;
  }
  // Five wait in the queue.
  EXPECT_EQ(MTAQueueBehind(), 0);
  // A delivery that never catches up: 500 waits an item, and the item is still taken in.
  delivers = false;
  waits = 0;
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(Build(FullItem()), 0) << i;
  EXPECT_EQ(waits, 500);
  EXPECT_EQ(GWAbortReason(sgd), 0);
  delivers = true;
  gGWWaitForDelivery = saved;
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(Links(boxA_).size(), 50u);
  SetGWAbortReason(sgd, 0);
  sgd = nullptr;
}

// A peer with this post office's site ID is refused at login (1063).
TEST_F(GatewayInbound, ThePeerWithThisSitesIDIsRefused) {
  Record login(kQVPRecordSize, 0);
  ZQPutLE32(login.data() + 42, StoreSiteID());
  tGWSessCB* session = nullptr;
  EXPECT_EQ(GWClientConstructor(login.data(), config_, &session), kGWSameSiteID);
  EXPECT_EQ(session, nullptr);
}

}  // namespace

namespace {

using namespace gwinboundtest;

// The form data's records read as their format says (big-endian): a short header (field ID,
// value length) or a long one (0, field ID, 32-bit index, 32-bit length); (ID, index) -> value.
std::map<std::pair<int, int>, std::string> FormRecords(const std::string& run) {
  std::map<std::pair<int, int>, std::string> out;
  size_t at = 0;
  auto be16 = [&run](size_t i) { return (uint8_t(run[i]) << 8) | uint8_t(run[i + 1]); };
  auto be32 = [&](size_t i) { return (uint32_t(be16(i)) << 16) | uint32_t(be16(i + 2)); };
  while (at + 4 <= run.size()) {
    int id = be16(at);
    int index = 0;
    size_t length = 0;
    if (id != 0) {
      length = size_t(be16(at + 2));
      at += 4;
    } else {
      if (at + 12 > run.size()) break;
      id = be16(at + 2);
      index = int32_t(be32(at + 4));
      length = be32(at + 8);
      at += 12;
    }
    if (at + length > run.size()) break;
    out[{id, index}] = run.substr(at, length);
    at += length;
  }
  return out;
}

Record Field(int id, int index, const std::string& text) {
  std::string value = std::string("\0P", 2) + text;  // value type 80, then the text
  Record r = Piece(id, value, true);
  ZQPutLE16(r.data() + 4, uint16_t(index));
  return r;
}

// Form field records go into the message's form data, a later record of the same field and
// index replacing the earlier one.
TEST_F(GatewayInbound, FormFieldRecordsBecomeTheFormData) {
  std::vector<Record> parts = Head();
  parts.push_back(Field(1500, 0, "alpha"));
  parts.push_back(Field(1501, 2, "beta"));
  parts.push_back(Field(1500, 0, "gamma"));
  parts.push_back(Piece(6, "body", true));
  ASSERT_EQ(Build(parts), 0);
  const std::string form = DeliveredPart(kPartForm);
  const auto records = FormRecords(form);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.at({1500, 0}), std::string("\0Pgamma", 7));
  EXPECT_EQ(records.at({1501, 2}), std::string("\0Pbeta", 6));
}

}  // namespace

namespace {

using namespace gwinboundtest;

// A document of the peer (a calendar's entry, say) is rebuilt as a document, not a message:
// its file is named as a document's and it is queued for delivery, which files it by its type.
TEST_F(GatewayInbound, ADocumentStaysADocument) {
  std::vector<Record> parts = Head();
  parts.push_back(Piece(6, "agenda", true));
  const std::vector<std::string> before = Files();
  ASSERT_EQ(Build(parts, 0, kObjDocument), 0);
  EXPECT_EQ(MTAQSize, 1u);
  std::vector<std::string> made;
  for (const std::string& f : Files()) {
    if (std::find(before.begin(), before.end(), f) == before.end()) made.push_back(f);
  }
  ASSERT_EQ(made.size(), 1u);
  const std::string name = std::filesystem::path(made[0]).filename().string();
  EXPECT_NE(name.find(".F"), std::string::npos) << name;
  DeliverMail(kMTAHintAll);
}

// A file of the peer becomes a file object in the recipient's folder with both forks byte for
// byte; the peer's names (description and file name, here climbing out of the folder) are only
// the object's texts: the one new file is the store's own name inside the post office, and no
// mail is queued for it.
TEST_F(GatewayInbound, AFileItemBecomesAFileObjectInTheRecipientsFolder) {
  const std::string climb = "../../../etc/passwd";
  std::vector<Record> parts = Head();
  Record ext = Part(43);
  PutP(ext.data() + 48, "../../outside/notes");
  tFileObjHeader shape{};
  tMacFileInfo info;
  info.type = 0x54584554;
  info.creator = 0x74747874;
  PutP(info.name, climb);
  info.dataSize = 99;  // the forks that arrive set the sizes
  SetMacFileInfo(&shape, info);
  std::memcpy(ext.data() + 94, shape.bytes + kMacFileInfoAt, kMacFileInfoSize);
  parts.insert(parts.begin(), ext);
  const std::string data = Data();
  parts.push_back(Piece(12, data.substr(0, 1000), false));
  parts.push_back(Piece(12, data.substr(1000, 1000), false));
  parts.push_back(Piece(12, data.substr(2000), true));
  parts.push_back(Piece(13, Rez(), true));
  const std::vector<std::string> before = Files();
  ASSERT_EQ(Build(parts, 0, kObjFile), 0);
  EXPECT_EQ(MTAQSize, 0u);
  std::vector<std::string> made;
  for (const std::string& f : Files()) {
    if (std::find(before.begin(), before.end(), f) == before.end()) made.push_back(f);
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].find("passwd"), std::string::npos) << made[0];
  EXPECT_EQ(made[0].find("outside"), std::string::npos) << made[0];
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_.File("")) / "outside"));
  const std::vector<tDiskLink> links = Links(boxA_);
  ASSERT_EQ(links.size(), 1u);
  tOLink link;
  link.link = links[0];
  link.type = kObjQVF;
  tOCB* file = nullptr;
  ASSERT_EQ(ObjOpen(&link, &file, 3, 0, 0), 0);
  const auto* header = reinterpret_cast<const tFileObjHeader*>(file->ofr->header);
  EXPECT_EQ(Text(header->Description()), "../../outside/notes");
  EXPECT_EQ(Text(header->FileName()), climb);
  EXPECT_EQ(header->MacType(), 0x54584554u);
  for (const auto& [fork, want] :
       {std::pair<int16_t, std::string>{kPartDF, data}, {kPartRF, Rez()}}) {
    EXPECT_EQ(header->U32(GetQVForkSizeOffset(fork)), want.size()) << fork;
    std::string bytes(want.size(), '\0');
    EXPECT_EQ(ObjRead(file->ofr, int32_t(QVForkOffset(*header, fork)), int32_t(bytes.size()),
                      bytes.data()),
              0);
    EXPECT_EQ(bytes, want) << fork;
  }
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
}

// A file item ended incomplete, or with no local recipient, writes nothing.
TEST_F(GatewayInbound, AFileItemThatIsNotWholeWritesNothing) {
  std::vector<Record> parts = Head();
  parts.push_back(Piece(12, Data().substr(0, 1000), true));
  const std::vector<std::string> before = Files();
  EXPECT_NE(Build(parts, 1007, kObjFile), 0);
  EXPECT_EQ(Build(std::vector<Record>(parts.begin(), parts.begin() + 4), 0, kObjFile), 0);
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(Links(boxA_).empty());
}

std::vector<Record> gPassed;
void KeepPart(const uint8_t* part, uint32_t length) { gPassed.emplace_back(part, part + length); }

// A remote-administration object writes nothing here: every part goes, whole, to the extension
// host's routine (none installed: dropped), and the item is taken.
TEST_F(GatewayInbound, ARemoteAdministrationObjectGoesToTheExtension) {
  std::vector<Record> parts = Head();
  parts.push_back(Piece(6, "script", true));
  parts.push_back(Piece(12, Data().substr(0, 900), true));
  const std::vector<std::string> before = Files();
  gPassed.clear();
  ExtensionsSetGWPartProc(KeepPart);
  EXPECT_EQ(Build(parts, 0, kObjRA), 0);
  EXPECT_EQ(Build(parts, 1007, kObjRA), 0);
  ExtensionsSetGWPartProc(nullptr);
  EXPECT_EQ(gPassed.size(), 2 * parts.size());
  for (size_t i = 0; i < gPassed.size(); ++i) EXPECT_EQ(gPassed[i], parts[i % parts.size()]) << i;
  EXPECT_EQ(Build(parts, 0, kObjRA), 0);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(MTAQSize, 0u);
  EXPECT_TRUE(Links(boxA_).empty());
}

}  // namespace

namespace {

using namespace gwinboundtest;

// What the test's conference maker was asked, and how it answers: 0 makes the conference under
// the name asked for, 1 under another name, 2 refuses.
struct Maker {
  int mode = 0;
  int32_t dirID = 0;  // the made conference's folder
  std::vector<std::string> asked;
  std::vector<int32_t> kinds;
  std::vector<uint32_t> accounts;
};
Maker gMaker;
int MakeConference(int32_t kind, const uint8_t* name, const tNameID& account) {
  gMaker.asked.emplace_back(reinterpret_cast<const char*>(name + 1), name[0]);
  gMaker.kinds.push_back(kind);
  gMaker.accounts.push_back(account.ClientID());
  if (gMaker.mode == 2) return 1030;
  const std::string made = gMaker.mode == 0 ? gMaker.asked.back() : "Elsewhere";
  return storepo::AddTestEntry(int32_t(300 + gMaker.asked.size()), kind, made.c_str(), 1,
                               gMaker.dirID);
}

// A conference or calendar name the directory does not know exactly is made once per item and
// name, for the gateway's account: made under that name, the item lands in it and the next item
// finds it; made under another name or not made at all, the name is refused, and a name given
// twice in one item is asked for once (the lookup after the making does not ask again).
TEST_F(GatewayInbound, AConferenceNamedByThePeerIsMadeOnce) {
  GWClientDestructor(session_);
  config_.account = Id({"HomeGW", 104, 1, 0});
  config_.account.SetS16(44, 0);
  Record login(kQVPRecordSize, 0);
  PutP(login.data() + 46, "PeerSite");
  ASSERT_EQ(GWClientConstructor(login.data(), config_, &session_), 0);
  gMaker = Maker{};
  gMaker.dirID = NewContainer("NewTalk", kObjConf);
  gGWAutoCreateConfProc = MakeConference;
  struct Case {
    const char* what;
    int mode;
    std::string name;
    uint16_t nameClass;
    int answer;
    size_t asked;       // makings asked for so far
    size_t delivered;   // messages in the made conference
  };
  const Case cases[] = {
      {"made under its name", 0, "NewTalk", 2, 0, 1, 1},
      {"found once made", 0, "NewTalk", 2, 0, 1, 2},
      {"a calendar made elsewhere", 1, "Team Days", 17, 2008, 2, 2},
      {"refused", 2, "Closed", 2, 2008, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gMaker.mode = c.mode;
    std::vector<Record> parts = Head(c.name, uint16_t(0x4000 | c.nameClass));
    parts.push_back(Name(5, c.name, uint16_t(0x4000 | c.nameClass)));
    parts.push_back(Piece(6, "body", true));
    EXPECT_EQ(Build(parts), c.answer);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(gMaker.asked.size(), c.asked);
    EXPECT_EQ(gMaker.asked.back(), c.name);
    EXPECT_EQ(gMaker.kinds.back(), c.nameClass);
    EXPECT_EQ(gMaker.accounts.back(), 104u);
    EXPECT_EQ(Links(gMaker.dirID).size(), c.delivered);
  }
  gGWAutoCreateConfProc = nullptr;
}

// A peer's directory sync document names the directory sync conference, which no directory
// entry names: the item lands in the set-up's conference all the same (never a conference made
// for it), and its sender, the peer's site as a route name, is at home in the mailbox of the
// gateway that brought it (the batch administration tells the gateway by it).
TEST_F(GatewayInbound, TheDirectorySyncConferenceTakesAPeersSyncItem) {
  config_.account = Id({"HomeGW", 104, 4, boxB_});
  ASSERT_NO_FATAL_FAILURE(Reconnect());
  gMaker = Maker{};
  gGWAutoCreateConfProc = MakeConference;
  const tDiskLink saved = DirSyncConfLink;
  DirSyncConfLink = tDiskLink{};
  DirSyncConfLink.volume = 1;
  DirSyncConfLink.dirID = conf_;
  std::vector<Record> parts = Head("_QV_DirSync", 0x4002);
  parts.push_back(Piece(6, "XS 77\r", true));
  EXPECT_EQ(Build(parts), 0);
  DeliverMail(kMTAHintAll);
  DirSyncConfLink = saved;
  gGWAutoCreateConfProc = nullptr;
  EXPECT_TRUE(gMaker.asked.empty());
  const std::vector<tDiskLink> links = Links(conf_);
  ASSERT_EQ(links.size(), 1u);
  tOCB* doc = OpenMessage(links[0]);
  ASSERT_NE(doc, nullptr);
  const tDocHeader* header = doc->ofr->Doc();
  EXPECT_EQ(Text(header->From()), "PeerSite");
  EXPECT_EQ(header->U16(10 + 50) & 0xFF, 10);
  EXPECT_EQ(header->U32(10 + 40), 0u);
  EXPECT_EQ(int16_t(header->U16(10 + 44)), 1);
  EXPECT_EQ(int32_t(header->U32(10 + 46)), boxB_);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

// Under a body limit of 1K an item whose body passes 1024 bytes is refused for good (confirmed,
// nothing written); one within the limit is taken in.
TEST_F(GatewayInbound, TheInboundBodyLimit) {
  GWClientDestructor(session_);
  config_.bodyLimitK = 1;
  Record login(kQVPRecordSize, 0);
  PutP(login.data() + 46, "PeerSite");
  ASSERT_EQ(GWClientConstructor(login.data(), config_, &session_), 0);
  const struct {
    size_t bytes;
    size_t delivered;
  } cases[] = {{1500, 0}, {1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<Record> parts = Head();
    const std::string body(c.bytes, 'b');
    for (size_t at = 0; at < body.size(); at += 232) {
      const size_t n = std::min<size_t>(232, body.size() - at);
      parts.push_back(Piece(6, body.substr(at, n), at + n == body.size()));
    }
    const std::vector<std::string> before = Files();
    EXPECT_EQ(Build(parts), 0);
    DeliverMail(kMTAHintAll);
    EXPECT_EQ(Links(boxA_).size(), c.delivered);
    if (c.delivered == 0) {
      EXPECT_EQ(Files(), before);
    }
  }
}

}  // namespace
