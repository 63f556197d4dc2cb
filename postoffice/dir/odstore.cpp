#include "postoffice/dir/odstore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fork/zqwholefile.h"
#include "base/crypto/zqcrc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqtaskreport.h"
#include "base/text/zqcharset.h"
#include "base/text/zqstring.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

tOrgDir* DefaultOD = nullptr;
void (*gODWriteStepHook)() = nullptr;
int32_t DirectoryUpdates = 0;
bool OrgDirLock = false;

namespace {

constexpr uint32_t kPageLockWait = 7200;      // ticks
constexpr uint32_t kPageLockMaxHold = 2400;   // lock-clock units of 16 ms
constexpr uint32_t kODLockWaitTicks = 180 * 60;  // 180 seconds
constexpr uint32_t kOpenRetryTicks = 9;
// The largest page file read into memory; far beyond any page a layout makes.
constexpr int32_t kMaxPageBytes = 64 * 1024 * 1024;
constexpr uint32_t kOpenReportTicks = 600;
constexpr uint32_t kOpenGiveUpTicks = 10799;

// A file object owned for one scope (file objects live on the heap: CRoot zero-fills them).
class OwnedFile {
 public:
  OwnedFile() : file_(new CDiskFile) {}
  ~OwnedFile() { CRoot::DisposeObject(file_); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  CFile* get() const { return file_; }
  CFile* operator->() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }

 private:
  CFile* file_;
};

// ---- Default seams ----

int32_t RegistryFolderPath(int16_t volume, int32_t folderID, char* path) {
  return fidIDtoPath(path, volume, folderID, static_cast<const char*>(nullptr));
}

int32_t RegistryMakeFolder(int16_t volume, int32_t parentID, const char* name, int32_t* id) {
  tDirInfo* parent = nullptr;
  int32_t rc = fidID2Dir(&parent, volume, parentID);
  if (rc != 0) return rc;
  char path[256];
  rc = fidIDtoPath(path, volume, parentID, name);
  if (rc != 0) return rc;
  OwnedFile folder;
  if (!folder) return 1002;
  rc = folder->IByPath(path);
  if (rc == 0) rc = folder->CreateDir();
  if (rc != 0) return rc;
  Str255 pname;
  CtoPstrncpy(pname, name, 63);
  tDirInfo* node = nullptr;
  fidStartOp();
  rc = fidGetChild(&node, parent, pname);
  const int32_t end = fidEndOp();
  if (rc == 0) rc = end;
  if (rc == 0) *id = node->id;
  return rc;
}

const tODFolders kRegistryFolders = {RegistryFolderPath, RegistryMakeFolder};
const tODFolders* gFolders = &kRegistryFolders;

uint32_t KernelTicks() { return ZQTaskRoughTickCount(1); }
// The library's tick of a sixtieth of a second (about 16 milliseconds).
uint32_t KernelLockClock() { return ZQTaskRoughTickCount(1); }
uint32_t KernelSeconds() { return ZQTaskRoughDateTime(nullptr); }
void KernelYield() { ZQTaskYield(1, 0); }
uint32_t KernelTask() { return ZQTaskIsMainline() ? 1u : ZQTaskGetID(); }
const char* KernelTaskName(uint32_t task) {
  if (task == 1) return "<mainline>";
  const char* text = ZQTaskGetUserText(task);
  return text != nullptr ? text : "?";
}

const tODClock kKernelClock = {KernelTicks, KernelLockClock, KernelSeconds,
                               KernelYield, KernelTask,      KernelTaskName};
const tODClock* gClock = &kKernelClock;

bool EngineInSession() { return sgd != nullptr; }
uint16_t BaseCharset() { return GetSystemCharset(); }
uint16_t (*gProfileCharset)() = BaseCharset;
bool (*gInSession)() = EngineInSession;

// The holder of a page lock for one scope; a lock not had is not released.
class PageLock {
 public:
  explicit PageLock(tPageIndexMemRec* page) : page_(page), held_(WaitODPageLock(page)) {}
  ~PageLock() {
    if (held_) UnlockODPage(page_);
  }
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;
  bool held() const { return held_; }

