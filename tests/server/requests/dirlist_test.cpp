// Name validation's directory lists (type 7) and the selection from them (request 34), on the
// store's test post office with a directory of Alice, Alan and Bob and a message open for
// writing: one match goes straight into the message (no list, id 0); several leave a list whose
// rows stream after its column block, and two selections into part 0 fill two consecutive slots
// of the part named; naming the list as the target again reuses it under its own id; the
// selection's refusals (no such row, a part other than the defaults into a folder, the
// recipient limit, a chat's participant limit); the list's column block names the fields the
// user's groups give. Beside them: the replies' golden bytes, Internet addresses and remote users,
// and the users' address books (candidates, contacts found by address or telephone number,
// contact fields in items).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/requests/handlersession.h"
#include "server/requests/nameval.h"
#include "server/requests/userlist.h"
#include "server/retrieval/retrstream.h"
#include "store/forms/formproc.h"
#include "store/item/itemrecs.h"
#include "store/names/stuffname.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrservices.h"
#include "store/io/storereport.h"
#include "store/schema/schema.h"
#include "store/storepo.h"
#include "protocol/qvppack.h"
#include "messaging/addressing/addrbook.h"
#include "messaging/addressing/namevalidate.h"
#include "messaging/addressing/univdir.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "store/docs/additem.h"
#include "store/object/objopen.h"
#include "postoffice/server/sysprofile.h"

namespace {

using handlersession::gSent;

constexpr int16_t kMessageID = 11;
constexpr int16_t kFolderID = 12;
constexpr int16_t kCc = 5;
constexpr uint32_t kValidatePrivs = (1u << 3) | (1u << 4);
// Request option bits: conferences, people and gateways all looked at (as older clients send).
constexpr uint8_t kAllKinds = 14;

class DirList : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    ASSERT_EQ(storepo::AddTestEntry(101, 1, "Alice"), 0);
    ASSERT_EQ(storepo::AddTestEntry(102, 1, "Alan"), 0);
    ASSERT_EQ(storepo::AddTestEntry(103, 1, "Bob"), 0);
    InstallUserLists();
    InstallNameValidation();
    box_ = Container("Box", kObjFolder);
    ASSERT_NE(box_, nullptr);
    ASSERT_EQ(0, storepo::CreateMessage(box_, "Draft"));
    tItemRec item;
    ASSERT_EQ(0, ReadItem(*box_->ofr, 0, &item));
    tOLink link;
    link.link = item.Link();
    link.type = kObjMessage;
    tOCB* message = nullptr;
    ASSERT_EQ(0, ObjOpen(&link, &message, fsReadWrite, 0, 0));
    message->clientObjID = kMessageID;
    message->access = kOpenAccessWord;
    message_ = message;
    box_->clientObjID = kFolderID;
    session_.nextServerObjID = 10;
    privileges_.maxRecipients = 100;
    // Name validation of conferences and people (bits 3 and 4).
    privileges_.privFlags = kValidatePrivs;
    session_.privOptions = kPrivSearchOptions;
    handlersession::StartSession(&session_, &privileges_);
    LinkOpen(box_);
    LinkOpen(message_);
  }
  void TearDown() override {
    handlersession::EndSession(&session_);
    PurgeAddressBook(&session_);
    sgd = nullptr;
    ODForgetForTests();
    SetRetrServices({});
    StorePOTest::TearDown();
  }

  // Request 30 into the part of the target: the reply's result, list id and match.
  struct Answer {
    int16_t result = -1;
    int16_t list = -1;
    int match = -1;
  };
  Answer Validate(int16_t target, int16_t part, int16_t slot, const char* name) {
    tReqData request = {};
    request.SetS16(0, target);
    request.SetS16(2, part);
    request.SetS16(4, slot);
    request.bytes[7] = kAllKinds;
    request.bytes[8] = 0x12;
    request.bytes[9] = 0x34;
    request.bytes[kNameValName] = uint8_t(std::strlen(name));
    std::memcpy(request.bytes + kNameValName + 1, name, std::strlen(name));
    gSent.clear();
    EXPECT_EQ(0, doNameVal(request.bytes, kReqNameVal));
    Answer answer;
    if (gSent.size() != 1u) {
      ADD_FAILURE() << "replies: " << gSent.size();
      return answer;
    }
    EXPECT_EQ(kReqNameVal, gSent[0].code);
    EXPECT_EQ(0x12, gSent[0].record[4]);
    EXPECT_EQ(0x34, gSent[0].record[5]);
    answer.result = gSent[0].Word(0);
    answer.list = gSent[0].Word(2);
    answer.match = gSent[0].record[8];
    return answer;
  }
  int16_t Select(int16_t list, int16_t index, int16_t part, int16_t slot) {
    tReqData request = {};
    request.SetS16(0, list);
    request.SetS16(2, index);
    request.SetS16(4, part);
    request.SetS16(6, slot);
    gSent.clear();
    EXPECT_EQ(0, doSelect(request.bytes, kReqSelect));
    if (gSent.size() != 1u) return -1;
    EXPECT_EQ(kReqSelect, gSent[0].code);
    return gSent[0].Word(0);
  }
  // The names of the message's part, slot by slot ("" for an empty slot), up to the first
  // slot it cannot read.
  std::vector<std::string> Names(int16_t part) {
    std::vector<std::string> names;
    for (int32_t slot = 0; slot < 8; ++slot) {
      tNameID name;
      std::memset(name.bytes, 0, sizeof name.bytes);
      if (StuffName(message_, part, slot, &name, kNameRead, nullptr) != 0) break;
      names.emplace_back(reinterpret_cast<const char*>(name.bytes + 1), name.bytes[0]);
    }
    return names;
  }
  // The rows the list streams: the shown names of the directory-entry replies.
  std::vector<std::string> StreamRows(int16_t list) {
    gSent.clear();
    for (int pass = 0; pass < 20 && session_.ocbQueue != nullptr; ++pass)
      EXPECT_EQ(0, engine::DriveRetrievals());
    std::vector<std::string> rows;
    for (const handlersession::Sent& sent : gSent) {
      if (sent.code != kReplyObjData || sent.Word(0) != list) continue;
      if (sent.Word(2) != kDTDirEntry) continue;
      rows.emplace_back(reinterpret_cast<const char*>(sent.record.data() + 12),
                        sent.record[11]);
    }
    return rows;
  }

  tSessionRec session_;
  tPrivileges privileges_{};
  tOCB* box_ = nullptr;
  tOCB* message_ = nullptr;
};

