// Users' profiles shared in memory: a logged-in session holds its user's profile (with the unread
// table) for its whole life and lends it to everyone else who needs the profile meanwhile (the
// delivery, the store); without a session a borrower reads a private copy from the disk, freed
// when the borrower lets it go. Nothing is cached beyond that.
//
// Threads: the task thread; the reference count needs no lock.
#pragma once

#include <cstdint>

#include "store/profile/userprof.h"

struct tOCB;

// Quota fields of the profile: the space used and the quota, both in kilobytes.
constexpr int32_t kUPUsedKB = 14;
constexpr int32_t kUPQuotaKB = 196;

// What the profiles take from the server; tests install their own.
struct tProfileServices {
  // The profile of a logged-in session of the user, with one more reference; null: none.
  tUPShared* (*findSessionProfile)(int32_t clientID) = nullptr;
};
void SetProfileServices(const tProfileServices& services);
const tProfileServices& ProfileServices();

// A new profile block (zero, one reference, not loaded), with an empty unread table when asked;
// null without memory (nothing left allocated).
tUPShared* NewUserProfile(int32_t withTable);
// One more reference; the same block.
tUPShared* LinkUserProfile(tUPShared* profile);
// One reference less (the block and its table freed at none); *profile becomes null. Nothing for
// null.
void UnlinkUserProfile(tUPShared** profile);
// The user's profile: the logged-in session's, borrowed, or one read from the desktop folder
// (volume, dirID) with the transfer mode (with its unread table when asked; with ocbOut the
// profile object stays open). 0, 1002 or the reader's error (nothing is lent then).
int GetUserProf(int16_t volume, int32_t dirID, int32_t clientID, tUserProfIO mode,
                tUPShared** out, int32_t withTable, tOCB** ocbOut);
// 1 when sizeKB more fits the profile's quota times the factor (always without a profile, a
// quota of 0 or 2147483647, or one whose multiple would not fit in 31 bits), else 0.
int WithinQuotaEstimate(uint32_t sizeKB, const tUPShared* profile, uint32_t factor);
