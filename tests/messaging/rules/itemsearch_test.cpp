// The item searches: text comparisons by kind, the body scan across its block boundary (against
// grep -c over the same bodies), form data, names, attachments, history, the Internet header,
// what the item record answers without opening the document, and searches of several words.
#include "messaging/rules/itemsearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/zqcharset.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/server/sysprofile.h"
#include "runcommand.h"
#include "searchdoc.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "testfolder.h"

namespace {

using searchdoc::Bytes;
using searchdoc::DocBuilder;
using searchdoc::FileDoc;
using searchdoc::P;

constexpr uint16_t kSet = 1252;

// Returns the comparison's answer, 1 for a match and 0 for none, and leaves the offset of the
// match in *position. The pattern goes in as a plain C string while the text is converted by P
// first.
int Text(const std::string& text, const char* pattern, int32_t kind, int32_t* position) {
  const Bytes t = P(text);
  return SearchTextString(t.data(), pattern, kSet, kind, position);
}

// The patterns are given in upper case and the texts in mixed case, so each match of a lower-case
// text also shows that case is folded on the text's side.
TEST(ItemSearch, TextComparisonsByKind) {
  struct Case {
    const char* text;
    const char* pattern;
    int32_t kind;
    int expected;
    // Zero-based offset of the first matched byte: HELLO in "say hello" is at 4.
    int32_t position;
  };
  // In "abab" the first AB is at 0 and ends at 2, short of the length 4, so kMatchEnds answers 0
  // although a second AB does end the text; in "xxab" the first AB ends at 4 and matches. The
  // order and inequality kinds, and the unknown kind 99, answer 0 for a text even where the
  // pattern occurs in it.
  const Case cases[] = {
      {"abab", "AB", kMatchEnds, 0, 0},  // the first occurrence decides
      {"xxab", "AB", kMatchEnds, 1, 2},
      {"Hello", "HELLO", kMatchBegins, 1, 0},
      {"Hello", "HELLO", kMatchEquals, 1, 0},
      {"Hello", "HELLO", kMatchEquals5, 1, 0},
      {"Hello!", "HELLO", kMatchEquals, 0, 0},
      {"Hello!", "HELLO", kMatchBegins, 1, 0},
      {"say hello", "HELLO", kMatchBegins, 0, 4},
      {"say hello", "HELLO", kMatchContains, 1, 4},
      {"say hello", "HELLO", kMatchEnds, 1, 4},
      {"say hello", "HOLA", kMatchContains, 0, 0},
      {"say hello", "HELLO", kMatchNotEqual, 0, 4},
      {"say hello", "HELLO", kMatchEqual3, 0, 4},
      {"say hello", "HELLO", kMatchGreater, 0, 4},
      {"say hello", "HELLO", 99, 0, 4},
      {"caf\xe9", "CAFE", kMatchEquals, 1, 0},  // the collation folds accents
      {"", "", kMatchEquals, 1, 0},
      {"x", "", kMatchContains, 1, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no row expects, so a match that left the position unset would fail the
    // check below.
    int32_t position = -1;
    EXPECT_EQ(Text(c.text, c.pattern, c.kind, &position), c.expected)
        << c.text << " / " << c.pattern << " kind " << c.kind;
    // The position is compared for matches alone; in the rows expecting 0 the last column is not
    // checked.
    if (c.expected == 1) {
      EXPECT_EQ(position, c.position) << c.text << " / " << c.pattern;
    }
  }
  // Only the first 255 characters are searched.
  const std::string longText = std::string(255, 'a') + "zz";
  int32_t position = 0;
  const Bytes t = P(longText.substr(0, 255));
  EXPECT_EQ(SearchTextString(t.data(), "AAZ", kSet, kMatchContains, &position), 0);
}

// The body scan of a text holding the body alone.
int Body(const std::string& body, const std::string& pattern, tSearchContext* context,
         int32_t excerpt = 41, int* error = nullptr) {
  // A text document is the body bytes and nothing else, so the range from 0 to body.size() given
  // to the scan covers it whole. The found value starts at -1, so a scan that never set it cannot
  // pass for an answer.
  FileDoc doc(kObjText, Bytes(body.begin(), body.end()), kSet);
  const Bytes p = P(pattern);
  int32_t found = -1;
  const int result = SearchContent(doc, p.data(), 0, int64_t(body.size()), &found, context,
                                   excerpt);
  if (error != nullptr) *error = result;
  return found;
}

// The word starts at 13 offsets around the first block's end. With a block of 5120 bytes they run
// from 5110 to 5122: up to 5112 the word lies wholly in the first block, from 5113 to 5119 it is
// split, and from 5120 on it lies in the second.
TEST(ItemSearch, AWordAcrossTheBlockBoundaryIsFound) {
  const std::string word = "BOUNDARY";
  for (int64_t at = kSearchBlock - int64_t(word.size()) - 2; at <= kSearchBlock + 2; ++at) {
    // At 12000 bytes the body is longer than two blocks, so the second block is read full and the
    // excerpt length worked out below can rely on its end.
    std::string body(12000, '.');
    body.replace(size_t(at), word.size(), "Boundary");
    tSearchContext context;
    ASSERT_EQ(Body(body, word, &context), kSearchFound) << "at " << at;
    const int64_t last = at + int64_t(word.size()) - 1;
    // The position counts from the start of the block in which the match ended, not from the start
    // of the body. A word at 5115 has its last byte at 5122, which gives 2.
    EXPECT_EQ(context.position, last % kSearchBlock) << "at " << at;
    EXPECT_EQ(context.where, kFoundInBody);
    // The excerpt starts at the match, or at the block the match ended in, and stops at the
    // end of the data read.
    const int64_t block = last / kSearchBlock * kSearchBlock;
    // For a split word the earlier block's bytes are no longer part of the excerpt: with the word
    // at 5115 it starts at 5120 and reads "ary" followed by dots.
    const int64_t from = std::max<int64_t>(at, block);
    // With the word at 5112 the match ends in the first block, where 5120 - 5112 = 8 bytes are
    // left, so the excerpt is the word alone and not 41 bytes.
    const int64_t n = std::min<int64_t>(41, block + kSearchBlock - from);
    const std::string expected = body.substr(size_t(from), size_t(n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(context.excerpt + 1), context.excerpt[0]),
              expected)
        << "at " << at;
  }
}

TEST(ItemSearch, APartialMatchRestartsInThePreviousBlock) {
  // "AAB" whose first A ends a partial match "AA" that fails on the next A across the boundary.
  std::string body(kSearchBlock * 2, 'x');
  // The bytes "aaab" take 5118 to 5121. A try from 5118 matches two letters and fails at 5120,
  // where B is wanted; the match that succeeds starts at 5119, so the scan has to go back to a
  // byte of the block before.
  body.replace(kSearchBlock - 2, 4, "aaab");
  tSearchContext context;
  ASSERT_EQ(Body(body, "AAB", &context), kSearchFound);
  EXPECT_EQ(context.position, 1);  // the B at 5121
  // The body has just three letters a in a row, so a fourth must not be counted when the scan
  // restarts at the boundary.
  EXPECT_EQ(Body(body, "AAAA", &context), kSearchNotFound);
  // An empty pattern is found in a body that has bytes, while an empty body does not hold a
  // pattern of one letter.
  EXPECT_EQ(Body(body, "", &context), kSearchFound);
  EXPECT_EQ(Body("", "A", &context), kSearchNotFound);
}

TEST(ItemSearch, AMultibytePatternComparesBytesAsTheyAre) {
  // Shift-JIS on both sides: a pattern holding a double-byte character is compared byte for
  // byte; one without is compared through the collation (upper case).
  const int16_t saved = SysProfile.postOfficeCharset;
  // The post office's character set is a global that the scan takes into account for the pattern,
  // so it is changed for this test and put back at the end for the tests that run after it.
  SysProfile.postOfficeCharset = int16_t(kCharsetShiftJIS);
  // The first byte of the double-byte character is the last of block one and its second byte the
  // first of block two, so the character itself is split. The literal is written in two pieces
  // because "ab" directly after \xa0 would be read as more hex digits.
  const std::string body = std::string(kSearchBlock - 1, '.') + "\x82\xa0" "ab tail";
  FileDoc doc(kObjText, Bytes(body.begin(), body.end()), kCharsetShiftJIS);
  struct Case {
    std::string pattern;
    int32_t found;
  };
  // "AB" after the double-byte character fails against "ab" because that pattern is compared byte
  // for byte, whereas TAIL, with no such character, matches "tail". The last pattern differs from
  // the body in the second byte of the character alone.
  for (const Case& c : {Case{"\x82\xa0" "ab", 1}, Case{"\x82\xa0" "AB", 0}, Case{"TAIL", 1},
                        Case{"\x82\xa1", 0}}) {
    const Bytes p = P(c.pattern);
    int32_t found = -1;
    tSearchContext context;
    ASSERT_EQ(SearchContent(doc, p.data(), 0, int64_t(body.size()), &found, &context, 41), 0);
    EXPECT_EQ(found, c.found) << c.pattern;
  }
  SysProfile.postOfficeCharset = saved;
}

TEST(ItemSearch, TheExcerptTurnsTabsAndLineEndsIntoBlanksAndKeepsItsLength) {
  tSearchContext context;
  // Twelve bytes from the match are "two", a carriage return, a line feed, "three", a form feed
  // and "f". Each control byte becomes one blank, so the pair after "two" leaves two blanks and
  // the length stays 12.
  ASSERT_EQ(Body("one\ttwo\r\nthree\ffour", "TWO", &context, 12), kSearchFound);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(context.excerpt + 1), context.excerpt[0]),
            "two  three f");
  // The excerpt ends with the data: 99 bytes are asked for, but the match is the last three.
  ASSERT_EQ(Body("one two", "TWO", &context, 99), kSearchFound);
  EXPECT_EQ(context.excerpt[0], 3);
  // Here 103 bytes follow from the match and 99 are asked for, and the length is still held to
  // kSearchExcerptMax.
  ASSERT_EQ(Body(std::string(100, 'q') + "two", "Q", &context, 99), kSearchFound);
  EXPECT_EQ(context.excerpt[0], kSearchExcerptMax);
}