 private:
  tPageIndexMemRec* page_;
  bool held_;
};

bool CacheFiles(const tPageIndexMemRec* p) { return p->index != nullptr && (p->index->mode & kODCacheFiles); }
bool CachePages(const tPageIndexMemRec* p) { return p->index != nullptr && (p->index->mode & kODCachePages); }
bool CacheWrites(const tPageIndexMemRec* p) { return p->index != nullptr && (p->index->mode & kODCacheWrites); }

void CloseFile(tPageIndexMemRec* page) {
  if (page->file == nullptr) return;
  const int32_t rc = page->file->Close(1);
  if (rc != 0 && rc != fsErrNotOpen) ReportErr("ClosePagefile", rc);
  CRoot::DisposeObject(page->file);
  page->file = nullptr;
}

void DropPages(ODPageIndex* table) {
  if (table == nullptr) return;
  for (tPageIndexMemRec& p : table->pages) {
    if (p.file != nullptr) {
      p.file->Close(1);
      CRoot::DisposeObject(p.file);
      p.file = nullptr;
    }
    p.image.reset();
  }
  delete table;
}

void WriteStep() {
  if (gODWriteStepHook != nullptr) gODWriteStepHook();
}

// ---- Undo journal ----

constexpr char kJournalName[] = "ODJournal";
constexpr int kODFlushPasses = 4;
constexpr uint8_t kJournalMagic[8] = {'Q', 'V', 'O', 'D', 'U', 'N', 'D', '1'};
constexpr int32_t kJournalFixed = 17;  // the body's fields before the old bytes

struct tJournal {
  int32_t depth = 0;        // nesting of ODBeginChange
  CFile* file = nullptr;    // open once the running change wrote its first record
  int32_t end = 0;          // where the next record goes
  bool keep = false;        // a flush failed part-way: the journal stays until one succeeds
  uint32_t changes = 0;     // changes begun (the update lock taken) so far
  // A flush wrote pages while a change held the update lock: the change may be half on the
  // disk, so its end writes the rest before the journal goes.
  bool flushedInChange = false;
};
tJournal gJournal;

int32_t JournalPath(const tOrgDir* dir, std::string* path) {
  if (dir == nullptr || dir->folderID == 0) return fsErrNotFound;
  char folder[256];
  const int32_t rc = gFolders->folderPath(dir->volume, dir->folderID, folder);
  if (rc == 0) *path = std::string(folder) + "\\" + kJournalName;
  return rc;
}

ODPageIndex* TableOf(const tOrgDir* dir, int32_t which) {
  switch (which) {
    case 0: return dir->nameIndex;
    case 1: return dir->userIndex;
    case 2: return dir->cidIndex;
    default: return nullptr;
  }
}

void CloseJournal() {
  if (gJournal.file == nullptr) return;
  gJournal.file->Close(1);
  CRoot::DisposeObject(gJournal.file);
  gJournal.file = nullptr;
}

// Saves what a change of the page's file from position on overwrites (its bytes from there to
// its end) and its size, before the change is made. Nothing outside a change or for a page of
// a directory that was not opened.
int32_t JournalPage(tPageIndexMemRec* page, int32_t position) {
  tOrgDir* dir = DefaultOD;
  if (gJournal.depth == 0 || page->file == nullptr || page->index == nullptr || page->index->which < 0 ||
      dir == nullptr || TableOf(dir, page->index->which) != page->index) {
    return 0;
  }
  int32_t rc = 0;
  if (gJournal.file == nullptr) {
    std::string path;
    rc = JournalPath(dir, &path);
    if (rc != 0) return rc;
    auto* file = new CDiskFile;
    if (file == nullptr) return 1002;
    rc = file->IByPath(path.c_str());
    if (rc == 0 && file->Exists()) rc = file->Delete();
    if (rc == 0) {
      WriteStep();
      rc = file->Create();
    }
    if (rc == 0) rc = file->Open(fsReadWrite, fsShareNone);
    if (rc == 0) {
      WriteStep();
      rc = ODWriteAt(file, 0, int32_t(sizeof kJournalMagic), kJournalMagic);
    }
    if (rc != 0) {
      file->Close(1);
      CRoot::DisposeObject(file);
      return rc;
    }
    gJournal.file = file;
    gJournal.end = int32_t(sizeof kJournalMagic);
  }
  const int32_t size = page->file->Seek(0, fsFromEnd);
  if (size < 0) return fsErrSeek;
  if (size > kMaxPageBytes) return 1050;
  if (position > size) position = size;
  const int32_t body = kJournalFixed + size - position;
  std::vector<uint8_t> record;
  try {
    record.assign(size_t(8 + body), 0);
  } catch (const std::bad_alloc&) {
    return 1002;
  }
  uint8_t* b = record.data() + 4;
  ZQPutLE32(record.data(), uint32_t(body));
  b[0] = uint8_t(page->index->which);
  ZQPutLE16(b + 1, uint16_t(page - page->index->pages.data()));
  ZQPutLE16(b + 3, uint16_t(page->pageNumber));
  ZQPutLE32(b + 5, uint32_t(page->folderID));
  ZQPutLE32(b + 9, uint32_t(size));
  ZQPutLE32(b + 13, uint32_t(position));
  if (size > position) {
    int32_t length = size - position;
    rc = ODReadAt(page->file, position, &length, b + kJournalFixed);
    if (rc != 0) return rc;
  }
  ZQPutLE32(b + body, CalcCRC32Long(b, uint32_t(body)));
  WriteStep();
  rc = ODWriteAt(gJournal.file, gJournal.end, int32_t(record.size()), record.data());
  if (rc == 0) gJournal.end += int32_t(record.size());
  return rc;
}

}  // namespace

void ODBeginChange() { ++gJournal.depth; }

