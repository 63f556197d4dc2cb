// The item searches on objects of the test post office: the item's document opened and read
// through the store, by itself, given open, and through the store's filtered listings.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "docs/docstest.h"
#include "messaging/rules/itemsearch.h"
#include "searchdoc.h"
#include "seams/extensions/extensionseam.h"
#include "store/io/docread.h"
#include "store/io/objjournal.h"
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

// What one search of the item answers, its document read through the reader or (null) opened
// through the store.
struct tSearchAnswer {
  int error = -1;
  int32_t found = -1;
  int16_t where = -1;
  int32_t position = -1;
  std::string excerpt;
  bool operator==(const tSearchAnswer&) const = default;
};

tSearchAnswer SearchWith(const tItemRec& item, const tSearchOptions& options, const char* text,
                         tDocReader* reader) {
  tSearchAnswer answer;
  tSearchContext context;
  const auto words = SearchPatterns(searchdoc::P(text).data());
  answer.error = SearchPatternsOf(item, options, words, &answer.found, &context, 41, reader);
  answer.where = context.where;
  answer.position = context.position;
  answer.excerpt = Excerpt(context);
  return answer;
}

// The stored message through a reader: its file's path, and its first read made (the file's
// names and bytes reach the system's caches at the first reads).
class ItemSearchReader : public ItemSearchStore {
 protected:
  void SetUp() override {
    ItemSearchStore::SetUp();
    link_ = made_.message;
    path_ = PathOf(link_);
    ASSERT_FALSE(path_.empty());
    for (int tries = 0; tries < 3 && !reader_.Read(link_, &bytes_, &length_); ++tries) {
      reader_.Close();
      (void)docstest::FileBytes(path_);
    }
    ASSERT_NE(bytes_, nullptr);
  }
  tOLink link_;
  std::string path_;
  tDocReader reader_;
  const uint8_t* bytes_ = nullptr;
  uint32_t length_ = 0;
};

TEST_F(ItemSearchReader, AReaderReadsTheStoredMessageWholeAndTheSearchAnswersAsThroughTheStore) {
  tDocReader& reader = reader_;
  const std::string& path = path_;
  const uint8_t* bytes = bytes_;
  const uint32_t length = length_;
  EXPECT_EQ(docstest::Bytes(bytes, bytes + length), docstest::FileBytes(path));
  struct Case {
    const char* text;
    int16_t content, subject, sender;
  };
  const Case cases[] = {
      {"bring the", 1, 0, 0}, {"lunch", 1, 0, 0},     {"dinner -lunch", 1, 0, 0},
      {"dinner -map", 1, 0, 0}, {"saturday", 0, 1, 0}, {"eight map", 1, 1, 1},
      {"MAP.", 1, 0, 0},        {"", 1, 0, 0},
  };
  for (const Case& c : cases) {
    tSearchOptions o;
    o.kind = kMatchContains;
    o.content = c.content;
    o.subject = c.subject;
    o.sender = c.sender;
    item_.SetSubject(searchdoc::P(std::string(41, 'x')).data());  // the header's subject is read
    const tSearchAnswer store = SearchWith(item_, o, c.text, nullptr);
    EXPECT_EQ(SearchWith(item_, o, c.text, &reader), store) << c.text;
    EXPECT_EQ(store.error, 0) << c.text;
  }
}

TEST_F(ItemSearchReader, AReaderLeavesToTheStoreADocumentOpenThereOrWithAChangeToUndo) {
  tDocReader& reader = reader_;
  const tOLink link = link_;
  const std::string& path = path_;
  const uint8_t* bytes = bytes_;
  uint32_t length = length_;
  // Open in the store: its bytes may be changing or wait in memory.
  tOLink open = link;
  ASSERT_EQ(ObjOpen(&open, &message_, fsRead, 0, 0), 0);
  EXPECT_FALSE(reader.Read(link, &bytes, &length));
  EXPECT_EQ(bytes, nullptr);
  ASSERT_EQ(CloseObj(message_, kCloseListNone), 0);
  message_ = nullptr;
  EXPECT_TRUE(reader.Read(link, &bytes, &length));
  // A journal beside it (a change a crash cut short): the store's open undoes it first.
  const std::string journal = path + ".$UN";
  std::ofstream(journal) << "QVSUNDO1";
  ForgetKnownObjJournals();
  EXPECT_FALSE(reader.Read(link, &bytes, &length));
  std::remove(journal.c_str());
  ForgetKnownObjJournals();
  EXPECT_TRUE(reader.Read(link, &bytes, &length));
  // Another folder is held in its place; a link without a volume's file is never read.
  tOLink memory = link;
  memory.link.volume = kVolMemory;
  EXPECT_FALSE(reader.Read(memory, &bytes, &length));
  EXPECT_TRUE(reader.Read(link, &bytes, &length));
  // A file larger than the reader takes is read through the store.
  std::ofstream(path, std::ios::app) << std::string(tDocReader::kLargest, 'z');
  EXPECT_FALSE(reader.Read(link, &bytes, &length));
}

}  // namespace
