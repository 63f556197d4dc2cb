// The command socket's record reader and the server's consumer of the record: any bytes as one
// message from a peer of the server's user, framed as the socket reads it and handed to the
// server's copy-data handler, which takes a console command and its text from the record. The
// bytes after the type and size words also reach the handler as a command record of their own,
// so that the consumer is fuzzed even where the framing refuses the message. The handler is the
// server's console command handler, as ready (for the commands that read their text and change
// nothing outside the process) or while it starts (for every command), by the input's length.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/console/zqconsocket.h"
#include "base/format/zqconout.h"
#include "server/base/serverseams.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/system/commands.h"
#include "server/system/priority.h"

namespace {
int Quiet(const char*, va_list) { return 0; }

bool gReady = false;

// The commands a ready server runs here: those that read a text, the switches they set, the hold.
// Others would write the system profile or list the post office's tables.
bool RunsWhenReady(int16_t id) {
  switch (id) {
    case kCmdAuditNow: case kCmdBroadcast: case kCmdForceOff: case kCmdDisableLogins:
    case kCmdEnableLogins: case kCmdToggleLogins: case kCmdDirDebug: case kCmdFileDebug:
    case kCmdServicesDebug: case kCmdMemoryDebug: case kCmdServerDebug: case kCmdAllDebugOn:
    case kCmdAllDebugOff: case kCmdHold: case kCmdReleaseHold: case kCmdHoldStatus:
    case kCmdStopAudit: case kCmdHelp: case kCmdMirrorStatusReport:
      return true;
    default:
      return id >= kCmdGatewayDebug0 && id <= kCmdGatewayDebug4;
  }
}

int Command(int16_t id, intptr_t value, const char* text) {
  ServerReady = gReady && RunsWhenReady(id) ? 1 : 0;
  const int result = HandleZQCommand(id, value, text);
  ServerReady = 0;
  return result;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return 0;
  gPrintfHook = &Quiet;
  gOnCopyData = OnCopyData;
  gServerHooks.command = Command;
  gSetProcessClass = [](int) { return true; };
  gReady = (size & 1) != 0;
  InitHotBackup();
  if (size <= 65536) (void)send(fds[1], data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ZQConServeConnection(fds[0]);
  close(fds[0]);
  close(fds[1]);
  if (size >= 8 && size - 8 <= kZQConMaxRecord) {
    uint32_t type;
    memcpy(&type, data, sizeof type);
    (void)OnCopyData(0, type, uint32_t(size - 8), data + 8);
  }
  return 0;
}
