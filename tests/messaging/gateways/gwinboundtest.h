// The inbound builder's tests' helpers: object-data parts as the gateway client hands them to
// the builder, and a fixture with a builder session on the delivery tests' post office.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

namespace gwinboundtest {

using Record = std::vector<uint8_t>;

inline Record Part(int type, int index = 0) {
  Record r(kQVPRecordSize, 0);
  ZQPutLE16(r.data(), 40);
  ZQPutLE16(r.data() + 2, uint16_t(type));
  ZQPutLE16(r.data() + 4, uint16_t(index));
  return r;
}
inline void PutP(uint8_t* at, const std::string& text) {
  at[0] = uint8_t(text.size());
  std::memcpy(at + 1, text.data(), text.size());
}
// A name part as the client makes it: the unpacked record at 8, its text at 22.
inline Record Name(int type, const std::string& text, uint16_t flags) {
  Record r = Part(type);
  ZQPutLE16(r.data() + 8, flags);
  PutP(r.data() + 22, text);
  return r;
}
inline Record Piece(int type, const std::string& bytes, bool last) {
  Record r = Part(type);
  ZQPutLE16(r.data() + 8, uint16_t(bytes.size() | (last ? 0x8000 : 0)));
  std::memcpy(r.data() + 10, bytes.data(), bytes.size());
  return r;
}
inline Record History(int action, const std::string& name) {
  Record r = Part(21);
  ZQPutLE16(r.data() + 8, uint16_t(action));
  ZQPutLE32(r.data() + 10, 1234567);
  PutP(r.data() + 14, name);
  return r;
}
inline Record FileInfo(uint32_t originSite) {
  Record r = Part(27);
  ZQPutLE32(r.data() + 90, originSite);
  return r;
}
inline Record Envelope(uint16_t flags) {
  Record r = Part(3);
  ZQPutLE32(r.data() + 8, 3000000000u);
  ZQPutLE16(r.data() + 44, flags);
  return r;
}
inline Record Attachment(const std::string& name, uint32_t dataSize, uint32_t rezSize) {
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
  // A new session of the gateway, for config_ as it is now (the peer: site 77, "PeerSite").
  void Reconnect() {
    GWClientDestructor(session_);
    Record login(kQVPRecordSize, 0);
    ZQPutLE32(login.data() + 42, 77);
    PutP(login.data() + 46, "PeerSite");
    ASSERT_EQ(GWClientConstructor(login.data(), config_, &session_), 0);
  }
  // Feeds the parts to one item's builder and ends it with the result.
  int Build(const std::vector<Record>& parts, int result = 0, uint8_t type = 4) {
    Record open(kQVPRecordSize, 0);
    open[2] = type;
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
    // Every file of the scratch drive: the post office's and its volumes' folders.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.File(""))) {
      if (e.is_regular_file()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Body() {
    std::string body;
    for (int i = 0; i < 500; ++i) body += char('A' + i % 26);
    return body;
  }
  static std::string Data() { return std::string(3000, 'd'); }
  static std::string Rez() { return "resource"; }
  // An item for Alice: a body in three pieces, a history record and an attachment with both
  // forks, the data fork in three pieces.
  std::vector<Record> FullItem() {
    std::vector<Record> parts = Head();
    const std::string body = Body();
    parts.push_back(Piece(6, body.substr(0, 232), false));
    parts.push_back(Piece(6, body.substr(232, 232), false));
    parts.push_back(Piece(6, body.substr(464), true));
    parts.push_back(History(8, "FarAway"));
    const std::string data = Data();
    parts.push_back(Attachment("notes.txt", uint32_t(data.size()), uint32_t(Rez().size())));
    parts.push_back(Piece(12, data.substr(0, 1000), false));
    parts.push_back(Piece(12, data.substr(1000, 1000), false));
    parts.push_back(Piece(12, data.substr(2000), true));
    parts.push_back(Piece(13, Rez(), true));
    return parts;
  }
  // The delivered message of FullItem, whole: subject, body, the sender as the peer's route
  // name, the history with this gateway's hop, the attachment complete with both forks.
  // The stored message of the link, open (null when it does not open).
  static tOCB* OpenMessage(const tDiskLink& link) {
    tOLink l;
    l.link = link;
    l.type = kObjMessage;
    tOCB* doc = nullptr;
    EXPECT_EQ(ObjOpen(&l, &doc, 3, 0, 0), 0);
    return doc;
  }
  // Delivers what was queued and answers the part of the one message in Alice's mailbox (empty
  // when there is not exactly one).
  std::string DeliveredPart(int16_t part) {
    DeliverMail(kMTAHintAll);
    const std::vector<tDiskLink> links = Links(boxA_);
    EXPECT_EQ(links.size(), 1u);
    if (links.size() != 1) return {};
    tOCB* doc = OpenMessage(links[0]);
    if (doc == nullptr) return {};
    std::string got(DocPartSize(*doc->ofr->Doc(), part), '\0');
    EXPECT_EQ(ReadDoc(doc->ofr, doc->objType, part, 0, int32_t(got.size()), got.data()), 0);
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
    return got;
  }
  void ExpectWhole(const tDiskLink& link) {
    tOCB* doc = OpenMessage(link);
    ASSERT_NE(doc, nullptr);
    const tDocHeader* header = doc->ofr->Doc();
    EXPECT_EQ(Text(header->Subject()), "From afar");
    std::string got(header->BodySize(), '\0');
    EXPECT_EQ(ReadDoc(doc->ofr, doc->objType, kPartBody, 0, int32_t(got.size()), got.data()), 0);
    EXPECT_EQ(got, Body());
    EXPECT_EQ(Text(header->From()), "PeerSite");
    EXPECT_EQ(header->U16(10 + 50) & 0xFF, 10);
    EXPECT_EQ(header->OriginSiteID(), 77u);
    EXPECT_EQ(header->HistCount(), 2);
    std::string hist(2 * kHistorySize, '\0');
    EXPECT_EQ(ReadDoc(doc->ofr, doc->objType, kPartHis, 0, int32_t(hist.size()), hist.data()), 0);
    EXPECT_EQ(Text(reinterpret_cast<const uint8_t*>(hist.data()) + 6), "FarAway");
    EXPECT_EQ(Text(reinterpret_cast<const uint8_t*>(hist.data()) + kHistorySize + 6), "HomeGW");
    EXPECT_EQ(header->AttachCount(), 1);
    int32_t number = 0;
    tAttachFound found;
    const int located = GetAttachFID(doc, &number, nullptr, &found, nullptr);
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
    ASSERT_EQ(located, 0);
    EXPECT_EQ(found.partial, 0);
    tOCB* file = nullptr;
    ASSERT_EQ(ObjOpen(&found.link, &file, 3, 0, 0), 0);
    const tFileObjHeader* fh = reinterpret_cast<const tFileObjHeader*>(file->ofr->header);
    for (const auto& [fork, want] :
         {std::pair<int16_t, std::string>{kPartDF, Data()}, {kPartRF, Rez()}}) {
      std::string bytes(want.size(), '\0');
      const int64_t at = QVForkOffset(*fh, fork);
      EXPECT_GE(at, 0);
      EXPECT_EQ(fh->U32(GetQVForkSizeOffset(fork)), want.size());
      EXPECT_EQ(ObjRead(file->ofr, int32_t(at), int32_t(bytes.size()), bytes.data()), 0);
      EXPECT_EQ(bytes, want) << fork;
    }
    EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
  }
  tGWInboundConfig config_;
  tGWSessCB* session_ = nullptr;
};

}  // namespace gwinboundtest
