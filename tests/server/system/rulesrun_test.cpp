// Container rules in the real program on the demo post office: carol (who holds the rules
// privilege as an administrator) stores rules in the "Rules" folder of her mailbox with the
// command-line client (saving each compiles the folder into the mailbox's tables and its "Rules
// Log"); demo's mail to carol is then refused (demo gets the notice), discarded, or delivered, as
// the rules say; demo, without the privilege, cannot make rules. A rule's helper action runs the
// helper transaction of a database extension in the post office's extension folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/buildpaths.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

namespace {

using clientrun::ClientRun;

class RulesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    office_.secondUser = "carol";
    office_.secondPassword = "carol-pass";
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
  }
  ClientRun Demo(const std::string& command) const {
    return clientrun::Retried(office_, port_, kDemoUserDefault, kDemoPasswordDefault, command);
  }
  ClientRun Carol(const std::string& command) const {
    return clientrun::Retried(office_, port_, "carol", "carol-pass", command);
  }
  // The listing once it holds the text (or after the time-out).
  std::string WaitFor(bool carol, const std::string& path, const std::string& text) const {
    std::string listing;
    for (int tries = 0; tries < 40; ++tries) {
      listing = (carol ? Carol("list " + path) : Demo("list " + path)).output;
      if (listing.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return listing;
  }
  // The index of "Rules Log" in a listing ("    N  Rules Log").
  static int LogIndex(const std::string& listing) {
    const size_t at = listing.find("Rules Log");
    if (at == std::string::npos) return -1;
    const size_t line = listing.rfind('\n', at);
    return std::atoi(listing.c_str() + (line == std::string::npos ? 0 : line + 1));
  }
  // The index of the first listed item whose line holds the text ("    N* demo - text"), -1.
  static int IndexOf(const std::string& listing, const std::string& text) {
    const size_t at = listing.find(text);
    if (at == std::string::npos) return -1;
    const size_t line = listing.rfind('\n', at);
    return std::atoi(listing.c_str() + (line == std::string::npos ? 0 : line + 1));
  }
  pofixture::PostOffice office_;
  uint16_t port_ = 0;
};

TEST_F(RulesRun, DeliveriesAreRefusedDiscardedOrKeptByTheMailboxsRules) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  // Subject contains "invoice": refuse (5). Subject begins with "spam": do not deliver (21).
  const ClientRun refuse = Carol("rule MailBox Refuse 20 41 invoice 5");
  ASSERT_EQ(refuse.status, 0) << refuse.output << server.text();
  EXPECT_NE(refuse.output.find("Rule Refuse stored"), std::string::npos) << refuse.output;
  const ClientRun drop = Carol("rule MailBox Drop 20 51 spam 21");
  ASSERT_EQ(drop.status, 0) << drop.output << server.text();
  // Subject contains "minutes": mark read (12, number 0). Contains "report": forward (7) to demo.
  const ClientRun quiet = Carol("rule MailBox Quiet 20 41 minutes 12");
  ASSERT_EQ(quiet.status, 0) << quiet.output << server.text();
  const ClientRun forward = Carol("rule MailBox Forward 20 41 report 7 demo");
  ASSERT_EQ(forward.status, 0) << forward.output << server.text();
  // The folder lists both rules and the log the compilations wrote.
  const std::string rules = Carol("list MailBox/Rules").output;
  EXPECT_NE(rules.find("Refuse"), std::string::npos) << rules;
  EXPECT_NE(rules.find("Drop"), std::string::npos) << rules;
  EXPECT_NE(rules.find("Rules Log"), std::string::npos) << rules;
  for (const char* subject : {"\"Your invoice\"", "\"spam offer\"", "\"Meeting minutes\"",
                              "\"Weekly report\"", "Hello"}) {
    const ClientRun sent = Demo(std::string("send --to carol --subject ") + subject);
    ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  }
  const std::string inbox = WaitFor(true, "MailBox", "Hello");
  EXPECT_NE(inbox.find("Hello"), std::string::npos) << inbox << server.text();
  EXPECT_EQ(inbox.find("invoice"), std::string::npos) << inbox;
  EXPECT_EQ(inbox.find("spam"), std::string::npos) << inbox;
  // Marked read on delivery (no "*"); the report delivered and forwarded to demo.
  EXPECT_NE(inbox.find("  demo - Meeting minutes"), std::string::npos) << inbox;
  EXPECT_NE(inbox.find("* demo - Weekly report"), std::string::npos) << inbox;
  // The refusal comes back to demo as a non-delivery notice; the discard says nothing.
  const std::string demos = WaitFor(false, "MailBox", "NDN");
  EXPECT_NE(demos.find("NDN: Your invoice"), std::string::npos) << demos << server.text();
  EXPECT_EQ(demos.find("NDN: spam"), std::string::npos) << demos;
  // The notice gives the refusal's reason (2019).
  const int ndn = IndexOf(demos, "NDN: Your invoice");
  const ClientRun notice = Demo("show MailBox:" + std::to_string(ndn));
  EXPECT_NE(notice.output.find("Message was rejected by the recipient."), std::string::npos)
      << notice.output;
  const std::string forwarded = WaitFor(false, "MailBox", "* demo - Weekly report");
  EXPECT_NE(forwarded.find("* demo - Weekly report"), std::string::npos) << forwarded;
  // The rules folder's log tells what was compiled.
  const ClientRun log = Carol("show MailBox/Rules:" + std::to_string(LogIndex(rules)));
  EXPECT_NE(log.output.find("Compiled 4 rules, 4 conditions (Cost: 4) and 4 actions."),
            std::string::npos) << log.output;
  // A user without the rules privilege has his rule refused.
  const ClientRun refused = Demo("rule MailBox Mine 20 41 x 3");
  EXPECT_NE(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("1030"), std::string::npos) << refused.output;
}

