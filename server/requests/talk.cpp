/*
 * Serves two requests that are silent on success. A broadcast is only posted as a task message
 * here, and a session that serves the message sends the text to its own client. A chat operation
 * runs at once on an open object of the current session, and a failure becomes an error reply.
 */
#include "server/requests/talk.h"

#include <algorithm>
#include <cstring>

#include "postoffice/report/sessreq.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/session/findopen.h"
#include "server/session/reply.h"
#include "server/session/serviceloop.h"
#include "store/chat/chat.h"
#include "store/io/openobj.h"
#include "store/record/objtypes.h"

namespace {

// Task message 4: a broadcast text (length-prefixed) for the session's client.
constexpr tSessReq kMsgBroadcastText = 4;
constexpr int kChatInvalidObjID = 1005;
constexpr int kChatUnknownType = 1014;

}  // namespace

int doBroadcast(const uint8_t* request, int16_t code) {
  (void)code;
  int error = 0;
  if (IsAdmin(&error) == 0) return 0;
  uint8_t text[kTaskMsgDataSize] = {};
  // The stored prefix is the cut length, so a request with prefix 255 yields 100, with exactly 100
  // characters after it.
  const uint8_t length = std::min<uint8_t>(request[0], uint8_t(kBroadcastTextMax));
  text[0] = length;
  std::memcpy(text + 1, request + 1, length);
  (void)GlobalSessReq(kMsgBroadcastText, text, 1);
  return 0;
}

int doChat(const uint8_t* requestBytes, int16_t code) {
  tReqData request;
  std::memcpy(request.bytes, requestBytes, kQVPRecordSize);
  tOCB* chat = FindOpen(request.S16(0), nullptr);
  // Stays 1005 unless the id finds an open object.
  int error = kChatInvalidObjID;
  if (chat != nullptr) {
    error = chat->objType == kObjChat ? SendChatOp(chat, request.S16(2), request.bytes)
                                      : kChatUnknownType;
  }
  if (error == 0) return 0;
  return SendErrorReply(code, int16_t(error));
}

void InstallTalk() {
  (void)SetRequestHandler(kReqBroadcast, doBroadcast);
  (void)SetRequestHandler(kReqChat, doChat);
}
