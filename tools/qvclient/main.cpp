// qvclient: a command-line client of the server. It connects over TCP (with --udp over UDP to
// the server's UDP port, or with --local through a local pipe to the server whose home folder
// QVSZEL_HOME names, or with --serial over a serial line: a device such as /dev/ttyS0 or COM1,
// at --speed bits per second (57600), through a Hayes modem that dials --dial NUMBER when one is
// given, or with --isdn NUMBER by an ISDN data call through the controller whose manufacturer
// text --capiport names, or with --tapi ID by a modem call to --dial NUMBER over the telephony
// line of that permanent id, whose modem is on the --serial device), runs the key exchange (checking the server key's fingerprint against
// the one stored in the settings document), logs in by the challenge response and disconnects.
//
//   qvclient [--settings FILE] [--host HOST] [--port PORT [--udp] | --local]
//            [--serial DEVICE [--speed N] [--dial NUMBER]]
//            [--isdn NUMBER --capiport CONTROLLER]
//            [--tapi ID --serial DEVICE [--speed N] --dial NUMBER] [--user NAME]
//            [--accept-new-key] [--register LAST [--first FIRST]] [--home-setup DOCUMENT]
//            [--sealed-password] [--extension-login] [--client-kind N]
//            [COMMAND ARGUMENTS...]
//
// With --client-kind N the login names the session's client kind (1-31; 12 an internet mail
// sending service, 15 a mail pick-up service), which decides some of what the server sends.
// With --sealed-password the password goes sealed with the server's key (login method 7, which
// the server's directory service checks) rather than as a challenge response.
// With --register, a login the server answers with "No such user" registers the user when the
// server offers it (its registration form filled with the user ID, the password, the last name
// and the first name), prints "Registered ID" and goes on logged in as the user registered.
// With --home-setup DOCUMENT, a single-user post office's set-up form is filled instead (the
// settings document's name, the user ID and the password; confirmed once) and the user becomes
// the post office's owner.
// With --extension-login the password is handed to the server's login form for the extension
// that authenticates its logins (login method 4) instead of the challenge response.
// The settings document is a keyword text ("USERID demo", "PASSWORD ...", "SRVPUBKEYFP ...");
// without one the user comes from --user and the password from QVCLIENT_PASSWORD, a prompt on a
// terminal or the first line of standard input. A server key that is not the stored one is
// refused unless --accept-new-key is given, which stores the new fingerprint: in the settings
// document (written 0600), or without one in the user's known-servers file
// ($XDG_CONFIG_HOME/qvclient/known_servers, else ~/.config/qvclient/known_servers; one line
// "HOST:PORT FINGERPRINT" per server, "local:RENDEZVOUS" for a local server, "serial:DEVICE"
// for one over a serial line, "isdn:NUMBER" for one called over ISDN, "tapi:NUMBER" for one called over a telephony line, folder 0700, file 0600).
//
// Objects are named by their path of names from the desktop ("Team/Reports"), items by the
// path of their container and an index ("MailBox:3"):
//   login                              connect, log in and disconnect (the default)
//   list [PATH]                        the items of a container (the mailbox's messages), a
//                                      * after the index of an unread one
//   show INDEX | PATH:INDEX            a message's subject and text (INDEX: of the mailbox)
//   blocks PATH:INDEX                  a message's body block by block (length, last mark)
//   search PATH TEXT [subfolders]      the server's search of a container (and its subfolders):
//                                      the folders searched, each hit with its location
//   dbquery ITEM TEXT [FILE | #HIT]    the query form document ITEM, TEXT in its field 1000,
//                                      sent: what its extension's transactions answer (lists,
//                                      a follow-up's too, a file result saved to FILE, parts,
//                                      the ends, a close); #HIT then opens that hit of the list
//   create KIND PATH [NAME]            a new folder, conference, message, text or chat in PATH
//   write PATH:INDEX TEXT              replaces a message's text
//   set PATH:INDEX FIELD VALUE         subject, name or a numbered field of an item
//   delete PATH:INDEX, restore PATH:INDEX
//   move ITEM DEST, copy ITEM DEST     ITEM: PATH:INDEX or PATH; DEST: a container's path
//   link PATH DEST                     a conference or folder linked into DEST
//   upload FILE DEST [NAME]            a local file as a new file item of DEST
//   download ITEM FILE [--resume FORK:OFFSET]
//                                      a file item's data fork into a local file (its
//                                      resource fork from OFFSET when FORK is 13); ITEM#N:
//                                      the N-th attachment of the message ITEM, ITEM#NAME
//                                      its attachment of that name
//   attach FILE ITEM [NAME]            a local file as an attachment of a message
//   rule PATH NAME COMPONENT TEST TEXT KIND [TEXT] [--event N] [--number N] [--text2 TEXT]
//                                      a rule document in PATH's "Rules" folder: one condition
//                                      (component, test, text), one action (kind, text,
//                                      number, second text), for the event (0: delivery)
//   runrules ITEM EVENT                the rules of ITEM's container for EVENT run on it
//   query PATH TEXT                    PATH's items whose subject holds TEXT (an open query)
//   history ITEM                       the item's history, an entry a line
//   info ITEM                          the item's information (name, type, size, path, times)
//   acl PATH                           the access list of a conference: entries and settings
//   send --to NAME... --subject TEXT [--body FILE] [--attach FILE]
//                                      a new message in the mailbox, addressed and sent
//                                      (NAME#N: the N-th of several names that match), the
//                                      file attached
//   invite --to NAME... --subject TEXT --start SECONDS --duration SECONDS [--lead SECONDS]
//          [--location TEXT] [--private] [--todo]
//                                      a calendar event sent to the names (start: seconds
//                                      since 1904; a lead asks for reminders that long before;
//                                      a private event, a to-do entry)
//   calendar [USER]                    the user's calendar (made when there is none), or
//                                      USER's, listed (an event's start and duration beside it)
//   remind SECONDS [SNOOZE]            waits for a reminder (printed), then closes it with OK
//                                      (with SNOOZE: that snooze setting posted first)
//   schedule --to NAME... --start SECONDS --duration SECONDS [--then ACTION...]
//                                      an event form's schedule rows (cell codes a line), then
//                                      after each ACTION: next, back, forward, week, move CELL,
//                                      stretch CELL; the saved start and duration
//   reply ITEM [OPTION], forward ITEM  a new message made from ITEM (INDEX: of the mailbox);
//                                      OPTION 7-12 answers an invitation (7 accept, 8 decline,
//                                      11 tentative, each mailed; 9, 10, 12 unmailed)
//   unsend ITEM                        withdraws a sent message
//   subscribe PATH                     a conference onto the desktop
//   control CODE [ARG]                 a server control (administrators)
//   broadcast TEXT                     a text to every logged-in session (administrators)
//   listen SECONDS                     waits for a broadcast (printed) at most SECONDS
//   chat NAME TEXT                     a private chat: NAME invited, TEXT said when they join,
//                                      their answer printed ("Chat NAME: TEXT")
//   chat --accept TEXT                 joins the chat of the next invitation, prints the first
//                                      line said there and answers TEXT
//   say ITEM TEXT                      joins the stored chat ITEM, says TEXT, leaves
//   passwd                             the password changed to QVCLIENT_NEW_PASSWORD
//   users [KIND [TEXT]]                the directory's entries (administrators)
//   lookup NAME                        the directory entry a typed name finds (or the several)
//   register LAST [FIRST]              registers a new user (before any login): the user ID
//                                      wished for from --user, the password from
//                                      QVCLIENT_NEW_PASSWORD or made by the server
//   control audit [ID], control stats  server control (administrators): an audit queued, or
//                                      the server's counters printed as "ID VALUE"
//   control gateway [NAME]             runs the named gateway (every gateway) now
//   control command ID [TEXT]          a console command (administrators), its answer printed
//   sessions, tasks [KIND]             one round of the server's session or task rows
//                                      (administrators; KIND 1 all, 2 system, 3 active)
//   form ITEM [ID=N | ID:TEXT | press:ID]...
//                                      a form document's fields printed, then changed in
//                                      order: a check box or number, a text, a button pressed
//   home-status SECONDS [GATEWAY]      the home-server status window as the server shows it
//                                      until a run ends (GATEWAY: run that gateway first)
//   session-data SECONDS               what the server sends for the session (its form,
//                                      the extensions' session transactions) for that long
//
// Exit codes: 0 done, 1 usage or configuration, 2 connection or login refused, an object that
// could not be reached, or a refused command (its error code printed).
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
#include "client/conn/regform.h"
#include "transport/pipes/pipetable.h"
#include "transport/port/portapi.h"
#include "transport/tapi/linelayer.h"
#include "tools/qvclient/commands.h"
#include "transport/link/qvpcipher.h"

