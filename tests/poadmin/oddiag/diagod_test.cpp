// Directory diagnosis: the checks of a client record, of a person's profile and desktop, the
// heading written once per entry with problems, and the totals of the summary.
#include "poadmin/oddiag/diagod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pstrings.h"
#include "seams/messaging/messagingseam.h"
#include "store/object/objservices.h"
#include "store/profile/userprof.h"
#include "store/storepo.h"

namespace {

std::string gBody;

int CaptureText(tQVMsgCB* /*message*/, const char* text, int32_t length) {
  gBody.append(text, size_t(length));
  return 0;
}

// The reply message the lines go to (only its address matters to the diagnosis).
tQVMsgCB* const kReply = reinterpret_cast<tQVMsgCB*>(0x1000);

void SetP(uint8_t* field, const std::string& text) {
  field[0] = uint8_t(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}

class DiagODTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    gBody.clear();
    tMessagingServices services{};
    services.msgWriteText = &CaptureText;
    MessagingSetServices(services);
    SysProfile.nextClientID = 100;
    // alice's desktop folder, her mailbox folder in it, and her profile.
    tOLink desk = Link(0xD003, "home", kObjDeskTop);
    tOCB* ocb = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&desk, nullptr, &ocb, &index, 0, 0), 0);
    desk_ = ocb->ofr->link;
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
    tOLink box = Link(desk_.link.dirID, "MailBox", kObjConf);
    ASSERT_EQ(ObjCreate(&box, nullptr, &ocb, &index, 0, 0), 0);
    box_ = ocb->ofr->link;
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
    AddMailboxItem(0);
    SetProfileMailbox(1, box_.link.dirID);
    WriteProfile();

    std::memset(&record_, 0, sizeof record_);
    record_.kind = 1;
    record_.homeVolume = 1;
    record_.homeFolder = desk_.link.dirID;
    record_.cid = 42;
    SetP(record_.userID, "alice");
    SetP(record_.firstName, "Alice");
    SetP(record_.initials, "A");
    SetP(record_.lastName, "Liddell");
  }
  void TearDown() override {
    MessagingSetServices(tMessagingServices{});
    StorePOTest::TearDown();
  }
  void AddMailboxItem(uint16_t flags) {
    tOLink link = desk_;
    tOCB* desk = nullptr;
    ASSERT_EQ(ObjOpen(&link, &desk, fsReadWrite, 0, 0), 0);
    tItemRec item;
    item.SetObjType(kObjConf);
    item.SetLink(box_.link);
    item.SetName(PStr("MailBox").b);
    item.SetFlags(flags);
    int32_t index = -1;
    EXPECT_EQ(DefaultAddItem(desk, &item, &index, 0), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
  }
  void SetProfileMailbox(int16_t volume, int32_t dirID) {
    std::memcpy(profile_.bytes + 4, &volume, 2);
    std::memcpy(profile_.bytes + 6, &dirID, 4);
  }
  void WriteProfile() {
    SetP(profile_.bytes + kUPLoginPassword, "secret");
    ASSERT_EQ(RWUserProf(1, desk_.link.dirID, 0, &profile_, nullptr, kUPIONoTable, nullptr), 0);
  }
  int32_t Diagnose(CDiagOD* diag) { return diag->Diagnose(record_); }

  tOLink desk_{}, box_{};
  tUserProfile profile_{};
  tClientRec record_{};
};

TEST_F(DiagODTest, SoundEntryWritesNothing) {
  CDiagOD diag;
  ASSERT_EQ(diag.Initialize(kReply), 0);
  EXPECT_EQ(Diagnose(&diag), 0) << gBody;
  EXPECT_EQ(gBody, "");
  EXPECT_EQ(diag.GetTotalProblems(), 0);
  EXPECT_EQ(diag.GetProblemEntries(), 0);
}

TEST_F(DiagODTest, TwoProblemsUnderOneHeading) {
  CDiagOD diag;
  ASSERT_EQ(diag.Initialize(kReply), 0);
  record_.cid = 150;
  SetP(record_.userID, "al\x01" "ce");
  EXPECT_EQ(Diagnose(&diag), 2);
  EXPECT_EQ(gBody, "[1] (150) \"al\x01" "ce\" Alice A Liddell\r"
                   "   * CID (150) exceeds next CID (100).\r"
                   "   * UserID contains invalid characters.\r"
                   "\r");
  EXPECT_EQ(diag.GetTotalProblems(), 2);
  EXPECT_EQ(diag.GetProblemEntries(), 1);
  // A sound entry after it adds nothing.
  record_.cid = 42;
  SetP(record_.userID, "alice");
  EXPECT_EQ(Diagnose(&diag), 0);
  EXPECT_EQ(diag.GetTotalProblems(), 2);
  EXPECT_EQ(diag.GetProblemEntries(), 1);
}

TEST_F(DiagODTest, UserIDChecksByKind) {
  struct Row {
    uint16_t kind;
    std::string userID;
    int32_t problems;
  };
  const Row rows[] = {
      {1, std::string(16, 'u'), 1},          // a user: at most 15
      {2, std::string(16, 'u'), 0},          // a conference: at most 31
      {2, std::string(31, 'u'), 0},
      {1, std::string("a\x01" "b\x02"), 2},  // one line per control character
      {1, std::string("a\tb"), 0},           // a TAB is allowed
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.userID);
    CDiagOD diag;
    record_.kind = row.kind;
    SetP(record_.userID, row.userID);
    EXPECT_EQ(Diagnose(&diag), row.problems);
  }
  // Past a conference's 31 (the length byte claims more than the field holds).
  record_.kind = 2;
  record_.userID[0] = 32;
  CDiagOD diag;
  EXPECT_EQ(Diagnose(&diag), 1);
}