TEST(ItemSearch, AReadErrorEndsTheBodyScan) {
  // The header says the body is longer than the file.
  DocBuilder b;
  // The body has no Q, so the scan cannot end early with a match and must go on to the bytes cut
  // off below.
  b.body = Bytes(kSearchBlock + 10, 'z');
  Bytes file = b.Build();
  file.resize(file.size() - 20);
  FileDoc doc(kObjMessage, file, kSet);
  const Bytes p = P("Q");
  int32_t found = -1;
  // PartLength still gives the length the header was built with, so the scan asks for more than
  // the file holds. The error is returned and found is nevertheless set to not found; the context
  // may be null.
  EXPECT_EQ(SearchContent(doc, p.data(), 0, doc.PartLength(kPartBody), &found, nullptr, 41),
            kStoreEndOfData);
  EXPECT_EQ(found, kSearchNotFound);
}

// Bodies of words from a small alphabet, so that patterns often occur, partly occur and cross
// the block boundary.
std::string RandomBody(std::mt19937& random) {
  static const char* kWords[] = {"alpha", "Beta", "GAMMA", "delta", "aab", "abab", "aaab",
                                 "Epsilon", "zeta", "eta", "the", "quick", "FOX", "12", "-"};
  // Up to 16000 bytes, which is more than three blocks, so longer bodies cross several boundaries;
  // a drawn length of 0 gives an empty body.
  std::uniform_int_distribution<size_t> length(0, 16000);
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  const size_t n = length(random);
  std::string body;
  while (body.size() < n) {
    body += kWords[pick(random)];
    // About one word in three is joined to the next without a blank, which lets patterns such as
    // GAMMADELTA, "epsilonzeta" and "12-" occur.
    body += random() % 3 == 0 ? "" : " ";
  }
  return body;
}

