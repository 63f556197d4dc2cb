// The directory's keys, search, lookups and entry maintenance, checked against a brute-force
// model of the directory kept in memory by the test.
#include "postoffice/dir/odsearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/server/sysprofile.h"

namespace {

using odstoretest::ODStoreTest;
using odtest::P;
using odtest::S;

// Writes a length-prefixed string: the count goes into byte 0 and the text from byte 1, with no
// terminator. The count is one byte, so the text must be at most 255 bytes long, and the caller
// must pass a field large enough for it, since neither is checked here.
void SetStr(StringPtr to, const std::string& text) {
  to[0] = uint8_t(text.size());
  std::memcpy(to + 1, text.data(), text.size());
}

// The cast to unsigned char matters for names with bytes above 127: std::toupper is undefined for
// a negative value, which a plain char may hold.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Ignores case. compare() clips at the end of the text, so "Sm" against the prefix "Smith"
// compares unequal instead of reading past the end. An empty prefix matches any text.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return Upper(text).compare(0, prefix.size(), Upper(prefix)) == 0 && text.size() >= prefix.size();
}

// The separator appended to the text closes the last word, so no push is needed after the loop.
// Empty words are dropped: "jb,,ace" gives two words and an empty text gives none.
std::vector<std::string> Words(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + separator) {
    if (c == separator) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// What the test keeps of an entry.
struct Entry {
  int32_t cid = 0;
  int32_t kind = 1;
  // The initials are one character each, without full stops; the aliases are one comma-separated
  // list.
  std::string last, first, initials, user, aliases;
  bool unlisted = false;
};

// The same Entry yields the same record each time, so a test can rebuild the record it added in
// order to delete or update it. The memset gives the fields not set below a known value of zero.
tClientRec Record(const Entry& e) {
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  r.kind = uint16_t(e.kind);
  r.homeVolume = 1;
  r.homeFolder = 1000 + e.cid;
  r.cid = e.cid;
  r.flags = e.unlisted ? kCRUnlisted : 0;
  SetStr(r.lastName, e.last);
  SetStr(r.firstName, e.first);
  SetStr(r.initials, e.initials);
  SetStr(r.userID, e.user);
  const uint8_t prefix[14] = {};
  // The aliases go in through SetExtCRInfo as a length-prefixed string, together with a prefix of
  // 14 zero bytes, once the fixed fields are filled.
  const auto aliases = P(e.aliases);
  SetExtCRInfo(&r, prefix, aliases.data());
  return r;
}

class ODSearch : public ODStoreTest {
 protected:
  void Open(uint32_t mode) {
    // An ASSERT in a helper leaves only the helper, so a test goes on after a failed open. The
    // directory's number is kept in orgDir_ for the tests that open it a second time.
    ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(mode, 1252, &orgDir_), 0);
  }
  // A new empty directory in place of the one there.
  void OpenAfresh(uint32_t mode) {
    // The directory held in memory is forgotten before its files are removed, so nothing of the
    // old one can answer for the new one.
    ODForgetForTests();
    std::filesystem::remove_all(Native("OrgDir"));
    // Drops the path entries numbered below 100 and puts back number 1, the post office, which the
    // new directory needs. Entries from 100 up stay.
    odstoretest::gPaths.erase(odstoretest::gPaths.begin(), odstoretest::gPaths.lower_bound(100));
    odstoretest::gPaths.insert({1, T("PO")});
    Open(mode);
  }
  // Every CID a name search answers, in order, one per matching index entry.
  static std::vector<int32_t> Name(const std::string& text, uint32_t flags = kODStandard) {
    return odstoretest::NameCIDs(text, flags);
  }
  static std::vector<int32_t> Walk(bool byCID) { return odstoretest::WalkCIDs(byCID); }
  // Every CID found through an alias entry of the alias word.
  std::vector<int32_t> Alias(const std::string& word) {
    std::vector<int32_t> out;
    tODRCB cursor;
    InitODRCB(&cursor);
    // The search word is given twice, as typed in the template and in upper case in fullName, and
    // both are set before ODFind starts.
    SetStr(cursor.templ.lastName, word);
    SetStr(cursor.fullName, Upper(word));
    SetODFilters(&cursor, kODOnlyAliases);
    tClientRec r;
    int32_t match = 0;
    // kFindCount makes ODFind tell a single match from several. kMatchSingle marks the last entry,
    // so the loop keeps that CID and stops without asking for another.
    int32_t rc = ODFind(kKeyAlias, &cursor, &match, &r, false, false, kFindCount);
    EXPECT_EQ(rc, 0);
    while (rc == 0 && match != kMatchNone) {
      out.push_back(r.cid);
      if (match == kMatchSingle) break;
      rc = ODFindNext(&cursor, &match, &r, false);
    }
    // Reached on each way out of the loop, so the cursor never keeps hold of its page.
    ODAbort(&cursor);
    return out;
  }
  int32_t orgDir_ = 0;
};

// Takes its argument by value, leaving the caller's order alone. Duplicates stay, so a comparison
// of sorted lists also checks how many index entries matched, not just which CIDs.
std::vector<int32_t> Sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(ODSearch, KeysAndKeyComparison) {
  Open(kODCacheFiles | kODCachePages);
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  SetStr(r.lastName, "van der berg");
  SetStr(r.firstName, "jo ann");
  SetStr(r.userID, "j smith");
  // Four different bytes, so the key test below shows the byte order: the low byte 04 comes first
  // and the rest of the key is zero.
  r.cid = 0x01020304;
  uint8_t key[kKeySize];
  // Last-name and first-name keys are upper case with the blanks taken out, cut or padded to the
  // key size. "van der berg" leaves exactly the ten letters VANDERBERG, and "jo ann" becomes JOANN
  // and five blanks.
  MakeKey(nullptr, kKeyLastName, r, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), "VANDERBERG");
  MakeKey(nullptr, kKeyFirstName, r, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), "JOANN     ");
  // A user ID keeps its inner blank, unlike a name: "j smith" gives "J SMITH" and three blanks of
  // padding.
  MakeKey(nullptr, kKeyUserID, r, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), "J SMITH   ");
  MakeKey(nullptr, kKeyCID, r, key);
  // The explicit length of 10 is needed because the expected text contains zero bytes, at which a
  // plain literal would end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), std::string("\x04\x03\x02\x01\0\0\0\0\0\0", 10));
  // A key kind without a key of its own gives the null key.
  MakeKey(nullptr, 5, r, key);
  EXPECT_EQ(std::memcmp(key, NullKey, kKeySize), 0);

  // The answer is more than a sign. -2 says that the first key, its padding aside, is a prefix of
  // the second, as SM is of SMITH; -1 says that it sorts before it without being one. The reverse
  // case, SMITH against SM, is a plain 1.
  struct Row {
    const char* first;
    const char* second;
    int32_t want;
  } rows[] = {{"SM        ", "SMITH     ", -2}, {"SM        ", "SM        ", 0},
              {"SMITH     ", "SM        ", 1},  {"SMA       ", "SMI       ", -1},
              {"          ", "A         ", -2}, {"ABCDEFGHIJ", "ABCDEFGHIJ", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.first) + "|" + row.second);
    EXPECT_EQ(KeyCmp(nullptr, reinterpret_cast<const uint8_t*>(row.first),
                     reinterpret_cast<const uint8_t*>(row.second), kKeyLastName),
              row.want);
  }
  uint8_t a[kKeySize] = {12}, b[kKeySize] = {12}, zero[kKeySize] = {};
  EXPECT_EQ(KeyCmp(nullptr, a, b, kKeyCID), 0);
  b[0] = 13;
  EXPECT_EQ(KeyCmp(nullptr, a, b, kKeyCID), -1);
  // An all-zero CID key compares equal to the key 13, although 12 against 13 gives -1.
  EXPECT_EQ(KeyCmp(nullptr, zero, b, kKeyCID), 0);
}

