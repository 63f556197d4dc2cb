/*
 * Stores a client's search query on an OCB and tests items against it. SetSearchQuery rewrites the
 * query's records into a form ready for comparing and hangs them on the OCB behind a two-byte
 * length. FilterScanItem turns the OCB's filter word and query into scan flags and calls
 * ScanFileList, whose kind filter comes back to SearchFilter for each candidate record.
 * SearchFilter walks the stored records and folds their terms into one yes or no. A query must be
 * freed before another can be set.
 */
#include "store/scan/searchfilter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqmbstring.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/report/events.h"
#include "seams/extensions/extensionseam.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/profile/userprof.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"
#include "store/record/storeerrors.h"
#include "store/retrieve/objdata.h"
#include "store/scan/scan.h"

namespace {

constexpr int kQueryHeld = 1019;

bool TextType(uint16_t type) {
  return type == kFVString || type == kFVText || type == kFVTextBlock || type == kFVText107;
}
bool LongType(uint16_t type) {
  return type == kFVLong || type == kFVLong113 || type == kFVLong114;
}

// The text of a value as sent (a length byte for value type 0, else the bytes), upper-cased
// through the post office's collation, NUL-terminated.
std::vector<uint8_t> UpperText(uint16_t type, const uint8_t* data, uint32_t length) {
  uint8_t text[256];
  uint32_t n = 0;
  const uint8_t* from = data;
  if (type == kFVString) {
    if (length > 0) {
      // The length byte is not taken at its word: a value of 5 bytes whose length byte says 10
      // yields 4 characters.
      n = std::min<uint32_t>(data[0], length - 1);
      from = data + 1;
    }
  } else {
    // Cut to 255 because the collation works on a text with a one-byte length.
    n = std::min<uint32_t>(length, 255);
  }
  // A text ends at its first NUL.
  const void* nul = std::memchr(from, 0, n);
  if (nul != nullptr) n = uint32_t(static_cast<const uint8_t*>(nul) - from);
  text[0] = uint8_t(n);
  std::memcpy(text + 1, from, n);
  pLangUpper(StoreCharset(), text);
  std::vector<uint8_t> out(text + 1, text + 1 + text[0]);
  // The NUL is part of the stored value, so an empty text is one zero byte.
  out.push_back(0);
  return out;
}

// The item's name or subject, whole, upper-cased and NUL-terminated.
void UpperItemText(const tItemRec& item, uint16_t field, char out[256]) {
  // Uses the same collation as the query's texts, so the two can be compared without regard to
  // case. The 255 characters at most leave room for the NUL in out.
  uint8_t text[256];
  GetItemDataStr(item, field, text, 255);
  pLangUpper(StoreCharset(), text);
  std::memcpy(out, text + 1, text[0]);
  out[text[0]] = 0;
}

const uint8_t* QueryRun(const tOCB* ocb, uint16_t* length) {
  // The block starts with the length of the run in local byte order, not counting those two bytes.
  // The caller must have checked that a query is set.
  const auto* block = static_cast<const uint8_t*>(ocb->searchQuery);
  std::memcpy(length, block, sizeof *length);
  return block + 2;
}

// The content place-to-search switch of a field, counting the size member as 0.
int ContentSwitch(uint16_t field) {
  // SearchFilter uses the answer directly as an array index, so its case labels must name only
  // fields listed here, never one that gives -1.
  switch (field) {
    case 1016: return 14;
    case 1017: return 15;
    case 1018: return 16;
    case 1019: return 11;
    case 1021: return 5;
    default: return -1;
  }
}

}  // namespace

