// Volumes: registering drives first used, the volume list in relative and absolute mode, full
// and limited use, CD-ROM and floppy drives and a duplicated folder file, with fake drive facts
// for the scratch folders mapped as drives.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zqfile/fid/fidvolumes.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "base/text/zqstring.h"
#include "fidtask.h"

namespace {

using fidtask::Facts;
using fidtask::Fid;
using fidtask::gFacts;

int16_t Letter(char c) { return int16_t(c - 'A'); }

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// One listed volume as text: drive name, volume id, type, flags, serial, label, mapping.
std::string Row(const tEnumVolInfo& v) {
  char text[512];
  std::snprintf(text, sizeof text, "%s %04X type=%u flags=%X serial=%X '%s' '%s'",
                Text(v.driveName).c_str(), unsigned(uint16_t(v.volumeID)), v.driveType, v.flags,
                v.serial, Text(v.label).c_str(), Text(v.mapping).c_str());
  return text;
}

class FidVolumesTest : public fidtask::FidTaskTest {
 protected:
  void SetUp() override {
    FidTaskTest::SetUp();
    for (const char* d : {"floppy", "ubox", "cdrom", "wbox"}) {
      std::filesystem::create_directory(folder_.File(d));
    }
    gFacts[Letter('C')] = Facts(0, 0, "");  // the real root is no drive here
    gFacts[Letter('T')] = Facts(4, 0x7777, "TVOL");
    gFacts[Letter('A')] = Facts(3, 0x0A0A, "FLOPPY");
    gFacts[Letter('U')] = Facts(4, 0x1111, "UVOL");
    gFacts[Letter('V')] = Facts(6, 0x2222, "CDROM");
    gFacts[Letter('W')] = Facts(4, 0x3333, "WVOL");
    Drives(false);
    WriteStandard();
  }

  // A, U and V mapped (and W with withW).
  void Drives(bool withW) {
    std::string map = "A=" + folder_.File("floppy") + "\r\nU=" + folder_.File("ubox") +
                      "\r\nV=" + folder_.File("cdrom") + "\r\n";
    if (withW) map += "W=" + folder_.File("wbox") + "\r\n";
    Ini("", map);
  }

  static int16_t Drive(const char* root) {
    int16_t drive = kFidNoDrive;
    EXPECT_EQ(ZQGetDriveFromPath(root, &drive), 0) << root;
    return drive;
  }

