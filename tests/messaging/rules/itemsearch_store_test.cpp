// The item searches on objects of the test post office: the item's document opened and read
// through the store, by itself, given open, and through the store's filtered listings.
#include <gtest/gtest.h>

#include <string>

#include "docs/docstest.h"
#include "messaging/rules/itemsearch.h"
#include "searchdoc.h"
#include "seams/extensions/extensionseam.h"
#include "store/scan/searchfilter.h"

namespace {

class ItemSearchStore : public docstest::DocsTest {
 protected:
  void SetUp() override {
    DocsTest::SetUp();
    tOLink folderLink = made_.folder;
    ASSERT_EQ(ObjOpen(&folderLink, &folder_ocb_, fsRead, 0, 0), 0);
    ASSERT_EQ(ReadItem(*folder_ocb_->ofr, 0, &item_), 0);
    ASSERT_EQ(item_.ObjType(), kObjMessage);
  }
  tItemRec item_;
};

std::string Excerpt(const tSearchContext& context) {
  return std::string(reinterpret_cast<const char*>(context.excerpt + 1), context.excerpt[0]);
}

TEST_F(ItemSearchStore, TheBodyOfAStoredMessageIsReadThroughTheStore) {
  tSearchOptions o;
  o.kind = kMatchContains;
  o.content = 1;
  int32_t found = -1;
  tSearchContext context;
  ASSERT_EQ(SearchObject(item_, nullptr, o, "BRING THE", &found, &context, 41), 0);
  EXPECT_EQ(found, kSearchFound);
  EXPECT_EQ(context.where, kFoundInBody);
  EXPECT_EQ(Excerpt(context), "bring the map.");
  EXPECT_EQ(context.position, 25);  // the last byte of the match
  ASSERT_EQ(SearchObject(item_, nullptr, o, "LUNCH", &found, &context, 41), 0);
  EXPECT_EQ(found, kSearchNotFound);
  // The same through the open message.
  tOLink messageLink = made_.message;
  ASSERT_EQ(ObjOpen(&messageLink, &message_, fsRead, 0, 0), 0);
  ASSERT_EQ(SearchObject(item_, message_, o, "DINNER", &found, &context, 41), 0);
  EXPECT_EQ(found, kSearchFound);
  // The subject from the document header.
  tSearchOptions s;
  s.kind = kMatchEquals;
  s.subject = 1;
  item_.SetSubject(searchdoc::P(std::string(41, 'x')).data());
  ASSERT_EQ(SearchObject(item_, nullptr, s, "SATURDAY", &found, &context, 41), 0);
  EXPECT_EQ(found, kSearchFound);
  EXPECT_EQ(context.where, kFoundInSubject);
}

TEST_F(ItemSearchStore, KeywordsAndTheFilteredListingsReachTheDocument) {
  tSearchOptions o;
  o.kind = kMatchContains;
  o.content = 1;
  int32_t found = -1;
  const auto text = searchdoc::P("dinner -lunch \"at eight\"");
  ASSERT_EQ(SearchKeywords(item_, o, text.data(), &found, nullptr, 41), 0);
  EXPECT_EQ(found, kSearchFound);
  const auto other = searchdoc::P("dinner -map");
  ASSERT_EQ(SearchKeywords(item_, o, other.data(), &found, nullptr, 41), 0);
  EXPECT_EQ(found, kSearchNotFound);
  // A content term of a listing's query sets the content switch (member 5).
  InstallItemSearch();
  int16_t switches[kSearchOptionMembers] = {0};
  switches[0] = kMatchContains;
  switches[5] = 1;
  EXPECT_EQ(SearchObject(item_.bytes, switches, "THE MAP"), 1);
  EXPECT_EQ(SearchObject(item_.bytes, switches, "THE MOP"), 0);
  // A folder opened with a query of a content term and a negated one lists the message only
  // when its body holds the first word and not the second.
  struct Case {
    const char* word;
    const char* notWord;
    int32_t passes;
  };
  for (const Case c : {Case{"map", "lunch", 1}, Case{"map", "eight", 0}, Case{"lunch", "x", 0}}) {
    searchdoc::Bytes query = searchdoc::FormRecord(kQueryContent1021, 0, searchdoc::P(c.word));
    const searchdoc::Bytes no = searchdoc::FormRecord(kQueryNot, 6, searchdoc::Short(1));
    const searchdoc::Bytes second =
        searchdoc::FormRecord(kQueryContent1021, 0, searchdoc::P(c.notWord));
    query.insert(query.end(), no.begin(), no.end());
    query.insert(query.end(), second.begin(), second.end());
    ASSERT_EQ(SetSearchQuery(folder_ocb_, query.data(), uint16_t(query.size())), 0);
    int32_t passes = -1;
    EXPECT_EQ(SearchFilter(folder_ocb_, item_, &passes), 0);
    EXPECT_EQ(passes, c.passes) << c.word << " -" << c.notWord;
    FreeSearchQuery(folder_ocb_);
  }
  ExtensionsSetSearchObjectProc(nullptr);
}

}  // namespace
