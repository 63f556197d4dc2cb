/*
 * Copies what access checks need from the current session into a plain structure. Everything is
 * reset first, so without a session present stays false, and privileges, profile and mailbox are
 * filled in only when the session has them.
 */
#include "server/login/accesssession.h"

#include "postoffice/privs/privileges.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/login/loginprofile.h"
#include "store/access/access.h"
#include "store/io/openobj.h"
#include "store/profile/userprof.h"

void DescribeAccessSession(tAccessSession* s) {
  *s = tAccessSession{};
  const tSessionRec* session = sgd;
  if (session == nullptr) return;
  s->present = true;
  int error = 0;
  s->admin = IsAdmin(&error) != 0;
  if (session->privs != nullptr) {
    s->privFlags = session->privs->privFlags;
    s->privFlags2 = session->privs->privFlags2;
    s->diskQuota = session->privs->diskQuota;
  }
  s->userCID = int32_t(session->clientID);
  s->clientType = session->clientKind;
  s->clientBuild = session->clientBuild;
  s->entry = session->userRec;
  if (session->userProfile != nullptr) {
    s->hasProfile = true;
    s->diskUsed = int32_t(UserProf::U32(session->userProfile->profile, UserProf::kKBytesUsed));
    // ProfileCalendarLink returns 0 on success, so hasCalendar tells whether the calendar link may
    // be used.
    s->hasCalendar = ProfileCalendarLink(*session->userProfile, &s->calendar) == 0;
  }
  if (session->mailbox != nullptr && session->mailbox->ofr != nullptr) {
    s->hasMailbox = true;
    s->mailbox = session->mailbox->ofr->link;
  }
}
