/*
 * Fills caller-owned cell values, compares two rows through them, and keeps rows as records in one
 * handle-backed block. A setter converts its argument to the kind already set in the value, so a
 * table can hand over its native type while the caller chooses the form. In the record store, row
 * access locks the block on demand and leaves it locked, while changes to the block's size unlock
 * it first. Sort joins the two halves: it orders rows by CompareCellData, which reads them back
 * through the virtual GetCellData.
 */
#include "base/props/cdatasource.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "base/time/zqdatetext.h"
#include "base/mem/zqmem.h"
#include "base/text/zqnumtext.h"
#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

namespace {

// Width 1 takes 4 bytes, widths 2 to 5 take 8, and width 6 takes 12, because 8 | 3 is 11. A total
// that is already a multiple of four still moves up to the next one.
int32_t SlotSizeFor(int32_t width) { return ((width + 2) | 3) + 1; }

}  // namespace

// ---- tDSData ----

void tDSData::SetText(const char* bytes, int32_t length) {
  // Longer text is cut without an error: with capacity 4 and length 9, four bytes are copied and
  // textLength becomes 4. A negative capacity counts as no room.
  const int32_t n = std::min(length, textCapacity < 0 ? 0 : textCapacity);
  if (n > 0 && text != nullptr) std::memcpy(text, bytes, size_t(n));
  textLength = text != nullptr ? n : 0;
}

void tDSData::PStr(ConstStringPtr s) {
  SetText(reinterpret_cast<const char*>(s + 1), s[0]);
  kind = kText;
}

// An unset value takes on kNumber here and keeps it, so a tDSData used again converts into its
// first kind unless the caller resets kind.
void tDSData::Number(int32_t n) {
  switch (kind) {
    case kUnset:
      kind = kNumber;
      number = n;
      break;
    case kText: {
      Str255 s;
      ZQNumToString(n, s);
      SetText(reinterpret_cast<const char*>(s + 1), s[0]);
      break;
    }
    case kReal:
      real = n;
      break;
    default:
      number = n;
      break;
  }
}

void tDSData::Date(uint32_t time) {
  switch (kind) {
    case kUnset:
      kind = kDate;
      number = int32_t(time);
      break;
    case kText: {
      char date[256], clock[256];
      ZQDateString(time, kZQShortDate, date);
      ZQTimeString(time, 0, clock);
      const std::string both = std::string(date) + " " + clock;
      SetText(both.data(), int32_t(both.size()));
      break;
    }
    case kReal:
      real = time;
      break;
    default:
      number = int32_t(time);
      break;
  }
}

void tDSData::Double(double x) {
  switch (kind) {
    case kUnset:
      kind = kReal;
      real = x;
      break;
    case kText: {
      char s[512];
      const int n = ZQsnprintf(s, int32_t(sizeof s), "%5.3f", x);
      // The clamp keeps the length inside s: a negative result gives an empty text, and one of 512
      // or more is cut to 511, which leaves out the terminator.
      SetText(s, n < 0 ? 0 : std::min(n, int(sizeof s) - 1));
      break;
    }
    case kReal:
      real = x;
      break;
    default:
      number = int32_t(x);
      break;
  }
}

void tDSData::ResStr(int16_t list, int16_t item) {
  // List 2, item 3 gives 131075. Only the text case looks the string up.
  const int32_t value = int32_t(list) * 65536 + item;
  switch (kind) {
    case kUnset:
      kind = kNumber;
      number = value;
      break;
    case kText: {
      Str255 s;
      ZQGetIndString(s, list, item);
      SetText(reinterpret_cast<const char*>(s + 1), s[0]);
      break;
    }
    case kReal:
      real = value;
      break;
    default:
      number = value;
      break;
  }
}

// ---- CDataSource ----

void CDataSource::GetColTitle(int32_t, StringPtr, int32_t) {}

int32_t CDataSource::SetCellData(int32_t, int32_t, tDSData*) { return -1; }

int32_t CDataSource::InsertRows(int32_t, int32_t) { return -1; }

int32_t CDataSource::DeleteRow(int32_t, int32_t) { return -1; }

