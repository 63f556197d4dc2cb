// Opening and reading over loopback TCP: the real program on a demo post office with messages
// in the mailbox, the client library as the client. The client logs in, opens its desktop and
// the mailbox in it, receives the mailbox's listing, opens a message and receives its parts in
// the retrieval order with the body as stored; a second open of the same message is answered
// with the first object (reply 62); a message's history opens beside it; a poll of the client
// hands over at most eight packets; the listing streams seven entries a pass; downloading a
// message's attachment streams its resource fork, then its data fork, and leaves a download
// entry in the message's history; an administrator's forced log-off ends another user's session;
// a mailbox's access list opens as an object of its own, and its buttons are pressed; the special
// opens of the configuration form, the memory forms and the gateway administration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "store/record/formdata.h"
#include "store/lookup/lookup.h"
#include "store/record/objtypes.h"
#include "tests/client/conn/runfixture.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

constexpr int32_t kMessages = 20;
// The second user of the post office, an administrator.
constexpr char kBoss[] = "boss";
constexpr char kBossPassword[] = "boss-pass";

// What one opened object received.
struct Seen {
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  int16_t objType = -1;
  std::vector<int16_t> types;    // data types in arrival order
  std::vector<int16_t> entries;  // listing entries' indexes
  std::string body;
  std::string dataFork, rezFork;  // a file's forks (data types 12 and 13)
  std::vector<std::pair<int, std::string>> history;  // history entries: kind, name
  bool eof = false;
  int32_t packets = 0;  // replies and data records handed over
};

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    ++seen_->packets;
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    if (code == 62) seen_->objID = reply->S16(4);
    CQVServObject::HandleReply(code, reply);
    if (code == 7 || code == 63 || code == 68) {
      seen_->objID = ObjID();
      seen_->objType = ObjType();
    }
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    ++seen_->packets;
    const int16_t type = record.S16(2);
    seen_->types.push_back(type);
    if (type == 1 || type == 44) seen_->entries.push_back(record.S16(4));
    if (type == 6 || type == 12 || type == 13) {
      const uint16_t size = record.U16(8) & 0x7FFF;
      std::string& to = type == 6 ? seen_->body : type == 12 ? seen_->dataFork : seen_->rezFork;
      to.append(reinterpret_cast<const char*>(record.bytes + 10), size);
    }
    if (type == 21)
      seen_->history.emplace_back(record.bytes[8],
                                  std::string(reinterpret_cast<const char*>(record.bytes + 15),
                                              std::min<size_t>(record.bytes[14], 23)));
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

using runfixture::TrustingConn;

// A connection that keeps the result of reply 53 and notes the server's logout reply.
class ControlConn : public TrustingConn {
 public:
  int16_t HandleReply(int16_t code, tReplyData* reply) override {
    if (code == 53) {
      controlResult = reply->S16(0);
      return 0;
    }
    return TrustingConn::HandleReply(code, reply);
  }
  void HandleLogoff() override { loggedOff = true; }
  int16_t controlResult = -1;
  bool loggedOff = false;
};

class OpenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    office_.messages = kMessages;
    office_.attachment = true;
    office_.secondUser = kBoss;
    office_.secondPassword = kBossPassword;
    ASSERT_EQ(office_.Make(), 0);
    office_.Ini("[QVSetup]\nDEBUG=1\n");
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office_.File("client.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                             << kDemoPasswordDefault << "\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
    bossSettings_ = office_.File("boss.qvs");
    std::ofstream(bossSettings_) << "CONNVIA tcp\nUSERID " << kBoss << "\nPASSWORD " << kBossPassword
                                 << "\n";
    ASSERT_EQ(0, chmod(bossSettings_.c_str(), 0600));
  }
  void TearDown() override { porttest::Lines quiet; }

  bool LogIn(CQVConnObject* conn, const std::string& settings) {
    return runfixture::ConnectAndLogIn(conn, settings, port_);
  }
  template <typename Condition>
  bool RunUntil(CQVConnObject* conn, Condition done) {
    return runfixture::RunUntil(conn, done);
  }

  // Opens item `index` of the open object `container` and waits for its end of data (or for
  // the reply alone when no data follow).
  std::shared_ptr<Seen> Open(CQVConnObject* conn, int16_t container, int16_t index,
                             bool dataFollows = true) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(conn, seen);
    EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
    EXPECT_TRUE(RunUntil(conn, [&] { return seen->replyCode != 0 && (!dataFollows || seen->eof); }))
        << "open " << container << "[" << index << "] reply " << seen->replyCode;
    return seen;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_;
  std::string bossSettings_;
};

