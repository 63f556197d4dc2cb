// Native error translation: every class of error numbers, its file error and report level.
#include "zqfile/file/zqnativeerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "zqfile/file/zqnative.h"
#include "filetest.h"

namespace {

// The row is run at level - 1, where it must stay silent, and again at level, where it must be
// reported, so level pins the exact threshold.
struct Row {
  int32_t native;
  int32_t fileError;
  int32_t level;  // the smallest FSERR level that reports it
};

// The classes of the original table, with this platform's numbers.
const Row kRows[] = {
    {EIO, fsErrRead, 1},
    {ENXIO, fsErrRead, 1},
    {ENOMEDIUM, fsErrRead, 1},
    {ENOSPC, fsErrWrite, 1},
    {EDQUOT, fsErrWrite, 1},
    {ENAMETOOLONG, fsErrOverflow, 1},
    {ERANGE, fsErrOverflow, 1},
    {ENOENT, fsErrNotFound, 3},
    {ENOTDIR, fsErrNotFound, 3},
    {kNativeErrInvalidName, fsErrNotFound, 2},
    {ELOOP, fsErrNotFound, 2},
    {EEXIST, fsErrExists, 2},
    {kNativeErrNoMoreFiles, fsErrEOF, 3},
    {ENOMEM, fsErrNoMemory, 1},
    {ENOSYS, fsErrNotImplemented, 1},
    {EOPNOTSUPP, fsErrNotImplemented, 1},
    {EXDEV, fsErrCrossVolume, 1},
    {EACCES, fsErrAccess, 2},
    {EPERM, fsErrAccess, 2},
    {EISDIR, fsErrAccess, 2},
    {kNativeErrSharing, fsErrAccess, 1},
    {EBUSY, fsErrAccess, 1},
    {ETXTBSY, fsErrAccess, 1},
    {ENOTEMPTY, fsErrAccess, 1},
    {EAGAIN, fsErrAccess, 1},
    {kNativeErrInvalidDrive, fsErrNoVolume, 2},
    {ENODEV, fsErrNoVolume, 1},
    {ENETUNREACH, fsErrNoVolume, 1},
    {EMFILE, fsErrLimit, 1},
    {ENFILE, fsErrLimit, 1},
    {EFBIG, fsErrLimit, 1},
    {ENOLCK, fsErrLimit, 1},
    {EROFS, fsErrVolReadOnly, 1},
    {EINVAL, fsErrBadArgs, 1},
    {EBADF, fsErrBadArgs, 1},
    {kNativeErrBadNetPath, fsErrNetwork, 1},
    {ESTALE, fsErrNetwork, 1},
    {EREMOTEIO, fsErrNetwork, 1},
    {ENOEXEC, fsErrCannotRun, 1},
    {ESPIPE, fsErrSeek, 1},
    {kNativeErrBadSidecar, fsErrBadData, 1},
};

class ZQNativeError : public filetest::FileTest {
 protected:
  // Empties the reports after writing both switches, so whatever a test finds afterwards comes
  // from translations made since. The new level counts even after earlier translations, which the
  // two calls per row below depend on.
  void Level(int32_t fserr, int32_t fstb = 0) {
    Ini("[Debug]\r\nFSERR=" + std::to_string(fserr) + "\r\nFSTB=" + std::to_string(fstb) + "\r\n");
    filetest::gReports.clear();
  }
};

TEST_F(ZQNativeError, EachClassBecomesItsCodeAndIsReportedFromItsLevel) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.native);
    // A row of level 1 runs here at FSERR=0. The file error returned must be the same whether or
    // not anything is reported.
    Level(row.level - 1);
    EXPECT_EQ(TranslateNativeError(row.native), row.fileError);
    EXPECT_TRUE(filetest::gReports.empty());
    Level(row.level);
    EXPECT_EQ(TranslateNativeError(row.native), row.fileError);
    // An ASSERT, because the checks below index both entries.
    ASSERT_EQ(filetest::gReports.size(), 2u);  // every one of these has a text
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(row.native));
    EXPECT_EQ(filetest::gReports[0], "Unexpected file system error code: " +
                                         std::to_string(row.native) + " (" + hex + "h)");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the text after the opening quote is left open.
    EXPECT_EQ(
        filetest::gReports[1].rfind("Windows error " + std::to_string(row.native) + " is \"", 0),
        0u);
  }
}

TEST_F(ZQNativeError, NotFoundIsSilentByDefaultAndTellsItsTextAtLevel3) {
  // No Level call comes first, so this runs at the default level, which is too low for a row of
  // level 3.
  EXPECT_EQ(TranslateNativeError(ENOENT), fsErrNotFound);
  EXPECT_TRUE(filetest::gReports.empty());
  Level(3);
  EXPECT_EQ(TranslateNativeError(ENOENT), fsErrNotFound);
  EXPECT_EQ(filetest::gReports,
            (std::vector<std::string>{"Unexpected file system error code: 2 (00000002h)",
                                      "Windows error 2 is \"No such file or directory\""}));
}

TEST_F(ZQNativeError, TheRowIsChosenByTheLow16Bits) {
  // 0x10000 | 13 is 65549, whose low 16 bits are 13 again, so the EACCES row answers. That row
  // reports from level 2, so the empty list below also shows that the default level is under 2.
  EXPECT_EQ(TranslateNativeError(0x10000 | EACCES), fsErrAccess);
  EXPECT_EQ(TranslateNativeError(0), fsNoErr);
  EXPECT_TRUE(filetest::gReports.empty());
}

