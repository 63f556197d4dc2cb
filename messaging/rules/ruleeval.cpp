/*
 * Decides which of a container's compiled rules match an item and gathers their actions into one
 * tCallerActions record. ApplyRules walks the condition rows of an event, RuleApplies tests a row
 * through Evaluate, and ApplyRule copies the rule's actions, editing the item record in memory as
 * it goes. At delivery the responses go out at once and the rest returns as flags. For other
 * requests CollectRules parks the record under task and container until RunCollectedRules or
 * DeleteExecuteRuleActions takes it out and carries it out. Calls into higher layers go through
 * the hooks in gSearch, which may be null.
 */
#include "messaging/rules/ruleeval.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/rules/itemsearch.h"
#include "messaging/rules/rulecomp.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "store/access/access.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/schema/schema.h"
#include "task/zqticks.h"
#include "task/zqtask.h"

namespace {

// Shared by all tasks and read at the moment of use. A null hook has a fallback: allowResponse
// counts as permission, isInternetName as no, a missing searchObject leaves the name and subject
// comparisons, and the sending hooks are skipped.
tRuleSearchServices gSearch;

// The first byte is the count and no terminator is needed: the bytes 3, 'a', 'b', 'c' give "abc".
std::string P(const uint8_t* text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

// The cast matters for bytes above 127: where char is signed they would reach toupper as negative
// values, which is undefined.
std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The output needs room for most + 1 bytes. Longer text is cut: with most 63, a text of 80
// characters is stored with length 63.
void SetP(uint8_t* out, size_t most, const uint8_t* text) {
  const size_t n = std::min<size_t>(text[0], most);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text + 1, n);
}

// The container's rules log, from its loaded conditions.
tOLink LogOf(tOCB* container) {
  // Without loaded conditions the result is an empty link, so callers need not check the container
  // first.
  const tRulesHead* rules = container != nullptr && container->ofr != nullptr
                                ? LoadedRules(container->ofr)
                                : nullptr;
  return rules != nullptr ? DecodeRuleLink(rules->raw13858) : tOLink{};
}

// The result is dropped on purpose of control flow: a log that cannot be written does not change
// what the rules do.
void Log(tOCB* container, int32_t event, int32_t error, const std::string& text) {
  (void)AppendRulesLog(LogOf(container), RulesLogLine(event, error, text));
}

// The text comparisons: 1 is, 41 contains, 51 begins with, 61 ends with (the text upper-cased).
bool CompareText(const std::string& value, int32_t test, const std::string& text) {
  // Upper-cases the value alone, so the caller must pass the text already upper-cased or
  // lower-case letters in it can't match.
  const std::string v = Upper(value);
  // An empty text holds for 41, 51 and 61 with any value, but for 1 it holds only when the value
  // is empty too.
  switch (test) {
    case 1: return v == text;
    case 41: return v.find(text) != std::string::npos;
    case 51: return v.compare(0, text.size(), text) == 0 && v.size() >= text.size();
    // The size check has to come first: the subtraction is unsigned and would wrap for a value
    // shorter than the text.
    case 61: return v.size() >= text.size() && v.compare(v.size() - text.size(), text.size(), text) == 0;
    default: return false;
  }
}

// A text test on the part: 0 and *holds, or 1017 for a test that is no text test. Until the
// search primitives are installed the item's own name and subject are compared here; other parts
// cannot be searched (1017).
int TextTest(const tListRule& c, const tItemRec& item, tOCB* object, int32_t option,
             int32_t defaultTest, bool* holds) {
  // Test 0 means that the rule named no test. The caller supplies the default, which is 1 for most
  // parts and 41 for the subject and the history.
  int32_t test = c.f13806 == 0 ? defaultTest : c.f13806;
  bool negate = false;
  // A negation is its plain test plus one. Test 42 becomes 41 with negate set, so finding the text
  // makes the condition false.
  if (test == 2 || test == 42 || test == 52 || test == 62) {
    negate = true;
    --test;
  }
  if (test != 1 && test != 41 && test != 51 && test != 61) return kRuleBadTest;
  const std::string text = Upper(P(c.s13822));
  bool found = false;
  if (gSearch.searchObject != nullptr) {
    uint8_t upper[42] = {uint8_t(text.size())};
    std::memcpy(upper + 1, text.data(), text.size());
    int32_t result = 0;
    const int error = gSearch.searchObject(item, object, option, test, upper, c.f13821, c.f13811,
                                           nullptr, &result);
    // *holds is left as it was on an error; RuleApplies turns the error into a log line and a
    // condition that does not hold.
    if (error != 0) return error;
    found = result != 0;
  } else if (option == kSearchSubject) {
    found = CompareText(P(item.Subject()), test, text);
  } else if (option == kSearchName) {
    found = CompareText(P(item.Name()), test, text);
  } else {
    return kRuleBadTest;
  }
  *holds = found != negate;
  return 0;
}

// The size comparisons: 0 and 1 equal, 2 not equal, 11 greater, 12 less.
int SizeTest(int64_t value, int32_t test, int64_t number, bool* holds) {
  switch (test) {
    case 0: case 1: *holds = value == number; return 0;
    case 2: *holds = value != number; return 0;
    case 11: *holds = value > number; return 0;
    case 12: *holds = value < number; return 0;
    default: return kRuleBadTest;
  }
}

// The numeric tests of RuleTestObject: 0 and 11 greater, 1 equal, 2 not equal, 12 less.
int NumericTest(int64_t value, int32_t test, int64_t number, bool* holds) {
  // Test 0 is the one difference from SizeTest, so the two can't be swapped: value 5 against
  // number 3 with test 0 holds here and fails there.
  switch (test) {
    case 0: case 11: *holds = value > number; return 0;
    case 1: *holds = value == number; return 0;
    case 2: *holds = value != number; return 0;
    case 12: *holds = value < number; return 0;
    default: return kRuleBadTest;
  }
}

// The date tests on a time stamp.
int DateTest(uint32_t stamp, int32_t test, int64_t number, bool* holds) {
  // Signed 64-bit arithmetic keeps a stamp later than now as a negative age, which test 14 takes
  // as young, where unsigned subtraction would wrap to a huge age.
  const int64_t age = int64_t(ZQTaskRoughDateTime(nullptr)) - int64_t(stamp);
  // Tests 11 and 12 compare with a point in time, 13 and 14 with an age. At time 1000 a stamp of
  // 900 has age 100, so with number 60 test 13 holds and 14 fails.
  switch (test) {
    case 0: case 11: *holds = int64_t(stamp) > number; return 0;
    case 12: *holds = int64_t(stamp) < number; return 0;
    case 14: *holds = age < number; return 0;
    case 13: *holds = age >= number; return 0;
    default: return kRuleBadTest;
  }
}

// Combines two sources: the item record's flags, and the flags in the document header. The header
// is read only from an object that is already open; without one its flags count as 0, so tests 101
// and 103 then hold for number 0.
int FlagsTest(const tListRule& c, const tItemRec& item, tOCB* object, bool* holds) {
  const uint16_t flags = item.Flags();
  const uint16_t options = object != nullptr && object->ofr != nullptr &&
                                   ObjHasProp(uint32_t(object->objType), kPropDocument)
                               ? object->ofr->Doc()->DocFlags()
                               : 0;
  const int32_t n = c.f13821;
  bool plain = false;
  int32_t test = c.f13806;
  bool negate = false;
  switch (test) {
    case 102: case 104: case 106: case 121: case 124: case 128:
      negate = true;
      break;
    default:
      break;
  }
  // The pairs do not all run the same way. 102, 104, 106, 124 and 128 negate the number below
  // them, but 121 negates the number above it, 122.
  if (negate) test = test == 121 ? 122 : test == 124 ? 123 : test == 128 ? 127 : test - 1;
  switch (test) {
    // The document flags pack two three-bit values, bits 5 to 7 here and bits 2 to 4 for test 103.
    // Flags of 0x60 give 3 here.
    case 0: case 101: plain = ((options >> 5) & 7) == n; break;
    case 103: plain = ((options >> 2) & 7) == n; break;
    case 105:
      // The number is a mask and one matching bit is enough: 1 asks for item flag 1, 2 for flag 2
      // and 4 for flag 0x8000. Number 5 therefore holds for an item with just 0x8000 set.
      plain = ((flags & 1) != 0 && (n & 1) != 0) || ((flags & 2) != 0 && (n & 2) != 0) ||
              ((flags & 0x8000) != 0 && (n & 4) != 0);
      break;
    case 122: plain = (flags & 2) != 0; break;
    case 123: plain = (flags & 4) != 0; break;
    case 127: plain = (flags & 8) != 0; break;
    default: return kRuleBadTest;
  }
  *holds = plain != negate;
  return 0;
}

// The listed negative numbers ask for a property of the type, other numbers for the exact type.
// Test 2 negates; any other test number is taken as the plain test, without an error.
int ObjectTypeTest(const tListRule& c, const tItemRec& item, bool* holds) {
  const uint32_t type = item.ObjType();
  bool plain = false;
  switch (c.f13821) {
    case -1: plain = ObjHasProp(type, 0x40); break;
    // Types that also have property 0x40 are left out here, so -1 and -2 do not overlap.
    case -2: plain = ObjHasProp(type, 4) && !ObjHasProp(type, 0x40); break;
    case -4: plain = !ObjHasProp(type, 0x20); break;
    case -7: plain = ObjHasProp(type, 0x80); break;
    case -3: case -5: return kRuleBadTest;
    default: plain = int32_t(type) == c.f13821; break;
  }
  *holds = c.f13806 == 2 ? !plain : plain;
  return 0;
}

// Ranks three icons for component 36 and gives 0 for others. With the default test 11 and number
// 50, icon 23049 holds since 75 > 50, while 23050 does not.
int IconValue(int16_t icon) {
  switch (icon) {
    case 23048: return 100;
    case 23049: return 75;
    case 23050: return 50;
    default: return 0;
  }
}

// The item's object, opened when the caller has none and a test or an action needs it: null
// when it cannot be opened (a container has none).
struct tItemObject {
  tOCB* object = nullptr;
  bool opened = false;
  int error = 0;
  tItemObject(tOCB* given, const tItemRec& item, bool needed) : object(given) {
    // An object given by the caller is used as it is. As opened stays false, the destructor leaves
    // it open for its owner.
    if (!needed || object != nullptr || ObjHasProp(item.ObjType(), kPropContainer)) return;
    tOLink link;
    MakeOLink(item.Link(), item.ObjType(), &link);
    error = ObjOpen(&link, &object, 1, 0, 0);
    // Set only after a successful open, so the destructor closes exactly what this constructor
    // opened.
    if (error == 0) opened = true;
    else object = nullptr;
  }
  ~tItemObject() {
    if (opened) (void)CloseObj(object, kCloseListNone);
  }
  // A copy would close the same object a second time.
  tItemObject(const tItemObject&) = delete;
  tItemObject& operator=(const tItemObject&) = delete;
};

// The item's document header, its object opened for it when needed: 0, or the open's error
// (1017 for an item that is no document).
int DocumentOf(const tItemRec& item, tOCB* given, std::unique_ptr<tItemObject>* holder,
               const tDocHeader** header) {
  *holder = std::make_unique<tItemObject>(given, item, true);
  // The header handed back lies inside this object, so the caller must keep the holder alive for
  // as long as it reads the header.
  tOCB* object = (*holder)->object;
  // The open's error goes first, because a null object without an error has another meaning: the
  // item is a container and gets 1017.
  if ((*holder)->error != 0) return (*holder)->error;
  if (object == nullptr || object->ofr == nullptr ||
      !ObjHasProp(uint32_t(object->objType), kPropDocument))
    return kRuleBadTest;
  *header = object->ofr->Doc();
  return 0;
}

// The name records of a name part (To or Cc) of the item's document, or its sender's.
int NamesOf(const tItemRec& item, tOCB* given, int32_t which, std::vector<tNameID>* names) {
  std::unique_ptr<tItemObject> holder;
  const tDocHeader* header = nullptr;
  const int error = DocumentOf(item, given, &holder, &header);
  if (error != 0) return error;
  // The sender comes from the document header, so no search document has to be built and exactly
  // one name is returned.
  if (which == kSearchFrom) {
    tNameID sender;
    GetClassicNameID(*header, &sender);
    names->push_back(sender);
    return 0;
  }
  std::unique_ptr<tSearchDoc> doc = SearchDocOf(holder->object);
  if (doc == nullptr) return kRuleBadTest;
  // The two flags switch on the To and the Cc names. kSearchTo turns off the second, kSearchCc
  // turns off the first, and kSearchRecipients leaves both on.
  return ReadNameRecords(*doc, which != kSearchCc, which != kSearchTo, names);
}

// Splits the tests that need name records from those on the name's text. Evaluate uses it to
// choose between AnyNameTest and TextTest.
bool IsNameTest(int32_t test) {
  switch (test) {
    case 21: case 22: case 107: case 108: case 109: case 110: case 111: case 112: case 131:
    case 132:
      return true;
    default:
      return false;
  }
}

// The tests on one name: 21 its class is of a kind, 109 its rights to the container include a
// bit of the number, 131 its privilege groups hold the group; 22, 108, 110, 112, 132 negate
// 21, 107, 109, 111, 131 (107 and 111 never hold for a name).
int RuleTestName(const tNameID& name, int32_t test, int32_t number, tOCB* container,
                 bool* holds) {
  // The plain test is worked out first and flipped at the end, so a plain result that stays false,
  // even because a lookup failed, makes the negation hold.
  const bool negate = test == 22 || test == 108 || test == 110 || test == 112 || test == 132;
  const int32_t plainTest = negate ? test - 1 : test;
  const uint16_t nameClass = name.NameFlags() & 0xFF;
  bool plain = false;
  switch (plainTest) {
    case 21:
      // The number picks a group of name classes: number 1, for instance, accepts the classes 4, 8
      // and 10. An unlisted number leaves the plain test false instead of reporting an error.
      switch (number) {
        case 0: plain = nameClass == 1 || nameClass == 5; break;
        case 1: plain = nameClass == 4 || nameClass == 8 || nameClass == 10; break;
        case 2: plain = nameClass == 2; break;
        case 3: plain = nameClass == 9; break;
        case 4:
          plain = gSearch.isInternetName != nullptr && gSearch.isInternetName(name) != 0;
          break;
        default: break;
      }
      break;
    case 107: case 111:
      break;
    case 109: case 131: {
      // The name's directory entry gives its privilege groups.
      tClientRec entry{};
      entry.kind = nameClass;
      entry.cid = int32_t(name.ClientID());
      // Without a client ID there is nothing to look up. The group list then stays zeroed, and
      // test 131 finds no group in it.
      if (entry.cid != 0) {
        tClientRec found{};
        int32_t match = 0;
        // The groups are taken over for a single match. With none or several, or a lookup error,
        // the entry goes on with an empty list, and the rights check rests on class and ID.
        if (FindCID(entry.cid, &match, &found, 0) == 0 && match == kMatchSingle)
          std::memcpy(entry.pgList, found.pgList, sizeof entry.pgList);
      }
      if (plainTest == 109) {
        uint32_t rights = 0;
        // The break leaves the plain test false, so when rights can't be read 109 fails and 110
        // holds.
        if (container == nullptr || CheckACL(container, &entry, &rights) != 0) break;
        // One shared bit is enough: rights of 6 pass for number 2 as well as for number 12.
        plain = (rights & uint32_t(number)) != 0;
      } else {
        // Byte 0 of the list holds its used length, so reading starts at 1. NextPG moves the
        // position on, and a negative group ends the walk.
        int32_t position = 1;
        while (position <= entry.pgList[0] && !plain) {
          const int32_t group = NextPG(entry.pgList, &position);
          if (group < 0) break;
          plain = group == number;
        }
      }
      break;
    }
    default:
      return kRuleBadTest;
  }
  *holds = plain != negate;
  return 0;
}

// Components 1, 2 and 5: every To, Cc or To-or-Cc name. Numeric tests compare their count;
// the name tests 21, 109 and 131 (and their negations) must hold for each name (a negation:
// the plain test fails for some name).
int AllNamesTest(const tListRule& c, const tItemRec& item, tOCB* object, tOCB* container,
                 int32_t which, bool* holds) {
  std::vector<tNameID> names;
  if (const int error = NamesOf(item, object, which, &names)) return error;
  const int32_t test = c.f13806;
  // Count tests come before the name tests because they need no directory lookup. Three To names
  // with test 11 and number 2 hold, since 3 > 2.
  if (IsNumericTest(test) != 0) return NumericTest(int64_t(names.size()), test, c.f13821, holds);
  const bool negate = test == 22 || test == 110 || test == 132;
  const int32_t plainTest = negate ? test - 1 : test;
  if (plainTest != 21 && plainTest != 109 && plainTest != 131) {
    // Any other test never passes for a name: it holds only when there is none.
    *holds = names.empty();
    return 0;
  }
  // Starting from true means that an item without such names passes 21, 109 and 131 and fails 22,
  // 110 and 132.
  bool all = true;
  for (const tNameID& name : names) {
    bool one = false;
    if (const int error = RuleTestName(name, plainTest, c.f13821, container, &one)) return error;
    all = all && one;
  }
  *holds = negate ? !all : all;
  return 0;
}

// Components 7, 8 and 11 (any To, Cc or To-or-Cc name) and 6 (the sender) with a name test:
// some name passes (a negation: some name fails the plain test).
int AnyNameTest(const tListRule& c, const tItemRec& item, tOCB* object, tOCB* container,
                int32_t which, bool* holds) {
  std::vector<tNameID> names;
  if (const int error = NamesOf(item, object, which, &names)) return error;
  const int32_t test = c.f13806;
  const bool negate = test == 22 || test == 108 || test == 110 || test == 132;
  const int32_t plainTest = negate ? test - 1 : test;
  // Stays false when there are no names, so a test and its negation both fail then. This differs
  // from AllNamesTest, where the plain test holds for an empty list.
  bool some = false;
  for (const tNameID& name : names) {
    bool one = false;
    if (const int error = RuleTestName(name, plainTest, c.f13821, container, &one)) return error;
    // Passes a name whose plain result is the wanted one: with test 22, a single name outside the
    // kind is enough, even if the others are inside it.
    if (one != negate) some = true;
  }
  *holds = some;
  return 0;
}

// Component 24: the Internet header named by the second text. The header tests of the same
// number with the text; 11 and 12 compare the header's number; 32 holds when 31 does not.
int HeaderTest(const tListRule& c, const tItemRec& item, tOCB* object, bool* holds) {
  int32_t test = c.f13806;
  bool invert = false;
  std::string value = Upper(P(c.s13822));
  // Unlike in TextTest, the negations 2, 42, 52 and 62 are handed to the search unchanged. Just 32
  // is turned into its plain test and flipped here.
  switch (test) {
    case 1: case 2: case 31: case 41: case 42: case 51: case 52: case 61: case 62: break;
    // The search takes text, so the number is passed as decimal digits: 250 becomes "250".
    case 11: case 12: value = std::to_string(c.f13821); break;
    case 32: test = 31; invert = true; break;
    default: return kRuleBadTest;
  }
  if (gSearch.searchObject == nullptr) return kRuleBadTest;
  // One length byte and at most 41 characters fit, so a longer value is cut before the copy.
  uint8_t text[42] = {uint8_t(std::min<size_t>(value.size(), 41))};
  std::memcpy(text + 1, value.data(), text[0]);
  int32_t found = 0;
  const int error = gSearch.searchObject(item, object, kSearchHeader, test, text, 0, 0,
                                         c.s13812, &found);
  if (error != 0) return error;
  *holds = (found != 0) != invert;
  return 0;
}

// Components 31 and 32: the form data compared with the number (32: only the field of the
// third number); default test 11 and 31; 2, 6, 22, 32, 42, 52 and 62 negate.
int FormDataTest(const tListRule& c, const tItemRec& item, tOCB* object, bool* holds) {
  int32_t test = c.f13806 != 0 ? c.f13806 : c.f13810 == 31 ? 11 : 31;
  bool negate = false;
  switch (test) {
    case 2: case 6: case 22: case 32: case 42: case 52: case 62:
      negate = true;
      --test;
      break;
    default:
      break;
  }
  if (gSearch.searchObject == nullptr) return kRuleBadTest;
  const std::string value = Upper(P(c.s13822));
  uint8_t text[42] = {uint8_t(value.size())};
  std::memcpy(text + 1, value.data(), value.size());
  int32_t found = 0;
  // The number goes along beside the text. The field is passed for component 32 alone; component
  // 31 passes 0, which does not restrict the search to the rule's field.
  const int error = gSearch.searchObject(item, object, kSearchFormData, test, text, c.f13821,
                                         c.f13810 == 32 ? c.f13811 : 0, nullptr, &found);
  if (error != 0) return error;
  *holds = (found != 0) != negate;
  return 0;
}

// Component 21: the size the document records (its body); 13 and 14 compare the size of its
// attachments' files, in bytes, as 11 and 12.
int DocumentSizeTest(const tListRule& c, const tItemRec& item, tOCB* object, bool* holds) {
  std::unique_ptr<tItemObject> holder;
  const tDocHeader* header = nullptr;
  if (const int error = DocumentOf(item, object, &holder, &header)) return error;
  const int32_t test = c.f13806;
  // The stored 16-bit size is expanded and multiplied by 1024 to get bytes. An expanded size of 3
  // is 3072 bytes, so test 13 with number 2000 runs as 11 and holds.
  if (test == 13 || test == 14)
    return SizeTest(ItemSizeToLong(header->U16(256)) * 1024, test == 13 ? 11 : 12, c.f13821,
                    holds);
  // NumericTest and not SizeTest, so here a rule without a test asks for a body larger than the
  // number.
  return NumericTest(header->BodySize(), test, c.f13821, holds);
}

// Component 37: the container's count of documents (less those removed).
int ContainerTest(const tListRule& c, tOCB* container, bool* holds) {
  const int32_t test = c.f13806;
  // Test 0 is refused here, while SizeTest itself would take it as equality.
  if (test != 1 && test != 2 && test != 11 && test != 12) return kRuleBadTest;
  if (container == nullptr || container->ofr == nullptr) return kRuleBadTest;
  const tDirHeader* header = container->ofr->Dir();
  // Both counts are widened before the subtraction so that it can't wrap. 120 documents with 20
  // removed count as 100.
  const int64_t count = int64_t(header->DocCount()) - int64_t(header->RemovedDocs());
  return SizeTest(count, test, c.f13821, holds);
}

// The condition's test: 0 and *holds, or an error.
int Evaluate(const tListRule& c, const tItemRec& item, tOCB* object, tOCB* container,
             bool* holds) {
  *holds = false;
  // In a condition row f13810 selects the component, f13806 the test, f13821 the number and s13822
  // the text. *holds starts as false, so a component that returns early without setting it does
  // not match.
  const int32_t test = c.f13806;
  switch (c.f13810) {
    case 0: case 34: return 0;
    case 33: *holds = true; return 0;
    case 1: return AllNamesTest(c, item, object, container, kSearchTo, holds);
    case 2: return AllNamesTest(c, item, object, container, kSearchCc, holds);
    case 5: return AllNamesTest(c, item, object, container, kSearchRecipients, holds);
    case 6:
      // The answer does not depend on the sender here, so it is given without opening the item:
      // 107 fails and 108 holds.
      if (test == 107 || test == 108) {
        *holds = test == 108;
        return 0;
      }
      return IsNameTest(test) ? AnyNameTest(c, item, object, container, kSearchFrom, holds)
                              : TextTest(c, item, object, kSearchFrom, 1, holds);
    case 7: case 8: case 11: {
      const int32_t option = c.f13810 == 7 ? kSearchTo : c.f13810 == 8 ? kSearchCc
                                                                         : kSearchRecipients;
      // 111 and 112 are name tests too, but in these components they go on to TextTest, which
      // refuses them with 1017.
      if (IsNameTest(test) && test != 111 && test != 112)
        return AnyNameTest(c, item, object, container, option, holds);
      return TextTest(c, item, object, option, 1, holds);
    }
    case 12: return FlagsTest(c, item, object, holds);
    // This stamp is in the document header, so the item may have to be opened. Components 15 and
    // 16 get by with the item record.
    case 13: {
      std::unique_ptr<tItemObject> holder;
      const tDocHeader* header = nullptr;
      if (const int error = DocumentOf(item, object, &holder, &header)) return error;
      return DateTest(header->U32(6), test, c.f13821, holds);
    }
    case 15: return DateTest(item.Created(), test, c.f13821, holds);
    case 16: return DateTest(item.Modified(), test, c.f13821, holds);
    case 18: return SizeTest(ItemSizeToLong(item.Size()), test, c.f13821, holds);
    case 19: case 20: case 22: {
      // For component 22 "empty" means that the item's attachment flag is clear.
      const bool empty = c.f13810 == 19   ? item.Name()[0] == 0
                         : c.f13810 == 20 ? item.Subject()[0] == 0
                                          : (item.Flags() & kItemLooseAttach) == 0;
      // Test 31 asks whether a name or subject is empty, but for component 22 whether there are
      // attachments; 32 is the opposite. An empty subject holds for 31, and an item with the
      // attachment flag also holds for 31.
      if (test == 31 || test == 32) {
        *holds = (test == 31) == (c.f13810 == 22 ? !empty : empty);
        return 0;
      }
      const int32_t option = c.f13810 == 19 ? kSearchName : c.f13810 == 20 ? kSearchSubject
                                                                         : kSearchAttachments;
      return TextTest(c, item, object, option, c.f13810 == 20 ? 41 : 1, holds);
    }
    case 21: return DocumentSizeTest(c, item, object, holds);
    case 23: return TextTest(c, item, object, kSearchContent, 1, holds);
    case 24: return HeaderTest(c, item, object, holds);
    case 25: return TextTest(c, item, object, kSearchHistory, 41, holds);
    case 26: return ObjectTypeTest(c, item, holds);
    case 28: {
      // Works on the object the caller has open and does not open the item itself, unlike
      // components 13 and 21. Without an open document the result is 1017.
      if (object == nullptr || object->ofr == nullptr || !ObjHasProp(uint32_t(object->objType), kPropDocument))
        return kRuleBadTest;
      return SizeTest(object->ofr->Doc()->FormID(), test == 0 ? 1 : test, c.f13821, holds);
    }
    case 29:
      if (test != 0 && test != 1 && test != 2) return kRuleBadTest;
      *holds = (item.IconID() == c.f13821) == (test != 2);
      return 0;
    case 30: {
      const bool set = (item.Flags() & kItemClientDoc) != 0;
      // The number says which state is wanted, 0 for a clear flag and others for a set one, and
      // test 2 flips that. Number 0 with test 2 thus asks for a set flag.
      bool plain = c.f13821 == 0 ? !set : set;
      *holds = test == 2 ? !plain : plain;
      return 0;
    }
    case 31: case 32: return FormDataTest(c, item, object, holds);
    case 37: return ContainerTest(c, container, holds);
    // Random choice: f13821 out of f13826. 1 of 4 gives the limit 8191 against a draw of 0 to
    // 32767, so about a quarter hold. A zero f13826 holds at once, which also avoids dividing by
    // it; the 64-bit product can't overflow.
    case 35:
      *holds = c.f13826 == 0 || int64_t(std::rand() & 0x7FFF) < int64_t(c.f13821) * 32767 / c.f13826;
      return 0;
    case 36: return SizeTest(IconValue(item.IconID()), test == 0 ? 11 : test, c.f13821, holds);
    case 38: {
      // Without a session there is no user to compare, and the condition fails quietly, for the
      // negated tests as well.
      if (sgd == nullptr) return 0;
      if (test == 0 || test == 1 || test == 2 || test == 41 || test == 42 || test == 51 ||
          test == 52 || test == 61 || test == 62) {
        int32_t plain = test == 0 ? 1 : test;
        const bool negate = plain == 2 || plain == 42 || plain == 52 || plain == 62;
        if (negate) --plain;
        *holds = CompareText(P(sgd->userID), plain, Upper(P(c.s13822))) != negate;
        return 0;
      }
      return kRuleBadTest;
    }
    default:
      return kRuleBadTest;
  }
}

// Asked before the two replies that go back to the message. forNDN is 1 for the one that also
// refuses the message, action 5. Without a message or a hook the answer is yes.
bool Allowed(tOCB* message, const tItemRec* item, int32_t forNDN) {
  return message == nullptr || gSearch.allowResponse == nullptr ||
         gSearch.allowResponse(message, item, forNDN) != 0;
}

// The actions of the condition's rule into the record.
void ApplyRule(const tListRule& condition, tOCB* container, tItemRec* item, tOCB* object,
               const tActionTable& table, int32_t* applied, tCallerActions* a) {
  // The owner travels with the actions, since responses may have to go out in the owner's name
  // when no session user is known.
  std::memcpy(a->owner.bytes, table.head.owner, sizeof table.head.owner);
  for (int32_t i = 0; i < table.head.count; ++i) {
    const tRuleAction& r = table.entries[i];
    // The action table holds rows of all the container's rules. f13852 ties a condition to its
    // rows, which run in table order.
    if (r.rule != condition.f13852) continue;
    // set says that the rule counts as applied, writes that the item record was changed and has to
    // be stored. An action can raise either, both or none.
    bool set = true;
    bool writes = false;
    tNameID resolved;
    std::memcpy(resolved.bytes, r.name, sizeof r.name);
    // A zero first byte means that the row carries no name. The forwards, the notification and
    // actions 10 and 45 are then skipped and do not count as applied.
    const bool hasName = resolved.bytes[0] != 0;
    // Picks where the reply text comes from: a positive value an attachment, -1 nothing, otherwise
    // a document if the row has a link, else the text itself. Actions 4, 5, 10 and 45 share these
    // fields, so the last one to run decides for all of them.
    auto replySource = [&] {
      a->replySource = r.value > 0 ? kReplyAttachment : r.value == -1 ? kReplyNone
                       : r.link[0] != 0 || r.link[2] != 0 ? kReplyDocument : kReplyText;
      SetP(a->replyText, 255, r.text);
      a->actionNumber = r.number;
      a->replyLink = DecodeRuleLink(r.link);
    };
    switch (r.kind) {
      case 0: set = false; break;
      case 1:
        // Falls through because both kinds need the folder's name and link. Kind 1 asks for a
        // move, kind 2 raises folderAction.
        a->move = 1;
        [[fallthrough]];
      case 2:
        if (r.kind == 2) a->folderAction = 1;
        SetP(a->folderName, 63, r.text);
        a->folderLink = DecodeRuleLink(r.link);
        break;
      case 3: a->deleteItem = 1; break;
      case 4:
        set = Allowed(object, item, 0);
        if (set) {
          a->autoReply = 1;
          replySource();
          SetP(a->replyTitle, 29, r.text2);
        }
        break;
      case 5:
        set = Allowed(object, item, 1);
        if (set) {
          a->replyAndRefuse = 1;
          replySource();
          SetP(a->replyTitle, 29, r.text2);
        }
        break;
      case 6: case 7: case 8:
        set = hasName;
        if (!set) break;
        // Kind 8 has its own target and can stand beside the others. Kinds 6 and 7 share one, so
        // if both occur the later target serves both.
        if (r.kind == 8) {
          a->forward8 = 1;
          a->forward8Target = resolved;
          std::memcpy(a->forward8Address, r.address, sizeof r.address);
        } else {
          (r.kind == 6 ? a->forward6 : a->forward7) = 1;
          a->forwardTarget = resolved;
          std::memcpy(a->forwardAddress, r.address, sizeof r.address);
        }
        break;
      case 9:
        set = hasName;
        if (set) {
          a->notify = 1;
          a->notifyTarget = resolved;
        }
        break;
      case 10: case 45:
        set = hasName;
        if (!set) break;
        (r.kind == 10 ? a->replyToAddress : a->script) = 1;
        a->replyAddress = resolved;
        std::memcpy(a->replyAddressText, r.address, sizeof r.address);
        replySource();
        SetP(a->replyTitle, 29, r.kind == 10 ? r.text : r.text2);
        break;
      // Just the lowest bit of the value counts and the other flags are kept: value 1 turns flags
      // 0x0001 into 0x0003, value 0 clears bit 2 again. Kinds 13 and 14 do the same for 0x8000 and
      // 4.
      case 11: item->SetFlags(uint16_t((item->Flags() & ~2u) | ((r.value & 1) << 1))); writes = true; break;
      // Kept as 1 or -1, because 0 in the record means that no rule touched the read state. A
      // positive state marks the item unread.
      case 12: a->readState = r.value != 0 ? 1 : -1; break;
      case 13: item->SetFlags(uint16_t((item->Flags() & ~0x8000u) | ((r.value & 1) << 15))); writes = true; break;
      case 14: item->SetFlags(uint16_t((item->Flags() & ~4u) | ((r.value & 1) << 2))); writes = true; break;
      case 15: item->SetIconID(int16_t(r.value)); writes = true; break;
      case 16: {
        const int32_t value = r.value;
        writes = SetItemField(item, 8044, &value, kFVLong) == 0;
        break;
      }
      case 17: {
        uint16_t flags = item->Flags();
        // The flag has two states, so of the eight possible values 1 sets it and the other seven
        // clear it.
        flags = uint16_t((flags & ~kItemHighPriority) | ((r.value & 7) == 1 ? kItemHighPriority : 0));
        item->SetFlags(flags);
        writes = true;
        break;
      }
      // Changes nothing itself but has the item record written.
      case 18: writes = true; break;
      case 19:
        // -1 stores 0 and 0 stores 1, which keeps the two apart; other values are added to the
        // current time. 3600 at time 1000 gives 4600.
        item->SetExpiry(r.value == -1 ? 0 : r.value == 0 ? 1 : ZQTaskRoughDateTime(nullptr) + uint32_t(r.value));
        writes = true;
        break;
      case 21: a->doNotDeliver = 1; break;
      case 22: case 23: case 24:
        // A field counts as changed when SetItemField accepts it. Such a row does not by itself
        // make the rule count as applied.
        set = false;
        if (r.target != 0) {
          if (r.kind == 22)
            writes = SetItemField(item, uint16_t(r.value), r.text, kFVString) == 0;
          else
            writes = SetItemField(item, uint16_t(r.value), &r.value3, kFVLong) == 0;
        }
        break;
      case 25:
        // Goes to the user's session right away and leaves nothing in the record for later, so it
        // does not count as applied. The same goes for the alert of kind 26.
        set = false;
        (void)SendUserSessionField(8004, kFVLong, r.value, nullptr);
        break;
      case 26:
        set = false;
        (void)SendUserSessionAlert(0, r.text, nullptr, 0);
        break;
      case 42:
        set = false;
        Log(container, -1, 0,
            "Item '" + P(item->Subject()) + "' match on rule '" + P(r.ruleName) + "', applying rule.");
        if (r.text[0] != 0) Log(container, -1, 0, P(r.text));
        break;
      case 43: case 48: {
        const bool subject = r.kind == 43;
        const size_t most = subject ? 41 : 31;
        const std::string old = P(subject ? item->Subject() : item->Name());
        const std::string text = P(r.text);
        // Value 0 replaces the old text, 1 puts the new text in front and others append it. With
        // "Budget" and the text "Re ", value 1 gives "Re Budget".
        std::string now = r.value == 0 ? text : r.value == 1 ? text + old : old + text;
        // Cut to 41 characters for a subject and 31 for a name, counted after joining, so a long
        // prefix pushes out the end of the old text.
        uint8_t value[64] = {uint8_t(std::min(now.size(), most))};
        std::memcpy(value + 1, now.data(), value[0]);
        if (subject) item->SetSubject(value);
        else item->SetName(value);
        writes = true;
        break;
      }
      // Takes effect in ApplyRules after this rule: its remaining actions are still gathered, but
      // later rules are not tried.
      case 44: a->stop = 1; break;
      case 46:
        a->helper = 1;
        SetP(a->helperName, 31, r.text);
        break;
      default:
        // An unknown kind is logged with the rule's name, and the rule's other actions still run.
        set = false;
        Log(container, -1, kRuleBadTest, "Rule '" + P(r.ruleName) + "' - action " + std::to_string(r.kind));
        break;
    }
    // Both flags are raised here and not lowered, so the results of several matching rules add up.
    if (writes) a->writeItem = 1;
    if (set) *applied = 1;
  }
}

}  // namespace

