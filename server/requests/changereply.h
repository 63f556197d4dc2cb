// The reply the change requests share: result, object id and item index (6 bytes), sent under
// the request's code on the current session's link.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>
#include <cstring>

#include "seams/server/engineseam.h"
#include "server/session/reply.h"

// Sends the reply; the send's result.
inline int SendChangeReply(int16_t code, int result, int32_t objID, int32_t index) {
  uint8_t reply[kReplyRecordSize] = {};
  const int16_t words[3] = {int16_t(result), int16_t(objID), int16_t(index)};
  std::memcpy(reply, words, sizeof words);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}
