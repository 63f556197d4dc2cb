// Directory entries for clients: the 108-byte user record, full names, extended names, name
// identities, the push of changed records, the session form and the session data.
#include "store/retrieve/dirnames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/events.h"
#include "postoffice/report/sessreq.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/profile/userprof.h"
#include "tests/store/retrieve/retrtest.h"

namespace {

using retrtest::Captured;
using retrtest::Reply;

// Checks how directory records are turned into what clients receive: user records, extended names,
// name identities, update notices, session forms and directory listings. Text fields hold a length
// byte followed by the characters, and two small helpers write and read them. Fixture tests look
// at the replies gathered in Captured(), mostly by byte offset, so a layout change shows up here.
// Sessions, services, memory hooks and the listing cursor are shared state, and tests point some
// of them at local objects. Such pointers must be cleared before the objects go out of scope.
void SetP(uint8_t* field, const std::string& text) {
  field[0] = uint8_t(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}
std::string P(const uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}

// The first name has 27 characters, so it is cut in a user record, which takes 20, but fits whole
// in the session form, which takes 31. The four bytes of the client number differ, so a wrong byte
// order would show.
tClientRec Person(int32_t kind) {
  tClientRec record{};
  record.kind = uint16_t(kind);
  record.cid = 0x0A0B0C0D;
  SetP(record.userID, "jsmith");
  SetP(record.firstName, "Jonathan Alexander Smithers");
  SetP(record.lastName, "Smith");
  SetP(record.initials, "JAS");
  return record;
}

TEST(UserRec, FieldsByKind) {
  struct Row {
    int32_t kind;
    const char* userID;
    const char* first;
    const char* initials;
  };
  const Row rows[] = {
      {1, "jsmith", "Jonathan Alexander S", "JAS"},  // a user: first name cut to 20
      {2, "", "", ""},                              // a conference: the last name only
      {12, "", "", ""},
      {17, "", "", ""},
      {8, "", "Jonathan Alexander S", "JAS"},        // a remote address without a known site
      {10, "0", "", ""},                             // a route: its extension word as text
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    tUserRec out;
    // Without extras a route's extension counts as 0, which is why the row for kind 10 expects the
    // text "0".
    CRtoUserRec(Person(row.kind), &out);
    EXPECT_EQ(out.Kind(), row.kind);
    EXPECT_EQ(out.CID(), 0x0A0B0C0Du);
    EXPECT_EQ(P(out.LastName()), "Smith");
    EXPECT_EQ(P(out.UserID()), row.userID);
    EXPECT_EQ(P(out.FirstName()), row.first);
    EXPECT_EQ(P(out.Initials()), row.initials);
    // Bytes 22-34 and 82-107 stay zero.
    for (size_t at = 22; at < 35; ++at) EXPECT_EQ(out.bytes[at], 0) << at;
    for (size_t at = 82; at < kUserRecSize; ++at) EXPECT_EQ(out.bytes[at], 0) << at;
  }
  // A route with its extras: the extension word in decimal and the gateway's name (15).
  tUserRecExtras extras;
  // The name has 18 characters, three more than the field takes, so the cut is really exercised.
  const uint8_t gateway[] = {18, 'I', 'n', 't', 'e', 'r', 'n', 'e', 't', ' ', 'G', 'a', 't', 'e', 'w', 'a', 'y', ' ', '2'};
  extras.gatewayName = gateway;
  extras.routeExtension = 4711;
  tUserRec route;
  CRtoUserRec(Person(10), &route, &extras);
  EXPECT_EQ(P(route.UserID()), "4711");
  EXPECT_EQ(P(route.FirstName()), "Internet Gatewa");  // 15 characters
}

TEST(ExtendedName, TheCutAppliesOnlyBelowBuild1670) {
  tSessionRec session;
  // FormatExtendedName gets the client build from the session in this global, not from an
  // argument.
  sgd = &session;
  const std::string address(20, 'a');
  const std::string name(10, 'n');
  struct Row {
    uint32_t build;
    std::string expected;
  };
  // Below build 1670 the address is cut to 12 characters, so the result has 12 + 1 + 10 = 23; from
  // 1670 on it keeps all 20 and has 31.
  const Row rows[] = {{1669, std::string(12, 'a') + "," + name},
                      {1670, address + "," + name}};
  for (const Row& row : rows) {
    session.clientBuild = row.build;
    uint8_t a[256];
    uint8_t n[256];
    SetP(a, address);
    // The result replaces the name in the same buffer, so both inputs are written afresh for each
    // row and the buffer needs room for the longer text.
    SetP(n, name);
    FormatExtendedName(a, n, 1);
    EXPECT_EQ(P(n), row.expected) << row.build;
  }
  // The session is a local variable, so the global must not keep pointing at it.
  sgd = nullptr;
}

TEST(NameIdentity, JoinAndSplitClearBit9WithoutAnExtension) {
  uint8_t classic[kClassicNameSize] = {0};
  classic[0] = 3;
  std::memcpy(classic + 1, "Ann", 3);
  // Bytes 50 and 51 form one 16-bit word, low byte first, so mask 0x02 in byte 51 is bit 8 + 1 =
  // 9.
  classic[50] = 1;
  classic[51] = 0x02;  // bit 9
  uint8_t extension[kNameRecordSize - kClassicNameSize];
  std::memset(extension, 0x5A, sizeof extension);
  uint8_t id[kNameRecordSize];
  GetClassicNameID(id, classic, extension);
  EXPECT_EQ(std::memcmp(id, classic, kClassicNameSize), 0);
  EXPECT_EQ(id[kClassicNameSize], 0x5A);
  // The buffer still holds 0x5A from the call before, so the zero expected below proves that a
  // missing extension is cleared rather than left as it was.
  GetClassicNameID(id, classic, nullptr);
  EXPECT_EQ(id[51] & 0x02, 0);
  EXPECT_EQ(id[kClassicNameSize], 0);
  uint8_t back[kClassicNameSize];
  classic[51] = 0x02;
  // The last call cleared bit 9 in id, so it is set again here; otherwise the check of the
  // opposite direction would prove nothing.
  std::memcpy(id, classic, kClassicNameSize);
  SetClassicNameID(id, back, nullptr);
  EXPECT_EQ(back[51] & 0x02, 0);
  // A group list that fits is stored with its CRC; one that does not clears bit 9.
  const uint8_t list[] = {2, 5, 9};
  StorePGListInNameID(id, list);
  EXPECT_EQ(id[51] & 0x02, 0x02);
  EXPECT_EQ(std::memcmp(id + kClassicNameSize, list, sizeof list), 0);
  EXPECT_EQ(ZQGetLE16(id + kNamePGListCRCAt), CalcPGListCRC(list));
  // 55 groups and the count byte make 56 bytes, more than the identity's extension can take. Bit 9
  // is still set from the shorter list, so the check below sees it being cleared.
  uint8_t longList[60] = {55};
  for (int i = 1; i <= 55; ++i) longList[i] = uint8_t(i);
  StorePGListInNameID(id, longList);
  EXPECT_EQ(id[51] & 0x02, 0);
}

class DirNamesTest : public retrtest::RetrTest {};

TEST(FastCID, TakesTheRecordOfALoggedInUsersSessionOnly) {
  ASSERT_EQ(esInit(4), 0);
  tClientRec copy = Person(1);
  tSessionRec session;
  session.state = kSessLoggedIn;
  session.userRec = &copy;
  int32_t cid = copy.cid;
  // FastCID finds the session through this logon event, so an unregistered number such as cid + 1
  // gives 0.
  ASSERT_EQ(esRegisterEvent(&session, kEventUserLogon, &cid, sizeof cid), 0);
  tClientRec out{};
  EXPECT_EQ(FastCID(cid, &out), 1);
  EXPECT_EQ(P(out.userID), "jsmith");
  EXPECT_EQ(FastCID(cid + 1, &out), 0);
  session.state = 5;  // connected, not yet logged in
  // The event is still registered here, so the answer 0 comes from the session's state alone.
  EXPECT_EQ(FastCID(cid, &out), 0);
  // The registration refers to a local session, so it is cancelled before that session goes away.
  esSessionCancel(&session);
}

TEST_F(DirNamesTest, UpdatedCRRefreshesTheUsersSessionAndSendsDirectoryLines) {
  tRetrServices services;
  // The service writes the line without a terminator and returns its length. That 12 is the count
  // expected in the message below.
  services.syncLine = [](int32_t, int16_t, const tClientRec&, uint8_t* text, int32_t) -> int32_t {
    std::memcpy(text, "ALIAS jsmith", 12);
    return 12;
  };
  SetRetrServices(services);
  tClientRec old = Person(1);
  tSessionRec owner;
  owner.state = kSessLoggedIn;
  owner.userRec = &old;
  tSessionRec watcher;
  watcher.state = kSessLoggedIn;
  watcher.loginOptions = kLoginWantsDirLines;
  tSessionRec idle;  // not logged in: nothing
  idle.loginOptions = kLoginWantsDirLines;
  tSessionRec* table[] = {&owner, &watcher, &idle};
  Sessions = table;
  MaxSessions = 3;
  tClientRec changed = Person(1);
  SetP(changed.lastName, "Smythe");
  EXPECT_EQ(UpdatedCR(changed, 0, 3), 0);
  // The change is copied into the record the session already points to, so holders of that pointer
  // see the new name.
  EXPECT_EQ(P(old.lastName), "Smythe");
  tTaskMsg* message = TakeTaskMsg(&owner);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->code, kSessReqRecomputePrivs);
  DisposeTaskMsg(message);
  // The owner did not ask for directory lines, so the request to recompute privileges is its only
  // message.
  EXPECT_EQ(TakeTaskMsg(&owner), nullptr);
  message = TakeTaskMsg(&watcher);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->code, kSessReqSendReply);
  // The message holds a complete reply: kind at 0, object at 2, data type at 4, length at 10 and
  // text from 12. The length word has its top bit set, so 12 characters give 0x800C.
  EXPECT_EQ(ZQGetLE16(message->data), kReplyObjData);
  EXPECT_EQ(int16_t(ZQGetLE16(message->data + 2)), kObjIDDirLine);
  EXPECT_EQ(ZQGetLE16(message->data + 4), kDTDirLine);
  EXPECT_EQ(ZQGetLE16(message->data + 10), 0x8000 | 12);
  EXPECT_EQ(std::memcmp(message->data + 12, "ALIAS jsmith", 12), 0);
  DisposeTaskMsg(message);
  EXPECT_EQ(TakeTaskMsg(&idle), nullptr);
  // The table is a local array, so the global pointer and the count are reset together.
  Sessions = nullptr;
  MaxSessions = 0;
}