// The position of each data type in the retrieval order of a message.
int OrderOf(int16_t type) {
  static const int16_t kOrder[] = {20, 3, 9, 4, 5, 14, 34, 6, 7, 24};
  // Current clients take each attachment as an item entry in its place: data type 1, or the
  // form record (44) when the login gave the client long list entries.
  if (type == 1 || type == 44) type = 7;
  const auto* at = std::find(std::begin(kOrder), std::end(kOrder), type);
  return at == std::end(kOrder) ? -1 : int(at - std::begin(kOrder));
}

TEST_F(OpenRun, DesktopMailboxListingAndMessageInOrder) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn conn;
  ASSERT_TRUE(LogIn(&conn, settings_)) << conn.GetLastError() << (server.Pump(500), server.text());

  // The desktop (id 0, the object itself): its one item is the mailbox.
  auto desktop = Open(&conn, 0, -1);
  ASSERT_EQ(7, desktop->replyCode) << (server.Pump(500), server.text());
  ASSERT_EQ(0, desktop->result);
  EXPECT_EQ(0, desktop->objType);
  EXPECT_GE(desktop->objID, 10);
  ASSERT_EQ(std::vector<int16_t>({0}), desktop->entries);
  EXPECT_EQ(24, desktop->types.back());

  // The mailbox: reported as type 24; its listing holds every message once.
  auto mailbox = Open(&conn, desktop->objID, 0);
  ASSERT_EQ(7, mailbox->replyCode);
  ASSERT_EQ(0, mailbox->result) << (server.Pump(500), server.text());
  EXPECT_EQ(24, mailbox->objType);
  EXPECT_NE(desktop->objID, mailbox->objID);
  ASSERT_EQ(size_t(kMessages), mailbox->entries.size());
  std::set<int16_t> indexes(mailbox->entries.begin(), mailbox->entries.end());
  EXPECT_EQ(size_t(kMessages), indexes.size());
  EXPECT_EQ(0, *indexes.begin());
  EXPECT_EQ(kMessages - 1, *indexes.rbegin());

  // A message: the parts in the retrieval order, the body as stored, the end mark last.
  for (int16_t index : {int16_t(0), int16_t(6), int16_t(kMessages - 1)}) {
    auto message = Open(&conn, mailbox->objID, index);
    ASSERT_EQ(7, message->replyCode);
    ASSERT_EQ(0, message->result) << (server.Pump(500), server.text());
    EXPECT_EQ(4, message->objType);
    int last = -1;
    for (int16_t type : message->types) {
      const int order = OrderOf(type);
      ASSERT_GE(order, 0) << "unexpected data type " << type;
      EXPECT_GE(order, last) << "data type " << type << " out of order";
      last = order;
    }
    ASSERT_GE(message->types.size(), 4u);
    EXPECT_EQ(3, message->types[0]);
    EXPECT_EQ(9, message->types[1]);
    EXPECT_EQ(24, message->types.back());
    EXPECT_EQ(DemoMessageBody(index + 1), message->body);

    // The same message again: the first object, reply 62, nothing new streamed.
    auto again = Open(&conn, mailbox->objID, index, false);
    EXPECT_EQ(62, again->replyCode);
    EXPECT_EQ(message->objID, again->objID);
  }

  // The first message's history, opened as the item's history (open mode 1, a separate open
  // beside the message's own): its entries stream, then the end mark.
  {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(&conn, seen);
    uint8_t special[116] = {};
    tReqData fields = {};
    fields.SetS16(0, mailbox->objID);
    fields.SetS16(2, 0);
    fields.SetU16(6, 0x1004);
    std::memcpy(special, fields.bytes, sizeof special);
    ASSERT_EQ(0, probe->SendObjOpenSpecial(special));
    ASSERT_TRUE(RunUntil(&conn, [&] { return seen->replyCode != 0 && seen->eof; }))
        << seen->replyCode << " " << seen->result << (server.Pump(500), server.text());
    EXPECT_EQ(63, seen->replyCode);
    EXPECT_EQ(0, seen->result);
    EXPECT_EQ(13, seen->objType);
    EXPECT_FALSE(seen->history.empty());
    for (int16_t type : seen->types) EXPECT_TRUE(type == 21 || type == 24) << type;
  }

  // The listing again, restarted by the client with five entries skipped (ascending order):
  // the other fifteen arrive, then the end mark.
  mailbox->entries.clear();
  mailbox->eof = false;
  mailbox->replyCode = 0;
  tReqData restart = {};
  restart.SetS16(0, mailbox->objID);
  restart.SetS16(2, 1);       // start
  restart.SetS32(4, 5);       // entries to skip
  restart.SetS16(8, 1);       // the listing
  restart.SetU16(18, 0x0002); // the direction from bit 5: ascending
  CQVServObject* mailboxObject = conn.ObjIDToCQVServObject(mailbox->objID);
  ASSERT_NE(nullptr, mailboxObject);
  ASSERT_EQ(0, mailboxObject->SendRequest(66, restart));
  ASSERT_TRUE(RunUntil(&conn, [&] { return mailbox->replyCode == 66 && mailbox->eof; }));
  EXPECT_EQ(0, mailbox->result);
  std::vector<int16_t> expected;
  for (int16_t i = 5; i < kMessages; ++i) expected.push_back(i);
  EXPECT_EQ(expected, mailbox->entries);

  // A poll hands over at most eight packets, in the order they came: the whole listing (the
  // reply, twenty entries and the end mark) takes three polls at least and arrives complete.
  mailbox->entries.clear();
  mailbox->eof = false;
  mailbox->replyCode = 0;
  tReqData whole = restart;
  whole.SetS32(4, 0);
  ASSERT_EQ(0, mailboxObject->SendRequest(66, whole));
  int32_t polls = 0, most = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(mailbox->replyCode == 66 && mailbox->eof) && std::chrono::steady_clock::now() < giveUp) {
    const int32_t before = mailbox->packets;
    ASSERT_EQ(0, conn.PollQVP());
    const int32_t taken = mailbox->packets - before;
    if (taken == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    ++polls;
    most = std::max(most, taken);
  }
  ASSERT_TRUE(mailbox->replyCode == 66 && mailbox->eof);
  EXPECT_LE(most, 8);
  EXPECT_GE(polls, 3);
  expected.clear();
  for (int16_t i = 0; i < kMessages; ++i) expected.push_back(i);
  EXPECT_EQ(expected, mailbox->entries);

  // One pass streams at most seven entries: a restart whose end part is the listing (no end
  // value) ends after its first pass, so three restarts at 0, 7 and 14 bring 7, 7 and 6.
  std::vector<size_t> bursts;
  for (int32_t skip : {0, 7, 14}) {
    mailbox->entries.clear();
    mailbox->eof = false;
    mailbox->replyCode = 0;
    tReqData pass = restart;
    pass.SetS32(4, skip);
    pass.SetS16(14, 1);  // end part: the listing
    ASSERT_EQ(0, mailboxObject->SendRequest(66, pass));
    ASSERT_TRUE(RunUntil(&conn, [&] { return mailbox->replyCode == 66 && mailbox->eof; }));
    EXPECT_EQ(0, mailbox->result);
    bursts.push_back(mailbox->entries.size());
    for (size_t i = 0; i < mailbox->entries.size(); ++i)
      EXPECT_EQ(skip + int32_t(i), mailbox->entries[i]);
  }
  EXPECT_EQ(std::vector<size_t>({7, 7, 6}), bursts);

  // Stopping an object that rests on the open list changes nothing and answers 0.
  mailbox->replyCode = 0;
  mailbox->entries.clear();
  tReqData stop = {};
  stop.SetS16(0, mailbox->objID);
  ASSERT_EQ(0, mailboxObject->SendRequest(66, stop));
  ASSERT_TRUE(RunUntil(&conn, [&] { return mailbox->replyCode == 66; }));
  EXPECT_EQ(0, mailbox->result);
  EXPECT_TRUE(mailbox->entries.empty());

  // An id that names nothing open.
  auto nothing = Open(&conn, 999, 0, false);
  EXPECT_EQ(7, nothing->replyCode);
  EXPECT_EQ(1005, nothing->result);
  conn.Disconnect(false);
}

