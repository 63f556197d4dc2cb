/*
 * Brings saved preferences to the profile they belong to, trying three targets in turn: the
 * current session, a logged-in session of the item's creator, and last the creator's stored
 * profile through a temporary session. The last two work on a profile linked by GetUserProf and
 * released at the end.
 */
#include "server/login/prefsdoc.h"

#include <memory>

#include "messaging/unread/profiles.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprofile.h"
#include "store/profile/userprof.h"
#include "store/retrieve/dirnames.h"

namespace {

constexpr int kNoSuchUser = 1003;

// Whether the folder is the mailbox of the session's user.
bool IsSessionMailbox(const tSessionRec* session, const tDiskLink& folder) {
  // A true answer therefore lets the caller use sgd and its userProfile unchecked.
  if (session == nullptr || session->userProfile == nullptr) return false;
  const tUserProfile& profile = session->userProfile->profile;
  // The cast matters for the volume: a stored 65535 has to equal a link's -1.
  return folder.volume == int16_t(UserProf::U16(profile, UserProf::kMailboxVolume)) &&
         folder.dirID == int32_t(UserProf::U32(profile, UserProf::kMailboxDirID));
}

}  // namespace

int ApplySavedPreferences(const tItemRec& item) {
  const tDiskLink folder = item.Link();
  if (IsSessionMailbox(sgd, folder))
    return ApplyUserPrefs(folder.volume, folder.dirID, sgd, sgd->userProfile, 0);
  const uint32_t creator = item.Creator();
  if (creator == 0) return 0;
  tClientRec entry;
  int32_t match = 0;
  if (const int32_t error = FindCID(int32_t(creator), &match, &entry, 0); error != 0)
    return int(error);
  // The look-up can succeed without finding anyone, so match is tested apart from the error.
  if (match == 0) return kNoSuchUser;
  tUPShared* profile = nullptr;
  int error = GetUserProf(entry.homeVolume, entry.homeFolder, int32_t(creator), kUPIONoTable,
                          &profile, 0, nullptr);
  if (error != 0) return error;
  if (tSessionRec* owner = FindSessionUP(creator); owner != nullptr) {
    error = ApplyUserPrefs(folder.volume, folder.dirID, owner, profile, 0);
  } else {
    // Nobody of that user is logged in: a session of the user's own, for the privileges that
    // decide what the preferences may change, and the profile kept on disk.
    auto privileges = std::make_unique<tPrivileges>();
    ComputePrivs(privileges.get(), &profile->profile, entry, 0, 0, 0, nullptr, nullptr, nullptr);
    // Created after the privileges and so destroyed before them, as it holds a plain pointer to
    // them.
    auto session = std::make_unique<tSessionRec>();
    session->clientID = creator;
    session->privs = privileges.get();
    error = ApplyUserPrefs(folder.volume, folder.dirID, session.get(), profile, 0);
    if (error == 0)
      error = RWUserProf(entry.homeVolume, entry.homeFolder, 0, &profile->profile, profile,
                         kUPIONoTable, nullptr);
  }
  // Both branches end here, also after an error, so the link is given up once.
  UnlinkUserProfile(&profile);
  return error;
}
