// The audit's judges: item records (store names, locations, fields, soft data judged or removed),
// access-list entries (group entries judged by their group, user entries by their client ID) and
// privilege-group lists, and the agreement of the audit with the container readers on item types.
#include "store/audit/itemaudit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "pstrings.h"
#include "store/audit/auditreport.h"
#include "store/record/formdata.h"
#include "storepo.h"

namespace {

using filetest::gPrinted;

class ItemAuditTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    AuditRunning = 1;
  }
  void TearDown() override {
    AuditRunning = 0;
    StorePOTest::TearDown();
  }
  // A sound message item stored as name in a folder of volume 1.
  static tItemRec Item(const std::string& name, uint16_t type = kObjMessage) {
    tItemRec item;
    item.SetObjType(type);
    tDiskLink link;
    link.volume = 1;
    link.dirID = 0xD003;
    link.name[0] = uint8_t(name.size());
    std::memcpy(link.name + 1, name.data(), name.size());
    item.SetLink(link);
    item.SetName(PStr("Lunch").b);
    item.SetSubject(PStr("Friday").b);
    return item;
  }
  static int Judge(tItemRec item, int32_t readOnly = 1, int32_t* changed = nullptr) {
    int32_t dummy = 0;
    return ValidateItemRec(Link(0xD003, "KRInfo", kObjFolder), &item, changed ? changed : &dummy,
                           readOnly);
  }
  static int Count(const std::string& text) {
    int n = 0;
    for (const auto* lines : {&gPrinted, &filetest::gReports})
      for (const std::string& l : *lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(ItemAuditTest, StoreNamesOfDocuments) {
  const struct {
    const char* name;
    int result;
  } rows[] = {
      {"ABCDEFGH.TXT", 0},    {"ABCDEFGHI.TX", 1007}, {"A.TEXT", 1007}, {"ABC.", 1007},
      {"A.B", 0},             {"3F2A1.M01", 0},       {"", 1007},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0},  // 31 characters without a dot
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Judge(Item(row.name)), row.result);
  }
  // Containers link to their container file only.
  EXPECT_EQ(Judge(Item("KRInfo", kObjFolder)), 0);
  EXPECT_EQ(Judge(Item("KRINFO", kObjConf)), 1007);
  EXPECT_EQ(Judge(Item("A.B", kObjDeskTop)), 1007);
}

TEST_F(ItemAuditTest, MailListFormsAreStoredUnderDigits) {
  tItemRec item = Item("000123", kObjFormDoc);
  item.SetKindWord(106);
  EXPECT_EQ(Judge(item), 0);
  item = Item("12A", kObjFormDoc);
  item.SetKindWord(106);
  EXPECT_EQ(Judge(item), 1007);
  item.SetKindWord(107);  // not a mail-list form: a DOS name
  EXPECT_EQ(Judge(item), 0);
  EXPECT_EQ(MailListFormID(105) + MailListFormID(106) + MailListFormID(118), 3);
  EXPECT_EQ(MailListFormID(107), 0);
}

TEST_F(ItemAuditTest, LocationsAndFields) {
  tItemRec item = Item("A.B");
  tDiskLink link = item.Link();
  link.dirID = 0xCFFF;
  item.SetLink(link);
  EXPECT_EQ(Judge(item), 1007);
  link.dirID = 0xD003;
  link.volume = 21;  // past the volume table
  item.SetLink(link);
  EXPECT_EQ(Judge(item), 1007);
  // Volume listings and memory objects may name the volumes that are not on disk.
  for (uint16_t type : {uint16_t(10), uint16_t(16), uint16_t(33), uint16_t(34)}) {
    SCOPED_TRACE(type);
    tItemRec listing = Item("Vols", type);
    tDiskLink l = listing.Link();
    l.volume = kVolMemory;
    l.dirID = 0;
    listing.SetLink(l);
    EXPECT_EQ(Judge(listing), 0);
  }
  tItemRec message = Item("A.B");
  message.SetU16(140, 4097);
  EXPECT_EQ(Judge(message), 1007);
  message = Item("A.B");
  message.bytes[56] = 42;  // subject length
  EXPECT_EQ(Judge(message), 1007);
}

TEST_F(ItemAuditTest, TheAuditAndTheReadersAgreeOnItemTypes) {
  for (uint16_t type = 0; type < 40; ++type) {
    SCOPED_TRACE(type);
    tItemRec item = Item(type <= kObjFolder ? "KRInfo" : "A.B", type);
    const bool audited = Judge(item) == 0;
    EXPECT_EQ(audited, ValidItemType(type));
  }
  EXPECT_FALSE(ValidItemType(kObjRA));  // type 36 fails every read, so it fails the audit
}