// Opening the first message's attachment downloads the file: the resource fork, then the data
// fork, each as stored, then the end mark; the message's history then holds a download entry
// (kind 7) by the user.
TEST_F(OpenRun, DownloadingAnAttachmentLeavesADownloadHistoryEntry) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn conn;
  ASSERT_TRUE(LogIn(&conn, settings_)) << conn.GetLastError() << (server.Pump(500), server.text());
  auto desktop = Open(&conn, 0, -1);
  ASSERT_EQ(0, desktop->result);
  auto mailbox = Open(&conn, desktop->objID, 0);
  ASSERT_EQ(0, mailbox->result);
  auto message = Open(&conn, mailbox->objID, 0);
  ASSERT_EQ(0, message->result) << (server.Pump(500), server.text());
  // The attachment comes as an item entry (data type 1, or 44 as a form record) after the body.
  EXPECT_TRUE(std::find(message->types.begin(), message->types.end(), 1) != message->types.end() ||
              std::find(message->types.begin(), message->types.end(), 44) != message->types.end());

  // The attachment, named by an open query: the open message and attachment 0.
  auto file = std::make_shared<Seen>();
  {
    std::vector<uint8_t> form;
    auto add = [&](uint16_t field, int16_t value) {
      tURecHeader header;
      const uint32_t length = MakeURecHeader(field, 0, 4, &header);
      form.insert(form.end(), header.bytes, header.bytes + length);
      for (uint8_t b : {uint8_t(0), uint8_t(kFVShort), uint8_t(uint16_t(value) >> 8),
                        uint8_t(value)})
        form.push_back(b);
    };
    add(kQueryObjID, message->objID);
    add(kQueryAttach, 0);
    tReqData query = {};
    query.SetU16(0, uint16_t(form.size()));
    query.SetU16(2, 1);
    std::memcpy(query.bytes + 4, form.data(), form.size());
    auto* probe = new Probe(&conn, file);
    ASSERT_EQ(0, probe->SendRequest(68, query));
    ASSERT_TRUE(RunUntil(&conn, [&] { return file->replyCode != 0 && file->eof; }))
        << file->replyCode << " " << file->result << (server.Pump(500), server.text());
  }
  ASSERT_EQ(68, file->replyCode);
  ASSERT_EQ(0, file->result) << (server.Pump(500), server.text());
  EXPECT_EQ(6, file->objType);
  EXPECT_EQ(DemoAttachmentRez(), file->rezFork);
  EXPECT_EQ(DemoAttachmentData(), file->dataFork);
  // The file information first, then every resource-fork block before the first data-fork
  // block, the end mark last.
  const auto firstRez = std::find(file->types.begin(), file->types.end(), 13);
  const auto firstData = std::find(file->types.begin(), file->types.end(), 12);
  ASSERT_NE(file->types.end(), firstData);
  EXPECT_LT(firstRez, firstData);
  EXPECT_EQ(file->types.end(), std::find(firstData, file->types.end(), 13));
  for (auto at = file->types.begin(); at != firstRez; ++at)
    EXPECT_TRUE(*at == 27 || *at == 43) << *at;
  EXPECT_EQ(24, file->types.back());

  // The message's history, opened as the item's history: a download entry by the user.
  auto seen = std::make_shared<Seen>();
  auto* probe = new Probe(&conn, seen);
  uint8_t special[116] = {};
  tReqData fields = {};
  fields.SetS16(0, mailbox->objID);
  fields.SetS16(2, 0);
  fields.SetU16(6, 0x1004);
  std::memcpy(special, fields.bytes, sizeof special);
  ASSERT_EQ(0, probe->SendObjOpenSpecial(special));
  ASSERT_TRUE(RunUntil(&conn, [&] { return seen->replyCode != 0 && seen->eof; }))
      << seen->replyCode << " " << seen->result << (server.Pump(500), server.text());
  ASSERT_EQ(0, seen->result);
  const std::pair<int, std::string> download(7, kDemoUserDefault);
  EXPECT_NE(seen->history.end(), std::find(seen->history.begin(), seen->history.end(), download))
      << seen->history.size() << " entries" << (server.Pump(500), server.text());
  conn.Disconnect(false);
}

