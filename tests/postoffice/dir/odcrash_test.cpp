// Crash tests of the directory's writes: the creation of a directory, the flush of a changed
// page and the adding, removing and changing of an entry run in a child process killed at each
// of their steps; the next start finds the old state or the new one, never a mixture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/mem/zqbyteorder.h"
#include "zqfile/killsteps.h"
#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"

namespace {

using odstoretest::ODStoreTest;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Packed(int32_t cid, const char* user) {
  return odstoretest::PackedUser(cid, user, false);
}

class ODCrash : public ODStoreTest {
 protected:
  // The folder IDs the fake map hands out in a creation: OrgDir 100, then per index its folder
  // and three page folders.
  void KnowCreatedFolders() {
    odstoretest::gPaths[100] = T("PO\\OrgDir");
    const char* names[3] = {"NameIdx", "UserIdx", "CIDIdx"};
    for (int i = 0; i < 3; ++i) {
      const std::string index = T("PO\\OrgDir\\") + names[i];
      odstoretest::gPaths[101 + 4 * i] = index;
      for (int j = 0; j < 3; ++j) odstoretest::gPaths[102 + 4 * i + j] = index + "\\PD" + std::to_string(j);
    }
  }
};

TEST_F(ODCrash, CreationCutShortNeverOpens) {
  killsteps::KillAtEachWriteStep(
      [&] {
        ODForgetForTests();
        std::filesystem::remove_all(Native("OrgDir"));
        odstoretest::gNextID = 100;
      },
      [&] {
        gODMakeStepHook = killsteps::KillAtLimit;
        int32_t id = 0;
        return MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id);
      },
      [&](bool finished) {
        KnowCreatedFolders();
        const int32_t rc = OpenOD(1, 100, 0, 0);
        if (finished) {
          ASSERT_EQ(rc, 0);
        }
        if (rc == 0) {
          ASSERT_NE(DefaultOD->nameIndex, nullptr);
          EXPECT_EQ(DefaultOD->nameIndex->pages.size(), 9u);
          EXPECT_EQ(DefaultOD->userIndex->pages.size(), 9u);
          EXPECT_EQ(DefaultOD->cidIndex->pages.size(), 9u);
          EXPECT_TRUE(finished);
        }
        ODForgetForTests();
      },
      400);
}

TEST_F(ODCrash, PageFlushLeavesTheOldOrTheNewPage) {
  const std::vector<uint8_t> a = Packed(3, "alpha"), b = Packed(12, "b");
  const std::string oldPage = std::string(a.begin(), a.end()) + std::string(a.begin(), a.end());
  const std::string newPage(b.begin(), b.end());
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id), 0);
  ODForgetForTests();
  const std::string path = Native("OrgDir/CIDIdx/PD1/0");
  killsteps::KillAtEachWriteStep(
      [&] {
        ODForgetForTests();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << oldPage;
      },
      [&] {
        int32_t rc = OpenOD(1, id, 0, kODCacheFiles | kODCacheWrites);
        tODRCB cursor;
        InitODRCB(&cursor);
        if (rc == 0) rc = NextPage(&cursor, DefaultOD->cidIndex, 3, 3);
        if (rc == 0) rc = ODSetPageEOF(cursor.page, 0);
        if (rc == 0) rc = ODWritePage(cursor.page, 0, int32_t(b.size()), b.data());
        if (rc == 0) rc = ODFlushPages(DefaultOD, false, false);
        return rc;
      },
      [&](bool finished) {
        const std::string now = Bytes(path);
        EXPECT_TRUE(now == oldPage || now == newPage) << now.size();
        if (finished) {
          EXPECT_EQ(now, newPage);
        }
        // No temporary file is left beside the page that the next start would take for a page.
        EXPECT_EQ(odtest::Python("orgdir_reader.py", "'" + Native("OrgDir") + "'").find("error"),
                  std::string::npos);
      });
}

// ---- Entries changed in a child killed at each step ----

struct Person {
  int32_t cid;
  std::string last, first, user, aliases;
};

using odtest::SetStr;

