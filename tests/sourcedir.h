#pragma once
// The folder of a test source file, whatever form the compiler was given its path in: a build
// through a compiler cache may compile with paths relative to the build folder, where ctest never
// runs, so a relative __FILE__ is resolved against the folder the compiler ran in.
#include <filesystem>
#include <string>

#include "tests/buildpaths.h"

inline std::string SourceDirOf(const char* file) {
  std::filesystem::path path(file);
  if (path.is_relative()) path = std::filesystem::path(QVS_COMPILE_DIR) / path;
  return path.lexically_normal().parent_path().string();
}
