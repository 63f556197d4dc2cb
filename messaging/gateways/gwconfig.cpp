#include "messaging/gateways/gwconfig.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "messaging/gateways/gwsecret.h"
#include "messaging/gateways/multisite.h"
#include "messaging/gateways/svcconfig.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/diskdef.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/formdata.h"

namespace {

#define GW_STR(field, member, chars) \
  {field, kFKPString, kFVString, int16_t(offsetof(tGWConfig, member)), chars, 0}
#define GW_SHORT(field, member) \
  {field, kFKShort, kFVShort, int16_t(offsetof(tGWConfig, member)), 0, 0}
#define GW_LONG(field, member) \
  {field, kFKLong, kFVLong, int16_t(offsetof(tGWConfig, member)), 0, 0}
#define GW_BIT(field, member, bit) \
  {field, kFKBit16, kFVCheckBox, int16_t(offsetof(tGWConfig, member)), bit, 0}

// The configuration block's fields.
const tFieldList GWConfigForm[] = {
    GW_STR(1196, peerUserID, 15),       GW_STR(1103, peerPassword, 12),
    GW_STR(1102, accountUserID, 15),    GW_SHORT(1153, sessionNumber),
    GW_SHORT(1101, connKind),           GW_STR(1105, connAddress, 31),
    GW_SHORT(1140, queueThreshold),     GW_SHORT(1141, urgentThreshold),
    GW_BIT(1190, inboundOptions, 5),    GW_BIT(1194, inboundOptions, 6),
    GW_BIT(1199, inboundOptions, 7),    GW_BIT(1183, flags, 0),
    GW_BIT(1166, flags, 1),             GW_BIT(1167, flags, 2),
    GW_SHORT(1198, baImport),           GW_SHORT(1185, retries),
    GW_SHORT(1197, cost),               GW_LONG(1186, retryDelay),
    GW_STR(1205, firstSettings, 255),   GW_STR(1206, retrySettings, 255),
    GW_SHORT(1200, sync),               GW_SHORT(1203, periodicCount),
    GW_LONG(1204, periodicUnit),        GW_SHORT(1201, replicateAtStartup),
    GW_SHORT(1202, replicateBeforeQuit), GW_SHORT(1212, statusWindowMode),
    GW_SHORT(1210, pullMailbox),        GW_SHORT(1207, pullOfflineConfs),
    GW_LONG(1208, configuredPeerSite),  GW_LONG(1211, sizeLimit),
    GW_SHORT(1214, pullCalendar),       GW_SHORT(1156, servicePoke),
    GW_LONG(1164, inboundBodyLimit),    {0, 0, 0, 0, 0, 0},
};

const tFieldList GWTextsForm[] = {
    {1104, kFKPString, kFVString, int16_t(offsetof(tGWFormTexts, dial)), 127, 0},
    {1158, kFKPString, kFVString, int16_t(offsetof(tGWFormTexts, ctb)), 127, 0},
    {0, 0, 0, 0, 0, 0},
};

#define GW_SCHED(field, member) \
  {field, kFKShort, kFVShort, int16_t(offsetof(tGWSched, member)), 0, 0}

// The two schedules: the form's indexes as they are (FixGWS converts them).
const tFieldList GWSchedForm1[] = {
    GW_SCHED(1109, kind),      GW_SCHED(1110, firstDay), GW_SCHED(1111, lastDay),
    GW_SCHED(1112, startHour), GW_SCHED(1113, endHour),  GW_SCHED(1115, runsPerWindow),
    {0, 0, 0, 0, 0, 0},
};
const tFieldList GWSchedForm2[] = {
    GW_SCHED(1159, kind),      GW_SCHED(1160, firstDay), GW_SCHED(1161, lastDay),
    GW_SCHED(1162, startHour), GW_SCHED(1163, endHour),  GW_SCHED(1165, runsPerWindow),
    {0, 0, 0, 0, 0, 0},
};

constexpr int16_t kGWRunsByIndex[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 50, 100, 720, 1440};
constexpr int32_t kGWIntervals[] = {60, 300, 600, 900, 1200, 1800, 3600};

constexpr int16_t kGatewayKind = 4;

void CopyP(uint8_t* to, const uint8_t* from, size_t capacity) {
  const size_t n = std::min<size_t>(from[0], capacity);
  to[0] = uint8_t(n);
  std::memcpy(to + 1, from + 1, n);
}

// The privilege groups named among the document's To names, at most 100 bytes of list.
int ReadToGroups(tOCB* document, uint8_t* list, int32_t capacity) {
  ClearPGList(list);
  _OFR* r = document->ofr;
  const tDocHeader& header = *r->Doc();
  const uint32_t recordSize = header.NameRecSize();
  const uint32_t count = DocNameCount(header, kPartTo);
  if (count == 0) return 0;
  if (recordSize < 40) return 1007;
  std::vector<uint8_t> names(size_t(count) * recordSize);
  int error = ReadDoc(r, document->objType, kPartTo, 0, int32_t(names.size()), names.data());
  if (error != 0) return error;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t name[40];
    CopyP(name, names.data() + size_t(i) * recordSize, 39);
    const int32_t group = NameToPGNum(name);
    if (group < 0) continue;
    error = AddPGtoPGList(list, group, capacity);
    if (error != 0) return error;
  }
  return 0;
}

