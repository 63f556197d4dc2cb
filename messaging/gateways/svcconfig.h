// The services' configuration documents: a service account's desktop holds a folder of form
// documents for its kind (Voice, Internet, ES or DS services); their fields fill the service
// record kept in the account's gateway record, and the directory service's documents also set the
// post office's directory-service authentication mode.
//
// Threads: the task thread (start-up and gateway configuration updates).
#pragma once

#include <cstdint>

#include "base/text/zqstring.h"
#include "messaging/gateways/gwtable.h"
#include "store/record/objtypes.h"

// The typed-folder kinds of the configuration folders and their names, in the order they are
// looked for on an account's desktop.
struct tServiceFolder {
  int16_t serviceKind;
  int32_t folderKind;
  const char* name;
};
inline constexpr tServiceFolder kServiceFolders[] = {
    {11, 13, "Voice Services"},
    {10, 12, "Internet Services"},
    {23, 31, "ES Services"},
    {24, 30, "DS Services"},
};

// The words of the directory-service authentication modes 0 to 3.
const char* DSAuthenticationWord(int32_t mode);

// What one configuration document sets (the fields read so far are kept; the start values are
// the service record's).
struct tServiceConfig {
  tServiceRec service;
  uint8_t account[32] = {0};   // 1003
  int32_t dsMode = -1;         // 1503 (directory service's documents); -1 not given
};
// Reads one document's form records into the configuration (unknown fields are left alone).
void ReadServiceConfigRecords(const uint8_t* records, int32_t length, bool directoryService,
                              tServiceConfig* config);

// Loads the configuration of a service: with flag 1 `link` is the configuration folder of the
// kind; with flag 0 it is an account's desktop, searched for the first configuration folder from
// the kind on (0: from Voice). The service record goes to the account's gateway; the directory
// service's mode to DSAuthentication.
void CheckLoadServiceConfigFiles(const tOLink& link, ConstStringPtr owner, int32_t kind,
                                 int32_t flag);

// The Internet services' reconfiguration after their record was stored: the account's mailbox
// looked for ("Warning: No Internet Account defined"), and the services' own reloader (which has
// nothing to do in this server) when the record asks for it (option 1010).
void ReconfigureIS(const tServiceRec& service, ConstStringPtr account);
// The account's mailbox looked for; while the server starts, the mail queued in the mailbox's
// second folder (the services' queue) is marked unread for the account again, so that the
// services take it up after a stop.
void CheckISMailQueue(ConstStringPtr account);
void CheckLoadIS();

// A saved document of a service's configuration folder: that service's configuration is loaded
// again (nothing for a document of any other folder).
void UpdateIntServFile(const tItemRec& item);
// The forms of the services' configuration documents, whose saving reloads them.
inline constexpr uint16_t kServiceConfigForms[] = {38, 39, 70, 80, 82, 84};
