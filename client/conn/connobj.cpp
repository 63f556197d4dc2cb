/*
 * Runs the client's side of server connections: it reads connection settings, opens the link, logs
 * in or registers, and pairs replies with the requests that asked for them. Connections form a
 * global list driven by QVConnIdle, which calls ConnIdle; that advances a link being opened, runs
 * uploads and timed disposal, and polls for packets. PollQVP hands packets to HandleReply or
 * DemuxRequest, which pass them on to a queued sender, a server object or an overridable hook.
 * SendRequest appends to a ring of expected replies, and DemuxReply consumes it strictly in order.
 * A connection document and a positive build number must be set before Connect, and after that
 * nothing moves unless the idle calls keep coming.
 */
#include "client/conn/connobj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/crypto/zqdigest.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/shell/zqshell.h"
#include "base/text/zqcharset.h"
#include "base/text/zqreschain.h"
#include "base/text/zqtranslate.h"
#include "client/conn/keyauth.h"
#include "client/conn/regform.h"
#include "client/conn/servobj.h"
#include "task/zqtask.h"
#include "transport/link/droot.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/qvpopen.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

// Serves both as the first size of the reply ring and as the step by which it grows.
constexpr size_t kInitialQueue = 16;
// Bounds one PollQVP pass, so a busy link cannot keep the caller from its other work.
constexpr int kPacketsPerPoll = 8;
// Ticks are sixtieths of a second, as the retry countdown shows, so a logout waits at most 5
// seconds and a closing link 10.
constexpr uint32_t kLogoutTicks = 300;
constexpr uint32_t kCloseTicks = 600;
// Negative ids address fixed parts of the login conversation and not objects opened by a request.
// ObjectData recognises -9 and -6 when no object on the list has taken them.
constexpr int16_t kObjIDKeyExchange = -9;
constexpr int16_t kObjIDLogin = -6;
constexpr int16_t kObjIDAddress = -3;
constexpr uint16_t kFieldAddress = 1008;
constexpr uint16_t kLoginFlagWindows = 0x20;

// Request codes a reply is queued for.
bool Queued(int16_t code) {
  // SendRequest refuses a code that is not listed, and HandleReply uses the same list to decide
  // whether a reply has to match the ring. A code added here therefore changes both directions.
  switch (code) {
    case 7: case 8: case 13: case 15: case 16: case 19: case 21: case 22: case 24: case 25:
    case 26: case 27: case 30: case 33: case 41: case 42: case 43: case 52: case 55: case 57:
    case 59: case 60: case 61: case 62: case 63: case 64: case 65: case 66: case 68:
      return true;
    default:
      return false;
  }
}

// The value comes back with a length byte in front, so the 256-byte buffer holds at most 255
// characters and the limit passed in must not exceed that.
std::string KeywordValue(const std::string& text, const char* keyword, int most) {
  uint8_t out[256];
  QVPGetKWParm(keyword, text.c_str(), out, most);
  return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
}

// Stores text behind a length byte and cuts it to room - 1 characters. The whole field is zeroed
// first, so a shorter value leaves nothing of a longer earlier one behind.
void SetP(uint8_t* out, size_t room, const std::string& text) {
  const size_t n = std::min(text.size(), room - 1);
  std::memset(out, 0, room);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

// A millisecond's pause of a wait loop, cut short when the link's socket has input for it.
void Pause() { ZQTaskPauseForInput(1); }

// Returns false for a file that cannot be opened, is not a regular file or is too long; tooLong is
// set only in the last case, which lets callers tell the two kinds of failure apart. The checks
// use the open descriptor, so they concern the same file that is then read.
bool ReadSmallFile(const std::string& path, std::string* text, bool* tooLong, mode_t* mode) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  *mode = st.st_mode;
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size_t(st.st_size) > kConnMaxDocument) {
    *tooLong = true;
    close(fd);
    return false;
  }
  text->assign(size_t(st.st_size), '\0');
  size_t have = 0;
  // A read may deliver less than asked, hence the loop. If the file shrank meanwhile or a read
  // fails, the text is cut to what arrived and the call still succeeds.
  while (have < text->size()) {
    const ssize_t got = read(fd, text->data() + have, text->size() - have);
    if (got <= 0) break;
    have += size_t(got);
  }
  close(fd);
  text->resize(have);
  return true;
}

}  // namespace

