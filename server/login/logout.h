// The end of a logged-in session's call: the logout request and what the end of a session
// settles in the user's profile and the statistics.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

#include "seams/server/engineseam.h"
#include "server/session/session.h"

// The logout request (code 5): ends the session with the logout reply. Answers 0.
int doLogout(const uint8_t* request, int16_t code);

// Settles the session of `connected` seconds, with the user profile still linked: the new-mail
// notification state of the mailbox, the connect time added to the profile's total and today's
// use and to the usage statistics, the logout's monitor event and statistics line, and the
// profile written (not for a guest). A session without a profile gives its length and 1.
tLogoutTotals SettleConnectTime(tSessionRec* session, uint32_t connected);
