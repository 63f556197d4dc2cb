// Physical and logical drives: drive C: checked against df and findmnt, the drive map, ignored
// letters, "Volumes" sub-folders and the arithmetic of the drive facts.
#include "zqfile/file/zqdrive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "zqfile/file/zqdrive_internal.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "base/text/zqstring.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

// The standard output of a shell command.
std::string Shell(const std::string& command) {
  // Gives an empty string when the command cannot be started or prints nothing. The exit status is
  // not looked at, so callers have to check the text.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// findmnt -P output: KEY="value" pairs.
std::map<std::string, std::string> Pairs(const std::string& text) {
  // Finds each =" and goes back to the space before it for the key, then forward to the closing
  // quote for the value. FSTYPE="ext4" TARGET="/" gives two entries. The search goes on after the
  // closing quote, so spaces inside a value do no harm.
  std::map<std::string, std::string> pairs;
  size_t i = 0;
  while ((i = text.find("=\"", i)) != std::string::npos) {
    size_t keyStart = text.rfind(' ', i);
    keyStart = keyStart == std::string::npos ? 0 : keyStart + 1;
    const size_t end = text.find('"', i + 2);
    // A value without a closing quote ends the parsing; the pairs found so far are kept.
    if (end == std::string::npos) break;
    pairs[text.substr(keyStart, i - keyStart)] = text.substr(i + 2, end - i - 2);
    i = end + 1;
  }
  return pairs;
}

// Byte 0 holds the length, so the text needs no terminating zero.
std::string PString(const unsigned char* s) {
  return std::string(reinterpret_cast<const char*>(s) + 1, s[0]);
}

class ZQDriveC : public filetest::FileTest {};

TEST_F(ZQDriveC, SpaceAgreesWithDf) {
  // The -k option gives kilobytes, the unit of the functions under test, and tail drops the
  // heading line.
  std::istringstream df(Shell("df -k --output=size,avail / | tail -n 1"));
  uint64_t size = 0, avail = 0;
  ASSERT_TRUE(df >> size >> avail) << "df gave nothing";
  uint32_t freeKB = 0, totalKB = 0;
  ASSERT_EQ(ZQGetPDriveSpace(2, &freeKB, &totalKB), fsNoErr);
  // The result has 32 bits, so a drive of 4 TB or more is reported as the largest value instead of
  // wrapping round to a small one.
  EXPECT_EQ(totalKB, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size));
  // Other programs write meanwhile: the free space agrees within 1% of the drive.
  const uint64_t expectedFree = avail > 0xFFFFFFFFu ? 0xFFFFFFFFu : avail;
  // One percent of the drive, but at least 1024 KB, so a small drive does not get a margin close
  // to zero.
  const uint64_t slack = std::max<uint64_t>(size / 100, 1024);
  // The values are unsigned, so the smaller is taken from the larger; a plain difference could
  // wrap to a huge number.
  EXPECT_LE(freeKB > expectedFree ? freeKB - expectedFree : expectedFree - freeKB, slack);
  uint32_t viaLogical = 0;
  int16_t c = kZQNoDrive;
  // Logical drives have numbers of their own, so the one for C: is looked up from a path and not
  // assumed to be 2.
  ASSERT_EQ(ZQGetDriveFromPath("C:\\usr", &c), fsNoErr);
  EXPECT_EQ(ZQGetDriveSpace(c, nullptr, &viaLogical), fsNoErr);
  EXPECT_EQ(viaLogical, totalKB);
}

