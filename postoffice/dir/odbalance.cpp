/*
 * Works out how an index of the directory should be spread over pages and streams its packed
 * records in page order so that they can be copied into new pages. BalanceIndex adds up the sizes
 * of the current page files, has BalancedLayout turn the total into folders, pages and bytes per
 * page, and starts a raw read on the caller's cursor. ReadCopyODPageData then takes records
 * through ODReadNextRawCR, one new page's worth per call, and the cursor carries the place in the
 * old index from call to call.
 */
#include "postoffice/dir/odbalance.h"

#include <cmath>
#include <cstring>
#include <string>

#include "zqfile/file/cdfile.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"

namespace {

constexpr int64_t kSmallIndex = 10000;
constexpr int32_t kMinPages = 10;
constexpr int32_t kMaxPages = 900;
// A packed record: its 16-bit length, then the 10-byte key it is filed under.
constexpr int32_t kRecordHead = 2 + kKeySize;

ODPageIndex* TableOf(tOrgDir* dir, int32_t indexNumber) {
  switch (indexNumber) {
    case 1: return dir->nameIndex;
    case 2: return dir->userIndex;
    case 3: return dir->cidIndex;
    default: return nullptr;
  }
}

// The raw reader keeps its index number in the cursor's stop value: nothing else reads it then.
ODPageIndex* CursorTable(const tODRCB* cursor) {
  return DefaultOD != nullptr ? TableOf(DefaultOD, cursor->stopValue) : nullptr;
}

void ClosePage(tODRCB* cursor) {
  if (cursor->page != nullptr) ClosePageFile(DefaultOD, cursor, nullptr, false);
  cursor->page = nullptr;
}

// The size of a page's file: 0 for a file that does not exist.
int32_t PageFileSize(const tPageIndexMemRec& page, int64_t* size) {
  *size = 0;
  char folder[256];
  int32_t rc = ODFolders()->folderPath(page.volume, page.folderID, folder);
  if (rc != 0) return rc;
  char number[16];
  ZQsnprintf(number, int32_t(sizeof number), "%d", int32_t(page.pageNumber));
  const std::string path = std::string(folder) + "\\" + number;
  CFile* file = new CDiskFile;
  rc = file->IByPath(path.c_str());
  // A listed page without a file counts as 0 bytes and is no error, so the total can still be
  // formed.
  if (rc == 0 && !file->Exists()) {
    CRoot::DisposeObject(file);
    return 0;
  }
  if (rc == 0) rc = file->Open(fsRead, fsShareReadWrite);
  if (rc == 0) {
    const int32_t end = file->Seek(0, fsFromEnd);
    if (end < 0) rc = fsErrSeek;
    else *size = end;
    file->Close(1);
  }
  CRoot::DisposeObject(file);
  return rc;
}

}  // namespace

int32_t BestPageSize(int32_t indexNumber) { return indexNumber == 1 ? 14000 : 7000; }

int32_t ODBeginRawRead(tOrgDir* dir, tODRCB* cursor, int32_t indexNumber) {
  if (dir == nullptr) dir = DefaultOD;
  InitODRCB(cursor);
  if (indexNumber < 1 || indexNumber > 3) return 1017;
  if (dir == nullptr || TableOf(dir, indexNumber) == nullptr) return 1015;
  cursor->stopValue = indexNumber;
  // The reader always moves to pageNumber + 1, so -1 makes page 0 the first one opened.
  cursor->pageNumber = -1;
  return 0;
}

// The caller's buffer must hold kMaxPackCR bytes. Answers 1020 after the last page and 1050 for a
// record that does not fit its page; after an error inside a page the rest of that page is passed
// over, because the next call starts at the following one.
int32_t ODReadNextRawCR(tODRCB* cursor, int32_t* length, uint8_t* packed) {
  *length = 0;
  ODPageIndex* table = CursorTable(cursor);
  if (table == nullptr) return 1015;
  for (;;) {
    if (cursor->page != nullptr && cursor->position < cursor->page->size) break;
    // The page is done (or none is open yet): on to the next one that holds records.
    const int32_t following = cursor->pageNumber + 1;
    ClosePage(cursor);
    // Set again after the close, so the place in the table does not depend on what closing leaves
    // in the cursor.
    cursor->pageNumber = following;
    if (following >= table->count) return 1020;
    const int32_t rc = NextPage(cursor, table, following, 1);
    if (rc != 0) {
      cursor->page = nullptr;
      cursor->pageNumber = following;
      return rc;
    }
  }
  uint8_t head[2];
  int32_t rc = cursor->page->size - cursor->position < 2
                   ? 1050
                   : ODReadPage(cursor->page, cursor->snapshot, cursor->position, 2, head);
  const int32_t n = rc == 0 ? int32_t(ZQGetLE16(head)) : 0;
  // The length counts its own two bytes: a record of 40 at position 100 is read from 100 and the
  // next starts at 140. The upper bounds keep the read inside both the caller's buffer and the
  // page.
  if (rc == 0 && (n < 1 || n > kMaxPackCR || n > cursor->page->size - cursor->position)) rc = 1050;
  if (rc == 0) rc = ODReadPage(cursor->page, cursor->snapshot, cursor->position, n, packed);
  if (rc != 0) {
    const int32_t number = cursor->pageNumber;
    ClosePage(cursor);
    cursor->pageNumber = number;
    return rc;
  }
  cursor->position += n;
  cursor->recordLength = n;
  *length = n;
  return 0;
}

