// The session row's header of the monitor rows: the connection code by the connection kind and
// port type (a network session's once it has a link), and the flag word (held lines, the logout warning, the gateway flag, the client
// kind of a logged-in user), each case against the row's table.
#include <gtest/gtest.h>

#include <cstring>

#include "seams/server/engineseam.h"
#include "server/retrieval/monitorrows.h"

namespace {

// One session's inputs, then the two values its row must show: `code` for byte 8 and `flags` for
// the 16-bit word at offset 16. `what` only names the case when a check fails.
struct RowCase {
  const char* what;
  int16_t lineKind;
  int16_t portType;
  int16_t state;
  bool sessionFile;
  bool linked;
  int16_t clientKind;
  int16_t gateway;
  uint8_t code;
  uint16_t flags;
};

// The client kind sits from bit 11 up, with single-bit flags below it: kind 3 logged in gives 0x08
// | 0x1800 = 0x1808. A kind shows only from state 6 on, so kind 3 in state 2 or 4 adds nothing.
// Port type 1 gives code 90 without a link but 3 with one.
constexpr RowCase kCases[] = {
    {"idle network slot", 2, 8, 0, false, false, 0, 0, 90, 0},
    {"network session waiting for a call", 2, 1, 2, false, false, 0, 0, 90, 0},
    {"TCP session logged in, Windows client", 2, 8, 6, false, true, 3, 0, 6, 0x08 | (3 << 11)},
    {"command-line client", 2, 8, 6, false, true, 2, 0, 6, 0x80 | (2 << 11)},
    {"a client kind without a bit of its own", 2, 8, 6, false, true, 11, 0, 6, 11 << 11},
    {"logout warning", 2, 8, 7, false, true, 1, 0, 6, 0x20 | (1 << 11)},
    {"network session held", 2, 8, 4, false, true, 3, 0, 6, 0x40},
    {"connected, not logged in: no client kind", 2, 8, 2, false, true, 3, 0, 6, 0},
    {"gateway session", 2, 8, 6, false, true, 0, 1, 6, 0x10},
    {"UDP", 2, 19, 2, false, true, 0, 0, 19, 0},
    {"local pipe stream", 2, 15, 2, false, true, 0, 0, 2, 0},
    {"AppleTalk", 2, 1, 2, false, true, 0, 0, 3, 0},
    {"IPX", 2, 5, 2, false, true, 0, 0, 5, 0},
    {"another port type", 2, 77, 2, false, true, 0, 0, 8, 0},
    {"serial line with a session file", 0, 0, 4, true, false, 0, 0, 2, 0x40},
    {"serial line with a session file, connected", 0, 0, 2, true, false, 0, 0, 2, 0},
    {"serial line without one, state 2", 0, 0, 2, false, false, 0, 0, 1, 0x40},
    {"serial line without one, state 5", 0, 0, 5, false, false, 0, 0, 1, 0},
    {"communications toolbox", 3, 0, 3, false, false, 0, 0, 4, 0x40},
    {"modem through the toolbox", 4, 0, 0, false, false, 0, 0, 1, 0},
};

TEST(MonitorRows, SessionRowHeaderByConnectionAndState) {
  for (const RowCase& c : kCases) {
    // A fresh session for each row, so no field carries over from the case before.
    tSessionRec session;
    session.sessNum = 7;
    session.lineKind = c.lineKind;
    session.portType = c.portType;
    session.state = c.state;
    session.sessionFile = c.sessionFile ? "PORT 1" : nullptr;
    session.qvpLink = c.linked ? 1 : 0;
    session.clientKind = c.clientKind;
    session.gatewaySession = c.gateway;
    // Differs from the 6 expected below state 6, so a row that copied the field too early would
    // fail.
    session.activity = 3;
    uint8_t record[256] = {};
    FillSessionRow(&session, record);
    EXPECT_EQ(record[8], c.code) << c.what;
    EXPECT_EQ(record[9], 0) << c.what;
    uint16_t number = 0, flags = 0;
    // Copied out in the host's byte order, with no need for the offset to be aligned.
    std::memcpy(&number, record + 10, 2);
    std::memcpy(&flags, record + 16, 2);
    EXPECT_EQ(number, 7) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
    EXPECT_EQ(record[14], c.state >= 6 ? 3 : 6) << c.what;  // the activity of a logged-in user
    EXPECT_EQ(record[15], 0) << c.what;
    EXPECT_EQ(record[90], 0) << c.what;  // no objects
  }
}

// Both texts are stored as a length byte followed by their characters, at offsets 18 and 42. The
// reset count of 3 becomes "3 tries".
TEST(MonitorRows, FailedModemResetsAreShown) {
  tSessionRec session;
  session.lineKind = 0;
  session.lineResets = 3;
  uint8_t record[256] = {};
  FillSessionRow(&session, record);
  // The length covers the trailing space too, so byte 18 must be 15.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 19), record[18]), "** No reset ** ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 43), record[42]), "3 tries");
}

}  // namespace
