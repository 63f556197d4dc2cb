/*
 * Lets a caller holding a link handle reach the byte-stream driver beneath the packet protocol.
 * The driver-level calls first go through Driver, which turns the handle into its data link and
 * then into that link's driver, so no driver pointer is kept from one call to the next.
 * QVPWaitPortIdle joins the status query, the driver's idle step and the output flush into one
 * bounded wait. Pipe joining and the transmit callback work on the data link itself.
 */
#include "transport/port/portglue.h"

#include "task/zqtask.h"
#include "transport/link/connreqcfg.h"
#include "transport/pipes/dlpipe.h"
#include "transport/link/dlserial.h"
#include "transport/link/serio.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"

namespace {

constexpr uint32_t kSecondsTicks = 60;
// Status gets these bits as the question and returns them as the answer: when the bit comes back
// cleared, the count is taken as 0.
constexpr uint32_t kStatusInput = 0x10;
constexpr uint32_t kStatusOutput = 0x40;
constexpr int kClearXoff = 4;
constexpr int kNoDriver = 1017;

// The driver under a link and whether the link marks it as needing idle calls; 0, 1027 for a
// bad handle or 1017 for a link without a driver.
int Driver(tLinkCB handle, CDLDriver** driver, bool* polls) {
  *driver = nullptr;
  if (polls != nullptr) *polls = false;
  CDLink* dl = QVPDataLink(handle);
  if (dl == nullptr) return kQVPErrLinkFailed;
  auto* framing = dynamic_cast<CDLSerial*>(dl);
  if (framing == nullptr || framing->Driver() == nullptr) return kNoDriver;
  *driver = framing->Driver();
  if (polls != nullptr) *polls = framing->PollsDriver();
  return 0;
}

int QueuedOutput(CDLDriver& driver, uint32_t* queued) {
  uint32_t flags = kStatusOutput;
  *queued = 0;
  int err = driver.Status(&flags, queued);
  if (err == 0 && (flags & kStatusOutput) == 0) *queued = 0;
  return err;
}

}  // namespace

int QVPWaitPortIdle(tLinkCB link, tQVPYieldFn yield, uint32_t tolerated) {
  CDLDriver* driver = nullptr;
  bool polls = false;
  if (int err = Driver(link, &driver, &polls)) return err;
  driver->PushOutput();
  uint32_t queued = 0;
  if (int err = QueuedOutput(*driver, &queued)) return err;
  uint32_t start = QVPTicks() / kSecondsTicks;
  for (;;) {
    if (queued <= tolerated) return 0;
    if (yield != nullptr) yield();
    else GiveUpCPU();
    // The link, and with it the driver, may have gone while the task was away.
    if (Driver(link, &driver, &polls) != 0) return kQVPErrLinkFailed;
    if (polls) (void)driver->Idle();
    // Both times are cut to whole seconds before the subtraction: a wait begun at tick 119 (second
    // 1) ends at tick 1860 (second 31), 1741 ticks later, so the limit can fall almost a second
    // short of 30.
    if (QVPTicks() / kSecondsTicks - start >= kQVPPortIdleSeconds) {
      driver->Flush(0, 1);
      if (auto* serial = dynamic_cast<CSerIO*>(driver)) (void)serial->SerControl(kClearXoff);
      return 0;
    }
    if (int err = QueuedOutput(*driver, &queued)) return err;
  }
}

int QVPSendData(tLinkCB link, const uint8_t* bytes, uint32_t length) {
  CDLDriver* driver = nullptr;
  if (int err = Driver(link, &driver, nullptr)) return err;
  return driver->Write(bytes, &length);
}

int QVPRead(tLinkCB link, uint32_t* length, uint8_t* buffer, uint16_t** pending) {
  CDLDriver* driver = nullptr;
  if (int err = Driver(link, &driver, nullptr)) return err;
  int err = driver->Read(buffer, length);
  // The driver may fill buffer after this call, so buffer must stay valid until the word reads
  // zero. The word is handed over even when Read failed, but not when no driver was found.
  if (pending != nullptr) *pending = driver->readStatus;
  return err;
}

int QVPInputAvail(tLinkCB link, uint32_t* count) {
  uint32_t localCount = 0;
  if (count == nullptr) count = &localCount;
  *count = 0;
  CDLDriver* driver = nullptr;
  if (int err = Driver(link, &driver, nullptr)) return err;
  uint32_t flags = kStatusInput;
  int err = driver->Status(&flags, count);
  if (err == 0 && (flags & kStatusInput) == 0) *count = 0;
  return err;
}

void QVPCancelRead(tLinkCB link) {
  CDLDriver* driver = nullptr;
  if (Driver(link, &driver, nullptr) == 0) driver->Flush(1, 0);
}

void QVPKillInput(tLinkCB link) { QVPCancelRead(link); }

int QVPSerIdle(tLinkCB link) {
  CDLDriver* driver = nullptr;
  bool polls = false;
  if (int err = Driver(link, &driver, &polls)) return err;
  return polls ? driver->Idle() : 0;
}

int QVPHandShake(tLinkCB link, int on, int mode) {
  CDLDriver* driver = nullptr;
  if (int err = Driver(link, &driver, nullptr)) return err;
  auto* serial = dynamic_cast<CSerIO*>(driver);
  // A driver that is not a CSerIO has no handshake to switch, which counts as success.
  return serial != nullptr ? serial->HandShake(on, mode) : 0;
}

int QVPConnectPipes(tLinkCB first, tLinkCB second, int32_t serverVersion) {
  CDLink* a = QVPDataLink(first);
  CDLink* b = QVPDataLink(second);
  if (a == nullptr || b == nullptr) return kQVPErrLinkFailed;
  auto* pipeA = dynamic_cast<CDLPipe*>(a);
  auto* pipeB = dynamic_cast<CDLPipe*>(b);
  // A link cannot be joined to itself. All checks come before either end is joined, so a refusal
  // changes neither.
  if (pipeA == nullptr || pipeB == nullptr || pipeA == pipeB ||
      pipeA->Config().window != pipeB->Config().window) {
    return kQVPErrBadPortType;
  }
  pipeA->ConnectPipe(*pipeB, serverVersion);
  pipeB->ConnectPipe(*pipeA, serverVersion);
  return 0;
}

void QVPSetXmitCallBack(tLinkCB link, tQVPWaitFn callBack) {
  if (CDLink* dl = QVPDataLink(link)) dl->SetXmitCallBack(callBack);
}