TEST_F(ZQDriveC, TypeLabelAndMountAgreeWithFindmnt) {
  // A value that findmnt leaves out becomes an empty string through the map's operator[]. Only the
  // file-system type is essential, so only that one is asserted.
  auto mount = Pairs(Shell("findmnt -n -P -o FSTYPE,SOURCE,TARGET,LABEL --target /"));
  ASSERT_FALSE(mount["FSTYPE"].empty()) << "findmnt gave nothing";
  tZQNativeDriveFacts facts;
  ASSERT_EQ(ZQNativeGetDriveFacts(2, &facts), 0);
  EXPECT_EQ(std::string(facts.fsType), mount["FSTYPE"]);
  EXPECT_EQ(std::string(facts.mountPoint), mount["TARGET"]);
  std::string source = mount["SOURCE"];
  // Without a bracket, find gives npos and substr keeps the whole text.
  source = source.substr(0, source.find('['));  // a bind mount's "[/folder]"
  EXPECT_EQ(std::string(facts.source), source);

  // The drive type of a mount by its file-system type, as this program documents it.
  const std::map<std::string, int32_t> kTypes = {
      {"ext2", 4}, {"ext3", 4},    {"ext4", 4},     {"xfs", 4},     {"btrfs", 4}, {"f2fs", 4},
      {"zfs", 4},  {"overlay", 4}, {"tmpfs", 7},    {"ramfs", 7},   {"nfs", 5},   {"nfs4", 5},
      {"cifs", 5}, {"9p", 5},      {"virtiofs", 5}, {"iso9660", 6}, {"udf", 6},
  };
  // The drive type is compared only for file systems in the table. On another one this part is
  // skipped, so the test does not fail on an unusual machine.
  auto known = kTypes.find(mount["FSTYPE"]);
  if (known != kTypes.end() && known->second == 4) {
    // A disk may be removable; the system says so in /sys.
    const std::string removable = Shell(
        "cat /sys/dev/block/$(findmnt -n -o MAJ:MIN --target / | tr -d ' ')/removable 2>/dev/null");
    // Empty output, as when the /sys entry is not there, counts as a fixed disk, so 4 is expected.
    EXPECT_EQ(ZQGetPDriveType(2), removable.rfind("1", 0) == 0 ? 3 : 4);
  } else if (known != kTypes.end()) {
    EXPECT_EQ(ZQGetPDriveType(2), known->second);
  }

  tEnumVolInfo info;
  // The mask selects which facts are filled in. Each bit costs its own query, so the serial-number
  // test asks for 0x100 alone and finds driveType still 0.
  ASSERT_EQ(ZQGetPDriveInfo(2, 0, 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x20, &info), fsNoErr);
  EXPECT_EQ(info.drive, 2);
  EXPECT_EQ(info.driveType, uint32_t(ZQGetPDriveType(2)));
  EXPECT_EQ(PString(info.driveName), "C:");
  EXPECT_EQ(PString(info.mapping), "[C:\\]");
  std::string label = mount["LABEL"];
  if (label.empty()) label = facts.label;  // without udev findmnt cannot tell
  // The expected label goes through the same change as the reported one: only the first dot is
  // removed.
  if (label.find('.') != std::string::npos) label.erase(label.find('.'), 1);
  EXPECT_EQ(PString(info.label), label.empty() ? std::string("C:") : label);
  EXPECT_GT(info.totalSpace, 0u);
}

TEST_F(ZQDriveC, TheSerialNumberIsTheFileSystemIdFolded) {
  const std::string fsid = Shell("stat -f -c %i /");
  ASSERT_GE(fsid.size(), 16u);
  // The id is printed in hexadecimal, and its first two groups of eight digits are the halves that
  // get folded. For example, 0x12345678 and 0x0000FFFF give 0x1234A987.
  const uint32_t high = uint32_t(std::strtoul(fsid.substr(0, 8).c_str(), nullptr, 16));
  const uint32_t low = uint32_t(std::strtoul(fsid.substr(8, 8).c_str(), nullptr, 16));
  tEnumVolInfo info;
  ASSERT_EQ(ZQGetPDriveInfo(2, 0, 0x100, &info), fsNoErr);
  EXPECT_EQ(info.serial, high ^ low);
  EXPECT_EQ(info.driveType, 0u);  // not asked for
}

TEST(ZQDriveArithmetic, KilobytesRoundAsTheSectorArithmetic) {
  // 512-byte sectors, 8 per cluster: 1000 free and 3001 total clusters.
  EXPECT_EQ(ZQKilobytesOf(512 * 8, 1000, false), 4000u);
  // 3001 clusters of 4096 bytes are 3001 * 4 KB, so there is nothing to round and the flag makes
  // no difference.
  EXPECT_EQ(ZQKilobytesOf(512 * 8, 3001, true), 12004u);
  // Three sectors are 1536 bytes, or 1.5 KB. The last argument chooses the direction: false gives
  // 1 and true gives 2.
  EXPECT_EQ(ZQKilobytesOf(512, 3, false), 1u);
  EXPECT_EQ(ZQKilobytesOf(512, 3, true), 2u);
  // 2^40 units of 2^12 bytes are 2^42 KB, far more than 32 bits can hold.
  EXPECT_EQ(ZQKilobytesOf(4096, uint64_t(1) << 40, false), 0xFFFFFFFFu);  // saturates
  EXPECT_EQ(ZQKilobytesOf(0, 5, true), 0u);
}

