// Directory lookups at 1,000 and 100,000 entries beside SQLite answering the same lookups.
//
// Our directory is grown the way a post office grows: entries are added to the fixed layout, and
// the directory is rebuilt in a balanced layout at 1,000, 10,000 and 100,000 entries (pages never
// split, so a directory is only fast again after a rebuild). It is then opened with page files
// kept open and page images kept in memory. SQLite holds the same records in a table on the same
// disk, with an index on the user ID and a table of the names each entry is found by (one row per
// last-name word and one for the first name, as our name index has), indexed by name, with a
// cache large enough for the whole database.
//
// FindUser: an exact user ID, the whole record. FindName: a typed name (a word of some entry's
// last name), the first matching record and whether a second follows. Items per second are
// lookups per second of processor time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "base/format/zqconout.h"
#include "base/shell/zqshell.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odrebuild.h"
#include "postoffice/dir/odstore.h"
#include "ratio_reporter.h"

namespace {

// Build installs this as gPrintfHook, so text sent there is dropped instead of mixing with the
// benchmark's report.
int Quiet(const char*, va_list) { return 0; }

// ---- Folders by ID in a map, as the registry would hand them out ----
std::map<int32_t, std::string> gPaths;
// Numbering from 100 keeps new folders clear of ID 1, which Build gives to the post office folder.
int32_t gNextID = 100;

// An ID missing from the map gives 4105. The caller's buffer must hold 256 bytes, the bound given
// to snprintf.
int32_t MapPath(int16_t, int32_t id, char* path) {
  auto it = gPaths.find(id);
  if (it == gPaths.end()) return 4105;
  std::snprintf(path, 256, "%s", it->second.c_str());
  return 0;
}

// The folder is made on disk first, and only then gets an ID and a map entry, so a failed
// CreateDir uses up no ID. The parent must already be in the map, because operator[] would add an
// empty path for an unknown one.
int32_t MapMake(int16_t, int32_t parent, const char* name, int32_t* id) {
  const std::string path = gPaths[parent] + "\\" + name;
  CFile* folder = new CDiskFile;
  int32_t rc = folder->IByPath(path.c_str());
  if (rc == 0) rc = folder->CreateDir();
  CRoot::DisposeObject(folder);
  if (rc != 0) return rc;
  *id = gNextID++;
  gPaths[*id] = path;
  return 0;
}

int32_t MapPostOffice(int16_t* volume, int32_t* id) {
  *volume = 1;
  *id = 1;
  return 0;
}

// Searches the map backwards, from path to ID, and then asks the disk as well: an entry whose
// folder no longer exists counts as not found. The path comparison is exact, case included.
int32_t MapFind(int16_t, int32_t parent, const char* name, int32_t* id) {
  const std::string path = gPaths[parent] + "\\" + name;
  for (const auto& [key, value] : gPaths) {
    if (value == path) {
      CFile* folder = new CDiskFile;
      const bool there = folder->IByPath(path.c_str()) == 0 && folder->Exists() != 0;
      CRoot::DisposeObject(folder);
      if (!there) break;
      *id = key;
      return 0;
    }
  }
  return fsErrNotFound;
}

// Renames on disk first and leaves the map alone if that fails. The IDs stay with their folders:
// after renaming A to B, the ID that meant A\X means B\X.
int32_t MapRename(int16_t, int32_t parent, const char* name, const char* newName) {
  const std::string from = gPaths[parent] + "\\" + name, to = gPaths[parent] + "\\" + newName;
  CFile* folder = new CDiskFile;
  // Rename takes a string with its length in the first byte, so newName can have at most 255
  // characters.
  Str255 pname;
  pname[0] = uint8_t(std::strlen(newName));
  std::memcpy(pname + 1, newName, pname[0]);
  int32_t rc = folder->IByPath(from.c_str());
  if (rc == 0) rc = folder->Rename(pname);
  CRoot::DisposeObject(folder);
  if (rc != 0) return rc;
  // Entries that already hold the target path are retired before the renamed ones move there. In
  // the other order this loop would also wipe out the entries just moved.
  for (auto& [key, value] : gPaths) {
    if (value == to || value.rfind(to + "\\", 0) == 0) value = "(gone)";
  }
  for (auto& [key, value] : gPaths) {
    // rfind at position 0 is a test for a leading prefix. The added backslash keeps a sibling such
    // as OrgDir2 from being taken for something inside OrgDir.
    if (value == from || value.rfind(from + "\\", 0) == 0) value = to + value.substr(from.size());
  }
  return 0;
}

CFile* NewDisk() { return new CDiskFile; }

const tODFolders kFolders = {MapPath, MapMake};
const tODRebuildFolders kRebuildFolders = {MapPostOffice, MapFind, MapRename, NewDisk};
bool NotInSession() { return false; }

// ---- The records ----
struct Entry {
  int32_t cid;
  std::string last, first, user;
};

// The seed is fixed and the entries are drawn one after another, so every run gets the same
// people, and the first 1,000 of a large list are those of the small one.
std::vector<Entry> MakeEntries(int32_t n) {
  static const char* const kSyllables[] = {"an", "ber", "co", "da", "el", "fi", "go", "ha", "is",
                                           "jo", "ka", "li", "mo", "ne", "or", "pa", "qu", "ro",
                                           "si", "tu", "va", "we", "xi", "yo", "ze"};
  std::mt19937 random(29);
  auto word = [&](int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) w += kSyllables[random() % 25];
    w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  };
  std::vector<Entry> out;
  for (int32_t i = 0; i < n; ++i) {
    Entry e;
    e.cid = 1000 + i;
    e.last = word(2 + int(random() % 3));
    // About one entry in ten gets a last name of two words, such as "Ber Kali", which the name
    // lookups must find by its last word.
    if (random() % 10 == 0) e.last = word(1) + " " + e.last;
    e.first = word(2);
    // The number makes the ID unique whatever syllable follows: cid 1007 with "Ka" gives
    // "u1007Ka". The unique SQLite index and the single match expected by BM_FindUser both rely on
    // this.
    e.user = "u" + std::to_string(e.cid) + word(1);
    out.push_back(e);
  }
  return out;
}

