// Directory creation in every layout, balancing and the rebuild: a rebuild keeps every entry
// findable by all of its keys, repairs and renames what it must, and a process killed at any
// step of it leaves a post office whose next start finds the old or the new directory whole.
#include "postoffice/dir/odrebuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zqfile/killsteps.h"
#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odbalance.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/server/voltable.h"

namespace {

using odstoretest::gNextID;
using odstoretest::gPaths;
using odstoretest::ODStoreTest;
using odtest::P;
using odtest::S;

// ---- Folder map that survives a killed child ----
// Every folder the fake makes holds a ".fid" file with its ID, so that a parent can learn the
// IDs a killed child handed out (the registry keeps its own map on the disk in the same way).

std::string NativeOf(const std::string& programPath);  // set by the fixture
std::string (*gNative)(const std::string&) = nullptr;

int32_t MarkedMake(int16_t volume, int32_t parent, const char* name, int32_t* id) {
  const int32_t rc = odstoretest::FakeMake(volume, parent, name, id);
  if (rc == 0) std::ofstream(gNative(gPaths[*id]) + "/.fid") << *id;
  return rc;
}
const tODFolders kMarkedFolders = {odstoretest::FakePath, MarkedMake};

int32_t FakePostOffice(int16_t* volume, int32_t* folderID) {
  *volume = 1;
  *folderID = 1;
  return 0;
}

int32_t FakeFind(int16_t /*volume*/, int32_t parent, const char* name, int32_t* id) {
  auto it = gPaths.find(parent);
  if (it == gPaths.end()) return fsErrNotFound;
  const std::string path = it->second + "\\" + name;
  if (!std::filesystem::is_directory(gNative(path))) return fsErrNotFound;
  for (const auto& [key, value] : gPaths) {
    if (value == path) {
      *id = key;
      return 0;
    }
  }
  *id = gNextID++;
  gPaths[*id] = path;
  return 0;
}

int32_t FakeRename(int16_t /*volume*/, int32_t parent, const char* name, const char* newName) {
  const std::string from = gPaths[parent] + "\\" + name, to = gPaths[parent] + "\\" + newName;
  CFile* folder = new CDiskFile;
  int32_t rc = folder->IByPath(from.c_str());
  const auto pname = P(newName);
  if (rc == 0) rc = folder->Rename(pname.data());
  CRoot::DisposeObject(folder);
  if (rc != 0) return rc;
  // The map follows the folder, as the registry does.
  for (auto& [key, value] : gPaths) {
    if (value == to || value.rfind(to + "\\", 0) == 0) value = "(gone)";
  }
  for (auto& [key, value] : gPaths) {
    if (value == from || value.rfind(from + "\\", 0) == 0) value = to + value.substr(from.size());
  }
  return 0;
}

CFile* FakeNewFile() { return new CDiskFile; }
const tODRebuildFolders kFakeRebuildFolders = {FakePostOffice, FakeFind, FakeRename, FakeNewFile};

std::vector<std::string> gLines;
void Listen(const char* line) { gLines.emplace_back(line); }

void SetStr(StringPtr to, const std::string& text) {
  to[0] = uint8_t(text.size());
  std::memcpy(to + 1, text.data(), text.size());
}

struct Entry {
  int32_t cid = 0;
  int32_t kind = 1;
  std::string last, first, user;
  int16_t homeVolume = 0;
  int32_t homeFolder = 0;
};

tClientRec Record(const Entry& e) {
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  r.kind = uint16_t(e.kind);
  r.cid = e.cid;
  r.homeVolume = e.homeVolume;
  r.homeFolder = e.homeFolder;
  SetStr(r.lastName, e.last);
  SetStr(r.firstName, e.first);
  SetStr(r.userID, e.user);
  return r;
}

// Entries with random names (some shared last names, some of two words).
std::vector<Entry> RandomEntries(int n, uint32_t seed) {
  static const char* const kSyllables[] = {"an", "ber", "co", "da", "el", "fi", "go", "ha", "is",
                                           "jo", "ka", "li", "mo", "ne", "or", "pa", "qu", "ro",
                                           "si", "tu", "va", "we", "xi", "yo", "ze"};
  std::mt19937 random(seed);
  auto word = [&](int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) w += kSyllables[random() % 25];
    w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  };
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) {
    Entry e;
    e.cid = 10 + i;
    e.kind = i % 7 == 3 ? 2 : 1;
    e.last = random() % 5 == 0 ? "Smith" : word(2 + int(random() % 3));
    if (random() % 9 == 0) e.last = word(1) + " " + e.last;
    e.first = word(2);
    e.user = "u" + std::to_string(e.cid) + word(1);
    out.push_back(e);
  }
  return out;
}

