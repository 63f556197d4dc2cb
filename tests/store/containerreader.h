// The independent reader of container files (tests/store/formats/container_reader.py, written
// from the format's byte tables): runs it on a file and hands back its "key=value" lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "sourcedir.h"

namespace containerreader {

// The reader's lines by key; its complaint, if any, under "error".
inline std::map<std::string, std::string> Read(const std::string& path) {
  const std::string script =
      (std::filesystem::path(SourceDirOf(__FILE__)) / "formats" / "container_reader.py").string();
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(script)) {
    ADD_FAILURE() << "the container reader is missing: " << script;
    out["error"] = "missing reader";
    return out;
  }
  const std::string command = "python3 '" + script + "' '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char line[4096];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("error:", 0) == 0) {
      out["error"] = text;
      continue;
    }
    const size_t eq = text.find('=');
    if (eq != std::string::npos) out[text.substr(0, eq)] = text.substr(eq + 1);
  }
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << out["error"];
  return out;
}

}  // namespace containerreader
