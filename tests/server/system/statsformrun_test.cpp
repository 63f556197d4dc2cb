// The administrator's statistics form in the real program: the "Statistics & Billing" folder on
// the administrator's desktop holds a form-117 document naming a folder, daily files, format 8
// and three event-class switches (logins on, folder deletes on, mailbox message deletes off).
// The start-up load reads it; a client's login, a folder it deletes and a message it deletes
// give the day's file the lines of the switches that are on, and only those; the administrator's
// save of the form turns folder deletes off at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "store/admincfg/statsform.h"
#include "store/object/objclose.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

// The folder the form names (set before the post office is made; the making runs in a child).
std::string gStatsFormFolder;

// Event-class switches: 0 logins, 10 message deletes in the mailbox, 28 folder deletes.
formrecs::Bytes StatsFormRecords() {
  using formrecs::Rec;
  using formrecs::Short;
  return formrecs::Cat({Rec(1006, 0, formrecs::Str(gStatsFormFolder)), Rec(1023, 0, Short(1)),
                        Rec(1113, 0, Short(8)), Rec(1004, 0, Short(1)),
                        Rec(StatsSwitchField(28), 0, Short(1)),
                        Rec(StatsSwitchField(10), 0, Short(0))});
}

// On each new desktop: the demo user named administrator, the statistics folder and its form.
int32_t AddStatsForm(tOCB* desktop, int16_t) {
  CtoPstrncpy(SysProfile.adminName, "demo", 15);
  const gatewayfixture::AsAdministrator administrator;
  tOCB* folder = nullptr;
  int error = gatewayfixture::MakeItem(desktop, "Statistics & Billing", &folder);
  if (error != 0) return error;
  error = gatewayfixture::AddFormDocument(folder, "Statistics", 117, StatsFormRecords());
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

std::string AllTextFiles(const std::string& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The files themselves, not their Finder-information sidecars ("._" names).
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".TXT" || name.rfind("._", 0) == 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text += bytes.str();
  }
  return text;
}

TEST(StatsFormRun, TheFormsSwitchesDecideTheLinesOfTheDaysFile) {
  pofixture::PostOffice office;
  office.messages = 1;
  office.desktopStep = AddStatsForm;
  gStatsFormFolder = office.home + "/stats";
  ASSERT_TRUE(std::filesystem::create_directory(gStatsFormFolder));
  ASSERT_EQ(office.Make(), 0);
  const uint16_t port = office.Listen();
  ASSERT_NE(port, 0);
  Server server(office.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const auto as = [&](const std::string& command) {
    return clientrun::Retried(office, port, "demo", "demo-pass", command);
  };
  const clientrun::ClientRun made = as("create folder MailBox Gone");
  ASSERT_EQ(made.status, 0) << made.output;
  const clientrun::ClientRun folder = as("delete MailBox/Gone");
  ASSERT_EQ(folder.status, 0) << folder.output << server.text();
  const clientrun::ClientRun message = as("delete MailBox:0");
  ASSERT_EQ(message.status, 0) << message.output << server.text();
  // The administrator saves the form with folder deletes off: applied at once.
  const clientrun::ClientRun saved =
      as("form 'Statistics & Billing:0' " + std::to_string(StatsSwitchField(28)) + "=0");
  ASSERT_EQ(saved.status, 0) << saved.output << server.text();
  ASSERT_EQ(as("create folder MailBox Kept").status, 0);
  const clientrun::ClientRun quiet = as("delete MailBox/Kept");
  ASSERT_EQ(quiet.status, 0) << quiet.output << server.text();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();

  const std::string text = AllTextFiles(gStatsFormFolder);
  // Format 8: the TAB delimiter, fixed dates, the address and group parts.
  EXPECT_NE(text.find("\tStatsFormat\t"), std::string::npos) << text;
  EXPECT_NE(text.find("Format=8"), std::string::npos) << text;
  EXPECT_NE(text.find("Period=Daily"), std::string::npos) << text;
  EXPECT_NE(text.find("\tLogin\t"), std::string::npos) << text;
  const size_t deleted = text.find("\tFoldDelete\t");
  ASSERT_NE(deleted, std::string::npos) << text;
  EXPECT_NE(text.find("Gone", deleted), std::string::npos) << text;
  EXPECT_EQ(text.find("\tMsgDelete\t"), std::string::npos) << text;
  // After the save: the folder's creation is logged, its delete no more.
  EXPECT_NE(text.find("\tKept"), std::string::npos) << text;
  EXPECT_EQ(text.find("\tFoldDelete\t", deleted + 1), std::string::npos) << text;
}

}  // namespace
