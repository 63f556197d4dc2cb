/*
 * Tests the volume table: loading and saving it as "VTMap", refreshing it against the mounted
 * volumes, and the lock flags. A fake volume source answers from the list gMounted, so a test
 * mounts or fills a volume by editing that list and calling FindVolumes again. The table, the
 * profile and the statistics are globals, which the fixture resets before each test. Console
 * reports are counted to show that a change is announced once and not at every refresh.
 */
#include "postoffice/server/voltable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zqfile/file/zqfileerrors.h"
#include "base/text/zqstring.h"
#include "zqfile/killsteps.h"
#include "postoffice/server/sysprofile.h"
#include "potest.h"

namespace {

// The mounted volumes the table is refreshed against.
std::vector<tMountedVolume> gMounted;

int32_t FakeEnumerate(int32_t (*visit)(const tMountedVolume&, void*), void* context) {
  for (const tMountedVolume& v : gMounted) {
    // A nonzero answer from the visitor ends the walk early, and the walk still counts as a
    // success.
    if (visit(v, context) != 0) break;
  }
  return 0;
}
int32_t FakeInfo(int16_t vref, tMountedVolume* out) {
  for (const tMountedVolume& v : gMounted) {
    if (v.vref == vref) {
      *out = v;
      return 0;
    }
  }
  return fsErrNoVolume;
}
const tVolumeSource kFake = {FakeEnumerate, FakeInfo};

tMountedVolume Mounted(int16_t vref, const char* name, uint32_t freeKB) {
  tMountedVolume v{};
  v.vref = vref;
  // The struct starts zeroed and the copy leaves out the last byte, so even a name that is too
  // long stays terminated.
  std::strncpy(v.name, name, sizeof v.name - 1);
  v.size = 1000000;
  v.freeKB = freeKB;
  std::strcpy(v.description, "local disk");
  return v;
}

// A stored entry: name, reference, state.
std::string Entry(const char* name, int16_t vref, uint16_t state) {
  // The name has its length in byte 0, the reference is at 32 and the state at 34, both low byte
  // first: 0x7001 is stored as 01 70. A name must stay within 31 characters, or it would run into
  // the reference.
  std::string bytes(kVolRecStoredSize, '\0');
  bytes[0] = char(std::strlen(name));
  std::memcpy(&bytes[1], name, std::strlen(name));
  bytes[32] = char(vref & 0xFF);
  bytes[33] = char((vref >> 8) & 0xFF);
  bytes[34] = char(state & 0xFF);
  bytes[35] = char(state >> 8);
  return bytes;
}
// The count that opens the file, low byte first; -1 becomes FF FF.
std::string Count(int16_t n) { return std::string{char(n & 0xFF), char((n >> 8) & 0xFF)}; }

class VolTableTest : public PostOfficeTest {
 protected:
  void SetUp() override {
    PostOfficeTest::SetUp();
    SetVolumeSource(&kFake);
    gMounted.clear();
    NewSysProfile(&SysProfile);
    std::memset(&Statistics, 0, sizeof Statistics);
    FreeVolTable(&VolTable);
  }
  void TearDown() override {
    FreeVolTable(&VolTable);
    // The fake source must not stay installed for tests that use other volumes.
    SetVolumeSource(nullptr);
    PostOfficeTest::TearDown();
  }
  int32_t Load(tVolTable* table) {
    CFile* file = FileAt("VTMap");
    // The third argument picks the direction: 1 loads the table, 0 saves it.
    const int32_t error = RWVolTable(0, 0, 1, table, 0, file);
    CRoot::DisposeObject(file);
    return error;
  }
  int32_t Save(tVolTable* table) {
    CFile* file = FileAt("VTMap");
    const int32_t error = RWVolTable(0, 0, 0, table, 0, file);
    CRoot::DisposeObject(file);
    return error;
  }
  // Counts how often a text occurs in the console output so far, so a repeated report is told from
  // a single one.
  int Reports(const std::string& what) {
    int n = 0;
    for (size_t at = console_.find(what); at != std::string::npos; at = console_.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(VolTableTest, ThreeStoredEntriesLoadWithTwentyFree) {
  home_.Write("VTMap", Count(3) + Entry("Data", 0x7001, kVolWriteProt | kVolApprovedFull) +
                           Entry("Mail", 0x7002, 0) + Entry("Old", 0x7003, 0));
  ASSERT_EQ(Load(&VolTable), 0);
  // Three stored entries and 20 free ones for volumes found later.
  ASSERT_EQ(VolTable.count, 23);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(VolTable.entries[i].poFlags & kVolPostOffice, 0);
  }
  EXPECT_EQ(VolTable.entries[0].state & kVolWriteProt, 0);  // recomputed, not stored
  for (int i = 3; i < 23; ++i) EXPECT_EQ(VolTable.entries[i].name[0], 0);

  gMounted = {Mounted(0x7002, "Mail", 5000), Mounted(0x7010, "Fresh", 5000)};
  // Answers 1 because "Fresh" was not in the table. It takes the first free entry, index 3, and
  // volume ids are the index plus one, hence id 4 below.
  EXPECT_EQ(FindVolumes(&VolTable), 1);
  EXPECT_EQ(VolTable.entries[3].vref, 0x7010);
  EXPECT_NE(VolTable.entries[3].state & kVolNew, 0);
  EXPECT_EQ(VolIDtoVRef(2), 0x7002);
  EXPECT_EQ(VolIDtoVRef(1), kNoVRef);  // not mounted
  EXPECT_EQ(VolIDtoVRef(0), kNoVRef);
  EXPECT_EQ(VReftoVolID(0x7010), 4);
  EXPECT_EQ(VReftoVolID(0), 0);
  // An id outside the table counts as locked but not as write-protected, so the two questions do
  // not have the same fallback.
  EXPECT_EQ(VolLocked(99), 1);
  EXPECT_EQ(VolWriteProtected(99), 0);
  Str255 name;
  VolIDtoName(4, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Fresh");
  EXPECT_EQ(GetVolDescription(2, name, 100), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Mail local disk");
  EXPECT_EQ(GetVolDescription(1, name, 100), fsErrNoVolume);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Data <Offline>");
  EXPECT_EQ(GetVolDescription(0, name, 100), fsErrNoVolume);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "<Unknown> <Offline>");
}

TEST_F(VolTableTest, LowSpaceWriteProtectsOnceAndReleasesOnce) {
  home_.Write("VTMap", Count(1) + Entry("Data", 0x7001, 0));
  ASSERT_EQ(Load(&VolTable), 0);
  // The limit is in bytes while volumes report kilobytes: 102400 / 1024 = 100. So 99 is too
  // little, and exactly 100 is enough to release the volume again.
  SysProfile.minFreeSpace = 100 * 1024;  // 100 kilobytes
  gMounted = {Mounted(0x7001, "Data", 99)};
  FindVolumes(&VolTable);
  EXPECT_EQ(VolWriteProtected(1), 1);
  FindVolumes(&VolTable);  // the next minute: nothing more
  EXPECT_EQ(Reports("Disk space low on 'Data'. Volume write-protected."), 1);
  EXPECT_EQ(Statistics.writeProtects, 1);
  gMounted[0].freeKB = 100;
  FindVolumes(&VolTable);
  FindVolumes(&VolTable);
  EXPECT_EQ(VolWriteProtected(1), 0);
  EXPECT_EQ(Reports("Volume 'Data' writeable."), 1);
  EXPECT_EQ(Statistics.writeProtects, 1);
}

TEST_F(VolTableTest, TableFullIsReported) {
  home_.Write("VTMap", Count(0));
  ASSERT_EQ(Load(&VolTable), 0);
  // An empty stored table has 20 free entries, so the twenty-first volume finds no place.
  for (int16_t i = 0; i < 21; ++i) gMounted.push_back(Mounted(int16_t(0x7100 + i), "V", 5000));
  EXPECT_EQ(FindVolumes(&VolTable), 1);
  EXPECT_EQ(Reports("Volume table full. Restart server."), 1);
}

TEST_F(VolTableTest, WritingKeepsOnlyOwnedOrApprovedEntries) {
  home_.Write("VTMap", Count(0));
  ASSERT_EQ(Load(&VolTable), 0);
  gMounted = {Mounted(0x7001, "A", 5000), Mounted(0x7002, "B", 5000), Mounted(0x7003, "C", 5000)};
  FindVolumes(&VolTable);
  // Only "A" is approved. "B" and "C" were merely found at the refresh and belong to no post
  // office.
  VolTable.entries[0].state |= kVolApprovedLimited;
  ASSERT_EQ(Save(&VolTable), 0);
  EXPECT_EQ(home_.Read("VTMap").size(), size_t(2 + kVolRecStoredSize));
  EXPECT_EQ(home_.Read("VTMap").substr(0, 2), Count(1));
  // Saving also drops the entries it does not write from the table in memory, so ids of unapproved
  // volumes do not survive a save.
  EXPECT_EQ(VolTable.entries[1].name[0], 0);
}

TEST_F(VolTableTest, BadCountsAreFormatErrors) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"negative", Count(-1) + Entry("A", 1, 0)},
      {"beyond the file", Count(30000) + Entry("A", 1, 0)},
      {"two more than present", Count(3) + Entry("A", 1, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home_.Write("VTMap", c.bytes);
    tVolTable table;
    EXPECT_EQ(Load(&table), fsErrBadData);
    // A failed load leaves no entries behind, so there is nothing for the caller to free.
    EXPECT_EQ(table.entries, nullptr);
  }
  // A last entry cut short is read as far as the whole entries go.
  home_.Write("VTMap", Count(2) + Entry("A", 1, 0) + Entry("B", 2, 0).substr(0, 10));
  ASSERT_EQ(Load(&VolTable), 0);
  // The stored count of 2 still sets the size, 2 + 20 = 22, and the entry that was cut short is
  // left blank.
  EXPECT_EQ(VolTable.count, 22);
  EXPECT_EQ(VolTable.entries[1].name[0], 0);
}

TEST_F(VolTableTest, CrashDuringWriteLeavesOldOrNewTable) {
  const std::string old = Count(1) + Entry("Old", 0x7001, kVolApprovedFull);
  killsteps::KillAtEachWriteStep(
      [&] { home_.Write("VTMap", old); },
      [&] {
        tVolTable table;
        if (Load(&table) != 0) return 1;
        // Index 1 is the first free entry after the single stored one. It needs the post-office
        // flag as well, or the save would leave it out.
        CtoPstrcpy(table.entries[1].name, "New");
        table.entries[1].poFlags = kVolPostOffice;
        const int32_t error = Save(&table);
        FreeVolTable(&table);
        return int(error);
      },
      [&](bool finished) {
        const std::string now = home_.Read("VTMap");
        if (finished) {
          EXPECT_EQ(now.size(), size_t(2 + 2 * kVolRecStoredSize));
        } else {
          // A killed save may leave the old bytes or the full new length, never a mixture; the
          // load that follows must succeed either way.
          EXPECT_TRUE(now == old || now.size() == size_t(2 + 2 * kVolRecStoredSize));
        }
        tVolTable table;
        EXPECT_EQ(Load(&table), 0);
        FreeVolTable(&table);
      });
}

TEST_F(VolTableTest, GlobalLockFlags) {
  int32_t flag = 0;
  EXPECT_EQ(WaitGlobLock(&flag, 0), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(WaitGlobLock(&flag, 0), 0);  // held: gives up at once with no ticks to wait
  EXPECT_EQ(Reports("WaitGlobLock has timed out"), 1);
  EXPECT_NE(console_.find("1019"), std::string::npos);
  UnlockGlob(&flag);
  EXPECT_EQ(flag, 0);
  // Releasing a flag that is not held is reported and leaves it at 0, so it does not go negative
  // and upset the next wait.
  UnlockGlob(&flag);
  EXPECT_EQ(Reports("UnlockGlob: Not locked"), 1);
  EXPECT_EQ(flag, 0);
}

}  // namespace
