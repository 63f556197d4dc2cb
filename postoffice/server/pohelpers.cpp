/*
 * Gives the server its common helpers; the folder routines are the part that hangs together. A
 * volume, folder id and leaf become a native path through the folder-ID registry, and relative
 * folder paths are resolved one component at a time against both the disk and the registry.
 * Configuration files are loaded on top of that, from the folder held in the two globals, so
 * start-up must set these before the first load. The text routines edit length-prefixed strings in
 * place.
 */
#include "postoffice/server/pohelpers.h"

#include <openssl/rand.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zqfile/file/cffile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfileerrors.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/mem/zqtaskreport.h"
#include "base/text/zqstring.h"
#include "base/text/cresfile.h"
#include "base/text/zqcharset.h"
#include "base/text/zqreschain.h"
#include "base/text/zqtranslate.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "task/zqsysinfo.h"
#include "task/zqticks.h"

int16_t gServerVRef = 0;
int32_t gServerDirID = 0;

namespace {

int16_t ToVRef(int16_t volume) { return volume > 0 ? VolIDtoVRef(volume) : volume; }

}  // namespace

// ---- Paths and folders ----

void DirIDtoPath(int16_t volume, int32_t folderID, ConstStringPtr leaf, StringPtr out,
                 int16_t maxLength) {
  out[0] = 0;
  char path[1024];
  if (fidIDtoPath(path, ToVRef(volume), folderID, leaf) != 0) return;
  // The length byte holds at most 255, so a maxLength of 300 is taken as 255 and a negative one as
  // 0; out needs one byte more than that.
  const size_t limit = size_t(maxLength < 0 ? 0 : maxLength > 255 ? 255 : maxLength);
  const size_t n = std::min(std::strlen(path), limit);
  std::memcpy(out + 1, path, n);
  out[0] = uint8_t(n);
}

int32_t IByFolderID(CFile* file, int16_t vref, int32_t folderID, ConstStringPtr leaf) {
  if (gbIsReady != 0) return file->IByFID(vref, folderID, leaf);
  // Before the registry is up the file objects are plain disk files: go by the folder's path.
  char path[1024];
  const int32_t error = fidIDtoPath(path, vref, folderID, leaf);
  return error == 0 ? file->IByPath(path) : error;
}

int32_t GetDirID(int16_t volume, int32_t* folderID, ConstStringPtr path, int32_t create) {
  const int16_t vref = ToVRef(volume);
  char text[256];
  PtoCstrncpy(text, path, 255);
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ':') ZQprintf("GetDirID: Colon in component %#s\n", path);
  }
  CFile* disk = CFile::NewDiskFile();
  if (disk == nullptr) return 1002;
  disk->SetOptions(0x1, create == 0 ? 1 : 0);  // option 1: look up without creating
  fidStartOp();
  tDirInfo* node = nullptr;
  int32_t error = fidID2Dir(&node, vref, *folderID);
  char* save = nullptr;
  // Runs of separators count as one, so "a::b" resolves like "a\b", and an empty path answers the
  // starting folder. Failures leave the loop by break, not by return, because fidEndOp and Dispose
  // below must still run.
  for (char* part = strtok_r(text, ":\\", &save); error == 0 && part != nullptr;
       part = strtok_r(nullptr, ":\\", &save)) {
    char folderPath[1024];
    error = fidIDtoPath(folderPath, vref, node->id, part);
    if (error != 0) break;
    error = disk->IByPath(folderPath);
    const bool exists = error == 0 && disk->Exists() && disk->IsDirectory() > 0;
    if (!exists) {
      if (create == 0) {
        error = fsErrNotFound;
        break;
      }
      error = disk->IByPath(folderPath);
      if (error == 0) error = disk->CreateDir();
      if (error != 0) break;
    }
    tDirInfo* child = nullptr;
    // The registry is asked only once the folder is known to be on disk. After an error here the
    // loop stops before child is used, and *folderID stays as it was.
    error = fidGetChild(&child, node, part);
    node = child;
  }
  const int32_t endError = fidEndOp();
  if (error == 0) error = endError;
  disk->Dispose();
  if (error == 0 && node != nullptr) *folderID = node->id;
  return error == fsErrNotFound ? 1081 : error;
}

bool Is27QVPO() {
  CFile* folder = AllocFile();
  if (folder == nullptr) return false;
  char path[512] = "";
  bool ok = folder->IAppRoot() == 0 && folder->IRelative(fsGetQVPOName(), 0) == 0 &&
            folder->GetPath(path, int16_t(sizeof path - 16)) == 0;
  folder->Dispose();
  if (!ok) return false;
  std::string base = path;
  if (base.empty() || base.back() != '\\') base += '\\';
  auto exists = [&](const char* name) {
    CFile* file = CFile::NewDiskFile();
    const bool found = file != nullptr && file->IByPath((base + name).c_str()) == 0 && file->Exists();
    CRoot::DisposeObject(file);
    return found;
  };
  return !exists("master.fid") && !exists("volume.fid") && exists("ConfMap") && exists("UserDir");
}

// ---- Files and text ----

void FreeLoadedText(char** text) { ZQDisposePtr(text); }

