/*
 * Turns the server's serial-line files into sessions and keeps loaded texts in memory.
 * ProcessSessionFiles gathers the file names, then passes them to ProcessOne, which loads a text,
 * has ParseSessionFile fill a configuration, checks it, and counts it or hands it to InitSession.
 * GetModemScript is a separate path that serves script texts from gModemTable under ModemLock. A
 * loaded text is freed on the spot unless a session or a cache entry uses it; then gSessionTexts
 * or gModemTable owns it until FreeModemScripts.
 */
#include "server/session/sessionfiles.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/zqkeyword.h"
#include "base/text/zqstring.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"

namespace {

// The session-file record as its keywords fill it (strings length-prefixed).
struct tSessFileRec {
  int16_t sessionID = 0;
  uint8_t port[40] = {};
  uint8_t script[40] = {};
  uint8_t tapiPort[40] = {};
  uint8_t capiPort[40] = {};
  int16_t connType = 0;
  int16_t hwhs = 0;
  int16_t numSessions = 0;
  int16_t cd = 0;
};

// Offsets tie the rows to the fields of tSessFileRec, so a field's type and its row must change
// together. The limit 39 leaves one byte of a 40-byte array for the length, and the row with the
// empty keyword ends the list.
const tKeyWordList kCfgInfoTemplate[] = {
    {"SESSID", kKWShort, offsetof(tSessFileRec, sessionID), 0, 0},
    {"PORT", kKWPString, offsetof(tSessFileRec, port), 39, 0},
    {"SCRIPT", kKWPString, offsetof(tSessFileRec, script), 39, 0},
    {"TAPIPORT", kKWPString, offsetof(tSessFileRec, tapiPort), 39, 0},
    {"CAPIPORT", kKWPString, offsetof(tSessFileRec, capiPort), 39, 0},
    {"CONNTYPE", kKWShort, offsetof(tSessFileRec, connType), 0, 0},
    {"HWHS", kKWShort, offsetof(tSessFileRec, hwhs), 0, 0},
    {"NUMSESSES", kKWShort, offsetof(tSessFileRec, numSessions), 0, 0},
    {"CD", kKWShort, offsetof(tSessFileRec, cd), 0, 0},
    {"", 0, 0, 0, 0},
};

constexpr uint32_t kModemLockTicks = 3600;

struct tModemEntry {
  int32_t kind = 0;
  std::string name;
  char* text = nullptr;
};
// Growing the vector moves the entries but not the texts they point to, so pointers already handed
// out by GetModemScript stay good.
std::vector<tModemEntry> gModemTable;
// The texts of the session files whose sessions exist (each session keeps its text).
std::vector<char*> gSessionTexts;

// Clips to the room less one byte for the terminator: a length byte of 39 with room for 32 copies
// 31 characters and puts the zero at index 31. The room must be at least 1.
void CopyPString(const uint8_t* from, char* to, size_t room) {
  size_t n = from[0];
  if (n >= room) n = room - 1;
  std::memcpy(to, from + 1, n);
  to[n] = '\0';
}

bool IsSessionFileName(const char* name) {
  const size_t n = std::strlen(name);
  // The name must be longer than the suffix, which also keeps the pointer below inside the string.
  // For COM1.ses the length is 8 and the last three characters start at index 5.
  if (n <= 3) return false;
  const char* end = name + n - 3;
  return std::toupper(static_cast<unsigned char>(end[0])) == 'S' &&
         std::toupper(static_cast<unsigned char>(end[1])) == 'E' &&
         std::toupper(static_cast<unsigned char>(end[2])) == 'S';
}

bool ValidType(int16_t type) { return type == 4 || type == 16 || type == 18; }

// One session file: counted into *count when valid; with create, its session made.
void ProcessOne(const char* name, bool create, int32_t* count) {
  char* text = nullptr;
  if (LoadServerConfigFile("Ports", name, &text) != 0 || text == nullptr) {
    Report("Bad Session file");
    FreeLoadedText(&text);
    return;
  }
  const tPortCfgInfo config = ParseSessionFile(text);
  if (!ValidType(config.connType)) {
    FreeLoadedText(&text);
    return;
  }
  // A missing script name is let through before the check, because IsPlainFileName refuses empty
  // names.
  if (config.script[0] != '\0' && !IsPlainFileName(config.script)) {
    Report("Bad Session file");
    FreeLoadedText(&text);
    return;
  }
  ++*count;
  if (!create) {
    FreeLoadedText(&text);
    return;
  }
  const int error = InitSession(&config, 0, kCfgSerial, text, 0);
  if (error != 0) {
    Report("Session %d (Serial port) could not be created:", int(int16_t(config.sessionID)));
    ReportErr("  ", error);
    FreeLoadedText(&text);
    return;
  }
  gSessionTexts.push_back(text);
  Str255 port, script;
  CtoPstrcpy(port, config.port);
  CtoPstrcpy(script, config.script);
  Report("Session %d: %#s %#s", int(int16_t(config.sessionID)), port, script);
}

}  // namespace

