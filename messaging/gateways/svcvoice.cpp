/*
 * Handles log lines from services, refreshes the message-waiting state of voice users, and
 * exchanges telephony records with the voice service. ISLogPart decodes a line and sends it where
 * its code or the gateway's logAction says, or starts an audit. StartMWIAuditTask handles the
 * first user found and ties the directory cursor to a work form; each MWIAuditNext call handles
 * one more, and EndMWIAudit releases the cursor. gAudits leads from the form to that state.
 * CTIUpdate packs its request with PhoneCallRecords, while DecodeCallProgress unpacks progress
 * records.
 */
#include "messaging/gateways/svcvoice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "messaging/delivery/receipts.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/syncline.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/usermarks.h"
#include "messaging/unread/profiles.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/report/report.h"
#include "postoffice/report/sessreq.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"
#include "store/memform/formopen.h"
#include "store/object/objclose.h"
#include "store/io/openobj.h"
#include "store/record/formdata.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"

namespace {

// ---- Log lines ----
constexpr int16_t kValueText = 0;
constexpr int16_t kValueLongText = 100;
constexpr int16_t kValueLongText2 = 107;
constexpr int32_t kStatsEventConfigured = 1023;
constexpr int32_t kStatsEventStats = 1024;
// The administrator's notices of the service kinds.
constexpr int16_t kAdminListInternet = 1293;
constexpr int16_t kAdminListVoice = 1280;
constexpr int16_t kAdminListOther = 1299;

// Carries out one log action. The statistics log and the report get the line cut to
// kSvcLogLineMost characters, the service file and the administrator's mail the text as given. An
// action not listed does nothing.
void Act(int16_t action, int32_t event, const char* text, const tGatewayRec* gateway) {
  char line[kSvcLogLineMost + 1];
  std::snprintf(line, sizeof line, "%s", text);
  switch (action) {
    case kSvcActionStatsLog:
      StatsLog(event, "%s", line);
      break;
    case kSvcActionServiceFile:
      // The file is found by the gateway's name, so without a gateway the line is dropped.
      if (gateway != nullptr) ServiceStatsFileWriteLine(gateway->name, text);
      break;
    case kSvcActionReport:
      Report("%s", line);
      break;
    case kSvcActionAdminMail:
    case kSvcActionAdminMail2: {
      const int16_t kind = gateway != nullptr ? gateway->config.service.kind : 0;
      // Without a gateway the kind is 0, which falls to kAdminListOther.
      const int16_t list = kind == kServiceInternet ? kAdminListInternet
                           : kind == kServiceVoice  ? kAdminListVoice
                                                    : kAdminListOther;
      const uint8_t none[1] = {0};
      (void)AdminMail(list, nullptr, nullptr, 0, nullptr, gateway != nullptr ? gateway->name : none,
                      text);
      break;
    }
    default:
      break;
  }
}

// ---- The audit ----
// Where the user's profile names the mailbox.
constexpr int32_t kProfileMailboxVolume = 4;
constexpr int32_t kProfileMailboxDirID = 6;
constexpr uint32_t kAuditFilter = 0x1044;
// Adds bit 0x0800 to kAuditFilter; used when the cursor's template carries the gateway's group
// list.
constexpr uint32_t kAuditGroupFilter = 0x1844;

// The state of one audit between calls. The cursor stays open in the directory until ODAbort, so
// the state must outlive the call that started it.
struct tMWIAudit {
  tODRCB cursor{};
  int32_t match = 0;
  tClientRec entry{};
  int32_t users = 0;  // users of client kind 1 or 5 seen
};
// Keyed by the work form's address and owning the audit. An entry has to be erased through
// EndMWIAudit, or its cursor stays open and a later form at the same address would find it.
std::map<const tOCB*, std::unique_ptr<tMWIAudit>> gAudits;

int32_t KindOf(const tClientRec& entry) { return int32_t(entry.kind & 0xFF); }

// Steps the walk to its next voice user: true with one in audit->entry.
bool NextVoiceUser(tMWIAudit* audit, int* error) {
  while (audit->match != 0) {
    // kMatchSingle means the entry already delivered was the only one left, so the walk ends
    // without asking the directory again. Setting match to 0 here and below makes later calls
    // return false at once.
    if (audit->match == kMatchSingle) {
      audit->match = 0;
      return false;
    }
    *error = GetNextCR(&audit->cursor, &audit->match, &audit->entry);
    if (*error != 0 || audit->match == 0) {
      audit->match = 0;
      return false;
    }
    if (IsVoiceUser(audit->entry) != 0) return true;
  }
  return false;
}

// Voice users of other kinds are not counted, though they still get their update.
void Count(tMWIAudit* audit) {
  const int32_t kind = KindOf(audit->entry);
  if (kind == 1 || kind == 5) ++audit->users;
}

// ---- Telephony ----
constexpr int16_t kServiceObjID = -4;
constexpr int16_t kPartRequest = 20;
constexpr uint16_t kFieldOperation = 1016;
constexpr uint16_t kFieldNumber1 = 1010;
constexpr uint16_t kFieldText1 = 1011;
constexpr uint16_t kFieldNumber2 = 1012;
constexpr uint16_t kFieldText2 = 1013;
// Fields 1014 and 1015 serve both ways: PhoneCallRecords writes them into a request and
// DecodeCallProgress reads them back as token and session number.
constexpr uint16_t kFieldTrans = 1014;
constexpr uint16_t kFieldSession = 1015;
constexpr uint16_t kFieldValue = 1017;
constexpr uint16_t kFieldProgressText = 4000;
constexpr uint16_t kFieldProgressState = 4001;
constexpr uint16_t kFieldProgressValue = 4002;
constexpr int32_t kCTITextMost = 79;
constexpr int32_t kNoSessionClientKind = 9;

bool Empty(ConstStringPtr text) { return text == nullptr || text[0] == 0; }

uint32_t OpenTelephony(ConstStringPtr text) {
  const auto open = ServiceSessionServices().openCTITrans;
  uint32_t transID = 0;
  // A failed open may have left a number behind, so it is cleared; 0 tells the caller there is no
  // transaction.
  if (open != nullptr && open(text, &transID) != 0) transID = 0;
  return transID;
}

}  // namespace

