/*
 * Keeps the rows of a message list as flat item records and turns them into display cells, sort
 * orders, unread counts and summaries. Readers copy a row out through GetMLItem and work on that
 * copy; a change reaches the store when the whole item goes back through SetMLItem. A cell request
 * first tries the fixed columns and then falls back to the item's own fields, with the schema
 * supplying formats and defaults. Calendar folders get a subclass that adds end times, durations
 * and a meeting order; that order reads the active flag stored by CalcActiveMeetings, so the flags
 * must be brought up to date before sorting.
 */
#include "client/list/mldata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqenum.h"
#include "base/text/zqnumtext.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"
#include "base/time/zqcalendar.h"
#include "base/time/zqtimeperiod.h"
#include "base/time/zqtimezone.h"
#include "client/list/schema.h"
#include "store/record/container.h"

namespace {

// Indexed by bits 2 to 4 of field 37's first word. The values stay within 0 to 7, below the
// smallest non-zero step of 16 in the next table, so this part only breaks ties between equal
// values from that table.
const int32_t kSensWeights[8] = {4, 7, 6, 5, 3, 2, 1, 0};
const int32_t kPrioWeights[8] = {96, 112, 32, 16, 80, 64, 48, 0};

// out needs room for n + 1 bytes. A negative n, such as a failed snprintf returns, gives an empty
// string, and anything past 255 is cut because the length is one byte.
void SetPStr(StringPtr out, const char* text, int32_t n) {
  n = std::clamp(n, 0, 255);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

// Text that no longer fits in the 255 characters of a length-prefixed string is dropped silently;
// out must be a full 256-byte buffer.
void Append(StringPtr out, const uint8_t* bytes, int32_t n) {
  int32_t take = std::min<int32_t>(n, 255 - out[0]);
  if (take <= 0) return;
  std::memcpy(out + 1 + out[0], bytes, take);
  out[0] = uint8_t(out[0] + take);
}

// Takes 64 bits so that callers can pass the difference of two 32-bit values: INT32_MIN minus 1
// would overflow in 32 bits and turn the order round.
int32_t Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A 16-bit quantity widened with its sign and its four bytes reversed.
int32_t Reversed(int16_t value) { return int32_t(__builtin_bswap32(uint32_t(int32_t(value)))); }

// The first two bytes of field 37, little-endian; 0 when absent.
uint16_t Status37(const tMLItem& item) {
  int32_t length;
  const uint8_t* value = item.FieldValue(37, &length, nullptr);
  return value != nullptr && length >= 2 ? ZQGetLE16(value) : 0;
}

// Guards the one filling of gPrefixes. The strings are not written after that, so readers on
// several threads need no lock.
std::once_flag gPrefixesOnce;
tReplyPrefixes gPrefixes;

}  // namespace

const tReplyPrefixes& LoadReplyPrefixStrings() {
  std::call_once(gPrefixesOnce, [] {
    // The order of the slots is the order of strings 1 to 4 in list 142; moving one without the
    // other would swap the prefixes.
    uint8_t* slots[4] = {gPrefixes.reply, gPrefixes.forward, gPrefixes.colon, gPrefixes.to};
    for (int16_t i = 0; i < 4; ++i) {
      uint8_t text[256];
      ZQGetIndString(text, 142, int16_t(i + 1), 9);
      std::memcpy(slots[i], text, std::min<int32_t>(text[0], 9) + 1);
    }
  });
  return gPrefixes;
}

// Strips one reply or forward prefix, so that a reply sorts beside its original. If the reply text
// were "Re" and the colon text ": ", then "Re: Plan" would give "Plan", "Re[2]: Plan" would also
// give "Plan", and "Re: Re: Plan" would give "Re: Plan". The match is case-sensitive, and a
// subject without a prefix is copied unchanged. out must not overlap subject.
void TrimSubj(ConstStringPtr subject, StringPtr out) {
  const tReplyPrefixes& p = LoadReplyPrefixStrings();
  int32_t n = subject[0];
  auto startsWith = [&](const uint8_t* prefix) {
    return n > prefix[0] && std::memcmp(subject + 1, prefix + 1, prefix[0]) == 0;
  };
  int32_t from;
  if (startsWith(p.reply)) {
    from = p.reply[0];
  } else if (startsWith(p.forward)) {
    from = p.forward[0];
  } else {
    std::memcpy(out, subject, n + 1);
    return;
  }
  // Only the first two characters of the colon text count.
  uint8_t c0 = p.colon[0] >= 1 ? p.colon[1] : 0;
  uint8_t c1 = p.colon[0] >= 2 ? p.colon[2] : 0;
  // The search runs on from the end of the prefix instead of testing one position, which lets a
  // counter stand between prefix and colon. In "Re: Plan" the colon is at i = 2, and rest is 8 - 4
  // = 4.
  for (int32_t i = from; i < n; ++i) {
    if (subject[1 + i] == c0) {
      if (i + 1 < n && subject[2 + i] == c1) {
        int32_t rest = n - (i + 2);
        out[0] = uint8_t(rest);
        std::memcpy(out + 1, subject + 1 + i + 2, rest);
        return;
      }
      // The first colon decides: when the second character does not follow it, later colons belong
      // to the subject proper and the text is kept whole.
      break;
    }
  }
  std::memcpy(out, subject, n + 1);
}

// Both numbers are big-endian. A value of 4 to 7 bytes yields a site and thread 0, a shorter one
// yields two zeros, and value is not read at all below 4 bytes.
void MakeLongThread(const uint8_t* value, int32_t length, int32_t* site, int32_t* thread) {
  *site = length >= 4 ? int32_t(ZQGetBE32(value)) : 0;
  *thread = length >= 8 ? int32_t(ZQGetBE32(value + 4)) : 0;
}

// Each flag adds more than everything below it can reach together: the tables give at most 7 + 112
// = 119, and 119 + 256 is still under 512, and so on up. The flags therefore act as sort keys in
// descending importance. For example, a zero status word with only kLFUnread set gives 4 + 96 +
// 1024 + 2048 = 3172.
int32_t CalcStatusWeight(const tMLItem& item) {
  uint16_t s = Status37(item);
  uint16_t f = item.info.flags;
  int32_t weight = kSensWeights[(s >> 2) & 7] + kPrioWeights[(s >> 5) & 7];
  if (s & 1) weight += 256;
  if (f & kLF0008) weight += 512;
  if (!(f & kLF0020)) weight += 1024;
  if (f & kLFUnread) weight += 2048;
  if (f & kLF0010) weight += 4096;
  return weight;
}

// A larger weight is listed earlier, because the type column subtracts in reverse. The order of
// the tests matters: a subtype of 0 gives -1 even for a folder, except for types 0 and 24, which
// are decided before it.
int32_t GetObjTypeWeight(const tMLItem& item) {
  if (item.info.type == 0) return 100;
  if (item.info.type == 24) return 90;
  if (item.info.subtype == 0) return -1;
  if (IsFolder(item.info.type)) return 80;
  if (item.info.flags & kLF1000) return -1;
  return 70;
}

// Returns the start as well as filling *m. The byte-sized members keep just the low 8 bits of
// their fields.
uint32_t GetMeetingInfo(const tMLItem& item, tMeetingInfo* m) {
  *m = tMeetingInfo{};
  m->start = uint32_t(item.GetMLLong(1001));
  m->duration = uint32_t(item.GetMLLong(1002));
  m->repeatKind = uint8_t(item.GetMLLong(1007));
  m->busyState = uint8_t(item.GetMLLong(1010));
  m->repeatUntil = uint32_t(item.GetMLLong(1004));
  m->attendeeValue = item.GetMLLong(1003);
  m->todo = uint8_t(item.GetMLLong(1011));
  m->note = item.IsFieldPresent(1011) ? 0 : 1;
  m->done = uint8_t(item.GetMLLong(1012));
  // The completion time is set for a done value of exactly 1; when field 1018 holds none, the
  // item's own date stands in.
  if (uint8_t(item.GetMLLong(1012)) == 1) {
    uint32_t v = uint32_t(item.GetMLLong(1018));
    m->doneTime = v != 0 ? v : item.info.date;
  }
  int32_t length;
  const uint8_t* s = item.FieldValue(37, &length, nullptr);
  if (s != nullptr && length >= 2) std::memcpy(&m->attributes, s, 2);
  m->timeZone = item.GetMLLong(8030);
  m->siteID = item.GetMessageSiteID();
  // GetMessageID is called on a copy, so the caller's const item cannot be changed by it.
  tMLItem copy = item;
  m->uniqueID = copy.GetMessageID();
  m->rowKey1 = item.parentID;
  m->rowKey2 = item.row;
  return m->start;
}

// ---- CMessageListData ----

CMessageListData::CMessageListData(int32_t room, CSchema* schema, int32_t listZone,
                                   int32_t viewZone)
    : CRecordDataStore(0, std::clamp(room, 0, kMLItemAreaSize) + kMLItemHeaderSize),
      listZone_(listZone),
      viewZone_(viewZone),
      schema_(schema) {
  // Reads the prefix strings when the list is built, so the first subject comparison of a sort
  // does not have to.
  LoadReplyPrefixStrings();
}

CMessageListData::~CMessageListData() = default;

// Replaces the whole row. Once AllocateRecord has been called, every path out goes through UnLock,
// the failed one included.
int32_t CMessageListData::SetMLItem(int32_t row, const tMLItem& item) {
  int32_t size = std::min(item.GetObjectSize(), kMLItemSize);
  uint8_t* record = static_cast<uint8_t*>(AllocateRecord(row, size));
  if (record == nullptr) {
    UnLock();
    return 1002;
  }
  // A record may be narrower than a tMLItem, so the item is assembled in a full-size local and
  // just width bytes are copied back. Writing through the record pointer as a tMLItem could run
  // past its end.
  int32_t width = std::min(width_, kMLItemSize);
  tMLItem local;
  std::memcpy(static_cast<void*>(&local), record, width);
  // Must come before CopyFrom: it tells the local how much forms data fits in the record after the
  // header.
  local.SetMaxFormsData(width - kMLItemHeaderSize);
  local.CopyFrom(item);
  std::memcpy(record, &local, width);
  UnLock();
  return 0;
}

// On failure *item is left as it was. On success the bytes beyond the record's width hold what
// Init put there, so nothing from an earlier row remains when a caller reuses one item in a loop.
int32_t CMessageListData::GetMLItem(int32_t row, tMLItem* item) {
  if (row < 0 || row >= rows_ || !RecordExists(row)) return kDSErrNoRecord;
  uint8_t buffer[kMLItemSize];
  int32_t width = std::min(width_, kMLItemSize);
  // GetRecord fills the buffer with a whole record, so a wider one has to be turned away before
  // the call.
  if (width_ > kMLItemSize) return kDSErrNoRecord;
  if (GetRecord(row, buffer) != 0) return kDSErrNoRecord;
  item->Init();
  std::memcpy(static_cast<void*>(item), buffer, width);
  return 0;
}

bool CMessageListData::IsEqualMLItem(int32_t row, const tMLItem& item) {
  tMLItem local;
  return GetMLItem(row, &local) == 0 && local.Compare(item) == 0;
}

// The titles in list 210 start two places in: column 0 takes string 2.
void CMessageListData::GetColTitle(int32_t column, StringPtr title, int32_t maxLength) {
  ZQGetIndString(title, 210, int16_t(column + 2), int16_t(std::clamp(maxLength, 0, 255)));
}

// Answers 1 or 0, not an error code, and leaves *number alone when there is no cell.
int CMessageListData::GetLongItem(int32_t row, int32_t column, int32_t* number) {
  tDSData cell;
  cell.kind = tDSData::kNumber;
  if (GetCellData(row, column, &cell) != 0) return 0;
  *number = cell.number;
  return 1;
}

// Serves columns that are item fields. The kind the caller set in the cell picks the form: kUnset
// takes the field's natural type, the others convert. A field of another type than text or number
// is refused whatever kind was asked for.
int32_t CMessageListData::FieldCell(const tMLItem& item, int32_t column, tDSData* cell) {
  bool hasText = false, hasNumber = false;
  uint8_t text[256] = {0};
  int32_t number = 0;
  int16_t type;
  int16_t id = int16_t(column);
  bool exists = column >= INT16_MIN && column <= INT16_MAX && item.GetFieldType(id, &type);
  if (exists) {
    if (type == kVTText) {
      item.GetMLStr(id, text);
      hasText = true;
    } else if (type == kVTShort || type == kVTShort2 || type == kVTLong) {
      number = item.GetMLLong(id);
      hasNumber = true;
    } else {
      ZQprintf("GetCellData col kind <%ld> undefined\n", long(cell->kind));
      return kDSErrNoRecord;
    }
  }
  tStdColSchema col;
  bool haveColumn = schema_ != nullptr && schema_->GetColumn(id, &col) == 0;
  switch (cell->kind) {
    case tDSData::kUnset:
      if (hasText) cell->PStr(text);
      else if (hasNumber) cell->Number(number);
      else return kDSErrNoRecord;
      return 0;
    case tDSData::kText: {
      if (hasText) {
        cell->PStr(text);
        return 0;
      }
      bool filled = false;
      if (haveColumn) {
        // Stored numbers count from 0 and string lists from 1, so a value of 0 shows string 1.
        if (col.format == kFmtStrList && hasNumber) {
          uint8_t item1[256];
          if (ZQGetIndString(item1, col.enumRes, int16_t(number + 1), 255)) {
            cell->PStr(item1);
            filled = true;
          }
        } else if (col.format == kFmtEnum && !col.enumText.empty()) {
          uint8_t name[256];
          int16_t index;
          // An item without the field shows the name of the column's default value.
          int32_t value = hasNumber ? number : col.defaultValue;
          if (ZQSearchEnumerations(value, col.enumText.data(), int32_t(col.enumText.size()), name,
                                   &index)) {
            cell->PStr(name);
            filled = true;
          }
        }
      }
      // Reached when no string or name was found for the number: the digits are shown instead, so
      // an unknown value stays visible.
      if (!filled && hasNumber) {
        char digits[16];
        int n = std::snprintf(digits, sizeof digits, "%ld", long(number));
        uint8_t p[17];
        SetPStr(p, digits, n);
        cell->PStr(p);
        filled = true;
      }
      if (!filled) {
        uint8_t blank[1] = {0};
        cell->PStr(blank);
      }
      // The cell has been filled even when this reports an error; without a schema column a number
      // still leaves its digits in it.
      return haveColumn ? 0 : kDSErrNoRecord;
    }
    case tDSData::kNumber:
    case tDSData::kDate: {
      int32_t value;
      // The text has a length byte and no terminator, so it is copied to a string before strtol
      // reads it. Parsing stops at the first non-digit: "12 days" gives 12, and "abc" gives 0.
      if (hasNumber) value = number;
      else if (hasText) value = int32_t(std::strtol(std::string(reinterpret_cast<char*>(text + 1), text[0]).c_str(), nullptr, 10));
      else value = haveColumn ? col.defaultValue : 0;
      if (cell->kind == tDSData::kNumber) cell->Number(value);
      else cell->Date(uint32_t(value));
      return (hasNumber || hasText || haveColumn) ? 0 : kDSErrNoRecord;
    }
    default:
      ZQprintf("GetCellData col kind <%ld> undefined\n", long(cell->kind));
      return kDSErrNoRecord;
  }
}

// The columns in the switch choose the cell's kind themselves; the kind set by the caller counts
// only for those that fall through to FieldCell.
int32_t CMessageListData::GetCellData(int32_t row, int32_t column, tDSData* cell) {
  tMLItem item;
  if (GetMLItem(row, &item) != 0) return kDSErrNoRecord;
  uint8_t text[256];
  char buffer[64];
  switch (column) {
    case kColObjType: cell->ResStr(250, int16_t(item.info.type + 1)); return 0;
    case kColSubtype: cell->Number(item.info.subtype); return 0;
    case kColDate: cell->Date(item.info.date); return 0;
    // The reversal moves the flags to the top half: 0x1234 becomes 0x34120000. With the high bit
    // set the sign extension shows below, so 0x8001 becomes 0x0180FFFF.
    case kColListFlags: cell->Number(Reversed(int16_t(item.info.flags))); return 0;
    // The vertical position comes first: v 12 and h 340 give "(   12,  340)".
    case kColPosition: {
      int n = std::snprintf(buffer, sizeof buffer, "(%5d,%5d)", item.info.v, item.info.h);
      SetPStr(text, buffer, n);
      cell->PStr(text);
      return 0;
    }
    case kColIcon: cell->Number(item.icon != 0 ? item.icon : item.info.icon); return 0;
    case kColSize:
      if (item.info.type == 1 || item.info.type == 2 || item.info.type == 10) {
        SetPStr(text, "-", 1);
      } else {
        // The size is worked out in 64 bits and clamped before narrowing; a plain cast could turn
        // a huge item into a small or negative number.
        int64_t kb = ItemSizeToLong(item.info.size);
        ZQNumToStringMetric(int32_t(std::clamp<int64_t>(kb, INT32_MIN, INT32_MAX)), 1, text);
      }
      cell->PStr(text);
      return 0;
    case kColObjName: item.GetMLStr(kFldObjName, text); cell->PStr(text); return 0;
    case kColSubject: item.GetMLStr(kFldSubject, text); cell->PStr(text); return 0;
    case kColStatus: {
      // kLF0010 outranks everything. With kLF0008 set, the unread and kLF0020 flags pick among
      // four outcomes: unread without kLF0020 gives 7026, read with it gives no icon. Without
      // kLF0008 only unread items get an icon, and type 14 has its own.
      uint16_t f = item.info.flags;
      int32_t icon = 0;
      if (f & kLF0010) icon = 7015;
      else if (f & kLF0008) icon = (f & kLFUnread) ? ((f & kLF0020) ? 7016 : 7026)
                                                   : ((f & kLF0020) ? 0 : 7017);
      else if (f & kLFUnread) icon = item.info.type == 14 ? 7019 : 7016;
      cell->Number(icon);
      return 0;
    }
    case kColStatus2: {
      uint16_t f = item.info.flags;
      cell->Number((f & kLF2000) ? ((f & 0x0100) ? 1054 : 7021) : 0);
      return 0;
    }
    case kColThread:
    case kColMessage: {
      int16_t id = column == kColThread ? kFldThread : kFldMessage;
      int32_t length = 0;
      const uint8_t* value = item.FieldValue(id, &length, nullptr);
      int32_t site = 0, number = 0;
      // An item without the field keeps both zeros and shows "[0:0]".
      if (value != nullptr) MakeLongThread(value, length, &site, &number);
      int n = std::snprintf(buffer, sizeof buffer, "[%ld:%ld]", long(site), long(number));
      SetPStr(text, buffer, n);
      cell->PStr(text);
      return 0;
    }
    case kColField40: cell->Number(item.GetMLLong(40)); return 0;
    case kColNameSubject: {
      uint8_t subject[256];
      item.GetMLStr(kFldObjName, text);
      item.GetMLStr(kFldSubject, subject);
      // The separator is added only when a subject follows, so a bare name does not end in " / ".
      if (subject[0] != 0) {
        Append(text, reinterpret_cast<const uint8_t*>(" / "), 3);
        Append(text, subject + 1, subject[0]);
      }
      cell->PStr(text);
      return 0;
    }
    case kColFolder: {
      char path[256];
      item.GetInFolder(path, 256);
      SetPStr(text, path, int32_t(std::strlen(path)));
      cell->PStr(text);
      return 0;
    }
    case kColDate46: cell->Date(uint32_t(item.GetMLLong(46))); return 0;
    case kColField37: {
      int32_t length;
      const uint8_t* s = item.FieldValue(37, &length, nullptr);
      int16_t v = 0;
      if (s != nullptr && length >= 2) std::memcpy(&v, s, 2);
      cell->Number(Reversed(v));
      return 0;
    }
    case kColCharset: cell->Number(item.origCharset); return 0;
    case kColMessageID: cell->Number(int32_t(item.GetMessageID())); return 0;
    case kColNameAttrs: {
      int16_t v;
      std::memcpy(&v, item.nameAttrs, 2);
      cell->Number(Reversed(v));
      return 0;
    }
    case kColODName: cell->Number(int32_t(ZQGetBE32(item.odNameFld))); return 0;
    case kColIconText: cell->ResStr(130, int16_t(item.icon + 1)); return 0;
    case kColFlagIcon: cell->Number((item.itemFlags & kMLFlagIcon) ? 5 : 0); return 0;
    case kColItemWord: cell->Number(item.columnWord); return 0;
    case kColSubtypeText: cell->ResStr(132, int16_t(item.info.subtype + 1)); return 0;
    case kColField26: item.GetMLStr(26, text); cell->PStr(text); return 0;
    default:
      return FieldCell(item, column, cell);
  }
}

// Accepts text for the name, the subject and fields 1000 to 30000; the other columns are computed
// or fixed and answer with an error. Null text stores an empty string, and text over 255
// characters is cut.
int32_t CMessageListData::SetCellData(int32_t row, int32_t column, tDSData* cell) {
  int16_t field;
  if (column < 0) return kDSErrNoRecord;
  if (column == kColObjName) field = kFldObjName;
  else if (column == kColSubject) field = kFldSubject;
  else if (column >= 1000 && column <= 30000) field = int16_t(column);
  else return -1;
  if (cell->kind != tDSData::kText) return -1;
  tMLItem item;
  int32_t rc = GetMLItem(row, &item);
  if (rc != 0) return rc;
  int32_t n = std::clamp(cell->textLength, 0, 255);
  if (cell->text == nullptr) n = 0;
  // Only the local copy has been touched so far, so a refusal here leaves the stored row
  // unchanged.
  if (!item.SetMLStr(field, cell->text, n)) return -1;
  return SetMLItem(row, item);
}

// Negative puts rowA first. Rows that cannot be read go to the front.
int32_t CMessageListData::CompareCellData(int32_t rowA, int32_t rowB, int32_t column,
                                          tComparePurpose purpose) {
  tMLItem a, b;
  if (GetMLItem(rowA, &a) != 0) return -1;
  if (GetMLItem(rowB, &b) != 0) return 1;
  // These two groupings come before any column, and kLF0010 items come before folders when both
  // are on.
  if (flag10First_) {
    bool fa = a.info.flags & kLF0010, fb = b.info.flags & kLF0010;
    if (fa != fb) return fa ? -1 : 1;
  }
  if (foldersFirst_) {
    bool fa = IsFolder(a.info.type), fb = IsFolder(b.info.type);
    if (fa != fb) return fa ? -1 : 1;
  }
  switch (column) {
    case kColDate:
      if (purpose == kMLSortByDayAndThread) {
        // Both times are moved to the viewer's zone first, since two messages on one day in the
        // list's zone can fall on different days for the viewer.
        return SameDayCompare(ZQConvertTime(a.info.date, listZone_, viewZone_),
                              ZQConvertTime(b.info.date, listZone_, viewZone_));
      }
      // Dates are compared as signed values, so one with the top bit set sorts before 0; the
      // widening keeps the difference from overflowing.
      return Sign(int64_t(int32_t(a.info.date)) - int32_t(b.info.date));
    case kColSize:
      return Sign(ItemSizeToLong(a.info.size) - ItemSizeToLong(b.info.size));
    case kColSubject: {
      uint8_t sa[256], sb[256], ta[256], tb[256];
      a.GetMLStr(kFldSubject, sa);
      b.GetMLStr(kFldSubject, sb);
      TrimSubj(sa, ta);
      TrimSubj(sb, tb);
      // For threading, the stored thread identity comes before the subject: messages of one thread
      // stay together even after their subject was edited.
      if (purpose == kMLSortByDayAndThread || purpose == kMLSortByThread) {
        int32_t la, lb;
        const uint8_t* va = a.FieldValue(kFldThread, &la, nullptr);
        const uint8_t* vb = b.FieldValue(kFldThread, &lb, nullptr);
        int32_t siteA = 0, idA = 0, siteB = 0, idB = 0;
        if (va) MakeLongThread(va, la, &siteA, &idA);
        if (vb) MakeLongThread(vb, lb, &siteB, &idB);
        if (siteA != siteB) return siteA < siteB ? -1 : 1;
        if (idA != idB) return idA < idB ? -1 : 1;
        // Equal identities with a site are the same thread and compare equal. With site 0 the
        // identity proves nothing, so the trimmed subjects decide.
        if (siteA != 0) return 0;
        int c = ZQApproxCompString(ta, tb);
        // Two messages with neither thread nor subject must not compare equal, or unrelated ones
        // would be taken for one thread; the row numbers keep them apart.
        if (c == 0 && ta[0] == 0) return rowA - rowB;
        return c;
      }
      return ZQApproxCompString(ta, tb);
    }
    case kColStatus:
      // The weights lie between 0 and 8055, so the plain difference cannot overflow.
      return CalcStatusWeight(a) - CalcStatusWeight(b);
    case kColType: {
      int32_t c = GetObjTypeWeight(b) - GetObjTypeWeight(a);
      if (c != 0) return c;
      uint8_t na[256], nb[256];
      a.GetMLStr(kFldObjName, na);
      b.GetMLStr(kFldObjName, nb);
      c = ZQApproxCompString(na, nb);
      if (c != 0) return c;
      return rowB - rowA;
    }
    default:
      break;
  }
  int32_t kind = 0;
  // The schema's data kind selects the comparison: 1 compares text, 3 compares by day when sorting
  // by day and thread, and other non-zero kinds compare as numbers. Kind 0 or an unknown column
  // goes to the base class.
  if (column >= 1000 && column <= INT16_MAX && schema_ != nullptr &&
      schema_->GetColumnDataKind(int16_t(column), &kind) && kind != 0) {
    int16_t id = int16_t(column);
    if (kind == 1) {
      uint8_t ta[256], tb[256];
      a.GetMLStr(id, ta);
      b.GetMLStr(id, tb);
      return ZQApproxCompString(ta, tb);
    }
    int32_t va = a.GetMLLong(id), vb = b.GetMLLong(id);
    if (kind == 3 && purpose == kMLSortByDayAndThread) return SameDayCompare(uint32_t(va), uint32_t(vb));
    return Sign(int64_t(va) - vb);
  }
  return CDataSource::CompareCellData(rowA, rowB, column, purpose);
}

// A plain list tracks no meetings; 0 tells the caller that no row changed, and the calendar list
// overrides this.
int32_t CMessageListData::CalcActiveMeetings(uint32_t) { return 0; }

void CMessageListData::SetSortStartTime(uint32_t) {}

// Starts from an empty summary, so earlier totals are discarded; rows that cannot be read are
// passed over.
void CMessageListData::Summary(tMLSummary* summary, bool fieldFlag) {
  *summary = tMLSummary{};
  tMLItem item;
  for (int32_t row = 0; row < rows_; ++row) {
    if (GetMLItem(row, &item) == 0) item.Summarize(summary, true, fieldFlag);
  }
}

// Unread alone is not enough: kLF0010 or kMLNotUnread takes an item out, and only the types listed
// count. Type 17 also needs kLF0200.
int32_t CMessageListData::UnReadMsgCount() {
  int32_t count = 0;
  tMLItem item;
  for (int32_t row = 0; row < rows_; ++row) {
    if (GetMLItem(row, &item) != 0) continue;
    uint16_t f = item.info.flags;
    if (!(f & kLFUnread) || (f & kLF0010) || (item.itemFlags & kMLNotUnread)) continue;
    switch (item.info.type) {
      case 3: case 4: case 5: case 6: case 12: case 22:
        ++count;
        break;
      case 17:
        if (f & kLF0200) ++count;
        break;
      default:
        break;
    }
  }
  return count;
}

// ---- CCalendarMLData ----

CCalendarMLData::CCalendarMLData(int32_t room, CSchema* schema, int32_t listZone,
                                 int32_t viewZone, uint8_t subtype)
    : CMessageListData(room, schema, listZone, viewZone), subtype_(subtype) {}

// Replaces two columns, the computed end and the duration as words, and leaves the rest to the
// plain list.
int32_t CCalendarMLData::GetCellData(int32_t row, int32_t column, tDSData* cell) {
  if (column != kColEnd && column != 1002) return CMessageListData::GetCellData(row, column, cell);
  tMLItem item;
  if (GetMLItem(row, &item) != 0) return kDSErrNoRecord;
  if (column == kColEnd) {
    uint32_t start = uint32_t(item.GetMLLong(1001));
    uint32_t duration = uint32_t(item.GetMLLong(1002));
    int32_t zone = item.GetMLLong(8030);
    // The meeting's own zone is used for the addition, with the list's zone for items that carry
    // none.
    if (zone == 0) zone = listZone_;
    uint32_t end = IncrementRealTime(start, duration, zone, 1);
    // An end that is not after the start, from a zero duration or a wrapped sum, becomes 0. So
    // does a small end with a start of 0, which would be little more than the bare duration shown
    // as a date.
    if (end <= start || (start == 0 && end < 315360000u)) end = 0;
    cell->Date(end);
    return 0;
  }
  char text[51] = {};
  int16_t n = ZQSecondsToTimePeriod(item.GetMLLong(1002), text, 50, kZQPeriodShortWords, 12,
                                    nullptr);
  uint8_t p[52];
  // The returned count is held to the text actually present, at most 50 characters, which fits p
  // with its length byte.
  SetPStr(p, text, std::clamp<int32_t>(n, 0, int32_t(strnlen(text, 50))));
  cell->PStr(p);
  return 0;
}

// Column 8200 has a chain of keys, each consulted when the ones before it tie; other columns use
// the plain order.
int32_t CCalendarMLData::CompareCellData(int32_t rowA, int32_t rowB, int32_t column,
                                         tComparePurpose purpose) {
  if (column != 8200) return CMessageListData::CompareCellData(rowA, rowB, column, purpose);
  tMLItem a, b;
  if (GetMLItem(rowA, &a) != 0) return -1;
  if (GetMLItem(rowB, &b) != 0) return 1;
  // Reads the flag as stored and does not work it out again, so it is as current as the last
  // CalcActiveMeetings.
  bool activeA = a.itemFlags & kMLActive, activeB = b.itemFlags & kMLActive;
  if (activeA != activeB) return activeA ? -1 : 1;
  int32_t e = a.GetMLLong(8200), f = b.GetMLLong(8200);
  // With one value 0, the difference puts the item with a positive value first; with both 0 the
  // rows are equal and no later key is tried.
  if (e == 0 || f == 0) return f - e;
  int32_t ga = a.GetMLLong(8202), gb = b.GetMLLong(8202);
  if (ga != gb) {
    // Exchanges the ranks of 0 and 1 and keeps the others, giving the order 1, 0, 2, 3.
    auto swap01 = [](int32_t v) { return v == 0 ? 1 : v == 1 ? 0 : v; };
    return swap01(ga) - swap01(gb);
  }
  for (int16_t id : {int16_t(8210), int16_t(8211)}) {
    uint8_t ta[256], tb[256];
    a.GetMLStr(id, ta);
    b.GetMLStr(id, tb);
    // The arguments are reversed on purpose of direction: these two fields sort descending.
    int c = ZQApproxCompString(tb, ta);
    if (c != 0) return c;
  }
  if (e != f) return f - e;
  tMeetingInfo ma, mb;
  GetMeetingInfo(a, &ma);
  GetMeetingInfo(b, &mb);
  uint32_t sa = 0, sb = 0;
  // Activity is worked out afresh for sortStart_, which may differ from the time behind the stored
  // flags; of two active meetings the later start goes first.
  bool xa = IsMeetingActiveNow(ma, sortStart_, &sa, listZone_, subtype_);
  bool xb = IsMeetingActiveNow(mb, sortStart_, &sb, listZone_, subtype_);
  if (xa != xb) return xa ? -1 : 1;
  if (xa && xb && sa != sb) return sa > sb ? -1 : 1;
  uint8_t na[256], nb[256];
  a.GetMLStr(kFldObjName, na);
  b.GetMLStr(kFldObjName, nb);
  int c = ZQApproxCompString(na, nb);
  if (c != 0) return c;
  return rowA - rowB;
}

// Returns 1 when at least one row's flag was changed and stored, so a caller can tell whether the
// order may have moved.
int32_t CCalendarMLData::CalcActiveMeetings(uint32_t time) {
  int32_t changed = 0;
  tMLItem item;
  for (int32_t row = 0; row < rows_; ++row) {
    if (GetMLItem(row, &item) != 0) continue;
    tMeetingInfo meeting;
    GetMeetingInfo(item, &meeting);
    uint32_t start;
    bool active = IsMeetingActiveNow(meeting, time, &start, listZone_, subtype_);
    // Only rows whose state differs are written back, which spares rewriting every record on each
    // call.
    if (active != ((item.itemFlags & kMLActive) != 0)) {
      if (active) item.itemFlags |= kMLActive;
      else item.itemFlags &= ~kMLActive;
      if (SetMLItem(row, item) == 0) changed = 1;
    }
  }
  return changed;
}

// The caller owns the returned object. The calendar form is chosen for container types 1 and 2
// with a calendar subtype or subtype 20; the same subtype on another type gets a plain list.
CMessageListData* CreateMLDS(const tMLShortInfo& info, int32_t room, CSchema* schema,
                             int32_t listZone, int32_t viewZone) {
  if ((info.type == 1 || info.type == 2) &&
      (IsCalendarFolder(info.subtype) || info.subtype == 20)) {
    return new
        CCalendarMLData(room, schema, listZone, viewZone, uint8_t(info.subtype));
  }
  return new CMessageListData(room, schema, listZone, viewZone);
}
