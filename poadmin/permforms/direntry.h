// The directory entry behind a renamed object: a conference's entry (its class from the
// conference's kind, at home in the conference's folder), a privilege group's (forms 65, 88 and
// 124: the group renamed with it) or a mail list's (form 118, at home in the folder holding the
// list document). The entry found under the old name is renamed; without one a new entry is made
// (a conference's new client ID goes into its header, with the organisational groups merged into
// its group list). The new name must be unique among the organisational units' members; the
// change is pushed to the logged-in sessions.
//
// A gateway's configuration document (form 126) renames its account's entry when there is one
// (a gateway-class entry under the gateway's account ID), and the gateway with it.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"

struct tItemRec;

// The item, its old and new names, the directory search flags and the uniqueness flags the
// rename chose, the privilege-group list for a new entry (null: none). 0 and *cid (the CID of
// the entry found or made, 0 when no entry was involved), or the error of the lookup, the
// uniqueness test (1080), the checks before adding (1028), the conference's open or the change.
int RenameDirEntry(const tItemRec& item, const uint8_t* oldName, const uint8_t* newName,
                   uint32_t searchFlags, uint32_t uniqueFlags, const uint8_t* pgList,
                   uint32_t* cid);
