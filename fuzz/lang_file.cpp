// The language resource file from outside: any bytes opened as the resource-fork file of the
// chain's language slot, then every typed resource in it read as the program reads it through
// the chain: string lists ("STR#", also as menu labels and the file-type list), single strings
// ("STR ", with the file's "ZQcs" character set translated into others), charset tables
// ("CHST"), line-break lists ("QVlb"), the system character set ("ZQcs"), Unicode tables
// ("CHUC") and menu templates ("MENU").
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zqfile/fork/zqrezopen.h"
#include "base/console/zqmenubar.h"
#include "base/format/zqconout.h"
#include "base/mem/croot.h"
#include "base/mem/zqmem.h"
#include "base/mem/zqtaskreport.h"
#include "base/resource/zqresfiletype.h"
#include "base/resource/zqresmenu.h"
#include "base/text/zqcharset.h"
#include "base/text/zqlinebreak.h"
#include "base/text/zqreschain.h"
#include "base/text/zqresource.h"
#include "base/text/zqtabletrans.h"
#include "base/text/zqtranslate.h"
#include "base/text/zqunitables.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

struct Found {
  ResType type;
  int16_t id;
};

tEnumRezReturnCode Collect(ResType type, int16_t id, ConstStringPtr, uint16_t, void* context) {
  auto* found = static_cast<std::vector<Found>*>(context);
  if (found->size() < 64) found->push_back({type, id});
  return kEnumRezContinue;
}

tEnumRezReturnCode EachType(ResType type, void* context) {
  (void)gpLangFile->EnumResources(type, Collect, context);
  return kEnumRezContinue;
}

// Character sets on both sides of the translations: the system's, a Japanese one and Unicode.
constexpr uint16_t kCharsets[] = {0, 932, 1252, 65001};

void ReadStringList(int16_t list) {
  bool more = true;
  for (int16_t item = 1; item <= 20 && more; ++item) {
    for (const uint16_t charset : kCharsets) {
      Str255 text;
      if (ZQGetIndString(text, list, item, 255, charset) == 0 && charset == 0) more = false;
    }
    char small[8];
    (void)ZQGetIndString(small, list, item, int16_t(sizeof small - 1));
  }
  Str255 label;
  (void)ZQGetMenuString(label, 255, int32_t(list - 800) * 16 + 1, 1, 0, 0);
}

void ReadString(int16_t id) {
  for (const uint16_t charset : kCharsets) {
    char text[256];
    (void)ZQGetSingleString(text, id, int32_t(sizeof text), charset);
    char small[4];
    (void)ZQGetSingleString(small, id, int32_t(sizeof small), charset);
  }
  const ZQHandle h = ZQGetSingleString(id, 0);
  if (h != 0) {
    ZQHandle owned = h;
    ZQDispose(&owned);
  }
}

void ReadTable(int16_t id) {
  CTableTranslator table;
  if (table.ITableTranslator(kCharsetTableType, id) != 0) return;
  static const unsigned char kText[] = "Line one\r\nLine two\n\xe4\xf6\xfc\x81\x40";
  unsigned char out[64];
  for (const tEOLType eol : {kEOLSource, kEOLDestination, kEOLCRLF, kEOLUntouched}) {
    uint32_t room = sizeof out;
    (void)table.Translate(kText, sizeof kText - 1, out, &room, eol);
  }
}

void ReadBreakList() {
  static const unsigned char kChars[] = {0x81, 0x41, 0x81, 0x75, 0xa1, 0xa2, 0x28, 0x29};
  for (const uint16_t charset : {932, 936, 949, 950}) {
    for (size_t at = 0; at + 1 < sizeof kChars; ++at) {
      (void)MBIsPrefixChar(kChars + at, charset);
      (void)MBIsSuffixChar(kChars + at, charset);
    }
  }
}

void ReadMenu(int16_t id) {
  const ZQHandle h = ZQGetResource(ZQFourCC("MENU"), id);
  if (h == 0) return;
  const void* bytes = ZQLock(h, nullptr);
  if (bytes != nullptr) {
    tConMenuItem root;
    (void)ZQParseMenuTemplate(static_cast<const uint8_t*>(bytes), ZQGetHandleSize(h), &root);
    ZQUnLock(h, 0);
  }
}

// The file's path in the program's form (C: is the root of the POSIX tree).
std::string ScratchFile(std::string* posix) {
  char folder[64];
  std::snprintf(folder, sizeof folder, "/tmp/qvs-fuzz-lang-%d", int(getpid()));
  mkdir(folder, 0700);
  *posix = std::string(folder) + "/LANG.RSC";
  std::string path = "C:" + *posix;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    gPrintfHook = &Quiet;
    ZQTaskSetReporter(&QuietReport);
    ZQSetRezFileOpener(ZQOpenRezFileByPath);
    ZQInitTranslators();
    (void)InitializeUnicodeTranslators();
    return true;
  }();
  (void)started;
  const uint16_t systemCharset = gSysCharset;
  std::string posix;
  const std::string path = ScratchFile(&posix);
  FILE* out = std::fopen(posix.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  gpLangFile = OpenRezFile(path.c_str());
  if (gpLangFile == nullptr) return 0;
  std::vector<Found> found;
  (void)gpLangFile->EnumTypes(EachType, &found);
  bool unicode = false;
  bool charset = false;
  for (const Found& f : found) {
    if (f.type == ZQFourCC("STR#")) ReadStringList(f.id);
    else if (f.type == ZQFourCC("STR ")) ReadString(f.id);
    else if (f.type == kCharsetTableType) ReadTable(f.id);
    else if (f.type == kLineBreakType) ReadBreakList();
    else if (f.type == ZQFourCC("MENU")) ReadMenu(f.id);
    else if (f.type == kUnicodeTableType) unicode = true;
    else if (f.type == ZQFourCC("ZQcs")) charset = true;
  }
  if (charset) ZQInitTranslators();
  ResType creator, fileType;
  (void)ZQGetCreatorAndFileType("report.txt", &creator, &fileType);
  if (unicode) {
    ShutdownUnicodeTranslators();
    (void)InitializeUnicodeTranslators();
  }
  CRoot::DisposeObject(gpLangFile);
  gpLangFile = nullptr;
  // What the file changed goes back to the program's own tables.
  if (unicode) {
    ShutdownUnicodeTranslators();
    (void)InitializeUnicodeTranslators();
  }
  if (charset) {
    ZQInitTranslators();
    gSysCharset = systemCharset;
  }
  return 0;
}