class ODRebuild : public ODStoreTest {
 protected:
  void SetUp() override {
    ODStoreTest::SetUp();
    self_ = this;
    gNative = [](const std::string& program) { return self_->NativePath(program); };
    ODSetFolders(&kMarkedFolders);
    ODSetRebuildFolders(&kFakeRebuildFolders);
    ODSetRebuildListener(Listen);
    gLines.clear();
  }
  void TearDown() override {
    ODSetRebuildFolders(nullptr);
    ODSetRebuildListener(nullptr);
    ODSetRebuildQuestion(nullptr);
    gODRebuildStepHook = nullptr;
    gODMakeStepHook = nullptr;
    gODRebuildSyncs = true;
    ODStoreTest::TearDown();
  }
  // The native path of a program path "T:\PO\...".
  std::string NativePath(const std::string& program) {
    std::string rest = program.substr(T("PO").size());
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return Native("") + rest;
  }
  // Learns the folder IDs from the ".fid" files, as a new start would.
  void Rescan() {
    gPaths.clear();
    gPaths[1] = T("PO");
    int32_t top = 100;
    // The walk names every entry under the folder as given (no link on the way): relative to it
    // by its names alone, without resolving each path on the disk again.
    std::filesystem::path base(Native(""));
    if (base.filename().empty()) base = base.parent_path();
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
      if (item.path().filename() != ".fid") continue;
      int32_t id = 0;
      std::ifstream(item.path()) >> id;
      std::string relative = item.path().parent_path().lexically_relative(base).string();
      for (char& c : relative) {
        if (c == '/') c = '\\';
      }
      gPaths[id] = T("PO") + "\\" + relative;
      top = std::max(top, id + 1);
    }
    gNextID = top;
  }
  int32_t OrgDirID() {
    int32_t id = 0;
    EXPECT_EQ(FakeFind(1, 1, "OrgDir", &id), 0);
    return id;
  }
  // A directory "OrgDir" in the fixed layout holding the entries, closed.
  void MakeOld(const std::vector<Entry>& entries) {
    ASSERT_EQ(odstoretest::MakeAndOpenOrgDir(kODCachePages), 0);
    for (const Entry& e : entries) {
      ASSERT_EQ(AddDirectoryEntry(Record(e)), 0) << e.cid;
    }
    ASSERT_EQ(CloseOD(), 0);
    ODForgetForTests();
  }
  void OpenOrgDir() {
    ODForgetForTests();
    ASSERT_EQ(OpenOD(1, OrgDirID(), 0, 0), 0);
  }
  static std::vector<int32_t> Name(const std::string& text) { return odstoretest::NameCIDs(text); }
  static int32_t WalkCount() { return int32_t(odstoretest::WalkCIDs(true).size()); }
  // Whether the current directory finds the entry by CID, by user ID and by each word of its
  // last name; the user ID it is found under (empty when not found by CID).
  std::string FindsEntry(const Entry& e) {
    tClientRec r;
    int32_t match = 0;
    EXPECT_EQ(FindCID(e.cid, &match, &r, 0), 0);
    if (match == kMatchNone) return "";
    const std::string user = S(r.userID);
    const auto u = P(user);
    EXPECT_EQ(FindUser(u.data(), &match, &r, 0), 0);
    EXPECT_NE(match, kMatchNone) << user;
    EXPECT_EQ(r.cid, e.cid);
    std::string word;
    for (char c : e.last + " ") {
      if (c != ' ') {
        word += c;
        continue;
      }
      const std::vector<int32_t> found = Name(word);
      EXPECT_NE(std::find(found.begin(), found.end(), e.cid), found.end()) << word << " " << e.cid;
      word.clear();
    }
    return user;
  }
  bool Listened(const std::string& text) const {
    for (const std::string& line : gLines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static ODRebuild* self_;
};

ODRebuild* ODRebuild::self_ = nullptr;

TEST(ODBalance, LayoutFromTheIndexSize) {
  struct Row {
    int64_t total;
    int32_t index, bytes, folders, perFolder;
  };
  const Row rows[] = {
      {9999, 1, 0, 1, 10},              // too small: the standard layout
      {2800000, 1, 14285, 14, 14},      // 200 pages: 14 x 14 = 196
      {20000000, 1, 22222, 30, 30},     // limited to 900 pages
      {10000, 1, 1111, 3, 3},           // at least 10 pages: 3 x 3 = 9
      {700000, 2, 7000, 10, 10},        // user-ID pages of 7000 bytes
      {770000, 3, 7000, 10, 11},        // 110 pages: 10 x 11
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.total);
    int32_t bytes = -1, folders = -1, perFolder = -1;
    BalancedLayout(r.total, r.index, &bytes, &folders, &perFolder);
    EXPECT_EQ(bytes, r.bytes);
    EXPECT_EQ(folders, r.folders);
    EXPECT_EQ(perFolder, r.perFolder);
  }
  EXPECT_EQ(BestPageSize(1), 14000);
  EXPECT_EQ(BestPageSize(2), 7000);
  EXPECT_EQ(BestPageSize(3), 7000);
}

