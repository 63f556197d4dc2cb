// Asynchronous file objects on real worker threads inside a running task kernel, with the file
// layer started as the server starts it when it wants workers (ZQFileInit(1, 1)): the same
// operations give the same answers and the same files as inline, the platform calls run on the
// worker threads, and a task waiting for its call lets the other tasks run.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zqfile/file/cdfile.h"
#include "zqfile/file/ctfile.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqfilestats.h"
#include "base/text/zqstring.h"
#include "filetest.h"
#include "task/tasktest.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "task/zqtask_internal.h"
#include "task/zqtask_testing.h"
#include "task/zqworker.h"
#include "task/zqworker_internal.h"

namespace {

// ---- The kernel around the tests ----

void* gContext = nullptr;

int RunKernel(tZQTaskMainProc main) { return ZQTaskMain(4u << 20, &gContext, 0, main, nullptr); }

uint32_t SpawnBig(tZQTaskProc entry, const char* name) {
  return tasktest::Spawn(entry, nullptr, name, 512 * 1024);
}

bool InState(uint32_t task, tZQTaskState wanted) {
  tZQTaskState s = tZQTaskState::Ready;
  return ZQTaskGetState(task, &s) != 0 && s == wanted;
}

uint32_t KernelThreadID() { return uint32_t(syscall(SYS_gettid)); }

// ---- One run of file operations, noted step by step ----

using Transcript = std::vector<std::string>;

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + size_t(seed) * 7 + i / 251) & 0xFF);
  return s;
}

// What the data file holds after the script (written with plain string operations).
std::string ExpectedData() {
  std::string d = Pattern(10000, 1);
  d.replace(100, 5, "HELLO");
  d.resize(6000);
  d.replace(5990, 3, "xyz");
  // A positioned write from the start leaves the position at the old one (6000, behind the
  // short read) plus the bytes written, so "tail" lands at 6003 behind a gap of zeros.
  d += std::string(3, '\0') + "tail";
  return d;
}
const char kExpectedText[] = "alpha\r\nbeta-2\r\ngamma\r\ndeltaepsilon\n";

// Whether a disk file got a read buffer at its open.
struct BufferProbe : CDiskFile {
  int32_t HasBuffer() const { return mBuffer != nullptr ? 1 : 0; }
};

struct Recorder {
  Transcript* out;
  void operator()(const std::string& what, int64_t value) const {
    out->push_back(what + "=" + std::to_string(value));
  }
  void Text(const std::string& what, const std::string& value) const {
    out->push_back(what + "=\"" + value + "\"");
  }
};

