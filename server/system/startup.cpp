/*
 * Brings the server up, runs it and takes it down. ServerMain reads the settings, installs the
 * signals and calls InitServer, which locks and loads the post office; the task kernel then runs
 * EngineMainTask, while StartEngineTasks creates the system tasks, the sessions and the memory
 * budgets. SysMon accepts connections until ServerActive is cleared or no session is left. Signal
 * handlers and the control thread leave a note and write to a pipe, and SysMon acts on it on the
 * task thread. ServerMain always ends through ServerCleanShutdown, where EndServer saves the
 * shared tables if ServerReady was set.
 */
#include "server/system/startup.h"
#include "messaging/gateways/multisite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/batch/batch.h"
#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/shell/zqshell.h"
#include "base/text/zqstring.h"
#include "extensions/host/dbhost.h"
#include "messaging/notices/notifytable.h"
#include "platform/memstatus.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odrebuild.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/report/report.h"
#include "postoffice/report/reportfiles.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/diskdef.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/servlock.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "postoffice/stats/statsfiles.h"
#include "seams/transport/transportseam.h"
#include "server/login/cryptinit.h"
#include "server/session/dispatch.h"
#include "server/session/engine.h"
#include "server/login/keyexchange.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/admincfg/admincfg.h"
#include "store/retrieve/retrieval.h"
#include "server/login/login.h"
#include "server/requests/filexfer.h"
#include "server/requests/objcopy.h"
#include "server/requests/objcreate.h"
#include "server/requests/objdelete.h"
#include "server/requests/objinfo.h"
#include "server/requests/objmove.h"
#include "server/requests/objopen.h"
#include "server/requests/objupdate.h"
#include "server/system/control.h"
#include "server/system/crashcontext.h"
#include "server/system/dropout.h"
#include "server/system/perfstats.h"
#include "store/io/faultclose.h"
#include "server/session/session.h"
#include "server/session/sessionfiles.h"
#include "server/base/serverseams.h"
#include "server/session/hold.h"
#include "server/system/maintenance.h"
#include "server/system/commands.h"
#include "server/system/service.h"
#include "server/system/servicehost.h"
#include "server/system/systasks.h"
#include "messaging/calendar/alarmq.h"
#include "messaging/delivery/systask.h"
#include "messaging/mta/mtaqueue.h"
#include "messaging/unread/sysidtab.h"
#include "poadmin/audit/dirproc.h"
#include "store/access/accessinstall.h"
#include "store/chat/chat.h"
#include "store/docs/docinstall.h"
#include "store/docedit/docedit.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/qvmem.h"
#include "store/item/itemrecs.h"
#include "store/itemops/foldermove.h"
#include "store/itemops/itemops.h"
#include "store/itemupd/itemupd.h"
#include "store/names/stuffname.h"
#include "store/object/objservices.h"
#include "store/pgforms/pgforms.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/newids.h"
#include "store/record/objtypes.h"
#include "poadmin/backlink/backlink.h"
#include "poadmin/buttons/buttons.h"
#include "poadmin/users/users.h"
#include "poadmin/models/models.h"
#include "poadmin/permforms/pgconvert.h"
#include "poadmin/sysprof/sysprof.h"
#include "server/login/loginprivs.h"
#include "store/retrieve/objdata.h"
#include "store/schema/schema.h"
#include "store/volumes/volumes.h"
#include "task/zqstats.h"
#include "task/zqtask.h"
#include "task/zqticks.h"
#include "task/zqworker.h"
#include "transport/port/portapi.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cdfile.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfile.h"
#include "zqfile/file/zqfilestats.h"
#include "messaging/gateways/siteroutes.h"
#include "messaging/gateways/zelrebuild.h"
#include "messaging/gateways/zelstatus.h"


// The persisted records' sizes as this build stores them.
static_assert(kSysProfileSize == 1194, "SysProfile has changed size");
static_assert(kUserProfileSize == 940, "UserProfile has changed size");
static_assert(kFixedCRSize == 18, "FixedCR has changed size");
static_assert(kItemBufferSize == 512, "ItemRec has changed size");
static_assert(kDocHeaderSize == 668, "DocHeader has changed size");
static_assert(kDirHeaderSize == 966, "DirHeader has changed size");
static_assert(kClassicNameSize == 58, "NameID has changed size");
static_assert(kHistorySize == 74, "History has changed size");
static_assert(kExtNameSize == 228, "ExtndName has changed size");
static_assert(kAttachmentSize == 474, "AttachRec has changed size");