TEST_F(DirNamesTest, SendUserForOlderAndNewerClients) {
  tOCB ocb;
  InitOCB(&ocb);
  ocb.clientObjID = 4;
  const tClientRec record = Person(1);
  int32_t done = 0;
  ASSERT_EQ(SendUser(&ocb, &record, &done, 0), 0);
  // The last argument chooses between an entry (0) and an update (1); it also appears as the index
  // of the reply.
  ASSERT_EQ(SendUser(&ocb, &record, &done, 1), 0);
  // From here on the session takes packed names, so the same call produces another data type and
  // layout.
  session_.packedNames = 1;
  ASSERT_EQ(SendUser(&ocb, &record, &done, 1), 0);
  ASSERT_EQ(Captured().size(), 3u);
  EXPECT_EQ(Captured()[0].DataType(), kDTUserEntry);
  EXPECT_EQ(Captured()[0].Index(), 0);
  // The reply's header takes 8 bytes, and the user ID starts at byte 6 of the record behind it.
  EXPECT_EQ(P(Captured()[0].bytes.data() + 8 + 6), "jsmith");
  EXPECT_EQ(Captured()[1].DataType(), kDTUserUpdate);
  EXPECT_EQ(Captured()[1].Index(), 1);
  const Reply& packed = Captured()[2];
  EXPECT_EQ(packed.DataType(), kDTPackedNameUpdate);
  EXPECT_EQ(packed.U16(8), 1);
  EXPECT_EQ(packed.U16(10), 0x0101);  // identity bit and class 1
  EXPECT_EQ(packed.U16(14), 2);      // a full directory name
  EXPECT_EQ(ZQGetBE32(packed.bytes.data() + 16), 0x0A0B0C0Du);
  // The packed form has a fixed part of 25 bytes, then the text, then the field records. The size
  // of the records is at 20, high byte first, and the length of the text at 24, so both are needed
  // to find the first record and the total length.
  const uint16_t fields = ZQGetBE16(packed.bytes.data() + 20);
  const uint8_t textLength = packed.bytes[24];
  EXPECT_EQ(packed.packedLength, 25 + textLength + fields);
  // The first field record: 1029, the user ID.
  const uint8_t* first = packed.bytes.data() + 25 + textLength;
  EXPECT_EQ(ZQGetBE16(first), 1029);
}

