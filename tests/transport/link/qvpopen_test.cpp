// Making links by port type: the order of the steps, the texts handed on, and that a failure at
// any step hands out nothing and leaves no object alive; taking a waiting connection from a
// listening link.
#include "transport/link/qvpopen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transport/link/qvpconst.h"
#include "transport/link/sessqvp.h"

namespace {

// Recording classes are registered for port types 4 and 8, so QVPOpen and QVPGetNewConnecion build
// a RecLink and a RecSession, and each step adds a line to gCalls. The global switches make a
// chosen step fail or return nothing. A waiting connection is played by an int on the heap: Take
// creates it, OpenOn gives it to the session, and Drop frees it when it never gets that far. The
// fixture resets the switches before each test and afterwards checks that the count of live
// objects is back where it began.
std::vector<std::string> gCalls;
int gInitResult = 0, gOpenResult = 0;
bool gNoLink = false, gNoSession = false;

// A null text is logged as a dash, which keeps it apart from an empty one.
std::string Text(const char* text) { return text == nullptr ? "-" : text; }

struct RecLink : CDLink {
  int Init(const tCfgRec* cfg, uint32_t flags) override {
    // The packet size is read at this moment, so the log proves that the settings were applied
    // before Init ran: QVPPKTSZ 100 gives pkt=100.
    gCalls.push_back("link.Init " + Text(cfg->connection) + "|" + Text(cfg->settings) + " " +
                     std::to_string(flags) + " pkt=" + std::to_string(Config().packetSize));
    return gInitResult;
  }
};

struct RecSession : CSessQVP {
  int ISessQVP(CDLinkBase* link) override {
    gCalls.push_back(link == nullptr ? "sess.Detach" : "sess.Attach");
    // The base method is still called so that the session really is attached; Open below only
    // records and returns.
    return CSessQVP::ISessQVP(link);
  }
  int Open(tPortIOType type, const tCfgRec* cfg, uint32_t answer) override {
    gCalls.push_back("sess.Open " + std::to_string(type) + " " + Text(cfg->connection) + "|" +
                     Text(cfg->settings) + "|" + Text(cfg->modem) + "|" + Text(cfg->dialScript) +
                     "|" + Text(cfg->spare) + " " + std::to_string(answer));
    return gOpenResult;
  }
  ~RecSession() override {
    // The value is logged before the delete, as it lives in the connection itself. A session
    // opened with Open has none, and then nothing is logged.
    if (connection != nullptr) gCalls.push_back("connection.~ " + std::to_string(*connection));
    delete connection;
  }
  int* connection = nullptr;
};

CDLink* MakeLink(tPortIOType) { return gNoLink ? nullptr : new RecLink; }
CSessQVPBase* MakeSession(tPortIOType) { return gNoSession ? nullptr : new RecSession; }

int gWaiting = 0;  // connections waiting on the listener
int gTakeResult = 0;
// There are three outcomes: an error code, 0 with a new connection, or 0 with the caller's pointer
// left untouched when nothing waits. The caller must therefore set that pointer to null beforehand
// to tell the last two apart.
int Take(CQVP&, void** connection) {
  gCalls.push_back("take");
  if (gTakeResult != 0) return gTakeResult;
  if (gWaiting == 0) return 0;
  *connection = new int(gWaiting--);
  return 0;
}
int OpenOn(CSessQVPBase& session, void* connection) {
  auto* s = static_cast<RecSession*>(&session);
  // The session takes the connection before the result is known, so even a failing open leaves it
  // to the session's destructor and it must not be dropped as well. The cast holds because
  // MakeSession creates nothing but RecSession.
  s->connection = static_cast<int*>(connection);
  gCalls.push_back("sess.OpenOn " + std::to_string(*s->connection));
  return gOpenResult;
}
void Drop(void* connection) {
  gCalls.push_back("drop " + std::to_string(*static_cast<int*>(connection)));
  delete static_cast<int*>(connection);
}

const tQVPPortClasses kClasses{&MakeLink, &MakeSession, &Take, &OpenOn, &Drop};

class QVPOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gInitResult = gOpenResult = gTakeResult = 0;
    gNoLink = gNoSession = false;
    gWaiting = 0;
    QVPSetPortClasses(8, &kClasses);
    QVPSetPortClasses(4, &kClasses);
    objects_ = CDRoot::NObjs;
  }
  void TearDown() override {
    QVPSetPortClasses(8, nullptr);
    QVPSetPortClasses(4, nullptr);
    // This runs after every test, so each must dispose of all the links it opened, listeners
    // included.
    EXPECT_EQ(CDRoot::NObjs, objects_);
  }
  uint16_t objects_ = 0;
};