// Replaces the whole set, so a hook left null in the new set is switched off.
void SetRuleSearchServices(const tRuleSearchServices& services) { gSearch = services; }
const tRuleSearchServices& RuleSearchServices() { return gSearch; }

// Accepts the same numbers as NumericTest, so AllNamesTest can pass them on without getting 1017
// back.
int IsNumericTest(int32_t test) {
  return test == 0 || test == 1 || test == 2 || test == 11 || test == 12 ? 1 : 0;
}

// An error is logged with component and test and then counts as a condition that does not hold, so
// one bad condition can't stop the event. Items that are containers match no rule.
int RuleApplies(const tListRule& condition, tOCB* container, const tItemRec& item, tOCB* object) {
  if (ObjHasProp(item.ObjType(), kPropContainer)) return 0;
  bool holds = false;
  const int error = Evaluate(condition, item, object, container, &holds);
  if (error != 0) {
    Log(container, -1, error,
        "Rules: component " + std::to_string(condition.f13810) + " condition " +
            std::to_string(condition.f13806));
    return 0;
  }
  return holds ? 1 : 0;
}

// Rows of one rule stand together and share f13852. With f13807 at 1 they are alternatives: the
// first that holds applies the rule. Otherwise all must hold: the first failure skips the rest,
// and the last row applies the rule. True, false, true thus fails as "all" at the second row, but
// applies as alternatives at the first. The return value is 0 on all paths; *applied gives the
// outcome.
int ApplyRules(int32_t event, tOCB* container, tItemRec* item, tOCB* object, int32_t* applied,
               tCallerActions* actions) {
  *applied = 0;
  if (container == nullptr || container->ofr == nullptr) return 0;
  // The table is loaded on first need, and just when the container's header counts any rules. A
  // failed load shows as a table that is still null below.
  if (LoadedRules(container->ofr) == nullptr && container->ofr->Dir()->RuleCount() > 0)
    (void)LoadSchemaRules(container);
  const tRulesHead* table = LoadedRules(container->ofr);
  if (table == nullptr) return 0;
  // A copy: the loaded table may be replaced while the store yields.
  const int32_t count = std::min(table->count, kRuleTableMax);
  std::vector<tListRule> conditions(Rules(table), Rules(table) + count);
  std::unique_ptr<tActionTable> actionTable;
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    const tListRule& c = conditions[size_t(i)];
    if (c.f13801 != event) continue;
    // The actions are cleared when the first row for this event turns up. Without such a row the
    // caller's record is untouched, so *applied has to be checked before reading it.
    if (first) {
      *actions = tCallerActions{};
      first = false;
    }
    const bool lastOfRule = i + 1 >= count || conditions[size_t(i + 1)].f13852 != c.f13852;
    // Leaves i on the rule's last row; the loop's own step then reaches the next rule.
    auto skipRule = [&] {
      while (i + 1 < count && conditions[size_t(i + 1)].f13852 == c.f13852) ++i;
    };
    // The item carries the edits of the rules applied so far, so a rule that changes the subject
    // affects what later conditions see.
    if (RuleApplies(c, container, *item, object) != 0) {
      if (c.f13807 == 1 || lastOfRule) {
        // Read at the first match and kept for the later ones, so an event without a match does
        // not pay for it. If it can't be read, the event ends here with what has been gathered.
        if (actionTable == nullptr) {
          actionTable.reset(new (std::nothrow) tActionTable);
          if (actionTable == nullptr) return 0;
          const int error = ReadActionTable(container, actionTable.get());
          if (error != 0) {
            Log(container, event, error, "applying rule");
            return 0;
          }
        }
        ApplyRule(c, container, item, object, *actionTable, applied, actions);
        // The rest of the table is dropped, not just the rest of this rule.
        if (*applied != 0 && actions->stop != 0) return 0;
        skipRule();
      }
    } else if (c.f13807 != 1) {
      // A failed row settles a rule whose conditions must all hold. Among alternatives, failure
      // simply goes on to the next row.
      skipRule();
    }
  }
  return 0;
}

