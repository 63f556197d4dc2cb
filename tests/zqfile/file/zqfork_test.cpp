// Resource forks and Finder information in AppleDouble sidecars.
#include "zqfile/file/zqfork.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zqfile/posix/appledouble.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "filetest.h"

namespace {

namespace fs = std::filesystem;

// Takes the values as ints, so zero bytes and values above 0x7F can stand in one list; a plain
// string literal would end at its first zero byte when made into a std::string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += char(b);
  return out;
}

// The header of the layer's own layout as RFC 1740 lays it out, written by hand: magic, version
// 2, 16 bytes of filler, two entries (Finder information at 50, 32 bytes; resource fork at 82).
std::string OwnHeader(uint32_t forkLength) {
  // Adds up to 50 bytes: 26 of fixed header and two descriptors of 12 (id, offset, length), all
  // big-endian. The substr cuts the second descriptor after its offset, so that the four bytes of
  // forkLength take the place of the zero length; 10 becomes 00 00 00 0A. The fork's offset 0x52
  // is 82, which is 50 plus the 32 bytes of Finder information.
  return Bytes({0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00}) + std::string(16, '\0') +
         Bytes({0x00, 0x02}) +
         Bytes({0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x20}) +
         Bytes({0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x52, 0x00, 0x00, 0x00, 0x00})
             .substr(0, 8) +
         Bytes({int(forkLength >> 24), int((forkLength >> 16) & 0xFF),
                int((forkLength >> 8) & 0xFF), int(forkLength & 0xFF)});
}

// Gives the 32 bytes the descriptor promises: 4 of type, 4 of creator, 24 zeros. Both arguments
// must have at least four characters, since exactly four are read from each.
std::string FinderInfo(const char* type, const char* creator) {
  return std::string(type, 4) + std::string(creator, 4) + std::string(24, '\0');
}

TEST(ZQForkAppleDouble, TheOwnLayoutIsByteExact) {
  uint8_t out[kOwnResourceForkOffset];
  const std::string info = FinderInfo("TEXT", "ttxt");
  EncodeOwnAppleDouble(10, reinterpret_cast<const uint8_t*>(info.data()), out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), OwnHeader(10) + info);
  // The buffer still holds the TEXT/ttxt bytes of the first call, so this also proves that a null
  // Finder information is written as 32 zeros and not just skipped.
  EncodeOwnAppleDouble(0, nullptr, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out),
            OwnHeader(0) + std::string(32, '\0'));
}

TEST(ZQForkAppleDouble, DecodesAnyValidHeaderAndRoundTrips) {
  // 82 bytes of header and Finder information, then a fork of 3: the last entry ends at 85,
  // exactly the end of the data, which must still be accepted.
  const std::string own = OwnHeader(3) + FinderInfo("APPL", "ABCD") + "xyz";
  tAppleDoubleHeader header;
  ASSERT_TRUE(DecodeAppleDoubleHeader(reinterpret_cast<const uint8_t*>(own.data()), own.size(),
                                      own.size(), &header));
  ASSERT_EQ(header.count, 2);
  EXPECT_EQ(header.entries[0].id, 9u);
  EXPECT_EQ(header.entries[1].id, 2u);
  EXPECT_EQ(header.entries[1].offset, 82u);
  EXPECT_EQ(header.entries[1].length, 3u);
  // The answer is an index into entries, not an id: the resource fork has id 2 but stands at index
  // 1. An id that is absent gives -1.
  EXPECT_EQ(FindAppleDoubleEntry(header, kAppleDoubleResourceFork), 1);
  EXPECT_EQ(FindAppleDoubleEntry(header, 3), -1);
  uint8_t again[kOwnResourceForkOffset];
  // Offset 50 is where the Finder information starts. Encoding it again with the same fork length
  // must give back the first 82 bytes; the encoder writes no fork bytes.
  EncodeOwnAppleDouble(3, reinterpret_cast<const uint8_t*>(own.data()) + 50, again);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), sizeof again), own.substr(0, 82));
}