// Writes a length byte and then the characters, with no terminator and no check against the size
// of the target. The longest name made here has 16 characters: a syllable of 3, a blank and 4
// syllables of 3.
void SetStr(StringPtr to, const std::string& text) {
  to[0] = uint8_t(text.size());
  std::memcpy(to + 1, text.data(), text.size());
}

// The fields not set here stay zero or empty, matching the constants that BuildSQLite inserts for
// the same entry.
tClientRec Record(const Entry& e) {
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  r.kind = 1;
  r.cid = e.cid;
  SetStr(r.lastName, e.last);
  SetStr(r.firstName, e.first);
  SetStr(r.userID, e.user);
  return r;
}

// "Ber Kali" gives "Kali", and a name without a blank comes back whole. Both name benchmarks use
// it, so both sides look up the same words.
std::string LastWord(const std::string& last) {
  const size_t blank = last.rfind(' ');
  return blank == std::string::npos ? last : last.substr(blank + 1);
}

// ---- One post office per size ----
class Directory {
 public:
  // Makes both directories for n entries, replacing those of another size. n must be one of the
  // stages in the loop below: with 5,000, only 1,000 entries would reach our directory while
  // SQLite and the picks used all of them.
  void Build(int32_t n) {
    // The library may call a benchmark function several times while it settles the iteration
    // count, and the four benchmarks share a size, so a directory already built is kept.
    if (n == size_) return;
    Clear();
    size_ = n;
    char pattern[] = "/tmp/qvs-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("QVSZEL_HOME", root_.c_str(), 1);
    // Drive T stands for the temporary folder, so the path T:\PO given to folder ID 1 is the PO
    // folder created below.
    std::ofstream(root_ + "/QVSZEL.INI") << "[Drives]\nT=" << root_ << "\n";
    ini_ = root_ + "/QVSZEL.INI";
    // The pointer refers to the characters of ini_, which is a member so that they outlive this
    // call.
    gpInifile = ini_.c_str();
    gPrintfHook = &Quiet;
    ZQFileResetForTests();
    std::filesystem::create_directory(root_ + "/PO");
    gPaths.clear();
    gNextID = 100;
    gPaths[1] = "T:\\PO";
    ODSetFolders(&kFolders);
    ODSetRebuildFolders(&kRebuildFolders);
    ODSetInSession(NotInSession);
    if (InitLangProcs() != 0) std::abort();
    entries_ = MakeEntries(n);

    int32_t id = 0;
    if (MakeOrgDir(1, 1, "OrgDir", 1252, kODLayoutFixed, 0, 0, &id) != 0) std::abort();
    delete DefaultOD;
    DefaultOD = nullptr;
    int32_t added = 0;
    // For 100,000 entries the three rounds add 1,000, 9,000 and 90,000, each followed by a
    // rebuild; for 1,000 only the first round runs.
    for (int32_t stage : {1000, 10000, 100000}) {
      if (stage > n) break;
      if (OpenOD(1, id, 0, kODCachePages) != 0) std::abort();
      for (; added < stage; ++added) {
        if (AddDirectoryEntry(Record(entries_[size_t(added)])) != 0) std::abort();
      }
      if (CloseOD() != 0) std::abort();
      PostOffice po;
      if (po.InitPPO() != 0) std::abort();
      if (po.RebuildOrgDir(false, true, false, false, kODLayoutBalanced) != 0) std::abort();
      // The rebuild may leave another folder under this name, so the ID is looked up again before
      // the next OpenOD.
      if (MapFind(1, 1, "OrgDir", &id) != 0) std::abort();
    }
    if (OpenOD(1, id, 0, kODCacheFiles | kODCachePages) != 0) std::abort();
    BuildSQLite();

    // The lookups are drawn with their own fixed seed and may repeat an entry. All four benchmarks
    // go through the same 4,096 picks.
    std::mt19937 random(31);
    picks_.clear();
    for (int i = 0; i < 4096; ++i) picks_.push_back(entries_[random() % uint32_t(n)]);
  }

