// qvclient: a command-line client of the server. It connects over TCP, runs the key exchange
// (checking the server key's fingerprint against the one stored in the settings document), logs
// in by the challenge response and disconnects.
//
//   qvclient [--settings FILE] [--host HOST] [--port PORT] [--user NAME] [--accept-new-key]
//            [login | list | show INDEX]
//
// The settings document is a keyword text ("USERID demo", "PASSWORD ...", "SRVPUBKEYFP ...");
// without one the user comes from --user and the password from QVCLIENT_PASSWORD, a prompt on a
// terminal or the first line of standard input. A server key that is not the stored one is
// refused unless --accept-new-key is given, which stores the new fingerprint: in the settings
// document (written 0600), or without one in the user's known-servers file
// ($XDG_CONFIG_HOME/qvclient/known_servers, else ~/.config/qvclient/known_servers; one line
// "HOST:PORT FINGERPRINT" per server, folder 0700, file 0600).
//
// list prints the messages of the user's mailbox (index and subject); show INDEX prints the
// subject and text of the message at that index of the mailbox.
//
// Exit codes: 0 done, 1 usage or configuration, 2 connection or login refused, or an object
// that could not be opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "transport/portapi.h"
#include "transport/qvpcipher.h"

namespace {

// The user's known-servers file: where the fingerprints go without a settings document. Empty
// when neither XDG_CONFIG_HOME nor HOME is set.
std::string KnownServersPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/qvclient/known_servers";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.config/qvclient/known_servers";
}

// The fingerprint the file keeps for the server ("" when none).
std::string KnownFingerprint(const std::string& path, const std::string& server) {
  std::ifstream in(path);
  std::string name, fingerprint;
  while (in >> name >> fingerprint) {
    if (name == server) return fingerprint;
  }
  return {};
}

// Keeps the fingerprint for the server in the file (its other lines kept), written beside it
// and renamed over it: 0 or errno.
int StoreKnownFingerprint(const std::string& path, const std::string& server,
                          const std::string& fingerprint) {
  const std::filesystem::path file(path);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return error.value();
  (void)chmod(file.parent_path().c_str(), 0700);
  std::string kept;
  {
    std::ifstream in(path);
    std::string name, value;
    while (in >> name >> value) {
      if (name != server) kept += name + " " + value + "\n";
    }
  }
  kept += server + " " + fingerprint + "\n";
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const bool written = write(fd, kept.data(), kept.size()) == ssize_t(kept.size()) &&
                       fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = written ? errno : saved;
    unlink(temporary.c_str());
    return failure != 0 ? failure : EIO;
  }
  return 0;
}

class CliConn : public CQVConnObject {
 public:
  bool acceptNewKey = false;
  // Without a settings document: the known-servers file and this server's name in it.
  std::string knownServers;
  std::string serverName;
  bool CanIgnoreChangedPubKey(const std::string& settingsStored,
                              const std::string& received) override {
    std::string stored = settingsStored;
    const bool known = SettingsPath().empty() && !knownServers.empty();
    if (known) {
      stored = KnownFingerprint(knownServers, serverName);
      if (stored == received) return true;
    }
    if (stored.empty()) {
      std::fprintf(stderr, "qvclient: the server's key is not known yet: fingerprint %s\n",
                   received.c_str());
    } else {
      std::fprintf(stderr,
                   "qvclient: THE SERVER'S KEY HAS CHANGED: stored fingerprint %s, received %s\n",
                   stored.c_str(), received.c_str());
    }
    if (!acceptNewKey) {
      std::fprintf(stderr, "qvclient: refused; run again with --accept-new-key to trust it\n");
      return false;
    }
    const int error = known ? StoreKnownFingerprint(knownServers, serverName, received)
                            : StoreServerKeyFingerprint(received);
    if (error != 0) {
      std::fprintf(stderr, "qvclient: could not store the fingerprint: %s\n", std::strerror(error));
    } else if (known || !SettingsPath().empty()) {
      std::fprintf(stderr, "qvclient: fingerprint stored in %s\n",
                   known ? knownServers.c_str() : SettingsPath().c_str());
    }
    return true;
  }
  void ReportAnError(int16_t secondCode, int16_t error, const char* text) override {
    if (error != 0)
      std::fprintf(stderr, "qvclient: error %d (request %d)%s%s\n", error, secondCode,
                   text != nullptr && *text != 0 ? ": " : "", text != nullptr ? text : "");
  }
};

// What one opened object received.
struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  int16_t objType = -1;
  bool eof = false;
  std::vector<int16_t> entries;                          // listed entries, in arrival order
  std::map<int16_t, std::map<int16_t, std::string>> texts;  // entry -> field -> text
  std::string subject;
  std::string body;
};

