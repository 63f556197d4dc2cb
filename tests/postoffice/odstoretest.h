// Harness of the directory store's tests: the file layer's harness (drive T: is a scratch
// folder), folders numbered by a fake folder map under T:\PO (folder 1), a clock, task switch
// and task identity the test drives, and the store forgotten after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/filetest.h"
#include "odtest.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odlang.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"

namespace odstoretest {

inline std::map<int32_t, std::string> gPaths;  // folder ID -> program path
inline int32_t gNextID = 100;
inline int32_t gFailMakeAt = -1;  // the makeFolder call (0-based) that fails, or -1
inline int32_t gMakeCalls = 0;

inline int32_t FakePath(int16_t /*volume*/, int32_t id, char* path) {
  auto it = gPaths.find(id);
  if (it == gPaths.end()) return 4105;
  std::snprintf(path, 256, "%s", it->second.c_str());
  return 0;
}

inline int32_t FakeMake(int16_t /*volume*/, int32_t parent, const char* name, int32_t* id) {
  if (gMakeCalls++ == gFailMakeAt) return 4112;
  auto it = gPaths.find(parent);
  if (it == gPaths.end()) return 4105;
  const std::string path = it->second + "\\" + name;
  CFile* folder = new CDiskFile;
  int32_t rc = folder->IByPath(path.c_str());
  if (rc == 0) rc = folder->CreateDir();
  CRoot::DisposeObject(folder);
  if (rc != 0) return rc;
  *id = gNextID++;
  gPaths[*id] = path;
  return 0;
}

inline const tODFolders kFakeFolders = {FakePath, FakeMake};

inline uint32_t gTicks = 0;
inline uint32_t gLockClock = 0;
inline uint32_t gSeconds = 0;
inline uint32_t gTask = 1;
inline int gYields = 0;
// Called at every yield (after the clocks move on); may release a lock.
inline void (*gOnYield)() = nullptr;

inline uint32_t Ticks() { return gTicks; }
inline uint32_t LockClock() { return gLockClock; }
inline uint32_t Seconds() { return gSeconds; }
inline void Yield() {
  ++gYields;
  ++gTicks;
  if (gTicks % 60 == 0) ++gSeconds;
  if (gOnYield != nullptr) gOnYield();
}
inline uint32_t Task() { return gTask; }
inline const char* TaskName(uint32_t task) {
  return task == 1 ? "<mainline>" : task == 2 ? "Session2" : "Other";
}
inline const tODClock kFakeClock = {Ticks, LockClock, Seconds, Yield, Task, TaskName};

// Makes a new empty directory "OrgDir" (fixed layout, the character set) in the post office
// folder and opens it afresh with the mode; *orgDir (when not null) gets its folder ID. 0 or
// the first error.
inline int32_t MakeAndOpenOrgDir(uint32_t mode, uint16_t charset = 1252, int32_t* orgDir = nullptr) {
  int32_t id = 0;
  const int32_t error = MakeOrgDir(1, 1, "OrgDir", charset, kODLayoutFixed, 0, 0, &id);
  if (error != 0) return error;
  if (orgDir != nullptr) *orgDir = id;
  ODForgetForTests();
  return OpenOD(1, id, 0, mode);
}

// The packed record of a user (kind 1) with the CID and the user ID, keyed by the CID; with
// lastName, the user ID is its last name too.
inline std::vector<uint8_t> PackedUser(int32_t cid, const char* user, bool lastName) {
  tClientRec r{};
  r.kind = 1;
  r.cid = cid;
  auto u = odtest::P(user);
  std::memcpy(r.userID, u.data(), u.size());
  if (lastName) std::memcpy(r.lastName, u.data(), u.size());
  uint8_t key[10] = {};
  ZQPutLE32(key, uint32_t(cid));
  std::vector<uint8_t> out(kMaxPackCR);
  int32_t length = 0;
  EXPECT_EQ(PackClientRec(key, kKeyCID, r, nullptr, 0, out.data(), &length), 0);
  out.resize(size_t(length));
  return out;
}

// Every CID a directory cursor answers, in order: `first` starts the cursor (its first record
// and match), then the cursor's next records (a failed expectation, with `what`, for an error).
template <class First>
inline std::vector<int32_t> CursorCIDs(const First& first, const std::string& what) {
  std::vector<int32_t> out;
  tODRCB cursor;
  InitODRCB(&cursor);
  tClientRec r;
  int32_t match = 0;
  int32_t rc = first(&match, &r, &cursor);
  EXPECT_EQ(rc, 0) << what;
  while (rc == 0 && match != kMatchNone) {
    out.push_back(r.cid);
    if (match == kMatchSingle) break;
    rc = GetNextCR(&cursor, &match, &r);
    EXPECT_EQ(rc, 0) << what;
  }
  ODAbort(&cursor);
  return out;
}

// Every CID a name search of the text answers, one per matching index entry.
inline std::vector<int32_t> NameCIDs(const std::string& text, uint32_t flags = kODStandard) {
  const auto name = odtest::P(text);
  return CursorCIDs([&](int32_t* match, tClientRec* r, tODRCB* cursor) {
    return FindName(name.data(), match, r, cursor, flags);
  }, text);
}

// Every CID of a walk over the whole directory, by CID or by user ID.
inline std::vector<int32_t> WalkCIDs(bool byCID) {
  return CursorCIDs([&](int32_t* match, tClientRec* r, tODRCB* cursor) {
    return byCID ? FindCIDs(match, r, cursor, 0) : FindUsers(match, r, cursor, kODStandard);
  }, "");
}

inline bool gSession = false;
inline bool InSession() { return gSession; }

class ODStoreTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    gPaths.clear();
    gNextID = 100;
    gFailMakeAt = -1;
    gMakeCalls = 0;
    gTicks = gLockClock = gSeconds = 0;
    gTask = 1;
    gYields = 0;
    gOnYield = nullptr;
    gSession = false;
    std::filesystem::create_directory(folder_.File("PO"));
    gPaths[1] = T("PO");
    ODSetFolders(&kFakeFolders);
    ODSetClock(&kFakeClock);
    ODSetInSession(InSession);
    ASSERT_EQ(InitLangProcs(), 0);
  }
  void TearDown() override {
    ODForgetForTests();
    ODSetFolders(nullptr);
    ODSetClock(nullptr);
    ODSetInSession(nullptr);
    ODSetProfileCharset(nullptr);
    FileTest::TearDown();
  }
  // The native path of a file under the scratch folder's PO folder.
  std::string Native(const std::string& relative) { return folder_.File("PO/" + relative); }
  bool Printed(const std::string& text) const {
    for (const std::string& line : filetest::gPrinted) {
      if (line.find(text) != std::string::npos) return true;
    }
    return filetest::gPending.find(text) != std::string::npos;
  }
};

}  // namespace odstoretest
