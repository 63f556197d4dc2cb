// The system profile form (form kind 122, "System Profile"): the administrator's view of the
// server-wide settings. OpenSysProf fills it from the system profile record ("ConfMap") and from
// values kept elsewhere in the server (the auxiliary values); SaveSysProf applies the closed form,
// the server priority with it, and writes "ConfMap".
//
// Threads: the task thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "postoffice/server/sysprofile.h"
#include "store/record/formdata.h"

struct tOCB;

inline constexpr int16_t kSysProfFormKind = 122;
inline constexpr int16_t kSysProfNameString = 2716;
inline constexpr int32_t kSysProfVolumeNames = 16;

// The memory and idle tuning values (the engine's SPMemDebugVars), in the engine's order.
struct tSysTuning {
  int16_t summary = 0;          // 1901
  int16_t mtaDebug = 0;         // 1902
  int32_t dropOut = 0;          // 1904
  int32_t dropOutCheck = 0;     // 1905
  int32_t submitMTA = 0;        // 1906
  int32_t idleFallback = 0;     // 1913
  int32_t idleLatency = 0;      // 1914
  int32_t longIdleFallback = 0; // 1915
  int32_t longIdleLatency = 0;  // 1916
  int16_t agentYield = 0;       // 1928
  int16_t hotSMTP = 0;          // 1923
  int16_t mtaSuperHot = 0;      // 1924
  uint16_t gwAudit = 0;         // 1927
};

// The values of the form kept outside the system profile record.
struct tSysAux {
  uint8_t version[10] = {0};       // 1202, "8.0"
  int16_t newUserVolume = 0;       // 1224
  int16_t volumeCount = 0;         // the names offered beside it (shown only)
  uint8_t volumeNames[kSysProfVolumeNames][32] = {};
  int16_t logonsDisabled = 0;      // 1223
  int32_t networkUsers = 0;        // 1229, shown only
  int32_t telecomUsers = 0;        // 1232, shown only
  int32_t siteID = 0;              // 1217, shown only
  int16_t maxItemBurst = 0;        // 1075
  int16_t maxReceiveBoost = 0;     // 1079
  tSysTuning tuning;
  int32_t taskDebug[3] = {0};      // 1907, 1911, 1903
  int16_t taskDebugWords[4] = {0}; // 1983, 1921, 1925, 1926
  int16_t fileDebug[2] = {0};      // 1981, 1982
};

extern const tFieldList SysProfileForm[];
extern const tFieldList SysAuxFields[];

// What the form takes from the server around it. Defaults: the server's own processing (no
// session), nothing kept outside the record, the process priority set with setpriority.
struct tSysProfServices {
  // 1 for the administrator by user ID, 0 for another session, -1 without a session.
  int32_t (*caller)() = nullptr;
  // The auxiliary values as they stand (the record's are filled in by the form).
  void (*loadAux)(tSysAux* aux) = nullptr;
  // Installs the auxiliary values: the volume for new users, logons disabled, the tuning and
  // debug values, and (withBursts) the two burst values.
  void (*applyAux)(const tSysAux& aux, int32_t withBursts) = nullptr;
  // Schedules the next store audit at once.
  void (*scheduleAudit)() = nullptr;
  // The gateway configuration form a caller other than the administrator gets instead (form
  // null: opened to the client unasked).
  int (*gatewayForm)(tOCB** form) = nullptr;
  // Sets the process priority (nice value); 0 or errno.
  int (*setPriority)(int niceValue) = nullptr;
  // Opens the form to the client unasked.
  int (*openToClient)(tOCB* form) = nullptr;
};
void SetSysProfServices(const tSysProfServices& services);
const tSysProfServices& SysProfServices();

// The nice value of a server priority: 0 high (0), 1 medium (5), 2 low (10); other values are
// taken as medium.
int ServerPriorityNice(uint16_t priority);
// Applies the system profile's server priority to the process. 0 or errno.
int SetServerPriority(uint16_t priority);

// The form's field records of the record and auxiliary values.
std::vector<uint8_t> PackSysProfForm(const tSysProfile& profile, const tSysAux& aux);
// Reads the form's field records into the record and auxiliary values (what the form does not
// name keeps its value). 1007 when the bytes are not a run of whole field records (nothing
// changed then).
[[nodiscard]] int ReadSysProfForm(const uint8_t* bytes, int32_t length, tSysProfile* profile,
                                  tSysAux* aux);

// Applies the form's values (see the source for the steps) to SysProfile and the server and
// writes "ConfMap" in the server folder. 0, the read error (nothing changed) or the write error
// (reported as "Writing system profile").
[[nodiscard]] int ApplySysProfForm(const uint8_t* bytes, int32_t length);

// Builds the form (a memory form of kind 122 named "System Profile") for the caller: the
// administrator or the server itself; any other caller gets the gateway configuration form. With
// a form out, it is returned; else it is opened to the client. 0 or an error.
[[nodiscard]] int OpenSysProf(tOCB** form);
// Applies the closed form (its form data). 0 or an error.
[[nodiscard]] int SaveSysProf(tOCB* form);

// Makes SaveSysProf the close action of memory forms of kind 122.
void InstallSysProfForm();
