// A user's well-known objects: the typed folders kept on a desktop (found by their kind, created
// when missing), the fixed links of the user's own folder, and subscriptions (a conference or
// folder put onto a user's desktop).
//
// Threads: the task thread only, in the session's own task or a system task.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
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

// Opens the container and scans it for the template under the scan flags (kScanName by name,
// kScanLink by link); the found item and its index are copied out and the container handed to
// the caller (containerOut) or closed. 0, 1081 when nothing matches, or an open or read error.
int FindItemWithParent(const tOLink& container, const tItemRec& templ, uint32_t flags,
                       tItemRec* item, int32_t* index, tOCB** containerOut);

// The back link a subscription to a conference leaves in the conference (installable). 0, 1702
// when the desktop is linked already, or an error. Default: none (the desktop is searched for
// the link instead).
using tSubscribeBackLink = int (*)(const tItemRec& item, const tOLink& desktop, uint32_t clientID);
void SetSubscribeBackLink(tSubscribeBackLink proc);
// True once a routine is installed (the default answers otherwise).
bool SubscribeBackLinkInstalled();

// Puts the item (a conference, folder or external folder) onto a desktop: the one in the user's
// folder given by volume and directory ID, or (volume 0) the session's open desktop `session`.
// A conference or folder already linked there succeeds without a second item. With placeIcon the
// item goes to the next free grid cell; with notify every logged-in session hears of the new item
// (task message 6, new-item flag 1). *newIndex the item's index (-1 when it was there already).
// 0, 1030 (a volume not open to subscriptions), 1019 (no desktop), or an open or add error.
int Subscribe(int16_t volume, int32_t dirID, tOCB* sessionDesktop, tItemRec* item,
              int32_t* newIndex, int32_t placeIcon, uint32_t clientID, int32_t notify,
              int32_t backLinkCheck);

// ---- Well-known objects of a user ----

// What FindUserObject takes from the engine and the services built later. Defaults: no detour to
// the user-record form (the resume is resolved), no other user's calendar is known (1097), no
// telephony service (1068 is still answered).
struct tUserObjServices {
  // Opens the target's user-record form for the client instead (answers the client itself,
  // under the open request's client reference).
  int (*openUser)(const struct tClientRec& target, int16_t clientRef) = nullptr;
  // The calendar container of a person (from the user's profile): 0 or 1097.
  int (*userCalendar)(uint32_t clientID, tOLink* link) = nullptr;
  // The telephony request about the callee (a client ID, or 0 with a name).
  void (*ctiUpdate)(uint32_t caller, uint32_t callee, ConstStringPtr name) = nullptr;
  // The open object of the session with the client object ID (null: the session's open list).
  tOCB* (*findOpen)(int32_t clientObjID) = nullptr;
  // The user of the participant at the index of the chat's presence list: 0 and the client ID,
  // or 1020 past the list. Null: a chat has no participants (1020).
  int (*chatParticipant)(tOCB* chat, int32_t index, uint32_t* clientID) = nullptr;
  // The client ID of the user who sent the invitation (type 15): 0, or an error. Null: 1014.
  int (*inviter)(tOCB* invitation, uint32_t* clientID) = nullptr;
};
void SetUserObjServices(const tUserObjServices& services);
const tUserObjServices& UserObjServices();

// Request kinds of FindUserObject.
inline constexpr int32_t kUserObjResume = 0;
inline constexpr int32_t kUserObjPrefs = 2;
inline constexpr int32_t kUserObjResumeOnly = 3;
inline constexpr int32_t kUserObjResumeAdmin = 4;
inline constexpr int32_t kUserObjNone = 6;
inline constexpr int32_t kUserObjCTI = 8;
inline constexpr int32_t kUserObjCalendar = 9;
inline constexpr int32_t kUserObjGreetings = 10;

