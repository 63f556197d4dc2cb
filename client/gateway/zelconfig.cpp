#include "client/gateway/zelconfig.h"

#include <cstring>

#include "base/mem/zqmem.h"
#include "base/text/zqrestypes.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/zelstatus.h"
#include "transport/port/portapi.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/crezfmt.h"
#include "zqfile/fork/zqloadfile.h"

namespace {

constexpr int kNotConfigured = 1072;
constexpr int kNoMemory = 1002;
constexpr int16_t kResNotFound = 4705;
constexpr int kNameMost = 63;
constexpr char kSettingsFolder[] = "Settings";
constexpr char kConnFolder[] = "QVP";
constexpr char kScriptFolder[] = "Modems";
constexpr char kScript2Folder[] = "scripts";
constexpr ResType kSettingsType = ZQFourCC("QVSD");
constexpr int16_t kSettingsID = 128;

// The four texts of one opening, freed on every path.
struct tTexts {
  char* settings = nullptr;
  char* connection = nullptr;
  char* script = nullptr;
  char* script2 = nullptr;
  ~tTexts() {
    ZQDisposePtr(&settings);
    ZQDisposePtr(&connection);
    ZQDisposePtr(&script);
    ZQDisposePtr(&script2);
  }
};

// The resource 'QVSD' 128 of an open resource file. Nothing is appended to it: the link's
// cipher stays as the document and the connection file set it.
int SettingsFromResource(CRezFmt& rez, char** out) {
  ZQHandle handle = rez.GetDetachedResource(kSettingsType, kSettingsID);
  if (handle == 0) return kResNotFound;
  const uint32_t size = ZQGetHandleSize(handle);
  char* text = static_cast<char*>(ZQNewPtr(size + 1));
  if (text == nullptr) {
    ZQDispose(&handle);
    return fsErrNoMemory;
  }
  const void* data = ZQLock(handle, nullptr);
  std::memcpy(text, data, size);
  ZQUnLock(handle, 0);
  ZQDispose(&handle);
  // The text ends at its first NUL, if it holds one.
  text[size] = '\0';
  *out = text;
  return 0;
}

// The settings text of the document: the resource when the file is a resource file, else the
// file's own text (at most cap - 1 bytes).
int ReadSettings(const char* name, char** out) {
  CFile* file = CFile::NewDiskFile();
  if (file == nullptr) return kNoMemory;
  int error = int(file->IBySearch(kSettingsFolder, name));
  if (error == 0 && !file->Exists()) error = fsErrNotFound;
  if (error == 0) error = int(file->Open(fsRead, fsShareWrite));
  if (error == 0) {
    CRezFmt rez;
    const int16_t read = rez.IByOpenFile(file);
    if (read == 0) {
      error = SettingsFromResource(rez, out);
    } else if (read == kResErrCorruptFile || read == fsErrEOF) {
      // Not a resource file (too short for one, or no consistent map): plain text.
      file->Close(0);
      error = int(LoadFileIntoPtr(file, out, kZELSettingsCap, 1));
    } else {
      error = read;
    }
  }
  if (file->IsOpen()) file->Close(0);
  file->Dispose();
  return error;
}

// Whether path (either separator) ends in folder, then name.
bool EndsInFolder(const char* path, const char* folder, const char* name) {
  const size_t length = std::strlen(path), f = std::strlen(folder), n = std::strlen(name);
  if (length < f + n + 2) return false;
  const char* leaf = path + length - n;
  const char* parent = leaf - 1 - f;
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  return std::strcmp(leaf, name) == 0 && separator(leaf[-1]) &&
         std::strncmp(parent, folder, f) == 0 && separator(parent[-1]);
}

// Loads the file a keyword of text names from its folder; an empty name loads nothing.
int LoadNamed(const char* keyword, const char* text, const char* folder, char** out,
              bool* named = nullptr) {
  uint8_t name[kNameMost + 1];
  QVPGetKWParm(keyword, text, name, kNameMost);
  if (named != nullptr) *named = name[0] != 0;
  if (name[0] == 0) return 0;
  char plain[kNameMost + 1];
  PtoCstrncpy(plain, name, kNameMost);
  if (!ZELPlainFileName(plain)) return kNotConfigured;
  // The name comes from a document others may have written: it is taken only from the folder
  // meant for it (the search also looks in the program's own folder, without sub-folder).
  CFile* file = CFile::NewDiskFile();
  if (file == nullptr) return fsErrNoMemory;
  int32_t error = file->IBySearch(folder, plain);
  char path[1024] = {0};
  if (error == fsNoErr) error = file->GetPath(path, int16_t(sizeof path - 1));
  if (error == fsNoErr && !EndsInFolder(path, folder, plain)) error = fsErrNotFound;
  if (error == fsNoErr) {
    error = LoadFileIntoPtr(file, out, kLoadFileStringCap, 1);
  } else if (out != nullptr) {
    ZQDisposePtr(out);
  }
  file->Dispose();
  return int(error);
}

}  // namespace

bool ZELPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  }
  return true;
}

int ZELOpenQVPCfg(const uint8_t* settings, int16_t* portType, tLinkCB* link, uint8_t* userID,
                  uint8_t* password) {
  SendZELStatus(kZELStatusConnecting, settings, nullptr);
  if (portType != nullptr) *portType = 1;
  if (link != nullptr) *link = 0;
  if (userID != nullptr) userID[0] = 0;
  if (password != nullptr) password[0] = 0;
  char name[256] = {0};
  if (settings != nullptr) PtoCstrncpy(name, settings, 255);
  if (!ZELPlainFileName(name)) return kNotConfigured;
  tTexts texts;
  int error = ReadSettings(name, &texts.settings);
  if (error == 0) {
    bool named = false;
    error = LoadNamed("CONNVIA", texts.settings, kConnFolder, &texts.connection, &named);
    if (error == 0 && !named) error = kNotConfigured;
  }
  if (error == 0) error = LoadNamed("SCRIPT", texts.connection, kScriptFolder, &texts.script);
  if (error == 0) error = LoadNamed("SCRIPT2", texts.connection, kScript2Folder, &texts.script2);
  int16_t type = 0;
  if (error == 0) {
    uint8_t number[10];
    QVPGetKWParm("CONNTYPE", texts.connection, number, 9);
    char digits[10];
    PtoCstrncpy(digits, number, 9);
    long value = 0;
    for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
    type = int16_t(value);
    if (type == 0) error = kNotConfigured;
  }
  if (error != 0) return error;
  if (portType != nullptr) *portType = type;
  if (userID != nullptr) QVPGetKWParm("USERID", texts.settings, userID, kZELUserIDMost);
  if (password != nullptr) QVPGetKWParm("PASSWORD", texts.settings, password, kZELPasswordMost);
  if (link == nullptr) return 0;
  error = QVPOpen(link, tPortIOType(type), texts.connection, texts.settings, texts.script,
                  texts.script2, nullptr, nullptr, 0);
  if (error == 0) QVPDebug(*link, texts.connection);
  return error;
}

int ZELOpenConnection(const uint8_t* settings, uint32_t* link, int16_t* portType) {
  tLinkCB opened = 0;
  const int error = ZELOpenQVPCfg(settings, portType, &opened, nullptr, nullptr);
  *link = uint32_t(opened);
  return error;
}