namespace {

// The replies, forwards, notify and helper of the collected actions, on behalf of `user`, for
// the message (the item's object).
void SendResponses(const tCallerActions& a, tOCB* container, tOCB* message, const tItemRec& item,
                   const tNameID& user) {
  // Replies and forwards need the open message. The notification works from the item record, and
  // the helper is called even with a null message.
  if (message != nullptr) {
    if (a.autoReply != 0 && gSearch.reply != nullptr)
      (void)gSearch.reply(message, user, nullptr, nullptr, a);
    if (gSearch.forward != nullptr) {
      if (a.forward6 != 0) (void)gSearch.forward(message, user, a.forwardTarget, a.forwardAddress, 6, &item);
      if (a.forward7 != 0) (void)gSearch.forward(message, user, a.forwardTarget, a.forwardAddress, 7, &item);
      if (a.forward8 != 0) (void)gSearch.forward(message, user, a.forward8Target, a.forward8Address, 8, &item);
    }
    // The same hook as the automatic reply, but with an explicit address, where that one passes
    // null.
    if (a.replyToAddress != 0 && gSearch.reply != nullptr)
      (void)gSearch.reply(message, user, &a.replyAddress, a.replyAddressText, a);
  }
  if (a.notify != 0 && gSearch.notify != nullptr) gSearch.notify(a.notifyTarget, container, item);
  if (a.helper != 0 && gSearch.helper != nullptr) (void)gSearch.helper(a.helperName, message);
}

}  // namespace

