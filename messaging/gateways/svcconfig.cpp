/*
 * Loads a service's settings from the form documents of its configuration folder and puts them
 * into force. CheckLoadServiceConfigFiles finds the folder or is handed it, LoadFolder passes its
 * live form documents to ReadServiceConfigRecords, and all of them fill one tServiceConfig. Only
 * when the whole folder was read without error is the directory-service mode set and the service
 * record stored under the account the documents named. UpdateIntServFile repeats this for the
 * folder a document lies in. For Internet services a stored record leads on to ReconfigureIS and
 * CheckISMailQueue.
 */
#include "messaging/gateways/svcconfig.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/siteroutes.h"
#include "messaging/unread/usermarks.h"
#include "postoffice/report/report.h"
#include "seams/messaging/messagingseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/storeerrors.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"

namespace {

constexpr const char* kModeWords[] = {"Default", "Normal", "Remote", "Remote+Orvanta"};
constexpr int kNotFoundFile = 4105;

// A number of a record's value (16 or 32 bits after the type word), or a text's choice among
// the mode words.
bool NumberOf(const uint8_t* value, uint32_t length, int32_t* out) {
  if (length < 2) return false;
  const uint16_t type = ZQGetBE16(value);
  if (type == kFVString && length >= 3) {
    const size_t n = std::min<size_t>(value[2], length - 3);
    for (int32_t i = 0; i < 4; ++i) {
      // The lengths must agree before the words are compared, so "remote" gives 2 and isn't taken
      // for the start of "Remote+Orvanta", which gives 3.
      if (std::strlen(kModeWords[i]) == n &&
          strncasecmp(kModeWords[i], reinterpret_cast<const char*>(value + 3), n) == 0) {
        *out = i;
        return true;
      }
    }
    return false;
  }
  // The length includes the two-byte type word: 4 bytes hold a signed 16-bit number, 6 bytes a
  // 32-bit one. Other lengths are refused and leave *out as it was.
  if (length == 4) {
    *out = int16_t(ZQGetBE16(value + 2));
    return true;
  }
  if (length == 6) {
    *out = int32_t(ZQGetBE32(value + 2));
    return true;
  }
  return false;
}

// Copies a text value as a length-prefixed string, cut to the smallest of its own length byte, the
// bytes present and `most`; out needs most + 1 bytes. A value that isn't text leaves out
// unchanged.
void TextOf(const uint8_t* value, uint32_t length, uint8_t* out, uint8_t most) {
  if (length < 3 || ZQGetBE16(value) != kFVString) return;
  const uint8_t n = uint8_t(std::min<size_t>({value[2], length - 3, most}));
  out[0] = n;
  std::memcpy(out + 1, value + 3, n);
}

// The form records of a form document.
int FormRecords(const tItemRec& item, std::vector<uint8_t>* out) {
  tOLink link;
  MakeOLink(item.Link(), item.ObjType(), &link);
  tOCB* document = nullptr;
  int error = ObjOpen(&link, &document, fsRead, 0, 0);
  if (error != 0) return error;
  const int64_t size = DocPartLength(*document->ofr->Doc(), kPartForm);
  // At most 1 MiB (1 << 20 bytes) of the form part is taken; an empty part gives an empty vector
  // and no read.
  out->assign(size_t(std::clamp<int64_t>(size, 0, 1 << 20)), 0);
  if (!out->empty())
    error = ReadDoc(document->ofr, document->objType, kPartForm, 0, int32_t(out->size()),
                    out->data());
  const int closed = CloseObj(document, kCloseListNone);
  return error != 0 ? error : closed;
}

// The configuration folder on the account's desktop from the kind on: 0 with its link and kind.
int FindConfigFolder(const tOLink& desktop, int32_t kind, tOLink* folder, int32_t* found) {
  size_t first = 0;
  // A kind that isn't in the table, such as 0, leaves first at 0, so the search begins with Voice.
  // Kind 10 begins at index 1 and can still end at the ES or DS folder, which is why the kind
  // found is handed back.
  for (size_t i = 0; i < std::size(kServiceFolders); ++i)
    if (kServiceFolders[i].serviceKind == kind) first = i;
  for (size_t i = first; i < std::size(kServiceFolders); ++i) {
    tItemRec templ;
    templ.SetKindWord(uint32_t(kServiceFolders[i].folderKind));
    uint8_t name[32];
    CtoPstrncpy(name, kServiceFolders[i].name, 31);
    templ.SetName(name);
    tItemRec item;
    int32_t index = -1;
    const int error =
        FindItemWithParent(desktop, templ, kScanContainerKind | kScanName, &item, &index, nullptr);
    if (error == 0) {
      MakeOLink(item.Link(), kObjFolder, folder);
      *found = kServiceFolders[i].serviceKind;
      return 0;
    }
    // Only a missing folder moves the search on to the next kind; another error ends it.
    if (error != kStoreNotFound) return error;
  }
  return kStoreNotFound;
}

// Reads the documents in item order into the same config, so a field given by a later document
// replaces an earlier one. The first error ends the loop and leaves config partly filled; the
// caller must then not store it.
int LoadFolder(tOLink folderLink, int32_t kind, tServiceConfig* config) {
  tOCB* folder = nullptr;
  int error = ObjOpen(&folderLink, &folder, fsRead, 0, 0);
  if (error != 0) return error;
  int32_t count = 0;
  error = ItemCount(folder->ofr, &count);
  for (int32_t i = 0; error == 0 && i < count; ++i) {
    tItemRec item;
    error = ReadItem(*folder->ofr, uint32_t(i), &item);
    if (error != 0) break;
    if (item.ObjType() != kObjFormDoc || (item.Flags() & (kItemRemoved | kItemDeleted)) != 0)
      continue;
    std::vector<uint8_t> records;
    error = FormRecords(item, &records);
    if (error == 0)
      ReadServiceConfigRecords(records.data(), int32_t(records.size()), kind == kServiceDS, config);
  }
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

// The second live folder of the mailbox, in item order.
bool SecondFolder(int16_t volume, int32_t dirID, tDiskLink* out) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = dirID;
  CtoPstrcpy(link.link.name, kContainerFileName);
  link.type = kObjConf;
  tOCB* mailbox = nullptr;
  if (ObjOpen(&link, &mailbox, fsRead, 0, 0) != 0) return false;
  int32_t count = 0;
  int32_t folders = 0;
  bool found = false;
  if (ItemCount(mailbox->ofr, &count) != 0) count = 0;
  for (int32_t i = 0; !found && i < count; ++i) {
    tItemRec item;
    if (ReadItem(*mailbox->ofr, uint32_t(i), &item) != 0) break;
    if (item.ObjType() != kObjFolder || (item.Flags() & (kItemRemoved | kItemDeleted)) != 0)
      continue;
    // Removed and deleted folders were passed over above and don't count towards the two; out is
    // written only when the second is met.
    if (++folders == 2) {
      *out = item.Link();
      found = true;
    }
  }
  (void)CloseObj(mailbox, kCloseListNone);
  return found;
}

}  // namespace

