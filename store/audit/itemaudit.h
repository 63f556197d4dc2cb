// The audit's judges: whether an item record is sound, whether an access-list entry or a
// privilege-group list still stands, and the small tests the container check uses on damaged
// bytes. The rescue of damaged bytes (SalvageItemRecs) is in salvage.h.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/access/aclrec.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

// 0 when the item record is sound (its soft data may have been judged: a read-only audit reports
// bad soft data, a repairing one removes it and sets *changed), or 1007 when it is damaged: a
// type that no item may have, a file name that is not a store name for its type, a location
// that is not a stored folder, or fields out of range.
int ValidateItemRec(const tOLink& container, tItemRec* item, int32_t* changed, int32_t readOnly);

// Whether the stored name (length-prefixed) may name the item's file: "KRInfo" for containers,
// the DOS form (at most 8 characters, optionally a dot and 1 to 3 more, or 12 characters with
// the dot at position 9) for the others, all digits for mail-list forms.
bool ValidItemFileName(uint16_t type, uint32_t formID, const uint8_t* name);

// 1 when any byte in [start, end) is not zero, else 0.
int MemoryContainsData(const uint8_t* start, const uint8_t* end);
// 1 for the mail-list forms 105, 106 and 118, else 0.
int MailListFormID(uint32_t formID);

// Verdicts of InspectACLRec.
inline constexpr int32_t kACLKeep = 0;
inline constexpr int32_t kACLInvalid = 1;
inline constexpr int32_t kACLObsolete = 2;
// An access-list entry: a group entry (which has no client ID) is obsolete when its group is
// deleted; a user entry is invalid when its client ID is 0, negative or above the next client
// ID; an entry marked for dropping (flag bit 1) is obsolete; else kept.
int32_t InspectACLRec(tACLRec entry);

// Drops the deleted groups from the privilege-group list (length-prefixed, at most 255 bytes).
// 1 when any was dropped, else 0.
int32_t AuditPGList(StringPtr list);
