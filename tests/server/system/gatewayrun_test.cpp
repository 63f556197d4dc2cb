// Gateway runs in the real program: the demo post office's administrator has a "Gateways" folder
// with one configuration document, which the start-up walk reads into the gateway table. Without
// a schedule the gateway runs only when forced: server control 10 from the administrator runs it
// at once (refused to a user). With schedules that make it due, the scheduler's pass starts it by
// itself. With no way to reach the peer a run ends as a connection failure: its report lines are
// in the log, exactly one Connection Failure Report reaches the administrator's mailbox, and the
// peer's password is in no line the server printed and no log or report file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/store/formrecs.h"

namespace {

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";
constexpr char kPeerPassword[] = "pw-K33pS4fe";
constexpr uint16_t kGatewayForm = 126;

// Whether the document carries schedules that make the gateway due at once.
bool gScheduled = false;

// The configuration document: the gateway's account, the peer's login and a TCP connection to a
// port nothing listens on; no schedule, or (gScheduled) two daily windows that together cover
// every minute of the day (00:00-23:00 and 12:00-11:00), each with the most runs per window
// (index 14, 1440 runs): a step of no minutes, so the gateway is due from the moment its
// document is read, whatever the time of day.
formrecs::Bytes GatewayForm() {
  using formrecs::Rec;
  using formrecs::Short;
  formrecs::Bytes form = formrecs::Cat({Rec(1102, 0, formrecs::Str("gwpeer")),
                                        Rec(1196, 0, formrecs::Str("peeruser")),
                                        Rec(1103, 0, formrecs::Str(kPeerPassword)),
                                        Rec(1101, 0, Short(4)),
                                        Rec(1105, 0, formrecs::Str("127.0.0.1:9"))});
  if (!gScheduled) return form;
  return formrecs::Cat({form, Rec(1109, 0, Short(1)), Rec(1110, 0, Short(0)),
                        Rec(1111, 0, Short(-1)), Rec(1112, 0, Short(0)), Rec(1113, 0, Short(23)),
                        Rec(1115, 0, Short(14)), Rec(1159, 0, Short(1)), Rec(1160, 0, Short(0)),
                        Rec(1161, 0, Short(-1)), Rec(1162, 0, Short(12)),
                        Rec(1163, 0, Short(11)), Rec(1165, 0, Short(14))});
}

// Runs in the making of the post office, on each user's new desktop: the second user named the
// administrator, and the "Gateways" folder with the document "Peer".
int32_t AddGateway(tOCB* desktop, int16_t volume) {
  (void)volume;
  SysProfile.adminName[0] = uint8_t(std::strlen(kAdmin));
  std::memcpy(SysProfile.adminName + 1, kAdmin, SysProfile.adminName[0]);
  // The administrator makes these (the making runs as nobody in particular).
  const tObjServices saved = ObjServices();
  tObjServices objects = saved;
  objects.isAdmin = [] { return 1; };
  SetObjServices(objects);
  struct Restore {
    tObjServices services;
    ~Restore() { SetObjServices(services); }
  } restore{saved};
  uint8_t name[32];
  tOCB* parent = desktop;
  tOCB* folder = nullptr;
  int32_t index = -1;
  CtoPstrncpy(name, "Gateways", 31);
  int error = ItemCreate(kObjFolder, name, 0, &parent, &index, &folder, nullptr, 0, nullptr,
                         nullptr, 0);
  if (error != 0) return error;
  parent = folder;
  tOCB* form = nullptr;
  CtoPstrncpy(name, "Peer", 31);
  error = ItemCreate(kObjFormDoc, name, 0, &parent, &index, &form, nullptr, kGatewayForm, nullptr,
                     nullptr, 0);
  if (error == 0) {
    const formrecs::Bytes data = GatewayForm();
    _OFR* r = form->ofr;
    tDocHeader* h = r->Doc();
    h->SetU32(230, uint32_t(data.size()));
    std::vector<uint8_t> var(size_t(DocVarSize(*h)), 0);
    std::memcpy(var.data() + DocOffset(*h, kPartForm, 0), data.data(), data.size());
    error = ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data());
    if (error == 0) error = ObjWrite(r, 0, kDocHeaderSize, r->header);
    const int closed = CloseObj(form, kCloseListNone);
    if (error == 0) error = closed;
  }
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

using clientrun::ClientRun;

class GatewayRun : public testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    SetDemoDesktopStep(AddGateway);
    const int32_t made = office_.Make();
    SetDemoDesktopStep(nullptr);
    ASSERT_EQ(made, 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  ClientRun Client(const std::string& user, const std::string& password,
                   const std::string& command) const {
    return clientrun::Retried(office_, port_, user, password, command);
  }

  // The password is in no printed line (the console and the log) and in no log or report file
  // the server left.
  void ExpectNoPassword(const Server& server) const {
    EXPECT_EQ(server.text().find(kPeerPassword), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(office_.home)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (ext != ".log" && ext != ".txt" && ext != ".LOG" && ext != ".TXT" &&
          name.find("Log") == std::string::npos && name.find("log") == std::string::npos)
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(kPeerPassword), std::string::npos) << entry.path();
    }
  }
  // The number of Connection Failure Reports in the administrator's mailbox, once one is there.
  size_t FailureReports(Server& server) const {
    ClientRun list;
    for (int tries = 0; tries < 50; ++tries) {
      list = Client(kAdmin, kAdminPassword, "list");
      if (list.output.find("Connection Failure Report") != std::string::npos) break;
      server.Pump(200);
    }
    size_t reports = 0;
    for (size_t at = list.output.find("Connection Failure Report"); at != std::string::npos;
         at = list.output.find("Connection Failure Report", at + 1))
      ++reports;
    return reports;
  }

  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

// The same post office with a document whose schedules make the gateway due at once.
class ScheduledGatewayRun : public GatewayRun {
 protected:
  void SetUp() override {
    gScheduled = true;
    GatewayRun::SetUp();
    gScheduled = false;
  }
};

TEST_F(GatewayRun, AForcedRunThatCannotConnectMailsTheAdministratorOnce) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_NE(server.text().find("Gateways "), std::string::npos) << server.text();