struct BadHeader {
  const char* why;
  std::string bytes;
};

TEST(ZQForkAppleDouble, RefusesHeadersThatDoNotHold) {
  // Valid as it stands: 82 bytes with an empty fork at 82. Each row below spoils one thing in it,
  // so a refusal can be put down to that one change.
  const std::string good = OwnHeader(0) + std::string(32, '\0');
  // The offsets follow the header: the fixed part is 26 bytes, so 25 is one too few. The count is
  // at 24, and 9 entries would need 26 + 9 * 12 = 134 bytes of the 82. The fork's length is at 46,
  // and 1 makes it end at 83. The Finder information's offset is at 30, and 10 points into the
  // header, below the end of the descriptors at 50.
  std::vector<BadHeader> rows = {
      {"short", good.substr(0, 25)},
      {"AppleSingle magic", Bytes({0, 5, 0x16, 0}) + good.substr(4)},
      {"version 1", good.substr(0, 4) + Bytes({0, 1, 0, 0}) + good.substr(8)},
      {"more entries than bytes", good.substr(0, 24) + Bytes({0, 9}) + good.substr(26)},
      {"entry beyond the file", good.substr(0, 46) + Bytes({0, 0, 0, 1}) + good.substr(50)},
      {"entry inside the descriptors", good.substr(0, 30) + Bytes({0, 0, 0, 10}) + good.substr(34)},
  };
  for (const BadHeader& row : rows) {
    SCOPED_TRACE(row.why);
    tAppleDoubleHeader header;
    // A count that no row contains, so a decoder that stored the count before refusing the header
    // would be noticed.
    header.count = 77;
    EXPECT_FALSE(DecodeAppleDoubleHeader(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                         row.bytes.size(), row.bytes.size(), &header));
    EXPECT_EQ(header.count, 77);  // untouched
  }
}

class ZQForkFiles : public filetest::FileTest {
 protected:
  // Reads the real directory, past the layer, so sidecars show up here that List leaves out. The
  // settings file is taken out because it lies in the test folder without being part of what a
  // test checks.
  std::set<std::string> DiskNames(const std::string& sub = "") {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.File(sub))) {
      names.insert(entry.path().filename().string());
    }
    names.erase("QVSZEL.INI");
    return names;
  }
  // An error comes back as text, so that a comparison with the expected fork fails and shows the
  // code. One read of at most 256 bytes is made, from the start of the newly opened fork; longer
  // forks would come back cut.
  std::string ReadFork(const std::string& path) {
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    const int32_t error = ZQNativeOpenFile((path + ":AFP_Resource").c_str(), kNativeAccessRead,
                                           kNativeShareRead | kNativeShareWrite, 0, &handle);
    if (error != 0) return "<error " + std::to_string(error) + ">";
    char bytes[256];
    uint32_t done = 0;
    EXPECT_EQ(ZQNativeReadFile(handle, bytes, sizeof bytes, nullptr, &done), 0);
    EXPECT_EQ(ZQNativeCloseFile(handle), 0);
    return std::string(bytes, done);
  }
  // Writes from the start of the fork and does not truncate, so a text shorter than the present
  // fork would leave the old tail. The fork must be there already, if only empty. A failed ASSERT
  // leaves just this helper; the calling test runs on.
  void WriteFork(const std::string& path, const std::string& bytes) {
    tZQNativeHandle handle = kZQInvalidNativeHandle;
    ASSERT_EQ(ZQNativeOpenFile((path + ":AFP_Resource").c_str(),
                               kNativeAccessRead | kNativeAccessWrite, 0, 0, &handle),
              0);
    uint32_t done = 0;
    EXPECT_EQ(ZQNativeWriteFile(handle, bytes.data(), uint32_t(bytes.size()), nullptr, &done), 0);
    EXPECT_EQ(done, bytes.size());
    EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  }
  // Lists what callers of the layer see, in the order the find gives it. Any error ends the loop,
  // not only the end of the list, so a failure shows up as missing names.
  std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    tZQFindHandle find = kZQInvalidNativeHandle;
    tFindResultsC entry;
    int32_t error = ZQFindFirst(pattern.c_str(), 0, &find, &entry, 0);
    while (error == fsNoErr) {
      names.emplace_back(entry.name);
      error = ZQFindNext(&find, &entry, 0);
    }
    return names;
  }
};