// Stops once byteCount is reached, so a page may exceed it by part of its last record: with 7000
// wanted and 6990 copied, a 40-byte record still goes in and makes 7030. At least one record is
// taken even for a byteCount of 0. Without a file the records are only passed over and counted.
int32_t ReadCopyODPageData(tODRCB* cursor, CFile* file, int32_t byteCount, tPageIndexMemRec* page) {
  int32_t total = 0;
  bool first = true;
  while (total < byteCount || first) {
    uint8_t packed[kMaxPackCR];
    int32_t length = 0;
    const int32_t rc = ODReadNextRawCR(cursor, &length, packed);
    // The end of the index is a normal finish, even when no record was copied; lowKey is then left
    // as it was.
    if (rc == 1020) return 0;
    if (rc != 0) return rc;
    if (first && length >= kRecordHead) std::memcpy(page->lowKey, packed + 2, kKeySize);
    first = false;
    if (file != nullptr) {
      const int32_t written = file->Write(packed, length);
      if (written != 0) return written;
    }
    total += length;
  }
  return 0;
}

void BalancedLayout(int64_t total, int32_t indexNumber, int32_t* bytesPerPage, int32_t* folders,
                    int32_t* pagesPerFolder) {
  // A bytesPerPage of 0 tells BalanceIndex that no sizes were computed and the standard layout
  // applies.
  if (total < kSmallIndex) {
    *pagesPerFolder = 10;
    *folders = 1;
    *bytesPerPage = 0;
    return;
  }
  int64_t pages = total / BestPageSize(indexNumber);
  if (pages < kMinPages) pages = kMinPages;
  if (pages > kMaxPages) pages = kMaxPages;
  // Folders and pages per folder are kept nearly equal. For index 1 with 1000000 bytes: 71 pages,
  // root 8, 71 / 8 = 8 pages per folder.
  int32_t f = int32_t(std::sqrt(double(pages)));
  while (int64_t(f + 1) * (f + 1) <= pages) ++f;  // the integer root, whatever the rounding
  while (int64_t(f) * f > pages) --f;
  *folders = f;
  *pagesPerFolder = int32_t(pages / f);
  // The division may have dropped pages, so the size is taken from those really laid out: 8 * 8 =
  // 64 pages of 15625 bytes, not 71.
  pages = int64_t(f) * *pagesPerFolder;
  *bytesPerPage = int32_t(total / pages);
}

int32_t BalanceIndex(int16_t /*sourceVolume*/, int32_t /*sourceOrgDirID*/, int32_t indexNumber,
                     const char* indexName, tODRCB* cursor, int32_t* bytesPerPage,
                     int32_t* folders, int32_t* pagesPerFolder) {
  *bytesPerPage = 0;
  *folders = 1;
  *pagesPerFolder = 10;
  tOrgDir* dir = DefaultOD;
  ODPageIndex* table = dir != nullptr ? TableOf(dir, indexNumber) : nullptr;
  if (table == nullptr) return 1015;
  // The sizes of the page files the current (old) index lists: the index is read through the
  // same pages below.
  ZQprintf("Index %s (", indexName);
  int64_t total = 0;
  for (const tPageIndexMemRec& page : table->pages) {
    int64_t size = 0;
    const int32_t rc = PageFileSize(page, &size);
    if (rc != 0) {
      ZQprintf(")\n");
      return rc;
    }
    ZQprintf("%ld ", long(size));
    total += size;
  }
  ZQprintf(") %ld\n", long(total));
  BalancedLayout(total, indexNumber, bytesPerPage, folders, pagesPerFolder);
  // No raw read is started here, so the caller must check bytesPerPage before reading from the
  // cursor.
  if (*bytesPerPage == 0) {
    ZQprintf("Small %s index. Standard balancing.\n", indexName);
    return 0;
  }
  ZQprintf("Balancing %s over %ld pages (%ld:%ld) at size %ld\n", indexName,
           long(*folders) * *pagesPerFolder, long(*folders), long(*pagesPerFolder),
           long(*bytesPerPage));
  return ODBeginRawRead(dir, cursor, indexNumber);
}
