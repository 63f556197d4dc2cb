/*
 * Brings the gateway's status and report lines to windows on the client, and starts or cancels
 * runs on request. SendZELStatus queues a code and two texts on the matching sessions; in each of
 * them ZELStatusTaskMsg opens or closes the window by the gateway's mode, then merges the texts
 * and sends the record. One shared gState holds both windows' flags and the waiting quit, so
 * logins, session ends, client closes and run ends all have to keep it current. ZELPoliteShutDown
 * sets doPolite for a last run, and ZELRunEnded finishes that quit.
 */
#include "messaging/gateways/zelstatus.h"

#include <algorithm>
#include <cstring>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwrun.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/server/sysprofile.h"
#include "seams/messaging/messagingseam.h"
#include "store/forms/formproc.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"
#include "task/zqtask.h"

void (*gZELQuitProc)() = nullptr;

namespace {

tZELState gState;

constexpr int16_t kUserKindRegular = 1;
constexpr int16_t kObjTypeFormDoc = 17;
constexpr int16_t kObjTypeText = 5;
constexpr uint32_t kWindowOpenFlags = 0x15F00;
constexpr int16_t kReplyUnsolOpen = 60;
constexpr int16_t kReplyClose = 12;
constexpr int kNoSuchObject = 1005;
constexpr int kNoZELGateway = 1081;
// The status window's modes (gateway field 1212).
constexpr int16_t kModeAlways = 0;
constexpr int16_t kModeWhileRunning = 1;
constexpr int16_t kModeNever = 2;
// The layout of the status task message: code, then the two texts.
constexpr size_t kMsgText1 = 2;
// Text 1 takes bytes 2 to 83 (a length byte and 81 characters), so text 2 starts at 84 and ends at
// 165.
constexpr size_t kMsgText2 = kMsgText1 + kZELStatusTextMost + 1;
// The most the packed status takes.
constexpr int32_t kZELStatusPackMost = 232;

const tFieldList kZELStatusTemplate[] = {
    {1000, kFKShort, kFVShort, int16_t(offsetof(tZELStatus, code)), 0, 0},
    {1001, kFKPString, kFVString, int16_t(offsetof(tZELStatus, text1)), kZELStatusTextMost, 0},
    {1002, kFKPString, kFVString, int16_t(offsetof(tZELStatus, text2)), kZELStatusTextMost, 0},
    {8002, kFKShort, kFVShort, int16_t(offsetof(tZELStatus, spare)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

// Goes by the regular user's kind alone; the session is not compared with SysProfile.ownerCID.
bool IsOwnerKind(const tSessionRec* session) {
  return session != nullptr && session->userRec != nullptr &&
         CRKind(*session->userRec) == kUserKindRegular;
}

void CopyText(uint8_t* out, const uint8_t* text) {
  static const uint8_t kEmpty[1] = {0};
  pstrncpy(out, text != nullptr ? text : kEmpty, kZELStatusTextMost);
}

bool IsStar(const uint8_t* text) { return text[0] == 1 && text[1] == '*'; }

// The unsolicited open of one of the windows on the current session's link.
int SendWindowOpen(int16_t objType, int16_t objID, int16_t form) {
  uint8_t reply[kReplyRecordSize] = {};
  reply[2] = uint8_t(objType);
  // A negative ID travels as its 16-bit pattern: the log's -4 is written as 0xFFFC.
  ZQPutLE16(reply + 4, uint16_t(objID));
  ZQPutLE16(reply + 10, uint16_t(form));
  ZQPutLE32(reply + 30, kWindowOpenFlags);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, kReplyUnsolOpen, reply);
}

// Merges the payload into the kept status and sends the whole record again. A "*" therefore shows
// the text kept from an earlier message. While the window is closed the payload is dropped and the
// kept texts stay unchanged.
void UpdateZELStatusWindow(const uint8_t* payload) {
  if (!gState.statusOpen) return;
  int16_t code = 0;
  std::memcpy(&code, payload, sizeof code);
  gState.status.code = code;
  if (!IsStar(payload + kMsgText1)) CopyText(gState.status.text1, payload + kMsgText1);
  if (!IsStar(payload + kMsgText2)) CopyText(gState.status.text2, payload + kMsgText2);
  gState.status.spare = 0;
  tObjDataReply reply;
  reply.SetHeader(kZELStatusObjID, kPartCodeFormData, 0);
  int32_t length = 0;
  (void)StructToFormBuf(reply.Payload(), &gState.status, kZELStatusTemplate, &length,
                        kZELStatusPackMost);
  reply.SetPayloadLength(length, true);
  (void)SendReply(sgd != nullptr ? sgd->qvpLink : 0, kReplyObjData, reply.bytes);
}

// Set while WriteZELLogText sends, to stop it from entering itself.
bool LogSending = false;

}  // namespace

tZELState& ZELState() { return gState; }
void ZELResetForTests() { gState = tZELState{}; }

void SendZELStatus(int16_t code, const uint8_t* text1, const uint8_t* text2) {
  for (int32_t i = 0; i < MaxSessions; ++i) {
    tSessionRec* session = Sessions[i];
    if (session == nullptr || session->state != kSessLoggedIn || !IsOwnerKind(session)) continue;
    tTaskMsg* message = GetTaskMsg();
    // Without a free message the posting ends here: sessions later in the table do not get this
    // status, and the caller is not told.
    if (message == nullptr) return;
    message->code = kZELStatusTaskMsg;
    std::memset(message->data, 0, sizeof message->data);
    std::memcpy(message->data, &code, sizeof code);
    CopyText(message->data + kMsgText1, text1);
    CopyText(message->data + kMsgText2, text2);
    SendTaskMsg(session, message);
    // The session shows it at its next pass; an idle one is woken for it.
    if (session->task != 0) ZQTaskWake(session->task, kSessReqWakeBits);
  }
}

void SendZELStatusText(int16_t code, const char* text1, const char* text2) {
  uint8_t one[kZELStatusTextMost + 1] = {0};
  uint8_t two[kZELStatusTextMost + 1] = {0};
  if (text1 != nullptr) CtoPstrncpy(one, text1, kZELStatusTextMost);
  if (text2 != nullptr) CtoPstrncpy(two, text2, kZELStatusTextMost);
  SendZELStatus(code, one, two);
}

// The window is opened before the update, so the message that opens it also fills it. With mode 1,
// code 1 opens the window and code 2 closes it, after which the update finds it closed and sends
// nothing. Mode 0 reopens it at any status, even after the client closed it; mode 2 closes one
// left open from another mode.
void ZELStatusTaskMsg(const uint8_t* payload) {
  const tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr || payload == nullptr) return;
  const int16_t mode = gateway->config.statusWindowMode;
  int16_t code = 0;
  std::memcpy(&code, payload, sizeof code);
  if (code == kZELStatusConnecting && mode != kModeNever) OpenZELStatusForm();
  if (code == kZELStatusEnded && mode == kModeWhileRunning) (void)CloseZELStatusForm();
  if (mode == kModeAlways) OpenZELStatusForm();
  if (mode == kModeNever) (void)CloseZELStatusForm();
  UpdateZELStatusWindow(payload);
}

void OpenZELStatusForm() {
  if (gState.statusOpen) return;
  gState.statusOpen = true;
  // Starts from an empty record, so that a "*" in the first update cannot bring back a text of the
  // previous window.
  gState.status = tZELStatus{};
  (void)SendWindowOpen(kObjTypeFormDoc, kZELStatusObjID, kZELStatusForm);
}

int CloseZELStatusForm() {
  if (!gState.statusOpen) return 0;
  uint8_t reply[kReplyRecordSize] = {};
  ZQPutLE16(reply + 2, uint16_t(kZELStatusObjID));
  // Cleared before the send: the window counts as closed even if the reply fails.
  gState.statusOpen = false;
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, kReplyClose, reply);
}

