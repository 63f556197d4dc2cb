/*
 * Answers the calls that a database extension makes back into the server. DBGetData tries
 * SystemData first and SessionData only when the code is not one of the server-wide ones; both
 * answer mostly through the small Put helpers, which copy into the caller's buffer and keep to its
 * size. Name lookups go from text to tNameID in DBNameToNameID and on to the extension's tDBNameID
 * in NameIDtoDBNameID, while directory records take the direct way through ClientRecToDBNameID.
 * The session comes from the global sgd, and the extension folder from DBDirID, which
 * DBInitExtensions sets.
 */
#include "extensions/host/dbcallbacks.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "admin/batch/batch.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "extensions/host/dbhost.h"
#include "messaging/addressing/namevalidate.h"
#include "messaging/addressing/univdir.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "store/access/access.h"
#include "store/item/itemrecs.h"
#include "task/crash/zqexcept.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"

namespace {

constexpr int kDBBadRequest = 1017;
constexpr int kDBNoGroup = 1020;
constexpr int kDBNoName = 1081;

// Runs work with the calling task's guarded blocks detached: it may yield.
template <typename Work>
auto Unguarded(Work work) {
  // The guards come off before the work and go back after it, so a task that runs in between does
  // not meet them. The result is held across the re-attach, so the work has to return a value.
  void* guards = ZQTaskDetachGuards();
  auto result = work();
  ZQTaskAttachGuards(guards);
  return result;
}

// A length-prefixed text into the output, cut to fit with its length byte.
int PutText(ConstStringPtr text, void* output, int32_t size) {
  uint8_t* out = static_cast<uint8_t*>(output);
  // Needs a size of at least 1, which DBGetData checks. A 20-character text with size 10 gives n =
  // 9: one length byte and nine characters fill the ten bytes.
  const int32_t n = text[0] < size - 1 ? text[0] : size - 1;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text + 1, size_t(n));
  return 0;
}

// A number or record into the output, at most its size.
int PutBytes(const void* value, size_t length, void* output, int32_t size) {
  // A value longer than the output loses its tail without an error: an int32_t asked into two
  // bytes yields its first two bytes in memory order.
  std::memcpy(output, value, length < size_t(size) ? length : size_t(size));
  return 0;
}

template <typename T>
int PutValue(T value, void* output, int32_t size) {
  return PutBytes(&value, sizeof value, output, size);
}

int PutNameRecord(const tClientRec& record, void* output, int32_t size) {
  // Unlike in PutBytes, a record that does not fit is refused rather than cut. It is built in a
  // local and copied as bytes, so the output needs no alignment.
  if (size < int32_t(sizeof(tDBNameID))) return kDBOutputTooSmall;
  tDBNameID name;
  ClientRecToDBNameID(record, &name);
  std::memcpy(output, &name, sizeof name);
  return 0;
}

tDBFSSpec FolderSpec(int16_t vref, int32_t dirID) {
  tDBFSSpec spec{};
  spec.vRefNum = vref;
  spec.dirID = dirID;
  spec.objectType = 2;
  spec.rights = 0x5200;
  return spec;
}

