// The change requests end to end: the real program on a demo post office, the command-line
// client where a person would act. The administrator (the fixture's second user) creates a
// folder, a conference and a message, gives the message a subject and a text, moves it into the
// folder (a second session of his, which shows the folder, hears of the new item), copies it
// back, links the conference into the folder, deletes the copy and restores it; "list" and
// "show" show each step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/client/conn/runfixture.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";

using clientrun::ClientRun;

// Runs the client with the arguments (a shell word list of safe characters), its standard
// output and error together.
ClientRun Client(const std::string& arguments) {
  return clientrun::Run(std::string(QVCLIENT_BINARY) + " " + arguments);
}

// The entries "list" printed: index -> text.
std::map<int, std::string> Listed(const std::string& output) {
  std::map<int, std::string> entries;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    int index = -1;
    char text[256] = {};
    if (std::sscanf(line.c_str(), "%d  %255[^\n]", &index, text) >= 1 && line.size() > 5 &&
        line[0] == ' ')
      entries[index] = text;
  }
  return entries;
}

// The entry that shows the text as its name or subject ("NAME - SUBJECT"), or -1.
int IndexOf(const std::map<int, std::string>& entries, const std::string& text) {
  const std::string tail = " - " + text;
  for (const auto& [index, shown] : entries) {
    if (shown == text || shown.rfind(text + " - ", 0) == 0) return index;
    if (shown.size() > tail.size() && shown.compare(shown.size() - tail.size(), tail.size(),
                                                    tail) == 0)
      return index;
  }
  return -1;
}

// The index "create" printed ("Created PATH:INDEX").
int CreatedIndex(const std::string& output) {
  const size_t at = output.find("Created ");
  if (at == std::string::npos) return -1;
  const size_t colon = output.find(':', at);
  return colon == std::string::npos ? -1 : std::atoi(output.c_str() + colon + 1);
}

// A listing seen by the client library: entry index -> name.
struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  bool eof = false;
  std::map<int16_t, std::string> names;
};

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
    if (code == 7) seen_->objID = ObjID();
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    const int16_t type = record.S16(2);
    if (type == 1) {
      seen_->names[record.S16(4)].assign(reinterpret_cast<const char*>(record.bytes + 25),
                                         record.bytes[24]);
    } else if (type == 44) {
      seen_->names[record.S16(4)] =
          runfixture::FormName(record.bytes + 10, record.U16(8) & 0x7FFF);
    }
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

class ChangesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    ASSERT_EQ(office_.Make(), 0);
    settings_ = office_.File("boss.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kAdmin << "\nPASSWORD "
                             << kAdminPassword << "\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
    ASSERT_TRUE(runfixture::Serve(office_, &port_, &server_));
    base_ = "--settings " + settings_ + " --port " + std::to_string(port_);
    ClientRun trusted;
    for (int tries = 0; tries < 40; ++tries) {
      trusted = Client(base_ + " --accept-new-key login");
      if (trusted.status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(0, trusted.status) << trusted.output;
  }
  void TearDown() override {
    server_.reset();
    porttest::Lines quiet;
  }

  ClientRun Run(const std::string& command) {
    ClientRun run = Client(base_ + " " + command);
    EXPECT_EQ(0, run.status) << command << "\n" << run.output << Log();
    return run;
  }
  std::map<int, std::string> List(const std::string& path) {
    return Listed(Run("list " + path).output);
  }

  std::string Log() { return runfixture::LogTail(server_.get()); }
  // Opens the object at the index of the container through the connection and waits for the
  // reply and its listing.
  std::shared_ptr<Seen> Open(CQVConnObject* conn, int16_t container, int16_t index) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(conn, seen);
    EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
    EXPECT_TRUE(runfixture::RunUntil(conn, [&] {
      return seen->replyCode != 0 && (seen->eof || seen->result != 0);
    })) << Log();
    return seen;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_, base_;
  std::unique_ptr<Server> server_;
};

TEST_F(ChangesRun, CreateSetMoveCopyLinkDeleteAndRestore) {
  ASSERT_GE(CreatedIndex(Run("create folder / Reports").output), 0);
  ASSERT_GE(CreatedIndex(Run("create conference / Club").output), 0);
  const int message = CreatedIndex(Run("create message MailBox").output);
  ASSERT_GE(message, 0);
  const std::string item = "MailBox:" + std::to_string(message);
  Run("set " + item + " subject Quarterly");
  Run("write " + item + " First-line-of-the-text");
  const ClientRun shown = Run("show " + item);
  EXPECT_NE(std::string::npos, shown.output.find("Subject: Quarterly")) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("First-line-of-the-text")) << shown.output;
  auto desktop = List("/");
  ASSERT_GE(IndexOf(desktop, "Reports"), 0) << Run("list /").output;
  ASSERT_GE(IndexOf(desktop, "Club"), 0);

  // A second session of the administrator shows the folder.
  runfixture::TrustingConn watcher;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&watcher, settings_, port_)) << Log();
  auto open = [&](int16_t container, int16_t index) { return Open(&watcher, container, index); };
  auto watchedDesktop = open(0, -1);
  ASSERT_EQ(0, watchedDesktop->result);
  int16_t reportsIndex = -1;
  for (const auto& [index, name] : watchedDesktop->names)
    if (name == "Reports") reportsIndex = index;
  ASSERT_GE(reportsIndex, 0);
  auto watched = open(watchedDesktop->objID, reportsIndex);
  ASSERT_EQ(0, watched->result) << Log();
  EXPECT_TRUE(watched->names.empty());

  // Moved into the folder: gone from the mailbox, listed in the folder, told to the watcher.
  Run("move " + item + " Reports");
  auto reports = List("Reports");
  const int moved = IndexOf(reports, "Quarterly");
  ASSERT_GE(moved, 0) << Run("list Reports").output;
  EXPECT_EQ(-1, IndexOf(List("MailBox"), "Quarterly"));
  CQVConnObject* watching = &watcher;
  EXPECT_TRUE(runfixture::RunUntil(watching, [&] { return !watched->names.empty(); }))
      << "the watching session heard of no new item" << Log();
  const ClientRun movedShown = Run("show Reports:" + std::to_string(moved));
  EXPECT_NE(std::string::npos, movedShown.output.find("First-line-of-the-text"))
      << movedShown.output;

  // Copied back: in both places.
  Run("copy Reports:" + std::to_string(moved) + " MailBox");
  auto mailbox = List("MailBox");
  const int copy = IndexOf(mailbox, "Quarterly");
  ASSERT_GE(copy, 0) << Run("list MailBox").output;
  EXPECT_GE(IndexOf(List("Reports"), "Quarterly"), 0);
  const ClientRun copyShown = Run("show MailBox:" + std::to_string(copy));
  EXPECT_NE(std::string::npos, copyShown.output.find("First-line-of-the-text"))
      << copyShown.output;

  // The conference linked into the folder.
  Run("link Club Reports");
  EXPECT_GE(IndexOf(List("Reports"), "Club"), 0);
  EXPECT_GE(IndexOf(List("/"), "Club"), 0) << "the conference stays on the desktop";

  // The copy deleted, then restored.
  const std::string copyItem = "MailBox:" + std::to_string(copy);
  Run("delete " + copyItem);
  EXPECT_EQ(-1, IndexOf(List("MailBox"), "Quarterly"));
  Run("restore " + copyItem);
  EXPECT_EQ(copy, IndexOf(List("MailBox"), "Quarterly"));

  // Refusals print their code and exit 2.
  const struct {
    const char* command;
    const char* error;
  } refusals[] = {
      {"move Reports Reports", "error 1030"},  // a container into itself
      {"link MailBox Reports", "error 1032"},  // the mailbox is no conference to link
      {"link Reports:0 /", "error 1032"},      // nor is a message
      {"delete MailBox:999", "error"},         // no such item
  };
  for (const auto& refusal : refusals) {
    const ClientRun refused = Client(base_ + " " + refusal.command);
    EXPECT_EQ(2, refused.status) << refusal.command << "\n" << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find(refusal.error))
        << refusal.command << "\n" << refused.output;
  }
  watcher.Disconnect(false);
}

