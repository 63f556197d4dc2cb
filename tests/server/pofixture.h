// The post office the server's tests run on: the demo post office with its one user, made in a
// scratch home folder by the demo maker (tools/demopo) in a child process, so that the file
// layer's and the post office's state stay out of the test's own process. The server then runs on
// it as a child process (QVSZEL_HOME set to the folder).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "demopo.h"

namespace pofixture {

// Whether a loopback port of the kind can be bound now (0: any, *port then what was bound).
inline bool BindsLoopback(int kind, uint16_t* port) {
  const int fd = socket(AF_INET, kind | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (bound) *port = ntohs(address.sin_port);
  close(fd);
  return bound;
}

// A loopback TCP port (with kind SOCK_DGRAM a UDP port) that was free a moment ago (0 when none
// could be had). It is picked at random below the system's range of ephemeral ports: the client
// connections of the tests running beside this one draw their local ports from that range, and
// one of them could take a port handed out there before the server binds it. No port is handed
// out twice in a process.
inline uint16_t FreePort(int kind = SOCK_STREAM) {
  static std::mt19937 pick{std::random_device{}()};
  static std::set<uint16_t> handedOut;
  uint32_t low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  constexpr uint32_t kFirst = 10000;
  for (int attempt = 0; low > kFirst + 1000 && attempt < 256; ++attempt) {
    uint16_t port = uint16_t(kFirst + pick() % (low - kFirst));
    if (handedOut.count(port) == 0 && BindsLoopback(kind, &port)) {
      handedOut.insert(port);
      return port;
    }
  }
  uint16_t port = 0;
  return BindsLoopback(kind, &port) ? port : 0;
}

struct PostOffice {
  std::string home;
  int32_t messages = 0;  // demo messages made in the user's mailbox
  bool attachment = false;  // the first message carries the demo attachment
  size_t firstBodyBytes = 0;  // the first message's body padded to this size (0: not)
  // The first user's user ID and password.
  std::string user = kDemoUserDefault, password = kDemoPasswordDefault;
  std::string secondUser, secondPassword;  // a second user, an administrator (none when empty)
  // Users after the second (user ID and password each), and a mail list of the users named.
  std::vector<std::pair<std::string, std::string>> moreUsers;
  std::string mailList;
  std::vector<std::string> mailListMembers;
  uint16_t secondKind = 1;                 // its directory class (4: a gateway's account)
  std::string secondVoicePassword;  // the second user's voice password (none when empty)
  std::string firstVoiceNumbers;    // the first user's voice numbers (none: not a voice user)
  uint32_t firstDenied = 0;    // privilege bits the first user's own profile denies
  uint32_t firstQuotaKB = 0;   // the first user's own disk quota (0: none)
  uint32_t granted = 0;        // privilege bits every user's own profile grants
  uint32_t granted2 = 0;       // bits of the second privilege word every user's profile grants
  uint32_t firstDenied2 = 0;   // bits of the second word the first user's own profile denies
  // A privilege group with a download block list, the first user its member (none when empty).
  std::string blockGroup, blockList;
  bool everyoneInGroup = false;  // every user a member of that group, not only the first
  // Runs in the making, on each user's new desktop (none: the one SetDemoDesktopStep set).
  tDemoDesktopStep desktopStep = nullptr;

  PostOffice() {
    char pattern[] = "/tmp/qvs-po-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    home = made;
    Ini("");
  }
  ~PostOffice() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  PostOffice(const PostOffice&) = delete;
  PostOffice& operator=(const PostOffice&) = delete;

  std::string File(const std::string& name) const { return home + "/" + name; }
  void Ini(const std::string& text) const { std::ofstream(File("QVSZEL.INI")) << text; }
  // The network configuration in the post-office folder (after Make).
  void NetInfo(const std::string& text) const { std::ofstream(File("ZUZU/NetInfo")) << text; }
  // A free loopback port for the server's client connections, written into the network
  // configuration (after Make): the port, 0 when none could be had.
  uint16_t Listen() const {
    const uint16_t port = FreePort();
    if (port != 0) NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
    return port;
  }

  // Makes the post office in a child process: 0, or the first error.
  int32_t Make() const {
    int result[2];
    if (pipe(result) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(result[0]);
      const int32_t error = MakeHere();
      (void)!write(result[1], &error, sizeof error);
      _exit(0);
    }
    close(result[1]);
    int32_t error = -1;
    if (read(result[0], &error, sizeof error) != sizeof error) error = -1;
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return error;
  }

  // The same in this process.
  int32_t MakeHere() const {
    std::string problem;
    SetDemoMessages(messages);
    SetDemoAttachment(attachment);
    SetDemoFirstBodyBytes(firstBodyBytes);
    SetDemoSecondUser(secondUser, secondPassword);
    SetDemoMoreUsers(moreUsers);
    SetDemoMailList(mailList, mailListMembers);
    SetDemoSecondUserKind(secondKind);
    SetDemoSecondVoicePassword(secondVoicePassword);
    SetDemoFirstVoiceNumbers(firstVoiceNumbers);
    SetDemoFirstUserLimits(firstDenied, firstQuotaKB);
    SetDemoGrantedPrivileges(granted);
    SetDemoSecondPrivileges(granted2, firstDenied2);
    SetDemoBlockGroup(blockGroup, blockList);
    SetDemoGroupEveryone(everyoneInGroup);
    if (desktopStep != nullptr) SetDemoDesktopStep(desktopStep);
    return MakeDemoPostOffice(home, user, password, &problem);
  }
};

}  // namespace pofixture
