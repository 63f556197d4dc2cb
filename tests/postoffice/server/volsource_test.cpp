// The volume table refreshed against the file layer's own volumes: scratch folders mapped as
// drives with fake drive facts, the registry in absolute mode.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/zqfileerrors.h"
#include "base/text/zqstring.h"
#include "zqfile/fidtask.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"

namespace {

using fidtask::Facts;
using fidtask::gFacts;

int16_t Letter(char c) { return int16_t(c - 'A'); }

std::string Text(const unsigned char* p) {
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

class VolSourceTest : public fidtask::FidTaskTest {
 protected:
  void SetUp() override {
    FidTaskTest::SetUp();
    for (const char* d : {"ubox", "cdrom", "wbox"}) std::filesystem::create_directory(folder_.File(d));
    gFacts[Letter('C')] = Facts(0, 0, "");  // the real root is no drive here
    gFacts[Letter('T')] = Facts(4, 0x7777, "TVOL");
    gFacts[Letter('U')] = Facts(4, 0x1111, "UVOL");
    gFacts[Letter('U')].freeClusters = 10;  // 40 kilobytes of 8000
    gFacts[Letter('V')] = Facts(6, 0x2222, "CDROM");
    gFacts[Letter('W')] = Facts(4, 0x3333, "WVOL");
    Ini("", "U=" + folder_.File("ubox") + "\r\nV=" + folder_.File("cdrom") + "\r\nW=" +
                folder_.File("wbox") + "\r\n");
    WriteStandard();
    ASSERT_EQ(fidInit(1), 0);
    NewSysProfile(&SysProfile);
    std::memset(&Statistics, 0, sizeof Statistics);
    FreeVolTable(&VolTable);
    SetVolumeSource(nullptr);
  }
  void TearDown() override {
    FreeVolTable(&VolTable);
    FidTaskTest::TearDown();
  }
  // Registers an unregistered volume for the drive of the root; its volume id.
  static int16_t AddVolume(const char* root) {
    int16_t drive = kFidNoDrive;
    EXPECT_EQ(ZQGetDriveFromPath(root, &drive), 0) << root;
    tVolInfo* vol = nullptr;
    EXPECT_EQ(AddVol(drive, 1, 0, nullptr, &vol), 0) << root;
    return vol != nullptr ? vol->vid : 0;
  }
  // The post-office volume id of the entry with that reference (0 for none).
  static int32_t Entry(int16_t vref) {
    for (int32_t i = 0; i < VolTable.count; ++i) {
      if (VolTable.entries[i].name[0] != 0 && VolTable.entries[i].vref == vref) return i + 1;
    }
    return 0;
  }
};

TEST_F(VolSourceTest, TableTakesTheRegistrysVolumesWithTheirFacts) {
  const int16_t u = AddVolume("U:\\");
  const int16_t v = AddVolume("V:\\");  // a CD-ROM: read-only
  ASSERT_NE(u, 0);
  ASSERT_NE(v, 0);
  VolTable.entries = static_cast<tVolRec*>(std::calloc(kVolExtraEntries, sizeof(tVolRec)));
  VolTable.count = kVolExtraEntries;
  EXPECT_EQ(FindVolumes(&VolTable), 1);

  // W: has no volume and is passed over.
  int32_t used = 0;
  for (int32_t i = 0; i < VolTable.count; ++i) used += VolTable.entries[i].name[0] != 0 ? 1 : 0;
  EXPECT_EQ(used, 3);
  const struct {
    int16_t vref;
    const char* name;
    int32_t locked;
    uint32_t freeKB;
    const char* description;
  } rows[] = {
      {kFidPrimaryVolume, "TVOL", 0, 4000, "TVOL [T:\\]"},
      {u, "UVOL", 0, 40, "UVOL [U:\\]"},
      {v, "CDROM", 1, 4000, "CDROM [V:\\]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int32_t id = Entry(row.vref);
    ASSERT_NE(id, 0);
    const tVolRec& e = VolTable.entries[id - 1];
    Str255 text;
    VolIDtoName(id, text);
    EXPECT_EQ(Text(text), row.name);
    EXPECT_EQ(VolIDtoVRef(id), row.vref);
    EXPECT_EQ(VolLocked(id), row.locked);
    EXPECT_EQ(e.size, 8000u);
    EXPECT_EQ(e.freeKB, row.freeKB);
    EXPECT_NE(e.state & kVolNew, 0);
    EXPECT_EQ(GetVolDescription(id, text, 100), 0);
    EXPECT_EQ(Text(text), row.description);
  }

  // Low space through the file layer's free kilobytes write-protects a post-office volume.
  SysProfile.minFreeSpace = 100 * 1024;
  VolTable.entries[Entry(u) - 1].poFlags |= kVolPostOffice;
  EXPECT_EQ(FindVolumes(&VolTable), 0);
  EXPECT_EQ(VolWriteProtected(Entry(u)), 1);
  EXPECT_EQ(VolWriteProtected(Entry(kFidPrimaryVolume)), 0);
  EXPECT_EQ(Statistics.writeProtects, 1);

  // An entry whose volume the registry does not know is offline.
  tVolRec& gone = VolTable.entries[VolTable.count - 1];
  CtoPstrcpy(gone.name, "Gone");
  gone.vref = int16_t(0x8009);
  gone.state = kVolMountedFlag;
  EXPECT_EQ(FindVolumes(&VolTable), 0);
  EXPECT_EQ(VolIDtoVRef(VolTable.count), kNoVRef);
  Str255 text;
  EXPECT_EQ(GetVolDescription(VolTable.count, text, 100), fsErrNoVolume);
  EXPECT_EQ(Text(text), "Gone <Offline>");
}

}  // namespace