int32_t CDataSource::CompareCellData(int32_t rowA, int32_t rowB, int32_t column,
                                     tComparePurpose) {
  char textA[256], textB[256];
  tDSData a, b;
  a.text = textA;
  a.textCapacity = 256;
  b.text = textB;
  b.textCapacity = 256;
  const bool readA = GetCellData(rowA, column, &a) == 0;
  const bool readB = GetCellData(rowB, column, &b) == 0;
  if (!readA) return readB ? 1 : 0;
  if (!readB) return -1;
  if (a.kind == tDSData::kText) {
    // The buffers hold 256 bytes, but a length-prefixed string counts in one byte, so at most the
    // first 255 are compared.
    const int32_t lengthA = std::min(a.textLength, 255);
    const int32_t lengthB = b.kind == tDSData::kText ? std::min(b.textLength, 255) : 0;
    if (lengthA <= 0) return lengthB > 0 ? 1 : 0;
    if (lengthB <= 0) return -1;
    Str255 pa, pb;
    DatatoPstrncpy(pa, textA, lengthA, 255);
    DatatoPstrncpy(pb, textB, lengthB, 255);
    return ZQApproxCompString(pa, pb);
  }
  if (a.number < b.number) return -1;
  return a.number > b.number ? 1 : 0;
}

// ---- CRecordDataStore ----

CRecordDataStore::CRecordDataStore(int32_t columns, int32_t recordWidth)
    : width_(recordWidth < 0 ? 0 : recordWidth),
      columns_(columns),
      slotSize_(SlotSizeFor(recordWidth < 0 ? 0 : recordWidth)) {}

CRecordDataStore::~CRecordDataStore() { DeleteAll(); }

void CRecordDataStore::Lock() {
  // Locks do not nest: a second Lock does nothing, and one UnLock releases the block however often
  // Lock was called. Without a handle the store stays unlocked, which is why callers test locked_
  // afterwards.
  if (locked_ || handle_ == 0) return;
  lockedData_ = static_cast<uint8_t*>(ZQLock(handle_, nullptr));
  locked_ = lockedData_ != nullptr;
}

void CRecordDataStore::UnLock() {
  if (!locked_) return;
  ZQUnLock(handle_, 0);
  locked_ = false;
  lockedData_ = nullptr;
}

uint8_t* CRecordDataStore::Slot(int32_t row) {
  return lockedData_ + size_t(row) * size_t(slotSize_);
}

bool CRecordDataStore::Widen(int32_t width) {
  const int32_t size = SlotSizeFor(width);
  if (size <= slotSize_) return true;
  if (handle_ != 0) {
    UnLock();
    if (ZQSetHandleSize(handle_, uint32_t(size) * uint32_t(rows_ + 1)) != 0) return false;
    Lock();
    if (!locked_) return false;
    // From the last slot down, so that no slot is overwritten before it moved.
    for (int32_t row = rows_ - 1; row >= 0; --row) {
      uint8_t* from = lockedData_ + size_t(row) * size_t(slotSize_);
      // Going from 8 to 12 bytes, row 1 moves from offset 8 to 12 and row 2 from 16 to 24. A
      // slot's old and new places can overlap, hence memmove.
      uint8_t* to = lockedData_ + size_t(row) * size_t(size);
      std::memmove(to, from, size_t(slotSize_));
      std::memset(to + slotSize_, 0, size_t(size - slotSize_));
    }
  }
  slotSize_ = size;
  width_ = width;
  return true;
}

bool CRecordDataStore::Grow(int32_t rows) {
  if (rows <= rows_) return true;
  // Worked out in 64 bits, because the handle calls take a uint32_t and a wrapped product would
  // give a block too small for the rows.
  const uint64_t bytes = uint64_t(rows) * uint64_t(slotSize_);
  if (bytes > UINT32_MAX) return false;
  if (handle_ == 0) {
    handle_ = ZQNewHandleClr(uint32_t(bytes));
    if (handle_ == 0) return false;
  } else {
    UnLock();
    if (ZQSetHandleSize(handle_, uint32_t(bytes)) != 0) return false;
    Lock();
    if (!locked_) return false;
    // Added slots must start with a used flag of 0, or RecordExists would report rows that were
    // never written.
    std::memset(Slot(rows_), 0, size_t(rows - rows_) * size_t(slotSize_));
  }
  rows_ = rows;
  return true;
}

void* CRecordDataStore::AllocateRecord(int32_t row, int32_t width) {
  // The row count needed is row + 1, so INT32_MAX is refused before the sum can overflow.
  if (row < 0 || row == INT32_MAX) return nullptr;
  // Widening comes before growth so that Grow works with the final slot size, and the slot pointer
  // is taken after both because either may move the block.
  if (!Widen(width)) return nullptr;
  if (!Grow(row + 1)) return nullptr;
  Lock();
  if (!locked_) return nullptr;
  uint8_t* slot = Slot(row);
  // A slot reused after DeleteRecord still has its old record bytes and flags byte; only slots
  // added by Grow start at zero.
  slot[0] = 1;
  return slot + 2;
}

void* CRecordDataStore::GetRecordPtr(int32_t row) {
  if (row < 0 || row >= rows_) return nullptr;
  Lock();
  if (!locked_ || Slot(row)[0] == 0) return nullptr;
  return Slot(row) + 2;
}