bool ISLogText(const uint8_t* value, int32_t length, char text[kSvcLogTextMost + 1]) {
  text[0] = '\0';
  if (value == nullptr || length < 2) return false;
  int16_t type = 0;
  std::memcpy(&type, value, sizeof type);
  int32_t n = 0;
  const uint8_t* from = nullptr;
  if (type == kValueText) {
    if (length < 3) return false;
    // The length byte is held to the bytes present: a value of 8 bytes claiming 10 characters
    // gives 5.
    n = std::min<int32_t>(value[2], length - 3);
    from = value + 3;
  } else if (type == kValueLongText || type == kValueLongText2) {
    // Long texts have no length byte; all that follows the type word is text.
    n = length - 2;
    from = value + 2;
  } else {
    return false;
  }
  n = std::min(n, kSvcLogTextMost);
  std::memcpy(text, from, size_t(n));
  text[n] = '\0';
  return true;
}

void ISLogPart(int16_t code, const uint8_t* value, int32_t length, const tGatewayRec* gateway) {
  // Tested before the text is decoded, because an audit request needs no text value.
  if (code == kSvcLogMWIAudit) {
    (void)StartMWIAuditTask(gateway);
    return;
  }
  char text[kSvcLogTextMost + 1];
  if (!ISLogText(value, length, text)) return;
  switch (code) {
    case kSvcLogConfigured:
    case kSvcLogConfigured2: {
      // Only these two codes follow the gateway's configured logAction, and without a gateway they
      // log nothing; the codes below have fixed targets.
      const int16_t action = gateway != nullptr ? gateway->config.service.logAction : kSvcActionIgnore;
      if (action != kSvcActionIgnore) Act(action, kStatsEventConfigured, text, gateway);
      break;
    }
    case kSvcLogServer: Act(kSvcActionReport, 0, text, gateway); break;
    case kSvcLogStats: Act(kSvcActionStatsLog, kStatsEventStats, text, gateway); break;
    case kSvcLogAdminMail: Act(kSvcActionAdminMail2, 0, text, gateway); break;
    default: break;
  }
}

