// Runs the independent Python readers of container and document files over a file and hands
// their lines to a test as a map from key to value ("header.aclCount" -> "3"); "error" holds the
// reader's complaint when it refused the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "sourcedir.h"
#include "runcommand.h"

namespace qvs_test {

// Runs one of the readers beside this header (by its file name) over the file.
inline std::map<std::string, std::string> RunFormatReader(const std::string& script,
                                                          const std::string& path) {
  const std::string reader = (std::filesystem::path(SourceDirOf(__FILE__)) / script).string();
  const std::string command = "python3 '" + reader + "' '" + path + "'";
  const CommandRun run = RunCommand(command);
  if (!run.started) return {{"error", "cannot run " + command}};
  std::map<std::string, std::string> out = KeyValueLines(run.out);
  if (run.status != 0 && out.count("error") == 0) out["error"] = "reader failed on " + path;
  return out;
}

inline std::map<std::string, std::string> ReadContainerFile(const std::string& path) {
  return RunFormatReader("container_reader.py", path);
}

// The same for document files (document_reader.py).
inline std::map<std::string, std::string> ReadDocumentFile(const std::string& path) {
  return RunFormatReader("document_reader.py", path);
}

// The same for file objects (fileobject_reader.py).
inline std::map<std::string, std::string> ReadFileObjectFile(const std::string& path) {
  return RunFormatReader("fileobject_reader.py", path);
}

}  // namespace qvs_test