// The gateway's name as a directory entry's name: the last name field.
bool NamedLike(const tClientRec& entry, const uint8_t* name) {
  return ZQCompString(entry.lastName, name) == 0;
}

}  // namespace

void InitGWS(tGWSched* s) {
  *s = tGWSched{};
  s->kind = kGWSchedOff;
  s->firstDay = 1;
  s->lastDay = -1;
  s->startHour = 4;
  s->endHour = 5;
  s->runsPerWindow = 0;
  s->interval = 0;
}

void FixGWS(tGWSched* s) {
  if (s->lastDay < 0) s->lastDay = s->firstDay;
  ++s->firstDay;
  ++s->lastDay;
  s->startMinute = 0;
  s->endMinute = 0;
  const int16_t index = s->runsPerWindow;
  if (index >= 0 && index < int16_t(std::size(kGWRunsByIndex))) {
    s->runsPerWindow = kGWRunsByIndex[index];
  } else if (index >= kGWFixedInterval) {
    const int32_t k = index - kGWFixedInterval;
    s->interval = k < int32_t(std::size(kGWIntervals)) ? kGWIntervals[k] : 0;
    s->runsPerWindow = kGWFixedInterval;
  }
}

tGWConfig DefaultGWConfig() {
  tGWConfig block;
  block.connKind = kGWConnTCP;
  block.retryDelay = 300;
  block.cost = 50;
  // The batch-administration address of a gateway takes no scripts unless the document says so.
  block.baImport = kGWImportRefuse;
  block.inboundBodyLimit = 0;
  return block;
}

int ReadGWFormData(const uint8_t* data, int32_t length, tGWConfig* block, tGWFormTexts* texts,
                   tGWSched schedules[2]) {
  const int error = WalkFormFields(data, length, [&](const tFormField& f) {
    if (FormDataToField(block, GWConfigForm, f.buffer, f.fieldID, f.index, f.valueLength) == 0 &&
        FormDataToField(texts, GWTextsForm, f.buffer, f.fieldID, f.index, f.valueLength) == 0 &&
        FormDataToField(&schedules[0], GWSchedForm1, f.buffer, f.fieldID, f.index,
                        f.valueLength) == 0) {
      (void)FormDataToField(&schedules[1], GWSchedForm2, f.buffer, f.fieldID, f.index,
                            f.valueLength);
    }
    // The password as it is stored since it is sealed (a plain text is taken by the template).
    if (f.fieldID == kGWPasswordField && f.buffer.type == kFVBlock) {
      (void)OpenGWPassword(f.value, f.valueLength, block->peerPassword);
    }
  });
  if (error != 0) return error;
  // The form's connection kind picks the text that addresses the peer.
  if (block->connKind == kGWConnModem || block->connKind == kGWConnISDN) {
    CopyP(block->connAddress, texts->dial, 127);
  } else if (block->connKind == kGWConnCTB) {
    CopyP(block->connAddress, texts->ctb, 127);
  }
  return 0;
}