int32_t ODEndChange() {
  if (gJournal.depth > 0) --gJournal.depth;
  // After a flush that wrote some of its pages and not others, the disk holds a mixture until a
  // later flush writes them all: the journal that undoes the mixture is kept (and grows) so long.
  if (gJournal.depth > 0 || gJournal.file == nullptr || gJournal.keep) return 0;
  // Every page write of the change is done: the journal is no longer needed.
  const int32_t closed = gJournal.file->Close(1);
  WriteStep();
  int32_t rc = gJournal.file->Delete();
  CRoot::DisposeObject(gJournal.file);
  gJournal.file = nullptr;
  if (rc == 0) rc = closed;
  if (rc != 0) ReportErr(rc, "OD: Cannot remove the undo journal");
  return rc;
}

int32_t ODUndoJournal() {
  tOrgDir* dir = DefaultOD;
  if (dir == nullptr) return 0;
  std::string path;
  int32_t rc = JournalPath(dir, &path);
  if (rc != 0) return 0;
  OwnedFile file;
  if (!file) return 1002;
  rc = file->IByPath(path.c_str());
  if (rc != 0 || !file->Exists()) return 0;
  rc = file->Open(fsRead, fsShareNone);
  if (rc != 0) return rc;
  const int32_t size = file->Seek(0, fsFromEnd);
  if (size < 0) return fsErrSeek;
  struct tFound {
    int32_t at;
    int32_t body;
  };
  std::vector<tFound> records;
  std::vector<uint8_t> body;
  if (size >= int32_t(sizeof kJournalMagic)) {
    uint8_t magic[sizeof kJournalMagic];
    int32_t length = int32_t(sizeof magic);
    rc = ODReadAt(file.get(), 0, &length, magic);
    if (rc != 0) return rc;
    if (std::memcmp(magic, kJournalMagic, sizeof magic) != 0) {
      Report("OD: Undo journal damaged");
      return 1050;
    }
  }
  // The records written whole; the first one cut short ends the journal (its change was never
  // made).
  for (int64_t at = int64_t(sizeof kJournalMagic); at + 4 <= size;) {
    uint8_t head[4];
    int32_t length = 4;
    rc = ODReadAt(file.get(), int32_t(at), &length, head);
    if (rc != 0) return rc;
    const int64_t n = ZQGetLE32(head);
    if (n < kJournalFixed || n > kJournalFixed + int64_t(kMaxPageBytes) || at + 8 + n > size) break;
    try {
      body.resize(size_t(n + 4));
    } catch (const std::bad_alloc&) {
      return 1002;
    }
    length = int32_t(n + 4);
    rc = ODReadAt(file.get(), int32_t(at + 4), &length, body.data());
    if (rc != 0) return rc;
    if (ZQGetLE32(body.data() + n) != CalcCRC32Long(body.data(), uint32_t(n))) break;
    const uint8_t* b = body.data();
    ODPageIndex* table = TableOf(dir, b[0]);
    const uint32_t slot = ZQGetLE16(b + 1);
    const int64_t oldSize = ZQGetLE32(b + 9);
    const int64_t position = ZQGetLE32(b + 13);
    const bool fits = table != nullptr && slot < table->pages.size() &&
                      table->pages[slot].pageNumber == int16_t(ZQGetLE16(b + 3)) &&
                      table->pages[slot].folderID == int32_t(ZQGetLE32(b + 5)) &&
                      oldSize <= kMaxPageBytes && position <= oldSize &&
                      n == kJournalFixed + oldSize - position;
    if (!fits) {
      Report("OD: Undo journal damaged");
      return 1050;
    }
    records.push_back({int32_t(at + 4), int32_t(n)});
    at += 8 + n;
  }
  // Last first: each record puts its page back as it was before its change.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    try {
      body.resize(size_t(it->body));
    } catch (const std::bad_alloc&) {
      return 1002;
    }
    int32_t length = it->body;
    rc = ODReadAt(file.get(), it->at, &length, body.data());
    if (rc != 0) return rc;
    const uint8_t* b = body.data();
    tPageIndexMemRec* page = &TableOf(dir, b[0])->pages[ZQGetLE16(b + 1)];
    const int32_t oldSize = int32_t(ZQGetLE32(b + 9));
    const int32_t position = int32_t(ZQGetLE32(b + 13));
    rc = OpenPageFile(dir, page, 3);
    if (rc == 0 && oldSize > position) {
      WriteStep();
      rc = ODWriteAt(page->file, position, oldSize - position, b + kJournalFixed);
    }
    if (rc == 0) {
      WriteStep();
      rc = page->file->SetEOF(oldSize);
    }
    CloseFile(page);
    if (rc != 0) return rc;
  }
  file->Close(1);
  WriteStep();
  rc = file->Delete();
  if (rc == 0 && !records.empty()) Report("OD: An interrupted directory change was undone.");
  return rc;
}

void ODSetFolders(const tODFolders* folders) { gFolders = folders != nullptr ? folders : &kRegistryFolders; }
const tODFolders* ODFolders() { return gFolders; }
void ODSetClock(const tODClock* clock) { gClock = clock != nullptr ? clock : &kKernelClock; }
void ODSetProfileCharset(uint16_t (*charset)()) { gProfileCharset = charset != nullptr ? charset : BaseCharset; }
void ODSetInSession(bool (*inSession)()) { gInSession = inSession != nullptr ? inSession : EngineInSession; }

