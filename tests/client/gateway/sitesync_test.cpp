// Two sites synchronising over loopback. A (site 100) holds the "Multi-Site Setup" folder with
// the directory and site sync conferences and full syncs every second, a route to site 30
// through its gateway "Other", the account "gwpeer" (directory class 4) that B's gateway logs in
// as and a gateway on that account. B (site 200) has the gateway "sitea" to A, synchronising the
// sites and the directory and taking batch administration mail from A's own site only. A run of
// B's gateway reads A's two sync documents (the directory's several packets long); at B they run
// through the batch language: A's users become remote names of site 100 and A's route a route
// to site 30 through the gateway's mailbox. After A's next sync a second run refreshes them
// without a duplicate. Mail at B to a remote name of A's site, and to one of the site A routes,
// waits in the gateway's mailbox; the next run's return run takes the first to its user at A.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "tests/server/clientrun.h"
#include "tests/server/gatewayfixture.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace sitesync_test {

// B's gateway to A, named as its account (whose mailbox the test reads) and as A's site; the
// password of that account is the one A's gateway "gwpeer" logs in with.
constexpr char kGateway[] = "sitea";
constexpr const char* kGatewayPassword = gatewayfixture::kPeerPassword;
constexpr int kMembers = 40;
constexpr char kCompleted[] = "Gateway sitea completed.";

// The console lines of the batch administration (remote names and routes added) and of the
// gateways' mail.
constexpr uint16_t kDiagLogs = 0x0004 | 0x0008 | 0x0020 | 0x0080;

std::string MemberID(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "member%02d", i);
  return id;
}

// A: site 100, named as B's gateway to it (B's addresses for A's users name A by it), the demo
// user its administrator, the sync conferences with the set-up form of full syncs every second;
// the gateway "Other" whose mailbox carries site 30's route, and the gateway "gwpeer" on the
// account B's gateway logs in as: its return run, on the link of B's run, takes what B holds
// for this site.
int32_t SiteA(tOCB* desktop, int16_t volume) {
  SysProfile.siteID = 100;
  CtoPstrcpy(SysProfile.siteName, kGateway);
  // A full sync was due long ago: the first background pass after the start makes the sync
  // items new (the start keeps a stored time).
  SysProfile.nextDirSync = 1;
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | kDiagLogs);
  int32_t error = gatewayfixture::AddSyncConferences(desktop, volume);
  if (error != 0) return error;
  CtoPstrncpy(SysProfile.adminName, kDemoUserDefault, 15);
  const gatewayfixture::AsAdministrator administrator;
  tOCB* folder = nullptr;
  error = gatewayfixture::MakeItem(desktop, "Gateways", &folder);
  if (error != 0) return error;
  const struct {
    const char* name;
    const char* account;
    const char* peerUser;
    bool pull;
  } gateways[] = {{"Other", "otheracct", "peeruser", false}, {"gwpeer", "gwpeer", kGateway, true}};
  for (const auto& g : gateways) {
    gatewayfixture::gName = g.name;
    gatewayfixture::gAccount = g.account;
    gatewayfixture::gPeerUser = g.peerUser;
    gatewayfixture::gPull = g.pull;
    if (error == 0)
      error = gatewayfixture::AddFormDocument(folder, g.name, gatewayfixture::kGatewayForm,
                                              gatewayfixture::GatewayForm());
  }
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

// B: site 200, its gateway to A.
int32_t SiteB(tOCB* desktop, int16_t volume) {
  SysProfile.siteID = 200;
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | kDiagLogs);
  const int32_t error = gatewayfixture::AddSyncConferences(desktop, volume);
  return error != 0 ? error : gatewayfixture::AddGateway(desktop, volume);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::permissions(std::filesystem::path(path).parent_path(),
                               std::filesystem::perms::owner_all);
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
}

class TwoSites : public testing::Test {
 protected:
  void SetUp() override {
    // A.
    a_.secondUser = "gwpeer";
    a_.secondPassword = gatewayfixture::kPeerPassword;
    a_.secondKind = 4;
    for (int i = 0; i < kMembers; ++i) a_.moreUsers.emplace_back(MemberID(i), "pw-member");
    gatewayfixture::gAdmin = kDemoUserDefault;
    gatewayfixture::gName = "Other";
    gatewayfixture::gAccount = "otheracct";
    gatewayfixture::gFullSyncSeconds = 1;
    ASSERT_NO_FATAL_FAILURE(MakeSite(a_, SiteA, &aPort_));
    WriteFile(a_.File("ZUZU/Batch/R.BA"), "ADD Route FarSite 30 2 Other\r");
    // B.
    gatewayfixture::SetDefaults();
    b_.secondUser = kGateway;
    b_.secondPassword = kGatewayPassword;
    b_.secondKind = 4;
    gatewayfixture::gAdmin = kDemoUserDefault;
    gatewayfixture::gName = kGateway;
    gatewayfixture::gAccount = kGateway;
    gatewayfixture::gPeerUser = "gwpeer";
    gatewayfixture::gKind = 6;
    gatewayfixture::gSettings = "sitea.qvs";
    gatewayfixture::gSync = 2;
    gatewayfixture::gBatchImport = 1;
    ASSERT_NO_FATAL_FAILURE(MakeSite(b_, SiteB, &bPort_));
    // The settings document names the connection file that reaches A.
    WriteFile(b_.File("Settings/sitea.qvs"), "CONNVIA = sitea.qvp\nUSERID = gwpeer\n");
    WriteFile(b_.File("QVP/sitea.qvp"), "CONNTYPE = 8\nQVPNEWENC = 0\nSERVER = 127.0.0.1\n"
                                        "TCPREMPORT = " + std::to_string(aPort_) + "\n");
  }