// A conference gets its directory entry (a conference, kind 2) when it is created with a name;
// renamed, the entry follows it: a lookup finds the new name and no longer the old one. A second
// conference renamed to the same name keeps its own entry apart (each conference's entry is the
// one at home in its folder): the name then finds two.
// A connection that keeps the new-item notices (reply 54) the server sends without being asked.
class NoticeConn : public runfixture::TrustingConn {
 public:
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    if (code == 54) notices.push_back(*reply);
    return CQVConnObject::HandleReply(code, reply);
  }
  std::vector<tReplyData> notices;
};

// Mail that arrives while its recipient is logged in: the administrator's session shows his
// mailbox and a conference; the demo user sends a note to him and to the conference with the
// command-line client; the session is told of the new mail without asking (notice kind 1, mail,
// under the mailbox's title), the open conference lists the posting, and the next listing of the
// mailbox shows the item unread.
TEST_F(ChangesRun, ALoggedInRecipientsSessionIsToldOfNewMail) {
  ASSERT_GE(CreatedIndex(Run("create conference / Club").output), 0);
  NoticeConn watcher;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&watcher, settings_, port_)) << Log();
  auto open = [&](int16_t container, int16_t index) { return Open(&watcher, container, index); };
  auto desktop = open(0, -1);
  ASSERT_EQ(0, desktop->result);
  int16_t mailboxIndex = -1;
  for (const auto& [index, name] : desktop->names)
    if (name == "MailBox") mailboxIndex = index;
  ASSERT_GE(mailboxIndex, 0) << Log();
  auto mailbox = open(desktop->objID, mailboxIndex);
  ASSERT_EQ(0, mailbox->result) << Log();
  int16_t clubIndex = -1;
  for (const auto& [index, name] : desktop->names)
    if (name == "Club") clubIndex = index;
  ASSERT_GE(clubIndex, 0) << Log();
  auto club = open(desktop->objID, clubIndex);
  ASSERT_EQ(0, club->result) << Log();
  const size_t posted = club->names.size();
  EXPECT_TRUE(watcher.notices.empty());

  const ClientRun sent = clientrun::Run(
      std::string("env QVCLIENT_PASSWORD=") + kDemoPasswordDefault + " XDG_CONFIG_HOME=" +
      office_.File("democonfig") + " " + QVCLIENT_BINARY + " --user " + kDemoUserDefault +
      " --port " + std::to_string(port_) +
      " --accept-new-key send --to " + kAdmin + " Club --subject Arrived-while-watching");
  ASSERT_EQ(0, sent.status) << sent.output << Log();
  CQVConnObject* watching = &watcher;
  ASSERT_TRUE(runfixture::RunUntil(watching, [&] { return !watcher.notices.empty(); }))
      << "the recipient's session was told of no new mail" << Log();
  // The open conference shows the posting as a new entry of its listing.
  ASSERT_TRUE(runfixture::RunUntil(watching, [&] { return club->names.size() > posted; }))
      << "the open conference was not told of the posting" << Log();
  const tReplyData& notice = watcher.notices.front();
  EXPECT_EQ(1, notice.S16(0));
  EXPECT_EQ(1, notice.S16(2));
  EXPECT_EQ("MailBox", std::string(reinterpret_cast<const char*>(notice.bytes + 5),
                                   notice.bytes[4]));
  const ClientRun listed = Run("list MailBox");
  const size_t line = listed.output.find("Arrived-while-watching");
  ASSERT_NE(std::string::npos, line) << listed.output;
  const size_t start = listed.output.rfind('\n', line);
  EXPECT_NE(std::string::npos, listed.output.substr(start + 1, line - start - 1).find('*'))
      << listed.output;
}

