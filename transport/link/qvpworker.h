// The transports' worker callback: connection tests and host-name lookups run through the
// worker pool (oswDispatchIO) with this function.
#pragma once

#include <cstdint>

#include "task/zqworker.h"

// Request kinds (the request's command number).
constexpr uint32_t kQVPWorkLookup = 1;      // params[0]: the host name; the result: its address
constexpr uint32_t kQVPWorkConnected = 2;   // connected-state query
constexpr uint32_t kQVPWorkDial = 3;
constexpr uint32_t kQVPWorkHangUp = 4;

// Runs one request and answers its result. The transports carry none of the kinds out yet, so
// every request answers 0, the answer the transports give a kind they do not know: for a lookup
// it means "no address", for the connection kinds "not connected" / "not dialled". (A non-zero
// status would be read as an address by a lookup.) Nothing in the request is changed.
uint32_t qvpWorker(tZQWorkerReq* request);
