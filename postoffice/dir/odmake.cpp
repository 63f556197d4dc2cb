#include "postoffice/dir/odmake.h"

#include <cstring>
#include <string>

#include "zqfile/file/cdfile.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odbalance.h"

void (*gODMakeStepHook)() = nullptr;

namespace {

constexpr int32_t kFixedFolders = 3;
constexpr int32_t kFixedPagesPerFolder = 3;
const char* const kSeeds[10] = {"", "BOYC", "COST", "FISH", "HODG",
                                "LARO", "MELE", "PEPP", "SCHM", "TIMB"};
const uint8_t kIndexName[] = {5, 'I', 'n', 'd', 'e', 'x'};
const char* const kIndexNames[3] = {"NameIdx", "UserIdx", "CIDIdx"};

void Step() {
  if (gODMakeStepHook != nullptr) gODMakeStepHook();
}

// The path of a name inside a folder.
int32_t PathIn(int16_t volume, int32_t folderID, const char* name, std::string* out) {
  char folder[256];
  const int32_t rc = ODFolders()->folderPath(volume, folderID, folder);
  if (rc == 0) *out = std::string(folder) + "\\" + name;
  return rc;
}

int32_t CreateFile(int16_t volume, int32_t folderID, const char* name, CFile* file) {
  std::string path;
  int32_t rc = PathIn(volume, folderID, name, &path);
  if (rc == 0) rc = file->IByPath(path.c_str());
  if (rc == 0) rc = file->Create();
  return rc;
}

class OwnedFile {
 public:
  OwnedFile() : file_(new CDiskFile) {}
  ~OwnedFile() { CRoot::DisposeObject(file_); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  CFile* get() const { return file_; }

 private:
  CFile* file_;
};

ODPageIndex* OldTable(int32_t indexNumber) {
  if (DefaultOD == nullptr) return nullptr;
  return indexNumber == 1 ? DefaultOD->nameIndex
         : indexNumber == 2 ? DefaultOD->userIndex
                            : DefaultOD->cidIndex;
}

// How the pages of one new index get their low keys.
struct Layout {
  uint32_t mode = kODLayoutFixed;
  int32_t folders = kFixedFolders;
  int32_t pagesPerFolder = kFixedPagesPerFolder;
  int32_t bytesPerPage = 0;           // balanced: the old data each page takes
  const ODPageIndex* old = nullptr;   // copied: the old index
  tODRCB cursor;                      // balanced: the raw reader of the old index
};

// The layout of one index in the mode: 0; 1015 when the old index is not loaded; 5520 for a
// name or user-ID index too small to balance; the balancing's file errors.
int32_t ChooseLayout(uint32_t mode, int16_t sourceVolume, int32_t sourceOrgDirID,
                     int32_t indexNumber, Layout* layout) {
  if (mode & kODLayoutBalanced) {
    layout->mode = kODLayoutBalanced;
    const int32_t rc = BalanceIndex(sourceVolume, sourceOrgDirID, indexNumber,
                                    kIndexNames[indexNumber - 1], &layout->cursor,
                                    &layout->bytesPerPage, &layout->folders,
                                    &layout->pagesPerFolder);
    if (rc != 0) return rc;
    if (layout->bytesPerPage == 0 && indexNumber != 3) return 5520;
    return 0;
  }
  if (mode & kODLayoutCopy) {
    layout->mode = kODLayoutCopy;
    layout->old = OldTable(indexNumber);
    if (layout->old == nullptr || layout->old->count < 1) return 1015;
    const int32_t n = layout->old->count;
    int32_t f = 1;
    while ((f + 1) * (f + 1) <= n) ++f;
    layout->folders = f;
    layout->pagesPerFolder = n / f;
    return 0;
  }
  layout->mode = kODLayoutFixed;
  return 0;
}

// Sets the low key of the table's page i by the layout.
int32_t SetLowKey(const tOrgDir& dir, Layout* layout, ODPageIndex* table, int32_t indexNumber,
                  int32_t i) {
  tPageIndexMemRec& page = table->pages[size_t(i)];
  if (layout->mode == kODLayoutCopy) {
    std::memcpy(page.lowKey, layout->old->pages[size_t(i)].lowKey, kKeySize);
    return 0;
  }
  if (layout->mode == kODLayoutBalanced && indexNumber != 3 && layout->bytesPerPage > 0) {
    // A page the old data does not reach (the pages before took a little more than their
    // share) starts where the one before it does: an empty page, never one out of order.
    if (i > 0) std::memcpy(page.lowKey, table->pages[size_t(i) - 1].lowKey, kKeySize);
    const int32_t rc = ReadCopyODPageData(&layout->cursor, nullptr, layout->bytesPerPage, &page);
    if (rc != 0) return rc;
    if (i == 0) MakeSeed(dir, table, indexNumber, 0);
    return 0;
  }
  MakeSeed(dir, table, indexNumber, i);
  return 0;
}

// One index: its folder, page folders, page files and "Index" file.
int32_t MakeIndex(const tOrgDir& dir, int16_t volume, int32_t orgDirID, int32_t indexNumber,
                  uint32_t mode, int16_t sourceVolume, int32_t sourceOrgDirID) {
  int32_t indexID = 0;
  Step();
  int32_t rc = ODFolders()->makeFolder(volume, orgDirID, kIndexNames[indexNumber - 1], &indexID);
  if (ODError(rc, "Create IndexDir")) return rc;
  Layout layout;
  InitODRCB(&layout.cursor);
  rc = ChooseLayout(mode, sourceVolume, sourceOrgDirID, indexNumber, &layout);
  if (rc != 0) return rc;
  ODPageIndex table;
  table.count = 0;
  table.version = kODVersion;
  table.charset = dir.charset;
  table.pages.reserve(size_t(layout.folders) * size_t(layout.pagesPerFolder));
  for (int32_t j = 0; j < layout.folders; ++j) {
    char name[16];
    ZQsnprintf(name, int32_t(sizeof name), "PD%d", j);
    int32_t pageFolder = 0;
    Step();
    rc = ODFolders()->makeFolder(volume, indexID, name, &pageFolder);
    if (ODError(rc, "Create PageDir")) break;
    for (int32_t k = 0; k < layout.pagesPerFolder && rc == 0; ++k) {
      ZQsnprintf(name, int32_t(sizeof name), "%d", k);
      OwnedFile page;
      if (page.get() == nullptr) {
        rc = 1002;
        break;
      }
      Step();
      rc = CreateFile(volume, pageFolder, name, page.get());
      if (ODError(rc, "Create PageFile")) break;
      table.pages.emplace_back();
      tPageIndexMemRec& p = table.pages.back();
      p.volume = volume;
      p.folderID = pageFolder;
      p.pageNumber = int16_t(k);
      p.index = &table;
      const int32_t i = table.count++;
      rc = SetLowKey(dir, &layout, &table, indexNumber, i);
      if (rc != 0) break;
      if (indexNumber == 3) {
        ZQprintf("%10lu ", static_cast<unsigned long>(ZQGetLE32(p.lowKey)));
      } else {
        ZQprintf("%.10s ", reinterpret_cast<const char*>(p.lowKey));
      }
    }
    if (rc != 0) break;
  }
  if (layout.cursor.page != nullptr) ClosePageFile(DefaultOD, &layout.cursor, nullptr, false);
  if (rc != 0) return rc;
  // The "Index" file is written under a temporary name and renamed when complete: a creation
  // cut short leaves an index that does not open, never one that opens with pages missing.
  OwnedFile index;
  if (index.get() == nullptr) return 1002;
  Step();
  rc = CreateFile(volume, indexID, "Index.new", index.get());
  if (ODError(rc, "Create PageIndex")) return rc;
  rc = index.get()->Open(fsReadWrite, fsShareNone);
  if (ODError(rc, "Open PageIndex")) return rc;
  Step();
  rc = ODSaveIndex(index.get(), table, table.count);
  if (rc == 0) rc = index.get()->Flush();
  const int32_t closed = index.get()->Close(1);
  if (rc == 0) rc = closed;
  Step();
  if (rc == 0) rc = index.get()->Rename(kIndexName);
  if (ODError(rc, "Write Index")) return rc;
  ZQprintf("\n");
  return 0;
}

}  // namespace

void MakeSeed(const tOrgDir& dir, ODPageIndex* table, int32_t indexNumber, int32_t pageNumber) {
  if (pageNumber < 0 || size_t(pageNumber) >= table->pages.size()) return;
  uint8_t* key = table->pages[size_t(pageNumber)].lowKey;
  if (indexNumber == 3) {
    std::memset(key, 0, kKeySize);
    ZQPutLE32(key, uint32_t(pageNumber));
    return;
  }
  if (pageNumber > 9) {
    ZQprintf("MakeSeed cannot seed OrgDir\n");
    return;
  }
  std::memset(key, ' ', kKeySize);
  const char* seed = kSeeds[pageNumber];
  for (size_t i = 0; seed[i] != 0 && i < size_t(kKeySize); ++i) {
    const uint8_t c = uint8_t(seed[i]);
    key[i] = dir.table != nullptr ? dir.table[c] : c;
  }
}

int32_t MakeOrgDir(int16_t volume, int32_t parentID, const char* folderName, uint16_t charset,
                   uint32_t mode, int16_t sourceVolume, int32_t sourceOrgDirID,
                   int32_t* orgDirID) {
  if ((mode & (kODLayoutFixed | kODLayoutCopy | kODLayoutBalanced)) == 0) return 1011;
  // The copied and balanced layouts read the old directory, which must be the current one.
  if ((mode & kODLayoutFixed) == 0 &&
      (OldTable(1) == nullptr || OldTable(2) == nullptr || OldTable(3) == nullptr)) {
    return 1015;
  }
  auto* dir = new tOrgDir;
  SetODCharSet(dir, charset);
  if (DefaultOD != nullptr) SetODCharSet(DefaultOD, charset);
  int32_t root = 0;
  Step();
  int32_t rc = ODFolders()->makeFolder(volume, parentID, folderName, &root);
  if (ODError(rc, "Create Root")) {
    delete dir;
    return rc;
  }
  for (int32_t i = 1; i <= 3 && rc == 0; ++i) {
    rc = MakeIndex(*dir, volume, root, i, mode, sourceVolume, sourceOrgDirID);
  }
  if (rc != 0) {
    delete dir;
    return rc;
  }
  // Every page file was closed after its creation; the platform's writes are through.
  DefaultOD = dir;
  if (orgDirID != nullptr) *orgDirID = root;
  return 0;
}
