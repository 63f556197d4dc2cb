// The server's idle passes over stored objects: listings in bursts, the parts of a message in
// their order, runs of names split at the packet size, the Bcc filter, a body's blocks four to a
// pass or, while no request is known to wait on the link, up to sixteen.
#include "store/retrieve/retrieval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "store/docs/attach.h"
#include "store/item/itemrecs.h"
#include "store/record/formdata.h"
#include "server/retrieval/retrstream.h"
#include "tests/server/retrieval/serverdrive.h"
#include "tests/store/retrieve/retrtest.h"

namespace {

using retrtest::Captured;
using retrtest::Reply;

// One parsed name record of a run (an independent reader of the packed form).
struct ParsedName {
  uint16_t word0 = 0;
  uint32_t cid = 0;
  std::string text;
};

// Reads `count` packed name records from offset 10 of the reply; false when one runs past the
// packed length.
bool ParseNames(const Reply& reply, int32_t count, bool plain, std::vector<ParsedName>* out) {
  size_t at = 10;
  const size_t end = size_t(reply.packedLength);
  for (int32_t i = 0; i < count; ++i) {
    ParsedName name;
    if (!plain) {
      if (at + 2 > end) return false;
      name.word0 = uint16_t(reply.bytes[at] | reply.bytes[at + 1] << 8);
      at += 2;
      if ((name.word0 & 0x100) != 0) {
        if (at + 12 > end) return false;
        name.cid = uint32_t(reply.bytes[at + 4]) << 24 | uint32_t(reply.bytes[at + 5]) << 16 |
                   uint32_t(reply.bytes[at + 6]) << 8 | reply.bytes[at + 7];
        const uint16_t fields = uint16_t(reply.bytes[at + 8] << 8 | reply.bytes[at + 9]);
        at += 12;
        const uint8_t length = reply.bytes[at];
        if (at + 1 + length + fields > end) return false;
        name.text.assign(reinterpret_cast<const char*>(reply.bytes.data() + at + 1), length);
        at += 1 + length + fields;
        out->push_back(name);
        continue;
      }
    }
    const uint8_t length = reply.bytes[at];
    if (at + 1 + length > end) return false;
    name.text.assign(reinterpret_cast<const char*>(reply.bytes.data() + at + 1), length);
    at += 1 + length;
    out->push_back(name);
  }
  return at == end;
}

// A 122-byte name record.
std::vector<uint8_t> NameRecord(const std::string& display, uint32_t cid, uint8_t nameClass,
                                int16_t volume, int32_t dirID) {
  tNameID name;
  name.bytes[0] = uint8_t(display.size());
  std::memcpy(name.bytes + 1, display.data(), display.size());
  name.SetU32(40, cid);
  name.SetS16(44, volume);
  name.SetS32(46, dirID);
  name.SetU16(50, nameClass);
  return std::vector<uint8_t>(name.bytes, name.bytes + kNameRecordSize);
}

struct DocShape {
  uint32_t fromCID = 900;
  std::vector<std::string> to = {"Bob", "Carol"};
  std::vector<std::string> cc = {"Dave"};
  // Bcc: the session user's own line (home 1/0x1234) and two others.
  int32_t bccOwn = 1;
  int32_t bccOthers = 2;
  std::string subject = "Quarterly figures";
  std::string body = "The figures are attached.";
  bool form = true;
  int32_t attachments = 1;
};

constexpr int16_t kHomeVolume = 1;
constexpr int32_t kHomeDir = 0x1234;

class RetrievalTest : public retrtest::RetrTest {
 protected:
  std::vector<size_t> Drive(int32_t maxPasses = 100) { return retrtest::DriveServer(session_, maxPasses); }
  // Queues an opened document as the open handler does: its form data first.
  void QueueDocument(tOCB* doc, int32_t clientObjID) {
    Queue(doc, clientObjID);
    doc->curPart = kPartForm;
  }

