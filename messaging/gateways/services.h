// Service sessions: Internet, voice and directory service programs log in as sessions of their own
// client kind with a service account (a gateway-class entry whose gateway record carries a service
// record). The server keeps them in a table of 100 entries and talks to them through task
// messages that carry an object-data record for object -4: mailbox notices to the voice services,
// login authentication requests to the directory services. A directory service answers with the
// result of a login it was asked about; a login that hears nothing within 15 seconds is decided by
// the user's stored password.
//
// Threads: the server tasks; the tables change without yielding between reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/zqstring.h"
#include "seams/server/engineseam.h"
#include "store/record/formdata.h"

struct tClientRec;
struct tNameID;
struct tObjDataReply;

// Service kinds beyond those of gwservice.h: the relay target of remote administration.
constexpr int16_t kServiceRelay = 21;

constexpr int32_t kMaxServiceSessions = 100;

struct tPMServiceRec {
  tSessionRec* session = nullptr;  // null: a free entry
  int32_t kind = 0;
  void* pendingTrans = nullptr;    // the transaction bound to this service
};

// What the service sessions take from the server; tests install their own.
struct tServiceSessionServices {
  // Ticks (1/60 s) since some start. Null: the task kernel's tick count.
  uint32_t (*ticks)() = nullptr;
  // Gives up the processor for a number of ticks while a login waits. Null: a timed yield.
  void (*wait)(uint32_t ticks) = nullptr;
  // Whether the session's link carries the packet cipher (a password may go to it). Null: none
  // does.
  bool (*linkCiphered)(const tSessionRec* session) = nullptr;
  // The console's switches: the service-table trace and the extensions' debug level. Null: off.
  const int32_t* serviceTrace = nullptr;
  const int32_t* debugLevel = nullptr;
  // Opens (or finds) the current session's telephony transaction and hands it the text: 0 with
  // *transID, or an error. Null: no telephony transactions (1069).
  int (*openCTITrans)(ConstStringPtr text, uint32_t* transID) = nullptr;
  // Whether the server has finished starting (the Internet services' queued mail is recovered
  // only before). Null: still starting.
  bool (*serverReady)() = nullptr;
};
void SetServiceSessionServices(const tServiceSessionServices& services);
const tServiceSessionServices& ServiceSessionServices();

// Clears the table (start-up).
void InitServices();
void InitServiceTable();
// Adds (add 1) or drops (add 0) the session as a service of the kind.
void SetClrServiceSession(int32_t add, tSessionRec* session, int32_t kind);
// The first of `count` entries whose session is this one (null: a free entry) and, for a session,
// of the kind; -1 when none.
int32_t FindServiceBySession(const tSessionRec* session, int32_t kind, int32_t count);
// The first used entry of the kind whose session's user ID is the name (any case; null: any);
// -1 when none.
int32_t FindServiceByAccount(ConstStringPtr userID, int32_t kind);
// The session of the first entry of the kind whose user's client ID is this one; null when none
// (or for client ID 0, reported).
tSessionRec* GetServiceByCID(uint32_t clientID, int32_t kind);
// Sends the task message to every service session of the kind that may see the user described by
// the privilege-group list (null: everyone) and client kind. 1 when at least one got it.
int SendServiceSessReq(tSessReq code, const uint8_t* data, int32_t kind, ConstStringPtr pgList,
                       int32_t clientKind);
// The transaction bound to a service session, and the one of an account.
void SetServiceGWTrans(const tSessionRec* session, int32_t kind, void* transaction);
void* GetServiceGWTrans(ConstStringPtr account, int32_t kind);
// The highest entry ever used, -1 before any.
int32_t MaxServices();
const tPMServiceRec& ServiceEntry(int32_t index);

// The data of a task message 14 that hands a service session a record to send: the reply code of
// object data, then the record.
void ServiceTaskMsg(const tObjDataReply& reply, uint8_t data[kTaskMsgDataSize]);
// A number a service sent in a form record (a 16- or 32-bit value after the type word): false
// for a value of another length.
bool ServiceRecordNumber(const uint8_t* value, uint32_t length, int32_t* out);
// Calls visit(field, value, valueLength) for each whole record of the form data a service sent,
// up to the first that does not fit.
template <typename Visit>
void ForEachServiceRecord(const uint8_t* records, int32_t length, Visit visit) {
  const uint8_t* at = records;
  while (at != nullptr && length > 0) {
    uint16_t field = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    at = GetNextFormRec(at, &length, &field, &valueLength, &value);
    if (value == nullptr) break;
    visit(field, value, valueLength);
  }
}
// The session of the number in the session table (a service names the session it answers for
// by its number); null when none has it.
tSessionRec* SessionByNumber(int32_t number);