// ---- Locks ----

bool WaitODPageLock(tPageIndexMemRec* page) {
  const uint32_t me = gClock->task();
  if (page->lockCount > 0 && page->lockOwner == me) {
    ++page->lockCount;
    return true;
  }
  const uint32_t start = gClock->ticks();
  while (page->lockCount > 0) {
    if (gClock->ticks() - start > kPageLockWait) {
      Report("WaitODPageLock: Wait timeout (Caller=%s,  Lock=%s).", gClock->taskName(me),
             gClock->taskName(page->lockOwner));
      ZQTaskTraceback();
      return false;
    }
    gClock->yield();
  }
  page->lockCount = 1;
  page->lockOwner = me;
  page->lockTime = gClock->lockClock();
  return true;
}

int32_t UnlockODPage(tPageIndexMemRec* page) {
  if (page->lockCount <= 0) {
    ReportErr(1019, "UnlockODPage: Not locked.");
    ZQTaskTraceback();
    return 1019;
  }
  const uint32_t me = gClock->task();
  if (page->lockOwner != me) {
    ReportErr(1019, "UnlockODPage: Unlock mismatch.");
    ZQTaskTraceback();
    return 1019;
  }
  if (--page->lockCount == 0) {
    const uint32_t held = gClock->lockClock() - page->lockTime;
    if (held > kPageLockMaxHold) {
      Report("ODPage Lock: Usage (%lu ticks) exceeded maxtime (%s).", static_cast<unsigned long>(held),
             gClock->taskName(me));
    }
    page->lockOwner = 0;
  }
  return 0;
}

int32_t WaitODLock() {
  // Timed in ticks, which only move forward: local time may step back (or forward) meanwhile.
  const uint32_t start = gClock->ticks();
  while (OrgDirLock) {
    if (gClock->ticks() - start > kODLockWaitTicks) {
      Report("OD Lock Timeout");
      return 1038;
    }
    gClock->yield();
  }
  OrgDirLock = true;
  ++gJournal.changes;
  ODBeginChange();
  return 0;
}

void UnlockODLock() {
  OrgDirLock = false;
  // Another task flushed while this change was under way (cache-writes mode keeps the change in
  // the page images): part of it reached the disk, so the rest follows while the journal that
  // undoes both parts is still there.
  if (gJournal.flushedInChange) {
    gJournal.flushedInChange = false;
    ODFlushPages(nullptr, false, false);
  }
  ODEndChange();
}

// ---- "Index" files ----

int32_t ODLoadIndex(CFile* file, ODPageIndex* table, int32_t n) {
  if (n < 0) return 1050;
  if (file->Seek(0, fsFromStart) < 0) return fsErrEOF;
  table->pages.clear();
  table->pages.resize(size_t(n));
  table->count = int16_t(n);
  for (tPageIndexMemRec& p : table->pages) p.index = table;
  uint8_t header[kODIndexHeaderSize];
  int32_t length = kODIndexHeaderSize;
  int32_t rc = file->Read(header, &length);
  if (rc == 0) {
    uint32_t bits = ZQGetLE32(header + 2);
    std::memcpy(&table->version, &bits, 4);
    table->charset = ZQGetLE16(header + 6);
  }
  for (int32_t i = 0; rc == 0 && i < n; ++i) {
    uint8_t record[kODIndexRecordSize];
    length = kODIndexRecordSize;
    rc = file->Read(record, &length);
    if (rc != 0) break;
    tPageIndexMemRec& p = table->pages[size_t(i)];
    std::memcpy(p.lowKey, record, kKeySize);
    p.volume = int16_t(ZQGetLE16(record + 10));
    p.folderID = int32_t(ZQGetLE32(record + 12));
    p.pageNumber = int16_t(ZQGetLE16(record + 16));
  }
  // A file shorter than its count promises leaves the remaining pages empty.
  return rc == fsErrEOF ? 0 : rc;
}

int32_t ODSaveIndex(CFile* file, const ODPageIndex& table, int32_t n) {
  if (n < 0 || size_t(n) > table.pages.size()) return 1019;
  if (file->Seek(0, fsFromStart) < 0) return fsErrEOF;
  std::vector<uint8_t> bytes(size_t(kODIndexHeaderSize + n * kODIndexRecordSize), 0);
  ZQPutLE16(bytes.data(), uint16_t(n));
  uint32_t bits = 0;
  std::memcpy(&bits, &table.version, 4);
  ZQPutLE32(bytes.data() + 2, bits);
  ZQPutLE16(bytes.data() + 6, table.charset);
  for (int32_t i = 0; i < n; ++i) {
    const tPageIndexMemRec& p = table.pages[size_t(i)];
    uint8_t* r = bytes.data() + kODIndexHeaderSize + i * kODIndexRecordSize;
    std::memcpy(r, p.lowKey, kKeySize);
    ZQPutLE16(r + 10, uint16_t(p.volume));
    ZQPutLE32(r + 12, uint32_t(p.folderID));
    ZQPutLE16(r + 16, uint16_t(p.pageNumber));
  }
  return file->Write(bytes.data(), int32_t(bytes.size()));
}

