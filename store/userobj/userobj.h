// A user's well-known objects: the typed folders kept on a desktop (found by their kind, created
// when missing), the fixed links of the user's own folder, and subscriptions (a conference or
// folder put onto a user's desktop).
//
// Threads: the task thread only, in the session's own task or a system task.
#pragma once

#include <cstdint>

#include "store/record/objtypes.h"

struct tOCB;
struct tItemRec;

// The sub-type of a container item (or a type-16 item holding 0..3), else 0.
uint16_t GetSubType(const tItemRec& item);
// The form ID of a form document item (type 17), else 0.
uint16_t GetFormDocFormID(const tItemRec& item);

// Links of the session user's folder: the desktop ("KRInfo", 0), the preferences ("UserPref",
// 17) and the saved search ("Search", 17). 1019 without a session.
int MakeDeskTopLink(tOLink* link);
int MakeUserPrefsLink(tOLink* link);
int MakeSearchLink(tOLink* link);

// Typed-folder kinds kept on a desktop.
inline constexpr int32_t kTypedMailbox = 1;
inline constexpr int32_t kTypedOffline = 2;
inline constexpr int32_t kTypedAddressBook = 7;
inline constexpr int32_t kTypedHomePage = 15;
inline constexpr int32_t kTypedUnnamed = 16;
inline constexpr int32_t kTypedVoiceGreetings = 20;
inline constexpr int32_t kTypedCalendar = 21;
inline constexpr int32_t kTypedMemos = 26;
inline constexpr int32_t kTypedMyDocuments = 32;
inline constexpr int32_t kTypedMySharedDocuments = 33;

// Open-flag bit: the caller must close the returned container.
inline constexpr int32_t kOpenFlagCloseContainer = 8;

// Finds the typed folder of the kind in the container (null: the session's desktop), creating it
// when `create` is set and the kind has a name to create it with, and returns its link (and its
// index when asked). With `containerOut` the container stays open and is handed over (the open
// flags gain 8 when the caller must close it). 0, 1017 (a kind not kept on a desktop here), 1081
// (not found, not created), 1019 (no session and no container), an open or create error.
int FindTypedFolder(tOLink* link, const tOLink* container, int32_t kind, int32_t create,
                    uint32_t* access, tOCB** containerOut, int32_t* index, int32_t* openFlags);

// The back link a subscription to a conference leaves in the conference (installable). 0, 1702
// when the desktop is linked already, or an error. Default: none (the desktop is searched for
// the link instead).
using tSubscribeBackLink = int (*)(const tItemRec& item, const tOLink& desktop, uint32_t clientID);
void SetSubscribeBackLink(tSubscribeBackLink proc);

// Puts the item (a conference, folder or external folder) onto a desktop: the one in the user's
// folder given by volume and directory ID, or (volume 0) the session's open desktop `session`.
// A conference or folder already linked there succeeds without a second item. With placeIcon the
// item goes to the next free grid cell; with notify every logged-in session hears of the new item
// (task message 6, new-item flag 1). *newIndex the item's index (-1 when it was there already).
// 0, 1030 (a volume not open to subscriptions), 1019 (no desktop), or an open or add error.
int Subscribe(int16_t volume, int32_t dirID, tOCB* sessionDesktop, tItemRec* item,
              int32_t* newIndex, int32_t placeIcon, uint32_t clientID, int32_t notify,
              int32_t backLinkCheck);
