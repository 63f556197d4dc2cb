// Service gateways: a gateway whose account serves the Internet services (or voice, ES, DS)
// keeps its service record in its gateway record. The services find their gateway by its
// account or its configuration folder, the mail routing finds the active mail service, and the
// server pokes the Internet-services sessions when their gateway falls due or a user logs in,
// warns a service session to log off (asked, or when its session has handed out too many
// objects or its mailbox holds too many items), and keeps each service's statistics file.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "messaging/gateways/gwtable.h"

struct tClientRec;

// Service kinds.
constexpr int16_t kServiceInternet = 10;
constexpr int16_t kServiceVoice = 11;
constexpr int16_t kServiceES = 23;
constexpr int16_t kServiceDS = 24;

// The task message that hands a session a record to send on its link, and the poke it sends:
// a control reply (53) with sub-code 10.
constexpr int32_t kGWRawSendMsg = 16;
constexpr int16_t kGWPokeReply = 53;
constexpr int16_t kGWPokeSubCode = 10;
// The session state of a service that was warned to log off, and the reply that warns it.
constexpr int16_t kSessWarnedState = 7;
constexpr int16_t kGWWarnLogoffReply = 38;

// Reads (write 0) or writes (write 1) the service record of the gateway of the account's client
// ID (when not 0) or of the name: 0, or 1081 when there is no such gateway.
int GetSetServiceRec(int32_t write, const uint8_t* name, uint32_t clientID, tServiceRec* service);
// The service gateway whose configuration folder is dirID: its name (at most 31 characters) and
// service record; 0, or 1081 when none.
int FindServiceByConfigFID(int32_t dirID, uint8_t* name, tServiceRec* service);
// The name (at most 31 characters) of the first active gateway of the service kind whose groups
// admit the user (any, without a user or groups); "Internet" when none.
void GetActiveMailService(uint8_t* name, int16_t kind, const tClientRec* user);
// Whether the name is a gateway of the Internet services.
bool IsInternetServicesName(const uint8_t* name);

// Pokes the Internet-services sessions: those of the account with the client ID, or (client ID
// 0, with a user) of every Internet-services gateway that pokes its service and whose groups
// admit the user, the user's client ID in the poke's text.
void StartISConnection(uint32_t clientID, const tClientRec* user);
// The per-record step of StartISConnection: 0.
int PokeService(tGatewayRec& record, const uint8_t* poke, const tClientRec* user);

// Tells the current service session to log off (what the messaging seam's WarnGatewayLogoff
// runs) (kind 3: the server shuts down; other kinds:
// disconnect): reported, the session's state 7, reply 38 on its link. The send's result.
int DoWarnGatewayLogoff(int32_t kind);

// A replicating peer's session is warned (kind 4) once it has handed out more server objects
// than this.
constexpr int32_t kGWSessionObjectLimit = 32000;
// The idle check of a replicating peer's session (session flags bit 1): unless it was warned
// already, it is warned to disconnect (kind 4) when it has handed out more than
// kGWSessionObjectLimit objects or its open mailbox holds more than itemLimit items (the
// system profile's gateway mailbox limit).
void IdleGatewaySession(uint16_t itemLimit);

// The statistics file of the named service gateway: configured from its service record (the
// type from its service kind, the setting, billing period and folder) and reopened; 0, 1081
// without such a gateway, or the configuration's error (1019 for a kind without a file type of
// its own).
int ResetServiceLog(const uint8_t* name);
// One line appended to the named service's statistics file.
void ServiceStatsFileWriteLine(const uint8_t* name, const char* text);
// The named service's statistics file flagged for closing.
void CloseServiceStatsFile(const uint8_t* name);
// The statistics file type of a service kind: 10 -> 1, 11 -> 2, 23 -> 3, others 4.
int32_t GWCToServiceLog(int16_t kind);
