// The machine's description: CNativeSystem and CProcessorInfo.
#include "task/zqsysinfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/format/zqprintf.h"
#include "platform/memstatus.h"
#include "platform/sysinfo.h"

// The initializer is a constant, so the value is in place before the constructor of ZQSystem runs
// and reads it. That constructor is the only reader here, so a change made after it has run no
// longer alters the feature bits.
int gIsFakeKernel = 0;
// Made before main, gProcessorInfo first: the system text reads it.
CProcessorInfo gProcessorInfo;
CNativeSystem ZQSystem;

namespace {

constexpr double kFourGB = 4294967296.0;
constexpr uint32_t kMegabyte = 1048576;
// The longest texts ReportInfo prints, and the combined length that still fits on one line.
constexpr size_t kReportSystemText = 128;
constexpr size_t kReportCpuText = 64;
constexpr size_t kOneLine = 73;

// A byte figure as a 32-bit value: held at 0xFFFFFFFF from 4 GB up, never wrapping.
uint32_t Saturate(double bytes) {
  // Written as a negated comparison so that a NaN also gives 0. Together with the upper test it
  // keeps the cast in range, since converting a double outside the range of uint32_t is undefined.
  if (!(bytes > 0)) return 0;
  if (bytes >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(bytes);
}

// The platform's figures as the large record; false when they cannot be had.
bool LargeFigures(tNativeLMemInfo* info) {
  tPlatformMemoryStatus s;
  // Returns before info is touched, so on failure the caller's record keeps what it held.
  // GetMemoryInfo relies on this for its zeros.
  if (!PlatformGetMemoryStatus(&s)) return false;
  info->totalPhys = s.totalPhys;
  info->availPhys = s.phys;
  info->totalPageFile = s.totalPhys + s.totalSwap;
  info->availPageFile = s.virt;
  info->totalVirtual = s.totalAddr;
  info->availVirtual = s.addr;
  // Copies the sum stored above, so it has to come after totalPageFile is set.
  info->commitTotal = info->totalPageFile;
  // With 6 GB of page file available, 8 GB of memory and 5 GB of address space left, usable is 5
  // GB.
  info->usable = std::min({info->availPageFile, info->totalPhys, info->availVirtual});
  return true;
}

}  // namespace

// ---- CNativeSystem ----

CNativeSystem::CNativeSystem()
    : major_(1), platform_(kZQPlatformUnknown), reserved_(0), version_(0), cpuCount_(1),
      flags_(0) {
  cpuCount_ = PlatformProcessorCount();
  tPlatformOSInfo os;
  // When this fails, the platform stays unknown, the version 0 and the thread and NT bits clear,
  // but the processor count and the real-kernel bit are still set.
  if (PlatformGetOSInfo(&os)) {
    version_ = VersionOf(os.major, os.minor);
    platform_ = kZQPlatformNT;
    flags_ |= kZQFeatureThreads | kZQFeatureNT;
  }
  if (!gIsFakeKernel) flags_ |= kZQFeatureRealKernel;
}

// Dropping digits keeps a long minor from spilling far into the thousands that hold the major:
// 6.12345 goes 12345, 1234, 123 and gives 6123.
uint32_t CNativeSystem::VersionOf(uint32_t major, uint32_t minor) {
  while (minor > 1000) minor /= 10;
  return minor + major * 1000u;
}

// The operating system is asked again on each call, while the processor count is the stored one
// and so follows ZQSystemSetCPUCount.
void CNativeSystem::GetInfoText(char* systemText, size_t systemSize, char* cpuText,
                                size_t cpuSize) const {
  char system[512] = "unknown operating system";
  char cpu[256] = "";
  tPlatformOSInfo os;
  if (PlatformGetOSInfo(&os)) {
    const char* name = os.prettyName[0] != 0 ? os.prettyName : os.sysname;
    ZQsnprintf(system, int32_t(sizeof system) - 1, "%s (%s %s, %s)", name, os.sysname, os.release,
               os.machine);
    // A speed of 0 means unknown, and the text then leaves out the MHz part.
    const uint32_t mhz = gProcessorInfo.Speed(kCPUSpeedBest, false);
    const char* plural = cpuCount_ == 1 ? "" : "s";
    if (mhz != 0) {
      ZQsnprintf(cpu, int32_t(sizeof cpu) - 1, "%lu processor%s installed running at %lu MHz",
                 cpuCount_, plural, mhz);
    } else {
      ZQsnprintf(cpu, int32_t(sizeof cpu) - 1, "%lu processor%s installed", cpuCount_, plural);
    }
  }
  if (systemText != nullptr && systemSize > 0) {
    // Looking at no more than size - 1 characters leaves room for the terminator; a size of 1
    // gives an empty string.
    const size_t n = strnlen(system, systemSize - 1);
    memcpy(systemText, system, n);
    systemText[n] = 0;
  }
  if (cpuText != nullptr && cpuSize > 0) {
    const size_t n = strnlen(cpu, cpuSize - 1);
    memcpy(cpuText, cpu, n);
    cpuText[n] = 0;
  }
}

void CNativeSystem::ReportInfo() const {
  char system[kReportSystemText];
  char cpu[kReportCpuText];
  GetInfoText(system, sizeof system, cpu, sizeof cpu);
  ZQprintf("Running %s", system);
  if (cpu[0] != 0) {
    // Lengths of 50 and 22 add up to 72 and stay on one line; 50 and 23 reach 73 and break it.
    ZQprintf("%c[%s]\n", strlen(system) + strlen(cpu) < kOneLine ? ' ' : '\n', cpu);
  } else {
    ZQprintf("\n");
  }
}

void CNativeSystem::GetMemoryInfo(tNativeMemInfo* info) const {
  if (info == nullptr) return;
  tNativeLMemInfo large{};
  LargeFigures(&large);  // all 0 when the system cannot be asked
  info->commitTotal = Saturate(large.commitTotal);
  info->usable = Saturate(large.usable);
  info->totalPhys = Saturate(large.totalPhys);
  info->availPhys = Saturate(large.availPhys);
  info->totalPageFile = Saturate(large.totalPageFile);
  info->availPageFile = Saturate(large.availPageFile);
  info->totalVirtual = Saturate(large.totalVirtual);
  info->availVirtual = Saturate(large.availVirtual);
}

void CNativeSystem::GetLargeMemoryInfo(tNativeLMemInfo* info) const {
  if (info == nullptr) return;
  if (LargeFigures(info)) return;
  tNativeMemInfo small;
  // This asks the platform a second time. If that fails too, every small figure is 0 and
  // ConvertMemoryInfo turns each into 4 GB.
  GetMemoryInfo(&small);
  ConvertMemoryInfo(small, info);
}

double CNativeSystem::ConvertEx(uint32_t value, uint32_t unit) {
  double v = double(value);
  // Computed in double, so adding unit - 1 cannot wrap. With a 1 MB unit 1048577 becomes 2097152,
  // and the saturated 0xFFFFFFFF becomes exactly 4 GB.
  if (unit != 0) v = double(unit) * std::floor((v + double(unit) - 1) / double(unit));
  return v == 0 ? kFourGB : v;
}

void CNativeSystem::ConvertMemoryInfo(const tNativeMemInfo& in, tNativeLMemInfo* out) {
  out->commitTotal = ConvertEx(in.commitTotal, kMegabyte);
  out->usable = ConvertEx(in.usable, 0);
  out->totalPhys = ConvertEx(in.totalPhys, kMegabyte);
  out->availPhys = ConvertEx(in.availPhys, 0);
  out->totalPageFile = ConvertEx(in.totalPageFile, kMegabyte);
  out->availPageFile = ConvertEx(in.availPageFile, 0);
  out->totalVirtual = ConvertEx(in.totalVirtual, 0);
  out->availVirtual = ConvertEx(in.availVirtual, 0);
}

// ---- CProcessorInfo ----

CProcessorInfo::CProcessorInfo()
    : ident_{}, speed1_(0), speed2_(0), registrySpeed_(0), spare_(0), type_(0), nonGenuine_(0),
      supported_(0), computed_(0) {}

uint32_t CProcessorInfo::Speed(tCPUSpeedType kind, bool recalc) {
  if (recalc || !computed_) RecalcSpeed();
  switch (kind) {
    case kCPUSpeedMeasured: return speed1_;
    case kCPUSpeedMeasured2: return speed2_;
    case kCPUSpeedRegistry: return registrySpeed_;
    default: return registrySpeed_ != 0 ? registrySpeed_ : speed1_;
  }
}

void CProcessorInfo::RecalcSpeed() {
  memset(ident_, 0, sizeof ident_);
  speed1_ = 0;
  speed2_ = 0;
  registrySpeed_ = PlatformProcessorMHz();
  // Set even when the platform answers 0, so an unknown speed is not asked for again until a
  // caller passes recalc.
  computed_ = 1;
}

uint32_t CProcessorInfo::TimeStamp(void* /*record*/) { return 0; }

// Overrides the count taken at construction; nothing here asks the platform for it again.
void ZQSystemSetCPUCount(uint32_t count) { ZQSystem.cpuCount_ = count; }
