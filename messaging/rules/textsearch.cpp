// The word tests on texts and on the parts of a document: text comparisons, the body scan in
// blocks, form data, extended names and history records.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "base/text/zqmbstring.h"
#include "messaging/rules/itemsearch.h"
#include "postoffice/dir/odlang.h"
#include "seams/server/engineseam.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/item/itemrecs.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/schema/schema.h"

namespace {

// Counts the type word as well, so at most 399 bytes of data after it are compared.
constexpr int32_t kFormValueMax = 401;  // longer form values are not compared
constexpr uint32_t kExtNameUsedAt = 52;  // a name record's extended-name number (1-based)

void Found(tSearchContext* context, int16_t where, int32_t position, int32_t* found) {
  *found = kSearchFound;
  // Callers that only want the yes or no pass no context; the flag is set before this return for
  // that reason.
  if (context == nullptr) return;
  context->where = where;
  context->position = position;
}

// A name record's display name (at most 39 characters) against the pattern in the post
// office's set; with an extended name, that name too.
int SearchNameRecord(tSearchDoc& doc, const uint8_t* record, const char* pattern, int32_t kind,
                     int16_t where, int32_t* found, tSearchContext* context) {
  uint8_t name[40];
  // The stored length byte is cut to 39, so the copy fits the 40-byte buffer whatever the record
  // says.
  name[0] = std::min<uint8_t>(record[0], 39);
  std::memcpy(name + 1, record + 1, name[0]);
  int32_t position = 0;
  if (SearchTextString(name, pattern, StoreCharset(), kind, &position) == 1) {
    Found(context, where, position, found);
    return 0;
  }
  // The number is 1-based and zero or less means no extended name; 3 leads to index 2 in
  // SearchExtended.
  const int32_t extended = int16_t(ZQGetLE16(record + kExtNameUsedAt));
  if (extended <= 0) return 0;
  const int error = SearchExtended(doc, extended - 1, pattern, kind, found, context);
  // SearchExtended reports its hits as found in the sender. The caller's place replaces that, so a
  // hit reached through another name list is reported under that list.
  if (error == 0 && *found == kSearchFound && context != nullptr) context->where = where;
  return error;
}

// Equality and inequality each have two match kinds with the same meaning here. The unsigned kinds
// reinterpret the same 32 bits: -1 against 5 is smaller when signed but greater when unsigned. A
// kind that is not a numeric comparison does not match.
bool SignedCompare(int32_t kind, int32_t value, int32_t with) {
  switch (kind) {
    case kMatchEquals:
    case kMatchEqual3:
      return value == with;
    case kMatchNotEqual:
    case kMatchNotEqual4:
      return value != with;
    case kMatchGreater:
      return value > with;
    case kMatchSmaller:
      return value < with;
    case kMatchGreaterUnsigned:
      return uint32_t(value) > uint32_t(with);
    case kMatchSmallerUnsigned:
      return uint32_t(value) < uint32_t(with);
    default:
      return false;
  }
}

// Whether one form value (its type and data bytes after the type word) passes the options.
bool FormValueMatches(uint16_t type, const uint8_t* data, uint32_t length, const char* pattern,
                      uint16_t charset, const tSearchOptions& options) {
  const int32_t kind = options.kind;
  if (type == kFVString) {
    if (length == 0) return false;
    uint8_t text[256];
    // The string's own length byte is trusted only as far as the value reaches: with length 5, at
    // most 4 characters are copied.
    text[0] = uint8_t(std::min<uint32_t>(data[0], length - 1));
    std::memcpy(text + 1, data + 1, text[0]);
    // The two length kinds compare the character bytes with formValue and ignore the pattern;
    // other kinds go to the text comparison.
    switch (kind) {
      case kMatchLonger:
        return int32_t(text[0]) > options.formValue;
      case kMatchShorter:
        return int32_t(text[0]) < options.formValue;
      default: {
        int32_t position = 0;
        return SearchTextString(text, pattern, charset, kind, &position) == 1;
      }
    }
  }
  int32_t value = 0;
  if (type == kFVCheckBox || type == kFVShort) {
    if (length < 2) return false;
    // Sign-extended before comparing, so the stored word 0xFFFF is -1 and not 65535.
    value = int16_t(ZQGetBE16(data));
  } else if (type == kFVLong) {
    if (length < 4) return false;
    value = int32_t(ZQGetBE32(data));
  } else {
    return false;
  }
  return SignedCompare(kind, value, options.formValue);
}

}  // namespace