// Order matters: the item is written first, then script and responses run while it still exists,
// then it is deleted, or marked and moved. A negative index means that the item has no known place
// in the container: the writes, the delete and the move are skipped, but responses still go out.
int ExecuteStandardUserActions(int32_t event, int32_t applied, tCallerActions* a,
                               tOCB* container, tOCB* given, int32_t index, tItemRec* item,
                               const tNameID& user) {
  if (applied == 0 || container == nullptr || container->ofr == nullptr) return 0;
  int result = 0;
  auto step = [&](int error, const char* what) {
    if (error != 0) Log(container, event, error, what);
    // Holds the outcome of the latest step. The delete branch relies on this when it checks result
    // right after its own step.
    result = error != 0 ? kRuleActionsFailed : 0;
  };
  if (a->writeItem != 0 && index >= 0)
    step(WriteItem(*container->ofr, uint32_t(index), item), "Could not write item");
  // Opening a document costs a store access, so it is done just for the actions that work on its
  // content.
  const bool needsObject = a->script != 0 || a->autoReply != 0 || a->forward6 != 0 ||
                           a->forward7 != 0 || a->forward8 != 0 || a->replyToAddress != 0 ||
                           a->helper != 0;
  // An object opened here is closed before the item is deleted or moved.
  {
    tItemObject object(given, *item, needsObject);
    if (a->script != 0 && gSearch.runScript != nullptr) (void)gSearch.runScript(object.object, *a);
    SendResponses(*a, container, object.object, *item, user);
  }
  if (a->deleteItem != 0 && index >= 0) {
    int32_t linked = 0;
    step(DeleteMoveItem(index, container, kOpDelete, &linked, 0, sgd != nullptr ? sgd->clientID : 0,
                        sgd != nullptr ? sgd->userProfile : nullptr),
         "Could not delete item");
    // The caller's record is brought in line with the store, so it does not pass for a live item.
    if (result == 0) item->SetFlags(uint16_t(item->Flags() | kItemRemoved));
    // A deleted item has no read state to change and can't be moved, so the run ends here.
    return result;
  }
  if (a->readState != 0 && index >= 0) {
    const uint16_t flags = a->readState > 0 ? uint16_t(item->Flags() | kItemUnread)
                                            : uint16_t(item->Flags() & ~kItemUnread);
    // Saves a write when the item already has the wanted state.
    if (flags != item->Flags()) {
      item->SetFlags(flags);
      step(WriteItem(*container->ofr, uint32_t(index), item), "Could not change unread state");
    }
  }
  if (a->move != 0 && index >= 0 && !ObjHasProp(item->ObjType(), kPropContainer)) {
    tOLink link = a->folderLink;
    tOCB* folder = nullptr;
    int error = ObjOpen(&link, &folder, 3, 0, 0);
    if (error == 0) {
      int32_t moved = -1;
      error = MoveItem(container, index, folder, item, &moved, nullptr);
      // The folder is closed whether or not the move worked. The move's error is the one reported;
      // the close's error counts when the move succeeded.
      const int closed = CloseObj(folder, kCloseListNone);
      if (error == 0) error = closed;
    }
    step(error, "Could not move item");
  }
  return result;
}

