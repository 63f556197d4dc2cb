// The audit's report routines (levels and their patterns, silent notes inside an audit run, the
// object's paths) and the disk-use report: its lines read back as tab-separated values by an
// independent reader, its life from "DiskUse.tmp" to "DiskUse.txt", and a crash at every step
// of its writing leaving the old report or the new one.
#include "store/audit/auditreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pstrings.h"
#include "sourcedir.h"
#include "zqfile/killsteps.h"
#include "storepo.h"

namespace {

using filetest::gPrinted;

// Every test starts and ends with AuditRunning at 0 and the disk-use counters cleared, because
// these are globals that outlive a test. Messages are checked by searching the captured output.
// The report file is checked by running a separate Python reader over it and comparing its rows
// with NewRows.
class AuditReportTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    AuditRunning = 0;
    DiskReportClear();
  }
  // A test that stops at a failed ASSERT can leave the report open. Closing it with 1 and no final
  // name ends it before the base class takes the store down. The result is ignored because there
  // need not be an open report here.
  void TearDown() override {
    (void)CloseDiskUseReport(1, nullptr);
    AuditRunning = 0;
    DiskReportClear();
    StorePOTest::TearDown();
  }
  // Joins both capture lists, so a test need not know which of them a level's line goes to.
  // Printed lines come first, so the order is not the order in time.
  static std::vector<std::string> Lines() {
    std::vector<std::string> all(gPrinted.begin(), gPrinted.end());
    all.insert(all.end(), filetest::gReports.begin(), filetest::gReports.end());
    return all;
  }
  // Counts lines, not occurrences: a line holding the text twice adds 1. The match is by
  // substring, so "a finding" also counts a line with a prefix before it.
  static int Count(const std::string& text) {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  static void Clear() {
    gPrinted.clear();
    filetest::gReports.clear();
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next step reads or replaces it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A file that cannot be opened reads as an empty string, which the kill test below then takes as
  // different from the old report.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string Final() const { return folder_.File("Users/alice/DiskUse.txt"); }
  std::string Temp() const { return folder_.File("Users/alice/DiskUse.tmp"); }
  // The report's rows as the reader sees them ("<fields>|f1|f2..."), or its complaint.
  std::vector<std::string> Rows(const std::string& path) {
    const std::string command = "python3 '" +
        (std::filesystem::path(SourceDirOf(__FILE__)) / "diskuse_reader.py").string() + "' '" +
        path + "'";
    std::vector<std::string> rows;
    FILE* pipe = popen(command.c_str(), "r");
    // A row longer than 511 characters would arrive in pieces and be pushed as several rows.
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      rows.push_back(text);
    }
    // A failed popen gives -1 and fails the check, as does a reader that exits with an error. The
    // rows are returned either way, so the caller's comparison also shows what the reader printed.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command;
    return rows;
  }
  // A report of three users written and closed under the final name.
  static int WriteReport() {
    int error = OpenDiskUseReport(kFidPrimaryVolume, 0xD003);
    // Opening returns 0 even when the folder is missing and no report is open, so the open state
    // is asked separately; 1 stands for that case.
    if (error != 0 || !DiskUseReportOpen()) return error != 0 ? error : 1;
    const uint32_t none = 0;
    const uint32_t admin = 0x80;
    // Five bits are set here, and carol's expected row carries the four letters AEUV; bob's 0x80
    // alone gives A.
    const uint32_t all = 0x80 | 0x400 | 0x2000 | 0x400000 | 0x1;
    // DiskUsageReport takes its numbers from globals, so they are cleared before each user. The
    // clearing also restores SpaceOK: after bob's 0, carol's row shows 9 and 2 again, not N/A.
    DiskReportClear();
    CurrentUserSpace = 120;
    CurrentFileCount = 7;
    DiskUsageReport(PStr("alice").b, 1, &none);
    DiskReportClear();
    CurrentUserSpace = 5;
    SpaceOK = 0;  // a container of bob's could not be audited
    DiskUsageReport(PStr("bob").b, 1, &admin);
    DiskReportClear();
    CurrentUserSpace = 9;
    CurrentFileCount = 2;
    DiskUsageReport(PStr("carol").b, 1, &all);
    DiskReportClear();
    DiskUsageReport(PStr("_DeletedUsers").b, 1, nullptr);
    return CloseDiskUseReport(0, PStr("DiskUse.txt").b);
  }
  // The leading number is the count of fields. Letters make a seventh field only when there are
  // some: alice passes flags of 0 and _DeletedUsers passes null, and both rows have six.
  static const std::vector<std::string>& NewRows() {
    static const std::vector<std::string> rows = {
        "6|alice|Store|0|0|120|7",
        "7|bob|Store|0|0|N/A|N/A|A",
        "7|carol|Store|0|0|9|2|AEUV",
        "6|_DeletedUsers|Store|0|0|0|0",
    };
    return rows;
  }
};