TEST_F(ODSearch, FormatNameWidths) {
  Entry e;
  e.last = "Smith";
  e.first = "Anne";
  e.initials = "M";
  const tClientRec r = Record(e);
  // The widths stand on both sides of each step. "Anne M. Smith" has 13 characters, so 13 keeps it
  // and 12 drops the initial; "Anne Smith" needs 10, "A. Smith" needs 8, and below that the last
  // name stands alone. At 4 and 3 the result is cut to the width.
  struct Row {
    int32_t maximum;
    const char* want;
  } rows[] = {{39, "Anne M. Smith"}, {13, "Anne M. Smith"}, {12, "Anne Smith"}, {10, "Anne Smith"},
              {9, "A. Smith"},       {8, "A. Smith"},      {7, "Smith"},      {6, "Smith"},
              {4, "A.Sm"},           {3, "Smi"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maximum);
    Str255 out;
    FormatName(r, out, row.maximum);
    EXPECT_EQ(S(out), row.want);
  }
  // Two or more initials: each with a full stop, one blank after the last, as the length rule
  // counts them (L + F + 2I + 2).
  struct InitialsRow {
    const char* initials;
    int32_t maximum;
    const char* want;
  } initialRows[] = {{"MQ", 15, "Anne M.Q. Smith"},   {"MQ", 39, "Anne M.Q. Smith"},
                     {"MQ", 14, "Anne Smith"},        {"MQR", 17, "Anne M.Q.R. Smith"},
                     {"MQR", 16, "Anne Smith"},       {"M", 13, "Anne M. Smith"},
                     {"MQ", 4, "A.Sm"}};
  // For "MQ" the rule gives 5 + 4 + 2*2 + 2 = 15, so 15 keeps both initials and 14 drops both;
  // they are never shortened to one. For "MQR" the limit is 17.
  for (const InitialsRow& row : initialRows) {
    SCOPED_TRACE(std::string(row.initials) + " " + std::to_string(row.maximum));
    Entry two = e;
    two.initials = row.initials;
    Str255 out;
    FormatName(Record(two), out, row.maximum);
    EXPECT_EQ(S(out), std::string(row.want).substr(0, size_t(row.maximum)));
    EXPECT_LE(int32_t(out[0]), row.maximum);
  }
  // Without a first name or initials no blank may be left in front of the last name.
  Entry lone;
  lone.last = "Smith";
  Str255 out;
  FormatName(Record(lone), out, 39);
  EXPECT_EQ(S(out), "Smith");
  // The kinds overlap: 4 is both a person and a gateway but no user, while 5 is a user.
  EXPECT_TRUE(IsPerson(4) && IsUser(5) && !IsUser(4) && IsGroup(19) && IsMailList(23) &&
              IsCalendar(20) && IsCalConf(2) && !IsCalConf(1) && IsGateway(4));
}

TEST_F(ODSearch, VanDerBergMakesThreeEntriesAndIsFoundByEachWord) {
  Open(kODCacheFiles | kODCachePages);
  Entry e;
  e.cid = 7;
  e.last = "Van der Berg";
  e.first = "Anne";
  e.user = "avdb";
  ASSERT_EQ(PreAddCheck(Record(e)), 0);
  ASSERT_EQ(AddDirectoryEntry(Record(e)), 0);
  for (const char* word : {"VAN", "DER", "BERG"}) {
    const auto found = Name(word);
    EXPECT_EQ(found, std::vector<int32_t>{7}) << word;
  }
  // Typed in full, the name answers the CID once, although three index entries carry it. The "*"
  // search below also answers once per person and not once per word.
  EXPECT_EQ(Name("Van der Berg"), std::vector<int32_t>{7});
  EXPECT_EQ(Name("Anne Berg"), std::vector<int32_t>{7});
  EXPECT_EQ(Name("*"), std::vector<int32_t>{7});
  // Word numbers 1, 2 and 3 in the stored entries.
  tODRCB cursor;
  InitODRCB(&cursor);
  tClientRec r;
  int32_t match = 0;
  std::vector<int32_t> numbers;
  const auto star = P("*");
  ASSERT_EQ(FindName(star.data(), &match, &r, &cursor, kODStandard), 0);
  ODAbort(&cursor);
  for (const char* word : {"Van", "der", "Berg"}) {
    InitODRCB(&cursor);
    const auto w = P(word);
    // kODLastNameOnly keeps the first-name index out, so the record that comes back is the entry
    // filed under this very word.
    ASSERT_EQ(FindName(w.data(), &match, &r, &cursor, kODStandard | kODLastNameOnly), 0);
    ASSERT_NE(match, kMatchNone);
    // The number of the word sits in the flags from bit 12 up, hence the mask and the shift.
    numbers.push_back((r.flags & kCRWordMask) >> 12);
    ODAbort(&cursor);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3}));
  // One delete takes away the entries of all three words and the CID entry too, which the empty
  // walk by CID shows.
  EXPECT_EQ(DelDirectoryEntry(Record(e)), 0);
  EXPECT_TRUE(Name("Berg").empty());
  EXPECT_TRUE(Walk(true).empty());
}

