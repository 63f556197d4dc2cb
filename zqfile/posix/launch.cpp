// Opening a file with the desktop's opener (xdg-open), as the original platform's shell opens a
// file with the program registered for it. The opener is started directly, without a shell, with
// the file and the parameters as separate arguments, so no name or parameter is ever read as a
// command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "zqfile/posix/nativeinternal.h"
#include "zqfile/file/zqnative.h"
#include "platform/thread.h"

extern char** environ;

int32_t gZQLaunchWaitsForTests = 0;

namespace zqposix {

namespace {

// The opener's full path from PATH; empty when there is none.
std::string FindOpener() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string list(path);
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + "/xdg-open";
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace

}  // namespace zqposix

using namespace zqposix;

int32_t ZQNativeLaunch(const char* path, const char* parameters) {
  ResolvedPath resolved;
  const int32_t error = ResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.stream != Stream::kNone) return kNativeErrInvalidName;
  if (!resolved.exists) return ENOENT;
  const std::string opener = FindOpener();
  if (opener.empty()) return ENOEXEC;
  std::vector<std::string> arguments = {"xdg-open", resolved.posix};
  if (parameters != nullptr) {
    const std::string text(parameters);
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      const size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
      if (i > start) arguments.push_back(text.substr(start, i - start));
    }
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, opener.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return spawned;
  if (gZQLaunchWaitsForTests) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  // The opener usually ends once the program it chose runs; it is reaped whenever it ends.
  // (A thread of the platform layer: like every thread of the program it has its own
  // alternate signal stack.)
  tPlatformThread* reaper = PlatformThreadCreate(
      [](void* argument) {
        const pid_t waited = pid_t(reinterpret_cast<intptr_t>(argument));
        int status = 0;
        while (waitpid(waited, &status, 0) < 0 && errno == EINTR) {
        }
        return 0;
      },
      reinterpret_cast<void*>(intptr_t(child)), 0, nullptr);
  PlatformThreadRelease(reaper);
  return 0;
}