TEST_F(DiagODTest, RecordFieldProblems) {
  struct Row {
    const char* name;
    void (*spoil)(tClientRec*);
    const char* line;
  };
  const Row rows[] = {
      {"initials", [](tClientRec* r) { r->initials[0] = 4; },
       "Initials length (4) exceeds maximum (3)."},
      {"last name", [](tClientRec* r) { r->lastName[0] = 33; },
       "LastName length (33) exceeds maximum (31)."},
      {"forms", [](tClientRec* r) { r->formsLength = 3; }, "Invalid forms data data."},
      {"home folder", [](tClientRec* r) { r->homeFolder = 0x100; },
       "Invalid home FID [1:0100]."},
      {"missing home", [](tClientRec* r) { r->homeFolder = 0xEEEE; r->kind = 2; },
       "Home FID [1:EEEE] does not exist."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gBody.clear();
    tClientRec saved = record_;
    row.spoil(&record_);
    CDiagOD diag;
    ASSERT_EQ(diag.Initialize(kReply), 0);
    EXPECT_GE(Diagnose(&diag), 1);
    EXPECT_NE(gBody.find(std::string("   * ") + row.line + "\r"), std::string::npos) << gBody;
    record_ = saved;
  }
  // A group has no home folder to check.
  record_.kind = 11;
  record_.homeFolder = 0x100;
  CDiagOD diag;
  EXPECT_EQ(Diagnose(&diag), 0);
}

TEST_F(DiagODTest, ProfileProblems) {
  // No password, and the address book pointing at a folder that cannot be one.
  profile_.bytes[kUPLoginPassword] = 0;
  const int16_t volume = 1;
  const int32_t folder = 0x10;
  std::memcpy(profile_.bytes + 180, &volume, 2);
  std::memcpy(profile_.bytes + 182, &folder, 4);
  ASSERT_EQ(RWUserProf(1, desk_.link.dirID, 0, &profile_, nullptr, kUPIONoTable, nullptr), 0);
  CDiagOD diag;
  ASSERT_EQ(diag.Initialize(kReply), 0);
  EXPECT_EQ(Diagnose(&diag), 2) << gBody;
  EXPECT_NE(gBody.find("   * Missing password.\r"), std::string::npos) << gBody;
  EXPECT_NE(gBody.find("   * Bad FID [1:10] for Address Book cache.\r\r"), std::string::npos);
}

TEST_F(DiagODTest, MailboxElsewhereGivesItsPathAsADetail) {
  // The profile's mailbox is alice's plain folder, not "MailBox" in the desktop; no desktop item
  // refers to it.
  SetProfileMailbox(1, 0xD003);
  WriteProfile();
  CDiagOD diag;
  ASSERT_EQ(diag.Initialize(kReply), 0);
  EXPECT_EQ(Diagnose(&diag), 2) << gBody;
  EXPECT_NE(gBody.find("   * Mailbox cache does not refer to the desktop but to:\r\t"),
            std::string::npos) << gBody;
  EXPECT_NE(gBody.find("alice"), std::string::npos);
  EXPECT_NE(gBody.find("   * User's \"Mailbox\" was found to have 0 references.\r"),
            std::string::npos);
  // A mailbox location that is no folder at all.
  gBody.clear();
  SetProfileMailbox(1, 0);
  WriteProfile();
  CDiagOD again;
  ASSERT_EQ(again.Initialize(kReply), 0);
  EXPECT_GE(Diagnose(&again), 1);
  EXPECT_NE(gBody.find("   * Bad FID [1:0] for Mailbox cache.\r"), std::string::npos) << gBody;
}

TEST_F(DiagODTest, DesktopReferencesToTheMailbox) {
  AddMailboxItem(0);           // a second live reference
  AddMailboxItem(kItemLinked); // a linked container is not counted
  CDiagOD diag;
  ASSERT_EQ(diag.Initialize(kReply), 0);
  EXPECT_EQ(Diagnose(&diag), 1);
  EXPECT_NE(gBody.find("   * User's \"Mailbox\" was found to have 2 references.\r"),
            std::string::npos) << gBody;
  // Without a message the problems are still counted.
  gBody.clear();
  CDiagOD silent;
  EXPECT_EQ(Diagnose(&silent), 1);
  EXPECT_EQ(silent.GetTotalProblems(), 1);
  EXPECT_EQ(silent.GetProblemEntries(), 1);
  EXPECT_EQ(gBody, "");
}

TEST_F(DiagODTest, DeletedReferenceAndMissingProfile) {
  AddMailboxItem(kItemDeleted);
  CDiagOD diag;
  ASSERT_EQ(diag.Initialize(kReply), 0);
  EXPECT_EQ(Diagnose(&diag), 2) << gBody;
  EXPECT_NE(gBody.find("   * Mailbox reference has been deleted.\r"), std::string::npos);
  // A person without a profile: one problem, and the profile checks stop there.
  gBody.clear();
  record_.homeFolder = 0xD004;
  CDiagOD bob;
  ASSERT_EQ(bob.Initialize(kReply), 0);
  EXPECT_EQ(Diagnose(&bob), 1) << gBody;
  EXPECT_NE(gBody.find("   * Error (4105) when retrieving user profile.\r"), std::string::npos)
      << gBody;
}

}  // namespace
