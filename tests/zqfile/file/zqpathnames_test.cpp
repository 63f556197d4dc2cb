// Names at the system-call boundary: drives, case-insensitive resolution, refused names, short
// aliases, listings, moves and sharing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

class ZQPathNames : public filetest::FileTest {
 protected:
  // The names of a listing of pattern, in the order answered.
  std::vector<std::string> List(const std::string& pattern, uint32_t flags = 0) {
    std::vector<std::string> names;
    tZQFindHandle find = kZQInvalidNativeHandle;
    tFindResultsC entry;
    int32_t error = ZQFindFirst(pattern.c_str(), 0, &find, &entry, flags);
    while (error == fsNoErr) {
      names.emplace_back(entry.name);
      error = ZQFindNext(&find, &entry, 0);
    }
    EXPECT_EQ(error, fsErrEOF);
    EXPECT_EQ(find, kZQInvalidNativeHandle);
    return names;
  }
  std::set<std::string> DiskNames(const std::string& sub = "") {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.File(sub))) {
      names.insert(entry.path().filename().string());
    }
    names.erase("QVSZEL.INI");
    return names;
  }
  static int32_t Code(int32_t native) { return TranslateNativeError(native); }
  // Sets a folder's times ahead of the clock: a listing of it counts as read a moment after its
  // last change, however long the test takes to get to the next lookup.
  static void JustChanged(const std::string& folder) {
    const timespec ahead[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), ahead, 0), 0);
  }
};

TEST_F(ZQPathNames, AFileCreatedInCapitalsIsFoundInLowerCase) {
  ASSERT_EQ(ZQNativeCreateFile(T("MASTER.FID").c_str()), 0);
  EXPECT_EQ(DiskNames(), std::set<std::string>{"MASTER.FID"});  // the spelling given
  tFindResultsC entry;
  ASSERT_EQ(ZQFindOneOnly(T("master.fid").c_str(), &entry, 0), fsNoErr);
  EXPECT_STREQ(entry.name, "MASTER.FID");
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  ASSERT_EQ(ZQNativeOpenFile(T("master.fid").c_str(), kNativeAccessRead | kNativeAccessWrite, 0, 0,
                             &handle),
            0);
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
}

TEST_F(ZQPathNames, CreatingANameThatDiffersOnlyInCaseAnswersAlreadyExists) {
  ASSERT_EQ(ZQNativeCreateFile(T("MASTER.FID").c_str()), 0);
  EXPECT_EQ(Code(ZQNativeCreateFile(T("Master.fid").c_str())), fsErrExists);
  EXPECT_EQ(Code(ZQNativeCreateDirectory(T("master.FID").c_str())), fsErrExists);
  ASSERT_EQ(ZQNativeCreateDirectory(T("Store").c_str()), 0);
  EXPECT_EQ(Code(ZQNativeCreateDirectory(T("STORE").c_str())), fsErrExists);
  EXPECT_EQ(Code(ZQNativeCreateFile(T("store").c_str())), fsErrExists);
  EXPECT_EQ(DiskNames(), (std::set<std::string>{"MASTER.FID", "Store"}));
  // Folders resolve the same way on the way down.
  ASSERT_EQ(ZQNativeCreateFile(T("STORE\\Item.dat").c_str()), 0);
  EXPECT_TRUE(folder_.Exists("Store/Item.dat"));
}

