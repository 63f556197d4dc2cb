/*
 * Keeps a table of the logged-in service sessions, sends them notices and asks directory services
 * to check passwords. SetClrServiceSession fills and clears entries, and the lookups and senders
 * scan up to gMaxServices, skipping free ones. For a login, DSGetAuthentication marks the session
 * pending, sends a request with a token and waits; DispatchDSAuthResult, run when an answer
 * arrives, finds the session by number and token and stores the result that ends the wait. If no
 * service decides, the password stored in the user profile does. The remaining functions classify
 * client kinds, names and typed addresses.
 */
#include "messaging/gateways/services.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqmbstring.h"
#include "base/time/zqtime.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/syncline.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "seams/messaging/messagingseam.h"
#include "store/profile/userprof.h"
#include "store/item/itemrecs.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"
#include "store/retrieve/objdata.h"
#include "task/zqtask.h"

const char* FastMatchPattern = "@";

namespace {

// Optional hooks for the clock, waiting, tracing and the link test. Each is checked for null
// before use.
tServiceSessionServices gServices;
tPMServiceRec gTable[kMaxServiceSessions];
// The highest index used since the table was cleared, or -1. Dropping a service does not lower it,
// so there may be free entries below it and loops have to test Used.
int32_t gMaxServices = -1;
uint32_t gNextToken = 0;

// The object id and parts of records sent to services.
constexpr int16_t kServiceObjID = -4;
constexpr int16_t kPartMailboxNotice = 44;
constexpr int16_t kPartRequest = 20;
// Fields of the records.
constexpr uint16_t kFieldClientID = 1001;
constexpr uint16_t kFieldRequestKind = 1016;
constexpr uint16_t kFieldToken = 1014;
constexpr uint16_t kFieldSession = 1015;
constexpr uint16_t kFieldOne = 1013;
constexpr uint16_t kFieldUserID = 1011;
constexpr uint16_t kFieldPassword = 1012;
constexpr uint16_t kFieldUserCID = 1010;
constexpr int32_t kUserIDMost = 15;
constexpr int32_t kPasswordMost = 12;
// The pending mark of a session's directory-service answer.
constexpr int32_t kDSPending = kDSAuthPending;
// A result that leads to the stored password without a report.
constexpr int32_t kDSQuietCode = 1081;
constexpr size_t kProfilePasswordChanged = 200;

// OPENSSL_cleanse is used because a plain memset on a buffer that is not read again may be
// optimised away.
void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

uint32_t Ticks() { return gServices.ticks != nullptr ? gServices.ticks() : ZQTickCount(); }

void Wait(uint32_t ticks) {
  if (gServices.wait != nullptr)
    gServices.wait(ticks);
  else
    ZQTaskYield(ticks, 0);
}

bool Traced() { return gServices.serviceTrace != nullptr && *gServices.serviceTrace != 0; }

bool Used(int32_t i) { return gTable[i].session != nullptr; }

// Whether the gateway of the service's account lets the user (group list, client kind) be seen.
bool MaySee(const tPMServiceRec& entry, ConstStringPtr pgList, int32_t clientKind) {
  if (pgList == nullptr) return true;
  const tGatewayRec* gateway = FindGWRCID(entry.session->clientID);
  if (gateway == nullptr) return true;
  const uint8_t* groups = gateway->config.pgList;
  if (groups[0] == 0) return true;
  // CRHasPGs takes a directory entry, so a temporary one is built with just the two members set
  // here: the low byte of the kind and the groups.
  tClientRec user{};
  user.kind = uint16_t(clientKind & 0xFF);
  std::memcpy(user.pgList, pgList, size_t(pgList[0]) + 1);
  return CRHasPGs(user, groups);
}


// The stored password decides (case does not matter, as for a local login).
int CachedAuthentication(ConstStringPtr password) {
  const tSessionRec* session = sgd;
  if (session == nullptr || session->userProfile == nullptr) return kDSWrongPassword;
  const uint8_t* stored = session->userProfile->profile.bytes + kUPLoginPassword;
  const size_t length = std::min<size_t>(stored[0], kPasswordMost);
  if (length == 0 || password == nullptr || password[0] != length) return kDSWrongPassword;
  // Differences are gathered over the whole length, and one nonzero bit at the end means a
  // mismatch. The loop does not stop at the first difference, so its length does not depend on
  // where that lies.
  uint8_t diff = 0;
  for (size_t i = 1; i <= length; ++i) {
    const auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; };
    diff |= uint8_t(upper(stored[i]) ^ upper(password[i]));
  }
  return diff == 0 ? 0 : kDSWrongPassword;
}

