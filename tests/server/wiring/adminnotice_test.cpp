// The administrator's notice as the installed server sends it (the audit's repair notice): on the
// delivery tests' post office, the notice reaches the administrator's mailbox at once with its
// subject, text, system sender and one attachment holding the bytes; without an administrator
// nothing is sent. A new message's addressee whose mailbox's user has used up the disk quota is
// refused (1018), as the installation judges it from the user's stored profile. A mail list's
// directory entry is in use (not to be deleted) while its list document exists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "messaging/delivery/receipts.h"
#include "poadmin/audit/dirproc.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/users/users.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "server/wiring/wiring.h"
#include "store/dispname/dispname.h"
#include "store/docs/attach.h"
#include "base/mem/zqbyteorder.h"
#include "messaging/unread/profiles.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "tests/messaging/delivery/delivertest.h"

namespace {

constexpr int32_t kNoticeAdminCID = 101;  // Alice

class AdminNoticeRun : public delivertest::DeliverTest {
 protected:
  // The installation's notice sender, mailbox quota and entries in use alone: every other table
  // the installation fills is put back as it was.
  void SetUp() override {
    DeliverTest::SetUp();
    savedAdmin_ = SysProfile.adminCID;
    const tMessagingServices messaging = MessagingServices();
    const tAuditServices audit = AuditServices();
    const tBatchServices batch = BatchServices();
    const tDispNameServices names = DispNameServices();
    const tItemOpsServices items = ItemOpsServices();
    const tObjServices objects = ObjServices();
    const tUserAdminServices users = UserAdminServices();
    const tSysProfServices profile = SysProfServices();
    InstallMessagingChecks();
    tMessagingServices notices = messaging;
    notices.sendServerNotice = MessagingServices().sendServerNotice;
    MessagingSetServices(notices);
    SetAuditServices(audit);
    SetBatchServices(batch);
    SetDispNameServices(names);
    tItemOpsServices quota = items;
    quota.mailboxFull = ItemOpsServices().mailboxFull;
    SetItemOpsServices(quota);
    SetObjServices(objects);
    tUserAdminServices inUse = users;
    inUse.entryInUse = UserAdminServices().entryInUse;
    SetUserAdminServices(inUse);
    SetSysProfServices(profile);
  }
  void TearDown() override {
    SysProfile.adminCID = savedAdmin_;
    DeliverTest::TearDown();
  }
  int32_t savedAdmin_ = 0;
};

TEST_F(AdminNoticeRun, TheNoticeReachesTheAdministratorWithItsAttachment) {
  ASSERT_NE(MessagingServices().sendServerNotice, nullptr);
  SysProfile.adminCID = kNoticeAdminCID;
  const std::string body = "The audit has repaired a damaged file.\r\rName: Report\r";
  const std::string damaged("\x00\x01 damaged \xff\xfe bytes", 18);
  tServerNotice notice;
  notice.subject = "Audit Repair Notification";
  notice.body = body.data();
  notice.bodyLength = int32_t(body.size());
  notice.senderStringID = 2705;
  notice.senderNameClass = 9;
  notice.kindCode = 2036;
  notice.attachmentName = "Removed Data Block";
  notice.attachment = reinterpret_cast<const uint8_t*>(damaged.data());
  notice.attachmentLength = int32_t(damaged.size());
  ASSERT_EQ(SendServerNotice(notice), 0);
  const std::vector<Notice> notices = Notices(boxA_, tOLink{});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "Audit Repair Notification");
  EXPECT_EQ(notices[0].body, body);
  EXPECT_EQ(notices[0].from, "Orvanta Selvo");
  EXPECT_EQ(notices[0].fromClass, 9);
  // Its one attachment holds the bytes under the notice's name.
  const std::vector<tDiskLink> links = Links(boxA_);
  ASSERT_EQ(links.size(), 1u);
  tOLink message;
  message.link = links[0];
  message.type = kObjMessage;
  tOCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(&message, &doc, fsRead, 0, 0), 0);
  EXPECT_EQ(doc->ofr->Doc()->AttachCount(), 1);
  int32_t number = 0;
  tAttachFound found;
  ASSERT_EQ(GetAttachFID(doc, &number, nullptr, &found, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.displayName + 1),
                        found.displayName[0]),
            "Removed Data Block");
  std::string stored;
  ASSERT_EQ(ReadFileObjectData(found.link, &stored), 0);
  EXPECT_EQ(stored, damaged);
  EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
  // Nobody to send it to: refused, nothing more arrives.
  SysProfile.adminCID = 999;
  EXPECT_EQ(SendServerNotice(notice), kAdminNotFound);
  EXPECT_EQ(Links(boxA_).size(), 1u);
}

// Bob's stored profile with the quota and the space used (kilobytes): his mailbox full or not.
TEST_F(AdminNoticeRun, ANewMessagesAddresseeOverQuotaIsRefused) {
  ASSERT_NE(ItemOpsServices().mailboxFull, nullptr);
  const struct {
    uint32_t quota, used;
    int refused;
  } cases[] = {{10, 9, 0}, {10, 10, 1018}, {10, 40, 1018}, {0, 500, 0}, {2147483647, 500, 0}};
  for (const auto& c : cases) {
    tUPShared* profile = NewUserProfile(1);
    ASSERT_NE(profile, nullptr);
    uint8_t* bytes = profile->profile.bytes;
    ZQPutLE16(bytes + 4, 1);
    ZQPutLE32(bytes + 6, uint32_t(boxB_));
    ZQPutLE32(bytes + kUPQuotaKB, c.quota);
    ZQPutLE32(bytes + kUPUsedKB, c.used);
    ASSERT_EQ(RWUserProf(1, boxB_, 0, &profile->profile, profile, kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
    EXPECT_EQ(CheckMailboxFull(1, boxB_, 102), c.refused) << c.quota << " " << c.used;
  }
  // A mailbox without a stored profile is not full.
  EXPECT_EQ(CheckMailboxFull(1, boxA_, 101), 0);
}

// Entries of a mail list are in use while the list's document (named by the client ID in the
// list's folder) exists; a gateway no gateway table holds and a person are not.
TEST_F(AdminNoticeRun, AMailListIsInUseWhileItsDocumentExists) {
  const auto inUse = UserAdminServices().entryInUse;
  ASSERT_NE(inUse, nullptr);
  (void)Document("701", B(), {B()});
  tClientRec entry;
  std::memset(&entry, 0, sizeof entry);
  entry.kind = 12;
  entry.cid = 701;
  entry.homeVolume = 1;
  entry.homeFolder = delivertest::kOut;
  std::memcpy(entry.lastName, "\x04" "Team", 5);
  EXPECT_EQ(inUse(entry), 1);
  entry.cid = 702;  // no document of that name
  EXPECT_EQ(inUse(entry), 0);
  entry.kind = 4;   // a gateway's entry: no gateway of the name
  EXPECT_EQ(inUse(entry), 0);
  entry.kind = 1;
  EXPECT_EQ(inUse(entry), 0);
}

}  // namespace