// ---- Opening and closing ----

void SetODCharSet(tOrgDir* dir, uint16_t charset) {
  dir->charset = charset;
  dir->multiByte = IsMultiByte(charset);
  if (InitLangProcs() != 0) return;
  dir->table = dir->multiByte ? RawMatchTable : GetMatchTable(charset);
}

int32_t ODError(int32_t code, const char* text) {
  if (code == 0) return 0;
  ZQprintf("OrgDir I/O Error %d %s\n", code, text);
  return 1;
}

void InitODRCB(tODRCB* cursor) {
  std::memset(&cursor->templ, 0, sizeof cursor->templ);
  cursor->filterWord = 0;
  cursor->page = nullptr;
  cursor->pageNumber = -1;
  cursor->position = 0;
  cursor->pending = false;
  cursor->updating = false;
  cursor->snapshot = 0;
  cursor->target = nullptr;
  cursor->recordLength = 0;
  cursor->fullName[0] = 0;
  cursor->searchWordNumber = 0;
  cursor->stopValue = 0;
  cursor->anyName = false;
  cursor->unpacked = false;
  cursor->allowPrefix = false;
}

namespace {

// Loads the page table of the index folder name inside OrgDir.
int32_t LoadTable(int16_t volume, int32_t orgDirID, const char* name, uint32_t mode,
                  ODPageIndex** out) {
  char path[256];
  int32_t rc = gFolders->folderPath(volume, orgDirID, path);
  if (rc != 0) return rc;
  std::string index = std::string(path) + "\\" + name + "\\Index";
  OwnedFile file;
  if (!file) return 1002;
  rc = file->IByPath(index.c_str());
  if (rc == 0) rc = file->Open(fsRead, fsShareReadWrite);
  if (rc != 0) return rc;
  uint8_t count[2] = {0, 0};
  int32_t length = 2;
  rc = file->Read(count, &length);
  int32_t n = 0;
  if (rc == 0) {
    n = int16_t(ZQGetLE16(count));
  } else if (rc == fsErrEOF && length == 0) {
    rc = 0;  // an empty file: no pages
  }
  auto* table = new (std::nothrow) ODPageIndex;
  if (table == nullptr) rc = rc != 0 ? rc : 1002;
  if (rc == 0) {
    table->mode = mode;
    table->which = int8_t(std::strcmp(name, "NameIdx") == 0 ? 0 : std::strcmp(name, "UserIdx") == 0 ? 1 : 2);
    rc = ODLoadIndex(file.get(), table, n);
  }
  file->Close(1);
  if (rc != 0) {
    delete table;
    return rc;
  }
  *out = table;
  return 0;
}

}  // namespace

int32_t OpenOD(int16_t volume, int32_t orgDirID, int32_t /*unused*/, uint32_t mode) {
  if (mode & kODCacheWrites) mode |= kODCachePages;
  if (DefaultOD == nullptr) DefaultOD = new tOrgDir;
  tOrgDir* dir = DefaultOD;
  if (dir->cidIndex != nullptr) return 0;
  dir->mode = mode;
  dir->volume = volume;
  dir->folderID = orgDirID;
  int32_t rc = InitLangProcs();
  if (rc == 0) rc = LoadTable(volume, orgDirID, "CIDIdx", mode, &dir->cidIndex);
  if (rc == 0) rc = LoadTable(volume, orgDirID, "UserIdx", mode, &dir->userIndex);
  if (rc == 0) rc = LoadTable(volume, orgDirID, "NameIdx", mode, &dir->nameIndex);
  if (rc == 0) {
    if (dir->nameIndex->version < 2.7f - 0.0001f) Report("QV: Directory rebuild needed.");
    SetODCharSet(dir, dir->nameIndex->charset != 0 ? dir->nameIndex->charset : gProfileCharset());
    // A change that a crash cut short is undone before anything reads a page.
    rc = ODUndoJournal();
  }
  if (rc != 0) Report("OD: Open rc=%d", rc);
  return rc;
}

int32_t CloseOD() {
  tOrgDir* dir = DefaultOD;
  if (dir == nullptr) return 0;
  const int32_t rc = ODFlushPages(dir, true, true);
  // A journal kept after a failed flush is undone at the next open.
  if (gJournal.depth == 0) {
    CloseJournal();
    gJournal.keep = false;
  }
  DropPages(dir->cidIndex);
  DropPages(dir->userIndex);
  DropPages(dir->nameIndex);
  dir->cidIndex = dir->userIndex = dir->nameIndex = nullptr;
  return rc;
}

void ODForgetForTests() {
  if (DefaultOD != nullptr) {
    DropPages(DefaultOD->cidIndex);
    DropPages(DefaultOD->userIndex);
    DropPages(DefaultOD->nameIndex);
    delete DefaultOD;
    DefaultOD = nullptr;
  }
  DirectoryUpdates = 0;
  OrgDirLock = false;
  CloseJournal();
  gJournal.depth = 0;
  gJournal.keep = false;
  gJournal.flushedInChange = false;
}

