// The base class of file objects: specifiers, IByFile, special folders, Size, idle callbacks,
// search info, statistics and the error texts.
#include "zqfile/file/cffile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqsysfolders.h"
#include "base/mem/croot.h"
#include "base/mem/zqmem.h"
#include "base/shell/zqshell.h"
#include "filetest.h"

namespace {

// A file class that supplies every abstract operation and records what the base calls.
class FakeFile : public CFile {
 public:
  // The bits become the answer of ObjType, so one fake can stand for several kinds of file. With
  // the default 0 it asks for no class bits, so its IByFile accepts another plain fake.
  explicit FakeFile(uint32_t bits = 0) : bits_(bits) {}
  using CFile::AddFindName;
  using CFile::CopySearchInfo;
  using CFile::CreateSearchInfo;
  using CFile::IBySpecifier;
  using CFile::mSearchInfo;

  int32_t IByDialog(tPickType, uint16_t, int16_t) override { return fsErrCancelled; }
  int32_t IByDialog(int16_t, tPickType, uint16_t, ConstStringPtr) override {
    return fsErrCancelled;
  }
  int32_t IByDrive(int16_t) override { return fsErrBadArgs; }
  int32_t IByFID(int16_t, int32_t, ConstStringPtr) override { return fsErrBadArgs; }
  int32_t IByParent() override { return fsErrBadArgs; }
  int32_t IRelative(const char*, int32_t) override { return fsErrBadArgs; }
  int32_t IRelative(ConstStringPtr, int32_t) override { return fsErrBadArgs; }
  int32_t ILastComponent(const char*, int32_t) override { return fsErrBadArgs; }
  int32_t ILastComponent(ConstStringPtr, int32_t) override { return fsErrBadArgs; }
  int32_t Read(void*, int32_t*) override { return fsErrBadArgs; }
  // Appends instead of replacing, so a test can check several writes as one text. The length must
  // not be negative: the cast to size_t would turn -1 into a huge count.
  int32_t Write(const void* buffer, int32_t length) override {
    written += std::string(static_cast<const char*>(buffer), size_t(length));
    return fsNoErr;
  }
  int32_t SetEOF(int32_t) override { return fsErrBadArgs; }
  int32_t Seek(int32_t, tSeekOptions) override { return -1; }
  int32_t Sense() override { return -1; }
  int32_t Close(int32_t) override { return fsErrNotOpen; }
  int32_t GetFileName(char*) override { return fsErrBadArgs; }
  int32_t GetFileName(StringPtr) override { return fsErrBadArgs; }
  int32_t GetComponent(int16_t, char*) override { return fsErrBadArgs; }
  int32_t GetComponent(int16_t, StringPtr) override { return fsErrBadArgs; }
  int32_t GetFID(int16_t*, int32_t*, StringPtr) override { return fsErrBadArgs; }
  uint32_t ObjType() override { return bits_; }
  int32_t Exists() override { return 0; }
  int32_t IsOpen() override { return 0; }
  int32_t IsDirectory() override { return 0; }
  // The two sizes are filled in even when infoError is set. That lets the Size test show that the
  // error is returned instead of the sum, and not merely because the sizes were missing.
  int32_t GetFileInfo(tGenericFileInfo* info, uint32_t flags) override {
    infoFlags = flags;
    info->dataSize = 100;
    info->resourceSize = 23;
    return infoError;
  }
  int32_t SetFileInfo(const tGenericFileInfo*) override { return fsErrBadArgs; }
  uint32_t GetFileTime() override { return 0; }
  int32_t Create() override { return fsErrBadArgs; }
  int32_t CreateDir() override { return fsErrBadArgs; }
  int32_t CreateUniq(int32_t, StringPtr) override { return fsErrBadArgs; }
  int32_t Rename(ConstStringPtr) override { return fsErrBadArgs; }
  int32_t Delete() override { return fsErrBadArgs; }
  int32_t DeleteDir() override { return fsErrBadArgs; }
  int32_t Launch(const char*, int32_t) override { return fsErrNotImplemented; }
  int32_t FindFirst(tFindResultsC*, uint32_t) override { return fsErrEOF; }
  int32_t FindFirst(tFindResults*, uint32_t) override { return fsErrEOF; }
  int32_t FindNext(tFindResultsC*) override { return fsErrEOF; }
  int32_t FindNext(tFindResults*) override { return fsErrEOF; }
  int32_t FindClose() override { return fsNoErr; }
  // Takes down the options as they stand during the call. ISpecialFolder changes them only while
  // this runs and puts them back, so looking at GetOptions afterwards would show nothing.
  int32_t IByPath(const char* path) override {
    lastPath = path;
    optionsAtIByPath = GetOptions();
    return fsNoErr;
  }
  int32_t IByPath(ConstStringPtr) override { return fsErrBadArgs; }
  int32_t IByParts(ConstStringPtr, ConstStringPtr, ConstStringPtr, ConstStringPtr) override {
    return fsErrBadArgs;
  }
  int32_t GetPath(char*, int16_t) override { return fsErrBadArgs; }
  int32_t GetPath(StringPtr, int16_t) override { return fsErrBadArgs; }
  int32_t GetParts(StringPtr, StringPtr, StringPtr, StringPtr) override { return fsErrBadArgs; }
  // Packs both arguments into one number so a single comparison checks the pair. The packing is
  // unambiguous as long as the share value stays below 16.
  int32_t OpenPriv(tAccessBits access, tShareBits share) override {
    openedWith = access * 16 + share;
    return fsNoErr;
  }