TEST_F(DirList, OneMatchGoesStraightIntoTheMessage) {
  const Answer bob = Validate(kMessageID, kPartTo, 0, "Bob");
  EXPECT_EQ(0, bob.result);
  EXPECT_EQ(0, bob.list);
  EXPECT_EQ(1, bob.match);
  EXPECT_EQ(nullptr, session_.ocbQueue);
  const std::vector<std::string> to = Names(kPartTo);
  ASSERT_FALSE(to.empty());
  EXPECT_EQ("Bob", to[0]);
}

TEST_F(DirList, SeveralMatchesStreamAndTwoSelectionsFillTwoSlots) {
  const Answer al = Validate(kMessageID, kCc, 0, "Al");
  ASSERT_EQ(0, al.result);
  EXPECT_EQ(2, al.match);
  ASSERT_NE(0, al.list);
  const std::vector<std::string> rows = StreamRows(al.list);
  ASSERT_EQ(2u, rows.size());
  EXPECT_NE(rows[0], rows[1]);
  for (const std::string& row : rows) EXPECT_TRUE(row == "Alice" || row == "Alan") << row;
  // The rows in the order listed, into Cc at the list's next slot each time.
  EXPECT_EQ(0, Select(al.list, 1, 0, 7));
  EXPECT_EQ(0, Select(al.list, 0, 0, 7));
  const std::vector<std::string> cc = Names(kCc);
  ASSERT_GE(cc.size(), 2u);
  EXPECT_EQ(rows[1], cc[0]);
  EXPECT_EQ(rows[0], cc[1]);
  // Refusals: a row not listed; a list the session does not have; the recipient limit.
  EXPECT_EQ(1020, Select(al.list, 2, 0, 0));
  EXPECT_EQ(1005, Select(55, 0, 0, 0));
  privileges_.maxRecipients = 2;
  EXPECT_EQ(1018, Select(al.list, 0, -1, 0));
}

// A chat's invitation list counts against the chat-participant limit, a message's against the
// recipient limit: the list's names already put reach the chat's limit of 1 and not the
// recipient limit of 100 (the limit is looked at before the name goes anywhere).
TEST_F(DirList, AChatTargetCountsAgainstTheParticipantLimit) {
  privileges_.maxRecipients = 100;
  privileges_.maxChatInvitees = 1;
  const Answer al = Validate(kMessageID, kCc, 0, "Al");
  ASSERT_EQ(0, al.result);
  ASSERT_NE(0, al.list);
  (void)StreamRows(al.list);
  EXPECT_EQ(0, Select(al.list, 0, 0, 0));
  EXPECT_EQ(0, Select(al.list, 1, 0, 0));
  const int32_t type = message_->objType;
  message_->objType = kObjChat;
  EXPECT_EQ(1018, Select(al.list, 0, 0, 0));
  message_->objType = type;
  EXPECT_EQ(0, Select(al.list, 0, 0, 0));
}