// ---- Pages ----

int32_t OpenPageFile(tOrgDir* /*dir*/, tPageIndexMemRec* page, int32_t access) {
  PageLock lock(page);
  if (CacheFiles(page)) access = 3;
  if (page->file != nullptr && !page->file->IsOpen()) CloseFile(page);
  if (page->file != nullptr && page->file->IsOpen()) {
    if (access == 1 || page->fileAccess == 3) {
      page->file->Seek(0, fsFromStart);
      return 0;
    }
    // Opened for reading only: a writer needs it opened again for writing.
    CloseFile(page);
  }
  char folder[256];
  int32_t rc = gFolders->folderPath(page->volume, page->folderID, folder);
  std::string path;
  if (rc == 0) {
    char number[16];
    ZQsnprintf(number, int32_t(sizeof number), "%d", int32_t(page->pageNumber));
    path = std::string(folder) + "\\" + number;
  }
  auto* file = rc == 0 ? new CDiskFile : nullptr;
  if (rc == 0 && file == nullptr) rc = 1002;
  if (rc == 0) rc = file->IByPath(path.c_str());
  if (rc == 0) {
    const uint32_t start = gClock->ticks();
    bool reported = false;
    for (;;) {
      rc = access == 1 ? file->Open(fsRead, fsShareRead) : file->Open(fsReadWrite, fsShareNone);
      if (rc != fsErrAccess) break;
      const uint32_t waited = gClock->ticks() - start;
      if (waited > kOpenGiveUpTicks) break;
      if (waited >= kOpenReportTicks && !reported) {
        Report("OpenPageFile: Still waiting - access denied, path is:");
        Report("    %s", path.empty() ? "(unknown OD page)" : path.c_str());
        reported = true;
      }
      for (uint32_t t = gClock->ticks(); gClock->ticks() - t < kOpenRetryTicks;) gClock->yield();
    }
  }
  if (rc == fsErrLimit) {
    ReportErr(rc, "OpenPageFile: out of file descriptors, path is: %s", path.c_str());
  }
  if (rc != 0) {
    CRoot::DisposeObject(file);
    return rc;
  }
  page->file = file;
  page->fileAccess = access == 1 ? 1 : 3;
  return 0;
}

int32_t ClosePageFile(tOrgDir* /*dir*/, tODRCB* cursor, tPageIndexMemRec* page, bool keepImage) {
  if (page == nullptr && cursor != nullptr) {
    page = cursor->page;
    if (page != nullptr && page->users > 0) --page->users;
  }
  if (page == nullptr) return 0;
  // Another cursor still reads (or writes) the page: its image and file stay until the last one
  // gives it up, whatever the cache modes.
  if (page->users > 0) return 0;
  PageLock lock(page);
  // A dirty image is never dropped before it is written.
  if ((!keepImage || !CachePages(page) || page->closeRequest) && !page->dirty) {
    page->image.reset();
    page->startsBuilt = false;
  }
  if (!CacheFiles(page) || page->closeRequest) {
    if (page->file != nullptr && CacheWrites(page) && !page->dirty) {
      const int32_t rc = page->file->SetEOF(page->size);
      if (rc != 0) ReportErr("ClosePagefile SetEOF", rc);
    }
    CloseFile(page);
  }
  page->closeRequest = false;
  return 0;
}

int32_t NextPage(tODRCB* cursor, ODPageIndex* table, int32_t pageNumber, int32_t access) {
  tOrgDir* dir = DefaultOD;
  if (cursor->page != nullptr) {
    ClosePageFile(dir, cursor, nullptr, true);
    cursor->page = nullptr;
    cursor->pageNumber = -1;
  }
  if (table == nullptr || pageNumber < 0 || size_t(pageNumber) >= table->pages.size()) return 1019;
  tPageIndexMemRec* page = &table->pages[size_t(pageNumber)];
  int32_t rc = OpenPageFile(dir, page, access);
  if (rc == 0 && page->image == nullptr) {
    PageLock lock(page);
    if (!lock.held()) {
      rc = 1038;
    } else if (page->file == nullptr) {
      rc = fsErrCannotOpen;
    } else {
      const int32_t size = page->file->Seek(0, fsFromEnd);
      if (size < 0) rc = fsErrSeek;
      if (rc == 0 && size > kMaxPageBytes) rc = 1050;
      std::unique_ptr<std::vector<uint8_t>> image;
      if (rc == 0) {
        image.reset(new (std::nothrow) std::vector<uint8_t>());
        if (image == nullptr) rc = 1002;
      }
      if (rc == 0) {
        try {
          image->assign(size_t(size), 0);
        } catch (const std::bad_alloc&) {
          rc = 1002;
        }
      }
      if (rc == 0 && size > 0) {
        int32_t length = size;
        rc = ODReadAt(page->file, 0, &length, image->data());
      }
      if (rc == 0) {
        page->image = std::move(image);
        page->startsBuilt = false;
        page->size = size;
        if (access == 1 && !CacheFiles(page)) CloseFile(page);
      }
    }
  } else if (rc == 0) {
    page->size = int32_t(page->image->size());
  }
  if (rc != 0) {
    page->closeRequest = true;
    ClosePageFile(dir, nullptr, page, false);
    return rc;
  }
  cursor->page = page;
  ++page->users;
  cursor->pageNumber = pageNumber;
  cursor->position = 0;
  cursor->snapshot = page->changeCount;
  return 0;
}

