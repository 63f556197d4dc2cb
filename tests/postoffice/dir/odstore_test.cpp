/*
 * Drives the on-disk organization directory through real files, checking how it opens, how pages
 * are cached and written back, and how lock waits end. The usual path is MakeAndOpen to fill
 * DefaultOD, NextPage to put a cursor on a page, page reads and writes through that cursor, then
 * CloseOD. DefaultOD, OrgDirLock, DirectoryUpdates and the odstoretest clocks are globals, so
 * tests reset what they reuse before the next step. No second thread is needed: a gOnYield hook
 * plays the other task at a chosen tick.
 */
#include "postoffice/dir/odstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/mem/zqbyteorder.h"
#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odmake.h"

namespace {

using odstoretest::ODStoreTest;

// A file that cannot be opened also gives an empty string, so a size of 0 does not tell a missing
// file from an empty one.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening with both in and out keeps the existing contents, so just the given bytes change; the
// file must already exist.
void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(at));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

class ODStore : public ODStoreTest {
 protected:
  // A new directory, opened with the mode.
  int32_t MakeAndOpen(uint32_t mode, uint16_t charset = 1252) {
    int32_t id = 0;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failed make the open still runs.
    EXPECT_EQ(MakeOrgDir(1, 1, "OrgDir", charset, kODLayoutFixed, 0, 0, &id), 0);
    orgDir_ = id;
    return OpenOD(1, id, 0, mode);
  }
  // A packed record of a user with the CID.
  static std::vector<uint8_t> Packed(int32_t cid, const char* user) {
    return odstoretest::PackedUser(cid, user, true);
  }
  int32_t orgDir_ = 0;
};

TEST_F(ODStore, OpenLoadsThreeTablesOnce) {
  ASSERT_EQ(MakeAndOpen(kODCacheFiles), 0);
  tOrgDir* dir = DefaultOD;
  ASSERT_NE(dir->nameIndex, nullptr);
  EXPECT_EQ(dir->nameIndex->pages.size(), 9u);
  EXPECT_EQ(dir->cidIndex->pages[4].lowKey[0], 4);
  // Keys are padded with blanks to ten bytes: four letters and six blanks here, compared without
  // the terminator.
  EXPECT_EQ(std::memcmp(dir->userIndex->pages[8].lowKey, "SCHM      ", 10), 0);
  EXPECT_EQ(dir->charset, 1252);
  EXPECT_EQ(dir->table, WinMatchTable);
  ODPageIndex* cid = dir->cidIndex;
  // A second open succeeds but changes nothing: the table pointer and the first mode both survive,
  // although 7 asks for all the cache bits.
  EXPECT_EQ(OpenOD(1, orgDir_, 0, 7), 0);
  EXPECT_EQ(dir->cidIndex, cid);
  EXPECT_EQ(dir->mode, kODCacheFiles);
  EXPECT_EQ(CloseOD(), 0);
  EXPECT_EQ(dir->cidIndex, nullptr);
}

TEST_F(ODStore, OldVersionStillOpensAndCharsetZeroIsTheProfiles) {
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 0, kODLayoutFixed, 0, 0, &id), 0);
  // Drops the directory in memory so that the open below has to take the patched version from the
  // file.
  delete DefaultOD;
  DefaultOD = nullptr;
  const float old = 2.5f;
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &old, 4);
  // The version is a four-byte float right after the two-byte page count, hence offset 2.
  Overwrite(Native("OrgDir/NameIdx/Index"), 2, bytes);
  ODSetProfileCharset([]() -> uint16_t { return 10000; });
  ASSERT_EQ(OpenOD(1, id, 0, 0), 0);
  EXPECT_TRUE(Printed("QV: Directory rebuild needed."));
  EXPECT_EQ(DefaultOD->charset, 10000);
  EXPECT_EQ(DefaultOD->table, MacMatchTable);
}

