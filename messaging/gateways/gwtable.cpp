/*
 * Holds the gateway table and the operations that find records and make them due. The loops run to
 * NGateways, a high-water mark that NewGWR raises and disposing resets, and skip free slots. Name
 * look-ups also skip temporary records, while look-ups by account, folder or site see them. Demand
 * and forced runs set nextRun one second into the past and then call the hook gCheckGateWaysProc.
 * Until InitGateways has run, look-ups find nothing and NewGWR returns -1; record pointers die
 * when the table is disposed.
 */
#include "messaging/gateways/gwtable.h"

#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "base/time/zqdatetext.h"
#include "postoffice/report/report.h"

tGatewayRec* Gateways = nullptr;
int32_t MaxGateways = 0;
int32_t NGateways = 0;
void (*gCheckGateWaysProc)() = nullptr;

namespace {

constexpr int32_t kFallbackGateways = 50;

uint32_t SystemNow() {
  uint32_t now = 0;
  ZQGetDateTime(&now);
  return now;
}

bool InUse(const tGatewayRec& record) { return record.runState != kGWFree; }

void CheckGateWaysNow() {
  if (gCheckGateWaysProc != nullptr) gCheckGateWaysProc();
}

}  // namespace

uint32_t (*gGWNow)() = SystemNow;

uint32_t GWNow() { return gGWNow != nullptr ? gGWNow() : SystemNow(); }

int InitGateways(int32_t count) {
  DisposeGateways();
  if (count < 0) count = 0;
  Gateways = new (std::nothrow) tGatewayRec[size_t(count)];
  // Retries with 50 slots only when more were asked for; a smaller request that failed would gain
  // nothing from it.
  if (Gateways == nullptr && count > kFallbackGateways) {
    count = kFallbackGateways;
    Gateways = new (std::nothrow) tGatewayRec[size_t(count)];
  }
  if (Gateways == nullptr) {
    ReportErr("Gateways", 1002);
    return 0;
  }
  MaxGateways = count;
  return 1;
}

void DisposeGateways() {
  delete[] Gateways;
  Gateways = nullptr;
  MaxGateways = 0;
  NGateways = 0;
}

// Without a record the slot stays free and keeps its old contents: the caller has to set runState
// before the next NewGWR, or the same slot is given out again.
int32_t NewGWR(const tGatewayRec* record) {
  for (int32_t slot = 0; slot < MaxGateways; ++slot) {
    if (InUse(Gateways[slot])) continue;
    if (record != nullptr) {
      Gateways[slot] = *record;
      Gateways[slot].runState = kGWIdle;
    }
    if (slot >= NGateways) NGateways = slot + 1;
    return slot;
  }
  return -1;
}

bool GWListed(const tGatewayRec& record) { return InUse(record) && record.temporary == 0; }

// Slot numbers must stay below 0x8000, since callers test that bit to tell a miss from a slot.
int32_t FindGateway(const uint8_t* name) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (GWListed(Gateways[slot]) && ZQCompString(Gateways[slot].name, name) == 0) return slot;
  }
  return 0x8000;
}

tGatewayRec* FindGWR(const uint8_t* name) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    tGatewayRec& record = Gateways[slot];
    if (!GWListed(record)) continue;
    // A null name counts as empty and matches the first listed record, so callers that need a real
    // name test it themselves.
    if (name == nullptr || name[0] == 0 || ZQCompString(record.name, name) == 0) return &record;
  }
  return nullptr;
}

tGatewayRec* ForEachGW(int (*function)(tGatewayRec& record, void* data), void* data) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (GWListed(Gateways[slot]) && function(Gateways[slot], data) != 0) return &Gateways[slot];
  }
  return nullptr;
}

// Temporary records are found too, and an ID of 0 is not turned away here.
tGatewayRec* FindGWRCID(uint32_t clientID) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (InUse(Gateways[slot]) && Gateways[slot].account.ClientID() == clientID) {
      return &Gateways[slot];
    }
  }
  return nullptr;
}