// The other events through the real server: a delivery moved into a folder or a conference of
// the mailbox, a send refused (1108) or filed by the sender's Send rules, an open refused (1108)
// or marking the item, an explicit run of the Create rules moving an item, a delivery's script
// rule answering the sender through the batch administration, an automatic reply with the
// rule's text and a reply to a fixed address.
TEST_F(RulesRun, SendOpenExplicitRunAndMovingDeliveriesFollowTheRules) {
  // The helper extension the Help rule names.
  const std::string extensions = office_.File("ZUZU/DBEXT");
  std::filesystem::create_directories(extensions);
  chmod(extensions.c_str(), 0700);
  ASSERT_TRUE(std::filesystem::copy_file(
      std::string(QVS_COMPILE_DIR) + "/tests/testext/testext_rulehelper.so", extensions + "/Helper.DLL"));
  chmod((extensions + "/Helper.DLL").c_str(), 0600);
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("TestExt: init Helper.DLL")) << server.text();
  const ClientRun folder = Carol("create folder MailBox Kept");
  ASSERT_EQ(folder.status, 0) << folder.output << server.text();
  const ClientRun conference = Carol("create conference MailBox Team");
  ASSERT_EQ(conference.status, 0) << conference.output << server.text();
  struct {
    const char* rule;
  } rules[] = {
      {"rule MailBox Keep 20 41 keep 1 Kept"},                         // delivery: move
      {"rule MailBox Share 20 41 share 1 Team"},                       // into a conference
      {"rule MailBox Draft 20 41 draft 21 --event 1"},                 // send: refuse
      {"rule MailBox File 20 41 filed 1 Kept --event 1"},              // send: move
      {"rule MailBox Secret 20 41 secret 21 --event 5"},               // open: refuse
      {"rule MailBox Seen 20 41 note 43 \" (seen)\" --number 2 --event 5"},  // open: mark
      {"rule MailBox Archive 20 41 archive 1 Kept --event 2"},         // explicit run: move
      {"rule MailBox Script 20 41 script 45 'REPLY\rWRITE done' --text2 carol"},
      {"rule MailBox Away 20 41 vacation 4 'Back on Monday'"},         // automatic reply
      {"rule MailBox Tell 20 41 tell 10 'Told you' --text2 demo"},     // reply to an address
      {"rule MailBox Help 20 41 helper 46 Helper.DLL"},                // the extension's helper
      {"rule MailBox Assist 20 41 assist 46 Helper.DLL --event 1"},    // ... on a send
      {"rule MailBox Consult 20 41 consult 46 Helper.DLL --event 5"},  // ... on an open
  };
  for (const auto& r : rules) {
    const ClientRun made = Carol(r.rule);
    ASSERT_EQ(made.status, 0) << r.rule << "\n" << made.output << server.text();
  }
  for (const char* subject : {"\"keep this\"", "\"share this\"", "\"secret plan\"", "\"a note\"",
                              "\"archive me\"", "\"run script\"", "\"vacation plans\"",
                              "\"tell me\"", "\"helper run\"", "\"consult me\"", "Last"}) {
    const ClientRun sent = Demo(std::string("send --to carol --subject ") + subject);
    ASSERT_EQ(sent.status, 0) << sent.output << server.text();
  }
  std::string inbox = WaitFor(true, "MailBox", "Last");
  ASSERT_NE(inbox.find("Last"), std::string::npos) << inbox << server.text();
  // Moved on delivery: in the folder, not in the mailbox.
  EXPECT_EQ(inbox.find("keep this"), std::string::npos) << inbox;
  EXPECT_NE(WaitFor(true, "MailBox/Kept", "keep this").find("keep this"), std::string::npos);
  // Moved into a conference, posted there with carol's rights.
  EXPECT_EQ(inbox.find("share this"), std::string::npos) << inbox;
  EXPECT_NE(WaitFor(true, "MailBox/Team", "share this").find("share this"), std::string::npos);
  // Carol's own sends: the draft is refused and not submitted; the filed one goes out and is
  // moved into the folder.
  const ClientRun draft = Carol("send --to demo --subject \"draft plan\"");
  EXPECT_NE(draft.status, 0) << draft.output;
  EXPECT_NE(draft.output.find("1108"), std::string::npos) << draft.output;
  const ClientRun filed = Carol("send --to demo --subject \"filed report\"");
  EXPECT_EQ(filed.status, 0) << filed.output << server.text();
  const std::string demos = WaitFor(false, "MailBox", "filed report");
  EXPECT_NE(demos.find("filed report"), std::string::npos) << demos;
  EXPECT_EQ(demos.find("draft plan"), std::string::npos) << demos;
  const std::string kept = Carol("list MailBox/Kept").output;
  EXPECT_NE(kept.find("filed report"), std::string::npos) << kept;
  // Opens: the secret one is refused; the note is marked as seen in the listing.
  inbox = Carol("list MailBox").output;
  const int secret = IndexOf(inbox, "secret plan");
  ASSERT_GE(secret, 0) << inbox;
  const ClientRun refused = Carol("show MailBox:" + std::to_string(secret));
  EXPECT_NE(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("1108"), std::string::npos) << refused.output;
  const int note = IndexOf(inbox, "a note");
  ASSERT_GE(note, 0) << inbox;
  const ClientRun opened = Carol("show MailBox:" + std::to_string(note));
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_NE(Carol("list MailBox").output.find("a note (seen)"), std::string::npos);
  // An explicit run of the Create rules moves the item; the Open rules do not hold for it.
  const int archive = IndexOf(inbox, "archive me");
  ASSERT_GE(archive, 0) << inbox;
  const ClientRun run = Carol("runrules MailBox:" + std::to_string(archive) + " 2");
  EXPECT_EQ(run.status, 0) << run.output << server.text();
  EXPECT_EQ(Carol("list MailBox").output.find("archive me"), std::string::npos);
  EXPECT_NE(Carol("list MailBox/Kept").output.find("archive me"), std::string::npos);
  // The script rule's reply, the automatic reply and the reply to an address come to demo.
  const std::string answered = WaitFor(false, "MailBox", "Re: run script");
  EXPECT_NE(answered.find("Re: run script"), std::string::npos) << answered << server.text();
  const std::string replies = WaitFor(false, "MailBox", "Told you");
  EXPECT_NE(replies.find("carol - Re: vacation plans"), std::string::npos) << replies;
  EXPECT_NE(replies.find("carol - Told you"), std::string::npos) << replies;
  const int away = IndexOf(replies, "Re: vacation plans");
  ASSERT_GE(away, 0) << replies;
  const ClientRun body = Demo("show MailBox:" + std::to_string(away));
  EXPECT_NE(body.output.find("Back on Monday"), std::string::npos) << body.output;
  // The helper rule began a helper transaction on the delivered message and ended it; the
  // message is delivered.
  EXPECT_TRUE(server.WaitFor("TestExt: helper transaction for form")) << server.text();
  EXPECT_TRUE(server.WaitFor("TestExt: helper transaction 6 ended")) << server.text();
  EXPECT_EQ(server.Count("TestExt: helper transaction for form"), 1u) << server.text();
  EXPECT_NE(server.text().find("flags 0x100"), std::string::npos) << server.text();
  EXPECT_NE(inbox.find("helper run"), std::string::npos) << inbox;
  // The helper rules of the other events: carol's send of "assist" runs one (and the message
  // goes out), her open of "consult me" another; each transaction is ended.
  const ClientRun assist = Carol("send --to demo --subject \"assist please\"");
  EXPECT_EQ(assist.status, 0) << assist.output << server.text();
  EXPECT_TRUE(server.WaitForCount("TestExt: helper transaction 6 ended", 2)) << server.text();
  EXPECT_EQ(server.Count("TestExt: helper transaction for form"), 2u) << server.text();
  EXPECT_NE(WaitFor(false, "MailBox", "assist please").find("assist please"), std::string::npos);
  const int consult = IndexOf(inbox, "consult me");
  ASSERT_GE(consult, 0) << inbox;
  const ClientRun consulted = Carol("show MailBox:" + std::to_string(consult));
  EXPECT_EQ(consulted.status, 0) << consulted.output << server.text();
  EXPECT_TRUE(server.WaitForCount("TestExt: helper transaction 6 ended", 3)) << server.text();
  EXPECT_EQ(server.Count("TestExt: helper transaction for form"), 3u) << server.text();
  // Opening a message the Consult rule does not hold for runs no helper.
  const ClientRun plain = Carol("show MailBox:" + std::to_string(IndexOf(inbox, "Last")));
  EXPECT_EQ(plain.status, 0) << plain.output;
  EXPECT_EQ(server.Count("TestExt: helper transaction for form"), 3u) << server.text();
}

