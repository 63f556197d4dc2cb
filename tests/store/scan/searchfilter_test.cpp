// The search filter: queries as the client sends them (big-endian field records), evaluated
// strictly from left to right with AND, OR and NOT and no precedence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "seams/extensions/extensionseam.h"
#include "store/io/openobj.h"
#include "store/scan/searchfilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Be16(Bytes* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}

// One short-form record: field, value length, value type, data.
Bytes Record(uint16_t field, uint16_t type, const Bytes& data) {
  Bytes out;
  Be16(&out, field);
  // The length counts the type word too: a 16-bit value gives 4, a 32-bit value 6.
  Be16(&out, uint32_t(data.size() + 2));
  Be16(&out, type);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes Text(uint16_t field, const std::string& text) {
  // A text is a length byte and its characters, so it can have at most 255 of them.
  Bytes data{uint8_t(text.size())};
  data.insert(data.end(), text.begin(), text.end());
  return Record(field, 0, data);
}
Bytes Word(uint16_t field, uint16_t value) { return Record(field, 7, {uint8_t(value >> 8), uint8_t(value)}); }
Bytes Long(uint16_t field, uint32_t value) {
  return Record(field, 14, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}
// An operator is sent as a record of its own between the terms, here with a word of 0 as its
// value.
Bytes And() { return Word(kQueryAnd, 0); }
Bytes Or() { return Word(kQueryOr, 0); }
Bytes Not() { return Word(kQueryNot, 0); }
Bytes Query(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

tItemRec Item(const std::string& subject, uint32_t uid, uint32_t modified = 5000) {
  tItemRec item;
  item.SetObjType(kObjText);
  // The buffer limits the subject to 63 characters. The word set at 136 below is what the UID
  // terms compare.
  uint8_t text[64];
  text[0] = uint8_t(subject.size());
  std::memcpy(text + 1, subject.data(), subject.size());
  item.SetSubject(text);
  item.SetName(reinterpret_cast<const uint8_t*>("\x03" "Ada"));
  item.SetU32(136, uid);
  item.SetModified(modified);
  item.SetSize(2);  // 2 kilobytes
  return item;
}

int Passes(const Bytes& query, const tItemRec& item) {
  tOCB ocb;
  InitOCB(&ocb);
  EXPECT_EQ(SetSearchQuery(&ocb, query.data(), uint16_t(query.size())), 0);
  // Starts at -1 so that a filter that leaves the result unset cannot pass for 0 or 1.
  int32_t passes = -1;
  EXPECT_EQ(SearchFilter(&ocb, item, &passes), 0);
  FreeOCBQuery(&ocb);
  return passes;
}

std::string gSearched;
int Engine(const uint8_t*, const int16_t* options, const char* text) {
  // Notes the call as option 0, a colon, the text and an @ with the number of each further option
  // that is 1, as in "41:LUNCH@14".
  gSearched = std::to_string(options[0]) + ":" + text;
  for (int i = 1; i < kSearchOptionMembers; ++i)
    if (options[i] == 1) gSearched += "@" + std::to_string(i);
  return std::strcmp(text, "LUNCH") == 0 ? 1 : 0;
}

TEST(SearchFilter, Table) {
  // Read as (1 AND NOT subject) OR uid, from an initial 1: for subject "abc" with uid 7 the NOT
  // gives 0 and the OR brings 1. NOT holds for the next term alone.
  const Bytes notAbcOrUid7 = Query({Not(), Text(kQuerySubject, "abc"), Or(), Long(kQueryUID, 7)});
  // A skipped day term leaves the NOT in force, so it falls on subject "abc" and gives 0. Sizes
  // are stored in kilobytes and compared in bytes: 2 stands above 1000. With OR first, 1 OR 0
  // stays 1 and the failing AND then makes it 0.
  struct Case {
    const char* what;
    Bytes query;
    tItemRec item;
    int expected;
  } cases[] = {
      {"empty query passes", {}, Item("x", 1), 1},
      {"NOT subject abc OR uid 7: other subject", notAbcOrUid7, Item("Hello", 3), 1},
      {"... subject holds ABC in another case", notAbcOrUid7, Item("xxAbCyy", 3), 0},
      {"... subject holds abc but uid 7", notAbcOrUid7, Item("abc", 7), 1},
      {"two NOTs cancel", Query({Not(), Not(), Text(kQuerySubject, "ell")}), Item("Hello", 1), 1},
      {"OR first: ORed into the initial 1", Query({Or(), Text(kQuerySubject, "zzz")}), Item("a", 1), 1},
      {"OR first, then a failing AND", Query({Or(), Text(kQuerySubject, "zzz"), And(), Long(kQueryUID, 9)}),
       Item("a", 1), 0},
      {"a day term of 0 is skipped with NOT pending",
       Query({Not(), Long(kQueryDay, 0), Text(kQuerySubject, "abc")}), Item("abc", 1), 0},
      {"strictly left to right: (1 OR 0) AND 0, not 1 OR (0 AND 0)",
       Query({Long(kQueryUID, 1), Or(), Long(kQueryUID, 2), And(), Text(kQuerySubject, "q")}),
       Item("a", 1), 0},
      {"left to right: (0 AND 1) OR 1", Query({Long(kQueryUID, 2), And(), Long(kQueryUID, 1), Or(),
                                                Text(kQuerySubject, "A")}),
       Item("a", 1), 1},
      {"before", Query({Long(kQueryBefore, 6000)}), Item("a", 1, 5000), 1},
      {"after", Query({Long(kQueryAfter, 6000)}), Item("a", 1, 5000), 0},
      {"day holds the date", Query({Long(kQueryDay, 4000)}), Item("a", 1, 5000), 1},
      {"size above 1000 bytes", Query({Long(kQuerySizeAbove, 1000)}), Item("a", 1), 1},
      {"size below 1000 bytes", Query({Long(kQuerySizeBelow, 1000)}), Item("a", 1), 0},
      {"16-bit values", Query({Word(kQueryMsgNumber, 0)}), Item("a", 1), 1},
      {"name term", Query({Text(kQueryName, "da")}), Item("a", 1), 1},
      {"unknown and ignored fields", Query({Word(1025, 1), Word(4000, 1)}), Item("a", 1), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Passes(c.query, c.item), c.expected) << c.what;
}

TEST(SearchFilter, ContentTermsGoToTheSearchEngine) {
  EXPECT_EQ(Passes(Query({Text(1016, "lunch")}), Item("a", 1)), 0) << "no engine: not found";
  ExtensionsSetSearchObjectProc(Engine);
  EXPECT_EQ(Passes(Query({Text(1016, "lunch")}), Item("a", 1)), 1);
  // The text reaches the engine in capitals, and the field chooses the option that is set: 14 for
  // field 1016, 5 for 1021.
  EXPECT_EQ(gSearched, "41:LUNCH@14");
  EXPECT_EQ(Passes(Query({Text(1021, "pier")}), Item("a", 1)), 0);
  EXPECT_EQ(gSearched, "41:PIER@5");
  // The routine is global to the program, so it is taken out again for the tests that follow.
  ExtensionsSetSearchObjectProc(nullptr);
}

TEST(SearchFilter, BadRecordsAreRefusedAndASecondQueryToo) {
  tOCB ocb;
  InitOCB(&ocb);
  // Field 1012 announces a value of 9 bytes and only 1 follows. The refused query leaves nothing
  // on the OCB, so the good one is accepted next; another is refused while that one is still held.
  const Bytes cut = {0x03, 0xF4, 0x00, 0x09, 0x00};
  EXPECT_EQ(SetSearchQuery(&ocb, cut.data(), uint16_t(cut.size())), 1007);
  EXPECT_EQ(ocb.searchQuery, nullptr);
  const Bytes good = Long(kQueryUID, 1);
  EXPECT_EQ(SetSearchQuery(&ocb, good.data(), uint16_t(good.size())), 0);
  EXPECT_EQ(SetSearchQuery(&ocb, good.data(), uint16_t(good.size())), 1019);
  FreeOCBQuery(&ocb);
}

}  // namespace