TEST_F(ODSearch, LookupsByUserCIDAndInitials) {
  Open(kODCacheFiles | kODCachePages);
  // Two people of the same name, told apart by initials, CID and user ID. That lets the lookups
  // below show which part of the typed text decides.
  Entry a{11, 1, "Public", "John", "RQ", "jqp", "jq,jqpub"};
  Entry b{12, 1, "Public", "John", "R", "jrp", ""};
  ASSERT_EQ(AddDirectoryEntry(Record(a)), 0);
  ASSERT_EQ(AddDirectoryEntry(Record(b)), 0);
  // Q is the second initial of "RQ", so a typed initial need not be the first one. CID 12 has only
  // R and drops out.
  EXPECT_EQ(Name("John Q Public"), std::vector<int32_t>{11});
  EXPECT_EQ(Sorted(Name("John Public")), (std::vector<int32_t>{11, 12}));
  // A full stop after a shortened first name is accepted, and "Jo" then matches John as a prefix.
  EXPECT_EQ(Sorted(Name("Jo. Public")), (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(Name("John", kODStandard | kODLastNameOnly), std::vector<int32_t>{});
  EXPECT_EQ(Sorted(Name("John")), (std::vector<int32_t>{11, 12}));
  tClientRec r;
  // Starts at a value that is no expected answer, so FindUser has to set the match itself.
  int32_t match = -1;
  const auto user = P("JRP");
  ASSERT_EQ(FindUser(user.data(), &match, &r, 0), 0);
  EXPECT_EQ(match, kMatchSingle);
  EXPECT_EQ(r.cid, 12);
  const auto nobody = P("nobody");
  // An unknown user is no error: the return code is 0 and only the match says that nothing was
  // found.
  ASSERT_EQ(FindUser(nobody.data(), &match, &r, 0), 0);
  EXPECT_EQ(match, kMatchNone);
  ASSERT_EQ(FindCID(11, &match, &r, 0), 0);
  EXPECT_EQ(match, kMatchSingle);
  EXPECT_EQ(S(r.userID), "jqp");
  ODForgetForTests();  // FindCID 0 does not touch the directory
  ASSERT_EQ(FindCID(0, &match, &r, 0), 0);
  EXPECT_EQ(match, kMatchNone);
}

// Entries of one last name are filed in the order of their user IDs, not of their first names:
// an exact-word search goes through every entry of the last name.
TEST_F(ODSearch, ExactWordsFindEveryEntryOfALastName) {
  struct Row {
    Entry entry;
    const char* typed;
  };
  // By user ID the order is 0z, a1, b1, c1, d1, which files Zoe, Smith, Q, Anne, Bob. The first
  // names are in no order there, so a search that stopped at the first name sorting past the typed
  // one would miss Bob.
  const Row rows[] = {
      {{31, 1, "Melendez", "Smith", "", "a1", ""}, "Smith Melendez"},
      {{32, 1, "Melendez", "Q", "Q", "b1", ""}, "Q Q Melendez"},
      {{33, 1, "Melendez", "Anne", "MQ", "c1", ""}, "Anne MQ Melendez"},
      {{34, 1, "Melendez", "Zoe", "", "0z", ""}, "Zoe Melendez"},
      {{35, 1, "Melendez", "Bob", "", "d1", ""}, "Bob Melendez"},
  };
  for (uint32_t mode : {uint32_t(kODCacheFiles | kODCachePages), 0u}) {
    SCOPED_TRACE(mode);
    OpenAfresh(mode);
    for (const Row& row : rows) ASSERT_EQ(AddDirectoryEntry(Record(row.entry)), 0) << row.entry.cid;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.typed);
      EXPECT_EQ(Name(row.typed, kODStandard | kODExactWords), std::vector<int32_t>{row.entry.cid});
      EXPECT_EQ(Name(row.typed), std::vector<int32_t>{row.entry.cid});
    }
    // Exact words take Q as a first name or as the single initial of CID 32, but do not find it
    // within the initials "MQ" of CID 33.
    EXPECT_EQ(Name("Q Melendez", kODStandard | kODExactWords), std::vector<int32_t>{32});
    EXPECT_TRUE(Name("Al Melendez", kODStandard | kODExactWords).empty());
    EXPECT_EQ(Sorted(Name("Melendez", kODStandard | kODExactWords | kODLastNameOnly)),
              (std::vector<int32_t>{31, 32, 33, 34, 35}));
    // An exact search does not take prefixes: "Sm" is not "Smith".
    EXPECT_TRUE(Name("Sm Melendez", kODStandard | kODExactWords).empty());
    EXPECT_EQ(Name("Sm Melendez"), std::vector<int32_t>{31});
  }
}

TEST_F(ODSearch, PreAddCheckRefusals) {
  Entry good{1, 1, "Smith", "Anne", "M", "as", "jb,jbond"};
  EXPECT_EQ(PreAddCheck(Record(good)), 0);
  Entry blankAlias = good;
  // The blank after the comma is what gets the alias list refused; without it the same list passes
  // above.
  blankAlias.aliases = "jb, jbond";
  EXPECT_EQ(PreAddCheck(Record(blankAlias)), 1028);
  Entry sixteen = good;
  // Sixteen one-letter words: a last name of so many words is refused.
  sixteen.last = "a b c d e f g h i j k l m n o p";
  EXPECT_EQ(PreAddCheck(Record(sixteen)), 1028);
  Entry noUser = good;
  // Kind 1 must have a user ID, while kind 8 passes the same check without one.
  noUser.user = "";
  EXPECT_EQ(PreAddCheck(Record(noUser)), 1028);
  noUser.kind = 8;
  EXPECT_EQ(PreAddCheck(Record(noUser)), 0);
  Entry leading = good;
  leading.last = " Smith";
  EXPECT_EQ(PreAddCheck(Record(leading)), 1028);
}

// The brute-force model: what each lookup must answer.
class Model {
 public:
  // Keyed by CID, so going through the map already gives the CIDs in ascending order, and All()
  // needs no sort.
  std::map<int32_t, Entry> entries;

