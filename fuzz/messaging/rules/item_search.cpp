// A stored document's bytes as the item search reads them, and a search text: byte 0 picks the
// match kind, bytes 1-3 the places searched, byte 4 the pattern's length, then the pattern and
// the document file (header and parts). No read leaves the document's bytes; the search text is
// split into words; every answer is one of the search's own; the name records read for the rules'
// name tests are no more than the header counts. The file is searched as the test's document and
// as the search's own document of a file read whole.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messaging/rules/itemsearch.h"
#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "tests/messaging/rules/searchdoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t kKinds[] = {1, 2, 5, 11, 12, 13, 14, 15, 16, 21, 31, 41, 42, 51, 61};
  if (size < 5) return 0;
  tSearchOptions o;
  o.kind = kKinds[data[0] % std::size(kKinds)];
  const uint32_t places = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16;
  int32_t* members[] = {&o.subject,  &o.content,  &o.itemText,      &o.itemName,
                        &o.formData, &o.attachNames, &o.sender,     &o.recipients,
                        &o.toNames,  &o.ccNames,  &o.history,       &o.formDocAttach,
                        &o.headerTest};
  for (size_t i = 0; i < std::size(members); ++i) *members[i] = (places >> i) & 1;
  o.historyAction = int32_t((places >> 13) & 7);
  o.formField = (places >> 16) & 1 ? 100 : 0;
  o.formValue = int32_t(places >> 17);
  size_t patternLength = data[4];
  data += 5;
  size -= 5;
  if (patternLength > size) patternLength = size;
  std::vector<char> pattern(data, data + patternLength);
  pattern.push_back(0);
  std::vector<uint8_t> words(1, uint8_t(patternLength));
  words.insert(words.end(), data, data + patternLength);
  const std::vector<uint8_t> file(data + patternLength, data + size);

  tItemRec item;
  std::memset(item.bytes, 0, sizeof item.bytes);
  item.SetObjType((places >> 20) & 1 ? kObjMessage : kObjDocument);
  item.SetFlags(0x2000);
  static const uint8_t kName[] = {6, 'X', '-', 'T', 'e', 's', 't'};
  const tSearchDocOpener open = [&](std::unique_ptr<tSearchDoc>* doc) {
    *doc = std::make_unique<searchdoc::FileDoc>(item.ObjType(), file, 1252);
    return 0;
  };
  int32_t found = -1;
  tSearchContext context;
  (void)SearchItem(item, open, o, pattern.data(), &found, &context, 41, kName);
  if (found < kSearchNotFound || found > kSearchError) abort();
  if (context.excerpt[0] > kSearchExcerptMax) abort();
  (void)SearchKeywordsWith(item, open, o, words.data(), &found, nullptr, 41);
  if (found < kSearchNotFound || found > kSearchError) abort();
  // The same file as the search reads a document read whole, when it takes the bytes.
  const tSearchDocOpener whole = [&](std::unique_ptr<tSearchDoc>* doc) {
    *doc = SearchDocOfBytes(item.ObjType(), file.data(), uint32_t(file.size()));
    return *doc != nullptr ? 0 : 1007;
  };
  (void)SearchItem(item, whole, o, pattern.data(), &found, &context, 41, kName);
  if (found < kSearchNotFound || found > kSearchError) abort();
  if (context.excerpt[0] > kSearchExcerptMax) abort();
  // The names a rule's name tests read: never more than the header counts.
  searchdoc::FileDoc doc(item.ObjType(), file, 1252);
  std::vector<tNameID> names;
  (void)ReadNameRecords(doc, true, true, &names);
  const tDocHeader* header = doc.Header();
  if (names.size() > (header != nullptr ? size_t(header->ToCount()) + header->CcCount() : 0)) abort();
  return 0;
}