// The codes that work without a session.
int SystemData(int32_t code, const void* input, void* output, int32_t size, bool* known) {
  *known = true;
  if (code == DBCode("dbSi")) return PutText(SysProfile.siteName, output, size);
  // DBDirID is 0 until DBInitExtensions has found the folder, so the built-in search gets 1081 if
  // it asks for this during its first init call.
  if (code == DBCode("dbSF")) {
    if (DBDirID == 0) return 1081;
    const tDBFSSpec spec = FolderSpec(gServerVRef, DBDirID);
    return PutBytes(&spec, sizeof spec, output, size);
  }
  if (code == DBCode("dbPG")) {
    if (input == nullptr) return kDBBadRequest;
    int16_t number;
    std::memcpy(&number, input, sizeof number);
    uint8_t name[256] = {0};
    if (CopyPGName(name, number) < 0 || name[0] == 0) return kDBNoGroup;
    return PutText(name, output, size);
  }
  if (code == DBCode("dbNV")) {
    if (input == nullptr) return kDBBadRequest;
    if (size < int32_t(sizeof(tDBNameID))) return kDBOutputTooSmall;
    uint8_t extended[kDBExtendedNameSize];
    tNameID id;
    const int rc = DBNameToNameID(static_cast<ConstStringPtr>(input), &id, extended);
    if (rc != 0) return rc;
    tDBNameID name;
    NameIDtoDBNameID(id, &name, extended[0] != 0 ? extended : nullptr);
    std::memcpy(output, &name, sizeof name);
    return 0;
  }
  if (code == DBCode("dbCN")) {
    if (input == nullptr) return kDBBadRequest;
    int32_t cid;
    std::memcpy(&cid, input, sizeof cid);
    if (size < int32_t(sizeof(tDBNameID))) return kDBOutputTooSmall;
    tClientRec record{};
    int32_t match = 0;
    const int32_t rc = FindCID(cid, &match, &record, 0);
    if (rc != 0) return rc;
    if (match == 0) return kDBNoName;
    return PutNameRecord(record, output, size);
  }
  if (code == DBCode("dbFP")) {
    if (input == nullptr) return kDBBadRequest;
    tDBFSSpec spec;
    // The specifier is copied before the output's first byte is cleared, so the order matters if
    // both pointers name one buffer. Clearing it leaves an empty text on the failures below.
    std::memcpy(&spec, input, sizeof spec);
    static_cast<uint8_t*>(output)[0] = 0;
    if (spec.name[0] > 31) return kDBBadRequest;
    uint8_t path[256] = {0};
    DirIDtoPath(spec.vRefNum, spec.dirID, spec.name, path, 255);
    if (path[0] == 0) return 4120;  // the folder is not known
    return PutText(path, output, size);
  }
  if (code == DBCode("dbPF")) {
    if (input == nullptr) return kDBBadRequest;
    CFile* file = AllocFile();
    if (file == nullptr) return 1002;
    // The specifier's packed fields are filled from locals, never written through pointers.
    int16_t vref = 0;
    int32_t dirID = 0;
    uint8_t leaf[256] = {0};
    // rc carries the first failure past the remaining step, so Dispose is reached on success and
    // on failure alike.
    int32_t rc = file->IByPath(static_cast<ConstStringPtr>(input));
    if (rc == 0) rc = file->GetFID(&vref, &dirID, leaf);
    file->Dispose();
    if (rc != 0) return rc;
    tDBFSSpec spec{};
    spec.vRefNum = vref;
    spec.dirID = dirID;
    PutText(leaf, spec.name, int32_t(sizeof spec.name));
    spec.objectType = 5;
    spec.rights = 0x5200;
    return PutBytes(&spec, sizeof spec, output, size);
  }
  if (code == DBCode("dbBA")) {
    if (input == nullptr) return kDBBadRequest;
    const char* line = static_cast<const char*>(input);
    char* result = static_cast<char*>(output);
    // The command yields (at its start, and while a hot-backup hold lasts).
    return int(Unguarded([&] { return ProcessSingleCommand(line, result, size); }));
  }
  *known = false;
  return kDBBadRequest;
}

int SessionData(int32_t code, const void* input, void* output, int32_t size) {
  const tSessionRec* session = sgd;
  if (session == nullptr || session->userRec == nullptr) return kDBBadRequest;
  const tClientRec& user = *session->userRec;
  if (code == DBCode("dbCi")) return PutValue(int32_t(session->clientID), output, size);
  if (code == DBCode("dbCA")) {
    // The protocol text, a blank, the address of the session's link.
    char protocol[kProtocolTextSize] = {0};
    char address[256] = {0};
    QVPGetProtocolText(session->qvpLink, protocol);
    QVPGetAddressText(session->qvpLink, address);
    uint8_t text[256] = {0};
    // Written behind the length byte. The limit of 255 includes the closing zero, so at most 254
    // characters follow and the length fits in one byte.
    ZQsnprintf(reinterpret_cast<char*>(text + 1), 255, "%s %s", protocol, address);
    text[0] = uint8_t(std::strlen(reinterpret_cast<char*>(text + 1)));
    return PutText(text, output, size);
  }
  if (code == DBCode("dbCP")) return PutValue(int16_t(session->clientKind), output, size);
  if (code == DBCode("dbCV")) return PutValue(int32_t(session->clientBuild), output, size);
  if (code == DBCode("dbIn")) return PutText(user.initials, output, size);
  if (code == DBCode("dbFN")) return PutText(user.firstName, output, size);
  if (code == DBCode("dbNL")) return PutText(user.lastName, output, size);
  if (code == DBCode("dbUI")) return PutText(user.userID, output, size);
  // Going through int8_t keeps the sign: a kind byte of 255 reaches the extension as -1.
  if (code == DBCode("dbUC")) return PutValue(int16_t(int8_t(CRKind(user))), output, size);
  if (code == DBCode("dbUF")) {
    const tDBFSSpec spec = FolderSpec(VolIDtoVRef(session->userVolume), session->userDirID);
    return PutBytes(&spec, sizeof spec, output, size);
  }
  if (code == DBCode("dbTL")) {
    // Becomes negative once the end has passed: an end of 1000 at time 1060 gives -60.
    const int32_t left = int32_t(session->allowanceEnd - ZQTaskRoughDateTime(nullptr));
    return PutValue(left, output, size);
  }
  if (code == DBCode("dbPM")) {
    if (input == nullptr) return kDBBadRequest;
    // A negative group number, for a name that is not known, is answered as 0 (not a member) and
    // not as an error.
    const int32_t group = NameToPGNum(static_cast<ConstStringPtr>(input));
    const int16_t member =
        group >= 0 && GroupMember(int16_t(group), session->clientKind, user) != 0 ? 1 : 0;
    return PutValue(member, output, size);
  }
  if (code == DBCode("dnNm")) {
    uint8_t name[256] = {0};
    FormatName(user, name, size - 1 < 255 ? size - 1 : 255);
    return PutText(name, output, size);
  }
  return kDBBadRequest;
}

}  // namespace

