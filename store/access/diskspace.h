// Refusing writes when the volume is write-protected or the user's disk quota is used up.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

struct tOCB;

// 1 when the session has a user profile with a quota (not 2147483647) and the kilobytes used plus
// the given ones reach or pass it; else 0.
int NoUserDiskSpace(int32_t kilobytes);
// 1 with *error 1042 when the post-office volume is write-protected, 1 with 1093 when the user
// has no disk space; else 0 (*error untouched).
int NoSpace(int16_t volume, int* error);
// When the access word has A, E or W and the user has no disk space: clears them, and sets
// *error to 1094 for clients of build 5813 or later (older clients are not told).
void CheckDiskSpaceWriteable(tOCB* ocb, int* error);