TEST_F(DirList, ValidatingAgainReusesTheListAndItsID) {
  const Answer al = Validate(kMessageID, kPartTo, 0, "Al");
  ASSERT_EQ(0, al.result);
  ASSERT_NE(0, al.list);
  (void)StreamRows(al.list);
  // The list named as the target: its own target (the message) is the target, the one match
  // waits in the list (no direct insert) under the same id.
  const Answer bob = Validate(al.list, kPartTo, 0, "Bob");
  EXPECT_EQ(0, bob.result);
  EXPECT_EQ(al.list, bob.list);
  EXPECT_EQ(1, bob.match);
  EXPECT_TRUE(Names(kPartTo).empty() || Names(kPartTo)[0].empty());
  EXPECT_EQ(0, Select(al.list, 0, -1, 0));
  const std::vector<std::string> to = Names(kPartTo);
  ASSERT_FALSE(to.empty());
  EXPECT_EQ("Bob", to[0]);
  // Nothing found: the list stays, emptied, under its id.
  const Answer none = Validate(al.list, kPartTo, 0, "Zed");
  EXPECT_EQ(0, none.result);
  EXPECT_EQ(al.list, none.list);
  EXPECT_EQ(0, none.match);
  EXPECT_EQ(1020, Select(al.list, 0, -1, 0));
}

// A list without a target (none named) keeps its match for nothing to take: 1014.
TEST_F(DirList, AListWithoutATargetSelectsNothing) {
  const Answer bob = Validate(-1, kPartTo, 0, "Bob");
  ASSERT_EQ(0, bob.result);
  ASSERT_NE(0, bob.list);
  EXPECT_EQ(1014, Select(bob.list, 0, -1, 0));
}

// A list of several rows: its column block goes once, before the first row, and the rows are
// numbered from 0 in the order listed; a second validation into the list starts it over.
TEST_F(DirList, TheColumnBlockComesOnceBeforeTheRows) {
  ASSERT_EQ(storepo::AddTestEntry(104, 1, "Alma"), 0);
  ASSERT_EQ(storepo::AddTestEntry(105, 1, "Alva"), 0);
  InstallObjectDataSend();
  int16_t list = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Answer al = Validate(round == 0 ? kMessageID : list, kPartTo, 0, "Al");
    ASSERT_EQ(0, al.result);
    list = al.list;
    gSent.clear();
    for (int pass = 0; pass < 20 && session_.ocbQueue != nullptr; ++pass)
      EXPECT_EQ(0, engine::DriveRetrievals());
    std::string order;
    std::vector<int> numbers;
    for (const handlersession::Sent& sent : gSent) {
      if (sent.code != kReplyObjData || sent.Word(0) != list) continue;
      if (sent.Word(2) == kPartCodeFormData) order += 'C';
      if (sent.Word(2) != kDTDirEntry) continue;
      order += 'R';
      numbers.push_back(sent.Word(4));
    }
    EXPECT_EQ("CRRRR", order);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), numbers);
  }
}