int ExtractGWSettings(tOCB* document, tGWConfig* block, tGWSchedList* schedules) {
  int error = ReadToGroups(document, block->pgList, int32_t(sizeof block->pgList) - 1);
  if (error != 0) return error;
  tGWSched read[2];
  InitGWS(&read[0]);
  InitGWS(&read[1]);
  block->connKind = kGWConnTCP;
  _OFR* r = document->ofr;
  const int64_t size = DocPartLength(*r->Doc(), kPartForm);
  std::vector<uint8_t> data(size_t(std::max<int64_t>(size, 0)));
  if (size > 0) error = ReadDoc(r, document->objType, kPartForm, 0, int32_t(size), data.data());
  tGWFormTexts texts;
  if (error == 0) error = ReadGWFormData(data.data(), int32_t(data.size()), block, &texts, read);
  if (error != 0) return error;
  for (tGWSched& s : read) {
    FixGWS(&s);
    schedules->push_back(s);
  }
  return 0;
}

int UpdateGWConfig(const uint8_t* name, int32_t isNew, const tGWConfig& block,
                   const tGWSchedList& schedules) {
  int32_t slot = -1;
  uint8_t oldAccount[16] = {0};
  uint16_t oldRequests = 0;
  tServiceRec oldService;
  tGatewayRec record;
  if (isNew == 0) {
    const int32_t found = FindGateway(name);
    if ((found & 0x8000) == 0) {
      slot = found;
      const tGatewayRec& old = Gateways[slot];
      CopyP(oldAccount, old.config.accountUserID, 15);
      oldRequests = old.requests;
      oldService = old.config.service;
      record.runState = old.runState;
      record.account = old.account;
      std::memcpy(record.domains, old.domains, sizeof record.domains);
    }
  }
  if (slot < 0) record.runState = kGWIdle;
  record.requests = 0;
  record.config = block;
  if (record.config.peerUserID[0] == 0) {
    char site[16];
    ZQsnprintf(site, int32_t(sizeof site), "%ld", long(SysProfile.siteID));
    CtoPstrncpy(record.config.peerUserID, site, 15);
  }
  CopyP(record.name, name, 31);
  record.schedules = schedules;
  const uint8_t* newAccount = record.config.accountUserID;
  if (oldAccount[0] == 0 && newAccount[0] == 0) return 0;
  // The account: the old one (renamed when the ID changed), or the new ID's entry taken over
  // or made.
  bool rename = false;
  tClientRec entry{};
  int32_t match = 0;
  int32_t error = 0;
  if (newAccount[0] != 0 && ZQCompString(newAccount, oldAccount) != 0 && oldAccount[0] != 0) {
    rename = true;
  }
  const uint8_t* lookup = oldAccount[0] != 0 ? oldAccount : newAccount;
  error = FindUser(lookup, &match, &entry, 0);
  if (error != 0) return error;
  if (match != 0 && oldAccount[0] == 0 &&
      !(IsGatewayKind(CRKind(entry)) && NamedLike(entry, record.name))) {
    Report("Existing account '%#s' conflicts with gateway '%#s'", lookup, record.name);
    return 1080;
  }
  if (match == 0) {
    std::memset(&entry, 0, sizeof entry);
    entry.kind = kGatewayKind;
    CopyP(entry.lastName, record.name, 31);
    CopyP(entry.userID, newAccount[0] != 0 ? newAccount : oldAccount, 15);
    rename = false;
    tUserProfile profile{};
    error = AddNewUser(&entry, &profile, 0);
    if (error != 0) {
      Report("Error %d Creating gateway %#s's mailbox", int(error), record.name);
      return error;
    }
    if (FindUser(entry.userID, &match, &entry, 0) != 0 || match == 0) return 1003;
  }
  if (!IsGatewayKind(CRKind(entry)) || !NamedLike(entry, record.name)) {
    Report("Existing account '%#s' conflicts with gateway '%#s'", entry.userID, record.name);
    return 1080;
  }
  if (rename) {
    tClientRec taken{};
    int32_t other = 0;
    error = FindUser(newAccount, &other, &taken, 0);
    if (error != 0) return error;
    if (other != 0) {
      Report("Existing account '%#s' conflicts with gateway '%#s'", newAccount, record.name);
      return 1080;
    }
    tClientRec renamed = entry;
    CopyP(renamed.userID, newAccount, 15);
    error = UpdateDirectoryEntry(entry, renamed, false);
    if (error != 0) return error;
    entry = renamed;
  }
  CRtoNameID(entry, &record.account);
  CopyP(record.domains, entry.extension, 31);
  // The account reads the sync conferences its synchronisation names (1 sites, 2 sites and the
  // directory); a full sync asked for before this update has it take their items again.
  if (entry.homeFolder > 0) {
    const int32_t reset = (oldRequests & kGWReqFullSync) != 0 ? 1 : 0;
    SubscribeSyncConf(1, entry.homeVolume, entry.homeFolder, entry.cid, 1,
                      (record.config.sync & 2) != 0 ? 1 : 0, reset);
    SubscribeSyncConf(2, entry.homeVolume, entry.homeFolder, entry.cid, 1,
                      record.config.sync != 0 ? 1 : 0, reset);
  }
  record.peerSite = record.config.configuredPeerSite;
  record.nextRun = ScheduleGWR(record, GWNow());
  record.runKind = kGWRunScheduled;
  if (slot < 0) {
    slot = NewGWR(nullptr);
    if (slot < 0) return 1018;
  }
  if (oldService.kind != 0) record.config.service = oldService;
  Gateways[slot] = record;
  if ((oldRequests & kGWReqConnectAfterUpdate) != 0) GWConnectNow(Gateways[slot]);
  // A service account's desktop holds its service's configuration documents.
  if (entry.homeFolder > 0) {
    tOLink desktop;
    desktop.link.volume = entry.homeVolume;
    desktop.link.dirID = entry.homeFolder;
    CtoPstrncpy(desktop.link.name, "KRInfo", 31);
    desktop.type = kObjDeskTop;
    uint8_t name[32];
    CopyP(name, record.name, 31);
    CheckLoadServiceConfigFiles(desktop, name, 0, 0);
  }
  return 0;
}

