// Harness of the folder-ID registry's tests: the file layer's harness (drive T: is the scratch
// folder, which is also the home folder and so the program folder of relative mode), a post-office
// folder in it, the independent Python writer and reader of the registry's files, and the
// registry forgotten before and after each test.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zqfile/fid/fidutil.h"
#include "filetest.h"
#include "sourcedir.h"
#include "runcommand.h"

namespace fidtest {

constexpr uint32_t kRef = 0x12345678;

inline std::string FixtureScript() {
  return (std::filesystem::path(SourceDirOf(__FILE__)) / "fidfixture.py").string();
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// What the fixture script writes for a "write-..." command depends on its arguments but the
// file's path only. The tests of every store write the same registry files before each case (the
// crash tests before each step): the script's file for the same script and arguments is kept in
// the build folder (the name a hash, the first line the whole key) and copied from there after
// its first run, in this test program and the next.
inline std::string WrittenKey(std::vector<std::string> args) {
  static const std::string script = [] {
    std::ifstream in(FixtureScript(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  args[1].clear();
  std::string key = std::to_string(std::hash<std::string>()(script));
  for (const std::string& a : args) key += '\x1f' + a;
  return key;
}

inline std::string WrittenFile(const std::string& key) {
  return std::string(QVS_COMPILE_DIR) + "/tests/fidfixture-files/" +
         std::to_string(std::hash<std::string>()(key));
}

// The kept file for the key, when there is one.
inline bool KeptWrite(const std::string& key, std::string* bytes) {
  std::ifstream in(WrittenFile(key), std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first) || first != key) return false;
  std::ostringstream rest;
  rest << in.rdbuf();
  *bytes = rest.str();
  return !bytes->empty();
}

// Keeps the file the script wrote (through a temporary file and a rename: test programs run at
// once).
inline void KeepWrite(const std::string& key, const std::string& path) {
  std::ifstream written(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << written.rdbuf();
  if (!written || bytes.str().empty() || key.find('\n') != std::string::npos) return;
  const std::string kept = WrittenFile(key);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(kept).parent_path(), ignored);
  const std::string temporary = kept + "." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << key << '\n' << bytes.str();
    if (!out.flush()) return;
  }
  std::filesystem::rename(temporary, kept, ignored);
}

// Runs the fixture script with the arguments; its output lines (an empty vector and a failed
// expectation when it fails).
inline std::vector<std::string> Py(const std::vector<std::string>& args) {
  const bool writes = args.size() >= 2 && args[0].rfind("write-", 0) == 0;
  const std::string key = writes ? WrittenKey(args) : std::string();
  std::string kept;
  if (writes && KeptWrite(key, &kept)) {
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    out << kept;
    EXPECT_TRUE(out.flush()) << args[1];
    return {};
  }
  std::string command = "python3 " + Quote(FixtureScript());
  for (const std::string& a : args) command += " " + Quote(a);
  std::vector<std::string> lines;
  const CommandRun run = RunCommand(command);
  if (!run.started) {
    ADD_FAILURE() << "cannot run " << command;
    return lines;
  }
  EXPECT_EQ(run.status, 0) << command;
  if (writes && run.status == 0 && run.out.empty()) KeepWrite(key, args[1]);
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline std::string Hex(uint32_t v, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, v);
  return text;
}

class FidTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    fidForgetForTests();
    std::filesystem::create_directory(folder_.File("ZUZU"));
  }
  void TearDown() override {
    fidForgetForTests();
    FileTest::TearDown();
  }

  std::string PO(const std::string& name) const { return folder_.File("ZUZU/" + name); }

  // A master file with the primary volume alone.
  void WriteMaster(const std::string& lastVID = "8001") {
    Py({"write-master", PO("MASTER.FID"), lastVID,
        "8001:1:" + Hex(kRef, 8) + ":0:0:label:[T:\\]"});
  }
  // The primary volume's folder file with a header and records ("ID:PARENT:FLAGS:NAME" or
  // "null").
  void WriteVolume(const std::vector<std::string>& records, const std::string& count,
                   const std::string& flags = "0", const std::string& last = "D005",
                   const std::string& magic = "VHd2") {
    std::vector<std::string> args{"write-volume", PO("VOLUME.FID"), magic, "8001", flags,
                                  Hex(kRef, 8), last, count};
    args.insert(args.end(), records.begin(), records.end());
    Py(args);
  }
  std::vector<std::string> ReadVolume() { return Py({"read-volume", PO("VOLUME.FID")}); }
  std::vector<std::string> ReadMaster() { return Py({"read-master", PO("MASTER.FID")}); }

  // The usual tree: the post office, Users with alice and bob, a deleted and a null record.
  void WriteStandard() {
    WriteMaster();
    WriteVolume({"D001:0:20:ZUZU", "D002:0:0:Users", "D004:D002:0:bob", "D003:D002:0:alice",
                 "D005:D002:1:old", "null"},
                "4");
  }
  // The usual tree written with alice's and bob's folders on the disk, and the registry loaded
  // from it.
  void StartStandard() {
    WriteStandard();
    std::filesystem::create_directories(folder_.File("Users/alice"));
    std::filesystem::create_directories(folder_.File("Users/bob"));
    ASSERT_EQ(fidInit(0), 0);
  }

  static tVolInfo* Primary() { return FindVolByID(kFidPrimaryVolume); }
  static tDirInfo* Node(int32_t id) { return FindByID(kFidPrimaryVolume, id); }

  static bool Printed(const std::string& line) {
    for (const std::string& p : filetest::gPrinted) {
      if (p == line) return true;
    }
    return false;
  }
  static bool PrintedStarting(const std::string& start) {
    for (const std::string& p : filetest::gPrinted) {
      if (p.rfind(start, 0) == 0) return true;
    }
    return false;
  }
  static int ReportsStarting(const std::string& start) {
    int n = 0;
    for (const std::string& r : filetest::gReports) {
      if (r.rfind(start, 0) == 0) ++n;
    }
    return n;
  }
};

// A length-prefixed copy of a text.
struct P255 {
  unsigned char b[256];
  explicit P255(const std::string& s) {
    b[0] = static_cast<unsigned char>(s.size());
    for (size_t i = 0; i < s.size() && i < 255; ++i) b[i + 1] = static_cast<unsigned char>(s[i]);
  }
  operator ConstStringPtr() const { return b; }
};

}  // namespace fidtest