tClientRec RecordOf(const Person& p) { return odtest::Person(p.cid, p.last, p.first, p.user, p.aliases); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + separator) {
    if (c != separator) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// Every index entry of the CID that the lookups by the people's keys meet: "<key kind>.<word
// number>" -> "last/first/user/aliases" of the record filed there.
std::map<std::string, std::string> EntriesOf(int32_t cid, const std::vector<Person>& people) {
  std::map<std::string, std::string> found;
  auto note = [&](const tClientRec& r) {
    if (r.cid != cid) return;
    const std::string key = std::to_string((r.flags & kCRKeyKindMask) >> 4) + "." +
                            std::to_string((r.flags & kCRWordMask) >> 12);
    found[key] = odtest::S(r.lastName) + "/" + odtest::S(r.firstName) + "/" + odtest::S(r.userID) +
                 "/" + odtest::S(CRAliases(r));
  };
  tClientRec r;
  int32_t match = 0;
  EXPECT_EQ(FindCID(cid, &match, &r, 0), 0);
  if (match != kMatchNone) note(r);
  for (const Person& p : people) {
    const auto user = odtest::P(p.user);
    EXPECT_EQ(FindUser(user.data(), &match, &r, 0), 0);
    if (match != kMatchNone) note(r);
    std::vector<std::string> words = Split(p.last, ' ');
    if (!p.first.empty()) words.push_back(p.first);
    for (const std::string& word : words) {
      tODRCB cursor;
      InitODRCB(&cursor);
      const auto text = odtest::P(word);
      int32_t rc = FindName(text.data(), &match, &r, &cursor, kODStandard);
      while (rc == 0 && match != kMatchNone) {
        note(r);
        if (match == kMatchSingle) break;
        rc = GetNextCR(&cursor, &match, &r);
      }
      EXPECT_EQ(rc, 0) << word;
      ODAbort(&cursor);
    }
    for (const std::string& alias : Split(p.aliases, ',')) {
      tODRCB cursor;
      InitODRCB(&cursor);
      SetStr(cursor.templ.lastName, alias);
      SetStr(cursor.fullName, alias);
      SetODFilters(&cursor, kODOnlyAliases);
      int32_t rc = ODFind(kKeyAlias, &cursor, &match, &r, false, false, kFindCount);
      while (rc == 0 && match != kMatchNone) {
        note(r);
        if (match == kMatchSingle) break;
        rc = ODFindNext(&cursor, &match, &r, false);
      }
      EXPECT_EQ(rc, 0) << alias;
      ODAbort(&cursor);
    }
  }
  return found;
}

// What a person's entries are when all of them are in the directory.
std::map<std::string, std::string> Whole(const Person& p) {
  const std::string content = p.last + "/" + p.first + "/" + p.user + "/" + p.aliases;
  std::map<std::string, std::string> out;
  out["3.0"] = content;
  out["2.0"] = content;
  const auto words = Split(p.last, ' ');
  for (size_t i = 0; i < words.size(); ++i) out["0." + std::to_string(words.size() > 1 ? i + 1 : 0)] = content;
  if (!p.first.empty()) out["1.0"] = content;
  const auto aliases = Split(p.aliases, ',');
  for (size_t i = 0; i < aliases.size(); ++i) {
    out["4." + std::to_string(aliases.size() > 1 ? i + 1 : 0)] = content;
  }
  return out;
}

// The directory forgotten and its folder put back as it was saved.
void PutBack(const std::string& saved, const std::string& orgDir) {
  ODForgetForTests();
  std::filesystem::remove_all(orgDir);
  std::filesystem::copy(saved, orgDir, std::filesystem::copy_options::recursive);
}

enum class Change { kAdd, kDelete, kUpdate, kDeleteByCID };

class ODChangeCrash : public ODStoreTest,
                      public ::testing::WithParamInterface<std::tuple<Change, uint32_t>> {};

TEST_P(ODChangeCrash, TheEntryIsFoundByAllOfItsKeysOrByNone) {
  const auto [change, mode] = GetParam();
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id), 0);
  ODForgetForTests();
  ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
  std::vector<Person> others;
  for (int i = 0; i < 12; ++i) {
    others.push_back({10 + i, i % 3 ? "Berg" : "Van Smith", i % 2 ? "Anne" : "", "user" + std::to_string(i),
                      i % 4 ? "" : "a" + std::to_string(i)});
    ASSERT_EQ(AddDirectoryEntry(RecordOf(others.back())), 0);
  }
  const Person before{50, "Van der Berg", "Jo", "jvdb", "jb,jbond"};
  const Person after{50, "Olsen Berg", "Al", "aolsen", "ace"};
  if (change != Change::kAdd) {
    ASSERT_EQ(AddDirectoryEntry(RecordOf(before)), 0);
  }
  ASSERT_EQ(CloseOD(), 0);
  ODForgetForTests();
  const std::string base = folder_.File("base");
  std::filesystem::copy(Native("OrgDir"), base, std::filesystem::copy_options::recursive);

  std::map<std::string, std::string> none;
  const auto oldState = change == Change::kAdd ? none : Whole(before);
  const auto newState = change == Change::kAdd                                      ? Whole(before)
                        : change == Change::kDelete || change == Change::kDeleteByCID ? none
                                                                                      : Whole(after);
  int steps = 0;
  killsteps::KillAtEachWriteStep(
      [&] { PutBack(base, Native("OrgDir")); },
      [&] {
        gODWriteStepHook = killsteps::KillAtLimit;
        odstoretest::gSession = true;  // every change is flushed at once
        int32_t rc = OpenOD(1, id, 0, mode);
        if (rc != 0) return rc;
        switch (change) {
          case Change::kAdd: rc = AddDirectoryEntry(RecordOf(before)); break;
          case Change::kDelete: rc = DelDirectoryEntry(RecordOf(before)); break;
          case Change::kUpdate: rc = UpdateDirectoryEntry(RecordOf(before), RecordOf(after), true); break;
          case Change::kDeleteByCID: rc = DeleteCR(before.cid, nullptr); break;
        }
        const int32_t closed = CloseOD();
        return rc != 0 ? rc : closed;
      },
      [&](bool finished) {
        ++steps;
        ODForgetForTests();
        ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
        EXPECT_FALSE(std::filesystem::exists(Native("OrgDir/ODJournal")));
        const auto found = EntriesOf(50, {before, after});
        if (finished) {
          EXPECT_EQ(found, newState);
        } else {
          EXPECT_TRUE(found == oldState || found == newState);
        }
        // The other entries are untouched.
        for (const Person& p : others) {
          tClientRec r;
          int32_t match = 0;
          const auto user = odtest::P(p.user);
          ASSERT_EQ(FindUser(user.data(), &match, &r, 0), 0);
          EXPECT_EQ(match, kMatchSingle) << p.user;
        }
        ASSERT_EQ(CloseOD(), 0);
        ODForgetForTests();
      },
      400);
  // The change took several steps, each of which was cut.
  EXPECT_GT(steps, 10);
}