// Creates, writes, reads (directly and through the read buffer), seeks, cuts, sizes, renames,
// deletes and enumerates in T:\<folder>, noting every answer. Runs inside a task.
void Script(const std::string& folder, Transcript* transcript) {
  const Recorder note{transcript};
  const std::string base = "T:\\" + folder;
  const std::string expected = ExpectedData();

  CDiskFile* dir = new CDiskFile;
  note("dir.IByPath", dir->IByPath(base.c_str()));
  note("dir.CreateDir", dir->CreateDir());
  note("dir.CreateDir again", dir->CreateDir());
  note("dir.IByPath folder", dir->IByPath(base.c_str()));
  note("dir.IsDirectory", dir->IsDirectory());

  // Byte I/O without a buffer.
  BufferProbe* f = new BufferProbe;
  const std::string data = base + "\\data.bin";
  note("f.IByPath", f->IByPath(data.c_str()));
  note("f.Exists before", f->Exists());
  note("f.Create", f->Create());
  note("f.Create again", f->Create());
  note("f.Exists", f->Exists());
  note("f.Open", f->Open(fsReadWrite, fsShareNone));
  note("f.HasBuffer", f->HasBuffer());
  note("f.Open again", f->Open(fsReadWrite, fsShareNone));
  const std::string first = Pattern(10000, 1);
  note("f.Write", f->Write(first.data(), int32_t(first.size())));
  note("f.Sense", f->Sense());
  note("f.Seek start", f->Seek(100, fsFromStart));
  note("f.Write HELLO", f->Write("HELLO", 5));
  note("f.Sense", f->Sense());
  note("f.Seek current", f->Seek(-10, fsFromCurrent));
  note("f.Seek end", f->Seek(0, fsFromEnd));
  note("f.Size open", f->Size());
  note("f.Sense after Size", f->Sense());
  note("f.SetEOF", f->SetEOF(6000));
  note("f.Size cut", f->Size());
  note("f.Seek 0", f->Seek(0, fsFromStart));
  // 4500 bytes are more than the read buffer holds: read directly into the caller's memory.
  std::string got(4500, '\0');
  int32_t length = 4500;
  note("f.Read", f->Read(got.data(), &length));
  note("f.Read length", length);
  std::string cut = first;
  cut.replace(100, 5, "HELLO");
  note("f.Read same", got == cut.substr(0, 4500) ? 1 : 0);
  length = 4500;
  note("f.Read short", f->Read(got.data(), &length));
  note("f.Read short length", length);
  note("f.Read short same", got.substr(0, 1500) == cut.substr(4500, 1500) ? 1 : 0);
  length = 50;
  note("f.ReadAt", f->ReadAt(got.data(), &length, 98, fsAtOffset));
  note("f.ReadAt same", got.substr(0, 50) == cut.substr(98, 50) ? 1 : 0);
  note("f.Sense after ReadAt", f->Sense());
  note("f.WriteAt start", f->WriteAt("xyz", 3, 5990, fsFromStart));
  note("f.Sense", f->Sense());
  note("f.WriteAt current", f->WriteAt("tail", 4, 0, fsFromCurrent));
  note("f.Sense", f->Sense());
  note("f.Seek 6000", f->Seek(6000, fsFromStart));
  length = 10;
  note("f.Read at end", f->Read(got.data(), &length));
  note("f.Read at end length", length);
  note("f.Flush", f->Flush());
  note("f.Close", f->Close(0));
  note("f.Close again", f->Close(0));
  note("f.Size closed", f->Size());

  // Sharing: a second object refused while the first denies writers.
  CDiskFile* g = new CDiskFile;
  note("g.IByPath", g->IByPath(data.c_str()));
  note("f.Open shared read", f->Open(fsRead, fsShareRead));
  note("g.Open write refused", g->Open(fsReadWrite, fsShareReadWrite));
  note("g.Open read", g->Open(fsRead, fsShareReadWrite));
  note("g.Close", g->Close(0));
  note("f.Close", f->Close(0));

  // Reads through the read buffer: 100 bytes at a time to the end, then backwards.
  BufferProbe* b = new BufferProbe;
  note("b.IByPath", b->IByPath(data.c_str()));
  note("b.Open", b->Open(fsRead, fsShareReadWrite));
  note("b.HasBuffer", b->HasBuffer());
  std::string whole;
  int32_t error = fsNoErr;
  int pieces = 0;
  while (error == fsNoErr) {
    char piece[100];
    length = 100;
    error = b->Read(piece, &length);
    whole.append(piece, size_t(length));
    ++pieces;
  }
  note("b.Read end", error);
  note("b.Read pieces", pieces);
  note("b.Read same", whole == expected ? 1 : 0);
  bool backwardsSame = true;
  for (int32_t at = 5800; at >= 0; at -= 1450) {
    char piece[100];
    length = 100;
    b->Seek(at, fsFromStart);
    if (b->Read(piece, &length) != fsNoErr || length != 100 ||
        std::string(piece, 100) != expected.substr(size_t(at), 100)) {
      backwardsSame = false;
    }
  }
  note("b.Read backwards same", backwardsSame ? 1 : 0);
  note("b.Close", b->Close(0));

  // A text file, written and read line by line.
  CTextFile* t = new CTextFile;
  const std::string lines = base + "\\lines.txt";
  note("t.IByPath", t->IByPath(lines.c_str()));
  note("t.Create", t->Create());
  note("t.Open", t->Open(fsReadWrite, fsShareNone));
  length = 5;
  note("t.WriteLine", t->WriteLine("alpha", &length));
  note("t.WriteLine length", length);
  note("t.WriteText", t->WriteText("%s-%d\n", "beta", 2));
  note("t.WriteTextBuffer", t->WriteTextBuffer("gamma\ndelta", 0));
  note("t.SetEOL", t->SetEOL("\n"));
  length = 7;
  note("t.WriteLine epsilon", t->WriteLine("epsilon", &length));
  note("t.Seek 0", t->Seek(0, fsFromStart));
  for (int i = 0; i < 6; ++i) {
    char line[65];
    length = 64;
    const int32_t answer = t->ReadLine(line, &length);
    note("t.ReadLine", answer);
    note("t.ReadLine length", length);
    note.Text("t.ReadLine text", line);
  }
  note("t.SetEOFLimit", t->SetEOFLimit(10));
  note("t.Seek 0", t->Seek(0, fsFromStart));
  for (int i = 0; i < 3; ++i) {
    char line[65];
    length = 64;
    const int32_t answer = t->ReadLine(line, &length);
    note("t.ReadLine limited", answer);
    note.Text("t.ReadLine limited text", line);
  }
  note("t.Close", t->Close(0));

  // Names: rename, delete, a sub-folder, times.
  Str255 newName;
  CtoPstrcpy(newName, "renamed.bin");
  note("f.Rename", f->Rename(newName));
  note("f.Exists renamed", f->Exists());
  note("g.Exists old name", g->Exists());
  CDiskFile* d = new CDiskFile;
  const std::string gone = base + "\\gone.tmp";
  note("d.IByPath", d->IByPath(gone.c_str()));
  note("d.Create", d->Create());
  note("d.Delete", d->Delete());
  note("d.Delete again", d->Delete());
  const std::string sub = base + "\\sub";
  note("d.IByPath sub", d->IByPath(sub.c_str()));
  note("d.CreateDir", d->CreateDir());
  tGenericFileInfo info;
  note("f.GetFileInfo", f->GetFileInfo(&info, 0));
  note("f.GetFileInfo size", info.dataSize);
  info.modificationTime = 3000000000u;
  note("f.SetFileInfo", f->SetFileInfo(&info));
  std::memset(&info, 0, sizeof info);
  note("f.GetFileInfo again", f->GetFileInfo(&info, 0));
  note("f.GetFileInfo time", info.modificationTime);

  // The folder, entry by entry.
  tFindResultsC entry;
  error = dir->FindFirst(&entry, 0);
  note("dir.FindFirst", error);
  while (error == fsNoErr) {
    note.Text("entry", entry.name);
    note("entry.size", entry.dataSize);
    note("entry.folder", (entry.flags & kFindFolder) != 0 ? 1 : 0);
    error = dir->FindNext(&entry);
    note("dir.FindNext", error);
  }
  note("dir.FindClose", dir->FindClose());
  tFolderCounts counts{};
  note("dir.GetFolderCount", dir->GetFolderCount(0, &counts));
  note("dir.folders", counts.folders);
  note("dir.files", counts.files);
  note("d.IByPath sub again", d->IByPath(sub.c_str()));
  note("d.DeleteDir", d->DeleteDir());
  note("d.DeleteDir again", d->DeleteDir());

  for (CFile* object : {static_cast<CFile*>(dir), static_cast<CFile*>(f), static_cast<CFile*>(g),
                        static_cast<CFile*>(b), static_cast<CFile*>(t), static_cast<CFile*>(d)}) {
    object->Dispose();
  }
}

