// Chat operations from untrusted clients: two sessions share an in-memory chat that keeps a
// transcript; each operation is a code byte (taken modulo the known codes), a sender byte (which
// session sends), a 16-bit little-endian length and that many bytes of the request record (the
// rest zero). The sender applies it (transcript, field updates, record streams) and both
// sessions turn the forwarded task messages into replies, one as an old client and one as a new
// one. Lengths, texts and record streams must be refused or cut, never read or written past the
// request or the chat's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/chat/chat.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"

namespace {

int Discard(uint32_t, int16_t, const uint8_t*, int32_t) { return 0; }

constexpr int16_t kOps[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 13, 100, 101, 102, 103, 104, 105, 200};

void Pump(tSessionRec* sessions, int count) {
  for (int i = 0; i < count; ++i) {
    sgd = &sessions[i];
    while (tTaskMsg* message = TakeTaskMsg(&sessions[i])) {
      if (message->code == kTaskMsgChat) ChatRequest(*message);
      DisposeTaskMsg(message);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  if (InitOFT(2) != 0) return 0;
  EngineSetReplyProc(Discard);
  tSessReqKernel kernel{};
  kernel.wake = [](uint32_t, uint32_t) {};
  SessReqSetKernel(kernel);
  InstallChatServices();
  static tSessionRec sessions[2];
  tSessionRec* table[2] = {&sessions[0], &sessions[1]};
  for (int i = 0; i < 2; ++i) {
    sessions[i] = tSessionRec{};
    sessions[i].sessNum = int16_t(i + 1);
    sessions[i].sessionIndex = i;
    sessions[i].state = kSessLoggedIn;
    sessions[i].clientID = uint32_t(100 + i);
    sessions[i].qvpLink = 1;
    sessions[i].clientBuild = i == 0 ? 7000 : 8000;
  }
  Sessions = table;
  MaxSessions = 2;
  tOLink link;
  MakePrivateChatLink(&link);
  tOCB* chats[2] = {nullptr, nullptr};
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    sgd = &sessions[i];
    ok = ObjOpen(&link, &chats[i], fsReadWrite, 0, 0) == 0;
    if (!ok) break;
    chats[i]->clientObjID = 20 + i;
    chats[i]->access = kChatAccessSpeak | (i == 0 ? kChatAccessModerator : 0);
    LinkOpen(chats[i]);
    ok = AddMeToPresence(chats[i]) == 0;
  }
  if (ok) {
    chats[0]->ofr->Doc()->SetU16(kChatFlagsAt, kChatFlagTranscript1);
    std::vector<uint8_t> request(kReplyRecordSize);
    size_t at = 0;
    while (at + 4 <= size) {
      const int16_t op = kOps[data[at] % (sizeof kOps / sizeof kOps[0])];
      const int who = data[at + 1] & 1;
      size_t length = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
      at += 4;
      if (length > size - at) length = size - at;
      if (length > request.size()) length = request.size();
      std::fill(request.begin(), request.end(), 0);
      std::memcpy(request.data(), data + at, length);
      at += length;
      sgd = &sessions[who];
      (void)SendChatOp(chats[who], op, request.data());
      Pump(sessions, 2);
    }
  }
  for (int i = 1; i >= 0; --i) {
    sgd = &sessions[i];
    if (chats[i] != nullptr) (void)CloseObj(chats[i], kCloseListOpen);
    while (tTaskMsg* message = TakeTaskMsg(&sessions[i])) DisposeTaskMsg(message);
  }
  sgd = nullptr;
  Sessions = nullptr;
  MaxSessions = 0;
  SetObjServices(tObjServices{});
  EngineSetReplyProc(nullptr);
  FreeOFT();
  return 0;
}
