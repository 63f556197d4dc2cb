/*
 * Answers each worker request with 0 without looking at it.
 */
#include "transport/link/qvpworker.h"

uint32_t qvpWorker(tZQWorkerReq* /*request*/) { return 0; }
