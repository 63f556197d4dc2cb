// Harness of the container check's tests: the small tree of the store's tests (a desktop, its
// mailbox, a folder "Trips" with the message "Ada"), a second message "Bea" in the folder, the
// folder's container file read and rewritten as raw bytes to put faults in, and the container read
// back by the independent Python reader of container files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "poadmin/audit/dirproc.h"
#include "store/audit/auditreport.h"
#include "store/formats/container_reader.h"
#include "store/storepo.h"
#include "store/storetree.h"

namespace audittest {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline uint16_t LE16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  (*b)[at] = uint8_t(v);
  (*b)[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The report and console lines holding the text.
inline int ReportLines(const std::string& text) {
  int n = 0;
  for (const auto* lines : {&filetest::gPrinted, &filetest::gReports})
    for (const std::string& l : *lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

class AuditTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    filetest::gPrinted.clear();
    filetest::gReports.clear();
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
    tOCB* folder = nullptr;
    tOLink link = made_.folder;
    ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
    ASSERT_EQ(storepo::CreateMessage(folder, "Bea"), 0);
    path_ = Native(folder->ofr);
    ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);
    FlushVolumes();
    AuditRunning = 1;
    SpaceOK = 1;
  }
  void TearDown() override {
    AuditRunning = 0;
    StorePOTest::TearDown();
  }
  // Inserts bytes at an offset of the container file.
  void Insert(size_t at, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> file = ReadBytes(path_);
    file.insert(file.begin() + ptrdiff_t(at), bytes.begin(), bytes.end());
    WriteBytes(path_, file);
  }
  void Audit(uint32_t options = 0) {
    AuditSingleContainer(0, made_.folder.link.volume, made_.folder.link.dirID, options);
  }
  std::map<std::string, std::string> Reader() const { return qvs_test::ReadContainerFile(path_); }
  // The names of the items in their order, as the reader finds them.
  std::vector<std::string> Names() const {
    auto fields = Reader();
    EXPECT_EQ(fields.count("error"), 0u) << fields["error"];
    std::vector<std::string> names;
    for (int i = 0; fields.count("item[" + std::to_string(i) + "].name") != 0; ++i) {
      names.push_back(fields["item[" + std::to_string(i) + "].name"]);
    }
    return names;
  }
  static int Lines(const std::string& text) { return ReportLines(text); }
  storetree::Created made_;
  std::string path_;
};

}  // namespace audittest
