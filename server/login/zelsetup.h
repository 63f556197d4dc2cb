// The first login on a fresh single-user post office: instead of the ordinary registration, the
// unknown person gets the home-server set-up form (memory form 90): the desktop client's
// settings document, the user ID and the password on the home server. Returned unchanged the
// first time it comes back once more to be confirmed; confirmed, the person becomes the post
// office's owner (a regular user of the post office with that user ID and password), the
// post office stops offering registration, and the session logs in as the owner.
//
// The password typed in the form never goes back to the client: the confirmation shows the
// field empty, and the server keeps what was typed for the session until it confirms or ends.
//
// Threads: the task thread, in the registering session's own task.
#pragma once

#include <cstdint>

struct tOCB;

constexpr int16_t kZELQuickForm = 90;
// The administrator's mails of the set-up (string lists): the set-up failed; the owner is
// registered but the settings document could not be read.
constexpr int16_t kZELMailSetupFailed = 1263;
constexpr int16_t kZELMailSetupIncomplete = 1265;
// The owner's last name in the directory.
constexpr char kZELOwnerLastName[] = "_QV_Selvo";

// Opens form 90 on the current session's client in mode 0 (first showing) or 1 (confirmation),
// with the user ID. 0 or the form's error.
int OpenZELQuickConfigFormHere(const uint8_t* userID, const uint8_t* password, int32_t mode);
// The close action of form 90.
int DoZELConfig(tOCB* form, int32_t saving, int32_t changed, int32_t extra);
// The owner's session moves the administrator's password to the new one when it is the old
// one (empty on a fresh post office); a password the administrator set on its own is kept, and
// no other session changes anything (1030). 0, 1003 without the administrator's entry, or the
// profile's error (reported as "Save admin PW").
int ZELSetAdminPassword(const uint8_t* oldPassword, const uint8_t* newPassword);
// Installs the form into the registration.
void InstallZELSetup();
