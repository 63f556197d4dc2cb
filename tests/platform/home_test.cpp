// The home folder named by QVSZEL_HOME: absolute as given, relative taken from the current
// folder, the current folder without the variable; never a trailing slash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/home.h"

namespace {

TEST(PlatformHome, RelativeFoldersAreTakenFromTheCurrentFolder) {
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  const std::string cwd = buffer;
  struct Case {
    const char* value;  // null: the variable unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, cwd},
      {"", cwd},
      {".", cwd},
      {"./", cwd},
      {"home", cwd + "/home"},
      {"home/", cwd + "/home"},
      {"./a/../home", cwd + "/home"},
      {"/srv/selvo/", "/srv/selvo"},
      {"/srv/selvo", "/srv/selvo"},
  };
  const char* saved = std::getenv("QVSZEL_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("QVSZEL_HOME");
    } else {
      setenv("QVSZEL_HOME", c.value, 1);
    }
    EXPECT_EQ(c.expected, PlatformHomeFolder()) << (c.value != nullptr ? c.value : "(unset)");
  }
  if (saved != nullptr) {
    setenv("QVSZEL_HOME", restore.c_str(), 1);
  } else {
    unsetenv("QVSZEL_HOME");
  }
}

}  // namespace