  // Every volume of an enumeration with the request bits; the end is answered twice.
  static std::vector<std::string> List(uint32_t request) {
    std::vector<std::string> rows;
    tEnumVolHandle* h = EnumVolStart(request);
    EXPECT_NE(h, nullptr);
    tEnumVolInfo info;
    int32_t error;
    while ((error = EnumVol(h, &info)) == fsNoErr) {
      rows.push_back(Row(info));
      if (rows.size() > 30) break;
    }
    EXPECT_EQ(error, fsErrEOF);
    EXPECT_EQ(info.drive, kFidNoDrive);
    EXPECT_EQ(EnumVol(h, &info), fsErrEOF);
    EXPECT_EQ(EnumVolEnd(h), 0);
    EXPECT_EQ(EnumVolEnd(nullptr), fsErrBadArgs);
    return rows;
  }
};

constexpr uint32_t kDescribe = kVolInfoAll;

TEST_F(FidVolumesTest, RelativeModeListsTheMasterDriveAlone) {
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(List(kDescribe | kVolInfoCreate),
            (std::vector<std::string>{"T: 8001 type=4 flags=2 serial=7777 'TVOL' '[T:\\]'"}));
  tVolInfo* vol = nullptr;
  EXPECT_EQ(AddVol(Drive("U:\\"), 1, 0, nullptr, &vol), fsErrAccess);
  EXPECT_EQ(vol, nullptr);
  // A file object on another drive finds no volume there.
  Fid f;
  EXPECT_EQ(f->IByPath("U:\\x.txt"), fsErrAccess);
  EXPECT_EQ(f->Node(), nullptr);
  EXPECT_EQ(PurgePermanentID(kFidPrimaryVolume), fsErrAccess);
  EXPECT_EQ(MakePermanentID(0x8002, 1), fsErrNoVolume);
}

TEST_F(FidVolumesTest, AbsoluteModeListsEveryDrive) {
  ASSERT_EQ(fidInit(1), 0);
  // Without the create bit: drives without a volume show volume id 0; the floppy is passed over.
  EXPECT_EQ(List(kDescribe), (std::vector<std::string>{
                                 "T: 8001 type=4 flags=2 serial=7777 'TVOL' '[T:\\]'",
                                 "U: 0000 type=4 flags=0 serial=1111 'UVOL' '[U:\\]'",
                                 "V: 0000 type=6 flags=C serial=2222 'CDROM' '[V:\\]'"}));
  EXPECT_EQ(FindVolByID(0x8002), nullptr);
  // With it: unregistered volumes for U: and V:, kept out of the master file.
  EXPECT_EQ(List(kDescribe | kVolInfoCreate),
            (std::vector<std::string>{"T: 8001 type=4 flags=2 serial=7777 'TVOL' '[T:\\]'",
                                      "U: 8002 type=4 flags=2 serial=1111 'UVOL' '[U:\\]'",
                                      "V: 8003 type=6 flags=E serial=2222 'CDROM' '[V:\\]'"}));
  ASSERT_NE(FindVolByID(0x8002), nullptr);
  EXPECT_TRUE(FindVolByID(0x8002)->state & kVolUnregistered);
  EXPECT_TRUE(FindVolByID(0x8003)->state & kVolWriteProtected);
  EXPECT_EQ(ReadMaster().size(), 2u);  // the header and the primary volume
  // Listing again finds the same volumes by their drives' facts.
  EXPECT_EQ(List(kDescribe | kVolInfoCreate).size(), 3u);
  EXPECT_EQ(FindVolByID(0x8004), nullptr);

  tEnumVolInfo info;
  ASSERT_EQ(GetVolInfo(0x8002, &info), 0);
  EXPECT_EQ(Row(info), "U: 8002 type=4 flags=2 serial=1111 'UVOL' '[U:\\]'");
  EXPECT_EQ(info.drive, Drive("U:\\"));
  EXPECT_EQ(info.totalSpace, 8000u);
  EXPECT_EQ(GetVolInfo(0x7777, &info), fsErrNoVolume);

  tVolInfo* vol = nullptr;
  EXPECT_EQ(AddVol(Drive("A:\\"), 1, 0, nullptr, &vol), fsErrBadVolumeType);
  EXPECT_EQ(AddVol(int16_t(99), 1, 0, nullptr, &vol), fsErrNoVolume);
  EXPECT_EQ(PurgePermanentID(kFidPrimaryVolume), fsErrAccess);
}

// A drive first used through a file object becomes an unregistered volume; its folders are
// registered in memory and written once the volume is made permanent.
TEST_F(FidVolumesTest, FileObjectOnANewDriveRegistersItsVolume) {
  std::filesystem::create_directories(folder_.File("ubox/data"));
  ASSERT_EQ(fidInit(1), 0);
  Fid f;
  ASSERT_EQ(f->IByPath("U:\\data\\x.txt"), 0);
  int16_t vid = 0;
  int32_t id = 0;
  ASSERT_EQ(f->GetFID(&vid, &id, nullptr), 0);
  EXPECT_EQ(vid, int16_t(0x8002));
  tVolInfo* vol = FindVolByID(vid);
  ASSERT_NE(vol, nullptr);
  EXPECT_TRUE(vol->state & kVolUnregistered);
  EXPECT_STREQ(FindByID(vid, id)->name, "data");
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU"));

  // Purging an unregistered volume only empties it.
  Fid other;
  ASSERT_EQ(other->IByPath("U:\\data\\y.txt"), 0);
  other->ResetFile();
  f->ResetFile();
  ASSERT_EQ(PurgePermanentID(vid), 0);
  EXPECT_EQ(FindVolByID(vid), vol);
  EXPECT_EQ(FidFolderCount(vol), 0u);
  ASSERT_EQ(f->IByPath("U:\\data\\x.txt"), 0);
  ASSERT_EQ(f->GetFID(nullptr, &id, nullptr), 0);

  ASSERT_EQ(MakePermanentID(vid, 1), 0);
  EXPECT_FALSE(vol->state & kVolUnregistered);
  EXPECT_TRUE(vol->state & kVolFullUse);
  ASSERT_TRUE(folder_.Exists("ubox/ZUZU/VOLUME.FID"));
  const std::vector<std::string> lines =
      fidtest::Py({"read-volume", folder_.File("ubox/ZUZU/VOLUME.FID")});
  bool data = false;
  for (const std::string& l : lines) data = data || l.find("name='data'") != std::string::npos;
  EXPECT_TRUE(data);
  EXPECT_EQ(MakePermanentID(vid, 1), 0);  // already full use: nothing moves

  // Limited use: the folder file moves into the post office on the master drive.
  ASSERT_EQ(MakePermanentID(vid, 0), 0);
  EXPECT_FALSE(folder_.Exists("ubox/ZUZU/VOLUME.FID"));
  EXPECT_TRUE(folder_.Exists("ZUZU/VOL-8002.FID"));
  EXPECT_FALSE(vol->state & kVolFullUse);
}

// The CD-ROM cannot hold a folder file; a folder file copied to another drive is a duplicate.
TEST_F(FidVolumesTest, CdRomAndDuplicateVolume) {
  ASSERT_EQ(fidInit(1), 0);
  ASSERT_EQ(List(kDescribe | kVolInfoCreate).size(), 3u);
  EXPECT_EQ(MakePermanentID(0x8003, 1), fsErrVolReadOnly);
  EXPECT_FALSE(folder_.Exists("cdrom/ZUZU/VOLUME.FID"));
  ASSERT_EQ(MakePermanentID(0x8003, 0), 0);
  EXPECT_TRUE(folder_.Exists("ZUZU/VOL-8003.FID"));
  ASSERT_EQ(MakePermanentID(0x8002, 1), 0);
  ASSERT_TRUE(folder_.Exists("ubox/ZUZU/VOLUME.FID"));
  EXPECT_EQ(ReadMaster().size(), 4u);

  // The next start: the same disk's folder file also turns up on W:.
  fidForgetForTests();
  std::filesystem::copy(folder_.File("ubox/ZUZU"), folder_.File("wbox/ZUZU"));
  Drives(true);
  fidtask::gFacts[Letter('C')] = Facts(0, 0, "");
  filetest::gPrinted.clear();
  ASSERT_EQ(fidInit(1), 0);
  EXPECT_TRUE(Printed("Duplicate volume (8002) ignored: W:\\ZUZU\\VOLUME.FID"));
  tVolInfo* u = FindVolByID(0x8002);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->drive, Drive("U:\\"));
  EXPECT_TRUE(u->state & kVolMounted);
  EXPECT_TRUE(u->state & kVolFullUse);
  tVolInfo* cd = FindVolByID(0x8003);
  ASSERT_NE(cd, nullptr);
  EXPECT_TRUE(cd->state & kVolMounted);  // limited use, found by its mapping
  EXPECT_FALSE(cd->state & kVolFullUse);