int SetSearchQuery(tOCB* ocb, const uint8_t* query, uint16_t length) {
  // A query already held is left as it is and the new one refused.
  if (ocb->searchQuery != nullptr) return kQueryHeld;
  // The records again, each value in local order and each text upper-cased and NUL-terminated.
  std::vector<uint8_t> run;
  int32_t remaining = length;
  const uint8_t* record = query;
  while (remaining > 0) {
    uint16_t field = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &field, &valueLength, &value);
    // Each value begins with a two-byte type, so a shorter one is damaged. The OCB is not touched
    // until the whole run is built, and an error here leaves it without a query.
    if (record == nullptr || valueLength < 2) return kStoreDamaged;
    const uint16_t type = ZQGetBE16(value);
    std::vector<uint8_t> data;
    if (TextType(type)) {
      data = UpperText(type, value + 2, valueLength - 2);
    } else {
      data.assign(value + 2, value + valueLength);
      QVToLocalFormData(type, data.data(), uint32_t(data.size()));
    }
    tURecHeader header;
    // The header is made anew because the value's length can change: a three-character kFVText
    // arrives as 5 bytes with its type and is stored as 6 with its NUL.
    const uint32_t headerLength = MakeURecHeader(field, 0, uint32_t(data.size()) + 2, &header);
    run.insert(run.end(), header.bytes, header.bytes + headerLength);
    // The type arrives big-endian and is stored low byte first, which is how SearchFilter reads it
    // back.
    const uint8_t typeWord[2] = {uint8_t(type), uint8_t(type >> 8)};
    run.insert(run.end(), typeWord, typeWord + 2);
    run.insert(run.end(), data.begin(), data.end());
  }
  // The length word holds 65535 at most, and the added NULs can push the run past that even though
  // the query's own length fitted.
  if (run.size() > 0xFFFF) return kStoreDamaged;
  const int32_t total = int32_t(run.size()) + 2;
  // The session's allowance is checked before allocating and billed only after the allocation
  // succeeds, so a failure leaves nothing billed.
  if (StoreCheckSessionMem(total) == 0) return kStoreNoMemory;
  auto* block = static_cast<uint8_t*>(std::malloc(size_t(total)));
  if (block == nullptr) return kStoreNoMemory;
  StoreBillMem(total);
  const uint16_t stored = uint16_t(run.size());
  std::memcpy(block, &stored, sizeof stored);
  if (!run.empty()) std::memcpy(block + 2, run.data(), run.size());
  ocb->searchQuery = block;
  return 0;
}

void FreeSearchQuery(tOCB* ocb) { FreeOCBQuery(ocb); }