TEST_F(ItemAuditTest, BadSoftDataIsJudgedNotTheRecord) {
  tItemRec item = Item("A.B");
  item.SetClientLength(200);
  item.SetServerLength(200);
  int32_t changed = 0;
  EXPECT_EQ(Judge(item, 1, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Count("Audit: Soft forms data exceeds limit. \"Lunch\" : \"Friday\""), 1);
  tItemRec repaired = item;
  EXPECT_EQ(ValidateItemRec(Link(0xD003, "KRInfo", kObjFolder), &repaired, &changed, 0), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(repaired.ClientLength(), 0u);
  EXPECT_EQ(repaired.ServerLength(), 0u);
  EXPECT_EQ(Count("Audit repair: Removed soft forms data. \"Lunch\" : \"Friday\""), 1);
  // A client part that is not whole form records; then a sound client part and a bad server one.
  item = Item("A.B");
  item.SetClientLength(3);
  EXPECT_EQ(Judge(item), 0);
  EXPECT_EQ(Count("Audit: Invalid client soft forms data."), 1);
  item.SetClientLength(0);
  item.SetServerLength(3);
  EXPECT_EQ(Judge(item), 0);
  EXPECT_EQ(Count("Audit: Invalid server soft forms data."), 1);
}

TEST_F(ItemAuditTest, DamagedBytesAndZeros) {
  uint8_t bytes[64] = {0};
  EXPECT_EQ(MemoryContainsData(bytes, bytes + 64), 0);
  bytes[63] = 1;
  EXPECT_EQ(MemoryContainsData(bytes, bytes + 63), 0);
  EXPECT_EQ(MemoryContainsData(bytes, bytes + 64), 1);
}

class ACLAuditTest : public ItemAuditTest {
 protected:
  void SetUp() override {
    ItemAuditTest::SetUp();
    InitPrivGroups(10);
    ASSERT_EQ(NewPGNumber(11, PStr("Alpha").b), 0);  // group 0 live, 1..9 not
    SysProfile.nextClientID = 500;
  }
  void TearDown() override {
    FreePrivGroups();
    ItemAuditTest::TearDown();
  }
};

TEST_F(ACLAuditTest, EntriesByKind) {
  const struct {
    const char* what;
    int32_t cid;
    int16_t group;
    uint16_t flags;
    int32_t verdict;
  } rows[] = {
      {"user", 42, 0, 0, kACLKeep},
      {"user with client ID 0", 0, 0, 0, kACLInvalid},
      {"user with a negative client ID", -5, 0, 0, kACLInvalid},
      {"user past the next client ID", 501, 0, 0, kACLInvalid},
      {"user marked for dropping", 42, 0, kACLDropEntry, kACLObsolete},
      // Group entries carry no client ID: their field is 0 and means nothing.
      {"live group in the high byte", 0, 0, kACLGroupEntry | 0x0000, kACLKeep},
      {"live group in its field", 0, 0, kACLGroupEntry | kACLGroupField, kACLKeep},
      {"deleted group in the high byte", 0, 0, kACLGroupEntry | 0x0300, kACLObsolete},
      {"deleted group in its field", 0, 3, kACLGroupEntry | kACLGroupField, kACLObsolete},
      {"group marked for dropping", 0, 0, kACLGroupEntry | kACLDropEntry, kACLObsolete},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tACLRec entry;
    entry.cid = row.cid;
    entry.group = row.group;
    entry.flags = row.flags;
    entry.rights = 0x1DF64;
    EXPECT_EQ(InspectACLRec(entry), row.verdict);
  }
}

TEST_F(ACLAuditTest, DeletedGroupsLeaveTheList) {
  uint8_t list[256] = {0};
  for (int32_t g : {0, 3, 0, 7}) ASSERT_EQ(AddPGtoPGList(list, g, 255), 0);
  EXPECT_EQ(AuditPGList(list), 1);
  int32_t position = 1;
  std::vector<int32_t> left;
  while (position <= list[0]) left.push_back(NextPG(list, &position));
  EXPECT_EQ(left, (std::vector<int32_t>{0, 0}));
  // Nothing deleted: the list stays as it is.
  const std::string before(reinterpret_cast<char*>(list), size_t(list[0]) + 1);
  EXPECT_EQ(AuditPGList(list), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list), size_t(list[0]) + 1), before);
  // A byte that names no group (an escape with nothing behind it) is a deleted group.
  const uint8_t torn[] = {2, 0, 0xFF};
  std::memcpy(list, torn, sizeof torn);
  EXPECT_EQ(AuditPGList(list), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list), size_t(list[0]) + 1),
            std::string("\x01\x00", 2));
}

}  // namespace
