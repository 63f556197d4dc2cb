/*
 * Checks the byte-level rules of directory client records and the group lists they carry: how
 * entries are encoded, how a record is packed and unpacked, and how bad input is refused. Group
 * lists and strings both start with a length byte, so tests build them through small helpers and
 * compare raw bytes. Console output goes through a hook into a shared buffer that the fixture
 * empties before each test. Sample supplies a filled record to the packing and equality tests,
 * which change one byte or field at a time and look at the result.
 */
#include "postoffice/dir/odclient.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "odtest.h"

using odtest::P;
using odtest::S;

namespace {

// Puts the byte count in front, giving the stored form of a group list: {10, 20} becomes {2, 10,
// 20}. The count is of bytes, not of groups, since one group may take three bytes.
std::vector<uint8_t> List(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), uint8_t(bytes.size()));
  return bytes;
}

std::string gConsole;
// Appends instead of replacing, so a report printed in several calls is still compared as one
// text. A single call is cut at 511 characters.
int CaptureConsole(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  gConsole += text;
  return 0;
}

class OdClient : public ::testing::Test {
 protected:
  // Gives the special groups fixed, distinct numbers that the literals in CRHasPGs rely on. The
  // hook is global, so TearDown has to clear it again.
  void SetUp() override {
    gConsole.clear();
    gPrintfHook = CaptureConsole;
    prAllUsers = 1;
    prAllConfs = 2;
    prNetwork = 3;
    prTelecom = 4;
    prAllCalendars = 5;
    prOtherSites = 6;
  }
  void TearDown() override { gPrintfHook = nullptr; }
};

TEST_F(OdClient, AddEncodesEdgeValues) {
  struct Row {
    int32_t group;
    int32_t rc;
    std::vector<uint8_t> bytes;
  };
  // Groups up to 250 take one byte; from 251 on they take 254, high byte, low byte. So 31999 is
  // 124 * 256 + 255, and 32000 is the first number refused. A refused group must leave the list
  // empty.
  const Row rows[] = {
      {0, 0, {0}},          {250, 0, {250}},         {251, 0, {254, 0, 251}},
      {31999, 0, {254, 124, 255}}, {32000, 1018, {}}, {-1, 1019, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.group);
    uint8_t list[256] = {0};
    EXPECT_EQ(AddPGtoPGList(list, r.group, 255), r.rc);
    EXPECT_EQ(std::vector<uint8_t>(list + 1, list + 1 + list[0]), r.bytes);
    if (r.rc == 0) {
      int32_t pos = 1;
      EXPECT_EQ(NextPG(list, &pos), r.group);
      EXPECT_EQ(pos, list[0] + 1);
    }
  }
}

TEST_F(OdClient, CapacityIsCheckedWithTheEntrySize) {
  auto list = List({1, 2});
  list.resize(256);
  // The list holds 2 bytes and 300 needs 3, so 5 is the smallest limit that works. The limit
  // counts the bytes after the length byte, both here and in CopyPGList.
  EXPECT_EQ(AddPGtoPGList(list.data(), 300, 4), 1018);
  EXPECT_EQ(AddPGtoPGList(list.data(), 300, 5), 0);
  EXPECT_EQ(list[0], 5);
  uint8_t dst[256];
  EXPECT_EQ(CopyPGList(dst, list.data(), 4), 1018);
  EXPECT_EQ(CopyPGList(dst, list.data(), 5), 0);
  EXPECT_EQ(dst[0], 5);
}

TEST_F(OdClient, CorruptEntriesAreReportedAndNeverOverread) {
  struct Row {
    std::vector<uint8_t> bytes;
    int32_t atPosition;
  };
  const Row rows[] = {
      {{7, 254}, 2},     // 254 as the last byte
      {{254, 1}, 1},     // 254 with one byte behind it
      {{251}, 1}, {{252}, 1}, {{253}, 1}, {{255}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.atPosition);
    gConsole.clear();
    auto list = List(r.bytes);
    int32_t pos = r.atPosition;
    EXPECT_EQ(NextPG(list.data(), &pos), -1);
    // The position moves on by one even for a corrupt entry, so a caller looping over the list
    // cannot get stuck on it.
    EXPECT_EQ(pos, r.atPosition + 1);
    std::string want = "Corrupt PG at index " + std::to_string(r.atPosition) + ": ";
    for (uint8_t b : list) want += std::to_string(b) + " ";
    EXPECT_EQ(gConsole, want + "\n");
    EXPECT_EQ(FindIndexPG(list.data(), 5, nullptr), -1);
  }
  int32_t pos = 3;
  auto list = List({1, 2});
  EXPECT_EQ(NextPG(list.data(), &pos), -1);  // beyond the list: no report
  EXPECT_EQ(pos, 3);
}