// An accepted password of at most 12 characters becomes the user's stored password.
void KeepAcceptedPassword(ConstStringPtr password) {
  tSessionRec* session = sgd;
  if (session == nullptr || session->userProfile == nullptr || password == nullptr ||
      password[0] > kPasswordMost)
    return;
  tUserProfile* profile = &session->userProfile->profile;
  // The whole field is cleared first, so a shorter password leaves no characters of a longer one
  // behind it.
  std::memset(profile->bytes + kUPLoginPassword, 0, kUPPasswordField);
  std::memcpy(profile->bytes + kUPLoginPassword, password, size_t(password[0]) + 1);
  uint32_t now = 0;
  ZQGetDateTime(&now);
  ZQPutLE32(profile->bytes + kProfilePasswordChanged, now);
  // The password and its time lie in the profile's first 626 bytes.
  if (const int error = RWUserProf(session->userVolume, session->userDirID, 0, profile, nullptr,
                                   kUPIOPart12, nullptr))
    ReportErr("Unable to save user profile", error);
}

}  // namespace

// The message is the reply code in two bytes, in the machine's order, followed by the reply. A
// reply that does not fit is cut, and unused bytes are zero.
void ServiceTaskMsg(const tObjDataReply& reply, uint8_t data[kTaskMsgDataSize]) {
  std::memset(data, 0, kTaskMsgDataSize);
  const int16_t code = kReplyObjData;
  std::memcpy(data, &code, sizeof code);
  std::memcpy(data + 2, reply.bytes, std::min<size_t>(sizeof reply.bytes, kTaskMsgDataSize - 2));
}

// The length includes two bytes ahead of the number, so 4 means a 16-bit and 6 a 32-bit big-endian
// value. The short form is sign-extended: FF FF gives -1. With another length, out is not touched.
bool ServiceRecordNumber(const uint8_t* value, uint32_t length, int32_t* out) {
  if (length == 4) {
    *out = int16_t(ZQGetBE16(value + 2));
    return true;
  }
  if (length == 6) {
    *out = int32_t(ZQGetBE32(value + 2));
    return true;
  }
  return false;
}

void SetServiceSessionServices(const tServiceSessionServices& services) { gServices = services; }
const tServiceSessionServices& ServiceSessionServices() { return gServices; }

void InitServiceTable() {
  for (tPMServiceRec& entry : gTable) entry = tPMServiceRec{};
  gMaxServices = -1;
}

void InitServices() { InitServiceTable(); }

int32_t MaxServices() { return gMaxServices; }
// The index is not checked; the caller keeps it from 0 to kMaxServiceSessions - 1. The entry may
// be a free one.
const tPMServiceRec& ServiceEntry(int32_t index) { return gTable[index]; }

// One session may hold several entries, one for each kind. Adding a pair that is already there
// reuses its entry and clears its pending transaction.
void SetClrServiceSession(int32_t add, tSessionRec* session, int32_t kind) {
  if (session == nullptr) return;
  int32_t index = FindServiceBySession(session, kind, gMaxServices + 1);
  if (add == 0) {
    if (index < 0) return;
    if (Traced())
      ZQprintf("ST: Drop service %#s [%d]\n", session->userID, int(index));
    // The entry becomes free in place and the others keep their indexes. After dropping 1 of 0, 1
    // and 2, the next add takes 1 and gMaxServices stays 2.
    gTable[index] = tPMServiceRec{};
    return;
  }
  if (index < 0) {
    // A search for a null session finds the first free entry, and it covers the whole table
    // because the free one may lie above gMaxServices.
    index = FindServiceBySession(nullptr, kind, kMaxServiceSessions);
    if (index < 0) {
      Report("Max services clustered");
      return;
    }
    gMaxServices = std::max(gMaxServices, index);
  }
  gTable[index].session = session;
  gTable[index].kind = kind;
  gTable[index].pendingTrans = nullptr;
  if (Traced()) ZQprintf("ST: Add service %#s [%d]\n", session->userID, int(index));
}

// With a null session the kind is ignored, since a free entry has no meaningful one. The count is
// limited to the table's size.
int32_t FindServiceBySession(const tSessionRec* session, int32_t kind, int32_t count) {
  count = std::min(count, kMaxServiceSessions);
  for (int32_t i = 0; i < count; ++i) {
    if (gTable[i].session != session) continue;
    if (session != nullptr && gTable[i].kind != kind) continue;
    return i;
  }
  return -1;
}