tGatewayRec* FindGWRFID(int16_t volume, int32_t dirID) {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    const tNameID& account = Gateways[slot].account;
    if (InUse(Gateways[slot]) && account.HomeVolume() == volume && account.HomeDirID() == dirID) {
      return &Gateways[slot];
    }
  }
  return nullptr;
}

int32_t FindGWRSite(int32_t siteID, tGatewayRec* out) {
  // 0 is the default peerSite, so it would match a record that has no peer site.
  if (siteID == 0) return -1;
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (InUse(Gateways[slot]) && Gateways[slot].peerSite == siteID) {
      if (out != nullptr) *out = Gateways[slot];
      return slot;
    }
  }
  return -1;
}

int16_t GetGWCost(int16_t volume, int32_t dirID) {
  const tGatewayRec* record = FindGWRFID(volume, dirID);
  return record != nullptr ? record->config.cost : int16_t(50);
}

int GetGWByIndex(int16_t slot, uint16_t* options) {
  // Only the range is tested, so a free slot below NGateways answers with whatever options it
  // holds.
  if (slot < 0 || slot >= NGateways || Gateways == nullptr) return 1048;
  *options = Gateways[slot].config.inboundOptions;
  return 0;
}

tGatewayRec* GetZELGatewayRec() {
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (InUse(Gateways[slot]) && Gateways[slot].config.connKind == kGWConnDoc) {
      return &Gateways[slot];
    }
  }
  return nullptr;
}

uint32_t ScheduleGWR(const tGatewayRec& record, uint32_t now) {
  return ScheduleGW(record.schedules, record.config.periodicCount, record.config.periodicUnit,
                    now);
}

void ReScheduleGW(tGatewayRec& record) {
  record.nextRun = ScheduleGWR(record, GWNow());
  record.runKind = kGWRunScheduled;
  record.attempts = 0;
}

void AddGWQueue(tGatewayRec& record, int32_t urgent) {
  tGWConfig& c = record.config;
  ++c.queued;
  if (urgent != 0) ++c.urgent;
  // A threshold of 0 is off. With queueThreshold 5, the fifth item makes the record due, and so
  // does each further one while the count stays at 5 or more.
  if ((c.queueThreshold != 0 && c.queued >= c.queueThreshold) ||
      (c.urgentThreshold != 0 && c.urgent >= c.urgentThreshold)) {
    // Set before the hook is called, so that the pass it starts finds a due time already past.
    record.nextRun = GWNow() - 1;
    record.runKind = kGWRunDemand;
    CheckGateWaysNow();
  }
}

void GWCounterCheck(int16_t volume, int32_t dirID, int32_t urgent) {
  if (tGatewayRec* record = FindGWRFID(volume, dirID); record != nullptr) {
    AddGWQueue(*record, urgent);
  }
}

void GWConnectNow(tGatewayRec& record) {
  record.runKind = kGWRunForced;
  record.nextRun = GWNow() - 1;
  CheckGateWaysNow();
}

int ForceGWR(tGatewayRec* record, int32_t onlyMark) {
  if (record == nullptr) return 1003;
  if (onlyMark != 0) {
    record->requests |= kGWReqConnectAfterUpdate;
  } else {
    GWConnectNow(*record);
  }
  return 0;
}

int ForceGateway(const uint8_t* name, int32_t onlyMark) {
  if (name != nullptr && name[0] != 0) {
    if (tGatewayRec* record = FindGWR(name); record != nullptr) (void)ForceGWR(record, onlyMark);
    return 0;
  }
  // FindGWR would give just the first record for an empty name, so the table is walked here.
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    if (GWListed(Gateways[slot])) (void)ForceGWR(&Gateways[slot], onlyMark);
  }
  return 0;
}