  // Removing a volume: its folder file goes, then the volume.
  ASSERT_EQ(PurgePermanentID(0x8003), 0);
  EXPECT_EQ(FindVolByID(0x8003), nullptr);
  EXPECT_FALSE(folder_.Exists("ZUZU/VOL-8003.FID"));
  EXPECT_EQ(ReadMaster().size(), 3u);
}

// A registered volume whose drive is gone at the next start stays registered, unmounted, and is
// warned about; the start goes on.
TEST_F(FidVolumesTest, MissingDriveLeavesItsVolumeUnmounted) {
  ASSERT_EQ(fidInit(1), 0);
  ASSERT_EQ(List(kDescribe | kVolInfoCreate).size(), 3u);
  ASSERT_EQ(MakePermanentID(0x8002, 1), 0);
  ASSERT_EQ(MakePermanentID(0x8003, 0), 0);
  fidForgetForTests();
  std::filesystem::remove_all(folder_.File("ubox"));
  std::filesystem::remove_all(folder_.File("cdrom"));
  Drives(false);
  filetest::gPrinted.clear();
  ASSERT_EQ(fidInit(1), 0);
  EXPECT_TRUE(Printed("Warning: Full-use volume #8002 ([U:\\]) unavailable (not found)."));
  EXPECT_TRUE(Printed("Warning: Limited-use volume #8003 ([V:\\]) unavailable (not found)."));
  ASSERT_NE(FindVolByID(0x8002), nullptr);
  EXPECT_FALSE(FindVolByID(0x8002)->state & kVolMounted);
  EXPECT_EQ(ReadMaster().size(), 4u);
}

// A limited-use volume whose drive letter changed is found by its mapping on the new drive.
TEST_F(FidVolumesTest, LimitedUseVolumeFollowsItsMapping) {
  gFacts[Letter('U')] = Facts(5, 0x1111, "UVOL", "//server/share");
  ASSERT_EQ(fidInit(1), 0);
  ASSERT_EQ(List(kDescribe | kVolInfoCreate).size(), 3u);
  ASSERT_EQ(MakePermanentID(0x8002, 0), 0);
  EXPECT_STREQ(FindVolByID(0x8002)->mapping, "//server/share");
  fidForgetForTests();
  // The share now sits on W: and U: is something else.
  gFacts[Letter('U')] = Facts(4, 0x5555, "OTHER");
  gFacts[Letter('W')] = Facts(5, 0x1111, "UVOL", "//server/share");
  Drives(true);
  ASSERT_EQ(fidInit(1), 0);
  tVolInfo* vol = FindVolByID(0x8002);
  ASSERT_NE(vol, nullptr);
  EXPECT_TRUE(vol->state & kVolMounted);
  EXPECT_EQ(vol->drive, Drive("W:\\"));
}

