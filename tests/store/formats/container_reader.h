// Runs the independent Python readers of container and document files over a file and hands
// their lines to a test as a map from key to value ("header.aclCount" -> "3"); "error" holds the
// reader's complaint when it refused the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// One of the readers (by its file name) over many files in one Python run (for tests that check
// many files): one map per path, in order.
inline std::vector<std::map<std::string, std::string>> ReadFilesWith(
    const std::string& script, const std::vector<std::string>& paths) {
  const std::filesystem::path here(SourceDirOf(__FILE__));
  std::string command = "python3 '" + (here / "batch_reader.py").string() + "' '" +
                        (here / script).string() + "'";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::vector<std::map<std::string, std::string>> out(paths.size());
  if (paths.empty()) return out;
  const CommandRun run = RunCommand(command);
  if (!run.started || run.status != 0) {
    for (auto& one : out) one["error"] = "cannot run " + command;
    return out;
  }
  // The lines of each file follow its "==== " line.
  size_t file = 0;
  size_t at = run.out.find("==== ");
  while (at != std::string::npos && file < out.size()) {
    const size_t next = run.out.find("\n==== ", at);
    const size_t end = next == std::string::npos ? run.out.size() : next + 1;
    out[file++] = KeyValueLines(run.out.substr(at, end - at));
    at = next == std::string::npos ? next : next + 1;
  }
  for (; file < out.size(); ++file) out[file]["error"] = "no lines from " + command;
  return out;
}

inline std::vector<std::map<std::string, std::string>> ReadDocumentFiles(
    const std::vector<std::string>& paths) {
  return ReadFilesWith("document_reader.py", paths);
}

inline std::vector<std::map<std::string, std::string>> ReadContainerFiles(
    const std::vector<std::string>& paths) {
  return ReadFilesWith("container_reader.py", paths);
}

inline std::vector<std::map<std::string, std::string>> ReadFileObjectFiles(
    const std::vector<std::string>& paths) {
  return ReadFilesWith("fileobject_reader.py", paths);
}

// The same for file objects (fileobject_reader.py).
inline std::map<std::string, std::string> ReadFileObjectFile(const std::string& path) {
  return RunFormatReader("fileobject_reader.py", path);
}

}  // namespace qvs_test