// A privilege group's download block list: demo, a member of the group "Blocked", cannot move a
// file whose name the list matches (whole, whatever its case) into or out of the post office:
// 1107; a file it does not match moves until it is renamed to a matching name; carol, outside
// the group, uploads the blocked name.
TEST_F(RulesRun, AGroupsBlockListRefusesItsMembersFilesWith1107) {
  // A post office of its own, made with the group.
  pofixture::PostOffice office;
  office.secondUser = "carol";
  office.secondPassword = "carol-pass";
  office.blockGroup = "Blocked";
  office.blockList = "*.exe\rsecret.*";
  ASSERT_EQ(office.Make(), 0);
  const uint16_t port = office.Listen();
  ASSERT_NE(port, 0);
  Server server(office.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const std::string local = office.File("bytes.bin");
  std::ofstream(local, std::ios::binary) << std::string(300, 'b');
  const auto as = [&](const char* user, const char* password, const std::string& command) {
    return clientrun::Retried(office, port, user, password, command);
  };
  for (const char* name : {"tool.exe", "setup.EXE", "secret.doc"}) {
    const ClientRun refused =
        as(kDemoUserDefault, kDemoPasswordDefault, "upload " + local + " MailBox " + name);
    EXPECT_NE(refused.status, 0) << name << "\n" << refused.output;
    EXPECT_NE(refused.output.find("1107"), std::string::npos) << name << "\n" << refused.output;
  }
  const ClientRun plain =
      as(kDemoUserDefault, kDemoPasswordDefault, "upload " + local + " MailBox notes.bin");
  EXPECT_EQ(plain.status, 0) << plain.output << server.text();
  const ClientRun outside = as("carol", "carol-pass", "upload " + local + " MailBox tool.exe");
  EXPECT_EQ(outside.status, 0) << outside.output << server.text();
  const std::string listing = as(kDemoUserDefault, kDemoPasswordDefault, "list MailBox").output;
  EXPECT_NE(listing.find("notes.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("tool.exe"), std::string::npos) << listing;
  EXPECT_TRUE(server.WaitFor("Download of file 'tool.exe' blocked by Group 'Blocked"))
      << server.text();
  // Renamed to a blocked name, the file no longer leaves the post office.
  const std::string item = "MailBox:" + std::to_string(IndexOf(listing, "notes.bin"));
  const ClientRun fetched =
      as(kDemoUserDefault, kDemoPasswordDefault, "download " + item + " " + office.File("a.bin"));
  EXPECT_EQ(fetched.status, 0) << fetched.output << server.text();
  const ClientRun renamed =
      as(kDemoUserDefault, kDemoPasswordDefault, "set " + item + " name secret.bin");
  EXPECT_EQ(renamed.status, 0) << renamed.output << server.text();
  const ClientRun blocked =
      as(kDemoUserDefault, kDemoPasswordDefault, "download " + item + " " + office.File("b.bin"));
  EXPECT_NE(blocked.status, 0) << blocked.output;
  EXPECT_NE(blocked.output.find("1107"), std::string::npos) << blocked.output << server.text();
  // An attachment whose name the list matches: carol mails demo "tool.exe"; demo can fetch it
  // neither by its number nor by its name; carol fetches her sent copy both ways.
  std::filesystem::create_directories(office.File("outside"));
  const std::string tool = office.File("outside/tool.exe");
  std::ofstream(tool, std::ios::binary) << std::string(200, 't');
  const ClientRun mailed =
      as("carol", "carol-pass", "send --to demo --subject \"the tool\" --attach " + tool);
  ASSERT_EQ(mailed.status, 0) << mailed.output << server.text();
  std::string inbox;
  for (int tries = 0; tries < 40 && inbox.find("the tool") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    inbox = as(kDemoUserDefault, kDemoPasswordDefault, "list MailBox").output;
  }
  const int received = IndexOf(inbox, "the tool");
  ASSERT_GE(received, 0) << inbox << server.text();
  const std::string message = "MailBox:" + std::to_string(received);
  for (const std::string& attachment : {message + "#0", message + "#tool.exe"}) {
    const ClientRun refused = as(kDemoUserDefault, kDemoPasswordDefault,
                                 "download " + attachment + " " + office.File("c.bin"));
    EXPECT_NE(refused.status, 0) << attachment << "\n" << refused.output;
    EXPECT_NE(refused.output.find("1107"), std::string::npos)
        << attachment << "\n" << refused.output << server.text();
  }
  EXPECT_FALSE(std::filesystem::exists(office.File("c.bin")));
  const std::string sent = as("carol", "carol-pass", "list MailBox").output;
  const std::string own = "MailBox:" + std::to_string(IndexOf(sent, "the tool"));
  for (const std::string& attachment : {own + "#0", own + "#tool.exe"}) {
    const std::string to = office.File("d.bin");
    std::filesystem::remove(to);
    const ClientRun fetched = as("carol", "carol-pass", "download " + attachment + " " + to);
    EXPECT_EQ(fetched.status, 0) << attachment << "\n" << fetched.output << server.text();
    std::ifstream in(to, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(200, 't')) << attachment;
  }
  // A name no attachment has is no attachment.
  const ClientRun missing =
      as("carol", "carol-pass", "download " + own + "#other.exe " + office.File("e.bin"));
  EXPECT_NE(missing.status, 0) << missing.output;
}

// An open query (request 68) names its container by a path from the desktop and carries search
// terms: the container opened so lists only the items that pass them (the subject holds the
// text, whatever its case); a path that names nothing is refused.
TEST_F(RulesRun, AContainerOpenedWithAQueryListsWhatPassesIt) {
  pofixture::PostOffice office;
  office.messages = 3;  // "Message 1" to "Message 3"
  ASSERT_EQ(office.Make(), 0);
  const uint16_t port = office.Listen();
  ASSERT_NE(port, 0);
  Server server(office.home);
  ASSERT_TRUE(server.WaitFor("started.")) << server.text();
  const auto query = [&](const std::string& command) {
    return clientrun::Retried(office, port, kDemoUserDefault, kDemoPasswordDefault, command);
  };
  const ClientRun second = query("query MailBox \"message 2\"");
  ASSERT_EQ(second.status, 0) << second.output << server.text();
  EXPECT_NE(second.output.find("1 item(s)"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("Message 2"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("Message 1"), std::string::npos) << second.output;
  const ClientRun all = query("query MailBox Message");
  EXPECT_NE(all.output.find("3 item(s)"), std::string::npos) << all.output;
  const ClientRun none = query("query Nowhere Message");
  EXPECT_NE(none.status, 0) << none.output;
}

}  // namespace