TEST_F(ZQForkFiles, AForkWrittenThroughTheLayerReadsBackAndIsStoredAsAppleDouble) {
  ASSERT_EQ(ZQNativeCreateFile(T("doc").c_str()), 0);
  // The fork does not exist yet either, but the missing handle is reported first; the same call
  // with a handle answers fsErrNotFound.
  EXPECT_EQ(TranslateNativeError(
                ZQNativeOpenFile(T("doc:AFP_Resource").c_str(), kNativeAccessRead, 3, 0, nullptr)),
            fsErrBadArgs);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  EXPECT_EQ(TranslateNativeError(
                ZQNativeOpenFile(T("doc:AFP_Resource").c_str(), kNativeAccessRead, 3, 0, &handle)),
            fsErrNotFound);  // no fork yet
  // Neither the file's name nor the stream's suffix depends on case: DOC finds doc, and the second
  // create, spelled in lower case, meets the same fork. The sidecar takes the spelling on disk,
  // which is why ._doc is read below.
  ASSERT_EQ(ZQNativeCreateFile(T("DOC:AFP_Resource").c_str()), 0);
  EXPECT_EQ(TranslateNativeError(ZQNativeCreateFile(T("doc:afp_resource").c_str())), fsErrExists);
  WriteFork(T("doc"), "hello fork");
  EXPECT_EQ(ReadFork(T("Doc")), "hello fork");
  EXPECT_EQ(folder_.Read("doc"), "");  // the data fork is untouched
  EXPECT_EQ(folder_.Read("._doc"), OwnHeader(10) + std::string(32, '\0') + "hello fork");
  uint32_t size = 99;
  EXPECT_EQ(GetResSize(T("doc").c_str(), &size), fsNoErr);
  EXPECT_EQ(size, 10u);
}

TEST_F(ZQForkFiles, TheForkSurvivesARenameAndAMoveAndIsDeletedWithItsFile) {
  ASSERT_EQ(ZQNativeCreateFile(T("doc:AFP_Resource").c_str()), 0);  // creates the file too
  EXPECT_TRUE(folder_.Exists("doc"));
  WriteFork(T("doc"), "resources");
  // The sidecar exists on disk by now, yet the listing must not show it.
  EXPECT_EQ(List(T("*.*")), (std::vector<std::string>{"doc", "QVSZEL.INI"}));
  ASSERT_EQ(ZQNativeMoveFile(T("doc").c_str(), T("Renamed").c_str()), 0);
  // The set is compared whole, so a sidecar left behind under the old name would fail here as well
  // as one that did not follow.
  EXPECT_EQ(DiskNames(), (std::set<std::string>{"Renamed", "._Renamed"}));
  EXPECT_EQ(ReadFork(T("renamed")), "resources");
  fs::create_directory(folder_.File("sub"));
  ASSERT_EQ(ZQNativeMoveFile(T("renamed").c_str(), T("sub\\moved").c_str()), 0);
  EXPECT_EQ(DiskNames("sub"), (std::set<std::string>{"moved", "._moved"}));
  EXPECT_EQ(ReadFork(T("sub\\moved")), "resources");
  EXPECT_EQ(List(T("sub\\*.*")), std::vector<std::string>{"moved"});
  // Spelled in another case on purpose: the sidecar has to be found from the name on disk, not
  // from the caller's spelling.
  ASSERT_EQ(ZQNativeDeleteFile(T("sub\\MOVED").c_str()), 0);
  EXPECT_TRUE(DiskNames("sub").empty());
}

