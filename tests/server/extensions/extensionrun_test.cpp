// The extension host in the real program on the demo post office: the test extensions
// (tests/server/extensions/testext/) copied into the post office's extension folder are loaded
// at start-up and answer the init exchange through the server's callbacks; what is no extension
// is skipped or reported; a library the server's user does not own alone is refused; an extension
// that faults gets a crash report and 1069, is called no more, and the server goes on serving; a
// slow one writes the slow-call lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text/zqstring.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/server/sysprofile.h"
#include "store/forms/formproc.h"
#include "store/object/objopen.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/names/stuffname.h"
#include "store/record/objtypes.h"
#include "tests/buildpaths.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

std::string Built(const std::string& kind) {
  return std::string(QVS_COMPILE_DIR) + "/tests/testext/testext_" + kind + ".so";
}

class ExtensionRun : public ::testing::Test {
 protected:
  // What the post office holds besides the demo's; called before it is made.
  virtual void Shape(pofixture::PostOffice*) {}
  void SetUp() override {
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    Shape(&office_);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    std::filesystem::create_directories(Folder());
    chmod(Folder().c_str(), 0700);
  }
  std::string Folder() const { return office_.File("ZUZU/DBEXT"); }
  void Place(const std::string& kind, const std::string& name, mode_t mode = 0600) const {
    const std::string to = Folder() + "/" + name;
    ASSERT_TRUE(std::filesystem::copy_file(Built(kind), to)) << Built(kind);
    chmod(to.c_str(), mode);
  }
  void Text(const std::string& name, const std::string& text) const {
    std::ofstream(Folder() + "/" + name) << text;
    chmod((Folder() + "/" + name).c_str(), 0600);
  }
  // Stops the server politely and answers its exit status.
  static int Stop(Server& server) {
    server.Signal(SIGTERM);
    return server.Wait();
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(ExtensionRun, TheFolderIsLoadedAndWhatIsNoExtensionSkippedOrReported) {
  Place("answers", "Answers.DLL");
  Place("answers", "Shared.DBX", 0666);  // others may write it: refused
  // A link is never followed, even to a library the server's user owns (the listing leaves it
  // out, and the loader opens no link).
  std::filesystem::create_symlink(Built("answers"), Folder() + "/Link.DLL");
  Text("notes.txt", "not an extension");  // skipped silently
  Text("README", "no dot: a candidate the loader refuses");
  std::filesystem::create_directories(Folder() + "/Sub");
  Place("answers", "Sub/Deeper.DLL");  // only the folder itself is loaded
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init")) << server.text();
  ASSERT_TRUE(server.WaitFor("TestExt: version offered")) << server.text();
  ASSERT_TRUE(server.WaitFor("Loading DB extension: README Could not load")) << server.text();
  ASSERT_TRUE(server.WaitFor("Shared.DBX refused")) << server.text();
  const std::string& text = server.text();
  EXPECT_NE(text.find("Loading DB extension: Answers.DLL"), std::string::npos) << text;
  // Data without a session: the site answers, the session's client id is refused (1017), a
  // name record's output one byte short gets 7004, the batch line runs.
  EXPECT_NE(text.find("TestExt: init Answers.DLL site rc=0 cid rc=1017 small rc=7004 batch rc=0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TestExt batch line"), std::string::npos) << text;
  // A name resolved for the extension: the user's record; 7004 one byte short; 1081 unknown.
  EXPECT_NE(text.find("TestExt: name rc=0 demo small rc=7004 none rc=1081"), std::string::npos)
      << text;
  EXPECT_NE(text.find("TestExt: version offered 2500"), std::string::npos) << text;
  EXPECT_EQ(Stop(server), 0) << server.text();
  // What must not be there is looked for in the whole output, once the server has ended.
  EXPECT_EQ(text.find("notes.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("Deeper"), std::string::npos) << text;
  EXPECT_EQ(text.find("TestExt: init Link.DLL"), std::string::npos) << text;
  EXPECT_EQ(server.Count("TestExt: init"), 1u) << text;
  // No slow-call line while SlowDBMax is 0.
  EXPECT_EQ(text.find("responding slowly"), std::string::npos) << text;
  // The shutdown selector carries the id the init answered (0x4242).
  EXPECT_NE(server.text().find("TestExt: shutdown of extension 16962"), std::string::npos)
      << server.text();
}

TEST_F(ExtensionRun, AFaultingExtensionIsReportedAnsweredWith1069AndCalledNoMore) {
  Place("faults", "Faults.DLL");
  Place("answers", "Zanswers.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Init failed. ID=1069")) << server.text();
  ASSERT_TRUE(server.WaitFor("TestExt: init Zanswers.DLL")) << server.text();
  const std::string& text = server.text();
  EXPECT_NE(text.find("A fault was caught in a protected call"), std::string::npos) << text;
  EXPECT_NE(text.find("Database extension context:"), std::string::npos) << text;
  EXPECT_NE(text.find("DBExtension='Faults.DLL', version=0"), std::string::npos) << text;
  EXPECT_NE(text.find("DBSelector=0, transactionID=0, rc=1069"), std::string::npos) << text;
  EXPECT_NE(text.find("'Faults.DLL' faulted and is called no more"), std::string::npos) << text;
  // The server goes on: a client logs in and lists its mailbox.
  const clientrun::ClientRun listed =
      clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, "list MailBox");
  EXPECT_EQ(listed.status, 0) << listed.output << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  // Only the extension that answered hears the shutdown.
  EXPECT_EQ(server.Count("TestExt: shutdown"), 1u) << server.text();
}

TEST_F(ExtensionRun, ASlowCallWritesTheSlowLinesWhenSlowDBMaxIsSet) {
  office_.Ini("[Debug]\nSlowDBMax=100\n");
  Place("slow", "Slow.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init Slow.DLL")) << server.text();
  ASSERT_TRUE(server.WaitFor("DBSelector=0, transactionID=0, rc=0")) << server.text();
  const std::string& text = server.text();
  const size_t slow = text.find("Database extension responding slowly: ");
  ASSERT_NE(slow, std::string::npos) << text;
  EXPECT_GE(std::stoul(text.substr(slow + 38)), 150u) << text;
  EXPECT_NE(text.find("Database extension context:", slow), std::string::npos) << text;
  EXPECT_NE(text.find("DBExtension='Slow.DLL', version=0", slow), std::string::npos) << text;
  EXPECT_NE(text.find("DBSelector=0, transactionID=0, rc=0", slow), std::string::npos) << text;
  EXPECT_EQ(Stop(server), 0) << server.text();
}

TEST_F(ExtensionRun, AFolderOthersMayWriteIsNotLoaded) {
  Place("answers", "Answers.DLL");
  chmod(Folder().c_str(), 0777);
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("the DBEXT folder is refused")) << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  EXPECT_EQ(server.text().find("TestExt"), std::string::npos) << server.text();
}

