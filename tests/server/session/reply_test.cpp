// The reply path over an in-process pipe pair: what result the client receives for each client
// build, which replies keep their first word, the file-error report, the reply-time average
// (one sample per request), the null link, the error reply and the packet statistics line.
#include "server/session/reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqmisc.h"
#include "postoffice/stats/avgstats.h"
#include "protocol/qvprecord.h"
#include "tests/server/pipesession.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

using porttest::Lines;

// The tests send on the server's end of the pipe and read at the client's, so they check the
// record after it has crossed the link. Printed output is examined through Lines.
class ReplyTest : public pipesession::PipeSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenPipeSession());
    // The statistics are global. Clearing them lets a test compare Count(0) with an absolute
    // number, whatever ran before.
    ReqTimeStats.Clear();
  }
  void TearDown() override { ClosePipeSession(); }
  // The next reply the client receives: its code and first word.
  std::pair<int, int16_t> Receive(uint8_t* record = nullptr) {
    uint8_t got[kQVPRecordSize] = {};
    int code = 0, reply = 0;
    // Nothing is delivered without idle passes: the client's end gets one before the read, and
    // both ends get one after it. With no reply waiting, the code stays 0, which the null-link
    // test relies on.
    EXPECT_EQ(QVPIdle(client_), 0);
    EXPECT_EQ(QVPReceive(client_, &code, got, &reply), 0);
    EXPECT_EQ(QVPIdle(client_), 0);
    EXPECT_EQ(QVPIdle(server_), 0);
    if (code != 0) EXPECT_EQ(reply, 1);
    if (record != nullptr) std::memcpy(record, got, sizeof got);
    int16_t word = 0;
    std::memcpy(&word, got, sizeof word);
    return {code, word};
  }
  // Returns the word the client received, which may differ from the result passed in. The rest of
  // the record is zero.
  int16_t SendAndReceive(int16_t code, int16_t result) {
    uint8_t record[kReplyRecordSize] = {};
    std::memcpy(record, &result, sizeof result);
    EXPECT_EQ(SendReply(server_, code, record), 0);
    auto [got, word] = Receive();
    EXPECT_EQ(got, code);
    return word;
  }

};

// Two rules meet here. For build 7500, 4105, 4117 and 4119 have results of their own, while 4100,
// 4103, 4199 and -1 all become 1039, and 4200 passes unchanged. The other rows sit on either side
// of a build limit: 1093 becomes 1042 up to 5311 and is kept from 5312, while 1002 is kept at 5816
// and becomes 1104 at 5817.
TEST_F(ReplyTest, ResultsAreTranslatedForTheClientBuild) {
  struct Case {
    uint32_t build;
    int16_t result, sent;
  } cases[] = {
      {7500, 4105, 1048}, {7500, 4117, 1030}, {7500, 4119, 1070}, {7500, 4103, 1039},
      {7500, -1, 1039},   {7500, 4199, 1039}, {7500, 4100, 1039}, {7500, 4200, 4200},
      {5300, 1093, 1042}, {5311, 1093, 1042}, {5312, 1093, 1093}, {5816, 1002, 1002},
      {5817, 1002, 1104}, {7000, 1107, 1030}, {7001, 1107, 1107}, {0, 1093, 1042},
      {7500, 0, 0},       {7500, 1030, 1030},
  };
  for (const Case& c : cases) {
    session_.clientBuild = c.build;
    Lines lines;
    EXPECT_EQ(SendAndReceive(12, c.result), c.sent) << c.result << " for build " << c.build;
  }
}

TEST_F(ReplyTest, AFileErrorIsReportedWithTheReplyCode) {
  Lines lines;
  EXPECT_EQ(SendAndReceive(12, 4103), 1039);
  std::string all;
  // The pieces are joined first, so the text is found even if it was printed in several calls.
  for (const std::string& line : lines.lines) all += line;
  EXPECT_NE(all.find("File Error on Reply 12"), std::string::npos) << all;
}

TEST_F(ReplyTest, ObjectDataAndBroadcastKeepTheirFirstWord) {
  for (int16_t code : {kReplyCodeObjData, kReplyCodeBroadcast}) {
    // As results these words would be at risk: 4105 becomes 1048 for build 7500, and 1093 becomes
    // 1042 for build 5311. Under these two codes the word is data and must arrive as sent.
    for (int16_t first : {int16_t(4105), int16_t(-3), int16_t(1093)}) {
      Lines lines;
      uint8_t record[kReplyRecordSize] = {};
      std::memcpy(record, &first, sizeof first);
      record[2] = 9;  // a data type of object data
      ASSERT_EQ(SendReply(server_, code, record), 0);
      uint8_t got[kQVPRecordSize];
      auto [received, word] = Receive(got);
      EXPECT_EQ(received, code);
      EXPECT_EQ(word, first) << code;
      EXPECT_TRUE(lines.lines.empty());
    }
  }
}