int ProcessGWFile(const tItemRec& item, int32_t isNew, int32_t skip) {
  if (skip != 0) return 0;
  tGWConfig block = DefaultGWConfig();
  tGWSchedList schedules;
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  tOCB* document = nullptr;
  int error = ObjOpen(&link, &document, fsRead, 0, 0);
  if (error == 0) {
    error = ExtractGWSettings(document, &block, &schedules);
    if (error == 0 && block.inboundBodyLimit == 0) block.inboundBodyLimit = 1024;
    if (error == 0) error = UpdateGWConfig(item.Name(), isNew, block, schedules);
    (void)CloseObj(document, kCloseListNone);
  }
  // The block held the peer's password: it is not left in freed memory.
  std::memset(block.peerPassword, 0, sizeof block.peerPassword);
  if (error != 0) ReportErr("Processing gateway file", error);
  return error;
}

int NoReturnProcessGWFile(const tItemRec& item, int32_t value, int32_t flag10) {
  (void)value;
  (void)flag10;
  (void)ProcessGWFile(item, 0, 0);
  return 0;
}

int DeleteGW(const uint8_t* name) {
  tGatewayRec* record = FindGWR(name);
  if (record == nullptr || name == nullptr || name[0] == 0) {
    Report("Gateway not found: %#s", name != nullptr ? name : reinterpret_cast<const uint8_t*>(""));
    return 0;
  }
  uint8_t account[16];
  CopyP(account, record->config.accountUserID, 15);
  const int32_t cid = int32_t(record->account.ClientID());
  std::memset(record->config.peerPassword, 0, sizeof record->config.peerPassword);
  *record = tGatewayRec{};
  if (cid != 0 || account[0] != 0) {
    const int32_t error = DelUser(cid, account);
    if (error != 0) ReportErr("Deleting gateway account", int(error));
  }
  return 0;
}

int EquivalentMailService(int16_t volume1, int32_t dirID1, int16_t volume2, int32_t dirID2) {
  const tGatewayRec* a = FindGWRFID(volume1, dirID1);
  const tGatewayRec* b = FindGWRFID(volume2, dirID2);
  if (a == nullptr || b == nullptr) return 0;
  const tServiceRec& s1 = a->config.service;
  const tServiceRec& s2 = b->config.service;
  return s1.kind != 0 && s1.kind == s2.kind && s1.active != 0 && s2.active != 0 ? 1 : 0;
}
