/*
 * Returns an item's stored expiry word as it is, and computes a moment only when that word is 1
 * and the container's file is open.
 */
#include "server/requests/itemexpiry.h"

#include "postoffice/privs/privileges.h"
#include "seams/server/engineseam.h"
#include "store/expiry/expiry.h"
#include "store/io/openobj.h"
#include "store/record/container.h"

namespace {

constexpr uint32_t kExpiryComputed = 1;

}  // namespace

uint32_t ItemExpiryShown(tOCB* container, const tItemRec& item) {
  const uint32_t expiry = item.U32(10);
  if (expiry != kExpiryComputed || container == nullptr || container->ofr == nullptr)
    return expiry;
  uint32_t period = 0;
  const int mailbox = GetItemExpiry(container, &period);
  // With no session or privileges, 0 is passed as the user's mail expiry.
  const uint32_t userExpiry =
      sgd != nullptr && sgd->privs != nullptr ? uint32_t(sgd->privs->mailExpiry) : 0;
  return ShowExpiry(item, period, mailbox, *container->ofr->Dir(), userExpiry);
}
