// For the crash tests: a copy of a test's scratch folder kept beside it, to put the folder back
// as the server left it before each killed run, and the undo journals a run left behind.
#pragma once

#include <filesystem>
#include <string>

namespace foldersnapshot {

class Snapshot {
 public:
  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() { Drop(); }

  // Keeps what the folder holds now, in "<folder>.base".
  void Take(const std::string& folder) {
    folder_ = folder;
    base_ = folder + ".base";
    std::filesystem::remove_all(base_);
    std::filesystem::copy(folder_, base_, std::filesystem::copy_options::recursive);
  }
  // Empties the folder and copies what was kept back into it.
  void PutBack() const {
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      std::filesystem::remove_all(e.path());
    std::filesystem::copy(base_, folder_, std::filesystem::copy_options::recursive);
  }
  // Removes the copy (for the fixture's TearDown, before the scratch folder goes).
  void Drop() {
    if (base_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
    base_.clear();
  }

 private:
  std::string folder_;
  std::string base_;
};

// Whether an undo journal with anything in it (a file named "….$UN" that is not empty) is left
// anywhere in the folder. An empty journal is no journal: a container keeps its own, emptied,
// for its next change.
inline bool JournalLeft(const std::string& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().find(".$UN") != std::string::npos &&
        (!e.is_regular_file() || e.file_size() != 0))
      return true;
  }
  return false;
}

}  // namespace foldersnapshot