  // The post office made with the desktop step, serving clients on a free port of its own.
  static void MakeSite(pofixture::PostOffice& office, tDemoDesktopStep step, uint16_t* port) {
    office.desktopStep = step;
    *port = pofixture::FreePort();
    ASSERT_NE(*port, 0);
    ASSERT_EQ(office.Make(), 0);
    office.NetInfo("TCPGUIPORT " + std::to_string(*port) + "\n");
  }

  // The client's command at the post office, tried again while it is not let in (a loaded
  // machine may keep refusing the address for a while).
  static clientrun::ClientRun At(const pofixture::PostOffice& office, uint16_t port,
                                 const std::string& user, const std::string& password,
                                 const std::string& command) {
    clientrun::ClientRun run;
    for (int tries = 0; tries < 5; ++tries) {
      run = clientrun::Retried(office, port, user, password, command);
      if (run.output.find("Logged in") != std::string::npos) break;
    }
    return run;
  }
  clientrun::ClientRun AtB(const std::string& user, const std::string& password,
                           const std::string& command) const {
    return At(b_, bPort_, user, password, command);
  }

  // B's administrator forces a run and waits for its end (the run-th since B started); a run
  // that found no free session is forced again.
  void ForceRun(Server& b, size_t run) const {
    for (int tries = 0; tries < 10; ++tries) {
      const size_t busy = b.Count("No available sessions");
      const clientrun::ClientRun forced = AtB(kDemoUserDefault, kDemoPasswordDefault, std::string("control gateway ") + kGateway);
      ASSERT_EQ(forced.status, 0) << forced.output << b.text();
      for (int i = 0; i < 60 && b.Count(kCompleted) < run &&
                      b.Count("No available sessions") == busy;
           ++i)
        (void)b.WaitFor("\n(not printed)\n", 1);
      if (b.Count("No available sessions") == busy) break;
    }
    ASSERT_GE(b.Count(kCompleted), run) << b.text();
  }

  // Forces runs until B has run the synced-th directory document it took (a run that finds
  // nothing new at A takes nothing).
  void RunUntilSynced(Server& b, size_t synced) const {
    for (int tries = 0; tries < 20 && b.Count("Batch Admin Start : Dir Sync") < synced; ++tries) {
      ASSERT_NO_FATAL_FAILURE(ForceRun(b, b.Count(kCompleted) + 1));
      (void)b.WaitForCount("Batch Admin Start : Dir Sync", synced, 2);
    }
    ASSERT_GE(b.Count("Batch Admin Start : Dir Sync"), synced) << b.text();
  }

  pofixture::PostOffice a_, b_;
  uint16_t aPort_ = 0, bPort_ = 0;
};

// B's directory (every kind of entry by name): how often each line's text is there.
size_t Listed(const std::string& listing, const std::string& name) {
  size_t count = 0;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    const size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, std::string::npos, name) == 0) ++count;
  }
  return count;
}