namespace {

constexpr int16_t kDefaultPOVolume = kFidPrimaryVolume;
constexpr int32_t kFormatLevelCurrent = 11;
constexpr int32_t kMinStack = 30720;
constexpr int32_t kUIStack = 61440;
// The bytes planned for one session: ComputeMemoryBudgets needs this much for each, and hands out
// larger limits only from twice this amount up.
constexpr uint32_t kSessionBudget = 70000;
constexpr uint64_t kMaxUserBudget = 128ull << 20;
constexpr uint64_t kMaxGatewayBudget = 512ull << 20;
constexpr int32_t kMaxLargeSessions = 20000;

// The texts of the start-up problem alerts (string list 1220).
const char* AlertText(int entry) {
  switch (entry) {
    case 1:
      return "Orvanta Selvo does not have enough memory to start. Increase the available memory, "
             "or reduce the number of configured sessions.";
    case 2:
      return "Orvanta Selvo's files are in use. Check to see if the installation utility or "
             "another copy of Selvo is running, or reboot the computer.";
    case 3:
      return "The Orvanta Selvo Store is not properly installed. Make sure that the Orvanta Selvo "
             "application is in the same folder as the Orvanta Selvo Store, or use the "
             "installation utility to reinstall Orvanta Selvo.";
    case 4:
      return "An important file is missing. Verify that Orvanta Selvo has been installed "
             "correctly.";
    case 6:
      return "No ports or network sessions have been configured. This means that it is not "
             "installed properly. Please use the installation utility to install Orvanta Selvo.";
    case 7:
      return "This version of Orvanta Selvo is not compatible with the Orvanta Selvo Store files. "
             "Please use the latest version of the Orvanta Selvo.";
    case 10:
      return "This version of Orvanta Selvo does not support the version of the Orvanta Selvo "
             "Store files. Please use the installation utility to install Orvanta Selvo.";
    case 12:
      return "Your User Directory could not be opened.  Restore it from a backup, or reinstall "
             "Orvanta Selvo.";
    case 13:
      return "Orvanta Selvo has detected an incompatible Orvanta Selvo Store format. This means "
             "that it is not installed properly. Please use the installation utility to reinstall "
             "Orvanta Selvo.";
    // Entry 5, which ServerMain and InitServer pass for a failure with no text of its own, ends
    // here.
    default:
      return "Orvanta Selvo could not initialize. ";
  }
}

// The shutdown signal: the handler notes it and writes a byte that ends the kernel's idle wait
// (SysMon waits on the pipe's reading end).
volatile sig_atomic_t gShutdownSignal = 0;
int gSignalPipe[2] = {-1, -1};
bool gPoliteRequested = false;
bool gFastRequested = false;
// Set when a start-up failure happened (the run ends with the failure's status).
bool gStartFailed = false;
// A crash of the previous run was found at start-up.
bool gRecovered = false;
bool gRebuildNeeded = false;

// Runs in signal context, and also as a plain call from the control thread when SysUI did not take
// a stop. It just notes the signal and writes a byte; the shutdown itself is asked by
// CheckShutdownSignal on the task thread. errno is restored for the interrupted code.
void OnShutdownSignal(int signal) {
  const int saved = errno;
  gShutdownSignal = signal;
  gServerStopRequested = 1;
  if (gSignalPipe[1] >= 0) (void)!write(gSignalPipe[1], "x", 1);
  errno = saved;
}

// Drains the signal pipe and arms it for SysMon again. SIGTERM is the service stop: the fast
// shutdown, which ends every session; SIGINT (Ctrl+C at the terminal) asks the polite shutdown.
// Each is asked once.
void CheckShutdownSignal() {
  if (gSignalPipe[0] >= 0) {
    char bytes[16];
    // The pipe is non-blocking, so the read fails once it is empty and the loop ends; a blocking
    // read would stop the whole task thread here.
    while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    (void)ZQTaskWakeOnDescriptor(gSignalPipe[0], POLLIN, 0, kSessionWake);
  }
  // gShutdownSignal keeps its value, so without the flags each pass of SysMon would ask again.
  // They are separate, so a SIGTERM that follows a SIGINT still brings the fast shutdown.
  if (gShutdownSignal == SIGTERM && !gFastRequested) {
    gFastRequested = true;
    RequestFastShutdown();
  } else if (gShutdownSignal != 0 && !gPoliteRequested) {
    RequestPoliteShutdown();
  }
  // A service control's request waits for SysUI, which sleeps until woken.
  const int request = QVSServiceRequest.load();
  if (request >= kServicePause && request <= kServiceFast && gHoldWakeProc != nullptr)
    gHoldWakeProc();
}

// The service controls' thread makes the task thread look at the request word through the
// signal pipe.
void WakeForServiceRequest() {
  // The byte's value does not matter: a readable pipe wakes SysMon, whose CheckShutdownSignal then
  // sees the request word and wakes SysUI.
  if (gSignalPipe[1] >= 0) (void)!write(gSignalPipe[1], "r", 1);
}

// Fills two figures: commit is what can be allocated, swap included, and usable is that amount
// capped by the machine's memory and the address space. With 12 GB available and 8 GB of memory,
// commit is 12 GB and usable 8 GB. False means that no source of the available figure answered.
bool ReadServerMemory(tServerMemory* memory) {
  tPlatformMemoryStatus status{};
  const bool known = PlatformGetMemoryStatus(&status);
  // What a new allocation can still get: the kernel's own estimate of available memory plus the
  // free swap; the platform's free figures when /proc/meminfo cannot be read.
  double available = -1;
  if (FILE* meminfo = fopen("/proc/meminfo", "re")) {
    char line[128];
    double memAvailable = -1, swapFree = 0;
    while (fgets(line, sizeof line, meminfo) != nullptr) {
      unsigned long long kb = 0;
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) memAvailable = double(kb) * 1024;
      if (sscanf(line, "SwapFree: %llu kB", &kb) == 1) swapFree = double(kb) * 1024;
    }
    fclose(meminfo);
    if (memAvailable >= 0) available = memAvailable + swapFree;
  }
  if (available < 0) {
    struct sysinfo info{};
    if (sysinfo(&info) != 0 && !known) return false;
    available = known ? status.virt
                      : (double(info.freeram) + double(info.freeswap)) * info.mem_unit;
  }
  double physical = known ? status.totalPhys : 0;
  if (physical <= 0) {
    struct sysinfo info{};
    if (sysinfo(&info) == 0) physical = double(info.totalram) * info.mem_unit;
  }
  double address = known ? status.addr : 0;
  if (address <= 0) {
    struct rlimit limit{};
    address = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? double(limit.rlim_cur)
                  : 140737488355328.0;
  }
  memory->commit = uint64_t(std::max(0.0, available));
  memory->usable = uint64_t(std::max(0.0, std::min({available, physical, address})));
  return true;
}

// Hooks of the subsystems not built yet, with their stated results.
int InitGateways(int32_t) { return 1; }

// A setting below 1024 counts as kilobytes, a larger one as bytes, and the result is at least the
// given minimum: 64 gives 65536, while 8 gives 8192 and is raised to 30720 where kMinStack is the
// minimum.
uint32_t StackFromSetting(uint32_t value, uint32_t least) {
  if (value < 1024) value *= 1024;
  return std::max(value, least);
}

void SetStacks(int32_t size, bool raiseOnly) {
  for (int32_t* stack : {&SysUIStack, &SysMonStack, &SysWorkStack, &SysJobsStack, &SysStatsStack,
                         &AgentStack}) {
    if (!raiseOnly || *stack < size) *stack = size;
  }
}

}  // namespace

void ProblemAlert(int entry, int code) {
  if (code != 0) {
    ReportErr(AlertText(entry), code);
  } else {
    Report("%s", AlertText(entry));
  }
}

// Stops the process with abort when a record's size differs; ServerMain calls it ahead of
// InitServer, before the profile is read in a wrong layout. The comparison uses all 32 bits, the
// message shows the low 16.
void SizeCheck(const char* name, uint32_t compiled, uint32_t expected) {
  if (compiled == expected) return;
  char text[160];
  ZQsnprintf(text, sizeof text - 1, "ERROR: %s has changed size (%hu). (Should be %hu.)", name,
             uint16_t(compiled), uint16_t(expected));
  fprintf(stderr, "SizeCheck Error: %s\a\a\n", text);
  ZQprintf("%s\n", text);
  abort();
}