  std::string written;
  std::string lastPath;
  uint32_t optionsAtIByPath = 0;
  // Starts at a value other than 0, so finding 0 after Size proves that GetFileInfo was called,
  // and called with no flags.
  uint32_t infoFlags = 99;
  int32_t infoError = fsNoErr;
  // Stays -1 until OpenPriv runs; a packed pair of non-negative values cannot give that number.
  int32_t openedWith = -1;

 protected:
  int32_t UpdateContext() override { return fsNoErr; }

 private:
  // Fixed at construction and read only by ObjType.
  uint32_t bits_;
};

class CFileBase : public filetest::FileTest {};

TEST_F(CFileBase, ANewObjectIsResetAndTakesTheProcessDefaults) {
  // Must come before the objects are made, because the constructor is what picks up the process
  // defaults.
  ZQFileSetDefaultOptions(0x30);
  CFile::SetGlobalAsync(0, nullptr);
  FakeFile* file = new FakeFile;
  // A static function called through an object: it changes the setting for objects made later and
  // leaves this one alone. That is why file stays at 0 while later starts at 1.
  file->SetGlobalAsync(1);
  FakeFile* later = new FakeFile;
  EXPECT_EQ(file->GetOptions(), 0x30u);
  EXPECT_EQ(file->AsyncFlag(), 0);  // constructed before the switch
  EXPECT_EQ(later->AsyncFlag(), 1);
  EXPECT_EQ(file->MirrorFlag(), 0);
  EXPECT_EQ(file->GetFork(), fsDataFork);
  EXPECT_EQ(file->LastError(), fsNoErr);
  EXPECT_EQ(file->mSearchInfo, nullptr);
  // Moves the fork away from its initial value first; otherwise the check after ResetFile would
  // pass even if the reset did nothing.
  file->SetFork(fsResourceFork);
  EXPECT_EQ(file->ResetFile(), 1);
  EXPECT_EQ(file->GetFork(), fsDataFork);
  file->Dispose();
  later->Dispose();
}

TEST_F(CFileBase, SpecifiersCarryTheOptionsAndBothFlags) {
  FakeFile* from = new FakeFile;
  // The second argument says whether the given bits are switched on or off. Here 0xF00F goes on,
  // then 0x0F00 goes off; none of those bits was on, so 0xF00F remains.
  from->SetOptions(0x0000F00F, 1);
  from->SetOptions(0x00000F00, 0);
  from->SetMirror(1);
  from->SetAsync(1);
  tSpecifier spec;
  // Fills the structure with a non-zero pattern, so the zeros and the null leafName expected below
  // must have been written by GetSpecifier.
  std::memset(&spec, 0x5A, sizeof spec);
  ASSERT_EQ(from->GetSpecifier(&spec), fsNoErr);
  // The mirror and async flags travel in the same word as the options. IBySpecifier has to take
  // them out again, which is why the receiving object reports plain 0xF00F and both flags
  // separately.
  EXPECT_EQ(spec.flags, 0x0000F00Fu | kSpecifierMirror | kSpecifierAsync);
  EXPECT_EQ(spec.volume, 0);
  EXPECT_EQ(spec.folderID, 0);
  EXPECT_EQ(spec.leafName, nullptr);
  FakeFile* to = new FakeFile;
  ASSERT_EQ(to->IBySpecifier(&spec), fsNoErr);
  EXPECT_EQ(to->GetOptions(), 0x0000F00Fu);
  EXPECT_EQ(to->MirrorFlag(), 1);
  EXPECT_EQ(to->AsyncFlag(), 1);
  // The overloads that take numbers instead of a specifier are refused by the base class.
  EXPECT_EQ(to->IBySpecifier(int16_t(1)), fsErrBadArgs);
  EXPECT_EQ(to->IBySpecifier(int16_t(1), 2), fsErrBadArgs);
  EXPECT_EQ(to->GetSpecifier(nullptr), fsErrBadArgs);
  from->Dispose();
  to->Dispose();
}

TEST_F(CFileBase, IByFileNeedsEveryClassBitOfThisObjectInTheOther) {
  FakeFile* disk = new FakeFile(kObjTypeDiskFile);
  // Has the disk bit and three more. The test is whether the other file has each bit of the object
  // being set up: disk asks for one bit, which fid has, while fid asks for four, of which disk has
  // only one.
  FakeFile* fid =
      new FakeFile(kObjTypeDiskFile | kObjTypeTextFile | kObjTypeMirrorFile | kObjTypeFIDFile);
  // Different options on the two objects show what was copied. The refused call leaves fid at
  // 0x40; the accepted one replaces the 0x2 of disk with 0x40 and does not merge them into 0x42.
  fid->SetOptions(0x40, 1);
  disk->SetOptions(0x2, 1);
  EXPECT_EQ(fid->IByFile(disk), fsErrBadArgs);  // a folder-ID file cannot take a disk file's
  EXPECT_EQ(fid->GetOptions(), 0x40u);
  EXPECT_EQ(disk->IByFile(fid), fsNoErr);  // any file can take a folder-ID file's
  EXPECT_EQ(disk->GetOptions(), 0x40u);
  EXPECT_EQ(disk->IByFile(nullptr), fsErrBadArgs);
  disk->Dispose();
  fid->Dispose();
}

TEST_F(CFileBase, IByFileCopiesTheSearchInfoWithItsNames) {
  FakeFile* source = new FakeFile;
  ASSERT_EQ(source->CreateSearchInfo(), fsNoErr);
  source->mSearchInfo->where = 6;
  std::strcpy(source->mSearchInfo->subFolder, "Settings");
  // The name list starts as an empty handle, and AddFindName makes it grow. It has to exist before
  // the first name is added.
  source->mSearchInfo->names = ZQNewHandle(0);
  EXPECT_TRUE(FakeFile::AddFindName(source->mSearchInfo->names, "one"));
  EXPECT_TRUE(FakeFile::AddFindName(source->mSearchInfo->names, "two"));
  // A name already in the list is answered with false and not stored again, as the size of 8 bytes
  // checked on the copy confirms.
  EXPECT_FALSE(FakeFile::AddFindName(source->mSearchInfo->names, "one"));
  FakeFile* copy = new FakeFile;
  ASSERT_EQ(copy->IByFile(source), fsNoErr);
  ASSERT_NE(copy->mSearchInfo, nullptr);
  EXPECT_EQ(copy->mSearchInfo->where, 6);
  EXPECT_STREQ(copy->mSearchInfo->subFolder, "Settings");
  // The copy must own a separate handle. Both objects are disposed at the end, and a shared handle
  // would tie the list of one to the life of the other.
  ASSERT_NE(copy->mSearchInfo->names, source->mSearchInfo->names);
  // Two names of three characters with one extra byte each: 2 * (3 + 1) = 8.
  EXPECT_EQ(ZQGetHandleSize(copy->mSearchInfo->names), 8u);
  // A refused duplicate proves that the copied list holds the names themselves and not just a
  // block of the right size.
  EXPECT_FALSE(FakeFile::AddFindName(copy->mSearchInfo->names, "two"));
  FakeFile* plain = new FakeFile;
  ASSERT_EQ(copy->IByFile(plain), fsNoErr);  // no search info there: this one's goes
  EXPECT_EQ(copy->mSearchInfo, nullptr);
  source->Dispose();
  copy->Dispose();
  plain->Dispose();
}

TEST_F(CFileBase, SpecialFoldersGoThroughIByPathWithOptionBit1ClearedForTheCall) {
  FakeFile* file = new FakeFile;
  // Sets the masks 0x1 and 0x2 together, so the test can see that only 0x1 is cleared for the call
  // and that 0x2 is passed through.
  file->SetOptions(0x3, 1);
  EXPECT_EQ(file->ISpecialFolder(sfAppData), fsErrNotImplemented);
  // The cast makes a value that ISpecialFolder does not support, to check that it gets an error
  // and not some default folder.
  EXPECT_EQ(file->ISpecialFolder(tSpecialFolder(10)), fsErrNotImplemented);
  ASSERT_EQ(file->ISpecialFolder(sfAppRelative), fsNoErr);
  EXPECT_EQ(file->lastPath, "T:\\");  // the home folder, which T: maps
  EXPECT_EQ(file->optionsAtIByPath, 0x2u);
  EXPECT_EQ(file->GetOptions(), 0x3u);
  // Called directly, IAppRoot leaves the options alone, so IByPath sees 0x3. The clearing of 0x1
  // belongs to ISpecialFolder.
  ASSERT_EQ(file->IAppRoot(), fsNoErr);
  EXPECT_EQ(file->lastPath, "T:\\");
  EXPECT_EQ(file->optionsAtIByPath, 0x3u);
  ASSERT_EQ(file->ITempFolder(), fsNoErr);
  // The temporary folder depends on the machine, so the expected path is asked for at run time.
  char temp[256];
  ASSERT_EQ(ZQGetTempFolderPath(temp, 256), fsNoErr);
  EXPECT_EQ(file->lastPath, temp);
  gAppRelativeName = "C:\\Program";
  ASSERT_EQ(file->IAppRelative(), fsNoErr);
  EXPECT_EQ(file->lastPath, "C:\\Program");
  ASSERT_EQ(file->ISpecialFolder(sfAppRoot), fsNoErr);
  EXPECT_EQ(file->lastPath, "C:\\");
  file->Dispose();
}

TEST_F(CFileBase, SizeIsBothForksOrTheError) {
  FakeFile* file = new FakeFile;
  // 100 bytes of data fork plus 23 of resource fork.
  EXPECT_EQ(file->Size(), 123);
  EXPECT_EQ(file->infoFlags, 0u);
  file->infoError = fsErrNotFound;
  // The error takes the place of the size as the result and is also kept for LastError.
  EXPECT_EQ(file->Size(), fsErrNotFound);
  EXPECT_EQ(file->LastError(), fsErrNotFound);
  file->Dispose();
}

TEST_F(CFileBase, TheBaseAnswersOfTheOptionalOperations) {
  FakeFile* file = new FakeFile;
  int32_t length = 5;
  EXPECT_EQ(file->ReadAt(nullptr, &length, 0, fsAtOffset), fsErrBadArgs);
  EXPECT_EQ(file->WriteAt("x", 1, 0, fsAtOffset), fsErrBadArgs);
  EXPECT_EQ(file->ReadLine(nullptr, &length), fsErrBadArgs);
  EXPECT_EQ(file->WriteText("%d", 1), fsErrBadArgs);
  EXPECT_EQ(file->SetEOL("\n"), fsErrBadArgs);
  EXPECT_EQ(file->GetFolderCount(0, nullptr), fsErrNotImplemented);
  EXPECT_EQ(file->MoveTo(nullptr, nullptr), fsErrNotImplemented);
  EXPECT_EQ(file->Flush(), fsNoErr);
  EXPECT_EQ(file->FlushVol(), fsNoErr);
  int16_t drive = 7;
  EXPECT_EQ(file->GetDrive(&drive), fsErrBadArgs);
  // Starts at 7 so the check can tell that the call wrote 0 even though it failed. The folder
  // number below is tested the same way.
  int16_t volume = 7;
  EXPECT_EQ(file->GetVolSpec(&volume), fsErrBadArgs);
  EXPECT_EQ(volume, 0);
  int32_t folder = 7;
  EXPECT_EQ(file->GetDirSpec(&folder), fsErrBadArgs);
  EXPECT_EQ(folder, 0);
  // OpenExclusive is a shorthand: it reaches OpenPriv with read-write access and no sharing.
  EXPECT_EQ(file->OpenExclusive(), fsNoErr);
  EXPECT_EQ(file->openedWith, fsReadWrite * 16 + fsShareNone);
  EXPECT_EQ(file->Open(fsRead, fsShareRead), fsNoErr);
  EXPECT_EQ(file->openedWith, fsRead * 16 + fsShareRead);
  EXPECT_EQ(file->PutString("text"), fsNoErr);
  // The literal is in two parts because a hex escape takes in as many hex digits as follow: in one
  // piece, the a, b and c would become part of the escape. The first byte is the length, 3, so the
  // closing zero of the array is not written.
  const unsigned char pascal[] =
      "\x03"
      "abc";
  EXPECT_EQ(file->PutString(pascal), fsNoErr);
  EXPECT_EQ(file->written, "textabc");
  file->Dispose();
}

// The callback is a plain function that gets only a number, so what it records has to live outside
// the test and be set back at its start.
int32_t gIdleCalls = 0;
int32_t gIdleReference = 0;
void IdleProc(int32_t reference) {
  ++gIdleCalls;
  gIdleReference = reference;
}

TEST_F(CFileBase, IdleCallsTheObjectsCallbackOrTheGlobalOne) {
  gIdleCalls = 0;
  FakeFile* file = new FakeFile;
  file->Idle();  // synchronous, no callback: nothing
  CFile::GlobalIdle();
  EXPECT_EQ(gIdleCalls, 0);
  file->SetAsync(42, &IdleProc);
  file->Idle();
  EXPECT_EQ(gIdleCalls, 1);
  EXPECT_EQ(gIdleReference, 42);
  // Sets the global callback only. The object keeps its own pair until SetAsync is called with a
  // null callback.
  CFile::SetGlobalAsync(7, &IdleProc);
  CFile::GlobalIdle();
  EXPECT_EQ(gIdleReference, 7);
  // With a null callback the reference 99 is dropped too: callback and reference are taken over
  // together, so IdleProc sees 7.
  file->SetAsync(99, nullptr);  // takes the global pair
  file->Idle();
  EXPECT_EQ(gIdleReference, 7);
  EXPECT_EQ(gIdleCalls, 3);
  // Asynchronous without a callback yields; outside tasking that returns at once.
  FakeFile* async = new FakeFile;
  // The form with one argument does not take over the global callback, although one is still set
  // here. If it did, the count would rise to 4.
  async->SetAsync(1);
  async->Idle();
  CFile::SetGlobalAsync(0, nullptr);
  // The global callback was removed just before, so GlobalIdle has nothing to call even with
  // asynchronous work allowed, and the count stays at 3.
  gbAllowAsyncIO = 1;
  CFile::GlobalIdle();
  EXPECT_EQ(gIdleCalls, 3);
  file->Dispose();
  async->Dispose();
}

TEST_F(CFileBase, StatisticsResetKeepsTheOpenFiles) {
  gZQFileStats.opens = 3;
  gZQFileStats.bytesWritten = 1e6;
  // Tells how many files are open now, not how often something happened. A reset must leave it, or
  // it would no longer match the files still open.
  gZQFileStats.openFiles = 2;
  tZQFileStats copy;
  ZQFileGetStats(&copy, 0);
  EXPECT_EQ(copy.opens, 3);
  // A null destination with the reset flag clears the counters without copying them; the call
  // before it, with 0, copies without clearing.
  ZQFileGetStats(nullptr, 1);
  EXPECT_EQ(gZQFileStats.opens, 0);
  EXPECT_EQ(gZQFileStats.bytesWritten, 0);
  EXPECT_EQ(gZQFileStats.openFiles, 2);
  gZQIOCounts.all = 5;
  tZQIOCounts counts;
  ZQGetIOCounts(&counts);
  EXPECT_EQ(counts.all, 5);
  ZQGetIOCounts(nullptr);
}

TEST_F(CFileBase, DebugSwitchesAreSetReadAndClearedByNull) {
  const tZQFileDebugParms parms{1, 1};
  ZQFileSetDebug(&parms);
  tZQFileDebugParms read{0, 0};
  ZQFileGetDebug(&read);
  EXPECT_EQ(read.overlapped, 1);
  EXPECT_EQ(read.writeThrough, 1);
  // Null stands for both switches off.
  ZQFileSetDebug(nullptr);
  EXPECT_EQ(gZQFileOverlapped, 0);
  EXPECT_EQ(gZQFileWriteThru, 0);
}

TEST(CFileErrors, TextsAreTheSystemsOwnAndMatchTheStringList) {
  EXPECT_STREQ(fsErrStr(0), "no error");
  EXPECT_STREQ(fsErrStr(4125), "internal program error or bad arguments)");
  // The codes with a text run from 4101 to 4129. The values just outside, 4100 and 4130, and a
  // negative one are tried to check both ends of the range.
  EXPECT_STREQ(fsErrStr(4130), "unknown error");
  EXPECT_STREQ(fsErrStr(-1), "unknown error");
  EXPECT_STREQ(fsErrStr(4100), "unknown error");
  EXPECT_STREQ(fsErrStr(4101), "read error");
  EXPECT_STREQ(fsErrStr(4129), "path is not mirrored");
  // Walks through the whole range so that the two sources of text, the C strings and the string
  // list, cannot drift apart.
  for (int32_t code = 4101; code <= 4129; ++code) {
    SCOPED_TRACE(code);
    Str255 text;
    ZQErrorToString(code, text);
    // A Pascal string has its length in byte 0 and its text from byte 1 on.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text) + 1, text[0]), fsErrStr(code));
  }
}

}  // namespace