TEST_F(DirNamesTest, SessionFormCarriesTheUsersNamesAndSettings) {
  tClientRec user = Person(1);
  tPrivileges privs{};
  privs.idleTimeout = 900;
  privs.diskQuota = 2048;
  privs.clientSetting = 3;
  session_.userRec = &user;
  session_.privs = &privs;
  ASSERT_EQ(SendSessFormData(), 0);
  ASSERT_EQ(Captured().size(), 1u);
  const Reply& reply = Captured()[0];
  EXPECT_EQ(reply.ObjID(), kObjIDSessionForm);
  EXPECT_EQ(reply.DataType(), kDTForm);
  EXPECT_NE(reply.U16(8) & 0x8000, 0);
  // The low 15 bits of this word are the length of the form data, which must not exceed 232; the
  // top bit is a flag and is masked off.
  EXPECT_LE(reply.U16(8) & 0x7FFF, 232);
  // The first record: field 7001, a string of the first name (at most 31).
  const uint8_t* at = reply.bytes.data() + 10;
  EXPECT_EQ(ZQGetBE16(at), 7001);
  EXPECT_EQ(P(at + 6), "Jonathan Alexander Smithers");
  // A gateway of a build below 3400 gets nothing.
  Captured().clear();
  user.kind = 4;
  session_.clientBuild = 3399;
  ASSERT_EQ(SendSessFormData(), 0);
  EXPECT_TRUE(Captured().empty());
  // The user and privileges are local, while the session belongs to the fixture and outlives them.
  session_.userRec = nullptr;
  session_.privs = nullptr;
}