// The list's column block names the fields the user's groups give as directory-list columns:
// computing the session's privileges takes them (a field the block has no column for, 5005,
// is left out); a user whose groups name none gets a block without columns.
TEST_F(DirList, TheColumnBlockNamesTheFieldsOfTheUsersGroups) {
  InitPrivGroups(10);
  // Two groups giving the desktop login, one with columns.
  constexpr int32_t kCols = 3, kPlain = 4;
  const int16_t fields[5] = {5004, 5005, 1252, 0, 0};
  const int16_t none[5] = {0, 0, 0, 0, 0};
  tGroupPrivs group;
  group.privs.privFlags = kPrivDesktopLogin | kValidatePrivs;
  group.privs.dailyTimeLimit = 86400;
  ASSERT_EQ(storepo::AddTestGroup("Plain", kPlain, group), 0);
  std::memcpy(group.privs.dirFields, fields, sizeof fields);
  ASSERT_EQ(storepo::AddTestGroup("Cols", kCols, group), 0);
  tClientRec user{};
  user.kind = 1;
  user.cid = 101;
  ASSERT_EQ(AddPGtoPGList(user.pgList, kCols, 100), 0);
  session_.userRec = &user;
  session_.clientKind = 3;
  InstallObjectDataSend();
  // The column block of a list: the bytes of its form-data reply.
  const auto block = [&] {
    const Answer al = Validate(kMessageID, kPartTo, 0, "Al");
    EXPECT_NE(0, al.list);
    gSent.clear();
    for (int pass = 0; pass < 20 && session_.ocbQueue != nullptr; ++pass)
      EXPECT_EQ(0, engine::DriveRetrievals());
    for (const handlersession::Sent& sent : gSent) {
      if (sent.code == kReplyObjData && sent.Word(0) == al.list &&
          sent.Word(2) == kPartCodeFormData)
        return sent.record;
    }
    ADD_FAILURE() << "no column block";
    return std::vector<uint8_t>{};
  };
  const auto names = [](const std::vector<uint8_t>& bytes, uint16_t field) {
    const uint8_t big[2] = {uint8_t(field >> 8), uint8_t(field & 0xFF)};
    return std::search(bytes.begin(), bytes.end(), big, big + 2) != bytes.end();
  };
  ASSERT_EQ(0, ComputeSessionPrivs(0));
  EXPECT_EQ(0, std::memcmp(session_.dirFields, fields, sizeof fields));
  std::vector<uint8_t> columns = block();
  EXPECT_TRUE(names(columns, 5004));
  EXPECT_TRUE(names(columns, 1252));
  EXPECT_FALSE(names(columns, 5005));
  // In a group without fields: no columns.
  user.pgList[0] = 0;
  ASSERT_EQ(AddPGtoPGList(user.pgList, kPlain, 100), 0);
  ASSERT_EQ(0, ComputeSessionPrivs(0));
  EXPECT_EQ(0, std::memcmp(session_.dirFields, none, sizeof none));
  columns = block();
  EXPECT_FALSE(names(columns, 5004));
  EXPECT_FALSE(names(columns, 1252));
  session_.userRec = nullptr;
  FreePrivGroups();
}

}  // namespace

