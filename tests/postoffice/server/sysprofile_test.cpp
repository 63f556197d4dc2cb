#include "postoffice/server/sysprofile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "zqfile/file/zqfileerrors.h"
#include "base/text/zqstring.h"
#include "zqfile/killsteps.h"
#include "potest.h"
#include "sourcedir.h"

namespace {

uint32_t gFixedKey = 0x1234ABCD;
int32_t FixedKey(uint32_t* key) {
  *key = gFixedKey;
  return 0;
}

class SysProfileTest : public PostOfficeTest {
 protected:
  void SetUp() override {
    PostOfficeTest::SetUp();
    gScrambleKey = 0;
  }
  void TearDown() override {
    SetScramblerKeySource(nullptr);
    gScrambleKey = 0;
    PostOfficeTest::TearDown();
  }
  // A profile of a post office with a few fields set.
  static tSysProfile Sample() {
    tSysProfile profile;
    NewSysProfile(&profile);
    CtoPstrcpy(profile.adminName, "Admin");
    CtoPstrcpy(profile.siteName, "Harbour Office");
    profile.nextClientID = 70101;
    profile.siteID = 4242;
    profile.noResponseTimeout = 45;
    profile.stateFlags = kPOHasVolumeTable | kPOUpgraded;
    profile.messageCharset = 10000;
    profile.lastAuditTime = 3900000000u;
    return profile;
  }
  int32_t Write(tSysProfile profile) {
    CFile* file = FileAt("ConfMap");
    if (!home_.Exists("ConfMap") && file->Create() != 0) return -1;  // as the server makes it
    const int32_t error = RWSysProfile(0, 0, file, &profile, 0);
    CRoot::DisposeObject(file);
    return error;
  }
  int32_t Read(tSysProfile* profile) {
    CFile* file = FileAt("ConfMap");
    const int32_t error = RWSysProfile(0, 0, file, profile, 1);
    CRoot::DisposeObject(file);
    return error;
  }
  static mode_t Mode(const std::string& path) {
    struct stat info{};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
};

TEST_F(SysProfileTest, TemplateCoversEveryStoredByteOnce) {
  int32_t end = 0;
  for (const tDiskDef* row = SysProfileTemplate; row->kind != kDiskDefEnd; ++row) {
    SCOPED_TRACE(row->diskOffset);
    EXPECT_EQ(row->diskOffset, end);
    EXPECT_EQ(row->diskWidth, row->structWidth);
    end = row->diskOffset + row->diskWidth;
  }
  EXPECT_EQ(end, kSysProfileSize);
  end = 0;
  for (const tDiskDef* row = StatisticsTemplate; row->kind != kDiskDefEnd; ++row) {
    EXPECT_EQ(row->diskOffset, end);
    end = row->diskOffset + row->diskWidth;
  }
  EXPECT_EQ(end, kStatisticsSize);
}

TEST_F(SysProfileTest, WrittenProfileReadsBackIdenticalAndValid) {
  SetScramblerKeySource(FixedKey);
  const tSysProfile written = Sample();
  ASSERT_EQ(Write(written), 0);
  EXPECT_EQ(home_.Read("ConfMap").size(), size_t(kSysProfileSize));
  EXPECT_EQ(home_.Read("ConfKey").size(), 8u);
  EXPECT_EQ(Mode(home_.File("ConfMap")), 0600u);
  EXPECT_EQ(Mode(home_.File("ConfKey")), 0600u);

  tSysProfile read;
  std::memset(&read, 0x55, sizeof read);
  ASSERT_EQ(Read(&read), 0);
  EXPECT_NE(read.crc, 0);
  uint8_t a[kSysProfileSize];
  uint8_t b[kSysProfileSize];
  tSysProfile copy = written;
  copy.crc = read.crc;
  PackSysProfile(copy, a);
  PackSysProfile(read, b);
  EXPECT_EQ(std::memcmp(a, b, kSysProfileSize), 0);
  EXPECT_EQ(SPVC(&read), 1);
  EXPECT_EQ(read.crc, 0);  // the test leaves the word at 0

  // Any one flipped byte of the stored file fails the check.
  const std::string stored = home_.Read("ConfMap");
  gScrambleKey = gFixedKey;
  for (int i = 0; i < kSysProfileSize; ++i) {
    std::string damaged = stored;
    damaged[size_t(i)] = char(damaged[size_t(i)] ^ 0x01);
    FileIOCheck(damaged.data(), kSysProfileSize, kScrambleSysProfile);
    tSysProfile p{};
    UnpackSysProfile(reinterpret_cast<const uint8_t*>(damaged.data()), kSysProfileSize, &p);
    ASSERT_EQ(SPVC(&p), 0) << "byte " << i;
  }
  std::string damaged = stored;
  damaged[500] = char(damaged[500] ^ 0x80);
  home_.Write("ConfMap", damaged);
  ASSERT_EQ(Read(&read), 0);
  EXPECT_EQ(SPVC(&read), 0);
}

// What the reader kept with these tests finds in the post office's files.
std::map<std::string, std::string> Oracle(const std::string& confMap, const std::string& key) {
  const std::string folder = SourceDirOf(__FILE__);
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) + " " + folder +
                              "/confmap_reader.py '" + confMap + "' '" + key + "'";
  std::map<std::string, std::string> fields;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {{"ERROR", "no reader"}};
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t blank = text.find(' ');
    fields[text.substr(0, blank)] = blank == std::string::npos ? "" : text.substr(blank + 1);
  }
  pclose(pipe);
  return fields;
}

