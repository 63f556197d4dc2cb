// The gateway of the end-to-end tests' post office: a desktop step of the demo post office that
// names the administrator and gives each new desktop a "Gateways" folder with one gateway
// configuration document (form 126) for a TCP peer at a port nothing listens on. What the step
// makes is set in the globals below before the post office is made.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/zqstring.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "tests/store/formrecs.h"

namespace gatewayfixture {

constexpr char kPeerPassword[] = "pw-K33pS4fe";
constexpr uint16_t kGatewayForm = 126;

// The administrator's user ID, the document's (and so the gateway's) name, the local account's
// user ID, and whether the document carries schedules that make the gateway due at once.
inline std::string gAdmin;
inline std::string gName;
inline std::string gAccount;
inline bool gScheduled;
// The connection kind (4 TCP, 6 a settings document of the desktop client), the settings
// document's name (kind 6), and whether the gateway replicates at start-up and before quitting.
inline int16_t gKind;
inline std::string gSettings;
inline bool gAtStartup;
inline bool gBeforeQuit;
// Whether the folder holds the document (else it is left empty).
inline bool gDocument;
// The login on the peer.
inline std::string gPeerUser;
// Whether a run pulls the peer's mailbox, calendar and offline conferences, and whether what it
// takes in stays on the peer marked read (else it is deleted there).
inline bool gPull;
inline bool gKeepRead;
// The peer's address (TCP), the synchronisation the gateway takes part in (field 1200: 1 the
// sites, 2 the sites and the directory; 0 none) and how its batch administration mail is taken
// (field 1198; -1: not written, the gateway's default).
inline std::string gAddress;
inline int16_t gSync;
inline int16_t gBatchImport;
// The remote-administration password of the multi-site set-up form that AddSyncConferences puts
// beside the sync conferences (empty: no form, remote administration off).
inline std::string gRemoteAdminPassword;
// Full syncs every so many seconds in that form (0: none).
inline int32_t gFullSyncSeconds;

// The settings every test starts from.
inline void SetDefaults() {
  gAdmin = "boss";
  gName = "Peer";
  gAccount = "gwpeer";
  gScheduled = false;
  gKind = 4;
  gSettings.clear();
  gAtStartup = false;
  gBeforeQuit = false;
  gDocument = true;
  gPeerUser = "peeruser";
  gPull = false;
  gKeepRead = false;
  gRemoteAdminPassword.clear();
  gFullSyncSeconds = 0;
  gAddress = "127.0.0.1:9";
  gSync = 0;
  gBatchImport = -1;
}

// A test changes the settings for the post office it makes; tests share a process (a shard
// runs several), so each test's end puts the defaults back for the next one.
class DefaultsAfterEachTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { SetDefaults(); }
};
inline const bool gDefaultsSet = [] {
  SetDefaults();
  testing::UnitTest::GetInstance()->listeners().Append(new DefaultsAfterEachTest);
  return true;
}();

// The configuration document: the gateway's account, the peer's login and a TCP connection to a
// port nothing listens on; no schedule, or (gScheduled) two daily windows that together cover
// every minute of the day (00:00-23:00 and 12:00-11:00), each with the most runs per window
// (index 14, 1440 runs): a step of no minutes, so the gateway is due from the moment its
// document is read, whatever the time of day.
inline formrecs::Bytes GatewayForm() {
  using formrecs::Rec;
  using formrecs::Short;
  formrecs::Bytes form = formrecs::Cat({Rec(1102, 0, formrecs::Str(gAccount)),
                                        Rec(1196, 0, formrecs::Str(gPeerUser)),
                                        Rec(1103, 0, formrecs::Str(kPeerPassword)),
                                        Rec(1101, 0, Short(gKind)),
                                        Rec(1105, 0, formrecs::Str(gAddress))});
  if (!gSettings.empty()) form = formrecs::Cat({form, Rec(1205, 0, formrecs::Str(gSettings))});
  if (gAtStartup) form = formrecs::Cat({form, Rec(1201, 0, Short(1))});
  if (gBeforeQuit) form = formrecs::Cat({form, Rec(1202, 0, Short(1))});
  if (gPull) {
    form = formrecs::Cat({form, Rec(1210, 0, Short(1)), Rec(1214, 0, Short(1)),
                          Rec(1207, 0, Short(1))});
  }
  if (gKeepRead) form = formrecs::Cat({form, Rec(1199, 0, Short(1))});
  if (gSync != 0) form = formrecs::Cat({form, Rec(1200, 0, Short(gSync))});
  if (gBatchImport >= 0) form = formrecs::Cat({form, Rec(1198, 0, Short(gBatchImport))});
  if (!gScheduled) return form;
  return formrecs::Cat({form, Rec(1109, 0, Short(1)), Rec(1110, 0, Short(0)),
                        Rec(1111, 0, Short(-1)), Rec(1112, 0, Short(0)), Rec(1113, 0, Short(23)),
                        Rec(1115, 0, Short(14)), Rec(1159, 0, Short(1)), Rec(1160, 0, Short(0)),
                        Rec(1161, 0, Short(-1)), Rec(1162, 0, Short(12)),
                        Rec(1163, 0, Short(11)), Rec(1165, 0, Short(14))});
}