// Results of FindUserObject besides the link.
struct tUserObjResult {
  int32_t owner = 0;        // the session user owns the object
  int32_t handled = 0;      // in: a detour that answers the client is allowed; out: it was taken
  int32_t mayCreate = 0;    // a missing object may be created
  tOCB* opened = nullptr;   // an object opened here for the caller
  int32_t openFlags = 0;
  int32_t typedKind = 0;    // the typed-folder kind of the object (calendar 21, greetings 20)
  int16_t clientRef = 0;    // in: the open request's client reference (the detour answers it)
};

// Resolves a well-known object of a user into *link: the target is the source object's item or
// name at *index (a container's conference item or the container itself; a document's sender and
// recipients, where a gateway or route name the user keeps in the address book resolves to that
// entry; a directory list's name; an access list's container (index -1), entries from 1, then
// the subscribers of its back links, then its privilege groups; a history's author (0, 1) and
// the users of its records from 2; a chat's participant; an invitation's sender; a
// server-information slot), or objectID 3 the session user, or (objectID below 1)
// the directory entry by client ID, by user ID (a negative objectID) or by name; any other
// objectID names the client's open object. A group (classes 11, 16, 19) resolves to its entry in
// the groups folder, found by name; a mail list the user keeps in the address book to the book's
// entry: both hand the opened container over (result->opened, open flags 0x28), the group's with
// the access word 0x15F00 for anyone but the administrator and the mark 0x8000, and *index the
// entry's index. 0; 1003 no such user; 1081 no group entry; 1005 no such open object; 1014
// a source of another type; 1017 an unknown kind; 1020 an index past the names; 1030 no right;
// 1043 no such object for this target; 1068 the request went to the telephony service; 1097 no
// calendar.
int FindUserObject(tOLink* link, int32_t objectID, int32_t* index, tOCB* source,
                   ConstStringPtr name, uint32_t clientID, int32_t kind, tUserObjResult* result);

// The session's OCB of the current request (by its client object ID), else the head of the
// retrieval queue, else of the open list; null without one.
tOCB* GetCurrOCB();

// Links of server folders and of the current conference.
int FindConfInfo(tOLink* link);
// The desktop of the user with the user ID: 0, 1003, 1014 (an entry without a folder), 1030 (a
// disabled entry), or the lookup's error.
int FindUserDeskTop(ConstStringPtr userID, tOLink* link);

// Once per user at login: the mailbox item on the desktop gets the mailbox icon (23009).
// `converted` is the profile's mark, set whatever happened (left alone for clients before
// build 1914).
void ConvertUser(int32_t* converted);

// The typed folder of the kind, found or created on the session's desktop, opened as a hidden
// object of the session. 0 or an error.
int OpenHiddenOCB(int32_t kind, tOCB** ocb);

// Server folders the administration configuration records and the links the synchronisation and
// services accounts keep. Defaults: no folders are known (the links name folder 0) and no
// synchronisation or services container exists (1081).
struct tFixedFolders {
  int16_t volume = 1;          // the server's volume (its volume-table entry; 1 until told)
  int32_t groupsDirID = 0;     // the privilege-groups folder
  int32_t mailListsDirID = 0;  // the mail-lists folder
  int32_t cluiDirID = 0;       // the command-line help folder
  // The directory-, site- or resource-synchronisation conference (kinds 3, 4, 14): 0 or 1081.
  int (*syncConference)(int32_t kind, tOLink* link) = nullptr;
  // The services account's container of the session user (kinds 12, 13, 30): 0 or 1081.
  int (*serviceContainer)(int32_t kind, tOLink* link) = nullptr;
};
void SetFixedFolders(const tFixedFolders& folders);
const tFixedFolders& FixedFolders();
// Sets the three folders the administration configuration finds, keeping the rest.
void SetFixedFolderDirs(int32_t groupsDirID, int32_t mailListsDirID, int32_t cluiDirID);

// Links of the server's folders (on the server volume): the groups and mail-lists folders and the
// command-line help folder's container (0), its "Welcome" (1) and "General" (2) documents; another
// `which` keeps the caller's name.
void GetGroupsLink(tOLink* link);
void GetMailListsLink(tOLink* link);
int FindCLUIInfo(tOLink* link, int32_t which);
