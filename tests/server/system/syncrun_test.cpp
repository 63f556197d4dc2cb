// The synchronisation documents in the real program: the post office's desktops hold the
// "Multi-Site Setup" folder with the two sync conferences and their sync items; a peer's gateway
// account (directory class 4) reads "Dir Sync" and "Site Sync" over loopback with the
// command-line client, which shows the body block by block. Every block but the last fills the
// link's packet, only the last carries the last-block mark, and the text is the batch script the
// line grammar says; the site document proves the peer password without carrying it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/objtypes.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

struct Shown {
  std::vector<int> sizes;
  std::vector<bool> lasts;
  std::string text;
};

Shown Parse(const std::string& output) {
  Shown shown;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Block ", 0) == 0) {
      const size_t colon = line.find(':');
      shown.sizes.push_back(std::atoi(line.c_str() + colon + 1));
      shown.lasts.push_back(line.find(" last") != std::string::npos);
    }
  }
  const size_t at = output.find("Text:\n");
  // The text runs to its last carriage return (the client says more after it).
  const size_t end = output.rfind('\r');
  if (at != std::string::npos && end != std::string::npos && end > at)
    shown.text = output.substr(at + 6, end + 1 - (at + 6));
  return shown;
}

class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = "gwpeer";
    office_.secondPassword = "gw-Pass9";
    office_.secondKind = 4;
    for (int i = 0; i < 40; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "member%02d", i);
      office_.moreUsers.emplace_back(id, "pw-member");
    }
    office_.desktopStep = gatewayfixture::AddSyncConferences;
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  ClientRun Peer(const std::string& command) const {
    return clientrun::Retried(office_, port_, "gwpeer", "gw-Pass9", command);
  }
  static void ExpectBlocks(const Shown& shown) {
    ASSERT_FALSE(shown.sizes.empty());
    for (size_t i = 0; i + 1 < shown.sizes.size(); ++i) {
      EXPECT_EQ(shown.sizes[0], shown.sizes[i]) << "block " << i;
      EXPECT_FALSE(shown.lasts[i]) << "block " << i;
    }
    EXPECT_TRUE(shown.lasts.back());
    EXPECT_LE(shown.sizes.back(), shown.sizes[0]);
    size_t total = 0;
    for (int size : shown.sizes) total += size_t(size);
    EXPECT_EQ(total, shown.text.size());
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(SyncRun, AGatewayReadsBothDocumentsInPacketSizedBlocks) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const ClientRun dir = Peer("blocks \"Multi-Site Setup/_QV_DirSync:0\"");
  ASSERT_EQ(dir.status, 0) << dir.output << server.text();
  EXPECT_NE(dir.output.find("Subject: Dir Sync"), std::string::npos) << dir.output;
  const Shown directory = Parse(dir.output);
  ExpectBlocks(directory);
  EXPECT_GT(directory.sizes.size(), 1u) << dir.output;
  // "XS site", the AN lines of the users in user-ID order, "DELALL remote site +t".
  const std::string& text = directory.text;
  ASSERT_EQ(text.rfind("XS ", 0), 0u) << text;
  const std::string site = text.substr(3, text.find('\r') - 3);
  EXPECT_EQ(text.substr(text.size() - std::string("DELALL remote " + site + " +t\r").size()),
            "DELALL remote " + site + " +t\r")
      << text;
  size_t previous = 0;
  for (int i = 0; i < 40; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "member%02d", i);
    const size_t found = text.find(std::string("\" \"") + id + "\" \"");
    EXPECT_NE(found, std::string::npos) << id << text;
    if (found != std::string::npos) {
      EXPECT_GT(found, previous) << id;
      previous = found;
    }
  }
  const ClientRun siteRun = Peer("blocks \"Multi-Site Setup/_QV_SiteSync:0\"");
  ASSERT_EQ(siteRun.status, 0) << siteRun.output << server.text();
  const Shown sites = Parse(siteRun.output);
  ExpectBlocks(sites);
  ASSERT_EQ(sites.text.rfind("PW #", 0), 0u) << sites.text;
  EXPECT_NE(sites.text.find("\rXS " + site + "\r"), std::string::npos) << sites.text;
  EXPECT_EQ(sites.text.substr(sites.text.size() - ("DELALL route " + site + " +t\r").size()),
            "DELALL route " + site + " +t\r");
  EXPECT_EQ(sites.text.find("gw-Pass9"), std::string::npos) << sites.text;
}

}  // namespace
