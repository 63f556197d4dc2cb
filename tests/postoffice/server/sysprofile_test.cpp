/*
 * Tests the post office's profile record, "ConfMap", together with the key file "ConfKey" it is
 * scrambled under, and then the statistics record and the product text. Most tests write a profile
 * through the fixture, read it back and ask SPVC whether its check word holds, since a read can
 * succeed on damaged bytes. The stored form is also checked from outside, by a separate Python
 * reader and by the openssl tool. The loaded scrambler key outlives a single call, so tests that
 * imitate a restart must call ForgetScramblerKey before they read.
 */
#include "postoffice/server/sysprofile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "zqfile/file/zqfileerrors.h"
#include "base/crypto/zqcrc.h"
#include "base/text/zqstring.h"
#include "zqfile/killsteps.h"
#include "potest.h"
#include "runcommand.h"
#include "sourcedir.h"

namespace {

// The fixed key of the tests: bytes 0x40, 0x41, ... 0x5F.
int32_t FixedKey(uint8_t key[kScrambleKeySize]) {
  for (int32_t i = 0; i < kScrambleKeySize; ++i) key[i] = uint8_t(0x40 + i);
  return 0;
}
// The same 32 bytes as FixedKey in the form openssl's -K option takes. The two must change
// together, or the keystream comparison fails.
constexpr const char* kFixedKeyHex =
    "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F";

// Runs a shell command and answers its standard output.
std::string Capture(const std::string& command) { return RunCommand(command).out; }

// Fixture that gives each test a scrambler with no key loaded and hides the calling details of
// RWSysProfile behind Write and Read.
class SysProfileTest : public PostOfficeTest {
 protected:
  void SetUp() override {
    PostOfficeTest::SetUp();
    ForgetScramblerKey();
  }
  void TearDown() override {
    // A test may have installed FixedKey. Setting the source back to null lets later tests get a
    // generated key again, and forgetting the loaded key keeps it from reaching them.
    SetScramblerKeySource(nullptr);
    ForgetScramblerKey();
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
    // Above 2147483647 on purpose: read back as a signed 32-bit number it would show as
    // -394967296.
    profile.lastAuditTime = 3900000000u;
    return profile;
  }
  // Takes the profile by value because RWSysProfile wants a pointer it may write through; the
  // caller's copy therefore never receives the check word.
  int32_t Write(tSysProfile profile) {
    CFile* file = FileAt("ConfMap");
    if (!home_.Exists("ConfMap") && file->Create() != 0) return -1;  // as the server makes it
    // The last argument picks the direction: 0 writes the profile, 1 reads it.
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
    // Zeroed first, so a failing stat yields mode 0 and the comparison with 0600 fails instead of
    // using stray memory.
    struct stat info{};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
};

// Walks each template with a running end: every row must start where the one before stopped. A row
// at 0 of width 4 obliges the next to start at 4, so both a gap and an overlap show up at the row
// that causes them.
TEST_F(SysProfileTest, TemplateCoversEveryStoredByteOnce) {
  int32_t end = 0;
  for (const tDiskDef* row = SysProfileTemplate; row->kind != kDiskDefEnd; ++row) {
    SCOPED_TRACE(row->diskOffset);
    EXPECT_EQ(row->diskOffset, end);
    EXPECT_EQ(row->diskWidth, row->structWidth);
    end = row->diskOffset + row->diskWidth;
  }
  // Contiguous rows could still stop early or run past the record; the final end rules that out.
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
  // Eight bytes of tag followed by the 32 bytes of the key.
  EXPECT_EQ(home_.Read("ConfKey").size(), 40u);
  EXPECT_EQ(home_.Read("ConfKey").substr(0, 8), "SKeyAES2");
  EXPECT_EQ(Mode(home_.File("ConfMap")), 0600u);
  EXPECT_EQ(Mode(home_.File("ConfKey")), 0600u);

  tSysProfile read;
  // Filled with a pattern so that a field the read fails to set differs from the written one.
  std::memset(&read, 0x55, sizeof read);
  ASSERT_EQ(Read(&read), 0);
  EXPECT_NE(read.crc, 0);
  uint8_t a[kSysProfileSize];
  uint8_t b[kSysProfileSize];
  tSysProfile copy = written;
  // The written profile has no check word of its own, so it borrows the one read; all other bytes
  // must match by themselves. Packing both compares the stored form and leaves out struct padding.
  copy.crc = read.crc;
  PackSysProfile(copy, a);
  PackSysProfile(read, b);
  EXPECT_EQ(std::memcmp(a, b, kSysProfileSize), 0);
  // Must come after the comparison, because SPVC clears the check word in the profile it is given.
  EXPECT_EQ(SPVC(&read), 1);
  EXPECT_EQ(read.crc, 0);  // the test leaves the word at 0

  // Any one flipped byte of the stored file fails the check.
  const std::string stored = home_.Read("ConfMap");
  // Counter mode only XORs, so one flipped stored bit becomes exactly one flipped bit in the
  // record. Unscrambling works in place, hence the fresh copy for each round. At 1072 and 1073 it
  // is the check word itself that is damaged.
  for (int i = 0; i < kSysProfileSize; ++i) {
    std::string damaged = stored;
    damaged[size_t(i)] = char(damaged[size_t(i)] ^ 0x01);
    ASSERT_EQ(UnscrambleSysProfile(reinterpret_cast<uint8_t*>(damaged.data()), kSysProfileSize), 0);
    tSysProfile p{};
    UnpackSysProfile(reinterpret_cast<const uint8_t*>(damaged.data()), kSysProfileSize, &p);
    ASSERT_EQ(SPVC(&p), 0) << "byte " << i;
  }
  std::string damaged = stored;
  damaged[500] = char(damaged[500] ^ 0x80);
  home_.Write("ConfMap", damaged);
  // Damage does not make the read fail: it answers 0, and only SPVC tells the caller that the
  // contents are bad.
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
  // Reported as a field, so the caller's check for "ERROR" covers a reader that could not be
  // started as well.
  if (pipe == nullptr) return {{"ERROR", "no reader"}};
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Splits at the first blank only: "1002 Harbour Office" gives the key "1002" and the value
    // "Harbour Office". A line without a blank becomes a key with an empty value.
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
  // Keys are decimal byte offsets in the stored record. Some values come from Sample, such as
  // 70101 at 338; others are defaults of NewSysProfile, such as 100000 at 998.
  const std::map<std::string, std::string> expected = {
      {"0", "10.231"},   {"4", "1209600"},     {"82", "Admin"},    {"330", "32768"},
      {"334", "3"},      {"336", "7"},         {"338", "70101"},   {"342", "3900000000"},
      {"346", "1"},      {"994", "300"},       {"996", "30"},      {"998", "100000"},
      {"1002", "Harbour Office"}, {"1050", "45"}, {"1068", "0"},  {"1078", "4242"},
      {"1100", "24576"}, {"1172", "10000"},    {"crc", "ok"},
  };
  for (const auto& [offset, value] : expected) {
    SCOPED_TRACE(offset);
    // Indexing the map adds an empty string for an offset the reader did not print, so a missing
    // field fails as a mismatch.
    EXPECT_EQ(fields[offset], value);
  }
}

TEST_F(SysProfileTest, ProfileWithoutItsKeyDoesNotRead) {
  ASSERT_EQ(Write(Sample()), 0);
  ASSERT_EQ(unlink(home_.File("ConfKey").c_str()), 0);
  tSysProfile read{};
  // The key is still loaded from the write, yet the read fails: it depends on the key file being
  // there.
  EXPECT_EQ(Read(&read), fsErrBadData);
  // Six bytes, matching neither the 8-byte nor the 40-byte key file.
  home_.Write("ConfKey", "SKey12");
  EXPECT_EQ(Read(&read), fsErrBadData);
  // A name other than "ConfMap" is not taken.
  home_.Write("Other", "");
  CFile* other = FileAt("Other");
  // The answer is 0 and not an error, so success alone does not prove that a profile was read.
  EXPECT_EQ(RWSysProfile(0, 0, other, &read, 1), 0);
  CRoot::DisposeObject(other);
}

TEST_F(SysProfileTest, ShortProfileReadsAsFarAsItGoes) {
  SetScramblerKeySource(FixedKey);
  ASSERT_EQ(Write(Sample()), 0);
  const std::string stored = home_.Read("ConfMap");
  // The cut at 600 falls between two fields: nextClientID at 338 is still present, siteID at 1078
  // is not. The first must arrive from the file and the second must keep the 77 set beforehand,
  // although the read reports the end of the file.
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
  // Takes three steps: prepare the old state, run the write that is to be killed, then check what
  // is left. The flag tells the check whether the write ran to its end; only then is the new
  // profile required.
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

// A post office of an earlier version: its 8-byte key and the profile scrambled under it.
void WriteLegacyPostOffice(const TestFolder& home, const tSysProfile& profile, uint32_t key) {
  uint8_t bytes[kSysProfileSize];
  PackSysProfile(profile, bytes);
  // The check word is computed with its own two bytes at zero, then stored low byte first: 0xBEEF
  // would give EF at 1072 and BE at 1073.
  bytes[1072] = bytes[1073] = 0;
  const uint16_t crc = CalcCRC(bytes, kSysProfileSize, 0);
  bytes[1072] = uint8_t(crc);
  bytes[1073] = uint8_t(crc >> 8);
  // Scrambling comes last because the check word covers the clear bytes and is itself scrambled
  // with them.
  LegacyScramble(bytes, kSysProfileSize, kScrambleSysProfile, key);
  home.Write("ConfMap", std::string(reinterpret_cast<char*>(bytes), kSysProfileSize));
  // The tag "SKey" and then the key low byte first: 0x1234ABCD is stored as CD AB 34 12.
  const char keyFile[8] = {'S', 'K', 'e', 'y', char(key), char(key >> 8), char(key >> 16),
                           char(key >> 24)};
  home.Write("ConfKey", std::string(keyFile, 8));
  chmod(home.File("ConfKey").c_str(), 0600);  // as the earlier version made it
  chmod(home.File("ConfMap").c_str(), 0600);
}

// A post office made with an 8-byte key still reads; its next save makes a 256-bit key and
// writes the profile under it.
TEST_F(SysProfileTest, OldKeyReadsAndTheNextSaveUpgradesIt) {
  // The fixed key plays no part in reading the old files; it is what the save draws on when it
  // makes the new key.
  SetScramblerKeySource(FixedKey);
  tSysProfile oldProfile = Sample();
  WriteLegacyPostOffice(home_, oldProfile, 0x1234ABCD);
  tSysProfile read{};
  ASSERT_EQ(Read(&read), 0);
  EXPECT_EQ(SPVC(&read), 1);
  EXPECT_EQ(read.nextClientID, 70101);
  EXPECT_EQ(home_.Read("ConfKey").size(), 8u);  // reading changes nothing

  tSysProfile newProfile = Sample();
  newProfile.nextClientID = 90000;
  ASSERT_EQ(Write(newProfile), 0);
  const std::string key = home_.Read("ConfKey");
  ASSERT_EQ(key.size(), 40u);
  EXPECT_EQ(key.substr(0, 8), "SKeyAES2");
  EXPECT_EQ(Mode(home_.File("ConfKey")), 0600u);
  std::map<std::string, std::string> fields =
      Oracle(home_.File("ConfMap"), home_.File("ConfKey"));
  EXPECT_EQ(fields["338"], "90000");
  EXPECT_EQ(fields["crc"], "ok");
  // Drops the loaded key so that the next read has to take the new one from "ConfKey", as a
  // restarted server would.
  ForgetScramblerKey();
  ASSERT_EQ(Read(&read), 0);
  EXPECT_EQ(SPVC(&read), 1);
  EXPECT_EQ(read.nextClientID, 90000);
}

// The upgrade killed at each step of writing "ConfKey" and "ConfMap": the next start reads the
// old profile or the new one, and once the save has finished only the new key is kept.
TEST_F(SysProfileTest, CrashDuringTheKeyUpgradeLeavesOldOrNewProfile) {
  SetScramblerKeySource(FixedKey);
  tSysProfile oldProfile = Sample();
  tSysProfile newProfile = Sample();
  newProfile.nextClientID = 90000;
  killsteps::KillAtEachWriteStep(
      [&] {
        // A key loaded in an earlier round must not be used with the old files put back here.
        ForgetScramblerKey();
        WriteLegacyPostOffice(home_, oldProfile, 0x1234ABCD);
      },
      [&] { return Write(newProfile); },
      [&](bool finished) {
        // Stands for the restart: what follows may rely on the files alone.
        ForgetScramblerKey();
        tSysProfile read{};
        ASSERT_EQ(Read(&read), 0);
        EXPECT_EQ(SPVC(&read), 1);
        EXPECT_TRUE(read.nextClientID == 70101 || read.nextClientID == 90000);
        if (finished) {
          EXPECT_EQ(read.nextClientID, 90000);
          EXPECT_EQ(home_.Read("ConfKey").size(), 40u);
        }
        // A save after the crash finishes the upgrade.
        tSysProfile again = Sample();
        // Differs from both 70101 and 90000, so the last read can only be satisfied by this save.
        again.nextClientID = 95000;
        ForgetScramblerKey();
        ASSERT_EQ(Write(again), 0);
        EXPECT_EQ(home_.Read("ConfKey").size(), 40u);
        ForgetScramblerKey();
        ASSERT_EQ(Read(&read), 0);
        EXPECT_EQ(SPVC(&read), 1);
        EXPECT_EQ(read.nextClientID, 95000);
      });
}

// A new post office killed at each step of making its key and first profile: the next start
// finds no profile or the new one, and a save then works.
TEST_F(SysProfileTest, CrashDuringTheFirstSaveLeavesNoProfileOrTheNewOne) {
  SetScramblerKeySource(FixedKey);
  tSysProfile profile = Sample();
  killsteps::KillAtEachWriteStep(
      [&] {
        ForgetScramblerKey();
        // The results are ignored, since in a round where the files do not exist yet there is
        // nothing to remove.
        unlink(home_.File("ConfKey").c_str());
        unlink(home_.File("ConfMap").c_str());
      },
      [&] { return Write(profile); },
      [&](bool finished) {
        ForgetScramblerKey();
        tSysProfile read{};
        // An empty file counts as no profile, because Write creates "ConfMap" before it fills it
        // and a kill can fall in between.
        const bool none = !home_.Exists("ConfMap") || home_.Read("ConfMap").empty();
        if (finished) EXPECT_FALSE(none);
        if (!none) {
          ASSERT_EQ(Read(&read), 0);
          EXPECT_EQ(SPVC(&read), 1);
          EXPECT_EQ(read.nextClientID, 70101);
        }
        ForgetScramblerKey();
        // Has to work from whatever the kill left behind, be it no files, a key without a profile,
        // or both.
        ASSERT_EQ(Write(profile), 0);
        ForgetScramblerKey();
        ASSERT_EQ(Read(&read), 0);
        EXPECT_EQ(SPVC(&read), 1);
      });
}

// The scrambler is AES-256-CTR under the post office's key: its keystream is what the openssl
// tool gives for the counter block of kind and label.
TEST_F(SysProfileTest, ScramblerIsAesCtrUnderThePostOfficesKey) {
  // Without a key nothing is left in the clear.
  uint8_t plain[5] = {'s', 'e', 'c', 'r', 't'};
  // Has to run before the first Write, while no key is loaded. The call fails and also wipes the
  // buffer, so a caller that ignores the error stores zeros and not the text.
  EXPECT_EQ(ScrambleBytes(plain, sizeof plain, kScrambleUserProfile, 1), fsErrBadData);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 5), std::string(5, '\0'));