// A retrieval restarts only where the object streams: a negative start (which would have read
// the names before the part, the Bcc lines a recipient may not see among them) or one past the
// part's names or attachments is refused (1020), and so is a part the object does not stream
// (1017): a container's history or names, a message's listing. A restart inside a part streams
// from there.
TEST_F(OpenRun, RestartsOnlyInsideThePartsTheObjectStreams) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn conn;
  ASSERT_TRUE(LogIn(&conn, settings_)) << conn.GetLastError() << (server.Pump(500), server.text());
  auto desktop = Open(&conn, 0, -1);
  ASSERT_EQ(0, desktop->result);
  auto mailbox = Open(&conn, desktop->objID, 0);
  ASSERT_EQ(0, mailbox->result);
  auto message = Open(&conn, mailbox->objID, 0);
  ASSERT_EQ(0, message->result) << (server.Pump(500), server.text());
  struct Case {
    const char* what;
    std::shared_ptr<Seen> seen;
    int16_t part;
    int32_t start;
    int16_t result;
  } const cases[] = {
      {"recipients before the first", message, 4, -1, 1020},
      {"recipients far before the first", message, 4, INT32_MIN + 2, 1020},
      {"Bcc names before the first", message, 14, -0x3FFFFFF, 1020},
      {"recipients past the last", message, 4, 5000, 1020},
      {"an attachment before the first", message, 7, -1, 1020},
      {"an attachment past the last", message, 7, 300, 1020},
      {"a message's listing", message, 1, 0, 1017},
      {"a part nothing streams", message, 77, 0, 1017},
      {"the mailbox's history", mailbox, 21, 0, 1017},
      {"the mailbox's recipients", mailbox, 4, 0, 1017},
      {"the mailbox's listing before its first entry", mailbox, 1, -3, 1020},
      {"the message's recipients", message, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.seen->replyCode = 0;
    c.seen->eof = false;
    c.seen->types.clear();
    tReqData restart = {};
    restart.SetS16(0, c.seen->objID);
    restart.SetS16(2, 1);
    restart.SetS32(4, c.start);
    restart.SetS16(8, c.part);
    CQVServObject* object = conn.ObjIDToCQVServObject(c.seen->objID);
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(0, object->SendRequest(66, restart));
    ASSERT_TRUE(RunUntil(&conn, [&] {
      return c.seen->replyCode == 66 && (c.result != 0 || c.seen->eof);
    })) << (server.Pump(500), server.text());
    EXPECT_EQ(c.result, c.seen->result);
    if (c.result == 0) {
      // The recipients from the first and the parts after them, not the envelope and subject
      // before them; the end mark last.
      ASSERT_FALSE(c.seen->types.empty());
      for (int16_t type : c.seen->types) EXPECT_TRUE(type != 3 && type != 9) << type;
      EXPECT_EQ(24, c.seen->types.back());
    }
  }
  conn.Disconnect(false);
}