TEST_F(ZQForkFiles, ANewFileNeverTakesOverAStaleSidecar) {
  // A valid sidecar without its file. If the create kept it, the new empty file would inherit a
  // fork of three bytes from an earlier one.
  folder_.Write("._old", OwnHeader(3) + std::string(32, '\0') + "old");
  ASSERT_EQ(ZQNativeCreateFile(T("old").c_str()), 0);
  EXPECT_FALSE(folder_.Exists("._old"));
  // The call succeeds although there is nothing to report and leaves the outputs alone, so a
  // caller must set its defaults first. Three different values show that none was written.
  uint32_t size = 7, type = 1, creator = 2;
  EXPECT_EQ(_ZQGetAFPInfo(T("old").c_str(), &size, &type, &creator), fsNoErr);
  EXPECT_EQ(size, 7u);  // untouched: the file has neither
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(creator, 2u);
}

TEST_F(ZQForkFiles, FinderInformationGivesTypeAndCreator) {
  folder_.Write("app", "data");
  const std::string info = FinderInfo("TEXT", "ttxt");
  // The file has no sidecar yet; setting the information creates one with an empty fork. That is
  // why the size below becomes 0 rather than staying 5, and why WriteFork can open the fork
  // without a create.
  ASSERT_EQ(ZQNativeSetFinderInfo(T("APP").c_str(), reinterpret_cast<const uint8_t*>(info.data())),
            0);
  uint32_t size = 5, type = 0, creator = 0;
  EXPECT_EQ(ZQGetAFPInfo(T("app").c_str(), &size, &type, &creator, 0), fsNoErr);
  // The first character goes into the highest byte: T, E, X, T are 0x54, 0x45, 0x58, 0x54.
  EXPECT_EQ(type, 0x54455854u);     // 'TEXT'
  EXPECT_EQ(creator, 0x74747874u);  // 'ttxt'
  EXPECT_EQ(size, 0u);
  WriteFork(T("app"), "12345");
  tFindResultsC entry;
  ASSERT_EQ(ZQFindEx(T("app").c_str(), &entry, 0), fsNoErr);
  EXPECT_STREQ(entry.name, "app");
  EXPECT_EQ(entry.dataSize, 4u);
  EXPECT_EQ(entry.resourceSize, 5u);
  EXPECT_EQ(entry.fileType, 0x54455854u);
  EXPECT_EQ(entry.creator, 0x74747874u);
  EXPECT_EQ(folder_.Read("._app"), OwnHeader(5) + info + "12345");
  // Changing it keeps the fork.
  const std::string other = FinderInfo("APPL", "QVSZ");
  ASSERT_EQ(ZQNativeSetFinderInfo(T("app").c_str(), reinterpret_cast<const uint8_t*>(other.data())),
            0);
  EXPECT_EQ(folder_.Read("._app"), OwnHeader(5) + other + "12345");
  // The same lookup with the other record type, whose name is a Pascal string: the length in byte
  // 0, the characters from byte 1.
  tFindResults pascal;
  ASSERT_EQ(ZQFindEx(T("app").c_str(), &pascal, 0), fsNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pascal.name) + 1, pascal.name[0]), "app");
  EXPECT_EQ(pascal.fileType, 0x4150504Cu);
  EXPECT_EQ(ZQFindEx(T("missing").c_str(), &entry, 0), fsErrNotFound);
}

