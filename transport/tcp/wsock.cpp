/*
 * Counts the users of the socket layer, turns Winsock error numbers into the system's codes, and
 * hands host-name lookups and dial-up questions to a worker callback. A lookup binds the layer,
 * dispatches a request with the name in params[0], takes the address from params[1] and unbinds
 * again. The trace switches are shared file-level state: the first bind loads them, and the error
 * translation consults them before it prints.
 */
#include "transport/tcp/wsock.h"

#include <atomic>

#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/shell/zqshell.h"
#include "platform/netsock.h"

namespace {

int gUsers = 0;
bool gBound = false;
bool gFailures = false;
bool gTracebacks = false;
int gLastError = 0;
// Atomic because the task thread stores it while the callback loads it on a worker thread.
std::atomic<tQVPLookupFn> gLookup{nullptr};

// Prints a trace (and a traceback with LinkTracebacks).
void Trace(const char* format, int value) {
  ZQprintf(format, value);
  if (gTracebacks) ZQTaskTraceback();
}

}  // namespace

bool LoadWinSockDLL() {
  if (gBound) {
    ++gUsers;
    return true;
  }
  // The present value is the default of the read, so a switch set before the first bind survives
  // an INI file without the entry.
  gFailures = ZQGetPrivateProfileInt("DEBUG", "LinkFailures", gFailures ? 1 : 0) != 0;
  gTracebacks = ZQGetPrivateProfileInt("DEBUG", "LinkTracebacks", gTracebacks ? 1 : 0) != 0;
  gUsers = 1;
  gBound = true;
  return true;
}

void UnloadWinSockDLL() {
  // A surplus unbind is ignored, so the count stays at zero or above. After two binds, the first
  // unbind leaves 1 and the layer bound; the second clears gBound, and the next bind reads the
  // switches again.
  if (gUsers <= 0) return;
  if (--gUsers == 0) gBound = false;
}

bool QVPWinSockBound() { return gBound; }
int QVPWinSockUsers() { return gUsers; }
bool QVPLinkFailures() { return gFailures; }
bool QVPLinkTracebacks() { return gTracebacks; }
void QVPSetLinkTraces(bool failures, bool tracebacks) {
  gFailures = failures;
  gTracebacks = tracebacks;
}
void QVPSetLastWinSockError(int winsockError) { gLastError = winsockError; }
int QVPLastWinSockError() { return gLastError; }

int TranslateWinSockError(int winsockError, int report) {
  // With 10035 recorded as the last error, a call with -1 takes the kWSAEWOULDBLOCK case and
  // answers 1012.
  const int e = winsockError == -1 ? gLastError : winsockError;
  switch (e) {
    case kWSAEINVAL:
      if (report != 0) Trace("QVP/TCP: Unexpected WinSock error (EINVAL).\n", 0);
      return 1027;
    case kWSAEWOULDBLOCK:
      if (gFailures) Trace("QVP: *** Translated EWOULDBLOCK to eNoBuffers.\n", 0);
      return 1012;
    case kWSAENOTSOCK:
      if (report != 0 && gFailures) Trace("QVP/TCP: Unexpected WinSock error (NOTSOCK).\n", 0);
      return 1027;
    case kWSAEADDRINUSE:
      return 1072;
    case kWSAENETDOWN:
    case kWSAENETRESET:
    case kWSAECONNABORTED:
    case kWSAECONNRESET:
    case kWSAENOTCONN:
    case kWSAESHUTDOWN:
      if (report != 0 && gFailures) Trace("QVP/TCP: Link failure. WinSock error %lu.\n", e);
      return 1027;
    case kWSAENETUNREACH:
    case kWSAETIMEDOUT:
      return 1044;
    case kWSAENOBUFS:
      if (gFailures) Trace("QVP: *** Translated ENOBUFS to eMemory.\n", 0);
      if (report != 0) Trace("QVP/TCP: No WinSock buffers.\n", 0);
      return 1002;
    default:
      // Either condition is enough here, while the link failures above need both.
      if (report != 0 || gFailures) Trace("QVP/TCP: Unexpected WinSock error %ld.\n", e);
      return 1027;
  }
}

uint32_t qvpTCPWorker(tZQWorkerReq* request) {
  switch (request->command) {
    case 1: {
      const auto* name = reinterpret_cast<const char*>(request->params[0]);
      uint32_t address = 0;
      const tQVPLookupFn lookup = gLookup.load();
      // A null name never reaches a lookup function: it counts as error 11001 and so ends as
      // address 0.
      const int err = name == nullptr ? 11001
                      : lookup != nullptr ? lookup(name, &address)
                                          : NetLookupName(name, &address);
      if (err != 0) address = 0;
      request->params[1] = address;
      return address;
    }
    case 2: return uint32_t(-1);
    case 3: return 0;
    case 4: return 0;
    default: return 0;
  }
}

int QVPLookupDNS(const char* name, uint32_t* address_r) {
  *address_r = 0;
  int result = 1044;
  if (LoadWinSockDLL()) {
    tZQWorkerReq request;
    oswInitReq(&request);
    request.command = 1;
    request.params[0] = reinterpret_cast<uintptr_t>(name);
    (void)oswDispatchIO(&request, &qvpTCPWorker, 1);
    // The address is the worker's result; a completed request with address 0 found nothing.
    const uint32_t address = uint32_t(request.params[1]);
    if ((request.flags.load() & kZQReqDone) != 0 && address != 0) {
      *address_r = address;
      result = 0;
    }
    UnloadWinSockDLL();
  }
  return result;
}

namespace {
int RunKind(uint32_t kind) {
  tZQWorkerReq request;
  oswInitReq(&request);
  request.command = kind;
  // The callback's uint32_t(-1) for the connected-state query turns back into -1 in this cast.
  return int(oswDispatchIO(&request, &qvpTCPWorker, 1));
}
}  // namespace

int QVPInternetConnected() { return RunKind(2); }
int QVPInternetConnect() { return RunKind(3); }
int QVPInternetDisconnect() { return RunKind(4); }

void QVPSetLookupFunction(tQVPLookupFn lookup) { gLookup.store(lookup); }