TEST_F(ODStore, DamagedIndexFiles) {
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id), 0);
  delete DefaultOD;
  DefaultOD = nullptr;
  // An empty name index has no pages; a short user index keeps its missing pages empty.
  std::ofstream(Native("OrgDir/NameIdx/Index"), std::ios::trunc).close();
  // The header takes 106 bytes and an entry 22, so 155 bytes leave two whole entries and 5 bytes
  // of the third. The page count in the header still says nine, and the cut entry counts as
  // missing.
  std::filesystem::resize_file(Native("OrgDir/UserIdx/Index"), 106 + 22 * 2 + 5);
  ASSERT_EQ(OpenOD(1, id, 0, 0), 0);
  EXPECT_EQ(DefaultOD->nameIndex->pages.size(), 0u);
  ASSERT_EQ(DefaultOD->userIndex->pages.size(), 9u);
  EXPECT_EQ(DefaultOD->userIndex->pages[1].folderID, DefaultOD->userIndex->pages[0].folderID);
  EXPECT_EQ(DefaultOD->userIndex->pages[2].folderID, 0);
  EXPECT_EQ(CloseOD(), 0);
  ODForgetForTests();

  // A negative page count: 1050; the CID table loaded before stays loaded.
  Overwrite(Native("OrgDir/UserIdx/Index"), 0, std::string("\xFF\xFF", 2));
  // The two bytes FF FF read as a signed 16-bit count are -1.
  EXPECT_EQ(OpenOD(1, id, 0, 0), 1050);
  EXPECT_TRUE(Printed("OD: Open rc=1050"));
  ASSERT_NE(DefaultOD->cidIndex, nullptr);
  EXPECT_EQ(DefaultOD->userIndex, nullptr);
  // The emptied name index loaded as a table without pages earlier, so a null pointer here means
  // the open stopped at the user table before it came to the names.
  EXPECT_EQ(DefaultOD->nameIndex, nullptr);
  EXPECT_EQ(OpenOD(1, id, 0, 0), 0);
}

// Every combination of the three cache bits: a page is written, closed, read back, flushed,
// emptied and closed, and its file and image are where the mode puts them at each step.
TEST_F(ODStore, PagesUnderEveryCacheMode) {
  for (uint32_t mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    // Memory is cleared before the files are removed, so no page of the previous mode is carried
    // into the new directory.
    ODForgetForTests();
    std::filesystem::remove_all(Native("OrgDir"));
    ASSERT_EQ(MakeAndOpen(mode), 0);
    const bool files = mode & kODCacheFiles;
    // Delayed writes live in the page image until a flush, so that bit keeps images even without
    // kODCachePages.
    const bool pages = mode & (kODCachePages | kODCacheWrites);
    const bool writes = mode & kODCacheWrites;
    ODPageIndex* table = DefaultOD->cidIndex;
    tPageIndexMemRec* page = &table->pages[4];
    // Three page files share a folder: page 4 is PD1/1 because 4 / 3 = 1 and 4 % 3 = 1. Likewise
    // page 2 is PD0/2 and page 7 is PD2/1.
    const std::string pagePath = Native("OrgDir/CIDIdx/PD1/1");
    const std::vector<uint8_t> rec = Packed(13, "ann");

    tODRCB cursor;
    InitODRCB(&cursor);
    ASSERT_EQ(NextPage(&cursor, table, 4, 3), 0);
    EXPECT_NE(page->image, nullptr);
    ASSERT_EQ(ODWritePage(page, 0, int32_t(rec.size()), rec.data()), 0);
    EXPECT_EQ(page->changeCount, 1u);
    // With delayed writes the record is in the image alone and the page is dirty; otherwise it has
    // reached the file already.
    EXPECT_EQ(Bytes(pagePath).size(), writes ? 0u : rec.size());
    EXPECT_EQ(page->dirty, writes);
    ASSERT_EQ(ClosePageFile(DefaultOD, &cursor, nullptr, true), 0);
    EXPECT_EQ(page->file != nullptr, files);
    EXPECT_EQ(page->image != nullptr, pages);
    cursor.page = nullptr;

    ASSERT_EQ(NextPage(&cursor, table, 4, 1), 0);
    // A read outside cache-files mode closes the file once the image is loaded.
    EXPECT_EQ(page->file != nullptr, files || pages);
    // No search placed this cursor, so the record length ExpandCR needs is set by hand.
    cursor.recordLength = int32_t(rec.size());
    tClientRec back{};
    ASSERT_EQ(ExpandCR(&cursor, &back), 0);
    EXPECT_EQ(back.cid, 13);
    EXPECT_EQ(odtest::S(back.userID), "ann");

    ASSERT_EQ(ODFlushPages(DefaultOD, false, false), 0);
    EXPECT_FALSE(page->dirty);
    EXPECT_EQ(Bytes(pagePath), std::string(rec.begin(), rec.end()));

    ASSERT_EQ(NextPage(&cursor, table, 4, 3), 0);  // the flush closed what the mode does not keep
    ASSERT_EQ(ODSetPageEOF(page, 0), 0);
    // Cutting the page is delayed like a write: the old record stays in the file until CloseOD
    // writes the change out.
    EXPECT_EQ(Bytes(pagePath).size(), writes ? rec.size() : 0u);
    ASSERT_EQ(CloseOD(), 0);
    EXPECT_EQ(DefaultOD->cidIndex, nullptr);
    EXPECT_EQ(Bytes(pagePath).size(), 0u);
    // A separate Python reader goes over the closed directory, so the format is not judged by the
    // store's own code alone.
    EXPECT_EQ(odtest::Python("orgdir_reader.py", "'" + Native("OrgDir") + "'").find("error"),
              std::string::npos);
  }
}