// Only the text is upper-cased, in a private copy, so the pattern must arrive upper-cased in the
// same character set. *position is the byte offset of the first occurrence; it is written whenever
// the pattern occurs, even if the kind then rejects the match, and left alone when it does not
// occur.
int SearchTextString(ConstStringPtr text, const char* pattern, uint16_t charset, int32_t kind,
                     int32_t* position) {
  // One length byte, up to 255 characters and the terminating zero that the C string calls below
  // need.
  uint8_t copy[257];
  copy[0] = text != nullptr ? text[0] : 0;
  if (copy[0] != 0) std::memcpy(copy + 1, text + 1, copy[0]);
  pLangUpper(charset, copy);
  copy[copy[0] + 1] = 0;
  const char* body = reinterpret_cast<const char*>(copy + 1);
  const char* at = MBstrstr(body, pattern, charset);
  if (at == nullptr) return 0;
  *position = int32_t(at - body);
  const size_t patternLength = std::strlen(pattern);
  const size_t textLength = std::strlen(body);
  switch (kind) {
    // An occurrence at offset 0 with equal byte lengths can only be the whole text.
    case kMatchEquals:
    case kMatchEquals5:
      return *position == 0 && patternLength == textLength ? 1 : 0;
    case kMatchContains:
      return 1;
    case kMatchBegins:
      return *position == 0 ? 1 : 0;
    case kMatchEnds:
      return size_t(*position) + patternLength == textLength ? 1 : 0;
    default:
      return 0;
  }
}

int SearchItemStrFields(const tItemRec& item, const char* pattern, uint16_t charset,
                        int32_t kind, int32_t* position, tSearchTextProc each) {
  // Each length is checked by itself before the sum, because the 32-bit sum can wrap: 0xFFFFFFFF +
  // 2 would come out as 1 and pass.
  const uint32_t client = item.ClientLength();
  const uint32_t server = item.ServerLength();
  if (client > kSoftDataRoom || server > kSoftDataRoom || client + server > kSoftDataRoom)
    return 0;
  int32_t remaining = int32_t(client + server);
  const uint8_t* record = item.SoftData();
  while (remaining > 0) {
    uint16_t field = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &field, &valueLength, &value);
    if (record == nullptr) break;
    // A string value needs at least 3 bytes: the type word and the length byte. Other types and
    // shorter values are stepped over.
    if (valueLength < 3 || ZQGetBE16(value) != kFVString) continue;
    uint8_t text[256];
    text[0] = uint8_t(std::min<uint32_t>(value[2], valueLength - 3));
    std::memcpy(text + 1, value + 3, text[0]);
    // The callback gets the text as stored, before the test. The search stops at the first match,
    // so strings after it are not handed over.
    if (each != nullptr) each(text);
    if (SearchTextString(text, pattern, charset, kind, position) == 1) return 1;
  }
  return 0;
}

namespace {

// The first place in [0, n) of the window where every byte, through the match table, equals the
// pattern's (m bytes): Horspool's scan, its shifts made from the pattern's letters once through
// the table, so that every byte the table folds alike shifts alike. -1 when there is none.
int64_t FindFolded(const uint8_t* window, int64_t n, const uint8_t* pattern, int32_t m,
                   const uint8_t* table, const int32_t* shift) {
  // Needs m of at least 1. The pattern is compared as it stands while window bytes go through the
  // table, so it must already be in the table's folded form.
  const uint8_t last = pattern[m - 1];
  for (int64_t i = 0; i + m <= n;) {
    const uint8_t end = window[i + m - 1];
    if (table[end] == last) {
      // The last byte has matched already, so only the m - 1 bytes before it are compared.
      int32_t k = 0;
      while (k < m - 1 && table[window[i + k]] == pattern[k]) ++k;
      if (k == m - 1) return i;
    }
    // The shift is at least 1, which guarantees progress, and depends only on the byte under the
    // pattern's last place, whether or not the comparison got that far.
    i += shift[end];
  }
  return -1;
}

}  // namespace