TEST_F(ChangesRun, AConferenceIsRenamedInTheDirectory) {
  // A rename's entry is made before the request is answered; a session's end may still be
  // closing objects when the client has exited, so the lookup is asked again until it answers.
  const auto lookup = [&](const std::string& name, const std::string& answer) {
    std::string said;
    for (int tries = 0; tries < 40; ++tries) {
      said = Run("lookup " + name).output;
      if (said.find(name + ": " + answer) != std::string::npos) return said;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << name << " is not " << answer << ":\n" << said << Log();
    return said;
  };
  ASSERT_GE(CreatedIndex(Run("create conference / Guild").output), 0);
  lookup("Guild", "Guild (kind 2)");
  Run("set Guild name Union");
  lookup("Union", "Union (kind 2)");
  lookup("Guild", "none");
  Run("set Union name Hall");
  EXPECT_GE(IndexOf(List("/"), "Hall"), 0);
  lookup("Hall", "Hall (kind 2)");
  lookup("Union", "none");
  ASSERT_GE(CreatedIndex(Run("create conference / Choir").output), 0);
  lookup("Choir", "Choir (kind 2)");
  Run("set Choir name Chorus");
  lookup("Chorus", "Chorus (kind 2)");
  Run("set Chorus name Hall");
  lookup("Chorus", "none");
  lookup("Hall", "several");
}

// The unread flag of a conference's message goes to the user's unread marks: a message of a
// conference the marks hold no record of cannot be marked unread (1081); once marked read, which
// makes the record, it can be marked unread and read again.
TEST_F(ChangesRun, UnreadFlagOfAConferenceMessageGoesToTheUsersMarks) {
  const int message = CreatedIndex(Run("create message MailBox").output);
  ASSERT_GE(message, 0);
  const std::string item = "MailBox:" + std::to_string(message);
  const ClientRun refused = Client(base_ + " set " + item + " 15 1");
  EXPECT_EQ(2, refused.status) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("error 1081")) << refused.output << Log();
  for (const char* unread : {"0", "1", "0"}) Run("set " + item + " 15 " + unread);
}

// A 1 MB file uploaded into a folder and downloaded again gives the same bytes (compared by
// cmp); a download resumed in the data fork starts at its offset; an upload named "../x" is an
// item of its folder, and nothing of that name appears beside the post office.
TEST_F(ChangesRun, UploadDownloadResumeAndNames) {
  ASSERT_GE(CreatedIndex(Run("create folder / Files").output), 0);
  const std::string original = office_.File("original.bin");
  {
    std::ofstream out(original, std::ios::binary);
    uint32_t state = 12345;
    for (int i = 0; i < 1024 * 1024; ++i) {
      state = state * 1103515245u + 12345u;
      out.put(char(state >> 16));
    }
  }
  const ClientRun uploaded = Run("upload " + original + " Files Data");
  EXPECT_NE(std::string::npos, uploaded.output.find("Uploaded 1048576 byte(s)"))
      << uploaded.output;
  auto files = List("Files");
  const int data = IndexOf(files, "Data");
  ASSERT_GE(data, 0) << Run("list Files").output;
  const std::string copy = office_.File("copy.bin");
  Run("download Files:" + std::to_string(data) + " " + copy);
  EXPECT_EQ(0, std::system(("cmp -s " + original + " " + copy).c_str())) << "the bytes differ";

  // Resumed at the data fork's byte 4096: the rest of the file.
  const std::string rest = office_.File("rest.bin");
  Run("download Files:" + std::to_string(data) + " " + rest + " --resume 12:4096");
  EXPECT_EQ(0, std::system(("cmp -s -i 4096:0 " + original + " " + rest).c_str()))
      << "the resumed download does not start at 4096";
  std::error_code ignored;
  EXPECT_EQ(std::filesystem::file_size(rest, ignored), 1024u * 1024u - 4096u);

  // A name that looks like a path is only a name.
  const std::filesystem::path home(office_.home);
  const bool besideBefore = std::filesystem::exists(home.parent_path() / "x");
  Run("upload " + original + " Files ../x");
  EXPECT_GE(IndexOf(List("Files"), "../x"), 0);
  if (!besideBefore) EXPECT_FALSE(std::filesystem::exists(home.parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(home / "x"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    EXPECT_NE(entry.path().filename(), "x") << entry.path();
}

// The client's attach, history, info and acl: a file is attached to a new message, its history
// lists entries, its information shows its subject, type and path; a conference's access list
// opens, a folder's is refused.
TEST_F(ChangesRun, AttachHistoryInfoAndAccessList) {
  const int message = CreatedIndex(Run("create message MailBox").output);
  ASSERT_GE(message, 0);
  const std::string item = "MailBox:" + std::to_string(message);
  Run("set " + item + " subject Minutes");
  const std::string notes = office_.File("notes.txt");
  const std::string text = "Budget approved; next meeting on Monday.\n";
  std::ofstream(notes) << text;
  const ClientRun attached = Run("attach " + notes + " " + item + " notes.txt");
  EXPECT_NE(std::string::npos,
            attached.output.find("Attached " + std::to_string(text.size()) + " byte(s)"))
      << attached.output;
  const ClientRun history = Run("history " + item);
  EXPECT_NE(std::string::npos, history.output.find("entr")) << history.output;
  // Its information, from the form the server opens (a client of this build gets no fixed
  // record).
  const ClientRun info = Run("info " + item);
  EXPECT_NE(std::string::npos, info.output.find("Subject: Minutes\n")) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("Type: 4\n")) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("Path: [C:] boss/MailBox/")) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("Created: ")) << info.output;
  const ClientRun none = Client(base_ + " info MailBox:999");
  EXPECT_EQ(2, none.status) << none.output;
  EXPECT_NE(std::string::npos, none.output.find("info refused: error")) << none.output;
  // A conference's access list opens; a folder has none to open.
  ASSERT_GE(CreatedIndex(Run("create conference / Club").output), 0);
  ASSERT_GE(CreatedIndex(Run("create folder / Drawer").output), 0);
  const ClientRun acl = Run("acl Club");
  EXPECT_NE(std::string::npos, acl.output.find("0 entries\n")) << acl.output;
  EXPECT_NE(std::string::npos, acl.output.find("field ")) << acl.output;
  const ClientRun folder = Client(base_ + " acl Drawer");
  EXPECT_EQ(2, folder.status) << folder.output;
  EXPECT_NE(std::string::npos, folder.output.find("acl refused: error 1014")) << folder.output;
}