void DBGiveUpCPU() {
  Unguarded([] {
    GiveUpCPU();
    return 0;
  });
}

void DBReport(const char* format, ...) {
  char text[301];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, int32_t(sizeof text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  Report("%s", text);
}

void DBPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZQvprintf(format, args);
  va_end(args);
}

void DBPrintStub(int16_t flag, const char* text) {
  if (flag != 0) {
    DBReport("%s", text);
  } else {
    DBPrintf("%s", text);
  }
}

int DBGetData(int32_t code, const void* input, void* output, int32_t outputSize) {
  // The Put helpers and 'dbFP' write the first output byte without a test of their own, so they
  // depend on this check.
  if (output == nullptr || outputSize <= 0) return kDBBadRequest;
  // Separates a code that failed from one SystemData does not have: an error of a known code is
  // final and is not tried on the session.
  bool known = false;
  const int rc = SystemData(code, input, output, outputSize, &known);
  if (known) return rc;
  return SessionData(code, input, output, outputSize);
}

void ClientRecToDBNameID(const tClientRec& record, tDBNameID* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t name[256] = {0};
  FormatName(record, name, 200);
  PutText(name, out->name, int32_t(sizeof out->name));
  out->nameClass = int16_t(int8_t(CRKind(record)));
  out->siteID = SysProfile.siteID;
  out->clientID = record.cid;
  out->remote = 0;
  out->home = FolderSpec(VolIDtoVRef(record.homeVolume), record.homeFolder);
  // FolderSpec fills in rights and type; both are cleared again so that home carries the same
  // fields as the one NameIDtoDBNameID builds.
  out->home.rights = 0;
  out->home.objectType = 0;
}

int32_t (*gDBSiteNameToIDProc)(ConstStringPtr siteName) = nullptr;

void NameIDtoDBNameID(const tNameID& id, tDBNameID* out, ConstStringPtr extended) {
  std::memset(out, 0, sizeof *out);
  out->clientID = int32_t(id.ClientID());
  out->nameClass = int16_t(int8_t(uint8_t(id.NameFlags() & 0xFF)));
  ConstStringPtr display = id.DisplayName();
  const uint8_t n = std::min<uint8_t>(display[0], 39);
  if (extended != nullptr && extended[0] != 0) {
    // The extended text, "," and the name, cut to 200 characters.
    out->siteID = gDBSiteNameToIDProc != nullptr ? gDBSiteNameToIDProc(extended) : 0;
    out->remote = 1;
    uint8_t* text = out->name;
    const auto append = [&](const uint8_t* bytes, size_t length) {
      // text[0] is the running length, 0 after the memset, and it cannot pass 200. With an
      // extended text of 190 and a name of 20 it goes to 190, then 191 with the comma, which
      // leaves room for 9 characters of the name.
      const size_t room = 200 - text[0];
      const size_t take = length < room ? length : room;
      std::memcpy(text + 1 + text[0], bytes, take);
      text[0] = uint8_t(text[0] + take);
    };
    append(extended + 1, extended[0]);
    append(reinterpret_cast<const uint8_t*>(","), 1);
    append(display + 1, n);
  } else {
    out->siteID = SysProfile.siteID;
    out->remote = 0;
    out->name[0] = n;
    std::memcpy(out->name + 1, display + 1, n);
  }
  out->home.vRefNum = VolIDtoVRef(id.HomeVolume());
  out->home.dirID = id.HomeDirID();
}

int DBNameToNameID(ConstStringPtr name, tNameID* out, uint8_t extended[kDBExtendedNameSize]) {
  std::memset(extended, 0, kDBExtendedNameSize);
  tNameValidate asked;
  const uint8_t length = std::min<uint8_t>(name[0], uint8_t(kNVNameMost));
  asked.name[0] = length;
  std::memcpy(asked.name + 1, name + 1, length);
  asked.options = kNVOldClientOptions | kNVPreferExact;
  tUnivDirCB cursor;
  UnivDirInit(&cursor, kUDDirectory);
  tNVResult found;
  const int rc = NameValidate(asked, nullptr, 0, nullptr, 0, nullptr, &cursor, 0, &found);
  // The cursor is closed before the result is looked at, so the failure path releases it as well.
  UnivDirAbort(&cursor);
  if (rc != 0 || found.match == 0) {
    // Nothing found: a record of the name alone, of class 9.
    tClientRec record{};
    record.kind = 9;
    // The last name takes at most 31 characters, so a longer request is cut. The caller gets a
    // filled record along with the error.
    record.lastName[0] = std::min<uint8_t>(length, 31);
    std::memcpy(record.lastName + 1, name + 1, record.lastName[0]);
    CRtoNameID(record, out);
    return rc != 0 ? rc : kDBNoName;
  }
  *out = found.nameID;
  // One byte is kept for the length: an address of 240 characters is cut to 227.
  const size_t n = std::min<size_t>(found.address[0], kDBExtendedNameSize - 1);
  extended[0] = uint8_t(n);
  std::memcpy(extended + 1, found.address + 1, n);
  return 0;
}
