// Reaching past the packet link: raw reads and writes on the byte-stream driver under a link
// (before the packet protocol starts, on a serial line's command level), waiting for the
// driver's output to drain, joining in-process pipe pairs and replacing the transmit wait.
// Unlike the port calls these print nothing for a bad handle: they answer 1027 (or do nothing).
// The connect exchange's calls over handles (QVPConnReqToCfg, QVPGetConnCfg, QVPSetConnCfg,
// SetQVP1Cfg) are in connreqcfg.h.
#pragma once

#include <cstdint>

#include "transport/link/dlink.h"
#include "transport/link/qvp.h"

// Called while QVPWaitPortIdle waits (null: the task gives up the processor instead).
using tQVPYieldFn = void (*)();

// Seconds QVPWaitPortIdle waits before it throws the queued output away.
constexpr uint32_t kQVPPortIdleSeconds = 30;

// Waits until the driver has at most tolerated bytes queued for output: 0, or the driver's
// status error. After kQVPPortIdleSeconds the queued output is discarded, the driver is told to
// clear a received XOFF (control code 4) and 0 is answered. 1017 for a link without a driver.
int QVPWaitPortIdle(tLinkCB link, tQVPYieldFn yield, uint32_t tolerated);
// Writes the bytes straight to the driver, outside the packet protocol: the driver's result.
int QVPSendData(tLinkCB link, const uint8_t* bytes, uint32_t length);
// Starts a read of up to *length bytes into buffer (the driver may complete it later) and sets
// *pending to the driver's read-in-progress word (non-zero while the read is outstanding).
int QVPRead(tLinkCB link, uint32_t* length, uint8_t* buffer, uint16_t** pending);
// The number of bytes waiting to be read: the driver's result.
int QVPInputAvail(tLinkCB link, uint32_t* count);
// Discard the driver's pending input (output is kept).
void QVPCancelRead(tLinkCB link);
void QVPKillInput(tLinkCB link);
// One idle step of the driver when the link marks it as needing idle calls: the driver's
// result (0 otherwise).
int QVPSerIdle(tLinkCB link);
// Switches the driver's hardware handshake on or off in a mode: the driver's result.
int QVPHandShake(tLinkCB link, int on, int mode);
// Joins two in-process pipe links (port type 0) to each other and gives both the server
// version: 0, 1027 for a bad handle, 1072 when either is no pipe link or their windows differ.
int QVPConnectPipes(tLinkCB first, tLinkCB second, int32_t serverVersion);
// Replaces the data link's transmit-wait callback.
void QVPSetXmitCallBack(tLinkCB link, tQVPWaitFn callBack);