TEST(ItemSearch, BodyScanCountsAgreeWithGrep) {
  TestFolder folder;
  // A fixed seed gives the same bodies on each run, so a difference from grep can be reproduced.
  std::mt19937 random(20261217);
  std::vector<std::string> bodies;
  for (int i = 0; i < 120; ++i) bodies.push_back(RandomBody(random));
  // A word placed across the boundary in some bodies.
  for (int i = 0; i < 120; i += 7) {
    // Seven bytes are replaced by seven, so the length is kept. Three of them end the first block
    // and four begin the second, and since no word of the alphabet contains these letters, XYLOPHO
    // can be found only across the boundary.
    if (bodies[i].size() > kSearchBlock + 10) bodies[i].replace(kSearchBlock - 3, 7, "xylopho");
  }
  const std::string bodyFile = folder.path() + "/bodies";
  {
    std::ofstream out(bodyFile);
    // One body to a line: grep -c counts matching lines, not matches, so each body counts once at
    // most, just as it does in the scan's total. This holds as long as the words contain no line
    // end.
    for (const std::string& b : bodies) out << b << "\n";
  }
  const std::vector<std::string> patterns = {
      "ALPHA", "alpha beta", "AAAB", "ABABA", "aab aab", "XYLOPHO", "GAMMADELTA", "FOX 12",
      "the quick", "NOTHERE", "zeta eta the", "A", "12-", "epsilonzeta", "EPSILON ZETA"};
  for (const std::string& pattern : patterns) {
    const std::string patternFile = folder.path() + "/pattern";
    {
      std::ofstream out(patternFile);
      // The pattern goes through a file, so blanks and signs in it need no quoting for the shell,
      // and -F makes grep take it literally.
      out << pattern << "\n";
    }
    const CommandRun run =
        RunCommand("LC_ALL=C grep -c -i -F -f '" + patternFile + "' '" + bodyFile + "'");
    // Only the start of the command is checked: grep exits with 1 when no line matches, as for
    // NOTHERE, yet still prints the 0 that is compared.
    ASSERT_TRUE(run.started);
    const int expected = std::stoi(run.out);
    std::string upper = pattern;
    // The scan expects its pattern in upper case and folds the body itself; the cast keeps toupper
    // from being given a negative char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    int ours = 0;
    for (const std::string& b : bodies) ours += Body(b, upper, nullptr) == kSearchFound ? 1 : 0;
    EXPECT_EQ(ours, expected) << pattern;
  }
}