// What the script leaves on the disk: the folder's names and contents.
std::string DiskState(const TestFolder& folder, const std::string& name) {
  std::string state;
  for (const char* leaf : {"data.bin", "renamed.bin", "lines.txt", "gone.tmp", "sub"}) {
    const std::string relative = name + "/" + leaf;
    state += std::string(leaf) + (folder.Exists(relative) ? ":yes" : ":no");
  }
  return state;
}

// ---- Per-task records of a run ----

struct Job {
  explicit Job(std::string name) : folder(std::move(name)) {}
  std::string folder;
  Transcript transcript;
  int32_t async = -1;
  uint32_t task = 0;
  tZQTaskTCBStats stats{};
  bool done = false;
};
std::vector<Job> gJobs;
size_t gNextJob = 0;
bool gStartLayer = false;

int RunJob(uint32_t) {
  Job& job = gJobs[gNextJob++];
  CDiskFile* probe = new CDiskFile;
  job.async = probe->AsyncFlag();
  probe->Dispose();
  Script(job.folder, &job.transcript);
  ZQTaskGetTCBStats(&job.stats, 0);
  job.done = true;
  return 0;
}

// The kernel's main function: the file layer started with workers (when asked), one task per
// job.
int JobsMain(void*) {
  if (gStartLayer) ZQFileInit(1, 1);
  for (Job& job : gJobs) job.task = SpawnBig(RunJob, job.folder.c_str());
  tasktest::RunTasks();
  return 0;
}

// ---- The gate: a request queued on worker 0 ahead of everything else ----

std::atomic<bool> gGateOpen{false};
std::atomic<bool> gGateEntered{false};
tZQWorkerReq gGate;

uint32_t HoldAtGate(tZQWorkerReq*) {
  gGateEntered = true;
  gGateOpen.wait(false);
  return 0;
}

// Keeps worker 0 busy until OpenGate: requests given to it afterwards wait in its queue.
void CloseGate() {
  gGateOpen = false;
  gGateEntered = false;
  oswInitReq(&gGate);
  gGate.callback = HoldAtGate;
  gGate.flags.store(kZQReqActive);
  oswSignalWorker(WorkerAt(0), &gGate);
}

void OpenGate() {
  gGateOpen = true;
  gGateOpen.notify_all();
}

// ---- The fixture ----

