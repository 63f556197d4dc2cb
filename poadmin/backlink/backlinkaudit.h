// The audit of a container's subscriber list ("BackLink" file): the entries are rebuilt from the
// bytes (a misaligned entry is found again one byte further), an entry stays when its container
// still exists, its key (when it has one: key 0 stands for an unknown subscriber) names exactly
// one directory entry, and its container does not hold fewer links to this one than the list
// has entries for it. A list that changed is written back inside an undo journal, so that a crash
// leaves the old list or the repaired one.
//
// Threads: the task thread (the audit's SysWork task).
#pragma once

#include <cstdint>

#include "poadmin/backlink/backlink.h"

// Checks and repairs the "BackLink" file of the container (volume id, folder ID). Findings go to
// the audit's reports; a container without a list is no finding.
void AuditBackLink(int16_t volume, int32_t dirID);

// The rebuild on the bytes of a whole file (header and entries) as AuditBackLink does it, with
// the tests of an entry supplied: valid(entry) whether it stands, limit(entry) how many entries
// its container may have (0: no limit; -1: the container cannot be opened, the entry goes).
// Rewrites the entries in place from offset 64 and answers their number; the header is not
// touched. Never reads past size.
int32_t RebuildBackLinks(uint8_t* bytes, int32_t size, bool (*valid)(const tBackLink&, void*),
                         int32_t (*limit)(const tBackLink&, void*), void* context);
