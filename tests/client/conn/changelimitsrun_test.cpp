// The change requests' refusals that depend on the user, end to end: the real program on a demo
// post office whose first user's own profile denies the unread-control privilege and holds a
// disk quota of 2 KB, and whose desktops each hold the folder "Keep" and the folder "Archive",
// which lies on the post office's second volume (one the server's registry does not hold). The
// command-line client acts as the user; each refusal prints its code and exits 2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/client/conn/runfixture.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";
constexpr uint32_t kPrivUnreadControl = 1u << 9;
constexpr uint32_t kQuotaKB = 2;
constexpr int16_t kSecondVolume = 2;

// Runs in the making of the post office, on each user's new desktop: the folder "Keep", and the
// folder "Archive", whose item record places its folder on the second volume.
int32_t AddKeepAndArchive(tOCB* desktop, int16_t volume) {
  int32_t index = -1;
  int error = runfixture::MakeContainer(desktop, volume, "Keep", kObjFolder);
  if (error == 0) error = runfixture::MakeContainer(desktop, volume, "Archive", kObjFolder, &index);
  tItemRec record;
  if (error == 0) error = ReadItem(*desktop->ofr, uint32_t(index), &record);
  if (error != 0) return error;
  tDiskLink elsewhere = record.Link();
  elsewhere.volume = kSecondVolume;
  record.SetLink(elsewhere);
  return WriteItem(*desktop->ofr, uint32_t(index), &record);
}

using runfixture::IndexOf;

class ChangeLimitsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    office_.messages = 2;
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    office_.firstDenied = kPrivUnreadControl;
    office_.firstQuotaKB = kQuotaKB;
    SetDemoDesktopStep(AddKeepAndArchive);
    const int32_t made = office_.Make();
    SetDemoDesktopStep(nullptr);
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(runfixture::ServeForClient(office_, &port_, &server_));
  }
  void TearDown() override {
    server_.reset();
    porttest::Lines quiet;
  }

  // The client as the demo user (admin: as the administrator).
  clientrun::ClientRun Client(const std::string& command, bool admin = false) {
    return clientrun::Client(office_, port_, admin ? kAdmin : kDemoUserDefault,
                             admin ? kAdminPassword : kDemoPasswordDefault, command);
  }
  clientrun::ClientRun Run(const std::string& command, bool admin = false) {
    clientrun::ClientRun run = Client(command, admin);
    EXPECT_EQ(0, run.status) << command << "\n" << run.output << Log();
    return run;
  }
  void Refused(const std::string& command, const std::string& error, bool admin = false) {
    const clientrun::ClientRun run = Client(command, admin);
    EXPECT_EQ(2, run.status) << command << "\n" << run.output;
    EXPECT_NE(std::string::npos, run.output.find("error " + error))
        << command << "\n" << run.output << Log();
  }
  std::string Bytes(const std::string& name, size_t size) {
    const std::string path = office_.File(name);
    std::ofstream(path, std::ios::binary) << std::string(size, 'q');
    return path;
  }

  std::string Log() { return runfixture::LogTail(server_.get()); }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

TEST_F(ChangeLimitsRun, RefusalsOfTheUsersOwnLimits) {
  // Uploads count whole kilobytes: 1500 bytes are 2 KB, which a quota of 2 KB cannot take;
  // 1024 bytes, 1 KB, fit (nothing of the user's was billed before).
  Refused("upload " + Bytes("odd.bin", 1500) + " MailBox Odd", "1093");
  Run("upload " + Bytes("even.bin", 1024) + " MailBox Even");

  // A message the administrator sends arrives unread: without the unread-control privilege it
  // does not leave the mailbox (a conference) for a folder; having come in, it is read-only.
  Run(std::string("send --to ") + kDemoUserDefault + " --subject Incoming", true);
  clientrun::ClientRun listed;
  for (int tries = 0; tries < 30; ++tries) {
    listed = Run("list MailBox");
    if (listed.output.find("Incoming") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string incoming = "MailBox:" + IndexOf(listed.output, "Incoming");
  ASSERT_NE("MailBox:", incoming) << listed.output << Log();
  Refused("move " + incoming + " Keep", "1096");
  EXPECT_NE(std::string::npos, Run("list MailBox").output.find("Incoming"));
  Refused("attach " + Bytes("note.txt", 100) + " " + incoming + " note.txt", "1008");

  // A folder on the second volume cannot move to a folder of the first (the administrator's
  // neither).
  Refused("move Archive Keep", "1071");
  Refused("move Archive Keep", "1071", true);

  // The server's folder registry holds the primary volume alone, so the folder on the second
  // volume cannot be opened: a message moved or copied into it, and a folder copied or moved
  // into it, are refused as an absent container (1048) and stay whole where they were.
  const std::string mailbox = Run("list MailBox").output;
  const std::string desktop = Run("list").output;
  for (const char* command : {"move MailBox:0 Archive", "copy MailBox:0 Archive",
                              "copy Keep Archive", "move Keep Archive"}) {
    Refused(command, "1048");
    Refused(command, "1048", true);
  }
  EXPECT_EQ(mailbox, Run("list MailBox").output);
  EXPECT_EQ(desktop, Run("list").output);
}

}  // namespace
