// A store test with one user's session on the test post office: the object services (an
// administrator with the privileges given), a session-request kernel that wakes nobody, the
// user's desktop "Desk" in a folder of its own, and session 3 (client 500) in the session table.
// Whether the session is the current one (sgd) is the test's to say.
#pragma once

#include <cstdint>

#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "storepo.h"

namespace sessionpo {

inline uint32_t gPrivFlags = 0;

class SessionPOTest : public storepo::StorePOTest {
 protected:
  // *openDesk (when asked for) gets the desktop still open; otherwise it is closed again.
  void SetUpSession(uint32_t privFlags, tOCB** openDesk = nullptr) {
    gPrivFlags = privFlags;
    tObjServices services;
    services.privFlags = [] { return gPrivFlags; };
    services.isAdmin = [] { return 1; };
    SetObjServices(services);
    tSessReqKernel kernel;
    kernel.wake = [](uint32_t, uint32_t) {};
    SessReqSetKernel(kernel);
    tOLink link = Link(0xD003, "Desk", kObjDeskTop);
    tOCB* desk = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, nullptr, &desk, &index, 0, 0), 0);
    desktop_ = desk->ofr->link;
    if (openDesk != nullptr) *openDesk = desk;
    else ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
    session_.sessNum = 3;
    session_.state = 6;
    session_.clientID = 500;
    session_.userVolume = desktop_.link.volume;
    session_.userDirID = desktop_.link.dirID;
    session_.privs = &privs_;
    session_.memLimit = 1 << 30;
    privs_.privFlags = privFlags;
    table_[0] = &session_;
    Sessions = table_;
    MaxSessions = 1;
  }
  void TearDown() override {
    sgd = nullptr;
    while (tTaskMsg* m = TakeTaskMsg(&session_)) DisposeTaskMsg(m);
    Sessions = nullptr;
    MaxSessions = 0;
    SessReqSetKernel(tSessReqKernel{});
    StorePOTest::TearDown();
  }

  tOLink desktop_;
  tSessionRec session_;
  tPrivileges privs_{};
  tSessionRec* table_[1] = {};
};

}  // namespace sessionpo
