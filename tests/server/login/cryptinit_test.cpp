// The server key file on a test post office: the first write killed at each step leaves no key
// file or the whole key, a load after a save gives the same key, a damaged file gives 1007 and
// no key, and the dump shows lengths and digests only.
#include "server/login/cryptinit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "transport/link/rsakey.h"
#include "server/session/engine.h"
#include "server/system/startup.h"
#include "tests/server/serverpo.h"
#include "tests/transport/porttest.h"
#include "zqfile/killsteps.h"

namespace {

class CryptInitTest : public serverpo::ServerPOTest {
 protected:
  void TearDown() override {
    CryptFreeData();
    ServerPOTest::TearDown();
  }
  std::string Keys() const { return PO("Keys"); }
  std::string ReadKeys() const {
    std::ifstream in(Keys(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(CryptInitTest, FirstSaveKilledAtEachStepLeavesNoKeyFileOrTheWholeKey) {
  int whole = 0, none = 0;
  killsteps::KillAtEachWriteStep(
      [&] {
        std::filesystem::remove(Keys());
        // What an earlier interrupted write left is replaced.
        std::ofstream(PO("Keys.$NW")) << "stale";
      },
      [] { return CryptInit(); },
      [&](bool finished) {
        if (!std::filesystem::exists(Keys())) {
          EXPECT_FALSE(finished);
          ++none;
          return;
        }
        ++whole;
        struct stat info{};
        ASSERT_EQ(stat(Keys().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string bytes = ReadKeys();
        ASSERT_EQ(bytes.size(), 710u);
        tSavedKeyData data;
        UnpackSavedKeyData(reinterpret_cast<const uint8_t*>(bytes.data()), 710, &data);
        tRSAKey* key = SavedKeyDataToRSAHandle(data);
        EXPECT_NE(key, nullptr);
        FreeRSAKey(key);
        if (finished) EXPECT_FALSE(std::filesystem::exists(PO("Keys.$NW")));
      });
  EXPECT_GE(none, 3);
  EXPECT_GE(whole, 1);
}

TEST_F(CryptInitTest, TheSavedKeyIsLoadedAgain) {
  ASSERT_EQ(CryptInit(), 0);
  ASSERT_NE(gServerKey, nullptr);
  const tSavedKeyData first = gServerKeyData;
  EXPECT_EQ(first.parts[kRSAPartE].count, 3);
  EXPECT_EQ(first.parts[kRSAPartN].count, 128);
  for (int part : {kRSAPartD, kRSAPartP, kRSAPartQ}) EXPECT_EQ(first.parts[part].count, 0);
  const std::string bytes = ReadKeys();
  {
    porttest::Lines lines;
    ASSERT_EQ(CryptInit(), 0);
  }
  EXPECT_EQ(ReadKeys(), bytes);
  EXPECT_EQ(std::memcmp(&gServerKeyData, &first, sizeof first), 0);
  CryptFreeData();
  EXPECT_EQ(gServerKey, nullptr);
  EXPECT_EQ(gServerKeyData.parts[kRSAPartN].count, 0);
  CryptFreeData();  // nothing left to free
}

TEST_F(CryptInitTest, DamagedKeyFilesGive1007AndNoKey) {
  ASSERT_EQ(CryptInit(), 0);
  const std::string good = ReadKeys();
  // The counts are big-endian 16-bit values: the record of field 1101 starts at 268, 1105 at
  // 276 and 1109 at 702, each with a 4-byte header and the value type before the count.
  struct Case {
    const char* what;
    size_t at;        // the count's first byte
    uint16_t count;
  } cases[] = {
      {"count of n zero", 282, 0},
      {"count of e zero", 274, 0},
      {"count of q too large", 708, 200},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    bytes[c.at] = char(c.count >> 8);
    bytes[c.at + 1] = char(c.count);
    std::ofstream(Keys(), std::ios::binary | std::ios::trunc) << bytes;
    porttest::Lines lines;
    EXPECT_EQ(CryptInit(), 1007) << c.what;
    EXPECT_EQ(gServerKey, nullptr) << c.what;
    EXPECT_EQ(gServerKeyData.parts[kRSAPartN].count, 0) << c.what;
  }
  // An empty file is damaged too, and is not replaced by a new key.
  std::ofstream(Keys(), std::ios::binary | std::ios::trunc);
  EXPECT_EQ(CryptInit(), 1007);
  EXPECT_EQ(ReadKeys(), "");
}

TEST_F(CryptInitTest, DumpShowsLengthsAndDigestsOnly) {
  tSavedKeyData data = {};
  data.parts[kRSAPartE].count = 3;
  data.parts[kRSAPartE].bytes[0] = 1;
  data.parts[kRSAPartE].bytes[2] = 1;
  porttest::Lines lines;
  DumpKeyDataToConsole(&data);
  DumpKeyDataToConsole(nullptr);
  DumpKeyHandleToConsole(nullptr);
  std::string all;
  for (const std::string& line : lines.lines) all += line;
  // MD5 of 01 00 01 and of nothing (RFC 1321's empty-message digest).
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  std::string expected = "RSA Handle Dump\n===============\n";
  std::string e_hash;
  {
    FILE* pipe = popen("printf '\\001\\000\\001' | md5sum", "r");
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    e_hash = std::string(line).substr(0, 32);
  }
  expected += "Part e Len: 3\nPart e Hash: " + e_hash + "\n\n";
  for (char letter : {'n', 'd', 'p', 'q'})
    expected += std::string("Part ") + letter + " Len: 0\nPart " + letter + " Hash: " + empty + "\n\n";
  expected += "ERR outputting RSA handle data to console: tSavedKeyData was NULL\n";
  expected += "ERR outputting RSA handle data to console: Handle could not be converted to "
              "SavedKeyData\n";
  EXPECT_EQ(all, expected);
}

}  // namespace