// A null userID matches any account, so the call then gives the first service of the kind.
int32_t FindServiceByAccount(ConstStringPtr userID, int32_t kind) {
  for (int32_t i = 0; i <= gMaxServices; ++i) {
    if (!Used(i) || gTable[i].kind != kind) continue;
    if (userID == nullptr || ZQApproxCompString(gTable[i].session->userID, userID) == 0) return i;
  }
  return -1;
}

// A client ID of 0 is refused with a report before the table is searched.
tSessionRec* GetServiceByCID(uint32_t clientID, int32_t kind) {
  if (clientID == 0) {
    Report("No CID for service");
    return nullptr;
  }
  for (int32_t i = 0; i <= gMaxServices; ++i) {
    if (Used(i) && gTable[i].kind == kind && gTable[i].session->clientID == clientID)
      return gTable[i].session;
  }
  return nullptr;
}

// The result tells whether at least one session took the request, not how many did. A failed send
// does not keep the request from the remaining sessions.
int SendServiceSessReq(tSessReq code, const uint8_t* data, int32_t kind, ConstStringPtr pgList,
                       int32_t clientKind) {
  int sent = 0;
  for (int32_t i = 0; i <= gMaxServices; ++i) {
    if (!Used(i) || gTable[i].kind != kind || !MaySee(gTable[i], pgList, clientKind)) continue;
    if (SendSingleSessReq(gTable[i].session, code, data) == 0) sent = 1;
  }
  return sent;
}

// Only the pointer is stored, and it is dropped from the table when the service is removed or
// added again. An unknown session is ignored.
void SetServiceGWTrans(const tSessionRec* session, int32_t kind, void* transaction) {
  const int32_t index = FindServiceBySession(session, kind, gMaxServices + 1);
  if (index >= 0) gTable[index].pendingTrans = transaction;
}

void* GetServiceGWTrans(ConstStringPtr account, int32_t kind) {
  const int32_t index = FindServiceByAccount(account, kind);
  return index >= 0 ? gTable[index].pendingTrans : nullptr;
}

void FormatMailboxNotifyTaskMsg(uint32_t clientID, uint8_t data[kTaskMsgDataSize],
                                int32_t noUnread) {
  tObjDataReply reply;
  // The last header value tells the two notices apart: -1 when nothing is unread, 0 otherwise.
  reply.SetHeader(kServiceObjID, kPartMailboxNotice, 0, noUnread != 0 ? -1 : 0);
  tFormPayload payload(reply.Payload(), int32_t(sizeof reply.bytes - tObjDataReply::kPayload));
  (void)payload.AddLong(kFieldClientID, int32_t(clientID));
  reply.SetPayloadLength(payload.Used(), true);
  ServiceTaskMsg(reply, data);
}

// Only the voice kind gets this notice; for other kinds the call does nothing.
void NotifyServices(int32_t kind, int32_t noUnread, uint32_t clientID, ConstStringPtr pgList,
                    int32_t clientKind) {
  if (kind != kServiceVoice) return;
  uint8_t data[kTaskMsgDataSize];
  FormatMailboxNotifyTaskMsg(clientID, data, noUnread);
  (void)SendServiceSessReq(kSessReqSendReply, data, kServiceVoice, pgList, clientKind);
}

int32_t DSAuthenticationMode() { return DSAuthentication; }

// The single results are ignored because Full is asked once at the end: a request missing a record
// gives -1 and must not be sent.
int32_t DSAuthRequestRecords(uint32_t token, int32_t sessionNumber, ConstStringPtr userID,
                             ConstStringPtr password, uint32_t clientID, uint8_t* out,
                             int32_t room) {
  tFormPayload payload(out, room);
  (void)payload.AddShort(kFieldRequestKind, kFVShort, 0);
  (void)payload.AddLong(kFieldToken, int32_t(token));
  (void)payload.AddLong(kFieldSession, sessionNumber);
  (void)payload.AddShort(kFieldOne, kFVShort, 1);
  (void)payload.AddString(kFieldUserID, userID, kUserIDMost);
  (void)payload.AddString(kFieldPassword, password, kPasswordMost);
  (void)payload.AddLong(kFieldUserCID, int32_t(clientID));
  return payload.Full() ? -1 : payload.Used();
}