// Clears the whole record first, AgentYield included, which InitServer then reads; this must
// therefore run before InitServer.
void LoadSPMemDebugVars() {
  std::memset(&SPMemDebugVars, 0, sizeof SPMemDebugVars);
  const int32_t options = 0;  // no registry options on this platform
  SPMemDebugVars.Summary =
      int16_t(ZQGetPrivateProfileInt("QVSetup", "Summary", (options & 8) != 0 ? 1 : 0));
  SPMemDebugVars.DropOut = int32_t(ZQGetPrivateProfileInt("Debug", "DropOut", -1));
  SPMemDebugVars.DropOutCheck = int32_t(ZQGetPrivateProfileInt("Debug", "DropOutCheck", 50));
  SPMemDebugVars.SubmitMTA = int32_t(ZQGetPrivateProfileInt("Debug", "SubmitMTA", 1));
  SPMemDebugVars.IdleFallback = int32_t(ZQGetPrivateProfileInt("QVSetup", "IdleFallback", 3));
  SPMemDebugVars.IdleLatency = int32_t(ZQGetPrivateProfileInt("QVSetup", "IdleLatency", 20));
  SPMemDebugVars.LongIdleFallback =
      int32_t(ZQGetPrivateProfileInt("QVSetup", "LongIdleFallback", 60));
  SPMemDebugVars.LongIdleLatency = int32_t(ZQGetPrivateProfileInt("QVSetup", "LongIdleLatency", 60));
  SPMemDebugVars.MTADebug = int16_t(ZQGetPrivateProfileInt("Debug", "MTADebug", 0));
  SPMemDebugVars.HotSMTP = int16_t(ZQGetPrivateProfileInt("QVSetup", "HotSMTP", 0));
  SPMemDebugVars.MTASuperHot = int16_t(ZQGetPrivateProfileInt("QVSetup", "MTASuperHot", 0));
  SPMemDebugVars.GWAudit = uint16_t(ZQGetPrivateProfileInt("QVSetup", "GWAudit", 5000));
  if (SPMemDebugVars.GWAudit != 5000)
    Report("Gateway mini-audit limit set to %u messages.", uint32_t(SPMemDebugVars.GWAudit));
}

// Lets [QVDiag] override single log bits of the system profile. The bit's present state is the
// default, so a missing key changes nothing, and just the lowest bit of a value counts: DLStats
// has bit 9, mask 0x200, so DLStats=1 sets it and DLStats=2 clears it. InitServer saves the
// profile afterwards, so a forced state outlasts the key.
void CheckForcedOptions() {
  static const struct {
    const char* key;
    int bit;
  } kForced[] = {{"DLRx", 13},    {"DLTx", 12},    {"DLErrors", 11}, {"DLStats", 9},
                 {"DLConn", 8},   {"LoginLog", 7}, {"DBLog", 4},     {"MirrorLog", 0}};
  for (const auto& option : kForced) {
    const uint16_t mask = uint16_t(1u << option.bit);
    const int32_t current = (SysProfile.diagFlags & mask) != 0 ? 1 : 0;
    const uint32_t value = ZQGetPrivateProfileInt("QVDiag", option.key, current);
    if ((value & 1) != 0) {
      SysProfile.diagFlags |= mask;
    } else {
      SysProfile.diagFlags &= uint16_t(~mask);
    }
  }
}

// Looks up the folder ids through a table of member pointers. A missing folder gets 0, not an
// error: the statistics calls, for one, then use the root folder. InitServer calls this again
// after steps that may replace folders, as ids kept from before could be stale.
void LoadServerDirIDs() {
  static const struct {
    const char* name;
    int32_t tServerDirs::*field;
  } kFolders[] = {{"Server", &tServerDirs::server},
                  {"U", &tServerDirs::users},
                  {"LogFiles", &tServerDirs::logFiles},
                  {"OrgDir", &tServerDirs::orgDir},
                  {"Stats.Dir", &tServerDirs::stats}};
  for (const auto& folder : kFolders) {
    Str63 name;
    CtoPstrcpy(name, folder.name);
    // GetDirID takes the parent in id and puts the folder found there in its place, so each round
    // starts again at the root.
    int32_t id = ServerDir.root;
    if (GetDirID(ServerVol, &id, name, 0) != 0) {
      id = 0;
      ZQprintf("QV: Folder %#s not found\n", name);
    }
    ServerDir.*folder.field = id;
  }
}

namespace {

// GetDirID's answer for a folder that does not exist.
constexpr int32_t kNoSuchFolder = 1081;

}  // namespace

// Excludes one folder, or a folder inside it when sub is not empty, from mirroring. A folder that
// does not exist comes back as fsErrNotFound, which SetServerMirrorExcludes lets pass in silence.
int32_t AddMirrorExclude(const char* folder, const char* sub) {
  Str63 name;
  CtoPstrcpy(name, folder);
  int32_t id = ServerDir.root;
  int32_t error = GetDirID(ServerVol, &id, name, 0);
  if (error == 0 && sub[0] != 0) {
    CtoPstrcpy(name, sub);
    error = GetDirID(ServerVol, &id, name, 0);
  }
  if (error == kNoSuchFolder) return fsErrNotFound;
  if (error != 0) return error;
  error = fidMirrorExclude(VolIDtoVRef(ServerVol), id);
  return error == fsErrExists ? 0 : error;  // excluded by an earlier start in this process
}

void SetServerMirrorExcludes() {
  static const struct {
    const char* folder;
    const char* sub;
  } kExcluded[] = {{"LogFiles", ""}, {"Stats.Dir", ""}, {"Server", "DBEXT"},
                   {"QVAS", ""},     {"QVRAD", ""},     {"NOMIRROR", ""}};
  for (const auto& excluded : kExcluded) {
    const int32_t error = AddMirrorExclude(excluded.folder, excluded.sub);
    if (error != 0 && error != fsErrNotFound)
      Report("Error %lu adding folder to mirror exclude list: %s %s", uint32_t(error),
             excluded.folder, excluded.sub);
  }
}

// The system profile form's view of the engine: who is asking, and the values the engine keeps
// outside the system profile record.
int32_t SysProfCaller() {
  int error = 0;
  const int admin = IsAdmin(&error);
  return admin == 5 ? -1 : admin == 1 ? 1 : 0;
}

