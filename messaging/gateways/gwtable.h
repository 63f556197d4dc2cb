// The gateway table: one record per configured gateway, a link to a peer server of the same
// family that this post office replicates with. A record says whom to log in as and how to
// connect, when to run (its schedules, a period, a count of queued mail), what to pull and how
// to treat what comes in. The table is filled from the gateways' configuration documents
// (gwconfig.h) and read by the scheduler pass and the runs (gwrun.h).
//
// Threads: the task thread. Nothing here yields, so the cooperative kernel runs every look-up
// and change of the table whole.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/gateways/gwsched.h"
#include "store/item/itemrecs.h"

// Connection kinds.
constexpr int16_t kGWConnLAN = 0;
constexpr int16_t kGWConnModem = 1;
constexpr int16_t kGWConnSerial = 2;
constexpr int16_t kGWConnCTB = 3;
constexpr int16_t kGWConnTCP = 4;
constexpr int16_t kGWConnIPX = 5;
constexpr int16_t kGWConnDoc = 6;   // the home-server gateway
constexpr int16_t kGWConnISDN = 7;

// Run states of a record.
constexpr int32_t kGWFree = 0;
constexpr int32_t kGWIdle = 1;
constexpr int32_t kGWRunning = 2;

// Run kinds.
constexpr int32_t kGWRunScheduled = 0;
constexpr int32_t kGWRunDemand = 1;
constexpr int32_t kGWRunTwoWay = 2;
constexpr int32_t kGWRunForced = 3;

// Request bits.
constexpr uint16_t kGWReqFullSync = 0x1;
constexpr uint16_t kGWReqConnectAfterUpdate = 0x2;

// Batch-administration import settings.
constexpr int16_t kGWImportAccept = 0;
constexpr int16_t kGWImportOwnSite = 1;
constexpr int16_t kGWImportRefuse = 2;

// The service record a service gateway keeps in its record: the fields this post office reads.
struct tServiceRec {
  int16_t kind = 0;            // 10 Internet, 11 voice, 23 ES, 24 DS; 0 none
  int32_t configDirID = 0;     // the configuration folder
  int16_t active = 0;
  int32_t option1106 = 0;      // search option B of inbound name look-ups
  int16_t logAction = 0;       // the statistics setting
  int32_t option2010 = 0;      // the statistics billing period
  uint8_t text2009[256] = {0}; // the statistics folder path (length-prefixed)
  int16_t option1010 = 0;      // Internet services: their reloader is called
  int16_t autoAlias = 1103;    // the rule of generated aliases (1103: none)
};

// The configuration block: what a configuration document sets, replaced whole at every update.
// Texts are length-prefixed; the comment gives the form field each member comes from.
struct tGWConfig {
  uint8_t peerUserID[16] = {0};     // 1196 (default: this post office's site id)
  uint8_t peerPassword[13] = {0};   // 1103; never written to a log, trace or report
  uint8_t accountUserID[16] = {0};  // 1102
  int16_t sessionNumber = 0;        // 1153; 0 any suitable session
  int16_t connKind = kGWConnTCP;    // 1101
  uint8_t connAddress[128] = {0};   // 1105 (1104 for modem and ISDN, 1158 for CTB)
  int16_t queueThreshold = 0;       // 1140
  int16_t queued = 0;
  int16_t urgentThreshold = 0;      // 1141
  int16_t urgent = 0;
  uint16_t inboundOptions = 0;      // bits 5 (1190), 6 (1194), 7 (1199)
  uint16_t flags = 0;               // bits 0 (1183), 1 (1166), 2 (1167)
  int16_t baImport = kGWImportRefuse;  // 1198
  int16_t retries = 0;              // 1185
  int16_t cost = 50;                // 1197
  int32_t retryDelay = 300;         // 1186, seconds
  uint8_t pgList[100] = {0};        // the privilege groups among the document's To names
  uint8_t firstSettings[256] = {0}; // 1205
  uint8_t retrySettings[256] = {0}; // 1206
  int16_t sync = 0;                 // 1200: 1 site, 2 site and directory
  int16_t periodicCount = 0;        // 1203
  int32_t periodicUnit = 0;         // 1204, seconds
  int16_t replicateAtStartup = 0;   // 1201
  int16_t replicateBeforeQuit = 0;  // 1202
  int16_t statusWindowMode = 0;     // 1212
  int16_t pullMailbox = 0;          // 1210
  int16_t pullOfflineConfs = 0;     // 1207
  int32_t configuredPeerSite = 0;   // 1208
  int32_t sizeLimit = 0;            // 1211, bytes; 0 none
  int16_t pullCalendar = 0;         // 1214
  int16_t charset = 0;              // stored at each run start
  tServiceRec service;
  int16_t servicePoke = 0;          // 1156
  int32_t inboundBodyLimit = 1024;  // 1164, kilobytes
};