TEST_F(ODStore, ReadsDetectChangesAndBounds) {
  ASSERT_EQ(MakeAndOpen(kODCacheFiles | kODCachePages), 0);
  ODPageIndex* table = DefaultOD->cidIndex;
  tODRCB cursor;
  InitODRCB(&cursor);
  ASSERT_EQ(NextPage(&cursor, table, 0, 3), 0);
  const std::vector<uint8_t> rec = Packed(9, "bo");
  ASSERT_EQ(ODWritePage(cursor.page, 0, int32_t(rec.size()), rec.data()), 0);
  uint8_t buffer[600];
  EXPECT_EQ(ODReadPage(cursor.page, cursor.snapshot, 0, 4, buffer), 0);
  // The snapshot dates from before the write. A read at offset 0 accepts that, but one further
  // into the page depends on the old layout and gets 1505.
  EXPECT_EQ(ODReadPage(cursor.page, cursor.snapshot, 2, 4, buffer), 1505);
  // The snapshot is current here, so the bounds decide: starting at 2, a read of the whole
  // record's length ends two bytes past the page's data.
  EXPECT_EQ(ODReadPage(cursor.page, cursor.page->changeCount, 2, int32_t(rec.size()), buffer), 1050);
  cursor.snapshot = cursor.page->changeCount;
  cursor.recordLength = 531;
  tClientRec r{};
  EXPECT_EQ(ExpandCR(&cursor, &r), 1050);
  // The table's nine pages are numbered 0 to 8, so 9 is the first index out of range.
  EXPECT_EQ(NextPage(&cursor, table, 9, 1), 1019);
  EXPECT_EQ(CloseOD(), 0);
}

TEST_F(ODStore, PageLockRecursesAndReportsLongHolds) {
  tPageIndexMemRec page;
  ASSERT_TRUE(WaitODPageLock(&page));
  ASSERT_TRUE(WaitODPageLock(&page));
  EXPECT_EQ(page.lockCount, 2);
  // Both locks were taken before the clock moves, so the hold lasts 2401 ticks; it is reported by
  // the release that brings lockCount to 0.
  odstoretest::gLockClock += 2401;
  EXPECT_EQ(UnlockODPage(&page), 0);
  EXPECT_FALSE(Printed("ODPage Lock: Usage"));  // not at the first release
  EXPECT_EQ(UnlockODPage(&page), 0);
  EXPECT_TRUE(Printed("ODPage Lock: Usage (2401 ticks) exceeded maxtime (<mainline>)."));
  EXPECT_EQ(page.lockCount, 0);

  filetest::gPrinted.clear();
  EXPECT_EQ(UnlockODPage(&page), 1019);
  EXPECT_TRUE(Printed("UnlockODPage: Not locked."));
  ASSERT_TRUE(WaitODPageLock(&page));
  // The caller is now a task other than the owner; its release is refused and the count stays at
  // 1.
  odstoretest::gTask = 2;
  EXPECT_EQ(UnlockODPage(&page), 1019);
  EXPECT_TRUE(Printed("UnlockODPage: Unlock mismatch."));
  EXPECT_EQ(page.lockCount, 1);
  EXPECT_GE(filetest::gTracebacks, 2);
}

// The yield hook captures nothing, so it reaches the page through this global.
tPageIndexMemRec* gReleased = nullptr;

