// A scratch folder for one test, removed with everything in it when the test ends; QVSZEL_HOME
// points at it while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TestFolder {
 public:
  TestFolder() {
    // A death test's child runs the fixture again and may die by a signal, which no clean-up
    // survives: its folder goes inside the parent test's folder, which the parent removes.
    std::string base = "/tmp";
    const char* parent = std::getenv("QVSZEL_HOME");
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parent != nullptr && parent[0] == '/')
      base = parent;
    std::string pattern = base + "/qvs-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
      // Without a folder of its own the test cannot run, and the end of the test must never
      // remove anything else.
      std::perror("TestFolder: mkdtemp");
      std::abort();
    }
    path_ = made;
    setenv("QVSZEL_HOME", path_.c_str(), 1);
  }
  ~TestFolder() {
    unsetenv("QVSZEL_HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

 private:
  std::string path_;
};
