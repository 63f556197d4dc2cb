#include "messaging/unread/citt.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "messaging/unread/sysidtab.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "store/profile/userprof.h"
#include "store/record/newids.h"
#include "store/treedel/treedel.h"

namespace {

constexpr int32_t kMaxMsgID = 4095;
constexpr size_t kHeader = size_t(kUnreadHeaderSize);
constexpr size_t kBitmapAt = size_t(kCITTBitmapOffset);

// The table's bytes, copied out of the profile's handle.
struct Table {
  tUPShared* profile = nullptr;
  std::vector<uint8_t> bytes;
  bool changed = false;

  explicit Table(tUPShared* owner) : profile(owner) {
    if (profile == nullptr || profile->table == 0) return;
    const uint32_t size = ZQGetHandleSize(profile->table);
    const uint8_t* p = static_cast<const uint8_t*>(ZQLock(profile->table, nullptr));
    if (p != nullptr && size >= kHeader) bytes.assign(p, p + size);
    ZQUnLock(profile->table, 0);
  }
  bool ok() const { return bytes.size() >= kHeader; }
  // Writes the bytes back into the handle when they changed; false without memory.
  bool Save() {
    if (!changed || profile == nullptr || profile->table == 0) return true;
    if (ZQSetHandleSize(profile->table, uint32_t(bytes.size())) != 0) return false;
    uint8_t* p = static_cast<uint8_t*>(ZQLock(profile->table, nullptr));
    if (p == nullptr) return false;
    std::memcpy(p, bytes.data(), bytes.size());
    ZQUnLock(profile->table, 0);
    changed = false;
    return true;
  }
  // The length of the well-formed record at `at`, 0 when it is damaged or the table ends.
  uint32_t Length(size_t at) const {
    if (at + kBitmapAt > bytes.size()) return 0;
    const uint32_t length = ZQGetLE32(&bytes[at]);
    const uint32_t words = ZQGetLE32(&bytes[at + 22]);
    if (ZQGetLE32(&bytes[at + 4]) != kCITTTag || length < kBitmapAt || length % 4 != 0) return 0;
    if (length > bytes.size() - at || words > (length - kBitmapAt) / 4) return 0;
    return length;
  }
  size_t End() const {
    const uint32_t recordBytes = ZQGetLE32(&bytes[0]);
    return recordBytes <= bytes.size() - kHeader ? kHeader + recordBytes : bytes.size();
  }
  // The record of the conference: its offset, or 0 when there is none.
  size_t Find(int16_t volume, int32_t dirID) {
    const int32_t last = int32_t(ZQGetLE32(&bytes[8]));
    if (last >= 0 && size_t(last) + kHeader < End() && Length(size_t(last) + kHeader) != 0 &&
        Names(size_t(last) + kHeader, volume, dirID)) {
      return size_t(last) + kHeader;
    }
    for (size_t at = kHeader; at < End();) {
      const uint32_t length = Length(at);
      if (length == 0) break;
      if (Names(at, volume, dirID)) {
        ZQPutLE32(&bytes[8], uint32_t(at - kHeader));
        changed = true;
        return at;
      }
      at += length;
    }
    return 0;
  }
  bool Names(size_t at, int16_t volume, int32_t dirID) const {
    return int16_t(ZQGetLE16(&bytes[at + 8])) == volume &&
           int32_t(ZQGetLE32(&bytes[at + 10])) == dirID;
  }
  // A new record (mark 0, four empty words) behind the last well-formed record; a damaged record
  // and what follows it go (no walk could reach them, nor the new record behind them). 0 without
  // memory.
  size_t Create(int16_t volume, int32_t dirID) {
    size_t at = kHeader;
    uint32_t count = 0;
    for (uint32_t length = 0; at < End() && (length = Length(at)) != 0; at += length) ++count;
    try {
      bytes.resize(at);  // anything behind the counted records goes
      bytes.resize(at + kCITTRecordSize, 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    uint8_t* r = &bytes[at];
    ZQPutLE32(r, kCITTRecordSize);
    ZQPutLE32(r + 4, kCITTTag);
    ZQPutLE16(r + 8, uint16_t(volume));
    ZQPutLE32(r + 10, uint32_t(dirID));
    ZQPutLE32(r + 22, kCITTNewWords);
    ZQPutLE32(&bytes[0], uint32_t(at + kCITTRecordSize - kHeader));
    ZQPutLE32(&bytes[4], count + 1);
    ZQPutLE32(&bytes[8], uint32_t(at - kHeader));
    changed = true;
    return at;
  }
  uint32_t Mark(size_t at) const { return ZQGetLE32(&bytes[at + 14]); }
  void SetMark(size_t at, uint32_t mark) {
    ZQPutLE32(&bytes[at + 14], mark);
    changed = true;
  }
  uint32_t Words(size_t at) const { return ZQGetLE32(&bytes[at + 22]); }
  bool Bit(size_t at, int32_t id) const {
    if (!ValidMsgID(id) || uint32_t(id / 32) >= Words(at)) return false;
    return (ZQGetLE32(&bytes[at + kBitmapAt + size_t(id / 32) * 4]) >> (id % 32)) & 1;
  }
  void ClearBit(size_t at, int32_t id) {
    if (!ValidMsgID(id) || uint32_t(id / 32) >= Words(at)) return;
    uint8_t* word = &bytes[at + kBitmapAt + size_t(id / 32) * 4];
    ZQPutLE32(word, ZQGetLE32(word) & ~(1u << (id % 32)));
    changed = true;
  }
  // Sets the bit, growing the record to (id / 32) + 5 words when it is too short. False without
  // memory.
  bool SetBit(size_t at, int32_t id) {
    if (!ValidMsgID(id)) return true;
    const uint32_t word = uint32_t(id / 32);
    if (word >= Words(at)) {
      const uint32_t words = word + 5;
      const uint32_t grow = (words - Words(at)) * 4;
      const uint32_t length = ZQGetLE32(&bytes[at]);
      const size_t end = at + length;
      try {
        bytes.insert(bytes.begin() + std::ptrdiff_t(end), grow, 0);
      } catch (const std::bad_alloc&) {
        return false;
      }
      ZQPutLE32(&bytes[at], length + grow);
      ZQPutLE32(&bytes[at + 22], words);
      ZQPutLE32(&bytes[0], ZQGetLE32(&bytes[0]) + grow);
      const int32_t last = int32_t(ZQGetLE32(&bytes[8]));
      if (last >= 0 && size_t(last) + kHeader > at) ZQPutLE32(&bytes[8], uint32_t(-1));
    }
    uint8_t* p = &bytes[at + kBitmapAt + size_t(word) * 4];
    ZQPutLE32(p, ZQGetLE32(p) | (1u << (id % 32)));
    changed = true;
    return true;
  }
  bool AnyBit(size_t at) const {
    for (uint32_t w = 0; w < Words(at); ++w) {
      if (ZQGetLE32(&bytes[at + kBitmapAt + size_t(w) * 4]) != 0) return true;
    }
    return false;
  }
};

uint32_t Highest(int16_t volume, int32_t dirID) {
  const int32_t valid = GetValidSysID(volume, dirID);
  return valid == -1 ? 0 : uint32_t(valid);
}

}  // namespace

bool ValidMsgID(int32_t id) { return id >= 0 && id <= kMaxMsgID; }

int ConfUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item, int32_t any,
               uint32_t limit) {
  Table table(profile);
  size_t at = table.ok() ? table.Find(volume, dirID) : 0;
  int unread = 0;
  if (any) {
    const uint32_t highest = limit == kHighestSysID ? Highest(volume, dirID) : limit;
    if (at == 0) unread = highest != 0 ? 1 : 0;
    else unread = table.Mark(at) < highest || table.AnyBit(at) ? 1 : 0;
  } else {
    if (at == 0 && table.ok()) at = table.Create(volume, dirID);
    if (at == 0) return 1;  // no room for a record: unread
    if (item.uid > table.Mark(at)) {
      (void)table.SetBit(at, item.msgID);
      unread = 1;
    } else {
      unread = table.Bit(at, item.msgID) ? 1 : 0;
    }
  }
  (void)table.Save();
  return unread;
}

int ConfClrUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item,
                  int32_t* wasUnread) {
  if (wasUnread != nullptr) *wasUnread = 0;
  if (profile == nullptr || profile->table == 0) return 0;  // no marks are kept for it
  Table table(profile);
  if (!table.ok()) return kCITTNoRoom;
  size_t at = table.Find(volume, dirID);
  if (at == 0) at = table.Create(volume, dirID);
  if (at == 0) return kCITTNoRoom;
  if (item.uid > table.Mark(at)) {
    if (wasUnread != nullptr) *wasUnread = 1;
    if (item.uid >= NextUID) {
      Report("Message has a bad ID");
      return table.Save() ? 0 : kCITTNoRoom;
    }
    table.SetMark(at, item.uid);
  } else if (wasUnread != nullptr) {
    *wasUnread = table.Bit(at, item.msgID) ? 1 : 0;
  }
  table.ClearBit(at, item.msgID);
  return table.Save() ? 0 : kCITTNoRoom;
}

int ConfSetUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item) {
  Table table(profile);
  if (!table.ok()) return kCITTNoRecord;
  const size_t at = table.Find(volume, dirID);
  if (at == 0) return kCITTNoRecord;
  if (!table.SetBit(at, item.msgID)) return 1002;
  return table.Save() ? 0 : 1002;
}

int ConfDelUnRead(tUPShared* profile, int16_t volume, int32_t dirID, tUID item) {
  Table table(profile);
  if (!table.ok()) return 0;
  const size_t at = table.Find(volume, dirID);
  if (at != 0) table.ClearBit(at, item.msgID);
  (void)table.Save();
  return 0;
}

int ConfClrAll(tUPShared* profile, int16_t volume, int32_t dirID, uint32_t mark) {
  Table table(profile);
  if (!table.ok()) return 1002;
  size_t at = table.Find(volume, dirID);
  if (at == 0) at = table.Create(volume, dirID);
  if (at == 0) return 1002;
  for (uint32_t w = 0; w < table.Words(at); ++w) {
    ZQPutLE32(&table.bytes[at + kBitmapAt + size_t(w) * 4], 0);
  }
  table.SetMark(at, mark == kHighestSysID ? Highest(volume, dirID) : mark);
  return table.Save() ? 0 : 1002;
}

