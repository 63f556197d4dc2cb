// The end of a session over the wire, against the real program on the demo post office: the
// logout request answers with the session's length, the user's total connect time and the day's
// remaining time, the profile keeps them (read back from the "KRProf" file), the next login shows
// the previous login time and the total; nothing is served after the logout and the client's
// ordinary disconnect is no link failure. The owner of the demo post office creates in the own
// mailbox, and the session as the access lists see it: the user's disk quota refuses a create
// once the kilobytes used reach it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "tests/client/conn/runfixture.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

// The user profile's fields read back (little-endian, at their offsets in the file).
constexpr size_t kProfDiskUsed = 14;
constexpr size_t kProfLastLogin = 626;
constexpr size_t kProfTotalConnect = 630;
constexpr size_t kProfUsedToday = 634;
// The user's own privileges in the profile: the disk quota (kilobytes) of that record.
constexpr size_t kProfOwnQuota = 848 + 14;

// A connection that keeps the logout reply and the results of the opens it was answered.
class Conn : public runfixture::TrustingConn {
 public:
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    if (code == 5) {
      ++logouts;
      logoutReply = *reply;
    }
    return TrustingConn::HandleReply(code, reply);
  }
  int logouts = 0;
  tReplyData logoutReply{};
};

// What one request was answered: the reply code and record, and the listed names by index.
struct Seen {
  int16_t code = 0;
  int16_t objID = -1;
  tReplyData reply{};
  std::map<int16_t, std::string> names;
  bool eof = false;
};

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    seen_->code = code;
    seen_->reply = *reply;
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
      seen_->names[record.S16(4)] = runfixture::FormName(record.bytes + 10,
                                                         record.U16(8) & 0x7FFF);
    }
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// A request whose reply is kept.
class Asker : public CQVSendReply {
 public:
  explicit Asker(CQVConnObject* conn, std::shared_ptr<Seen> seen)
      : CQVSendReply(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    seen_->code = code;
    seen_->reply = *reply;
  }
  void RequestFail(int16_t code, tReplyData* reply) override { HandleReply(code, reply); }

 private:
  std::shared_ptr<Seen> seen_;
};

class SessionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(office_.Make(), 0);
    office_.Ini("[QVSetup]\nDEBUG=1\n");
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office_.File("client.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                             << kDemoPasswordDefault << "\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(office_.home)) {
      if (entry.path().filename() == "KRProf") profile_ = entry.path().string();
    }
    ASSERT_FALSE(profile_.empty());
  }
  void TearDown() override { porttest::Lines quiet; }

  bool LogIn(Conn* conn) {
    return runfixture::ConnectAndLogIn(conn, settings_, port_);
  }
  template <typename Condition>
  static bool Run(Conn* conn, Condition done) {
    return runfixture::RunUntil(static_cast<CQVConnObject*>(conn), done);
  }
  // A 32-bit field of the profile file as it is now.
  uint32_t ProfileU32(size_t at) const {
    std::ifstream in(profile_, std::ios::binary);
    uint8_t bytes[4] = {};
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(bytes), 4);
    return ZQGetLE32(bytes);
  }
  void SetProfileU32(size_t at, uint32_t value) const {
    std::fstream io(profile_, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t bytes[4];
    ZQPutLE32(bytes, value);
    io.seekp(std::streamoff(at));
    io.write(reinterpret_cast<const char*>(bytes), 4);
  }
  std::shared_ptr<Seen> Open(Conn* conn, int16_t container, int16_t index) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(conn, seen);
    EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
    EXPECT_TRUE(Run(conn, [&] {
      return seen->code != 0 && (seen->eof || seen->reply.S16(0) != 0);
    }));
    return seen;
  }

  // Opens the desktop and the mailbox on it: the mailbox's object id, or -1.
  int16_t OpenMailbox(Conn* conn) {
    auto desktop = Open(conn, 0, -1);
    if (desktop->reply.S16(0) != 0) return -1;
    for (const auto& [index, name] : desktop->names) {
      if (name != "MailBox") continue;
      auto mailbox = Open(conn, desktop->objID, index);
      return mailbox->reply.S16(0) == 0 ? mailbox->objID : int16_t(-1);
    }
    return -1;
  }
  // Request 13: a new item of the type and name in the open container; the answer.
  std::shared_ptr<Seen> Create(Conn* conn, uint8_t type, const char* name, int16_t container) {
    tReqData create = {};
    create.bytes[0] = type;
    create.bytes[2] = uint8_t(std::strlen(name));
    std::memcpy(create.bytes + 3, name, std::strlen(name));
    create.SetS16(26, 77);
    create.SetS16(46, container);
    auto created = std::make_shared<Seen>();
    auto* asker = new Asker(conn, created);
    EXPECT_EQ(0, asker->SendRequest(13, create));
    EXPECT_TRUE(Run(conn, [&] { return created->code != 0; }));
    return created;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_;
  std::string profile_;
};

