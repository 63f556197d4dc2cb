// Helpers of the datagram link tests: numbered records, polling until something happens, and
// the server's side of the connect exchange (a session link opened for the request, the reply
// sent through the listening link from the session link's socket).
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "protocol/qvprecord.h"
#include "transport/datagram/dgramport.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpconst.h"
#include "transport/port/portapi.h"

namespace dgramtest {

constexpr int kObjData = 8;

// Runs step until it answers true or 10 seconds pass.
template <typename F>
bool Until(F step) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (step()) return true;
    usleep(100);
  }
  return false;
}

// Takes the next record on link to, idling from (its sender) meanwhile: its code, 0 when none
// came within 10 seconds.
inline int ReceiveFrom(tLinkCB to, tLinkCB from, uint8_t* record, int* reply) {
  int code = 0;
  (void)Until([&] {
    EXPECT_EQ(QVPReceive(to, &code, record, reply), 0);
    (void)QVPIdle(from);
    return code != 0;
  });
  return code;
}

// A record of code 8 carrying n in its object ID and its data.
inline void Numbered(uint8_t* record, uint32_t n) {
  std::memset(record, 0, kQVPRecordSize);
  const uint16_t words[4] = {uint16_t(n & 0x7FFF), 6, 1, 0};
  std::memcpy(record, words, sizeof words);
  const uint16_t size = 8 | ObjData::kLastBlock;
  std::memcpy(record + ObjData::kDataSize, &size, 2);
  std::memcpy(record + ObjData::kData, &n, 4);
  const uint32_t check = n * 2654435761u;
  std::memcpy(record + ObjData::kData + 4, &check, 4);
}
inline uint32_t NumberOf(const uint8_t* record) {
  uint32_t n = 0, check = 0;
  std::memcpy(&n, record + ObjData::kData, 4);
  std::memcpy(&check, record + ObjData::kData + 4, 4);
  return check == n * 2654435761u ? n : 0xFFFFFFFFu;
}

// Sends count numbered records each way between a and b, one at a time, and checks each.
inline void ExchangeRecords(tLinkCB a, tLinkCB b, uint32_t count) {
  uint8_t record[kQVPRecordSize], got[kQVPRecordSize];
  for (uint32_t n = 1; n <= count; ++n) {
    SCOPED_TRACE(n);
    Numbered(record, n);
    ASSERT_EQ(QVPSend(a, kObjData, record, 0), 0);
    int reply = 0;
    ASSERT_EQ(ReceiveFrom(b, a, got, &reply), kObjData);
    EXPECT_EQ(NumberOf(got), n);
    Numbered(record, n + 1000);
    ASSERT_EQ(QVPSend(b, kObjData, record, 1), 0);
    ASSERT_EQ(ReceiveFrom(a, b, got, &reply), kObjData);
    EXPECT_EQ(reply, 1);
    EXPECT_EQ(NumberOf(got), n + 1000);
  }
}

// What the server's listener does with a connect request that came from sender: a session link
// of port type, the reply sent through the listener from the session link's socket.
inline void AnswerConnect(tPortIOType type, tLinkCB listener, tConnReq request, tQVNetAddr sender,
                          tLinkCB* session) {
  char text[96];
  QVPConnReqToCfg(request, text, sizeof text);
  ASSERT_EQ(QVPOpen(session, type, text, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  ASSERT_EQ(QVPSetNetAddr(*session, &sender, request.seed), 0);
  tConnReqReply reply{};
  ASSERT_EQ(QVPGetConnAddr(*session, reply), 0);
  ASSERT_EQ(QVPGetConnCfg(*session, request, reply, gProtocolVersion), 0);
  ASSERT_EQ(QVPSendDatagramReply(listener, &sender, kQVPConnectCode,
                                 reinterpret_cast<const uint8_t*>(&reply), sizeof reply),
            0);
  QVPTwoWay(*session, 1);
  QVPSetClientVersion(*session, 2400);
  // A session link is up at once (the server's session asks its status when it takes it).
  uint32_t flags = 0;
  ASSERT_EQ(QVPStatus(*session, &flags, nullptr), 0);
  ASSERT_NE(flags & kQVPStatusUp, 0u);
}

// Idles client until a connect request reaches the listening link: true and the request and its
// sender.
inline bool TakeConnectRequest(tLinkCB client, tLinkCB listener, tConnReq* request,
                               tQVNetAddr* sender) {
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(QVPIdle(client), 0);
    uint8_t record[kQVPRecordSize];
    int code = 0;
    bool taken = false;
    EXPECT_EQ(QVPGetDatagramRequest(listener, record, &code, sender, nullptr, &taken), 0);
    if (code == kQVPConnectCode) {
      std::memcpy(request, record, sizeof *request);
      return true;
    }
    if (!taken) usleep(200);
  }
  return false;
}

// Idles client until it is up (false when its idle step fails or 10 seconds pass).
inline bool ClientUp(tLinkCB client) {
  int err = 0;
  return Until([&] {
           err = QVPIdle(client);
           uint32_t flags = 0;
           (void)QVPStatus(client, &flags, nullptr);
           return err != 0 || (flags & kQVPStatusUp) != 0;
         }) &&
         err == 0;
}

}  // namespace dgramtest
