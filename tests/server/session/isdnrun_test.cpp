// An ISDN line in the real program: "Ports/isdn1.ses" names port type 18 and its controller.
// This machine has no CAPI controller, so the line cannot open: the server says so for the
// session and goes on serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/buildpaths.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

TEST(ISDNRun, LineWithoutControllerIsReportedAndTheServerServes) {
  pofixture::PostOffice office;
  const uint16_t port = pofixture::FreePort();
  ASSERT_NE(port, 0);
  ASSERT_EQ(office.Make(), 0);
  office.NetInfo("TCPGUIPORT " + std::to_string(port) + "\n");
  std::filesystem::create_directories(office.File("ZUZU/Ports"));
  std::ofstream(office.File("ZUZU/Ports/isdn1.ses"))
      << "SESSID 20 CONNTYPE 18 CAPIPORT 'Testline' LINE '#1'\r\n";
  Server server(office.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  EXPECT_TRUE(server.WaitFor("Session 20: Testline", 10)) << server.text();
  // libcapi20 finds no CAPI here (or no controller): the line is not configured.
  EXPECT_TRUE(server.WaitFor("Init session", 30)) << server.text();
  EXPECT_EQ(kill(server.pid(), 0), 0);
}

}  // namespace