  // Gives one CID per index entry that should match, so a CID may appear more than once. For "Sm"
  // a last name "Smith Smithson" counts twice, and a person called Smith Smith counts once for
  // each name.
  std::vector<int32_t> OneWord(const std::string& w, bool exact) const {
    std::vector<int32_t> out;
    for (const auto& [cid, e] : entries) {
      const auto words = Words(e.last, ' ');
      if (words.size() == 1) {
        // A last name of several words is not found by an exact single word: "Berg" finds "Van
        // Berg" as a prefix search but not with kODExactWords.
        if (exact ? Upper(words[0]) == Upper(w) : StartsWith(words[0], w)) out.push_back(cid);
      } else if (!exact) {
        for (const auto& word : words) {
          if (StartsWith(word, w)) out.push_back(cid);
        }
      }
      // The first name has an index entry of its own, so it adds to the last-name matches instead
      // of replacing them. An empty first name has none.
      if (!e.first.empty() && (exact ? Upper(e.first) == Upper(w) : StartsWith(e.first, w))) {
        out.push_back(cid);
      }
    }
    return Sorted(out);
  }
  std::vector<int32_t> TwoWords(const std::string& f, const std::string& l) const {
    std::vector<int32_t> out;
    for (const auto& [cid, e] : entries) {
      const auto words = Words(e.last, ' ');
      // With a last name of one word the rule is simple: the first text starts the first name and
      // the second starts the last name. The initials play no part.
      if (words.size() == 1) {
        if (StartsWith(words[0], l) && StartsWith(e.first, f)) out.push_back(cid);
        continue;
      }
      // Lays out the full name as a row of words. First name Anne, initial M and last name "Van
      // Berg" give "Anne", "M.", "Van", "Berg".
      std::vector<std::string> text;
      if (!e.first.empty()) text.push_back(e.first);
      for (char c : e.initials) text.push_back(std::string(1, c) + ".");
      if (e.first.empty() && e.initials.empty()) text.clear();
      for (const auto& word : words) text.push_back(word);
      // In order: f on some word, l on a later one.
      size_t i = 0;
      while (i < text.size() && !StartsWith(text[i], f)) ++i;
      size_t j = i + 1;
      while (j < text.size() && !StartsWith(text[j], l)) ++j;
      if (i >= text.size() || j >= text.size()) continue;
      // Once the name matches, the answer counts the last-name words that start with l. Jo "Jones
      // Jo" searched as "J J" therefore gives its CID twice.
      for (const auto& word : words) {
        if (StartsWith(word, l)) out.push_back(cid);
      }
    }
    return Sorted(out);
  }
  std::vector<int32_t> All() const {
    std::vector<int32_t> out;
    for (const auto& [cid, e] : entries) out.push_back(cid);
    return out;
  }
  std::vector<int32_t> WithAlias(const std::string& alias) const {
    std::vector<int32_t> out;
    for (const auto& [cid, e] : entries) {
      // Aliases are compared as whole words without regard to case, so "jb" does not find an entry
      // whose alias is "jbond".
      for (const auto& a : Words(e.aliases, ',')) {
        if (Upper(a) == Upper(alias)) out.push_back(cid);
      }
    }
    return Sorted(out);
  }
};

// Many words are prefixes of others, such as Sm, Smith and Smithson, and Smith, Jo and Zed are
// first names too. One query can so hit neighbouring keys and both name indexes.
const char* const kLastWords[] = {"Smith", "Smithson", "Sm",  "Berg", "Van", "der", "Jones",
                                  "Jo",    "Brown",    "Ab",  "Zed",  "Mc",  "olsen", "Pepper",
                                  "Schmidt", "Boyce",  "Costa", "Lar"};
// The empty text stands for an entry without a first name.
const char* const kFirstWords[] = {"", "Anne", "Jo", "John", "Smith", "Bert", "Al", "Zed"};
const char* const kAliasWords[] = {"jb", "jbond", "ace", "zed", "al"};
// The query word "x" starts no name in the lists, so the search that finds nothing is tried as
// well.
const char* const kQueryWords[] = {"S", "Sm", "Smith", "Smithson", "Berg", "Van", "der", "Jo", "J",
                                   "Brown", "Ab", "Zed", "Mc", "Olsen", "Pe", "Schm", "Boy", "Co",
                                   "Anne", "Al", "La", "B", "x"};

class ODModel : public ODSearch, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // A fixed seed, in a fixture made anew for each test, so a failing step comes back at the same
  // number when the test is run again with the same library.
  std::mt19937 rng_{20261214};
  Model model_;
  int32_t nextCID_ = 1;
  int32_t nextUser_ = 1;

  // n must be at least 1: with 0, n - 1 wraps round to the largest size_t. Check leaves before its
  // first pick from an empty model for this reason.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string LastName() {
    // Three names in four have one word; the rest have two or three. The words are drawn
    // independently, so a name may repeat one.
    const size_t n = 1 + (Pick(4) == 0 ? 1 + Pick(2) : 0);
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + std::string(kLastWords[Pick(std::size(kLastWords))]);
    return out;
  }
  std::string Aliases() {
    std::vector<std::string> chosen;
    const size_t n = Pick(3);
    // Draws again until it has n different aliases. n is at most 2 and there are five words, so
    // the loop comes to an end.
    while (chosen.size() < n) {
      std::string a = kAliasWords[Pick(std::size(kAliasWords))];
      if (std::find(chosen.begin(), chosen.end(), a) == chosen.end()) chosen.push_back(a);
    }
    std::string out;
    for (const auto& a : chosen) out += (out.empty() ? "" : ",") + a;
    return out;
  }
  Entry Fresh() {
    Entry e;
    e.cid = nextCID_++;
    // Kind 1 stands three times in the list, so it is drawn three times in eight.
    static const int32_t kinds[] = {1, 1, 1, 2, 4, 5, 12, 17};
    e.kind = kinds[Pick(std::size(kinds))];
    e.last = LastName();
    e.first = kFirstWords[Pick(std::size(kFirstWords))];
    e.initials = Pick(3) == 0 ? std::string(1, char('A' + Pick(4))) : "";
    // Multiplying by 7919 modulo 100003 scatters the IDs: the first is u7919, the second u15838
    // and the thirteenth u2944. New entries thus land in the middle of the user index, not always
    // at its end, and IDs do not repeat within a run.
    e.user = "u" + std::to_string(nextUser_++ * 7919 % 100003);
    e.aliases = Aliases();
    e.unlisted = Pick(5) == 0;
    return e;
  }

  // Compares the directory with the model after one step, using random queries. The ASSERTs leave
  // only this function, so callers test HasFatalFailure() afterwards.
  void Check(const std::string& step) {
    SCOPED_TRACE(step);
    const std::string q = kQueryWords[Pick(std::size(kQueryWords))];
    ASSERT_EQ(Sorted(Name(q)), model_.OneWord(q, false)) << q;
    const std::string x = kQueryWords[Pick(std::size(kQueryWords))];
    ASSERT_EQ(Sorted(Name(x, kODStandard | kODExactWords)), model_.OneWord(x, true)) << x;
    ASSERT_EQ(Sorted(Name("*")), model_.All());
    // Both walks must meet each person exactly once, which shows an index that has lost an entry
    // or kept one too many.
    ASSERT_EQ(Sorted(Walk(true)), model_.All());
    ASSERT_EQ(Sorted(Walk(false)), model_.All());
    const std::string a = kAliasWords[Pick(std::size(kAliasWords))];
    ASSERT_EQ(Sorted(Alias(a)), model_.WithAlias(a)) << a;
    if (model_.entries.empty()) return;
    auto it = model_.entries.begin();
    std::advance(it, Pick(model_.entries.size()));
    const Entry& e = it->second;
    if (!e.first.empty()) {
      // Takes one or more letters from the front of the first name and of one last-name word, so
      // the pair is known to match at least this entry.
      const std::string f = e.first.substr(0, 1 + Pick(e.first.size()));
      const auto words = Words(e.last, ' ');
      const std::string& w = words[Pick(words.size())];
      const std::string l = w.substr(0, 1 + Pick(w.size()));
      ASSERT_EQ(Sorted(Name(f + " " + l)), model_.TwoWords(f, l)) << f << " " << l;
    }
    tClientRec r;
    int32_t match = 0;
    const auto user = P(e.user);
    // User IDs are unique in the model, so the match has to be single and lead to the same entry.
    // The search by CID then checks the way back.
    ASSERT_EQ(FindUser(user.data(), &match, &r, 0), 0);
    ASSERT_EQ(match, kMatchSingle);
    ASSERT_EQ(r.cid, e.cid);
    ASSERT_EQ(FindCID(e.cid, &match, &r, 0), 0);
    ASSERT_EQ(match, kMatchSingle);
    ASSERT_EQ(S(r.userID), e.user);
    ASSERT_EQ(S(r.lastName), e.last);
  }

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // Below 20 entries a step can only add. From there on half the steps add, a quarter delete
      // and a quarter update, so the directory slowly grows while entries come and go.
      const size_t what = model_.entries.size() < 20 ? 0 : Pick(4);
      std::string label = std::to_string(step) + ": ";
      if (what <= 1) {
        const Entry e = Fresh();
        label += "add " + e.last + "/" + e.first + "/" + e.user + "/" + e.aliases;
        ASSERT_EQ(AddDirectoryEntry(Record(e)), 0) << label;
        // The model changes only after the directory has accepted the change, so the two stay in
        // step.
        model_.entries[e.cid] = e;
      } else {
        auto it = model_.entries.begin();
        std::advance(it, Pick(model_.entries.size()));
        // A copy, because the update needs the old record to find the entries it replaces.
        Entry old = it->second;
        if (what == 2) {
          label += "delete " + old.last + "/" + old.user;
          ASSERT_EQ(DelDirectoryEntry(Record(old)), 0) << label;
          model_.entries.erase(it);
        } else {
          Entry changed = old;
          // One field changes per update, so an error points at the index of that field. Case 3
          // changes no key at all, only a flag kept in the record.
          switch (Pick(5)) {
            case 0: changed.last = LastName(); break;
            case 1: changed.user = "v" + std::to_string(nextUser_++ * 7919 % 100003); break;
            case 2: changed.aliases = Aliases(); break;
            case 3: changed.unlisted = !changed.unlisted; break;
            default: changed.first = kFirstWords[Pick(std::size(kFirstWords))]; break;
          }
          label += "update " + old.last + "/" + old.first + " -> " + changed.last + "/" + changed.first +
                   "/" + changed.user + "/" + changed.aliases;
          ASSERT_EQ(UpdateDirectoryEntry(Record(old), Record(changed), true), 0) << label;
          it->second = changed;
        }
      }
      Check(label);
      // A difference left in place would make each later step fail too, so the run stops at the
      // first one.
      if (HasFatalFailure()) return;
    }
  }
};

