// Name validation's filters and cursor, without a directory: the filter of each kind of object
// being addressed under the session's privileges and the request's option bits (rows written
// from the filter table), the query form a request may carry, an external directory's text
// that no installed extension serves, the cursor's kinds, the alias shown to Internet-service
// sessions and the reply's shown name and organisational unit.
#include "messaging/addressing/namevalidate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/zqstring.h"
#include "messaging/addressing/univdir.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privileges.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"

namespace {

constexpr uint32_t kAllPrivs = 0xFFFFFFFFu & ~(1u << 13);  // every bit but unlisted entries
constexpr uint8_t kAllKinds = 14;

struct FilterRow {
  int32_t type;        // -1: no object
  uint16_t subtype;    // the form of a form document or memory form
  int32_t part;
  uint32_t privs;
  uint8_t options;
  int32_t outside;     // the outside-directory kind going in
  uint32_t filter;
  int32_t outsideAfter;
};

class NameFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = sgd;
    session_.privs = &privileges_;
    session_.privOptions = kPrivSearchOptions;  // 0x1240
    sgd = &session_;
  }
  void TearDown() override { sgd = saved_; }
  tSessionRec session_;
  tPrivileges privileges_{};
  tSessionRec* saved_ = nullptr;
};

TEST_F(NameFilterTest, EachObjectHasItsFilter) {
  const FilterRow rows[] = {
      // No object: the default, 0x88 and the calendars; 1 and 0x800 always.
      {-1, 0, 0, kAllPrivs, kAllKinds, 0, 0x1240 | 0x88 | 0x30000 | 0x801, 0},
      // A message: the default and 0x88.
      {kObjMessage, 0, 4, kAllPrivs, kAllKinds, 0, 0x1240 | 0x88 | 0x801, 0},
      // Without option bit 2 no people (0x10E0), without bit 1 no conferences.
      {kObjMessage, 0, 4, kAllPrivs, 0x0A, 0, 0x0208 | 0x801, 0},
      {kObjMessage, 0, 4, kAllPrivs, 0x0C, 0, 0x1240 | 0x80 | 0x801, 0},
      // Without privilege bit 4 people go (0x16E0), without bit 3 conferences.
      {kObjMessage, 0, 4, kAllPrivs & ~(1u << 4), kAllKinds, 0, 0x08 | 0x801, 0},
      {kObjMessage, 0, 4, kAllPrivs & ~(1u << 3), kAllKinds, 0, 0x1240 | 0x80 | 0x801, 0},
      // Privilege bit 13 adds unlisted entries; option bit 5 aliases.
      {kObjMessage, 0, 4, kAllPrivs | (1u << 13), kAllKinds | 0x20, 0,
       0x1240 | 0x88 | 0x4 | 0x4000 | 0x801, 0},
      // A site part: gateways and routes only (bit 3 keeps them).
      {kObjMessage, 0, 4, kAllPrivs, kAllKinds, 5, 0x420 | 0x801, 5},
      {kObjMessage, 0, 4, kAllPrivs, 0x06, 5, 0x020 | 0x801 & ~0x600u, 5},
      // An access list: gateways without remote names; the site part dropped; part 29.
      {kObjACL, 0, 4, kAllPrivs, kAllKinds, 5, (0x1240 | 0x20) & ~0x200u | 0x801, 0},
      {kObjACL, 0, 29, kAllPrivs, kAllKinds, 0, (0x1240 | 0x20 | 0x411) & ~0x200u | 0x801, 0},
      {kObjACL, 0, 19, kAllPrivs, kAllKinds, 0, (0x1240 | 0x20 | 0x2010) & ~0x200u | 0x801, 0},
      // Part 30 without the administrator's bit 7: no gateways.
      {kObjACL, 0, 30, kAllPrivs & ~(1u << 7), kAllKinds, 0, 0x1040 | 0x801, 0},
      // The gateway and privilege-group forms: exactly 0x42011.
      {kObjFormDoc, 126, 4, kAllPrivs, 0, 3, 0x42011, 0},
      {kObjFormDoc, 124, 4, kAllPrivs, 0, 0, 0x42011, 0},
      // A search form: the default alone.
      {kObjSearch, 0, 4, kAllPrivs, kAllKinds, 0, 0x1240 | 0x801, 0},
      // A memory form: 0x11, 0x42000 for part 5, 0x2000 more for form 94 (then the option bits).
      {kObjMemForm, 0, 4, kAllPrivs, kAllKinds, 7, 0x11 | 0x801, 0},
      {kObjMemForm, 94, 5, kAllPrivs, kAllKinds, 0, 0x42011 | 0x2000 | 0x801, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const FilterRow& row = rows[i];
    privileges_.privFlags = row.privs;
    tOCB object;
    InitOCB(&object);
    object.objType = row.type;
    object.subtype = row.subtype;
    int32_t outside = row.outside;
    EXPECT_EQ(row.filter, NameFilter(row.type < 0 ? nullptr : &object, row.part, row.options, 0,
                                     &outside))
        << std::hex << NameFilter(row.type < 0 ? nullptr : &object, row.part, row.options, 0,
                                  &outside);
    EXPECT_EQ(row.outsideAfter, outside);
  }
}

// Without a session the default is regular users, remote names and remote users, and unlisted
// entries are seen.
TEST_F(NameFilterTest, WithoutASessionTheSystemDefault) {
  sgd = nullptr;
  int32_t outside = 0;
  EXPECT_EQ(0x1240u | 0x88 | 0x30000 | 0x4 | 0x801,
            NameFilter(nullptr, 0, kAllKinds, 0, &outside));
}

// The query form: the records the template names, in any order, a name cut to 200; a run the
// reader refuses is an empty query.
TEST(NameQuery, FieldsComeFromTheFormRecords) {
  // Field records: 16-bit ID, 16-bit length of type and value, 16-bit type, value (big-endian).
  const uint8_t form[] = {
      0x03, 0xE9, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x2C,  // 1001: 300 (long)
      0x03, 0xE8, 0x00, 0x07, 0x00, 0x00, 0x04, 'N', 'o', 'r', 't',  // 1000: "Nort"
  };
  tNVQuery query;
  DecodeNVQuery(form, int32_t(sizeof form), &query);
  EXPECT_EQ(300, query.clientID);
  ASSERT_EQ(4, query.name[0]);
  EXPECT_EQ(0, std::memcmp(query.name + 1, "Nort", 4));
  DecodeNVQuery(form, 5, &query);
  EXPECT_EQ(0, query.clientID);
  EXPECT_EQ(0, query.name[0]);
}

// A text with a colon within its first 64 characters is an external directory's query: with no
// extension of that name installed it fails with 1069, and the cursor holds nothing after.
TEST(UnivDir, AnExternalTextWithoutItsExtensionIs1069) {
  tUnivDirCB cursor;
  UnivDirInit(&cursor, kUDDirectory);
  int32_t match = -1;
  tClientRec record{};
  const uint8_t text[] = "\x09" "ext:a,b,c";
  EXPECT_EQ(0, IsExternalDir(text));
  EXPECT_EQ(1069, FindAddress(text, 0, &match, &record, &cursor, 0x88, nullptr));
  EXPECT_EQ(kMatchNone, match);
  EXPECT_EQ(kUDNone, cursor.kind);
  EXPECT_EQ(0, GetNextAddress(&cursor, &match, &record));
  EXPECT_EQ(kMatchNone, match);
  // An installed extension: its two records, the second through the cursor.
  tAddressingServices services;
  services.extensionInstalled = [](const uint8_t* name) {
    return name[0] == 3 && std::memcmp(name + 1, "ext", 3) == 0 ? 1 : 0;
  };
  services.beginDirTrans = [](const uint8_t*, const uint8_t* query, void** transaction,
                              int32_t* found, tClientRec* first, tClientRec* second) {
    static int token;
    *transaction = &token;
    first->cid = 1;
    second->cid = query[0];  // the whole query, its commas kept
    *found = kMatchMultiple;
    return 0;
  };
  services.nextDirRecord = [](void*, int32_t* found, tClientRec*) {
    *found = kMatchNone;
    return 0;
  };
  services.endDirTrans = [](void*) {};
  SetAddressingServices(services);
  EXPECT_EQ(1, IsExternalDir(text));
  UnivDirInit(&cursor, kUDDirectory);
  EXPECT_EQ(0, FindAddress(text, 0, &match, &record, &cursor, 0x88, nullptr));
  EXPECT_EQ(kMatchMultiple, match);
  EXPECT_EQ(1, record.cid);
  EXPECT_EQ(0, GetNextAddress(&cursor, &match, &record));
  EXPECT_EQ(kMatchMultiple, match);
  EXPECT_EQ(5, record.cid);
  EXPECT_EQ(0, GetNextAddress(&cursor, &match, &record));
  EXPECT_EQ(kMatchNone, match);
  UnivDirAbort(&cursor);
  SetAddressingServices(tAddressingServices{});
}

TEST(UnivDir, AnUnknownKindIs1017AndTheActiveKindsListLoggedOnUsers) {
  tUnivDirCB cursor;
  UnivDirInit(&cursor, 9);
  int32_t match = -1;
  tClientRec record{};
  EXPECT_EQ(1017, GetNextAddress(&cursor, &match, &record));
  const int active[] = {0, 0, 0, 1, 0, 1, 1, 0};
  for (int kind = 0; kind < 8; ++kind) EXPECT_EQ(active[kind], IsActiveDirList(kind)) << kind;
}

}  // namespace