struct tGatewayRec {
  uint8_t name[32] = {0};           // the configuration document's name (at most 31)
  tGWSchedList schedules;
  uint32_t nextRun = 0;             // 1904 seconds; 0 never
  tGWConfig config;
  int32_t runState = kGWFree;
  tNameID account;                  // the local account's name identity
  int32_t runKind = kGWRunScheduled;
  uint16_t requests = 0;
  int32_t peerSite = 0;             // copied from the configured one at every update
  int32_t attempts = 0;
  int32_t temporary = 0;            // made for a peer's login, freed after its run
  uint8_t domains[32] = {0};        // the account's aliases
};

// The table: MaxGateways records, NGateways one past the highest slot ever used.
extern tGatewayRec* Gateways;
extern int32_t MaxGateways;
extern int32_t NGateways;

// The clock the scheduler reads (1904 seconds); tests put their own.
extern uint32_t (*gGWNow)();
uint32_t GWNow();

// Allocates the table (all slots free). 1, or 0 with the capacity 0 and "Gateways" reported
// with 1002.
int InitGateways(int32_t count);
// Frees the table.
void DisposeGateways();
// The first free slot, the record copied there as idle when given; -1 when the table is full.
int32_t NewGWR(const tGatewayRec* record);
// Whether a slot holds a record that look-ups by name see (in use and not temporary).
bool GWListed(const tGatewayRec& record);
// The slot of the listed record of that name (case-insensitive), or 0x8000 set when none.
int32_t FindGateway(const uint8_t* name);
// The listed record of the name; an empty name gives the first listed record. Null: none.
tGatewayRec* FindGWR(const uint8_t* name);
// The first listed record for which the function answers non-zero.
tGatewayRec* ForEachGW(int (*function)(tGatewayRec& record, void* data), void* data);
// The in-use record whose account has the client ID, or whose mailbox is the folder.
tGatewayRec* FindGWRCID(uint32_t clientID);
tGatewayRec* FindGWRFID(int16_t volume, int32_t dirID);
// The slot of the in-use record of a peer site id (0: -1), its copy in *out when given.
int32_t FindGWRSite(int32_t siteID, tGatewayRec* out);
// The cost of routing through the gateway of the mailbox; 50 when none.
int16_t GetGWCost(int16_t volume, int32_t dirID);
// The inbound options word of a slot: 0, or 1048 for a slot outside the table.
int GetGWByIndex(int16_t slot, uint16_t* options);
// The first in-use record of the home-server connection kind.
tGatewayRec* GetZELGatewayRec();

// The next run from the record's schedules (0 never).
uint32_t ScheduleGWR(const tGatewayRec& record, uint32_t now);
// The next run from now; the run kind back to Scheduled and the attempts to 0.
void ReScheduleGW(tGatewayRec& record);

// One item queued for the record's account (an urgent one counts in both counters); a threshold reached
// makes the record due as a Demand run and starts the scheduler pass.
void AddGWQueue(tGatewayRec& record, int32_t urgent);
// The same for the gateway whose account mailbox is the folder (none: nothing).
void GWCounterCheck(int16_t volume, int32_t dirID, int32_t urgent);
// A Forced run now.
void GWConnectNow(tGatewayRec& record);
// ForceGWR for the named record (an unknown name: nothing), or every listed record for "".
int ForceGateway(const uint8_t* name, int32_t onlyMark);
// 1003 without a record; with onlyMark request bit 1, else GWConnectNow. 0.
int ForceGWR(tGatewayRec* record, int32_t onlyMark);
// Asks the named record for a full directory synchronisation: 0, or 1082 when unknown.
int ForceGWSync(const uint8_t* name);

// Renames the listed record of the old name (at most 31 characters) and its account's shown
// name (at most 39): 0 (also when the old name is unknown), or 1080 when another record has the
// new name.
int ChangeGWName(const uint8_t* oldName, const uint8_t* newName);
// The account user ID (at most 15 characters) of the listed record of the name, into userID
// when not null: 1 when the record has one, else 0.
int GetGWRevUserID(const uint8_t* name, uint8_t* userID);

// Names in reports.
const char* GWRunKindName(int32_t kind);
const char* GWConnKindName(int16_t kind);

// The console listing: "%d Gateways\n" and a line per in-use record.
std::string ShowGatewaysText();
void ShowGateways();

// The scheduler pass the table's demand paths start (gwrun.h installs it); default: nothing.
extern void (*gCheckGateWaysProc)();
