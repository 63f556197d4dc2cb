// Moves and copies across the post office's two volumes, end to end: the real program with its
// folder registry in absolute mode ([QVSetup] AbsoluteFIDs) on a demo post office whose home
// folder is drive P and whose second volume is drive Q, a folder of its own. The demo user's
// desktop holds the folder "Keep" on the first volume and the folders "Away" and "Inner" on the
// second. The command-line client acts as the user; each refusal prints its code and exits 2.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/client/conn/runfixture.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"
#include "zqfile/fid/fidutil.h"

namespace {

constexpr int16_t kOtherVolume = 2;

int32_t AddFoldersOnBothVolumes(tOCB* desktop, int16_t volume) {
  int32_t error = runfixture::MakeContainer(desktop, volume, "Keep", kObjFolder);
  for (const char* name : {"Away", "Inner"}) {
    if (error == 0)
      error = runfixture::MakeContainer(desktop, kOtherVolume, name, kObjFolder, nullptr,
                                        kFidPostOffice);
  }
  return error;
}

class CrossVolumeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    char pattern[] = "/tmp/qvs-second-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    second_ = pattern;
    office_.messages = 2;
    office_.Ini("[QVSetup]\r\nAbsoluteFIDs=1\r\n[Drives]\r\nC=\r\nP=" + office_.home + "\r\nQ=" +
                second_ + "\r\n");
    SetDemoDesktopStep(AddFoldersOnBothVolumes);
    SetDemoSecondVolume('Q');
    const int32_t made = office_.Make();
    SetDemoSecondVolume('\0');
    SetDemoDesktopStep(nullptr);
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(runfixture::ServeForClient(office_, &port_, &server_));
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(second_, ignored);
    porttest::Lines quiet;
  }

  clientrun::ClientRun Client(const std::string& command) {
    return clientrun::Client(office_, port_, kDemoUserDefault, kDemoPasswordDefault, command);
  }
  std::string Run(const std::string& command) {
    const clientrun::ClientRun run = Client(command);
    EXPECT_EQ(0, run.status) << command << "\n" << run.output << Log();
    return run.output;
  }
  void Refused(const std::string& command, const std::string& error) {
    const clientrun::ClientRun run = Client(command);
    EXPECT_EQ(2, run.status) << command << "\n" << run.output;
    EXPECT_NE(std::string::npos, run.output.find("error " + error))
        << command << "\n" << run.output << Log();
  }
  // The folder of the second volume's post office (in the drive's own folder).
  std::string OnSecond(const std::string& path) const { return second_ + "/ZUZU/" + path; }
  std::string Log() { return runfixture::LogTail(server_.get()); }
  int FoldersOnSecond() const {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(second_))
      count += entry.is_directory() ? 1 : 0;
    return count;
  }

  pofixture::PostOffice office_;
  std::string second_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

TEST_F(CrossVolumeRun, MessagesMoveAndCopyAcrossVolumesAndFoldersStayOnTheirOwn) {
  ASSERT_TRUE(std::filesystem::is_directory(OnSecond("Away"))) << Log();
  ASSERT_TRUE(std::filesystem::is_directory(OnSecond("Inner")));
  // The body's first line (qvclient shows the body's line ends as its own).
  const std::string whole = DemoMessageBody(1);
  const std::string body = whole.substr(0, whole.find_first_of("\r\n"));
  ASSERT_FALSE(body.empty());
  const std::string shown = Run("show MailBox:" + runfixture::IndexOf(Run("list MailBox"),
                                                                      "Message 1"));
  ASSERT_NE(std::string::npos, shown.find(body)) << shown;

  // A message of the first volume's mailbox moves into the second volume's folder and reads
  // the same there; its copy comes back to the mailbox whole.
  Run("move MailBox:" + runfixture::IndexOf(Run("list MailBox"), "Message 1") + " Away");
  const std::string away = Run("list Away");
  ASSERT_NE(std::string::npos, away.find("Message 1")) << away;
  EXPECT_EQ(std::string::npos, Run("list MailBox").find("Message 1"));
  const std::string moved = "Away:" + runfixture::IndexOf(away, "Message 1");
  EXPECT_NE(std::string::npos, Run("show " + moved).find(body));
  Run("copy " + moved + " MailBox");
  const std::string mailbox = Run("list MailBox");
  ASSERT_NE(std::string::npos, mailbox.find("Message 1")) << mailbox;
  EXPECT_NE(std::string::npos,
            Run("show MailBox:" + runfixture::IndexOf(mailbox, "Message 1")).find(body));
  EXPECT_NE(std::string::npos, Run("show " + moved).find(body));

  // The destination's checks come in order: a folder into itself is refused (1030) before its
  // volume is looked at; a folder to a container of the other volume is refused (1071) either
  // way, and stays where it was, on disk too.
  Refused("move Away Away", "1030");
  Refused("move Keep Away", "1071");
  Refused("move Away Keep", "1071");
  EXPECT_TRUE(std::filesystem::is_directory(OnSecond("Away")));
  const std::string desktop = Run("list /");
  EXPECT_NE(std::string::npos, desktop.find("Keep")) << desktop;
  EXPECT_NE(std::string::npos, desktop.find("Away"));

  // A folder copies into the other volume, where its copy's folder is made.
  const int folders = FoldersOnSecond();
  Run("copy Keep Away");
  EXPECT_NE(std::string::npos, Run("list Away").find("Keep"));
  EXPECT_NE(std::string::npos, Run("list /").find("Keep"));
  EXPECT_EQ(folders + 1, FoldersOnSecond());

  // A folder moves into a folder of its own volume, on disk as well.
  Run("move Inner Away");
  EXPECT_NE(std::string::npos, Run("list Away").find("Inner"));
  EXPECT_EQ(std::string::npos, Run("list /").find("Inner"));
  EXPECT_TRUE(std::filesystem::is_directory(OnSecond("Away/Inner")));
  EXPECT_FALSE(std::filesystem::exists(OnSecond("Inner")));
}

}  // namespace
