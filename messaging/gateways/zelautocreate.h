// Conferences and calendars made on demand: a conference or shared calendar that inbound gateway
// mail names and the directory does not know is created in the administrator's Conferences
// folder (and subscribed to the gateway's account); a user's own calendar is created the first
// time a calendar event is delivered to him, when the post office creates calendars (the option
// that follows the home server's).
//
// Threads: the task thread (the gateway run's session task; the delivery task).
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"

struct tUPShared;

// Creates the conference (kind 2) or calendar (17, 18, 20) of the name (at most 31 characters)
// in the administrator's Conferences folder, with its directory entry; the account (a gateway's,
// home volume 0: none) gets it on its desktop. 0, 1081 (no Conferences folder), 2003 (another
// kind) or the error, reported as "Create conference: <name>".
int AutoCreateConference(int32_t kind, const uint8_t* name, const tNameID& account);

// The user's calendar in his folder (volume, directory ID), when the profile names none and the
// post office creates calendars: made on his desktop and named in the profile (which the caller
// saves). 1 when a calendar was made, else 0; an error is reported as "Create calendar".
int AutoCreateCalendar(int16_t volume, int32_t dirID, tUPShared* profile);

// Installs both for the inbound builder and the delivery.
void InstallZELAutoCreate();