TEST(ODBalance, FormatTimeAndBadUserIDs) {
  struct TimeRow {
    uint32_t ms;
    const char* text;
  };
  const TimeRow times[] = {{61200, "Rebalance time: 1 minute, 1.200 seconds"},
                           {1500, "Rebalance time: 1.500 seconds"},
                           {125250, "Rebalance time: 2 minutes, 5.250 seconds"},
                           {0, "Rebalance time: 0.000 seconds"}};
  for (const TimeRow& t : times) {
    char out[80];
    FormatTime(out, "Rebalance time: ", t.ms);
    EXPECT_STREQ(out, t.text);
  }
  struct UserRow {
    int kind;
    std::string user;
    bool bad;
  };
  const UserRow users[] = {{1, std::string(15, 'a'), false}, {1, std::string(16, 'a'), true},
                           {5, std::string(16, 'a'), true},  {2, std::string(16, 'a'), false},
                           {2, std::string(31, 'a'), false}, {2, std::string(32, 'a'), true},
                           {1, "tab\there", true},           {1, "", false}};
  for (const UserRow& u : users) {
    SCOPED_TRACE(u.user);
    Entry e;
    e.kind = u.kind;
    e.user = u.user;
    EXPECT_EQ(BadUserID(Record(e)), u.bad);
  }
}