  void SetUp() override {
    RetrTest::SetUp();
    user_ = tClientRec{};
    user_.cid = 501;
    user_.homeVolume = kHomeVolume;
    user_.homeFolder = kHomeDir;
    session_.userRec = &user_;
  }

  // Writes a message file "name" into the post office folder and opens it.
  tOCB* MakeMessage(const std::string& fileName, const DocShape& shape) {
    tDocHeader header;
    header.SetFormatStamp(kStoreFormatStamp);
    header.SetU32(6, 2900000000u);  // the date
    const std::vector<uint8_t> from = NameRecord("Alice", shape.fromCID, 1, 1, 0x4321);
    std::memcpy(header.bytes + 10, from.data(), kClassicNameSize);
    uint8_t subject[82] = {uint8_t(shape.subject.size())};
    std::memcpy(subject + 1, shape.subject.data(), shape.subject.size());
    header.SetSubject(subject);
    header.SetUID(4242);
    header.SetNameRecSizeField(int16_t(kNameRecordSize));
    header.SetU16(214, uint16_t(shape.to.size()));
    header.SetU16(216, uint16_t(shape.cc.size()));
    header.SetU16(218, uint16_t(shape.bccOwn + shape.bccOthers));
    header.SetU32(220, uint32_t(shape.body.size()));
    header.SetU16(224, uint16_t(shape.attachments));
    std::vector<uint8_t> form;
    if (shape.form) {
      // One short record: field 1001, a 16-bit value 7.
      form = {0x03, 0xE9, 0x00, 0x04, 0x00, 0x07, 0x00, 0x07};
    }
    header.SetU32(230, uint32_t(form.size()));
    std::vector<uint8_t> file(kDocHeaderSize + size_t(DocVarSize(header)));
    std::memcpy(file.data(), header.bytes, kDocHeaderSize);
    auto put = [&](int16_t part, int32_t n, const std::vector<uint8_t>& bytes) {
      const int64_t at = DocOffset(header, part, 1) + int64_t(n) * int64_t(bytes.size());
      std::memcpy(file.data() + at, bytes.data(), bytes.size());
    };
    for (size_t i = 0; i < shape.to.size(); ++i)
      put(kPartTo, int32_t(i), NameRecord(shape.to[i], 600 + uint32_t(i), 1, 1, 0x5000 + int32_t(i)));
    for (size_t i = 0; i < shape.cc.size(); ++i)
      put(kPartCc, int32_t(i), NameRecord(shape.cc[i], 700 + uint32_t(i), 1, 1, 0x6000 + int32_t(i)));
    int32_t n = 0;
    for (int32_t i = 0; i < shape.bccOthers; ++i)
      put(kPartBcc, n++, NameRecord("Other " + std::to_string(i), 800 + uint32_t(i), 1, 1, 0x7000 + i));
    for (int32_t i = 0; i < shape.bccOwn; ++i)
      put(kPartBcc, n++, NameRecord("Me", 501, 1, kHomeVolume, kHomeDir));
    for (int32_t i = 0; i < shape.attachments; ++i) {
      std::vector<uint8_t> attachment(kAttachmentSize, 0);
      attachment[0] = kObjFile;
      attachment[24] = 9;
      std::memcpy(attachment.data() + 25, "chart.png", 9);
      put(kPartAtt, i, attachment);
    }
    if (!form.empty()) put(kPartForm, 0, form);
    put(kPartBody, 0, std::vector<uint8_t>(shape.body.begin(), shape.body.end()));
    std::ofstream(PO(fileName), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    tOLink link = Link(kFidPostOffice, fileName, kObjMessage);
    tOCB* ocb = nullptr;
    EXPECT_EQ(ObjOpen(&link, &ocb, 1, 0, 0), 0);
    return ocb;
  }

  std::vector<int16_t> DataTypes() const {
    std::vector<int16_t> types;
    for (const Reply& reply : Captured()) types.push_back(reply.DataType());
    return types;
  }
  const Reply* Find(int16_t dataType) const {
    for (const Reply& reply : Captured())
      if (reply.DataType() == dataType) return &reply;
    return nullptr;
  }
  std::vector<std::string> NamesOf(int16_t dataType, bool plain = false) const {
    std::vector<std::string> names;
    for (const Reply& reply : Captured()) {
      if (reply.DataType() != dataType) continue;
      std::vector<ParsedName> parsed;
      EXPECT_TRUE(ParseNames(reply, reply.U16(8) & 0x7FFF, plain, &parsed));
      for (const ParsedName& name : parsed) names.push_back(name.text);
    }
    return names;
  }

  tClientRec user_;
};

TEST_F(RetrievalTest, TwentyItemListingGoesSevenSevenSixWithTheDataTypeOfTheBuild) {
  struct Row {
    int32_t longListEntries;
    int16_t dataType;
  };
  const Row rows[] = {{0, kDTListEntry}, {1, kDTItemForm}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dataType);
    Captured().clear();
    session_.longListEntries = row.longListEntries;
    tOCB* box = MakeContainer("Box" + std::to_string(row.dataType), 20);
    ASSERT_NE(box, nullptr);
    Queue(box, 5);
    EXPECT_EQ(box->curPart, kRetrListing);
    const std::vector<size_t> perPass = Drive();
    // The third pass sends six items and the end of data.
    EXPECT_EQ(perPass, (std::vector<size_t>{7, 7, 7}));
    ASSERT_EQ(Captured().size(), 21u);
    for (int32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(Captured()[size_t(i)].DataType(), row.dataType);
      EXPECT_EQ(Captured()[size_t(i)].Index(), i);
      EXPECT_EQ(Captured()[size_t(i)].ObjID(), 5);
    }
    EXPECT_EQ(Captured().back().DataType(), kDTEOF);
    EXPECT_EQ(session_.ocbQueue, nullptr);
    EXPECT_EQ(session_.openList, box);
    Close(box);
  }
}

TEST_F(RetrievalTest, DescendingListingAndOneItemPerPassForCommandLineSessions) {
  session_.cmdLineSession = 1;
  tOCB* box = MakeContainer("Box", 3);
  ASSERT_NE(box, nullptr);
  Queue(box, 5);
  box->descending = 1;
  // The end of data on a pass of its own.
  EXPECT_EQ(Drive(), (std::vector<size_t>{1, 1, 1, 1}));
  ASSERT_EQ(Captured().size(), 4u);
  EXPECT_EQ(Captured()[0].Index(), 2);
  EXPECT_EQ(Captured()[2].Index(), 0);
  Close(box);
}

// The parts of a message in their order: the form data, the envelope, the subject, the name
// parts, the body, the attachments, the end of data.
const std::vector<int16_t> kMessageOrder = {kDTForm, kDTEnvelope, kDTSubject, kDTTo, kDTCc,
                                            kDTBcc,  kPartBody,   kDTAttachment, kDTEOF};

TEST_F(RetrievalTest, MessagePartsGoInTheirOrder) {
  session_.clientBuild = 6000;
  tOCB* doc = MakeMessage("Msg", DocShape{});
  ASSERT_NE(doc, nullptr);
  QueueDocument(doc, 9);
  Drive();
  EXPECT_EQ(DataTypes(), kMessageOrder);
  const Reply* envelope = Find(kDTEnvelope);
  ASSERT_NE(envelope, nullptr);
  EXPECT_EQ(envelope->U16(12), 2);  // To count
  EXPECT_EQ(envelope->U16(14), 1);  // Cc count
  const Reply* subject = Find(kDTSubject);
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(subject->bytes.data() + 9), subject->bytes[8]),
            "Quarterly figures");
  const Reply* body = Find(kPartBody);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->U16(8), 0x8000 | 25);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->bytes.data() + 10), 25),
            "The figures are attached.");
  const Reply* form = Find(kDTForm);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->U16(8), 0x8000 | 8);
  const Reply* attachment = Find(kDTAttachment);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(attachment->bytes.data() + 25), 9), "chart.png");
  EXPECT_EQ(NamesOf(kDTTo), (std::vector<std::string>{"Bob", "Carol"}));
  Close(doc);
}