TEST_F(QVPOpenTest, MakesConfiguresAttachesAndOpensInOrder) {
  tLinkCB link = 0;
  ASSERT_EQ(QVPOpen(&link, 4, "QVPPKTSZ 100", "X 1", "M", nullptr, "F", nullptr, 1), 0);
  CQVP* qvp = nullptr;
  ASSERT_EQ(QVPCheckLink(link, &qvp), tLinkCheck::kValid);
  EXPECT_EQ(qvp->state, CQVP::kOpening);
  // In the first entry "X 1" is the settings text and the 1 after it the flags. The last argument
  // of QVPOpen thus reaches both the link's Init and the session's Open.
  const std::vector<std::string> want = {"link.Init QVPPKTSZ 100|X 1 1 pkt=100", "sess.Attach",
                                         "sess.Open 4 QVPPKTSZ 100|X 1|M|-|F 1"};
  EXPECT_EQ(gCalls, want);
  EXPECT_EQ(QVPGenerateEvents, 0);  // [DEBUG] QVPEvents is 0 unless set
  EXPECT_EQ(QVPDisposeLink(link), 0);
  // A null result pointer is accepted when only the state of the handle is wanted.
  EXPECT_EQ(QVPCheckLink(link, nullptr), tLinkCheck::kDisposed);
}

TEST_F(QVPOpenTest, EveryFailureHandsOutNothingAndDestroysWhatWasMade) {
  struct Case {
    const char* name;
    tPortIOType type;
    bool noLink, noSession;
    int initResult, openResult, want;
  };
  const Case cases[] = {
      {"port type without classes", 2, false, false, 0, 0, kQVPErrBadPortType},
      {"no data link", 4, true, false, 0, 0, kQVPErrNoMemory},
      {"data link init fails", 4, false, false, 1075, 0, 1075},
      {"no session", 4, false, true, 0, 0, kQVPErrNoMemory},
      {"session open fails", 4, false, false, 0, 1061, 1061},
  };
  for (const Case& c : cases) {
    gNoLink = c.noLink;
    gNoSession = c.noSession;
    gInitResult = c.initResult;
    gOpenResult = c.openResult;
    // The handle starts at 77 so that the zero expected below must have been written by QVPOpen.
    tLinkCB link = 77;
    EXPECT_EQ(QVPOpen(&link, c.type, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0), c.want)
        << c.name;
    EXPECT_EQ(link, 0u) << c.name;
    EXPECT_EQ(CDRoot::NObjs, objects_) << c.name;
  }
}

TEST_F(QVPOpenTest, NewConnectionsFromAListeningLink) {
  tLinkCB listener = 0;
  ASSERT_EQ(QVPOpen(&listener, 8, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
  tLinkCB link = 5;
  // Nothing waiting: no error and no handle.
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 8, "QVPWINSZ 4", nullptr, 1), 0);
  EXPECT_EQ(link, 0u);
  // One waiting: a new link with the session opened on it.
  gWaiting = 1;
  gCalls.clear();
  ASSERT_EQ(QVPGetNewConnecion(&link, listener, 8, "QVPWINSZ 4", nullptr, 1), 0);
  ASSERT_NE(link, 0u);
  // The connection is taken before anything is built, and the session is opened with OpenOn
  // instead of Open. The settings of this call apply to the new link; without QVPPKTSZ the packet
  // size is 512.
  const std::vector<std::string> want = {"take", "link.Init QVPWINSZ 4|- 1 pkt=512",
                                         "sess.Attach", "sess.OpenOn 1"};
  EXPECT_EQ(gCalls, want);
  EXPECT_EQ(QVPDisposeLink(link), 0);
  // The open fails: the connection goes with the session, no handle.
  gWaiting = 1;
  gOpenResult = 1061;
  gCalls.clear();
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 8, "", nullptr, 1), 1061);
  EXPECT_EQ(link, 0u);
  // Ending on this entry shows that the session's destructor freed the connection and that no drop
  // followed, which would have freed it twice.
  EXPECT_EQ(gCalls.back(), "connection.~ 1");
  // The data link cannot be configured: the taken connection is dropped.
  gWaiting = 1;
  gOpenResult = 0;
  gInitResult = 1002;
  gCalls.clear();
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 8, "", nullptr, 1), 1002);
  // Init fails before the session has received the connection, so no destructor would free it and
  // Drop has to.
  EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), "drop 1"), gCalls.end());
  gInitResult = 0;
  // Taking fails; other port types; a bad listening handle.
  gTakeResult = 1075;
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 8, "", nullptr, 1), 1075);
  // Type 4 has the same classes, Take included, and is refused all the same. gTakeResult is still
  // 1075, so getting the port type error shows that the type is checked before anything is taken.
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 4, "", nullptr, 1), kQVPErrBadPortType);
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 9, "", nullptr, 1), kQVPErrBadPortType);
  EXPECT_EQ(QVPDisposeLink(listener), 0);
  // The disposed listener is likewise noticed before the take, or the answer would be 1075.
  EXPECT_EQ(QVPGetNewConnecion(&link, listener, 8, "", nullptr, 1), kQVPErrLinkFailed);
  EXPECT_EQ(link, 0u);
}

}  // namespace