TEST_F(DirNamesTest, UpdateSessionDataTakesOnlyFormData) {
  uint8_t request[64] = {0};
  // The request has its data type at 2, the length of the records at 10 and the records from 12
  // on.
  ZQPutLE16(request + 2, kDTForm);
  // Field 10003 = 0x1234 (16-bit), field 1007 = 99.
  const uint8_t records[] = {0x27, 0x13, 0, 4, 0, 7, 0x12, 0x34, 0x03, 0xEF, 0, 6, 0, 14, 0, 0, 0, 99};
  std::memcpy(request + 12, records, sizeof records);
  ZQPutLE16(request + 10, uint16_t(sizeof records));
  EXPECT_EQ(UpdateSessionData(request, int32_t(12 + sizeof records)), 0);
  EXPECT_EQ(session_.clientSessData.words[3], 0x1234);
  EXPECT_EQ(session_.clientSessData.value, 99);
  // A length past the bytes received is refused; another data type is ignored.
  session_.clientSessData = tClientSessData{};
  // The length word still says 18, so the records would end at 12 + 18 = 30, past the 20 bytes
  // received. The call still returns 0, so a refusal shows only in the unchanged session data.
  EXPECT_EQ(UpdateSessionData(request, 20), 0);
  EXPECT_EQ(session_.clientSessData.words[3], 0);
  ZQPutLE16(request + 2, kDTItemForm);
  EXPECT_EQ(UpdateSessionData(request, int32_t(12 + sizeof records)), 0);
  EXPECT_EQ(session_.clientSessData.words[3], 0);
}

