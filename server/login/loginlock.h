// The lock after failed logins, counted per user and address: three failures of one user from one
// address within a minute lock that user out from that address for a minute from the third
// failure. Failures from one address never lock the user out from another, so a stranger who
// knows the user name cannot keep the owner out by failing on purpose.
//
// The counts live in memory for the run of the server, for at most kLoginLockPairs pairs of user
// and address; when the table is full a new pair takes the place of the pair whose last failure
// is oldest, preferring one that is not locked.
//
// Threads: the task thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kLoginLockPairs = 256;

// 1053 ("Logons are disabled") while the user (client ID) is locked out from the address, else 0.
// now: seconds.
int LoginLockCheck(uint32_t clientID, const char* address, uint32_t now);
// Counts one failed login of the user from the address.
void LoginLockFailure(uint32_t clientID, const char* address, uint32_t now);
// Forgets every count (tests).
void LoginLockReset();
