// The inbound builder on the store tests' post office: an item's parts as the gateway client
// hands them become a message that the delivery pass puts into the local recipient's mailbox,
// with its subject, body (whole, from pieces), attachment forks and history byte for byte, and a
// sender that stays the peer's (a name of this site coming back never becomes the local entry).
// Refusals write nothing: an item ended incomplete, no deliverable recipient, a loop through this
// gateway or this site, this site's own ID, untrusted name classes; the files of the post office
// are the same before and after. A peer with this post office's site ID is refused at login.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "delivery/delivertest.h"
#include "messaging/gateways/gwinbound.h"
#include "protocol/qvprecord.h"
#include "store/docs/attach.h"
#include "store/docs/docinstall.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/storeenv.h"

namespace {

using Record = std::vector<uint8_t>;

Record Part(int type, int index = 0) {
  Record r(kQVPRecordSize, 0);
  ZQPutLE16(r.data(), 40);
  ZQPutLE16(r.data() + 2, uint16_t(type));
  ZQPutLE16(r.data() + 4, uint16_t(index));
  return r;
}
void PutP(uint8_t* at, const std::string& text) {
  at[0] = uint8_t(text.size());
  std::memcpy(at + 1, text.data(), text.size());
}
// A name part as the client makes it: the unpacked record at 8, its text at 22.
Record Name(int type, const std::string& text, uint16_t flags) {
  Record r = Part(type);
  ZQPutLE16(r.data() + 8, flags);
  PutP(r.data() + 22, text);
  return r;
}
Record Piece(int type, const std::string& bytes, bool last) {
  Record r = Part(type);
  ZQPutLE16(r.data() + 8, uint16_t(bytes.size() | (last ? 0x8000 : 0)));
  std::memcpy(r.data() + 10, bytes.data(), bytes.size());
  return r;
}
Record History(int action, const std::string& name) {
  Record r = Part(21);
  ZQPutLE16(r.data() + 8, uint16_t(action));
  ZQPutLE32(r.data() + 10, 1234567);
  PutP(r.data() + 14, name);
  return r;
}
Record FileInfo(uint32_t originSite) {
  Record r = Part(27);
  ZQPutLE32(r.data() + 90, originSite);
  return r;
}
Record Envelope(uint16_t flags) {
  Record r = Part(3);
  ZQPutLE32(r.data() + 8, 3000000000u);
  ZQPutLE16(r.data() + 44, flags);
  return r;
}
Record Attachment(const std::string& name, uint32_t dataSize, uint32_t rezSize) {
  Record r = Part(7);
  PutP(r.data() + 24, name);
  // The download's file information (the file object header's bytes 90-147) at 82.
  tFileObjHeader header{};
  tMacFileInfo info;
  info.type = 0x54584554;
  PutP(info.name, name);
  info.dataSize = dataSize;
  info.rezSize = rezSize;
  SetMacFileInfo(&header, info);
  std::memcpy(r.data() + 82, header.bytes + kMacFileInfoAt, kMacFileInfoSize);
  return r;
}

class GatewayInbound : public delivertest::DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    // As the server runs: attachment records follow their files.
    InstallDocumentServices();
    PutP(config_.gatewayName, "HomeGW");
    config_.bodyLimitK = 0;
    Record login(kQVPRecordSize, 0);
    ZQPutLE32(login.data() + 42, 77);
    ZQPutLE16(login.data() + 22, 8100);
    PutP(login.data() + 46, "PeerSite");
    ASSERT_EQ(GWClientConstructor(login.data(), config_, &session_), 0);
  }
  void TearDown() override {
    GWClientDestructor(session_);
    DeliverTest::TearDown();
  }
  // Feeds the parts to one item's builder and ends it with the result.
  int Build(const std::vector<Record>& parts, int result = 0) {
    Record open(kQVPRecordSize, 0);
    open[2] = 4;
    ZQPutLE16(open.data() + 4, 40);
    tBuildMsgCB* b = nullptr;
    EXPECT_EQ(GWObjConstructor(session_, open.data(), &b), 0);
    for (const Record& p : parts) GWObjHandlePart(b, p.data());
    return GWObjDestructor(b, result);
  }
  std::vector<Record> Head(const std::string& to = "Alice", uint16_t toFlags = 0x4001) {
    Record subject = Part(9);
    PutP(subject.data() + 8, "From afar");
    return {subject, Name(8, "Ann,PeerSite", 0x8001), Envelope(0), FileInfo(77),
            Name(4, to, toFlags)};
  }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(PO(""))) {
      if (e.is_regular_file()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  tGWInboundConfig config_;
  tGWSessCB* session_ = nullptr;
};

// A whole item: delivered to Alice's mailbox with its subject, body (three pieces), history plus
// this gateway's hop, and its attachment's two forks byte for byte; the sender is a route name of
// the peer's site with the peer's address as its extended name.
TEST_F(GatewayInbound, AnItemBecomesADeliveredMessage) {
  std::vector<Record> parts = Head();
  std::string body;
  for (int i = 0; i < 500; ++i) body += char('A' + i % 26);
  parts.push_back(Piece(6, body.substr(0, 232), false));
  parts.push_back(Piece(6, body.substr(232, 232), false));
  parts.push_back(Piece(6, body.substr(464), true));
  parts.push_back(History(8, "FarAway"));
  const std::string data(3000, 'd');
  const std::string rez = "resource";
  parts.push_back(Attachment("notes.txt", uint32_t(data.size()), uint32_t(rez.size())));
  parts.push_back(Piece(12, data.substr(0, 1000), false));
  parts.push_back(Piece(12, data.substr(1000, 1000), false));
  parts.push_back(Piece(12, data.substr(2000), true));
  parts.push_back(Piece(13, rez, true));
  ASSERT_EQ(Build(parts), 0);
  DeliverMail(kMTAHintAll);
  const std::vector<tDiskLink> links = Links(boxA_);
  ASSERT_EQ(links.size(), 1u);
  tOLink l;
  l.link = links[0];
  l.type = kObjMessage;
  tOCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(&l, &doc, 3, 0, 0), 0);
  const tDocHeader* header = doc->ofr->Doc();
  EXPECT_EQ(Text(header->Subject()), "From afar");
  std::string got(header->BodySize(), '\0');
  ASSERT_EQ(ReadDoc(doc->ofr, doc->objType, kPartBody, 0, int32_t(got.size()), got.data()), 0);
  EXPECT_EQ(got, body);
  EXPECT_EQ(Text(header->From()), "PeerSite");
  EXPECT_EQ(header->U16(10 + 50) & 0xFF, 10);
  EXPECT_EQ(header->OriginSiteID(), 77u);
  ASSERT_EQ(header->HistCount(), 2);
  std::string hist(2 * kHistorySize, '\0');
  ASSERT_EQ(ReadDoc(doc->ofr, doc->objType, kPartHis, 0, int32_t(hist.size()), hist.data()), 0);
  EXPECT_EQ(Text(reinterpret_cast<const uint8_t*>(hist.data()) + 6), "FarAway");
  EXPECT_EQ(Text(reinterpret_cast<const uint8_t*>(hist.data()) + kHistorySize + 6),
            "HomeGW");
  ASSERT_EQ(header->AttachCount(), 1);
  int32_t number = 0;
  tAttachFound found;
  ASSERT_EQ(GetAttachFID(doc, &number, nullptr, &found, nullptr), 0);
  EXPECT_EQ(found.partial, 0);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
  tOCB* file = nullptr;
  ASSERT_EQ(ObjOpen(&found.link, &file, 3, 0, 0), 0);
  const tFileObjHeader* fh = reinterpret_cast<const tFileObjHeader*>(file->ofr->header);
  for (const auto& [fork, want] : {std::pair<int16_t, std::string>{kPartDF, data}, {kPartRF, rez}}) {
    std::string bytes(want.size(), '\0');
    const int64_t at = QVForkOffset(*fh, fork);
    ASSERT_GE(at, 0);
    ASSERT_EQ(ObjRead(file->ofr, int32_t(at), int32_t(bytes.size()), bytes.data()), 0);
    EXPECT_EQ(bytes, want) << fork;
  }
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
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
      {"not for delivery here", with({}, "Alice", 0x0001), 0, 2008},
      {"loop through this gateway", with({History(8, "homegw")}), 0, 0},
      {"this site's own ID", with({FileInfo(own)}), 0, 0},
      {"a style part past its size field (after the message was made)", with([] {
         std::vector<Record> pieces;
         for (int i = 0; i < 70; ++i) pieces.push_back(Piece(32, std::string(1000, 's'), i == 69));
         return pieces;
       }()), 0, 2014},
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
  tOLink l;
  l.link = links[0];
  l.type = kObjMessage;
  tOCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(&l, &doc, 3, 0, 0), 0);
  const tDocHeader* header = doc->ofr->Doc();
  EXPECT_NE(Text(header->From()), "Alice");
  EXPECT_EQ(header->U32(10 + 40), 0u);  // no client ID
  EXPECT_EQ(header->U16(10 + 50) & 0xFF, 10);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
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