TEST_P(ODModel, RandomChangesMatchTheModel) {
  Open(GetParam());
  // Without cached page files every search opens and reads its pages from the disk.
  Run(GetParam() & kODCacheFiles ? 2000 : 600);
  // The pages reach the disk and read back the same after the directory is opened again.
  ASSERT_EQ(CloseOD(), 0);
  ODForgetForTests();
  ASSERT_EQ(OpenOD(1, orgDir_, 0, GetParam()), 0);
  Check("reopened");
}

// Each TEST_P of the fixture runs once per mode, from full caching to none, so the answers may not
// depend on how pages are held.
INSTANTIATE_TEST_SUITE_P(CacheModes, ODModel,
                         ::testing::Values(kODCacheFiles | kODCachePages, kODCachePages, 0u,
                                           kODCacheWrites | kODCachePages | kODCacheFiles));

TEST_P(ODModel, AFailedChangeIsUndoneWhole) {
  Open(GetParam());
  Run(60);
  // Fail the n-th page change of an add, a delete and an update, for every n that is reached.
  for (int failAt = 0; failAt < 14; ++failAt) {
    SCOPED_TRACE(failAt);
    // Static because the hook lambda captures nothing and can reach only variables of static
    // storage.
    static int countdown;
    countdown = failAt;
    // With failAt 2 the hook sees 2, 1 and 0 and fails the third page change. Later calls see
    // negative numbers and return 0, so the page changes that undo the work go through.
    gODMungeHook = [] { return countdown-- == 0 ? 4100 : 0; };
    Entry e = Fresh();
    e.last = "Van der Berg";
    e.aliases = "jb,jbond";
    e.first = "Anne";
    const int32_t rc = AddDirectoryEntry(Record(e));
    // The hook comes off before Check and before the next change, so one countdown concerns one
    // operation.
    gODMungeHook = nullptr;
    // A change with fewer page changes than failAt succeeds, and the model must then take it over.
    // Otherwise Check expects the state from before, whole.
    if (rc == 0) model_.entries[e.cid] = e;
    Check("add failing at " + std::to_string(failAt));
    if (HasFatalFailure()) return;

    auto it = model_.entries.begin();
    std::advance(it, Pick(model_.entries.size()));
    Entry old = it->second;
    Entry changed = old;
    // Name, user ID and aliases change together, so the update touches several indexes and there
    // are many places for it to fail halfway.
    changed.last = "Olsen Smith";
    changed.user = "w" + std::to_string(nextUser_++);
    changed.aliases = "ace";
    countdown = failAt;
    gODMungeHook = [] { return countdown-- == 0 ? 4100 : 0; };
    const int32_t up = UpdateDirectoryEntry(Record(old), Record(changed), true);
    gODMungeHook = nullptr;
    if (up == 0) it->second = changed;
    Check("update failing at " + std::to_string(failAt));
    if (HasFatalFailure()) return;

    // The model cannot be empty here: the 60 steps before start with adds up to 20 entries, and
    // one turn of this loop removes at most one.
    it = model_.entries.begin();
    std::advance(it, Pick(model_.entries.size()));
    countdown = failAt;
    gODMungeHook = [] { return countdown-- == 0 ? 4100 : 0; };
    const int32_t del = DelDirectoryEntry(Record(it->second));
    gODMungeHook = nullptr;
    if (del == 0) model_.entries.erase(it);
    Check("delete failing at " + std::to_string(failAt));
    if (HasFatalFailure()) return;
  }
}

