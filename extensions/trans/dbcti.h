// The session's telephony transaction: the telephony monitor (form 7903) of the built-in monitor
// extension in slot 1, opened faceless the first time the session places a call and used again
// for its later calls; each call's text goes to it as part 4007.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

#include "base/text/zqstring.h"

inline constexpr int16_t kDBFormTelephony = 7903;
inline constexpr int16_t kDBPartTelephonyText = 4007;

// Opens (or finds) the current session's telephony transaction and passes it the text (a form
// value: a 16-bit type 0, then the length-prefixed text): 0 with *transID, 1069 when slot 1 holds
// no extension, or the extension's error.
int DBOpenCTITrans(ConstStringPtr text, uint32_t* transID);
// A part the telephony service sent for the current session (a task message's payload: the call
// block, then the part's bytes): handed to the session's telephony transaction when the block
// names that transaction; a part for any other transaction, or for a session without one, is
// dropped (the block's numbers come from the service).
void DBPassTelephonyTaskPart(const uint8_t* payload, uint32_t length);
// Ends the telephony transactions kept for sessions (the server's end, tests).
void DBEndCTITransactions();