  SetScramblerKeySource(FixedKey);
  ASSERT_EQ(Write(Sample()), 0);  // loads the key
  ASSERT_TRUE(ScramblerKeyLoaded());
  uint8_t data[300];
  for (int i = 0; i < 300; ++i) data[i] = uint8_t(i * 7);
  uint8_t copy[300];
  std::memcpy(copy, data, sizeof data);
  ASSERT_EQ(ScrambleBytes(copy, sizeof copy, kScrambleUserProfile, 608), 0);
  EXPECT_NE(std::memcmp(copy, data, sizeof data), 0);
  // Scrambling is an XOR with the keystream, so a second call with the same kind and label
  // restores the data. There is no separate inverse to call.
  ASSERT_EQ(ScrambleBytes(copy, sizeof copy, kScrambleUserProfile, 608), 0);
  EXPECT_EQ(std::memcmp(copy, data, sizeof data), 0);

  struct Row {
    uint16_t kind;
    uint64_t label;
    const char* iv;  // kind, label, then the block counter
  };
  // Each block is 2 bytes of kind, 8 of label and 6 of counter, high byte first. The second row
  // reads as 3C17, 0000000100000262 and a counter starting at 0.
  const Row rows[] = {
      {kScrambleSysProfile, 0, "5A310000000000000000000000000000"},
      {kScrambleUserProfile, 0x0000000100000262ull, "3C170000000100000262000000000000"},
      {kScrambleNotifyNames, 0xFEDCBA9876543210ull, "6B29FEDCBA9876543210000000000000"},
  };
  std::string seen[3];
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // Zeros XORed with the keystream give the keystream itself. Forty bytes make two full AES
    // blocks and half a third, so the counter's step and a partial block are both covered.
    uint8_t zeros[40] = {};
    ASSERT_EQ(ScrambleBytes(zeros, sizeof zeros, rows[r].kind, rows[r].label), 0);
    home_.Write("zeros", std::string(40, '\0'));
    const std::string stream =
        Capture(std::string("openssl enc -aes-256-ctr -K ") + kFixedKeyHex + " -iv " + rows[r].iv +
                " -in '" + home_.File("zeros") + "'");
    ASSERT_EQ(stream.size(), 40u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zeros), 40), stream);
    seen[r] = stream;
  }
  // Kind and label must select different streams: two records under one stream would, XORed
  // together, reveal the XOR of their contents.
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  // FileIOCheck is the label 0.
  uint8_t zeros[40] = {};
  FileIOCheck(zeros, sizeof zeros, kScrambleSysProfile);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(zeros), 40), seen[0]);
}