class ZQFileAsyncTest : public filetest::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ZQTaskResetForTests();
    tasktest::gNow = 1000;
    tasktest::gIdleStep = 1;
    tasktest::gIdleCalls = 0;
    tasktest::gIdleBudget = 100000000;  // a safety net only: idle passes spin while workers run
    tasktest::gStuck = false;
    tasktest::gSpawned.clear();
    ZQTaskSetRawClock(&tasktest::FakeClock);
    ZQTaskSetIdleCallback(&tasktest::IdleAdvance);
    gJobs.clear();
    gNextJob = 0;
    gStartLayer = false;
    Pool(2);
  }
  void TearDown() override {
    EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
    OpenGate();
    ZQTaskResetForTests();  // stops the pool and waits for its threads
    FileTest::TearDown();
  }

  // The kernel's back end: the value of [QVSetup] "Fibers".
  virtual int Fibers() const { return 1; }

  // The INI file: T: the scratch folder, P: the calling thread's own folder of /proc, the pool's
  // size and the kernel's back end.
  void Pool(int workers) {
    const int fibers = Fibers();
    Ini("[QVSetup]\r\nFibers=" + std::to_string(fibers) + "\r\nWorkers=" +
            std::to_string(workers) + "\r\nMaxWorkers=" + std::to_string(workers) + "\r\n",
        "P=/proc/thread-self\r\n");
  }

  // Runs the jobs in one kernel; with startLayer the tasks' objects are asynchronous.
  void RunJobs(const std::vector<std::string>& folders, bool startLayer) {
    gJobs.clear();
    for (const std::string& f : folders) gJobs.push_back(Job{f});
    gNextJob = 0;
    gStartLayer = startLayer;
    CDiskFile::SetBufferLimit(1 << 20);  // every open gets a read buffer
    ASSERT_EQ(RunKernel(JobsMain), 0);
    for (const Job& job : gJobs) ASSERT_TRUE(job.done) << job.folder;
  }

  // The disk state every script run must leave.
  void CheckFolder(const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folder_.Read(name + "/renamed.bin"), ExpectedData());
    EXPECT_EQ(folder_.Read(name + "/lines.txt"), kExpectedText);
    EXPECT_EQ(DiskState(folder_, name),
              "data.bin:norenamed.bin:yeslines.txt:yesgone.tmp:nosub:no");
  }

  static double CommandsCounted() {
    double total = 0;
    for (const tZQWorkerStat& s : WorkerStat) total += s.count;
    return total;
  }
};

// The same, once per kernel back end (GetParam() is the value of "Fibers").
class ZQFileAsyncBackendTest : public ZQFileAsyncTest, public ::testing::WithParamInterface<int> {
 protected:
  int Fibers() const override { return GetParam(); }
};

std::string Line(const std::string& what, int64_t value) {
  return what + "=" + std::to_string(value);
}
bool Has(const Transcript& t, const std::string& line) {
  for (const std::string& l : t) {
    if (l == line) return true;
  }
  return false;
}

// ---- The same answers and files inline and on worker threads ----

