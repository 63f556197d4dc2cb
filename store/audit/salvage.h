// The rescue of damaged container bytes: every position of the damaged run is tried as a 38-byte
// disk link; a link whose volume, folder and file still exist is listed in a repair notice to the
// administrator ("Audit Repair Notification"), with the enclosing item record's name and subject
// and the path to restore it, and the damaged bytes are attached to the notice so that lost
// links can be restored by hand.
//
// Threads: the task thread (the audit's SysWork task).
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"
#include "store/record/objtypes.h"

// The directory record of the user being audited (the container's owner in the notice).
extern tClientRec CurrentTCCR;

// Bytes of a disk link as stored in an item record, and where it sits in the record.
inline constexpr int32_t kSalvageLinkSize = 38;
inline constexpr int32_t kSalvageLinkAt = 98;

// 1 and the link when the 38 bytes at `at` read as a disk link of a stored object: a valid
// volume, a folder ID of at least 0xD000 that the file layer knows, a name of 1 to 31
// characters. The object's file is not looked for.
int SalvageCandidate(const uint8_t* at, tDiskLink* link);

// Scans [start, end) for links (at most `wanted`, 0: all) whose file exists, and unless readOnly
// mails the notice with the damaged block attached (from start to end, or with `wanted` to 38
// bytes past the last position examined). Answers the number of links found; no notice when none
// was found. The notice is best effort: its failures are not reported.
int32_t SalvageItemRecs(int32_t readOnly, const tOLink& container, const uint8_t* start,
                        const uint8_t* end, int32_t wanted);