TEST_F(DirNamesTest, AUserWithoutPreferencesLogsInWithTheDefaults) {
  tPrivileges privs{};
  privs.privFlags = 1u << 5;
  privs.prefDefault83 = 2;
  session_.privs = &privs;
  // A leftover setting is planted here; the 0 expected below shows that the defaults replace old
  // values rather than fill gaps.
  session_.userPrefs.hideRead = 1;
  tUPShared profile;
  ASSERT_EQ(ApplyUserPrefs(1, kFidPostOffice, &session_, &profile, 1), 0);
  const tUserPrefs& prefs = session_.userPrefs;
  EXPECT_EQ(prefs.listOrder, 1);
  EXPECT_EQ(prefs.hideRead, 0);
  EXPECT_EQ(prefs.hidePresence, 0);
  EXPECT_EQ(prefs.option1103, 1);
  EXPECT_EQ(prefs.derived & 0x80, 0x80);
  EXPECT_EQ(prefs.option1152, 32400);
  EXPECT_EQ(prefs.option1153, 28800);
  // This is the value put into prefDefault83 above, so a default can come from the privileges too.
  EXPECT_EQ(prefs.option1160, 2);
  // Build 7000 at login: option bit 9 of the profile set.
  EXPECT_EQ(ZQGetLE16(profile.profile.bytes + 538) & 0x200, 0x200);
  session_.privs = nullptr;
}

}  // namespace

