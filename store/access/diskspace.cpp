/*
 * Turns the session's quota and the volume's write protection into refusals: NoUserDiskSpace does
 * the arithmetic, and the other two call it with 0 to ask whether the quota is already used up.
 */
#include "store/access/diskspace.h"

#include "postoffice/privs/privileges.h"
#include "postoffice/server/voltable.h"
#include "store/access/access.h"
#include "store/io/openobj.h"

int NoUserDiskSpace(int32_t kilobytes) {
  const tAccessSession session = CurrentAccessSession();
  if (!session.present || !session.hasProfile || session.diskQuota == uint32_t(kUnlimited))
    return 0;
  // The sum is 64-bit so it cannot wrap. With quota 1000 and 990 used, 10 more is refused and 9 is
  // not.
  return int64_t(session.diskUsed) + kilobytes >= int64_t(session.diskQuota) ? 1 : 0;
}

int NoSpace(int16_t volume, int* error) {
  // Protection is tested first, so its error wins when both apply.
  if (volume > 0 && VolWriteProtected(volume) != 0) {
    *error = kVolumeWriteProtected;
    return 1;
  }
  if (NoUserDiskSpace(0) != 0) {
    *error = kNoUserDiskSpace;
    return 1;
  }
  return 0;
}

void CheckDiskSpaceWriteable(tOCB* ocb, int* error) {
  constexpr uint32_t kWrites = kRightA | kRightE | kRightW;
  if ((ocb->access & kWrites) == 0 || NoUserDiskSpace(0) == 0) return;
  ocb->access &= ~kWrites;
  if (CurrentAccessSession().clientBuild >= kQuotaErrorClientBuild) *error = kNoDiskSpaceWriteable;
}