int32_t ODReadAt(CFile* file, int32_t position, int32_t* length, void* destination) {
  if (file->Seek(position, fsFromStart) < 0) return fsErrSeek;
  return file->Read(destination, length);
}

int32_t ODWriteAt(CFile* file, int32_t position, int32_t length, const void* source) {
  if (file->Seek(position, fsFromStart) < 0) return fsErrSeek;
  return file->Write(source, length);
}

namespace {

int32_t CopyFromImage(const tPageIndexMemRec* page, uint32_t snapshot, int32_t position,
                      int32_t length, void* destination) {
  if (page->image == nullptr) return 1019;
  if (position != 0 && snapshot != page->changeCount) return 1505;
  if (int64_t(position) + length > int64_t(page->image->size())) return 1050;
  std::memcpy(destination, page->image->data() + position, size_t(length));
  return 0;
}

}  // namespace

int32_t ODReadPage(tPageIndexMemRec* page, uint32_t snapshot, int32_t position, int32_t length,
                   void* destination) {
  if (position < 0 || length < 0) return 1050;
  if (page->image != nullptr) {
    // Copying from the image does not yield, so no other task can change it meanwhile: the lock
    // is needed only to wait for a task that holds it across a yield. (Taking it for every
    // record read the clock twice per record: most of a search's time.)
    if (page->lockCount > 0 && page->lockOwner != gClock->task()) {
      PageLock lock(page);
      if (!lock.held()) return 1019;
      return CopyFromImage(page, snapshot, position, length, destination);
    }
    return CopyFromImage(page, snapshot, position, length, destination);
  }
  if (position != 0 && snapshot != page->changeCount) return 1505;
  if (int64_t(position) + length > page->size) return 1050;
  if (page->file == nullptr) {
    ZQprintf("ODReadPage: hPage and fPage are both NULL!\n");
    return 1019;
  }
  PageLock lock(page);
  if (!lock.held()) return 1038;
  int32_t got = length;
  const int32_t rc = ODReadAt(page->file, position, &got, destination);
  return rc;
}

const std::vector<int32_t>* ODRecordStarts(tPageIndexMemRec* page, uint32_t snapshot) {
  if (page->image == nullptr || snapshot != page->changeCount) return nullptr;
  if (page->lockCount > 0 && page->lockOwner != gClock->task()) return nullptr;
  if (!page->startsBuilt || page->startsChange != page->changeCount) {
    page->recordStarts.clear();
    const uint8_t* bytes = page->image->data();
    const int32_t size = std::min<int32_t>(page->size, int32_t(page->image->size()));
    // A damaged length ends the list: the records after it are read one by one as before.
    for (int32_t at = 0; at + kPackCRHeader <= size;) {
      const int32_t length = int16_t(ZQGetLE16(bytes + at));
      if (length < kPackCRHeader + 2 || length > size - at) break;
      page->recordStarts.push_back(at);
      at += length;
    }
    page->startsChange = page->changeCount;
    page->startsBuilt = true;
  }
  return &page->recordStarts;
}

int32_t ODWritePage(tPageIndexMemRec* page, int32_t position, int32_t length, const void* source) {
  if (position < 0 || length < 0 || int64_t(position) + length > kMaxPageBytes) return 1050;
  if (page->image == nullptr && page->file == nullptr) {
    ZQprintf("ODWritePage: hPage and fPage are both NULL!\n");
    return 1019;
  }
  // Nothing writes a page without its lock.
  PageLock lock(page);
  if (!lock.held()) return 1038;
  const bool toFile = !(CacheWrites(page) && page->image != nullptr) && page->file != nullptr;
  // What the write replaces is saved before the page changes at all.
  int32_t rc = toFile ? JournalPage(page, position) : 0;
  if (rc != 0) return rc;
  if (page->image != nullptr) {
    try {
      if (size_t(position + length) > page->image->size()) page->image->resize(size_t(position + length));
    } catch (const std::bad_alloc&) {
      return 1002;
    }
    std::memcpy(page->image->data() + position, source, size_t(length));
    if (position + length > page->size) page->size = position + length;
    page->dirty = true;
    ++page->changeCount;
  }
  if (CacheWrites(page) && page->image != nullptr) return 0;
  if (page->file == nullptr) {
    ZQprintf("ODWritePage: hPage and fPage are both NULL!\n");
    return 1019;
  }
  WriteStep();
  rc = ODWriteAt(page->file, position, length, source);
  if (rc == 0 && page->image == nullptr && position + length > page->size) page->size = position + length;
  // The file holds what the image holds: nothing is left to flush.
  if (rc == 0) page->dirty = false;
  return rc;
}

