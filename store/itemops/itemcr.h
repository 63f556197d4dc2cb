// The directory entry standing for a name or for an item: a group's entry by its name, a mail
// list's by the name of its document and the folder holding it.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"

struct tItemRec;

// The one entry of that name found with the search flags (unlisted entries always included):
// 0 and *record, 1081 when there is none, 1050 when there are several, or the directory's error.
int FindNamedCR(const uint8_t* name, uint32_t searchFlags, tClientRec* record);
// The same for the entry of the item: its name (at most 63 characters) among every kind of
// entry at home in the item's volume and folder.
int FindItemCR(const tItemRec& item, tClientRec* record);