// A login by the extension method: the authenticating extension answers by the password it is
// handed. Only a whole answer of 0 logs in: 1035, 65536 (whose low half is 0) and an answer of
// another value type refuse.
TEST_F(ExtensionRun, ExtensionLoginsSucceedAndFailByTheAuthenticatorsAnswer) {
  Place("auth", "Auth.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Auth.DLL is a login security authenticator")) << server.text();
  const std::string login = "--extension-login login";
  const clientrun::ClientRun accepted =
      clientrun::Retried(office_, port_, kDemoUserDefault, "accept", login);
  EXPECT_EQ(accepted.status, 0) << accepted.output << server.text();
  EXPECT_NE(accepted.output.find("Logged in"), std::string::npos) << accepted.output;
  for (const char* refused : {"refuse", "high", "word"}) {
    SCOPED_TRACE(refused);
    const clientrun::ClientRun run =
        clientrun::Client(office_, port_, kDemoUserDefault, refused, login);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Logged in"), std::string::npos) << run.output;
  }
  EXPECT_EQ(Stop(server), 0) << server.text();
  EXPECT_EQ(server.Count("TestExt: login answered"), 4u) << server.text();
}

// An extension that asks for a faceless transaction at init gets a persistent one for form
// -8000, polled by the console task until it reports itself done, then ended.
TEST_F(ExtensionRun, APersistentTransactionIsPolledUntilDoneThenEnded) {
  Place("persist", "Persist.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: transaction 9 ended")) << server.text();
  const std::string& text = server.text();
  EXPECT_NE(text.find("TestExt: transaction for form -8000"), std::string::npos) << text;
  EXPECT_NE(text.find("TestExt: persistent done after 3 polls"), std::string::npos) << text;
  EXPECT_EQ(Stop(server), 0) << server.text();
  // Ended once: the server's end finds no persistent transaction left.
  EXPECT_EQ(server.Count("TestExt: transaction 9 ended"), 1u) << server.text();
}

