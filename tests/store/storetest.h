// Helpers of the object store's tests: golden files and an in-memory object.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"

// Golden files are read whole into memory, and one that can't be opened comes back empty rather
// than as an error. MemoryObject lets store routines run against a byte vector instead of a disk
// file: a test sets its failure switches beforehand and looks at its counters and bytes
// afterwards.
inline std::vector<uint8_t> ReadGolden(const std::string& name) {
  std::ifstream in(std::string(QVS_STORE_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadGoldenText(const std::string& name) {
  const std::vector<uint8_t> bytes = ReadGolden(name);
  return std::string(bytes.begin(), bytes.end());
}

// An open object whose file is a byte vector; counts the lock calls and the bytes written.
class MemoryObject : public tStoreObject {
 public:
  MemoryObject(uint16_t type, std::vector<uint8_t> file) : type_(type), file(std::move(file)) {
    // The headers are copies made once, so a later WriteAt changes the file but not dir or doc. A
    // file too short for its header leaves them as constructed.
    if (type <= kObjFolder && this->file.size() >= kDirHeaderSize)
      std::memcpy(dir.bytes, this->file.data(), kDirHeaderSize);
    if (type > kObjFolder && this->file.size() >= kDocHeaderSize)
      std::memcpy(doc.bytes, this->file.data(), kDocHeaderSize);
  }
  uint16_t ObjType() const override { return type_; }
  const tDirHeader* DirHeader() const override { return type_ <= kObjFolder ? &dir : nullptr; }
  const tDocHeader* DocHeader() const override { return type_ > kObjFolder ? &doc : nullptr; }
  // A refused lock isn't counted, so locks returns to 0 when calls are paired.
  int LockShared() override {
    if (refuseLock) return kStoreNoLock;
    ++locks;
    return 0;
  }
  void UnlockShared() override { --locks; }
  int ReadAt(uint64_t offset, void* buffer, uint32_t length) override {
    // Checking offset first keeps the subtraction from wrapping: in a 100-byte file, 20 bytes at
    // 90 exceed the 10 left and give 4107.
    if (offset > file.size() || length > file.size() - offset) return 4107;
    std::memcpy(buffer, file.data() + offset, length);
    return 0;
  }
  int WriteAt(uint64_t offset, const void* buffer, uint32_t length) override {
    // Writing past the end grows the file, with zeros in any gap.
    if (offset + length > file.size()) file.resize(offset + length);
    std::memcpy(file.data() + offset, buffer, length);
    lastWrite = length;
    return 0;
  }
  int WidenItems(uint32_t length) override {
    widenAsked = length;
    return widenError;
  }

  uint16_t type_;
  std::vector<uint8_t> file;
  tDirHeader dir;
  tDocHeader doc;
  bool refuseLock = false;
  int locks = 0;
  uint32_t lastWrite = 0;
  uint32_t widenAsked = 0;
  // WidenItems fails by default; a test wanting success sets this to 0, and even then the file is
  // unchanged.
  int widenError = kStoreNoMemory;
};