// The counterpart of SysProfApplyAux: both must use the same array places for the same values, or
// a form saved unchanged would move values to other settings.
void SysProfLoadAux(tSysAux* aux) {
  aux->logonsDisabled = int16_t(ServerDisabled);
  aux->maxItemBurst = int16_t(MaxItemBurst);
  aux->maxReceiveBoost = int16_t(MaxReceiveBoost);
  const tSysProfMemDebugVars& v = SPMemDebugVars;
  // Filled by position, so this list has to follow the field order of tSysTuning; the fields are
  // integers, and a swapped pair could compile unnoticed.
  aux->tuning = tSysTuning{v.Summary, v.MTADebug, v.DropOut, v.DropOutCheck, v.SubmitMTA,
                           v.IdleFallback, v.IdleLatency, v.LongIdleFallback, v.LongIdleLatency,
                           v.AgentYield, v.HotSMTP, v.MTASuperHot, v.GWAudit};
  tZQTaskDebugParms task{};
  ZQTaskGetDebug(&task);
  aux->taskDebug[0] = int32_t(task.loopSleep);
  aux->taskDebug[1] = int32_t(task.idleSleep);
  aux->taskDebug[2] = int32_t(task.reportThreshold);
  aux->taskDebugWords[0] = int16_t(task.traceback);
  aux->taskDebugWords[1] = int16_t(task.ioYield);
  aux->taskDebugWords[2] = int16_t(task.workerYield);
  aux->taskDebugWords[3] = int16_t(task.workerPriority);
  tZQFileDebugParms file{};
  ZQFileGetDebug(&file);
  aux->fileDebug[0] = int16_t(file.overlapped);
  aux->fileDebug[1] = int16_t(file.writeThrough);
}

void SysProfApplyAux(const tSysAux& aux, int32_t withBursts) {
  ServerDisabled = aux.logonsDisabled != 0 ? 1 : 0;
  if (withBursts != 0) {
    MaxItemBurst = std::max<int32_t>(aux.maxItemBurst, 1);  // a pass sends at least one item
    MaxReceiveBoost = std::max<int>(aux.maxReceiveBoost, 0);
  }
  const tSysTuning& t = aux.tuning;
  SPMemDebugVars = tSysProfMemDebugVars{t.summary, t.mtaDebug, t.dropOut, t.dropOutCheck,
                                        t.submitMTA, t.idleFallback, t.idleLatency,
                                        t.longIdleFallback, t.longIdleLatency, t.agentYield,
                                        t.hotSMTP, t.mtaSuperHot, t.gwAudit};
  // The task kernel's and the file layer's debug values (the kernel keeps its sleeps and
  // threshold when they are out of its range).
  tZQTaskDebugParms task{};
  task.loopSleep = uint32_t(aux.taskDebug[0]);
  task.idleSleep = uint32_t(aux.taskDebug[1]);
  task.reportThreshold = uint32_t(aux.taskDebug[2]);
  task.traceback = uint16_t(aux.taskDebugWords[0]);
  task.ioYield = uint16_t(aux.taskDebugWords[1]);
  task.workerYield = uint16_t(aux.taskDebugWords[2]);
  task.workerPriority = uint16_t(aux.taskDebugWords[3]);
  ZQTaskSetDebug(&task);
  tZQFileDebugParms file{};
  file.overlapped = uint16_t(aux.fileDebug[0]);
  file.writeThrough = uint16_t(aux.fileDebug[1]);
  ZQFileSetDebug(&file);
}