TEST_F(SessionRun, LogoutSettlesTheConnectTimeAndTheNextLoginShowsIt) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.", 180)) << server.text();
  uint32_t firstLogin = 0;
  uint32_t firstLength = 0;
  {
    Conn conn;
    ASSERT_TRUE(LogIn(&conn)) << conn.GetLastError() << (server.Pump(500), server.text());
    const tReplyData& login = conn.GetLoginReply();
    EXPECT_EQ(0u, login.U32(6)) << "never logged in before";
    EXPECT_EQ(0u, login.U32(10));
    firstLogin = login.U32(34);
    // The session lasts a few seconds (the clock the server counts in).
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    conn.Disconnect(false);
    ASSERT_EQ(1, conn.logouts) << (server.Pump(500), server.text());
    const tReplyData& reply = conn.logoutReply;
    EXPECT_EQ(0, reply.S16(0));
    firstLength = reply.U32(2);
    EXPECT_GE(firstLength, 2u);
    EXPECT_LT(firstLength, 120u);
    EXPECT_EQ(firstLength, reply.U32(6)) << "the first session is the whole total";
    EXPECT_LE(reply.U32(10), 86400u) << "the day's remaining time";
  }
  // The profile file holds what the logout settled once its save is on the disk (it is written
  // behind the reply: the next login is served it meanwhile).
  const auto saved = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ProfileU32(kProfTotalConnect) != firstLength && std::chrono::steady_clock::now() < saved)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(firstLength, ProfileU32(kProfTotalConnect));
  EXPECT_EQ(firstLength, ProfileU32(kProfUsedToday));
  const uint32_t lastLogin = ProfileU32(kProfLastLogin);
  EXPECT_LE(lastLogin, firstLogin);
  EXPECT_GE(lastLogin + 5, firstLogin);
  {
    Conn conn;
    ASSERT_TRUE(LogIn(&conn)) << conn.GetLastError() << (server.Pump(500), server.text());
    EXPECT_EQ(lastLogin, conn.GetLoginReply().U32(6)) << "the previous login's time";
    EXPECT_EQ(firstLength, conn.GetLoginReply().U32(10)) << "the total connect time";
    conn.Disconnect(false);
    ASSERT_EQ(1, conn.logouts);
    EXPECT_EQ(firstLength + conn.logoutReply.U32(2), conn.logoutReply.U32(6));
  }
  server.Pump(500);
  // An ordinary disconnect after the logout is no failed link, and the profile's save keeps the
  // unread table.
  EXPECT_EQ(server.text().find("Comm Link has failed"), std::string::npos) << server.text();
  // The code as a number of its own: the server's port, printed at its start, may hold 1027.
  EXPECT_FALSE(std::regex_search(server.text(), std::regex("(^|[^0-9])1027([^0-9]|$)")))
      << server.text();
  EXPECT_EQ(server.text().find("Cannot save unread flag table"), std::string::npos)
      << server.text();
}

// Requests behind the logout on the same link are not served: the session is over.
TEST_F(SessionRun, NothingIsServedAfterTheLogout) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.", 180)) << server.text();
  Conn conn;
  ASSERT_TRUE(LogIn(&conn)) << conn.GetLastError() << (server.Pump(500), server.text());
  auto opened = std::make_shared<Seen>();
  tReqData logout = {};
  ASSERT_EQ(0, conn.SendQVP(5, logout.bytes));
  auto* probe = new Probe(&conn, opened);
  ASSERT_EQ(0, probe->SendObjOpen(0, -1, 0));
  EXPECT_TRUE(Run(&conn, [&] { return conn.GetLCB() == 0; }))
      << (server.Pump(500), server.text());
  EXPECT_EQ(1, conn.logouts);
  EXPECT_FALSE(opened->code == 7 && opened->reply.S16(0) == 0) << "an open after the logout";
  // The session is free again: the next login is served.
  Conn next;
  ASSERT_TRUE(LogIn(&next)) << next.GetLastError() << (server.Pump(500), server.text());
  EXPECT_EQ(0, Open(&next, 0, -1)->reply.S16(0));
  next.Disconnect(false);
}