// Runs on the task of the session that logs in and blocks it until an answer or the time limit. An
// administrator is not sent to a service at all and is checked against the stored password. A
// refusal by a service is final; other failures fall back to the stored password.
int DSGetAuthentication(ConstStringPtr userID, ConstStringPtr password) {
  tSessionRec* session = sgd;
  if (session == nullptr) return kDSWrongPassword;
  const uint32_t start = Ticks();
  // The pending mark and the token are set before anything is sent, because DispatchDSAuthResult
  // drops an answer that does not find both.
  session->dsAuthResult = kDSPending;
  session->dsAuthToken = ++gNextToken;
  // When the counter wraps round to 0 the next number is taken, since an answer with token 0 is
  // refused.
  if (session->dsAuthToken == 0) session->dsAuthToken = ++gNextToken;
  // Stands unless an answer replaces it, so an administrator, a request that reached nobody and a
  // timeout all end at the stored password.
  int32_t result = kDSNoService;
  const bool administrator =
      session->userProfile != nullptr && HasAdmin(session->userID, &session->userProfile->profile) != 0;
  if (!administrator) {
    tObjDataReply reply;
    reply.SetHeader(kServiceObjID, kPartRequest, 0, 0);
    const int32_t used = DSAuthRequestRecords(
        session->dsAuthToken, session->sessNum, userID, password, session->clientID,
        reply.Payload(), int32_t(sizeof reply.bytes - tObjDataReply::kPayload));
    reply.SetPayloadLength(std::max(used, 0), true);
    uint8_t data[kTaskMsgDataSize];
    ServiceTaskMsg(reply, data);
    Wipe(reply.bytes, sizeof reply.bytes);
    // The password goes only to directory services whose link carries the cipher.
    int sent = 0;
    // A request that did not fit has used at -1, and the loop then sends nothing.
    for (int32_t i = 0; used > 0 && i <= gMaxServices; ++i) {
      const tPMServiceRec& entry = gTable[i];
      if (!Used(i) || entry.kind != kServiceDS || !MaySee(entry, session->viewList, session->clientKind))
        continue;
      // Without the linkCiphered hook no link counts as ciphered, so the password is sent to
      // nobody.
      if (gServices.linkCiphered == nullptr || !gServices.linkCiphered(entry.session)) continue;
      if (SendSingleSessReq(entry.session, kSessReqSendReply, data) == 0) sent = 1;
    }
    // Both the reply and this message held the password, so each is wiped as soon as it is no
    // longer needed, before the wait begins.
    Wipe(data, sizeof data);
    if (sent == 0) {
      Report("QVS-DS: No Directory Services to authenticate logins.");
    } else {
      while (true) {
        // Read again on each pass, as other tasks run during Wait and the answer is stored by one
        // of them.
        session = sgd;
        if (session->dsAuthResult != kDSPending) {
          result = session->dsAuthResult;
          break;
        }
        // The unsigned difference stays right when the tick counter wraps: from FFFFFFF0 to 10 it
        // gives 32 ticks. Time spent sending counts towards the limit.
        if (Ticks() - start >= kDSWaitTicks) {
          Report("QVS-DS: Timeout waiting for login authentication result.");
          break;
        }
        Wait(kDSLookTicks);
      }
    }
  }
  session = sgd;
  // Takes the pending mark away, so an answer that comes after a timeout is dropped.
  session->dsAuthResult = 0;
  session->dsAuthEnded = 1;
  if (result == 0) {
    KeepAcceptedPassword(password);
    return 0;
  }
  // These two results are a service's decision, so the stored password is not tried; otherwise an
  // old password would still work after a change in the directory.
  if (result == kDSWrongPassword || result == kDSNoSuchUser) return int(result);
  if (result != kDSQuietCode) {
    if (result != kDSNoService) ReportErr("QVS-DS: DS authentication", int(result));
    Report("QVS-DS: Using cached authentication.");
  }
  return CachedAuthentication(password);
}

// Expects token, session number and code, each two or four bytes wide, and drops the answer if one
// is missing or has another width. Field 1016, sent as 0 in the request, carries the result code
// here.
void DispatchDSAuthResult(const uint8_t* records, int32_t length) {
  int32_t token = 0, number = -1, code = 0;
  bool haveToken = false, haveNumber = false, haveCode = false;
  ForEachServiceRecord(records, length, [&](uint16_t field, const uint8_t* value, uint32_t size) {
    if (field == kFieldToken) haveToken = ServiceRecordNumber(value, size, &token);
    if (field == kFieldSession) haveNumber = ServiceRecordNumber(value, size, &number);
    if (field == kFieldRequestKind) haveCode = ServiceRecordNumber(value, size, &code);
  });
  if (!haveToken || !haveNumber || !haveCode) return;
  if (gServices.debugLevel != nullptr && *gServices.debugLevel > 4)
    ZQprintf("QVS-DS: Authresult received for session %ld = %ld\n", long(number), long(code));
  // The token ties the answer to one login attempt: a session number may have passed to another
  // login, or the same session may have asked again. Only the first answer counts, because it
  // replaces the pending mark.
  tSessionRec* session = SessionByNumber(number);
  if (session != nullptr && session->dsAuthToken == uint32_t(token) &&
      session->dsAuthResult == kDSPending && token != 0)
    session->dsAuthResult = code == kDSPending ? kDSNoService : code;
}