// Prepares what must stand before the tasks are created: lock, folder registry, profile, tables,
// session count, user directory and stack sizes. 0 means ready, and -1 tells ServerMain to add no
// report or alert of its own; any other value is an error code that ServerMain reports. The order
// matters, as later steps use the ids, the profile and the volume table loaded by earlier ones.
int InitServer() {
  SPMemDebugVars.AgentYield = int16_t(ZQGetPrivateProfileInt("QVSetup", "AgentYield", 0));
  ServerRestart = 0;
  ServerActive = 1;
  MaxSessions = 0;
  ServerDir = {};
  InitObjProperties();

  int32_t error = OpenLockFile();
  if (error == 4109) return -1;
  if (error != 0) {
    ProblemAlert(error == 4105 ? 3 : 2, error);
    return -1;
  }
  if (Is27QVPO()) {
    ProblemAlert(13, 0);
    return -1;
  }
  fidMirrorEnable(0, 100);
  // The folder registry runs in relative mode, with the primary volume alone, unless [QVSetup]
  // AbsoluteFIDs asks for absolute mode, where the drives of [Drives] can hold further volumes
  // of the post office.
  error = fidInit(ZQGetPrivateProfileInt("QVSetup", "AbsoluteFIDs", 0) != 0 ? 1 : 0);
  if (error != 0) {
    ProblemAlert(3, error);
    ReportErr("Bad or missing FID information", error);
    return -1;
  }
  // The post-office folder of the default post-office volume.
  ServerVol = kDefaultPOVolume;
  ServerDir.root = kFidPostOffice;
  gServerVRef = ServerVol;
  gServerDirID = ServerDir.root;
  LoadServerDirIDs();
  SetServerMirrorExcludes();
  error = UpgradeLockFile();
  if (error != 0) {
    ProblemAlert(2, error);
    return -1;
  }
  (void)InitLog(0);
  // A failed read is just reported here; the check with InitSysProfile and SPVC below decides
  // whether the profile can be used.
  error = RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 1);
  if (error != 0) ReportErr("Bad system profile", error);

  // No large-site mode on this platform: mirroring stays as the layer decides.
  SPMemDebugVars.AgentYield = int16_t(ZQGetPrivateProfileInt("QVSetup", "AgentYield", 0));
  StampLockFile(kStandbyActive);

  if ((error = RWSysIDTable(ServerVol, ServerDir.root, 1, 0)) != 0) {
    ProblemAlert(4, error);
    ReportErr("No SysID table", error);
    return error;
  }
  // A queue that cannot be read matters once lastAuditTime is set; while that is 0 a missing queue
  // passes without a word.
  bool alarmRebuild = false;
  if (const int32_t alarms = RWAlarmQueue(ServerVol, ServerDir.root, 1, 0);
      alarms != 0 && SysProfile.lastAuditTime != 0) {
    ReportErr("No Alarm queue", alarms);
    alarmRebuild = true;
  }
  // running is saved as 1 further down and set back to 0 by a clean EndServer. Non-zero here
  // therefore points to a last run that crashed, was killed, or failed between that save and
  // ServerReady.
  gRecovered = SysProfile.running != 0;
  if (gRecovered) {
    Report("Server Recovered");
    alarmRebuild = true;
  }
  // While this is 0 EndServer does not write the alarm queue, so a queue awaiting its rebuild is
  // not saved as if complete.
  AlarmQueueOK = alarmRebuild ? 0 : 1;
  AlarmRebuildPending = alarmRebuild;

  if (InitSysProfile(&SysProfile) == 0 && SPVC(&SysProfile) == 0) {
    Report("System profile is damaged.");
    return 1007;
  }
  if (gRecovered) SysProfile.lastAuditTime = ZQTaskRoughDateTime(nullptr) + 43200;

  if (SysProfile.formatLevel < 4) {
    ProblemAlert(13, 0);
    return -1;
  }
  if (SysProfile.formatLevel > kFormatLevelCurrent) {
    ProblemAlert(7, 0);
    Report("Server not compatible with %s Post Office", KRSName());
    return -1;
  }
  // A store at level 9, for example, is marked 11 in memory and rebuilt below. This function saves
  // the profile with the new level further down, and a failed rebuild returns before that save.
  if (SysProfile.formatLevel < kFormatLevelCurrent) {
    SysProfile.formatLevel = kFormatLevelCurrent;
    gRebuildNeeded = true;
  }
  SysProfile.networkSessions = 2;
  gProtocolWord = uint16_t((gProtocolWord | kProtoTCPIP) & ~(kProtoIPX | kProtoAppleTalk));
  SysProfile.diagFlags |= 0x8000;
  if (SysProfile.adminName[0] == 0) {
    const char* name = "_QV_SelvoAdmin";
    SysProfile.adminName[0] = uint8_t(std::strlen(name));
    std::memcpy(SysProfile.adminName + 1, name, SysProfile.adminName[0]);
  }
  // AdminUserID gets at most 16 bytes, the length and 15 characters. A name of 20 characters
  // arrives with its length byte still 20, hence the cut to 15.
  std::memcpy(AdminUserID, SysProfile.adminName, std::min<size_t>(16, sizeof AdminUserID));
  if (AdminUserID[0] > 15) AdminUserID[0] = 15;
  CheckForcedOptions();
  QVUpdateConsole();

  if ((SysProfile.stateFlags & kPOHasVolumeTable) == 0) {
    Report("Old Volume table");
    ProblemAlert(7, 0);
    Report("Server not compatible with %s Post Office", KRSName());
    return -1;
  }
  error = RWVolTable(ServerVol, ServerDir.root, 1, &VolTable, 0, nullptr);
  if (error != 0) ReportErr("Bad volume table", error);
  // Runs after the volume table is read and before the directory opens; the ids are then looked up
  // again, so that ServerDir matches the folders the rebuild left.
  if (gRebuildNeeded) {
    if (RebuildSelvoPostOffice() != 0) {
      ProblemAlert(5, 0);
      return -1;
    }
    LoadServerDirIDs();
  }

  if (SysProfile.noResponseTimeout < 15) {
    SysProfile.noResponseTimeout = 45;
    Report("Server: No response timeout set to 45 seconds");
  }
  if (SysProfile.logoffWarningLead == 270) SysProfile.logoffWarningLead = 30;
  if (SysProfile.notifyTableSize == 0) {
    SysProfile.notifyTableSize = 50;
    Report("Server: Network notification for 50 users");
  }
  if (SysProfile.setting1102 == 0) SysProfile.setting1102 = 30000;
  if (SysProfile.mailboxExpiry == 0) {
    SysProfile.mailboxExpiry = 1209600;
    Report("Server: No Mailbox expiry, set to 2 weeks");
  }
  // Comes after mailboxExpiry has its default, so an unset second value cannot copy a 0.
  if (SysProfile.secondExpiry == 0) SysProfile.secondExpiry = SysProfile.mailboxExpiry;
  if (SysProfile.messageCharset == 0) SysProfile.messageCharset = 10000;
  if (SysProfile.postOfficeCharset == 0) SysProfile.postOfficeCharset = 10000;

  (void)FindVolumes(&VolTable);
  // 0 means that the volume has no table entry, and ServerVol then stays a mounted reference;
  // table indexes count from 1, so index 1 is entries[0].
  const int16_t index = VReftoVolID(ServerVol);
  // The server volume's table index; the server folder stays named by its mounted reference
  // (gServerVRef), as the file calls take it.
  if (index != 0) {
    ServerVol = index;
    // The server's own volume is approved for full and limited use.
    VolTable.entries[index - 1].state |= kVolApprovedFull | kVolApprovedLimited;
  }
  if ((SysProfile.stateFlags & kPOUpgraded) == 0) {
    ProblemAlert(10, 0);
    Report("Post Office needs to be upgraded.");
    return -1;
  }
  // The identifiers: the saved profile always lies 100 ahead.
  error = ReserveIDsAtStartUp();
  if (error != 0) ReportErr("Bad system profile", error);
  if (const int code = CryptInit(); code != 0) ReportErr("Strong encryption unavailable.", code);

  int32_t serialPorts = 0;
  ProcessSessionFiles(1, &serialPorts);
  NPorts = serialPorts + SysProfile.networkSessions;
  if (NPorts == 0) {
    ProblemAlert(6, 0);
    Report("No ports configured");
    return -1;
  }
  if (NPorts > MaxSessTask) {
    NPorts = MaxSessTask;
    Report("Max sessions (%d) exceeded.", int(MaxSessTask));
  }
  error = InitOFT(NPorts);
  if (error != 0) return error;
  // Saved before the user directory opens and the journals are recovered, so a crash from here on
  // is noticed by the next start.
  SysProfile.running = 1;
  error = RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 0);
  if (error != 0) ReportErr("Bad system profile", error);

  uint32_t mode = 0;
  if (ZQGetPrivateProfileInt("QVSetup", "ODCacheFiles", 1) & 1) mode |= kODCacheFiles;
  if (ZQGetPrivateProfileInt("QVSetup", "ODCachePages", 1) & 1) mode |= kODCachePages;
  if (ZQGetPrivateProfileInt("QVSetup", "ODCacheWrites", 0) & 1) mode |= kODCacheWrites;
  {
    // A directory swap that a crash cut short is finished before the directory opens.
    PostOffice office;
    if (office.InitPPO() == 0) {
      error = office.FinishOrgDirSwap();
      if (error != 0) ReportErr("QV: Could not finish the directory swap", error);
    }
  }
  // Finishing a swap may have put another OrgDir in place, and OpenOD takes the id from ServerDir.
  LoadServerDirIDs();
  error = OpenOD(kDefaultPOVolume, ServerDir.orgDir, 0, mode);
  // One repair attempt: a rebuild, fresh ids and a second open. When the rebuild fails, the error
  // of the first open is the one reported.
  if (error != 0 && RebuildSelvoPostOffice() == 0) {
    LoadServerDirIDs();
    error = OpenOD(kDefaultPOVolume, ServerDir.orgDir, 0, mode);
  }
  if (error != 0) {
    ProblemAlert(12, error);
    ReportErr("QV: Could not open User Directory", error);
    return error;
  }
  // A user addition or deletion that a crash cut short is undone or completed.
  if (const int32_t users = RecoverUserJournal(); users != 0)
    ReportErr("QV: Could not recover the user journal", users);
  // A folder moved with its item: a move a crash cut short is completed or undone.
  if (const int32_t moved = RecoverFolderMove(); moved != 0)
    ReportErr("QV: Could not recover the interrupted folder move", moved);

  // Stacks.
  if (uint32_t stack = ZQGetPrivateProfileInt("QVSetup", "Stack", 0); stack != 0) {
    stack = StackFromSetting(stack, kMinStack);
    ZQprintf("INI option setting default stacks to %lu.\n", stack);
    SetStacks(int32_t(std::min<uint32_t>(stack, kZQTaskMaxStack)), true);
  }
  // SysUIStack is its own default, so this also runs without the key and brings a smaller stack up
  // to 61440 bytes.
  if (uint32_t ui = ZQGetPrivateProfileInt("QVSetup", "UIStack", SysUIStack); ui != 0) {
    ui = StackFromSetting(ui, kUIStack);
    if (ui != uint32_t(kUIStack)) ZQprintf("INI option setting UI stack to %lu.\n", ui);
    SysUIStack = int32_t(std::min<uint32_t>(ui, kZQTaskMaxStack));
  }
  // One agent stack for each port and one more, plus the five system tasks: 4 ports count 5 agent
  // stacks.
  TotalServerStack = uint32_t(NPorts + 1) * uint32_t(AgentStack) + uint32_t(SysUIStack) +
                     uint32_t(SysMonStack) + uint32_t(SysWorkStack) + uint32_t(SysJobsStack) +
                     uint32_t(SysStatsStack);
  // A limit of 0 means unknown and skips the check; otherwise 65536 bytes must stay over.
  if (gSysStackLimit != 0 && TotalServerStack + 65536 > gSysStackLimit) {
    Report("Insufficient stack available: %lu bytes needed, %lu-byte limit.", TotalServerStack,
           gSysStackLimit);
    return -1;
  }
  fidMirrorEnable(0, 100);
  return 0;
}