int ForceGWSync(const uint8_t* name) {
  tGatewayRec* record = FindGWR(name);
  // An empty name has to be refused here, as FindGWR answers it with the first listed record.
  if (record == nullptr || name == nullptr || name[0] == 0) return 1082;
  record->requests |= kGWReqFullSync;
  return 0;
}

const char* GWRunKindName(int32_t kind) {
  static const char* const kNames[] = {"Scheduled", "Demand", "TwoWay", "Forced"};
  return kind >= 0 && kind < 4 ? kNames[kind] : "?";
}

const char* GWConnKindName(int16_t kind) {
  static const char* const kNames[] = {"LAN", "Mdm", "Ser", "CTB", "TCP", "IPX", "Doc"};
  return kind >= 0 && kind < 7 ? kNames[kind] : "?";
}

std::string ShowGatewaysText() {
  int32_t count = 0;
  for (int32_t slot = 0; slot < NGateways; ++slot) count += InUse(Gateways[slot]) ? 1 : 0;
  char line[400];
  ZQsnprintf(line, int32_t(sizeof line), "%d Gateways\n", int(count));
  std::string out = line;
  for (int32_t slot = 0; slot < NGateways; ++slot) {
    const tGatewayRec& r = Gateways[slot];
    if (!InUse(r)) continue;
    char when[256] = "Never";
    if (r.nextRun != 0) {
      char date[256];
      char time[256];
      ZQDateString(r.nextRun, kZQShortDate, date);
      ZQTimeString(r.nextRun, 0, time);
      ZQsnprintf(when, int32_t(sizeof when), "%s %s", date, time);
    }
    // The brackets hold count and threshold, queued then urgent: [3:10,0:1] is three queued items
    // against a threshold of 10 and no urgent item against 1.
    ZQsnprintf(line, int32_t(sizeof line), "%#-23s %-10lu %s/%s @%s [%u:%u,%u:%u]\n", r.name,
               static_cast<unsigned long>(uint32_t(r.peerSite)), GWConnKindName(r.config.connKind),
               r.runState == kGWRunning ? "Run " : "Idle", when, unsigned(r.config.queued),
               unsigned(r.config.queueThreshold), unsigned(r.config.urgent),
               unsigned(r.config.urgentThreshold));
    out += line;
  }
  return out;
}

// Printed through %s so that a percent sign in a name is not taken as a format.
void ShowGateways() { ZQprintf("%s", ShowGatewaysText().c_str()); }

int ChangeGWName(const uint8_t* oldName, const uint8_t* newName) {
  const int32_t slot = FindGateway(oldName);
  if ((slot & 0x8000) != 0) return 0;
  const int32_t taken = FindGateway(newName);
  // A match on the record's own slot is allowed, so a change of letter case alone goes through.
  if ((taken & 0x8000) == 0 && taken != slot) return 1080;
  tGatewayRec& r = Gateways[slot];
  const uint8_t n = newName[0] < 31 ? newName[0] : 31;
  r.name[0] = n;
  std::memcpy(r.name + 1, newName + 1, n);
  const uint8_t shown = newName[0] < 39 ? newName[0] : 39;
  // The shown name takes the first 40 bytes of the account, a length byte and up to 39 characters;
  // clearing them first leaves no tail of a longer old name.
  std::memset(r.account.bytes, 0, 40);
  r.account.bytes[0] = shown;
  std::memcpy(r.account.bytes + 1, newName + 1, shown);
  return 0;
}

int GetGWRevUserID(const uint8_t* name, uint8_t* userID) {
  const int32_t slot = name != nullptr && name[0] != 0 ? FindGateway(name) : 0x8000;
  if ((slot & 0x8000) != 0) return 0;
  const uint8_t* account = Gateways[slot].config.accountUserID;
  if (account[0] == 0) return 0;
  // Null asks only whether there is an ID; otherwise the target needs 16 bytes.
  if (userID != nullptr) {
    const uint8_t n = account[0] < 15 ? account[0] : 15;
    userID[0] = n;
    std::memcpy(userID + 1, account + 1, n);
  }
  return 1;
}