void SendMWIUpdate(const tClientRec& user) {
  tSessionRec* session = sgd;
  // The update goes out through the current session, so without one there is nothing to do.
  if (session == nullptr) return;
  tUPShared* profile = nullptr;
  const int error = GetUserProf(user.homeVolume, user.homeFolder, user.cid, kUPIOAll, &profile, 1,
                                nullptr);
  if (error != 0 || profile == nullptr) {
    ReportErr(error != 0 ? error : 1002, "MWI update for user %#s", user.userID);
    return;
  }
  const uint8_t* bytes = profile->profile.bytes;
  const int16_t volume = int16_t(ZQGetLE16(bytes + kProfileMailboxVolume));
  const int32_t dirID = int32_t(ZQGetLE32(bytes + kProfileMailboxDirID));
  // The profile is held until this test is done; unlinking it earlier would leave bytes and
  // profile pointing at something given up.
  const int unread = ConfHasUnread(profile, volume, dirID) == 1 ? 1 : 0;
  UnlinkUserProfile(&profile);
  ZQprintf("Set MWI for user %#s to %d\n", user.userID, unread);
  uint8_t data[kTaskMsgDataSize];
  // The message's last argument is the reverse of unread: 0 when mail waits, 1 when none does.
  FormatMailboxNotifyTaskMsg(uint32_t(user.cid), data, unread == 0 ? 1 : 0);
  (void)SendSingleSessReq(session, kSessReqSendReply, data);
}

int StartMWIAuditTask(const tGatewayRec* gateway) {
  auto audit = std::make_unique<tMWIAudit>();
  std::memset(&audit->cursor.templ, 0, sizeof audit->cursor.templ);
  uint32_t filter = kAuditFilter;
  const uint8_t* groups = gateway != nullptr ? gateway->config.pgList : nullptr;
  if (groups != nullptr && groups[0] != 0) {
    filter = kAuditGroupFilter;
    // The group list is a length-prefixed string, so its length byte is copied too: a length of 3
    // copies 4 bytes.
    std::memcpy(audit->cursor.templ.pgList, groups, size_t(groups[0]) + 1);
  }
  int error = FindUsers(&audit->match, &audit->entry, &audit->cursor, filter);
  tOCB* form = nullptr;
  if (error == 0) error = CreateWorkForm(kMWIAuditForm, &form);
  if (error != 0) {
    // The cursor is given up here because the audit isn't in gAudits yet and EndMWIAudit couldn't
    // find it.
    ODAbort(&audit->cursor);
    ReportErr("Start MWI task", error);
    return error;
  }
  // FindUsers already delivered the first entry, which NextVoiceUser would step past, so it is
  // handled here.
  if (audit->match != 0 && IsVoiceUser(audit->entry) != 0) {
    Count(audit.get());
    SendMWIUpdate(audit->entry);
  }
  const bool more = audit->match > kMatchSingle;
  // The audit goes into the map before the form is closed or queued, so that from then on it can
  // be found by its form.
  gAudits[form] = std::move(audit);
  if (!more) {
    (void)CloseObj(form, kCloseListNone);
    return 0;
  }
  InitOCBRetrieval(form, 1);
  LinkQ(form);
  return 0;
}

// Returns false only for a form that belongs to no audit. True means the form was dealt with:
// either closed at the end of the walk or set up for its next turn.
bool MWIAuditNext(tOCB* form) {
  const auto found = gAudits.find(form);
  if (found == gAudits.end()) return false;
  tMWIAudit* audit = found->second.get();
  int error = 0;
  if (!NextVoiceUser(audit, &error)) {
    if (error != 0) ReportErr("MWI audit stopped", error);
    (void)CloseObj(form, kCloseListQueue);
    return true;
  }
  Count(audit);
  SendMWIUpdate(audit->entry);
  // The form leaves the queue and waits among the open ones for kMWIAuditTicks, which spreads the
  // users over time instead of sending all updates at once.
  UnlinkQ(form);
  LinkOpen(form);
  form->curPart = 0;
  SetTimedUpdate(form, kMWIAuditTicks);
  return true;
}

void EndMWIAudit(tOCB* form) {
  const auto found = gAudits.find(form);
  if (found == gAudits.end()) return;
  ODAbort(&found->second->cursor);
  gAudits.erase(found);
}

