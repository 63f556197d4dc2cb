// Item expiry: what the expiry of one item is, how its container's period is found, and the
// test the store audit and the object-information requests apply.
//
// An item's expiry word is 0 (never), 1 (by its container's period, counted from the item's
// time) or the moment of expiry (seconds since 1904, local time). A period of 0x7FFFFFFF means
// never, and so does any moment past the 32-bit range: the sums are made in 64 bits, so an old
// item time never brings a "never" period back into range.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;

inline constexpr uint32_t kExpiryNever = 0;
inline constexpr uint32_t kExpiryByPeriod = 1;
inline constexpr uint32_t kPeriodNever = 0x7FFFFFFF;
// The mailbox period when neither the container, the user nor the post office sets one.
inline constexpr uint32_t kDefaultMailboxExpiry = 1209600;  // 14 days
// An event expiry of all ones: the event never ends.
inline constexpr uint32_t kEventNeverEnds = 0xFFFFFFFF;

// The period of the item's container when the container chain gave none (0): a mailbox's own
// header period, else the user's mailbox period; otherwise the period of the model folder of
// "All Calendars" (calendars) or "All Conferences", else the post office's conference default.
// Never 0: the post office's mailbox default, and then 14 days, stand behind every fallback.
uint32_t CalcExpiryPeriod(const tItemRec& item, int32_t mailbox, const tDirHeader& header,
                          uint32_t userMailExpiry);
// 1 when the item has expired at `now`, else 0.
int HasExpired(const tItemRec& item, uint32_t period, uint32_t now, int32_t mailbox,
               const tDirHeader& header, uint32_t userMailExpiry);
// The item's expiry moment (seconds since 1904), 0 for never.
uint32_t ShowExpiry(const tItemRec& item, uint32_t period, int32_t mailbox, const tDirHeader& header,
                    uint32_t userMailExpiry);
// From the open object up its parents: the last visited object's container-settings period into
// *period; 1 when the chain reaches the session's mailbox or a desktop, 0 at a conference or the
// top.
int GetItemExpiry(tOCB* ocb, uint32_t* period);

// The audit's store of the user being checked: the mailbox folder (volume ID and folder ID) and
// the home folder (volume reference and folder ID); all 0 outside a user's store.
extern int32_t CurrentMailVolID;
extern int32_t CurrentMailDirID;
extern int16_t CurrentHomeVRef;
extern int32_t CurrentHomeDirID;

// 2 when the item's document file may go onto its container's recycle list, else 0.
int RecylableItem(const tItemRec& item);

// The audit's expiry pass over one container's items.
struct tExpiryPass {
  uint32_t auditTime = 0;       // the audit's reference time
  uint32_t period = 0;          // the nearest enclosing mailbox's or conference's period
  int32_t mailbox = 0;          // that container is a mailbox
  uint32_t userMailExpiry = 0;  // the current user's mailbox period
  uint32_t excess = 0;          // documents still to expire above the container's limit
};
// The excess the pass starts with: the live documents above the limit (0 without a limit).
uint32_t ExpiryExcess(uint32_t documents, uint32_t deletedDocuments, uint32_t limit);

// Results of AuditItemExpiry.
inline constexpr int kExpiryUnchanged = 0;
inline constexpr int kExpiryMarked = 1;   // a deleted item kept by retention now expires by period
inline constexpr int kExpiryExpired = 2;  // the item expired now: marked deleted
// The audit's decision for one item that is not removed: the record and the header's message
// bitmap are updated; the caller counts an expired item among the container's deleted ones.
int AuditItemExpiry(tItemRec* item, tDirHeader* header, tExpiryPass* pass);

// What expiry takes from parts built later. A null member restores the default.
struct tExpiryServices {
  // The expiry time of a calendar item's event (the repeat-until time of a repeating event, or
  // its end; all ones never; 0 not known). Default: 0.
  uint32_t (*eventExpiry)(const tItemRec& item) = nullptr;
};
void SetExpiryServices(const tExpiryServices& services);
const tExpiryServices& ExpiryServices();
