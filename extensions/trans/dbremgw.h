// Remote gateway administration: a service session (or a gateway's session) opening the special
// object -4 gets its transaction of form -8002 with its extension, shown as a hit list through
// which the extension answers the client itself; object data that a gateway run downloads for
// the remote-administration object go to that transaction.
//
// Threads: the task thread, in the session's task.
#pragma once

#include <cstdint>

struct tOCB;

inline constexpr int16_t kDBFormRemGWAdmin = -8002;
// No gateway for the session.
inline constexpr int kDBErrNoGateway = 1081;

// Opens the current session's remote-administration transaction: slot 1 for the services'
// sessions (Internet services and client kinds 11, 21, 23, 24), the extension named like the
// gateway for a gateway's session. 0 (the hit list answered the client), 1081 (no gateway), 1069
// (no such extension) or the extension's error (the transaction ended).
int DBOpenRemGWAdminHitList();
// The current session's hit list of that form, or null.
tOCB* DBRemGWAdminHitList();
// One object-data record (the whole record) passed to that hit list with mode 0: its part id,
// index, bytes and length (15 bits; the top bit the last mark). "DB/GW: No transaction" without
// one, "DB/GW: Part error %d" when the extension refuses.
void DBPassGWPart(const uint8_t* record, uint32_t length);