// While it lives the store takes what is made as the administrator's (the making of the post
// office runs as nobody in particular).
struct AsAdministrator {
  tObjServices saved = ObjServices();
  AsAdministrator() {
    tObjServices objects = saved;
    objects.isAdmin = [] { return 1; };
    SetObjServices(objects);
  }
  ~AsAdministrator() { SetObjServices(saved); }
  AsAdministrator(const AsAdministrator&) = delete;
  AsAdministrator& operator=(const AsAdministrator&) = delete;
};

// A form document of the form id named `name` in the open folder, holding the form records.
inline int AddFormDocument(tOCB* folder, const std::string& name, uint16_t formID,
                           const formrecs::Bytes& data) {
  uint8_t text[32];
  CtoPstrncpy(text, name.c_str(), 31);
  tOCB* parent = folder;
  tOCB* form = nullptr;
  int32_t index = -1;
  int error = ItemCreate(kObjFormDoc, text, 0, &parent, &index, &form, nullptr, formID, nullptr,
                         nullptr, 0);
  if (error != 0) return error;
  _OFR* r = form->ofr;
  tDocHeader* h = r->Doc();
  h->SetU32(230, uint32_t(data.size()));
  std::vector<uint8_t> var(size_t(DocVarSize(*h)), 0);
  std::memcpy(var.data() + DocOffset(*h, kPartForm, 0), data.data(), data.size());
  error = ObjWrite(r, kDocHeaderSize, int32_t(var.size()), var.data());
  if (error == 0) error = ObjWrite(r, 0, kDocHeaderSize, r->header);
  const int closed = CloseObj(form, kCloseListNone);
  return error != 0 ? error : closed;
}

// A new item of the type and name in the open parent: 0 with *made open (and its index in the
// parent when asked), or the error.
inline int MakeItem(tOCB* parent, const char* name, tOCB** made, uint16_t type = kObjFolder,
                         int32_t* index = nullptr) {
  uint8_t text[32];
  int32_t at = -1;
  CtoPstrncpy(text, name, 31);
  *made = nullptr;
  const int error = ItemCreate(type, text, 0, &parent, &at, made, nullptr, 0, nullptr, nullptr, 0);
  if (index != nullptr) *index = at;
  return error;
}

// Runs in the making of the post office, on each user's new desktop (SetDemoDesktopStep): the
// administrator named, and the "Gateways" folder with the document.
inline int32_t AddGateway(tOCB* desktop, int16_t volume) {
  (void)volume;
  CtoPstrncpy(SysProfile.adminName, gAdmin.c_str(), 15);
  const AsAdministrator administrator;
  tOCB* folder = nullptr;
  int error = MakeItem(desktop, "Gateways", &folder);
  if (error != 0) return error;
  if (!gDocument) return CloseObj(folder, kCloseListNone);
  error = AddFormDocument(folder, gName, kGatewayForm, GatewayForm());
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

// On each new desktop: the set-up folder with the directory and site sync conferences, each
// holding its sync item.
inline int32_t AddSyncConferences(tOCB* desktop, int16_t volume) {
  (void)volume;
  const AsAdministrator administrator;
  uint8_t name[32];
  tOCB* parent = desktop;
  tOCB* folder = nullptr;
  int32_t index = -1;
  CtoPstrncpy(name, "Multi-Site Setup", 31);
  int error = ItemCreate(kObjFolder, name, 0, &parent, &index, &folder, nullptr, 0, nullptr,
                         nullptr, 0);
  if (error != 0) return error;
  const struct {
    const char* conference;
    const char* item;
    uint16_t type;
  } syncs[] = {{"_QV_DirSync", "Dir Sync", kObjDirSync}, {"_QV_SiteSync", "Site Sync", kObjSiteSync}};
  for (const auto& s : syncs) {
    tOCB* inside = folder;
    tOCB* conference = nullptr;
    CtoPstrncpy(name, s.conference, 31);
    error = ItemCreate(kObjConf, name, 0, &inside, &index, &conference, nullptr, 0, nullptr,
                       nullptr, 0);
    if (error != 0) break;
    tOCB* holder = conference;
    tOCB* item = nullptr;
    CtoPstrncpy(name, s.item, 31);
    error = ItemCreate(s.type, name, 0, &holder, &index, &item, nullptr, 0, nullptr, nullptr, 0);
    if (item != nullptr) (void)CloseObj(item, kCloseListNone);
    const int closed = CloseObj(conference, kCloseListNone);
    if (error == 0) error = closed;
    if (error != 0) break;
  }
  if (error == 0 && (!gRemoteAdminPassword.empty() || gFullSyncSeconds != 0)) {
    formrecs::Bytes setup;
    if (!gRemoteAdminPassword.empty()) {
      setup = formrecs::Cat({formrecs::Rec(1021, 0, formrecs::Short(1)),
                             formrecs::Rec(1024, 0, formrecs::Str(gRemoteAdminPassword))});
    }
    // A unit the set-up does not name (9) takes the count as seconds.
    if (gFullSyncSeconds != 0) {
      setup = formrecs::Cat({setup, formrecs::Rec(1005, 0, formrecs::Short(1)),
                             formrecs::Rec(1012, 0, formrecs::Long(gFullSyncSeconds)),
                             formrecs::Rec(1013, 0, formrecs::Short(9))});
    }
    error = AddFormDocument(folder, "MultiSite Setup", 104, setup);
  }
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

}  // namespace gatewayfixture
