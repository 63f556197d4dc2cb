#include "platform/home.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

std::string ReadHomeFolder() {
  const char* env = std::getenv("QVSZEL_HOME");
  std::string home;
  if (env != nullptr && env[0] != '\0') {
    home = env;
  } else {
    char cwd[4096];
    home = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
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