namespace {

// The replies of requests 30 and 59 on the wire, against bytes written from the reply's layout:
// 0 result and 2 the list's id big-endian, 4 the client's reference as sent, 6 the layout flags,
// 7 the class, 8 the name flags (low four bits the match), then the short layout's name at 9, or
// the extended layout's reserved byte 9, its name information at 10 (class word, layout word and
// name flags in host order; client ID at 16 and extra length at 20 big-endian) and the name at
// 24.
// Three logged-in users, Alice, Bob and Alan (client IDs 101-103, user IDs their names), as the
// server's session table while it lives; the table is put back however the test ends.
struct LoggedOnUsers {
  tClientRec users[3];
  tSessionRec sessions[3];
  tSessionRec* table[3] = {&sessions[0], &sessions[1], &sessions[2]};
  tSessionRec** savedTable = Sessions;
  int32_t savedCount = MaxSessions;
  LoggedOnUsers() {
    const char* names[3] = {"Alice", "Bob", "Alan"};
    for (int i = 0; i < 3; ++i) {
      users[i] = tClientRec{};
      users[i].kind = 1;
      users[i].cid = 101 + i;
      users[i].lastName[0] = uint8_t(std::strlen(names[i]));
      std::memcpy(users[i].lastName + 1, names[i], users[i].lastName[0]);
      std::memcpy(users[i].userID, users[i].lastName, sizeof users[i].lastName);
      sessions[i].state = kSessLoggedIn;
      sessions[i].clientID = uint32_t(users[i].cid);
      sessions[i].userRec = &users[i];
      std::memcpy(sessions[i].userID, users[i].userID, 32);
    }
    Sessions = table;
    MaxSessions = 3;
  }
  ~LoggedOnUsers() {
    Sessions = savedTable;
    MaxSessions = savedCount;
  }
  LoggedOnUsers(const LoggedOnUsers&) = delete;
  LoggedOnUsers& operator=(const LoggedOnUsers&) = delete;
};

class NameReplies : public DirList {
 protected:
  void SetUp() override {
    DirList::SetUp();
    std::memcpy(savedSite_, SysProfile.siteName, sizeof savedSite_);
  }
  void TearDown() override {
    std::memcpy(SysProfile.siteName, savedSite_, sizeof savedSite_);
    DirList::TearDown();
  }
  // The wire bytes of the reply to a validation of the name with the option bits and no target.
  std::vector<uint8_t> Wire(const char* name, uint8_t options, int16_t code = kReqNameVal) {
    tReqData request = {};
    request.SetS16(0, -1);
    request.bytes[7] = options;
    request.bytes[8] = 0x12;
    request.bytes[9] = 0x34;
    request.bytes[kNameValName] = uint8_t(std::strlen(name));
    std::memcpy(request.bytes + kNameValName + 1, name, std::strlen(name));
    gSent.clear();
    EXPECT_EQ(0, doNameVal(request.bytes, code));
    if (gSent.size() != 1u) {
      ADD_FAILURE() << "replies: " << gSent.size();
      return {};
    }
    tReplyData record;
    std::memcpy(record.bytes, gSent[0].record.data(), kReplyRecordSize);
    uint8_t wire[kQVPRecordSize];
    int32_t length = 0;
    PackReply(code, record, wire, -1, &length, 13);
    return std::vector<uint8_t>(wire, wire + length);
  }
  uint8_t savedSite_[24] = {0};
};

struct GoldenRow {
  const char* name;
  uint8_t options;
  bool extended;
  std::vector<uint8_t> wire;
};

TEST_F(NameReplies, RepliesMatchTheirLayoutByteForByte) {
  ASSERT_EQ(storepo::AddTestEntry(106, 1, "Alana"), 0);
  SysProfile.siteName[0] = 4;
  std::memcpy(SysProfile.siteName + 1, "Home", 4);
  const GoldenRow rows[] = {
      // One match without a target: a list (id 10) keeps it; short layout.
      {"Bob", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 1, 1, 3, 'B', 'o', 'b'}},
      // Several: Alan, Alana, Alice (the first listed in the reply).
      {"Al", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 1, 2, 4, 'A', 'l', 'a', 'n'}},
      // Option bit 0: the entry named exactly of the two that begin "Alan".
      {"alan", kAllKinds | 1, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 1, 1, 4, 'A', 'l', 'a', 'n'}},
      // Without it, both.
      {"alan", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 1, 2, 4, 'A', 'l', 'a', 'n'}},
      // This post office's own site after a comma: the name alone.
      {"Bob, home", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 1, 1, 3, 'B', 'o', 'b'}},
      // Another site is looked up as a site: none here, no list.
      {"Bob, Elsewhere", kAllKinds, false, {0, 0, 0, 0, 0x12, 0x34, 0x00, 0, 0, 0}},
      // Without the option bits that keep people, no person is a candidate.
      {"Bob", 0, false, {0, 0, 0, 0, 0x12, 0x34, 0x00, 0, 0, 0}},
      // The extended layout: the name information, then the name; no extra data.
      {"Bob", kAllKinds, true,
       {0, 0, 0, 10, 0x12, 0x34, 0x80, 1, 1, 0,
        0x01, 0x01, 0x80, 0x01, 0x01, 0x00, 0, 0, 0, 103, 0, 0, 0, 0,
        3, 'B', 'o', 'b'}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session_.packedNames = rows[i].extended ? 1 : 0;
    session_.nextServerObjID = 10;
    EXPECT_EQ(rows[i].wire, Wire(rows[i].name, rows[i].options));
  }
}

// Request 59 lists the users logged on (whatever the name): without its privilege 1030; with it
// a list of the two users (a gateway's session left out) whose rows stream, and which is listed
// again after a while once its last row has gone.
TEST_F(NameReplies, TheAlternateRequestListsTheUsersLoggedOn) {
  session_.nextServerObjID = 10;
  EXPECT_EQ((std::vector<uint8_t>{0x04, 0x06, 0, 0, 0x12, 0x34, 0, 0, 0, 0}),
            Wire("Bob", kAllKinds, kReqNameValAlt));
  privileges_.privFlags2 |= 0x80u;
  LoggedOnUsers logged;
  logged.sessions[1].gatewayFlag = 1;
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 10, 0x12, 0x34, 0, 1, 2, 5, 'A', 'l', 'i', 'c', 'e'}),
            Wire("Bob", kAllKinds, kReqNameValAlt));
  EXPECT_EQ((std::vector<std::string>{"Alice", "Alan"}), StreamRows(10));
  const tOCB* list = session_.openList;
  while (list != nullptr && !(list->objType == kObjDirList && list->clientObjID == 10))
    list = list->next;
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1800u, list->timerInterval);
}

}  // namespace