TEST_F(RetrievalTest, NewerGraphicalClientsTakeAttachmentsAsItems) {
  session_.clientBuild = 7000;
  session_.longListEntries = 1;
  tOCB* doc = MakeMessage("AttItem", DocShape{});
  ASSERT_NE(doc, nullptr);
  int32_t number = 0;
  int32_t done = 0;
  doc->clientObjID = 9;
  ASSERT_EQ(SendAttach(doc, &number, &done, 0), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(number, 1);
  ASSERT_EQ(Captured().size(), 1u);
  EXPECT_EQ(Captured()[0].DataType(), kDTItemForm);
  EXPECT_EQ(Captured()[0].Index(), 0);
  // The item's soft data hold the attachment's two fields (both zero here: skipped) and only
  // lengths that describe copied bytes.
  EXPECT_LE(doc->item.ClientLength() + doc->item.ServerLength(), kMaxItemWidth);
  ASSERT_EQ(SendAttach(doc, &number, &done, 0), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Captured().size(), 1u);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

TEST_F(RetrievalTest, ARecipientSeesOnlyHisOwnBccLineAndTheSenderSeesAll) {
  struct Row {
    uint32_t fromCID;
    std::vector<std::string> bcc;
  };
  const Row rows[] = {
      {900, {"Me"}},                         // a recipient
      {501, {"Other 0", "Other 1", "Me"}},   // the sender
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fromCID);
    Captured().clear();
    DocShape shape;
    shape.fromCID = row.fromCID;
    tOCB* doc = MakeMessage("Bcc" + std::to_string(row.fromCID), shape);
    ASSERT_NE(doc, nullptr);
    QueueDocument(doc, 9);
    Drive();
    EXPECT_EQ(NamesOf(kDTBcc), row.bcc);
    Close(doc);
  }
}

TEST_F(RetrievalTest, TheGatewayBitOfANonGatewaySessionGetsTheOrdinaryOrder) {
  session_.clientBuild = 6000;
  DocShape shape;
  tOCB* doc = MakeMessage("Gw", shape);
  ASSERT_NE(doc, nullptr);
  doc->openOptions[0] = kOpenOptGateway;
  QueueDocument(doc, 9);
  EXPECT_FALSE(GatewayRetrieval(doc));
  Drive();
  EXPECT_EQ(DataTypes(), kMessageOrder);
  EXPECT_EQ(NamesOf(kDTBcc), (std::vector<std::string>{"Me"}));
  Close(doc);

  // A peer gateway's login: a gateway retrieval (its user's own names get the local mark).
  session_.remoteGateway = 1;
  doc = MakeMessage("Gw1", shape);
  ASSERT_NE(doc, nullptr);
  doc->openOptions[0] = kOpenOptGateway;
  EXPECT_TRUE(GatewayRetrieval(doc));
  session_.remoteGateway = 0;
  // The single-user server of the session's user: only with its login's gateway claim.
  session_.clientKind = kClientKindHomeReplica;
  EXPECT_FALSE(GatewayRetrieval(doc));
  session_.loginOptions = kLoginGatewayClaim;
  EXPECT_TRUE(GatewayRetrieval(doc));
  session_.clientKind = 0;
  session_.loginOptions = 0;
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);

  // A gateway session's: a gateway retrieval (streamed only while the session's link has
  // nothing outstanding: the gateway run tests drive it).
  session_.gatewaySession = 1;
  session_.gatewayIndex = 0;
  doc = MakeMessage("Gw2", shape);
  ASSERT_NE(doc, nullptr);
  doc->openOptions[0] = kOpenOptGateway;
  EXPECT_TRUE(GatewayRetrieval(doc));
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

// The link's answers to "is no request known to wait?" for the body test: quiet for the first
// gQuietAnswers questions, then not.
int gQuietAnswers = 0;
bool ScriptedQuiet(uint32_t) { return gQuietAnswers-- > 0; }

TEST_F(RetrievalTest, ABodysBlocksGoFourAPassOrUpToSixteenWhileTheLinkIsQuiet) {
  // Blocks of 54 bytes (the smallest packet's room): 41 of them, the last of 10 bytes.
  constexpr size_t kRoom = 54;
  DocShape shape;
  shape.body.clear();
  for (size_t i = 0; shape.body.size() < 40 * kRoom + 10; ++i) shape.body += char('a' + i % 26);
  struct Case {
    const char* what;
    int quietAnswers;
    std::vector<size_t> bodyBlocksPerPass;
  };
  const Case cases[] = {
      {"a request may wait", 0, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1}},
      {"quiet", 1000, {16, 16, 9}},
      // Quiet at the pass's start and after its first group, then input is reported: the pass
      // ends after its second group, and the next ones keep to four.
      {"input reported during a pass", 2, {8, 4, 4, 4, 4, 4, 4, 4, 4, 1}},
  };
  session_.clientBuild = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Captured().clear();
    gQuietAnswers = c.quietAnswers;
    engine::gStreamInputQuietForTests = &ScriptedQuiet;
    tOCB* doc = MakeMessage("Long body", shape);
    ASSERT_NE(doc, nullptr);
    QueueDocument(doc, 9);
    std::vector<size_t> perPass;
    std::string body;
    for (int pass = 0; pass < 200 && session_.ocbQueue != nullptr; ++pass) {
      const size_t before = Captured().size();
      EXPECT_EQ(engine::DriveRetrievals(), 0);
      size_t blocks = 0;
      for (size_t i = before; i < Captured().size(); ++i) {
        const Reply& reply = Captured()[i];
        if (reply.DataType() != kPartBody) continue;
        ++blocks;
        body.append(reinterpret_cast<const char*>(reply.bytes.data() + 10), reply.U16(8) & 0x7FFF);
      }
      if (blocks != 0) perPass.push_back(blocks);
    }
    engine::gStreamInputQuietForTests = nullptr;
    EXPECT_EQ(perPass, c.bodyBlocksPerPass);
    EXPECT_EQ(body, shape.body);
    // The message's parts in their order all the same, the body's blocks in a row.
    std::vector<int16_t> parts = DataTypes();
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    EXPECT_EQ(parts, kMessageOrder);
    Close(doc);
  }
}