const char* DSAuthenticationWord(int32_t mode) {
  return mode >= 0 && mode < 4 ? kModeWords[mode] : "Unknown";
}

void ReadServiceConfigRecords(const uint8_t* records, int32_t length, bool directoryService,
                              tServiceConfig* config) {
  ForEachServiceRecord(records, length, [&](uint16_t field, const uint8_t* value,
                                            uint32_t valueLength) {
    int32_t number = 0;
    // A value of the wrong type is ignored, so its field keeps the start value or what an earlier
    // document set.
    const bool isNumber = NumberOf(value, valueLength, &number);
    tServiceRec& s = config->service;
    switch (field) {
      case 1003: TextOf(value, valueLength, config->account, 31); break;
      case 1010: if (isNumber) s.option1010 = int16_t(number); break;
      case 1102: if (isNumber) s.autoAlias = int16_t(number); break;
      case 1013: if (isNumber) s.active = int16_t(number); break;
      case 1106: if (isNumber) s.option1106 = number; break;
      case 2004: if (isNumber) s.logAction = int16_t(number); break;
      case 2010: if (isNumber) s.option2010 = number; break;
      case 2009: TextOf(value, valueLength, s.text2009, 255); break;
      case 1503:
        if (directoryService && isNumber && number >= 0 && number <= 3) config->dsMode = number;
        break;
      default: break;
    }
  });
}