int InitServer2() {
  SysMonTaskID = ZQTaskCreate(uint32_t(SysMonStack), SysMon, nullptr, 0);
  if (SysMonTaskID == 0) return 1002;
  if (CreateSystemTasks() != 0) return 1002;
  // After a crash the recovery count goes up by one; when the statistics cannot be read it starts
  // at 1, since nothing earlier is known.
  if (RWStats(ServerVol, ServerDir.stats != 0 ? ServerDir.stats : ServerDir.root, &Statistics, 1,
              nullptr) == 0 &&
      gRecovered)
    ++Statistics.recoveries;
  else if (gRecovered)
    Statistics.recoveries = 1;
  // The agent stacks alone must fit into the usable memory. When the memory status cannot be read
  // the check is left out.
  tServerMemory memory{};
  if (gServerMemoryProc(&memory) && memory.usable < uint64_t(AgentStack) * uint64_t(NPorts))
    return 1002;
  return 0;
}

int CreateSessions() {
  ProcessSessionFiles(0, nullptr);
  if (SysProfile.networkSessions <= 0) return 0;
  // Without memory for the notify table the dispatchers stay closed.
  const int error = CreateNotifyTable(SysProfile.notifyTableSize);
  if (error == 0) (void)OpenDispatchers();
  return error;
}

// Sets UserMemLimit and GatewayMemLimit from the memory at hand. For 100 sessions, 1000000000
// usable bytes and no TCP memory, the first limit is 10000000, which holds 142 budgets of 70000;
// the pool takes 4096 * 100 * 16 = 6553600; the user limit becomes 993446400 / 100 = 9934464 and
// the gateway limit 50 times that, 496723200. Answers 1002 when neither physical nor virtual
// memory covers the need.
int ComputeMemoryBudgets(int32_t sessions, const tServerMemory& memory, uint64_t tcpMemory) {
  // Past 256 sessions the weight follows the square root: 400 sessions count as 16 * 20 = 320 and
  // 1024 as 512. At 256 both formulas give 256, so there is no jump.
  const uint64_t f = sessions <= 256 ? uint64_t(std::max(sessions, 0))
                                     : 16 * uint64_t(std::floor(std::sqrt(double(sessions))));
  uint64_t usable = memory.usable;
  uint64_t commit = memory.commit;
  RoughFreeMem = usable;
  uint64_t need = kSessionBudget * f + 409600 + tcpMemory;
  if (usable < need) {
    Report("Warning: Less than the recommended %luK of physical", uint32_t((need + 1023) / 1024));
    if (commit < need) {
      Report("         memory available: %luK.", uint32_t(usable / 1024));
    } else {
      Report("         memory available: %luK (%luK virtual).", uint32_t(usable / 1024),
             uint32_t(commit / 1024));
    }
  }
  // The figures are unsigned, so a plain subtraction below zero would wrap to a huge amount; this
  // stops at 0.
  auto less = [](uint64_t value, uint64_t minus) { return value > minus ? value - minus : 0; };
  usable = less(usable, tcpMemory);
  commit = less(commit, tcpMemory);
  need = less(need, tcpMemory);
  // f is a divisor below, so a count of no sessions must take the low branch.
  bool low = f == 0 || usable < need;
  if (low && usable < need && commit < need) return 1002;
  if (!low) {
    UserMemLimit = uint32_t(std::min<uint64_t>(usable / f, kMaxUserBudget));
    const uint64_t k = UserMemLimit / kSessionBudget;
    if (k >= 2) {
      // The disk-file buffer pool is served first.
      uint64_t pool = 4096 * uint64_t(sessions) * std::min<uint64_t>(k, 16);
      pool = ZQGetPrivateProfileInt("QVSetup", "FileBuffer", uint32_t(std::min<uint64_t>(pool, 0x7FFFFFFF)));
      if (usable > pool) {
        CDiskFile::SetBufferSize(4096);
        CDiskFile::SetBufferLimit(int32_t(std::min<uint64_t>(pool, 0x7FFFFFFF)));
        usable -= pool;
        commit = less(commit, pool);
      }
    }
    // Computed again, as the pool may have lowered usable. Should less than two budgets a user
    // remain, the least limits below apply.
    UserMemLimit = uint32_t(std::min<uint64_t>(usable / f, kMaxUserBudget));
    if (UserMemLimit / kSessionBudget >= 2) {
      // Half the weighted sessions' worth, but at least 4 user limits and at most 512 MiB.
      GatewayMemLimit = uint32_t(std::min<uint64_t>(std::max<uint64_t>(f / 2, 4) * UserMemLimit,
                                                    kMaxGatewayBudget));
      return 0;
    }
  }
  if (usable < need && commit > usable)
    Report("Warning: Server is using virtual memory.  Performance may suffer.");
  UserMemLimit = kSessionBudget;
  GatewayMemLimit = uint32_t(std::max<uint64_t>(f / 2, 4) * kSessionBudget);
  return 0;
}