std::string ChangeName(const ::testing::TestParamInfo<std::tuple<Change, uint32_t>>& info) {
  static const char* const kChanges[] = {"Add", "Delete", "Update", "DeleteCR"};
  return std::string(kChanges[int(std::get<0>(info.param))]) + "Mode" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    ChangesAndCacheModes, ODChangeCrash,
    ::testing::Combine(::testing::Values(Change::kAdd, Change::kDelete, Change::kUpdate, Change::kDeleteByCID),
                       ::testing::Values(kODCacheFiles | kODCachePages, 0u,
                                         kODCacheFiles | kODCachePages | kODCacheWrites)),
    ChangeName);

// ---- A flush by another task while a change is under way ----

// The change's task pauses before its third page change (the CID and user-ID pages are changed,
// the name pages not yet) until the flushing task has written every dirty page.
struct FlushRun {
  bool paused = false;
  bool flushed = false;
  int munges = 0;
  int32_t change = -1;
  int32_t flush = -1;
};
FlushRun gFlushRun;
Change gFlushChange = Change::kAdd;
const Person kBefore{50, "Van der Berg", "Jo", "jvdb", "jb,jbond"};
const Person kAfter{50, "Olsen Berg", "Al", "aolsen", "ace"};

int32_t PauseForTheFlush() {
  if (++gFlushRun.munges != 3) return 0;
  gFlushRun.paused = true;
  while (!gFlushRun.flushed) ZQTaskYield(1, 0);
  return 0;
}

int ChangeTask(uint32_t) {
  switch (gFlushChange) {
    case Change::kAdd: gFlushRun.change = AddDirectoryEntry(RecordOf(kBefore)); break;
    case Change::kDelete: gFlushRun.change = DelDirectoryEntry(RecordOf(kBefore)); break;
    case Change::kUpdate:
      gFlushRun.change = UpdateDirectoryEntry(RecordOf(kBefore), RecordOf(kAfter), true);
      break;
    case Change::kDeleteByCID: gFlushRun.change = DeleteCR(kBefore.cid, nullptr); break;
  }
  return 0;
}

int FlushTask(uint32_t) {
  while (!gFlushRun.paused) ZQTaskYield(1, 0);
  gFlushRun.flush = ODFlushPages(nullptr, false, false);
  gFlushRun.flushed = true;
  return 0;
}