int32_t MWIAuditsRunning() { return int32_t(gAudits.size()); }

int32_t PhoneCallRecords(int16_t operation, int32_t number1, ConstStringPtr text1, int32_t number2,
                         ConstStringPtr text2, uint32_t transID, int32_t sessionNumber,
                         int16_t value, uint8_t* out, int32_t room) {
  // Zero numbers, empty texts and a zero value are left out, so a reader must take a missing field
  // as 0 or empty. Operation, transaction and session are written even when 0.
  tFormPayload payload(out, room);
  (void)payload.AddShort(kFieldOperation, kFVShort, operation);
  if (number1 != 0) (void)payload.AddLong(kFieldNumber1, number1);
  if (!Empty(text1)) (void)payload.AddString(kFieldText1, text1, kCTITextMost);
  if (number2 != 0) (void)payload.AddLong(kFieldNumber2, number2);
  if (!Empty(text2)) (void)payload.AddString(kFieldText2, text2, kCTITextMost);
  (void)payload.AddLong(kFieldTrans, int32_t(transID));
  (void)payload.AddLong(kFieldSession, sessionNumber);
  if (value != 0) (void)payload.AddShort(kFieldValue, kFVShort, value);
  // -1 means the records didn't fit in room; otherwise the bytes used are returned.
  return payload.Full() ? -1 : payload.Used();
}

void CTIUpdate(int16_t operation, int32_t number1, ConstStringPtr text2, int32_t number2,
               ConstStringPtr text1, uint32_t transID, int16_t value) {
  const tSessionRec* session = sgd;
  // A caller without a transaction gets one opened with text1; it stays 0 if that fails.
  if (transID == 0) transID = OpenTelephony(text1);
  tObjDataReply reply;
  reply.SetHeader(kServiceObjID, kPartRequest, 0, 0);
  const int32_t used = PhoneCallRecords(operation, number1, text1, number2, text2, transID,
                                        session != nullptr ? session->sessNum : -1, value,
                                        reply.Payload(),
                                        int32_t(sizeof reply.bytes - tObjDataReply::kPayload));
  reply.SetPayloadLength(std::max(used, 0), true);
  uint8_t data[kTaskMsgDataSize];
  ServiceTaskMsg(reply, data);
  ConstStringPtr groups = session != nullptr ? session->viewList : nullptr;
  const uint8_t noGroups[1] = {0};
  const int32_t clientKind = session != nullptr ? session->clientKind : kNoSessionClientKind;
  // Records that didn't fit (used is -1) are not sent and count as reaching no service, so they
  // also lead to the notice below.
  const int sent = used > 0 ? SendServiceSessReq(kSessReqSendReply, data, kServiceVoice,
                                                 groups != nullptr ? groups : noGroups, clientKind)
                            : 0;
  if (sent == 0) {
    uint8_t text[40];
    CtoPstrcpy(text, "No voice services available");
    (void)OpenTelephony(text);
  }
}

void DecodeCallProgress(const uint8_t* records, int32_t length, tCallProgress* progress) {
  *progress = tCallProgress{};
  ForEachServiceRecord(records, length, [&](uint16_t field, const uint8_t* value, uint32_t size) {
    int32_t number = 0;
    switch (field) {
      case kFieldTrans:
        if (ServiceRecordNumber(value, size, &number)) progress->token = uint32_t(number);
        break;
      case kFieldSession:
        if (ServiceRecordNumber(value, size, &number)) progress->sessionNumber = number;
        break;
      case kFieldProgressState:
        if (ServiceRecordNumber(value, size, &number)) progress->state = int16_t(number);
        break;
      case kFieldProgressValue:
        if (ServiceRecordNumber(value, size, &number)) progress->value = number;
        break;
      case kFieldProgressText:
        if (size >= 3 && ZQGetBE16(value) == kFVString) {
          // The text is cut to the length byte, the bytes present and 79 characters, whichever is
          // least.
          const uint8_t n = uint8_t(std::min<uint32_t>({value[2], size - 3, kCTITextMost}));
          progress->text[0] = n;
          std::memcpy(progress->text + 1, value + 3, n);
        }
        break;
      default:
        break;
    }
  });
}