// SIGTERM is the service stop: with two users logged in the server ends every session and
// exits at once, without waiting for them to log out.
TEST_F(SessionRun, SigtermEndsTheLoggedInSessions) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.", 180)) << server.text();
  Conn first, second;
  ASSERT_TRUE(LogIn(&first)) << first.GetLastError() << (server.Pump(500), server.text());
  ASSERT_TRUE(LogIn(&second)) << second.GetLastError() << (server.Pump(500), server.text());
  server.Signal(SIGTERM);
  EXPECT_EQ(0, server.Wait()) << server.text();
  EXPECT_NE(server.text().find("Fast Shutdown Requested"), std::string::npos) << server.text();
  EXPECT_NE(server.text().find("Server Terminated."), std::string::npos) << server.text();
}

// SIGINT is the polite shutdown: a logged-in user goes on working until he logs out, and only
// then does the server end.
TEST_F(SessionRun, PoliteShutdownWaitsForTheLoggedInUsersLogout) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.", 180)) << server.text();
  Conn conn;
  ASSERT_TRUE(LogIn(&conn)) << conn.GetLastError() << (server.Pump(500), server.text());
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitFor("Polite Shutdown Requested", 20)) << server.text();
  EXPECT_EQ(-1, server.Wait(1)) << server.text();
  EXPECT_EQ(0, Open(&conn, 0, -1)->reply.S16(0)) << "the desktop opens during the shutdown";
  conn.Disconnect(false);
  EXPECT_EQ(1, conn.logouts);
  EXPECT_EQ(0, server.Wait()) << server.text();
  EXPECT_NE(server.text().find("Server Terminated."), std::string::npos) << server.text();
}

// The owner of the single-user post office creates a folder and a message in the own mailbox.
TEST_F(SessionRun, TheOwnerCreatesInTheOwnMailbox) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.", 180)) << server.text();
  Conn conn;
  ASSERT_TRUE(LogIn(&conn)) << conn.GetLastError() << (server.Pump(500), server.text());
  const int16_t mailbox = OpenMailbox(&conn);
  ASSERT_GE(mailbox, 0);
  struct Case {
    const char* what;
    uint8_t type;
    const char* name;
  };
  for (const Case& c : {Case{"a folder", 2, "Saved"}, Case{"a message", 4, "Note"}}) {
    auto created = Create(&conn, c.type, c.name, mailbox);
    EXPECT_EQ(13, created->code) << c.what;
    EXPECT_EQ(0, created->reply.S16(0)) << c.what << (server.Pump(500), server.text());
    EXPECT_EQ(mailbox, created->reply.S16(2)) << c.what;
  }
  conn.Disconnect(false);
}

// The session's disk quota (the user's own privileges) against the kilobytes used: a message
// created in the own mailbox is refused with 1093 once they reach it, and made below it.
TEST_F(SessionRun, TheDiskQuotaAppliesToTheSession) {
  struct Case {
    uint32_t quota;
    int16_t expected;
  };
  for (const Case& c : {Case{1000, 1093}, Case{100000, 0}}) {
    SetProfileU32(kProfDiskUsed, 5000);
    SetProfileU32(kProfOwnQuota, c.quota);
    Server server(office_.home);
    ASSERT_TRUE(server.WaitFor("started.", 180)) << server.text();
    Conn conn;
    ASSERT_TRUE(LogIn(&conn)) << conn.GetLastError() << (server.Pump(500), server.text());
    const int16_t mailbox = OpenMailbox(&conn);
    ASSERT_GE(mailbox, 0);
    auto created = Create(&conn, 4, "Note", mailbox);
    EXPECT_EQ(13, created->code);
    EXPECT_EQ(c.expected, created->reply.S16(0)) << "quota " << c.quota;
    conn.Disconnect(false);
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.text();
  }
}

}  // namespace