TEST_F(ZQForkFiles, ASidecarWrittenElsewhereIsReadAndRewrittenBeforeTheForkGrows) {
  folder_.Write("mac", "data");
  // Resource fork first (at 50, 3 bytes), Finder information after it (at 53): the fork cannot
  // grow in place.
  const std::string foreign =
      Bytes({0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00}) + std::string(16, '\0') +
      Bytes({0x00, 0x02}) +
      Bytes({0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x03}) +
      Bytes({0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x35, 0x00, 0x00, 0x00, 0x20}) + "abc" +
      FinderInfo("PICT", "8BIM");
  folder_.Write("._mac", foreign);
  EXPECT_EQ(ReadFork(T("mac")), "abc");
  EXPECT_EQ(folder_.Read("._mac"), foreign);  // reading changes nothing
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  ASSERT_EQ(ZQNativeOpenFile(T("mac:AFP_Resource").c_str(), kNativeAccessRead | kNativeAccessWrite,
                             0, 0, &handle),
            0);
  uint32_t done = 0;
  // Position 3 is the end of the fork. Written in place, the new bytes would land at 50 + 3 = 53,
  // over the first bytes of the Finder information.
  const int64_t end = 3;
  EXPECT_EQ(ZQNativeWriteFile(handle, "def", 3, &end, &done), 0);
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  // The sidecar now has the own layout: Finder information moved to 50, the fork to 82, both with
  // their content kept and the length raised to 6.
  EXPECT_EQ(folder_.Read("._mac"), OwnHeader(6) + FinderInfo("PICT", "8BIM") + "abcdef");
}

TEST_F(ZQForkFiles, AForkSeeksTruncatesAndRefusesWhatItCannotHold) {
  ASSERT_EQ(ZQNativeCreateFile(T("f:AFP_Resource").c_str()), 0);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  ASSERT_EQ(ZQNativeOpenFile(T("f:AFP_Resource").c_str(), kNativeAccessRead | kNativeAccessWrite, 0,
                             0, &handle),
            0);
  uint32_t done = 0;
  EXPECT_EQ(ZQNativeWriteFile(handle, "0123456789", 10, nullptr, &done), 0);
  int64_t position = 0;
  // Four back from the end of ten bytes is 6. The read after it passes no position, so it starts
  // there and stops at the end with 4 bytes.
  EXPECT_EQ(ZQNativeSetFilePointer(handle, -4, kNativeSeekEnd, &position), 0);
  EXPECT_EQ(position, 6);
  char bytes[16];
  EXPECT_EQ(ZQNativeReadFile(handle, bytes, sizeof bytes, nullptr, &done), 0);
  EXPECT_EQ(std::string(bytes, done), "6789");
  EXPECT_EQ(ZQNativeSetEndOfFile(handle, 4), 0);
  EXPECT_EQ(ZQNativeSetFilePointer(handle, 0, kNativeSeekEnd, &position), 0);
  EXPECT_EQ(position, 4);
  // 0xFFFFFFFE + 3 is 0x100000001, more than the 32-bit length of an AppleDouble entry can hold.
  const int64_t far = 0xFFFFFFFELL;
  EXPECT_EQ(TranslateNativeError(ZQNativeWriteFile(handle, "xyz", 3, &far, &done)), fsErrLimit);
  // The fork has 4 bytes, so this would land at -1, before its start.
  EXPECT_EQ(ZQNativeSetFilePointer(handle, -5, kNativeSeekEnd, &position), EINVAL);
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  // The length is still 4, so neither the refused write nor the refused seek left a trace.
  EXPECT_EQ(folder_.Read("._f"), OwnHeader(4) + std::string(32, '\0') + "0123");
}

TEST_F(ZQForkFiles, AnOpenForkKeepsItsFileFromBeingDeletedOrMoved) {
  ASSERT_EQ(ZQNativeCreateFile(T("held:AFP_Resource").c_str()), 0);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  // Opened without sharing anything. Only the fork is open, but the delete and the move name the
  // file itself and must be refused all the same, or the sidecar would go while in use.
  ASSERT_EQ(ZQNativeOpenFile(T("held:AFP_Resource").c_str(), kNativeAccessRead, 0, 0, &handle), 0);
  EXPECT_EQ(ZQNativeDeleteFile(T("held").c_str()), kNativeErrSharing);
  EXPECT_EQ(ZQNativeMoveFile(T("held").c_str(), T("other").c_str()), kNativeErrSharing);
  tZQNativeHandle second = kZQInvalidNativeHandle;
  // This open is willing to share, but the first handle is not, and that decides.
  EXPECT_EQ(ZQNativeOpenFile(T("held:AFP_Resource").c_str(), kNativeAccessRead, 3, 0, &second),
            kNativeErrSharing);
  EXPECT_EQ(ZQNativeCloseFile(handle), 0);
  EXPECT_EQ(ZQNativeDeleteFile(T("held").c_str()), 0);
  EXPECT_TRUE(DiskNames().empty());
}