// The order of the records matters to the cases below, since a search reports the first record
// that satisfies it. Field 100 occurs twice, on both sides of the long-form record, to tell a
// search of one field from a search over all fields.
Bytes Form() {
  Bytes form;
  auto add = [&](const Bytes& r) { form.insert(form.end(), r.begin(), r.end()); };
  add(searchdoc::FormRecord(100, 0, P("Hello World")));
  add(searchdoc::FormRecord(200, 7, searchdoc::Short(-5)));
  add(searchdoc::FormRecord(300, 14, searchdoc::Long(70000)));
  add(searchdoc::FormRecord(400, 6, searchdoc::Short(1)));
  // A long-form record (field 0 in its head): stepped over.
  Bytes longRecord(12 + 2 + 3, 0);
  ZQPutBE32(longRecord.data() + 4, 500);
  // The value length of 5 covers the 2 + 3 bytes after the 12-byte head. The scan needs it to step
  // to the next record; a wrong length would keep the second field 100 and field 600 from being
  // found.
  ZQPutBE32(longRecord.data() + 8, 5);
  add(longRecord);
  add(searchdoc::FormRecord(100, 0, P("second")));
  add(searchdoc::FormRecord(600, 0, P(std::string(250, 'k'))));
  return form;
}

TEST(ItemSearch, FormDataByKindFieldAndValue) {
  DocBuilder b;
  b.form = Form();
  const Bytes file = b.Build();
  struct Case {
    int32_t kind;
    int32_t field;
    int32_t value;
    const char* pattern;
    int32_t found;
    int16_t where;
  };
  // Field 0 searches any field. The value is a length for kMatchLonger and kMatchShorter, a type
  // for kMatchValueType and a number for the comparisons. "Hello World" has 11 characters, so it
  // is neither longer nor shorter than 11: the longer text is field 600 with 250, the shorter one
  // "second" with 6. The comparison of 70000 with 65535 needs the whole long, as its low 16 bits
  // are just 4464.
  const Case cases[] = {
      {kMatchContains, 0, 0, "WORLD", 1, 100},
      {kMatchEquals, 0, 0, "HELLO WORLD", 1, 100},
      {kMatchBegins, 0, 0, "WORLD", 0, 0},
      {kMatchEnds, 0, 0, "WORLD", 1, 100},
      {kMatchContains, 0, 0, "SECOND", 1, 100},
      {kMatchContains, 100, 0, "SECOND", 0, 0},  // the first record of the field decides
      {kMatchContains, 600, 0, "KKK", 1, 600},
      {kMatchLonger, 0, 0, "", 1, 100},
      {kMatchLonger, 0, 11, "", 1, 600},
      {kMatchShorter, 0, 11, "", 1, 100 + 0},
      {kMatchShorter, 100, 5, "", 0, 0},
      {kMatchValueType, 0, 14, "", 1, 300},
      {kMatchValueType, 0, 99, "", 0, 0},
      {kMatchExists, 400, 0, "", 1, 400},
      {kMatchExists, 999, 0, "", 0, 0},
      {kMatchEquals, 200, -5, "", 1, 200},
      {kMatchNotEqual, 200, -5, "", 0, 0},
      {kMatchSmaller, 200, 0, "", 1, 200},
      {kMatchGreater, 200, 0, "", 0, 0},
      {kMatchGreaterUnsigned, 200, 0, "", 1, 200},  // -5 read unsigned is large
      {kMatchSmallerUnsigned, 200, 0, "", 0, 0},
      {kMatchGreater, 300, 65535, "", 1, 300},
      {kMatchEquals, 400, 1, "", 1, 400},
      {kMatchGreater, 500, 0, "", 0, 0},  // the long-form record is not compared
  };
  for (const Case& c : cases) {
    FileDoc doc(kObjMessage, file, kSet);
    tSearchOptions o;
    o.kind = c.kind;
    o.formField = c.field;
    o.formValue = c.value;
    int32_t found = -1;
    tSearchContext context;
    ASSERT_EQ(SearchFormsData(doc, c.pattern, o, &found, &context), 0);
    EXPECT_EQ(found, c.found) << "kind " << c.kind << " field " << c.field;
    if (c.found == 1) {
      EXPECT_EQ(context.where, c.where) << "kind " << c.kind << " field " << c.field;
    }
  }
}