// Scans length bytes of the body from start for a length-prefixed, already folded pattern. An
// empty pattern counts as found without any read and leaves the context as it was. On a read error
// *found stays not found and the error is returned.
int SearchContent(tSearchDoc& doc, ConstStringPtr pattern, int64_t start, int64_t length,
                  int32_t* found, tSearchContext* context, int32_t excerptLength) {
  *found = kSearchNotFound;
  const int32_t m = pattern != nullptr ? pattern[0] : 0;
  if (m == 0) {
    *found = kSearchFound;
    return 0;
  }
  // The raw table may be picked below, so the language tables are set up first when it is still
  // null.
  if (RawMatchTable == nullptr) (void)InitLangProcs();
  const uint16_t charset = doc.Charset();
  const uint8_t* table = GetMatchTable(charset);
  if (IsMultiByte(StoreCharset()) && IsMultiByte(charset) && MBInPStr(pattern, 0, charset))
    table = RawMatchTable;
  const uint8_t* p = pattern + 1;
  // How far a byte at the window's last compared place lets the scan move on.
  int32_t byLetter[256];
  // A letter absent from the pattern lets the scan jump the full m. Later places overwrite earlier
  // ones, so the smallest jump stands: for "ABAC", A gives 1, B gives 2, and C, present only in
  // the last place, keeps 4.
  for (int32_t& s : byLetter) s = m;
  for (int32_t k = 0; k < m - 1; ++k) byLetter[p[k]] = m - 1 - k;
  int32_t shift[256];
  for (int32_t b = 0; b < 256; ++b) shift[b] = byLetter[table[b]];
  // The window: the last m - 1 bytes already scanned, then the block read next. The body is
  // read in blocks from start; a match is found in the block that holds its last byte.
  auto* window = static_cast<uint8_t*>(std::malloc(size_t(kSearchBlock) + 255));
  if (window == nullptr) return kStoreSessionMemory;
  int error = 0;
  int64_t blockStart = 0;  // offset (from start) of the block read last
  // Never more than m - 1, so at most 254, which the 255 bytes allocated beyond the block can
  // hold.
  int32_t carried = 0;     // bytes before it in the window
  while (blockStart < length) {
    const int32_t n = int32_t(std::min<int64_t>(kSearchBlock, length - blockStart));
    error = doc.ReadPart(kPartBody, start + blockStart, n, window + carried);
    if (error != 0) break;
    // Offset from start of the window's first byte; it lies before blockStart by the carried tail,
    // and turns window places into body offsets.
    const int64_t windowStart = blockStart - carried;
    const int64_t at = FindFolded(window, carried + n, p, m, table, shift);
    if (at >= 0) {
      *found = kSearchFound;
      if (context != nullptr) {
        const int64_t begun = windowStart + at;
        // A match that began in the previous block has its excerpt start at the current block. The
        // match's last byte always lies in this block, since the tail alone is one byte too short
        // to hold a match, so at least one byte is there to show.
        const int64_t from = std::max(begun, blockStart);
        const int64_t count = std::min<int64_t>(std::clamp(excerptLength, 0, kSearchExcerptMax),
                                                blockStart + n - from);
        context->excerpt[0] = uint8_t(count);
        for (int64_t i = 0; i < count; ++i) {
          const uint8_t c = window[from - windowStart + i];
          // Tabs and line breaks become blanks, which keeps the excerpt on one line.
          context->excerpt[1 + i] = c == '\t' || c == '\r' || c == '\n' || c == '\f' ? ' ' : c;
        }
        context->where = kFoundInBody;
        // This is the place of the match's last byte within its block, not of its start: a 5-byte
        // match begun 2 bytes before a block's end gives 2.
        context->position = int32_t((begun + m - 1) % kSearchBlock);
      }
      break;
    }
    // Keep the tail a match could still begin in.
    const int32_t keep = std::min<int32_t>(m - 1, carried + n);
    // The tail and its new place can overlap in a short window, hence memmove. With m = 5 the last
    // 4 bytes are kept, so a match split across two blocks is still seen whole.
    std::memmove(window, window + carried + n - keep, size_t(keep));
    carried = keep;
    blockStart += n;
  }
  std::free(window);
  return error;
}

