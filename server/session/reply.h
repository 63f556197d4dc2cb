// The reply path: every reply record the engine sends to a client goes through the routine
// installed into the seam's SendReply/SendPackedReply. It adapts the result to what the client's
// build understands, traces object data at debug level 4, times the first reply to a request and
// hands the record to the port calls, which pack it for the client version.
//
// Threads: the task thread only; QVPSend may yield while the link waits for transmit room.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"

// Reply codes whose first field is not a result: object data (the object ID) and broadcast
// (all text).
constexpr int16_t kReplyCodeObjData = 8;
constexpr int16_t kReplyCodeBroadcast = 39;

// Non-zero while a remote console is attached: object data is then not traced.
extern int gRemoteConsoleAttached;

// The engine's reply routine (tSendReplyProc): packedLength below 0 packs the record for the
// client and times the reply; 0 or more sends exactly that many already packed bytes. 0 or the
// port call's error; 0 without sending on a null link.
int EngineSendReply(uint32_t link, int16_t code, const uint8_t* record, int32_t packedLength);
// Makes EngineSendReply the routine behind SendReply and SendPackedReply.
void InstallReplyPath();

// A reply of the code on the current session's link whose record is zero but for the result.
int SendErrorReply(int16_t code, int16_t result);

// Maps a result for the current session's client build (no session: build 0): file-layer
// errors and negative results to server codes (4105 -> 1048, 4117 -> 1030, 4119 -> 1070, others
// 1039 with the report "File Error on Reply %d"), 1093 -> 1042 below build 5312, 1002 -> 1104
// from build 5817, 1107 -> 1030 up to build 7000.
void TranslateErrors(int16_t code, int32_t* result);

// The trace line of an object-data reply (" objdata [%d,%d] %d %s").
void DumpObjData(const uint8_t* reply);

// Reports the packet counters of the current session's link.
void ReportPktStats();