TEST_F(ODSearch, APageChangedBetweenReadsGivesNoRepeatAndNoGap) {
  for (uint32_t mode : {kODCacheFiles | kODCachePages, 0u}) {
    SCOPED_TRACE(mode);
    OpenAfresh(mode);
    std::vector<Entry> entries;
    for (int i = 0; i < 30; ++i) {
      // All share the last name Same, so their order comes from the user IDs same0 to same29. The
      // texts beginning with "a" and "z" used later sort before and after the whole group.
      Entry e{100 + i, 1, "Same", std::string(1, char('B' + i % 20)) + std::to_string(i), "",
              "same" + std::to_string(i), ""};
      ASSERT_EQ(AddDirectoryEntry(Record(e)), 0);
      entries.push_back(e);
    }
    tODRCB cursor;
    InitODRCB(&cursor);
    tClientRec r;
    int32_t match = 0;
    const auto name = P("Same");
    ASSERT_EQ(FindName(name.data(), &match, &r, &cursor, kODStandard | kODLastNameOnly), 0);
    std::vector<int32_t> seen;
    int added = 0;
    while (match != kMatchNone) {
      seen.push_back(r.cid);
      // Five reads bring at most one new entry ahead of the reader, so the loop ends after about
      // 37 entries. 100 is reached only if the reader goes round in circles.
      ASSERT_LT(seen.size(), 100u) << "runaway";
      if (seen.size() % 5 == 0) {
        // Another task changes the page: an entry before the reader, one after, one removed.
        Entry before{200 + added, 1, "Same", "A" + std::to_string(added), "", "a" + std::to_string(added), ""};
        // The "a" ID files the first entry behind the reader, where it may shift the reader's
        // place on the page. The "z" ID files the second one ahead, where the reader still has to
        // come by.
        Entry after{300 + added, 1, "Same", "Z" + std::to_string(added), "", "z" + std::to_string(added), ""};
        ++added;
        ASSERT_EQ(AddDirectoryEntry(Record(before)), 0);
        ASSERT_EQ(AddDirectoryEntry(Record(after)), 0);
      }
      // match was set before the two adds above, so the loop can end here with new entries still
      // unread.
      if (match == kMatchSingle) break;
      ASSERT_EQ(GetNextCR(&cursor, &match, &r), 0);
    }
    ODAbort(&cursor);
    std::vector<int32_t> unique = Sorted(seen);
    // On a sorted list equal CIDs are neighbours, so a repeat shows up as an adjacent pair.
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "repeat";
    for (const Entry& e : entries) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), e.cid), seen.end()) << "gap at " << e.cid;
    }
    // Every entry added behind the reader was still met.
    for (int i = 0; i < added - 1; ++i) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), 300 + i), seen.end()) << 300 + i;
    }
  }
}

}  // namespace

