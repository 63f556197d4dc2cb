// Requests before login: any sequence of records a client can send on a fresh network
// connection, served one pass of the session loop each. Input: one byte of the session's
// handshake step (0 to 5), then records of [request code][length][length bytes], each sent by a
// scripted client over an in-process pipe pair. The key exchange and the challenge run on their
// memory forms with a server key made once. The session never reaches a logged-in state, every
// pass ends, and the forms are closed when the session goes idle.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/format/zqconout.h"
#include "base/mem/zqtaskreport.h"
#include "protocol/qvprecord.h"
#include "store/io/openobj.h"
#include "store/retrieve/objdata.h"
#include "server/login/cryptinit.h"
#include "server/login/keyexchange.h"
#include "server/session/reply.h"
#include "transport/link/rsakey.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "transport/link/connreq.h"
#include "transport/port/portapi.h"
#include "transport/port/portglue.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/qvpclock.h"

namespace {

int Quiet(const char*, va_list) { return 0; }
void QuietReport(int, int, const char*, va_list) {}

// The links' clock moves one tick at every reading, so that a send the peer never acknowledges
// (a connect request reconfigures only the server's end) fails in a moment rather than after
// the links' two and a half minutes.
uint32_t gTicks = 0;
uint32_t SteppingTicks() { return ++gTicks; }

// The server key and the open-file table, made once.
bool MakeServerState() {
  if (InitOFT(2) != 0) return false;
  gServerKey = GenerateRSAKey(1024, 65537);
  if (gServerKey == nullptr || RSAHandleToSavedKeyData(gServerKey, &gServerKeyData) != 0)
    return false;
  for (int part : {kRSAPartD, kRSAPartP, kRSAPartQ}) gServerKeyData.parts[part] = {};
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  gPrintfHook = &Quiet;
  ZQTaskSetReporter(&QuietReport);
  const tQVPTickSource previousClock = QVPSetTickSource(&SteppingTicks);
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
  static const bool ready = MakeServerState();
  if (!ready) abort();
  InstallReplyPath();
  InstallKeyExchange();
  InstallObjectDataSend();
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
    // A key the exchange installed is one this client does not hold: it follows a switch to
    // None, and ends at a real key (its packets would no longer be understood, and its sends
    // would wait for acknowledgements that never come).
    const uint32_t cipher = QVPGetEncryptionType(server);
    if (cipher != QVPGetEncryptionType(client)) {
      if (cipher != kQVPCipherNone ||
          QVPSetEncryptionTypeAndKeyBytes(client, cipher, nullptr, 0, nullptr, 0) != 0)
        break;
    }
    // The client takes what the server answered.
    int got = 0, reply = 0;
    uint8_t answer[kQVPRecordSize];
    for (int i = 0; i < 4; ++i) (void)QVPReceive(client, &got, answer, &reply);
  }
  GoIdleState(0);
  if (session.openList != nullptr || session.ocbQueue != nullptr) abort();
  sgd = saved;
  EngineSetReplyProc(nullptr);
  (void)QVPDispose(client);
  (void)QVPDispose(server);
  QVPSetTickSource(previousClock);
  return 0;
}