// An item record of the type with name, subject and flags.
tItemRec Item(uint16_t type, const std::string& name, const std::string& subject,
              uint16_t flags = 0) {
  tItemRec item;
  // Cleared first, so that whatever a test does not set in the record reads as zero rather than as
  // leftover memory.
  std::memset(item.bytes, 0, sizeof item.bytes);
  item.SetObjType(type);
  const Bytes n = P(name), s = P(subject);
  // The name is kept under number 8010 and the subject under 9; a store that fails is reported
  // here, before a search could give a misleading answer.
  EXPECT_EQ(SetItemDataStr(&item, 8010, n.data()), 0);
  EXPECT_EQ(SetItemDataStr(&item, 9, s.data()), 0);
  item.SetFlags(flags);
  return item;
}

struct Outcome {
  int result = 0;
  int32_t found = -1;
  // How often the search asked for the document, which shows whether the item record alone was
  // enough.
  int opens = 0;
  tSearchContext context;
};

Outcome Search(const tItemRec& item, const Bytes& file, const tSearchOptions& o, const char* pattern,
           ConstStringPtr header = nullptr) {
  Outcome run;
  // SearchItem calls this when it needs the document, and the document then belongs to the
  // caller's unique_ptr. The captured references stay valid because the calls happen before Search
  // returns.
  const tSearchDocOpener open = [&](std::unique_ptr<tSearchDoc>* doc) {
    ++run.opens;
    *doc = std::make_unique<FileDoc>(item.ObjType(), file, kSet);
    return 0;
  };
  run.result = SearchItem(item, open, o, pattern, &run.found, &run.context, 41, header);
  return run;
}

// Turns on a single switch, chosen by a member pointer, so that a table or loop can go through the
// switches; the others stay as a new tSearchOptions has them.
tSearchOptions Options(int32_t kind, int32_t tSearchOptions::*member) {
  tSearchOptions o;
  o.kind = kind;
  o.*member = 1;
  return o;
}

TEST(ItemSearch, AFullSubjectOpensTheDocumentForItsWholeSubject) {
  // Fifty characters with "tail" beyond the first 41, so TAIL can be found only where the subject
  // is held in full.
  const std::string whole = std::string(41, 's') + " the tail";
  DocBuilder b;
  b.subject = whole;
  const Bytes file = b.Build();
  const tSearchOptions o = Options(kMatchContains, &tSearchOptions::subject);
  // The item keeps 41 characters without the rest: the document is read.
  tItemRec item = Item(kObjMessage, "Ann", whole.substr(0, 41));
  Outcome r = Search(item, file, o, "TAIL");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.context.where, kFoundInSubject);
  // 40 characters are the whole subject: nothing is opened.
  item = Item(kObjMessage, "Ann", whole.substr(0, 40));
  r = Search(item, file, o, "TAIL");
  EXPECT_EQ(r.found, kSearchNotFound);
  EXPECT_EQ(r.opens, 0);
  // A subject kept whole in the item record answers from the record.
  item = Item(kObjMessage, "Ann", whole);
  r = Search(item, file, o, "TAIL");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.opens, 0);
}

TEST(ItemSearch, ASentItemWithOneRecipientIsTestedWithoutItsDocument) {
  DocBuilder b;
  b.to = {searchdoc::NameRecord("Bob Stone", 77)};
  const Bytes file = b.Build();
  tItemRec item = Item(kObjMessage, "Bob Stone", "hi", 0x0008);
  // With this value at 154 the item's own name answers for the recipient; once it is set to 0
  // further down, the same search opens the document.
  item.SetU16(154, 0x0020);
  for (auto member : {&tSearchOptions::recipients, &tSearchOptions::toNames}) {
    Outcome r = Search(item, file, Options(kMatchContains, member), "STONE");
    EXPECT_EQ(r.found, kSearchFound);
    EXPECT_EQ(r.opens, 0);
    EXPECT_EQ(r.context.where, kFoundInTo);
  }
  // Several recipients: the document's To names.
  item.SetU16(154, 0);
  // The file built above has one recipient, so the document is built again for the search that
  // follows.
  b.to.push_back(searchdoc::NameRecord("Cy Moss", 78));
  Outcome r = Search(item, b.Build(), Options(kMatchContains, &tSearchOptions::recipients), "MOSS");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.context.where, kFoundInTo);
}