TEST_F(RetrievalTest, ARunOfNamesPastOnePacketIsSplitWhereTheNextNameDoesNotFit) {
  session_.packedNames = 1;
  retrtest::gPacketSize = 232;
  DocShape shape;
  shape.to.clear();
  for (int32_t i = 0; i < 20; ++i) shape.to.push_back("Recipient with a long name " + std::to_string(i));
  tOCB* doc = MakeMessage("Split", shape);
  ASSERT_NE(doc, nullptr);
  QueueDocument(doc, 9);
  Drive();
  std::vector<std::string> all;
  int32_t next = 0;
  int32_t runs = 0;
  for (const Reply& reply : Captured()) {
    if (reply.DataType() != kDTTo) continue;
    ++runs;
    ASSERT_GE(reply.packedLength, 10);
    EXPECT_LE(reply.packedLength, 232);
    EXPECT_EQ(reply.Index(), next);
    const int32_t count = reply.U16(8) & 0x7FFF;
    std::vector<ParsedName> parsed;
    ASSERT_TRUE(ParseNames(reply, count, false, &parsed));
    // Each run stops only where one more name would not have fitted.
    const bool last = (reply.U16(8) & 0x8000) != 0;
    if (!last) {
      const size_t nextLength = 2 + 12 + 1 + ("Recipient with a long name " + std::to_string(next + count)).size();
      EXPECT_GT(size_t(reply.packedLength) + nextLength, 232u);
    }
    for (const ParsedName& name : parsed) {
      all.push_back(name.text);
      EXPECT_EQ(name.word0 & 0x100, 0x100);
    }
    next += count;
  }
  EXPECT_GT(runs, 1);
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(all.back(), "Recipient with a long name 19");
  Close(doc);
}