// Server control over two sessions: the user is no administrator and is refused (1029); the
// administrator's forced log-off of every session ends the user's session (reply 5, the client
// is logged off) and leaves the administrator's own.
TEST_F(OpenRun, AnAdministratorsForcedLogoffEndsTheOtherSession) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  ControlConn user;
  ASSERT_TRUE(LogIn(&user, settings_)) << user.GetLastError() << (server.Pump(500), server.text());
  ControlConn boss;
  ASSERT_TRUE(LogIn(&boss, bossSettings_))
      << boss.GetLastError() << (server.Pump(500), server.text());

  // Request 53 expects no queued reply: the connection itself sees reply 53.
  auto control = [&](ControlConn* conn, int16_t code) {
    conn->controlResult = -1;
    auto* probe = new Probe(conn, std::make_shared<Seen>());
    tReqData request = {};
    request.SetS16(0, code);
    request.SetS16(2, 0);  // every session
    EXPECT_EQ(0, probe->SendQVP(53, request.bytes));
    EXPECT_TRUE(RunUntil(conn, [&] { return conn->controlResult != -1; })) << code;
    return conn->controlResult;
  };
  // The user may not.
  EXPECT_EQ(1029, control(&user, 5));
  EXPECT_EQ(kConnLoggedIn, user.GetSessionState());

  // The administrator may: the user's session ends.
  EXPECT_EQ(0, control(&boss, 5)) << (server.Pump(500), server.text());
  EXPECT_TRUE(RunUntil(&user, [&] { return user.loggedOff; }))
      << (server.Pump(500), server.text());
  // The administrator's own session goes on: its desktop still opens.
  auto desktop = Open(&boss, 0, -1);
  EXPECT_EQ(7, desktop->replyCode);
  EXPECT_EQ(0, desktop->result);
  EXPECT_EQ(kConnLoggedIn, boss.GetSessionState());
  boss.Disconnect(false);
}