// Without an authenticating extension the extension method logs nobody in.
TEST_F(ExtensionRun, AnExtensionLoginWithoutAnAuthenticatorIsRefused) {
  Place("answers", "Answers.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init")) << server.text();
  // The server serves: an ordinary login gets in.
  const clientrun::ClientRun ordinary =
      clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, "login");
  ASSERT_EQ(ordinary.status, 0) << ordinary.output << server.text();
  const clientrun::ClientRun run = clientrun::Client(office_, port_, kDemoUserDefault, "accept",
                                                     "--extension-login login");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("Logged in"), std::string::npos) << run.output;
  EXPECT_EQ(Stop(server), 0) << server.text();
}

// A name typed as "extension:query" is looked up in the extension's directory: two records are
// several candidates listed from the look-up, one is the match, none is no match, and an
// extension that is not installed gives 1069. Each login gets a session transaction of each
// extension that asks for them (two here), ended with the session; both subscribe to the
// statistics events, and a folder's creation reaches both.
TEST_F(ExtensionRun, ADirectoryExtensionsRecordsReachAddressResolution) {
  Place("directory", "crm.DLL");
  Place("directory", "second.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init second.DLL")) << server.text();
  const auto as = [&](const std::string& line) {
    return clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, line);
  };
  const clientrun::ClientRun several = as("lookup crm:north");
  EXPECT_EQ(several.status, 0) << several.output << server.text();
  EXPECT_NE(several.output.find("crm:north: several"), std::string::npos) << several.output;
  EXPECT_NE(several.output.find("North One"), std::string::npos) << several.output;
  EXPECT_NE(several.output.find("North Two"), std::string::npos) << several.output;
  const clientrun::ClientRun one = as("lookup crm:solo");
  EXPECT_NE(one.output.find("crm:solo: Solo Walker (kind 8)"), std::string::npos)
      << one.output << server.text();
  const clientrun::ClientRun none = as("lookup crm:east");
  EXPECT_NE(none.output.find("crm:east: none"), std::string::npos) << none.output;
  const clientrun::ClientRun missing = as("lookup nowhere:north");
  EXPECT_NE(missing.status, 0) << missing.output;
  EXPECT_NE(missing.output.find("1069"), std::string::npos) << missing.output;
  EXPECT_EQ(server.Count("TestExt: statistics event"), 0u) << server.text();
  const clientrun::ClientRun folder = as("create folder MailBox Kept");
  EXPECT_EQ(folder.status, 0) << folder.output << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  // Every look-up's transaction was ended (three reached the extension).
  EXPECT_EQ(server.Count("TestExt: transaction for form -8004"), 3u) << server.text();
  EXPECT_EQ(server.Count("TestExt: transaction 41 ended"), 3u) << server.text();
  // Five logins, two session transactions each, every one ended.
  EXPECT_GE(server.Count("TestExt: transaction for form -8001"), 10u) << server.text();
  EXPECT_EQ(server.Count("TestExt: transaction for form -8001"),
            server.Count("TestExt: transaction 31 ended"))
      << server.text();
  // The folder's creation (event 1027) reached both subscribers of its session.
  EXPECT_EQ(server.Count("TestExt: statistics event 1027"), 2u) << server.text();
}

// A login's session transaction is the session's own object: what the extension delivers on it
// reaches the client as object -3 without an open; the logout ends it.
TEST_F(ExtensionRun, ASessionTransactionsPartsReachTheClientAsTheSessionObject) {
  Place("directory", "crm.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init crm.DLL")) << server.text();
  const clientrun::ClientRun run = clientrun::Retried(office_, port_, kDemoUserDefault,
                                                      kDemoPasswordDefault, "session-data 2");
  EXPECT_EQ(run.status, 0) << run.output << server.text();
  EXPECT_NE(run.output.find("Session field 1300: greetings from the directory\n"),
            std::string::npos)
      << run.output << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  EXPECT_GE(server.Count("TestExt: transaction for form -8001"), 1u) << server.text();
  EXPECT_EQ(server.Count("TestExt: transaction for form -8001"),
            server.Count("TestExt: transaction 31 ended"))
      << server.text();
}

constexpr int16_t kHelpedForm = 300;

std::string Number16(int16_t value) {
  return std::string{'\0', '\7', char(uint16_t(value) >> 8), char(value & 0xFF)};
}
std::string Text16(const std::string& text) { return std::string(2, '\0') + char(text.size()) + text; }