  // Does nothing harmful when nothing has been built. The database and the directory are closed
  // before their files are removed, and the zero size makes the next Build start afresh.
  void Clear() {
    if (db_ != nullptr) {
      // Statements go before the connection, since sqlite3_close refuses to close while any is
      // still unfinalized.
      sqlite3_finalize(byUser_);
      sqlite3_finalize(byName_);
      sqlite3_close(db_);
      db_ = nullptr;
    }
    if (DefaultOD != nullptr) {
      CloseOD();
      delete DefaultOD;
      DefaultOD = nullptr;
    }
    if (!root_.empty()) std::filesystem::remove_all(root_);
    root_.clear();
    size_ = 0;
  }

  const std::vector<Entry>& picks() const { return picks_; }
  sqlite3_stmt* byUser() const { return byUser_; }
  sqlite3_stmt* byName() const { return byName_; }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void BuildSQLite() {
    if (sqlite3_open((root_ + "/directory.db").c_str(), &db_) != SQLITE_OK) std::abort();
    // A negative cache size counts in KiB, so this is 256 MiB.
    Exec("PRAGMA cache_size=-262144");
    // NOCASE on the user column also governs its index and the query's comparison, so user IDs
    // match without regard to the case of ASCII letters.
    Exec("CREATE TABLE entries(cid INTEGER PRIMARY KEY, kind INTEGER, last TEXT, first TEXT,"
         " initials TEXT, user TEXT COLLATE NOCASE, volume INTEGER, folder INTEGER, pg BLOB,"
         " extension BLOB)");
    Exec("CREATE TABLE names(word TEXT COLLATE NOCASE, cid INTEGER)");
    // One transaction covers all the inserts; without it each would be committed to disk by
    // itself.
    Exec("BEGIN");
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* name = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO entries VALUES(?,1,?,?,'',?,0,0,x'',x'')", -1, &entry, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO names VALUES(?,?)", -1, &name, nullptr);
    for (const Entry& e : entries_) {
      sqlite3_bind_int(entry, 1, e.cid);
      sqlite3_bind_text(entry, 2, e.last.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 3, e.first.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 4, e.user.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(entry) != SQLITE_DONE) std::abort();
      sqlite3_reset(entry);
      std::string words = e.last + " " + e.first;
      std::string word;
      // The added blank ends the final word, which would otherwise never be inserted. "Ber Kali"
      // with first name "Moda" gives three rows: Ber, Kali and Moda.
      for (char c : words + " ") {
        if (c != ' ') {
          word += c;
        } else if (!word.empty()) {
          // SQLITE_TRANSIENT makes SQLite take its own copy, since word is cleared and refilled
          // while the binding remains.
          sqlite3_bind_text(name, 1, word.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(name, 2, e.cid);
          if (sqlite3_step(name) != SQLITE_DONE) std::abort();
          sqlite3_reset(name);
          word.clear();
        }
      }
    }
    sqlite3_finalize(entry);
    sqlite3_finalize(name);
    Exec("COMMIT");
    // The indexes are created once the rows are in, which costs less than updating them at each
    // insert, and ANALYZE then gives the planner its statistics before the queries are prepared.
    Exec("CREATE UNIQUE INDEX entries_user ON entries(user)");
    Exec("CREATE INDEX names_word ON names(word)");
    Exec("ANALYZE");
    // A typed name matches words it begins: the range [word, word + U+FFFF) in the index.
    sqlite3_prepare_v2(db_, "SELECT * FROM entries WHERE user = ?", -1, &byUser_, nullptr);
    // char(1114111) is the highest code point, U+10FFFF, so "Ka" finds Ka, Kaber and Kali but not
    // Ke. Two rows are enough to tell whether a second match follows.
    sqlite3_prepare_v2(db_,
                       "SELECT e.* FROM names n JOIN entries e ON e.cid = n.cid"
                       " WHERE n.word >= ?1 AND n.word < ?1 || char(1114111) LIMIT 2",
                       -1, &byName_, nullptr);
    // A failed prepare leaves its statement null, so this one test covers both.
    if (byUser_ == nullptr || byName_ == nullptr) std::abort();
  }

