// What the program knows of the machine: the operating system, its version, the processors and
// their speed, the feature bits the kernel's users test, and the memory figures.
//
// Two objects, both made before main runs: ZQSystem (CNativeSystem) and gProcessorInfo
// (CProcessorInfo). Both are read-only after construction, so any thread may read them.
//
// Platform levels: 3 and 4 are the old single-user levels, 5 is the full multi-threaded level;
// this program's system (Linux) offers everything level 5 promises and reports it, with the
// kernel release as its version.
#pragma once

#include <cstddef>
#include <cstdint>

using tZQMajorPlatform = int32_t;
using tZQPlatform = int32_t;
constexpr tZQPlatform kZQPlatformUnknown = -1;
constexpr tZQPlatform kZQPlatform32s = 3;  // 32-bit extensions on a 16-bit system
constexpr tZQPlatform kZQPlatform95 = 4;   // threads, no full system
constexpr tZQPlatform kZQPlatformNT = 5;   // the full multi-threaded system

// Feature bits (CNativeSystem::Supports).
constexpr uint32_t kZQFeatureRealKernel = 0x08;  // the real task kernel is in use
constexpr uint32_t kZQFeatureThreads = 0x10;     // worker threads are available
constexpr uint32_t kZQFeatureNT = 0x20;          // the full multi-threaded system

// Set before the program starts to say the task kernel is a stand-in (never set here).
extern int gIsFakeKernel;

// Memory figures in bytes. The 32-bit form saturates: a figure of 4 GB or more is 0xFFFFFFFF.
struct tNativeMemInfo {
  uint32_t commitTotal;    // the total page-file figure
  uint32_t usable;         // smallest of available page file, total physical, available virtual
  uint32_t totalPhys;      // installed memory
  uint32_t availPhys;      // free memory (buffers included)
  uint32_t totalPageFile;  // memory plus swap
  uint32_t availPageFile;  // free memory plus free swap
  uint32_t totalVirtual;   // this process's address-space limit
  uint32_t availVirtual;   // what of it is not mapped yet
};
struct tNativeLMemInfo {
  double commitTotal;
  double usable;
  double totalPhys;
  double availPhys;
  double totalPageFile;
  double availPageFile;
  double totalVirtual;
  double availVirtual;
};

class CNativeSystem {
 public:
  // Asks the system (uname, the processor count) and sets the feature bits.
  CNativeSystem();

  tZQMajorPlatform GetMajor() const { return major_; }
  tZQPlatform GetPlatform() const { return platform_; }
  // major x 1000 + minor of the kernel release (6.1 -> 6001); 0 when unknown.
  uint32_t GetVersion() const { return version_; }
  uint32_t GetCPUCount() const { return cpuCount_; }
  // mask AND the feature bits.
  uint32_t Supports(uint32_t mask) const { return mask & flags_; }

  // The system text ("<distribution> (<kernel> <release>, <machine>)", or "unknown operating
  // system" when the system cannot be asked) and the processor text ("%lu processor%s installed"
  // with " running at %lu MHz" when the speed is known; empty when the system cannot be asked),
  // each cut to its size - 1 characters and terminated. A null buffer or size 0 is skipped.
  void GetInfoText(char* systemText, size_t systemSize, char* cpuText, size_t cpuSize) const;
  // Prints "Running <system text>" and, when there is a processor text, "[<processor text>]\n"
  // after a blank when both texts are shorter than 73 characters together, else on a line of its
  // own; otherwise "\n". Through ZQprintf.
  void ReportInfo() const;
  // The memory figures now.
  void GetMemoryInfo(tNativeMemInfo* info) const;
  void GetLargeMemoryInfo(tNativeLMemInfo* info) const;

  // The version number of a release: minor divided by 10 while above 1000, plus major x 1000.
  static uint32_t VersionOf(uint32_t major, uint32_t minor);
  // The large figures from 32-bit ones (used when the system's own figures cannot be had):
  // totals of memory, page file and commit rounded up to whole megabytes, the others as they
  // are, and any figure of 0 taken as 4 GB.
  static void ConvertMemoryInfo(const tNativeMemInfo& in, tNativeLMemInfo* out);
  // The value as a double rounded up to a multiple of unit (unit 0: as it is); 0 becomes 4 GB.
  static double ConvertEx(uint32_t value, uint32_t unit);

 private:
  friend void ZQSystemSetCPUCount(uint32_t count);

  tZQMajorPlatform major_;
  tZQPlatform platform_;
  uint32_t reserved_;
  uint32_t version_;
  uint32_t cpuCount_;
  uint32_t flags_;
};
extern CNativeSystem ZQSystem;

using tCPUSpeedType = int32_t;
constexpr tCPUSpeedType kCPUSpeedMeasured = 0;
constexpr tCPUSpeedType kCPUSpeedMeasured2 = 1;
constexpr tCPUSpeedType kCPUSpeedRegistry = 2;  // what the system tells
constexpr tCPUSpeedType kCPUSpeedBest = 3;      // the system's figure, else the measured one

// The processor's speed as the system tells it (nothing is measured here).
class CProcessorInfo {
 public:
  CProcessorInfo();
  // False: the processor's identification is not read.
  bool IsSupported() const { return supported_ != 0; }
  bool IsGenuine() const { return nonGenuine_ == 0; }
  uint16_t CPUType() const { return type_; }
  // MHz of the kind: 0 and 1 the measured speeds (always 0), 2 the system's, any other the
  // system's when known, else the first measured. Reads the speeds first when recalc is set or
  // they were never read. Main thread (the first read fills the object).
  uint32_t Speed(tCPUSpeedType kind, bool recalc);
  // Reads the system's speed (PlatformProcessorMHz) and zeroes the measured ones.
  void RecalcSpeed();
  // Fills nothing; answers 0.
  uint32_t TimeStamp(void* record);

 private:
  uint8_t ident_[8];
  uint32_t speed1_;
  uint32_t speed2_;
  uint32_t registrySpeed_;
  uint32_t spare_;
  uint16_t type_;
  uint8_t nonGenuine_;
  uint8_t supported_;
  uint8_t computed_;
};
extern CProcessorInfo gProcessorInfo;