namespace {

// The port type of a TCP/IP connection document ("CONNTYPE 8"): a settings document naming
// another kind of line (a serial line, a modem) is used as it is, not pointed at --host/--port.
constexpr tPortIOType kSettingsTCP = 8;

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

class CliConn : public CliConnBase {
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

int Usage() {
  std::fprintf(stderr,
               "usage: qvclient [--settings FILE] [--host HOST] [--port PORT [--udp] | --local]\n"
               "                [--serial DEVICE [--speed N] [--dial NUMBER]]\n"
               "                [--isdn NUMBER --capiport CONTROLLER]\n"
               "                [--tapi ID --serial DEVICE [--speed N] --dial NUMBER]\n"
               "                [--user NAME]\n"
               "                [--accept-new-key] [--register LAST [--first FIRST]]\n"
               "                [--home-setup DOCUMENT] [--sealed-password] [--extension-login]\n"
               "                [--client-kind N]\n"
               "                [COMMAND ARGUMENTS...]\n"
               "commands: login | list [PATH] | show INDEX|PATH:INDEX\n"
               "          create folder|conference|message|text|chat PATH [NAME]\n"
               "          write PATH:INDEX TEXT | set PATH:INDEX subject|name|FIELD VALUE\n"
               "          delete PATH:INDEX | restore PATH:INDEX\n"
               "          move PATH:INDEX DEST | copy PATH:INDEX DEST | link PATH DEST\n"
               "          upload FILE DEST [NAME]\n"
               "          download ITEM[#N|#NAME] FILE [--resume FORK:OFFSET]\n"
               "          attach FILE ITEM [NAME] | history ITEM | info ITEM | acl PATH\n"

               "          send --to NAME... --subject TEXT [--body FILE] [--attach FILE]\n"
               "          invite --to NAME... --subject TEXT --start S --duration S [--lead S]\n"
               "                 [--location TEXT] [--private] [--todo]\n"
               "          calendar [USER] | remind SECONDS [SNOOZE]\n"
               "          schedule --to NAME... --start S --duration S [--then ACTION...]\n"
               "          search PATH TEXT [subfolders] | dbquery ITEM TEXT [FILE|#HIT]\n"
               "          reply ITEM [OPTION] | forward ITEM | unsend ITEM | subscribe PATH\n"
               "          control CODE [ARG] | broadcast TEXT | listen SECONDS | passwd\n"
               "          users [KIND [TEXT]] | lookup NAME\n"
               "          chat NAME TEXT | chat --accept TEXT | say ITEM TEXT\n"
               "          register LAST [FIRST]\n"

               "          control audit [ID] | control stats | control gateway [NAME]\n"
               "          control command ID [TEXT] | sessions | tasks [1|2|3]\n"
               "          form ITEM [ID=N | ID:TEXT | press:ID]...\n"
               "          home-form [ID=N | ID:TEXT | button:N]...\n"
               "          home-status SECONDS [GATEWAY] | session-data SECONDS\n");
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
  std::string settings, host = "127.0.0.1", user;
  std::vector<std::string> args;
  int port = 9510;
  bool hostGiven = false, acceptNewKey = false, local = false, udp = false;
  std::string registerLast, registerFirst;
  bool registerAtLogin = false;
  bool sealedPassword = false;  // login method 7
  std::string homeSetup;  // the settings document of a single-user post office's set-up
  bool extensionLogin = false;  // the password goes to the server's authenticating extension
  std::string extensionText;
  uint16_t loginFlags = 0x80;  // the newer client; the low five bits name a client kind
  std::string serial, dial, isdn, capiPort, tapi;
  int speed = 57600;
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
    } else if (arg == "--local") {
      local = true;
    } else if (arg == "--udp") {
      udp = true;
    } else if (arg == "--serial" || arg == "--speed" || arg == "--dial") {
      const char* v = next();
      if (v == nullptr) return Usage();
      if (arg == "--serial") serial = v;
      else if (arg == "--speed") speed = std::atoi(v);
      else dial = v;
    } else if (arg == "--tapi") {
      const char* v = next();
      if (v == nullptr) return Usage();
      tapi = v;
    } else if (arg == "--isdn" || arg == "--capiport") {
      const char* v = next();
      if (v == nullptr) return Usage();
      (arg == "--isdn" ? isdn : capiPort) = v;
    } else if (arg == "--user") {
      const char* v = next();
      if (v == nullptr) return Usage();
      user = v;
    } else if (arg == "--accept-new-key") {
      acceptNewKey = true;
    } else if (arg == "--sealed-password") {
      sealedPassword = true;
    } else if (arg == "--extension-login") {
      extensionLogin = true;
    } else if (arg == "--client-kind") {
      const char* v = next();
      const int kind = v != nullptr ? std::atoi(v) : 0;
      if (kind < 1 || kind > 31) return Usage();
      loginFlags = uint16_t(0x80 | kind);
    } else if (arg == "--home-setup") {
      const char* v = next();
      if (v == nullptr) return Usage();
      homeSetup = v;
    } else if (arg == "--register" || arg == "--first") {
      const char* v = next();
      if (v == nullptr) return Usage();
      (arg == "--register" ? registerLast : registerFirst) = v;
      registerAtLogin = registerAtLogin || arg == "--register";
    } else if (arg.rfind("--", 0) == 0 && args.empty()) {
      // Options after the command word are the command's own (download --resume, send --to).
      return Usage();
    } else {
      args.push_back(arg);
    }
  }
  if (!KnownCommand(args)) return Usage();
  if (port <= 0 || port > 65535) return Usage();
  if (speed <= 0 || (!dial.empty() && serial.empty()) || (local && !serial.empty()) ||
      (udp && (local || !serial.empty())))
    return Usage();
  if (isdn.empty() != capiPort.empty() || (!isdn.empty() && (local || !serial.empty() || udp)))
    return Usage();
  if (!tapi.empty() && (serial.empty() || dial.empty() || !isdn.empty()))
    return Usage();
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
    if (result == 0 && !tapi.empty()) {
      // The line's modem is the serial device: it is this program's one telephony line.
      result = conn.UseTAPI(tapi, dial);
      if (result == 0 &&
          lineAddDevice(uint32_t(std::strtoul(tapi.c_str(), nullptr, 16)), serial.c_str(), speed,
                        nullptr) != 0)
        result = -1;
    } else if (result == 0 && local)
      result = conn.UseLocal();
    else if (result == 0 && !serial.empty())
      result = conn.UseSerial(serial, speed, dial);
    else if (result == 0 && udp)
      result = conn.UseUDP(host, uint16_t(port));
    else if (result == 0 && !isdn.empty())
      result = conn.UseISDN(capiPort, isdn);
    else if (result == 0 && (hostGiven || (conn.PortType() == kSettingsTCP &&
                                           conn.ConnectionText().find("SERVER") == std::string::npos)))
      result = conn.UseTCP(host, uint16_t(port));
    const std::string where = local             ? "the local server " + QVPPipeRendezvousPath()
                              : !tapi.empty()   ? "the telephony line " + tapi
                              : !serial.empty() ? "the serial line " + serial
                              : !isdn.empty()   ? "ISDN " + isdn
                                                : host + " port " + std::to_string(port);
    if (settings.empty()) {
      conn.knownServers = KnownServersPath();
      conn.serverName = local             ? "local:" + QVPPipeRendezvousPath()
                        : !tapi.empty()   ? "tapi:" + dial
                        : !serial.empty() ? "serial:" + serial
                        : udp             ? "udp:" + host + ":" + std::to_string(port)
                        : !isdn.empty()   ? "isdn:" + isdn
                                          : host + ":" + std::to_string(port);
    }
    if (result != 0) {
      std::fprintf(stderr, "qvclient: the connection is not configured (%d)\n", result);
      QVPEnd();
      return 1;
    }
    const bool registering = !args.empty() && args[0] == "register";
    if (registering) {
      // A registration logs nobody in: the user ID wished for (--user, may be empty) and the
      // password (QVCLIENT_NEW_PASSWORD, else one the server makes) go in request 50.
      tReqData record = {};
      RegistrationRecord(args, user, &record);
      conn.SetRegistration(record);
      std::memset(record.bytes, 0, sizeof record.bytes);
      conn.IQVConnObject(7500, 10000, 0x80);
      conn.SetRetries(5, 1);
      if (conn.Connect() != 0) {
        std::fprintf(stderr, "qvclient: cannot connect to %s port %d\n", host.c_str(), port);
        exitCode = 2;
      } else if (conn.RunUntilSettled(30 * 60) != kConnRegistered) {
        std::fprintf(stderr, "qvclient: not registered (error %d)\n", conn.GetLastError());
        exitCode = 2;
      } else {
        exitCode = PrintRegistration(conn.RegistrationReply());
      }
      if (conn.GetLCB() != 0) conn.Disconnect(true);
      QVPEnd();
      return exitCode;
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
      if (extensionLogin) extensionText = password;
      std::fill(password.begin(), password.end(), '\0');
    }
    if (registerAtLogin)
      conn.SetRegisterIfUnknown({{kRegFieldLastName, registerLast},
                                 {kRegFieldFirstName, registerFirst}});
    if (!homeSetup.empty()) conn.SetRegisterIfUnknown({{1000, homeSetup}});
    conn.IQVConnObject(7500, 10000, loginFlags);
    conn.SetSealedPasswordLogin(sealedPassword);
    // A server whose sessions are all busy refuses the link for a moment: try a few times.
    conn.SetRetries(5, 1);
    const int16_t connected = extensionLogin
                                  ? conn.Connect(kConnLoginExtension, "", "", extensionText)
                                  : conn.Connect();
    std::fill(extensionText.begin(), extensionText.end(), '\0');
    if (connected != 0) {
      std::fprintf(stderr, "qvclient: cannot connect to %s (error %d)\n", where.c_str(),
                   conn.GetLastError());
      exitCode = 2;
    } else if (conn.RunUntilSettled(30 * 60) != kConnLoggedIn) {
      std::fprintf(stderr, "qvclient: not logged in (error %d)\n", conn.GetLastError());
      if (conn.GetLCB() != 0) conn.Disconnect(true);
      exitCode = 2;
    } else {
      if (conn.RegisteredAtLogin())
        std::printf("Registered %.*s\n", int(conn.UserID()[0]),
                    reinterpret_cast<const char*>(conn.UserID() + 1));
      std::printf("Logged in as %.*s (server build %d, %s link)\n", int(conn.UserID()[0]),
                  reinterpret_cast<const char*>(conn.UserID() + 1), int(conn.GetServerVersion()),
                  conn.GetQVPEncryptType() == kQVPCipherCAST ? "CAST" : "unencrypted");
      exitCode = RunCommand(&conn, args);
      conn.Disconnect(false);
      std::printf("Disconnected\n");
    }
  }
  QVPEnd();
  return exitCode;
}