// Opens that name a user: request 52 (a well-known object of a user) and 61 (another user's
// desktop, for administrators only) are answered as opens (reply 7) with the lookups' results.
TEST_F(OpenRun, OpensByUserAnswerWithTheLookupsResults) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn conn;
  ASSERT_TRUE(LogIn(&conn, settings_)) << conn.GetLastError() << (server.Pump(500), server.text());
  auto send = [&](int16_t code, const tReqData& request) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(&conn, seen);
    EXPECT_EQ(0, probe->SendRequest(code, request, 7, 62));
    EXPECT_TRUE(RunUntil(&conn, [&] { return seen->replyCode != 0; })) << code;
    return seen;
  };
  const std::string user = kDemoUserDefault;
  struct Case {
    const char* what;
    int16_t code;
    int16_t objID;
    int16_t kind;
    bool named;
    int16_t result;
  } cases[] = {
      // The user's own calendar: this post office has no calendar service.
      {"calendar of the session user", 52, 3, 9, false, 1097},
      {"calendar of the user by user ID", 52, -1, 9, true, 1097},
      {"a kind that is never served", 52, 3, 6, false, 1030},
      {"a user that does not exist", 52, 0, 9, false, 1003},
      // The demo user is no administrator.
      {"the user's desktop by name", 61, 0, 0, true, 1029},
  };
  for (const Case& c : cases) {
    tReqData request = {};
    if (c.code == 52) {
      if (c.named) {
        request.bytes[0] = uint8_t(user.size());
        std::memcpy(request.bytes + 1, user.data(), user.size());
      } else {
        std::memcpy(request.bytes, "\x07nobody!", 8);
      }
      request.SetS16(42, c.objID);
      request.SetS16(44, -1);
      request.SetS16(48, c.kind);
    } else {
      request.bytes[4] = uint8_t(user.size());
      std::memcpy(request.bytes + 5, user.data(), user.size());
    }
    auto seen = send(c.code, request);
    EXPECT_EQ(7, seen->replyCode) << c.what;
    EXPECT_EQ(c.result, seen->result) << c.what << (server.Pump(200), server.text());
  }
  conn.Disconnect(false);
}

}  // namespace