// A connection that keeps the replies of the information requests and of unasked opens.
constexpr int16_t kKeepAlive = 48;
class InfoConn : public runfixture::TrustingConn {
 public:
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    // Object data and the keep-alive are not answers.
    if (!capture || code == 8 || code == kKeepAlive)
      return CQVConnObject::HandleReply(code, reply);
    replies.emplace_back(code, *reply);
    return 0;
  }
  // Sends the request and drives the connection until its reply comes: the reply, or null.
  // A request answered by a reply of another code names it as its second argument.
  const tReplyData* Ask(int16_t code, const uint8_t* request, int16_t requestCode = 0) {
    replies.clear();
    capture = true;
    if (SendQVP(requestCode != 0 ? requestCode : code, request) != 0) return nullptr;
    CQVConnObject* self = this;
    (void)runfixture::RunUntil(self, [&] { return Replied(code) != nullptr; });
    return Replied(code);
  }
  const tReplyData* Replied(int16_t code) const {
    for (const auto& [replied, reply] : replies)
      if (replied == code) return &reply;
    return nullptr;
  }

  std::vector<std::pair<int16_t, tReplyData>> replies;
  bool capture = false;  // from the information request on
};

// Request 19 by client build: 2199 gets the fixed record with the item's path, 2200 the
// information form (its unasked open, 60); request 57 opens the item's history as an object of
// type 13.
TEST_F(ChangesRun, InformationByClientBuildAndTheHistory) {
  const int message = CreatedIndex(Run("create message MailBox").output);
  ASSERT_GE(message, 0);
  // The demo user (administrators need a newer client) asks about his mailbox's desktop item.
  const std::string demo = office_.File("demo.qvs");
  std::ofstream(demo) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                      << kDemoPasswordDefault << "\n";
  ASSERT_EQ(0, chmod(demo.c_str(), 0600));
  for (const int build : {2199, 2200}) {
    SCOPED_TRACE(build);
    InfoConn conn;
    ASSERT_TRUE(runfixture::ConnectAndLogIn(&conn, demo, port_, build)) << Log();
    auto seen = std::make_shared<Seen>();
    auto* desktop = new Probe(&conn, seen);
    ASSERT_EQ(0, desktop->SendObjOpen(0, -1, 0));
    CQVConnObject* driven = &conn;
    ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return seen->eof || seen->result > 0; }));
    int16_t mailbox = -1;
    for (const auto& [index, name] : seen->names)
      if (name == "MailBox") mailbox = index;
    ASSERT_GE(mailbox, 0);
    tReqData info = {};
    info.SetS16(0, seen->objID);
    info.SetS16(2, mailbox);
    conn.capture = true;
    ASSERT_EQ(0, conn.SendQVP(19, info.bytes));
    ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return !conn.replies.empty(); })) << Log();
    if (build == 2199) {
      ASSERT_EQ(19, conn.replies[0].first);
      const tReplyData& fixed = conn.replies[0].second;
      EXPECT_EQ(0, fixed.S16(0));
      EXPECT_EQ(mailbox, fixed.S16(4));
      EXPECT_NE(0u, fixed.U32(6)) << "the item's creation time";
      const std::string path(reinterpret_cast<const char*>(fixed.bytes + 35), fixed.bytes[34]);
      EXPECT_FALSE(path.empty());
    } else {
      EXPECT_EQ(60, conn.replies[0].first) << "the information form opens (its open reply)";
      EXPECT_EQ(0, conn.replies[0].second.S16(0)) << Log();
      EXPECT_NE(0, conn.replies[0].second.S16(4)) << "the form's object id";
    }
    conn.Disconnect(false);
  }
  // The history of the message: reply 7 with type 13.
  InfoConn conn;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&conn, settings_, port_)) << Log();
  auto seen = std::make_shared<Seen>();
  auto* desktop = new Probe(&conn, seen);
  ASSERT_EQ(0, desktop->SendObjOpen(0, -1, 0));
  CQVConnObject* driven = &conn;
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return seen->eof || seen->result > 0; }));
  int16_t mailboxIndex = -1;
  for (const auto& [index, name] : seen->names)
    if (name == "MailBox") mailboxIndex = index;
  auto boxSeen = std::make_shared<Seen>();
  auto* box = new Probe(&conn, boxSeen);
  ASSERT_EQ(0, box->SendObjOpen(seen->objID, mailboxIndex, 0));
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return boxSeen->eof || boxSeen->result > 0; }));
  tReqData history = {};
  history.SetS16(0, boxSeen->objID);
  history.SetS16(2, int16_t(message));
  history.SetS16(4, 77);
  conn.capture = true;
  ASSERT_EQ(0, conn.SendQVP(57, history.bytes));
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return !conn.replies.empty(); })) << Log();
  EXPECT_EQ(7, conn.replies[0].first);
  EXPECT_EQ(0, conn.replies[0].second.S16(0)) << Log();
  EXPECT_EQ(13, conn.replies[0].second.bytes[2]);
  EXPECT_EQ(77, conn.replies[0].second.S16(6));
  conn.Disconnect(false);
}

