#include "messaging/unread/sysidtab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "platform/filesync.h"
#include "postoffice/report/report.h"
#include "poadmin/audit/storeaudit.h"
#include "postoffice/server/voltable.h"
#include "store/treedel/treedel.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/zqnative.h"

void (*gSysIDStepHook)() = nullptr;
int (*gSysIDFolderExists)(int16_t volume, int32_t dirID) = nullptr;

namespace {

constexpr int kNoMemory = 1002;

std::vector<tSysIDRec> gTable;
bool gLoaded = false;
std::string gPath;  // the file the table was read from, for a re-read when it runs full

// The whole file; a missing one is made empty (0600).
int ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno != 0 ? errno : EINVAL;
    close(fd);
    return error;
  }
  // Never more than the largest table the header can name.
  const size_t most = size_t(kSysIDHeaderSize) + size_t(kSysIDRecStoredSize) * 0xFFFFFFFFull;
  const size_t size = std::min<size_t>(size_t(info.st_size), most);
  bytes->resize(size);
  bytes->resize(PlatformReadAllAt(fd, bytes->data(), size, 0));
  close(fd);
  return 0;
}

int WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return PlatformReplaceFile(path, bytes.data(), bytes.size(), gSysIDStepHook);
}

// volume: a post-office volume id (positive) or a mounted reference.
bool PathOf(int16_t volume, int32_t dirID, std::string* out) {
  const int16_t vref = volume > 0 ? VolIDtoVRef(volume) : volume;
  return FIDFileHostPath(vref, dirID, reinterpret_cast<const uint8_t*>("\x08SysIDTab"), out);
}

tSysIDRec* Find(int16_t volume, int32_t dirID) {
  if (volume == 0) return nullptr;
  for (tSysIDRec& r : gTable) {
    if (r.kind == volume && r.first == dirID) return &r;
  }
  return nullptr;
}

tSysIDRec* FreePlace() {
  for (tSysIDRec& r : gTable) {
    if (r.kind == 0) return &r;
  }
  return nullptr;
}

}  // namespace

