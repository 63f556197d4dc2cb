// Helpers of the port-call tests: capturing what the transports print, and a tick clock the
// test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "protocol/qvppack.h"
#include "protocol/qvprecord.h"
#include "transport/link/connreq.h"
#include "transport/link/connreqcfg.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"
#include "transport/link/qvpopen.h"
#include "transport/link/sessqvp.h"
#include "transport/port/portapi.h"

namespace porttest {

inline std::vector<std::string>* gLines = nullptr;
inline int Hook(const char* format, va_list args) {
  char buf[512];
  ZQvsnprintf(buf, 511, format, args);
  if (gLines != nullptr) gLines->push_back(buf);
  return 0;
}

// Collects the printed lines while it lives.
class Lines {
 public:
  Lines() : previous_(gPrintfHook) {
    gLines = &lines;
    gPrintfHook = Hook;
  }
  ~Lines() {
    gPrintfHook = previous_;
    gLines = nullptr;
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  std::vector<std::string> lines;

 private:
  int (*previous_)(const char*, va_list);
};

// A tick clock that moves only when told to (or by step ticks on every reading).
inline uint32_t gNow = 1000;
inline uint32_t gStep = 0;
inline uint32_t Now() {
  uint32_t now = gNow;
  gNow += gStep;
  return now;
}

class Clock {
 public:
  explicit Clock(uint32_t step = 0) : previous_(QVPSetTickSource(&Now)) {
    gNow = 1000;
    gStep = step;
  }
  ~Clock() { QVPSetTickSource(previous_); }
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

 private:
  tQVPTickSource previous_;
};

// Removes the built-in port types again (QVPBegin installs them), so that tests of other
// suites find the table as they left it.
class PortTypes {
 public:
  PortTypes() = default;
  ~PortTypes() {
    for (tPortIOType type : {0, 1, 4, 5, 6, 8, 9, 13, 14, 16, 18, 19})
      QVPSetPortClasses(type, nullptr);
  }
  PortTypes(const PortTypes&) = delete;
  PortTypes& operator=(const PortTypes&) = delete;
};

// Takes the next record the server's link received: a connect request is answered (with the
// protocol version of this build) and true returned, the request in *request when asked.
inline bool AnswerConnect(tLinkCB server, tConnReq* request = nullptr) {
  int code = 0, reply = 0;
  uint8_t record[kQVPRecordSize];
  EXPECT_EQ(QVPReceive(server, &code, record, &reply), 0);
  if (code != kQVPConnectCode) return false;
  tConnReq got;
  std::memcpy(&got, record, sizeof got);
  if (request != nullptr) *request = got;
  EXPECT_EQ(QVPAnswerConnect(*QVPDataLink(server), got, gProtocolVersion, 0), 0);
  return true;
}

// Fills a full object-data record (code 8) with the object ID and word 2 given: a last data
// block of 1046 bytes, so that it packs to exactly kQVPRecordSize bytes.
inline void FullRecord(uint8_t* record, std::mt19937& rng, uint16_t objId, uint16_t word2 = 1) {
  std::memset(record, 0, kQVPRecordSize);
  uint16_t words[4] = {objId, 6, word2, 0};
  std::memcpy(record, words, sizeof words);
  uint16_t size = (kQVPRecordSize - ObjData::kData) | ObjData::kLastBlock;
  std::memcpy(record + ObjData::kDataSize, &size, 2);
  for (int i = ObjData::kData; i < kQVPRecordSize; ++i) record[i] = static_cast<uint8_t>(rng());
}

// What a record of code 8 becomes after the packers' round trip (the oracle of the transport:
// it must deliver exactly this); also checks that the record packs to all kQVPRecordSize bytes.
inline void Expected(const uint8_t* record, int reply, uint8_t* expected) {
  tReqData source;
  std::memcpy(source.bytes, record, kQVPRecordSize);
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  if (reply != 0) {
    PackReply(8, source, wire, -1, &length, kQVPCurrentVersion);
    tReplyData out;
    ASSERT_EQ(UnpackReply(8, wire, length, gProtocolVersion, &out), 0);
    std::memcpy(expected, out.bytes, kQVPRecordSize);
  } else {
    PackReq(8, source, wire, &length);
    tReqData out;
    ASSERT_EQ(UnpackReq(8, wire, length, &out), 0);
    std::memcpy(expected, out.bytes, kQVPRecordSize);
  }
  ASSERT_EQ(length, kQVPRecordSize);
}

}  // namespace porttest