// Runs in the making of the post office, on each user's new desktop: the folder "Core Services"
// with the helper application setup (form 57) naming two helpers of form 300, "first" then
// "second", both whatever the document's access; and a document "Order" of form 300.
int32_t AddHelpers(tOCB* desktop, int16_t /*volume*/) {
  // The demo user is the administrator whose desktop the server reads its set-up from.
  CtoPstrncpy(SysProfile.adminName, kDemoUserDefault, 15);
  const tObjServices saved = ObjServices();
  tObjServices objects = saved;
  objects.isAdmin = [] { return 1; };
  SetObjServices(objects);
  const auto create = [](tOCB* parent, uint16_t type, const char* text, uint32_t form,
                         tOCB** made) {
    uint8_t name[32];
    CtoPstrncpy(name, text, 31);
    int32_t index = -1;
    return ItemCreate(type, name, 0, &parent, &index, made, nullptr, form, nullptr, nullptr, 0);
  };
  tOCB* folder = nullptr;
  tOCB* setup = nullptr;
  tOCB* order = nullptr;
  int error = create(desktop, kObjFolder, "Core Services", 0, &folder);
  if (error == 0) error = create(folder, kObjFormDoc, "Helpers", 57, &setup);
  const char* const helpers[] = {"first", "second"};
  for (int32_t i = 0; error == 0 && i < 2; ++i) {
    for (const auto& [field, value] : {std::pair<uint16_t, std::string>{1000, Number16(kHelpedForm)},
                                       {1001, Number16(2)},
                                       {1002, Text16(helpers[i])}}) {
      if (error == 0) error = PutFormRec(setup, field, i, value.data(), int32_t(value.size()));
    }
  }
  if (setup != nullptr && CloseObj(setup, kCloseListNone) != 0 && error == 0) error = 1;
  if (folder != nullptr && CloseObj(folder, kCloseListNone) != 0 && error == 0) error = 1;
  if (error == 0) error = create(desktop, kObjFormDoc, "Order", uint32_t(kHelpedForm), &order);
  if (order != nullptr && CloseObj(order, kCloseListNone) != 0 && error == 0) error = 1;
  SetObjServices(saved);
  return error;
}

class HelperRun : public ExtensionRun {
 protected:
  void Shape(pofixture::PostOffice* office) override { office->desktopStep = AddHelpers; }
};

// The helper application setup is read at start-up; opening a document of a form with two
// helpers starts only the first, whose transaction ends when it reports itself done.
TEST_F(HelperRun, OnlyTheFirstHelperOfAFormRunsWhenItsDocumentOpens) {
  Place("helper", "first.DLL");
  Place("helper", "second.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("Form 300 registered to helper app second")) << server.text();
  EXPECT_EQ(server.Count("Form 300 registered to helper app first"), 1u) << server.text();
  const clientrun::ClientRun opened =
      clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, "form Order");
  EXPECT_EQ(opened.status, 0) << opened.output << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  EXPECT_EQ(server.Count("TestExt: helper first.DLL for form 300"), 1u) << server.text();
  EXPECT_EQ(server.Count("TestExt: helper second.DLL"), 0u) << server.text();
  EXPECT_EQ(server.Count("TestExt: transaction 51 ended"), 1u) << server.text();
}

// The built-in search from a client: the search form sent over a folder tree opens a hit list
// whose results stream to the client: the query, each folder searched, each hit with its path
// records, and each hit's location ("Outer:Inner:") from its information.
TEST_F(ExtensionRun, AClientsSearchOfAFolderTreeStreamsHitsAndTheirLocations) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const auto demo = [&](const std::string& command) {
    return clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, command);
  };
  // Outer holds a message that misses and the folder Inner, whose message is the hit.
  const std::vector<std::string> steps = {
      "create folder MailBox Outer", "create folder MailBox/Outer Inner",
      "create message MailBox/Outer", "create message MailBox/Outer/Inner",
      "set MailBox/Outer/Inner:0 subject 'Find the NEEDLE'"};
  for (const std::string& step : steps) {
    const clientrun::ClientRun run = demo(step);
    ASSERT_EQ(run.status, 0) << step << "\n" << run.output << server.text();
  }
  const clientrun::ClientRun search = demo("search MailBox/Outer needle subfolders");
  ASSERT_EQ(search.status, 0) << search.output << server.text();
  // The query, the folders as the walk enters and leaves them, the one hit with the location
  // of the folder it lies in.
  EXPECT_NE(search.output.find("Query: needle\nSearching: Outer\nSearching: Inner\n"
                               "Searching: Outer\n"),
            std::string::npos)
      << search.output;
  EXPECT_NE(search.output.find("\nHit 0: "), std::string::npos) << search.output;
  EXPECT_NE(search.output.find(" | Outer:Inner:\n1 hit(s)"), std::string::npos) << search.output;
  // The hit listed as form records carries its path records: the folders below the searched
  // one down to its own.
  EXPECT_NE(search.output.find("\nHit 0: path Inner | "), std::string::npos) << search.output;
  EXPECT_EQ(Stop(server), 0) << server.text();
}