int CRecordDataStore::RecordExists(int32_t row) {
  if (row < 0 || row >= rows_) return 0;
  Lock();
  return locked_ ? Slot(row)[0] : 0;
}

uint8_t CRecordDataStore::GetFlags(int32_t row) {
  if (row < 0 || row >= rows_) return 0;
  Lock();
  return locked_ ? Slot(row)[1] : 0;
}

uint8_t CRecordDataStore::SetFlags(int32_t row, uint8_t flags) {
  if (row < 0 || row >= rows_) return 0;
  Lock();
  if (!locked_) return 0;
  const uint8_t old = Slot(row)[1];
  Slot(row)[1] = flags;
  return old;
}

void CRecordDataStore::SetAllFlags(uint8_t flags) {
  for (int32_t row = 0; row < rows_; ++row) SetFlags(row, flags);
}

void CRecordDataStore::DeleteRecord(int32_t row) {
  if (row < 0 || row >= rows_) return;
  Lock();
  // Row numbers and the row count stay as they are, and FindEmptyRecord can offer the row again.
  if (locked_) Slot(row)[0] = 0;
}

int CRecordDataStore::IsEqualRecord(int32_t row, const void* data) {
  if (!RecordExists(row)) return 0;
  // RecordExists has left the store locked, so Slot can be used directly.
  return std::memcmp(Slot(row) + 2, data, size_t(std::min(width_, 500))) == 0 ? 1 : 0;
}

int32_t CRecordDataStore::GetRecord(int32_t row, void* destination) {
  if (row < 0 || row >= rows_) return kDSErrNoRecord;
  Lock();
  if (!locked_) return kDSErrNoRecord;
  std::memcpy(destination, Slot(row) + 2, size_t(width_));
  return Slot(row)[0] != 0 ? 0 : kDSErrNoRecord;
}

int32_t CRecordDataStore::SetRecord(int32_t row, const void* source) {
  void* record = AllocateRecord(row, width_);
  if (record == nullptr) return kDSErrNoMemory;
  std::memcpy(record, source, size_t(width_));
  return 0;
}

void CRecordDataStore::DeleteAll() {
  UnLock();
  if (handle_ != 0) ZQDispose(&handle_);
  rows_ = 0;
}

void CRecordDataStore::CompactRecords() {
  if (handle_ == 0) return;
  Lock();
  if (!locked_) return;
  int32_t front = 0;
  for (int32_t row = 0; row < rows_; ++row) {
    if (Slot(row)[0] == 0) continue;
    // With used flags 1, 0, 1, the record of row 2 goes to slot 1 and rows_ becomes 2. As front
    // never passes row, no used record is overwritten before it has moved.
    if (row != front) std::memmove(Slot(front) + 2, Slot(row) + 2, size_t(width_));
    Slot(front)[0] = 1;
    ++front;
  }
  rows_ = front;
  UnLock();
  (void)ZQSetHandleSize(handle_, uint32_t(front) * uint32_t(slotSize_));
}

int32_t CRecordDataStore::FindEmptyRecord() {
  for (int32_t row = 0; row < rows_; ++row) {
    if (!RecordExists(row)) return row;
  }
  return rows_;
}

int32_t CRecordDataStore::Sort(int32_t column1, int32_t column2, int32_t column3) {
  if (!RecordExists(0)) return kDSErrNoMemory;
  // The comparison reads rows by their position, so the order is worked out on row numbers
  // first and the slots are moved once at the end.
  std::vector<int32_t> order(static_cast<size_t>(rows_));
  std::iota(order.begin(), order.end(), 0);
  const int32_t columns[3] = {column1, column2, column3};
  // A later column counts only when the earlier ones tie, and rows equal in all three keep their
  // present order.
  std::stable_sort(order.begin(), order.end(), [this, &columns](int32_t a, int32_t b) {
    for (const int32_t column : columns) {
      const int32_t c = CompareCellData(a, b, column, 0);
      if (c != 0) return c < 0;
    }
    return false;
  });
  // Locked again because the comparisons ran a derived GetCellData, which may have called UnLock.
  Lock();
  if (!locked_) return kDSErrNoMemory;
  std::vector<uint8_t> moved(size_t(rows_) * size_t(slotSize_));
  for (size_t i = 0; i < order.size(); ++i) {
    // The old row order[i] belongs at position i. Whole slots are copied, so the used flag and
    // flags byte travel with the record, and the separate buffer keeps the sources intact until
    // all are placed.
    std::memcpy(moved.data() + i * size_t(slotSize_), Slot(order[i]), size_t(slotSize_));
  }
  if (!moved.empty()) std::memcpy(lockedData_, moved.data(), moved.size());
  return 0;
}