namespace {

// The user's address book: a folder "Address Book" (subtype 7) in the mailbox holding two
// contacts, 'North Office' and 'North Offices', each named by its client ID and with an address
// in its subject.
class AddressBookReplies : public NameReplies {
 protected:
  void SetUp() override {
    NameReplies::SetUp();
    privileges_.privFlags |= 1u << 18;  // address-book look-ups
    session_.mailbox = box_;
    tOCB* parent = box_;
    tOCB* book = nullptr;
    int32_t index = -1;
    // Made as the server makes a user's folders (no session's rights asked).
    sgd = nullptr;
    ASSERT_EQ(0, ItemCreate(kObjFolder, reinterpret_cast<const uint8_t*>("\x0c" "Address Book"),
                            0, &parent, &index, &book, nullptr, 7, nullptr, nullptr, 5));
    sgd = &session_;
    const tDiskLink folder = book->ofr->link.link;
    const struct {
      const char* name;
      const char* cid;
    } contacts[] = {{"North Office", "5001"}, {"North Offices", "5002"}};
    for (const auto& contact : contacts) {
      tItemRec item;
      item.SetObjType(kObjMessage);
      item.SetName(PStr(contact.name).b);
      item.SetSubject(PStr("north@example.com").b);
      tDiskLink link = folder;
      SetLinkName(&link, PStr(contact.cid).b);
      item.SetLink(link);
      int32_t number = -1;
      ASSERT_EQ(0, AddItem(book, &number, &item, 0));
    }
    // A contact known by a telephone number alone (field 1007 of its item's soft data, for
    // which the book's items widen).
    InstallItemWidening();
    tItemRec phoned;
    phoned.SetObjType(kObjMessage);
    phoned.SetName(PStr("Switchboard").b);
    std::string value = std::string(2, '\0') + char(17) + "+1 (555) 010-0199";
    ASSERT_EQ(0, MungeItemRec(&phoned, 1, 1007, 0, reinterpret_cast<const uint8_t*>(value.data()),
                              int32_t(value.size())));
    tDiskLink link = folder;
    SetLinkName(&link, PStr("5003").b);
    phoned.SetLink(link);
    int32_t number = -1;
    ASSERT_EQ(0, AddItem(book, &number, &phoned, 0));
    ASSERT_EQ(0, CloseObj(book, kCloseListNone));
  }
  void TearDown() override {
    SetStoreWidenItems(nullptr);
    PurgeAddressBook(&session_);
    session_.mailbox = nullptr;
    NameReplies::TearDown();
  }
};

// A contact found by its address: an Internet address (the part in angle brackets, compared
// through the collation with the subject's beginning) or a telephone number (normalised, its last
// ten digits contained in one of the item's text fields); the number also goes with the contact's
// record in the table. Neither found: 1081.
TEST_F(AddressBookReplies, AContactIsFoundByItsAddressOrTelephoneNumber) {
  const auto found = [](int32_t kind, const char* text) {
    tOLink link;
    const int error = SearchAddrBookSubj(kind, PStr(text).b, &link, 0);
    return error != 0 ? std::to_string(error)
                      : std::string(reinterpret_cast<const char*>(link.link.name + 1),
                                    link.link.name[0]);
  };
  EXPECT_EQ("5001", found(kABByInternetAddress, "North <NORTH@Example.com >"));
  EXPECT_EQ("5001", found(kABByInternetAddress, "north@exam"));
  EXPECT_EQ("1081", found(kABByInternetAddress, "south@example.com"));
  EXPECT_EQ("5003", found(kABByPhone, "555.010.0199"));
  EXPECT_EQ("5003", found(kABByPhone, "+44 1 555 010 0199"));
  EXPECT_EQ("1081", found(kABByPhone, "555 010 0198"));
  EXPECT_EQ("1081", found(12, "north@example.com"));
  ASSERT_EQ(1, HasAddrBook());
  const tAddrBookTable* table = CurrentAddrBook();
  std::string phones;
  for (const tAddressRec& record : table->records)
    phones += std::string(reinterpret_cast<const char*>(record.phone + 1), record.phone[0]) + ";";
  EXPECT_NE(std::string::npos, phones.find("+1 (555) 010-0199;")) << phones;
}

// A contact document's fields become its item's client soft data in an address book, the
// item's server soft data (a subject's overflow) kept behind them; in another folder nothing.
TEST_F(AddressBookReplies, AContactsFieldsGoIntoItsItem) {
  ASSERT_EQ(1, HasAddrBook());
  tOLink link = CurrentAddrBook()->folder;
  tOCB* book = nullptr;
  ASSERT_EQ(0, ObjOpen(&link, &book, fsReadWrite, 0, 0));
  ASSERT_EQ(kSubtypeAddressBook, book->subtype);
  tOCB* parent = book;
  tOCB* card = nullptr;
  int32_t index = -1;
  sgd = nullptr;
  ASSERT_EQ(0, ItemCreate(kObjFormDoc, PStr("Card").b, 0, &parent, &index, &card, nullptr, 105,
                          nullptr, nullptr, 0));
  sgd = &session_;
  for (const auto& [field, text] : {std::pair<uint16_t, std::string>{1007, "555 0100"},
                                    {1006, "Acme Widgets"},
                                    {1005, "12 High Street"},
                                    {1099, "not a contact field"}}) {
    const std::string value = std::string(2, '\0') + char(text.size()) + text;
    ASSERT_EQ(0, PutFormRec(card, field, 0, value.data(), int32_t(value.size())));
  }
  const std::string subject(60, 's');
  const auto text = [](const tItemRec& item, uint16_t field) {
    uint8_t out[256];
    GetItemDataStr(item, field, out, 255);
    return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
  };
  tItemRec item;
  ASSERT_EQ(0, SetItemDataStr(&item, 9, PStr(subject.c_str()).b));
  ASSERT_EQ(0, AddressEntryToItemRec(card, &item, book));
  EXPECT_EQ("555 0100", text(item, 1007));
  EXPECT_EQ("Acme Widgets", text(item, 1006));
  EXPECT_EQ("12 High Street", text(item, 1005));
  EXPECT_EQ("", text(item, 1099));
  EXPECT_EQ(subject, text(item, 9));
  tItemRec elsewhere;
  ASSERT_EQ(0, AddressEntryToItemRec(card, &elsewhere, box_));
  EXPECT_EQ(0u, elsewhere.ClientLength());
  EXPECT_EQ(0, CloseObj(card, kCloseListNone));
  EXPECT_EQ(0, CloseObj(book, kCloseListNone));
}

TEST_F(AddressBookReplies, ContactsAreCandidatesBesideTheDirectory) {
  ASSERT_EQ(storepo::AddTestEntry(107, 1, "Northrop"), 0);
  const GoldenRow rows[] = {
      // The whole name of a contact: that contact alone, class 22.
      {"North Office", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 22, 1, 12, 'N', 'o', 'r', 't', 'h', ' ', 'O', 'f', 'f',
        'i', 'c', 'e'}},
      // A beginning both contacts share: several, the first contact first.
      {"North Off", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 22, 2, 12, 'N', 'o', 'r', 't', 'h', ' ', 'O', 'f', 'f',
        'i', 'c', 'e'}},
      // One contact by a partial word and a directory entry as well: several.
      {"North Offices", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 22, 1, 13, 'N', 'o', 'r', 't', 'h', ' ', 'O', 'f', 'f',
        'i', 'c', 'e', 's'}},
      {"Northr", kAllKinds, false,
       {0, 0, 0, 10, 0x12, 0x34, 0x00, 1, 1, 8, 'N', 'o', 'r', 't', 'h', 'r', 'o', 'p'}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session_.nextServerObjID = 10;
    EXPECT_EQ(rows[i].wire, Wire(rows[i].name, rows[i].options));
  }
  // The list of "North" streams both contacts, then the directory's Northrop.
  session_.nextServerObjID = 20;
  const std::vector<uint8_t> north = Wire("North", kAllKinds);
  ASSERT_GE(north.size(), 9u);
  EXPECT_EQ(2, north[8]);
  EXPECT_EQ((std::vector<std::string>{"North Office", "North Offices", "Northrop"}),
            StreamRows(20));
}

}  // namespace

