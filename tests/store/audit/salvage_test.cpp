// The rescue of damaged container bytes: links of stored objects recognised in the bytes, the
// repair notice with one entry per link and the damaged block attached, nothing for a run of
// zeros or a read-only audit, and links near the run's edges read without leaving it.
#include "store/audit/salvage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pstrings.h"
#include "seams/messaging/messagingseam.h"
#include "storepo.h"

namespace {

// Holds copies of the last notice's fields, so a test can look at them after the salvage call has
// returned; the strings own their bytes.
struct Sent {
  int count = 0;
  std::string subject, body, attachmentName, attachment;
  int16_t sender = 0, nameClass = 0;
  int32_t kind = 0;
};
Sent gSent;

// Stands in for the messaging service. Each notice overwrites the previous one's fields and only
// the count adds up, so a test checks the count before it trusts the rest.
int Capture(const tServerNotice& notice) {
  ++gSent.count;
  gSent.subject = notice.subject;
  gSent.body.assign(notice.body, size_t(notice.bodyLength));
  // A null name is stored as an empty string, because a std::string must not be assigned from a
  // null pointer.
  gSent.attachmentName = notice.attachmentName != nullptr ? notice.attachmentName : "";
  // Copied by length, since the block is binary and mostly zeros, which would end a C string at
  // once.
  gSent.attachment.assign(reinterpret_cast<const char*>(notice.attachment),
                          size_t(notice.attachmentLength));
  gSent.sender = notice.senderStringID;
  gSent.nameClass = notice.senderNameClass;
  gSent.kind = notice.kindCode;
  return 0;
}

class SalvageTest : public storepo::StorePOTest {
 protected:
  // The base fixture goes first because the file below is written into its folder. The capture is
  // global, so it is cleared here to keep tests independent.
  void SetUp() override {
    StorePOTest::SetUp();
    gSent = Sent{};
    tMessagingServices services{};
    services.sendServerNotice = &Capture;
    MessagingSetServices(services);
    std::ofstream(folder_.File("Users/alice/ABC.M01")) << "a message";
    std::memset(&CurrentTCCR, 0, sizeof CurrentTCCR);
    // Pascal strings: a length byte, then the letters, so 5 letters take 6 bytes. The literal is
    // split after the escape because a following A would be read as another hex digit.
    std::memcpy(CurrentTCCR.firstName, "\x05" "Alice", 6);
    std::memcpy(CurrentTCCR.lastName, "\x07" "Liddell", 8);
    std::memcpy(CurrentTCCR.userID, "\x05" "alice", 6);
  }
  void TearDown() override {
    MessagingSetServices(tMessagingServices{});
    StorePOTest::TearDown();
  }
  // An item record at `at` of the run whose link names the file in alice's folder.
  static void PutItem(std::vector<uint8_t>* run, size_t at, const std::string& file,
                      const std::string& name = "Lunch") {
    tItemRec item;
    item.SetObjType(kObjMessage);
    item.SetName(PStr(name).b);
    item.SetSubject(PStr("Friday").b);
    tDiskLink link;
    link.volume = 1;
    link.dirID = 0xD003;
    SetLinkName(&link, PStr(file).b);
    item.SetLink(link);
    // Copies the record's 184 bytes but stops at the end of the run, so a record placed near the
    // end is cut off instead of written past the vector.
    for (size_t i = 0; i < 184 && at + i < run->size(); ++i) (*run)[at + i] = item.bytes[i];
  }
  // The run is passed as a start and a one-past-the-end pointer. With wanted left at 0 the whole
  // run is scanned; a positive number ends the scan once that many links are found.
  static int32_t Salvage(const std::vector<uint8_t>& run, int32_t readOnly = 0,
                         int32_t wanted = 0) {
    return SalvageItemRecs(readOnly, Link(0xD003, "KRInfo", kObjFolder), run.data(),
                           run.data() + run.size(), wanted);
  }
  static int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Both records are well formed and differ only in whether their file exists, so the count of 1
// shows that a link must lead to a real file.
TEST_F(SalvageTest, OneRecognisableLinkGivesANoticeWithTheBlock) {
  std::vector<uint8_t> run(1000, 0);
  PutItem(&run, 300, "ABC.M01");
  PutItem(&run, 600, "GONE.M01");  // its file does not exist
  EXPECT_EQ(Salvage(run), 1);
  ASSERT_EQ(gSent.count, 1);
  EXPECT_EQ(gSent.subject, "Audit Repair Notification");
  EXPECT_EQ(gSent.sender, 2705);
  EXPECT_EQ(gSent.nameClass, 9);
  EXPECT_EQ(gSent.kind, 2036);
  EXPECT_EQ(Occurrences(gSent.body, "Link classification: "), 1);
  EXPECT_NE(gSent.body.find("Name: Lunch\rSubject: Friday\rLink classification: Item\r"
                            "Restore path: "),
            std::string::npos)
      << gSent.body;
  EXPECT_NE(gSent.body.find("ABC.M01"), std::string::npos);
  EXPECT_NE(gSent.body.find("   - Removed the attached block of data.\r"), std::string::npos);
  EXPECT_NE(gSent.body.find("\rContainer owner: Alice Liddell\rOwner's UserID: alice\r"),
            std::string::npos);
  // Searching backwards from position 0 can match only there, which makes this a test of how the
  // body starts.
  EXPECT_EQ(gSent.body.rfind("This message is to notify you", 0), 0u);
  EXPECT_EQ(gSent.attachmentName, "Removed Data Block");
  EXPECT_EQ(gSent.attachment, std::string(run.begin(), run.end()));
}

TEST_F(SalvageTest, ZerosAndReadOnlyAuditsSendNothing) {
  std::vector<uint8_t> zeros(2000, 0);
  EXPECT_EQ(Salvage(zeros), 0);
  std::vector<uint8_t> run(1000, 0);
  PutItem(&run, 300, "ABC.M01");
  EXPECT_EQ(Salvage(run, 1), 1);
  // The count is never reset between the two calls, so this one check covers both. The read-only
  // call still reports its link.
  EXPECT_EQ(gSent.count, 0);
}

TEST_F(SalvageTest, AskedForLinksStopEarlyAndAttachWhatWasScanned) {
  std::vector<uint8_t> run(1000, 0);
  PutItem(&run, 100, "ABC.M01", "First");
  PutItem(&run, 500, "ABC.M01", "Second");
  EXPECT_EQ(Salvage(run, 0, 1), 1);
  ASSERT_EQ(gSent.count, 1);
  EXPECT_EQ(gSent.attachmentName, "Inspected Data Block");
  // The attachment ends right after the first link: the record starts at 100, its link lies 98
  // bytes in and is 38 bytes long, giving 236. The second record at 500 is never reached.
  EXPECT_EQ(gSent.attachment.size(), size_t(100 + 98 + 38));
  EXPECT_NE(gSent.body.find("   - Inspected the attached block of data for more items.\r"),
            std::string::npos);
  EXPECT_EQ(Occurrences(gSent.body, "Name: First"), 1);
  EXPECT_EQ(Occurrences(gSent.body, "Second"), 0);
}

TEST_F(SalvageTest, ContainerLinksAndLinksAtTheEdges) {
  // A link at the very start of the run: its record begins before the run, and only the link's
  // own bytes are read; a container link is classified as one.
  std::vector<uint8_t> run(38, 0);
  tDiskLink link;
  link.volume = 1;
  link.dirID = 0xD003;
  SetLinkName(&link, PStr("KRInfo").b);
  // The file has to exist, or the link would not be recognised.
  std::ofstream(folder_.File("Users/alice/KRInfo")) << "x";
  link.Encode(run.data());
  EXPECT_EQ(Salvage(run), 1);
  // Name and subject are empty because they would lie in the part of the record before the run.
  EXPECT_NE(gSent.body.find("Name: \rSubject: \rLink classification: Container\r"),
            std::string::npos)
      << gSent.body;
  // Shorter than a link: nothing.
  run.resize(37);
  EXPECT_EQ(Salvage(run), 0);
}

TEST_F(SalvageTest, Candidates) {
  uint8_t bytes[38] = {0};
  tDiskLink link;
  link.volume = 1;
  link.dirID = 0xD003;
  SetLinkName(&link, PStr("ABC.M01").b);
  link.Encode(bytes);
  tDiskLink found;
  // The unspoilt link has to pass first; otherwise the refusals below would prove nothing about
  // the spoilt field.
  EXPECT_EQ(SalvageCandidate(bytes, &found), 1);
  EXPECT_EQ(found.dirID, 0xD003);
  const struct {
    const char* what;
    void (*spoil)(tDiskLink*);
  } rows[] = {
      {"no such volume", [](tDiskLink* l) { l->volume = 21; }},
      {"low folder", [](tDiskLink* l) { l->dirID = 0xCFFF; }},
      {"unknown folder", [](tDiskLink* l) { l->dirID = 0xEEEE; }},
      {"empty name", [](tDiskLink* l) { l->name[0] = 0; }},
      {"long name", [](tDiskLink* l) { l->name[0] = 32; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh copy of the good link, so exactly one field is wrong at a time.
    tDiskLink spoilt = link;
    row.spoil(&spoilt);
    spoilt.Encode(bytes);
    EXPECT_EQ(SalvageCandidate(bytes, &found), 0);
  }
}

}  // namespace
