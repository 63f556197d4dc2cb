// A user's unread marks changed from outside the user's session: by the delivery (a requeued
// message marked unread again) and by administration (a whole conference marked read or unread).
// The user's profile is borrowed from a logged-in session, or read from the disk with its unread
// table and written back whole.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "messaging/unread/citt.h"

struct tUPShared;

// Operations of ManipUsersConfFlags.
enum tUROp : int32_t {
  kURAllRead = 0,    // everything read: the user's own mark for his mailbox or calendar, else
                     // the conference's highest UID
  kURSetUnread = 1,  // one item unread again
  kURAllUnread = 2,  // everything unread (mark 0)
};

// The highest UID delivered to the user's own mailbox (profile byte 10) when the folder is his
// mailbox, to his calendar (profile byte 192) when it is his calendar, else 0xFFFFFFFF (the
// conference's highest UID in the SysID table).
uint32_t GetUserSysID(const tUPShared* profile, int16_t volume, int32_t dirID);
// Whether the folder is the mailbox the user's profile records.
bool ProfileMailbox(const tUPShared* profile, int16_t volume, int32_t dirID);
// Whether the conference holds anything unread for the user, measured against the user's own
// highest UID for his mailbox and calendar (which the SysID table does not hold) and against the
// conference's highest otherwise: 1 unread, 0 not.
int ConfHasUnread(tUPShared* profile, int16_t volume, int32_t dirID);
// Applies the operation to the user's marks of the conference (volume, dirID); the user's
// profile is found by his desktop folder (userVolume, userDirID) and client ID. 0, the error of
// reading or writing the profile, or of the operation (1081: the conference has no record).
int ManipUsersConfFlags(tUROp operation, int16_t userVolume, int32_t userDirID, int32_t clientID,
                        int16_t volume, int32_t dirID, tUID item);