// A second request while a log window is open returns 0 and leaves the window with the link that
// has it.
int OpenZELLogWindow() {
  if (gState.logging || sgd == nullptr) return 0;
  gState.logLink = sgd->qvpLink;
  gState.logging = true;
  return SendWindowOpen(kObjTypeText, kZELLogObjID, 0);
}

// Sends to the link remembered at opening, not the current session's, as the report may come from
// another session. A text longer than the reply's payload is cut.
void WriteZELLogText(const char* text) {
  // A report made while a line is being sent (the send's own trouble) is not sent again.
  if (!gState.logging || text == nullptr || LogSending) return;
  LogSending = true;
  tObjDataReply reply;
  reply.SetHeader(kZELLogObjID, kPartBody, 0);
  const size_t room = kReplyRecordSize - tObjDataReply::kPayload;
  const size_t n = std::min(std::strlen(text), room);
  uint8_t* out = reply.Payload();
  for (size_t i = 0; i < n; ++i) out[i] = text[i] == '\n' ? '\r' : uint8_t(text[i]);
  reply.SetPayloadLength(int32_t(n), true);
  (void)SendReply(gState.logLink, kReplyObjData, reply.bytes);
  LogSending = false;
}

int CloseZELObject(int32_t objID) {
  if (objID == kZELLogObjID) {
    // Only the link that has the log window can end logging; a close from another link still gets
    // 0 but changes nothing.
    if (sgd != nullptr && gState.logging && sgd->qvpLink == gState.logLink) {
      gState.logging = false;
      gState.logLink = 0;
    }
    return 0;
  }
  if (objID == kZELStatusObjID) {
    // The client has closed the window itself, so only the flag is cleared and no close reply is
    // sent.
    gState.statusOpen = false;
    return 0;
  }
  return kNoSuchObject;
}

