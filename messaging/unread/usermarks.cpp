#include "messaging/unread/usermarks.h"

#include "base/mem/zqbyteorder.h"
#include "messaging/unread/profiles.h"
#include "store/profile/userprof.h"

namespace {

// Where the stored profile names the user's mailbox and calendar and keeps their highest UIDs.
constexpr size_t kMailboxVolume = 4;
constexpr size_t kMailboxDirID = 6;
constexpr size_t kMailboxHighest = 10;
constexpr size_t kCalendarVolume = 186;
constexpr size_t kCalendarDirID = 188;
constexpr size_t kCalendarHighest = 192;

bool Names(const tUPShared* profile, size_t volumeAt, size_t dirAt, int16_t volume,
           int32_t dirID) {
  const uint8_t* bytes = profile->profile.bytes;
  return int16_t(ZQGetLE16(bytes + volumeAt)) == volume && volume != 0 &&
         int32_t(ZQGetLE32(bytes + dirAt)) == dirID;
}

}  // namespace

uint32_t GetUserSysID(const tUPShared* profile, int16_t volume, int32_t dirID) {
  if (profile == nullptr) return kHighestSysID;
  if (Names(profile, kMailboxVolume, kMailboxDirID, volume, dirID))
    return ZQGetLE32(profile->profile.bytes + kMailboxHighest);
  if (Names(profile, kCalendarVolume, kCalendarDirID, volume, dirID))
    return ZQGetLE32(profile->profile.bytes + kCalendarHighest);
  return kHighestSysID;
}

bool ProfileMailbox(const tUPShared* profile, int16_t volume, int32_t dirID) {
  return profile != nullptr && Names(profile, kMailboxVolume, kMailboxDirID, volume, dirID);
}

int ConfHasUnread(tUPShared* profile, int16_t volume, int32_t dirID) {
  return ConfUnRead(profile, volume, dirID, tUID{}, 1, GetUserSysID(profile, volume, dirID));
}

int ManipUsersConfFlags(tUROp operation, int16_t userVolume, int32_t userDirID, int32_t clientID,
                        int16_t volume, int32_t dirID, tUID item) {
  tUPShared* profile = nullptr;
  int error = GetUserProf(userVolume, userDirID, clientID, kUPIOAll, &profile, 1, nullptr);
  if (error != 0) return error;
  switch (operation) {
    case kURAllRead:
      error = ConfClrAll(profile, volume, dirID, GetUserSysID(profile, volume, dirID));
      break;
    case kURSetUnread:
      error = ConfSetUnRead(profile, volume, dirID, item);
      break;
    case kURAllUnread:
      error = ConfClrAll(profile, volume, dirID, 0);
      break;
    default:
      error = 1019;
      break;
  }
  // Written back at once, a logged-in user's too: a crash before his log-out keeps the change.
  if (error == 0) {
    error = RWUserProf(userVolume, userDirID, 0, &profile->profile, profile, kUPIOAll, nullptr);
  }
  UnlinkUserProfile(&profile);
  return error;
}