void CheckLoadServiceConfigFiles(const tOLink& link, ConstStringPtr owner, int32_t kind,
                                 int32_t flag) {
  tOLink folder = link;
  int error = 0;
  // The search replaces kind with that of the folder found. The steps below depend on this, since
  // the caller may have passed 0.
  if (flag == 0) {
    // No configuration folder (or no desktop to look in): nothing is loaded.
    if (FindConfigFolder(link, kind, &folder, &kind) != 0) return;
  }
  tServiceConfig config;
  config.service.kind = int16_t(kind);
  config.service.configDirID = folder.link.dirID;
  // These start values stay in force unless a document gives field 2004, 2010 or, for the
  // directory service, 1503; without 1503 the mode is 1, "Normal".
  config.service.logAction = 2005;
  config.service.option2010 = 1;
  if (kind == kServiceDS) config.dsMode = 1;
  if (error == 0) error = LoadFolder(folder, kind, &config);
  if (error == 0) {
    // The mode is applied before the account is looked at, so it takes effect even when the
    // documents name no account or an unknown one.
    if (kind == kServiceDS && config.dsMode >= 0) {
      DSAuthentication = config.dsMode;
      Report("QVS-DS: Server configured for %s authentication.",
             DSAuthenticationWord(config.dsMode));
    }
    const uint8_t empty[1] = {0};
    const uint8_t* ownerName = owner != nullptr ? owner : empty;
    if (config.account[0] != 0) {
      if (GetSetServiceRec(1, config.account, 0, &config.service) != 0) {
        Report("Warning: %#s%s%s Services references unknown account '%#s'", ownerName,
               ownerName[0] != 0 ? " " : "", ServiceToStr(kind), config.account);
      } else {
        // Runs only after GetSetServiceRec succeeded; an unknown account ends with the warning
        // above and no reconfiguration.
        if (kind == kServiceInternet) ReconfigureIS(config.service, config.account);
        (void)ResetServiceLog(config.account);
      }
    } else {
      Report("Warning: No %s account for %s Services defined", ServiceToStr(kind),
             ServiceToStr(kind));
    }
  }
  if (error != 0 && error != kNotFoundFile) {
    char path[64];
    std::snprintf(path, sizeof path, "Loading service config files (%d,%ld)",
                  int(folder.link.volume), long(folder.link.dirID));
    ReportErr(path, error);
  }
}

void CheckISMailQueue(ConstStringPtr account) {
  int16_t volume = 0;
  int32_t folder = 0;
  if (GetGWMailBox(account, &volume, &folder) != 0) {
    Report("Warning: No Internet Account defined");
    return;
  }
  const auto ready = ServiceSessionServices().serverReady;
  // Once the server is ready the queue is left alone. Without a serverReady callback the code goes
  // on as if the server were still starting.
  if (ready != nullptr && ready()) return;
  const tGatewayRec* gateway = FindGWR(account);
  tDiskLink queue;
  if (gateway == nullptr || !SecondFolder(volume, folder, &queue)) return;
  const int error = ManipUsersConfFlags(kURAllUnread, volume, folder,
                                        int32_t(gateway->account.ClientID()), queue.volume,
                                        queue.dirID, tUID{});
  if (error != 0) ReportErr("Internet mail recovery", error);
}

void UpdateIntServFile(const tItemRec& item) {
  const tDiskLink document = item.Link();
  uint8_t account[32] = {0};
  tServiceRec service;
  // The document's dirID is that of the folder holding it; when no service has that folder as its
  // configuration, nothing is reloaded.
  if (FindServiceByConfigFID(document.dirID, account, &service) != 0) return;
  tOLink folder;
  folder.link.volume = document.volume;
  folder.link.dirID = document.dirID;
  CtoPstrcpy(folder.link.name, kContainerFileName);
  folder.type = kObjFolder;
  // Flag 1 skips the desktop search because the folder is already known; the null owner drops the
  // name from the unknown-account warning.
  CheckLoadServiceConfigFiles(folder, nullptr, service.kind, 1);
}

void CheckLoadIS() {}

void ReconfigureIS(const tServiceRec& service, ConstStringPtr account) {
  CheckISMailQueue(account);
  if (service.option1010 != 0) CheckLoadIS();
}

