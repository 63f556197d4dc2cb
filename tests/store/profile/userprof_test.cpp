// The user profile file: every transfer mode read back by an independent Python reader of the
// byte table, scrambled passwords, layout upgrades, the unread table's conversion, repair and
// compaction, and a save killed at each of its write steps.
#include "store/profile/userprof.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"
#include "zqfile/killsteps.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "store/record/container.h"
#include "storepo.h"
#include "taskrace.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "runcommand.h"
#include "sourcedir.h"

namespace {

constexpr int32_t kAlice = 0xD003;

void SetP(tUserProfile* p, int32_t at, const std::string& text) {
  p->bytes[at] = uint8_t(text.size());
  std::memcpy(p->bytes + at + 1, text.data(), text.size());
}
std::string GetP(const tUserProfile& p, int32_t at) {
  return std::string(reinterpret_cast<const char*>(p.bytes + at + 1), p.bytes[at]);
}

// One unread record: 72 bytes of head, then the words.
std::vector<uint8_t> Record(int16_t volume, int32_t dirID, uint32_t base,
                            const std::vector<uint32_t>& words) {
  std::vector<uint8_t> r(72 + 4 * words.size(), 0);
  ZQPutLE32(r.data(), uint32_t(r.size()));
  ZQPutLE32(r.data() + 4, kCITTTag);
  ZQPutLE16(r.data() + 8, uint16_t(volume));
  ZQPutLE32(r.data() + 10, uint32_t(dirID));
  ZQPutLE32(r.data() + 14, base);
  ZQPutLE32(r.data() + 22, uint32_t(words.size()));
  for (size_t i = 0; i < words.size(); ++i) ZQPutLE32(r.data() + 72 + 4 * i, words[i]);
  return r;
}

class UserProf : public storepo::StorePOTest {
 protected:
  void TearDown() override {
    ZQDispose(&shared_.table);
    StorePOTest::TearDown();
  }
  std::string Path() { return folder_.File("Users/alice/KRProf"); }
  std::vector<uint8_t> Bytes() {
    std::ifstream in(Path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void PutBytes(const std::vector<uint8_t>& bytes) {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The reader's lines as a map; "error" holds its complaint.
  std::map<std::string, std::string> Reader(const std::vector<std::string>& plains = {}) {
    std::string command = "python3 '" +
        (std::filesystem::path(SourceDirOf(__FILE__)) / "krprof_reader.py").string() + "' '" +
        Path() + "'";
    for (const std::string& p : plains) command += " '" + p + "'";
    const CommandRun run = RunCommand(command);
    std::map<std::string, std::string> out = KeyValueLines(run.out);
    EXPECT_EQ(run.status, 0) << out["error"];
    return out;
  }
  // A profile with something in every kind of field.
  static tUserProfile Sample() {
    tUserProfile p{};
    ZQPutLE16(p.bytes + 4, 1);
    ZQPutLE32(p.bytes + 6, 0x1234);
    ZQPutLE32(p.bytes + 14, 77);
    SetP(&p, 18, "Ada Lovelace");
    SetP(&p, 208, "12 Analytical Way\rLondon\r");
    SetP(&p, kUPVoicePassword, "9876");
    SetP(&p, kUPLoginPassword, "Secret-42");
    ZQPutLE32(p.bytes + 626, 3000000000u);
    ZQPutLE32(p.bytes + 640, 2900000000u);
    tPrivileges own{};
    own.privFlags = 0x00000100;
    own.privDeny = 0x40;
    own.dailyTimeLimit = 7200;
    own.dirListLimit = 50;
    own.timeZone = 60;
    SetProfilePrivs(&p, own);
    ZQPutLE16(p.bytes + kUPFlags, kUPFlagMailbox | kUPFlagLayout1 | kUPFlagLayout2);
    ZQPutLE16(p.bytes + 902, 2);
    return p;
  }
  int Write(tUserProfile* p, tUserProfIO mode, tUPShared* shared = nullptr) {
    return RWUserProf(1, kAlice, 0, p, shared, mode, nullptr);
  }
  int Read(tUserProfile* p, tUserProfIO mode, tUPShared* shared = nullptr) {
    return RWUserProf(1, kAlice, 1, p, shared, mode, nullptr);
  }
  void SetTable(const std::vector<std::vector<uint8_t>>& records) {
    ZQDispose(&shared_.table);
    shared_.table = NewCITTTable();
    uint32_t bytes = 0;
    for (const auto& r : records) {
      ASSERT_EQ(ZQPtrAndHandle(r.data(), shared_.table, uint32_t(r.size())), 0);
      bytes += uint32_t(r.size());
    }
    uint8_t* h = static_cast<uint8_t*>(ZQLock(shared_.table, nullptr));
    ZQPutLE32(h, bytes);
    ZQPutLE32(h + 4, uint32_t(records.size()));
    ZQUnLock(shared_.table, 0);
  }
  std::vector<uint8_t> Table() {
    const uint32_t size = ZQGetHandleSize(shared_.table);
    const uint8_t* h = static_cast<const uint8_t*>(ZQLock(shared_.table, nullptr));
    std::vector<uint8_t> out(h, h + size);
    ZQUnLock(shared_.table, 0);
    return out;
  }

  tUPShared shared_;
};

TEST_F(UserProf, EachModeWritesItsFieldsWhereTheReaderFindsThemAndNoPlainPassword) {
  struct Row {
    tUserProfIO mode;
    size_t size;           // of a new file
    bool hasPrivileges;    // fields past 626
    bool hasTable;
  };
  const Row rows[] = {{kUPIOHeader, 18, false, false},
                      {kUPIOPart12, 940, false, false},  // completed to hold the flags
                      {kUPIONoTable, 938, true, false},
                      {kUPIOAll, 1048, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    std::filesystem::remove(Path());
    tUserProfile p = Sample();
    ASSERT_EQ(RWUserProf(1, kAlice, 0, &p, row.hasTable ? &shared_ : nullptr, row.mode, nullptr), 0);
    EXPECT_EQ(GetP(p, kUPLoginPassword), "Secret-42");  // the caller's record stays plain
    auto fields = Reader({"Secret-42", "9876"});
    EXPECT_EQ(fields["size"], std::to_string(row.size));
    EXPECT_EQ(fields["mailbox.dirID"], "4660");
    EXPECT_EQ(fields["mailbox.volume"], "1");
    EXPECT_EQ(fields["plain[0]"], "absent");
    EXPECT_EQ(fields["plain[1]"], "absent");
    if (row.mode >= kUPIOPart12) {
      EXPECT_EQ(fields["text1206"], "Ada Lovelace");
      EXPECT_EQ(fields["postalAddress"], "12 Analytical Way\rLondon\r");
      EXPECT_EQ(std::stoi(fields["profileFlags"]) & 12, 12);
    }
    if (row.hasPrivileges) {
      EXPECT_EQ(fields["lastLogin"], "3000000000");
      EXPECT_EQ(fields["created"], "2900000000");
      EXPECT_EQ(fields["privFlags"], "256");
      EXPECT_EQ(fields["privDeny"], "64");
      EXPECT_EQ(fields["dailyTimeLimit"], "7200");
      EXPECT_EQ(fields["dirListLimit"], "50");
      EXPECT_EQ(fields["timeZone"], "60");
      EXPECT_EQ(fields["replyMode"], "2");
      EXPECT_EQ(fields["profileFlags"], "31");
    }
    if (row.hasTable) {
      EXPECT_EQ(fields["table.bytes"], "0");
      EXPECT_EQ(fields["table.count"], "0");
      EXPECT_EQ(fields["tableWord"], "1");
    }
    struct stat st;
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(UserProf, PasswordsComeBackAndTheirStoredFormChangesFromSaveToSave) {
  tUserProfile p = Sample();
  ASSERT_EQ(Write(&p, kUPIOPart12), 0);
  tUserProfile back{};
  ASSERT_EQ(Read(&back, kUPIONoTable), 0);
  EXPECT_EQ(GetP(back, kUPLoginPassword), "Secret-42");
  EXPECT_EQ(GetP(back, kUPVoicePassword), "9876");
  const std::vector<uint8_t> first = Bytes();
  ASSERT_EQ(Write(&p, kUPIONoTable), 0);
  const std::vector<uint8_t> second = Bytes();
  EXPECT_NE(std::vector<uint8_t>(first.begin() + 608, first.begin() + 621),
            std::vector<uint8_t>(second.begin() + 608, second.begin() + 621));
  ASSERT_EQ(Read(&back, kUPIOAll), 0);
  EXPECT_EQ(GetP(back, kUPLoginPassword), "Secret-42");
  // Without the post office's key the stored form gives nothing back.
  ForgetScramblerKey();
  ASSERT_EQ(Read(&back, kUPIOAll), 0);
  EXPECT_NE(GetP(back, kUPLoginPassword), "Secret-42");
  EXPECT_NE(GetP(back, kUPVoicePassword), "9876");
}

TEST_F(UserProf, ModeOneLeavesTheRestOfTheFileAsItWas) {
  tUserProfile p = Sample();
  SetTable({Record(1, 0x50, 100, {1, 0, 0, 0})});
  ASSERT_EQ(RWUserProf(1, kAlice, 0, &p, &shared_, kUPIOAll, nullptr), 0);
  const std::vector<uint8_t> before = Bytes();
  p.bytes[18 + 1] = 'E';                  // within 626: written
  ZQPutLE32(p.bytes + 858, 1);            // past 626: not written
  ASSERT_EQ(Write(&p, kUPIOPart12), 0);
  const std::vector<uint8_t> after = Bytes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[19], 'E');
  EXPECT_TRUE(std::equal(before.begin() + 626, before.end(), after.begin() + 626));
}

TEST_F(UserProf, AProfileWithoutTableReadsWithAnEmptyOneAndSavesIt) {
  tUserProfile p = Sample();
  ZQPutLE16(p.bytes + kUPFormat, 0);
  ASSERT_EQ(Write(&p, kUPIONoTable), 0);
  tUserProfile back{};
  ASSERT_EQ(Read(&back, kUPIOAll, &shared_), 0);
  EXPECT_EQ(ZQGetLE16(back.bytes + kUPFormat), 2);
  EXPECT_EQ(ZQGetLE16(back.bytes + kUPUnreadWord), 1);
  std::vector<uint8_t> table = Table();
  ASSERT_EQ(table.size(), 108u);
  EXPECT_EQ(ZQGetLE32(table.data() + 8), 0xFFFFFFFFu);
  ASSERT_EQ(RWUserProf(1, kAlice, 0, &back, &shared_, kUPIOAll, nullptr), 0);
  EXPECT_EQ(Bytes().size(), 1048u);
  EXPECT_EQ(Reader()["table.bytes"], "0");
  // The table cannot be read with a shorter mode; an unknown mode is refused.
  EXPECT_EQ(Read(&back, kUPIONoTable, &shared_), 1019);
  EXPECT_EQ(RWUserProf(1, kAlice, 1, &back, nullptr, 4, nullptr), 1019);
  EXPECT_EQ(RWUserProf(1, 0xD004, 1, &back, nullptr, kUPIOAll, nullptr), 4105);
}

TEST_F(UserProf, AnOldTableBecomesCurrentRecordsAndIsWrittenBackSo) {
  tUserProfile p = Sample();
  ZQPutLE16(p.bytes + kUPFormat, 1);
  ZQPutLE16(p.bytes + kUPUnreadWord, 3);
  ASSERT_EQ(Write(&p, kUPIONoTable), 0);
  std::vector<uint8_t> bytes = Bytes();
  bytes.resize(940, 0);
  ZQPutLE16(bytes.data() + kUPUnreadWord, 3);  // the mode-2 write left the word as it was
  for (int i = 0; i < 3; ++i) {
    uint8_t old[256] = {};
    ZQPutLE16(old, 1);
    ZQPutLE32(old + 2, 0x700 + i);
    ZQPutLE32(old + 6, 1000u * i);
    old[10 + 4 * 9] = 0x80;  // word 9 has a set bit
    bytes.insert(bytes.end(), old, old + 256);
  }
  PutBytes(bytes);
  tUserProfile back{};
  ASSERT_EQ(Read(&back, kUPIOAll, &shared_), 0);
  std::vector<uint8_t> table = Table();
  ASSERT_EQ(table.size(), 108u + 3 * 296);
  EXPECT_EQ(ZQGetLE32(table.data() + 4), 3u);
  EXPECT_EQ(ZQGetLE32(table.data() + 108 + 296 + 22), 56u);
  ASSERT_EQ(RWUserProf(1, kAlice, 0, &back, &shared_, kUPIOAll, nullptr), 0);
  auto fields = Reader();
  EXPECT_EQ(fields["tableFormat"], "2");
  EXPECT_EQ(fields["table.count"], "3");
  // Compacted on the way out: the last set word (9) plus six zero words.
  EXPECT_EQ(fields["record[0]"], "1,1792,0,16,9");
  EXPECT_EQ(fields["record[2]"], "1,1794,2000,16,9");
}

TEST_F(UserProf, CompressCITTKeepsSixZeroWordsAfterTheLastSetOne) {
  std::vector<uint32_t> words(56, 0);
  words[9] = 4;
  SetTable({Record(1, 1, 0, words), Record(1, 2, 0, std::vector<uint32_t>(8, 0)),
            Record(1, 3, 0, {1, 2, 3})});
  CompressCITT(shared_.table);
  std::vector<uint8_t> t = Table();
  ASSERT_EQ(t.size(), 108u + (72 + 64) + (72 + 24) + (72 + 12));
  EXPECT_EQ(ZQGetLE32(t.data()), uint32_t(t.size() - 108));
  EXPECT_EQ(ZQGetLE32(t.data() + 108 + 22), 16u);
  EXPECT_EQ(ZQGetLE32(t.data() + 108 + 136 + 22), 6u);
}

TEST_F(UserProf, DamagedTablesKeepTheirWholeRecordsAndAlwaysEnd) {
  tUserProfile p = Sample();
  SetTable({Record(1, 10, 0, {1, 0}), Record(1, 11, 0, {2, 0}), Record(1, 12, 0, {3, 0})});
  ASSERT_EQ(RWUserProf(1, kAlice, 0, &p, &shared_, kUPIOAll, nullptr), 0);
  const std::vector<uint8_t> good = Bytes();
  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    uint32_t records;
  };
  const Row rows[] = {
      {"cut in the middle of the third record", [](auto* b) { b->resize(b->size() - 20); }, 2},
      {"cut inside the header", [](auto* b) { b->resize(1000); }, 0},
      {"a byte count far past the end", [](auto* b) { ZQPutLE32(b->data() + 940, 0x7FFFFFF0); }, 3},
      {"a record length of 0", [](auto* b) { ZQPutLE32(b->data() + 1048 + 80, 0); }, 1},
      {"a record length past the end", [](auto* b) { ZQPutLE32(b->data() + 1048, 0x7FFFFFFF); }, 0},
      {"more words than the record holds", [](auto* b) { ZQPutLE32(b->data() + 1048 + 22, 999); }, 0},
      {"a wrong tag", [](auto* b) { ZQPutLE32(b->data() + 1048 + 160 + 4, 1); }, 2},
      {"an unknown format", [](auto* b) { ZQPutLE16(b->data() + kUPFormat, 9); }, 0},
      {"an old table counting more records than it has",
       [](auto* b) { ZQPutLE16(b->data() + kUPFormat, 1); ZQPutLE16(b->data() + kUPUnreadWord, 30000); },
       1},  // the 330 bytes after 940 hold one whole old record
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> bytes = good;
    row.damage(&bytes);
    PutBytes(bytes);
    tUserProfile back{};
    ASSERT_EQ(Read(&back, kUPIOAll, &shared_), 0);
    std::vector<uint8_t> t = Table();
    ASSERT_GE(t.size(), 108u);
    EXPECT_EQ(ZQGetLE32(t.data() + 4), row.records);
    EXPECT_EQ(ZQGetLE32(t.data()), uint32_t(t.size() - 108));
    // What is written back parses.
    ASSERT_EQ(RWUserProf(1, kAlice, 0, &back, &shared_, kUPIOAll, nullptr), 0);
    EXPECT_EQ(Reader()["table.count"], std::to_string(row.records));
  }
  // A profile cut before its record ends answers the end of file.
  PutBytes(std::vector<uint8_t>(good.begin(), good.begin() + 500));
  tUserProfile back{};
  EXPECT_EQ(Read(&back, kUPIONoTable), 4107);
}

TEST_F(UserProf, OlderLayoutsAreUpgradedOnRead) {
  auto store = [this](const tUserProfile& p) {
    std::vector<uint8_t> stored(940, 0);
    ASSERT_EQ(StructToDiskDef(940, &p, 940, stored.data(), UserProfileTemplate, gFlipPO), 1);
    PutBytes(stored);
  };
  // Step 1: the directory-list limit moves from 854 to 874.
  tUserProfile p = Sample();
  ZQPutLE16(p.bytes + kUPFlags, kUPFlagLayout2);
  ZQPutLE32(p.bytes + 852, 0);
  ZQPutLE32(p.bytes + 854, 1234);
  store(p);
  tUserProfile back{};
  ASSERT_EQ(Read(&back, kUPIONoTable), 0);
  EXPECT_EQ(ZQGetLE32(back.bytes + 874), 1234u);
  EXPECT_EQ(ZQGetLE32(back.bytes + 854), 0u);
  EXPECT_EQ(ZQGetLE16(back.bytes + kUPFlags), kUPFlagLayout1 | kUPFlagLayout2);
  // Step 2: the second privilege words are rebuilt from the first, the 32 bytes at 816 cleared.
  p = Sample();
  ZQPutLE16(p.bytes + kUPFlags, kUPFlagLayout1);
  ZQPutLE32(p.bytes + 852, (1u << 14) | (1u << 29));
  ZQPutLE32(p.bytes + 870, 1u << 19);
  ZQPutLE32(p.bytes + 878, 0xFFFFFFFF);
  p.bytes[816] = 0x55;
  store(p);
  ASSERT_EQ(Read(&back, kUPIONoTable), 0);
  EXPECT_EQ(ZQGetLE32(back.bytes + 852), (1u << 14) | (1u << 29) | (1u << 24));
  EXPECT_EQ(ZQGetLE32(back.bytes + 878), (1u << 4) | (1u << 21) | (1u << 22) | (1u << 23));
  EXPECT_EQ(ZQGetLE32(back.bytes + 882), (1u << 5) | (1u << 3));
  EXPECT_EQ(back.bytes[816], 0);
  // Passwords written plain by an older version are read as they are (flags 4 and 8 clear).
  EXPECT_EQ(GetP(back, kUPLoginPassword), "Secret-42");
}

TEST_F(UserProf, ASaveKilledAtEachWriteStepLeavesTheOldOrTheNewProfile) {
  tUserProfile oldProfile = Sample();
  tUserProfile newProfile = Sample();
  SetP(&newProfile, 18, "Countess");
  SetP(&newProfile, kUPLoginPassword, "N3w-pass");
  killsteps::KillAtEachWriteStep(
      [&] {
        tUPShared shared;
        shared.table = NewCITTTable();
        ASSERT_EQ(RWUserProf(1, kAlice, 0, &oldProfile, &shared, kUPIOAll, nullptr), 0);
        ZQDispose(&shared.table);
      },
      [&] {
        tUPShared shared;
        shared.table = NewCITTTable();
        std::vector<uint8_t> r = Record(1, 9, 0, {1, 2, 3});
        (void)ZQPtrAndHandle(r.data(), shared.table, uint32_t(r.size()));
        uint8_t* h = static_cast<uint8_t*>(ZQLock(shared.table, nullptr));
        ZQPutLE32(h, uint32_t(r.size()));
        ZQPutLE32(h + 4, 1);
        ZQUnLock(shared.table, 0);
        return RWUserProf(1, kAlice, 0, &newProfile, &shared, kUPIOAll, nullptr);
      },
      [&](bool finished) {
        tUPShared shared;
        tUserProfile back{};
        ASSERT_EQ(RWUserProf(1, kAlice, 1, &back, &shared, kUPIOAll, nullptr), 0);
        const std::string name = GetP(back, 18);
        const std::string password = GetP(back, kUPLoginPassword);
        const uint32_t records = ZQGetLE32(static_cast<uint8_t*>(ZQLock(shared.table, nullptr)) + 4);
        ZQUnLock(shared.table, 0);
        ZQDispose(&shared.table);
        if (finished) EXPECT_EQ(name, "Countess");
        if (name == "Countess") {
          EXPECT_EQ(password, "N3w-pass");
          EXPECT_EQ(records, 1u);
        } else {
          EXPECT_EQ(name, "Ada Lovelace");
          EXPECT_EQ(password, "Secret-42");
          EXPECT_EQ(records, 0u);
        }
        EXPECT_TRUE(Reader().count("error") == 0);
      });
}

// A save made by a task: the new file's flush goes to the sync thread (held there until the other
// task has come in) and the other task runs meanwhile. Its read of the profile, made while the
// save is under way, waits for the save and finds the new profile; a file layer's open of the
// profile made meanwhile (no profile read, which would wait) keeps the new file from being put
// under it: the save fails and the old profile stays, with no temporary file left.
struct AsideSave {
  bool openInstead = false;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  bool saveReturned = false;
  bool otherRanDuringSave = false;
  bool readAfterSave = false;
  int saveResult = -1;
  int readResult = -1;
  std::string readName;
  tUserProfile profile{};
};
AsideSave* gAsideSave = nullptr;

// Whether the condition came true within ten seconds (the test then fails, not hangs): a task
// lets the other tasks run between looks, the sync thread sleeps.
template <typename Condition>
bool AsideSaveAwaits(bool task, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (task) {
      GiveUpCPU();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void HoldTheAsideSync() {
  gAsideSave->held = true;
  // Until the other task has looked.
  (void)AsideSaveAwaits(false, [] { return gAsideSave->release.load(); });
}

int AsideSavingTask(uint32_t) {
  gAsideSave->saveResult =
      RWUserProf(1, kAlice, 0, &gAsideSave->profile, nullptr, kUPIONoTable, nullptr);
  gAsideSave->saveReturned = true;
  return 0;
}

// Holds the profile open through the file layer until the save has returned.
int HoldProfileOpenUntilSaved() {
  CFile* file = AllocFile();
  uint8_t leaf[8];
  CtoPstrcpy(leaf, "KRProf");
  int error = file == nullptr ? 1002 : IByFolderID(file, VolIDtoVRef(1), kAlice, leaf);
  if (error == 0) error = file->Open(fsRead, fsShareReadWrite);
  gAsideSave->release = true;
  (void)AsideSaveAwaits(true, [] { return gAsideSave->saveReturned; });
  if (error == 0) error = file->Close(0);
  if (file != nullptr) file->Dispose();
  return error;
}

int AsideReadingTask(uint32_t) {
  (void)AsideSaveAwaits(true, [] { return gAsideSave->held.load(); });
  gAsideSave->otherRanDuringSave = gAsideSave->held && !gAsideSave->saveReturned;
  if (gAsideSave->openInstead) {
    gAsideSave->readResult = HoldProfileOpenUntilSaved();
    return 0;
  }
  gAsideSave->release = true;
  tUserProfile back{};
  gAsideSave->readResult = RWUserProf(1, kAlice, 1, &back, nullptr, kUPIONoTable, nullptr);
  gAsideSave->readAfterSave = gAsideSave->saveReturned;
  gAsideSave->readName = GetP(back, 18);
  return 0;
}

// Runs a saving and a reading task on a fresh kernel, the sync thread calling hold before each
// flush; returns once both have ended and no flush is left running.
void RunWithTheFlushHeld(void (*hold)(), tZQTaskProc saving, tZQTaskProc reading) {
  gZQSyncAsideHookForTests = hold;
  uint32_t first = 0;
  taskrace::RunTwo({saving, "saving", reading, "reading", nullptr}, &first);
  gZQSyncAsideHookForTests = nullptr;
  ZQNativeWaitForSyncs();
  taskrace::End();
}

TEST_F(UserProf, ATasksSaveFlushesAsideWhileOtherTasksRunAndTheNextReadFindsTheNewProfile) {
  for (const bool openInstead : {false, true}) {
    SCOPED_TRACE(openInstead ? "the profile opened meanwhile" : "the profile read meanwhile");
    tUserProfile oldProfile = Sample();
    ASSERT_EQ(Write(&oldProfile, kUPIONoTable), 0);
    AsideSave save;
    save.openInstead = openInstead;
    save.profile = Sample();
    SetP(&save.profile, 18, "Countess");
    gAsideSave = &save;
    RunWithTheFlushHeld(&HoldTheAsideSync, AsideSavingTask, AsideReadingTask);
    gAsideSave = nullptr;
    EXPECT_TRUE(save.held) << "the flush was not handed to the sync thread";
    EXPECT_TRUE(save.otherRanDuringSave);
    EXPECT_EQ(save.readResult, 0);
    if (openInstead) {
      EXPECT_NE(save.saveResult, 0);
    } else {
      EXPECT_EQ(save.saveResult, 0);
      EXPECT_TRUE(save.readAfterSave) << "the read did not wait for the save";
      EXPECT_EQ(save.readName, "Countess");
    }
    tUserProfile back{};
    ASSERT_EQ(Read(&back, kUPIONoTable), 0);
    EXPECT_EQ(GetP(back, 18), openInstead ? "Ada Lovelace" : "Countess");
    // A save keeps the previous profile beside it for the next save; a failed one leaves no
    // temporary file.
    EXPECT_EQ(std::filesystem::exists(Path() + ".$RZ"), !openInstead);
  }
}

// A save behind its caller: it returns before its new file is flushed (the flush held at the sync
// thread), the file on the disk keeping the old profile meanwhile (what a crash then leaves).
// Reads made meanwhile are served the new profile; a second save behind made meanwhile starts
// from the first (its transfer leaves the first one's name alone) and is written after it; a
// save that waits comes after both. Once the writing task has ended the file holds the last.
struct BehindSave {
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  int results[4] = {-1, -1, -1, -1};
  std::string readWhileHeld, readAfterSecond, fileWhileHeld;
  bool returnedFirst = false;
  tUserProfile profile{};
  std::function<std::string()> fileName;
};
BehindSave* gBehind = nullptr;

void HoldTheBehindFlush() {
  gBehind->held = true;
  (void)AsideSaveAwaits(false, [] { return gBehind->release.load(); });
}

int BehindSavingTask(uint32_t) {
  SetP(&gBehind->profile, 18, "Countess");
  gBehind->results[0] =
      SaveUserProfBehind(1, kAlice, &gBehind->profile, nullptr, kUPIONoTable);
  gBehind->returnedFirst = !gBehind->held;
  return 0;
}

int BehindReadingTask(uint32_t) {
  (void)AsideSaveAwaits(true, [] { return gBehind->held.load(); });
  gBehind->fileWhileHeld = gBehind->fileName();
  tUserProfile back{};
  gBehind->results[1] = RWUserProf(1, kAlice, 1, &back, nullptr, kUPIONoTable, nullptr);
  gBehind->readWhileHeld = GetP(back, 18);
  // The second save changes only the first 18 bytes: the name comes from the first save.
  ZQPutLE32(back.bytes + 14, 78);
  gBehind->results[2] = SaveUserProfBehind(1, kAlice, &back, nullptr, kUPIOHeader);
  tUserProfile again{};
  (void)RWUserProf(1, kAlice, 1, &again, nullptr, kUPIONoTable, nullptr);
  gBehind->readAfterSecond =
      GetP(again, 18) + " " + std::to_string(ZQGetLE32(again.bytes + 14));
  gBehind->release = true;
  // A save that waits: after both saves behind.
  SetP(&again, 208, "Somerset");
  gBehind->results[3] = RWUserProf(1, kAlice, 0, &again, nullptr, kUPIONoTable, nullptr);
  return 0;
}

TEST_F(UserProf, ASaveBehindReturnsBeforeItsFlushAndReadsMeanwhileFindTheNewProfile) {
  tUserProfile oldProfile = Sample();
  ASSERT_EQ(Write(&oldProfile, kUPIONoTable), 0);
  BehindSave save;
  save.profile = Sample();
  save.fileName = [this] { return Reader()["text1206"]; };
  gBehind = &save;
  RunWithTheFlushHeld(&HoldTheBehindFlush, BehindSavingTask, BehindReadingTask);
  gBehind = nullptr;
  EXPECT_TRUE(save.held) << "the flush was not handed to the sync thread";
  EXPECT_TRUE(save.returnedFirst) << "the save waited for its flush";
  EXPECT_EQ(save.fileWhileHeld, "Ada Lovelace") << "the file changed before its flush";
  for (int result : save.results) EXPECT_EQ(result, 0);
  EXPECT_EQ(save.readWhileHeld, "Countess");
  EXPECT_EQ(save.readAfterSecond, "Countess 78");
  tUserProfile back{};
  ASSERT_EQ(Read(&back, kUPIONoTable), 0);
  EXPECT_EQ(GetP(back, 18), "Countess");
  EXPECT_EQ(ZQGetLE32(back.bytes + 14), 78u);
  EXPECT_EQ(GetP(back, 208), "Somerset");
  EXPECT_EQ(Reader()["text1206"], "Countess");
  EXPECT_TRUE(std::filesystem::exists(Path() + ".$RZ"));
}

// Saves behind that gather (a run of deliveries): made one after the other with the other tasks
// running between them, they go to the disk in one write, which waits until a save that waits
// comes (the wait is made endless here: only that save can end it); the saving task never waits
// for them. Without gathering the saves are written as they come. Each write is two hand-overs
// to the sync thread (the new file, then its folder).
struct GatherRun {
  bool gather = true;
  tUserProfile profile{};
  int results[4] = {-1, -1, -1, -1};
  int handOversBeforeTheWaitingSave = -1;
};
GatherRun* gGather = nullptr;
std::atomic<int> gProfileHandOvers{0};

int GatheringTask(uint32_t) {
  tUserProfile p = gGather->profile;
  const char* const names[] = {"One", "Two", "Three"};
  for (int i = 0; i < 3; ++i) {
    SetP(&p, 18, names[i]);
    gGather->results[i] = SaveUserProfBehind(1, kAlice, &p, nullptr, kUPIONoTable, gGather->gather);
    // The writing task (and the sync thread) have their turns.
    for (int turn = 0; turn < 20; ++turn) {
      GiveUpCPU();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  gGather->handOversBeforeTheWaitingSave = gProfileHandOvers.load();
  SetP(&p, 208, "Somerset");
  gGather->results[3] = RWUserProf(1, kAlice, 0, &p, nullptr, kUPIONoTable, nullptr);
  return 0;
}

TEST_F(UserProf, SavesBehindThatGatherAreWrittenTogetherOnceSomeoneWaitsForThem) {
  const int32_t gatherMs = gUPGatherMs;
  gUPGatherMs = 1 << 30;
  for (const bool gather : {true, false}) {
    SCOPED_TRACE(gather ? "gathered" : "not gathered");
    tUserProfile oldProfile = Sample();
    ASSERT_EQ(Write(&oldProfile, kUPIONoTable), 0);
    GatherRun run;
    run.gather = gather;
    run.profile = Sample();
    gGather = &run;
    gProfileHandOvers = 0;
    // Counted until the last flush has ended (a folder's flush is not waited for by its save).
    gZQSyncAsideHookForTests = [] { ++gProfileHandOvers; };
    uint32_t first = 0;
    taskrace::RunTwo({GatheringTask, "saving", [](uint32_t) { return 0; }, "other", nullptr},
                     &first);
    ZQNativeWaitForSyncs();
    gZQSyncAsideHookForTests = nullptr;
    taskrace::End();
    gGather = nullptr;
    for (const int result : run.results) EXPECT_EQ(result, 0);
    if (gather) {
      EXPECT_EQ(run.handOversBeforeTheWaitingSave, 0);
      EXPECT_EQ(gProfileHandOvers.load(), 4) << "one write of the three, then the waiting save";
    } else {
      // At least the first save was handed over before the waiting save; two saves that came
      // while a flush ran on a slow disk may have gone into one write.
      EXPECT_GE(run.handOversBeforeTheWaitingSave, 1);
      EXPECT_GE(gProfileHandOvers.load(), 6);
    }
    tUserProfile back{};
    ASSERT_EQ(Read(&back, kUPIONoTable), 0);
    EXPECT_EQ(GetP(back, 18), "Three");
    EXPECT_EQ(GetP(back, 208), "Somerset");
  }
  gUPGatherMs = gatherMs;
}

// Outside the tasks a save behind is made at once.
TEST_F(UserProf, ASaveBehindOutsideTheTasksIsMadeAtOnce) {
  tUserProfile profile = Sample();
  ASSERT_EQ(Write(&profile, kUPIONoTable), 0);
  SetP(&profile, 18, "Countess");
  ASSERT_EQ(SaveUserProfBehind(1, kAlice, &profile, nullptr, kUPIONoTable), 0);
  EXPECT_EQ(Reader()["text1206"], "Countess");
}

// More than 256 new names of one type within a second: once the names of the current second are
// all taken (here: those of the next three seconds too), the names of the seconds after them are
// given; a folder whose every name is taken, or a look that fails, ends the search.
TEST_F(UserProf, FreeNamesGoOnIntoTheSecondsAfterTheTakenOnes) {
  struct Taken {
    uint32_t from = 0, to = 0;  // seconds whose names are all taken
    int asked = 0;
  };
  const auto seconds = [](ConstStringPtr name) {
    const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
    return uint32_t(std::stoul(text.substr(0, text.find('.')), nullptr, 16));
  };
  uint32_t now = 0;
  ZQGetDateTime(&now);
  Taken taken{now, now + 3};
  uint8_t name[64];
  const auto inTaken = [](ConstStringPtr candidate, void* context) {
    auto& t = *static_cast<Taken*>(context);
    ++t.asked;
    const std::string text(reinterpret_cast<const char*>(candidate + 1), candidate[0]);
    const uint32_t second = uint32_t(std::stoul(text.substr(0, text.find('.')), nullptr, 16));
    return second >= t.from && second <= t.to ? 1 : 0;
  };
  ASSERT_EQ(UniqueFreeName(kObjMessage, 0, name, inTaken, &taken), 0);
  EXPECT_GT(seconds(name), now + 3);
  EXPECT_GT(taken.asked, 256) << "the names of the taken seconds were tried first";
  Taken all{0, 0xFFFFFFFFu};
  EXPECT_EQ(UniqueFreeName(kObjMessage, 0, name, inTaken, &all), 4106);
  EXPECT_EQ(all.asked, 64 * 256);
  const auto failing = [](ConstStringPtr, void*) { return 4105; };
  EXPECT_EQ(UniqueFreeName(kObjMessage, 0, name, failing, nullptr), 4105);
  // Folders, desktops and conferences are named by the caller: nothing is asked.
  Taken none{};
  EXPECT_EQ(UniqueFreeName(kObjFolder, 0, name, inTaken, &none), 0);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(none.asked, 0);
}

// Names given out in one folder: once the 256 names of a second have been given (the names
// repeat after 256), the next name is sought in a second after it at once, not by trying the
// 256 given names again; names never repeat within the folder.
TEST_F(UserProf, ASecondWhoseNamesAreAllGivenIsPassedOver) {
  struct Folder {
    std::set<std::string> names;
    int asked = 0;
  } folder;
  const auto inFolder = [](ConstStringPtr candidate, void* context) {
    auto& f = *static_cast<Folder*>(context);
    ++f.asked;
    return f.names.count(std::string(reinterpret_cast<const char*>(candidate + 1), candidate[0]))
               ? 1
               : 0;
  };
  uint8_t name[64];
  // Far more names than one second holds, as fast as they come: each is found at the first or
  // nearly the first try.
  constexpr int kNames = 2000;
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(UniqueFreeName(kObjMessage, 0, name, inFolder, &folder), 0);
    EXPECT_TRUE(
        folder.names.insert(std::string(reinterpret_cast<const char*>(name + 1), name[0])).second);
  }
  EXPECT_LT(folder.asked, kNames * 2) << "given names were tried again";
}

TEST_F(UserProf, SmallRoutines) {
  uint8_t text[16];
  ULongToHexStr(0xBC614E, text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "00BC614E");
  uint8_t field[13] = {3, 'a', 'b', 'c'};
  FillSensitiveStr(field, 12);
  EXPECT_EQ(field[0], 3);
  EXPECT_EQ(field[1], 'a');
  MemUID = 10000;
  uint8_t name[64];
  UniqueName(kObjMessage, 0, name);
  const std::string made(reinterpret_cast<char*>(name + 1), name[0]);
  EXPECT_EQ(made.substr(made.size() - 4), ".M10");
  EXPECT_EQ(MemUID, 10001);
  UniqueName(kObjFolder, 0, name);
  EXPECT_EQ(name[0], 0);
  // The unread mark follows the type's unread property, or for items flagged 8 its file-data
  // property.
  for (uint16_t type : {kObjMessage, kObjFile, kObjFolder, kObjQVF}) {
    SCOPED_TRACE(type);
    tItemRec item;
    item.SetU16(0, type);
    EXPECT_EQ(HasUnread(item), ObjHasProp(type, kPropUnread));
    item.SetFlags(8);
    EXPECT_EQ(HasUnread(item), ObjHasProp(type, kPropFileData));
  }
}

// The allowance check: past the end less the lead (a signed word, a negative lead moving the
// warning past the end), and activity taking a warned session back when the warning is over.
TEST_F(UserProf, ActivityAndTheDailyAllowance) {
  EXPECT_FALSE(DailyWarning(1000));  // no session
  EXPECT_EQ(SessionActivity(), 0u);
  tSessionRec session;
  tSessionRec* saved = sgd;
  sgd = &session;
  const int16_t savedLead = SysProfile.logoffWarningLead;
  struct Case {
    uint32_t end;
    int16_t lead;
    uint32_t time;
    bool warning;
  };
  for (const Case& c : {Case{5000, 300, 4700, false}, Case{5000, 300, 4701, true},
                        Case{5000, 0, 5000, false}, Case{5000, 0, 5001, true},
                        Case{5000, -60, 5060, false}, Case{5000, -60, 5061, true},
                        Case{0xFFFFFFFF, 300, 0xF0000000, false}}) {
    SCOPED_TRACE(testing::Message() << c.end << " " << c.lead << " " << c.time);
    session.allowanceEnd = c.end;
    SysProfile.logoffWarningLead = c.lead;
    EXPECT_EQ(DailyWarning(c.time), c.warning);
  }
  // A session warned of its logout is logged in again once the allowance was extended.
  uint32_t now = 0;
  ZQGetDateTime(&now);
  SysProfile.logoffWarningLead = 60;
  session.state = kSessLogoutWarning;
  session.allowanceEnd = now + 30;  // still within the warning
  UserActivity();
  EXPECT_EQ(session.state, kSessLogoutWarning);
  EXPECT_GE(session.lastActivityDate, now);
  EXPECT_EQ(session.nextActivityCheck, session.lastActivityDate + 15);
  session.allowanceEnd = now + 3600;
  UserActivity();
  EXPECT_EQ(session.state, kSessLoggedIn);
  session.lastActivityTick = 0xFFFFFFFF;
  const uint32_t tick = SessionActivity();
  EXPECT_EQ(tick, session.lastActivityTick);
  EXPECT_NE(tick, 0xFFFFFFFFu);
  SysProfile.logoffWarningLead = savedLead;
  sgd = saved;
}

// What creation and moves read of the profile, at the offsets of the profile's layout (stored
// little-endian): the calendar folder's volume (186) and folder (188), the option word (538,
// bit 0x100), and the highest sequence numbers of the mailbox (10) and the calendar (192).
TEST(ProfileTests, CalendarOptionAndTheBoxesHighestSequence) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int size;
    int noCalendar;
    int option100;
  } cases[] = {
      {"an empty profile", 0, 0, 0, 1, 0},
      {"a calendar folder ID", 188, 4711, 4, 0, 0},
      {"a calendar volume", 186, 2, 2, 0, 0},
      {"option 0x100", 538, 0x0100, 2, 1, 1},
      {"other options", 538, 0xFEFF, 2, 1, 0},
  };
  for (const Case& c : cases) {
    tUPShared profile;
    if (c.size == 4) ZQPutLE32(profile.profile.bytes + c.at, c.value);
    if (c.size == 2) ZQPutLE16(profile.profile.bytes + c.at, uint16_t(c.value));
    EXPECT_EQ(ProfileNoCalendar(profile), c.noCalendar) << c.what;
    EXPECT_EQ(ProfileOption100(profile), c.option100) << c.what;
  }
  tUPShared profile;
  ZQPutLE32(profile.profile.bytes + 10, 77);
  ZQPutLE32(profile.profile.bytes + 192, 99);
  EXPECT_EQ(ProfileBoxHighest(&profile, kProfileBoxMailbox, 0, 0), 77u);
  EXPECT_EQ(ProfileBoxHighest(&profile, kProfileBoxCalendar, 0, 0), 99u);
  EXPECT_EQ(ProfileBoxHighest(&profile, 7, 0, 0), 0u) << "another kind keeps nothing";
  EXPECT_EQ(ProfileBoxHighest(&profile, kProfileBoxMailbox, 1, 0x01020304), 0x01020304u);
  EXPECT_EQ(ZQGetLE32(profile.profile.bytes + 10), 0x01020304u);
  EXPECT_EQ(ZQGetLE32(profile.profile.bytes + 192), 99u) << "the calendar's is left";
  EXPECT_EQ(ProfileBoxHighest(nullptr, kProfileBoxMailbox, 0, 0), 0u);
}

}  // namespace