namespace {

// One record of a document's form part as the walk meets it.
struct tFormHead {
  int64_t at = 0;              // the record's offset in the part
  uint32_t headerLength = 0;   // 4, or 12 for a long-form record
  uint16_t field = 0;
  uint32_t valueLength = 0;    // the type word included
  uint16_t type = 0xFFFF;      // the value type of a short-form record (0xFFFF: none)
  bool whole = false;          // the value lies inside the part
};

// Calls `each` with every record of the form part in order until it answers other than 1
// (0: stop with 0, else that error). 0, or a read error.
int WalkFormPart(tSearchDoc& doc, const std::function<int(const tFormHead&)>& each) {
  const int64_t end = doc.PartLength(kPartForm);
  tFormHead record;
  while (record.at + 4 <= end) {
    // Enough for the longest header. For a short-form record the same read also brings the type
    // word that follows its 4 bytes, which saves a second read.
    uint8_t head[kURecLongHeader] = {0};
    const int32_t headLength = int32_t(std::min<int64_t>(sizeof head, end - record.at));
    const int error = doc.ReadPart(kPartForm, record.at, headLength, head);
    if (error != 0) return error;
    tURecHeader header;
    record.headerLength = CopyURecHeader(head, size_t(headLength), &header);
    // A header that cannot be decoded ends the walk without an error, as there is no length to
    // step by.
    if (record.headerLength == 0) return 0;
    record.field = GetURecID(header);
    record.valueLength = GetURecLen(header);
    // With a value shorter than 2 bytes these bytes belong to whatever follows, so a callback has
    // to check valueLength before relying on the type.
    record.type = record.headerLength == 4 && headLength >= 6 ? ZQGetBE16(head + 4) : 0xFFFF;
    // Computed in 64 bits, so a huge stored length cannot wrap back into the part. A record
    // running past the end is still handed to the callback, with whole false, and is then the last
    // one.
    const int64_t next = record.at + record.headerLength + record.valueLength;
    record.whole = next <= end;
    const int answer = each(record);
    if (answer != 1) return answer;
    record.at = next;
  }
  return 0;
}

}  // namespace

int SearchFormsData(tSearchDoc& doc, const char* pattern, const tSearchOptions& options,
                    int32_t* found, tSearchContext* context) {
  *found = kSearchNotFound;
  return WalkFormPart(doc, [&](const tFormHead& r) {
    // Long-form records (indexed values, values of 64 KB or more) are stepped over.
    if (r.headerLength != 4 || (options.formField != 0 && r.field != options.formField))
      return 1;
    // The type and existence tests need only the header and never read the value. A value over the
    // limit simply does not match, which with a field filter ends the search as not found.
    bool matches = false;
    if (options.kind == kMatchValueType) {
      matches = r.valueLength >= 2 && int32_t(r.type) == options.formValue;
    } else if (options.kind == kMatchExists) {
      matches = true;
    } else if (r.valueLength >= 2 && int32_t(r.valueLength) <= kFormValueMax) {
      // A comparable value cut off by the part's end stops the search quietly instead of reading
      // past it.
      if (!r.whole) return 0;
      uint8_t value[kFormValueMax];
      const int error = doc.ReadPart(kPartForm, r.at + 4, int32_t(r.valueLength), value);
      if (error != 0) return error;
      matches = FormValueMatches(r.type, value + 2, r.valueLength - 2, pattern, doc.Charset(),
                                 options);
    }
    if (matches) {
      Found(context, int16_t(r.field), 0, found);
      return 0;
    }
    // The first record of the filtered field decides.
    return options.formField != 0 ? 0 : 1;
  });
}