// A copy into a form reached by an item index is refused (1014): the index of a form stands for a
// press on one of its buttons, not for a place. A copy into a message reached by its index goes
// into that document.
TEST_F(ChangesRun, ACopyIntoAFormByIndexIsRefused) {
  const int target = CreatedIndex(Run("create message MailBox").output);
  const int source = CreatedIndex(Run("create message MailBox").output);
  ASSERT_GE(target, 0);
  ASSERT_GE(source, 0);
  InfoConn conn;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&conn, settings_, port_)) << Log();
  CQVConnObject* driven = &conn;
  auto open = [&](int16_t container, int16_t index) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(&conn, seen);
    EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
    EXPECT_TRUE(runfixture::RunUntil(driven, [&] {
      return seen->replyCode != 0 && (seen->eof || seen->result != 0);
    })) << Log();
    return seen;
  };
  auto desktop = open(0, -1);
  int16_t mailboxIndex = -1;
  for (const auto& [index, name] : desktop->names)
    if (name == "MailBox") mailboxIndex = index;
  auto box = open(desktop->objID, mailboxIndex);
  ASSERT_EQ(0, box->result) << Log();
  // The information form of the target message (reply 60: the form's object id).
  tReqData info = {};
  info.SetS16(0, box->objID);
  info.SetS16(2, int16_t(target));
  const tReplyData* opened = conn.Ask(60, info.bytes, 19);
  ASSERT_NE(nullptr, opened) << Log();
  ASSERT_EQ(0, opened->S16(0)) << Log();
  const int16_t form = opened->S16(4);
  const auto copyInto = [&](int16_t destination, int16_t index) {
    tReqData copy = {};
    copy.SetS16(0, box->objID);
    copy.SetS16(2, int16_t(source));
    copy.SetS16(4, destination);
    copy.SetS16(6, index);
    copy.SetS16(8, 1);
    const tReplyData* reply = conn.Ask(16, copy.bytes);
    return reply != nullptr ? reply->S16(0) : int16_t(-1);
  };
  EXPECT_EQ(1014, copyInto(form, 3)) << Log();
  EXPECT_EQ(0, copyInto(box->objID, int16_t(target))) << Log();
  conn.Disconnect(false);
}

// The text values of form fields an opened object sends, and the end of its retrieval.
struct Fields {
  int16_t result = -1;
  bool done = false;
  std::map<int16_t, std::string> values;
};

class FieldProbe : public CQVServObject {
 public:
  FieldProbe(CQVConnObject* conn, std::shared_ptr<Fields> fields)
      : CQVServObject(conn), fields_(fields) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    if (code == 7) fields_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                       bool last, int16_t type) override {
    (void)index, (void)last, (void)type;
    fields_->values[fieldID].append(reinterpret_cast<const char*>(value), size_t(length));
  }
  void HandleObjData(const tReplyData& record) override {
    if (record.S16(2) == 24) fields_->done = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Fields> fields_;
};