tPortCfgInfo ParseSessionFile(const char* text) {
  tSessFileRec rec;
  if (text != nullptr) (void)KWStrToStruct(text, kCfgInfoTemplate, &rec, 0, nullptr);
  tPortCfgInfo config;
  // Going through uint16_t keeps the upper half zero: -1 becomes 65535, and the int16_t casts in
  // ProcessOne's reports turn it back into -1.
  config.sessionID = uint32_t(uint16_t(rec.sessionID));
  config.connType = rec.connType;
  config.hwhs = rec.hwhs;
  config.numSessions = rec.numSessions;
  config.cd = rec.cd;
  const uint8_t* port = rec.connType == 16   ? rec.tapiPort
                        : rec.connType == 18 ? rec.capiPort
                                             : rec.port;
  CopyPString(port, config.port, sizeof config.port);
  CopyPString(rec.script, config.script, sizeof config.script);
  return config;
}

bool IsPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  }
  return true;
}

void ProcessSessionFiles(int counting, int32_t* count) {
  int32_t found = 0;
  int32_t folderID = gServerDirID;
  Str255 sub;
  CtoPstrcpy(sub, "Ports");
  if (GetDirID(gServerVRef, &folderID, sub, 0) == 0) {
    CFile* folder = nullptr;
    if (MakeFileRef(&folder) == 0) {
      int32_t error = folder->IByFID(gServerVRef, folderID, nullptr);
      // The names first: each file's load uses the file layer too.
      std::vector<std::string> names;
      tFindResultsC entry{};
      if (error == 0) error = folder->FindFirst(&entry, 0);
      // Any nonzero code ends the loop. fsErrEOF is the normal end; another error is reported
      // below, yet the names collected before it are still processed.
      while (error == 0) {
        if ((entry.flags & kFindFolder) == 0 && IsSessionFileName(entry.name)) {
          names.emplace_back(entry.name);
        }
        error = folder->FindNext(&entry);
      }
      (void)folder->FindClose();
      DestroyFileRef(folder);
      if (error != fsErrEOF) ReportErr("ProcessSerial", int(error));
      for (const std::string& name : names) ProcessOne(name.c_str(), counting == 0, &found);
    }
  }
  if (counting != 0 && count != nullptr) *count = found;
}

int GetModemScript(int32_t kind, const char* name, const char** text) {
  *text = nullptr;
  // Checked before the lock is taken, so this return has nothing to unlock.
  if (!IsPlainFileName(name)) return 1081;
  if (WaitGlobLock(&ModemLock, kModemLockTicks) == 0) return 1019;
  int result = 0;
  bool found = false;
  for (const tModemEntry& entry : gModemTable) {
    if (entry.kind == kind && entry.name == name) {
      *text = entry.text;
      found = true;
      break;
    }
  }
  // Nothing is evicted: with 12 entries a new script gets 1018, while cached ones are still
  // served.
  if (!found && int(gModemTable.size()) >= kModemScriptSlots) result = 1018;
  if (!found && result == 0) {
    char* loaded = nullptr;
    result = LoadServerConfigFile(kind == kModemScript ? "Modems" : "Scripts", name, &loaded);
    if (result == 0 && loaded != nullptr) {
      tModemEntry entry;
      entry.kind = kind;
      entry.name.assign(name, std::min<size_t>(std::strlen(name), 63));
      entry.text = loaded;
      gModemTable.push_back(entry);
      *text = loaded;
    } else {
      // A load that returned 0 but gave no text also lands here and becomes 1081, so success never
      // comes with a null text.
      FreeLoadedText(&loaded);
      if (result == 0) result = 1081;
    }
  }
  UnlockGlob(&ModemLock);
  return result;
}

// Pointers from GetModemScript and the texts that sessions keep dangle after this, so it must come
// after their last use.
void FreeModemScripts() {
  for (tModemEntry& entry : gModemTable) FreeLoadedText(&entry.text);
  gModemTable.clear();
  for (char*& text : gSessionTexts) FreeLoadedText(&text);
  gSessionTexts.clear();
}

int ModemScriptCount() { return int(gModemTable.size()); }