int DeliveryRules(tOCB* container, tOCB* message, const tItemRec& item, const tNameID& recipient,
                  tDeliveryOutcome* out) {
  // Rules edit the copy, so the caller's item stays as it was and learns of the rules through
  // *out. *out is written only when a rule applied.
  tItemRec copy = item;
  int32_t applied = 0;
  tCallerActions a;
  (void)ApplyRules(kRuleDelivery, container, &copy, message, &applied, &a);
  if (applied == 0) return 0;
  // The script, the replies, forwards, notify and helper go out at once; the link does the rest.
  if (a.script != 0 && gSearch.runScript != nullptr) (void)gSearch.runScript(message, a);
  SendResponses(a, container, message, item, recipient);
  out->reject = a.replyAndRefuse != 0 ? 1 : 0;
  // An item that is moved is not discarded even if it is kept from this container. Do-not-deliver
  // alone discards it, together with a move it does not, and a delete discards it in both cases.
  out->discard = a.deleteItem != 0 || (a.doNotDeliver != 0 && a.move == 0) ? 1 : 0;
  out->markRead = a.readState < 0 ? 1 : 0;
  // A move at delivery is a redirection into the rule's folder or conference.
  out->move = a.move != 0 && a.folderLink.link.dirID != 0 && out->reject == 0 && a.deleteItem == 0
                  ? 1 : 0;
  // Filled in even when move is 0, so the caller has to go by move and not by the link.
  out->moveTo = a.folderLink;
  out->owner = a.owner;
  // 1 means that the caller still has something to do. A rule that just sent an automatic reply
  // gives 0, as the reply has already gone out.
  return out->reject != 0 || out->discard != 0 || out->markRead != 0 || out->move != 0 ? 1 : 0;
}