// The task message of a mailbox notice for the user's client ID: a reply (object data for object
// -4, part 44) whose word before the length is -1 when the mailbox has no unread mail, else 0.
void FormatMailboxNotifyTaskMsg(uint32_t clientID, uint8_t data[kTaskMsgDataSize],
                                int32_t noUnread);
// Tells the voice services (kind 11; any other kind sends nothing) that may see the user of the
// mailbox's state.
void NotifyServices(int32_t kind, int32_t noUnread, uint32_t clientID, ConstStringPtr pgList,
                    int32_t clientKind);

// The directory-service authentication mode of the post office (0 Default, 1 Normal, 2 Remote,
// 3 Remote and local).
int32_t DSAuthenticationMode();

// Codes of the directory service's answer and of the login check.
constexpr int kDSNoService = 1044;
constexpr int kDSNoGateway = 1081;
constexpr int kDSWrongPassword = 1035;
constexpr int kDSNoSuchUser = 1003;
// Ticks a login waits for the directory service, and between its looks.
constexpr uint32_t kDSWaitTicks = 900;
constexpr uint32_t kDSLookTicks = 3;

// Checks the current session's login through the directory services: 0 accepted, 1035 wrong
// password, 1003 no such user. An administrator, no directory service able to take the request
// (none, or none on a ciphered link) and no answer within 15 s leave it to the stored password.
int DSGetAuthentication(ConstStringPtr userID, ConstStringPtr password);
// A directory service's answer (the part's form records): stored in the waiting session when the
// session number and token match it.
void DispatchDSAuthResult(const uint8_t* records, int32_t length);
// The request a directory service gets, as form records (tests, the fuzz target's oracle): the
// request kind 0, token, session number, 1, user ID, password, client ID.
int32_t DSAuthRequestRecords(uint32_t token, int32_t sessionNumber, ConstStringPtr userID,
                             ConstStringPtr password, uint32_t clientID, uint8_t* out,
                             int32_t room);

// The name of a service kind ("Internet", "Voice", "ES", "DS", else "Unknown").
const char* ServiceToStr(int32_t kind);
// Client-kind tests.
bool IsGUI(int32_t clientKind);
bool IsInternetService(int32_t clientKind);
bool IsInternetClient(int32_t clientKind);
bool IsInternetMailService(int32_t clientKind);
bool IsInternetConfigForm(int32_t formID);
// Whether a session's client kind makes it a service session once it logged in as one.
bool IsServiceSessionKind(int32_t clientKind);

// ---- Service names ----
// The service kind of the account's service record (10, 11, 23, 24), else 0.
int32_t ServicesNamePlatform(ConstStringPtr account);
// Whether the name is a service account of any kind.
bool IsServicesName(ConstStringPtr name);
// Whether the entry is an Internet services account: a gateway-class entry (client kind 4) whose
// user ID names an Internet services gateway.
bool IsInternetAccount(const tClientRec& entry);
// Whether the identity (name class 4 or 10) names an Internet services gateway.
bool IsInternetNameID(const tNameID& name);
// The automatic alias rule of the gateway's service record; 1103 (none) without such a gateway.
int16_t AutoAliasISOption(ConstStringPtr gateway);

// ---- Internet addresses typed by users ----
// The text that makes a typed name an Internet address ("@"); empty: none does.
extern const char* FastMatchPattern;
// The most of a typed name taken as the address.
constexpr uint8_t kFastMatchAddressMost = 200;
// A typed name holding the pattern anywhere (stepped by whole characters of the post office's
// character set) is an Internet address: 1, *flag set, the address the whole typed name (at most
// 200 characters, length-prefixed into address, 256 bytes) and the service the user's active
// Internet mail service (into service, 32 bytes). 0 otherwise, nothing written.
int GWFastMatch(int32_t* flag, ConstStringPtr typed, uint8_t* address, uint8_t* service,
                const tClientRec* user);
