// The folders of users in the store: every user's desktop lives in a numbered bucket folder under
// the users folder "U" of the post office, with the user's mailbox and profile inside it; deleted
// users go to "U"/"DUL.Dir" and its numbered sub-folders.
//
//   U/n/<user name>            the desktop (a container)
//   U/n/<user name>/MailBox    the mailbox (a container, listed in the desktop as a conference)
//   U/n/<user name>/KRProf     the user profile
//   U/DUL.Dir[/n]              the deleted-users folder and its numbered sub-folders
//
// A user name becomes a folder name here: a name that is empty, "." or "..", or holds "/", "\",
// ":", a NUL or a control character is refused (1028) before anything is made, so no user folder
// leaves its bucket.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "postoffice/server/diskdef.h"

struct tOCB;

inline constexpr char kUsersFolderName[] = "U";
inline constexpr char kDULFolderName[] = "DUL.Dir";
inline constexpr char kMailBoxFolderName[] = "MailBox";
// Refused user names.
inline constexpr int kUserDirBadName = 1028;

// Desktops a bucket folder holds: 70 while remote and regular users together are at most 4900,
// above that the square root of their sum, rounded down.
int32_t UserBucketSize(int64_t users);
// Whether the name may become a user's folder name.
bool ValidUserFolderName(const uint8_t* name);

// Creates the user's desktop in the bucket in use (the system profile's bucket number, which only
// grows), the mailbox inside it (its item a conference of icon 23009) and the profile file
// "KRProf" written from profile (the mailbox's volume and folder ID at offsets 4 and 6, profile
// flag 1 set). 0 with *volumeOut, *bucketDirID and *desktop (open; the caller closes it), or an
// error with nothing left open.
[[nodiscard]] int CreateUser(int16_t volume, const uint8_t* userName, int16_t* volumeOut,
                             int32_t* bucketDirID, tUserProfile* profile, tOCB** desktop);

// Opens the deleted-users folder (number -1) or its numbered sub-folder; with create 1 a missing
// folder (or one without its container file) is made. 0 and *ocb open, or the error.
[[nodiscard]] int OpenDUL(int16_t volume, int32_t number, tOCB** ocb, int32_t create);