int ReadInternetHeader(tSearchDoc& doc, std::vector<uint8_t>* text) {
  text->clear();
  return WalkFormPart(doc, [&](const tFormHead& r) {
    // Long-form records are accepted here, unlike in SearchFormsData, so the value is read from
    // behind headerLength and not from a fixed 4 bytes. The first usable record ends the walk;
    // without one the text stays empty and the result is 0.
    if (r.field != kFoundInHeader || r.valueLength < 2 || !r.whole) return 1;
    // Only what the test reads: the type word, a length byte and the text's limit.
    const uint32_t wanted = std::min<uint32_t>(r.valueLength, 3 + kInternetHeaderMax);
    std::vector<uint8_t> value(wanted);
    const int error = doc.ReadPart(kPartForm, r.at + r.headerLength, int32_t(wanted),
                                   value.data());
    if (error != 0) return error;
    size_t from = 2;
    size_t n = wanted - 2;
    if (ZQGetBE16(value.data()) == kFVString && n > 0) {
      // The length byte is limited to what was read: with 12 bytes read, n is 10 and at most 9
      // characters follow the length byte.
      n = std::min<size_t>(value[2], n - 1);
      from = 3;
    }
    // A value of another type has no length byte, so the bytes read can exceed the limit by one;
    // this trims it.
    n = std::min<size_t>(n, kInternetHeaderMax);
    text->assign(value.begin() + int64_t(from), value.begin() + int64_t(from + n));
    return 0;
  });
}

int SearchExtended(tSearchDoc& doc, int32_t index, const char* pattern, int32_t kind,
                   int32_t* found, tSearchContext* context) {
  *found = kSearchNotFound;
  uint8_t record[kExtNameSize];
  const int64_t at = int64_t(index) * kExtNameSize;
  // An index outside the part, or a record the part holds only in part, is treated as no extended
  // name and not as an error.
  if (index < 0 || at + kExtNameSize > doc.PartLength(kPartX)) return 0;
  const int error = doc.ReadPart(kPartX, at, int32_t(kExtNameSize), record);
  if (error != 0) return error;
  uint8_t text[256];
  text[0] = std::min<uint8_t>(record[0], kExtNameSize - 1);
  std::memcpy(text + 1, record + 1, text[0]);
  int32_t position = 0;
  if (SearchTextString(text, pattern, StoreCharset(), kind, &position) == 1)
    Found(context, kFoundInSender, position, found);
  return 0;
}

int SearchHistory(tSearchDoc& doc, const char* pattern, int32_t action, int32_t kind,
                  int32_t* found, tSearchContext* context) {
  *found = kSearchNotFound;
  const uint32_t user = sgd != nullptr ? sgd->clientID : 0;
  // The test for 0 keeps a run without a session from passing as the sender of a document whose
  // sender ID is 0.
  const bool sender = user != 0 && user == doc.SenderID();
  const int64_t end = doc.PartLength(kPartHis);
  for (int64_t at = 0; at + kHistorySize <= end; at += kHistorySize) {
    tHistory record;
    const int error = doc.ReadPart(kPartHis, at, int32_t(kHistorySize), record.bytes);
    if (error == kStoreEndOfData) return 0;
    if (error != 0) return error;
    // Blind-copy records are visible only to the document's sender and to the user the record
    // names. Without a session user they are all skipped, so a search does not reveal them.
    if ((record.Action() & kHistoryBcc) != 0 && !sender &&
        (user == 0 || record.ClientID() != user))
      continue;
    // The action is given one higher than it is stored, which frees 0 to mean any action: 3
    // selects records whose low byte is 2.
    if (action != 0 && (record.Action() & 0xFF) != uint32_t(action - 1)) continue;
    uint8_t name[24];
    name[0] = std::min<uint8_t>(record.UserName()[0], 23);
    std::memcpy(name + 1, record.UserName() + 1, name[0]);
    int32_t position = 0;
    if (SearchTextString(name, pattern, StoreCharset(), kind, &position) == 1) {
      Found(context, kFoundInHistory, position, found);
      return 0;
    }
  }
  return 0;
}