TEST_F(ODRebuild, CopiedLayoutTakesTheOldPagesAndKeys) {
  MakeOld(RandomEntries(20, 1));
  OpenOrgDir();
  tOrgDir* old = DefaultOD;
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "TmpODir", 1252, kODLayoutCopy, 1, OrgDirID(), &id), 0);
  ASSERT_NE(DefaultOD, old);
  tOrgDir* made = DefaultOD;
  ASSERT_EQ(OpenOD(1, id, 0, 0), 0);
  const ODPageIndex* tables[3][2] = {{old->nameIndex, made->nameIndex},
                                     {old->userIndex, made->userIndex},
                                     {old->cidIndex, made->cidIndex}};
  for (const auto& t : tables) {
    ASSERT_EQ(t[1]->count, 9);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(std::memcmp(t[0]->pages[size_t(i)].lowKey, t[1]->pages[size_t(i)].lowKey, kKeySize), 0);
    }
  }
  CloseOD();
  delete made;
  DefaultOD = old;
  // Without the old directory loaded neither layout can be made.
  CloseOD();
  EXPECT_EQ(MakeOrgDir(1, 1, "Other", 1252, kODLayoutCopy, 1, OrgDirID(), &id), 1015);
  EXPECT_EQ(MakeOrgDir(1, 1, "Other", 1252, kODLayoutBalanced, 1, OrgDirID(), &id), 1015);
  EXPECT_EQ(MakeOrgDir(1, 1, "Other", 1252, 0, 1, OrgDirID(), &id), 1011);
}

TEST_F(ODRebuild, BalancedLayoutSplitsTheOldDataInKeyOrder) {
  MakeOld(RandomEntries(400, 2));
  OpenOrgDir();
  tOrgDir* old = DefaultOD;
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "TmpODir", 1252, kODLayoutBalanced, 1, OrgDirID(), &id), 0);
  tOrgDir* made = DefaultOD;
  ASSERT_EQ(OpenOD(1, id, 0, 0), 0);
  EXPECT_TRUE(Printed("Balancing NameIdx over 9 pages (3:3) at size"));
  for (const ODPageIndex* t : {made->nameIndex, made->userIndex}) {
    ASSERT_EQ(t->count, 9);
    EXPECT_EQ(std::memcmp(t->pages[0].lowKey, "          ", kKeySize), 0);
    for (int i = 1; i < 9; ++i) {
      EXPECT_LE(std::memcmp(t->pages[size_t(i) - 1].lowKey, t->pages[size_t(i)].lowKey, kKeySize), 0) << i;
    }
    EXPECT_LT(std::memcmp(t->pages[0].lowKey, t->pages[8].lowKey, kKeySize), 0);
  }
  // The CID pages keep their remainders.
  for (int i = 0; i < made->cidIndex->count; ++i) {
    EXPECT_EQ(made->cidIndex->pages[size_t(i)].lowKey[0], i);
  }
  CloseOD();
  delete made;
  DefaultOD = old;

  // An index below 10000 bytes is not balanced.
  CloseOD();
  ODForgetForTests();
  std::filesystem::remove_all(Native("OrgDir"));
  std::filesystem::remove_all(Native("TmpODir"));
  Rescan();
  MakeOld(RandomEntries(5, 3));
  OpenOrgDir();
  EXPECT_EQ(MakeOrgDir(1, 1, "Small", 1252, kODLayoutBalanced, 1, OrgDirID(), &id), kRebuildTooSmall);
  EXPECT_TRUE(Printed("Small NameIdx index. Standard balancing."));
}

TEST_F(ODRebuild, RawReaderWalksEveryRecordInPageOrder) {
  MakeOld(RandomEntries(30, 4));
  OpenOrgDir();
  tODRCB cursor;
  ASSERT_EQ(ODBeginRawRead(nullptr, &cursor, 3), 0);
  std::set<int32_t> cids;
  uint8_t packed[kMaxPackCR];
  int32_t length = 0, rc = 0;
  while ((rc = ODReadNextRawCR(&cursor, &length, packed)) == 0) {
    tClientRec r;
    ASSERT_EQ(UnpackClientRec(packed, length, &r), 0);
    cids.insert(r.cid);
  }
  EXPECT_EQ(rc, 1020);
  EXPECT_EQ(cids.size(), 30u);
  EXPECT_EQ(ODBeginRawRead(nullptr, &cursor, 4), 1017);

  // A record longer than 530 bytes stops the reader with 1050.
  ODForgetForTests();
  std::ofstream(Native("OrgDir/CIDIdx/PD0/1"), std::ios::binary | std::ios::trunc) << std::string("\x58\x02", 2);
  OpenOrgDir();
  ASSERT_EQ(ODBeginRawRead(nullptr, &cursor, 3), 0);
  while ((rc = ODReadNextRawCR(&cursor, &length, packed)) == 0) {
  }
  EXPECT_EQ(rc, 1050);
  EXPECT_EQ(cursor.page, nullptr);
}

