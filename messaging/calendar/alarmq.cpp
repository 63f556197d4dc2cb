/*
 * Keeps pending reminders in a vector ordered by time, and saves and loads it as one file.
 * UpdateAlarmEntry keeps a user's next reminder in its place in that order, and TakeDueAlarm
 * relies on the order because it looks only at the front. An audit starts with
 * BeginAuditAlarmQueue, which clears the confirmed marks; UpdateAlarmEntry and
 * ConfirmUserAlarmEntry set them again, and PurgeAlarmQueue with user 0 drops what stayed
 * unmarked. Those steps and the file operations wait for AlarmQLock, while TakeDueAlarm only tests
 * it.
 */
#include "messaging/calendar/alarmq.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "platform/filesync.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "task/zqticks.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/zqfileerrors.h"

std::vector<tAlarmRec> AlarmQueue;
uint32_t gLastAlarmTime = 0;
int AlarmQueueOK = 0;
int32_t AlarmDbg = 0;
void (*gDumpAlarmRec)(const tAlarmRec& entry) = nullptr;
bool AlarmRebuildPending = false;
uint32_t (*gAlarmClock)() = [] { return ZQTaskRoughDateTime(nullptr); };
void (*gAlarmQueueHeadChanged)() = nullptr;
void (*gAlarmQStepHook)() = nullptr;

namespace {

constexpr uint32_t kLockTicks = 1800;
constexpr int kLockTimeOut = 1019;
constexpr int kNoMemory = 1002;
// As a reminder time this means the item has none: UpdateAlarmEntry then removes an entry and
// inserts nothing.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Holds AlarmQLock for a scope.
class tAlarmLock {
 public:
  // The wait can time out, so held() must be tested before the queue is touched; the destructor
  // releases only a lock that was obtained.
  tAlarmLock() : held_(WaitGlobLock(&AlarmQLock, kLockTicks) != 0) {}
  ~tAlarmLock() {
    if (held_) UnlockGlob(&AlarmQLock);
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

// With AlarmDbg on, a change of the queue: the prefix, then the entry.
void Trace(const char* prefix, const tAlarmRec& entry) {
  if (AlarmDbg == 0) return;
  ZQprintf("%s", prefix);
  if (gDumpAlarmRec != nullptr) gDumpAlarmRec(entry);
  else ZQprintf("%ld %lu\n", long(entry.user), static_cast<unsigned long>(entry.time));
}

bool SameItem(const tAlarmRec& e, uint32_t siteID, uint32_t uniqueID) {
  return e.siteID == siteID && e.uniqueID == uniqueID;
}

// The last dispatched time is never 0 nor in the future.
void SettleLastAlarm() {
  const uint32_t now = gAlarmClock();
  // With the clock at 1000, a stored 0 or 1500 becomes 1000, while 900 is kept.
  if (gLastAlarmTime == 0 || gLastAlarmTime > now) gLastAlarmTime = now;
}

int ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? fsErrNotFound : errno;
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return fsErrBadData;
  }
  bytes->resize(size_t(info.st_size));
  // Cuts the buffer to what the read delivered, so a short read reaches AlarmQueueDecode as
  // missing bytes, not as zeros that look like entries.
  bytes->resize(PlatformReadAllAt(fd, bytes->data(), bytes->size(), 0));
  close(fd);
  return 0;
}

}  // namespace

void AlarmRecEncode(const tAlarmRec& e, uint8_t out[kAlarmRecSize]) {
  // Bytes 0-3 are not written below, so clearing first gives them a fixed value in the file.
  std::memset(out, 0, kAlarmRecSize);
  ZQPutLE32(out + 4, e.time);
  ZQPutLE32(out + 8, uint32_t(e.user));
  e.calendar.link.Encode(out + 12);
  ZQPutLE16(out + 50, e.calendar.type);
  ZQPutLE32(out + 52, e.siteID);
  ZQPutLE32(out + 56, e.uniqueID);
  ZQPutLE32(out + 60, uint32_t(e.index));
  ZQPutLE32(out + 64, e.confirmed);
}

tAlarmRec AlarmRecDecode(const uint8_t* in, uint32_t size) {
  // A shorter entry reads as if zero-filled to its full size.
  uint8_t b[kAlarmRecSize] = {};
  std::memcpy(b, in, std::min(size, kAlarmRecSize));
  tAlarmRec e;
  e.time = ZQGetLE32(b + 4);
  e.user = int32_t(ZQGetLE32(b + 8));
  e.calendar.link = tDiskLink::Decode(b + 12);
  // The length byte comes from the file; the cap keeps a damaged one from claiming more than 31
  // characters.
  if (e.calendar.link.name[0] > 31) e.calendar.link.name[0] = 31;
  e.calendar.type = ZQGetLE16(b + 50);
  e.siteID = ZQGetLE32(b + 52);
  e.uniqueID = ZQGetLE32(b + 56);
  e.index = int32_t(ZQGetLE32(b + 60));
  e.confirmed = ZQGetLE32(b + 64);
  return e;
}