void UpdateURMap(tUPShared* profile, const uint8_t inUse[512], int16_t volume, int32_t dirID) {
  Table table(profile);
  if (!table.ok()) return;
  const size_t at = table.Find(volume, dirID);
  if (at == 0) return;
  for (uint32_t w = 0; w < table.Words(at) && w < 128; ++w) {
    uint8_t* word = &table.bytes[at + kBitmapAt + size_t(w) * 4];
    ZQPutLE32(word, ZQGetLE32(word) & ZQGetLE32(inUse + w * 4));
  }
  table.changed = true;
  (void)table.Save();
}

void AuditCITTTable(tUPShared* profile, const uint8_t* userName, int32_t* changed) {
  if (changed != nullptr) *changed = 0;
  Table table(profile);
  if (!table.ok()) return;
  std::vector<uint8_t> kept(table.bytes.begin(), table.bytes.begin() + std::ptrdiff_t(kHeader));
  uint32_t count = 0;
  bool dropped = false;
  for (size_t at = kHeader; at < table.End();) {
    const uint32_t length = table.Length(at);
    if (length == 0) {
      dropped = true;  // a damaged record and what follows it
      break;
    }
    const int16_t volume = int16_t(ZQGetLE16(&table.bytes[at + 8]));
    const int32_t dirID = int32_t(ZQGetLE32(&table.bytes[at + 10]));
    const int32_t entry = GetValidSysID(volume, dirID);
    const int exists = gSysIDFolderExists != nullptr ? gSysIDFolderExists(volume, dirID)
                                                     : FIDExists(volume, dirID);
    if ((entry == -1 && !exists) || entry == 0) {
      dropped = true;
    } else {
      const size_t to = kept.size();
      kept.insert(kept.end(), table.bytes.begin() + std::ptrdiff_t(at),
                  table.bytes.begin() + std::ptrdiff_t(at + length));
      if (NextUID != 0 && ZQGetLE32(&kept[to + 14]) >= NextUID) {
        ZQPutLE32(&kept[to + 14], NextUID - 1);
        Report("User: %#s. Conference unread flags needed minor repair",
               userName != nullptr ? userName : reinterpret_cast<const uint8_t*>("\0"));
        dropped = true;
      }
      ++count;
    }
    at += length;
  }
  if (!dropped && kept.size() == table.bytes.size()) return;
  ZQPutLE32(&kept[0], uint32_t(kept.size() - kHeader));
  ZQPutLE32(&kept[4], count);
  ZQPutLE32(&kept[8], uint32_t(-1));
  table.bytes.swap(kept);
  table.changed = true;
  (void)table.Save();
  if (changed != nullptr) *changed = 1;
}

void DumpCITT(tUPShared* profile) {
  Table table(profile);
  if (!table.ok()) return;
  ZQprintf("CITT has %ld entries, size=%ld bytes\n", long(ZQGetLE32(&table.bytes[4])),
           long(ZQGetLE32(&table.bytes[0])));
  int position = 0;
  for (size_t at = kHeader; at < table.End();) {
    const uint32_t length = table.Length(at);
    if (length == 0) break;
    ZQprintf(" %d (%d,%ld):%ld [%lx] b=%ld l=%ld\n", position++,
             int(int16_t(ZQGetLE16(&table.bytes[at + 8]))),
             long(int32_t(ZQGetLE32(&table.bytes[at + 10]))), long(table.Mark(at)),
             static_cast<unsigned long>(table.Words(at) > 0
                                            ? ZQGetLE32(&table.bytes[at + kBitmapAt])
                                            : 0),
             long(table.Words(at)), long(length));
    at += length;
  }
}