namespace {

TEST_F(ODSearch, AliasesAreCheckedCleanedAndUnlistingRewritesEntries) {
  Open(kODCacheFiles | kODCachePages);
  Entry bond{21, 1, "Bond", "James", "", "jbond", "jb,jbond"};
  ASSERT_EQ(AddDirectoryEntry(Record(bond)), 0);
  EXPECT_EQ(Sorted(Alias("jb")), std::vector<int32_t>{21});
  EXPECT_EQ(Sorted(Alias("JBond")), std::vector<int32_t>{21});
  const auto taken = P("JBond");
  // CID 21 already has the alias, so it is refused for 22. For 21 itself it is no conflict, which
  // lets an entry keep its own aliases when it is changed.
  EXPECT_EQ(CheckAliasesOrgDir(taken.data(), 22, kODStandard, nullptr), 1095);
  EXPECT_EQ(CheckAliasesOrgDir(taken.data(), 21, kODStandard, nullptr), 0);
  // "jbo" is free although "jbond" is taken: the check compares whole aliases and not prefixes.
  const auto fresh = P("ace,jbo");
  EXPECT_EQ(CheckAliasesOrgDir(fresh.data(), 22, kODStandard, nullptr), 0);

  struct Row {
    const char* in;
    bool split;
    // Without splitting, a tab or a carriage return becomes a blank. With splitting, blanks and
    // tabs around each alias go and empty ones are dropped, so " jb ,, jbond\t," comes out as
    // "jb,jbond".
    const char* want;
  } rows[] = {{"a\tb\rc", false, "a b c"}, {" jb ,, jbond\t,", true, "jb,jbond"}, {"", true, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    Str255 text;
    SetStr(text, row.in);
    CleanupAlias(text, row.split);
    EXPECT_EQ(S(text), row.want);
  }

  // Marks CID 21 as unlisted. The flag is read back through the user ID index, so the copy of the
  // record stored there must have been rewritten, and a standard name search still finds the
  // entry.
  ASSERT_EQ(UpdateFixedCRInfo(21, 1), 0);
  tClientRec r;
  int32_t match = 0;
  const auto user = P("jbond");
  ASSERT_EQ(FindUser(user.data(), &match, &r, 0), 0);
  ASSERT_EQ(match, kMatchSingle);
  EXPECT_TRUE(r.flags & kCRUnlisted);
  EXPECT_EQ(Name("Bond"), std::vector<int32_t>{21});
  // An unknown CID is an error here, and so is an unknown user for DeleteCR below, while
  // DelDirectoryEntry accepts a record that is not filed.
  EXPECT_EQ(UpdateFixedCRInfo(99, 1), 1003);
  Entry missing{99, 1, "Nobody", "", "", "nobody", ""};
  EXPECT_EQ(DelDirectoryEntry(Record(missing)), 0);  // nothing to remove is no failure
  const auto nobody = P("nobody");
  EXPECT_EQ(DeleteCR(0, nobody.data()), 1003);

  // An entry whose first-name entry is gone: reported, and every other entry still removed.
  Entry anne{23, 1, "Smith", "Anne", "", "asmith", "ace"};
  ASSERT_EQ(AddDirectoryEntry(Record(anne)), 0);
  // Takes away the first-name entry alone and leaves the other indexes as they were, which makes
  // the directory inconsistent on purpose.
  ASSERT_EQ(ModifyODPage(kODDelete, kKeyFirstName, Record(anne), nullptr), 0);
  const auto asmith = P("asmith");
  // The damage is printed, not returned: the code is 0 and the removal goes on through the
  // remaining indexes.
  EXPECT_EQ(DeleteCR(0, asmith.data()), 0);
  EXPECT_TRUE(Printed("DelCR: First name index inconsistent."));
  EXPECT_TRUE(Printed("DelCR: Anne Smith CID=23,"));
  EXPECT_TRUE(Name("Smith").empty());
  EXPECT_TRUE(Alias("ace").empty());
  ASSERT_EQ(FindCID(23, &match, &r, 0), 0);
  EXPECT_EQ(match, kMatchNone);
}

}  // namespace

namespace {

// The second way of adding: every entry of the record indexed one by one, each page written
// and flushed as it changes.
TEST_F(ODSearch, AddCRIndexesEveryKindAndFlushesEachPage) {
  Open(kODCacheFiles | kODCachePages | kODCacheWrites);
  Entry bond{0, 1, "Van Bond", "James", "", "jbond", "double-o"};
  tClientRec r = Record(bond);
  // A CID of 0 is refused, and the record can still be used for the add that follows.
  EXPECT_EQ(AddCR(&r, 0, 0), 1019);
  // Switched on around one call, so the indexing lines looked for below come from this add.
  ODDbg = true;
  ASSERT_EQ(AddCR(&r, 41, 0), 0);
  ODDbg = false;
  EXPECT_EQ(r.cid, 41);
  // The record comes back with its CID filled in and its last name whole, although the entries
  // were filed word by word, as the printed line for BOND shows.
  EXPECT_EQ(S(r.lastName), "Van Bond");
  EXPECT_TRUE(Printed("od: Indexing[cid] VAN BOND (41) in page"));
  EXPECT_TRUE(Printed("od: Indexing[ln] BOND (BOND      ) in page"));
  // Nothing is left for a flush: the directory forgotten without one still holds the entry.
  ODForgetForTests();
  ASSERT_EQ(OpenOD(1, orgDir_, 0, kODCacheFiles | kODCachePages), 0);
  EXPECT_EQ(Name("Bond"), std::vector<int32_t>{41});
  EXPECT_EQ(Name("Van"), std::vector<int32_t>{41});
  EXPECT_EQ(Name("James"), std::vector<int32_t>{41});
  EXPECT_EQ(Alias("double-o"), std::vector<int32_t>{41});
  tClientRec found;
  int32_t match = 0;
  const auto user = P("jbond");
  ASSERT_EQ(FindUser(user.data(), &match, &found, 0), 0);
  EXPECT_EQ(match, kMatchSingle);
  // A lone alias carries its number all the same.
  tODRCB cursor;
  InitODRCB(&cursor);
  SetStr(cursor.templ.lastName, "double-o");
  SetStr(cursor.fullName, "DOUBLE-O");
  SetODFilters(&cursor, kODOnlyAliases);
  // kFindFirst is enough here, as the test wants the stored record and not a count of the matches.
  ASSERT_EQ(ODFind(kKeyAlias, &cursor, &match, &found, false, false, kFindFirst), 0);
  ASSERT_EQ(match, kMatchSingle);
  EXPECT_EQ((found.flags & kCRWordMask) >> 12, 1);
  ODAbort(&cursor);
  // One kind alone.
  Entry other{0, 1, "Olsen", "", "", "olsen", ""};
  tClientRec o = Record(other);
  // Files the record in the user ID index and nowhere else, so the user is found while the name
  // search and the walk by CID do not know it.
  ASSERT_EQ(AddCRIndex(&o, 42, kKeyUserID, 0), 0);
  const auto olsen = P("olsen");
  ASSERT_EQ(FindUser(olsen.data(), &match, &found, 0), 0);
  EXPECT_EQ(found.cid, 42);
  EXPECT_TRUE(Name("Olsen").empty());
  EXPECT_EQ(Sorted(Walk(true)), std::vector<int32_t>{41});
  // The entries it made are the ones a delete removes.
  bond.cid = 41;
  ASSERT_EQ(DelDirectoryEntry(Record(bond)), 0);
  EXPECT_TRUE(Name("Bond").empty());
  EXPECT_TRUE(Alias("double-o").empty());
}

TEST_F(ODSearch, DelCRReportsAnEntryFiledUnderAnotherCIDAndClearsTheAuditResumePoint) {
  Open(kODCacheFiles | kODCachePages);
  Entry mine{30, 1, "Smith", "Anne", "", "asmith", ""};
  ASSERT_EQ(AddDirectoryEntry(Record(mine)), 0);
  // The last-name index lost this entry's entry and holds one of the same names and user ID
  // under another CID.
  ASSERT_EQ(ModifyODPage(kODDelete, kKeyLastName, Record(mine), nullptr), 0);
  tClientRec stray = Record(mine);
  // Files a copy under CID 31 in the last-name index only. A delete of CID 30 that looked at the
  // names and the user ID alone would take it for its own entry.
  ASSERT_EQ(AddCRIndex(&stray, 31, kKeyLastName, 0), 0);
  // The resume point is set to the very CID about to be deleted, since an audit could not go on
  // from an entry that is gone. Both the CID and the position must be cleared.
  SysProfile.auditResumeCID = 30;
  SysProfile.auditResumePos = 4;
  ASSERT_EQ(DeleteCR(30, nullptr), 0);
  EXPECT_TRUE(Printed("Damaged OrgDir: CID = 31"));
  EXPECT_TRUE(Printed("DelCR: Anne Smith CID=30,"));
  EXPECT_EQ(SysProfile.auditResumeCID, 0);
  EXPECT_EQ(SysProfile.auditResumePos, 0);
  // The foreign entry stays; every entry of CID 30 is gone.
  EXPECT_EQ(Name("Smith", kODStandard | kODLastNameOnly), std::vector<int32_t>{31});
  EXPECT_TRUE(Name("Anne").empty());
  tClientRec r;
  int32_t match = 0;
  ASSERT_EQ(FindCID(30, &match, &r, 0), 0);
  EXPECT_EQ(match, kMatchNone);
  // Another entry's removal leaves the resume point alone.
  Entry other{32, 1, "Jones", "", "", "jones", ""};
  ASSERT_EQ(AddDirectoryEntry(Record(other)), 0);
  SysProfile.auditResumeCID = 99;
  ASSERT_EQ(DeleteCR(32, nullptr), 0);
  EXPECT_EQ(SysProfile.auditResumeCID, 99);
  // SysProfile is shared by the whole program, so it is put back to 0 for the tests that run
  // later.
  SysProfile.auditResumeCID = 0;
}

}  // namespace

namespace {

// A retrieval put back after an entry it returned goes on with the entry after it.
TEST_F(ODSearch, RestartFindGoesOnAfterTheGivenEntry) {
  for (uint32_t mode : {kODCacheFiles | kODCachePages, 0u}) {
    SCOPED_TRACE(mode);
    OpenAfresh(mode);
    for (int i = 0; i < 40; ++i) {
      // Last names over several pages, some of two words.
      const std::string last = std::string(1, char('A' + i % 26)) + "son" + (i % 3 == 0 ? " Smith" : "");
      // 37 and 40 have no common factor, so the 40 user IDs differ and come in mixed order: 1000,
      // 1037, 1034 and so on. The walk by user thus takes another path than the one by CID.
      Entry e{200 + i, 1, last, i % 2 ? "Anne" : "", "", "user" + std::to_string(1000 + 37 * i % 40), ""};
      ASSERT_EQ(AddDirectoryEntry(Record(e)), 0);
    }
    struct Row {
      const char* what;
      // Starts one kind of retrieval on the given cursor and gives its first entry. The same code
      // below can so test each kind of index.
      std::function<int32_t(tODRCB*, int32_t*, tClientRec*)> start;
    } rows[] = {
        {"name *", [](tODRCB* c, int32_t* m, tClientRec* r) {
           const auto star = P("*");
           return FindName(star.data(), m, r, c, kODStandard);
         }},
        {"name Smith", [](tODRCB* c, int32_t* m, tClientRec* r) {
           const auto name = P("Smith");
           return FindName(name.data(), m, r, c, kODStandard | kODLastNameOnly);
         }},
        {"users", [](tODRCB* c, int32_t* m, tClientRec* r) { return FindUsers(m, r, c, kODStandard); }},
        {"CIDs", [](tODRCB* c, int32_t* m, tClientRec* r) { return FindCIDs(m, r, c, 0); }},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      // The whole retrieval, entry by entry.
      std::vector<tClientRec> all;
      tODRCB cursor;
      InitODRCB(&cursor);
      tClientRec r;
      int32_t match = 0;
      int32_t rc = row.start(&cursor, &match, &r);
      while (rc == 0 && match != kMatchNone) {
        all.push_back(r);
        if (match == kMatchSingle) break;
        rc = GetNextCR(&cursor, &match, &r);
      }
      ASSERT_EQ(rc, 0);
      ODAbort(&cursor);
      // Position 3 has to exist. The smallest retrieval, the one for Smith, has 14 entries, one
      // for each third i from 0 to 39.
      ASSERT_GT(all.size(), 5u);
      for (size_t at : {size_t(0), size_t(3), all.size() / 2, all.size() - 1}) {
        SCOPED_TRACE(at);
        InitODRCB(&cursor);
        // The retrieval is started again to give the cursor its search text and filters.
        // RestartFind then moves its place and does not supply them.
        ASSERT_EQ(row.start(&cursor, &match, &r), 0);
        ODAbort(&cursor);  // the retrieval's page was given up meanwhile
        ASSERT_EQ(RestartFind(&cursor, all[at]), 0);
        std::vector<int32_t> rest;
        rc = GetNextCR(&cursor, &match, &r);
        while (rc == 0 && match != kMatchNone) {
          rest.push_back(r.cid);
          // Here the loop goes on until kMatchNone instead of stopping at kMatchSingle, so asking
          // again past the last entry has to be harmless. After a restart at the last entry the
          // first call already finds nothing.
          rc = GetNextCR(&cursor, &match, &r);
        }
        ASSERT_EQ(rc, 0);
        ODAbort(&cursor);
        std::vector<int32_t> want;
        for (size_t i = at + 1; i < all.size(); ++i) want.push_back(all[i].cid);
        EXPECT_EQ(rest, want);
      }
    }
    // An entry no longer there, and a retrieval of another kind.
    tODRCB cursor;
    InitODRCB(&cursor);
    tClientRec r;
    int32_t match = 0;
    ASSERT_EQ(FindCIDs(&match, &r, &cursor, 0), 0);
    ODAbort(&cursor);
    tClientRec gone = r;
    // Rebuilt from the record just read, so the delete looks for the same names, user ID and CID.
    Entry e{r.cid, 1, S(r.lastName), S(r.firstName), "", S(r.userID), ""};
    ASSERT_EQ(DelDirectoryEntry(Record(e)), 0);
    EXPECT_EQ(RestartFind(&cursor, gone), 1003);
    // The kind of key is kept in the template's flags from bit 4 up. Only these bits are replaced,
    // which turns the retrieval by CID into one by alias.
    cursor.templ.flags = uint16_t((cursor.templ.flags & ~kCRKeyKindMask) | (kKeyAlias << 4));
    // The entry is still missing, yet the answer is 1017 and no longer 1003, so the kind of the
    // retrieval is checked before the entry is looked for.
    EXPECT_EQ(RestartFind(&cursor, gone), 1017);
    ODAbort(&cursor);
  }
}

}  // namespace

namespace {

// A multibyte directory keeps its keys as typed; keys without multibyte characters compare
// through the character set's match table, others byte for byte.
TEST_F(ODSearch, AMultibyteDirectoryComparesPlainKeysThroughItsMatchTable) {
  ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(kODCacheFiles | kODCachePages, 932), 0);
  // The results below hold only for a multibyte directory, so the test stops here if the character
  // set did not make it one.
  ASSERT_TRUE(DefaultOD->multiByte);
  // The table ignores case, so SM is a prefix of smith and gives -2. With a multibyte character in
  // either key the bytes decide: "z" is 7A and "Z" is 5A, so the answer is 1, where ignoring case
  // would make it a prefix.
  struct Row {
    const char* first;
    const char* second;
    int32_t want;
  } rows[] = {{"SM        ", "smith     ", -2},
              {"smith     ", "SMITH     ", 0},
              {"SMA       ", "smi       ", -1},
              {"z         ", "y         ", 1},
              // A multibyte character in either key: raw bytes.
              {"z         ", "Z\x83\x41       ", 1},
              {"\x83\x41\x83\x43      ", "\x83\x61\x83\x43      ", -1},
              {"\x83\x41        ", "\x83\x41\x83\x43      ", -2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.first) + "|" + row.second);
    EXPECT_EQ(KeyCmp(nullptr, reinterpret_cast<const uint8_t*>(row.first),
                     reinterpret_cast<const uint8_t*>(row.second), kKeyLastName),
              row.want);
  }
  Entry typed{61, 1, "smith", "anne", "", "asmith", ""};
  Entry kana{62, 1, "\x83\x41\x83\x43", "", "", "kana", ""};
  ASSERT_EQ(AddDirectoryEntry(Record(typed)), 0);
  ASSERT_EQ(AddDirectoryEntry(Record(kana)), 0);
  EXPECT_EQ(Name("Smith"), std::vector<int32_t>{61});
  EXPECT_EQ(Name("SMI"), std::vector<int32_t>{61});
  EXPECT_EQ(Name("Anne Smith"), std::vector<int32_t>{61});
  EXPECT_EQ(Name("\x83\x41\x83\x43"), std::vector<int32_t>{62});
  // The second byte 61 would be "a" on its own and 41 would be "A". Changing case byte by byte
  // would make the two characters equal and find CID 62 wrongly.
  EXPECT_TRUE(Name("\x83\x61").empty());
  // The delete finds the lower-case entry by its key as typed and leaves the multibyte one in
  // place.
  ASSERT_EQ(DelDirectoryEntry(Record(typed)), 0);
  EXPECT_TRUE(Name("Smith").empty());
  EXPECT_EQ(Sorted(Walk(true)), std::vector<int32_t>{62});
}

}  // namespace