TEST_F(RetrievalTest, OlderClientsGetPlainNamesTenToAReply) {
  session_.clientBuild = 1655;
  DocShape shape;
  shape.to.clear();
  for (int32_t i = 0; i < 12; ++i) shape.to.push_back("N" + std::to_string(i));
  tOCB* doc = MakeMessage("Plain", shape);
  ASSERT_NE(doc, nullptr);
  QueueDocument(doc, 9);
  Drive();
  std::vector<int32_t> counts;
  for (const Reply& reply : Captured())
    if (reply.DataType() == kDTTo) counts.push_back(reply.U16(8) & 0x7FFF);
  EXPECT_EQ(counts, (std::vector<int32_t>{10, 2}));
  EXPECT_EQ(NamesOf(kDTTo, true).size(), 12u);
  Close(doc);
}

TEST_F(RetrievalTest, SubjectRestForOlderClients) {
  struct Row {
    uint32_t build;
    std::string subject;
    bool sent;
    std::string rest;
  };
  const Row rows[] = {
      {5339, "Short subject", false, ""},
      {5339, "A subject that is longer than twenty-nine", true, " twenty-nine"},
      {5340, "Short subject", true, "Short subject"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subject);
    Captured().clear();
    session_.clientBuild = row.build;
    DocShape shape;
    shape.subject = row.subject;
    tOCB* doc = MakeMessage("Subj", shape);
    ASSERT_NE(doc, nullptr);
    doc->clientObjID = 3;
    ASSERT_EQ(SendSubject(doc), 0);
    ASSERT_EQ(Captured().size(), row.sent ? 1u : 0u);
    if (row.sent) {
      const Reply& reply = Captured()[0];
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes.data() + 9), reply.bytes[8]),
                row.rest);
    }
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
  }
}

