#include "messaging/mta/mtajournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"
#include "platform/filesync.h"
#include "zqfile/file/zqnative.h"

void (*gMTAJournalStepHook)() = nullptr;
size_t gMTAJournalCompactAt = 4096;

namespace {

constexpr uint8_t kMagic[4] = {'M', 'T', 'A', 'J'};
constexpr size_t kChecked = kMTAJournalEntry - 4;
constexpr uint64_t kLastSeq = uint64_t(1) << 62;

int gFd = -1;
std::string gPath;
uint64_t gNextSeq = 1;
size_t gEntries = 0;                       // entries in the file
std::map<uint64_t, tMTARec> gOutstanding;  // by sequence number, in acceptance order
// Entries appended without their sync, counted; the count of them known to be on the disk.
uint64_t gUnsyncedWritten = 0;
uint64_t gUnsyncedSynced = 0;
// Counts the journal's closings, so that a mark of an earlier opening is told apart.
uint64_t gClosings = 0;

// Everything appended so far is on the disk.
void AllSynced() { gUnsyncedSynced = gUnsyncedWritten; }

void Step() {
  if (gMTAJournalStepHook != nullptr) gMTAJournalStepHook();
}

// Rewrites the file with the outstanding entries alone: a new file beside it, synced and renamed
// over the old one, so that a crash leaves the one or the other whole.
int Compact() {
  const std::string fresh = gPath + ".$NW";
  Step();
  const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  off_t at = 0;
  for (const auto& [seq, record] : gOutstanding) {
    uint8_t entry[kMTAJournalEntry];
    MTAJournalEncode(record, kMTAJournalQueued, seq, entry);
    Step();
    error = PlatformWriteAllAt(fd, entry, sizeof entry, at);
    if (error != 0) break;
    at += off_t(sizeof entry);
  }
  Step();
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error != 0) {
    close(fd);
    unlink(fresh.c_str());
    return error;
  }
  Step();
  if (rename(fresh.c_str(), gPath.c_str()) != 0) {
    error = errno;
    close(fd);
    unlink(fresh.c_str());
    return error;
  }
  Step();
  (void)PlatformSyncFolderOf(gPath);
  close(gFd);
  gFd = fd;
  gEntries = gOutstanding.size();
  AllSynced();
  return 0;
}

}  // namespace

void MTAJournalEncode(const tMTARec& record, uint8_t kind, uint64_t seq,
                      uint8_t out[kMTAJournalEntry]) {
  std::memset(out, 0, kMTAJournalEntry);
  std::memcpy(out, kMagic, 4);
  out[4] = kind;
  ZQPutLE32(out + 8, uint32_t(seq));
  ZQPutLE32(out + 12, uint32_t(seq >> 32));
  uint8_t* p = out + 16;
  ZQPutLE32(p, uint32_t(record.action));
  record.link.link.Encode(p + 4);  // 38 bytes
  ZQPutLE16(p + 42, record.link.type);
  ZQPutLE32(p + 44, record.sendTime);
  ZQPutLE32(p + 48, record.flags);
  ZQPutLE32(p + 52, record.releaseTime);
  ZQPutLE32(p + 56, uint32_t(record.icon));
  ZQPutLE32(p + 60, uint32_t(record.originID));
  std::memcpy(p + 64, record.name, 32);
  ZQPutLE32(p + 96, record.itemValue);
  ZQPutLE32(p + 100, uint32_t(record.holdKey));
  ZQPutLE32(p + 104, uint32_t(record.submitterCID));
  ZQPutLE32(p + 108, uint32_t(record.queue));
  ZQPutLE32(p + 112, uint32_t(record.recipientLimit));
  ZQPutLE32(out + kChecked, CalcCRC32Long(out, kChecked));
}

bool MTAJournalDecode(const uint8_t in[kMTAJournalEntry], uint8_t* kind, uint64_t* seq,
                      tMTARec* record) {
  if (std::memcmp(in, kMagic, 4) != 0) return false;
  if (ZQGetLE32(in + kChecked) != CalcCRC32Long(in, kChecked)) return false;
  if (in[4] != kMTAJournalQueued && in[4] != kMTAJournalDone) return false;
  *kind = in[4];
  *seq = uint64_t(ZQGetLE32(in + 8)) | (uint64_t(ZQGetLE32(in + 12)) << 32);
  // Sequence numbers count up from 1 one append at a time; one near the end of the range is
  // damage, and would make the next number wrap to 0, which ends the file at the next start.
  if (*seq == 0 || *seq > kLastSeq) return false;
  const uint8_t* p = in + 16;
  tMTARec r;
  r.action = int32_t(ZQGetLE32(p));
  r.link.link = tDiskLink::Decode(p + 4);
  if (r.link.link.name[0] > 31) r.link.link.name[0] = 31;
  r.link.type = ZQGetLE16(p + 42);
  r.sendTime = ZQGetLE32(p + 44);
  r.flags = ZQGetLE32(p + 48);
  r.releaseTime = ZQGetLE32(p + 52);
  r.icon = int32_t(ZQGetLE32(p + 56));
  r.originID = int32_t(ZQGetLE32(p + 60));
  std::memcpy(r.name, p + 64, 32);
  if (r.name[0] > 31) r.name[0] = 31;
  r.itemValue = ZQGetLE32(p + 96);
  r.holdKey = int32_t(ZQGetLE32(p + 100));
  r.submitterCID = int32_t(ZQGetLE32(p + 104));
  r.queue = int32_t(ZQGetLE32(p + 108));
  if (r.queue < 0 || r.queue >= kMTAQueues) r.queue = kMTANormalQ;
  r.recipientLimit = int32_t(ZQGetLE32(p + 112));
  r.journalSeq = *seq;
  *record = r;
  return true;
}