TEST_F(ODStore, PageLockWaitsForTheOwnerAndTimesOut) {
  ASSERT_EQ(MakeAndOpen(kODCachePages), 0);
  ODPageIndex* table = DefaultOD->cidIndex;
  tODRCB cursor;
  InitODRCB(&cursor);
  ASSERT_EQ(NextPage(&cursor, table, 2, 3), 0);
  tPageIndexMemRec* page = cursor.page;
  // Another task holds the page and lets it go after 100 ticks.
  page->lockCount = 1;
  page->lockOwner = 2;
  gReleased = page;
  odstoretest::gOnYield = [] {
    if (odstoretest::gTicks == 100) gReleased->lockCount = 0;
  };
  ASSERT_TRUE(WaitODPageLock(page));
  EXPECT_EQ(page->lockOwner, 1u);
  EXPECT_EQ(odstoretest::gTicks, 100u);
  EXPECT_EQ(UnlockODPage(page), 0);

  // It never lets go: the wait gives up after 7200 ticks, and nothing reads or writes the page.
  odstoretest::gOnYield = nullptr;
  page->lockCount = 1;
  page->lockOwner = 2;
  odstoretest::gTicks = 0;
  EXPECT_FALSE(WaitODPageLock(page));
  // The wait ends at the first tick past the limit of 7200, which is 120 seconds at 60 ticks a
  // second.
  EXPECT_EQ(odstoretest::gTicks, 7201u);
  EXPECT_TRUE(Printed("WaitODPageLock: Wait timeout (Caller=<mainline>,  Lock=Session2)."));
  const std::vector<uint8_t> rec = Packed(2, "cy");
  uint8_t buffer[8];
  EXPECT_EQ(ODWritePage(page, 0, int32_t(rec.size()), rec.data()), 1038);
  EXPECT_EQ(ODSetPageEOF(page, 0), 1038);
  EXPECT_EQ(ODReadPage(page, cursor.snapshot, 0, 0, buffer), 1019);
  EXPECT_EQ(page->changeCount, 0u);
  EXPECT_EQ(Bytes(Native("OrgDir/CIDIdx/PD0/2")).size(), 0u);
  // The pretended owner never releases the page, so its lock is cleared by hand before CloseOD.
  page->lockCount = 0;
  EXPECT_EQ(CloseOD(), 0);
}

TEST_F(ODStore, UpdateLockTimesOutAfter180Seconds) {
  EXPECT_EQ(WaitODLock(), 0);
  EXPECT_TRUE(OrgDirLock);
  EXPECT_EQ(WaitODLock(), 1038);  // not recursive
  // 180 seconds at 60 ticks are 10800, and the wait gives up one tick later.
  EXPECT_EQ(odstoretest::gTicks, 10801u);
  UnlockODLock();
  EXPECT_EQ(WaitODLock(), 0);
  UnlockODLock();
}

// The wait is timed on the monotonic clock: local time stepping back (or far forward) while
// another task holds the lock neither ends the wait at once nor stretches it.
TEST_F(ODStore, UpdateLockWaitIgnoresLocalTimeSteps) {
  struct Row {
    int32_t step;         // seconds local time moves at the first yield
    uint32_t releaseAt;   // ticks when the holder lets go (0: never)
    int32_t result;
    uint32_t ticks;
  };
  const Row rows[] = {{-3600, 300, 0, 300},
                      {-3600, 0, 1038, 10801},
                      {+86400, 600, 0, 600},
                      {+86400, 0, 1038, 10801}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    odstoretest::gTicks = 0;
    odstoretest::gSeconds = 100000;
    // Static so that the hook can use it without a capture. A static is initialized once, so the
    // row is assigned separately on every pass.
    static const Row* row = nullptr;
    row = &r;
    OrgDirLock = true;  // held by another task
    odstoretest::gOnYield = [] {
      // The unsigned addition wraps, so a negative step works: 100000 with -3600 gives 96400.
      if (odstoretest::gTicks == 1) odstoretest::gSeconds += uint32_t(row->step);
      if (row->releaseAt != 0 && odstoretest::gTicks == row->releaseAt) OrgDirLock = false;
    };
    EXPECT_EQ(WaitODLock(), r.result);
    EXPECT_EQ(odstoretest::gTicks, r.ticks);
    odstoretest::gOnYield = nullptr;
    if (r.result == 0) UnlockODLock();
    // In the rows that time out the holder never lets go, so the flag is cleared here, also for
    // later tests.
    OrgDirLock = false;
  }
}

