// The single-writer slot: only one open object of all sessions may write an object's data
// buffer (the access list's buffer for access-list objects) at a time. The slot is the record's
// data editor (dataEditor) or, for access-list objects (type 11), its access-list editor
// (aclEditor).
//
// Threads: the task thread only.
#pragma once

struct tOCB;

// When the object has write rights that need the slot (A for access-list objects; E, W and I for
// documents; I for containers): takes the slot, billing an open buffer's capacity to the
// session, or, when another object holds it, clears those rights and sets *error to 1084.
void CheckSingleWriter(tOCB* ocb, int* error);
// Empties the slot the object holds (crediting the billed capacity); otherwise nothing.
void ReleaseSingleWriter(tOCB* ocb);