int MTAJournalOpen(const std::string& path, std::vector<tMTARec>* outstanding) {
  MTAJournalClose();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno != 0 ? errno : EINVAL;
    close(fd);
    return error;
  }
  // A new journal's name reaches the disk before anything is accepted into it.
  if (info.st_size == 0) (void)PlatformSyncFolderOf(path);
  gFd = fd;
  gPath = path;
  gOutstanding.clear();
  gEntries = 0;
  gNextSeq = 1;
  uint8_t entry[kMTAJournalEntry];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, entry, sizeof entry, at);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof entry)) break;
    uint8_t kind = 0;
    uint64_t seq = 0;
    tMTARec record;
    if (!MTAJournalDecode(entry, &kind, &seq, &record)) break;
    if (kind == kMTAJournalQueued) gOutstanding[seq] = record;
    else gOutstanding.erase(seq);
    if (seq >= gNextSeq) gNextSeq = seq + 1;
    ++gEntries;
    at += off_t(sizeof entry);
  }
  // What follows the last whole entry was cut short by a crash: the next append writes over it.
  if (ftruncate(fd, at) != 0) {
    const int error = errno;
    MTAJournalClose();
    return error;
  }
  outstanding->clear();
  for (const auto& [seq, record] : gOutstanding) outstanding->push_back(record);
  return 0;
}

bool MTAJournalIsOpen() { return gFd >= 0; }

int MTAJournalQueued(tMTARec* record, bool syncLater) {
  if (gFd < 0) return 0;
  const uint64_t seq = gNextSeq;
  record->journalSeq = seq;
  uint8_t entry[kMTAJournalEntry];
  MTAJournalEncode(*record, kMTAJournalQueued, seq, entry);
  const off_t at = off_t(gEntries * kMTAJournalEntry);
  Step();
  int error = PlatformWriteAllAt(gFd, entry, sizeof entry, at);
  if (error == 0 && !syncLater) {
    Step();
    if (fdatasync(gFd) != 0) error = errno;
    if (error == 0) AllSynced();
  }
  if (error != 0) {
    // Not accepted: the entry must not come back at the next start.
    (void)ftruncate(gFd, at);
    (void)fdatasync(gFd);
    record->journalSeq = 0;
    return error;
  }
  ++gNextSeq;
  ++gEntries;
  gOutstanding[seq] = *record;
  if (syncLater) ++gUnsyncedWritten;
  return 0;
}

int MTAJournalSync() {
  if (gFd < 0 || gUnsyncedSynced == gUnsyncedWritten) return 0;
  const uint64_t upTo = gUnsyncedWritten;
  Step();
  // A task waits for it while the others run: the file may be appended to, or rewritten, then.
  const int error = ZQNativeSyncDescriptor(gFd);
  if (error == 0 && gUnsyncedSynced < upTo) gUnsyncedSynced = upTo;
  return error;
}

int MTAJournalUnsynced(tMTAJournalMark* mark) {
  *mark = tMTAJournalMark{gClosings, gUnsyncedWritten};
  return gFd < 0 || gUnsyncedSynced == gUnsyncedWritten ? -1 : gFd;
}

void MTAJournalSyncedUpTo(const tMTAJournalMark& mark) {
  if (mark.generation == gClosings && gUnsyncedSynced < mark.upTo) gUnsyncedSynced = mark.upTo;
}

void MTAJournalDone(uint64_t seq) {
  if (gFd < 0 || seq == 0 || gOutstanding.erase(seq) == 0) return;
  if (gOutstanding.empty()) {
    // Nothing outstanding: the whole file goes at once.
    Step();
    if (ftruncate(gFd, 0) == 0) {
      gEntries = 0;
      return;
    }
  }
  if (gEntries + 1 >= gMTAJournalCompactAt && Compact() == 0) return;
  uint8_t entry[kMTAJournalEntry];
  MTAJournalEncode(tMTARec{}, kMTAJournalDone, seq, entry);
  Step();
  const off_t at = off_t(gEntries * kMTAJournalEntry);
  if (PlatformWriteAllAt(gFd, entry, sizeof entry, at) == 0) ++gEntries;
}

void MTAJournalClose() {
  if (gFd >= 0) close(gFd);
  gUnsyncedWritten = gUnsyncedSynced = 0;
  ++gClosings;
  gFd = -1;
  gPath.clear();
  gOutstanding.clear();
  gEntries = 0;
}

size_t MTAJournalOutstanding() { return gOutstanding.size(); }