TEST_F(TwoSites, TheSyncDocumentsMakeRemoteNamesAndRoutesAtThePeer) {
  std::unique_ptr<Server> a = std::make_unique<Server>(a_.home);
  ASSERT_TRUE(a->WaitFor("started.")) << a->text();
  Server b(b_.home);
  ASSERT_TRUE(b.WaitFor("started.")) << b.text();
  // The first run takes both documents once A's first background pass has made them new (a run
  // before it finds nothing new and is forced again).
  ASSERT_NO_FATAL_FAILURE(RunUntilSynced(b, 1));
  // Both arrived whole (the builder takes an item only once its last block came: the directory
  // document is several packets long) and ran at B in full.
  ASSERT_TRUE(b.WaitForCount("Batch Admin: DELALL done", 2, 30)) << b.text();
  EXPECT_EQ(b.Count("XS: Site 100, Route via GW sitea"), 2u) << b.text();
  EXPECT_EQ(b.Count("MS: Install route FarSite"), 1u) << b.text();
  EXPECT_EQ(b.Count("Batch Admin: Add remote name member"), size_t(kMembers)) << b.text();
  const std::string first = AtB(kDemoUserDefault, kDemoPasswordDefault, "users 1").output;
  for (int i = 0; i < kMembers; ++i) EXPECT_EQ(Listed(first, MemberID(i)), 1u) << first;
  EXPECT_EQ(Listed(first, "FarSite"), 1u) << first;
  // A starts again: its next full sync (the second after its last) is due by then, so its first
  // pass makes the items new again; B's next run takes them again and refreshes what it has,
  // adding nothing twice.
  const time_t synced = time(nullptr);
  while (time(nullptr) <= synced + 1) b.Pump(100);
  a->Signal(SIGTERM);
  ASSERT_EQ(a->Wait(60), 0) << a->text();
  a = std::make_unique<Server>(a_.home);
  ASSERT_TRUE(a->WaitFor("started.")) << a->text();
  ASSERT_NO_FATAL_FAILURE(RunUntilSynced(b, 2));
  ASSERT_TRUE(b.WaitForCount("Batch Admin: DELALL done", 4, 30)) << b.text();
  EXPECT_EQ(b.Count("Batch Admin: Add remote name member"), size_t(2 * kMembers)) << b.text();
  const std::string second = AtB(kDemoUserDefault, kDemoPasswordDefault, "users 1").output;
  for (int i = 0; i < kMembers; ++i) EXPECT_EQ(Listed(second, MemberID(i)), 1u) << second;
  EXPECT_EQ(Listed(second, "FarSite"), 1u) << second;
  // Mail at B for A's site and for the site A routes: a remote name of site 100 (its gateway) and
  // one of site 30, which B's administrator adds by the site's name (known only from A's route)
  // and which the route table sends through the gateway's mailbox. Both wait there for A.
  const std::string script = b_.File("farsite.txt");
  std::ofstream(script) << "ADD Remote Ann \"\" Faraway \"\" FarSite 77 " << kGateway << "\r";
  const size_t runs = b.Count("Batch Admin Done.");
  const clientrun::ClientRun added =
      AtB(kDemoUserDefault, kDemoPasswordDefault,
          "send --to \"Batch Admin\" --subject Faraway --body " + script);
  ASSERT_EQ(added.status, 0) << added.output << b.text();
  ASSERT_TRUE(b.WaitForCount("Batch Admin Done.", runs + 1, 30)) << b.text();
  EXPECT_EQ(b.Count("Add: Site FarSite not found"), 0u) << b.text();
  const std::string body = b_.File("hello.txt");
  std::ofstream(body) << "Across the sites.\r";
  for (const char* to : {"member05", "Faraway"}) {
    const clientrun::ClientRun sent =
        AtB(kDemoUserDefault, kDemoPasswordDefault,
            std::string("send --to ") + to + " --subject \"For " + to + "\" --body " + body);
    ASSERT_EQ(sent.status, 0) << to << sent.output << b.text();
  }
  std::string queued;
  for (int tries = 0; tries < 40; ++tries) {
    queued = AtB(kGateway, kGatewayPassword, "list MailBox").output;
    if (queued.find("For member05") != std::string::npos &&
        queued.find("For Faraway") != std::string::npos)
      break;
    b.Pump(250);
  }
  EXPECT_NE(queued.find("For member05"), std::string::npos) << queued << b.text();
  EXPECT_NE(queued.find("For Faraway"), std::string::npos) << queued << b.text();
  // B's next run: A's return run on its link takes the mail for A's site, which reaches the user
  // there; the run ends in order (nothing speaks on the link once the call has gone).
  ASSERT_NO_FATAL_FAILURE(ForceRun(b, b.Count(kCompleted) + 1));
  std::string listing;
  for (int tries = 0; tries < 40; ++tries) {
    listing = At(a_, aPort_, MemberID(5), "pw-member", "list MailBox").output;
    if (listing.find("For member05") != std::string::npos) break;
    a->Pump(250);
  }
  EXPECT_NE(listing.find("For member05"), std::string::npos) << listing << a->text();
  ASSERT_TRUE(a->WaitForCount("Gateway gwpeer completed.", a->Count("Gateway gwpeer start"), 30))
      << a->text();
  EXPECT_EQ(a->Count("deallocated LCB"), 0u) << a->text();
  EXPECT_EQ(b.Count("deallocated LCB"), 0u) << b.text();
  b.Signal(SIGTERM);
  a->Signal(SIGTERM);
  EXPECT_EQ(b.Wait(60), 0) << b.text();
  EXPECT_EQ(a->Wait(60), 0) << a->text();
}

}  // namespace sitesync_test
