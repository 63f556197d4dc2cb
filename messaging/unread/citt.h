// A user's unread marks: per conference a high-water mark and an exception bitmap in the unread
// table of his shared profile (the table's layout: store/profile/userprof.h). Items whose UID is
// above the mark are unread; items at or below it are read unless the bit of their message ID
// (0-4095) is set.
//
// Every operation copies the table out of its handle, checks every record's length and words
// against the table's size (a damaged record ends the walk), and writes the table back only when
// it changed.
//
// Threads: the task thread; nothing here yields.
#pragma once

#include <cstdint>

struct tUPShared;

// An item's identity: its post-office-wide UID and its message ID in its container.
struct tUID {
  uint32_t uid = 0;
  int16_t msgID = 0;
};

constexpr int32_t kCITTRecordSize = 88;  // a new record: 4 bitmap words
constexpr int32_t kCITTNewWords = 4;
constexpr uint32_t kHighestSysID = 0xFFFFFFFF;  // a limit or a mark: the SysID table's highest
constexpr int kCITTNoRoom = 1025;
constexpr int kCITTNoRecord = 1081;

// 1 when the message ID is one the bitmap holds (0-4095).
bool ValidMsgID(int32_t id);
// Whether the item is unread (any 0), or anything up to the limit is (any 1; limit 0xFFFFFFFF is
// the conference's highest UID in the SysID table). 1 unread, 0 read.
int ConfUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item, int32_t any,
               uint32_t limit);
// Marks one item read; *wasUnread tells whether it was. 0 or 1025 (no room for a record).
int ConfClrUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item,
                  int32_t* wasUnread);
// Marks one item unread. 0 or 1081 (the conference has no record).
int ConfSetUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item);
// Clears the item's bit (the item was deleted). 0.
int ConfDelUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item);
// Clears the whole bitmap and sets the mark (0xFFFFFFFF: the conference's highest UID, 0 when it
// has none). 0 or 1002.
int ConfClrAll(tUPShared* profile, int16_t volume, int32_t dirID, uint32_t mark);
// Drops the bits of message IDs the container no longer uses (its 128-word bitmap).
void UpdateURMap(tUPShared* profile, const uint8_t inUse[512], int16_t volume, int32_t dirID);
// The seam's AuditCITT. Checks and repairs the whole table: records of conferences without a SysID entry whose folder
// is gone, or whose entry is 0, are dropped; a mark at or above the next UID is brought back.
void AuditCITTTable(tUPShared* profile, const uint8_t* userName, int32_t* changed);
// "CITT has %ld entries, size=%ld bytes" and a line per record on the console.
void DumpCITT(tUPShared* profile);
