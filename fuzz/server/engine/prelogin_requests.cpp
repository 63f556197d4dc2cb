// Requests before login: any sequence of records a client can send on a fresh network
// connection, served one pass of the session loop each. Input: one byte of the session's
// handshake step (0 to 5), then records of [request code][length][length bytes], each sent by a
// scripted client over an in-process pipe pair. The session never reaches a logged-in state, and
// every pass ends.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "protocol/qvprecord.h"
#include "server/engine/reply.h"
#include "server/engine/serviceloop.h"
#include "server/engine/session.h"
#include "transport/connreq.h"
#include "transport/portapi.h"
#include "transport/portglue.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  gPrintfHook = &Quiet;
  ZQTaskSetReporter(&QuietReport);
  if (QVPBegin(nullptr) != 0) return 0;
  tLinkCB client = 0, server = 0;
  if (QVPOpen(&client, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) return 0;
  if (QVPOpen(&server, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1) != 0 ||
      QVPConnectPipes(client, server, gProtocolVersion) != 0) {
    (void)QVPDispose(client);
    if (server != 0) (void)QVPDispose(server);
    return 0;
  }
  QVPSetClientVersion(server, kQVPCurrentVersion);
  InstallReplyPath();
  tSessionRec session;
  session.qvpLink = server;
  session.lineKind = kCfgNetwork;
  session.direct = 1;
  session.state = kSessConnHold;
  session.encryptionStep = data[0] % 6;
  tSessionRec* saved = sgd;
  sgd = &session;
  size_t at = 1;
  int passes = 0;
  while (at + 2 <= size && passes < 200) {
    const int code = data[at] & 0x7F;
    const size_t length = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    const size_t take = length < size - at ? length : size - at;
    memcpy(record, data + at, take);
    at += take;
    if (code != 0 && QVPSend(client, code, record, 0) != 0) break;
    ServiceRequests();
    ++passes;
    if (session.state >= kSessLoggedIn) abort();
    if (session.state == kSessIdle) break;
    // The client takes what the server answered.
    int got = 0, reply = 0;
    uint8_t answer[kQVPRecordSize];
    for (int i = 0; i < 4; ++i) (void)QVPReceive(client, &got, answer, &reply);
  }
  sgd = saved;
  EngineSetReplyProc(nullptr);
  (void)QVPDispose(client);
  (void)QVPDispose(server);
  return 0;
}