TEST(ItemSearch, NamesAndTheirExtendedNames) {
  DocBuilder b;
  b.from = searchdoc::NameRecord("Internet Gateway", 5, 2);
  b.to = {searchdoc::NameRecord("Ann", 1)};
  b.cc = {searchdoc::NameRecord("Gateway", 6, 1)};
  b.extended = {searchdoc::ExtendedName("cc@example.org"),
                searchdoc::ExtendedName("sender@example.org")};
  const Bytes file = b.Build();
  const tItemRec item = Item(kObjMessage, "Internet Gateway", "x");
  struct Case {
    int32_t tSearchOptions::*member;
    const char* pattern;
    int32_t found;
    int16_t where;
  };
  // The recipients switch covers the copy names as well as the To names, and the context tells
  // which of them matched, whereas toNames leaves the copy names out.
  const Case cases[] = {
      {&tSearchOptions::sender, "GATEWAY", 1, kFoundInSender},
      {&tSearchOptions::sender, "SENDER@", 0, 0},  // the whole name is in the item record
      {&tSearchOptions::ccNames, "CC@EXAMPLE", 1, kFoundInCc},
      {&tSearchOptions::toNames, "CC@EXAMPLE", 0, 0},
      {&tSearchOptions::recipients, "CC@EXAMPLE", 1, kFoundInCc},
      {&tSearchOptions::toNames, "ANN", 1, kFoundInTo},
      {&tSearchOptions::ccNames, "ANN", 0, 0},
  };
  for (const Case& c : cases) {
    const Outcome r = Search(item, file, Options(kMatchContains, c.member), c.pattern);
    EXPECT_EQ(r.found, c.found) << c.pattern;
    if (c.found == 1) {
      EXPECT_EQ(r.context.where, c.where) << c.pattern;
    }
  }
  // A name that fills the item's name field is looked for in the document too, the extended
  // name included.
  const tItemRec full = Item(kObjMessage, std::string(31, 'n'), "x");
  Outcome r = Search(full, file, Options(kMatchContains, &tSearchOptions::sender), "SENDER@");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.context.where, kFoundInSender);
  // The document is read, but the sender is tested against its own extended name alone, so the
  // address of the copy recipient does not match.
  r = Search(full, file, Options(kMatchContains, &tSearchOptions::sender), "CC@");
  EXPECT_EQ(r.found, kSearchNotFound);
}

TEST(ItemSearch, AttachmentNamesAndFormDocuments) {
  DocBuilder b;
  b.attachments = {searchdoc::Attachment("report.txt", "TEXT", "ttxt"),
                   searchdoc::Attachment("plan", "QVff", "QVvs"),
                   searchdoc::Attachment("form.qvf", "QVff", "QVxx")};
  const Bytes file = b.Build();
  const tItemRec item = Item(kObjMessage, "Ann", "x", 0x2000);
  tSearchOptions o = Options(kMatchContains, &tSearchOptions::attachNames);
  Outcome r = Search(item, file, o, "REPORT");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.context.where, kFoundInAttachment);
  EXPECT_EQ(Search(item, file, o, "NOPE").found, kSearchNotFound);
  // Without the attachment flag the document is not opened for attachment names.
  const tItemRec bare = Item(kObjMessage, "Ann", "x");
  r = Search(bare, file, o, "REPORT");
  EXPECT_EQ(r.found, kSearchNotFound);
  EXPECT_EQ(r.opens, 0);
  // Form documents: type and creator decide, whatever the word.
  o.formDocAttach = 1;
  EXPECT_EQ(Search(item, file, o, "WHATEVER").found, kSearchFound);
  // Removes "plan", the one attachment with both the type and the creator of a form document.
  // "form.qvf" has the same type but another creator, so it does not count and nothing is found.
  b.attachments.erase(b.attachments.begin() + 1);
  EXPECT_EQ(Search(item, b.Build(), o, "PLAN").found, kSearchNotFound);
}