// Both when the folder's listing is read afresh and when a kept one (of a folder settled long ago,
// looked up through its index) answers.
TEST_F(ZQPathNames, TheExactNameWinsThenTheFirstInByteOrder) {
  std::filesystem::create_directories(folder_.File("box"));
  const std::string box = folder_.File("box");
  for (const bool settled : {false, true, true}) {
    SCOPED_TRACE(settled ? "kept listing" : "fresh listing");
    for (const char* name : {"foo", "fOo", "FOO", "foO", "bar"}) {
      folder_.Write("box/" + std::string(name), name);
    }
    if (settled) {
      const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, box.c_str(), old, 0), 0);
    } else {
      ASSERT_NO_FATAL_FAILURE(JustChanged(box));
    }
    tFindResultsC entry;
    ASSERT_EQ(ZQFindOneOnly(T("box\\foo").c_str(), &entry, 0), fsNoErr);
    EXPECT_STREQ(entry.name, "foo");
    ASSERT_EQ(ZQFindOneOnly(T("box\\Foo").c_str(), &entry, 0), fsNoErr);
    EXPECT_STREQ(entry.name, "FOO");  // "FOO" sorts before "fOo", "foO" and "foo"
    const uint32_t reads = ZQNativeFolderListingsReadForTests();
    ASSERT_EQ(ZQFindOneOnly(T("box\\BAR").c_str(), &entry, 0), fsNoErr);
    EXPECT_STREQ(entry.name, "bar");
    EXPECT_NE(ZQFindOneOnly(T("box\\fo").c_str(), &entry, 0), fsNoErr);
    EXPECT_EQ(ZQNativeFolderListingsReadForTests() - reads, settled ? 0u : 2u);
    // The first spelling removed: the next in byte order is found (the folder changed).
    ASSERT_EQ(unlink((box + "/FOO").c_str()), 0);
    if (settled) {
      const timespec old[2] = {{time(nullptr) - 30, 0}, {time(nullptr) - 30, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, box.c_str(), old, 0), 0);
    }
    ASSERT_EQ(ZQFindOneOnly(T("box\\Foo").c_str(), &entry, 0), fsNoErr);
    EXPECT_STREQ(entry.name, "fOo");
  }
}

// Paths that would leave the scratch folder or hold no names: refused at the boundary with the
// invalid-name error, which the file layer answers as a missing object.
const char* const kRefusedPaths[] = {
    "T:\\..\\escaped", "T:\\a\\..\\..\\escaped",
    "T:\\.",           "T:\\a/b",
    "T:\\CON",         "T:\\x.",
    "T:\\._x",         "T:\\a:b",
    "T:\\x:stream",    "T:\\*",
    "T:\\sub\\..",     "T:\\nul.txt",
};

TEST_F(ZQPathNames, NamesThatFailTheRulesAreRefusedEverywhere) {
  ASSERT_EQ(ZQNativeCreateDirectory(T("a").c_str()), 0);
  const std::set<std::string> before = DiskNames();
  const std::string outside = fs::path(folder_.path()).parent_path() / "escaped";
  for (const char* path : kRefusedPaths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ZQNativeCreateFile(path), kNativeErrInvalidName);
    EXPECT_EQ(ZQNativeCreateDirectory(path), kNativeErrInvalidName);
    tZQNativeHandle handle = 0;
    EXPECT_EQ(ZQNativeOpenFile(path, kNativeAccessRead, 3, 0, &handle), kNativeErrInvalidName);
    EXPECT_EQ(handle, kZQInvalidNativeHandle);
    EXPECT_EQ(ZQNativeDeleteFile(path), kNativeErrInvalidName);
    EXPECT_EQ(ZQNativeMoveFile(T("a").c_str(), path), kNativeErrInvalidName);
    EXPECT_EQ(Code(kNativeErrInvalidName), fsErrNotFound);
  }
  EXPECT_EQ(DiskNames(), before);
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ZQPathNames, UnmappedDrivesAndNetworkPathsAreRefused) {
  EXPECT_EQ(ZQNativeCreateFile("Q:\\x"), kNativeErrInvalidDrive);
  EXPECT_EQ(Code(kNativeErrInvalidDrive), fsErrNoVolume);
  EXPECT_EQ(ZQNativeCreateFile("\\\\server\\share\\x"), kNativeErrBadNetPath);
  EXPECT_EQ(Code(kNativeErrBadNetPath), fsErrNetwork);
  EXPECT_EQ(ZQNativeCreateFile(("T:\\" + std::string(280, 'a')).c_str()), ENAMETOOLONG);
}

TEST_F(ZQPathNames, NamesThatCannotBeShownAreListedAndReachedByTheirAliases) {
  folder_.Write("a:b", "colon");
  folder_.Write("CON", "device");
  folder_.Write("plain.txt", "plain");
  // Aliases worked out by hand: two characters, FNV-1a of the name folded to 16 bits, ~1.
  EXPECT_EQ(List(T("*.*")),
            (std::vector<std::string>{"AB8DFD~1", "CODB0C~1", "plain.txt", "QVSZEL.INI"}));
  for (const auto& [alias, content] : std::vector<std::pair<std::string, std::string>>{
           {"AB8DFD~1", "colon"}, {"codb0c~1", "device"}}) {
    SCOPED_TRACE(alias);
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    ASSERT_EQ(ZQNativeOpenFile(T(alias).c_str(), kNativeAccessRead, 3, 0, &handle), 0);
    char bytes[16];
    uint32_t done = 0;
    EXPECT_EQ(ZQNativeReadFile(handle, bytes, sizeof bytes, nullptr, &done), 0);
    EXPECT_EQ(std::string(bytes, done), content);
    EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  }
}