// Hashes the modulus and then the exponent as one run of bytes, without lengths or a separator; a
// part of zero or negative length is skipped. The letters are lowered so that the text has one
// fixed form.
std::string ServerKeyFingerprint(const uint8_t* modulus, int32_t modulusLength,
                                 const uint8_t* exponent, int32_t exponentLength) {
  MD5 md5;
  if (modulusLength > 0) md5.Update(modulus, size_t(modulusLength));
  if (exponentLength > 0) md5.Update(exponent, size_t(exponentLength));
  std::string text = md5.Final();
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

namespace {

int gModuleState = 0;  // 0 before Initialize, 1 running, 2 shutting down, 3 shut down
uintptr_t gOwner = 0;
int gIdleNesting = 0;
int gUploadCountdown = 10;  // uploads are driven on every eleventh idle call
CQVConnObject* gConnections = nullptr;

}  // namespace

int16_t QVConnInitialize(uintptr_t owner) {
  gOwner = owner;
  gModuleState = 1;
  return 0;
}

// The loop ends because the destructor takes the connection off the list and moves gConnections
// on.
void QVConnDeleteAll() {
  while (gConnections != nullptr) delete gConnections;
}

// State 2 makes QVConnIdle refuse work while the connections are being torn down, since their busy
// callbacks could otherwise re-enter it.
void QVConnShutDown() {
  gModuleState = 2;
  QVConnDeleteAll();
  (void)QVPEnd();
  gModuleState = 3;
}

// Gives each connection on the list one idle step. The value returned is the last nonzero result,
// so an error of an earlier connection is hidden by that of a later one.
int16_t QVConnIdle(uint32_t flags) {
  if (gModuleState != 1) return kConnErrNotConfigured;
  ++gIdleNesting;
  int16_t result = 0;
  for (CQVConnObject* conn = gConnections; conn != nullptr;) {
    // Fetched first, because the connection may be deleted in this step.
    CQVConnObject* next = conn->nextConn;
    // Deletion is left to the outermost call: in a nested one, a frame further up may still be
    // working inside this connection. A connection in the middle of Disconnect is spared for the
    // same reason.
    if (gIdleNesting == 1 && conn->DeleteMe() && !conn->Disconnecting()) {
      delete conn;
    } else {
      const int16_t one = conn->ConnIdle(flags);
      if (one != 0) result = one;
    }
    conn = next;
  }
  --gIdleNesting;
  return result;
}

uintptr_t QVConnOwner() { return gOwner; }

// Compares addresses and never looks into conn, so it can be asked about a pointer whose
// connection is already gone.
bool QVConnIsValid(const CQVConnObject* conn) {
  for (CQVConnObject* at = gConnections; at != nullptr; at = at->nextConn)
    if (at == conn) return true;
  return false;
}

CQVConnObject* QVConnFirstInError() {
  for (CQVConnObject* at = gConnections; at != nullptr; at = at->nextConn)
    if (at->GetLastError() != 0) return at;
  return nullptr;
}

// New connections go to the front of the global list, so a walk meets the newest first.
CQVConnObject::CQVConnObject() : queue_(kInitialQueue) {
  nextConn = gConnections;
  if (gConnections != nullptr) gConnections->prevConn = this;
  gConnections = this;
}

// Serves only the first uploader on the list; a later one gets its turn once that one has left. An
// uploader with id -2 is taken off the list instead of being driven.
void CQVConnObject::DriveUploads() {
  for (CQVServObject* object = objects_; object != nullptr; object = object->next) {
    if (!object->IsUploader()) continue;
    if (object->objID_ == -2) {
      DeletingServerObjectBase(object);
      // Gives up the reference the list took in AllocatingServerObjectBase; unlinking alone does
      // not release it.
      object->ReleaseRef();
    } else {
      object->DriveUpload();
    }
    return;
  }
}

void CQVConnObject::AbortAllTransfers() {
  for (CQVServObject* object = objects_; object != nullptr; object = object->next) object->AbortXfr();
}

// The link goes down first, while the connection is still listed and its objects can be closed on
// the server. Then it is unlinked, its queued senders are failed, and its objects are let go.
CQVConnObject::~CQVConnObject() {
  if (link_ != 0) Disconnect(true);
  if (prevConn != nullptr) prevConn->nextConn = nextConn;
  if (nextConn != nullptr) nextConn->prevConn = prevConn;
  if (gConnections == this) gConnections = nextConn;
  // Queued requests hold references on their senders: they fail now.
  FailQueue(kConnErrLinkFailed);
  // Each object is cut loose before its release: somebody else may hold a reference and keep it
  // alive, and it must not reach back into a connection that no longer exists.
  while (objects_ != nullptr) {
    CQVServObject* object = objects_;
    object->objID_ = -1;
    DeletingServerObjectBase(object);
    object->conn_ = nullptr;
    object->pending_ = 0;
    object->ReleaseRef();
  }
  // The login secrets held in these members are overwritten before the memory is given back.
  std::fill(std::begin(password_), std::end(password_), 0);
  std::fill(digest_.begin(), digest_.end(), '\0');
  for (std::string& text : authTexts_) std::fill(text.begin(), text.end(), '\0');
}

// ---------------------------------------------------------------------------------------------
// Documents

int16_t CQVConnObject::UseSettingsFile(const std::string& path) {
  // Returns -1 when the file cannot be read and kConnErrDocText when it is too long. The path is
  // remembered so that StoreServerKeyFingerprint can later rewrite the same file.
  std::string text;
  bool tooLong = false;
  mode_t mode = 0;
  if (!ReadSmallFile(path, &text, &tooLong, &mode)) return tooLong ? kConnErrDocText : int16_t(-1);
  settingsPath_ = path;
  // A document with a password must be closed to group and others: mode 0644 leaves 044 under the
  // mask and is refused, mode 0600 leaves 0. Without a password the mode does not matter.
  if (!KeywordValue(text, "PASSWORD", 13).empty() && (mode & 077) != 0) {
    ReportAnError(0, kConnErrNotConfigured,
                  "The settings document holds a password and others may read it (chmod 600)");
    return kConnErrNotConfigured;
  }
  // A bare file name has an empty parent path, which UseQVPFile would take to mean that there is
  // no folder, so it becomes the current one.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return UseSettingsText(text, folder.empty() ? "." : folder);
}

// Takes over the settings and then loads the connection document they name in CONNVIA. The
// settings stay in place even when that document cannot be used; the result tells which of the two
// happened.
int16_t CQVConnObject::UseSettingsText(const std::string& text, const std::string& folder) {
  if (text.size() > kConnMaxDocument) return kConnErrDocText;
  settingsText_ = text;
  portType_ = 8;
  connectVia_ = KeywordValue(text, "CONNVIA", 63);
  SetP(userID_, sizeof userID_, KeywordValue(text, "USERID", 15));
  std::string password = KeywordValue(text, "PASSWORD", 13);
  SetP(password_, sizeof password_, password);
  std::fill(password.begin(), password.end(), '\0');
  digest_ = KeywordValue(text, "MD5DIGEST", 32);
  return UseQVPFile(connectVia_, folder);
}

std::string CQVConnObject::SettingsValue(const char* keyword, int most) const {
  return KeywordValue(settingsText_, keyword, most);
}

// A missing or non-numeric value reads as 0, so a digest is demanded only where the settings give
// a nonzero number.
bool CQVConnObject::RequireDigest() const {
  return std::atoi(SettingsValue("REQDIGPW", 20).c_str()) != 0;
}

int16_t CQVConnObject::ReadScript(const std::string& folder, const char* where,
                                  const std::string& name, std::string* text) {
  // A script name is a plain file name inside its folder.
  if (folder.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return kConnErrNoDocument;
  bool tooLong = false;
  mode_t mode = 0;
  if (!ReadSmallFile(folder + "/" + where + "/" + name, text, &tooLong, &mode))
    return tooLong ? kConnErrDocText : kConnErrNoDocument;
  return 0;
}

// Looks for the document in the folder's "qvp" directory first and then among the built-in
// resources. An empty folder means resources only, which is how the UseTCP family calls it.
int16_t CQVConnObject::UseQVPFile(const std::string& name, const std::string& folder) {
  // Stays empty until the last step below, so after a failure on the way Connect refuses with
  // kConnErrNotConfigured instead of using an older document.
  connText_.clear();
  if (name.empty()) return kConnErrNoDocument;
  std::string text;
  bool found = false;
  // A document name is a plain file name: nothing outside the folder "qvp" is read.
  if (name.find('/') == std::string::npos && name != "." && name != ".." && !folder.empty()) {
    bool tooLong = false;
    mode_t mode = 0;
    found = ReadSmallFile(folder + "/qvp/" + name, &text, &tooLong, &mode);
    // A file that exists but is too long is an error; the built-in document does not quietly take
    // its place.
    if (tooLong) return kConnErrDocText;
  }
  if (!found) {
    // The resource name is a shortened form of the document name. "TCP-IP Link.qvp" loses its
    // extension, is cut at the first space to "TCP-IP", then at the first dash to "TCP", and is
    // looked up as "tcp".
    std::string resource = name;
    const size_t dot = resource.rfind('.');
    if (dot != std::string::npos) resource.resize(dot);
    for (char cut : {' ', '-'}) {
      const size_t at = resource.find(cut);
      if (at != std::string::npos) resource.resize(at);
    }
    for (char& c : resource) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!resource.empty() && resource.size() < 255) {
      uint8_t pname[256];
      SetP(pname, sizeof pname, resource);
      ZQHandle handle = ZQGetNamedResource(ZQFourCC("QVpc"), pname);
      if (handle != 0) {
        const void* bytes = ZQLock(handle, nullptr);
        if (bytes != nullptr) {
          // The bytes are copied out while the handle is locked, because the resource is released
          // right afterwards.
          text.assign(static_cast<const char*>(bytes), ZQGetHandleSize(handle));
          found = true;
          ZQUnLock(handle, 0);
        }
        ZQReleaseResource(&handle);
      }
    }
  }
  if (!found) return kConnErrNoDocument;
  const std::string script = KeywordValue(text, "SCRIPT", 63);
  // The value -2 is turned down here, before it could be taken for the name of a script file.
  if (script == "-2") return kConnErrScript;
  // The line's scripts belong to the calling side: SCRIPT (the modem's commands) from the folder
  // "modems", SCRIPT2 (the dial script run once the line is up) from "scripts".
  modemText_.clear();
  dialScript_.clear();
  if (!script.empty()) {
    // A script that is named but cannot be read fails the whole document. With an empty folder
    // ReadScript always fails, so a built-in document works only if it names no script.
    if (int16_t err = ReadScript(folder, "modems", script, &modemText_)) return err;
  }
  const std::string script2 = KeywordValue(text, "SCRIPT2", 63);
  if (!script2.empty()) {
    if (int16_t err = ReadScript(folder, "scripts", script2, &dialScript_)) return err;
  }
  // A missing or non-numeric CONNTYPE also gives 0 and counts as not configured.
  const int type = std::atoi(KeywordValue(text, "CONNTYPE", 63).c_str());
  if (type == 0) return kConnErrNotConfigured;
  portType_ = tPortIOType(type);
  connText_ = text;
  return 0;
}

int16_t CQVConnObject::UseTCP(const std::string& host, uint16_t port) {
  return UseHostPort("tcp", host, port);
}

int16_t CQVConnObject::UseUDP(const std::string& host, uint16_t port) {
  return UseHostPort("udp", host, port);
}

// Builds a connection from a built-in document plus a host and port, without settings on disk.
int16_t CQVConnObject::UseHostPort(const char* document, const std::string& host, uint16_t port) {
  // The host is pasted unquoted into keyword text, where a space or quote could start a keyword of
  // its own; only letters, digits, dots, dashes and colons pass.
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':'))
      return kConnErrNotConfigured;
  }
  if (host.empty() || port == 0) return kConnErrNotConfigured;
  // Made up only when there are no settings yet, so a stored key fingerprint or user name is not
  // lost.
  if (settingsText_.empty()) settingsText_ = std::string("CONNVIA ") + document + "\n";
  const int16_t result = UseQVPFile(document, "");
  if (result != 0) return result;
  // Host "myhost" and port 4000 append " SERVER myhost TCPREMPORT 4000" to the document.
  connText_ += " SERVER " + host + " TCPREMPORT " + std::to_string(port) + "\n";
  return 0;
}