namespace {

// The directory cursor of the listing tests: the records in order, then the end.
std::vector<tClientRec> gListed;
// The position is shared by the listing tests and survives them, so it must be set to 0 before
// each listing.
size_t gNext = 0;
int gEnded = 0;

// The return value is the error code and stays 0 at the end of the list; the end is reported
// through answer, and record is then left untouched.
int NextListed(tOCB*, int32_t* answer, tClientRec* record) {
  if (gNext >= gListed.size()) {
    *answer = 0;
    return 0;
  }
  *answer = 1;
  *record = gListed[gNext++];
  return 0;
}

// A directory list keeps the names it sends in its name buffer, in the listed order; a list
// that serves an access list names a group by its first group number.
TEST_F(DirNamesTest, ADirectoryListKeepsTheNamesItSendsInItsNameBuffer) {
  tClientRec ann = Person(1);
  ann.cid = 321;
  SetP(ann.lastName, "Ann");
  tClientRec staff = Person(16);
  staff.cid = 400;
  SetP(staff.lastName, "Staff");
  // Group 37 is added before 5 so that the check below can tell the first group in the list from
  // the lowest number.
  ASSERT_EQ(AddPGtoPGList(staff.pgList, 37, 100), 0);
  ASSERT_EQ(AddPGtoPGList(staff.pgList, 5, 100), 0);
  for (const bool forAccessList : {false, true}) {
    SCOPED_TRACE(forAccessList);
    gListed = {ann, staff};
    gNext = 0;
    tRetrServices services;
    services.nextAddress = NextListed;
    services.endCursor = [](tOCB*) { ++gEnded; };
    SetRetrServices(services);
    tOCB acl;
    InitOCB(&acl);
    acl.objType = kObjACL;
    tOCB list;
    InitOCB(&list);
    list.objType = kObjDirList;
    list.clientObjID = 9;
    list.dirCursor = &list;  // any cursor: the service above steps it
    // The parent's type is what marks the list as serving an access list; everything else is the
    // same in both passes.
    if (forAccessList) list.parent = &acl;
    ASSERT_EQ(smOpen(0, 4096, &list.listing, 1), 0);
    Captured().clear();
    int32_t done = 0;
    // Each call sends one name and leaves done at 0. The end shows only on the third call, which
    // sets done and sends nothing, so two names need three calls.
    for (int32_t sent = 0; sent < 2; ++sent) {
      ASSERT_EQ(SendDirName(&list, &done), 0);
      EXPECT_EQ(done, 0);
    }
    ASSERT_EQ(SendDirName(&list, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Captured().size(), 2u);
    // Names are kept back to back in entries of equal size, so entry n starts at n times
    // kDirListNameSize.
    ASSERT_EQ(list.listing.length, int32_t(2 * kDirListNameSize));
    tDirListName kept;
    ASSERT_EQ(smRead(&list.listing, 0, int32_t(kDirListNameSize), kept.bytes), 0);
    tNameID identity;
    CRtoNameID(ann, &identity);
    // The kept entry begins with exactly the identity that CRtoNameID makes from the same record.
    EXPECT_EQ(std::memcmp(kept.bytes, identity.bytes, kNameRecordSize), 0);
    EXPECT_EQ(kept.ClientID(), 321u);
    ASSERT_EQ(smRead(&list.listing, int32_t(kDirListNameSize), int32_t(kDirListNameSize),
                     kept.bytes),
              0);
    EXPECT_EQ(kept.ClientID(), 400u);
    // The word at 52 holds the first group number for an access list, here 37, and 0 for a plain
    // list.
    EXPECT_EQ(kept.U16(52), forAccessList ? 37 : 0);
    for (uint32_t i = kNameRecordSize; i < kDirListNameSize; ++i) EXPECT_EQ(kept.bytes[i], 0);
    list.parent = nullptr;
    EXPECT_EQ(smClose(&list.listing), 0);
  }
}

// Keeping a name past the session's memory allowance ends the listing with 1092.
TEST_F(DirNamesTest, ANameBufferBeyondTheSessionsMemoryEndsTheListing) {
  gListed = {Person(1)};
  gNext = 0;
  // The other listing test may already have raised this counter, so it is reset to make the check
  // for exactly one call hold in any order.
  gEnded = 0;
  tRetrServices services;
  services.nextAddress = NextListed;
  services.endCursor = [](tOCB*) { ++gEnded; };
  SetRetrServices(services);
  tStoreMemoryHooks hooks;
  // Answering 0 refuses the memory. The hook is in place before the buffer is opened, and opening
  // must still succeed, so the refusal is met when the first name is to be kept.
  hooks.check = [](int32_t) { return 0; };
  SetStoreMemoryHooks(hooks);
  tOCB list;
  InitOCB(&list);
  list.objType = kObjDirList;
  list.dirCursor = &list;
  ASSERT_EQ(smOpen(0, 4096, &list.listing, 1), 0);
  int32_t done = 0;
  EXPECT_EQ(SendDirName(&list, &done), 1092);
  EXPECT_EQ(gEnded, 1);
  // The cursor has been ended once, and the cleared pointer keeps later code from ending or
  // stepping it again.
  EXPECT_EQ(list.dirCursor, nullptr);
  EXPECT_EQ(list.listing.length, 0);
  // The hooks are shared by the whole process, so the default ones are put back before the buffer
  // is closed and other tests run.
  SetStoreMemoryHooks(tStoreMemoryHooks{});
  EXPECT_EQ(smClose(&list.listing), 0);
}

}  // namespace