// A server object that keeps what arrives for it.
class Keeper : public CQVServObject {
 public:
  Keeper(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
    seen_->objID = code == 62 ? reply->S16(4) : ObjID();
    seen_->objType = code == 62 ? int16_t(reply->U8(2)) : ObjType();
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    const int16_t type = record.S16(2);
    if (type == 1 || type == 44) seen_->entries.push_back(record.S16(4));
    if (type == 1) {
      // A classic list entry: the name (length-prefixed) at 24, the subject at 48.
      const uint8_t* subject = record.bytes + 48;
      const uint8_t* name = record.bytes + 24;
      const uint8_t* text = subject[0] != 0 ? subject : name;
      const size_t length = std::min<size_t>(text[0], subject[0] != 0 ? 29 : 23);
      seen_->texts[record.S16(4)][0] = std::string(reinterpret_cast<const char*>(text + 1), length);
    }
    if (type == 9) seen_->subject.assign(reinterpret_cast<const char*>(record.bytes + 9),
                                         record.U8(8));
    if (type == 6)
      seen_->body.append(reinterpret_cast<const char*>(record.bytes + 10), record.U16(8) & 0x7FFF);
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }
  void HandleListData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                      bool last, int16_t type) override {
    (void)last;
    if (type == kFieldText && length > 0)
      seen_->texts[int16_t(index)][fieldID] =
          std::string(reinterpret_cast<const char*>(value), size_t(length));
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// Opens item `index` of the open object `container` and drives the connection until its data
// have ended (or only its reply, when nothing follows). Null when the link failed or the time
// ran out.
std::shared_ptr<Seen> OpenAndRead(CQVConnObject* conn, int16_t container, int16_t index) {
  auto seen = std::make_shared<Seen>();
  auto* keeper = new Keeper(conn, seen);
  if (keeper->SendObjOpen(container, index, 0) != 0) return nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(seen->replyCode != 0 && (seen->eof || seen->result != 0 || seen->replyCode == 62))) {
    if (std::chrono::steady_clock::now() > end) return nullptr;
    if (conn->ConnIdle(3) != 0 && conn->GetLCB() == 0) return nullptr;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return seen;
}

// The text a listed entry shows: its name or title field.
std::string EntryText(const Seen& seen, int16_t index) {
  const auto fields = seen.texts.find(index);
  if (fields == seen.texts.end()) return {};
  for (int16_t field : {int16_t(0), int16_t(8010), int16_t(8000)}) {
    const auto text = fields->second.find(field);
    if (text != fields->second.end()) return text->second;
  }
  return fields->second.empty() ? std::string() : fields->second.begin()->second;
}

// The mailbox: the item of the desktop that opens as a mailbox (type 24). Null when none.
std::shared_ptr<Seen> OpenMailbox(CQVConnObject* conn) {
  constexpr int16_t kMailboxType = 24;
  auto desktop = OpenAndRead(conn, 0, -1);
  if (desktop == nullptr || desktop->result != 0) return nullptr;
  std::vector<int16_t> entries = desktop->entries;
  std::sort(entries.begin(), entries.end());
  for (int16_t entry : entries) {
    auto item = OpenAndRead(conn, desktop->objID, entry);
    if (item != nullptr && item->result == 0 && item->objType == kMailboxType) return item;
  }
  return nullptr;
}

// Runs list or show on a logged-in connection: the desktop and the mailbox on it are opened and
// listed; show then opens the message at the index. The exit code.
int RunCommand(CQVConnObject* conn, const std::string& command, int32_t index) {
  auto mailbox = OpenMailbox(conn);
  if (mailbox == nullptr) {
    std::fprintf(stderr, "qvclient: the mailbox could not be opened\n");
    return 2;
  }
  if (command == "list") {
    std::vector<int16_t> entries = mailbox->entries;
    std::sort(entries.begin(), entries.end());
    std::printf("%zu message(s)\n", entries.size());
    for (int16_t entry : entries) std::printf("%5d  %s\n", int(entry), EntryText(*mailbox, entry).c_str());
    return 0;
  }
  auto message = OpenAndRead(conn, mailbox->objID, int16_t(index));
  constexpr int16_t kNoSuchItem = 1039;
  if (message != nullptr && message->result == kNoSuchItem) {
    std::fprintf(stderr, "qvclient: there is no message %d: the mailbox holds %zu (list shows "
                 "them)\n", int(index), mailbox->entries.size());
    return 2;
  }
  if (message == nullptr || message->result != 0) {
    std::fprintf(stderr, "qvclient: message %d could not be opened (%d)\n", int(index),
                 message != nullptr ? int(message->result) : -1);
    return 2;
  }
  std::string body = message->body;
  std::replace(body.begin(), body.end(), '\r', '\n');
  std::printf("Subject: %s\n\n%s", message->subject.c_str(), body.c_str());
  if (!body.empty() && body.back() != '\n') std::printf("\n");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qvclient [--settings FILE] [--host HOST] [--port PORT] [--user NAME]\n"
               "                [--accept-new-key] [login | list | show INDEX]\n");
  return 1;
}