int32_t ODSetPageEOF(tPageIndexMemRec* page, int32_t size) {
  if (size < 0 || size > kMaxPageBytes) return 1050;
  if (page->image == nullptr && page->file == nullptr) {
    ZQprintf("ODSetPageEOF: hPage and fPage are both NULL!\n");
    return 1019;
  }
  PageLock lock(page);
  if (!lock.held()) return 1038;
  const bool toFile = !(CacheWrites(page) && page->image != nullptr) && page->file != nullptr;
  const int32_t now = toFile ? page->file->Seek(0, fsFromEnd) : size;
  int32_t rc = toFile && now != size ? JournalPage(page, size) : 0;
  if (rc != 0) return rc;
  if (page->image != nullptr) {
    try {
      page->image->resize(size_t(size));
    } catch (const std::bad_alloc&) {
      return 1002;
    }
    page->dirty = true;
    ++page->changeCount;
  }
  page->size = size;
  if (CacheWrites(page) && page->image != nullptr) return 0;
  if (page->file == nullptr) {
    ZQprintf("ODSetPageEOF: hPage and fPage are both NULL!\n");
    return 1019;
  }
  if (now != size) {
    WriteStep();
    rc = page->file->SetEOF(size);
  }
  if (rc == 0) page->dirty = false;
  return rc;
}

int32_t ExpandCR(tODRCB* cursor, tClientRec* record) {
  const int32_t length = cursor->recordLength;
  if (length < 1 || length > kMaxPackCR) return 1050;
  if (cursor->page == nullptr) return 1019;
  uint8_t packed[kMaxPackCR];
  const int32_t rc = ODReadPage(cursor->page, cursor->snapshot, cursor->position, length, packed);
  if (rc != 0) return rc;
  return UnpackClientRec(packed, length, record);
}

// ---- Flushing ----

int32_t ODFlushPage(tOrgDir* dir, tPageIndexMemRec* page, bool close, bool drop) {
  if (page == nullptr) return 1019;
  int32_t rc = 0;
  if (page->dirty && page->image != nullptr) {
    rc = OpenPageFile(dir, page, 3);
    if (rc == 0) {
      PageLock lock(page);
      if (!lock.held()) {
        rc = 1038;
      } else {
        // The whole page is replaced at once (a temporary file renamed over it), so that a crash
        // leaves the old page or the new one, never a mixture. The file is opened again at its
        // next use.
        rc = JournalPage(page, 0);
        page->file->Close(1);
        if (rc == 0) rc = ZQReplaceFileContents(page->file, page->image->data(), uint32_t(page->image->size()));
        CloseFile(page);
        if (rc == 0) page->dirty = false;
      }
    }
    // A failed write keeps the page dirty (and its image) for the next flush.
    if (rc == 0 && drop) page->image.reset();
  } else if (drop && !page->dirty) {
    page->image.reset();
  }
  if (close) page->closeRequest = true;
  ClosePageFile(dir, nullptr, page, !drop);
  return rc;
}

int32_t ODFlushIndex(tOrgDir* dir, ODPageIndex* table, bool close, bool drop) {
  if (table == nullptr) return 0;
  int32_t first = 0;
  for (tPageIndexMemRec& p : table->pages) {
    const int32_t rc = ODFlushPage(dir, &p, close, drop);
    if (first == 0) first = rc;
  }
  return first;
}

int32_t ODFlushPages(tOrgDir* dir, bool close, bool drop) {
  if (dir == nullptr) dir = DefaultOD;
  if (dir == nullptr) return 0;
  DirectoryUpdates = 0;
  // The pages of several changes are written: all of them or none.
  ODBeginChange();
  int32_t first = 0;
  bool whole = false;
  // A change that held the update lock at any time during a pass (its holder yields between its
  // page changes) may have been written in part. When it is still under way its end writes the
  // rest (the journal stays until then: this flush's level and the change's both hold it);
  // when it ended during the pass, another pass writes the rest.
  for (int pass = 0; pass < kODFlushPasses && first == 0; ++pass) {
    const uint32_t changes = gJournal.changes;
    const bool during = OrgDirLock;
    first = ODFlushIndex(dir, dir->cidIndex, close, drop);
    const int32_t user = ODFlushIndex(dir, dir->userIndex, close, drop);
    if (first == 0) first = user;
    const int32_t name = ODFlushIndex(dir, dir->nameIndex, close, drop);
    if (first == 0) first = name;
    if (OrgDirLock) {
      gJournal.flushedInChange = true;
      whole = true;
      break;
    }
    whole = !during && changes == gJournal.changes;
    if (whole) break;
  }
  // Without a pass free of changes the journal stays until a later flush writes everything.
  gJournal.keep = first != 0 || !whole;
  const int32_t end = ODEndChange();
  if (first == 0) first = end;
  return first;
}

int32_t FlushODChanges(const tClientRec* /*record*/) {
  ++DirectoryUpdates;
  if (gInSession() || DirectoryUpdates >= 100) return ODFlushPages(nullptr, false, false);
  return 0;
}