int PremiumServerMem() {
  tServerMemory memory{};
  // An unreadable memory status counts as no memory, and ComputeMemoryBudgets then answers 1002.
  if (!gServerMemoryProc(&memory)) memory = {0, 0};
  const int error = ComputeMemoryBudgets(MaxSessions, memory, uint64_t(TCPMemUsage()));
  if (error != 0) return error;
  // The gateway table, the mail agent, the privilege groups and the event registry come with
  // their subsystems.
  if (!InitGateways(10)) return 1002;
  if (const int mta = InitMTA(100, 2000); mta != 0) return mta;
  // The mail agent's delivery task, with the mail its journal kept from the last run.
  const int16_t vref = ServerVol > 0 ? VolIDtoVRef(ServerVol) : ServerVol;
  MTASuperHot = SPMemDebugVars.MTASuperHot;
  return StartMessaging(vref, ServerDir.server, uint32_t(SysWorkStack),
                        [] { return ServerActive != 0 && ActiveSessions > 0; });
}

int StartEngineTasks() {
  int error = InitServer2();
  if (error == 0) error = CreateSessions();
  if (error == 0) error = PremiumServerMem();
  if (error != 0) {
    // Nothing serves yet: the tasks made so far end without running.
    ServerActive = 0;
    return error;
  }
  // The dropout monitor waits on its own thread until the server is ready.
  if (SPMemDebugVars.DropOut != -1) (void)MonitorDropouts();
  // SysMon's loop ends when ActiveSessions reaches 0, so the count must be in place before SysMon
  // gets there.
  ActiveSessions = SessionsToHold = MaxSessions;
  ZQprintf("Enabling ZQTask kernel - server starting...\n");
  return 0;
}

int EngineMainTask(void* argument) {
  const int error = ServerMainTask(argument);
  if (error == 0) ZQprintf("Disabling ZQTask kernel - server shutting down...\n");
  return error;
}

// The main task: it finishes the start-up work, declares the server ready, then loops over signals
// and new connections. It ends when a fast shutdown clears ServerActive or the last session has
// ended.
int SysMon(uint32_t taskID) {
  ZQTaskSetUserText("SysMon", taskID);
  ++nServerTasks;
  // The administrator's configuration folders: privilege groups, gateways and the rest.
  LoadAdminConfigs();
  ZQprintf("\n");
  ConvertDiskDefs();
  ZQTaskSetWorkers(4);
  // The file layer without its worker threads: every file operation runs inline on the task
  // thread (handing each to a worker and waking the task thread when it was done cost more
  // than the operations themselves).
  ZQFileInit(0, 0);
  QVSResetPerfStats();
  Report("%s started.", GetProductText(nullptr));
  GiveUpCPU();
  ZQTaskYield(30, 0);
  // The routes to other sites and the first full directory synchronisation.
  InitMultiSite();
  ZQprintf("\n");
  // The database extensions of the extension folder, before the batch folder's scripts.
  (void)DBInitExtensions();
  // The scripts left in the batch folder run once, before the first client is served.
  ProcessBatchFolder();
  // From here on EndServer saves the tables; the manager hears of it only now, when the batch
  // scripts are done.
  ServerReady = 1;
  ServiceNotifyReady();
  GiveUpCPU();
  ZQTaskYield(30, 0);
  // The home-server gateway's run at start-up, once the lines wait for calls.
  ZELStartup();
  uint32_t seen = gConnReqs;
  while (ServerActive) {
    ZQTaskSanityUpdate(0);
    if (HotBackup.state != kHoldNone) HoldTaskForBackup(" SysMon");
    // Comes before the sleep in each pass, because it arms the signal pipe again; without that a
    // later signal might not end the sleep.
    CheckShutdownSignal();
    AcceptNetRequests();
    // A request that arrives during the pass changes gConnReqs; SysMon then goes round again
    // instead of sleeping over it.
    if (ZQTaskIsHot(0) || gConnReqs != seen) {
      seen = gConnReqs;
      GiveUpCPU();
    } else {
      // The listeners and the signal pipe are armed in the kernel's idle wait: an idle server
      // sleeps until a client, a signal or a session's end wakes SysMon, or until a connection
      // that has not logged in runs out of time.
      const uint32_t due = TicksToNextAcceptPass();
      if (due == 0xFFFFFFFFu) {
        (void)ZQTaskSleep(0xFFFFFFFFu);
      } else {
        ZQTaskYield(due, 0);
      }
    }
    // The way out after a polite shutdown, in which PoliteShutdownNow leaves ServerActive set
    // while the sessions finish.
    if (ActiveSessions <= 0) break;
  }
  if (gSignalPipe[0] >= 0) (void)ZQTaskWakeOnDescriptor(gSignalPipe[0], 0, 0, 0);
  SysMonTaskID = 0;
  --nServerTasks;
  WakeSystemTasks();
  return 0;
}

void RequestPoliteShutdown() {
  // Set before the gateway is asked, so SysMon does not ask for the shutdown again while the final
  // run is under way.
  gPoliteRequested = true;
  // The home-server gateway may make a final run first; the quit goes on when it ends.
  if (ZELPoliteShutDown()) return;
  PoliteShutdownNow();
}

// Held tasks are released first, as a held session could not act on the quit. gPoliteQuit is set
// before GlobalSessReq goes out to the sessions, and not at all once a fast shutdown has cleared
// ServerActive.
void PoliteShutdownNow() {
  ServiceNotifyStopping();
  gPoliteRequested = true;
  Report("Polite Shutdown Requested");
  (void)ReleaseHeldTasks();
  if (ServerActive) gPoliteQuit = 1;
  if (gAuditExitLevel == 0) gAuditExitLevel = 2;
  GlobalSessReq(5, nullptr, 0);
}

