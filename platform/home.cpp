#include "platform/home.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

std::string ReadHomeFolder() {
  const char* env = std::getenv("QVSZEL_HOME");
  std::string home;
  // The current folder is asked for only when it is needed (every path the file layer opens
  // comes by here).
  const auto current = [] {
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".");
  };
  if (env != nullptr && env[0] != '\0') {
    // A relative folder is taken from the current folder ("." is the current folder itself).
    home = env[0] == '/' ? std::string(env)
                         : (std::filesystem::path(current()) / env).lexically_normal().string();
  } else {
    home = current();
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::string PlatformHomeFolder() { return ReadHomeFolder(); }

std::string PlatformHomeFile(const std::string& name) {
  const std::string home = PlatformHomeFolder();
  std::string exact = home + "/" + name;
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::unique_ptr<DIR, DirCloser> dir(opendir(home.c_str()));
  if (dir) {
    while (const dirent* e = readdir(dir.get())) {
      if (strcasecmp(e->d_name, name.c_str()) == 0) return home + "/" + e->d_name;
    }
  }
  return exact;
}

bool PlatformHomeCheck(std::string* problem) {
  const std::string home = PlatformHomeFolder();
  auto fail = [&](const std::string& what) {
    if (problem != nullptr) *problem = "the home folder " + home + " " + what;
    return false;
  };
  struct stat st;
  if (lstat(home.c_str(), &st) != 0) return fail("does not exist");
  if (S_ISLNK(st.st_mode) && stat(home.c_str(), &st) != 0)
    return fail("is a link to " + std::string(errno == ENOENT ? "nothing" : strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail("is not a folder");
  // Whether a file can be made there is found by making one: permissions alone do not tell (a
  // read-only file system, or rights the process holds beyond them).
  const std::string probe = home + "/.qvszel-probe-" + std::to_string(getpid());
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot be written (" + std::string(strerror(errno)) + ")");
  close(fd);
  unlink(probe.c_str());
  return true;
}
