// What the voice services hear besides new-mail notices: the message-waiting audit (every voice
// user's indicator set again, one user about every 6 ticks, in the voice service's own session),
// the telephony operations a user asks for (placing a call), and the call progress a voice
// service reports back for the session that placed the call. Also the service log lines a
// service sends to its own transaction.
//
// Threads: the server tasks; the audit runs in the voice service's session, driven by its
// retrieval passes.
#pragma once

#include <cstdint>

#include "base/text/zqstring.h"

struct tClientRec;
struct tGatewayRec;
struct tOCB;

// ---- Service log lines ----
// Codes of the lines a service sends, and the actions its service record chooses.
constexpr int16_t kSvcLogConfigured = 3000;
constexpr int16_t kSvcLogServer = 3001;
constexpr int16_t kSvcLogStats = 3002;
constexpr int16_t kSvcLogAdminMail = 3003;
constexpr int16_t kSvcLogConfigured2 = 3004;
constexpr int16_t kSvcLogMWIAudit = 3007;
constexpr int16_t kSvcActionIgnore = 2005;
constexpr int16_t kSvcActionStatsLog = 2006;
constexpr int16_t kSvcActionServiceFile = 2007;
constexpr int16_t kSvcActionReport = 2008;
constexpr int16_t kSvcActionAdminMail = 3006;
constexpr int16_t kSvcActionAdminMail2 = 7000;
// The most of a line's text taken, and of it written to a log.
constexpr int32_t kSvcLogTextMost = 399;
constexpr int32_t kSvcLogLineMost = 299;

// One log line of a service (the value as its transaction receives it: a type word in the host's
// order, then a length-prefixed text for type 0, or the text itself up to the value's end for
// types 100 and 107; other types and codes are ignored). The gateway record of the service's
// account chooses the action of codes 3000 and 3004 (none: ignored).
void ISLogPart(int16_t code, const uint8_t* value, int32_t length, const tGatewayRec* gateway);
// The text of a log line's value (at most 399 characters, terminated) into text: false when the
// value type carries none.
bool ISLogText(const uint8_t* value, int32_t length, char text[kSvcLogTextMost + 1]);

// ---- Message-waiting audit ----
// The work form of an audit.
constexpr int16_t kMWIAuditForm = 2718;
// Ticks between two users of an audit.
constexpr uint32_t kMWIAuditTicks = 6;
// Sets the voice user's indicator: the user's mailbox is looked at, "Set MWI for user %#s to
// %d" printed, and the mailbox notice sent on the current session's own link.
void SendMWIUpdate(const tClientRec& user);
// Starts an audit in the current (voice service's) session over the users the service's gateway
// lets it see (null: every user): the first user's update at once, the rest through the session's
// retrieval passes. 0 or the error ("Start MWI task" reported).
int StartMWIAuditTask(const tGatewayRec* gateway);
// One retrieval pass of an audit's work form: the next voice user's update, the form put back
// for a timed update; at the end the form is closed. False for a form that is not an audit.
bool MWIAuditNext(tOCB* form);
// The audit's end when its form closes: the walk ended and freed.
void EndMWIAudit(tOCB* form);
// Audits running (tests).
int32_t MWIAuditsRunning();

// ---- Telephony ----
// Operation 0: call a user (first number, the callee's client ID) or the number or name in the
// first text.
constexpr int16_t kCTICall = 0;
// Sends a telephony operation to the voice services that may see the current user; with
// transaction 0 the session's telephony transaction is opened first (with the first text). When
// no voice service took it, the telephony transaction is told "No voice services available".
void CTIUpdate(int16_t operation, int32_t number1, ConstStringPtr text2, int32_t number2,
               ConstStringPtr text1, uint32_t transID, int16_t value);
// The telephony record (fields 1016, 1010-1013 when set, 1014, 1015, 1017 when set) as form
// records: the bytes used, or -1 when it does not fit.
int32_t PhoneCallRecords(int16_t operation, int32_t number1, ConstStringPtr text1, int32_t number2,
                         ConstStringPtr text2, uint32_t transID, int32_t sessionNumber,
                         int16_t value, uint8_t* out, int32_t room);

// A voice service's report of a call: the session it is for (number and token), the text shown,
// its state and a value.
struct tCallProgress {
  uint32_t token = 0;
  int32_t sessionNumber = -1;
  uint8_t text[80] = {0};  // length-prefixed, at most 79 characters
  int16_t state = 0;
  int32_t value = 0;
};
// Reads a call progress record (unknown fields are skipped; the record is cleared first).
void DecodeCallProgress(const uint8_t* records, int32_t length, tCallProgress* progress);
// The task message of a session's call progress.
constexpr int32_t kSessReqExtensionPart = 21;