TEST_F(ReplyTest, OnlyTheFirstReplyToARequestIsTimed) {
  // A start 30 ticks in the past gives the sample a known least size. Sending the reply takes the
  // sample and zeroes requestTick, so the second reply finds no start time and adds none.
  session_.requestTick = ZQTickCount() - 30;
  (void)SendAndReceive(12, 0);
  EXPECT_EQ(session_.requestTick, 0u);
  (void)SendAndReceive(12, 0);
  EXPECT_EQ(ReqTimeStats.Count(0), 1u);
  EXPECT_GE(ReqTimeStats.Average(0, 0), 30u);
  // A packed reply is never timed.
  session_.requestTick = ZQTickCount();
  uint8_t record[kReplyRecordSize] = {};
  ASSERT_EQ(SendPackedReply(server_, 8, 8, record), 0);
  EXPECT_EQ(Receive().first, 8);
  EXPECT_NE(session_.requestTick, 0u);
  EXPECT_EQ(ReqTimeStats.Count(0), 1u);
}

TEST_F(ReplyTest, ANullLinkSendsNothingAndSucceeds) {
  uint8_t record[kReplyRecordSize] = {};
  EXPECT_EQ(EngineSendReply(0, 12, record, -1), 0);
  // SendErrorReply takes no link argument, so the session's own link is cleared. The pipe itself
  // stays open, and the read below can show that nothing came through.
  session_.qvpLink = 0;
  EXPECT_EQ(SendErrorReply(14, 1011), 0);
  EXPECT_EQ(Receive().first, 0);
}

TEST_F(ReplyTest, ErrorReplyCarriesOnlyTheResult) {
  session_.clientBuild = 7500;
  ASSERT_EQ(SendErrorReply(14, 1011), 0);
  uint8_t got[kQVPRecordSize];
  auto [code, word] = Receive(got);
  EXPECT_EQ(code, 14);
  EXPECT_EQ(word, 1011);
  // A result of 0 is sent like any other, so the client still gets its answer.
  ASSERT_EQ(SendErrorReply(48, 0), 0);
  EXPECT_EQ(Receive().first, 48);
}

TEST_F(ReplyTest, ObjectDataTraceNamesTheDataType) {
  const int saved = gDebugLevel;
  gDebugLevel = 4;
  struct Case {
    int16_t kind;
    const char* line;
  } cases[] = {
      {9, " objdata [-3,5] 9 Sub\n"},  {24, " objdata [-3,5] 24 eof\n"},
      {1, nullptr},                     {44, nullptr},
      {51, " objdata [-3,5] 51 ES\n"}, {52, " objdata [-3,5] 52 ?\n"},
      {-2, " objdata [-3,5] -2 ?\n"},
  };
  for (const Case& c : cases) {
    uint8_t record[kReplyRecordSize] = {};
    // The kind is the record's second word, but the trace prints it after the other two: {-3, 9,
    // 5} gives "[-3,5] 9 Sub". Kinds 1 and 44 print nothing, while 52 and -2 are printed with a
    // question mark.
    const int16_t words[3] = {-3, c.kind, 5};
    std::memcpy(record, words, sizeof words);
    Lines lines;
    DumpObjData(record);
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.lines.empty()) << c.kind;
    } else {
      ASSERT_EQ(lines.lines.size(), 1u) << c.kind;
      EXPECT_EQ(lines.lines[0], c.line);
    }
  }
  gDebugLevel = saved;
}

TEST_F(ReplyTest, PacketStatisticsLine) {
  (void)SendAndReceive(12, 0);
  Lines lines;
  ReportPktStats();
  std::string all;
  for (const std::string& line : lines.lines) all += line;
  // Just the fixed labels are looked for, since the numbers between them depend on the traffic.
  EXPECT_NE(all.find("Pkt: "), std::string::npos) << all;
  EXPECT_NE(all.find(" tx "), std::string::npos) << all;
  EXPECT_NE(all.find(" oos"), std::string::npos) << all;
}

}  // namespace
