// The numbered file commands, their timing statistics, the offset fallback and the start of the
// file layer.
#include "zqfile/file/zqfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilestats.h"
#include "zqfile/file/zqnative.h"
#include "filetest.h"
#include "task/zqsysinfo.h"

namespace {

using filetest::FileTest;

class ZQFileWorkerTest : public FileTest {};

TEST_F(ZQFileWorkerTest, ImplementedCommandsAndNames) {
  // Running on to 24 covers the gaps as well: 0, 9 and everything from 19 up must answer 0, not
  // just the numbers past the end.
  for (uint32_t command = 0; command < 25; ++command) {
    SCOPED_TRACE(command);
    const bool implemented = (command >= 1 && command <= 8) || (command >= 10 && command <= 18);
    EXPECT_EQ(fswImplemented(command), implemented ? 1 : 0);
  }
  EXPECT_STREQ(ZQFileGetWorkerStatName(0), "None");
  EXPECT_STREQ(ZQFileGetWorkerStatName(13), "GetAFPInfo");
  EXPECT_STREQ(ZQFileGetWorkerStatName(22), "FlushVol");
  // 23 is one past the last named command, so it gets the catch-all name.
  EXPECT_STREQ(ZQFileGetWorkerStatName(23), "<Other>");
}

TEST_F(ZQFileWorkerTest, UnimplementedCommandsAreCountedButCommand23IsNot) {
  // Six commands are refused alike, but only those below kZQFileCmdCount have a row in WorkerStat
  // to be counted in.
  for (uint32_t command : {9u, 19u, 20u, 21u, 22u, 23u}) {
    SCOPED_TRACE(command);
    tZQWorkerReq request;
    oswInitReq(&request);
    request.command = command;
    EXPECT_EQ(ZQFileDispatch(&request, 0), uint32_t(fsErrNotImplemented));
    if (command < kZQFileCmdCount) {
      EXPECT_EQ(WorkerStat[command].count, 1);
      EXPECT_GE(WorkerStat[command].longest, WorkerStat[command].latest);
    }
  }
  // 9 and 19 to 22 give one each, so a total of 5 shows that 23 was not booked under some other
  // command's row.
  double total = 0;
  for (const tZQWorkerStat& s : WorkerStat) total += s.count;
  EXPECT_EQ(total, 5);
}

TEST_F(ZQFileWorkerTest, CommandsRunAsPosixCalls) {
  tZQWorkerReq r;
  // Every step starts from a freshly initialised request, so whatever a later command needs, such
  // as the open handle, has to be saved and set again.
  auto request = [&r](uint32_t command) {
    oswInitReq(&r);
    r.command = command;
  };
  const char* path = "T:\\w.dat";
  request(fswCreate);
  r.params[4] = reinterpret_cast<uintptr_t>(path);
  ASSERT_EQ(fsWorker(&r), 0u);
  // The same request sent again finds the file there. The worker answers with the plain errno
  // value, not one of the fsErr codes.
  EXPECT_EQ(fsWorker(&r), uint32_t(EEXIST));
  request(fswOpen);
  r.params[0] = kNativeAccessRead | kNativeAccessWrite;
  r.params[1] = 0;
  r.params[4] = reinterpret_cast<uintptr_t>(path);
  ASSERT_EQ(fsWorker(&r), 0u);
  const intptr_t handle = r.handle;
  request(fswWrite);
  r.handle = handle;
  r.bytes = 5;
  r.params[4] = reinterpret_cast<uintptr_t>("hello");
  // Writing five bytes at offset 3 of an empty file leaves three zero bytes in front and makes the
  // file 8 bytes long. The offset is reached through params[5], which points into this same
  // request.
  r.overlapped.offset = 3;
  r.params[5] = reinterpret_cast<uintptr_t>(&r.overlapped);
  ASSERT_EQ(fsWorker(&r), 0u);
  EXPECT_EQ(r.bytes, 5u);
  request(fswSeek);
  r.handle = handle;
  // Two back from the end of 8 bytes is 6; the new position comes back in params[0], over the
  // distance that was passed in.
  r.params[0] = uintptr_t(intptr_t(-2));
  r.params[1] = 2;
  ASSERT_EQ(fsWorker(&r), 0u);
  EXPECT_EQ(r.params[0], 6u);
  request(fswSetEOF);
  r.handle = handle;
  r.params[0] = 7;
  ASSERT_EQ(fsWorker(&r), 0u);
  request(fswFlush);
  r.handle = handle;
  ASSERT_EQ(fsWorker(&r), 0u);
  request(fswClose);
  r.handle = handle;
  ASSERT_EQ(fsWorker(&r), 0u);
  // The cut to 7 bytes drops the "o". The length is given because the text starts with zero bytes,
  // which would otherwise end it at once.
  EXPECT_EQ(folder_.Read("w.dat"), std::string("\0\0\0hell", 7));
  EXPECT_EQ(gZQFileStats.workerWrites, 1);

  tZQNativeFindData data;
  request(fswFindFirst);
  // The upper-case pattern has to find the lower-case name, so matching ignores case.
  r.params[4] = reinterpret_cast<uintptr_t>("T:\\*.DAT");
  r.params[5] = reinterpret_cast<uintptr_t>(&data);
  ASSERT_EQ(fsWorker(&r), 0u);
  EXPECT_STREQ(data.name, "w.dat");
  // The search's handle must be taken out before the next request is initialised; FindNext and
  // FindClose both need it.
  const uintptr_t find = r.params[6];
  request(fswFindNext);
  r.params[4] = find;
  r.params[5] = reinterpret_cast<uintptr_t>(&data);
  EXPECT_EQ(fsWorker(&r), uint32_t(kNativeErrNoMoreFiles));
  request(fswFindClose);
  r.params[4] = find;
  EXPECT_EQ(fsWorker(&r), 0u);

  request(fswMkDir);
  r.params[4] = reinterpret_cast<uintptr_t>("T:\\d");
  ASSERT_EQ(fsWorker(&r), 0u);
  // Only the command changes here, so the folder's path is still in params[4].
  r.command = fswRmDir;
  ASSERT_EQ(fsWorker(&r), 0u);
  request(fswDelete);
  r.params[4] = reinterpret_cast<uintptr_t>(path);
  ASSERT_EQ(fsWorker(&r), 0u);
  EXPECT_FALSE(folder_.Exists("w.dat"));
  // The create that failed with EEXIST counts too.
  EXPECT_EQ(WorkerStat[fswCreate].count, 2);
}

TEST_F(ZQFileWorkerTest, RefusedOffsetsFallBackToASeekForGood) {
  std::string data(10000, '\0');
  // The bytes repeat every 256, and the three offsets fall at 136, 200 and 40 within that cycle,
  // so a read from the wrong one of them cannot match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13);
  folder_.Write("r.dat", data);
  CDiskFile* f = new CDiskFile;
  ASSERT_EQ(f->IByPath(T("r.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  gZQFileRefuseOffsets = 1;
  char got[100];
  // The offsets go forward, back and forward again, so each read must seek to its own place
  // instead of carrying on from the last. The first refusal clears the flag and it stays cleared.
  for (int32_t at : {5000, 200, 9000}) {
    SCOPED_TRACE(at);
    int32_t length = 100;
    ASSERT_EQ(f->ReadAt(got, &length, at, fsAtOffset), 0);
    EXPECT_EQ(std::string(got, 100), data.substr(size_t(at), 100));
    EXPECT_EQ(gAllowOffsetOnRead, 0);
  }
  // Reads and writes keep separate flags: refused reads leave this one set until a write is
  // refused as well.
  EXPECT_EQ(gAllowOffsetOnWrite, 1);
  ASSERT_EQ(f->WriteAt("zz", 2, 10, fsAtOffset), 0);
  EXPECT_EQ(gAllowOffsetOnWrite, 0);
  f->Close(0);
  f->Dispose();
  // Bytes 8 to 13 are compared, so the two on either side of "zz" prove that the write landed
  // exactly at 10.
  EXPECT_EQ(folder_.Read("r.dat").substr(8, 6), data.substr(8, 2) + "zz" + data.substr(12, 2));
}

TEST_F(ZQFileWorkerTest, InitRunsOnceAndStaysSynchronousWithoutWorkers) {
  ZQFileInit(0, 0);
  EXPECT_EQ(gbAllowAsyncIO, 0);
  EXPECT_EQ(fswUseThreads, 0);
  EXPECT_EQ(gIsNT4, ZQSystem.GetVersion() >= 4000 ? 1 : 0);
  ZQFileInit(1, 1);  // a second call does nothing
  EXPECT_EQ(gbAllowAsyncIO, 0);
  EXPECT_EQ(fswUseThreads, 0);
}

TEST_F(ZQFileWorkerTest, DumpShowsMillisecondsPerCommand) {
  // The 0.009 is the total in seconds: over 3 calls it gives the average of 3.000 ms. Both 0.006
  // values print as 6.000.
  WorkerStat[fswRead] = {3, 0.006, 0.009, 0.006};
  ZQFileDumpWorkerStats(1);
  const uint32_t needed = kZQFeatureRealKernel | kZQFeatureThreads;
  // Both features are needed, so the answer is compared with the whole mask; a test for non-zero
  // would pass with just one.
  if (ZQSystem.Supports(needed) == needed) {
    // Two heading lines, then a row for each of the 17 implemented commands (1 to 8 and 10 to 18).
    ASSERT_EQ(filetest::gReports.size(), 2u + 17u);
    EXPECT_EQ(filetest::gReports[0], "WORKER STATISTICS:");
    EXPECT_EQ(filetest::gReports[1], "   Operation:     Count  Latest  Longest  Average (ms)");
    EXPECT_EQ(filetest::gReports[2 + 3], "        Read:        3    6.000    6.000    3.000");
    // A command that never ran shows an average of zero, with no division by its count.
    EXPECT_EQ(filetest::gReports[2], "      Create:        0    0.000    0.000    0.000");
  } else {
    ASSERT_EQ(filetest::gReports.size(), 1u);
    EXPECT_EQ(filetest::gReports[0], "This server has no worker threads.");
  }
  EXPECT_EQ(WorkerStat[fswRead].count, 0);  // reset
}

TEST_F(ZQFileWorkerTest, AsynchronousObjectsGiveTheSameResultsInline) {
  folder_.Write("a.dat", "abcdef");
  CDiskFile* f = new CDiskFile;
  f->SetAsync(1);
  ASSERT_EQ(f->IByPath(T("a.dat").c_str()), 0);
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), 0);
  char got[6];
  int32_t length = 6;
  ASSERT_EQ(f->Read(got, &length), 0);
  EXPECT_EQ(std::string(got, 6), "abcdef");
  // Two before the end of 6 is 4, so "XY" makes "abcdXY" and the new end at 5 leaves "abcdX".
  ASSERT_EQ(f->Seek(-2, fsFromEnd), 4);
  ASSERT_EQ(f->Write("XY", 2), 0);
  ASSERT_EQ(f->SetEOF(5), 0);
  ASSERT_EQ(f->Flush(), 0);
  ASSERT_EQ(f->Close(0), 0);
  EXPECT_EQ(folder_.Read("a.dat"), "abcdX");
  // The object's calls are booked as asynchronous even when they finish before returning, and none
  // may slip through the synchronous path.
  EXPECT_GT(gZQIOCounts.async, 0);
  EXPECT_EQ(gZQIOCounts.sync, 0);
  EXPECT_GE(WorkerStat[fswOpen].count, 1);
  EXPECT_GE(WorkerStat[fswClose].count, 1);
  tFindResultsC entry;
  ASSERT_EQ(f->IByPath("T:"), 0);
  ASSERT_EQ(f->FindFirst(&entry, 0), 0);
  EXPECT_GE(WorkerStat[fswFindFirst].count, 1);
  f->Dispose();
}

}  // namespace