int16_t CQVConnObject::UseLocal() {
  if (settingsText_.empty()) settingsText_ = "CONNVIA local\n";
  const int16_t result = UseQVPFile("local", "");
  if (result != 0) return result;
  connText_ += " ORIG 1\n";
  return 0;
}

// The number must be 1 to 80 digits. The controller name goes between single quotes in the text,
// so it may contain spaces but neither quotes nor control characters.
int16_t CQVConnObject::UseISDN(const std::string& controller, const std::string& number) {
  if (number.empty() || number.size() > 80) return kConnErrNotConfigured;
  for (char c : number) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return kConnErrNotConfigured;
  }
  for (char c : controller) {
    if (std::iscntrl(static_cast<unsigned char>(c)) || c == '\'' || c == '"')
      return kConnErrNotConfigured;
  }
  if (settingsText_.empty()) settingsText_ = "CONNVIA isdn\n";
  const int16_t result = UseQVPFile("isdn", "");
  if (result != 0) return result;
  connText_ += " CAPIPORT '" + controller + "' PHONE " + number + " ORIG 1\n";
  return 0;
}

// The line id is 1 to 8 hexadecimal digits and the number 1 to 79 characters. Both go into the
// document unquoted, so the character checks also keep further keywords out.
int16_t CQVConnObject::UseTAPI(const std::string& lineId, const std::string& number) {
  if (lineId.empty() || lineId.size() > 8 || number.empty() || number.size() >= 80)
    return kConnErrNotConfigured;
  for (char c : lineId) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return kConnErrNotConfigured;
  }
  for (char c : number) {
    // strchr finds the terminating zero of its string too, so a zero byte inside the number would
    // count as a permitted character without the separate test.
    if (!(std::isdigit(static_cast<unsigned char>(c)) ||
          (c != '\0' && std::strchr(",*#WTP+", c) != nullptr)))
      return kConnErrNotConfigured;
  }
  if (settingsText_.empty()) settingsText_ = "CONNVIA tapi\n";
  const int16_t result = UseQVPFile("tapi", "");
  if (result != 0) return result;
  connText_ += " TAPIID " + lineId + " PHONE " + number + " ORIG 1\n";
  return 0;
}

// With a number the port drives a modem; with an empty one it is a direct cable, and the modem is
// switched off in the document. The device name is quoted in the text, so quotes, blanks and
// control characters are refused.
int16_t CQVConnObject::UseSerial(const std::string& device, int32_t speed,
                                const std::string& number) {
  if (device.empty() || speed <= 0) return kConnErrNotConfigured;
  for (char c : device) {
    if (std::iscntrl(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == ' ')
      return kConnErrNotConfigured;
  }
  for (char c : number) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || std::strchr(",*#WTP", c) != nullptr))
      return kConnErrNotConfigured;
  }
  if (settingsText_.empty()) settingsText_ = "CONNVIA serial\n";
  const int16_t result = UseQVPFile("serial", "");
  if (result != 0) return result;
  connText_ += " PORT '" + device + "' CONFIG " + std::to_string(speed) + " ORIG 1";
  if (number.empty()) {
    connText_ += " MODEM 0\n";
    // Without this, modem commands from an earlier dial-up setup would still be passed to QVPOpen.
    modemText_.clear();
  } else {
    connText_ += " PHONE " + number + " CD 1\n";
    // The doubled backslashes put a backslash and the letter r into the text, not a carriage
    // return, and %s likewise stays in it literally; neither is expanded here.
    modemText_ = "MDMRESET ATZ\\r MDMINIT AT&F\\r MDMDIAL ATD%s\\r MDMTONE T MDMHUP ATH\\r "
                 "MDMATT +++ MDMANS ATA\\r";
  }
  return 0;
}

// Longer names and passwords are cut to the size of their fields without an error.
void CQVConnObject::SetUser(const std::string& user, const std::string& password) {
  SetP(userID_, sizeof userID_, user);
  SetP(password_, sizeof password_, password);
}

// Connect refuses to start while the build number is zero or negative, so this has to be called
// first.
void CQVConnObject::IQVConnObject(int16_t build, uint16_t charset, uint16_t loginFlags) {
  build_ = build;
  charset_ = charset;
  loginFlags_ = loginFlags;
}