int SysIDDecode(const uint8_t* bytes, size_t size, std::vector<tSysIDRec>* table,
                bool* recovered) {
  *recovered = false;
  uint32_t count = 0;
  size_t start = kSysIDHeaderSize;
  const bool checked = size >= 12 && ZQGetLE32(bytes + 8) == kSysIDCheck &&
                       ZQGetLE32(bytes + 4) == 0;
  if (checked) {
    count = ZQGetLE32(bytes);
  } else if (size >= 2) {
    count = ZQGetLE16(bytes);  // the older form: a 16-bit count, records from byte 2
    start = 2;
  }
  // The whole records the file holds from where they start.
  const size_t held = size > start ? (size - start) / size_t(kSysIDRecStoredSize) : 0;
  uint32_t read = std::min<uint64_t>(count, held);
  if (count == 0 || read < count) {
    *recovered = true;
    count = size > size_t(kSysIDHeaderSize)
                ? uint32_t(std::min<size_t>((size - kSysIDHeaderSize) / kSysIDRecStoredSize,
                                            0xFFFFFFFFu))
                : 0;
  }
  const uint64_t places =
      std::max<uint64_t>(uint64_t(count) + (count >= kSysIDMaxCount ? 0 : kSysIDSpare), read);
  try {
    table->assign(size_t(places), tSysIDRec{});
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (uint32_t i = 0; i < read; ++i) {
    tSysIDRec& r = (*table)[i];
    (void)DiskDefToStruct(kSysIDRecStoredSize, bytes + start + size_t(i) * kSysIDRecStoredSize,
                          int32_t(sizeof r), &r, SysIDRecTemplate, gFlipPO);
  }
  return 0;
}

std::vector<uint8_t> SysIDEncode(const std::vector<tSysIDRec>& table) {
  uint32_t count = 0;
  for (size_t i = table.size(); i > 0; --i) {
    if (table[i - 1].kind != 0) {
      count = uint32_t(i);
      break;
    }
  }
  std::vector<uint8_t> bytes(size_t(kSysIDHeaderSize) + size_t(count) * kSysIDRecStoredSize, 0);
  ZQPutLE32(bytes.data(), count);
  ZQPutLE32(bytes.data() + 8, kSysIDCheck);
  for (uint32_t i = 0; i < count; ++i) {
    (void)StructToDiskDef(int32_t(sizeof table[i]), &table[i], kSysIDRecStoredSize,
                          bytes.data() + kSysIDHeaderSize + size_t(i) * kSysIDRecStoredSize,
                          SysIDRecTemplate, gFlipPO);
  }
  return bytes;
}

int32_t RWSysIDTableAt(const std::string& path, int32_t read, int32_t freeAfter) {
  int32_t error = 0;
  if (read) {
    std::vector<uint8_t> bytes;
    error = ReadFile(path, &bytes);
    if (error == 0) {
      std::vector<tSysIDRec> table;
      bool recovered = false;
      error = SysIDDecode(bytes.data(), bytes.size(), &table, &recovered);
      if (error == 0) {
        if (recovered) Report("SysID Table is missing or incomplete - recovered.");
        gTable.swap(table);
        gLoaded = true;
        gPath = path;
      }
    }
  } else if (gLoaded) {
    error = WriteFile(path, SysIDEncode(gTable));
  }
  if (freeAfter) {
    std::vector<tSysIDRec>().swap(gTable);
    gLoaded = false;
  }
  return error;
}

int32_t RWSysIDTable(int16_t volume, int32_t dirID, int32_t read, int32_t freeAfter) {
  std::string path;
  // A table goes back to the file it was read from, also once the file layer has closed.
  if (!read && !gPath.empty()) path = gPath;
  else if (!PathOf(volume, dirID, &path)) return 1017;
  return RWSysIDTableAt(path, read, freeAfter);
}

uint32_t GetMaxSysID(int16_t volume, int32_t dirID) {
  const tSysIDRec* r = Find(volume, dirID);
  return r != nullptr ? uint32_t(r->second) : 0;
}

int32_t SysIDTabValid(int16_t volume, int32_t dirID) {
  const tSysIDRec* r = Find(volume, dirID);
  return r != nullptr ? r->second : -1;
}

int SysIDTabUpdate(int16_t volume, int32_t dirID, uint32_t uid, int32_t add) {
  tSysIDRec* r = Find(volume, dirID);
  if (r != nullptr) {
    if (uid == kSysIDFree) *r = tSysIDRec{};
    else r->second = int32_t(uid);
    return 0;
  }
  if (!add || uid == kSysIDFree || volume == 0) return 0;
  r = FreePlace();
  if (r == nullptr) {
    // Full: written and read again, which gives the spare places.
    if (!gPath.empty()) {
      const std::string path = gPath;
      int error = RWSysIDTableAt(path, 0, 0);
      if (error == 0) error = RWSysIDTableAt(path, 1, 0);
      if (error != 0) return error;
    } else {
      gTable.resize(gTable.size() + kSysIDSpare);
    }
    r = FreePlace();
    if (r == nullptr) return 0;
  }
  r->kind = volume;
  r->first = dirID;
  r->second = int32_t(uid);
  return 0;
}

void AuditSysIDTable() {
  SysIDAuditTotal = int32_t(gTable.size());
  SysIDAuditCount = 0;
  for (size_t i = 0; i < gTable.size(); ++i) {
    SysIDAuditCount = int32_t(i);
    tSysIDRec& r = gTable[i];
    if (r.kind == 0) continue;
    const int exists = gSysIDFolderExists != nullptr ? gSysIDFolderExists(r.kind, r.first)
                                                     : FIDExists(r.kind, r.first);
    if (!exists) r = tSysIDRec{};
  }
  SysIDAuditCount = SysIDAuditTotal;
}

const std::vector<tSysIDRec>& SysIDTableInMemory() { return gTable; }

void SysIDResetForTests() {
  std::vector<tSysIDRec>().swap(gTable);
  gLoaded = false;
  gPath.clear();
}