TEST(ItemSearch, HistoryByActionAndPrivacy) {
  DocBuilder b;
  b.from = searchdoc::NameRecord("Owner", 10);
  // The second entry has 0x0100 set beside its action 4, which makes it a private one: the cases
  // show it to its own user 30 and to the sender 10, but not to users 0 and 20.
  b.history = {searchdoc::History(3, "Reader One", 20),
               searchdoc::History(uint16_t(0x0100 | 4), "Blind Two", 30)};
  const Bytes file = b.Build();
  const tItemRec item = Item(kObjMessage, "Owner", "x");
  tSearchOptions o = Options(kMatchContains, &tSearchOptions::history);
  tSessionRec session;
  tSessionRec* saved = sgd;
  // The search takes the current user from this global session. It points to a local here, so it
  // must be put back before the test returns.
  sgd = &session;
  struct Case {
    uint32_t user;
    int32_t action;
    const char* pattern;
    int32_t found;
  };
  // The wanted action is given one higher than it is stored, because 0 stands for any action: 4
  // finds the reader's entry stored as 3, and 5 finds the blind entry, whose low byte is 4.
  const Case cases[] = {
      {0, 0, "READER", 1},  {0, 0, "BLIND", 0},   {30, 0, "BLIND", 1}, {10, 0, "BLIND", 1},
      {20, 0, "BLIND", 0},  {0, 4, "READER", 1},  {0, 5, "READER", 0}, {30, 5, "BLIND", 1},
      {30, 4, "BLIND", 0},
  };
  for (const Case& c : cases) {
    session.clientID = c.user;
    o.historyAction = c.action;
    const Outcome r = Search(item, file, o, c.pattern);
    EXPECT_EQ(r.found, c.found) << c.user << " " << c.action << " " << c.pattern;
    if (c.found == 1) {
      EXPECT_EQ(r.context.where, kFoundInHistory);
    }
  }
  sgd = saved;
}

TEST(ItemSearch, InternetHeaderTest) {
  DocBuilder b;
  // The header lines end in a carriage return alone. The level line has five stars, so three are
  // found in it and six are not.
  const std::string header = "Received: from a\rX-Spam-Level: *****\rSubject: Offer\r";
  Bytes value(header.begin(), header.end());
  b.form = searchdoc::FormRecord(8014, 80, value);
  const Bytes file = b.Build();
  const tItemRec item = Item(kObjMessage, "Ann", "x");
  tSearchOptions o = Options(kMatchContains, &tSearchOptions::headerTest);
  const Bytes name = P("X-Spam-Level");
  Outcome r = Search(item, file, o, "***", name.data());
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.context.where, kFoundInHeader);
  EXPECT_EQ(Search(item, file, o, "******", name.data()).found, kSearchNotFound);
  const Bytes other = P("Subject");
  // Another line has the stars, but the search looks only at the value of the header named, here
  // "Offer".
  EXPECT_EQ(Search(item, file, o, "***", other.data()).found, kSearchNotFound);
  // A document without the header field answers not found, without an error.
  DocBuilder empty;
  r = Search(item, empty.Build(), o, "***", name.data());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.found, kSearchNotFound);
}

TEST(ItemSearch, ItemTextAndTypesThatNeverOpenTheirDocument) {
  tItemRec item = Item(kObjFolder, "Projects", "");
  tSearchOptions o = Options(kMatchContains, &tSearchOptions::itemText);
  // Content is switched on too, which for a message would mean opening the document; for a folder
  // the count of opens must stay 0 even when the name does not match.
  o.content = 1;
  Outcome r = Search(item, Bytes(), o, "PROJ");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.context.where, kFoundInName);
  r = Search(item, Bytes(), o, "NOPE");
  EXPECT_EQ(r.found, kSearchNotFound);
  EXPECT_EQ(r.opens, 0);
  // Soft text fields of the item.
  item = Item(kObjFormDoc, "Order", "");
  const Bytes city = P("Springfield");
  ASSERT_EQ(SetItemDataStr(&item, 1234, city.data()), 0);
  int32_t position = 0;
  EXPECT_EQ(SearchItemStrFields(item, "FIELD", kSet, kMatchEnds, &position), 1);
  // "Springfield" has 11 characters and FIELD starts at 6, so 6 + 5 reaches the end and kMatchEnds
  // holds.
  EXPECT_EQ(position, 6);
  EXPECT_EQ(SearchItemStrFields(item, "FIELD", kSet, kMatchBegins, &position), 0);
  // The function passed last may change each text before it is compared. Here it cuts the length
  // to 3, which leaves "Spr", too short for SPRING.
  EXPECT_EQ(SearchItemStrFields(item, "SPRING", kSet, kMatchBegins, &position,
                                [](StringPtr text) { text[0] = 3; }),
            0);
  r = Search(item, Bytes(), Options(kMatchContains, &tSearchOptions::itemText), "SPRING");
  EXPECT_EQ(r.found, kSearchFound);
  EXPECT_EQ(r.opens, 0);
}

TEST(ItemSearch, ErrorsAreAnsweredOrAbsorbedByTheReportOption) {
  const tItemRec item = Item(kObjMessage, "Ann", "x");
  struct Case {
    int error;
    int32_t found;
  };
  // The opener fails with the error and gives no document. The second number is the found value
  // the error is turned into, the same with and without reportErrors.
  for (const Case c : {Case{1002, 2}, Case{1092, 2}, Case{4115, 3}, Case{4117, 4},
                       Case{4107, 4}}) {
    for (int report = 0; report < 2; ++report) {
      tSearchOptions o = Options(kMatchContains, &tSearchOptions::content);
      o.reportErrors = report;
      int32_t found = -1;
      const tSearchDocOpener open = [&](std::unique_ptr<tSearchDoc>*) { return c.error; };
      const int result = SearchItem(item, open, o, "X", &found, nullptr, 41);
      EXPECT_EQ(found, c.found) << c.error;
      // With reportErrors the call itself succeeds and the failure shows in found alone; without
      // it the error is returned as well.
      EXPECT_EQ(result, report != 0 ? 0 : c.error) << c.error;
    }
  }
}