TEST(ZQDriveArithmetic, LabelsLoseTheirFirstDotAndEmptyOnesBecomeTheLetter) {
  // The dot goes first and the test for an empty label comes after it. That is why "." on drive 25
  // ends up as "Z:" and not as an empty text.
  const struct {
    const char* label;
    int16_t drive;
    const char* shown;
  } rows[] = {{"DATA.2004", 2, "DATA2004"},
              {"", 4, "E:"},
              {"a.b.c", 4, "ab.c"},
              {".", 25, "Z:"},
              {"Disk", 2, "Disk"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    char out[256];
    ZQDriveLabelText(row.label, row.drive, out);
    EXPECT_STREQ(out, row.shown);
  }
}

TEST(ZQDrivePhysical, NumbersAndLetters) {
  // Counting starts at C:, so 0 is drive 2 and 23 is drive 25, the last letter. 24 is the normal
  // end of the enumeration, while a negative number is a wrong argument; neither yields a drive.
  const struct {
    int32_t n;
    int32_t code;
    int16_t drive;
  } rows[] = {{0, fsNoErr, 2}, {23, fsNoErr, 25}, {24, fsErrEOF, -1}, {-1, fsErrBadArgs, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    int16_t drive = -1;
    EXPECT_EQ(ZQGetPDriveN(row.n, &drive), row.code);
    EXPECT_EQ(drive, row.drive);
  }
  EXPECT_EQ(ZQLetter2PDrive('c'), 2);
  EXPECT_EQ(ZQLetter2PDrive('Z'), 25);
  EXPECT_EQ(ZQLetter2PDrive('1'), kZQNoDrive);
  EXPECT_EQ(ZQPDrive2Letter(3), 'D');
  char out[4];
  EXPECT_EQ(ZQGetPDriveLabel(2, out), fsNoErr);
  EXPECT_STREQ(out, "C:");
  // Drives run from 0 to 25, so 26 is the first number past Z:.
  EXPECT_EQ(ZQGetPDrivePath(26, out), fsErrBadData);
  EXPECT_EQ(ZQGetPDriveLabel(-1, out), fsErrBadData);
  int16_t drive = 0;
  EXPECT_EQ(ZQGetPDriveFromPath("t:\\x", &drive), fsNoErr);
  EXPECT_EQ(drive, 19);
  // A path without a drive letter cannot be assigned to a physical drive.
  EXPECT_EQ(ZQGetPDriveFromPath("\\x", &drive), fsErrNoVolume);
  // The type function has no error code to give, so 0 stands for no such drive; the space function
  // below reports an error instead.
  EXPECT_EQ(ZQGetPDriveType(26), 0);
  EXPECT_EQ(ZQGetPDriveSpace(26, nullptr, nullptr), fsErrNotFound);
}

TEST(ZQDriveLogical, ParentsIgnoreCaseAndOneTrailingBackslash) {
  // A parent must end at a component boundary: C:\Vol is not the parent of C:\Volumes. Equal paths
  // do count as parent and child. The last row checks that case is also ignored for letters beyond
  // ASCII, here the bytes C4 and E4.
  const struct {
    const char* parent;
    const char* path;
    int32_t answer;
  } rows[] = {
      {"C:\\", "C:\\x", 1},          {"c:\\Vol", "C:\\VOL\\a", 1}, {"C:\\Vol\\", "C:\\Vol", 1},
      {"C:\\Vol", "C:\\Volumes", 0}, {"C:\\a\\b", "C:\\a", 0},     {"D:\\", "C:\\x", 0},
      {"C:\\\xC4rger", "C:\\\xE4RGER\\x", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.parent) + " " + row.path);
    EXPECT_EQ(ZQDriveIsParentOf(row.parent, row.path), row.answer);
  }
}

class ZQDriveMap : public filetest::FileTest {
 protected:
  void SetUp() override {
    // Has to run first, because folder_ is used below.
    FileTest::SetUp();
    // No documents folder unless a test makes one: the home folder is the program folder.
    SaveEnv("XDG_DOCUMENTS_DIR");
    // Both variables are saved before either is changed, so TearDown can put back the state from
    // before the test.
    SaveEnv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    // Points to a name that this fixture does not create, so the folder settings of the user
    // running the tests cannot influence the result.
    setenv("XDG_CONFIG_HOME", folder_.File("no-config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that did not exist before is removed again and not set to an empty text, since
      // a program can tell the two apart.
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    FileTest::TearDown();
  }
  void SaveEnv(const char* name) {
    const char* value = std::getenv(name);
    // Copies the text at once, because the pointer from getenv may no longer be valid after setenv
    // or unsetenv. The bool keeps a missing variable apart from an empty one.
    saved_[name] = {value != nullptr, value != nullptr ? value : ""};
  }
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(ZQDriveMap, IgnoredLettersAreReportedOnceAndGetNoDrive) {
  // The folders for D: and Q: really exist, so it is SkipVol that keeps them from becoming drives.
  // R: covers the other case, a mapping without a folder.
  fs::create_directory(folder_.File("d"));
  fs::create_directory(folder_.File("q"));
  Ini("[QVSetup]\r\nSkipVol=dq\r\n", "D=" + folder_.File("d") + "\r\nQ=" + folder_.File("q") +
                                         "\r\nR=" + folder_.File("r") + "\r\n");
  int16_t drive = 0;
  // Asking for number 0 triggers the scan, which prints the report, so it has to come before the
  // check of the printed lines.
  ASSERT_EQ(ZQGetDriveN(0, &drive), fsNoErr);
  EXPECT_EQ(filetest::gPrinted,
            std::vector<std::string>{"INI directive to ignore (mark as offline) volumes D: Q:"});
  EXPECT_EQ(ZQGetPDriveType(3), 0);
  EXPECT_EQ(ZQGetPDriveType(16), 0);
  EXPECT_EQ(ZQGetPDriveType(17), 0);  // mapped to a folder that does not exist
  EXPECT_EQ(ZQPDriveToLDrive(3), kZQNoDrive);
  EXPECT_EQ(ZQPDriveToLDrive(16), kZQNoDrive);
  // T: is mapped but not on the ignore list, which shows that the scan drops only the letters
  // named there.
  EXPECT_NE(ZQPDriveToLDrive(19), kZQNoDrive);
  tEnumVolInfo info;
  EXPECT_EQ(ZQGetPDriveInfo(16, 0, 0x2, &info), fsErrNoVolume);
  ASSERT_EQ(ZQGetDriveN(0, &drive), fsNoErr);  // a forced rescan does not report again
  EXPECT_EQ(filetest::gPrinted.size(), 1u);
}

TEST_F(ZQDriveMap, VolumesSubFoldersBecomeLogicalDrives) {
  fs::create_directories(folder_.File("Volumes/Archive"));
  fs::create_directories(folder_.File("Volumes/Spare"));
  // A plain file in the Volumes folder must not turn into a drive.
  folder_.Write("Volumes/file.txt", "not a volume");
  std::vector<std::string> labels;
  int16_t archive = kZQNoDrive, spare = kZQNoDrive, t = kZQNoDrive;
  // Number 0 forces a fresh scan. The loop has no bound of its own and relies on fsErrEOF after
  // the last drive.
  for (int32_t n = 0;; ++n) {
    int16_t drive = kZQNoDrive;
    const int32_t error = ZQGetDriveN(n, &drive);
    if (error == fsErrEOF) break;
    ASSERT_EQ(error, fsNoErr);
    char label[256];
    ASSERT_EQ(ZQGetDriveLabel(drive, label), fsNoErr);
    labels.emplace_back(label);
    if (std::string(label) == "Archive") archive = drive;
    if (std::string(label) == "Spare") spare = drive;
    if (std::string(label) == "T:\\") t = drive;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"C:\\", "T:\\", "Archive", "Spare"}));
  // A drive made from a sub-folder has no physical number of its own. Its type, space and drive
  // name come from T:, the drive it lies on.
  EXPECT_EQ(ZQLDriveToPDrive(archive), kZQNoDrive);
  EXPECT_EQ(ZQLDriveToPDrive(t), 19);
  EXPECT_EQ(ZQGetDriveType(archive), ZQGetPDriveType(19));
  char path[256];
  ASSERT_EQ(ZQGetDrivePath(archive, path), fsNoErr);
  EXPECT_STREQ(path, "T:\\Volumes\\Archive");
  int16_t found = kZQNoDrive;
  ASSERT_EQ(ZQGetDriveFromPath("T:\\Volumes\\Archive\\x", &found), fsNoErr);
  EXPECT_EQ(found, archive);  // the longest parent
  // The path is the drive's own folder in other case, with nothing behind it: both still lead to
  // Spare and not to T:.
  ASSERT_EQ(ZQGetDriveFromPath("t:\\volumes\\spare", &found), fsNoErr);
  EXPECT_EQ(found, spare);
  ASSERT_EQ(ZQGetDriveFromPath("T:\\elsewhere", &found), fsNoErr);
  EXPECT_EQ(found, t);
  EXPECT_EQ(ZQGetDriveFromPath("\\nowhere", &found), fsErrNoVolume);
  // Labels are compared without regard to case.
  ASSERT_EQ(ZQGetLogicalDrive("SPARE", &found), fsNoErr);
  EXPECT_EQ(found, spare);
  EXPECT_EQ(ZQGetLogicalDrive("none", &found), fsErrNoVolume);
  // A failed search overwrites the earlier result, so a caller cannot go on with the drive found
  // before.
  EXPECT_EQ(found, kZQNoDrive);
  EXPECT_EQ(ZQGetAppDrive(), t);
  tEnumVolInfo info;
  ASSERT_EQ(ZQGetDriveInfo(archive, 0, 0x1 | 0x8, &info), fsNoErr);
  EXPECT_EQ(info.drive, archive);
  EXPECT_EQ(PString(info.driveName), "T:");
  EXPECT_EQ(info.driveType, uint32_t(ZQGetPDriveType(19)));
  uint32_t total = 0;
  EXPECT_EQ(ZQGetDriveSpace(archive, nullptr, &total), fsNoErr);
  EXPECT_GT(total, 0u);

  // A vanished sub-folder keeps its record; a new one appears on a forced rescan only.
  EXPECT_EQ(ZQDriveExists(archive), 1);
  // Works because the folder is empty; remove fails on a folder with contents.
  fs::remove(folder_.File("Volumes/Archive"));
  EXPECT_EQ(ZQDriveExists(archive), 0);
  fs::create_directories(folder_.File("Volumes/Late"));
  // Searching by label uses the list as it was last scanned, so the new folder stays unknown until
  // the call with number 0.
  EXPECT_EQ(ZQGetLogicalDrive("Late", &found), fsErrNoVolume);
  int16_t first = kZQNoDrive;
  ASSERT_EQ(ZQGetDriveN(0, &first), fsNoErr);
  EXPECT_EQ(ZQGetLogicalDrive("Late", &found), fsNoErr);
  // C:, T:, Archive, Spare and Late. Archive is still counted although its folder is gone;
  // dropping its record would shift the numbers that callers may hold.
  EXPECT_EQ(_ZQLDriveGetNumDrives(), 5);
  ASSERT_EQ(ZQGetDrivePath(archive, path), fsNoErr);  // the record and its number stay
  EXPECT_STREQ(path, "T:\\Volumes\\Archive");
}

TEST_F(ZQDriveMap, TheDocumentsFolderComesBeforeTheProgramFolder) {
  fs::create_directories(folder_.File("docs/Volumes/FromDocuments"));
  fs::create_directories(folder_.File("Volumes/FromProgram"));
  // Set before the first drive call of the test, because the scan reads the variable to decide
  // where to look for Volumes.
  setenv("XDG_DOCUMENTS_DIR", folder_.File("docs").c_str(), 1);
  int16_t drive = kZQNoDrive;
  EXPECT_EQ(ZQGetLogicalDrive("FromDocuments", &drive), fsNoErr);
  // Once the documents folder supplies a Volumes folder, the one beside the program adds no
  // drives.
  EXPECT_EQ(ZQGetLogicalDrive("FromProgram", &drive), fsErrNoVolume);
}

TEST_F(ZQDriveMap, MissingDrivesAnswerNoVolume) {
  tEnumVolInfo info;
  EXPECT_EQ(_ZQGetDriveInfo(99, 0x2, &info), fsErrNoVolume);
  char out[256];
  EXPECT_EQ(ZQGetDriveLabel(99, out), fsErrNoVolume);
  // Type and existence are answers and not error codes, so an unknown drive simply gives 0.
  EXPECT_EQ(ZQGetDriveType(99), 0);
  EXPECT_EQ(ZQDriveExists(99), 0);
  EXPECT_EQ(ZQGetDriveSpace(99, nullptr, nullptr), fsErrNoVolume);
  EXPECT_EQ(ZQGetDriveN(0, nullptr), fsErrBadArgs);
  ASSERT_FALSE(filetest::gPrinted.empty());
  // Searching backwards from position 0 can only match at the start, so this tests the beginning
  // of the message. The number after "line" is left open because it moves with each edit of
  // zqdrive.cpp.
  EXPECT_EQ(filetest::gPrinted.back().rfind(
                "Assertion failed: pDriveID != 0, file zqdrive.cpp, line ", 0),
            0u);
  EXPECT_EQ(ZQPDriveDIDToLDrive(2, 5), kZQNoDrive);
  EXPECT_EQ(ZQGetNetDesc(2, out), fsErrNoVolume);  // not a network drive
  // The text is emptied on failure, so a caller that ignores the error does not show an old
  // buffer.
  EXPECT_STREQ(out, "");
}

}  // namespace