TEST_F(SysProfileTest, IndependentReaderDecodesTheSameValues) {
  ASSERT_EQ(Write(Sample()), 0);  // a key from OpenSSL's generator
  std::map<std::string, std::string> fields = Oracle(home_.File("ConfMap"), home_.File("ConfKey"));
  ASSERT_EQ(fields.count("ERROR"), 0u) << fields["ERROR"];
  const std::map<std::string, std::string> expected = {
      {"0", "10.231"},   {"4", "1209600"},     {"82", "Admin"},    {"330", "32768"},
      {"334", "3"},      {"336", "7"},         {"338", "70101"},   {"342", "3900000000"},
      {"346", "1"},      {"994", "300"},       {"996", "30"},      {"998", "100000"},
      {"1002", "Harbour Office"}, {"1050", "45"}, {"1068", "0"},  {"1078", "4242"},
      {"1100", "24576"}, {"1172", "10000"},    {"crc", "ok"},
  };
  for (const auto& [offset, value] : expected) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(fields[offset], value);
  }
}

TEST_F(SysProfileTest, ProfileWithoutItsKeyDoesNotRead) {
  ASSERT_EQ(Write(Sample()), 0);
  ASSERT_EQ(unlink(home_.File("ConfKey").c_str()), 0);
  tSysProfile read{};
  EXPECT_EQ(Read(&read), fsErrBadData);
  home_.Write("ConfKey", "SKey12");
  EXPECT_EQ(Read(&read), fsErrBadData);
  // A name other than "ConfMap" is not taken.
  home_.Write("Other", "");
  CFile* other = FileAt("Other");
  EXPECT_EQ(RWSysProfile(0, 0, other, &read, 1), 0);
  CRoot::DisposeObject(other);
}

TEST_F(SysProfileTest, ShortProfileReadsAsFarAsItGoes) {
  SetScramblerKeySource(FixedKey);
  ASSERT_EQ(Write(Sample()), 0);
  const std::string stored = home_.Read("ConfMap");
  home_.Write("ConfMap", stored.substr(0, 600));
  tSysProfile read;
  NewSysProfile(&read);
  read.siteID = 77;
  EXPECT_EQ(Read(&read), fsErrEOF);
  EXPECT_EQ(read.nextClientID, 70101);
  EXPECT_EQ(read.siteID, 77);
  EXPECT_EQ(SPVC(&read), 0);
}

TEST_F(SysProfileTest, CrashDuringWriteLeavesOldOrNewProfile) {
  SetScramblerKeySource(FixedKey);
  tSysProfile oldProfile = Sample();
  tSysProfile newProfile = Sample();
  newProfile.nextClientID = 90000;
  killsteps::KillAtEachWriteStep(
      [&] { ASSERT_EQ(Write(oldProfile), 0); },
      [&] { return Write(newProfile); },
      [&](bool finished) {
        tSysProfile read{};
        ASSERT_EQ(Read(&read), 0);
        EXPECT_EQ(SPVC(&read), 1);
        if (finished) EXPECT_EQ(read.nextClientID, 90000);
        EXPECT_TRUE(read.nextClientID == 70101 || read.nextClientID == 90000);
      });
}

