// Access-list objects and form buttons.
//
// OpenACL opens the access list of a conference as an object of its own (type 11): the client
// lists and edits the conference's permissions form, its privilege groups (list 19), its
// access-list entries (list 29) and its subscriptions (list 30, the back-link file). It answers
// the client itself: reply 7 on success, 62 when the session has that access list open already,
// 55 with the error otherwise.
//
// DoButton runs a button of a form: the client presses button n by opening index n inside the
// form object. A button either does its work (1068: nothing to open), or hands back the object
// to open (a user's desktop, resume or preferences, a model, a rules folder, a calendar item, a
// gateway), or opens an access list itself (answered). The services it needs from parts of the
// server built later come through tButtonServices; InstallAdminForms puts the built ones in.
//
// Threads: the task thread, in the session's own task; the store may yield inside.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tItemRec;

// Reply codes of OpenACL.
inline constexpr int16_t kReplyOpen = 7;
inline constexpr int16_t kReplyAlreadyOpen = 62;
inline constexpr int16_t kReplyOpenACL = 55;
// The button was performed; nothing is to be opened.
inline constexpr int kButtonDone = 1068;

// Opens the access list of the conference at the link. item: the container whose current item
// is the conference (position its index there), or null; access is not used; requestWord the
// open request's word echoed to the client; name (may be null) the object's title; passThrough
// goes to the client in the reply (the access-list form number); subtype the conference's
// sub-type when there is no item. Answers 0 or the error; when the reply went out, the result of
// sending it (62: the result of sending that reply).
int OpenACL(tOLink* link, tOCB* item, int32_t position, uint32_t access, int16_t requestWord,
            ConstStringPtr name, int16_t passThrough, uint16_t subtype);

// What a button hands back to the open.
struct tButtonResult {
  tOLink link{};
  int32_t openAsChild = 0;  // open the object under *form (the container), index *button
  int32_t owner = 0;        // the open's SetAccess flag
  int32_t mayCreate = 0;    // a missing object may be created
  int32_t formClass = 0;    // the form number (a container's sub-type) of the object
  Str63 title = {0};        // the object's title (length-prefixed, at most 31 characters)
  int32_t answered = 0;     // the client was answered already (an access list was opened)
  tOCB* opened = nullptr;   // an object opened here for the open (the caller closes it)
};

// Runs button *button of the form *form (form ID 0: the form's own, 103 for an access-list
// object). *form and *button may change to the container and index to open under; *openFlags
// gains 2 always and what the button sets (1 open the object as a form, 4 a restartable target,
// 0x20, 0x28 and 0x80 as the open handler reads them). requestWord is the open request's word
// (for the access lists opened here). 0 with result->link to open, 1068 when the button was
// performed, or an error: 1017 (unknown form or button), 1030, 1060, 1081, 1082 and the errors
// of the services.
int DoButton(tOCB** form, int32_t* button, uint16_t formID, int32_t* openFlags,
             int16_t requestWord, tButtonResult* result);

// What DoButton takes from parts of the server built later, and from the engine. A null entry
// is a service that is not there: its button answers 1017 (not implemented), except the user
// forms without a user ID (1082), gateways (unknown: 1082) and the administrator test (no
// session: allowed, else refused with 1029).
struct tButtonServices {
  // The administrator test of the engine: 1 allowed, else 0 with *error.
  int (*adminOK)(int* error, ConstStringPtr target) = nullptr;
  // Form 58: a button of the server control form.
  int (*serverControlButton)(tOCB* form, int32_t button) = nullptr;
  // The model named by a group form's parent item (user models).
  int (*modelLink)(const tItemRec& parentItem, tOLink* link) = nullptr;
  // Form 66: the calendar item of a reminder.
  int (*calendarItem)(tOCB* reminder, tOLink* link) = nullptr;
  // Form 89 (edition gateway status): buttons 1 force, 2 cancel, 3 the log window.
  int (*zelButton)(tOCB* form, int32_t button) = nullptr;
  // The user ID the user form shows (length-prefixed, at most 31): 0, or 1082 without one.
  int (*userFormUserID)(tOCB* form, StringPtr userID, uint32_t* clientID) = nullptr;
  // Form 103 button 2: opens the directory record of the client for editing (answers the
  // client itself, with the open request's word): 0, 1003 or an error.
  int (*openUserData)(uint32_t clientID, int16_t requestWord) = nullptr;
  // Form 126 (gateway configuration): the button of the gateway the parent item names. 0 with
  // *link to open (and *answered when it answered the client), 1068, 1082 (unknown) or an error.
  int (*gatewayButton)(tOCB* form, int32_t button, int16_t requestWord, tOLink* link,
                       int32_t* answered) = nullptr;
};
void SetButtonServices(const tButtonServices& services);
const tButtonServices& ButtonServices();

// Installs the buttons' services: the engine's administrator test, the user administration's
// user forms and the groups' models, and null (not implemented) for the services not built yet.
void InstallAdminForms(int (*adminOK)(int* error, ConstStringPtr target));