namespace {

// A typed Internet address is taken whole by the gateways' fast match: the Internet service's
// gateway entry, looked up by its whole name (so "Internetwork" is no candidate), is the one
// match with the typed address as its extended text. A remote user an external directory answers
// is addressed by the name record its site gives, with its address.
TEST_F(NameReplies, AnInternetAddressGoesToItsServiceAndARemoteUserThroughItsSite) {
  ASSERT_EQ(storepo::AddTestEntry(107, 4, "Internet"), 0);
  ASSERT_EQ(storepo::AddTestEntry(108, 4, "Internetwork"), 0);
  // The user's default search takes gateways.
  session_.privOptions |= 0x20;
  tAddressingServices services;
  services.fastMatch = [](const uint8_t* typed, uint8_t* address, uint8_t* service,
                          const tClientRec* user) {
    int32_t matched = 0;
    return GWFastMatch(&matched, typed, address, service, user);
  };
  services.extensionInstalled = [](const uint8_t*) { return 1; };
  services.beginDirTrans = [](const uint8_t*, const uint8_t*, void** transaction, int32_t* match,
                              tClientRec* first, tClientRec*) {
    *transaction = nullptr;
    *first = tClientRec{};
    first->kind = 8;
    first->cid = 5;
    CtoPstrcpy(first->lastName, "Ada");
    *match = kMatchSingle;
    return 0;
  };
  services.expandRemoteName = [](const tClientRec& entry, uint8_t* address, tNameID* name) {
    CtoPstrcpy(address, "ada@remote");
    CRtoNameID(entry, name);
    CtoPstrcpy(name->bytes, "Remote Site");
  };
  SetAddressingServices(services);
  const auto validate = [&](const char* text, tNVResult* found) {
    tNameValidate asked;
    asked.options = kAllKinds;
    CtoPstrcpy(asked.name, text);
    tUnivDirCB cursor;
    UnivDirInit(&cursor, kUDDirectory);
    EXPECT_EQ(0, NameValidate(asked, nullptr, 0, nullptr, 0, nullptr, &cursor, 0, found));
    UnivDirAbort(&cursor);
  };
  const auto text = [](const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); };
  tNVResult found;
  validate("north@example.com", &found);
  EXPECT_EQ(kMatchSingle, found.match);
  EXPECT_EQ(107, found.entry.cid);
  EXPECT_EQ("north@example.com", text(found.address));
  // Without the "@" the name is an ordinary one: both gateways begin with it.
  validate("Internet", &found);
  EXPECT_EQ(kMatchMultiple, found.match);
  EXPECT_EQ("", text(found.address));
  validate("crm:ada", &found);
  EXPECT_EQ(kMatchSingle, found.match);
  EXPECT_EQ(5, found.entry.cid);
  EXPECT_EQ("ada@remote", text(found.address));
  EXPECT_EQ("Remote Site", text(found.nameID.bytes));
  SetAddressingServices(tAddressingServices{});
}