constexpr uint32_t kAskForm = 7950;

// Runs in the making of the post office, on each user's new desktop: the query form document
// "Ask" of form 7950, addressed to the extension "Query".
int32_t AddQueryForm(tOCB* desktop, int16_t /*volume*/) {
  uint8_t name[32];
  CtoPstrncpy(name, "Ask", 31);
  tOCB* parent = desktop;
  tOCB* form = nullptr;
  int32_t index = -1;
  int error = ItemCreate(kObjFormDoc, name, 0, &parent, &index, &form, nullptr, kAskForm, nullptr,
                         nullptr, 0);
  if (error == 0) {
    tNameID to;
    MakeNameID("Query", kNameClassSystem, &to);
    error = StuffName(form, kPartTo, 0, &to, kNameInsert, nullptr);
  }
  if (form != nullptr && CloseObj(form, kCloseListNone) != 0 && error == 0) error = 1;
  return error;
}

class QueryRun : public ExtensionRun {
 protected:
  void Shape(pofixture::PostOffice* office) override {
    office->secondUser = "carol";
    office->secondPassword = "carol-pass";
    office->desktopStep = AddQueryForm;
  }
  clientrun::ClientRun As(const char* user, const char* password, const std::string& command) {
    return clientrun::Retried(office_, port_, user, password, command);
  }
  clientrun::ClientRun Demo(const std::string& command) {
    return As(kDemoUserDefault, kDemoPasswordDefault, command);
  }
  static bool Has(const clientrun::ClientRun& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
  }
  static size_t Occurrences(const std::string& output, const std::string& text) {
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
    return n;
  }
  // The numbers of the lists the client printed as opened, in order.
  static std::vector<int> Lists(const std::string& output) {
    std::vector<int> lists;
    for (size_t at = output.find("Hit list "); at != std::string::npos;
         at = output.find("Hit list ", at + 1))
      lists.push_back(std::atoi(output.c_str() + at + 9));
    return lists;
  }
};