// Replaces the fingerprint line of the settings, in memory first and then in the file they came
// from. Returns 0 or an errno value; if the file cannot be written, the settings in memory still
// carry the new fingerprint.
int CQVConnObject::StoreServerKeyFingerprint(const std::string& fingerprint) {
  std::string text = settingsText_;
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(" \t");
    // The keyword has 11 letters and is compared without regard to case, after leading blanks.
    // Each matching line is dropped, so exactly one remains once the new one is appended.
    if (at != std::string::npos && line.size() - at >= 11 &&
        strncasecmp(line.c_str() + at, "SRVPUBKEYFP", 11) == 0)
      continue;
    kept += line + "\n";
  }
  kept += "SRVPUBKEYFP " + fingerprint + "\n";
  settingsText_ = kept;
  // Settings that did not come from a file live in memory only, and there is nothing to write.
  if (settingsPath_.empty()) return 0;
  // The new text goes to a temporary file beside the document, which is flushed and renamed over
  // it: a crash leaves the old or the new document, never a mixture.
  const std::string temporary = settingsPath_ + ".$RZ";
  ZQFileWriteStep();
  // The settings may contain a password, so the file is created for its owner alone. The mode
  // given to open does not apply to a file left over from an earlier run, which is why fchmod sets
  // it again.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  (void)fchmod(fd, 0600);
  size_t done = 0;
  while (done < kept.size()) {
    ZQFileWriteStep();
    const ssize_t wrote = write(fd, kept.data() + done, kept.size() - done);
    if (wrote <= 0) {
      // Saved at once, because close and unlink may overwrite errno.
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      return error != 0 ? error : EIO;
    }
    done += size_t(wrote);
  }
  ZQFileWriteStep();
  const bool flushed = fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is closed even when the flush
  // failed.
  if (close(fd) != 0 || !flushed) {
    const int error = errno;
    unlink(temporary.c_str());
    return error != 0 ? error : EIO;
  }
  ZQFileWriteStep();
  if (rename(temporary.c_str(), settingsPath_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return error;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Connecting

int16_t CQVConnObject::Connect() {
  // The third text decides the method: when it is present the extension login is used, otherwise
  // the password login.
  return Connect(authTexts_[2].empty() ? kConnLoginPassword : kConnLoginExtension, authTexts_[0],
                 authTexts_[1], authTexts_[2]);
}

// Only starts the connection. A result of 0 means that the link is being opened; the login follows
// in later ConnIdle calls, and RunUntilSettled can wait for it. On failure HandleConnectError has
// already been called when the error is returned.
int16_t CQVConnObject::Connect(int16_t method, const std::string& text1, const std::string& digest,
                               const std::string& text3) {
  if (link_ != 0) return kConnErrAlreadyConnected;
  if (build_ <= 0 || connText_.empty()) return kConnErrNotConfigured;
  method_ = method;
  authTexts_[0] = text1;
  authTexts_[1] = digest;
  authTexts_[2] = text3;
  head_ = tail_ = 0;
  retriesLeft_ = retries_;
  connectError_ = 0;
  lastError_ = 0;
  DoConnect();
  // DoConnect returns nothing: a zero link_ is the sign of failure, and connectError_ holds the
  // reason.
  if (link_ == 0) {
    const int16_t error = connectError_ != 0 ? connectError_ : kConnErrLinkFailed;
    HandleConnectError(error);
    return error;
  }
  return 0;
}

void CQVConnObject::DoConnect() {
  // Objects left from an earlier link get id -1, since their old ids mean nothing in a new
  // session.
  CloseServerObjects();
  tLinkCB link = 0;
  const int result = QVPOpen(&link, portType_, connText_.c_str(), settingsText_.c_str(),
                             modemText_.empty() ? nullptr : modemText_.c_str(),
                             dialScript_.empty() ? nullptr : dialScript_.c_str(), nullptr,
                             nullptr, 0);
  if (result != 0 || link == 0) {
    connectError_ = int16_t(result != 0 ? result : kConnErrLinkFailed);
    lastError_ = connectError_;
    state_ = kConnNone;
    return;
  }
  link_ = link;
  // Everything this object writes between two of its idle steps leaves in one send (a close and
  // the next open, say): every wait here runs an idle step, so nothing stays behind.
  QVPGatherUntilIdle(link_, 1);
  QVPDebug(link_, connText_.c_str());
  state_ = kConnConnecting;
  // Stands for no state seen yet, so the first status read by IdleConnection is reported as a
  // change.
  progress_ = -1;
  ConnectingState(kConnConnecting, 1, retriesLeft_, -1, nullptr);
  QVPSetUserData(link_, uint32_t(reinterpret_cast<uintptr_t>(this)));
}

// Uses up one retry and sets the moment for the next attempt; returns false when none is left.
// With a delay of 30 seconds the attempt is due 1800 ticks from now.
bool CQVConnObject::RetryConnect() {
  if (retriesLeft_ <= 0) return false;
  --retriesLeft_;
  state_ = kConnRetryWait;
  retryAt_ = ZQTickCount() + uint32_t(delay_) * 60;
  // The countdown never goes below 0, so -1 makes the first idle step report it.
  retrySeconds_ = -1;
  return true;
}

// Takes the link down and then either schedules another attempt or reports the final error.
// Disconnect has to come first, because it sets the state to kConnNone and would wipe out the
// retry wait. While retries remain, HandleConnectError is not called.
void CQVConnObject::FailConnect(int16_t error, bool retryable) {
  Disconnect(true);
  if (retryable && RetryConnect()) return;
  connectError_ = error;
  lastError_ = error;
  ReportAnError(0, error, "");
  HandleConnectError(error);
}

// Advances the two states that exist before packets flow: waiting for the link to come up, and
// waiting for the next attempt. Once the link is up it chooses a state in which ConnIdle starts
// polling.
void CQVConnObject::IdleConnection() {
  if (state_ == kConnConnecting) {
    if (QVPIdle(link_) != 0) {
      FailConnect(4009, true);
      return;
    }
    uint32_t flags = 0;
    tQVPStatus status;
    (void)QVPStatus(link_, &flags, &status);
    // The hook hears of a progress state once, when it changes, and not on each idle step.
    if (int32_t(status.state) != progress_) {
      progress_ = status.state;
      char text[82];
      std::snprintf(text, sizeof text, "%.*s", int(status.text[0]), status.text + 1);
      ConnectingState(kConnConnecting, progress_, retriesLeft_, -1, text);
    }
    if ((flags & kQVPStatusUp) != 0) {
      serverVersion_ = QVPGetServerVersion(link_);
      // Only an explicit 0 switches this off; a missing keyword counts as on.
      const bool newEncryption = KeywordValue(connText_, "QVPNEWENC", 255) != "0";
      // Servers up to 5909 get the login request at once. Versions 5910 to 10173, and newer ones
      // with QVPNEWENC 0, are expected to send the login form first; from 10174 on the key
      // exchange comes before it. ObjectData picks up both forms.
      if (serverVersion_ <= 5909) {
        state_ = kConnWaitLoginForm;
        SendLoginPacket();
      } else if (serverVersion_ < 10174 || !newEncryption) {
        state_ = kConnWaitLoginForm;
        ConnectingState(state_, 0, retriesLeft_, -1, nullptr);
      } else {
        state_ = kConnWaitKeyForm;
        ConnectingState(state_, 0, retriesLeft_, -1, nullptr);
      }
    } else if ((flags & kQVPStatusFailed) != 0) {
      int16_t error = 4009;
      // Four link states have error codes of their own; other failures keep 4009.
      switch (status.state) {
        case 10: error = 4006; break;
        case 11: error = 4008; break;
        case 12: error = 4007; break;
        case 13: error = 4044; break;
        default: break;
      }
      FailConnect(error, true);
    }
  } else if (state_ == kConnRetryWait) {
    // The signed difference stays right when the tick counter wraps. Seconds are rounded up: 61
    // ticks left show as 2, 60 as 1, and 0 appears only when the time has come.
    const int32_t left = int32_t(retryAt_ - ZQTickCount());
    const int32_t seconds = left > 0 ? (left + 59) / 60 : 0;
    if (seconds != retrySeconds_) {
      retrySeconds_ = seconds;
      ConnectingState(kConnRetryWait, 24, retriesLeft_, seconds, nullptr);
    }
    if (left <= 0) {
      DoConnect();
      // An attempt that fails at once goes back into the retry wait as long as retries are left.
      if (link_ == 0) FailConnect(connectError_ != 0 ? connectError_ : int16_t(4009), true);
    }
  }
}

// One idle step. Flag 1 drives connecting and uploads, flag 2 receives packets; the timed disposal
// in between runs with either. A failed connection does nothing but return its error.
int16_t CQVConnObject::ConnIdle(uint32_t flags) {
  // Object ids are 16-bit and must start over before 32767. From 32001 on this waits for a moment
  // without outstanding replies; past 32500 it no longer waits.
  if ((lastObjID_ > 32000 && QueueLength() == 0) || lastObjID_ > 32500) {
    lastObjID_ = 0;
    HandleWrappingObjIDs();
    // The hook may have marked this connection for deletion, and then no further work is done on
    // it.
    if (deleteMe_) return 0;
  }
  if (state_ == kConnFailed) return kConnErrLinkFailed;
  if ((flags & 1) != 0 && state_ != kConnLoggedIn) IdleConnection();
  if ((flags & 1) != 0 && state_ == kConnLoggedIn) {
    bool uploading = false;
    for (CQVServObject* object = objects_; object != nullptr && !uploading; object = object->next)
      uploading = object->IsUploader();
    // The countdown is one for the whole program, so several connections with uploads share its
    // turns.
    if (uploading && --gUploadCountdown < 0) {
      gUploadCountdown = 10;
      DriveUploads();
    }
  }
  // Releases the objects whose time has come and counts those still waiting. If more than
  // disposeAllowed_ wait, the one due soonest goes early, one in each call: with 3 allowed and 5
  // waiting, two idle steps bring the number down.
  if (disposeInIdle_ > 0) {
    int32_t marked = 0;
    CQVServObject* earliest = nullptr;
    for (CQVServObject* object = objects_; object != nullptr;) {
      CQVServObject* next = object->next;
      if (object->GetIdleDelete()) {
        if (object->DeleteMeInIdle()) {
          object->TurnOffTimedDisposeMe();
          DeletingServerObjectBase(object);
          object->ReleaseRef();
        } else {
          ++marked;
          if (earliest == nullptr || int32_t(object->GetDeleteTime() - earliest->GetDeleteTime()) < 0)
            earliest = object;
        }
      }
      object = next;
    }
    if (marked > disposeAllowed_ && earliest != nullptr) {
      earliest->TurnOffTimedDisposeMe();
      DeletingServerObjectBase(earliest);
      earliest->ReleaseRef();
    }
  }
  // These are the states in which the link is up. While it is still being opened, IdleConnection
  // idles it instead.
  if ((flags & 2) != 0 && (state_ == kConnLoggedIn || state_ == kConnWaitKeyForm ||
                           state_ == kConnWaitLoginForm || state_ == kConnLoginSent ||
                           state_ == kConnRegistering))
    return PollQVP();
  return 0;
}

// Receives up to kPacketsPerPoll packets and dispatches them. The pass ends early when nothing is
// waiting, when a reply yields an error, or when a handler has taken the link down.
int16_t CQVConnObject::PollQVP() {
  if (state_ == kConnNone) return kConnErrNotLoggedIn;
  if (state_ == kConnFailed) return kConnErrLinkFailed;
  if (link_ == 0) return -1;
  if (state_ != kConnLoggedIn && state_ != kConnWaitKeyForm && state_ != kConnWaitLoginForm &&
      state_ != kConnLoginSent && state_ != kConnRegistering)
    return 0;
  ++pollNesting_;
  int16_t result = 0;
  // In these states the link is up: each receive idles its data link (sends what waits, reads
  // what came) before it looks for a packet, so no idle step of its own comes before it.
  // One record for every packet of the pass: a receive that hands one over writes all of it.
  tReplyData record;
  for (int n = 0; n < kPacketsPerPoll && link_ != 0; ++n) {
    int code = 0;
    int isReply = 0;
    const int error = QVPReceive(link_, &code, record.bytes, &isReply);
    if (error != 0) {
      const int16_t failed = int16_t(error == kConnErrNotLoggedIn ? 0 : error);
      // The state changes before the queue is failed, so a sender that answers its failure with a
      // new request is refused by SendRequest instead of being queued on a dead link.
      state_ = kConnFailed;
      FailQueue(failed != 0 ? failed : int16_t(kConnErrLinkFailed));
      connectError_ = lastError_ = failed != 0 ? failed : int16_t(kConnErrLinkFailed);
      HandleConnectError(lastError_);
      result = lastError_;
      break;
    }
    if (code == 0) break;
    if (isReply != 0) {
      result = HandleReply(int16_t(code), &record);
      // Code 5 is the logoff, after which nothing more is expected in this pass.
      if (result != 0 || code == 5) break;
    } else {
      DemuxRequest(int16_t(code), reinterpret_cast<tReqData*>(&record));
    }
  }
  --pollNesting_;
  return result;
}

// Blocks until the link has nothing left to send or is no longer up. The loop tests link_ and
// deleteMe_ each time round, because the busy callback may disconnect or mark the connection.
int16_t CQVConnObject::WaitForQVPBuffer() {
  while (link_ != 0 && !deleteMe_) {
    uint32_t flags = 0;
    const int status = QVPStatus(link_, &flags, nullptr);
    if ((flags & kQVPStatusFailed) != 0) {
      state_ = kConnFailed;
      return kConnErrLinkFailed;
    }
    if ((flags & kQVPStatusTxIdle) != 0 || (flags & kQVPStatusUp) == 0) return int16_t(status);
    if (busy_) busy_();
    if (QVPIdle(link_) != 0) {
      state_ = kConnFailed;
      return kConnErrLinkFailed;
    }
    Pause();
  }
  return kConnErrLinkFailed;
}

// Waits until the connection is logged in, registered, failed or given up, or until the time is
// over. The caller must look at the returned state: after a timeout it is whatever was reached,
// for example a retry wait.
int16_t CQVConnObject::RunUntilSettled(uint32_t ticks) {
  const uint32_t began = ZQTickCount();
  while (ZQTickCount() - began < ticks) {
    if (state_ == kConnLoggedIn || state_ == kConnNone || state_ == kConnFailed ||
        state_ == kConnRegistered)
      break;
    (void)ConnIdle(3);
    if (busy_) busy_();
    Pause();
  }
  return state_;
}

// Detaches the objects from their server ids but leaves them on the list. Pending changes are
// flushed before the close, and both are sent only while logged in.
void CQVConnObject::CloseServerObjects() {
  for (CQVServObject* object = objects_; object != nullptr;) {
    CQVServObject* next = object->next;
    if (state_ == kConnLoggedIn && object->objID_ != -1) {
      object->FlushToServer(0);
      object->CloseObjectOnServer();
    }
    object->objID_ = -1;
    object = next;
  }
}

// Tells each waiting sender that its request failed and empties the ring.
void CQVConnObject::FailQueue(int16_t error) {
  while (head_ != tail_) {
    // The entry is copied and taken out before the sender is called, because RequestFail may
    // itself touch the queue. The reference goes last, since it may be what keeps the sender
    // alive.
    tQueueEntry entry = queue_[head_];
    head_ = (head_ + 1) % queue_.size();
    if (entry.sender == nullptr) continue;
    --entry.sender->pending_;
    tReplyData reply = {};
    reply.SetS16(0, error);
    entry.sender->RequestFail(entry.count > 0 ? entry.codes[0] : int16_t(0), &reply);
    entry.sender->ReleaseRef();
  }
  head_ = tail_ = 0;
}

// Logs out, fails what is queued and disposes of the link. With fast set, it does not wait for the
// link to go down after closing it.
void CQVConnObject::Disconnect(bool fast) {
  // The waits below poll the link and run the busy callback, and either can lead back here; the
  // logoff reply, for one, calls Disconnect from HandleReply. The flag turns such inner calls into
  // nothing.
  if (disconnecting_) return;
  disconnecting_ = true;
  AbortAllTransfers();
  CloseServerObjects();
  if ((state_ == kConnLoggedIn || state_ == kConnRegistering) && link_ != 0) {
    tReqData logout = {};
    if (QVPSend(link_, 5, logout.bytes, 0) == 0) {
      const uint32_t began = ZQTickCount();
      // The reply to the logout sets the state to kConnNone and so ends the loop. While
      // registering, the condition is false from the start, so the logout is sent without waiting.
      while (state_ == kConnLoggedIn && link_ != 0 && ZQTickCount() - began < kLogoutTicks) {
        if (PollQVP() != 0) break;
        if (busy_) busy_();
        Pause();
      }
    }
  }
  state_ = kConnNone;
  FailQueue(kConnErrLinkFailed);
  if (link_ != 0) {
    (void)QVPClose(link_);
    if (!fast) {
      const uint32_t began = ZQTickCount();
      for (;;) {
        uint32_t flags = 0;
        if (QVPIdle(link_) != 0) break;
        (void)QVPStatus(link_, &flags, nullptr);
        if ((flags & kQVPStatusUp) == 0) break;
        // A link that will not go down is recorded as a slow disconnect and is then disposed of
        // like the others.
        if (ZQTickCount() - began >= kCloseTicks) {
          lastError_ = kConnErrSlowDisconnect;
          break;
        }
        if (busy_) busy_();
        Pause();
      }
    }
    (void)QVPDispose(link_);
    link_ = 0;
  }
  serverVersion_ = 0;
  // Makes the next session send its address again even if it has not changed.
  lastAddress_.clear();
  disconnecting_ = false;
  ConnectingState(state_, 0, retriesLeft_, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Requests and replies

int16_t CQVConnObject::SendQVP(int16_t code, const void* record, bool reply) {
  // A reply may go out in any state as long as there is a link. A request needs one of the listed
  // states, and kConnLoginSent is not among them: between the login request and its answer nothing
  // new may be sent this way.
  if (link_ == 0) return int16_t(1072);
  if (!(state_ == kConnLoggedIn || state_ == kConnWaitKeyForm || state_ == kConnWaitLoginForm ||
        state_ == kConnRegistering || reply)) {
    ReportAnError(code, kConnErrNotLoggedIn, "");
    return kConnErrNotLoggedIn;
  }
  const int error = QVPSend(link_, code, record, reply ? 1 : 0);
  if (error != 0) ReportAnError(code, int16_t(error), "");
  return int16_t(error);
}

// Stricter than SendQVP, as requests need a finished login, and errors are only returned, not
// reported.
int16_t CQVConnObject::SendQVPPacked(int16_t code, const void* record, int32_t length, bool reply) {
  if (link_ == 0) return int16_t(1072);
  if (state_ != kConnLoggedIn && !reply) return kConnErrNotLoggedIn;
  return int16_t(QVPSendPacked(link_, code, record, length, reply ? 1 : 0));
}

size_t CQVConnObject::QueueLength() const {
  // The size is added before subtracting because the tail may have wrapped below the head: with 16
  // slots, head 14 and tail 2 this gives 4.
  return (tail_ + queue_.size() - head_) % queue_.size();
}

// Appends at the tail. Equal head and tail mean an empty ring, so the ring must never stay full;
// it grows as soon as the last free slot is taken.
void CQVConnObject::PushEntry(const tQueueEntry& entry) {
  queue_[tail_] = entry;
  tail_ = (tail_ + 1) % queue_.size();
  if (tail_ == head_) {
    // Full: grow by 16, the live entries moved to the start in order.
    std::vector<tQueueEntry> grown(queue_.size() + kInitialQueue);
    size_t n = 0;
    size_t at = head_;
    // Head equals tail here, so a loop that tested first would copy nothing.
    do {
      grown[n++] = queue_[at];
      at = (at + 1) % queue_.size();
    } while (at != tail_);
    queue_.swap(grown);
    head_ = 0;
    tail_ = n;
  }
}

// Sends a request and remembers who waits for its reply, which may carry the code itself or one of
// two alternatives. A sender hears through RequestFail of a wrong state or an unlisted code; a
// failed send is only returned. A null sender is allowed, and its reply is taken from the ring
// without being delivered.
int16_t CQVConnObject::SendRequest(CQVSendReply* sender, int16_t code, const tReqData& record,
                                   int16_t alt1, int16_t alt2) {
  tReplyData fail = {};
  if (state_ != kConnLoggedIn) {
    fail.SetS16(0, kConnErrNotLoggedIn);
    if (sender != nullptr) sender->RequestFail(code, &fail);
    return kConnErrNotLoggedIn;
  }
  if (!Queued(code)) {
    fail.SetS16(0, kConnErrNotQueued);
    if (sender != nullptr) sender->RequestFail(code, &fail);
    return kConnErrNotQueued;
  }
  const int16_t error = SendQVP(code, record.bytes);
  if (error != 0) return error;
  // Queued only after a successful send; an entry without a request behind it would put all later
  // replies out of step.
  tQueueEntry entry;
  entry.sender = sender;
  entry.codes[entry.count++] = code;
  if (alt1 != 0) entry.codes[entry.count++] = alt1;
  if (alt2 != 0) entry.codes[entry.count++] = alt2;
  PushEntry(entry);
  if (sender != nullptr) {
    // The ring holds a reference, so the sender stays alive until its reply or failure has been
    // delivered.
    ++sender->pending_;
    sender->AddRef();
  }
  return 0;
}

// Puts an entry in front of the ring, so that the next queued reply goes to this sender ahead of
// requests already waiting.
void CQVConnObject::MatchNextReply(CQVSendReply* sender, int16_t code) {
  tQueueEntry entry;
  entry.sender = sender;
  entry.codes[entry.count++] = code;
  head_ = (head_ + queue_.size() - 1) % queue_.size();
  queue_[head_] = entry;
  if (head_ == tail_) {
    // Full after the insertion in front: grow as PushEntry does.
    std::vector<tQueueEntry> grown(queue_.size() + kInitialQueue);
    // Copies from the new head onwards, which lays the entries out in order from slot 0.
    for (size_t n = 0; n < queue_.size(); ++n) grown[n] = queue_[(head_ + n) % queue_.size()];
    tail_ = queue_.size();
    head_ = 0;
    queue_.swap(grown);
  }
  if (sender != nullptr) {
    ++sender->pending_;
    sender->AddRef();
  }
}

void CQVConnObject::RemoveFromQueue(CQVSendReply* sender) {
  // Entries of the sender are kept in their place with no sender, so that the replies still
  // match in order; their references go now.
  for (size_t at = head_; at != tail_; at = (at + 1) % queue_.size()) {
    if (queue_[at].sender == sender) {
      queue_[at].sender = nullptr;
      if (sender->pending_ > 0) --sender->pending_;
      // The last reference is never dropped here, because the loop goes on reading the sender.
      if (sender->RefCount() > 1) sender->ReleaseRef();
    }
  }
}

// Returns null when the ring is empty, and also when the newest request was sent without a sender
// or has lost it.
CQVSendReply* CQVConnObject::GetLastReqest() const {
  if (head_ == tail_) return nullptr;
  return queue_[(tail_ + queue_.size() - 1) % queue_.size()].sender;
}

// Looks at the oldest entry only. If that entry does not expect this code, nothing is changed and
// false is returned, leaving the caller to decide what the reply means.
bool CQVConnObject::DemuxReply(int16_t code, tReplyData* reply) {
  if (head_ == tail_) return false;
  tQueueEntry entry = queue_[head_];
  bool expected = false;
  for (int i = 0; i < entry.count; ++i) expected = expected || entry.codes[i] == code;
  if (!expected) return false;
  // Removed before the handler runs, so the handler can send new requests; the entry is a copy and
  // survives a growing ring.
  head_ = (head_ + 1) % queue_.size();
  if (entry.sender != nullptr) {
    --entry.sender->pending_;
    entry.sender->HandleReply(code, reply);
    entry.sender->ReleaseRef();
  } else if ((code == 7 || code == 63 || code == 68) && reply->S16(0) == 0) {
    // An open succeeded for a sender that is gone. The object now exists on the server with nobody
    // to own it, so it is closed again; its id lies at offset 4 for code 7 and at offset 12 for 63
    // and 68.
    tReqData close = {};
    close.SetS16(0, code == 7 ? reply->S16(4) : reply->S16(12));
    (void)SendQVP(12, close.bytes);
  }
  return true;
}

// For these codes the first word is an object id. If no live object has it, or the code is another
// one, the connection's own HandleRequest takes over.
void CQVConnObject::DemuxRequest(int16_t code, tReqData* request) {
  if (code == 7 || code == 11 || code == 12 || code == 22 || code == 63) {
    if (CQVServObject* object = ObjIDToCQVServObject(request->S16(0))) {
      object->HandleRequest(code, request);
      return;
    }
  }
  HandleRequest(code, request);
}

int16_t CQVConnObject::SendObjCloseRequest(int16_t objID, uint8_t option) {
  if (link_ == 0) return kConnErrLinkFailed;
  tReqData close = {};
  close.SetS16(0, objID);
  close.SetU8(2, option);
  return SendQVP(12, close.bytes);
}

void CQVConnObject::BroadcastText(const tReplyData& reply, char* text, size_t size) const {
  // The whole record is the text: a length byte (at most 100) and the characters, in the
  // server's character set.
  Str255 sent;
  sent[0] = std::min<uint8_t>(reply.U8(0), kBroadcastTextMax);
  std::memcpy(sent + 1, reply.bytes + 1, sent[0]);
  Str255 shown = {0};
  (void)ZQTranslate(shown, GetSystemCharset(), 255, sent, ServerCharset());
  // A pair of character sets without a conversion shows the bytes as sent.
  const unsigned char* from = shown[0] != 0 || sent[0] == 0 ? shown : sent;
  // The text has a length byte and no terminator, so the precision limits what is printed.
  std::snprintf(text, size, "%.*s", int(from[0]), reinterpret_cast<const char*>(from + 1));
}

// Uses 10000 until a login reply has named a character set, and also when the server names none.
uint16_t CQVConnObject::ServerCharset() const {
  const uint16_t charset = loginReply_.U16(32);
  return charset != 0 ? charset : uint16_t(10000);
}

// Finds the receiver of object data in a fixed order: the oldest queued request, an object with
// that id, the key exchange or login form, and finally the hook for data nobody asked for.
void CQVConnObject::ObjectData(tReplyData* reply) {
  if (DemuxReply(8, reply)) return;
  const int16_t objID = reply->S16(0);
  if (CQVServObject* object = ObjIDToCQVServObject(objID)) {
    // The extra reference keeps the object alive if handling the data makes it give itself up.
    object->AddRef();
    object->HandleObjData(*reply);
    object->ReleaseRef();
    return;
  }
  if (objID == kObjIDKeyExchange) {
    // Not kept here: when the login is answered, HandleReply looks through the list for ids -9 and
    // -6 and releases what it finds.
    auto* object = new CEncryptionServObject(this);
    object->HandleObjData(*reply);
    return;
  }
  if (objID == kObjIDLogin) {
    // These methods do not fill in the server's form; the form is only the signal to send the
    // login request.
    if (method_ != kConnLoginPassword && method_ != kConnLoginChallenge) {
      SendLoginPacket();
      return;
    }
    auto* object = new CAuthServObject(this);
    object->HandleObjData(*reply);
    return;
  }
  const int16_t kind = reply->S16(2);
  if (kind == 44 || (kind == 1 && (reply->U16(14) & 0x8000) != 0)) {
    bool autoOpen = false;
    // The record has two layouts, told apart by the word at offset 10. If it is zero, the value
    // 4608 is looked for at offset 18 and the sign word at 30, otherwise at 12 and 22. The hook
    // below is called whether or not something was opened.
    if (reply->U16(10) != 0) {
      autoOpen = reply->U16(10) == 512 && reply->U16(12) == 4608 && reply->S16(22) < 0;
    } else {
      autoOpen = reply->U16(12) == 2 && reply->U32(18) == 4608 && reply->S16(30) < 0;
    }
    if (autoOpen) DoAutoOpen(*reply);
  }
  HandleUnsolicitedObjData(*reply);
}

// Decides what to do with a form the server opens during registration. The home setup form and the
// first registration form get the prepared fields plus user name and password, the confirmation
// form gets none, and anything else is closed.
void CQVConnObject::RegistrationFormOpened(tReplyData* reply) {
  const int16_t form = reply->S16(10);
  // The registration form again after a submitted one: the server refused it, and the refusal's
  // code comes with the close.
  if (form == kHomeSetupForm) {
    std::vector<std::pair<int16_t, std::string>> fields = registerFields_;
    fields.emplace_back(kHomeFieldUserID,
                        std::string(reinterpret_cast<const char*>(userID_ + 1), userID_[0]));
    fields.emplace_back(kHomeFieldPassword,
                        std::string(reinterpret_cast<const char*>(password_ + 1), password_[0]));
    (void)new CRegFormServObject(this, reply, std::move(fields));
    return;
  }
  if ((form != kRegistrationForm && form != kRegistrationConfirmForm) ||
      (form == kRegistrationForm && registrationFormID_ != 0)) {
    (void)SendObjCloseRequest(reply->S16(4), 1);
    return;
  }
  std::vector<std::pair<int16_t, std::string>> fields;
  if (form == kRegistrationForm) {
    fields = registerFields_;
    fields.emplace_back(kRegFieldUserID, std::string(reinterpret_cast<const char*>(userID_ + 1),
                                                     userID_[0]));
    fields.emplace_back(kRegFieldPassword,
                        std::string(reinterpret_cast<const char*>(password_ + 1), password_[0]));
  }
  auto* object = new CRegFormServObject(this, reply, std::move(fields));
  (void)object;
}

// Takes one reply from PollQVP; a nonzero result ends the polling pass.
int16_t CQVConnObject::HandleReply(int16_t code, tReplyData* reply) {
  // The first word is normally the server's result code, but in object data, code 8, it is an
  // object id and must not be read as an error.
  const int16_t result = code == 8 ? int16_t(0) : reply->S16(0);
  if (state_ == kConnRegistering) {
    if (code == 60) {
      RegistrationFormOpened(reply);
      return 0;
    }
    // The server answers a rejected registration by closing the form with an error, which ends the
    // connection attempt.
    if (code == 12 && reply->S16(2) == registrationFormID_ && result != 0) {
      lastError_ = connectError_ = result;
      ReportAnError(50, result, "Registration refused");
      Disconnect(false);
      return result;
    }
  }
  switch (code) {
    case 4: {
      loginReply_ = *reply;
      // Key exchange and login objects have done their work once the login is answered, whether it
      // was accepted or not.
      for (CQVServObject* object = objects_; object != nullptr;) {
        CQVServObject* next = object->next;
        if (object->objID_ == kObjIDKeyExchange || object->objID_ == kObjIDLogin) {
          object->TurnOffTimedDisposeMe();
          DeletingServerObjectBase(object);
          object->ReleaseRef();
        }
        object = next;
      }
      keyObject_ = nullptr;
      if (loginReply_.U16(32) == 0) loginReply_.SetU16(32, 10000);
      if (result == 1003 && registerIfUnknown_ && state_ == kConnLoginSent) {
        // No such user: the server's registration form may come.
        state_ = kConnRegistering;
        registrationFormID_ = 0;
        return 0;
      }
      // A refused login is never taken as logged in, whatever the owner's hook says.
      const int16_t answer = result != 0 ? result : HandleLogin(loginReply_);
      if (answer == 0) {
        // Read before the state is overwritten in the next step; afterwards nothing would tell
        // that this login came out of a registration.
        registeredAtLogin_ = state_ == kConnRegistering;
        state_ = kConnLoggedIn;
        ConnectingState(state_, 0, retriesLeft_, -1, nullptr);
        return 0;
      }
      // An answer of 9 keeps the link and the state as they are: the connection is not logged in,
      // but nothing is reported either.
      if (answer == 9) return 0;
      lastError_ = connectError_ = answer;
      ReportAnError(4, answer, "");
      Disconnect(false);
      return answer;
    }
    case 50:
      registrationReply_ = *reply;
      state_ = kConnRegistered;
      return 0;
    case 5:
      if (state_ == kConnLoggedIn) {
        // Set before Disconnect, so that no logout is sent in answer to a logoff. When the reply
        // belongs to a logout of our own, this change is also what ends the wait in Disconnect.
        state_ = kConnNone;
        serverVersion_ = 0;
        HandleLogoff();
        Disconnect(true);
      }
      return 0;
    case 8:
      ObjectData(reply);
      return 0;
    case 9:
    case 10:
    case 11:
    case 14:
    case 15: {
      if (code == 15 && DemuxReply(code, reply)) return 0;
      // Code 9 is passed to an object only for the key exchange; otherwise the common error check
      // at the end deals with it.
      if (code == 9 && reply->S16(2) != kObjIDKeyExchange) break;
      if (CQVServObject* object = ObjIDToCQVServObject(reply->S16(2))) {
        object->AddRef();
        object->HandleReply(code, reply);
        object->ReleaseRef();
        return 0;
      }
      break;
    }
    case 12: {
      // This result of a close is ignored, and HandleObjCloseReply is not called for it.
      if (result == 1005) return 0;
      const int16_t objID = reply->S16(2);
      HandleObjCloseReply(objID, result);
      return 0;
    }
    case 38:
      HandleWarnLogoff();
      return 0;
    case 39: {
      char text[256];
      BroadcastText(*reply, text, sizeof text);
      ReportAnError(39, 0, text);
      return 0;
    }
    case 54:
      HandleNewNotify(reply);
      return 0;
    case 18:
      return 0;
    default:
      if (Queued(code)) {
        if (DemuxReply(code, reply)) return 0;
        // These two may arrive without a request. An object opened unasked is closed on the server
        // so that it does not stay open there.
        if (code == 22 || code == 60) {
          ZQprintf(code == 22 ? "Unsolicited Download not handled\n"
                              : "Unsolicited open not handled\n");
          if (code == 60) (void)SendObjCloseRequest(reply->S16(4), 0);
          return 0;
        }
        // A successful reply that does not fit the oldest entry means that ring and server are out
        // of step. The waiting codes are printed for diagnosis, and the error ends the polling
        // pass.
        if (result == 0) {
          ZQprintf("QVPReply: %ld Head: %ld Tail: %ld\n", long(code), long(head_), long(tail_));
          ZQprintf("Bad SR Queue, RTMS\n");
          for (size_t at = head_; at != tail_; at = (at + 1) % queue_.size()) {
            for (int i = 0; i < queue_[at].count; ++i) ZQprintf("%d ", int(queue_[at].codes[i]));
            ZQprintf("QVSR: %8X\n", unsigned(reinterpret_cast<uintptr_t>(queue_[at].sender)));
          }
          lastError_ = kConnErrUnexpectedReply;
          ReportAnError(code, kConnErrUnexpectedReply, "");
          return kConnErrUnexpectedReply;
        }
      }
      break;
  }
  if (result != 0) {
    // The server no longer knows this session, so the state must not go on claiming a login.
    if (result == kConnErrNotLoggedIn) state_ = kConnNone;
    lastError_ = result;
    ReportAnError(code, result, "");
    return result;
  }
  return 0;
}

void CQVConnObject::ReportAnError(int16_t secondCode, int16_t error, const char* text) {
  char shown[256];
  std::snprintf(shown, sizeof shown, "%s", text != nullptr ? text : "");
  // The text may come from the server, so it is passed as an argument and never as the format,
  // where a percent sign would be interpreted.
  ZQReport(error, secondCode, 0, "%s", shown);
}

// ---------------------------------------------------------------------------------------------
// Server objects

void CQVConnObject::AllocatingServerObjectBase(CQVServObject* object) {
  object->prev = nullptr;
  object->next = objects_;
  if (objects_ != nullptr) objects_->prev = object;
  objects_ = object;
  ++objectCount_;
  object->AddRef();
}

void CQVConnObject::DeletingServerObjectBase(CQVServObject* object) {
  // An object that is no longer listed is left alone; otherwise a second call would lower
  // objectCount_ twice.
  if (!IsValidCQVServObject(object)) return;
  if (object->prev != nullptr) object->prev->next = object->next;
  if (object->next != nullptr) object->next->prev = object->prev;
  if (objects_ == object) objects_ = object->next;
  object->next = object->prev = nullptr;
  --objectCount_;
  if (keyObject_ == object) keyObject_ = nullptr;
}

bool CQVConnObject::IsValidCQVServObject(const CQVServObject* object) const {
  for (CQVServObject* at = objects_; at != nullptr; at = at->next)
    if (at == object) return true;
  return false;
}

// Objects marked for idle disposal are passed over, so data for their id no longer reaches them.
CQVServObject* CQVConnObject::ObjIDToCQVServObject(int16_t objID) const {
  for (CQVServObject* at = objects_; at != nullptr; at = at->next)
    if (at->objID_ == objID && !at->GetIdleDelete()) return at;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Ciphers and the login request

int32_t CQVConnObject::EncryptionLevel() const {
  // Only an explicit QVPENCRYPT 0 (None only) or 3 (any cipher) lowers the level: by default a
  // link must be CAST.
  const std::string configured = KeywordValue(connText_, "QVPENCRYPT", 20);
  // An open link is asked for the value it really uses; without one the document's value counts,
  // or 1 if there is none. Values other than 0 and 3 become 2, so 1 and 7 both give 2.
  const int32_t parm = link_ != 0 ? QVPGetDLEncryptionParm(link_)
                       : configured.empty() ? 1
                                            : std::atoi(configured.c_str());
  if (parm == 0 || parm == 3) return parm;
  return 2;
}

void CQVConnObject::GetEncryptLvlPrefs(uint32_t* preferred, uint32_t* acceptable) const {
  QVPGetSupportedEncryptionTypes(EncryptionLevel(), preferred, acceptable);
}

uint32_t CQVConnObject::GetQVPEncryptType() const {
  return link_ != 0 ? QVPGetEncryptionType(link_) : 0;
}

bool CQVConnObject::UsingSecureEncryptType() const {
  return GetQVPEncryptType() == kQVPCipherCAST;
}

// Where the settings demand a digest, the two methods that rely on the password are ruled out.
bool CQVConnObject::IsLoginMethodPermitted(int16_t method) const {
  return !(RequireDigest() && (method == kConnLoginPassword || method == kConnLoginEncrypted));
}

// Checks that the link may carry a login at all, then sends either the prepared registration or
// the login request with its extra fields.
void CQVConnObject::SendLoginPacket() {
  uint32_t preferred = 0, acceptable = 0;
  GetEncryptLvlPrefs(&preferred, &acceptable);
  int16_t error = 0;
  // The cipher in use must be among the acceptable ones, tested as bits. Without a link the type
  // is 0, so the test fails and no login data is sent.
  if ((GetQVPEncryptType() & acceptable) == 0) {
    error = kConnErrCipher;
  } else if (!IsLoginMethodPermitted(method_)) {
    error = kConnErrDigestRequired;
  }
  if (error != 0) {
    lastError_ = connectError_ = error;
    ReportAnError(4, error, error == kConnErrDigestRequired ? "Saved password not allowed" : "");
    Disconnect(true);
    HandleConnectError(error);
    return;
  }
  // The registration record is sent once in place of a login, and it is then wiped and its flag
  // cleared.
  if (registering_) {
    state_ = kConnLoginSent;
    const int sent = link_ != 0 ? QVPSend(link_, 50, registration_.bytes, 0) : kConnErrLinkFailed;
    std::memset(registration_.bytes, 0, sizeof registration_.bytes);
    registering_ = false;
    if (sent != 0) {
      lastError_ = int16_t(sent);
      ReportAnError(50, int16_t(sent), "");
    }
    return;
  }
  SendLoginAddress(connectAddress_, true);
  tReqData request = {};
  if (method_ != kConnLoginPassword) {
    // The texts travel as separate updates ahead of the login record, each under the field number
    // in the same position, and are wiped as soon as they are sent.
    const int16_t fields[3] = {1001, 1002, 1009};
    for (int i = 0; i < 3; ++i) {
      if (!authTexts_[i].empty()) (void)SendAuthData(authTexts_[i], fields[i]);
      std::fill(authTexts_[i].begin(), authTexts_[i].end(), '\0');
      authTexts_[i].clear();
    }
  } else {
    // The password takes bytes 16 to 29: a length byte and up to 13 characters. The limit keeps it
    // clear of the protocol version at 30.
    std::memcpy(request.bytes + 16, password_, std::min<size_t>(password_[0] + 1u, 14));
  }
  // Bytes 0 to 15 hold the length byte and up to 15 characters, ending where the password begins.
  std::memcpy(request.bytes, userID_, std::min<size_t>(userID_[0] + 1u, 16));
  request.SetU16(30, kQVPProtocolVersion);
  request.SetS16(32, build_);
  request.SetU16(34, uint16_t(loginFlags_ | kLoginFlagWindows));
  request.SetU16(36, charset_);
  request.SetS16(38, method_);
  // Must follow the address and the login texts: those go through SendQVP, which refuses requests
  // in this state. The login record itself uses QVPSend directly.
  state_ = kConnLoginSent;
  const int sent = link_ != 0 ? QVPSend(link_, 4, request.bytes, 0) : kConnErrLinkFailed;
  std::memset(request.bytes, 0, sizeof request.bytes);
  if (sent != 0) {
    lastError_ = int16_t(sent);
    ReportAnError(4, int16_t(sent), "");
    return;
  }
  ConnectingState(kConnLoginSent, 0, retriesLeft_, -1, nullptr);
}

int16_t CQVConnObject::SendAuthData(const std::string& text, int16_t field) {
  return SendInlineBytes(kObjIDLogin, field, reinterpret_cast<const uint8_t*>(text.data()),
                         text.size());
}

// Sends bytes within a single record; what exceeds the record size less the 12-byte head is cut
// off. The length word at offset 8 also counts the two-byte tag, so 20 bytes are announced as 22.
int16_t CQVConnObject::SendInlineBytes(int16_t objID, int16_t field, const uint8_t* bytes,
                                       size_t length) {
  tReqData update = {};
  const size_t n = std::min<size_t>(length, kQVPRecordSize - 12);
  update.SetS16(0, objID);
  update.SetS16(2, field);
  update.SetU16(8, uint16_t(n + 2));
  ZQPutBE16(update.bytes + 10, uint16_t(kFieldBytes));
  if (n != 0) std::memcpy(update.bytes + 12, bytes, n);
  const int16_t result = SendQVP(9, update.bytes);
  std::memset(update.bytes, 0, sizeof update.bytes);
  return result;
}

// Sends the address only when it differs from the last one sent, unless forced; an empty address
// is never sent.
void CQVConnObject::SendLoginAddress(const std::string& address, bool force) {
  if (!force && address == lastAddress_) return;
  if (address.empty()) return;
  tReqData update = {};
  const size_t n = std::min<size_t>(address.size(), 255);
  update.SetS16(0, kObjIDAddress);
  update.SetS16(2, 20);
  // One form-data record: field 1008, its length, then the text value with its length byte.
  uint8_t* record = update.bytes + 10;
  ZQPutBE16(record, kFieldAddress);
  // Counts the zero word, the length byte and the characters. An 11-character address gives 14
  // here and, with the 4 bytes of field number and length, 18 for the whole record at offset 8.
  ZQPutBE16(record + 2, uint16_t(n + 3));
  ZQPutBE16(record + 4, 0);
  record[6] = uint8_t(n);
  std::memcpy(record + 7, address.data(), n);
  update.SetU16(8, uint16_t(4 + n + 3));
  // Remembered only after a successful send, so that a failed one is tried again at the next call.
  if (SendQVP(9, update.bytes) == 0) lastAddress_ = address;
}
