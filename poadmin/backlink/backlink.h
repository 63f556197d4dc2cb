// Back links and subscriptions. A user subscribes to a conference by a link item in one of his
// containers; the conference's folder holds the file "BackLink" (object type 18) listing those
// containers, so that a conference that goes, or a subscription an administrator removes, can
// find the link items and delete them.
//
// The file's layout and its entries are in store/record/backlinkrec.h.
//
// Every change happens under the file's exclusive lock, inside an undo journal of the file, so
// that a crash leaves the list as it was or as it became.
//
// Threads: the task thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/access/aclrec.h"
#include "store/record/backlinkrec.h"
#include "store/record/objtypes.h"

struct _OFR;
struct tOCB;
struct tItemRec;

// The unique flag found the container listed already.
inline constexpr int kBackLinkPresent = 1702;

// Checks the bytes of a whole "BackLink" file: 0 and *count, or 1007 when the file is shorter
// than its header, its count is negative or its entries pass the file's end.
[[nodiscard]] int CheckBackLinkFile(const uint8_t* bytes, size_t size, int32_t* count);

// Reads, overwrites, inserts or deletes entry *index under the file's exclusive lock (1021
// without it). A negative index becomes 0; an index at or past the count becomes the count for
// an insert (*index receives it) and gives 1020 otherwise. 1017 for an unknown operation, or
// the read, write or journal error (the file then as it was).
[[nodiscard]] int BackLinkMunger(_OFR* record, int32_t* index, tBackLink* entry, tMungeOp op);

// The first entry that matches: with a non-zero key the entry whose key equals it (its
// directory ID and volume copied out), with key 0 the entry of the given directory ID and
// volume (its key copied out). 0 and *index, or 1020 with *index the count, or a read error.
[[nodiscard]] int FindBL(_OFR* record, tBackLink* entry, int32_t* index, int32_t key);

// Records, moves or removes the back link of the conference to the container (see the source).
// 0, 1702 with the unique flag when the container is listed already, or the first error.
[[nodiscard]] int UpdateBackLink(const tOLink& conference, const tOLink& container,
                                 const tOLink* replacement, int32_t key, int32_t remove,
                                 int32_t insertIndex, int32_t append, int32_t unique);

// Removes a subscription: mode 0 finds the container through entry `index` (or, with index -1,
// the entry of `key`); other modes, or mode 0 without an entry, use `container`. The link item
// there is deleted; a stale entry is removed. 0, 1081 without a container, or the first error.
[[nodiscard]] int RemoveSubscription(const tOLink& conference, int32_t index, int32_t key,
                                     int32_t mode, const tOLink* container);

// Removes every subscription of the conference (its physical deletion calls this first).
void RemoveAllSubscriptions(const tOLink& conference);

// The conference's "BackLink" file link.
tOLink BackLinkFileLink(const tOLink& conference);

// Makes these the back links of subscribing, of item deletes and moves and of tree deletions.
void InstallBackLinks();