  int32_t size_ = 0;
  std::string root_, ini_;
  std::vector<Entry> entries_;
  std::vector<Entry> picks_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* byUser_ = nullptr;
  sqlite3_stmt* byName_ = nullptr;
};

// Shared by all the benchmarks and without a destructor of its own, so main calls Clear to remove
// the temporary folder.
Directory gDirectory;

// The building and the conversion to length-prefixed IDs happen before the loop, so only FindUser
// and the step to the next pick are timed.
void BM_FindUser(benchmark::State& state) {
  gDirectory.Build(int32_t(state.range(0)));
  std::vector<std::vector<uint8_t>> ids;
  for (const Entry& e : gDirectory.picks()) {
    std::vector<uint8_t> p(1 + e.user.size());
    p[0] = uint8_t(e.user.size());
    std::memcpy(p.data() + 1, e.user.data(), e.user.size());
    ids.push_back(p);
  }
  size_t i = 0;
  for (auto _ : state) {
    tClientRec r;
    int32_t match = 0;
    if (FindUser(ids[i].data(), &match, &r, 0) != 0 || match != kMatchSingle) {
      state.SkipWithError("FindUser");
      break;
    }
    benchmark::DoNotOptimize(r.cid);
    i = (i + 1) % ids.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Any match but none is accepted, because several entries can share a last-name word.
void BM_FindName(benchmark::State& state) {
  gDirectory.Build(int32_t(state.range(0)));
  std::vector<std::vector<uint8_t>> names;
  for (const Entry& e : gDirectory.picks()) {
    const std::string w = LastWord(e.last);
    std::vector<uint8_t> p(1 + w.size());
    p[0] = uint8_t(w.size());
    std::memcpy(p.data() + 1, w.data(), w.size());
    names.push_back(p);
  }
  size_t i = 0;
  for (auto _ : state) {
    tODRCB cursor;
    InitODRCB(&cursor);
    tClientRec r;
    int32_t match = 0;
    if (FindName(names[i].data(), &match, &r, &cursor, kODStandard) != 0 || match == kMatchNone) {
      state.SkipWithError("FindName");
      break;
    }
    // Each lookup starts with a fresh cursor, so this one is ended here, and that cost is part of
    // the timing.
    ODAbort(&cursor);
    benchmark::DoNotOptimize(r.cid);
    i = (i + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SQLiteFindUser(benchmark::State& state) {
  gDirectory.Build(int32_t(state.range(0)));
  sqlite3_stmt* s = gDirectory.byUser();
  size_t i = 0;
  for (auto _ : state) {
    const Entry& e = gDirectory.picks()[i];
    // SQLITE_STATIC spares the copy: the text belongs to the picks, which do not change while the
    // loop runs.
    sqlite3_bind_text(s, 1, e.user.c_str(), int(e.user.size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_ROW) {
      state.SkipWithError("SQLite user");
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
    // Reading the columns makes SQLite fetch the last and first names, as our side fills a whole
    // record.
    benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
    benchmark::DoNotOptimize(sqlite3_column_text(s, 3));
    // A statement that has been stepped must be reset before it can be bound again.
    sqlite3_reset(s);
    i = (i + 1) % gDirectory.picks().size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SQLiteFindName(benchmark::State& state) {
  gDirectory.Build(int32_t(state.range(0)));
  sqlite3_stmt* s = gDirectory.byName();
  std::vector<std::string> words;
  for (const Entry& e : gDirectory.picks()) words.push_back(LastWord(e.last));
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, words[i].c_str(), int(words[i].size()), SQLITE_STATIC);
    int rows = 0;
    // Steps at most two rows, the query's limit, to do the same work as a first match and the
    // check for a second.
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
      ++rows;
    }
    sqlite3_reset(s);
    if (rows == 0) {
      state.SkipWithError("SQLite name");
      break;
    }
    i = (i + 1) % words.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Every size's runs together: building a directory of 100,000 entries takes minutes.
BENCHMARK(BM_FindUser)->Arg(1000);
BENCHMARK(BM_SQLiteFindUser)->Arg(1000);
BENCHMARK(BM_FindName)->Arg(1000);
BENCHMARK(BM_SQLiteFindName)->Arg(1000);
// The first run at this size makes Build discard the small directory; the three after it reuse the
// large one.
BENCHMARK(BM_FindUser)->Arg(100000);
BENCHMARK(BM_SQLiteFindUser)->Arg(100000);
BENCHMARK(BM_FindName)->Arg(100000);
BENCHMARK(BM_SQLiteFindName)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The sizes must repeat the Arg values above, as the library appends them to the benchmark's
  // name, giving "BM_FindUser/1000".
  for (const char* size : {"1000", "100000"}) {
    reporter.PrintRatio(std::string("FindUser/") + size, std::string("BM_FindUser/") + size,
                        std::string("BM_SQLiteFindUser/") + size);
    reporter.PrintRatio(std::string("FindName/") + size, std::string("BM_FindName/") + size,
                        std::string("BM_SQLiteFindName/") + size);
  }
  benchmark::Shutdown();
  gDirectory.Clear();
  return 0;
}