// The header holds the entry count, the entry size and the last dispatched time, 32 bits each,
// little-endian. Storing the entry size lets AlarmQueueDecode step through entries of another
// length.
std::vector<uint8_t> AlarmQueueEncode(const std::vector<tAlarmRec>& queue, uint32_t lastAlarm) {
  std::vector<uint8_t> bytes(kAlarmQHeaderSize + queue.size() * kAlarmRecSize, 0);
  ZQPutLE32(bytes.data(), uint32_t(queue.size()));
  ZQPutLE32(bytes.data() + 4, kAlarmRecSize);
  ZQPutLE32(bytes.data() + 8, lastAlarm);
  uint8_t* at = bytes.data() + kAlarmQHeaderSize;
  for (const tAlarmRec& e : queue) {
    AlarmRecEncode(e, at);
    at += kAlarmRecSize;
  }
  return bytes;
}

int AlarmQueueDecode(const uint8_t* bytes, size_t size, std::vector<tAlarmRec>* queue,
                     uint32_t* lastAlarm) {
  if (size < kAlarmQHeaderSize) return fsErrEOF;
  const uint32_t count = ZQGetLE32(bytes);
  const uint32_t entrySize = ZQGetLE32(bytes + 4);
  if (count == 0) {
    queue->clear();
    *lastAlarm = ZQGetLE32(bytes + 8);
    return 0;
  }
  if (entrySize == 0) return fsErrBadData;
  // The count is checked against the bytes the file holds before anything is made of it.
  const uint64_t held = size - kAlarmQHeaderSize;
  // The product is taken in 64 bits so that a large count cannot wrap. With 3 entries of 68 bytes
  // claimed, 204 are needed: 136 held is two whole entries and gives fsErrEOF, while 150 ends
  // inside an entry and gives fsErrBadData.
  if (uint64_t(count) * entrySize > held) {
    if (held % entrySize != 0) return fsErrBadData;  // a torn entry
    Report("Alarm Q incomplete");
    return fsErrEOF;
  }
  std::vector<tAlarmRec> read;
  try {
    read.reserve(count);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (uint32_t i = 0; i < count; ++i)
    read.push_back(AlarmRecDecode(bytes + kAlarmQHeaderSize + uint64_t(i) * entrySize, entrySize));
  // The caller's queue is replaced only after every entry has been decoded, so an error leaves it
  // as it was.
  queue->swap(read);
  *lastAlarm = ZQGetLE32(bytes + 8);
  return 0;
}

// One pass both clears the user's old entry and finds the place for the new one. An entry of the
// same item is replaced whatever its time; an entry of another item gives way only when it is not
// earlier than t. *changed reports that this item's own entry had another time or that an entry
// was deleted.
int UpdateAlarmEntry(int32_t user, const tOLink& calendar, uint32_t siteID, uint32_t uniqueID,
                     int32_t index, uint32_t t, bool* changed) {
  *changed = false;
  tAlarmLock lock;
  if (!lock.held()) return kLockTimeOut;
  bool kept = false;
  tAlarmRec removed;
  size_t insertAt = 0;  // after the last entry of another user earlier than t
  for (size_t i = 0; i < AlarmQueue.size();) {
    tAlarmRec& e = AlarmQueue[i];
    if (e.user == user) {
      if (SameItem(e, siteID, uniqueID)) {
        if (e.time == t) {
          // The same item at the same time needs no move; the mark alone saves it from the audit's
          // purge.
          e.confirmed = 1;
          Trace("Verified alarm: ", e);
          return 0;
        }
        *changed = true;
      } else if (e.time < t) {
        return 0;  // the user's earlier reminder stays
      }
      // This item's reminder replaces the entry.
      removed = e;
      // The next entry slides into position i, so i is not advanced. insertAt never exceeds i and
      // stays valid after the erase.
      AlarmQueue.erase(AlarmQueue.begin() + ptrdiff_t(i));
      kept = true;
      continue;
    }
    // For other users' times 100, 200, 300 and t = 200, insertAt ends at 1: the new entry goes
    // before the one with the equal time.
    if (e.time < t) insertAt = i + 1;
    ++i;
  }
  if (t == kNone) {
    if (kept) {
      *changed = true;
      Trace("Deleting alarm: ", removed);
    }
    return 0;
  }
  tAlarmRec entry;
  entry.time = t;
  entry.user = user;
  entry.calendar = calendar;
  entry.siteID = siteID;
  entry.uniqueID = uniqueID;
  entry.index = index;
  entry.confirmed = 1;
  try {
    AlarmQueue.insert(AlarmQueue.begin() + ptrdiff_t(insertAt), entry);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  Trace(kept ? "Updating alarm: " : "Adding alarm: ", entry);
  // A new front entry means an earlier next reminder than before. The hook runs with AlarmQLock
  // still held.
  if (insertAt == 0 && gAlarmQueueHeadChanged != nullptr) gAlarmQueueHeadChanged();
  return 0;
}

int RemoveAlarm(int32_t user, uint32_t siteID, uint32_t uniqueID) {
  tAlarmLock lock;
  if (!lock.held()) return kLockTimeOut;
  std::erase_if(AlarmQueue, [&](const tAlarmRec& e) {
    const bool gone = e.user == user && SameItem(e, siteID, uniqueID);
    if (gone) Trace("Removing alarm: ", e);
    return gone;
  });
  return 0;
}

// Takes at most one entry a call and never waits: when the lock is held it returns false and
// leaves gLastAlarmTime alone.
bool TakeDueAlarm(uint32_t now, tAlarmRec* due) {
  if (AlarmQLock != 0) return false;
  // The comparison is strict: a reminder for 500 is not taken at 500 but from 501 on.
  if (!AlarmQueue.empty() && AlarmQueue.front().time < now) {
    *due = AlarmQueue.front();
    AlarmQueue.erase(AlarmQueue.begin());
    Trace("Dispatch alarm: ", *due);
    gLastAlarmTime = due->time;
    return true;
  }
  gLastAlarmTime = now;
  return false;
}

int32_t RWAlarmQueueAt(const std::string& path, int32_t reading, int32_t release) {
  tAlarmLock lock;
  if (!lock.held()) return kLockTimeOut;
  int32_t error = 0;
  if (reading != 0) {
    std::vector<uint8_t> bytes;
    error = ReadWhole(path, &bytes);
    if (error == 0) {
      std::vector<tAlarmRec> queue;
      uint32_t lastAlarm = 0;
      error = AlarmQueueDecode(bytes.data(), bytes.size(), &queue, &lastAlarm);
      if (error == 0) {
        // Reached only after a full decode, so a missing or damaged file leaves the queue in
        // memory unchanged.
        AlarmQueue.swap(queue);
        gLastAlarmTime = lastAlarm;
      }
    }
  } else {
    const std::vector<uint8_t> bytes = AlarmQueueEncode(AlarmQueue, gLastAlarmTime);
    error = PlatformReplaceFile(path, bytes.data(), bytes.size(), gAlarmQStepHook);
    // Swapping with an empty vector gives the memory back, which clear() would not promise.
    if (release != 0) std::vector<tAlarmRec>().swap(AlarmQueue);
  }
  // Runs after failed reads too, so a first start without a file still gets a usable last time.
  SettleLastAlarm();
  return error;
}

namespace {

// The queue file's native path. volume is a post-office volume id (positive) or a mounted
// reference: the server names its folder by the reference while it starts and by the id after.
bool QueuePath(int16_t volume, int32_t dirID, std::string* path) {
  const int16_t vref = volume > 0 ? VolIDtoVRef(volume) : volume;
  // The first byte is the name's length, 6. The literal is split because the A would otherwise be
  // read as another hex digit of the escape.
  return FIDFileHostPath(vref, dirID, reinterpret_cast<const uint8_t*>("\x06" "AlarmQ"), path);
}

}  // namespace

int32_t RWAlarmQueue(int16_t volume, int32_t dirID, int32_t reading, int32_t release) {
  std::string path;
  if (!QueuePath(volume, dirID, &path)) return kNoMemory;
  return RWAlarmQueueAt(path, reading, release);
}

int DeleteAlarmQueue(int16_t volume, int32_t dirID) {
  std::string path;
  if (!QueuePath(volume, dirID, &path)) return kNoMemory;
  tAlarmLock lock;
  if (!lock.held()) return kLockTimeOut;
  // A file that is already absent counts as deleted.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  (void)PlatformSyncFolderOf(path);
  return 0;
}

// Returns 1 when the entries were out of order and had to be sorted, 0 when they were in order or
// the lock timed out.
int32_t BeginAuditAlarmQueue() {
  tAlarmLock lock;
  if (!lock.held()) return 0;
  for (tAlarmRec& e : AlarmQueue) e.confirmed = 0;
  const auto earlier = [](const tAlarmRec& a, const tAlarmRec& b) { return a.time < b.time; };
  if (std::is_sorted(AlarmQueue.begin(), AlarmQueue.end(), earlier)) return 0;
  // The stable sort keeps entries with equal times in their present order.
  std::stable_sort(AlarmQueue.begin(), AlarmQueue.end(), earlier);
  return 1;
}

void ConfirmUserAlarmEntry(int32_t user) {
  tAlarmLock lock;
  if (!lock.held()) return;
  for (tAlarmRec& e : AlarmQueue) {
    if (e.user == user) {
      e.confirmed = 1;
      return;
    }
  }
}

void PurgeAlarmQueue(int32_t user) {
  tAlarmLock lock;
  if (!lock.held()) return;
  std::erase_if(AlarmQueue, [&](const tAlarmRec& e) {
    // A nonzero user loses all entries, confirmed or not; user 0 removes unconfirmed entries of
    // every user, so it belongs after the audit's confirmations.
    const bool gone = user != 0 ? e.user == user : e.confirmed == 0;
    if (gone) Trace("Removing alarm: ", e);
    return gone;
  });
}

void AlarmQueueResetForTests() {
  AlarmQueue.clear();
  gLastAlarmTime = 0;
  AlarmQueueOK = 0;
  AlarmRebuildPending = false;
  AlarmQLock = 0;
}