class ODFlushInChange : public ODStoreTest, public ::testing::WithParamInterface<Change> {
 protected:
  void SetUp() override {
    ODStoreTest::SetUp();
    tasktest::FreshKernelOnTestClock();
    ODSetClock(nullptr);  // the locks name the kernel's tasks
  }
  void TearDown() override {
    gODMungeHook = nullptr;
    ZQTaskResetForTests();
    ODStoreTest::TearDown();
  }
};

// With cache writes a change lives in the page images; a flush by another task between its
// yields writes part of it. The process then ends without another flush (as a kill right after
// the change would): the entry is still findable by all of its keys or by none.
TEST_P(ODFlushInChange, TheEntryIsFoundByAllOfItsKeysOrByNone) {
  const Change change = GetParam();
  gFlushChange = change;
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id), 0);
  ODForgetForTests();
  ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
  const Person other{10, "Berg", "Anne", "user0", "a0"};
  ASSERT_EQ(AddDirectoryEntry(RecordOf(other)), 0);
  if (change != Change::kAdd) {
    ASSERT_EQ(AddDirectoryEntry(RecordOf(kBefore)), 0);
  }
  ASSERT_EQ(CloseOD(), 0);
  ODForgetForTests();
  const std::string base = folder_.File("base");
  std::filesystem::copy(Native("OrgDir"), base, std::filesystem::copy_options::recursive);
  std::map<std::string, std::string> none;
  const auto oldState = change == Change::kAdd ? none : Whole(kBefore);
  const auto newState = change == Change::kAdd                                      ? Whole(kBefore)
                        : change == Change::kDelete || change == Change::kDeleteByCID ? none
                                                                                      : Whole(kAfter);
  int steps = 0;
  killsteps::KillAtEachWriteStepFromOneRun(
      Native("OrgDir"),
      [&] { PutBack(base, Native("OrgDir")); },
      [&] {
        gODWriteStepHook = killsteps::KillAtLimit;
        odstoretest::gSession = false;  // only the other task flushes
        int32_t rc = OpenOD(1, id, 0, kODCacheFiles | kODCacheWrites);
        if (rc != 0) return rc;
        gFlushRun = FlushRun{};
        gODMungeHook = &PauseForTheFlush;
        rc = ZQTaskMain(4u << 20, nullptr, 0,
                        [](void*) {
                          tasktest::Spawn(&ChangeTask, nullptr, "Change", 256 * 1024);
                          tasktest::Spawn(&FlushTask, nullptr, "Flush", 256 * 1024);
                          tasktest::RunTasks();
                          return 0;
                        },
                        nullptr);
        if (rc == 0 && (tasktest::gStuck || !gFlushRun.flushed)) rc = 1;
        if (rc == 0) rc = gFlushRun.change != 0 ? gFlushRun.change : gFlushRun.flush;
        // The process ends here: what was not written is lost.
        return rc;
      },
      [&](bool finished) {
        ++steps;
        ODForgetForTests();
        ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
        EXPECT_FALSE(std::filesystem::exists(Native("OrgDir/ODJournal")));
        const auto found = EntriesOf(50, {kBefore, kAfter});
        if (finished) {
          EXPECT_EQ(found, newState);
        } else {
          EXPECT_TRUE(found == oldState || found == newState);
        }
        tClientRec r;
        int32_t match = 0;
        const auto user = odtest::P(other.user);
        ASSERT_EQ(FindUser(user.data(), &match, &r, 0), 0);
        EXPECT_EQ(match, kMatchSingle);
        ASSERT_EQ(CloseOD(), 0);
        ODForgetForTests();
      },
      400);
  EXPECT_GT(steps, 4);
}