int32_t LoadServerConfigFile(const char* subFolder, const char* name, char** text) {
  FreeLoadedText(text);
  // A copy, since GetDirID overwrites the id it is given and gServerDirID must keep naming the
  // server folder.
  int32_t folder = gServerDirID;
  if (subFolder != nullptr) {
    Str255 sub;
    CtoPstrcpy(sub, subFolder);
    const int32_t error = GetDirID(gServerVRef, &folder, sub, 0);
    if (error != 0) return error;
  }
  CFile* file = AllocFile();
  if (file == nullptr) return fsErrNoMemory;
  Str63 leaf;
  CtoPstrcpy(leaf, name);
  int32_t error = IByFolderID(file, gServerVRef, folder, leaf);
  if (error == 0) error = LoadFileIntoPtr(file, text, kLoadFileStringCap, 1);
  file->Dispose();
  return error;
}

const char* KRSName() {
  static char name[16];
  std::strcpy(name, "Orvanta");
  return name;
}

void ACLtoStr(uint32_t rights, char* out) {
  // Letters come out in table order, not bit order: 0xC00 gives "SF" although F has the lower bit.
  // Bits without a row are ignored.
  static const struct {
    uint32_t bit;
    char letter;
  } kLetters[] = {{0x1, 'A'},     {0x2, 'M'},    {0x4, 'D'},    {0x8, 'C'},    {0x10, 'E'},
                  {0x20, 'W'},    {0x40, 'I'},   {0x80, '@'},   {0x100, 'd'},  {0x200, 'R'},
                  {0x800, 'S'},   {0x400, 'F'},  {0x1000, 'O'}, {0x2000, 'c'}, {0x4000, 'v'},
                  {0x10000, 'H'}, {0x8000, 'a'}};
  char* at = out;
  for (const auto& entry : kLetters) {
    if ((rights & entry.bit) != 0) *at++ = entry.letter;
  }
  *at = '\0';
}

void StripLeadingTrailingSpace(StringPtr text) {
  // Trailing blanks go first, so an all-blank text is already empty when the leading ones are
  // counted. For "  ab " the length drops from 5 to 4, lead is 2 and 2 bytes move.
  uint8_t length = text[0];
  while (length > 0 && text[length] == ' ') --length;
  uint8_t lead = 0;
  while (lead < length && text[1 + lead] == ' ') ++lead;
  std::memmove(text + 1, text + 1 + lead, size_t(length - lead));
  text[0] = uint8_t(length - lead);
}

void CleanCRName(StringPtr text) {
  // An int counter, as a uint8_t could not pass a length of 255. Control characters must become
  // blanks before the stripping, so that a leading CR or tab is cut too.
  for (int i = 1; i <= text[0]; ++i) {
    if (text[i] < 32) text[i] = ' ';
  }
  StripLeadingTrailingSpace(text);
}

int nsprintf(char* out, int32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vnsprintf(out, size, format, args);
  va_end(args);
  return length;
}

int32_t ZQTranslatePStr(StringPtr text, uint16_t fromCharset, uint16_t toCharset) {
  uint8_t translated[256];
  // Goes in as the room available and comes back as the length produced, which may differ from the
  // source's.
  uint16_t length = 255;
  (void)ZQTranslate(text + 1, uint16_t(text[0]), fromCharset, translated + 1, &length, toCharset,
                    kEOLUntouched);
  if (length > 255) length = 255;
  std::memcpy(text + 1, translated + 1, length);
  text[0] = uint8_t(length);
  return length;
}

// ---- Numbers, memory and platform ----

uint32_t SizeInWholeBlocks(uint32_t size, uint32_t block) {
  if (block == 0) return size;
  // Rounds up: 1000 with blocks of 512 gives 1511 / 512 = 2 blocks, so 1024.
  return (size + block - 1) / block * block;
}

void PlaceIcon(int32_t index, tQVPPoint* point, int32_t viewWidth) {
  // Cells are 82 wide and 50 high, filled row by row. A width of 400 gives 4 columns, so index 6
  // lands in column 2 of row 1, at h 194 and v 65.
  int32_t columns = viewWidth > 0 ? viewWidth / 82 : 5;
  if (columns < 1) columns = 1;
  point->h = int16_t((index % columns) * 82 + 30);
  point->v = int16_t((index / columns) * 50 + 15);
}

uint32_t ZQRandom(uint32_t n) {
  if (n == 0) return 0;
  if (n == 0xFFFFFFFFu) {
    uint32_t value = 0;
    (void)RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    return value;
  }
  const uint64_t range = uint64_t(n) + 1;
  // For n = 9 the limit is 4294967290; the 6 values from there up are drawn again, since they
  // would make 0 to 5 slightly more likely.
  const uint64_t limit = (uint64_t(1) << 32) / range * range;  // values below it are unbiased
  for (;;) {
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return 0;
    if (value < limit) return uint32_t(value % range);
  }
}

void ZQConWait(uint32_t ticks) {
  ZQTimer timer(ticks, 1);
  for (;;) {
    // The pump comes before the expiry test, so even a wait of 0 ticks runs it once.
    if (gConIdleProc != nullptr) gConIdleProc();
    (void)ZQTaskRoughTickCount(1);
    if (timer.IsExpired()) return;
    // The console pump does not block: rest a little between pumps.
    const timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

uint32_t ZQFreeMem() {
  tNativeMemInfo info{};
  ZQSystem.GetMemoryInfo(&info);
  return info.availPhys;
}

CResFile* GetAppResFile() { return gpAppResFile; }

void QVSInitRezCharset() {
  // Does nothing while gpAppResFile is null, so the call has to come after that is set.
  if (gpAppResFile != nullptr) gpAppResFile->SetSrcCharset(10000);
}

void Assert(const char* text) {
  ZQprintf("ASSERT FAILURE: %s\n", text);
  ZQTaskTraceback();
}