TEST_P(ZQFileAsyncBackendTest, OperationsOnWorkerThreadsGiveTheInlineResults) {
  // Inline: the layer not started, so the objects are synchronous.
  RunJobs({"inline"}, false);
  const Job inlineJob = gJobs[0];
  EXPECT_EQ(inlineJob.async, 0);
  EXPECT_EQ(inlineJob.stats.dispatches, 0);
  EXPECT_GT(gZQIOCounts.sync, 0);
  EXPECT_EQ(gZQIOCounts.async, 0);
  CheckFolder("inline");
  // Answers that do not depend on the other run.
  for (const std::string& line :
       {Line("f.Create again", fsErrExists), Line("f.Open again", fsErrAlreadyOpen),
        Line("f.Seek end", 10000), Line("f.Size open", 10000), Line("f.Sense after Size", 10000),
        Line("f.Size cut", 6000), Line("f.Read short", fsErrEOF), Line("f.Read short length", 1500),
        Line("f.Read same", 1), Line("f.Read short same", 1), Line("f.HasBuffer", 1),
        Line("b.HasBuffer", 1), Line("f.ReadAt same", 1),
        Line("f.Sense after ReadAt", 6000), Line("f.Close again", fsErrNotOpen),
        Line("f.Size closed", 6007), Line("g.Open write refused", fsErrAccess),
        Line("b.Read end", fsErrEOF), Line("b.Read pieces", 61), Line("b.Read same", 1),
        Line("b.Read backwards same", 1), Line("t.WriteLine length", 7),
        Line("f.GetFileInfo size", 6007), Line("f.GetFileInfo time", 3000000000u),
        Line("dir.folders", 1), Line("dir.files", 2), Line("d.DeleteDir", 0)}) {
    EXPECT_TRUE(Has(inlineJob.transcript, line)) << line;
  }
  EXPECT_TRUE(Has(inlineJob.transcript, "t.ReadLine text=\"deltaepsilon\""));

  // On the workers, with the layer started as the server would start it with workers.
  ZQFileResetWorkerStats();
  gZQIOCounts = tZQIOCounts{};
  // The dispatcher's own road for every request: calls known not to wait (a cached name, a read
  // the page cache holds) would otherwise run inline.
  ZQTaskSetIOCheckHook(+[](tZQIORequest*) {});
  RunJobs({"workers"}, true);
  ZQTaskSetIOCheckHook(nullptr);
  const Job& workerJob = gJobs[0];
  EXPECT_EQ(gbAllowAsyncIO, 1);
  EXPECT_EQ(fswUseThreads, 1);
  EXPECT_EQ(oswUseThreads, 1);
  EXPECT_EQ(workerJob.async, 1);
  EXPECT_EQ(workerJob.transcript, inlineJob.transcript);
  CheckFolder("workers");

  // Every platform call of the run counted as one of an asynchronous object, and every request
  // of the file layer went to a worker thread (none ran inline).
  EXPECT_GT(gZQIOCounts.async, 0);
  EXPECT_EQ(gZQIOCounts.sync, 0);
  EXPECT_GT(workerJob.stats.dispatches, 0);
  EXPECT_EQ(workerJob.stats.workerRuns, workerJob.stats.dispatches);
  EXPECT_EQ(CommandsCounted(), workerJob.stats.dispatches);
  for (uint32_t command : {fswCreate, fswOpen, fswSeek, fswRead, fswWrite, fswFlush, fswClose,
                           fswSetEOF, fswFindFirst, fswFindNext, fswFindClose, fswMkDir, fswRmDir,
                           fswSetInfo, fswDelete}) {
    SCOPED_TRACE(ZQFileGetWorkerStatName(command));
    EXPECT_GT(WorkerStat[command].count, 0);
  }
  tZQTaskWorkerStats pool{};
  ZQTaskGetWorkerStats(&pool, 0);
  EXPECT_EQ(pool.limit, 2u);
  EXPECT_EQ(pool.inUse, 0u);  // every worker given back
  EXPECT_GE(pool.peakInUse, 1u);

  // The layer's stop ends the pool; the same objects then run inline with the same answers.
  ZQFileExit();
  EXPECT_EQ(oswUseThreads, 0);
  ZQFileResetWorkerStats();
  gJobs.clear();
  RunJobs({"after"}, false);
  EXPECT_EQ(gJobs[0].async, 1);  // still asynchronous objects: gbAllowAsyncIO stays set
  EXPECT_EQ(gJobs[0].stats.dispatches, 0);
  EXPECT_EQ(gJobs[0].transcript, inlineJob.transcript);
  CheckFolder("after");
}

// ---- Where the platform calls run ----

struct ThreadProbe {
  uint32_t kernelThread = 0;
  int32_t syncAnswer = -1, asyncAnswer = -1;
  uint32_t syncThread = 0, asyncThread = 0;
  int32_t syncFlag = -1, asyncFlag = -1;
};
ThreadProbe gProbe;

// The id of the thread that opened P:\stat (the first field of its /proc stat line); 0 when the
// file could not be read.
uint32_t OpenedBy(CDiskFile* file, int32_t* answer) {
  *answer = file->IByPath("P:\\stat");
  if (*answer == fsNoErr) *answer = file->Open(fsRead, fsShareReadWrite);
  if (*answer != fsNoErr) return 0;
  char text[128] = {};
  int32_t length = int32_t(sizeof text) - 1;
  const int32_t read = file->Read(text, &length);
  file->Close(0);
  if (read != fsNoErr && read != fsErrEOF) *answer = read;
  return uint32_t(std::strtoul(text, nullptr, 10));
}

TEST_F(ZQFileAsyncTest, PlatformCallsOfAsynchronousObjectsRunOnWorkerThreads) {
  gProbe = ThreadProbe{};
  gProbe.kernelThread = KernelThreadID();
  // The dispatcher's own road: a name the system has cached would otherwise be opened inline.
  ZQTaskSetIOCheckHook(+[](tZQIORequest*) {});
  ASSERT_EQ(RunKernel([](void*) {
              // Constructed before the layer's start: stays synchronous.
              static CDiskFile* early;
              early = new CDiskFile;
              SpawnBig([](uint32_t) {
                ZQFileInit(1, 1);  // as a server's first task would
                CDiskFile* late = new CDiskFile;
                gProbe.syncFlag = early->AsyncFlag();
                gProbe.asyncFlag = late->AsyncFlag();
                gProbe.syncThread = OpenedBy(early, &gProbe.syncAnswer);
                gProbe.asyncThread = OpenedBy(late, &gProbe.asyncAnswer);
                early->Dispose();
                late->Dispose();
                return 0;
              }, "probe");
              tasktest::RunTasks();
              return 0;
            }),
            0);
  ZQTaskSetIOCheckHook(nullptr);
  EXPECT_EQ(gProbe.syncFlag, 0);
  EXPECT_EQ(gProbe.asyncFlag, 1);
  ASSERT_EQ(gProbe.syncAnswer, fsNoErr);
  ASSERT_EQ(gProbe.asyncAnswer, fsNoErr);
  EXPECT_EQ(gProbe.syncThread, gProbe.kernelThread);  // inline: the kernel's own thread
  EXPECT_NE(gProbe.asyncThread, 0u);
  EXPECT_NE(gProbe.asyncThread, gProbe.kernelThread);  // a worker thread
}

