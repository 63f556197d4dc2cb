// A user's preferences document (form 127) saved: the preferences take effect at once, without
// waiting for the user's next login.
//
// Threads: the task thread (a close's special processing).
#pragma once

#include <cstdint>

#include "store/record/container.h"

// The saved preferences of the document's folder: applied to the saving session when the folder
// is its user's mailbox; otherwise to the logged-in session of the document's creator, or, with
// none, to the creator's stored profile under the creator's privileges (the profile written back).
// 0 (also for a document without a creator), 1003 when the creator has no directory entry, or
// the error of the look-up, the profile's read or write or the preferences' load.
int ApplySavedPreferences(const tItemRec& item);