// The session table may have empty places, so the number is compared with sessNum and not used as
// an index.
tSessionRec* SessionByNumber(int32_t number) {
  if (Sessions == nullptr) return nullptr;
  for (int32_t i = 0; i < MaxSessions; ++i)
    if (Sessions[i] != nullptr && Sessions[i]->sessNum == number) return Sessions[i];
  return nullptr;
}

const char* ServiceToStr(int32_t kind) {
  switch (kind) {
    case kServiceInternet: return "Internet";
    case kServiceVoice: return "Voice";
    case kServiceES: return "ES";
    case kServiceDS: return "DS";
    default: return "Unknown";
  }
}

bool IsGUI(int32_t k) { return k == 1 || k == 3 || k == 4 || k == 5 || k == 7 || k == 20; }
bool IsInternetService(int32_t k) { return k == 10 || (k >= 12 && k <= 19) || k == 26; }
bool IsInternetClient(int32_t k) { return (k >= 14 && k <= 19) || k == 26; }
bool IsInternetMailService(int32_t k) { return k == 12 || k == 13 || k == 15 || k == 16; }
bool IsInternetConfigForm(int32_t formID) { return formID >= 80 && formID <= 87; }
// Includes the relay kind, which ServicesNamePlatform does not accept as a service name.
bool IsServiceSessionKind(int32_t k) {
  return k == kServiceInternet || k == kServiceVoice || k == kServiceRelay || k == kServiceES ||
         k == kServiceDS;
}

// Gives 0 for an empty name, a failed lookup and a service record of any kind not listed, so
// callers can use it as a yes-or-no test.
int32_t ServicesNamePlatform(ConstStringPtr account) {
  if (account == nullptr || account[0] == 0) return 0;
  tServiceRec service;
  if (GetSetServiceRec(0, account, 0, &service) != 0) return 0;
  switch (service.kind) {
    case kServiceInternet: case kServiceVoice: case kServiceES: case kServiceDS:
      return service.kind;
    default:
      return 0;
  }
}

bool IsServicesName(ConstStringPtr name) { return ServicesNamePlatform(name) != 0; }

bool IsInternetAccount(const tClientRec& entry) {
  return (entry.kind & 0xFF) == 4 && IsInternetServicesName(entry.userID);
}

// Accepts the name classes 4 and 10 only. The display name is cut to 31 characters to fit the
// local buffer, so a longer one is looked up by its beginning.
bool IsInternetNameID(const tNameID& name) {
  const int32_t nameClass = name.NameFlags() & 0xFF;
  if (nameClass != 4 && nameClass != 10) return false;
  uint8_t display[40];
  display[0] = std::min<uint8_t>(name.DisplayName()[0], 31);
  std::memcpy(display + 1, name.DisplayName() + 1, display[0]);
  return IsInternetServicesName(display);
}

int16_t AutoAliasISOption(ConstStringPtr gateway) {
  const tGatewayRec* record = gateway != nullptr && gateway[0] != 0 ? FindGWR(gateway) : nullptr;
  return record != nullptr ? record->config.service.autoAlias : kAutoAliasNone;
}

// Takes a typed text as an Internet address if it contains FastMatchPattern; "ann@site" matches at
// its fourth character. Without a match 0 is returned and the outputs are untouched. An empty
// pattern turns the matching off.
int GWFastMatch(int32_t* flag, ConstStringPtr typed, uint8_t* address, uint8_t* service,
                const tClientRec* user) {
  const size_t pattern = std::strlen(FastMatchPattern);
  if (pattern == 0 || typed == nullptr) return 0;
  const uint8_t* start = typed + 1;
  const uint8_t* end = start + typed[0];
  const uint16_t charset = StoreCharset();
  bool found = false;
  // Steps by whole characters of the store's charset, so the second byte of a two-byte character
  // can't be taken for the pattern.
  for (const uint8_t* at = start; !found && at + pattern <= end;
       at = MBNextChar(start, at, end, charset))
    found = std::memcmp(at, FastMatchPattern, pattern) == 0;
  if (!found) return 0;
  // A longer address is cut to kFastMatchAddressMost bytes, so the caller's buffer needs one byte
  // more than that for the length.
  const uint8_t n = std::min<uint8_t>(typed[0], kFastMatchAddressMost);
  address[0] = n;
  std::memcpy(address + 1, typed + 1, n);
  GetActiveMailService(service, kServiceInternet, user);
  *flag = 1;
  return 1;
}