int SearchFilter(tOCB* ocb, const tItemRec& item, int32_t* passes) {
  *passes = 1;
  // Without a query the item passes.
  if (ocb == nullptr || ocb->searchQuery == nullptr) return 0;
  char name[256];
  char subject[256];
  UpperItemText(item, 8010, name);
  UpperItemText(item, 9, subject);
  const uint16_t charset = StoreCharset();
  const bool trace = dbg >= 6;
  if (trace) ZQprintf("SQ: ");
  // Terms are folded strictly left to right with no precedence, starting from 1 and joined by AND
  // unless an OR came before. For A OR B with A false and B true: 1 & 0 is 0, then 0 | 1 is 1. A
  // third term C would make it (A | B) & C.
  int32_t result = 1;
  bool orNext = false;
  bool negate = false;
  uint16_t length = 0;
  const uint8_t* record = QueryRun(ocb, &length);
  int32_t remaining = length;
  while (remaining > 0) {
    uint16_t field = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &field, &valueLength, &value);
    // A record that cannot be read ends the walk, and the result so far stands.
    if (record == nullptr || valueLength < 2) break;
    if (trace) ZQprintf("%d ", int(field));
    const uint16_t type = uint16_t(value[0] | (value[1] << 8));
    const uint8_t* data = value + 2;
    const uint32_t dataLength = valueLength - 2;
    // Numbers: 32-bit for the long types, else 16-bit (missing bytes read as 0).
    uint32_t number = 0;
    if (LongType(type)) {
      if (dataLength >= 4) std::memcpy(&number, data, 4);
    } else if (dataLength >= 2) {
      uint16_t word = 0;
      std::memcpy(&word, data, 2);
      number = word;
    }
    // Texts were stored NUL-terminated; a value without its NUL is no text.
    const char* text = TextType(type) && dataLength > 0 && data[dataLength - 1] == 0
                           ? reinterpret_cast<const char*>(data)
                           : "";
    const uint32_t date = item.Modified();
    // The item's size is scaled by 1024 in 64 bits to compare with the query's number: a size of 3
    // becomes 3072, which is above 3071 but not below 3072.
    const int64_t bytes = ItemSizeToLong(item.Size()) * 1024;
    bool term = true;
    int32_t value01 = 0;
    switch (field) {
      case kQueryAnd:
        orNext = false;
        term = false;
        break;
      case kQueryOr:
        orNext = true;
        term = false;
        break;
      case kQueryNot:
        // Toggles, so two NOTs before the same term cancel out.
        negate = !negate;
        term = false;
        if (trace) ZQprintf(" NOT ");
        break;
      case 1016:
      case 1017:
      case 1018:
      case 1019:
      case 1021: {
        // One switch is set per term, so each searches a single place; an answer other than 1
        // counts as no match.
        int16_t options[kSearchOptionMembers] = {0};
        options[0] = 41;
        options[ContentSwitch(field)] = 1;
        value01 = SearchObject(item.bytes, options, text) == 1 ? 1 : 0;
        break;
      }
      case kQuerySubject:
        value01 = MBstrstr(subject, text, charset) != nullptr ? 1 : 0;
        break;
      case kQueryName:
        value01 = MBstrstr(name, text, charset) != nullptr ? 1 : 0;
        break;
      case kQueryBefore:
        value01 = date < number ? 1 : 0;
        break;
      case kQueryDay:
        if (number == 0) {
          term = false;
        } else {
          // A day is the 86400 seconds from the given time: 1000 covers 1000 to 87399. The sum is
          // made in 64 bits so that a late date cannot wrap round.
          value01 = date >= number && uint64_t(date) < uint64_t(number) + 86400 ? 1 : 0;
        }
        break;
      case kQueryAfter:
        value01 = date > number ? 1 : 0;
        break;
      case kQueryStatus: {
        const uint16_t mask = uint16_t(number);
        // Each bit set in the mask must hold, so a mask with none of these bits matches any item.
        bool all = true;
        // IsDeleted looks at the OCB's current item, so item must be that record, as it is when
        // the scan calls.
        if ((mask & 0x0010) != 0)
          all = all && IsDeleted(ocb, &item, sgd != nullptr ? sgd->clientID : 0) == 1;
        if ((mask & 0x0080) != 0) {
          bool unread = false;
          if (HasUnread(item)) {
            tListInfo info;
            ItemToListInfo(item, &info, true, false);
            (void)GetComputedFlags(ocb, &info);
            unread = (info.flags & 0x80) != 0;
          }
          all = all && unread;
        }
        if ((mask & 0x0040) != 0) all = all && (item.Flags() & 0x0040) != 0;
        // Both flag bits are required; 0x0020 without 0x0008 does not match.
        if ((mask & 0x0020) != 0) all = all && (item.Flags() & 0x0028) == 0x0028;
        if ((mask & 0x0100) != 0) all = all && (item.Flags() & 0x0100) != 0;
        value01 = all ? 1 : 0;
        break;
      }
      case kQuerySizeAbove:
        value01 = bytes > int64_t(number) ? 1 : 0;
        break;
      case kQuerySizeBelow:
        value01 = bytes < int64_t(number) ? 1 : 0;
        break;
      case kQueryMsgNumber:
        // Only the low 16 bits of the number count: 65537 matches message number 1.
        value01 = item.MsgNumber() == uint16_t(number) ? 1 : 0;
        break;
      case kQueryUID:
        // Compares the item's sequence number, not its UID() value.
        value01 = item.Sequence() == number ? 1 : 0;
        break;
      default:
        term = false;
        break;
    }
    // A record that is no term leaves a pending OR or NOT in force: NOT, an unknown field, then X
    // still means not X.
    if (!term) continue;
    if (negate) value01 = value01 != 0 ? 0 : 1;
    if (orNext) {
      result = result | value01;
      if (trace) ZQprintf(" OR (%d)", int(value01));
    } else {
      result = result & value01;
      if (trace) ZQprintf(" AND (%d)", int(value01));
    }
    orNext = false;
    negate = false;
  }
  if (trace) ZQprintf(" = %d\n", int(result));
  *passes = result;
  return 0;
}

int FilterScanItem(tOCB* ocb, int32_t* index, int32_t* count) {
  uint32_t flags = 0;
  const uint16_t word = ocb->filterWord;
  if ((word & kFilterNotMessages) != 0) flags |= kScanNotMessage;
  if ((word & kFilterLooseAttach) != 0) flags |= kScanLooseAttach;
  if ((word & kFilterMessages) != 0) flags |= kScanMessage;
  if ((word & kFilterDeleted) != 0) flags |= kScanDeleted;
  // Besides running the query, this flag lets deleted records reach it.
  if (ocb->searchQuery != nullptr) flags |= kScanFiltered;
  // Saved because the scan overwrites *index.
  const int32_t start = *index;
  const bool reverse = ocb->descending != 0;
  tItemRec templ;
  // None of the flags set above reads the template, so it stays unfilled. With no filter bit and
  // no query, flags is 0, no record matches and *index becomes -1.
  const int error = ScanFileList(ocb, reverse ? 0 : 1, index, templ, flags);
  // Counts the records passed, the hit included: from 10 to a hit at 13 adds 4, and so does 10
  // back to 7. Without a hit the count is unchanged.
  if (error == 0 && *index >= 0) *count += reverse ? start - *index + 1 : *index - start + 1;
  return error;
}