namespace {

// The actions a request's rules collected, by task and container, until the request carries
// them out.
struct tPending {
  tCallerActions actions;
  int32_t applied = 0;
};
// The task ID in the key keeps two tasks working on the same container apart. The container
// pointer serves as a key and is not followed through the map.
std::map<std::pair<uint32_t, const tOCB*>, tPending>& Pending() {
  static std::map<std::pair<uint32_t, const tOCB*>, tPending> pending;
  return pending;
}

int32_t ItemIndex(tOCB* container, const tItemRec& item) {
  // Reading goes through container->item, so the container's current item is overwritten by the
  // search. Link and UID must both match; the first read that fails ends the search with -1.
  for (int32_t i = 0; ReadNextItem(container, i) == 0; ++i)
    if (container->item.Link() == item.Link() && container->item.UID() == item.UID()) return i;
  return -1;
}

// Who acts for a request's rules: the session's user, else the rules' owner.
tNameID ActingUser(const tCallerActions& a) {
  tNameID user = a.owner;
  if (sgd != nullptr && sgd->userRec != nullptr) CRtoNameID(*sgd->userRec, &user);
  return user;
}

}  // namespace

int CollectRules(int32_t event, tOCB* container, tOCB* object, tItemRec* item, tRuleRun* run) {
  *run = tRuleRun{};
  const auto key = std::make_pair(ZQTaskGetID(), static_cast<const tOCB*>(container));
  // Drops actions left by an earlier request of this task that did not carry them out, so they
  // can't run for this item.
  Pending().erase(key);
  tPending pending;
  // ApplyRule edits the item directly, so the comparison with this copy also catches changes that
  // did not raise writeItem.
  const tItemRec before = *item;
  (void)ApplyRules(event, container, item, object, &pending.applied, &pending.actions);
  if (pending.applied == 0) return 0;
  const tCallerActions& a = pending.actions;
  run->fired = 1;
  run->refuse = a.doNotDeliver != 0 ? 1 : 0;
  run->changed = a.writeItem != 0 || std::memcmp(before.bytes, item->bytes, sizeof item->bytes) != 0;
  run->moved = a.move != 0 || a.deleteItem != 0 ? 1 : 0;
  // Stored only when a rule applied; for other requests the later call finds nothing and returns
  // 0.
  Pending()[key] = pending;
  return 0;
}