TEST_F(ZQPathNames, ALongFolderNameIsListedAsItsAliasALongFileNameAsItIs) {
  const std::string name40 = "Folder name of exactly forty characters!";
  ASSERT_EQ(name40.size(), 40u);
  fs::create_directory(folder_.File(name40));
  folder_.Write("File name of exactly forty characters!!!", "x");
  EXPECT_EQ(List(T("*.*")), (std::vector<std::string>{"File name of exactly forty characters!!!",
                                                      "FOEAF3~1", "QVSZEL.INI"}));
  tFindResultsC entry;
  ASSERT_EQ(ZQFindOneOnly(T(name40).c_str(), &entry, 0), fsNoErr);
  EXPECT_STREQ(entry.name, "FOEAF3~1");
  EXPECT_EQ(entry.flags, kFindFolder);
  EXPECT_EQ(ZQIsDirectory(T("FOEAF3~1").c_str(), 0), 1);
}

TEST_F(ZQPathNames, ListingsAreSortedAndNeverShowSidecarsOrDots) {
  folder_.Write("b", "");
  folder_.Write("A", "");
  folder_.Write("c.txt", "");
  folder_.Write("._b", "sidecar");
  fs::create_directory(folder_.File("Dir"));
  folder_.Write("QVSZEL.INI", "[Drives]\nT=" + folder_.path() + "\n");
  EXPECT_EQ(List(T("*.*")), (std::vector<std::string>{"A", "b", "c.txt", "Dir", "QVSZEL.INI"}));
  EXPECT_EQ(List(T("*."), 0), (std::vector<std::string>{"A", "b", "Dir"}));
  EXPECT_EQ(List(T("*.TXT")), (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(List(T("?")), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(List(T("*"), kFindFoldersOnly), (std::vector<std::string>{"Dir"}));
}

TEST_F(ZQPathNames, EmptyAndMissingFoldersEndAtOnce) {
  fs::create_directory(folder_.File("empty"));
  tZQFindHandle find = 7;
  tFindResultsC entry;
  std::memset(&entry, 0x55, sizeof entry);
  EXPECT_EQ(ZQFindFirst(T("empty\\*.*").c_str(), 0, &find, &entry, 0), fsErrEOF);
  EXPECT_EQ(find, kZQInvalidNativeHandle);
  EXPECT_EQ(entry.name[0], '\0');
  EXPECT_EQ(ZQFindFirst(T("missing\\*.*").c_str(), 0, &find, &entry, 0), fsErrEOF);
  EXPECT_EQ(ZQFindNext(&find, &entry, 0), fsErrBadArgs);
  EXPECT_EQ(ZQFindClose(&find, 0), fsErrBadArgs);
  EXPECT_EQ(ZQFindClose(nullptr, 0), fsErrBadArgs);
  EXPECT_EQ(ZQFindOneOnly(T("x").c_str(), nullptr, 0), fsErrBadArgs);
}

TEST_F(ZQPathNames, EntriesCarrySizesTimesAndFlags) {
  folder_.Write("data.bin", std::string(1234, 'd'));
  const std::string path = folder_.File("data.bin");
  // 2001-09-09 01:46:40 UTC, well inside the range of 1904 seconds.
  const time_t when = 1000000000;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  chmod(path.c_str(), 0444);
  struct tm local;
  localtime_r(&when, &local);
  const uint32_t expected = uint32_t(int64_t(when) + local.tm_gmtoff + 2082844800);
  tFindResultsC entry;
  ASSERT_EQ(ZQFindOneOnly(T("DATA.BIN").c_str(), &entry, 0), fsNoErr);
  EXPECT_EQ(entry.dataSize, 1234u);
  EXPECT_EQ(entry.modificationTime, expected);
  EXPECT_EQ(ZQGetFileTime(T("data.bin").c_str(), 0), expected);
  EXPECT_EQ(entry.flags, kFindReadOnly | kFindArchive);
  EXPECT_EQ(ZQGetFileTime(T("none").c_str(), 0), 0u);
  folder_.Write(".dotfile", "");
  ASSERT_EQ(ZQFindOneOnly(T(".dotfile").c_str(), &entry, 0), fsNoErr);
  EXPECT_EQ(entry.flags, kFindHidden | kFindArchive);
}

TEST_F(ZQPathNames, AFileOfFiveGigabytesIsListedWithAllOnes) {
  const std::string path = folder_.File("big");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, off_t(5) << 30) == 0;  // sparse: no space is used
  close(fd);
  if (!sized) GTEST_SKIP() << "the scratch file system cannot hold a 5 GB sparse file";
  tFindResultsC entry;
  ASSERT_EQ(ZQFindOneOnly(T("big").c_str(), &entry, 0), fsNoErr);
  EXPECT_EQ(entry.dataSize, 0xFFFFFFFFu);
}

TEST_F(ZQPathNames, FoldersAndDrivesAreRecognised) {
  fs::create_directory(folder_.File("Sub"));
  folder_.Write("file", "");
  EXPECT_EQ(ZQIsDirectory("T:", 0), 1);
  EXPECT_EQ(ZQIsDirectory("T:\\", 0), 1);
  EXPECT_EQ(ZQIsDirectory("Q:\\", 0), 0);  // not mapped
  EXPECT_EQ(ZQIsDirectory(T("sub").c_str(), 0), 1);
  EXPECT_EQ(ZQIsDirectory(T("file").c_str(), 0), 0);
  EXPECT_EQ(ZQIsDir("T:", "SUB", 0), 1);
  EXPECT_EQ(ZQIsDir("T:", "..", 0), 0);
  EXPECT_EQ(ZQPathExists(T("FILE").c_str(), 0), 1);
  EXPECT_EQ(ZQPathExists(T("nothing").c_str(), 0), 0);
  const unsigned char pascal[] = "\x06T:\\Sub";
  EXPECT_EQ(ZQIsDirectory(pascal, 0), 1);
}

TEST_F(ZQPathNames, MovesNeverReplaceAndCarryACaseChange) {
  folder_.Write("a", "A");
  folder_.Write("b", "B");
  EXPECT_EQ(Code(ZQNativeMoveFile(T("a").c_str(), T("B").c_str())), fsErrExists);
  EXPECT_EQ(folder_.Read("b"), "B");
  ASSERT_EQ(ZQNativeMoveFile(T("a").c_str(), T("c").c_str()), 0);
  ASSERT_EQ(ZQNativeMoveFile(T("c").c_str(), T("C").c_str()), 0);  // a change of case
  EXPECT_EQ(DiskNames(), (std::set<std::string>{"C", "b"}));
  EXPECT_EQ(folder_.Read("C"), "A");
  EXPECT_EQ(Code(ZQNativeMoveFile(T("missing").c_str(), T("d").c_str())), fsErrNotFound);
  fs::create_directory(folder_.File("dir"));
  ASSERT_EQ(ZQNativeMoveFile(T("C").c_str(), T("DIR\\moved").c_str()), 0);
  EXPECT_EQ(folder_.Read("dir/moved"), "A");
}

TEST_F(ZQPathNames, DeletingAndRemovingFollowTheRules) {
  folder_.Write("ro", "x");
  chmod(folder_.File("ro").c_str(), 0444);
  EXPECT_EQ(Code(ZQNativeDeleteFile(T("ro").c_str())), fsErrAccess);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  EXPECT_EQ(Code(ZQNativeOpenFile(T("ro").c_str(), kNativeAccessWrite, 3, 0, &handle)),
            fsErrAccess);
  fs::create_directory(folder_.File("full"));
  folder_.Write("full/x", "");
  EXPECT_EQ(Code(ZQNativeRemoveDirectory(T("full").c_str())), fsErrAccess);  // not empty
  EXPECT_EQ(Code(ZQNativeDeleteFile(T("full").c_str())), fsErrAccess);       // a folder
  EXPECT_EQ(Code(ZQNativeOpenFile(T("full").c_str(), kNativeAccessRead, 3, 0, &handle)),
            fsErrAccess);
  fs::create_directory(folder_.File("leftover"));
  folder_.Write("leftover/._gone", "a sidecar whose file is gone");
  EXPECT_EQ(ZQNativeRemoveDirectory(T("Leftover").c_str()), 0);
  EXPECT_FALSE(folder_.Exists("leftover"));
  EXPECT_EQ(Code(ZQNativeRemoveDirectory(T("none").c_str())), fsErrNotFound);
}

TEST_F(ZQPathNames, APipeInAFolderIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(folder_.File("pipe").c_str(), 0600), 0);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  EXPECT_EQ(Code(ZQNativeOpenFile(T("pipe").c_str(), kNativeAccessRead, 3, 0, &handle)),
            fsErrAccess);
  tFindResultsC entry;
  ASSERT_EQ(ZQFindOneOnly(T("pipe").c_str(), &entry, 0), fsNoErr);
  EXPECT_EQ(entry.flags, kFindSystem);
}

// Share modes: a second open of one file against a first, by the rules of the original platform.
struct ShareRow {
  uint32_t access1, share1, access2, share2;
  bool allowed;
};

constexpr uint32_t R = kNativeAccessRead, W = kNativeAccessWrite;
constexpr uint32_t SR = kNativeShareRead, SW = kNativeShareWrite;

const ShareRow kShareRows[] = {
    {R, SR | SW, R, SR | SW, true},
    {R, SR, R, SR, true},
    {R, SR, W, SR, false},  // the first lets nobody write
    {R, SR, R, 0, false},   // the second would refuse the first's reading
    {R | W, SR | SW, R | W, SR | SW, true},
    {R | W, SR, R, SR | SW, true},
    {R | W, SR, R, SR, false},  // the second would refuse the first's writing
    {R | W, 0, R, SR | SW, false},
    {W, SW, W, SW, true},
    {W, SW, R, SW, false},
    {R, SR, R, SR | SW, true},
};

TEST_F(ZQPathNames, SharingFollowsTheShareModes) {
  folder_.Write("shared", "x");
  for (size_t i = 0; i < std::size(kShareRows); ++i) {
    SCOPED_TRACE(i);
    const ShareRow& row = kShareRows[i];
    tZQNativeHandle first = kZQInvalidNativeHandle, second = kZQInvalidNativeHandle;
    ASSERT_EQ(ZQNativeOpenFile(T("shared").c_str(), row.access1, row.share1, 0, &first), 0);
    const int32_t answer =
        ZQNativeOpenFile(T("SHARED").c_str(), row.access2, row.share2, 0, &second);
    EXPECT_EQ(answer, row.allowed ? 0 : kNativeErrSharing);
    if (answer == 0) {
      EXPECT_EQ(ZQNativeCloseFile(second), 0);
    }
    EXPECT_EQ(ZQNativeCloseFile(first), 0);
  }
}

TEST_F(ZQPathNames, AnOpenFileIsNeitherDeletedNorMovedNorIsItsFolder) {
  fs::create_directory(folder_.File("dir"));
  folder_.Write("dir/open", "x");
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  ASSERT_EQ(ZQNativeOpenFile(T("dir\\open").c_str(), R, SR | SW, 0, &handle), 0);
  EXPECT_EQ(ZQNativeDeleteFile(T("dir\\open").c_str()), kNativeErrSharing);
  EXPECT_EQ(ZQNativeMoveFile(T("dir\\open").c_str(), T("moved").c_str()), kNativeErrSharing);
  EXPECT_EQ(ZQNativeMoveFile(T("dir").c_str(), T("dir2").c_str()), kNativeErrSharing);
  EXPECT_EQ(Code(kNativeErrSharing), fsErrAccess);
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  EXPECT_EQ(ZQNativeCloseFile(handle), EBADF);  // a handle is used once
  EXPECT_EQ(ZQNativeMoveFile(T("dir").c_str(), T("dir2").c_str()), 0);
  EXPECT_EQ(ZQNativeDeleteFile(T("dir2\\open").c_str()), 0);
  EXPECT_EQ(ZQNativeRemoveDirectory(T("dir2").c_str()), 0);
}

TEST_F(ZQPathNames, ReadsWritesAndTheFilePointer) {
  ASSERT_EQ(ZQNativeCreateFile(T("io").c_str()), 0);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  ASSERT_EQ(ZQNativeOpenFile(T("io").c_str(), R | W, 0, kNativeRandomAccess, &handle), 0);
  uint32_t done = 0;
  EXPECT_EQ(ZQNativeWriteFile(handle, "hello world", 11, nullptr, &done), 0);
  EXPECT_EQ(done, 11u);
  const int64_t at = 6;
  EXPECT_EQ(ZQNativeWriteFile(handle, "WORLD", 5, &at, &done), 0);
  int64_t position = 0;
  EXPECT_EQ(ZQNativeSetFilePointer(handle, 0, kNativeSeekCurrent, &position), 0);
  EXPECT_EQ(position, 11);  // a write at an offset leaves the pointer
  EXPECT_EQ(ZQNativeSetFilePointer(handle, -1, kNativeSeekStart, &position), EINVAL);
  EXPECT_EQ(ZQFileSeek(handle, 0, 0, 0), 0);
  EXPECT_EQ(ZQFileSeek(handle, 0, 7, 0), -1);
  char bytes[32];
  EXPECT_EQ(ZQNativeReadFile(handle, bytes, sizeof bytes, nullptr, &done), 0);
  EXPECT_EQ(std::string(bytes, done), "hello WORLD");
  EXPECT_EQ(ZQNativeReadFile(handle, bytes, sizeof bytes, nullptr, &done), 0);
  EXPECT_EQ(done, 0u);  // at the end: success with nothing
  EXPECT_EQ(ZQNativeSetEndOfFile(handle, 5), 0);
  EXPECT_EQ(ZQFileSeek(handle, 0, 1, 0), 5);
  EXPECT_EQ(ZQFileSeek(handle, 0, 2, 0), 5);
  EXPECT_EQ(ZQNativeFlushFile(handle), 0);
  const uint64_t when = (uint64_t(1000000000) + 11644473600ull) * 10000000ull;
  EXPECT_EQ(ZQNativeSetFileTimes(handle, nullptr, &when, &when), 0);
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  EXPECT_EQ(folder_.Read("io"), "hello");
  struct stat st;
  ASSERT_EQ(stat(folder_.File("io").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(ZQNativeReadFile(handle, bytes, 1, nullptr, &done), EBADF);
}

// A name looked for ignoring case is found in its folder's listing, read again only after the
// folder changed (and every time while it has only just changed).
TEST_F(ZQPathNames, CaseLookupsReadAFolderAgainOnlyAfterItChanged) {
  std::filesystem::create_directories(folder_.File("box"));
  folder_.Write("box/Alpha.txt", "a");
  const std::string box = folder_.File("box");
  auto settle = [this, &box] {  // the folders' last change well in the past
    const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, box.c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, folder_.path().c_str(), old, 0), 0);
  };
  auto posix = [](const char* path) {
    char out[512];
    return ZQNativePathToPosix(path, out, sizeof out) == 0 ? std::string(out) : std::string("?");
  };
  settle();
  const uint32_t reads = ZQNativeFolderListingsReadForTests();
  EXPECT_EQ(posix("T:\\box\\ALPHA.TXT"), box + "/Alpha.txt");
  EXPECT_EQ(ZQNativeFolderListingsReadForTests(), reads + 1);
  EXPECT_EQ(posix("T:\\box\\alpha.TXT"), box + "/Alpha.txt");
  EXPECT_EQ(posix("T:\\BOX\\aLPHA.txt"), box + "/Alpha.txt");  // T:'s own listing, once
  EXPECT_EQ(posix("T:\\BOX\\aLPHA.txt"), box + "/Alpha.txt");
  EXPECT_EQ(ZQNativeFolderListingsReadForTests(), reads + 2);

  // A name added: the next lookup reads the folder again and finds it, and so does every one
  // while the change is recent.
  folder_.Write("box/Beta.txt", "b");
  ASSERT_NO_FATAL_FAILURE(JustChanged(box));
  EXPECT_EQ(posix("T:\\box\\BETA.TXT"), box + "/Beta.txt");
  EXPECT_EQ(ZQNativeFolderListingsReadForTests(), reads + 3);
  EXPECT_EQ(posix("T:\\box\\beta.txt"), box + "/Beta.txt");
  EXPECT_EQ(ZQNativeFolderListingsReadForTests(), reads + 4);

  // A name removed from a settled folder is gone at once.
  settle();
  EXPECT_EQ(posix("T:\\box\\ALPHA.TXT"), box + "/Alpha.txt");
  const uint32_t settled = ZQNativeFolderListingsReadForTests();
  ASSERT_EQ(unlink((box + "/Alpha.txt").c_str()), 0);
  EXPECT_NE(posix("T:\\box\\ALPHA.TXT"), box + "/Alpha.txt");
  EXPECT_EQ(ZQNativeFolderListingsReadForTests(), settled + 1);
}

// The program's own creates, renames, replaces and deletes edit the kept listings of their
// folders instead of having them read again, and every lookup ignoring case still answers what the
// folder holds (checked against a fresh reading of the folder after each step): a temporary file
// renamed into place and made again, a journal made, deleted and made in another spelling, a
// change of spelling, a move to another folder, a replace, a folder made and removed.
TEST_F(ZQPathNames, TheProgramsOwnChangesKeepTheListingsTrue) {
  fs::create_directories(folder_.File("box"));
  fs::create_directories(folder_.File("box2"));
  folder_.Write("box/Old.dat", "o");
  const std::vector<std::string> folders = {folder_.File("box"), folder_.File("box2")};
  for (const std::string& folder : folders) {
    const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
  }
  auto upper = [](std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // What a lookup must answer: the name as spelled, else the first spelling in byte order.
  auto expected = [&](const std::string& folder, const std::string& name) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    if (names.count(name) != 0) return folder + "/" + name;
    for (const std::string& there : names)
      if (upper(there) == upper(name)) return folder + "/" + there;
    return folder + "/" + name;
  };
  auto posix = [](const std::string& path) {
    char out[512];
    return ZQNativePathToPosix(path.c_str(), out, sizeof out) == 0 ? std::string(out)
                                                                   : std::string("?");
  };
  const char* const probes[] = {"copy", "COPY.TMP", "Journal", "moved", "SUB", "new", "old.DAT"};
  auto check = [&](const std::string& step) {
    for (const char* sub : {"box", "box2"})
      for (const char* probe : probes)
        EXPECT_EQ(posix(T(std::string(sub) + "\\" + probe)),
                  expected(folder_.File(sub), probe))
            << step << ": " << sub << "/" << probe;
  };
  check("settled");
  const uint32_t reads = ZQNativeFolderListingsReadForTests();
  struct Step {
    const char* what;
    int32_t result;
  };
  const auto create = [&](const std::string& p) { return ZQNativeCreateFile(T(p).c_str()); };
  const auto move = [&](const std::string& a, const std::string& b) {
    return ZQNativeMoveFile(T(a).c_str(), T(b).c_str());
  };
  const auto remove = [&](const std::string& p) { return ZQNativeDeleteFile(T(p).c_str()); };
  const std::vector<std::pair<Step, std::function<int32_t()>>> steps = {
      {{"temporary made", 0}, [&] { return create("box\\Copy.tmp"); }},
      {{"renamed into place", 0}, [&] { return move("box\\Copy.tmp", "box\\Copy"); }},
      {{"temporary made again", 0}, [&] { return create("box\\Copy.tmp"); }},
      {{"journal made", 0}, [&] { return create("box\\journal"); }},
      {{"journal deleted", 0}, [&] { return remove("box\\JOURNAL"); }},
      {{"journal made in another spelling", 0}, [&] { return create("box\\JOURNAL"); }},
      {{"a change of spelling", 0}, [&] { return move("box\\copy", "box\\COPY"); }},
      {{"the old spelling exists", EEXIST}, [&] { return create("box\\Copy"); }},
      {{"moved to another folder", 0}, [&] { return move("box\\copy.TMP", "box2\\Moved"); }},
      {{"the moved name made again", 0}, [&] { return create("box\\copy.tmp"); }},
      {{"new file made", 0}, [&] { return create("box\\New"); }},
      {{"replaced", 0}, [&] { return ZQNativeReplaceFile(T("box\\new").c_str(),
                                                         T("box\\copy").c_str()); }},
      {{"folder made", 0}, [&] { return ZQNativeCreateDirectory(T("box\\Sub").c_str()); }},
      {{"folder removed", 0}, [&] { return ZQNativeRemoveDirectory(T("box\\SUB").c_str()); }},
      {{"deleted", 0}, [&] { return remove("box\\COPY"); }},
      {{"made in the old spelling", 0}, [&] { return create("box\\copy"); }},
  };
  for (const auto& [step, run] : steps) {
    EXPECT_EQ(run(), step.result) << step.what;
    check(step.what);
  }
  EXPECT_EQ(ZQNativeFolderListingsReadForTests(), reads) << "a kept listing was read again";
}

// A folder whose times carry fractions of a millisecond is taken as settled a few clock ticks
// after its last change (a mailbox that has just changed is not read again at every lookup); a
// name added right after a listing was read, within the same tick, is still found at once.
TEST_F(ZQPathNames, AListingOfAFolderChangedMomentsAgoIsKeptAndAChangeRightAfterIsSeen) {
  std::filesystem::create_directories(folder_.File("box"));
  const std::string box = folder_.File("box");
  folder_.Write("box/Alpha.txt", "a");
  auto posix = [](const std::string& path) {
    char out[512];
    return ZQNativePathToPosix(path.c_str(), out, sizeof out) == 0 ? std::string(out)
                                                                   : std::string("?");
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Longer than two ticks of the coarse clock since the last change (not a measurement: the
    // listing is read again whenever the folder is not settled, which only costs a reading).
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    struct stat st;
    ASSERT_EQ(stat(box.c_str(), &st), 0);
    const bool fine = st.st_mtim.tv_nsec % 1000000 != 0;
    EXPECT_EQ(posix("T:\\box\\ALPHA.TXT"), box + "/Alpha.txt");
    const uint32_t reads = ZQNativeFolderListingsReadForTests();
    EXPECT_EQ(posix("T:\\box\\alpha.TXT"), box + "/Alpha.txt");
    if (fine) EXPECT_EQ(ZQNativeFolderListingsReadForTests(), reads);  // the kept listing
    // Added at once after the reading, most rounds within its tick.
    const std::string name = "New" + std::to_string(round) + ".txt";
    folder_.Write("box/" + name, "n");
    EXPECT_EQ(posix("T:\\box\\NEW" + std::to_string(round) + ".TXT"), box + "/" + name);
  }
}

TEST_F(ZQPathNames, ProgramAndPosixPathsConvertThroughTheDriveMap) {
  char out[256];
  ASSERT_EQ(ZQNativePathToProgram((folder_.path() + "/x/./y/../z").c_str(), out, 256), 0);
  EXPECT_STREQ(out, "T:\\x\\z");  // the drive with the longest directory
  ASSERT_EQ(ZQNativePathToProgram("/", out, 256), 0);
  EXPECT_STREQ(out, "C:\\");
  ASSERT_EQ(ZQNativePathToProgram("/usr/lib", out, 256), 0);
  EXPECT_STREQ(out, "C:\\usr\\lib");
  EXPECT_EQ(ZQNativePathToProgram("relative/path", out, 256), kNativeErrInvalidName);
  folder_.Write("x:y", "");
  ASSERT_EQ(ZQNativePathToProgram((folder_.path() + "/x:y").c_str(), out, 256), 0);
  EXPECT_STREQ(out, "T:\\XY25DB~1");
  ASSERT_EQ(ZQNativePathToPosix("t:\\X:Y", out, 256), kNativeErrInvalidName);
  ASSERT_EQ(ZQNativePathToPosix("t:\\XY25DB~1", out, 256), 0);
  EXPECT_EQ(std::string(out), folder_.path() + "/x:y");
}

}  // namespace

// A close is quick until something was written or cut through the handle.
TEST_F(ZQPathNames, ACloseIsQuickUntilTheHandleWroteOrCut) {
  folder_.Write("quick.dat", "0123456789");
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    ASSERT_EQ(ZQNativeOpenFile(T("quick.dat").c_str(), kNativeAccessRead | kNativeAccessWrite, 0,
                               0, &handle),
              0);
    char got[4] = {};
    uint32_t done = 0;
    ASSERT_EQ(ZQNativeReadFile(handle, got, 4, nullptr, &done), 0);
    EXPECT_TRUE(ZQNativeCloseIsQuick(handle));
    const int64_t at = 2;
    if (step == 1) ASSERT_EQ(ZQNativeWriteFile(handle, "ab", 2, &at, &done), 0);
    if (step == 2) ASSERT_EQ(ZQNativeSetEndOfFile(handle, 8), 0);
    EXPECT_EQ(ZQNativeCloseIsQuick(handle), step == 0);
    EXPECT_EQ(ZQNativeCloseFile(handle), 0);
    EXPECT_FALSE(ZQNativeCloseIsQuick(handle));  // gone
  }
}