// ---- A task waiting for its worker lets the others run ----

struct GateRun {
  uint32_t fileTask = 0;
  int turnsWhileWaiting = 0;
  int stillWaiting = 0;
  int firstStepDone = -1;
  uint32_t asyncWaitsBefore = 0;  // the kernel's count of waits for a worker, the file task's in
  Transcript transcript;
  bool done = false;
};
GateRun gRun;

TEST_F(ZQFileAsyncTest, ATaskWaitingForItsWorkerLetsTheOtherTasksRun) {
  Pool(1);
  gRun = GateRun{};
  ASSERT_EQ(RunKernel([](void*) {
              ZQFileInit(1, 1);
              CloseGate();
              gRun.fileTask = SpawnBig([](uint32_t) {
                const Recorder note{&gRun.transcript};
                CDiskFile* f = new CDiskFile;
                note("IByPath", f->IByPath("T:\\gated.txt"));  // waits behind the gate
                gRun.firstStepDone = 1;
                note("Create", f->Create());
                note("Open", f->Open(fsReadWrite, fsShareNone));
                note("Write", f->Write("through the gate", 16));
                note("Seek", f->Seek(8, fsFromStart));
                char got[9] = {};
                int32_t length = 8;
                note("Read", f->Read(got, &length));
                note.Text("Read text", got);
                note("Close", f->Close(0));
                f->Dispose();
                gRun.done = true;
                return 0;
              }, "file");
              gRun.firstStepDone = 0;
              SpawnBig([](uint32_t) {
                // Bounded, so that a call that never waits fails the test instead of hanging it.
                for (int i = 0; i < 100000 && !InState(gRun.fileTask, tZQTaskState::IOWait); ++i) {
                  GiveUpCPU();
                }
                gRun.asyncWaitsBefore = uint32_t(gZQTaskCounters.statAsyncIO);
                // The file task's call cannot finish while the gate holds its worker.
                for (int i = 0; i < 200; ++i) {
                  if (InState(gRun.fileTask, tZQTaskState::IOWait) && gRun.firstStepDone == 0) {
                    ++gRun.stillWaiting;
                  }
                  ++gRun.turnsWhileWaiting;
                  GiveUpCPU();
                }
                OpenGate();
                while (!gRun.done) GiveUpCPU();
                return 0;
              }, "yielder");
              tasktest::RunTasks();
              return 0;
            }),
            0);
  EXPECT_TRUE(gGateEntered.load());
  EXPECT_EQ(gRun.turnsWhileWaiting, 200);
  EXPECT_EQ(gRun.stillWaiting, 200);
  EXPECT_GE(gRun.asyncWaitsBefore, 1u);
  EXPECT_EQ(gGate.flags.load(), kZQReqDone);
  ASSERT_TRUE(gRun.done);
  const Transcript expected = {
      "IByPath=0", "Create=0", "Open=0",    "Write=0", "Seek=8",
      "Read=0",    "Read text=\"the gate\"", "Close=0"};
  EXPECT_EQ(gRun.transcript, expected);
  EXPECT_EQ(folder_.Read("gated.txt"), "through the gate");
}

// ---- Several tasks at once ----

struct Crowd {
  int turns = 0;
  int turnsWithAWaitingTask = 0;
};
Crowd gCrowd;

bool AllJobsDone() {
  for (const Job& job : gJobs) {
    if (!job.done) return false;
  }
  return true;
}