TEST(ItemSearch, SearchTextsSplitIntoWords) {
  struct Case {
    std::string text;
    std::vector<std::string> words;  // "-" first for an excluded word
  };
  // Either kind of quote holds a phrase together, and one left open runs to the end of the text.
  // Signs without a word and empty quotes give nothing. A word of 45 characters is cut to 40, and
  // the five left over are dropped instead of becoming a word of their own.
  const Case cases[] = {
      {"alpha beta", {"alpha", "beta"}},
      {"  +alpha   -beta ", {"alpha", "-beta"}},
      {"\"two words\" -'not this' three", {"two words", "-not this", "three"}},
      {"'open quote", {"open quote"}},
      {"+ - \"\"", {}},
      {std::string(45, 'w') + " x", {std::string(40, 'w'), "x"}},
  };
  for (const Case& c : cases) {
    const Bytes text = P(c.text);
    std::vector<std::string> got;
    for (const tSearchWord& w : SearchWords(text.data()))
      got.push_back((w.exclude ? "-" : "") + w.text);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

TEST(ItemSearch, SearchPatternsAreTheWordsUpperCased) {
  const Bytes text = P("  Quick -'slow Fox' +dog");
  std::vector<std::string> got;
  for (const tSearchPattern& w : SearchPatterns(text.data()))
    got.push_back((w.exclude ? "-" : "") + std::string(w.text));
  // The sign and the quotes are gone from the pattern's text: exclusion is kept in its own flag,
  // and the blank inside the phrase stays.
  EXPECT_EQ(got, (std::vector<std::string>{"QUICK", "-SLOW FOX", "DOG"}));
  EXPECT_TRUE(SearchPatterns(P("").data()).empty());
}

TEST(ItemSearch, KeywordsMustAndMustNotOccur) {
  DocBuilder b;
  b.body = Bytes{'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 'f', 'o', 'x'};
  const Bytes file = b.Build();
  const tItemRec item = Item(kObjMessage, "Ann", "x");
  const tSearchOptions o = Options(kMatchContains, &tSearchOptions::content);
  struct Case {
    const char* text;
    int32_t found;
  };
  // Each plain word must occur somewhere in the body and no excluded one may, so "-slow" by itself
  // is satisfied. A phrase must occur as written: "fox quick" fails although both words are there.
  const Case cases[] = {
      {"quick", 1},         {"-quick", 0},          {"-slow", 1},
      {"quick fox", 1},     {"quick -fox", 0},      {"\"quick fox\"", 1},
      {"\"fox quick\"", 0}, {"quick fox -dog", 1},  {"QUICK +Fox", 1},
  };
  for (const Case& c : cases) {
    int opens = 0;
    const tSearchDocOpener open = [&](std::unique_ptr<tSearchDoc>* doc) {
      ++opens;
      *doc = std::make_unique<FileDoc>(kObjMessage, file, kSet);
      return 0;
    };
    const Bytes text = P(c.text);
    int32_t found = -1;
    tSearchContext context;
    ASSERT_EQ(SearchKeywordsWith(item, open, o, text.data(), &found, &context, 41), 0);
    EXPECT_EQ(found, c.found) << c.text;
  }
}

TEST(ItemSearch, TheStoreFilterReachesTheSearch) {
  // Sets the process-wide hook through which the SearchObject calls below, made with raw item
  // bytes and switches, reach this search. It must come before them and is cleared at the end, so
  // later tests start without it.
  InstallItemSearch();
  EXPECT_TRUE(ExtensionsSearchObjectProcInstalled());
  // A folder item's name answers without any document.
  const tItemRec item = Item(kObjFolder, "Projects", "");
  // The switches are the search options by member number: 0 holds the kind of match, and the
  // others are on when not zero.
  int16_t switches[kSearchOptionMembers] = {0};
  switches[0] = kMatchContains;
  switches[6] = 1;  // item text
  EXPECT_EQ(SearchObject(item.bytes, switches, "PROJ"), 1);
  EXPECT_EQ(SearchObject(item.bytes, switches, "NOPE"), 0);
  ExtensionsSetSearchObjectProc(nullptr);
}

}  // namespace
