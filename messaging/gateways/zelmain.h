// The home-server gateway's main form (memory form 89) as its owner opens it later: the gateway
// document's settings (settings documents, account, when to replicate, what to pull, the status
// window's mode) and the system profile's expiry, disk-space and name-routing values, shown and
// applied together; its buttons start a run, cancel one and open the replication log.
//
// Also the peer's identity as the home server announces it: the gateway document takes the
// peer's site ID and name, and the post office's option to create calendars follows the peer's.
//
// Only the owner (or the administrator) opens the form or presses its buttons; anybody else gets
// 1030. The gateway's password is never sent to the client: the form shows it empty, and an
// empty password applied keeps the stored one.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;
struct tItemRec;

constexpr int16_t kZELMainForm = 89;
// The refusal of the owner's forms to anybody else.
constexpr int kZELNotOwner = 1030;

// Whether the current session may use the owner's forms: the owner, an administrator, or the
// server itself (no session).
bool ZELOwnerOrAdmin();
// For its lifetime the store takes the current session for the administrator (full rights on
// the administrator's folders and the privilege to create items): the owner's forms write the
// gateway document in the administrator's Gateways folder once the owner is checked.
class ZELAdminScope {
 public:
  ZELAdminScope();
  ~ZELAdminScope();
  ZELAdminScope(const ZELAdminScope&) = delete;
  ZELAdminScope& operator=(const ZELAdminScope&) = delete;

 private:
  int (*isAdmin_)() = nullptr;
  uint32_t (*privFlags_)() = nullptr;
};

// The administrator's Gateways folder, opened with full rights: 0, 1081 ("Typed folder missing"
// printed) or the open's error.
int OpenZELGatewaysFolder(tOCB** folder);

// Fills form 89 from the home-server gateway and the system profile: sent to the client
// unasked, or handed back in *formOut when given. 0, 1030, 1081 (no home-server gateway) or the
// form's error.
int OpenZELMainConfigForm(tOCB** formOut);
// The close action of form 89: applies it (system profile, then the gateway document, read
// again into the gateway table).
int DoZELMainConfig(tOCB* form, int32_t saving, int32_t changed, int32_t extra);
// Buttons 1 (run now), 2 (cancel the run) and 3 (the replication log window): 0, 1030 or 1081.
int ZELMainButton(tOCB* form, int32_t button);

// The peer's identity into the gateway document: a site ID other than 0 that differs is written
// (field 1208) and the document read again; a name that differs (case aside) renames the
// document and the gateway. The create-calendars option follows calendarFlag. When item is given
// the document's item record is copied there. 0, 1081 or an error.
int SetGetZELGWInfo(int32_t siteID, const uint8_t* name, tItemRec* item, int32_t calendarFlag);
// After the login to the home server: SetGetZELGWInfo without an item; a failure is reported.
void ZELSetHostGWInfo(int32_t siteID, const uint8_t* name, int32_t calendarFlag);

// Installs the form, its buttons and the system profile's form for non-administrators.
void InstallZELMainForm();