// Must run in the same task and on the same open container as CollectRules, since both form the
// key.
int RunCollectedRules(int32_t event, tOCB* container, tOCB* object, int32_t index,
                      tItemRec* item) {
  auto found = Pending().find(std::make_pair(ZQTaskGetID(), static_cast<const tOCB*>(container)));
  if (found == Pending().end()) return 0;
  tPending pending = found->second;
  // Taken out before the actions run, so they run once, and an event that they set off on the same
  // container does not meet them again.
  Pending().erase(found);
  if (index < 0) index = ItemIndex(container, *item);
  return ExecuteStandardUserActions(event, pending.applied, &pending.actions, container, object,
                                    index, item, ActingUser(pending.actions));
}

int DeleteApplyRules(tOCB* container, const tItemRec& item, int32_t trigger, int32_t* fired) {
  // The rules' edits stay in this copy; the caller learns just whether a rule fired. The collected
  // actions wait for DeleteExecuteRuleActions.
  tItemRec copy = item;
  tRuleRun run;
  (void)CollectRules(trigger, container, nullptr, &copy, &run);
  *fired = run.fired;
  return 0;
}

int DeleteExecuteRuleActions(tOCB* container, const tItemRec& item) {
  auto found = Pending().find(std::make_pair(ZQTaskGetID(), static_cast<const tOCB*>(container)));
  if (found == Pending().end()) return kDeleteGoesOn;
  tPending pending = found->second;
  Pending().erase(found);
  // The delete flag of a Delete rule is the request itself.
  pending.actions.deleteItem = 0;
  tItemRec copy = item;
  const int32_t index = ItemIndex(container, item);
  const int result = ExecuteStandardUserActions(kRuleDelete, pending.applied, &pending.actions,
                                                container, nullptr, index, &copy,
                                                ActingUser(pending.actions));
  if (result != 0) return result;
  // A refusal wins over a move. After a move the item has left its place, so the delete counts as
  // handled and must not go on.
  if (pending.actions.doNotDeliver != 0) return kDeleteRefused;
  if (pending.actions.move != 0) return kDeleteHandled;
  return kDeleteGoesOn;
}