std::string FlushChangeName(const ::testing::TestParamInfo<Change>& info) {
  static const char* const kChanges[] = {"Add", "Delete", "Update", "DeleteCR"};
  return kChanges[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Changes, ODFlushInChange,
                         ::testing::Values(Change::kAdd, Change::kDelete, Change::kUpdate,
                                           Change::kDeleteByCID),
                         FlushChangeName);

// A start that is itself killed while it undoes a change: the start after it still finds the
// old directory.
TEST_F(ODCrash, UndoingIsItselfSafeToCut) {
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id), 0);
  ODForgetForTests();
  const Person p{50, "Van der Berg", "Jo", "jvdb", "jb,jbond"};
  // A child that dies after its add but before the journal is deleted (the change is held
  // open around it) leaves every page changed and the whole journal.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int32_t rc = OpenOD(1, id, 0, kODCacheFiles | kODCachePages);
    ODBeginChange();
    if (rc == 0) rc = AddDirectoryEntry(RecordOf(p));
    if (rc == 0) raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(Native("OrgDir/ODJournal")));
  const std::string journal = odtest::Python("orgdir_reader.py", "'" + Native("OrgDir") + "'");
  EXPECT_NE(journal.find("journal "), std::string::npos);
  EXPECT_EQ(journal.find(" cut"), std::string::npos);
  const std::string crashed = folder_.File("crashed");
  std::filesystem::copy(Native("OrgDir"), crashed, std::filesystem::copy_options::recursive);
  killsteps::KillAtEachWriteStep(
      [&] { PutBack(crashed, Native("OrgDir")); },
      [&] {
        gODWriteStepHook = killsteps::KillAtLimit;
        return OpenOD(1, id, 0, kODCacheFiles | kODCachePages);
      },
      [&](bool finished) {
        EXPECT_EQ(std::filesystem::exists(Native("OrgDir/ODJournal")), !finished);
        ODForgetForTests();
        ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
        EXPECT_FALSE(std::filesystem::exists(Native("OrgDir/ODJournal")));
        EXPECT_TRUE(EntriesOf(50, {p}).empty());
        ODForgetForTests();
      },
      400);

  const std::string journalPath = Native("OrgDir/ODJournal");
  // A record cut short at the journal's end is one whose change was never made: it is passed
  // over and the whole ones are undone.
  PutBack(crashed, Native("OrgDir"));
  std::ofstream(journalPath, std::ios::binary | std::ios::app) << std::string("\x40\0\0\0\x02\x01", 6);
  ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
  EXPECT_TRUE(EntriesOf(50, {p}).empty());
  EXPECT_FALSE(std::filesystem::exists(journalPath));
  // A file that is no journal: the open fails and keeps it (the start-up then rebuilds).
  PutBack(crashed, Native("OrgDir"));
  {
    std::fstream damaged(journalPath, std::ios::binary | std::ios::in | std::ios::out);
    damaged << "NOTAJRNL";
  }
  EXPECT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 1050);
  EXPECT_TRUE(Printed("OD: Undo journal damaged"));
  EXPECT_TRUE(std::filesystem::exists(journalPath));
  ODForgetForTests();
}

}  // namespace

namespace {

// A flush that writes some pages and fails on another leaves a mixture on the disk until a
// later flush writes the rest: the journal is kept until then, so a crash in between is undone.
TEST_F(ODCrash, AFlushThatFailsPartWayKeepsItsJournal) {
  int32_t id = 0;
  ASSERT_EQ(MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id), 0);
  const Person p{50, "Smith", "Jo", "jsmith", "js"};
  for (bool crash : {true, false}) {
    SCOPED_TRACE(crash);
    ODForgetForTests();
    ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCacheWrites), 0);
    ASSERT_EQ(AddDirectoryEntry(RecordOf(p)), 0);
    // The name page cannot be replaced: a folder stands where its temporary file goes.
    const tPageIndexMemRec* name = nullptr;
    for (const tPageIndexMemRec& page : DefaultOD->nameIndex->pages) {
      if (page.dirty) name = &page;
    }
    ASSERT_NE(name, nullptr);
    const std::string folder = odstoretest::gPaths[name->folderID];
    const std::string blocker = Native("OrgDir/NameIdx/" + folder.substr(folder.rfind('\\') + 1) + "/" +
                                       std::to_string(name->pageNumber) + ".$RZ");
    std::filesystem::create_directories(blocker + "/inside");
    EXPECT_NE(ODFlushPages(nullptr, false, false), 0);
    EXPECT_TRUE(std::filesystem::exists(Native("OrgDir/ODJournal")));
    std::filesystem::remove_all(blocker);
    if (crash) {
      ODForgetForTests();  // the process ends without another flush
      ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
      EXPECT_TRUE(EntriesOf(50, {p}).empty());
    } else {
      ASSERT_EQ(ODFlushPages(nullptr, false, false), 0);
      EXPECT_FALSE(std::filesystem::exists(Native("OrgDir/ODJournal")));
      ODForgetForTests();
      ASSERT_EQ(OpenOD(1, id, 0, kODCacheFiles | kODCachePages), 0);
      EXPECT_EQ(EntriesOf(50, {p}), Whole(p));
    }
    EXPECT_FALSE(std::filesystem::exists(Native("OrgDir/ODJournal")));
  }
}

}  // namespace