TEST_P(ZQFileAsyncBackendTest, SeveralTasksDoFileIOAtOnceWhileAnotherTaskRuns) {
  RunJobs({"inline"}, false);
  const Transcript inlineTranscript = gJobs[0].transcript;
  CheckFolder("inline");

  gJobs.clear();
  for (const char* name : {"t0", "t1", "t2", "t3"}) gJobs.push_back(Job{name});
  gNextJob = 0;
  gCrowd = Crowd{};
  CDiskFile::SetBufferLimit(1 << 20);
  ASSERT_EQ(RunKernel([](void*) {
              ZQFileInit(1, 1);
              // The first request given to worker 0 waits until the yielder has seen a task
              // waiting for 100 of its turns; the other tasks share worker 1 meanwhile.
              CloseGate();
              for (Job& job : gJobs) job.task = SpawnBig(RunJob, job.folder.c_str());
              SpawnBig([](uint32_t) {
                while (!AllJobsDone()) {
                  bool waiting = false;
                  for (const Job& job : gJobs) {
                    if (InState(job.task, tZQTaskState::IOWait)) waiting = true;
                  }
                  if (waiting) ++gCrowd.turnsWithAWaitingTask;
                  if (gCrowd.turnsWithAWaitingTask == 100) OpenGate();
                  ++gCrowd.turns;
                  GiveUpCPU();
                }
                return 0;
              }, "yielder");
              tasktest::RunTasks();
              return 0;
            }),
            0);
  EXPECT_GE(gCrowd.turnsWithAWaitingTask, 100);
  EXPECT_GE(gCrowd.turns, gCrowd.turnsWithAWaitingTask);
  for (const Job& job : gJobs) {
    SCOPED_TRACE(job.folder);
    ASSERT_TRUE(job.done);
    EXPECT_EQ(job.async, 1);
    EXPECT_EQ(job.transcript, inlineTranscript);
    EXPECT_GT(job.stats.dispatches, 0);
    EXPECT_EQ(job.stats.workerRuns, job.stats.dispatches);
    CheckFolder(job.folder);
  }
  tZQTaskWorkerStats pool{};
  ZQTaskGetWorkerStats(&pool, 0);
  EXPECT_EQ(pool.inUse, 0u);
  EXPECT_EQ(pool.peakInUse, 2u);
}

// ---- A transfer run inline counts as a request through the dispatcher ----

// What one read or write of a synchronous object left behind.
struct InlineCounts {
  int32_t answer = 0;
  double commands = 0, workerCalls = 0;
  uint32_t waits = 0, switches = 0, ioResult = 0;
  double syncCalls = 0;
  bool operator==(const InlineCounts&) const = default;
};
struct InlineRun {
  InlineCounts write, laterWrite, read, failedRead;
};
InlineRun gInline;

void NoCheck(tZQIORequest*) {}

// Runs fn in the running task and notes what it changed.
template <typename Fn>
InlineCounts Counted(uint32_t command, Fn fn) {
  InlineCounts before, after;
  const auto note = [command](InlineCounts* c) {
    c->commands = WorkerStat[command].count;
    c->workerCalls = command == fswWrite ? gZQFileStats.workerWrites : gZQFileStats.workerReads;
    c->waits = gZQTaskCounters.statIO;
    c->switches = ZQTaskSwitches(0);
    c->syncCalls = gZQIOCounts.sync;
  };
  note(&before);
  const int32_t answer = fn();
  note(&after);
  return InlineCounts{answer,
                      after.commands - before.commands,
                      after.workerCalls - before.workerCalls,
                      after.waits - before.waits,
                      after.switches - before.switches,
                      ZQTaskFromID(0)->ioResult,
                      after.syncCalls - before.syncCalls};
}

TEST_F(ZQFileAsyncTest, AReadOrWriteRunInlineCountsAsARequestThroughTheDispatcher) {
  folder_.Write("inline.dat", "");
  // The completion-check hook makes every request take the dispatcher's own road.
  const struct Row {
    const char* road;
    tZQIOCheckHook hook;
  } rows[] = {{"inline", nullptr}, {"dispatcher", &NoCheck}};
  InlineRun runs[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].road);
    ZQTaskSetIOCheckHook(rows[i].hook);
    ZQFileResetWorkerStats();
    gInline = InlineRun{};
    ASSERT_EQ(RunKernel([](void*) {
                SpawnBig([](uint32_t) {
                  CDiskFile* f = new CDiskFile;
                  EXPECT_EQ(f->IByPath("T:\\inline.dat"), fsNoErr);
                  EXPECT_EQ(f->Open(fsReadWrite, fsShareNone), fsNoErr);
                  static char block[8192];
                  std::memset(block, 'q', sizeof block);
                  gInline.write = Counted(fswWrite, [f] { return f->Write(block, 8192); });
                  // The later writes of an open file go straight to the file it names.
                  f->Seek(0, fsFromStart);
                  gInline.laterWrite =
                      Counted(fswWrite, [f] { return f->Write(block, 8192); });
                  f->Seek(0, fsFromStart);
                  gInline.read = Counted(fswRead, [f] {
                    int32_t length = 8192;  // larger than the buffer: straight to the file
                    return f->Read(block, &length);
                  });
                  // Every read of the file fails from now on.
                  gZQFaultPathForTests = "/";
                  gZQFaultKindForTests = 1;
                  gZQFaultEveryForTests = 1;
                  gInline.failedRead = Counted(fswRead, [f] {
                    int32_t length = 8192;
                    return f->ReadAt(block, &length, 0, fsAtOffset);
                  });
                  gZQFaultEveryForTests = 0;
                  gZQFaultPathForTests = nullptr;
                  f->Close(0);
                  f->Dispose();
                  return 0;
                }, "inline");
                tasktest::RunTasks();
                return 0;
              }),
              0);
    ZQTaskSetIOCheckHook(nullptr);
    runs[i] = gInline;
    // One platform call, counted and timed as the command, one blocking-call wait, one yield
    // after it, and the result in the task.
    const InlineCounts done{fsNoErr, 1, 1, 1, 1, 0, 1};
    EXPECT_TRUE(runs[i].write == done);
    EXPECT_TRUE(runs[i].laterWrite == done);
    EXPECT_TRUE(runs[i].read == done);
    const InlineCounts failed{fsErrRead, 1, 0, 1, 1, uint32_t(EIO), 1};
    EXPECT_EQ(runs[i].failedRead.answer, failed.answer);
    EXPECT_TRUE(runs[i].failedRead == failed) << runs[i].failedRead.ioResult;
  }
  EXPECT_TRUE(runs[0].write == runs[1].write);
  EXPECT_TRUE(runs[0].laterWrite == runs[1].laterWrite);
  EXPECT_TRUE(runs[0].read == runs[1].read);
  EXPECT_TRUE(runs[0].failedRead == runs[1].failedRead);
  EXPECT_EQ(folder_.Read("inline.dat"), std::string(8192, 'q'));
}