TEST_F(RetrievalTest, InitOCBRetrievalSetsTheFirstPartByType) {
  struct Row {
    int32_t type;
    int32_t part;
  };
  const Row rows[] = {{kObjText, kRetrEnvelope}, {kObjFile, kRetrFileData},
                      {kObjQVF, kRetrFileData},  {kObjDirList, kRetrDirList},
                      {kObjUL, kRetrUserList},   {kObjACL, kPartForm},
                      {kObjHistory, kPartHis},   {kObjChat, kRetrPresence},
                      {kObjInvite, kRetrInvitation}, {kObjSearch, kRetrSearchSummary},
                      {kObjMemForm, kRetrSubject}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    tOCB ocb;
    InitOCB(&ocb);
    ocb.objType = row.type;
    InitOCBRetrieval(&ocb, 1);
    EXPECT_EQ(ocb.curPart, row.part);
    EXPECT_EQ(ocb.clientObjID, -1);
    EXPECT_EQ(ocb.lowestUnread, 0xFFFFFFFFu);
    EXPECT_EQ(ocb.retrieving, 1);
  }
}

TEST(PackNameRecord, WritesTheHeaderAsHeldAndTheNumbersBigEndian) {
  tNameHeader header;
  header.word0 = 0x0101;
  header.word2 = 0x0180;
  header.word4 = 0x0002;
  header.cid = 0x01020304;
  header.fieldLength = 3;
  const uint8_t text[] = {2, 'A', 'b'};
  const uint8_t fields[] = {9, 8, 7};
  uint8_t out[64] = {0};
  const uint8_t* end = PackNameRecord(header, text, fields, out);
  const uint8_t expected[] = {0x01, 0x01, 0x80, 0x01, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04,
                              0x00, 0x03, 0x00, 0x00, 2,    'A',  'b',  9,    8,    7};
  ASSERT_EQ(end - out, std::ptrdiff_t(sizeof expected));
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
  // Without bit 8: the header word and the text only.
  header.word0 = 0x0001;
  end = PackNameRecord(header, text, fields, out);
  const uint8_t shortForm[] = {0x01, 0x00, 2, 'A', 'b'};
  ASSERT_EQ(end - out, std::ptrdiff_t(sizeof shortForm));
  EXPECT_EQ(std::memcmp(out, shortForm, sizeof shortForm), 0);
}

}  // namespace