TEST_F(ZQForkFiles, ABrokenSidecarIsInvalidData) {
  folder_.Write("bad", "x");
  // Longer than the 26 bytes of the fixed header, so it is refused for its content and not merely
  // for being short.
  folder_.Write("._bad", "this is not AppleDouble at all, not even close to it.....");
  EXPECT_EQ(TranslateNativeError(
                ZQNativeOpenFile(T("bad:AFP_Resource").c_str(), kNativeAccessRead, 3, 0, nullptr)),
            fsErrBadArgs);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  EXPECT_EQ(ZQNativeOpenFile(T("bad:AFP_Resource").c_str(), kNativeAccessRead, 3, 0, &handle),
            kNativeErrBadSidecar);
  EXPECT_EQ(TranslateNativeError(kNativeErrBadSidecar), fsErrBadData);
  uint32_t type = 0;
  EXPECT_EQ(ReadAFPInfo(T("bad").c_str(), &type, nullptr), fsErrBadData);
}

TEST_F(ZQForkFiles, FoldersHaveNoForks) {
  fs::create_directory(folder_.File("dir"));
  // Asking a folder for its information is no error. Opening its fork answers that there is none,
  // and creating one is denied.
  uint32_t size = 0, type = 0, creator = 0;
  EXPECT_EQ(_ZQGetAFPInfo(T("dir").c_str(), &size, &type, &creator), fsNoErr);
  tZQNativeHandle handle = kZQInvalidNativeHandle;
  EXPECT_EQ(TranslateNativeError(
                ZQNativeOpenFile(T("dir:AFP_Resource").c_str(), kNativeAccessRead, 3, 0, &handle)),
            fsErrNotFound);
  EXPECT_EQ(TranslateNativeError(ZQNativeCreateFile(T("dir:AFP_Resource").c_str())), fsErrAccess);
}

TEST(ZQForkPaths, AdjustPathAppendsTheStreamOfTheResourceFork) {
  // The path is extended where it stands and no size is passed, so the caller must leave room for
  // the 13 characters of the suffix.
  char path[300] = "C:\\a\\doc";
  EXPECT_EQ(ZQAdjustPath4Fork(path, fsDataFork), fsNoErr);
  EXPECT_STREQ(path, "C:\\a\\doc");
  EXPECT_EQ(ZQAdjustPath4Fork(path, fsResourceFork), fsNoErr);
  EXPECT_STREQ(path, "C:\\a\\doc:AFP_Resource");
  // The suffix would make 278 characters, which the buffer of 300 could hold; the refusal
  // therefore comes from the limit on paths, and the path must stay as it was.
  std::string longPath = "C:\\" + std::string(262, 'a');  // 265 characters; with a suffix 277+
  std::strcpy(path, longPath.c_str());
  EXPECT_EQ(ZQAdjustPath4Fork(path, fsResourceFork), fsErrNotFound);
  EXPECT_EQ(std::string(path), longPath);
  EXPECT_EQ(CheckFork(fsResourceFork), fsNoErr);
  uint32_t size = 0;
  // The same overlong path gets different answers: not found from the size query, overflow from
  // ReadAFPInfo.
  EXPECT_EQ(GetResSize(longPath.c_str(), &size), fsErrNotFound);
  EXPECT_EQ(ReadAFPInfo(longPath.c_str(), &size, &size), fsErrOverflow);
}

}  // namespace
