// The message-list data source: the table behind a client's list view of a container, a name
// list or a user list. One row per tMLItem, stored in fixed-width records (the per-row form-data
// room plus the item header), with the cell of every column (the standard columns and the
// form-field columns of the column schema), the sort comparison of two rows by a column (thread
// order, status and object-type weights), the unread count and a list summary.
// CCalendarMLData is the same table for calendars and voice-greeting folders, with the end time
// and duration columns, the active-meeting marks and the meeting order.
//
// Rows are copied in and out: a row's bytes are not aligned for use in place.
//
// Threads: one task at a time.
#pragma once

#include <cstdint>

#include "base/props/cdatasource.h"
#include "client/list/mlitem.h"
#include "seams/messaging/calendarseam.h"

class CSchema;

// Comparison purposes.
constexpr int32_t kMLSortByDayAndThread = 1;
constexpr int32_t kMLSortByThread = 2;

class CMessageListData : public CRecordDataStore {
 public:
  // room: the per-row form-data room; schema: not owned; zones: time-zone codes of the stored
  // dates and of the dates shown.
  CMessageListData(int32_t room, CSchema* schema, int32_t listZone, int32_t viewZone);
  ~CMessageListData() override;

  void GetColTitle(int32_t column, StringPtr title, int32_t maxLength) override;
  int32_t GetCellData(int32_t row, int32_t column, tDSData* cell) override;
  int32_t SetCellData(int32_t row, int32_t column, tDSData* cell) override;
  int32_t CompareCellData(int32_t rowA, int32_t rowB, int32_t column,
                          tComparePurpose purpose) override;
  // Calendar lists only: marks the meetings active at time; 1 when a mark changed.
  virtual int32_t CalcActiveMeetings(uint32_t time);
  virtual void SetSortStartTime(uint32_t time);

  // Makes the row hold the item: 0, or 1002 when the row cannot be made.
  int32_t SetMLItem(int32_t row, const tMLItem& item);
  // Copies the row: 0, or 7123 for a row out of range or free.
  int32_t GetMLItem(int32_t row, tMLItem* item);
  bool IsEqualMLItem(int32_t row, const tMLItem& item);
  int32_t GetNFatFormsBytes() const { return width_ - kMLItemHeaderSize; }
  // A number cell: 1 and *number when GetCellData answered 0.
  int GetLongItem(int32_t row, int32_t column, int32_t* number);
  void Summary(tMLSummary* summary, bool fieldFlag);
  int32_t UnReadMsgCount();

  void SetFlag10First(bool on) { flag10First_ = on; }
  void SetFoldersFirst(bool on) { foldersFirst_ = on; }
  CSchema* Schema() const { return schema_; }
  int32_t ListZone() const { return listZone_; }
  int32_t ViewZone() const { return viewZone_; }

 protected:
  int32_t FieldCell(const tMLItem& item, int32_t column, tDSData* cell);

  int32_t listZone_;
  int32_t viewZone_;
  CSchema* schema_;
  bool flag10First_ = false;
  bool foldersFirst_ = false;
};

class CCalendarMLData : public CMessageListData {
 public:
  CCalendarMLData(int32_t room, CSchema* schema, int32_t listZone, int32_t viewZone,
                  uint8_t subtype);

  int32_t GetCellData(int32_t row, int32_t column, tDSData* cell) override;
  int32_t CompareCellData(int32_t rowA, int32_t rowB, int32_t column,
                          tComparePurpose purpose) override;
  int32_t CalcActiveMeetings(uint32_t time) override;
  void SetSortStartTime(uint32_t time) override { sortStart_ = time; }

 private:
  uint32_t sortStart_ = 0;
  uint8_t subtype_;
};

// A calendar list for containers (types 1 and 2) of a calendar subtype or 20, else a plain one;
// owned by the caller; null without memory.
CMessageListData* CreateMLDS(const tMLShortInfo& info, int32_t room, CSchema* schema,
                             int32_t listZone, int32_t viewZone);

// The reply and forward prefixes (string list 142), loaded once per process.
struct tReplyPrefixes {
  uint8_t reply[10];
  uint8_t forward[10];
  uint8_t colon[10];
  uint8_t to[10];
};
const tReplyPrefixes& LoadReplyPrefixStrings();

// The subject without one reply or forward prefix (both length-prefixed, out 256 bytes).
void TrimSubj(ConstStringPtr subject, StringPtr out);
// Site id and thread id of a thread value (two big-endian 32-bit numbers).
void MakeLongThread(const uint8_t* value, int32_t length, int32_t* site, int32_t* thread);
int32_t CalcStatusWeight(const tMLItem& item);
int32_t GetObjTypeWeight(const tMLItem& item);
// Fills the meeting from a calendar item; answers its start.
uint32_t GetMeetingInfo(const tMLItem& item, tMeetingInfo* meeting);
