// The least post office the server's start-up needs, made in a scratch home folder through the
// post office's own calls: the folder-ID registry with the post office "ZUZU", a system profile
// (format level 11, upgraded, with a volume table) and an empty directory "OrgDir". The server
// then runs on it as a child process (QVSZEL_HOME set to the folder).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/shell/zqshell.h"
#include "fuzz/fidscratch.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/server/sysprofile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"

namespace pofixture {

// A loopback TCP port that was free a moment ago (0 when none could be had).
inline uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

struct PostOffice {
  std::string home;

  PostOffice() {
    char pattern[] = "/tmp/qvs-po-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    home = made;
    std::filesystem::create_directories(home + "/ZUZU");
    // The registry: the primary volume with the post office "ZUZU" alone.
    fidscratch::ValidMaster(home + "/ZUZU/MASTER.FID");
    fidscratch::ValidVolume(home + "/ZUZU/VOLUME.FID", "ZUZU");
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
  void NetInfo(const std::string& text) const { std::ofstream(File("ZUZU/NetInfo")) << text; }

  // Makes the registry, the profile and the directory in a child process (the file layer's and
  // the directory's state stay out of the test's process): 0, or the first error.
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
    const char* savedHome = std::getenv("QVSZEL_HOME");
    const std::string saved = savedHome != nullptr ? savedHome : "";
    setenv("QVSZEL_HOME", home.c_str(), 1);
    const std::string ini = File("QVSZEL.INI");
    const char* savedIni = gpInifile;
    gpInifile = ini.c_str();
    ZQFileResetForTests();
    ForgetScramblerKey();
    int32_t error = fidInit(0);
    if (error == 0) {
      NewSysProfile(&SysProfile);
      SysProfile.formatLevel = 11;
      SysProfile.stateFlags |= kPOUpgraded | kPOHasVolumeTable;
      SysProfile.networkSessions = 2;
      SysProfile.firstNetSession = 1;
      error = RWSysProfile(kFidPrimaryVolume, kFidPostOffice, nullptr, &SysProfile, 0);
    }
    if (error == 0) {
      error = MakeOrgDir(kFidPrimaryVolume, kFidPostOffice, "OrgDir", 10000, 1, 0, 0, nullptr);
    }
    (void)fidCleanUp();
    ZQFileResetForTests();
    ForgetScramblerKey();
    gpInifile = savedIni;
    if (saved.empty()) {
      unsetenv("QVSZEL_HOME");
    } else {
      setenv("QVSZEL_HOME", saved.c_str(), 1);
    }
    return error;
  }
};

}  // namespace pofixture