int RuleSearchOptions(int32_t option, int32_t test, int32_t number, int32_t field,
                      tSearchOptions* o) {
  *o = tSearchOptions{};
  // The test number is passed on as the kind of match, while the option below switches on one part
  // of the item to search.
  o->kind = test;
  switch (option) {
    case kSearchTo: o->toNames = 1; break;
    case kSearchCc: o->ccNames = 1; break;
    case kSearchRecipients: o->recipients = 1; break;
    case kSearchFrom: o->sender = 1; break;
    case kSearchName: o->itemName = 1; break;
    case kSearchSubject: o->subject = 1; break;
    case kSearchAttachments: o->attachNames = 1; break;
    case kSearchContent: o->content = 1; break;
    case kSearchHistory:
      o->history = 1;
      // The history and the form data are the parts that use the number; for others it is ignored.
      o->historyAction = number;
      break;
    case kSearchFormData:
      o->formData = 1;
      o->formField = field;
      o->formValue = number;
      break;
    case kSearchHeader:
      o->headerTest = 1;
      break;
    default:
      return kRuleBadTest;
  }
  return 0;
}

int SearchRulePart(const tItemRec& item, tOCB* object, int32_t option, int32_t test,
                   const uint8_t* text, int32_t number, int32_t field, const uint8_t* second,
                   int32_t* found) {
  tSearchOptions o;
  if (const int error = RuleSearchOptions(option, test, number, field, &o)) return error;
  // Large enough for the longest counted text: 255 characters and the closing zero that
  // SearchObject's pattern needs.
  char pattern[256];
  std::memcpy(pattern, text + 1, text[0]);
  pattern[text[0]] = 0;
  // Starts as not found, so a search that sets no result reports 0.
  int32_t result = kSearchNotFound;
  const int error = SearchObject(item, object, o, pattern, &result, nullptr, 0,
                                 option == kSearchHeader ? second : nullptr);
  *found = result == kSearchFound ? 1 : 0;
  return error;
}