TEST_F(ODStore, ChangesFlushInSessionsAndEveryHundred) {
  ASSERT_EQ(MakeAndOpen(kODCachePages | kODCacheWrites), 0);
  ODPageIndex* table = DefaultOD->cidIndex;
  tODRCB cursor;
  InitODRCB(&cursor);
  ASSERT_EQ(NextPage(&cursor, table, 1, 3), 0);
  const std::vector<uint8_t> rec = Packed(1, "di");
  ASSERT_EQ(ODWritePage(cursor.page, 0, int32_t(rec.size()), rec.data()), 0);
  // Each call counts one change: 99 leave the page dirty, and the hundredth flushes it and sets
  // the count back to 0.
  for (int i = 0; i < 99; ++i) ASSERT_EQ(FlushODChanges(nullptr), 0);
  EXPECT_TRUE(cursor.page->dirty);
  EXPECT_EQ(DirectoryUpdates, 99);
  ASSERT_EQ(FlushODChanges(nullptr), 0);
  EXPECT_EQ(DirectoryUpdates, 0);
  EXPECT_FALSE(cursor.page->dirty);
  ASSERT_EQ(ODWritePage(cursor.page, 0, int32_t(rec.size()), rec.data()), 0);
  // In a session the first call flushes, without waiting for a hundred changes.
  odstoretest::gSession = true;
  ASSERT_EQ(FlushODChanges(nullptr), 0);
  EXPECT_FALSE(cursor.page->dirty);
  EXPECT_EQ(CloseOD(), 0);
}

TEST_F(ODStore, PageFileHeldElsewhereIsWaitedForThenGivenUp) {
  ASSERT_EQ(MakeAndOpen(0), 0);
  CFile* other = new CDiskFile;
  ASSERT_EQ(other->IByPath(T("PO\\OrgDir\\UserIdx\\PD2\\1").c_str()), 0);
  // Opened with no sharing, so the store cannot open the file of user page 7 until this one is
  // closed.
  ASSERT_EQ(other->Open(fsReadWrite, fsShareNone), 0);
  tODRCB cursor;
  InitODRCB(&cursor);
  EXPECT_EQ(NextPage(&cursor, DefaultOD->userIndex, 7, 1), 4117);
  EXPECT_GT(odstoretest::gTicks, 10799u);
  EXPECT_TRUE(Printed("OpenPageFile: Still waiting - access denied, path is:"));
  EXPECT_TRUE(Printed("    T:\\PO\\OrgDir\\UserIdx\\PD2\\1"));
  EXPECT_EQ(DefaultOD->userIndex->pages[7].file, nullptr);
  // Released after 700 ticks: the open goes through, the report made once.
  filetest::gPrinted.clear();
  odstoretest::gTicks = 0;
  static CFile* held;
  held = other;
  odstoretest::gOnYield = [] {
    if (odstoretest::gTicks == 700) held->Close(1);
  };
  EXPECT_EQ(NextPage(&cursor, DefaultOD->userIndex, 7, 1), 0);
  int reports = 0;
  for (const std::string& line : filetest::gPrinted) {
    reports += line.find("Still waiting") != std::string::npos;
  }
  EXPECT_EQ(reports, 1);
  CRoot::DisposeObject(other);
  EXPECT_EQ(CloseOD(), 0);
}

TEST_F(ODStore, IndexFileRoundTrip) {
  ODPageIndex table;
  table.charset = 932;
  table.pages.resize(2);
  std::memcpy(table.pages[1].lowKey, "MELE      ", 10);
  table.pages[1].volume = 3;
  table.pages[1].folderID = 0x01020304;
  table.pages[1].pageNumber = 7;
  folder_.Write("Index", "");
  CFile* file = new CDiskFile;
  ASSERT_EQ(file->IByPath(T("Index").c_str()), 0);
  ASSERT_EQ(file->Open(fsReadWrite, fsShareNone), 0);
  // The test never sets a version, so the 2.7 read back below comes from the store's own code.
  ASSERT_EQ(ODSaveIndex(file, table, 2), 0);
  ODPageIndex back;
  ASSERT_EQ(ODLoadIndex(file, &back, 2), 0);
  EXPECT_EQ(back.charset, 932);
  EXPECT_FLOAT_EQ(back.version, 2.7f);
  EXPECT_EQ(back.pages[1].folderID, 0x01020304);
  EXPECT_EQ(back.pages[1].pageNumber, 7);
  // The back pointer must name the table just loaded, not the one that was saved.
  EXPECT_EQ(back.pages[1].index, &back);
  EXPECT_EQ(ODLoadIndex(file, &back, -1), 1050);
  file->Close(1);
  CRoot::DisposeObject(file);
  const std::string bytes = Bytes(folder_.File("Index"));
  ASSERT_EQ(bytes.size(), 106u + 44);
  // Skips the header, the first entry and the ten-byte key of the second. Numbers are stored low
  // byte first: volume 3 is 03 00 and the folder ID 04 03 02 01. The explicit length keeps the
  // zero bytes in the string.
  EXPECT_EQ(bytes.substr(106 + 22 + 10, 12), std::string("\x03\x00\x04\x03\x02\x01\x07\x00\x00\x00\x00\x00", 12));
}

}  // namespace
