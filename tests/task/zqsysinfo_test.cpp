// The machine's description: the start-up text against uname and nproc, versions, the texts the
// system files give, processor speeds and the memory figures against /proc/meminfo.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/sysinfo.h"
#include "task/zqsysinfo.h"
#include "task/zqthread.h"
#include "tasktest.h"

namespace {

using namespace tasktest;

class ZQSysInfo : public TaskTest {};

// The first line a shell command prints.
std::string CommandOutput(const char* command) {
  // Stays empty when the command can't be started or prints nothing, so the callers check for that
  // before they compare. At most 511 characters of the line are read.
  std::string out;
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return out;
  char line[512];
  if (fgets(line, sizeof line, pipe) != nullptr) out = line;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// /proc/meminfo's figures in bytes, by name.
std::map<std::string, double> MemInfo() {
  std::map<std::string, double> figures;
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    // A line such as "MemTotal: 16384 kB" splits into the name with its colon and the number. The
    // colon is dropped and the entry becomes "MemTotal" with 16384 * 1024 = 16777216.
    std::istringstream fields(line);
    std::string name;
    double kb = 0;
    fields >> name >> kb;
    if (!name.empty() && name.back() == ':') name.pop_back();
    figures[name] = kb * 1024.0;
  }
  return figures;
}

// Holds figures too large for 32 bits at the maximum. The comparison has to come before the cast,
// because converting a double outside the range of uint32_t is undefined. 5 GB gives 0xFFFFFFFF.
uint32_t Saturated(double bytes) { return bytes >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(bytes); }

TEST_F(ZQSysInfo, TheStartUpTextNamesTheSystemAndItsProcessors) {
  const std::string release = CommandOutput("uname -r");
  const std::string nproc = CommandOutput("nproc");
  ASSERT_FALSE(release.empty());
  ASSERT_FALSE(nproc.empty());
  gLines.clear();
  ZQSystem.ReportInfo();
  ASSERT_FALSE(gLines.empty());
  std::string all;
  for (const std::string& l : gLines) all += l + "\n";
  EXPECT_EQ(gLines[0].rfind("Running ", 0), 0u) << all;
  EXPECT_NE(gLines[0].find(" " + release + ","), std::string::npos) << all;
  // The singular is used for exactly one processor.
  const std::string count = nproc + " processor" + (nproc == "1" ? "" : "s") + " installed";
  EXPECT_NE(all.find("[" + count), std::string::npos) << all;
  const uint32_t mhz = PlatformProcessorMHz();
  // A speed of 0 means that the system gives none, and then there is no speed text to look for.
  if (mhz != 0) {
    EXPECT_NE(all.find(count + " running at " + std::to_string(mhz) + " MHz]"), std::string::npos)
        << all;
  }
  // Texts that do not fit one line together put the processors on a line of their own.
  char system[128], cpu[64];
  ZQSystem.GetInfoText(system, sizeof system, cpu, sizeof cpu);
  // The frame around the two texts, "Running ", " [" and "]", takes 11 characters. With up to 72
  // characters of text the joined line is at most 83 long; from 73 on it is split in two.
  const std::vector<std::string> expected =
      strlen(system) + strlen(cpu) < 73
          ? std::vector<std::string>{std::string("Running ") + system + " [" + cpu + "]"}
          : std::vector<std::string>{std::string("Running ") + system, std::string("[") + cpu + "]"};
  EXPECT_EQ(gLines, expected);
}

TEST_F(ZQSysInfo, TheSystemIsTheFullMultiThreadedLevel) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  uint32_t major = 0, minor = 0;
  // Reads the release independently of the code under test. "6.18.44" gives 6 and 18, so the
  // version expected below is 6018.
  ASSERT_EQ(sscanf(u.release, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(ZQSystem.GetMajor(), 1);
  EXPECT_EQ(ZQSystem.GetPlatform(), kZQPlatformNT);
  EXPECT_EQ(ZQSystem.GetVersion(), major * 1000 + minor);
  // Asking for all eight bits returns the ones that are supported: 0x38 is 8 + 16 + 32.
  EXPECT_EQ(ZQSystem.Supports(0xFF), 0x38u);
  EXPECT_EQ(ZQSystem.Supports(kZQFeatureThreads), kZQFeatureThreads);
  // nproc counts the processors this process may use, which can be fewer than the machine has.
  EXPECT_EQ(ZQSystem.GetCPUCount(), uint32_t(std::stoul(CommandOutput("nproc"))));
  EXPECT_EQ(ZQThreadSupported(), 1);
}

TEST_F(ZQSysInfo, TextsAreCutToTheirBuffers) {
  char full[512], cpuFull[256];
  ZQSystem.GetInfoText(full, sizeof full, cpuFull, sizeof cpuFull);
  // One place in each buffer goes to the terminator, so 8 and 5 bytes hold 7 and 4 characters.
  char small[8], cpuSmall[5];
  ZQSystem.GetInfoText(small, sizeof small, cpuSmall, sizeof cpuSmall);
  EXPECT_EQ(std::string(small), std::string(full).substr(0, 7));
  EXPECT_EQ(std::string(cpuSmall), std::string(cpuFull).substr(0, 4));
  ZQSystem.GetInfoText(nullptr, 0, nullptr, 0);  // nothing to fill
}

TEST_F(ZQSysInfo, VersionsJoinMajorAndMinor) {
  struct Row {
    uint32_t major, minor, version;
  };
  // The version is major * 1000 + minor. A minor above 1000 loses its last digit until it fits:
  // 2195 becomes 219, and 99999 becomes 9999 and then 999. The 1000 that stays makes 5 * 1000 +
  // 1000 = 6000, the same as version 6.0.
  const Row rows[] = {
      {4, 10, 4010}, {5, 1, 5001}, {6, 18, 6018}, {3, 0, 3000},
      {5, 2195, 5219},  // minors above 1000 lose digits until they fit
      {5, 1000, 6000},  // 1000 itself stays
      {2, 99999, 2999},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CNativeSystem::VersionOf(rows[i].major, rows[i].minor), rows[i].version);
  }
}

TEST_F(ZQSysInfo, ReleasesSplitIntoTheirFirstTwoNumbers) {
  struct Row {
    const char* release;
    uint32_t major, minor;
  };
  // Reading stops at the first character that is not part of a number, and a part that isn't there
  // counts as 0. A number too large for 32 bits is held at the maximum, and the minor after it is
  // still read.
  const Row rows[] = {
      {"6.1.0-18-amd64", 6, 1}, {"6.18.44-fc-v1607", 6, 18}, {"5.15", 5, 15},
      {"4", 4, 0}, {"", 0, 0}, {"abc", 0, 0}, {"3.x", 3, 0},
      {"99999999999.1", 0xFFFFFFFFu, 1},  // held, not wrapped
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // Starting from 7 shows that both results are written even when the text has no number at all.
    uint32_t major = 7, minor = 7;
    PlatformParseRelease(rows[i].release, &major, &minor);
    EXPECT_EQ(major, rows[i].major);
    EXPECT_EQ(minor, rows[i].minor);
  }
}

TEST_F(ZQSysInfo, TheDistributionNameComesFromOsRelease) {
  struct Row {
    const char* text;
    const char* name;
  };
  // PRETTY_NAME wins wherever it stands. Without it the name is NAME, followed by VERSION if there
  // is one. Either kind of quote is taken off, a backslash before a quote is dropped, and a
  // missing closing quote lets the value run to the end.
  const Row rows[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION=\"39 (Server Edition)\"\n", "Fedora 39 (Server Edition)"},
      {"NAME='Alpine Linux'\n", "Alpine Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"PRETTY_NAME=\"\"\nNAME=Arch\n", "Arch"},   // an empty pretty name counts as none
      {"XPRETTY_NAME=no\nNAME=Yes\r\n", "Yes"},    // whole keys only; CR LF lines
      {"", ""},
      {"PRETTY_NAME=\"unterminated", "unterminated"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    char name[129];
    PlatformParseOSRelease(rows[i].text, name, int(sizeof name));
    EXPECT_STREQ(name, rows[i].name);
  }
  // Six bytes leave room for five characters and the terminator.
  char cut[6];
  PlatformParseOSRelease(rows[0].text, cut, int(sizeof cut));
  EXPECT_STREQ(cut, "Debia");
}

TEST_F(ZQSysInfo, TheProcessorSpeedIsReadFromCpuInfo) {
  struct Row {
    const char* text;
    uint32_t mhz;
  };
  // A missing line, a line without a value and a negative speed all come out as 0, the value for
  // an unknown speed.
  const Row rows[] = {
      {"processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2096.011\n", 2096},
      {"cpu MHz\t\t: 2799.5\ncpu MHz\t\t: 1000.0\n", 2800},  // the first processor, rounded
      {"processor\t: 0\n", 0},
      {"cpu MHz\n", 0},
      {"cpu MHz\t: -5\n", 0},
      {"", 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PlatformParseCpuInfoMHz(rows[i].text), rows[i].mhz);
  }
}

TEST_F(ZQSysInfo, SpeedKindsTakeTheSystemsFigure) {
  CProcessorInfo info;
  EXPECT_FALSE(info.IsSupported());
  EXPECT_TRUE(info.IsGenuine());
  EXPECT_EQ(info.CPUType(), 0);
  const uint32_t system = PlatformProcessorMHz();
  // The measured kinds give 0 because nothing is measured here. The other kinds, and even a number
  // that is no listed kind such as 17, fall back to the system's figure.
  EXPECT_EQ(info.Speed(kCPUSpeedMeasured, false), 0u);
  EXPECT_EQ(info.Speed(kCPUSpeedMeasured2, false), 0u);
  EXPECT_EQ(info.Speed(kCPUSpeedRegistry, false), system);
  EXPECT_EQ(info.Speed(kCPUSpeedBest, true), system);
  EXPECT_EQ(info.Speed(17, false), system);
  EXPECT_EQ(info.TimeStamp(nullptr), 0u);
}

TEST_F(ZQSysInfo, MemoryFiguresSaturateInsteadOfWrapping) {
  const std::map<std::string, double> mem = MemInfo();
  // at() throws for a missing name, so both are checked first.
  ASSERT_TRUE(mem.count("MemTotal") && mem.count("SwapTotal"));
  const double total = mem.at("MemTotal");
  const double swap = mem.at("SwapTotal");

  tNativeLMemInfo large{};
  ZQSystem.GetLargeMemoryInfo(&large);
  // Totals don't change between the two readings and can be compared exactly. Available memory
  // moves all the time, so it is checked against its limits instead.
  EXPECT_EQ(large.totalPhys, total);
  // The page file figure counts physical memory and swap together, not swap alone.
  EXPECT_EQ(large.totalPageFile, total + swap);
  EXPECT_EQ(large.commitTotal, large.totalPageFile);
  EXPECT_GT(large.availPhys, 0);
  EXPECT_LE(large.availPhys, large.totalPhys);
  EXPECT_LE(large.availPageFile, large.totalPageFile);
  EXPECT_LE(large.availVirtual, large.totalVirtual);
  // What can be used is the smallest of the three limits. All of them are taken from the same
  // record, so memory moving meanwhile doesn't matter.
  EXPECT_EQ(large.usable, std::min({large.availPageFile, large.totalPhys, large.availVirtual}));

  tNativeMemInfo small{};
  ZQSystem.GetMemoryInfo(&small);
  EXPECT_EQ(small.totalPhys, Saturated(total));
  EXPECT_EQ(small.totalPageFile, Saturated(total + swap));
  EXPECT_EQ(small.commitTotal, small.totalPageFile);
  EXPECT_EQ(small.totalVirtual, 0xFFFFFFFFu);  // a 64-bit address space
  EXPECT_NE(small.availVirtual, 0u);
  EXPECT_NE(small.usable, 0u);
  // At 2^32 bytes and above a plain cut to 32 bits would lose the upper part: 8 GB would read as
  // 0.
  if (total >= 4294967296.0) {
    // This machine: more than 4 GB, so the 32-bit figure is held, never wrapped to 0.
    EXPECT_EQ(small.totalPhys, 0xFFFFFFFFu);
  }
}

TEST_F(ZQSysInfo, SmallFiguresConvertToLargeOnes) {
  struct Row {
    uint32_t value, unit;
    double converted;
  };
  // A unit other than 0 rounds up to its next multiple: 536346624 is 511.5 MB and becomes 512 MB.
  // A unit of 0 leaves the value alone. The value 0 is turned into 4 GB whatever the unit, and the
  // 32-bit maximum rounds up to the same 4 GB.
  const Row rows[] = {
      {536346624, 1048576, 536870912.0},  // rounded up to whole megabytes
      {536870912, 1048576, 536870912.0},
      {1, 1048576, 1048576.0},
      {0, 1048576, 4294967296.0},  // a 32-bit 0 stood for 4 GB
      {0, 0, 4294967296.0},
      {12345, 0, 12345.0},
      {0xFFFFFFFFu, 1048576, 4294967296.0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CNativeSystem::ConvertEx(rows[i].value, rows[i].unit), rows[i].converted);
  }
  tNativeMemInfo small{};
  small.totalPhys = 536346624;
  small.availPhys = 1000;
  // The extra byte takes the total up to the next whole megabyte, 513 * 1048576 = 537919488.
  small.totalPageFile = 536870913;  // one byte past 512 MB
  small.commitTotal = 3;
  small.totalVirtual = 0;
  small.availVirtual = 7;
  tNativeLMemInfo large{};
  // Totals are rounded up to megabytes, so a commit total of 3 becomes 1048576. The available
  // figures keep their exact value, as 1000 and 7 show.
  CNativeSystem::ConvertMemoryInfo(small, &large);
  EXPECT_EQ(large.totalPhys, 536870912.0);
  EXPECT_EQ(large.availPhys, 1000.0);
  EXPECT_EQ(large.totalPageFile, 537919488.0);
  EXPECT_EQ(large.commitTotal, 1048576.0);
  EXPECT_EQ(large.totalVirtual, 4294967296.0);
  EXPECT_EQ(large.availVirtual, 7.0);
  EXPECT_EQ(large.usable, 4294967296.0);  // 0 given
}

}  // namespace