namespace {

std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// An entry of the class found through its aliases' key (key kind 4) with the alias number.
tClientRec AliasEntry(uint16_t kind, uint16_t aliasNumber, const char* aliases) {
  tClientRec entry{};
  entry.kind = kind;
  entry.flags = uint16_t((aliasNumber << 12) | (kKeyAlias << 4));
  CtoPstrcpy(entry.lastName, "Shown Name");
  uint8_t prefix[14] = {0};
  uint8_t text[256];
  CtoPstrcpy(text, aliases);
  SetExtCRInfo(&entry, prefix, text);
  return entry;
}

// An Internet-service session sees the alias the entry was found by: the alias number picks
// that many comma-separated aliases, the last of them the address (the display name of a remote
// user); other sessions, other keys, and an alias number past the aliases change nothing.
TEST_F(NameFilterTest, AnAliasIsShownToInternetServiceSessions) {
  const struct {
    int16_t clientKind;
    tClientRec entry;
    int substituted;
    std::string name, address;
  } rows[] = {
      {14, AliasEntry(1, 2, "first, second ,third"), 1, "", "second"},
      {10, AliasEntry(8, 3, "first,second,third"), 1, "third", ""},
      {14, AliasEntry(1, 1, "only"), 1, "", "only"},
      {1, AliasEntry(1, 2, "first,second"), 0, "", ""},    // a desktop session
      {14, AliasEntry(1, 4, "first,second"), 0, "", ""},   // no fourth alias
      {14, AliasEntry(1, 0, "first,second"), 0, "", ""},   // no alias number
      {14, [] {                                            // found by its last name
         tClientRec e = AliasEntry(1, 1, "first");
         e.flags = uint16_t(e.flags & ~kCRKeyKindMask);
         return e;
       }(), 0, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clientKind);
    session_.clientKind = row.clientKind;
    uint8_t name[40] = {0}, address[256] = {0};
    EXPECT_EQ(row.substituted, SubstituteDirNameAlias(row.entry, name, address));
    EXPECT_EQ(row.name, Text(name));
    EXPECT_EQ(row.address, Text(address));
  }
}

// In the extended layout a shown alias replaces the formatted name, and an organisational-unit
// group follows the name after a comma with 0x8000 in the class word; an Internet address is
// shown alone to web sessions, after the service's name to others.
TEST_F(NameFilterTest, TheReplyShowsTheAliasTheOrganisationalUnitAndTheAddress) {
  session_.packedNames = 1;
  tNVResult found;
  found.match = 1;
  found.entry.kind = 1;
  found.entry.cid = 77;
  CtoPstrcpy(found.entry.lastName, "Walker");
  CtoPstrcpy(found.shown, "Sky");
  found.nameFlags = 0x10;
  found.ouGroup = 12;
  uint8_t reply[512] = {0};
  FillNameReply(reply, &found);
  EXPECT_EQ(0x80, reply[6]);
  EXPECT_EQ(0x11, reply[8]);                // alias shown, one match
  uint16_t classWord = 0;
  std::memcpy(&classWord, reply + 10, 2);
  EXPECT_EQ(0x8000 | 0x100 | 1, classWord);
  EXPECT_EQ("Sky,12", Text(reply + 24));
  found.shown[0] = 0;
  found.nameFlags = 0;
  found.ouGroup = -1;
  std::memset(reply, 0, sizeof reply);
  FillNameReply(reply, &found);
  std::memcpy(&classWord, reply + 10, 2);
  EXPECT_EQ(0x100 | 1, classWord);
  EXPECT_EQ("Walker", Text(reply + 24));
  // A gateway's Internet address.
  found.entry.kind = 4;
  CtoPstrcpy(found.entry.lastName, "Internet");
  CtoPstrcpy(found.address, "ada@example.com");
  found.internetName = true;
  session_.clientKind = 14;
  FillNameReply(reply, &found);
  EXPECT_EQ("ada@example.com", Text(reply + 24));
  session_.clientKind = 2;  // the command line, of a build that takes names uncut
  session_.clientBuild = 8000;
  FillNameReply(reply, &found);
  EXPECT_NE(std::string::npos, Text(reply + 24).find("ada@example.com")) << Text(reply + 24);
  EXPECT_NE(std::string::npos, Text(reply + 24).find("Internet")) << Text(reply + 24);
  // No match: no name.
  FillNameReply(reply, nullptr);
  EXPECT_EQ(0, reply[8]);
  EXPECT_EQ("", Text(reply + 24));
}

}  // namespace