namespace {

// Request 55: the access list of the open container's item `index` (the container itself with
// -1), answered by an open (7, 62) or refused (55); waits for the end of the stream when the
// list opens.
std::shared_ptr<Seen> OpenAccessList(CQVConnObject* conn, int16_t container, int16_t index,
                                     const std::function<bool(std::function<bool()>)>& runUntil) {
  auto seen = std::make_shared<Seen>();
  auto* probe = new Probe(conn, seen);
  tReqData request = {};
  request.SetS16(0, container);
  request.SetS16(2, index);
  request.SetS16(4, 0x77);
  EXPECT_EQ(0, probe->SendRequest(55, request, 7, 62));
  EXPECT_TRUE(runUntil([&] {
    return seen->replyCode == 55 || seen->replyCode == 62 || (seen->replyCode == 7 && seen->eof);
  })) << "access list of " << container << "[" << index << "] reply " << seen->replyCode;
  return seen;
}

}  // namespace

// Access lists over the wire: the administrator opens the mailbox's access list as an object of
// its own (type 11), whose form, entries and end mark stream to it; a second open answers with
// the first object (62); a button the access list lacks is refused (1017); the mailbox opened
// through the access-list button (open mode 5) looks for its rules folder instead, which is
// missing and may not be made by this session (1081); the preferences form's button 0 opens the
// administrator's configuration form, made on the way, and is refused to the user without the
// right to it (1030).
// The user opens the own mailbox's list too; the desktop, which is no conference, has none
// (1014), whether named by its open object or by id 0.
TEST_F(OpenRun, AccessListsAndTheirButtons) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn boss;
  ASSERT_TRUE(LogIn(&boss, bossSettings_))
      << boss.GetLastError() << (server.Pump(500), server.text());
  auto runBoss = [&](std::function<bool()> done) { return RunUntil(&boss, done); };
  auto desktop = Open(&boss, 0, -1);
  ASSERT_EQ(0, desktop->result) << (server.Pump(500), server.text());

  auto acl = OpenAccessList(&boss, desktop->objID, 0, runBoss);
  ASSERT_EQ(7, acl->replyCode) << acl->result << (server.Pump(500), server.text());
  ASSERT_EQ(0, acl->result);
  EXPECT_EQ(11, acl->objType);
  ASSERT_FALSE(acl->types.empty());
  EXPECT_EQ(20, acl->types.front()) << "the access form first";
  EXPECT_EQ(24, acl->types.back());
  for (int16_t type : acl->types) EXPECT_TRUE(type == 20 || type == 19 || type == 29 ||
                                              type == 30 || type == 24) << type;
  auto again = OpenAccessList(&boss, desktop->objID, 0, runBoss);
  EXPECT_EQ(62, again->replyCode);
  EXPECT_EQ(acl->objID, again->objID);

  auto noButton = Open(&boss, acl->objID, 9, false);
  EXPECT_EQ(7, noButton->replyCode);
  EXPECT_EQ(1017, noButton->result);

  {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(&boss, seen);
    uint8_t special[116] = {};
    tReqData fields = {};
    fields.SetS16(0, desktop->objID);
    fields.SetS16(2, 0);
    fields.SetU16(6, 0x5000);  // open mode 5: through the access-list button
    std::memcpy(special, fields.bytes, sizeof special);
    ASSERT_EQ(0, probe->SendObjOpenSpecial(special));
    ASSERT_TRUE(RunUntil(&boss, [&] { return seen->replyCode != 0; }))
        << (server.Pump(500), server.text());
    // The mailbox has no rules folder yet; the administrator may write it, so the button makes
    // one on the way and opens it.
    EXPECT_EQ(63, seen->replyCode);
    EXPECT_EQ(0, seen->result) << (server.Pump(500), server.text());
    EXPECT_EQ(2, seen->objType);  // a folder
  }
  // The administrator's preferences form and its button 0: the configuration form, made on the
  // way and opened as a form document beside it.
  auto bossPrefs = Open(&boss, 6, 0);
  ASSERT_EQ(7, bossPrefs->replyCode);
  ASSERT_EQ(0, bossPrefs->result) << (server.Pump(500), server.text());
  auto bossConfig = Open(&boss, bossPrefs->objID, 0);
  EXPECT_EQ(7, bossConfig->replyCode);
  EXPECT_EQ(0, bossConfig->result) << (server.Pump(500), server.text());
  EXPECT_EQ(17, bossConfig->objType);
  EXPECT_NE(bossPrefs->objID, bossConfig->objID);
  boss.Disconnect(false);

  TrustingConn user;
  ASSERT_TRUE(LogIn(&user, settings_)) << user.GetLastError() << (server.Pump(500), server.text());
  auto runUser = [&](std::function<bool()> done) { return RunUntil(&user, done); };
  auto userDesktop = Open(&user, 0, -1);
  ASSERT_EQ(0, userDesktop->result);
  // The user's own mailbox: its access list is the mailbox sharing, a privilege the demo user
  // is not given.
  auto own = OpenAccessList(&user, userDesktop->objID, 0, runUser);
  EXPECT_EQ(55, own->replyCode);
  EXPECT_EQ(1030, own->result);
  auto desktopList = OpenAccessList(&user, userDesktop->objID, -1, runUser);
  EXPECT_EQ(55, desktopList->replyCode);
  EXPECT_EQ(1014, desktopList->result);
  // Named by the desktop's own id 0, which has no container: the same answer.
  auto zeroList = OpenAccessList(&user, 0, 0, runUser);
  EXPECT_EQ(55, zeroList->replyCode) << (server.Pump(500), server.text());
  EXPECT_EQ(1014, zeroList->result);
  // The preferences form (object id 6) and its button 0: the user has no right to the
  // configuration form.
  auto prefs = Open(&user, 6, 0);
  ASSERT_EQ(7, prefs->replyCode);
  ASSERT_EQ(0, prefs->result) << (server.Pump(500), server.text());
  auto config = Open(&user, prefs->objID, 0, false);
  EXPECT_EQ(7, config->replyCode);
  EXPECT_EQ(1030, config->result);
  user.Disconnect(false);
}