int gKillAt = 0;
int gSteps = 0;

void CountStep() {
  if (++gSteps == gKillAt) _exit(3);
}

// Runs the change in a child killed at the gKillAt-th step of its writes (the folder file's steps
// and the registry's saves); answers whether the child got through. prepare runs before the
// counting starts.
bool KilledChange(void (*prepare)(), int32_t (*change)()) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    int32_t error = fidInit(1);
    if (error == 0) {
      tEnumVolHandle* h = EnumVolStart(kDescribe | kVolInfoCreate);
      tEnumVolInfo info;
      while (EnumVol(h, &info) == 0) {
      }
      EnumVolEnd(h);
      if (prepare != nullptr) prepare();
      gSteps = 0;
      gFidVolumeStepHook = [](int32_t) { CountStep(); };
      gFidSaveWriteHook = [] { CountStep(); };
      gZQFileWriteStepHook = [] { CountStep(); };
      error = change();
    }
    _exit(error == 0 ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == 0 || code == 3) << code;
  return code == 0;
}

// Registering a volume, killed at each step: the next start finds the volume registered and
// whole, or not yet registered, and registering it again then succeeds.
TEST_F(FidVolumesTest, RegistrationKilledAtEachStep) {
  bool finished = false;
  for (gKillAt = 1; !finished && gKillAt < 40; ++gKillAt) {
    SCOPED_TRACE(gKillAt);
    std::filesystem::remove_all(folder_.File("ubox/ZUZU"));
    WriteStandard();
    finished = KilledChange(nullptr, [] { return MakePermanentID(0x8002, 1); });
    ASSERT_EQ(fidInit(1), 0);
    tVolInfo* vol = FindVolByID(0x8002);
    if (vol != nullptr && !(vol->state & kVolUnregistered)) {
      EXPECT_TRUE(vol->state & kVolMounted);
      EXPECT_TRUE(vol->state & kVolFullUse);
      EXPECT_FALSE(vol->state & kVolUnusable);
      EXPECT_EQ(vol->drive, Drive("U:\\"));
    } else {
      EXPECT_FALSE(finished);
      ASSERT_EQ(List(kDescribe | kVolInfoCreate).size(), 3u);
      tVolInfo* fresh = FindVolByDriveEx(Drive("U:\\"));
      ASSERT_NE(fresh, nullptr);
      ASSERT_EQ(MakePermanentID(fresh->vid, 1), 0);
      const std::vector<std::string> lines =
          fidtest::Py({"read-volume", folder_.File("ubox/ZUZU/VOLUME.FID")});
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].find("vid=" + fidtest::Hex(uint16_t(fresh->vid), 4)), std::string::npos)
          << lines[0];
    }
    fidForgetForTests();
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(gKillAt, 4);  // the folder file's two steps and the saves were all cut
}

// Turning a full-use volume to limited use, killed at each step: the next start finds it whole in
// either kind, and the change made again leaves it limited.
TEST_F(FidVolumesTest, MoveToLimitedUseKilledAtEachStep) {
  bool finished = false;
  for (gKillAt = 1; !finished && gKillAt < 40; ++gKillAt) {
    SCOPED_TRACE(gKillAt);
    std::filesystem::remove_all(folder_.File("ubox/ZUZU"));
    std::filesystem::remove(folder_.File("ZUZU/VOL-8002.FID"));
    WriteStandard();
    finished = KilledChange([] { MakePermanentID(0x8002, 1); },
                            [] { return MakePermanentID(0x8002, 0); });
    ASSERT_EQ(fidInit(1), 0);
    tVolInfo* vol = FindVolByID(0x8002);
    ASSERT_NE(vol, nullptr);
    EXPECT_FALSE(vol->state & kVolUnregistered);
    EXPECT_TRUE(vol->state & kVolMounted);
    EXPECT_FALSE(vol->state & kVolUnusable);
    ASSERT_EQ(MakePermanentID(0x8002, 0), 0);
    EXPECT_FALSE(vol->state & kVolFullUse);
    EXPECT_TRUE(folder_.Exists("ZUZU/VOL-8002.FID"));
    // And back again over whatever the cut move left on the drive.
    ASSERT_EQ(MakePermanentID(0x8002, 1), 0);
    EXPECT_TRUE(folder_.Exists("ubox/ZUZU/VOLUME.FID"));
    EXPECT_FALSE(folder_.Exists("ZUZU/VOL-8002.FID"));
    fidForgetForTests();
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(gKillAt, 3);
}

}  // namespace