// The code 1002 is passed at every level, but only the expected line of level 4 shows it, in
// brackets.
TEST_F(AuditReportTest, LevelsOutsideAnAuditRun) {
  const struct {
    int32_t level;
    const char* line;
  } rows[] = {{0, "a finding"},
              {1, "a finding"},
              {2, "Audit: a finding"},
              {3, "Audit repair: a finding"},
              {4, "Audit error: a finding [1002]"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    Clear();
    AuditReport(row.level, "a finding", 1002);
    EXPECT_EQ(Count(row.line), 1);
    // About an object, outside a run: the same line and no paths.
    Clear();
    AuditReportFile(Link(0xD003, "KRInfo", kObjFolder), row.level, "a finding", 1002);
    EXPECT_EQ(Count(row.line), 1);
    EXPECT_EQ(Count("Path"), 0);
  }
}

TEST_F(AuditReportTest, InsideAnAuditRunNotesAreSilentAndObjectsCarryTheirPaths) {
  AuditRunning = 1;
  AuditReport(kAuditNote, "quiet", 0);
  AuditReportFile(Link(0xD003, "KRInfo", kObjFolder), kAuditNote, "quiet", 0);
  EXPECT_EQ(Count("quiet"), 0);
  AuditReportFile(Link(0xD003, "KRInfo", kObjFolder), kAuditFound, "bad item count", 0);
  EXPECT_EQ(Count("Audit: bad item count"), 1);
  EXPECT_GE(Count("Path"), 1);
  // The object's report above left Path lines behind; without this the check for 0 of them below
  // would fail.
  Clear();
  AuditReport(kAuditError, "no memory", 1002);
  EXPECT_EQ(Count("Audit error: no memory [1002]"), 1);
  EXPECT_EQ(Count("Path"), 0);
}

TEST_F(AuditReportTest, DiskUseReportReadsAsTabSeparatedValues) {
  ASSERT_EQ(WriteReport(), 0);
  EXPECT_FALSE(std::filesystem::exists(Temp()));
  EXPECT_EQ(Rows(Final()), NewRows());
  // The mask keeps the nine permission bits, so the file must be readable and writable by its
  // owner and closed to everyone else.
  EXPECT_EQ(std::filesystem::status(Final()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Nothing is written while no report is open.
  DiskUsageReport(PStr("dave").b, 1, nullptr);
  EXPECT_EQ(Rows(Final()).size(), 4u);
}

TEST_F(AuditReportTest, StoppedAuditLeavesTheOldReportAndTheNextWritesTheTemporaryAnew) {
  WriteFile(Final(), "old\tStore\t0\t0\t1\t1\n");
  // The filler is far longer than the new row. If opening did not empty the file, the rest of the
  // filler would follow alice's row and the reader's rows would differ.
  WriteFile(Temp(), std::string(5000, 'x'));  // left by an earlier stopped audit
  ASSERT_EQ(OpenDiskUseReport(kFidPrimaryVolume, 0xD003), 0);
  ASSERT_TRUE(DiskUseReportOpen());
  DiskUsageReport(PStr("alice").b, 1, nullptr);
  // With 1 as the first argument the final name is given but not used: the rows stay in the
  // temporary file.
  ASSERT_EQ(CloseDiskUseReport(1, PStr("DiskUse.txt").b), 0);
  EXPECT_EQ(ReadFile(Final()), "old\tStore\t0\t0\t1\t1\n");
  EXPECT_EQ(Rows(Temp()), std::vector<std::string>{"6|alice|Store|0|0|0|0"});
  // The next complete audit replaces the old report.
  ASSERT_EQ(WriteReport(), 0);
  EXPECT_EQ(Rows(Final()), NewRows());
}

TEST_F(AuditReportTest, NoFolderMeansNoReportButTheAuditGoesOn) {
  EXPECT_EQ(OpenDiskUseReport(kFidPrimaryVolume, 0xEEEE), 0);
  EXPECT_FALSE(DiskUseReportOpen());
  EXPECT_EQ(CloseDiskUseReport(0, PStr("DiskUse.txt").b), 0);
}

TEST_F(AuditReportTest, KilledAtEachWriteStepLeavesTheOldOrTheNewReport) {
  const std::string old = "old\tStore\t0\t0\t1\t1\n";
  killsteps::KillAtEachWriteStep(
      [&] {
        std::error_code ec;
        // Clears what the previous killed attempt left, so each attempt starts from the same
        // state. The error code overload keeps a failure from throwing.
        std::filesystem::remove(Temp(), ec);
        WriteFile(Final(), old);
      },
      [&] { return WriteReport(); },
      [&](bool finished) {
        const std::string now = ReadFile(Final());
        if (finished) {
          EXPECT_EQ(Rows(Final()), NewRows());
        } else if (now != old) {
          EXPECT_EQ(Rows(Final()), NewRows());
        }
      });
}

TEST_F(AuditReportTest, FirstReportKilledAtEachStepLeavesNoneOrTheNewOne) {
  killsteps::KillAtEachWriteStep(
      [&] {
        std::error_code ec;
        std::filesystem::remove(Temp(), ec);
        std::filesystem::remove(Final(), ec);
      },
      [&] { return WriteReport(); },
      [&](bool /*finished*/) {
        // With no earlier report, a missing file is a valid outcome of a kill; a file under the
        // final name must already hold all four rows.
        if (std::filesystem::exists(Final())) {
          EXPECT_EQ(Rows(Final()), NewRows());
        }
      });
}

}  // namespace
