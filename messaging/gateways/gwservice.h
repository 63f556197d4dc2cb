// Service gateways: a gateway whose account serves the Internet services (or voice, ES, DS)
// keeps its service record in its gateway record. The services find their gateway by its
// account or its configuration folder, the mail routing finds the active mail service, and the
// server pokes the Internet-services sessions when their gateway falls due or a user logs in,
// and warns a service session to log off.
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