// The password: QVCLIENT_PASSWORD, else a prompt on a terminal, else the first line of standard
// input (a pipe). Empty when none came.
std::string ReadPassword() {
  if (const char* env = std::getenv("QVCLIENT_PASSWORD")) return env;
  if (isatty(0) == 0) {
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
    std::string password = got ? line : "";
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
      password.pop_back();
    std::memset(line, 0, sizeof line);
    return password;
  }
  std::fprintf(stderr, "Password: ");
  termios old {};
  tcgetattr(0, &old);
  termios quiet = old;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  tcsetattr(0, TCSANOW, &quiet);
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
  tcsetattr(0, TCSANOW, &old);
  std::fprintf(stderr, "\n");
  std::string password = got ? line : "";
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    password.pop_back();
  std::memset(line, 0, sizeof line);
  return password;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settings, host = "127.0.0.1", user, command = "login";
  int port = 9510;
  bool hostGiven = false, acceptNewKey = false;
  int32_t showIndex = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--settings") {
      const char* v = next();
      if (v == nullptr) return Usage();
      settings = v;
    } else if (arg == "--host") {
      const char* v = next();
      if (v == nullptr) return Usage();
      host = v;
      hostGiven = true;
    } else if (arg == "--port") {
      const char* v = next();
      if (v == nullptr) return Usage();
      port = std::atoi(v);
      hostGiven = true;
    } else if (arg == "--user") {
      const char* v = next();
      if (v == nullptr) return Usage();
      user = v;
    } else if (arg == "--accept-new-key") {
      acceptNewKey = true;
    } else if (arg == "login" || arg == "list") {
      command = arg;
    } else if (arg == "show") {
      const char* v = next();
      if (v == nullptr) return Usage();
      command = arg;
      showIndex = std::atoi(v);
    } else {
      return Usage();
    }
  }
  if (port <= 0 || port > 65535) return Usage();
  if (QVPBegin(nullptr) != 0) {
    std::fprintf(stderr, "qvclient: the port calls could not start\n");
    return 1;
  }
  int exitCode = 0;
  {
    CliConn conn;
    conn.acceptNewKey = acceptNewKey;
    int16_t result = 0;
    if (!settings.empty()) {
      result = conn.UseSettingsFile(settings);
      if (result == -1) std::fprintf(stderr, "qvclient: cannot read %s\n", settings.c_str());
    } else {
      result = conn.UseSettingsText("CONNVIA tcp\n", "");
    }
    if (result == 0 && (hostGiven || conn.ConnectionText().find("SERVER") == std::string::npos))
      result = conn.UseTCP(host, uint16_t(port));
    if (settings.empty()) {
      conn.knownServers = KnownServersPath();
      conn.serverName = host + ":" + std::to_string(port);
    }
    if (result != 0) {
      std::fprintf(stderr, "qvclient: the connection is not configured (%d)\n", result);
      QVPEnd();
      return 1;
    }
    if (!user.empty() || conn.UserID()[0] == 0) {
      if (user.empty()) {
        std::fprintf(stderr, "qvclient: no user: give --user or USERID in the settings\n");
        QVPEnd();
        return 1;
      }
    }
    if (!user.empty() || conn.Password()[0] == 0) {
      const std::string name = !user.empty() ? user
                                             : std::string(reinterpret_cast<const char*>(
                                                               conn.UserID() + 1),
                                                           conn.UserID()[0]);
      std::string password = conn.Password()[0] != 0 && user.empty()
                                 ? std::string(reinterpret_cast<const char*>(conn.Password() + 1),
                                               conn.Password()[0])
                                 : ReadPassword();
      if (password.empty()) {
        std::fprintf(stderr, "qvclient: no password: set QVCLIENT_PASSWORD, run on a terminal or "
                             "give it as a line on standard input\n");
        QVPEnd();
        return 1;
      }
      conn.SetUser(name, password);
      std::fill(password.begin(), password.end(), '\0');
    }
    conn.IQVConnObject(7500, 10000, 0x80);
    // A server whose sessions are all busy refuses the link for a moment: try a few times.
    conn.SetRetries(5, 1);
    if (conn.Connect() != 0) {
      std::fprintf(stderr, "qvclient: cannot connect to %s port %d\n", host.c_str(), port);
      exitCode = 2;
    } else if (conn.RunUntilSettled(30 * 60) != kConnLoggedIn) {
      std::fprintf(stderr, "qvclient: not logged in (error %d)\n", conn.GetLastError());
      if (conn.GetLCB() != 0) conn.Disconnect(true);
      exitCode = 2;
    } else {
      std::printf("Logged in as %.*s (server build %d, %s link)\n", int(conn.UserID()[0]),
                  reinterpret_cast<const char*>(conn.UserID() + 1), int(conn.GetServerVersion()),
                  conn.GetQVPEncryptType() == kQVPCipherCAST ? "CAST" : "unencrypted");
      if (command != "login") exitCode = RunCommand(&conn, command, showIndex);
      conn.Disconnect(false);
      std::printf("Disconnected\n");
    }
  }
  QVPEnd();
  return exitCode;
}
