// Dovecot beside our server in the benchmarks: IMAP (the end-to-end benchmarks) or LMTP (the
// delivery benchmark), started by the benchmark as a child on a loopback port, with its own
// configuration, users file and maildirs in a temporary folder (removed when it stops), and a
// blocking IMAP client.
//
// Dovecot refuses to run its login processes as root: run as root, Dovecot's own processes and
// the mail run as "nobody" (the temporary folder is then opened to it); run as anyone else,
// everything runs as that user.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "dovecotchild.h"
#include "tools/demopo/demopo.h"

namespace dovecotbench {

inline constexpr const char* kDovecotProgram = dovecotchild::kDovecot;
using dovecotchild::MailUser;
using dovecotchild::PickMailUser;

// What the child serves: IMAP from a maildir (the mail readers' benchmarks), the same with TLS
// 1.3 required (STARTTLS on the IMAP port, a self-signed RSA 2048 certificate made with the
// openssl command), or LMTP delivering into one maildir per recipient (the delivery benchmark).
enum class Service { kImap, kImapTls, kLmtp };

// Dovecot running as a child on its own configuration in a temporary folder.
class Dovecot {
 public:
  // IMAP: makes the folder, the maildir (fill() writes its messages into it) and the
  // configuration (with the settings of extra added), and starts it.
  Dovecot(uint16_t port, const std::function<void(const std::string& maildir)>& fill,
          const std::string& extra = "")
      : Dovecot(port, Service::kImap, fill, extra) {}
  // LMTP: every recipient is taken (a static user database) and delivered into the maildir
  // Folder()/mail/<local part>, indexes in memory, the delivery process kept for every
  // connection, no quota or detail-mailbox lookups.
  Dovecot(uint16_t port, Service service, const std::string& extra = "")
      : Dovecot(port, service, [](const std::string&) {}, extra) {}