// A user named into the subscriptions of a conference's access list (request 55, then request
// 30 into list 30) finds the conference on the desktop; the subscription taken out again
// (request 30 in remove mode) takes it off. The administrator asking for the demo user's resume
// gets the user's record form instead (request 52 answered by the open of a form).
TEST_F(ChangesRun, AccessListSubscriptionsAndTheUserRecordDetour) {
  ASSERT_GE(CreatedIndex(Run("create conference / Club").output), 0);
  const std::string demoSettings = office_.File("demo.qvs");
  std::ofstream(demoSettings) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                              << kDemoPasswordDefault << "\n";
  ASSERT_EQ(0, chmod(demoSettings.c_str(), 0600));
  const std::string demo = "--settings " + demoSettings + " --port " + std::to_string(port_);
  const auto demoDesktop = [&](const std::string& options) {
    const ClientRun run = Client(demo + options + " list /");
    EXPECT_EQ(0, run.status) << run.output << Log();
    return Listed(run.output);
  };
  ASSERT_EQ(-1, IndexOf(demoDesktop(" --accept-new-key"), "Club"));

  InfoConn conn;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&conn, settings_, port_)) << Log();
  auto seen = std::make_shared<Seen>();
  auto* desktop = new Probe(&conn, seen);
  ASSERT_EQ(0, desktop->SendObjOpen(0, -1, 0));
  CQVConnObject* driven = &conn;
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return seen->eof || seen->result > 0; }));
  int16_t club = -1;
  for (const auto& [index, name] : seen->names)
    if (name == "Club") club = index;
  ASSERT_GE(club, 0);
  const auto ask = [&](int16_t code, const tReqData& request) {
    conn.replies.clear();
    conn.capture = true;
    EXPECT_EQ(0, conn.SendQVP(code, request.bytes));
    EXPECT_TRUE(runfixture::RunUntil(driven, [&] { return !conn.replies.empty(); })) << Log();
    return conn.replies.empty() ? std::make_pair(int16_t(0), tReplyData{}) : conn.replies[0];
  };
  tReqData open = {};
  open.SetS16(0, seen->objID);
  open.SetS16(2, club);
  open.SetS16(4, 31);
  const auto [openCode, opened] = ask(55, open);
  ASSERT_EQ(7, openCode) << "the access list's open reply";
  ASSERT_EQ(0, opened.S16(0)) << Log();
  ASSERT_EQ(kObjACL, opened.bytes[2]);
  const int16_t acl = opened.S16(4);
  const auto name = [&](uint8_t mode, int16_t slot) {
    tReqData request = {};
    request.SetS16(0, acl);
    request.SetS16(2, 30);
    request.SetS16(4, slot);
    request.bytes[6] = mode;
    request.bytes[7] = 14;  // conferences, people and gateways looked at
    request.SetS16(8, 32);
    request.bytes[10] = uint8_t(std::strlen(kDemoUserDefault));
    std::memcpy(request.bytes + 11, kDemoUserDefault, request.bytes[10]);
    return request;
  };
  const auto [nameCode, named] = ask(30, name(0, 0));
  ASSERT_EQ(30, nameCode);
  EXPECT_EQ(0, named.S16(0)) << Log();
  EXPECT_EQ(1, named.bytes[8]) << "one entry matched";
  EXPECT_GE(IndexOf(demoDesktop(""), "Club"), 0) << "subscribed: on the demo user's desktop";

  // Taken out: a removal that succeeds is not answered, so the desktop is asked until it shows.
  conn.replies.clear();
  ASSERT_EQ(0, conn.SendQVP(30, name(2, 0).bytes));
  bool gone = false;
  for (int tries = 0; tries < 40 && !gone; ++tries) {
    (void)conn.ConnIdle(3);
    gone = IndexOf(demoDesktop(""), "Club") == -1;
  }
  EXPECT_TRUE(gone) << "the subscription was not taken out" << Log();
  for (const auto& [code, reply] : conn.replies)
    EXPECT_NE(30, code) << "the removal was refused: " << reply.S16(0);

  // The demo user's resume, asked for by the administrator: the user's record form.
  tReqData byUser = {};
  byUser.bytes[0] = uint8_t(std::strlen(kDemoUserDefault));
  std::memcpy(byUser.bytes + 1, kDemoUserDefault, byUser.bytes[0]);
  byUser.SetS16(42, -1);
  byUser.SetS16(44, -1);
  byUser.SetS16(46, 33);
  byUser.SetS16(48, 0);
  const auto [userCode, user] = ask(52, byUser);
  EXPECT_EQ(7, userCode);
  EXPECT_EQ(0, user.S16(0)) << Log();
  EXPECT_EQ(kObjForm, user.bytes[2]) << "a resume document was opened instead of the form";
  EXPECT_EQ(33, user.S16(6));

  // A name put into a form field of a message (a list above 1000): the field holds its text
  // when the message is opened again.
  const int message = CreatedIndex(Run("create message MailBox").output);
  ASSERT_GE(message, 0);
  conn.capture = false;
  int16_t mailbox = -1;
  for (const auto& [index, shown] : seen->names)
    if (shown == "MailBox") mailbox = index;
  ASSERT_GE(mailbox, 0);
  auto boxSeen = std::make_shared<Seen>();
  auto* box = new Probe(&conn, boxSeen);
  ASSERT_EQ(0, box->SendObjOpen(seen->objID, mailbox, 0));
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return boxSeen->eof || boxSeen->result > 0; }));
  const auto openMessage = [&] {
    auto fields = std::make_shared<Fields>();
    auto* opened = new FieldProbe(&conn, fields);
    EXPECT_EQ(0, opened->SendObjOpen(boxSeen->objID, int16_t(message), 0));
    EXPECT_TRUE(runfixture::RunUntil(driven, [&] { return fields->done || fields->result > 0; }))
        << Log();
    return std::make_pair(opened, fields);
  };
  auto [first, before] = openMessage();
  ASSERT_EQ(0, before->result);
  EXPECT_EQ(0u, before->values.count(1001));
  tReqData field = name(0, 0);
  field.SetS16(0, first->ObjID());
  field.SetS16(2, 1001);
  const auto [fieldCode, fielded] = ask(30, field);
  EXPECT_EQ(30, fieldCode);
  EXPECT_EQ(0, fielded.S16(0)) << Log();
  conn.capture = false;
  first->CloseObjectOnServer();
  auto [second, after] = openMessage();
  ASSERT_EQ(0, after->result);
  ASSERT_EQ(1u, after->values.count(1001)) << Log();
  EXPECT_NE(std::string::npos, after->values[1001].find(kDemoUserDefault)) << after->values[1001];
  conn.Disconnect(false);
}

}  // namespace

namespace {

// A logged-in connection (its settings document's user, a client build), with its desktop and a
// container named on the desktop opened (their listings).
struct Opened {
  std::unique_ptr<InfoConn> conn = std::make_unique<InfoConn>();
  std::shared_ptr<Seen> desktop, container;
};

}  // namespace