// ---- A read the page cache holds ----

struct CachedRead {
  InlineCounts counts;
  uint32_t workerRuns = 0;  // the task's requests run by a worker thread during the read
  std::string bytes;
};
CachedRead gCached;

TEST_F(ZQFileAsyncTest, AReadThePageCacheHoldsIsServedWithoutAWorkerAndCountsTheSame) {
  std::string content = Pattern(3000, 5);
  folder_.Write("cached.dat", content);  // just written: in the page cache
  // The completion-check hook makes every request take the dispatcher's own road.
  const struct Row {
    const char* road;
    tZQIOCheckHook hook;
    uint32_t workerRuns;
  } rows[] = {{"page cache", nullptr, 0}, {"worker", &NoCheck, 1}};
  CachedRead runs[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].road);
    ZQFileResetWorkerStats();
    gCached = CachedRead{};
    ZQTaskSetIOCheckHook(rows[i].hook);
    ASSERT_EQ(RunKernel([](void*) {
                SpawnBig([](uint32_t) {
                  ZQFileInit(1, 1);
                  CDiskFile* f = new CDiskFile;
                  EXPECT_EQ(f->AsyncFlag(), 1);
                  EXPECT_EQ(f->IByPath("T:\\cached.dat"), fsNoErr);
                  EXPECT_EQ(f->Open(fsRead, fsShareReadWrite), fsNoErr);
                  static char block[4096];
                  tZQTaskTCBStats before{}, after{};
                  ZQTaskGetTCBStats(&before, 0);
                  int32_t length = 3500;  // past the end: the whole file, then the end
                  gCached.counts = Counted(fswRead, [f, &length] {
                    return f->ReadAt(block, &length, 0, fsAtOffset);
                  });
                  ZQTaskGetTCBStats(&after, 0);
                  gCached.workerRuns = uint32_t(after.workerRuns - before.workerRuns);
                  gCached.bytes.assign(block, size_t(length));
                  f->Close(0);
                  f->Dispose();
                  return 0;
                }, "reader");
                tasktest::RunTasks();
                return 0;
              }),
              0);
    ZQTaskSetIOCheckHook(nullptr);
    runs[i] = gCached;
    EXPECT_EQ(runs[i].workerRuns, rows[i].workerRuns);
    EXPECT_EQ(runs[i].bytes, content);
    // One platform read, counted and timed as the command, one blocking-call wait, the result
    // in the task.
    EXPECT_EQ(runs[i].counts.commands, 1);
    EXPECT_EQ(runs[i].counts.workerCalls, 1);
    EXPECT_EQ(runs[i].counts.waits, 1u);
    EXPECT_EQ(runs[i].counts.ioResult, 0u);
    ZQTaskResetForTests();  // the next road starts the layer and its pool afresh
    ZQFileWorkerForgetForTests();
  }
  EXPECT_EQ(runs[0].counts.answer, runs[1].counts.answer);
  EXPECT_GE(runs[0].counts.switches, 1u);  // the read's yield: the other tasks still get turns
}

INSTANTIATE_TEST_SUITE_P(Backends, ZQFileAsyncBackendTest, ::testing::Values(0, 1),
                         tasktest::BackendName);

}  // namespace