  Dovecot(uint16_t port, Service service,
          const std::function<void(const std::string& maildir)>& fill, const std::string& extra)
      : port_(port) {
    char pattern[] = "/tmp/qvs-dovecot-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    const MailUser user = PickMailUser();
    if (user.name.empty()) return;
    namespace fs = std::filesystem;
    for (const char* sub : {"run", "state", "home", "mail", "Maildir/cur", "Maildir/new",
                            "Maildir/tmp"})
      fs::create_directories(folder_ + "/" + sub);
    fill(folder_ + "/Maildir");
    if (service == Service::kImapTls) {
      const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                               "/CN=localhost -keyout " + folder_ + "/key.pem -out " +
                               folder_ + "/cert.pem >/dev/null 2>&1";
      if (std::system(make.c_str()) != 0) return;
    }
    std::ofstream(folder_ + "/users") << kDemoUserDefault << ":{PLAIN}" << kDemoPasswordDefault
                                      << "\n";
    chmod((folder_ + "/users").c_str(), 0600);
    if (geteuid() == 0) {
      // The login and mail processes run as the mail user: it must reach the folder's files.
      chmod(folder_.c_str(), 0755);
      for (const auto& entry : fs::recursive_directory_iterator(folder_))
        if (entry.path().filename() != "run" && entry.path().filename() != "state")
          (void)!chown(entry.path().c_str(), user.uid, user.gid);
    }
    const std::string f = folder_;
    std::ofstream conf(f + "/dovecot.conf");
    conf << "base_dir = " << f << "/run\n"
         << "state_dir = " << f << "/state\n"
         << "log_path = " << f << "/dovecot.log\n"
         << "listen = 127.0.0.1\n"
         << (service == Service::kImapTls
                 ? "ssl = required\nssl_cert = <" + f + "/cert.pem\nssl_key = <" + f +
                       "/key.pem\nssl_min_protocol = TLSv1.3\n"
                 : std::string("ssl = no\n"))
         << "default_internal_user = " << user.name << "\n"
         << "default_internal_group = " << user.group << "\n"
         << "default_login_user = " << user.name << "\n"
         << "first_valid_uid = " << user.uid << "\n"
         << "first_valid_gid = " << user.gid << "\n"
         << "service anvil {\n  chroot =\n}\n";
    if (service != Service::kLmtp) {
      conf << "protocols = imap\n"
           << "disable_plaintext_auth = no\n"
           << "auth_mechanisms = plain login\n"
           << "mail_location = maildir:" << f << "/Maildir\n"
           << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
           << f << "/users\n}\n"
           << "userdb {\n  driver = static\n  args = uid=" << user.uid << " gid=" << user.gid
           << " home=" << f << "/home\n}\n"
           << "service imap-login {\n  chroot =\n  inet_listener imap {\n"
           << "    address = 127.0.0.1\n    port = " << port_
           << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
    } else {
      conf << "protocols = lmtp\n"
           << "mail_location = maildir:" << f << "/mail/%n:INDEX=MEMORY\n"
           << "lmtp_save_to_detail_mailbox = no\n"
           << "lmtp_rcpt_check_quota = no\n"
           << "postmaster_address = postmaster@localhost\n"
           << "passdb {\n  driver = static\n  args = nopassword=y\n}\n"
           << "userdb {\n  driver = static\n  args = uid=" << user.uid << " gid=" << user.gid
           << " home=" << f << "/home allow_all_users=yes\n}\n"
           << "service lmtp {\n  process_min_avail = 1\n  service_count = 0\n"
           << "  inet_listener lmtp {\n    address = 127.0.0.1\n    port = " << port_
           << "\n  }\n}\n";
    }
    conf << extra;
    conf.close();
    pid_ = dovecotchild::Start(f + "/dovecot.conf");
  }
  ~Dovecot() {
    dovecotchild::Stop(pid_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  // Waits until it accepts connections: false after 30 seconds or when it has ended.
  bool WaitReady() {
    const int fd = Connect();
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  // A connected socket (no delay) once it accepts connections: -1 after 30 seconds or when it
  // has ended.
  int Connect() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return -1;
      }
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  pid_t pid() const { return pid_; }
  // The temporary folder (the LMTP maildirs are in its "mail").
  const std::string& Folder() const { return folder_; }
  std::string Log() const {
    std::ifstream file(folder_ + "/dovecot.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  uint16_t port_;
  std::string folder_;
  pid_t pid_ = -1;
};

// An IMAP client on a blocking socket: commands out, lines and literals in.
class ImapClient {
 public:
  explicit ImapClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    const int on = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  virtual ~ImapClient() {
    if (fd_ >= 0) close(fd_);
  }
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  bool Up() const { return fd_ >= 0; }
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = Write(text.data() + sent, text.size() - sent);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  // The next line without its CRLF; false at the end of the stream.
  bool Line(std::string* line) {
    for (;;) {
      const size_t end = buffer_.find("\r\n", at_);
      if (end != std::string::npos) {
        line->assign(buffer_, at_, end - at_);
        at_ = end + 2;
        return true;
      }
      if (!Fill()) return false;
    }
  }
  // The next count bytes.
  bool Bytes(size_t count, std::string* bytes) {
    while (buffer_.size() - at_ < count)
      if (!Fill()) return false;
    bytes->assign(buffer_, at_, count);
    at_ += count;
    return true;
  }
  // Sends a tagged command and reads up to its tagged answer, handing each untagged FETCH's
  // literal to literal(): the answer line, or empty when the stream ended.
  template <typename Literal>
  std::string Command(const std::string& tag, const std::string& command, Literal literal) {
    if (!Send(tag + " " + command + "\r\n")) return "";
    std::string line;
    while (Line(&line)) {
      if (line.compare(0, tag.size() + 1, tag + " ") == 0) return line;
      // "* N FETCH (... BODY[] {size}": the literal follows, then the rest of the line.
      const size_t open = line.rfind('{');
      if (line.size() > 2 && line.back() == '}' && open != std::string::npos) {
        std::string bytes;
        if (!Bytes(std::strtoul(line.c_str() + open + 1, nullptr, 10), &bytes)) return "";
        literal(bytes);
        if (!Line(&line)) return "";
      }
    }
    return "";
  }

 private:
  bool Fill() {
    if (at_ > 0 && at_ == buffer_.size()) buffer_.clear(), at_ = 0;
    char chunk[65536];
    const ssize_t n = Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }

 protected:
  // The stream under the commands: the socket itself, or a TLS session on it (imaptls.h).
  virtual ssize_t Write(const char* bytes, size_t size) { return write(fd_, bytes, size); }
  virtual ssize_t Read(char* bytes, size_t size) { return read(fd_, bytes, size); }
  int fd_ = -1;

 private:
  std::string buffer_;
  size_t at_ = 0;
};

inline bool Ok(const std::string& answer, const std::string& tag) {
  return answer.compare(0, tag.size() + 4, tag + " OK ") == 0;
}

}  // namespace dovecotbench