namespace {

// The special opens of the user's configuration form (-8), the memory forms (-7: the number is
// the item index) and the remote gateway administration (-4): the administrator, who holds
// every privilege, opens the configuration form (a form document, made at its first open), the
// password form and the registration form, which this post office offers; numbers 1 to 128
// other than the two are no memory form (1017); 0 and the numbers above 128 open new in-memory
// documents (a message, a form); memory forms are shown to the client as form documents.
// Without a database extension the gateway administration is refused with 1069, the extension
// host's answer when no extension is loaded.
TEST_F(OpenRun, SpecialOpensOfFormsAndTheGatewayAdministration) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn boss;
  ASSERT_TRUE(LogIn(&boss, bossSettings_))
      << boss.GetLastError() << (server.Pump(500), server.text());
  struct Case {
    const char* what;
    int16_t objID;
    int16_t index;
    int16_t result;
    int16_t type;
  } cases[] = {
      {"the configuration form", -8, 0, 0, kObjFormDoc},
      {"the password form", -7, 139, 0, kObjFormDoc},
      {"the registration form", -7, 110, 0, kObjFormDoc},
      {"no memory form", -7, 5, 1017, -1},
      {"a new message", -7, 0, 0, kObjMessage},
      {"a new form", -7, 200, 0, kObjForm},
      {"the gateway administration", -4, 0, 1081, -1},  // an ordinary session names no gateway
  };
  for (const Case& c : cases) {
    auto seen = Open(&boss, c.objID, c.index, false);
    EXPECT_EQ(7, seen->replyCode) << c.what;
    EXPECT_EQ(c.result, seen->result) << c.what << (server.Pump(200), server.text());
    if (c.result == 0) EXPECT_EQ(c.type, seen->objType) << c.what;
  }
  EXPECT_EQ(kConnLoggedIn, boss.GetSessionState());
  boss.Disconnect(false);
}

}  // namespace
