// Session records and start-up arithmetic without the kernel: the session creation's refusals,
// the line configuration text, the busy-session counts, the adaptive agent yield and the
// per-session memory budgets.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "server/session/engine.h"
#include "server/session/session.h"
#include "server/system/startup.h"

namespace {

// The print hook is a plain function pointer and can carry no state, so its target has to be
// global. It is null while no Quiet is alive.
std::string* gOut = nullptr;
int Capture(const char* format, va_list args) {
  char buffer[1024];
  ZQvsnprintf(buffer, 1023, format, args);
  if (gOut != nullptr) *gOut += buffer;
  return 0;
}

// Collects printed text for as long as it lives, then puts the earlier hook back. Use one at a
// time: the destructor sets gOut to null, not to a previous target.
class Quiet {
 public:
  Quiet() : previous_(gPrintfHook) {
    gOut = &text;
    gPrintfHook = Capture;
  }
  ~Quiet() {
    gPrintfHook = previous_;
    gOut = nullptr;
  }
  std::string text;

 private:
  int (*previous_)(const char*, va_list);
};

TEST(Sessions, CreationRefusals) {
  tPortCfgInfo config;
  config.sessionID = 0;
  EXPECT_EQ(InitSession(&config, 1, kCfgNetwork, nullptr, 0), 1072);
  // MaxSessions is global, so it is raised to the task limit for this call alone and then put
  // back.
  const int32_t saved = MaxSessions;
  MaxSessions = MaxSessTask;
  config.sessionID = 251;
  EXPECT_EQ(InitSession(&config, 1, kCfgNetwork, nullptr, 0), 1018);
  MaxSessions = saved;
}

// The text starts with the session's own settings. With no extra text, ORIG is 0 and the built-in
// L entries follow: a direct line gets MODEM 0 and L1 to L4, any other line L1 to L8 without
// MODEM. Extra text turns ORIG to 1 and replaces all those entries.
TEST(Sessions, LineConfiguration) {
  tSessionRec session;
  tPortCfgInfo config;
  config.connType = 4;
  session.sessionFile = "PORT COM1 SPEED 9600";
  char text[512];
  int16_t type = 0;
  session.direct = 1;
  MakeQVPConfigStr(&session, &config, &type, text, sizeof text, nullptr);
  EXPECT_EQ(type, 4);
  EXPECT_STREQ(text,
               "PORT COM1 SPEED 9600 ORIG 0 MODEM 0 L1 '\xED\xED' L2 '\xEA\xEA' L3 '\r\r' "
               "L4 '\r\n\r\n'");
  session.direct = 0;
  MakeQVPConfigStr(&session, &config, &type, text, sizeof text, nullptr);
  EXPECT_STREQ(text,
               "PORT COM1 SPEED 9600 ORIG 0 L1 '\xED\xED' L2 '\xEA\xEA' L3 '\r\r' L4 '\r\n\r\n' "
               "L5 RING L6 'NO CARRIER' L7 '3\r' L8 '2\r'");
  MakeQVPConfigStr(&session, &config, &type, text, sizeof text, " L1 'x'");
  EXPECT_STREQ(text, "PORT COM1 SPEED 9600 ORIG 1 L1 'x'");
}

TEST(Sessions, BusyCountsAndTheFreeNetworkSession) {
  tSessionRec records[5];
  // The pairs are line kind and state. The expected total of 2 is one busy serial line and one
  // busy network session.
  const std::pair<int16_t, int16_t> kinds[] = {
      {kCfgSerial, 0}, {kCfgSerial, 2}, {kCfgNetwork, 0}, {kCfgNetwork, 2}, {kCfgNetwork, 6}};
  tSessionRec* table[5];
  for (int i = 0; i < 5; ++i) {
    records[i].lineKind = kinds[i].first;
    records[i].state = kinds[i].second;
    table[i] = &records[i];
  }
  tSessionRec** savedTable = Sessions;
  const int32_t savedCount = MaxSessions;
  Sessions = table;
  MaxSessions = 5;
  int32_t other = -1, network = -1;
  EXPECT_EQ(GetActiveSessions(&other, &network), 2);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(network, 1);
  EXPECT_EQ(FindFreeNetSession(), &records[3]);
  // State 2 made this session the free one. Once it is in state 4, the network sessions are in
  // states 0, 4 and 6, and none of them qualifies: state 0 alone does not make a session
  // available.
  records[3].state = 4;
  EXPECT_EQ(FindFreeNetSession(), nullptr);
  // The table lives on this test's stack, so the global pointer must not outlast it.
  Sessions = savedTable;
  MaxSessions = savedCount;
}

TEST(Sessions, AdaptiveAgentYield) {
  Quiet quiet;
  const int16_t saved = SPMemDebugVars.AgentYield;
  // The setting chooses the mode: 0 keeps the yield at 0 even for a high sample, -1 lets it adapt,
  // and 12 is returned as it stands.
  SPMemDebugVars.AgentYield = 0;
  ResetAgentYield();
  EXPECT_EQ(UpdateAgentYield(30000), 0);
  EXPECT_EQ(CalcAgentYield(), 0u);
  SPMemDebugVars.AgentYield = -1;
  ResetAgentYield();
  std::vector<int> up;
  for (int i = 0; i < 10; ++i) up.push_back(UpdateAgentYield(30000));
  // The climb mirrors the descent: steps of 1 up to 5, then steps of 5.
  EXPECT_EQ(up, (std::vector<int>{1, 2, 3, 4, 5, 10, 15, 20, 25, 30}));
  // Idle samples bring it down by 5 while above 5, then by 1.
  int last = 30;
  // From 30 it takes five steps of 5 and five of 1 to reach 0. Thirty samples leave room for up to
  // twenty that change nothing, which the loop allows.
  for (int i = 0; i < 30; ++i) {
    const int now = UpdateAgentYield(0);
    if (now != last) {
      EXPECT_EQ(last - now, last > 5 ? 5 : 1) << i;
    }
    EXPECT_LE(now, last);
    last = now;
  }
  EXPECT_EQ(last, 0);
  SPMemDebugVars.AgentYield = 12;
  EXPECT_EQ(CalcAgentYield(), 12u);
  SPMemDebugVars.AgentYield = saved;
  ResetAgentYield();
}

TEST(StartUp, MemoryBudgets) {
  Quiet quiet;
  const uint32_t savedUser = UserMemLimit;
  // Low memory: the least budgets, with the virtual-memory warning.
  EXPECT_EQ(ComputeMemoryBudgets(2, {100000, 1000000}, 0), 0);
  // 70000 is the floor for one session, and the gateway gets four times that.
  EXPECT_EQ(UserMemLimit, 70000u);
  EXPECT_EQ(GatewayMemLimit, 4u * 70000u);
  EXPECT_NE(quiet.text.find("Warning: Less than the recommended 537K of physical"), std::string::npos)
      << quiet.text;
  EXPECT_NE(quiet.text.find("Warning: Server is using virtual memory.  Performance may suffer."),
            std::string::npos);
  // Commit memory below the need as well: no start.
  EXPECT_EQ(ComputeMemoryBudgets(2, {100000, 100000}, 0), 1002);
  // Enough memory: the disk-file pool first (4096 x 2 x 16), then the sessions' shares.
  EXPECT_EQ(ComputeMemoryBudgets(2, {10000000, 10000000}, 0), 0);
  // The pool takes 131072 bytes, which leaves 9868928, or 4934464 for each of the two sessions.
  EXPECT_EQ(UserMemLimit, (10000000u - 131072u) / 2);
  EXPECT_EQ(GatewayMemLimit, 4u * UserMemLimit);
  // Beyond 256 sessions the divisor grows with the square root: 300 -> 16 x 17.
  EXPECT_EQ(ComputeMemoryBudgets(300, {1000000000, 1000000000}, 0), 0);
  const uint32_t pool = 4096u * 300u * 16u;
  EXPECT_EQ(UserMemLimit, (1000000000u - pool) / 272u);
  // Here the share is 3604188, and 136 times that is 490169568, just under the 512 MB cap. The
  // product is formed in 64 bits because a larger share could overflow 32.
  EXPECT_EQ(GatewayMemLimit, uint32_t(std::min<uint64_t>(136ull * UserMemLimit, 512ull << 20)));
  UserMemLimit = savedUser;
}

TEST(StartUp, RestartRequestEndsWithItsOwnStatus) {
  EXPECT_EQ(ServerExitStatus(), 0);
  // The flag is global and is cleared again below, so that later tests see the ordinary status 0.
  ServerRestart = 1;
  EXPECT_EQ(ServerExitStatus(), kExitRestart);
  ServerRestart = 0;
}

}  // namespace
