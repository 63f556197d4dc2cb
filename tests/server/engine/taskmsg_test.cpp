// Task messages served by a session: a broadcast reaches a logged-in session as reply 39 and is
// dropped for one that is not logged in; a reply message sends its record under its code; the
// end-task message sets the end flag in any state.
#include "server/engine/taskmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "seams/server/engineseam.h"

namespace {

struct Sent {
  int16_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

int Capture(uint32_t, int16_t code, const uint8_t* record, int32_t) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + kReplyRecordSize)});
  return 0;
}

TEST(TaskMessages, BroadcastReplyAndEndTaskByState) {
  EngineSetReplyProc(Capture);
  tSessionRec session;
  session.qvpLink = 1;
  tSessionRec* saved = sgd;
  sgd = &session;
  tTaskMsg broadcast{};
  broadcast.code = 4;
  broadcast.data[0] = 5;
  std::memcpy(broadcast.data + 1, "Hello", 5);
  tTaskMsg reply{};
  reply.code = 14;
  const int16_t code = 41;
  std::memcpy(reply.data, &code, sizeof code);
  reply.data[2] = 0x12;
  struct Case {
    int16_t state;
    size_t replies;
  } cases[] = {{2, 0}, {kSessLoggedIn, 2}, {kSessLogoutWarning, 2}};
  for (const Case& c : cases) {
    gSent.clear();
    session.state = c.state;
    ServeTaskMessage(broadcast);
    ServeTaskMessage(reply);
    ASSERT_EQ(gSent.size(), c.replies) << c.state;
    if (c.replies == 0) continue;
    EXPECT_EQ(gSent[0].code, 39);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSent[0].record.data()), 6),
              std::string("\x05Hello"));
    EXPECT_EQ(gSent[1].code, 41);
    EXPECT_EQ(gSent[1].record[0], 0x12);
  }
  tTaskMsg end{};
  end.code = 5;
  session.state = 0;
  ServeTaskMessage(end);
  EXPECT_EQ(session.endFlag, 1u);
  sgd = saved;
  EngineSetReplyProc(nullptr);
}

}  // namespace