namespace {

// History records appended at the end of a document's file while its parts are on the disk only
// are stored entries before the next load counts them: the history streams them after the
// counted ones (kind at 8, time at 10, name at 14). While a record cut short ends the file the
// load counts none of them (the next append writes over the cut record), and neither does the
// history.
TEST_F(RetrievalTest, HistoryStreamsTheRecordsAppendedToTheFile) {
  tOCB* doc = MakeMessage("Hist", DocShape{});
  ASSERT_NE(doc, nullptr);
  const std::string path = PO("Hist");
  ASSERT_EQ(CloseObj(doc, kCloseListNone), 0);
  tOLink link = Link(kFidPostOffice, "Hist", kObjMessage);
  ASSERT_EQ(ObjOpen(&link, &doc, fsReadWrite, 0, 0), 0);
  tClientRec ada = user_;
  std::memcpy(ada.lastName, "\x03" "Ada", 4);
  ASSERT_EQ(AppendHistRec(doc, 7, &ada, 3000000000u, 3), 0);
  ASSERT_EQ(AppendHistRec(doc, 2, &ada, 3000000100u, 3), 0);
  EXPECT_EQ(doc->ofr->Doc()->HistCount(), 0);
  struct Row {
    size_t cut;  // bytes of a third record cut short at the end of the file
    std::vector<int> kinds;
  };
  for (const Row& row : {Row{0, {7, 2}}, Row{30, {}}}) {
    SCOPED_TRACE(row.cut);
    if (row.cut != 0) std::ofstream(path, std::ios::binary | std::ios::app) << std::string(row.cut, 'x');
    Captured().clear();
    doc->retrPos = 2;
    doc->clientObjID = 9;
    int32_t done = 0;
    for (int i = 0; i < 10 && done == 0; ++i) ASSERT_EQ(SendHistRec(doc, &done, 0), 0);
    EXPECT_EQ(done, 1);
    std::vector<int> kinds;
    for (const Reply& reply : Captured()) {
      EXPECT_EQ(reply.DataType(), kDTHistory);
      kinds.push_back(reply.bytes[8]);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes.data() + 15), reply.bytes[14]),
                "Ada");
    }
    EXPECT_EQ(kinds, row.kinds);
    if (row.cut != 0) {
      // The next append writes over the cut record: all three stream.
      ASSERT_EQ(AppendHistRec(doc, 4, &ada, 3000000200u, 3), 0);
      Captured().clear();
      doc->retrPos = 2;
      done = 0;
      for (int i = 0; i < 10 && done == 0; ++i) ASSERT_EQ(SendHistRec(doc, &done, 0), 0);
      kinds.clear();
      for (const Reply& reply : Captured()) kinds.push_back(reply.bytes[8]);
      EXPECT_EQ(kinds, (std::vector<int>{7, 2, 4}));
      continue;
    }
    if (Captured().size() == 2) {
      EXPECT_EQ(ZQGetLE32(Captured()[0].bytes.data() + 10), 3000000000u);
      EXPECT_EQ(ZQGetLE32(Captured()[1].bytes.data() + 10), 3000000100u);
    }
  }
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
}

}  // namespace