TEST_F(OdClient, IndexInsertDeleteAndMerge) {
  auto list = List({10, 254, 1, 44, 20});
  list.resize(256);
  int32_t pos = 0;
  // Indexes count groups from 0 while the position is a byte offset into the list: 300 is group 1
  // and starts at byte 2, behind the length byte and the 10.
  EXPECT_EQ(FindIndexPG(list.data(), 1, &pos), 300);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(GetIndexPG(list.data(), 2), 20);
  EXPECT_EQ(GetIndexPG(list.data(), 3), -1);
  ASSERT_EQ(InsertPG(list.data(), 1, 400, 255), 0);  // before 300
  EXPECT_EQ(List({10, 254, 1, 144, 254, 1, 44, 20}), std::vector<uint8_t>(list.begin(), list.begin() + 9));
  ASSERT_EQ(InsertPG(list.data(), 9, 7, 255), 0);  // no entry 9: appended
  EXPECT_EQ(GetIndexPG(list.data(), 4), 7);
  DelPGFromList(list.data(), 2);  // 300
  DelPGFromList(list.data(), 9);  // nothing
  EXPECT_EQ(List({10, 254, 1, 144, 20, 7}), std::vector<uint8_t>(list.begin(), list.begin() + 7));

  auto self = list;
  // Merging a list into itself adds nothing, because groups already present are skipped.
  ASSERT_EQ(MergePGLists(self.data(), self.data(), 255), 0);
  EXPECT_EQ(self, list);

  auto full = List({1, 2});
  full.resize(256);
  auto source = List({2, 3, 254, 1, 0, 4});
  // The 2 is a duplicate and is skipped, and 3 brings the list to 3 bytes. 256 would need 6, so
  // the merge stops there: the final 4 would still fit but is not tried, and the 3 already added
  // stays.
  EXPECT_EQ(MergePGLists(source.data(), full.data(), 4), 1018);  // 3 fits, 256 does not
  EXPECT_EQ(List({1, 2, 3}), std::vector<uint8_t>(full.begin(), full.begin() + 4));
}

TEST_F(OdClient, CRHasPGs) {
  tClientRec r{};
  r.kind = 2;
  auto allUsers = List({1});
  EXPECT_FALSE(CRHasPGs(r, allUsers.data()));  // a conference
  r.kind = 4;
  EXPECT_TRUE(CRHasPGs(r, allUsers.data()));   // a gateway
  auto empty = List({});
  EXPECT_FALSE(CRHasPGs(r, empty.data()));
  auto other = List({6});
  EXPECT_TRUE(CRHasPGs(r, other.data()));
  // Group 768 (3 * 256 + 0) is none of the special groups, so the answer depends on the record's
  // own list: false while that is empty, true once the same three bytes are in it.
  auto own = List({254, 3, 0});
  r.kind = 1;
  EXPECT_FALSE(CRHasPGs(r, own.data()));
  r.pgList[0] = 3;
  r.pgList[1] = 254; r.pgList[2] = 3; r.pgList[3] = 0;
  EXPECT_TRUE(CRHasPGs(r, own.data()));
  r.kind = 18;
  auto cal = List({5});
  EXPECT_TRUE(CRHasPGs(r, cal.data()));
}

TEST_F(OdClient, ProcessInitials) {
  auto i = P("j. r. r. t.");
  i.resize(16);
  ProcessInitials(i.data());
  // Dots and spaces are dropped, the case is kept, and the fourth letter is cut off because
  // initials hold at most 3.
  EXPECT_EQ(S(i.data()), "jrr");
  auto j = P("-A");
  ProcessInitials(j.data());
  EXPECT_EQ(S(j.data()), "A");
}

tClientRec Sample(int kind) {
  tClientRec r{};
  r.flags = 0x0C05 | 0x0100;
  r.kind = uint16_t(kind | 0x100);
  r.homeVolume = 2;
  r.homeFolder = 0x01020304;
  r.cid = 0x7FFFFFFF;
  std::memcpy(r.lastName, P("Smith").data(), 6);
  std::memcpy(r.firstName, P("Anna").data(), 5);
  std::memcpy(r.initials, P("AS").data(), 3);
  std::memcpy(r.userID, P("asmith").data(), 7);
  r.pgList[0] = 4; r.pgList[1] = 9; r.pgList[2] = 254; r.pgList[3] = 124; r.pgList[4] = 255;
  r.work2 = 0;
  r.formsLength = 3;
  r.formsData[0] = 1; r.formsData[1] = 2; r.formsData[2] = 3;
  auto aliases = P("as,anna");
  // The kind has to be set before this call, because it decides how many bytes stand in front of
  // the aliases in the extension.
  SetExtCRInfo(&r, nullptr, aliases.data());
  return r;
}

