// Creating, inserting and closing over loopback TCP: the real program on a demo post office whose
// demo user's desktop holds, besides the mailbox, a conference "Team"; a second user, an
// administrator, reaches that desktop as an administrator does. The client library is the
// client. An object opened and closed over and over never fills the server's open-object
// table; an item one session creates in the conference reaches the other session that has the
// conference open; the create and insert requests that cannot be served answer their codes; the
// administrator adds, opens and deletes a user through the user-information form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "base/time/zqtime.h"
#include "postoffice/server/sysprofile.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "tests/client/conn/runfixture.h"
#include "tests/store/formrecs.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

constexpr char kAdmin[] = "boss";
constexpr char kAdminPassword[] = "boss-pass";

// Runs in the making of the post office: the conference "Team" on the demo user's desktop, and
// the second user named the administrator in the system profile the making writes afterwards.
int32_t AddTeam(tOCB* desktop, int16_t volume) {
  SysProfile.adminName[0] = uint8_t(std::strlen(kAdmin));
  std::memcpy(SysProfile.adminName + 1, kAdmin, SysProfile.adminName[0]);
  return runfixture::MakeConference(desktop, volume, "Team");
}

struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  int16_t firstID = -1;  // reply 62: the id of the object open already
  std::map<int16_t, std::string> names;  // listing entry index -> name
  bool eof = false;
};

using runfixture::FormName;

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    if (code == 62) seen_->firstID = reply->S16(4);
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
      seen_->names[record.S16(4)] = FormName(record.bytes + 10, record.U16(8) & 0x7FFF);
    }
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// A request whose reply is kept: the code and the record.
class Asker : public CQVSendReply {
 public:
  explicit Asker(CQVConnObject* conn) : CQVSendReply(conn) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    code_ = code;
    reply_ = *reply;
  }
  void RequestFail(int16_t code, tReplyData* reply) override { HandleReply(code, reply); }
  int16_t code_ = 0;
  tReplyData reply_{};
};

class Conn : public runfixture::TrustingConn {
 public:
  void HandleObjCloseReply(int16_t objID, int16_t result) override {
    ++closes;
    lastClosed = objID;
    lastCloseResult = result;
  }
  // Reply 46, which the library queues for no request: kept here.
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    if (code != 46) return CQVConnObject::HandleReply(code, reply);
    sysProfResult = reply->S16(0);
    return 0;
  }
  int closes = 0;
  int16_t lastClosed = 0;
  int16_t lastCloseResult = -1;
  int16_t sysProfResult = -1;
};

class ObjCreateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    office_.secondUser = kAdmin;
    office_.secondPassword = kAdminPassword;
    SetDemoDesktopStep(AddTeam);
    const int32_t made = office_.Make();
    SetDemoDesktopStep(nullptr);
    ASSERT_EQ(made, 0);
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    server_ = std::make_unique<Server>(office_.home);
    ASSERT_TRUE(server_->WaitFor("started.")) << Log();
  }
  void TearDown() override {
    server_.reset();
    porttest::Lines quiet;
  }

  std::string Log() {
    server_->Pump(300);
    const std::string& text = server_->text();
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }

  bool Connect(Conn* conn, const std::string& user, const std::string& password) {
    const std::string settings = office_.File(user + ".qvs");
    std::ofstream(settings) << "CONNVIA tcp\nUSERID " << user << "\nPASSWORD " << password << "\n";
    if (chmod(settings.c_str(), 0600) != 0) return false;
    return runfixture::ConnectAndLogIn(conn, settings, port_);
  }

  // Drives the connections until the condition holds; false after 60 seconds (a hang).
  template <typename Condition>
  bool RunUntil(std::vector<Conn*> conns, Condition done) {
    return runfixture::RunUntil(conns, done);
  }

  // Opens item index of the open container (request 7) or, with a user name, that user's
  // desktop (request 61), and waits for its end mark or its failure.
  std::shared_ptr<Seen> Open(Conn* conn, int16_t container, int16_t index, Probe** made = nullptr,
                             const char* user = nullptr) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(conn, seen);
    if (user == nullptr) {
      EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
    } else {
      tReqData request = {};
      request.bytes[4] = uint8_t(std::strlen(user));
      std::memcpy(request.bytes + 5, user, std::strlen(user));
      EXPECT_EQ(0, probe->SendRequest(61, request, 7, 62));
    }
    EXPECT_TRUE(RunUntil({conn}, [&] {
      return seen->replyCode != 0 && (seen->eof || seen->result != 0 || seen->replyCode == 62);
    })) << "open " << container << "[" << index << "]" << Log();
    if (made != nullptr) *made = probe;
    return seen;
  }

  // Sends the request and waits for its reply: its code and record.
  struct Answer {
    int16_t code_ = 0;
    tReplyData reply_{};
  };
  std::unique_ptr<Answer> Ask(Conn* conn, int16_t code, const tReqData& request) {
    auto* asker = new Asker(conn);
    asker->AddRef();  // held here until the answer is copied
    EXPECT_EQ(0, asker->SendRequest(code, request));
    EXPECT_TRUE(RunUntil({conn}, [&] { return asker->code_ != 0; })) << "request " << code << Log();
    auto answer = std::make_unique<Answer>();
    answer->code_ = asker->code_;
    answer->reply_ = asker->reply_;
    asker->ReleaseRef();
    return answer;
  }

  // The index of the named entry of a listing, or -1.
  static int16_t Entry(const Seen& seen, const std::string& name) {
    for (const auto& [index, entry] : seen.names)
      if (entry == name) return index;
    return -1;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

// Closes the object through the client library (request 12) and lets the probe go.
void Close(Probe* probe) {
  probe->ForgetMe();
  if (probe->RefCount() == 1) probe->ReleaseRef();
}

tReqData CreateRecord(uint8_t type, const char* name, int16_t reference, int16_t container) {
  tReqData request = {};
  request.bytes[0] = type;
  request.bytes[2] = uint8_t(std::strlen(name));
  std::memcpy(request.bytes + 3, name, std::strlen(name));
  request.SetS16(26, reference);
  request.SetS16(46, container);
  return request;
}

// The same conference opened and closed a thousand times in one session: every close answers
// with the object's id, a second open of the open conference answers 62 with the first open's
// id, and the open-object table never fills (it holds far fewer than a thousand objects).
TEST_F(ObjCreateRun, OpenAndCloseAThousandTimesInOneSession) {
  Conn conn;
  ASSERT_TRUE(Connect(&conn, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  auto desktop = Open(&conn, 0, -1);
  ASSERT_EQ(0, desktop->result);
  const int16_t team = Entry(*desktop, "Team");
  ASSERT_GE(team, 0);
  int16_t lastID = -1;
  for (int round = 0; round < 1000; ++round) {
    Probe* probe = nullptr;
    auto opened = Open(&conn, desktop->objID, team, &probe);
    ASSERT_EQ(7, opened->replyCode) << "round " << round << Log();
    ASSERT_EQ(0, opened->result) << "round " << round << Log();
    ASSERT_NE(lastID, opened->objID);
    lastID = opened->objID;
    if (round % 100 == 0) {
      Probe* again = nullptr;
      auto second = Open(&conn, desktop->objID, team, &again);
      EXPECT_EQ(62, second->replyCode) << "round " << round;
      EXPECT_EQ(opened->objID, second->firstID);
      again->ForgetMe();
      if (again->RefCount() == 1) again->ReleaseRef();
    }
    const int before = conn.closes;
    Close(probe);
    ASSERT_TRUE(RunUntil({&conn}, [&] { return conn.closes != before; })) << Log();
    ASSERT_EQ(0, conn.lastCloseResult) << "round " << round;
    ASSERT_EQ(opened->objID, conn.lastClosed);
  }
  conn.Disconnect(false);
}

// An item one session creates in a conference that another user's session has open reaches that
// session unasked (task message 6) as the new item's listing entry; the creating session gets
// reply 13 with the conference's id, its reference and the new index, then the entry. The
// administrator creates in the demo user's conference, which the demo user has open.
TEST_F(ObjCreateRun, ANewItemInASharedConferenceReachesTheOtherSession) {
  Conn demo, boss;
  ASSERT_TRUE(Connect(&demo, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  ASSERT_TRUE(Connect(&boss, kAdmin, kAdminPassword)) << Log();
  auto desktop = Open(&demo, 0, -1);
  ASSERT_EQ(0, desktop->result) << Log();
  auto demoTeam = Open(&demo, desktop->objID, Entry(*desktop, "Team"));
  ASSERT_EQ(0, demoTeam->result) << Log();
  const size_t before = demoTeam->names.size();
  // The administrator reaches the demo user's desktop and opens the conference in it.
  auto bossDesktop = Open(&boss, 0, -1, nullptr, kDemoUserDefault);
  ASSERT_EQ(0, bossDesktop->result) << Log();
  const int16_t team = Entry(*bossDesktop, "Team");
  ASSERT_GE(team, 0);
  auto bossTeam = Open(&boss, bossDesktop->objID, team);
  ASSERT_EQ(0, bossTeam->result) << Log();

  auto created = Ask(&boss, 13, CreateRecord(kObjText, "Agenda", 4321, bossTeam->objID));
  ASSERT_EQ(13, created->code_);
  ASSERT_EQ(0, created->reply_.S16(0)) << Log();
  EXPECT_EQ(bossTeam->objID, created->reply_.S16(2));
  EXPECT_EQ(4321, created->reply_.S16(4));
  const int16_t index = created->reply_.S16(6);
  EXPECT_GE(index, 0);
  ASSERT_TRUE(RunUntil({&boss}, [&] { return bossTeam->names.count(index) != 0; })) << Log();
  EXPECT_EQ("Agenda", bossTeam->names[index]);
  // The other session: the entry arrives unasked.
  ASSERT_TRUE(RunUntil({&demo, &boss}, [&] { return demoTeam->names.count(index) != 0; }))
      << Log();
  EXPECT_EQ("Agenda", demoTeam->names[index]);
  EXPECT_EQ(before + 1, demoTeam->names.size());
  demo.Disconnect(false);
  boss.Disconnect(false);
}

// The files of the post office below the home folder, by path.
std::set<std::string> StoredFiles(const std::string& home) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    if (entry.is_regular_file()) files.insert(entry.path().string());
  return files;
}

// New objects are stored under the name of their creation's date-time (seconds since 1904 in
// hexadecimal), a dot, their type's letter and two hexadecimal digits: a text "T", a message
// "M". Nothing new is named as the store names objects without the server.
TEST_F(ObjCreateRun, NewObjectsAreStoredUnderTheirDateTimeNames) {
  Conn conn;
  ASSERT_TRUE(Connect(&conn, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  auto desktop = Open(&conn, 0, -1);
  auto team = Open(&conn, desktop->objID, Entry(*desktop, "Team"));
  ASSERT_EQ(0, team->result);
  const std::set<std::string> before = StoredFiles(office_.home);
  uint32_t start = 0, end = 0;
  ZQGetDateTime(&start);
  for (const uint8_t type : {uint8_t(kObjText), uint8_t(kObjMessage)}) {
    auto created = Ask(&conn, 13, CreateRecord(type, "Named", 7, team->objID));
    ASSERT_EQ(13, created->code_);
    ASSERT_EQ(0, created->reply_.S16(0)) << int(type) << Log();
  }
  ZQGetDateTime(&end);
  std::map<char, int> named;
  const std::regex dated("([0-9A-F]+)\\.([A-Z])([0-9A-F]{2})");
  const std::regex placeholder("[MF][0-9A-F]{8}");
  for (const std::string& path : StoredFiles(office_.home)) {
    if (before.count(path) != 0) continue;
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_FALSE(std::regex_match(name, placeholder)) << path;
    std::smatch parts;
    if (!std::regex_match(name, parts, dated)) continue;
    const uint32_t when = uint32_t(std::stoul(parts[1].str(), nullptr, 16));
    EXPECT_GE(when, start - 1) << path;
    EXPECT_LE(when, end + 1) << path;
    ++named[parts[2].str()[0]];
  }
  EXPECT_EQ(1, named['T']) << "one text named by its date-time";
  EXPECT_EQ(1, named['M']) << "one message named by its date-time";
  conn.Disconnect(false);
}

// The special objects of request 7 open by their ids: the current conference's information
// (4), a private chat (7) only with the private-chat privilege, which the demo user lacks (1030;
// the chat tests give it), and the system information (8) for the administrator only (1029 for
// another user).
TEST_F(ObjCreateRun, SpecialObjectsOpenByTheirIds) {
  Conn demo, boss;
  ASSERT_TRUE(Connect(&demo, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  auto desktop = Open(&demo, 0, -1);
  ASSERT_EQ(0, desktop->result);
  auto team = Open(&demo, desktop->objID, Entry(*desktop, "Team"));
  ASSERT_EQ(0, team->result) << Log();
  struct Case {
    const char* what;
    Conn* conn;
    int16_t id;
    int16_t result;
  };
  const Case first[] = {
      {"the conference's information", &demo, 4, 0},
      {"a private chat without the privilege", &demo, 7, 1030},
      {"the system information by a user", &demo, 8, 1029},
  };
  for (const Case& c : first) {
    auto opened = Open(c.conn, c.id, 0);
    EXPECT_EQ(7, opened->replyCode) << c.what;
    EXPECT_EQ(c.result, opened->result) << c.what << Log();
  }
  demo.Disconnect(false);
  ASSERT_TRUE(Connect(&boss, kAdmin, kAdminPassword)) << Log();
  auto info = Open(&boss, 8, 0);
  EXPECT_EQ(7, info->replyCode);
  EXPECT_EQ(0, info->result) << "the system information by the administrator" << Log();
  boss.Disconnect(false);
}

// Request 63 with the scan attribute opens the item a scan of the client's open container
// finds: past the last entry nothing is found (1020, with the keywords' size limit), a thread
// scan ends with 1062, also at once when the first item belongs to no thread (its kind is 0),
// and an object the session does not have open is 1005.
TEST_F(ObjCreateRun, AnOpenByScanAnswersWhatTheScanFinds) {
  Conn conn;
  ASSERT_TRUE(Connect(&conn, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  auto desktop = Open(&conn, 0, -1);
  auto team = Open(&conn, desktop->objID, Entry(*desktop, "Team"));
  ASSERT_EQ(0, team->result);
  for (const char* name : {"One", "Two"}) {
    auto created = Ask(&conn, 13, CreateRecord(kObjText, name, 1, team->objID));
    ASSERT_EQ(0, created->reply_.S16(0)) << Log();
  }
  struct Case {
    const char* what;
    int16_t objID;
    int16_t index;
    uint16_t scan;
    int16_t result;
  } cases[] = {
      {"past the last entry", team->objID, 50, 0x08, 1020},
      {"a thread scan past the last entry", team->objID, 50, 0x28, 1062},
      {"a thread scan of items in no thread", team->objID, 0, 0x20, 1062},
      {"an object the session does not have open", 777, 0, 0x08, 1005},
  };
  for (const Case& c : cases) {
    tReqData request = {};
    request.SetS16(0, c.objID);
    request.SetS16(2, c.index);
    request.SetS16(4, 99);
    request.SetU16(6, 0x0040);
    request.SetU16(8, c.scan);
    const char keywords[] = "SZ=100";
    request.bytes[14] = uint8_t(sizeof keywords - 1);
    std::memcpy(request.bytes + 15, keywords, sizeof keywords - 1);
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(&conn, seen);
    EXPECT_EQ(0, probe->SendRequest(63, request, 7, 62));
    EXPECT_TRUE(RunUntil({&conn}, [&] {
      return seen->replyCode != 0 && (seen->eof || seen->result != 0);
    })) << c.what << Log();
    EXPECT_EQ(63, seen->replyCode) << c.what;
    EXPECT_EQ(c.result, seen->result) << c.what << Log();
    if (seen->result == 0) Close(probe);
  }
  conn.Disconnect(false);
}

// Creates and inserts that cannot be served answer their codes, and the session goes on.
TEST_F(ObjCreateRun, CreateAndInsertErrorsAnswerTheirCodes) {
  Conn conn;
  ASSERT_TRUE(Connect(&conn, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  auto desktop = Open(&conn, 0, -1);
  auto team = Open(&conn, desktop->objID, Entry(*desktop, "Team"));
  ASSERT_EQ(0, team->result);
  struct Case {
    const char* what;
    int16_t code;
    tReqData request;
    int16_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"a container that is not open", 13, CreateRecord(kObjText, "x", 1, 777), 1005});
  cases.push_back({"an object type past the known ones", 13,
                   CreateRecord(200, "x", 1, team->objID), 1014});
  {
    // A gateway form is for administrators only.
    tReqData gateway = CreateRecord(kObjFormDoc, "", 1, team->objID);
    gateway.SetU16(28, 126);
    cases.push_back({"a gateway form by a user", 13, gateway, 1029});
    // A conference of sub-type 7 needs its own privilege.
    tReqData conference = CreateRecord(kObjConf, "Club", 1, desktop->objID);
    conference.SetU16(28, 7);
    cases.push_back({"a conference without the privilege", 13, conference, 1030});
    // A chat needs the chat-creation privilege.
    cases.push_back({"a chat without the privilege", 13,
                     CreateRecord(kObjChat, "Talk", 1, desktop->objID), 1030});
  }
  for (const Case& c : cases) {
    auto asked = Ask(&conn, c.code, c.request);
    EXPECT_EQ(c.code, asked->code_) << c.what;
    EXPECT_EQ(c.expected, asked->reply_.S16(0)) << c.what << Log();
  }
  // Inserts answer (reply 10) to the object they name, as the client keeps it.
  {
    tReqData insert = {};
    insert.SetS16(0, team->objID);
    insert.SetU16(2, 4);
    ASSERT_EQ(0, conn.SendQVP(10, insert.bytes));
    team->replyCode = 0;
    ASSERT_TRUE(RunUntil({&conn}, [&] { return team->replyCode != 0; })) << Log();
    EXPECT_EQ(10, team->replyCode);
    EXPECT_EQ(1017, team->result) << "a part insert into a conference";
    // The mailbox, closed behind the client's back: an insert into it names no open object.
    auto mailbox = Open(&conn, desktop->objID, Entry(*desktop, "MailBox"));
    ASSERT_EQ(0, mailbox->result);
    tReqData close = {};
    close.SetS16(0, mailbox->objID);
    const int closes = conn.closes;
    ASSERT_EQ(0, conn.SendQVP(12, close.bytes));
    ASSERT_TRUE(RunUntil({&conn}, [&] { return conn.closes != closes; })) << Log();
    insert.SetS16(0, mailbox->objID);
    insert.SetU16(2, 1000);
    mailbox->replyCode = 0;
    ASSERT_EQ(0, conn.SendQVP(10, insert.bytes));
    ASSERT_TRUE(RunUntil({&conn}, [&] { return mailbox->replyCode != 0; })) << Log();
    EXPECT_EQ(10, mailbox->replyCode);
    EXPECT_EQ(1005, mailbox->result) << "an insert into an object that is not open";
  }
  // Still served: the conference closes.
  const int before = conn.closes;
  tReqData close = {};
  close.SetS16(0, team->objID);
  ASSERT_EQ(0, conn.SendQVP(12, close.bytes));
  ASSERT_TRUE(RunUntil({&conn}, [&] { return conn.closes != before; })) << Log();
  EXPECT_EQ(0, conn.lastCloseResult);
  EXPECT_EQ(team->objID, conn.lastClosed);
  conn.Disconnect(false);
}

// Request 46: the administrator's client gets the system profile form opened unasked (this
// client library closes such an open again, and the close is answered); another user is offered
// the home-server gateway's form, which only the post office's owner may open: reply 46 with 1030
// for a user who is not the owner.
TEST_F(ObjCreateRun, TheSystemProfileFormOpensForTheAdministratorOnly) {
  Conn user;
  ASSERT_TRUE(Connect(&user, kDemoUserDefault, kDemoPasswordDefault)) << Log();
  ASSERT_EQ(0, user.SendQVP(46, tReqData{}.bytes));
  ASSERT_TRUE(RunUntil({&user}, [&] { return user.sysProfResult != -1; })) << Log();
  EXPECT_EQ(1030, user.sysProfResult);
  user.Disconnect(false);
  Conn admin;
  ASSERT_TRUE(Connect(&admin, kAdmin, kAdminPassword)) << Log();
  const int closes = admin.closes;
  ASSERT_EQ(0, admin.SendQVP(46, tReqData{}.bytes));
  ASSERT_TRUE(RunUntil({&admin}, [&] { return admin.closes != closes; })) << Log();
  EXPECT_EQ(0, admin.lastCloseResult);
  EXPECT_GT(admin.lastClosed, 0);
  EXPECT_EQ(-1, admin.sysProfResult) << "no reply 46 besides the open";
  admin.Disconnect(false);
}

// A field edit of an open form as the client sends it (request 10): a new element 0 of the field
// with the value (its type word and bytes, big-endian as stored).
tReqData FieldInsert(int16_t objID, uint16_t field, const formrecs::Bytes& value) {
  tReqData insert = {};
  insert.SetS16(0, objID);
  insert.SetU16(2, field);
  insert.SetS16(4, 0);
  insert.SetS32(6, -1);
  insert.SetU16(10, uint16_t(value.size()));
  std::memcpy(insert.bytes + 12, value.data(), value.size());
  return insert;
}

// A request 64 or 65 naming a user by name.
tReqData UserRecordRequest(const char* name, int16_t reference) {
  tReqData request = {};
  request.SetU16(0, kObjUser);
  request.SetS16(6, reference);
  request.bytes[12] = uint8_t(std::strlen(name));
  std::memcpy(request.bytes + 13, name, std::strlen(name));
  return request;
}

// The administrator creates a user object (request 13): the new-user form opens under the
// request's reference; the fields the client inserts and the close make the user, who then logs
// in with the password and the login right set there; request 64 opens that user's form, request 65 deletes him, and
// he can no longer log in. A user who is no administrator is refused each of these.
TEST_F(ObjCreateRun, AnAdministratorAddsAndDeletesAUserThroughTheUserForm) {
  Conn admin;
  ASSERT_TRUE(Connect(&admin, kAdmin, kAdminPassword)) << Log();
  auto seen = std::make_shared<Seen>();
  auto* form = new Probe(&admin, seen);
  ASSERT_EQ(0, form->SendRequest(13, CreateRecord(kObjUser, "", 31, 0), 7));
  ASSERT_TRUE(RunUntil({&admin}, [&] {
    return seen->replyCode != 0 && (seen->eof || seen->result != 0);
  })) << Log();
  ASSERT_EQ(7, seen->replyCode);
  ASSERT_EQ(0, seen->result) << Log();
  const int16_t formID = form->ObjID();
  ASSERT_GT(formID, 0);
  using formrecs::Str;
  const std::pair<uint16_t, formrecs::Bytes> fields[] = {
      {1201, Str("newbie")}, {1204, Str("Newman")}, {1202, Str("Nina")},
      {1217, Str("newbie-pass")}, {1216, formrecs::Short(kFVCheckBox, 1)}};
  for (const auto& [field, value] : fields) {
    seen->replyCode = 0;
    ASSERT_EQ(0, admin.SendQVP(10, FieldInsert(formID, field, value).bytes));
    ASSERT_TRUE(RunUntil({&admin}, [&] { return seen->replyCode != 0; })) << Log();
    EXPECT_EQ(10, seen->replyCode);
    EXPECT_EQ(0, seen->result) << "field " << field << Log();
  }
  const int closes = admin.closes;
  tReqData close = {};
  close.SetS16(0, formID);
  ASSERT_EQ(0, admin.SendQVP(12, close.bytes));
  ASSERT_TRUE(RunUntil({&admin}, [&] { return admin.closes != closes; })) << Log();
  EXPECT_EQ(0, admin.lastCloseResult) << Log();
  Close(form);

  // The new user logs in with the password the form set.
  {
    Conn newbie;
    ASSERT_TRUE(Connect(&newbie, "newbie", "newbie-pass")) << Log();
    newbie.Disconnect(false);
  }
  // His form opens by name (request 64) and closes unchanged.
  {
    auto opened = std::make_shared<Seen>();
    auto* again = new Probe(&admin, opened);
    ASSERT_EQ(0, again->SendRequest(64, UserRecordRequest("newbie", 32), 7));
    ASSERT_TRUE(RunUntil({&admin}, [&] {
      return opened->replyCode != 0 && (opened->eof || opened->result != 0);
    })) << Log();
    EXPECT_EQ(7, opened->replyCode);
    EXPECT_EQ(0, opened->result) << Log();
    const int before = admin.closes;
    close.SetS16(0, again->ObjID());
    ASSERT_EQ(0, admin.SendQVP(12, close.bytes));
    ASSERT_TRUE(RunUntil({&admin}, [&] { return admin.closes != before; })) << Log();
    EXPECT_EQ(0, admin.lastCloseResult);
    Close(again);
  }
  // Users who are no administrators: refused.
  {
    Conn user;
    ASSERT_TRUE(Connect(&user, kDemoUserDefault, kDemoPasswordDefault)) << Log();
    auto create = Ask(&user, 13, CreateRecord(kObjUser, "", 33, 0));
    EXPECT_EQ(13, create->code_);
    EXPECT_EQ(1030, create->reply_.S16(0)) << "a user object created by a user";
    auto open = Ask(&user, 64, UserRecordRequest("newbie", 34));
    EXPECT_EQ(64, open->code_);
    EXPECT_EQ(1030, open->reply_.S16(0)) << "a user's form opened by a user";
    EXPECT_EQ(34, open->reply_.S16(6));
    auto remove = Ask(&user, 65, UserRecordRequest("newbie", 35));
    EXPECT_EQ(65, remove->code_);
    EXPECT_EQ(1029, remove->reply_.S16(0)) << "a user deleted by a user";
    EXPECT_EQ(35, remove->reply_.S16(2));
    user.Disconnect(false);
  }
  // Deleted by the administrator: he is gone, and a second delete finds nobody.
  auto removed = Ask(&admin, 65, UserRecordRequest("newbie", 36));
  EXPECT_EQ(65, removed->code_);
  EXPECT_EQ(0, removed->reply_.S16(0)) << Log();
  EXPECT_EQ(36, removed->reply_.S16(2));
  auto again = Ask(&admin, 65, UserRecordRequest("newbie", 37));
  EXPECT_EQ(1003, again->reply_.S16(0));
  admin.Disconnect(false);
  Conn gone;
  const std::string settings = office_.File("gone.qvs");
  std::ofstream(settings) << "CONNVIA tcp\nUSERID newbie\nPASSWORD newbie-pass\n";
  ASSERT_EQ(0, chmod(settings.c_str(), 0600));
  ASSERT_EQ(0, gone.UseSettingsFile(settings));
  ASSERT_EQ(0, gone.UseTCP("127.0.0.1", port_));
  gone.IQVConnObject(7500, 10000, 0x80);
  ASSERT_EQ(0, gone.Connect());
  EXPECT_NE(kConnLoggedIn, gone.RunUntilSettled(20 * 60)) << "the deleted user logged in";
}

}  // namespace
