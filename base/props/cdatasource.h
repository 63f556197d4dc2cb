// Data sources: the row-and-column tables behind list views. CDataSource is the abstract table
// (rows, columns, titles, cells read and written as tDSData values, a default comparison of two
// rows' cells); CRecordDataStore keeps its rows as fixed-size records in one relocatable handle,
// each behind a used flag and a flags byte, with growth, compaction and a three-key sort.
//
// Slot layout: used flag (1 byte: 1 used, 0 free), flags byte (for the owner), the record
// (record width bytes), padding to the slot size, ((width + 2) | 3) + 1: the smallest multiple
// of four above width + 2.
//
// Threads: one task at a time.
#pragma once

#include <cstdint>

#include "base/mem/croot.h"
#include "base/mem/zqtypes.h"

constexpr int32_t kDSErrNoMemory = 6001;
constexpr int32_t kDSErrNoRecord = 7123;

// A cell value, owned by the caller, who sets the kind it wants before asking for a cell.
struct tDSData {
  enum Kind : int32_t { kUnset = 0, kText = 1, kNumber = 2, kDate = 3, kReal = 4 };
  int32_t kind = kUnset;
  int32_t reserved = 0;
  int32_t textCapacity = 0;  // in: room at text
  int32_t textLength = 0;    // out: bytes of text (not NUL-terminated)
  char* text = nullptr;      // the caller's buffer (kind 1)
  int32_t number = 0;        // kinds 2 and 3 (dates: seconds since 1904)
  double real = 0;           // kind 4

  // Text of a length-prefixed string (min(length, capacity) bytes); the kind becomes 1.
  void PStr(ConstStringPtr s);
  // The setters below give, by the kind asked for: kind 0 takes the setter's own kind (2 for
  // Number and ResStr, 3 for Date, 4 for Double); 2 and 3 a number (a real truncated toward
  // zero); 4 a real; 1 a text.
  void Number(int32_t n);          // text: decimal
  void Date(uint32_t time);        // text: short date, a blank, time without seconds
  void Double(double x);           // text: "%5.3f"
  void ResStr(int16_t list, int16_t item);  // number: list * 65536 + item; text: the item

 private:
  void SetText(const char* bytes, int32_t length);
};

// Passed through to derived comparisons; the default comparison ignores it.
using tComparePurpose = int32_t;

class CDataSource : public CRoot {
 public:
  virtual int32_t GetRows() = 0;
  virtual int32_t GetCols() = 0;
  // The base leaves title alone.
  virtual void GetColTitle(int32_t column, StringPtr title, int32_t maxLength);
  virtual int32_t GetCellData(int32_t row, int32_t column, tDSData* data) = 0;
  // -1: not supported.
  virtual int32_t SetCellData(int32_t row, int32_t column, tDSData* data);
  // -1, 0 or 1. Both cells are read as kind 0: a cell that cannot be read sorts after one that
  // can; texts compare ignoring case with empty texts after others; other cells compare their
  // 32-bit values.
  virtual int32_t CompareCellData(int32_t rowA, int32_t rowB, int32_t column,
                                  tComparePurpose purpose);
  virtual int32_t InsertRows(int32_t row, int32_t count);
  virtual int32_t DeleteRow(int32_t row, int32_t count);
};

class CRecordDataStore : public CDataSource {
 public:
  CRecordDataStore(int32_t columns, int32_t recordWidth);
  ~CRecordDataStore() override;

  int32_t GetRows() override { return rows_; }
  int32_t GetCols() override { return columns_; }
  int32_t SlotSize() const { return slotSize_; }

  // The used flag; 0 for rows out of range.
  int RecordExists(int32_t row);
  // The flags byte; out of range: 0 and nothing changes. SetFlags answers the old byte.
  uint8_t GetFlags(int32_t row);
  uint8_t SetFlags(int32_t row, uint8_t flags);
  void SetAllFlags(uint8_t flags);
  void DeleteRecord(int32_t row);
  // 1 when the row is used and its first min(width, 500) bytes equal data.
  int IsEqualRecord(int32_t row, const void* data);
  // Copies the record (width bytes): 0 for a used row; 7123 for a free row (the bytes are still
  // copied) or a row out of range (nothing copied).
  int32_t GetRecord(int32_t row, void* destination);
  // 0, or 6001 when the row cannot be allocated.
  int32_t SetRecord(int32_t row, const void* source);
  // The row's record, marked used, the slots widened for width and grown to hold the row (new
  // slots zero-filled); null for a negative row or no memory. The store stays locked: the
  // pointer is valid until UnLock, DeleteAll, CompactRecords, a widening or another growth.
  void* AllocateRecord(int32_t row, int32_t width);
  // A used row's record (the store stays locked); null for a free row or one out of range.
  void* GetRecordPtr(int32_t row);
  void DeleteAll();
  // Moves the used records to the front, in order (flags bytes stay with the positions).
  void CompactRecords();
  // The first free row, or the number of rows when none is free.
  int32_t FindEmptyRecord();
  // Sorts every slot by columns 1, 2 and 3 (CompareCellData of the rows, purpose 0); 6001 when
  // row 0 is not a used record.
  int32_t Sort(int32_t column1, int32_t column2, int32_t column3);
  void Lock();
  void UnLock();

 protected:
  uint8_t* Slot(int32_t row);  // REQUIRES: locked, row in range

  int32_t width_;
  int32_t rows_ = 0;
  int32_t columns_;
  int32_t slotSize_;
  ZQHandle handle_ = 0;
  bool locked_ = false;
  uint8_t* lockedData_ = nullptr;

 private:
  bool Widen(int32_t width);
  bool Grow(int32_t rows);
};