TEST_F(OdClient, ExtensionArea) {
  tClientRec r{};
  r.kind = 10;
  SetExtCRInfo(&r, nullptr, NullAlias);
  EXPECT_EQ(r.extension[0], 12);
  EXPECT_EQ(CRAliases(r)[0], 0);
  r.kind = 1;
  SetExtCRInfo(&r, nullptr, NullAlias);
  EXPECT_EQ(r.extension[0], 0);
  const uint8_t prefix[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  r.kind = 8;
  auto a = P("x,y");
  SetExtCRInfo(&r, prefix, a.data());
  // 14 prefix bytes, then the alias string with its length byte and three characters.
  EXPECT_EQ(r.extension[0], 14 + 4);
  EXPECT_EQ(S(CRAliases(r)), "x,y");
  uint8_t got[14];
  uint8_t aliases[256];
  GetExtCRInfo(r, got, aliases);
  EXPECT_EQ(0, std::memcmp(got, prefix, 14));
  EXPECT_EQ(S(aliases), "x,y");
  std::string longText(230, 'a');
  auto longAliases = P(longText);
  r.kind = 1;
  SetExtCRInfo(&r, nullptr, longAliases.data());
  // The 230 characters are cut to 200; with their length byte and the 2 prefix bytes of kind 1
  // that makes 203.
  EXPECT_EQ(r.extension[0], 2 + 201);
  EXPECT_EQ(CRAliases(r)[0], 200);
}

TEST_F(OdClient, PackedBytesAndRoundTrip) {
  const tClientRec r = Sample(1);
  const uint8_t key[10] = {'S', 'M', 'I', 'T', 'H', ' ', ' ', ' ', ' ', ' '};
  uint8_t packed[kMaxPackCR];
  int32_t length = 0;
  auto full = P("Smith Jones");
  // The full name passed here is written in place of the record's own last name, and 2 is the word
  // number, which lands in the top four bits of the flags. The flags 0x0D05 thus become 0x2F05:
  // bit 9 (0x0200) is added for the extension and 0x2000 for the word.
  ASSERT_EQ(PackClientRec(key, kKeyLastName, r, full.data(), 2, packed, &length), 0);
  // Written by hand from the layout: 30 + strings + lists + forms + 2.
  std::vector<uint8_t> want = {0, 0, 'S', 'M', 'I', 'T', 'H', ' ', ' ', ' ', ' ', ' ',
                               0x05, 0x2F, 0x01, 0x01, 2, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0x7F,
                               3, 0, 0, 0};
  for (const std::string& s : {std::string("Smith Jones"), std::string("Anna"),
                               std::string("AS"), std::string("asmith")}) {
    want.push_back(uint8_t(s.size()));
    want.insert(want.end(), s.begin(), s.end());
  }
  want.insert(want.end(), {4, 9, 254, 124, 255});
  want.insert(want.end(), {10, 0, 0, 7, 'a', 's', ',', 'a', 'n', 'n', 'a'});
  want.insert(want.end(), {1, 2, 3});
  // The total includes the two trailing bytes and is stored at both ends: 30 + 27 + 5 + 11 + 3 + 2
  // = 78. It is below 256, so setting the low bytes is enough.
  const uint16_t total = uint16_t(want.size() + 2);
  want[0] = uint8_t(total);
  want.push_back(uint8_t(total));
  want.push_back(0);
  ASSERT_EQ(length, int32_t(want.size()));
  EXPECT_EQ(std::vector<uint8_t>(packed, packed + length), want);

  tClientRec back{};
  ASSERT_EQ(UnpackClientRec(packed, length, &back), 0);
  EXPECT_EQ(S(back.lastName), "Smith Jones");
  EXPECT_EQ(back.flags & kCRKeyKindMask, 0);
  EXPECT_EQ(back.flags >> 12, 2);
  tClientRec same = r;
  std::memcpy(same.lastName, full.data(), full.size());
  same.flags |= kCRHasExtension;  // every written record carries bit 9
  EXPECT_TRUE(ClientRecsEqual(back, same));  // key kind and word number are not compared
  uint8_t again[kMaxPackCR];
  int32_t length2 = 0;
  // With no full name given, the last name comes from the record itself, which unpacking has set
  // to the full one, so the bytes come out the same.
  ASSERT_EQ(PackClientRec(key, kKeyLastName, back, nullptr, 2, again, &length2), 0);
  EXPECT_EQ(std::vector<uint8_t>(again, again + length2), want);
}

TEST_F(OdClient, OldAndOddRecordsUnpack) {
  tClientRec r = Sample(1);
  const uint8_t key[10] = {};
  uint8_t packed[kMaxPackCR];
  int32_t length = 0;
  r.formsLength = 0;
  r.pgList[0] = 0;
  r.extension[0] = 0;
  ASSERT_EQ(PackClientRec(key, kKeyCID, r, nullptr, 0, packed, &length), 0);
  // Without bit 9 (and without the two empty lists) the record reads with both empty.
  std::vector<uint8_t> old(packed, packed + length - 4);
  old.push_back(0); old.push_back(0);
  old[13] = uint8_t(old[13] & ~0x02);
  old[0] = uint8_t(old.size());
  old[old.size() - 2] = uint8_t(old.size());
  // Starts from a filled record, so that the empty lists checked below show that unpacking clears
  // old contents.
  tClientRec back = Sample(1);
  ASSERT_EQ(UnpackClientRec(old.data(), int32_t(old.size()), &back), 0);
  EXPECT_EQ(back.pgList[0], 0);
  EXPECT_EQ(CRAliases(back)[0], 0);
  // A forms-data length of 101 reads as no forms data.
  std::vector<uint8_t> odd(packed, packed + length);
  odd[26] = 101;
  ASSERT_EQ(UnpackClientRec(odd.data(), int32_t(odd.size()), &back), 0);
  EXPECT_EQ(back.formsLength, 0);
}

TEST_F(OdClient, BadLengthsAnswer1050AndLeaveTheRecord) {
  const tClientRec r = Sample(1);
  const uint8_t key[10] = {};
  uint8_t packed[kMaxPackCR];
  int32_t length = 0;
  ASSERT_EQ(PackClientRec(key, kKeyCID, r, nullptr, 0, packed, &length), 0);
  struct Row {
    const char* what;
    int offset;
    uint8_t value;
  };
  // The offsets follow from Sample's strings: the last name starts at 30, "Smith" takes 6 bytes,
  // so the first name is at 36, and "Anna" takes 5, so the initials are at 41.
  const Row rows[] = {
      {"length field", 0, 0x20},
      {"last name longer than its field", 30, 32},
      {"first name past the end", 36, 200},
      {"initials longer than 3", 41, 4},
      {"forms data past the end", 26, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> bad(packed, packed + length);
    bad[size_t(row.offset)] = row.value;
    tClientRec out = Sample(2);
    const tClientRec before = out;
    EXPECT_EQ(UnpackClientRec(bad.data(), length, &out), 1050);
    // A refused record must not be partly written, so the whole structure is compared, not single
    // fields.
    EXPECT_EQ(0, std::memcmp(&out, &before, sizeof out));
  }
  std::vector<uint8_t> big(600, 0);
  big[0] = 0x1F; big[1] = 0x02;  // 543
  tClientRec out{};
  EXPECT_EQ(UnpackClientRec(big.data(), 543, &out), 1050);
  EXPECT_EQ(UnpackClientRec(packed, 10, &out), 1050);
  tClientRec tooLong = r;
  tooLong.userID[0] = 40;
  EXPECT_EQ(PackClientRec(key, kKeyCID, tooLong, nullptr, 0, packed, &length), 1050);
}

TEST_F(OdClient, EqualityFields) {
  const tClientRec a = Sample(1);
  tClientRec b = a;
  b.flags = uint16_t(b.flags ^ 0x30F0 ^ 0x2000);  // key kind and word number only
  b.work = 9;
  b.formFields[0] = 4;
  EXPECT_TRUE(ClientRecsEqual(a, b));
  b = a; b.flags ^= 0x0001; EXPECT_FALSE(ClientRecsEqual(a, b));
  b = a; b.flags ^= 0x0800; EXPECT_FALSE(ClientRecsEqual(a, b));
  b = a; b.kind ^= 0x100; EXPECT_FALSE(ClientRecsEqual(a, b));
  b = a; b.work2 = 1; EXPECT_FALSE(ClientRecsEqual(a, b));
  b = a; b.formsData[2] = 9; EXPECT_FALSE(ClientRecsEqual(a, b));
  // The forms length is 3, so byte 2 counts in the comparison and byte 50 lies beyond the used
  // part and is ignored.
  b = a; b.formsData[50] = 9; EXPECT_TRUE(ClientRecsEqual(a, b));
  EXPECT_STREQ(ClientKindText(20), "Location Calendar");
  EXPECT_EQ(ClientKindText(3), nullptr);
}

}  // namespace