void RequestFastShutdown() {
  ServiceNotifyStopping();
  Report("Fast Shutdown Requested");
  (void)ReleaseHeldTasks();
  // Cleared before the wakes below, so a woken task finds the server ended and does not go back to
  // sleep.
  ServerActive = 0;
  gAuditExitLevel = 2;
  (void)fidMirrorCommand(0, kMirrorCmdAbort);
  WakeAllSessions();
  WakeSystemTasks();
}

// A restart is a polite shutdown with a mark that ServerExitStatus turns into kExitRestart.
void RequestServerRestart() {
  ServerRestart = 1;
  RequestPoliteShutdown();
}

void WakeAllSessions() {
  for (int32_t i = 0; i < MaxSessions; ++i) {
    if (Sessions[i] != nullptr && Sessions[i]->task != 0) ZQTaskWake(Sessions[i]->task, kSessionWake);
  }
}

// Saves what the run changed and closes the files. The saves need ServerReady: a start that failed
// early may have tables that were never loaded, and writing them would overwrite good ones.
// Extensions and open files are closed before the volumes are flushed, and the user directory goes
// last.
void EndServer(int crash) {
  if (ServerReady) {
    SysProfile.nextClientID = NextCID;
    SysProfile.nextUserID = NextUID;
    SysProfile.running = int16_t(crash);
    int32_t error = RWSysProfile(ServerVol, ServerDir.root, nullptr, &SysProfile, 0);
    if (error != 0) ReportErr("System Profile not saved", error);
    error = RWStats(ServerVol, ServerDir.stats != 0 ? ServerDir.stats : ServerDir.root, &Statistics,
                    0, nullptr);
    if (error != 0) ReportErr("Statistics not saved", error);
    error = RWSysIDTable(ServerVol, ServerDir.root, 0, 1);
    if (error != 0) ReportErr("SysID table not saved", error);
    if (AlarmQueueOK == 1) {
      error = RWAlarmQueue(ServerVol, ServerDir.root, 0, 1);
      if (error != 0) ReportErr("Alarm queue not saved", error);
    }
  }
  CloseDispatchers();
  DBEndExtensions();
  CloseAllOpenFilesAfterFault(crash, crash != 0 ? ServerCrashedTask() : 0);
  CloseAllStatsFiles();  // the lines still buffered written out
  if (ServerReady) {
    FlushVolumes();
    const int32_t error = RWVolTable(ServerVol, ServerDir.root, 0, &VolTable, 0, nullptr);
    if (error != 0) ReportErr("Volume table not saved", error);
  }
  (void)CloseOD();
}

// The last steps in a fixed order: EndServer still reports errors, so the log closes after it, and
// the lock file is let go when the saves are done, so no other program opens a half-written store.
// gShutdownComplete then ends the waits in MakeServiceRequest and ServiceStop.
void ServerCleanShutdown(int crash) {
  sgd = nullptr;
  EndServer(crash);
  CloseLog();
  CloseLockFile();
  (void)fidCleanUp();
  gShutdownComplete = 1;
  ServiceNotifyStatus("Shut down");
}

// Runs the server from start to end on the calling thread. CheckService comes before the controls,
// which need its time-outs and service flag, and InstallShutdownSignals before
// StartServiceControls, which may take SIGTERM over.
void ServerMain() {
  gDebugLevel = 1;
  // A task switch later than [QVSetup] Dropout ms (0: none) is reported with the session that
  // held the processor.
  gZQTaskLatencyThreshold = uint32_t(
      ZQGetPrivateProfileInt("QVSetup", "Dropout", int32_t(gZQTaskLatencyThreshold)));
  gZQTaskLatencyCallback = DumpCurrentServerContext;
  gSysStackLimit = 0;  // no platform stack limit is known
  SizeCheck("SysProfile", kSysProfileSize, 1194);
  LoadSPMemDebugVars();
  (void)CheckService();
  ServiceNotifyStatus("Starting");
  InstallShutdownSignals();
  gServiceWakeProc = WakeForServiceRequest;
  // Acts as if SIGTERM had arrived, so the shutdown runs on the task thread and not on the control
  // thread that calls this.
  gServiceStopFallbackProc = [] { OnShutdownSignal(SIGTERM); };
  StartServiceControls();
  const int error = InitServer();
  if (error == 0) {
    const int result =
        ZQTaskMain(TotalServerStack, reinterpret_cast<void**>(&sgd), 0, EngineMainTask, nullptr);
    if (ServerCrashed()) {
      // Back from a fault inside a task: the objects that task held locked stay unwritten.
      ServerCleanShutdown(1);
      // Written directly, because the log is already closed.
      const char done[] = "Clean server shutdown complete.\n";
      (void)!write(STDERR_FILENO, done, sizeof done - 1);
    } else if (result == 0) {
      Report("Server Terminated.");
      ServerCleanShutdown(0);
    } else {
      gStartFailed = true;
      ReportErr("Server Initialization", result);
      ProblemAlert(result == 1002 ? 1 : 5, result);
      ServerCleanShutdown(0);
    }
  } else {
    gStartFailed = true;
    if (error != -1) {
      ReportErr("Server Initialization", error);
      ProblemAlert(error == 1002 ? 1 : 5, error);
    }
    ServerCleanShutdown(0);
  }
  EndServiceControls();
  FreeSessions();
  CryptFreeData();
}

// The first match wins: a failed start gives 1, a crash 128 plus the signal, so SIGSEGV, 11, gives
// 139, and a crash hides a requested restart.
int ServerExitStatus() {
  if (gStartFailed) return 1;
  // As the system reports a process ended by the fault's signal.
  if (ServerCrashed()) return 128 + ServerCrashSignal();
  return ServerRestart != 0 ? kExitRestart : 0;
}

// Both ends of the pipe are non-blocking: a full pipe must not hold up the handler, and draining
// must end on an empty one. When no pipe can be made the handlers are still installed and note the
// signal; the -1 ends make each user skip the pipe.
void InstallShutdownSignals() {
  if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
  struct sigaction action{};
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGTERM, &action, nullptr);
  (void)sigaction(SIGINT, &action, nullptr);
}

bool (*gServerMemoryProc)(tServerMemory* memory) = ReadServerMemory;

