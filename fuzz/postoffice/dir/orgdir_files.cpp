// The directory's readers on outside bytes: the packed client record and PG-list decoders, and
// the opening and reading of a directory whose "Index" file or page file holds the input. The
// first input byte picks what the rest is: 0 a packed record, 1 the name index's "Index" file,
// 2 a CID page file (then read record by record as the store reads it, and by the rebuild's raw
// reader), 3 the undo journal that the opening undoes.
#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "zqfile/file/cdfile.h"
#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "postoffice/dir/odbalance.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"

namespace {

int QuietPrint(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

std::map<int32_t, std::string> gFolderPaths;
int32_t gNextFolder = 100;

int32_t FolderPath(int16_t, int32_t id, char* path) {
  auto it = gFolderPaths.find(id);
  if (it == gFolderPaths.end()) return 4105;
  std::snprintf(path, 256, "%s", it->second.c_str());
  return 0;
}

int32_t MakeFolder(int16_t, int32_t parent, const char* name, int32_t* id) {
  auto it = gFolderPaths.find(parent);
  if (it == gFolderPaths.end()) return 4105;
  const std::string path = it->second + "\\" + name;
  CFile* folder = new CDiskFile;
  int32_t rc = folder->IByPath(path.c_str());
  if (rc == 0) rc = folder->CreateDir();
  CRoot::DisposeObject(folder);
  if (rc != 0) return rc;
  *id = gNextFolder++;
  gFolderPaths[*id] = path;
  return 0;
}

const tODFolders kFolders = {FolderPath, MakeFolder};

struct Scratch {
  std::string path;
  std::string ini;
  Scratch() {
    char pattern[] = "/tmp/qvs-odfuzz-XXXXXX";
    path = mkdtemp(pattern);
    ini = path + "/QVSZEL.INI";
    std::ofstream(ini) << "[Drives]\nT=" << path << "\n";
    gpInifile = ini.c_str();
    gPrintfHook = &QuietPrint;
    ZQTaskSetReporter(&QuietReport);
    ODSetFolders(&kFolders);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void Write(const std::string& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void PackedRecord(const uint8_t* data, size_t size) {
  tClientRec record{};
  if (UnpackClientRec(data, int32_t(size > 600 ? 600 : size), &record) == 0) {
    uint8_t packed[kMaxPackCR];
    int32_t length = 0;
    (void)PackClientRec(data + 2, kKeyCID, record, nullptr, 0, packed, &length);
    (void)CRAliases(record);
  }
  // The same bytes as a PG list.
  uint8_t list[256];
  list[0] = uint8_t(size > 255 ? 255 : size);
  std::memcpy(list + 1, data, list[0]);
  int32_t position = 1;
  while (position <= list[0]) (void)NextPG(list, &position);
  (void)GetIndexPG(list, int32_t(size % 40));
  DelPGFromList(list, 1);
  (void)InsertPG(list, 2, 300, 255);
}

// The directory is made once; each input then puts the name index's "Index" file and the
// CID page back as they were made before writing itself over one of them.
void Directory(const Scratch& scratch, int which, const uint8_t* data, size_t size) {
  static int32_t id = 0;
  static std::string madeIndex;
  const std::string index = scratch.path + "/PO/OrgDir/NameIdx/Index";
  const std::string page = scratch.path + "/PO/OrgDir/CIDIdx/PD0/0";
  if (id == 0) {
    std::filesystem::create_directory(scratch.path + "/PO");
    gFolderPaths[1] = "T:\\PO";
    if (MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id) != 0) {
      id = 0;
      return;
    }
    delete DefaultOD;
    DefaultOD = nullptr;
    std::ifstream in(index, std::ios::binary);
    madeIndex.assign(std::istreambuf_iterator<char>(in), {});
  }
  Write(index, reinterpret_cast<const uint8_t*>(madeIndex.data()), madeIndex.size());
  Write(page, nullptr, 0);
  const std::string journal = scratch.path + "/PO/OrgDir/ODJournal";
  if (which == 3) {
    Write(journal, data, size);
  } else {
    std::filesystem::remove(journal);
    Write(which == 1 ? index : page, data, size);
  }
  if (OpenOD(1, id, 0, uint32_t(size % 8)) == 0) {
    ODPageIndex* table = DefaultOD->cidIndex;
    tODRCB cursor;
    InitODRCB(&cursor);
    if (NextPage(&cursor, table, 0, 1) == 0) {
      // Record by record, as a raw read does: the length, then the record.
      for (int guard = 0; guard < 1000; ++guard) {
        uint8_t head[2];
        if (ODReadPage(cursor.page, cursor.snapshot, cursor.position, 2, head) != 0) break;
        cursor.recordLength = ZQGetLE16(head);
        tClientRec record{};
        if (ExpandCR(&cursor, &record) != 0) break;
        cursor.position += cursor.recordLength;
      }
      ClosePageFile(DefaultOD, &cursor, nullptr, false);
    }
    // The same page through the search: a walk of the whole CID index and a name search.
    InitODRCB(&cursor);
    tClientRec record{};
    int32_t match = 0;
    int32_t rc = FindCIDs(&match, &record, &cursor, 0);
    for (int guard = 0; rc == 0 && match == kMatchMultiple && guard < 1000; ++guard) {
      rc = GetNextCR(&cursor, &match, &record);
    }
    ODAbort(&cursor);
    const uint8_t star[2] = {1, '*'};
    InitODRCB(&cursor);
    rc = FindName(star, &match, &record, &cursor, kODStandard);
    for (int guard = 0; rc == 0 && match == kMatchMultiple && guard < 1000; ++guard) {
      rc = GetNextCR(&cursor, &match, &record);
    }
    ODAbort(&cursor);
    // The rebuild's raw reader and balancing over the same index.
    int32_t bytes = 0, folders = 0, perFolder = 0;
    if (BalanceIndex(1, id, 3, "CIDIdx", &cursor, &bytes, &folders, &perFolder) == 0 &&
        ODBeginRawRead(nullptr, &cursor, 3) == 0) {
      tPageIndexMemRec page;
      for (int guard = 0; guard < 100; ++guard) {
        if (ReadCopyODPageData(&cursor, nullptr, 1 + int32_t(size % 700), &page) != 0) break;
        if (cursor.page == nullptr && cursor.pageNumber >= table->count) break;
      }
      if (cursor.page != nullptr) ClosePageFile(DefaultOD, &cursor, nullptr, false);
    }
  }
  (void)CloseOD();
  ODForgetForTests();
  if (which == 3) {
    // Whatever the journal put back, every page starts empty again.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path + "/PO/OrgDir")) {
      if (entry.is_regular_file() && entry.path().filename() != "Index") Write(entry.path().string(), nullptr, 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const int which = data[0] % 4;
  if (which == 0) {
    PackedRecord(data + 1, size - 1);
  } else {
    Directory(scratch, which, data + 1, size - 1);
  }
  return 0;
}