TEST_F(ODRebuild, RebuildKeepsEveryEntryFindable) {
  const std::vector<Entry> entries = RandomEntries(400, 5);
  MakeOld(entries);
  const struct {
    uint32_t mode;
    bool byUserID;
  } rows[] = {{kODLayoutBalanced, false}, {kODLayoutCopy, true}, {kODLayoutFixed, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    gLines.clear();
    PostOffice po;
    ASSERT_EQ(po.InitPPO(), 0);
    ASSERT_EQ(po.RebuildOrgDir(row.byUserID, true, true, false, row.mode), 0);
    EXPECT_TRUE(std::filesystem::exists(Native("OldODir/NameIdx/Index")));
    EXPECT_FALSE(std::filesystem::exists(Native("TmpODir")));
    EXPECT_TRUE(Listened("Old directory contained 343 users, 57 conferences and 0 other items."));
    EXPECT_TRUE(Listened("New directory contains  343 users, 57 conferences and 0 other items."));
    EXPECT_TRUE(Listened("Rebuild complete - total elapsed time: "));
    EXPECT_EQ(Listened("Rebalance time: "), row.mode == kODLayoutBalanced);
    OpenOrgDir();
    for (const Entry& e : entries) EXPECT_EQ(FindsEntry(e), e.user) << e.cid;
    EXPECT_EQ(WalkCount(), 400);
    const std::vector<int32_t> smiths = Name("smith");
    int expected = 0;
    for (const Entry& e : entries) expected += e.last.find("Smith") != std::string::npos;
    EXPECT_EQ(int(smiths.size()), expected);
    if (row.mode == kODLayoutBalanced) EXPECT_EQ(DefaultOD->nameIndex->count, 9);
    ODForgetForTests();
  }
}

TEST_F(ODRebuild, BadAndDuplicateUserIDsAreRenamed) {
  std::vector<Entry> entries = RandomEntries(6, 6);
  entries[0].user = "abcdefghijklmnop";  // 16 characters for a user: the cleaning cuts it
  entries[1].user = "twin";
  entries[2].user = "twin";
  entries[3].user = "User_13";           // the name entry 2 would get
  entries[4].user = "tab\tuser";         // the cleaning makes the tab a blank
  entries[5].kind = 3;                   // a kind the cleaning leaves alone
  entries[5].user = "bad\x01id";
  MakeOld(entries);
  PostOffice po;
  ASSERT_EQ(po.InitPPO(), 0);
  ASSERT_EQ(po.RebuildOrgDir(false, true, true, false, kODLayoutFixed), 0);
  EXPECT_TRUE(Listened("[5517]"));
  EXPECT_TRUE(Listened("[5518]"));
  EXPECT_TRUE(Listened("CID 15, user ID bad\x01id"));
  OpenOrgDir();
  entries[0].user = "abcdefghijklmno";
  EXPECT_EQ(FindsEntry(entries[0]), "abcdefghijklmno");
  EXPECT_EQ(FindsEntry(entries[1]), "twin");
  EXPECT_EQ(FindsEntry(entries[3]), "User_13");
  EXPECT_EQ(FindsEntry(entries[2]), "User_12");
  entries[4].user = "tab user";
  EXPECT_EQ(FindsEntry(entries[4]), "tab user");
  EXPECT_EQ(FindsEntry(entries[5]), "User_15");
}

TEST_F(ODRebuild, TakenRenamesGoOnWithLetters) {
  std::vector<Entry> entries = RandomEntries(4, 7);
  entries[0].user = "User_13";   // CID 10
  entries[1].user = "User_13A";  // CID 11
  entries[2].user = "x";         // CID 12
  entries[3].user = "x";         // CID 13: a duplicate, and User_13 and User_13A are taken
  MakeOld(entries);
  PostOffice po;
  ASSERT_EQ(po.InitPPO(), 0);
  ASSERT_EQ(po.RebuildOrgDir(false, true, false, false, kODLayoutFixed), 0);
  OpenOrgDir();
  EXPECT_EQ(FindsEntry(entries[3]), "User_13B");
  EXPECT_EQ(FindsEntry(entries[0]), "User_13");
}

int32_t gAnswer = 0;
int32_t Answer(const tClientRec&) { return gAnswer; }

// Folders as the registry finds them: only on the volume with reference 1 (the post office's).
int32_t RegistryLikePath(int16_t volume, int32_t id, char* path) {
  if (volume != 1) return fsErrNotFound;
  return odstoretest::FakePath(volume, id, path);
}
const tODFolders kRegistryLikeFolders = {RegistryLikePath, MarkedMake};

// Entries name their home volume by its post-office volume id (an entry of the volume table),
// which is not the registry's reference of that volume: an entry is left out only when its
// volume is mounted and the folder is not on it.
TEST_F(ODRebuild, MissingHomeFoldersLeaveEntriesOut) {
  ODSetFolders(&kRegistryLikeFolders);
  const tVolTable savedTable = VolTable;
  VolTable.count = 2;
  VolTable.entries = static_cast<tVolRec*>(std::calloc(2, sizeof(tVolRec)));
  VolTable.entries[0].vref = int16_t(0x7005);  // volume id 1: not mounted
  VolTable.entries[0].state = 0;
  VolTable.entries[1].vref = 1;  // volume id 2: the post office's volume, mounted
  VolTable.entries[1].state = kVolMountedFlag;
  std::filesystem::create_directory(Native("Home"));
  int32_t home = 0;
  ASSERT_EQ(FakeFind(1, 1, "Home", &home), 0);
  std::vector<Entry> entries = RandomEntries(4, 8);
  for (Entry& e : entries) e.homeVolume = 2;
  entries[0].homeFolder = home;
  entries[1].homeFolder = 9999;  // no such folder
  entries[2].homeFolder = 9998;
  entries[3].homeVolume = 1;  // a volume that is not mounted: its folder cannot be checked
  entries[3].homeFolder = 9997;
  MakeOld(entries);
  struct Row {
    bool interactive;
    int32_t answer;
    int32_t left;  // entries in the new directory
  };
  const Row rows[] = {{false, 0, 2}, {true, 101, 2}, {true, 103, 3}, {true, 102, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    std::filesystem::remove_all(Native("OrgDir"));
    std::filesystem::remove_all(Native("OldODir"));
    Rescan();
    MakeOld(entries);
    gAnswer = r.answer;
    ODSetRebuildQuestion(Answer);
    gLines.clear();
    PostOffice po;
    ASSERT_EQ(po.InitPPO(), 0);
    ASSERT_EQ(po.RebuildOrgDir(false, true, true, r.interactive, kODLayoutFixed), 0);
    EXPECT_TRUE(Listened("[5511]"));
    OpenOrgDir();
    EXPECT_EQ(WalkCount(), r.left);
    EXPECT_EQ(FindsEntry(entries[0]), entries[0].user);
    EXPECT_EQ(FindsEntry(entries[3]), entries[3].user);
    ODForgetForTests();
  }
  FreeVolTable(&VolTable);
  VolTable = savedTable;
}

TEST_F(ODRebuild, StopAndFailureLeaveOrgDirAsItWas) {
  const std::vector<Entry> entries = RandomEntries(12, 9);
  MakeOld(entries);
  PostOffice po;
  ASSERT_EQ(po.InitPPO(), 0);
  static PostOffice* running = nullptr;
  static int steps = 0;
  running = &po;
  steps = 0;
  gODRebuildStepHook = [] {
    if (++steps == 5) running->StopRebuild();  // among the entries
  };
  EXPECT_EQ(po.RebuildOrgDir(false, true, true, false, kODLayoutFixed), kRebuildStopped);
  gODRebuildStepHook = nullptr;
  EXPECT_FALSE(std::filesystem::exists(Native("TmpODir")));
  EXPECT_FALSE(std::filesystem::exists(Native("OldODir")));
  OpenOrgDir();
  for (const Entry& e : entries) EXPECT_EQ(FindsEntry(e), e.user);
  ODForgetForTests();

  // Too little data to balance: the rebuild ends quietly and the copied layout can follow.
  EXPECT_EQ(po.RebuildOrgDir(false, true, true, false, kODLayoutBalanced), kRebuildTooSmall);
  EXPECT_FALSE(std::filesystem::exists(Native("TmpODir")));
  EXPECT_EQ(po.RebuildOrgDir(false, true, true, false, kODLayoutCopy), 0);

  // Without OrgDir there is nothing to rebuild.
  std::filesystem::remove_all(Native("OrgDir"));
  std::filesystem::remove_all(Native("OldODir"));
  Rescan();
  EXPECT_EQ(po.RebuildOrgDir(false, true, true, false, kODLayoutFixed), fsErrNotFound);
}

TEST_F(ODRebuild, KilledAtEachStepTheNextStartFindsOneWholeDirectory) {
  std::vector<Entry> entries = RandomEntries(10, 10);
  entries[4].user = "abcdefghijklmnopq";  // cut by the rebuild: tells the new from the old
  MakeOld(entries);
  // An OldODir of an earlier rebuild, deleted by this one's swap.
  std::filesystem::copy(Native("OrgDir"), Native("OldODir"), std::filesystem::copy_options::recursive);
  const std::string seed = folder_.File("seed");
  std::filesystem::copy(Native(""), seed, std::filesystem::copy_options::recursive);
  int olds = 0, news = 0;
  gODRebuildSyncs = false;  // a killed process loses nothing the system has cached
  killsteps::KillAtEachWriteStepFromOneRun(
      Native(""),
      [&] {
        ODForgetForTests();
        std::filesystem::remove_all(Native(""));
        std::filesystem::copy(seed, Native(""), std::filesystem::copy_options::recursive);
        Rescan();
      },
      [&] {
        gODRebuildStepHook = killsteps::KillAtLimit;
        gODMakeStepHook = killsteps::KillAtLimit;
        PostOffice po;
        int32_t rc = po.InitPPO();
        if (rc == 0) rc = po.RebuildOrgDir(false, true, true, false, kODLayoutCopy);
        return rc;
      },
      [&](bool finished) {
        // The next start: a swap cut short is finished, then OrgDir opens.
        Rescan();
        PostOffice po;
        ASSERT_EQ(po.InitPPO(), 0);
        ASSERT_EQ(po.FinishOrgDirSwap(), 0);
        OpenOrgDir();
        const std::string marker = FindsEntry(entries[4]);
        EXPECT_TRUE(marker == "abcdefghijklmnopq" || marker == "abcdefghijklmno") << marker;
        const bool isNew = marker == "abcdefghijklmno";
        (isNew ? news : olds)++;
        if (finished) {
          EXPECT_TRUE(isNew);
        }
        for (const Entry& e : entries) {
          if (e.cid != 14) EXPECT_EQ(FindsEntry(e), e.user) << e.cid;
        }
        EXPECT_EQ(WalkCount(), 10);
        ODForgetForTests();
      },
      1000);
  EXPECT_GT(olds, 10);
  EXPECT_GE(news, 2);
}

// The post office's own files and folders, by the members no rebuild step uses.
TEST_F(ODRebuild, PostOfficeFilesAndFolders) {
  const tSysProfile saved = SysProfile;
  PostOffice po;
  ASSERT_EQ(po.InitPPO(), 0);
  EXPECT_FALSE(po.NeedsRebuild());
  tSysProfile read{};
  EXPECT_EQ(po.LoadSysProfile(&read), 4113);
  EXPECT_EQ(po.LoadSysProfile(), fsErrNotFound);

  NewSysProfile(&SysProfile);
  SysProfile.siteID = 77;
  SysProfile.mailboxExpiry = 1234;
  ASSERT_EQ(po.SaveSysProfile(), 0);
  EXPECT_EQ(std::filesystem::file_size(Native("ConfMap")), uintmax_t(kSysProfileSize));
  ASSERT_EQ(po.LoadSysProfile(&read), 0);
  EXPECT_EQ(read.siteID, 77);
  EXPECT_EQ(SPVC(&read), 1);
  // A short file is taken: the fields beyond it keep their values.
  std::filesystem::resize_file(Native("ConfMap"), 8);
  read.siteID = 5;
  read.mailboxExpiry = 0;
  ASSERT_EQ(po.LoadSysProfile(&read), 0);
  EXPECT_EQ(read.mailboxExpiry, 1234u);
  EXPECT_EQ(read.siteID, 5);

  SysProfile.siteID = 0;
  ASSERT_EQ(po.SaveEmptySysProfile(), 0);
  ASSERT_EQ(po.LoadSysProfile(), 0);
  EXPECT_EQ(SysProfile.nextClientID, 1);
  EXPECT_EQ(SysProfile.mailboxExpiry, 1209600u);
  EXPECT_EQ(SPVC(&SysProfile), 1);

  ASSERT_EQ(po.SaveVolumeTable(), 0);
  EXPECT_TRUE(std::filesystem::exists(Native("VTMap")));

  // A removed or rebuilt directory is no longer where the store audit resumes.
  SysProfile.auditResumeCID = 40;
  SysProfile.auditResumePos = 3;
  ResetTrashCollection();
  EXPECT_EQ(SysProfile.auditResumeCID, 0);
  EXPECT_EQ(SysProfile.auditResumePos, 0);

  const struct {
    int32_t (PostOffice::*set)(CFile*);
    const char* leaf;
  } paths[] = {{&PostOffice::SetQVPOPath, ""},
               {&PostOffice::SetPortPath, "\\QV Selvo Log"},
               {&PostOffice::SetQVPORelPath, ""},
               {&PostOffice::SetSNFPath, "\\Home Page Folder"}};
  for (const auto& row : paths) {
    SCOPED_TRACE(row.leaf);
    CDiskFile file;
    ASSERT_EQ((po.*row.set)(&file), 0);
    char path[256];
    ASSERT_EQ(file.GetPath(path, int16_t(sizeof path)), 0);
    EXPECT_EQ(std::string(path), T("PO") + row.leaf);
  }

  // The session files: the first "%05ld." name not taken (the full stop is the file system's).
  std::filesystem::create_directories(Native("QV Selvo Log"));
  std::ofstream(Native("QV Selvo Log/00000")) << "x";
  std::ofstream(Native("QV Selvo Log/00001")) << "x";
  CDiskFile session;
  ASSERT_EQ(po.GetLastSessFile(&session), 0);
  char leaf[64] = {0};
  ASSERT_EQ(session.GetFileName(leaf), 0);
  EXPECT_STREQ(leaf, "00002");
  EXPECT_FALSE(session.Exists());
  ASSERT_EQ(session.Create(), 0);
  EXPECT_TRUE(std::filesystem::exists(Native("QV Selvo Log/00002")));
  SysProfile = saved;
}

}  // namespace