// An upload cut after 600 KB restarts at its data fork's length, and the restarted file ends
// whole (its download compared); a download resumed at fork 13 offset 4096 starts there; a
// client of build 1650 cannot restart: its flags word is ignored and a new file is made.
TEST_F(ChangesRun, AnUploadCutShortRestartsAtItsLength) {
  ASSERT_GE(CreatedIndex(Run("create folder / Parts").output), 0);
  const std::string demo = office_.File("demo.qvs");
  std::ofstream(demo) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                      << kDemoPasswordDefault << "\n";
  ASSERT_EQ(0, chmod(demo.c_str(), 0600));
  auto connect = [&](const std::string& settings, uint32_t build, const std::string& folder) {
    Opened opened;
    InfoConn& conn = *opened.conn;
    EXPECT_TRUE(runfixture::ConnectAndLogIn(&conn, settings, port_, build)) << Log();
    CQVConnObject* driven = &conn;
    auto open = [&](int16_t container, int16_t index) {
      auto seen = std::make_shared<Seen>();
      auto* probe = new Probe(&conn, seen);
      EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
      EXPECT_TRUE(runfixture::RunUntil(driven, [&] { return seen->eof || seen->result > 0; }));
      return seen;
    };
    opened.desktop = open(0, -1);
    for (const auto& [index, name] : opened.desktop->names)
      if (name == folder) opened.container = open(opened.desktop->objID, index);
    EXPECT_NE(opened.container, nullptr) << folder;
    return opened;
  };
  // Request 21 (flags, container, index, the file's name and data size); its reply.
  auto upload = [&](InfoConn& conn, int16_t container, int16_t index, bool restart) {
    tReqData request = {};
    request.SetU16(0, restart ? 1 : 0);
    request.SetS16(2, container);
    request.SetS16(4, index);
    const std::string name = "big.bin";
    request.bytes[16] = uint8_t(name.size());
    std::memcpy(request.bytes + 17, name.data(), name.size());
    request.SetU32(48, 1024 * 1024);
    request.bytes[128] = uint8_t(name.size());
    std::memcpy(request.bytes + 129, name.data(), name.size());
    const tReplyData* reply = conn.Ask(21, request.bytes);
    EXPECT_NE(reply, nullptr) << Log();
    return reply != nullptr ? *reply : tReplyData{};
  };
  std::string bytes(1024 * 1024, '\0');
  uint32_t state = 99;
  for (char& byte : bytes) byte = char((state = state * 1103515245u + 12345u) >> 16);
  // Sends the data fork's bytes from..to as inserts (the last one marked when it ends the file),
  // then a request whose answer says they were all taken.
  auto send = [&](InfoConn& conn, int16_t file, int16_t container, size_t from, size_t to) {
    for (size_t at = from; at < to; at += 1024) {
      tReqData insert = {};
      insert.SetS16(0, file);
      insert.SetS16(2, 12);
      const bool last = at + 1024 >= bytes.size();
      insert.SetU16(6, uint16_t(1024 | (last ? 0x8000 : 0)));
      std::memcpy(insert.bytes + 8, bytes.data() + at, 1024);
      ASSERT_EQ(0, conn.SendQVP(10, insert.bytes));
      (void)conn.ConnIdle(3);
    }
    tReqData probe = {};
    probe.SetS16(0, container);
    probe.SetS16(2, 17);
    probe.SetS16(4, -1);
    conn.replies.clear();
    ASSERT_EQ(0, conn.SendQVP(9, probe.bytes));
    CQVConnObject* driven = &conn;
    ASSERT_TRUE(runfixture::RunUntil(driven, [&] {
      for (const auto& [code, reply] : conn.replies)
        if (code == 9) return true;
      return false;
    })) << Log();
    for (const auto& [code, reply] : conn.replies)
      EXPECT_FALSE(code == 10 && reply.S16(0) != 0) << "insert refused: " << reply.S16(0);
  };
  std::string rezBytes(8192, '\0');
  for (char& byte : rezBytes) byte = char((state = state * 1103515245u + 12345u) >> 16);
  constexpr size_t kCut = 600 * 1024;
  {
    Opened first = connect(settings_, 7500, "Parts");
    ASSERT_NE(first.container, nullptr);
    const tReplyData reply = upload(*first.conn, first.container->objID, -1, false);
    ASSERT_EQ(0, reply.S16(0)) << Log();
    send(*first.conn, reply.S16(2), first.container->objID, 0, kCut);
    first.conn->Disconnect(false);  // cut short
  }
  {
    Opened again = connect(settings_, 7500, "Parts");
    ASSERT_NE(again.container, nullptr);
    int16_t item = -1;
    for (const auto& [index, name] : again.container->names)
      if (name == "big.bin") item = index;
    ASSERT_GE(item, 0);
    const tReplyData reply = upload(*again.conn, again.container->objID, item, true);
    ASSERT_EQ(0, reply.S16(0)) << Log();
    EXPECT_EQ(12, reply.S16(4)) << "the data fork";
    EXPECT_EQ(int32_t(kCut), reply.S32(6)) << "its length so far";
    send(*again.conn, reply.S16(2), again.container->objID, kCut, bytes.size());
    // A resource fork of 8 KB.
    for (size_t at = 0; at < rezBytes.size(); at += 1024) {
      tReqData rez = {};
      rez.SetS16(0, reply.S16(2));
      rez.SetS16(2, 13);
      rez.SetU16(6, uint16_t(1024 | (at + 1024 == rezBytes.size() ? 0x8000 : 0)));
      std::memcpy(rez.bytes + 8, rezBytes.data() + at, 1024);
      ASSERT_EQ(0, again.conn->SendQVP(10, rez.bytes));
      (void)again.conn->ConnIdle(3);
    }
    again.conn->Disconnect(false);
  }
  const std::string original = office_.File("big.bin");
  std::ofstream(original, std::ios::binary) << bytes;
  const std::string copy = office_.File("big-copy.bin");
  std::map<int, std::string> parts = List("Parts");
  const int item = IndexOf(parts, "big.bin");
  ASSERT_GE(item, 0);
  Run("download Parts:" + std::to_string(item) + " " + copy);
  EXPECT_EQ(0, std::system(("cmp -s " + original + " " + copy).c_str())) << "the bytes differ";
  // Resumed at fork 13, offset 4096: the resource fork (which a download sends first) from its
  // byte 4096, then the whole data fork.
  const std::string rezFile = office_.File("rez.bin"), rezCopy = office_.File("rez-copy.bin");
  std::ofstream(rezFile, std::ios::binary) << rezBytes;
  const ClientRun resumed = Run("download Parts:" + std::to_string(item) + " " + rezCopy +
                                " --resume 13:4096");
  EXPECT_NE(std::string::npos, resumed.output.find("1048576 byte(s) of the data fork, 4096 of "
                                                   "the resource fork"))
      << resumed.output;
  EXPECT_EQ(0, std::system(("cmp -s -i 4096:0 " + rezFile + " " + rezCopy).c_str()))
      << "the resumed download does not start at the resource fork's byte 4096";

  // Build 1650: the restart flag is ignored, a new file begins at 0 in the container (a restart
  // of no item would be refused).
  {
    Opened old = connect(demo, 1650, "MailBox");
    ASSERT_NE(old.container, nullptr);
    const tReplyData reply = upload(*old.conn, old.container->objID, -1, true);
    EXPECT_EQ(0, reply.S16(0)) << Log();
    EXPECT_EQ(0, reply.S16(4));
    EXPECT_EQ(0, reply.S32(6));
    old.conn->Disconnect(false);
  }
}