// Every bit of the key counts: a key that differs in any one bit does not read the profile.
TEST_F(SysProfileTest, EveryBitOfTheKeyCounts) {
  ASSERT_EQ(Write(Sample()), 0);  // a key from OpenSSL's generator
  const std::string key = home_.Read("ConfKey");
  ASSERT_EQ(key.size(), 40u);
  tSysProfile read{};
  ASSERT_EQ(Read(&read), 0);
  ASSERT_EQ(SPVC(&read), 1);
  // Starts at bit 64, past the tag. The step of 7 samples 37 of the 256 key bits and shifts the
  // position within the byte: 64 is bit 0 of byte 8, 71 its bit 7, 78 bit 6 of byte 9.
  for (size_t bit = 8 * 8; bit < key.size() * 8; bit += 7) {
    SCOPED_TRACE(bit);
    std::string other = key;
    other[bit / 8] = char(other[bit / 8] ^ (1 << (bit % 8)));
    home_.Write("ConfKey", other);
    ForgetScramblerKey();
    tSysProfile wrong{};
    // A wrong key may make the read fail or may give a garbled record; in the second case SPVC has
    // to reject it.
    if (Read(&wrong) == 0) {
      EXPECT_EQ(SPVC(&wrong), 0);
    }
  }
}

TEST_F(SysProfileTest, NewAndInitialisedProfiles) {
  tSysProfile profile;
  // Old contents that NewSysProfile has to replace, so a field it forgot would hold 0x7F bytes and
  // not a lucky zero.
  std::memset(&profile, 0x7F, sizeof profile);
  NewSysProfile(&profile);
  EXPECT_FLOAT_EQ(profile.versionStamp, 10.231f);
  EXPECT_EQ(profile.minFreeSpace, 100000);
  EXPECT_EQ(profile.siteID, 0);
  EXPECT_EQ(InitSysProfile(&profile), 0);
  profile.siteID = 1;
  // The input is 0x1803 and the expected result 0xE403: the bits 0x1000 and 0x0800 go, the low two
  // stay, and 0x8000, 0x4000, 0x2000 and 0x0400 are set.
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
  // Makes sure the file is absent; FileAt still hands out an object for the path.
  unlink(home_.File("Stats").c_str());
  CFile* missing = FileAt("Stats");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(RWStats(0, 0, &stats, 1, missing), 0);  // not an existing "Stats": nothing read
  // Although nothing is read, the record does not keep its 0x33 filling: it comes back with its
  // starting values.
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
  // Pins the stored places of three counters. Their values are below 256, so each shows whole in
  // its first byte, which also proves that the low byte comes first.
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
  // Compares the pointers and not the text: repeated calls must answer the same string.
  EXPECT_EQ(GetProductText(nullptr), first);
  char buffer[64];
  EXPECT_STREQ(GetProductVersion(buffer), "8.0 (Build 231)");
}

}  // namespace