int SearchNames(tSearchDoc& doc, int16_t part, uint16_t count, const char* pattern,
                int32_t kind, int16_t where, int32_t* found, tSearchContext* context) {
  *found = kSearchNotFound;
  const tDocHeader* header = doc.Header();
  if (header == nullptr) return 0;
  // The document's own record size sets the stride, while at most kNameRecordSize bytes of each
  // record are read. What a shorter record lacks stays zero, so an extended-name number beyond its
  // end reads as none.
  const uint32_t size = header->NameRecSize();
  uint8_t record[kNameRecordSize] = {0};
  for (uint16_t i = 0; i < count; ++i) {
    std::memset(record, 0, sizeof record);
    const int error = doc.ReadPart(part, int64_t(i) * size,
                                   int32_t(std::min<uint32_t>(size, kNameRecordSize)), record);
    if (error != 0) return error;
    const int result = SearchNameRecord(doc, record, pattern, kind, where, found, context);
    // Stops at the first error or hit, so the context describes the first matching name.
    if (result != 0 || *found == kSearchFound) return result;
  }
  return 0;
}

// Appends to the list without clearing it, To names before Cc names. On a read error the names
// already appended remain.
int ReadNameRecords(tSearchDoc& doc, bool to, bool cc, std::vector<tNameID>* names) {
  const tDocHeader* header = doc.Header();
  if (header == nullptr) return 0;
  const uint32_t size = header->NameRecSize();
  const int16_t parts[] = {kPartTo, kPartCc};
  const uint16_t counts[] = {to ? header->ToCount() : uint16_t(0), cc ? header->CcCount() : uint16_t(0)};
  for (int p = 0; p < 2; ++p) {
    // A count the part cannot hold is damage: nothing past the part's bytes is read.
    const int64_t held = size > 0 ? doc.PartLength(parts[p]) / int64_t(size) : 0;
    // A header count of 50 over a part holding 3 records gives 3; a record size of 0 gives none
    // and avoids the division.
    const uint16_t count = uint16_t(std::min<int64_t>(counts[p], held));
    for (uint16_t i = 0; i < count; ++i) {
      tNameID name;
      const int error = doc.ReadPart(parts[p], int64_t(i) * size,
                                     int32_t(std::min<uint32_t>(size, kNameRecordSize)), name.bytes);
      if (error != 0) return error;
      names->push_back(name);
    }
  }
  return 0;
}

int SearchSenderRecord(tSearchDoc& doc, const char* pattern, int32_t kind, int32_t* found,
                       tSearchContext* context) {
  *found = kSearchNotFound;
  const tDocHeader* header = doc.Header();
  if (header == nullptr) return 0;
  uint8_t record[kNameRecordSize] = {0};
  // The header's sender covers only kClassicNameSize bytes. The zeroed rest lets SearchNameRecord
  // treat it as a full record.
  std::memcpy(record, header->From(), kClassicNameSize);
  return SearchNameRecord(doc, record, pattern, kind, kFoundInSender, found, context);
}

// Splits a length-prefixed query at blanks, in order and keeping duplicates. For example, +red
// -"big dog" gives red, then big dog with exclude set.
std::vector<tSearchWord> SearchWords(ConstStringPtr text) {
  std::vector<tSearchWord> words;
  const size_t length = text != nullptr ? text[0] : 0;
  const uint8_t* p = text + 1;
  size_t i = 0;
  while (i < length) {
    while (i < length && p[i] == ' ') ++i;
    if (i >= length) break;
    tSearchWord word;
    // The sign is consumed whichever it is, and only '-' sets exclude. A sign followed by a blank
    // yields an empty word that is dropped, so in "- cat" it does not carry over to cat.
    if (p[i] == '+' || p[i] == '-') word.exclude = p[i++] == '-';
    size_t end = i;
    if (i < length && (p[i] == '"' || p[i] == '\'')) {
      // Only the same kind of quote closes the phrase, so an apostrophe may stand inside double
      // quotes. An unclosed phrase runs to the end of the text.
      const uint8_t quote = p[i++];
      end = i;
      while (end < length && p[end] != quote) ++end;
      word.text.assign(reinterpret_cast<const char*>(p + i), end - i);
      i = end < length ? end + 1 : end;
    } else {
      while (end < length && p[end] != ' ') ++end;
      word.text.assign(reinterpret_cast<const char*>(p + i), end - i);
      i = end;
    }
    if (word.text.size() > 40) word.text.resize(40);
    // Empty words, such as those from a lone sign or a pair of quotes, are left out, so callers
    // get no empty pattern.
    if (!word.text.empty()) words.push_back(word);
  }
  return words;
}