void ZELSessionStart() {
  if (!IsOwnerKind(sgd)) return;
  // Clearing doPolite drops only the quit: the run goes on, and ZELRunEnded then finds nothing to
  // finish.
  if (gState.doPolite) {
    ZQprintf("ZEL: Shutdown cancelled\n");
    gState.doPolite = false;
  }
  const tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway != nullptr && gateway->config.statusWindowMode == kModeAlways) OpenZELStatusForm();
}

void ZELSessionEnd() {
  if (!IsOwnerKind(sgd)) return;
  gState.statusOpen = false;
  // Another user's session end must not stop the log, so the link is compared first.
  if (gState.logging && sgd->qvpLink == gState.logLink) {
    gState.logging = false;
    gState.logLink = 0;
  }
}

// The order counts: the progress status empties line one and keeps line two, the ended status
// closes the window in mode 1, and the idle status leaves an always open window empty with code 0.
void ZELRunEnded() {
  uint8_t star[2] = {1, '*'};
  SendZELStatus(kZELStatusProgress, nullptr, star);
  SendZELStatus(kZELStatusEnded, nullptr, nullptr);
  SendZELStatus(kZELStatusIdle, nullptr, nullptr);
  if (gState.doPolite) {
    // Cleared before the call, so that a later run end does not start the quit again.
    gState.doPolite = false;
    gState.downPolite = true;
    if (gZELQuitProc != nullptr) gZELQuitProc();
  }
}

void ZELStartup() {
  tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr) return;
  if (gateway->config.replicateAtStartup != 0) {
    GWConnectNow(*gateway);
    CheckGateWays();
  }
  ZQprintf("Connect using: %#s\nServer:        %#s\n", gateway->config.firstSettings,
           gateway->name);
  tClientRec owner{};
  int32_t match = 0;
  // FindCID can return 0 without finding anybody, so match is tested too before the name is
  // printed.
  if (SysProfile.ownerCID != 0 && FindCID(SysProfile.ownerCID, &match, &owner, 0) == 0 &&
      match != 0) {
    uint8_t name[64] = {0};
    FormatName(owner, name, 39);
    ZQprintf("User:          %#s\n", name);
  }
}

// A repeated quit during the final run returns true without forcing another one. With no gateway,
// or one that does not replicate before quitting, downPolite is set at once and the caller goes
// on.
bool ZELPoliteShutDown() {
  if (gState.doPolite) return true;  // the final run is under way
  tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr || gateway->config.replicateBeforeQuit == 0) {
    gState.downPolite = true;
    return false;
  }
  Report("Replicating before quitting");
  // Set before the run is forced, so that ZELRunEnded sees the waiting quit however soon the run
  // ends.
  gState.doPolite = true;
  GWConnectNow(*gateway);
  CheckGateWays();
  return true;
}

int ZELForceGateway() {
  tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr) return kNoZELGateway;
  GWConnectNow(*gateway);
  CheckGateWays();
  return 0;
}

// A 0 says that the gateway was found, not that a run was stopped.
int ZELCancelGateway() {
  tGatewayRec* gateway = GetZELGatewayRec();
  if (gateway == nullptr) return kNoZELGateway;
  GWCancelNow(*gateway);
  return 0;
}

// Changes two entries in a copy of the current services and installs the copy, so that the other
// services stay as they were set.
void InstallZELStatus() {
  tMessagingServices services = MessagingServices();
  services.zelLog = WriteZELLogText;
  services.zelStatus = ZELStatusTaskMsg;
  MessagingSetServices(services);
}
