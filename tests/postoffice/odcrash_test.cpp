// Crash tests of the directory's writes: the creation of a directory and the flush of a changed
// page run in a child process killed at each of their steps; the next start finds the old state
// or the new one, never a mixture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/mem/zqbyteorder.h"
#include "file/killsteps.h"
#include "odstoretest.h"
#include "odtest.h"
#include "postoffice/odmake.h"
#include "postoffice/odstore.h"

namespace {

using odstoretest::ODStoreTest;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Packed(int32_t cid, const char* user) {
  tClientRec r{};
  r.kind = 1;
  r.cid = cid;
  auto u = odtest::P(user);
  std::memcpy(r.userID, u.data(), u.size());
  uint8_t key[10] = {};
  ZQPutLE32(key, uint32_t(cid));
  std::vector<uint8_t> out(kMaxPackCR);
  int32_t length = 0;
  EXPECT_EQ(PackClientRec(key, kKeyCID, r, nullptr, 0, out.data(), &length), 0);
  out.resize(size_t(length));
  return out;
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

}  // namespace