// The logged-on users as candidates: of three logged-in sessions, the one running a gateway and
// the one of a services account are never listed, so the list holds one user alone; the reply
// of that list is the one match in the extended layout.
TEST_F(NameReplies, LoggedOnListsHideGatewaysAndServices) {
  LoggedOnUsers logged;
  logged.sessions[1].gatewaySession = 1;
  tAddressingServices services;
  services.isServicesName = [](const uint8_t* userID, uint32_t) {
    return userID[0] == 4 && std::memcmp(userID + 1, "Alan", 4) == 0 ? 1 : 0;
  };
  SetAddressingServices(services);
  session_.packedNames = 1;

  tNameValidate asked;
  asked.tag[0] = 0x12;
  asked.tag[1] = 0x34;
  tUnivDirCB cursor;
  UnivDirInit(&cursor, kUDLogged);
  tNVResult found;
  tReplyData reply = {};
  EXPECT_EQ(0, NameValidate(asked, nullptr, 1, nullptr, 0, reply.bytes, &cursor, 0, &found));
  std::memcpy(reply.bytes + 4, asked.tag, 2);
  EXPECT_EQ(1, found.match);
  EXPECT_EQ(1, IsActiveDirList(cursor.kind));
  int32_t more = -1;
  tClientRec next{};
  EXPECT_EQ(0, GetNextAddress(&cursor, &more, &next));
  EXPECT_EQ(0, more);
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  PackReply(kReqNameVal, reply, wire, -1, &length, 13);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0x12, 0x34, 0x80, 1, 1, 0,
                                  0x01, 0x01, 0x80, 0x01, 0x01, 0x00, 0, 0, 0, 101, 0, 0, 0, 0,
                                  5, 'A', 'l', 'i', 'c', 'e'}),
            std::vector<uint8_t>(wire, wire + length));
  // With the gateway's session an ordinary one, both users are candidates.
  logged.sessions[1].gatewaySession = 0;
  UnivDirInit(&cursor, kUDLogged);
  EXPECT_EQ(0, NameValidate(asked, nullptr, 1, nullptr, 0, nullptr, &cursor, 0, &found));
  EXPECT_EQ(2, found.match);
  EXPECT_EQ(0, GetNextAddress(&cursor, &more, &next));
  EXPECT_EQ(2, more);
  EXPECT_EQ(102, next.cid);
  UnivDirAbort(&cursor);
  SetAddressingServices(tAddressingServices{});
}

}  // namespace