TEST_F(ZQNativeError, FileErrorsPassThroughSilentlyAndOthersAreAlwaysReported) {
  // Level 3 is the highest a row needs, so silence here cannot come from a low level.
  Level(3);
  EXPECT_EQ(TranslateNativeError(fsErrNotImplemented), fsErrNotImplemented);
  EXPECT_EQ(TranslateNativeError(fsErrRead), fsErrRead);
  EXPECT_EQ(TranslateNativeError(fsErrSeek), fsErrSeek);
  EXPECT_TRUE(filetest::gReports.empty());
  // Level 0 silences the whole table, yet numbers without a row are still reported, in one line
  // because there is no text to quote. 4129 shows that being a file error code is not enough to
  // pass through.
  Level(0);
  EXPECT_EQ(TranslateNativeError(fsErrNotMirrored), fsErrOperation);
  EXPECT_EQ(filetest::gReports,
            std::vector<std::string>{"Unexpected file system error code: 4129 (00001021h)"});
  filetest::gReports.clear();
  EXPECT_EQ(TranslateNativeError(99999), fsErrOperation);
  EXPECT_EQ(filetest::gReports,
            std::vector<std::string>{"Unexpected file system error code: 99999 (0001869Fh)"});
}

// Neither code stands in kRows. The alarm comes first, ahead of the ordinary report, and both
// appear at the default level.
TEST_F(ZQNativeError, DamageRaisesTheAlarmAndIsAnUnexpectedError) {
  for (int32_t code : {EUCLEAN, EBADMSG}) {
    SCOPED_TRACE(code);
    filetest::gReports.clear();
    EXPECT_EQ(TranslateNativeError(code), fsErrOperation);
    ASSERT_EQ(filetest::gReports.size(), 3u);
    EXPECT_EQ(filetest::gReports[0], "*** File system damage discovered - run CHKDSK ***");
    EXPECT_EQ(filetest::gReports[1].rfind("Unexpected file system error code: ", 0), 0u);
  }
}

TEST_F(ZQNativeError, FSTBAddsATracebackToEveryReport) {
  Level(1, 1);
  EXPECT_EQ(TranslateNativeError(EIO), fsErrRead);
  // EIO writes two report lines but adds one traceback: the count goes by translation, not by
  // line.
  EXPECT_EQ(filetest::gTracebacks, 1);
  EXPECT_EQ(TranslateNativeError(ENOENT), fsErrNotFound);  // not reported at level 1
  EXPECT_EQ(filetest::gTracebacks, 1);
}

TEST_F(ZQNativeError, TheSwitchesAreReadOnceAtTheFirstTranslation) {
  Level(1);
  EXPECT_EQ(TranslateNativeError(EIO), fsErrRead);
  EXPECT_EQ(filetest::gReports.size(), 2u);
  // A changed INI file is not read again until the layer is reset.
  folder_.Write("QVSZEL.INI", "[Debug]\r\nFSERR=0\r\n");
  // The file now says 0, which would silence EIO. Two fresh lines after this clearing prove that
  // the level 1 read earlier still holds.
  filetest::gReports.clear();
  EXPECT_EQ(TranslateNativeError(EIO), fsErrRead);
  EXPECT_EQ(filetest::gReports.size(), 2u);
}

TEST_F(ZQNativeError, AnInProcessShareRefusalIsTheSharingErrorAtLevel1) {
  Level(1);
  folder_.Write("locked", "x");
  tZQNativeHandle first = kZQInvalidNativeHandle, second = kZQInvalidNativeHandle;
  ASSERT_EQ(
      ZQNativeOpenFile(T("locked").c_str(), kNativeAccessRead | kNativeAccessWrite, 0, 0, &first),
      0);
  // The first handle shares nothing, so this open is refused although it asks only to read and
  // shares both ways itself.
  const int32_t refused = ZQNativeOpenFile(T("locked").c_str(), kNativeAccessRead,
                                           kNativeShareRead | kNativeShareWrite, 0, &second);
  EXPECT_EQ(refused, kNativeErrSharing);
  EXPECT_EQ(TranslateNativeError(refused), fsErrAccess);
  EXPECT_EQ(filetest::gReports,
            (std::vector<std::string>{
                "Unexpected file system error code: 20481 (00005001h)",
                "Windows error 20481 is \"The file is open with a sharing mode that refuses this "
                "access\""}));
  EXPECT_EQ(ZQNativeCloseFile(first), 0);
}

TEST(ZQNativeErrorText, TextsComeWithoutLineEndsAndUnknownNumbersHaveNone) {
  char text[256];
  ASSERT_TRUE(ZQNativeErrorText(ENOSPC, text, 256));
  EXPECT_STREQ(text, "No space left on device");
  EXPECT_FALSE(ZQNativeErrorText(99999, text, 256));
  EXPECT_FALSE(ZQNativeErrorText(4000, text, 256));
  // Six bytes hold five characters and the terminating null. A text cut to fit still counts as
  // success.
  ASSERT_TRUE(ZQNativeErrorText(ENOSPC, text, 6));
  EXPECT_STREQ(text, "No sp");
}

}  // namespace