namespace {

// Every listing entry of one open container in the order it came (entry indexes), and the ends
// of its listings.
struct Tally {
  int16_t result = -1;
  int16_t objID = -1;
  std::vector<int16_t> entries;
  int ends = 0;
};

class TallyProbe : public CQVServObject {
 public:
  TallyProbe(CQVConnObject* conn, std::shared_ptr<Tally> tally) : CQVServObject(conn),
                                                                  tally_(tally) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    if (code == 7) tally_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
    if (code == 7) tally_->objID = ObjID();
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    const int16_t type = record.S16(2);
    if (type == 1 || type == 44) tally_->entries.push_back(record.S16(4));
    if (type == 24) ++tally_->ends;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Tally> tally_;
};

}  // namespace

// A message moved into the mailbox this session has open (named as the open object) comes back
// as the mailbox's new listing entry once: when the client later brings the mailbox to the front
// (request 18) and the mailbox has gained another item since (moved in through its desktop item,
// which the open listing is not told of), only that item is listed, not the first one again.
TEST_F(ChangesRun, AMovedItemIsListedOnceInItsOpenDestination) {
  ASSERT_GE(CreatedIndex(Run("create folder / Reports").output), 0);
  for (const char* subject : {"First", "Second"}) {
    const int message = CreatedIndex(Run("create message MailBox").output);
    ASSERT_GE(message, 0);
    Run("set MailBox:" + std::to_string(message) + " subject " + subject);
    Run("move MailBox:" + std::to_string(message) + " Reports");
  }
  InfoConn conn;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&conn, settings_, port_)) << Log();
  CQVConnObject* driven = &conn;
  auto desktop = std::make_shared<Seen>();
  auto* desktopProbe = new Probe(&conn, desktop);
  ASSERT_EQ(0, desktopProbe->SendObjOpen(0, -1, 0));
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return desktop->eof || desktop->result > 0; }));
  int16_t reportsIndex = -1, mailboxIndex = -1;
  for (const auto& [index, name] : desktop->names) {
    if (name == "Reports") reportsIndex = index;
    if (name == "MailBox") mailboxIndex = index;
  }
  ASSERT_GE(reportsIndex, 0);
  ASSERT_GE(mailboxIndex, 0);
  auto reports = std::make_shared<Seen>();
  auto* reportsProbe = new Probe(&conn, reports);
  ASSERT_EQ(0, reportsProbe->SendObjOpen(desktop->objID, reportsIndex, 0));
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return reports->eof || reports->result > 0; }));
  // The two messages, in the order they were moved in.
  ASSERT_EQ(2u, reports->names.size()) << Run("list Reports").output;
  const int16_t first = reports->names.begin()->first, second = reports->names.rbegin()->first;
  auto mailbox = std::make_shared<Tally>();
  auto* mailboxProbe = new TallyProbe(&conn, mailbox);
  ASSERT_EQ(0, mailboxProbe->SendObjOpen(desktop->objID, mailboxIndex, 0));
  ASSERT_TRUE(
      runfixture::RunUntil(driven, [&] { return mailbox->ends > 0 || mailbox->result > 0; }));
  ASSERT_EQ(0, mailbox->result);
  const size_t listed = mailbox->entries.size();
  const auto move = [&](int16_t index, int16_t destination, int16_t destinationIndex) {
    tReqData request = {};
    request.SetS16(0, reports->objID);
    request.SetS16(2, index);
    request.SetS16(4, destination);
    request.SetS16(6, destinationIndex);
    request.SetS16(8, 1);
    const tReplyData* reply = conn.Ask(15, request.bytes);
    EXPECT_NE(reply, nullptr) << Log();
    return reply != nullptr ? reply->S16(0) : int16_t(-1);
  };
  // Into the open mailbox (destination index -1): answered, then listed after the others.
  ASSERT_EQ(0, move(first, mailbox->objID, -1)) << Log();
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return mailbox->entries.size() > listed; }))
      << Log();
  const int16_t moved = mailbox->entries.back();
  EXPECT_EQ(listed + 1, mailbox->entries.size());
  // The second through the desktop's mailbox item (opened for the move and closed again).
  ASSERT_EQ(0, move(second, desktop->objID, mailboxIndex)) << Log();
  // To the front: the listing goes on from what the client has, to its end.
  const size_t before = mailbox->entries.size();
  const int ends = mailbox->ends;
  tReqData front = {};
  front.SetS16(0, mailbox->objID);
  ASSERT_EQ(0, conn.SendQVP(18, front.bytes));
  ASSERT_TRUE(runfixture::RunUntil(driven, [&] { return mailbox->ends > ends; }))
      << "the mailbox's new item was not listed" << Log();
  const std::vector<int16_t> after(mailbox->entries.begin() + ptrdiff_t(before),
                                   mailbox->entries.end());
  EXPECT_EQ(std::vector<int16_t>{int16_t(moved + 1)}, after)
      << "the first moved item was listed again";
  conn.Disconnect(false);
}
