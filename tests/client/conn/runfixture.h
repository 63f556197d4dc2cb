// What the end-to-end tests of the client library share: logging a connection in while the real
// server is still starting its sessions, driving connections until a condition holds, a
// connection that trusts the key of a fresh post office, and the conference the demo post
// office's desktop step makes.
#pragma once

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include "client/conn/connobj.h"
#include "store/object/objclose.h"
#include "store/io/openobj.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

namespace runfixture {

// Connects (retrying while the server's sessions are not free yet) until logged in.
inline bool LogIn(CQVConnObject* conn) {
  for (int tries = 0; tries < 40; ++tries) {
    if (conn->Connect() != 0) return false;
    if (conn->RunUntilSettled(20 * 60) == kConnLoggedIn) return true;
    if (conn->GetLCB() != 0) conn->Disconnect(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

// Drives the connections until the condition holds; false after 60 seconds (a hang).
template <typename Conns, typename Condition>
bool RunUntil(const Conns& conns, Condition done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (CQVConnObject* conn : conns) (void)conn->ConnIdle(3);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}
template <typename Condition>
bool RunUntil(CQVConnObject* conn, Condition done) {
  return RunUntil(std::initializer_list<CQVConnObject*>{conn}, done);
}

// A connection that trusts the server key it meets first (a fresh post office's).
class TrustingConn : public CQVConnObject {
 public:
  bool CanIgnoreChangedPubKey(const std::string&, const std::string&) override { return true; }
};

// A conference of the given name on the desktop, made as the store makes one (a step of the
// making of the demo post office).
inline int32_t MakeConference(tOCB* desktop, int16_t volume, const char* name) {
  tOLink conference{};
  conference.link.volume = volume;
  conference.link.dirID = desktop->ofr->link.link.dirID;
  conference.link.name[0] = uint8_t(std::strlen(name));
  std::memcpy(conference.link.name + 1, name, conference.link.name[0]);
  conference.type = kObjConf;
  tItemRec& item = desktop->item;
  item = tItemRec{};
  item.Clear();
  item.SetObjType(kObjConf);
  item.SetName(conference.link.name);
  tOCB* made = nullptr;
  int32_t index = -1;
  const int error = ObjCreate(&conference, desktop, &made, &index, 0, 0);
  if (error != 0) return error;
  return CloseObj(made, kCloseListNone);
}

}  // namespace runfixture
