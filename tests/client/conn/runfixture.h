// What the end-to-end tests of the client library share: logging a connection in while the real
// server is still starting its sessions, driving connections until a condition holds, a
// connection that trusts the key of a fresh post office, and the conference the demo post
// office's desktop step makes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "client/conn/connobj.h"
#include "store/object/objclose.h"
#include "store/io/openobj.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "tests/server/clientrun.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"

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

// Sets the connection up from the settings document, for the server on the loopback port, as a
// client of the build, and logs it in.
inline bool ConnectAndLogIn(CQVConnObject* conn, const std::string& settings, uint16_t port,
                            int16_t build = 7500) {
  if (conn->UseSettingsFile(settings) != 0 || conn->UseTCP("127.0.0.1", port) != 0) return false;
  conn->IQVConnObject(build, 10000, 0x80);
  return LogIn(conn);
}

// Gives the post office (made already) a free loopback port and starts the server on it, until
// its "started." line.
inline ::testing::AssertionResult Serve(const pofixture::PostOffice& office, uint16_t* port,
                                        std::unique_ptr<Server>* server) {
  *port = office.Listen();
  if (*port == 0) return ::testing::AssertionFailure() << "no free port";
  *server = std::make_unique<Server>(office.home);
  if (!(*server)->WaitFor("started.")) return ::testing::AssertionFailure() << (*server)->text();
  return ::testing::AssertionSuccess();
}

// Serves the post office (made already) and waits until the demo user's first login with the
// command-line client goes through (the server's sessions may still be starting).
inline ::testing::AssertionResult ServeForClient(const pofixture::PostOffice& office,
                                                 uint16_t* port,
                                                 std::unique_ptr<Server>* server) {
  ::testing::AssertionResult served = Serve(office, port, server);
  if (!served) return served;
  const clientrun::ClientRun first =
      clientrun::Retried(office, *port, kDemoUserDefault, kDemoPasswordDefault, "login");
  if (first.status != 0) return ::testing::AssertionFailure() << first.output;
  return ::testing::AssertionSuccess();
}

// The last lines the server wrote (at most 3000 characters), after reading what it has for a
// moment.
inline std::string LogTail(Server* server) {
  server->Pump(300);
  const std::string& text = server->text();
  return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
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

// Calls visit(field, value, value length) for each field record of a form payload: short records
// (field, size, two bytes, value) and long ones (0, field, ..., 32-bit size at 8); stops at the
// first record that does not fit.
template <typename Visit>
void ForEachFieldRecord(const uint8_t* at, size_t length, Visit visit) {
  for (size_t pos = 0; pos + 4 <= length;) {
    uint16_t field = uint16_t(at[pos] << 8 | at[pos + 1]);
    uint32_t size = uint16_t(at[pos + 2] << 8 | at[pos + 3]);
    size_t header = 4;
    if (field == 0) {
      if (pos + 12 > length) return;
      field = uint16_t(at[pos + 2] << 8 | at[pos + 3]);
      size = uint32_t(at[pos + 8]) << 24 | uint32_t(at[pos + 9]) << 16 |
             uint32_t(at[pos + 10]) << 8 | at[pos + 11];
      header = 12;
    }
    if (pos + header + size > length || size < 2) return;
    visit(field, at + pos + header + 2, size_t(size - 2));
    pos += header + size;
  }
}

// The name (field 8010, length-prefixed) among the field records of a form payload.
inline std::string FormName(const uint8_t* at, size_t length) {
  std::string name;
  ForEachFieldRecord(at, length, [&](uint16_t field, const uint8_t* value, size_t size) {
    if (field == 8010 && size >= 1 && value[0] <= size - 1)
      name.assign(reinterpret_cast<const char*>(value + 1), value[0]);
  });
  return name;
}

// A container of the type (a conference, a folder) and the given name on the desktop, made as
// the store makes one (a step of the making of the demo post office); *index (when given) gets
// its item's index. Its folder lies in the folder `parent` of the volume (0: in the desktop's own
// folder).
inline int32_t MakeContainer(tOCB* desktop, int16_t volume, const char* name, int32_t type,
                             int32_t* index = nullptr, int32_t parent = 0) {
  tOLink container{};
  container.link.volume = volume;
  container.link.dirID = parent != 0 ? parent : desktop->ofr->link.link.dirID;
  container.link.name[0] = uint8_t(std::strlen(name));
  std::memcpy(container.link.name + 1, name, container.link.name[0]);
  container.type = type;
  tItemRec& item = desktop->item;
  item = tItemRec{};
  item.Clear();
  item.SetObjType(uint16_t(type));
  item.SetName(container.link.name);
  tOCB* made = nullptr;
  int32_t at = -1;
  const int error = ObjCreate(&container, desktop, &made, &at, 0, 0);
  if (error != 0) return error;
  if (index != nullptr) *index = at;
  return CloseObj(made, kCloseListNone);
}
inline int32_t MakeConference(tOCB* desktop, int16_t volume, const char* name) {
  return MakeContainer(desktop, volume, name, kObjConf);
}

// The index of the listing's line (qvclient's list) that shows the text ("" when none shows it).
inline std::string IndexOf(const std::string& listing, const std::string& text) {
  const size_t at = listing.find(text);
  if (at == std::string::npos) return "";
  const size_t newline = listing.rfind('\n', at);
  const size_t line = newline == std::string::npos ? 0 : newline + 1;
  const size_t start = listing.find_first_not_of(' ', line);
  const size_t end = listing.find_first_of(" *", start);
  return listing.substr(start, end - start);
}

}  // namespace runfixture