TEST_F(SysProfileTest, ScramblerIsItsOwnInverse) {
  gScrambleKey = 0xCAFEF00D;
  uint8_t data[300];
  for (int i = 0; i < 300; ++i) data[i] = uint8_t(i * 7);
  uint8_t copy[300];
  std::memcpy(copy, data, sizeof data);
  FileIOCheck(copy, sizeof copy, kScrambleUserProfile);
  EXPECT_NE(std::memcmp(copy, data, sizeof data), 0);
  FileIOCheck(copy, sizeof copy, kScrambleUserProfile);
  EXPECT_EQ(std::memcmp(copy, data, sizeof data), 0);
  // On zeros it yields the key stream of the seed.
  uint8_t zeros[4] = {};
  FileIOCheck(zeros, 4, kScrambleNotifyNames);
  uint32_t state = 0xCAFEF00Du ^ (uint32_t(kScrambleNotifyNames) * 0x10001u);
  for (uint8_t byte : zeros) {
    state = state * 1664525u + 1013904223u;
    EXPECT_EQ(byte, uint8_t(state));
  }
}

TEST_F(SysProfileTest, NewAndInitialisedProfiles) {
  tSysProfile profile;
  std::memset(&profile, 0x7F, sizeof profile);
  NewSysProfile(&profile);
  EXPECT_FLOAT_EQ(profile.versionStamp, 10.231f);
  EXPECT_EQ(profile.minFreeSpace, 100000);
  EXPECT_EQ(profile.siteID, 0);
  EXPECT_EQ(InitSysProfile(&profile), 0);
  profile.siteID = 1;
  profile.stateFlags = 0x1000 | 0x0800 | 0x0003;
  profile.serverOptions = 0x6000;
  ASSERT_EQ(InitSysProfile(&profile), 1);
  EXPECT_EQ(profile.formatLevel, 11);
  EXPECT_EQ(profile.word1168, 6);
  EXPECT_EQ(profile.stateFlags, 0x8000 | 0x4000 | 0x2000 | 0x400 | 0x0003);
  EXPECT_EQ(profile.serverOptions, 0);
}

TEST_F(SysProfileTest, StatisticsRecord) {
  tStatistics stats;
  std::memset(&stats, 0x33, sizeof stats);
  home_.Write("Stats", "");
  unlink(home_.File("Stats").c_str());
  CFile* missing = FileAt("Stats");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(RWStats(0, 0, &stats, 1, missing), 0);  // not an existing "Stats": nothing read
  EXPECT_EQ(stats.format, 1);
  EXPECT_EQ(stats.writeProtects, 0);
  CRoot::DisposeObject(missing);

  home_.Write("Stats", "");
  stats.network.logins = 12;
  stats.writeProtects = 2;
  stats.deliveries = 99;
  CFile* file = FileAt("Stats");
  ASSERT_EQ(RWStats(0, 0, &stats, 0, file), 0);
  EXPECT_EQ(home_.Read("Stats").size(), size_t(kStatisticsSize));
  const std::string bytes = home_.Read("Stats");
  EXPECT_EQ(uint8_t(bytes[82]), 12);
  EXPECT_EQ(uint8_t(bytes[266]), 2);
  EXPECT_EQ(uint8_t(bytes[248]), 99);
  tStatistics back{};
  ASSERT_EQ(RWStats(0, 0, &back, 1, file), 0);
  EXPECT_EQ(back.network.logins, 12u);
  EXPECT_EQ(back.deliveries, 99u);
  CRoot::DisposeObject(file);
}

TEST_F(SysProfileTest, ProductText) {
  const char* first = GetProductText(nullptr);
  EXPECT_STREQ(first, "Orvanta Selvo 8.0 (Build 231)");
  EXPECT_EQ(GetProductText(nullptr), first);
  char buffer[64];
  EXPECT_STREQ(GetProductVersion(buffer), "8.0 (Build 231)");
}

}  // namespace