  const ClientRun user = Client("demo", "demo-pass", "control gateway Peer");
  EXPECT_EQ(user.status, 2) << user.output;
  EXPECT_NE(user.output.find("error 1029"), std::string::npos) << user.output;
  server.Pump(200);
  EXPECT_EQ(server.Count("Could not open gateway connection"), 0u) << server.text();

  const ClientRun admin = Client(kAdmin, kAdminPassword, "control gateway Peer");
  EXPECT_EQ(admin.status, 0) << admin.output << server.text();
  EXPECT_NE(admin.output.find("Gateway run requested"), std::string::npos) << admin.output;
  ASSERT_TRUE(server.WaitFor("Gateway Peer could not be started", 20)) << server.text();
  EXPECT_EQ(server.Count("Could not open gateway connection"), 1u) << server.text();

  // The report reaches the administrator's mailbox, once.
  EXPECT_EQ(FailureReports(server), 1u) << server.text();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  ExpectNoPassword(server);
}

// Nobody asks for this run: the scheduler's first pass after the start finds the gateway due,
// gives it a free line and the run starts there; with no way to reach the peer it ends as a
// connection failure with its report lines and one Connection Failure Report.
TEST_F(ScheduledGatewayRun, TheSchedulerStartsADueGatewayOnAFreeLine) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  ASSERT_TRUE(server.WaitFor("Gateway Peer could not be started", 30)) << server.text();
  EXPECT_EQ(server.Count("Could not open gateway connection"), 1u) << server.text();
  EXPECT_EQ(server.Count("No available sessions"), 0u) << server.text();
  EXPECT_EQ(FailureReports(server), 1u) << server.text();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20), 0) << server.text();
  ExpectNoPassword(server);
}

}  // namespace
