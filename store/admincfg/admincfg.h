// The administrator's configuration: at start-up the well-known folders of the administrator's
// desktop are found by name, the directory IDs of some kept as the server's folder slots, and
// every form document of the others fed to the part of the server that owns it. Also the opening
// of a user's (or the administrator's) desktop by user ID, and the memory test of directory
// operations.
//
// Threads: the task thread only (the system task at start-up).
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "store/record/container.h"

struct tOCB;

// The server's folders (directory IDs, 0 when unknown): the post office root and the folders
// "Server", "U", "LogFiles", "Stats.Dir" and "OrgDir", which the engine fills at start-up, and
// the administration folders, which LoadAdminConfigs fills.
struct tServerDirs {
  int32_t root = 0;
  int32_t server = 0;
  int32_t users = 0;
  int32_t logFiles = 0;
  int32_t stats = 0;
  int32_t orgDir = 0;
  int32_t cluiHelp = 0;
  int32_t internetServices = 0;
  int32_t voiceServices = 0;
  int32_t gateways = 0;
  int32_t mailLists = 0;
  int32_t groups = 0;
};
extern tServerDirs ServerDir;

// A handler of a configuration form: the item, the value 1 and whether item flag 0x0010 is set.
using tFormHandler = int (*)(const tItemRec& item, int32_t value, int32_t flag10);

// What the loading takes from the services built later. Defaults: the administrator's desktop
// is opened by its user ID (OpenAdminDesktop); no synchronisation, gateway, statistics, helper
// application or services configuration is read (the forms are walked and ignored); the
// privilege-group forms go to ProcessPGFile.
struct tAdminConfigServices {
  int (*openAdminDesktop)(tOCB** ocb, int32_t* clientID) = nullptr;
  tFormHandler syncFile = nullptr;
  tFormHandler gatewayFile = nullptr;
  tFormHandler statsFile = nullptr;
  tFormHandler pgFile = nullptr;
  // Registers a helper application from its form (form ID 57).
  tFormHandler dbHelperForm = nullptr;
  // Loads the services configuration of a folder (kind 10 Internet, 11 voice) on the volume.
  void (*loadServiceConfig)(int32_t kind, int16_t volume, int32_t dirID, int32_t mode) = nullptr;
  // A new rules folder: its list schema written and its rules compiled.
  int (*makeRulesSchema)(tOCB* rules) = nullptr;
  int (*compileRules)(tOCB* rules) = nullptr;
};
void SetAdminConfigServices(const tAdminConfigServices& services);
const tAdminConfigServices& AdminConfigServices();

// Opens the user's folder object of the name and type (mode read-write), creating it when asked.
// 0 (the client ID in *clientID when not null), 1003 unless exactly one entry matches, or the
// open's error.
int OpenUserDesktop(ConstStringPtr userID, tOCB** ocb, int32_t* clientID, uint16_t objType,
                    const char* fileName, int32_t create, uint32_t filter);
// The administrator's desktop ("KRInfo", type 0, never created).
int OpenAdminDesktop(tOCB** ocb, int32_t* clientID);

// Feeds every item of the container to the handler (none: the items are only walked): removed
// items (flag 0x0001) are skipped; with a form ID only form documents of that ID count, others
// being reported as not expected unless their flag 0x0010 is set.
void LoadForms(tOCB* container, tFormHandler handler, const char* label, uint16_t formID);
// Items of form 57 go to the helper-application registration.
int ProcessCoreServices(const tItemRec& item, int32_t value, int32_t flag10);

// 1 when a directory operation has room (the largest free block is at least 30000 bytes), else
// 0 with *error 1002.
int OrgDirOp(int32_t* error);

// Finds the administration folders on the administrator's desktop, fills the folder slots and
// loads their forms; once per post office clears the linked-container flag of the desktop's
// items of "News" and "Conferences". Failures are reported and never stop the loading.
void LoadAdminConfigs();

// What OpenRulesFolder hands back besides the link of the rules folder.
struct tRulesFolder {
  tOCB* parent = nullptr;  // the conference opened again (the caller closes it)
  int32_t index = -1;
  int32_t openAsChild = 0;
  int32_t writable = 0;
  int32_t typedKind = 0;   // 29
  int32_t label = 0;       // 6 ("Rules")
};
// The rules folder of the conference (a subfolder "Rules" of its folder), created when missing
// and the conference may be written. 0 (the open flags gain 0x28), 1030 (no right to the
// permissions or no privilege), 1014 (no conference), 1081 (missing and not to be created), or
// an open or create error.
int OpenRulesFolder(tOCB* conference, tOLink* link, int32_t* openFlags, tRulesFolder* out);