// A query form sent by a client: its extension's transaction answers as its status says. A
// file result comes as a file (its name, then its data fork, then the end); a faceless
// transaction's parts come under object -3 without a list opened; a list the extension closes
// (status 5) is closed as if the client had; a mail result is sent (from the client's user,
// whoever the extension names as sender) and opens nothing; a mail result whose body never
// comes sends nothing. Every transaction is ended.
TEST_F(QueryRun, AQueryFormAnswersWithAFileFacelessPartsACloseOrAMail) {
  Place("query", "Query.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init Query.DLL")) << server.text();
  const std::string saved = office_.File("result.bin");
  const clientrun::ClientRun file = Demo("dbquery Ask file " + saved);
  ASSERT_EQ(file.status, 0) << file.output << server.text();
  EXPECT_TRUE(Has(file, "File result result.txt\n")) << file.output;
  EXPECT_TRUE(Has(file, "End of results\n")) << file.output;
  EXPECT_TRUE(Has(file, "Received 27 byte(s)")) << file.output;
  std::ifstream in(saved, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "the file the extension made");
  const clientrun::ClientRun faceless = Demo("dbquery Ask faceless");
  ASSERT_EQ(faceless.status, 0) << faceless.output << server.text();
  EXPECT_TRUE(Has(faceless, "Part 8016 of -3: faceless part\n")) << faceless.output;
  EXPECT_TRUE(Has(faceless, "End of results (faceless)\n")) << faceless.output;
  EXPECT_FALSE(Has(faceless, "Hit list")) << faceless.output;
  const clientrun::ClientRun closed = Demo("dbquery Ask close");
  ASSERT_EQ(closed.status, 0) << closed.output << server.text();
  EXPECT_TRUE(Has(closed, "Hit list ")) << closed.output;
  EXPECT_TRUE(Has(closed, ": before the close\n")) << closed.output;
  EXPECT_TRUE(Has(closed, "Closed by the server\n")) << closed.output;
  const clientrun::ClientRun mail = Demo("dbquery Ask mail");
  ASSERT_EQ(mail.status, 0) << mail.output << server.text();
  EXPECT_TRUE(Has(mail, "No list\n")) << mail.output;
  const clientrun::ClientRun mute = Demo("dbquery Ask mute");
  ASSERT_EQ(mute.status, 0) << mute.output << server.text();
  EXPECT_TRUE(server.WaitFor("DB: Message failed")) << server.text();
  // The mail reached carol from demo, in its two pieces; the mute one never came.
  std::string inbox;
  for (int tries = 0; tries < 40 && inbox.find("Extension result") == std::string::npos; ++tries) {
    inbox = As("carol", "carol-pass", "list MailBox").output;
    if (inbox.find("Extension result") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_NE(inbox.find("demo - Extension result"), std::string::npos) << inbox << server.text();
  EXPECT_EQ(inbox.find("Never sent"), std::string::npos) << inbox;
  const size_t at = inbox.find("demo - Extension result");
  const size_t line = inbox.rfind('\n', at);
  const int index = std::atoi(inbox.c_str() + (line == std::string::npos ? 0 : line + 1));
  const clientrun::ClientRun shown =
      As("carol", "carol-pass", "show MailBox:" + std::to_string(index));
  EXPECT_NE(shown.output.find("The extension's answer, in two pieces."), std::string::npos)
      << shown.output;
  EXPECT_TRUE(server.WaitFor("DB: Message sender of 'Query.DLL' is not the session's user"))
      << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  // Five transactions, each ended once (the faceless one with its session).
  EXPECT_EQ(server.Count("TestExt: query transaction"), 5u) << server.text();
  for (int id = 101; id <= 105; ++id)
    EXPECT_EQ(server.Count("TestExt: transaction " + std::to_string(id) + " ended"), 1u)
        << id << "\n" << server.text();
}

// A transaction that answers status 4 hands the server a follow-up transaction: the client gets
// a second list with the follow-up's results while the first ends on its own. A hit given by its
// unique id is opened through its extension: a new transaction is handed the id, its list opens
// and the client's open answers 1068 (a new listing came instead). Every transaction is ended.
TEST_F(QueryRun, AFollowUpOpensASecondListAndAUniqueIdHitIsReopenedByItsExtension) {
  Place("query", "Query.DLL");
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init Query.DLL")) << server.text();
  const clientrun::ClientRun follow = Demo("dbquery Ask follow");
  ASSERT_EQ(follow.status, 0) << follow.output << server.text();
  std::vector<int> lists = Lists(follow.output);
  ASSERT_EQ(lists.size(), 2u) << follow.output;
  EXPECT_NE(lists[0], lists[1]);
  const auto part = [](int list, const std::string& text) {
    return "Part 8016 of " + std::to_string(list) + ": " + text + "\n";
  };
  EXPECT_TRUE(Has(follow, part(lists[0], "the first list"))) << follow.output;
  EXPECT_TRUE(Has(follow, part(lists[1], "the follow-up list"))) << follow.output;
  EXPECT_EQ(Occurrences(follow.output, "End of results\n"), 2u) << follow.output;
  EXPECT_TRUE(server.WaitFor("TestExt: follow-up transaction 102")) << server.text();

  const clientrun::ClientRun uid = Demo("dbquery Ask uid '#0'");
  ASSERT_EQ(uid.status, 0) << uid.output << server.text();
  lists = Lists(uid.output);
  ASSERT_EQ(lists.size(), 2u) << uid.output << server.text();
  EXPECT_TRUE(Has(uid, part(lists[0], "hit with a unique id"))) << uid.output;
  EXPECT_TRUE(Has(uid, "Open of hit 0: 1068\n")) << uid.output;
  EXPECT_TRUE(Has(uid, part(lists[1], "reopened uid-0042"))) << uid.output;
  EXPECT_EQ(Occurrences(uid.output, "End of results\n"), 2u) << uid.output;
  EXPECT_TRUE(server.WaitFor("TestExt: query 104 reopens a unique id")) << server.text();
  EXPECT_EQ(Stop(server), 0) << server.text();
  // The first query (101), its follow-up (102), the unique id's query (103) and its reopening
  // (104): each ended once.
  for (int id = 101; id <= 104; ++id)
    EXPECT_EQ(server.Count("TestExt: transaction " + std::to_string(id) + " ended"), 1u)
        << id << "\n" << server.text();
}

}  // namespace
