/*
 * Shows the live SysProfile record and a set of auxiliary values as one editable form, and puts an
 * edited form back into force. OpenSysProf fills the auxiliary values, packs both structs by their
 * two field tables and hands out a memory form. When that form closes with changes, the registered
 * action finds its bytes and ApplySysProfForm merges them over the current values, restores what
 * the caller may not change, and writes the record. What lives elsewhere is reached through
 * gServices, whose members may be null. InstallSysProfForm must have run for a closing form to be
 * saved.
 */
#include "poadmin/sysprof/sysprof.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "store/access/access.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/object/objservices.h"
#include "store/record/document.h"
#include "store/record/storeerrors.h"

namespace {

// The form's structure: the record, then the auxiliary values.
struct tSysProfForm {
  tSysProfile profile;
  tSysAux aux;
};

#define SP(member) int16_t(offsetof(tSysProfile, member))
#define AX(member) int16_t(offsetof(tSysAux, member))
// A tuning value sits one struct deeper, so its offset is that of tuning plus its own within it;
// with tuning at 40 and a member at 6 the row would hold 46.
#define TU(member) int16_t(offsetof(tSysAux, tuning) + offsetof(tSysTuning, member))

}  // namespace

// The fifth column is a text's greatest length or the bit number of a check box. The text limits
// are repeated as the clamps in ReadSysProfForm, and the two must be changed together. Field 1225
// is bit 9, the one ApplySysProfForm guards.
const tFieldList SysProfileForm[] = {
    {1200, kFKPString, kFVString, SP(networkName), 23, 0},
    {1201, kFKPString, kFVString, SP(siteName), 23, 0},
    {1203, kFKShort, kFVShort, SP(auditStartHour), 0, 0},
    {1242, kFKShort, kFVShort, SP(auditEndHour), 0, 0},
    {1204, kFKLong, kFVLong, SP(lastAuditTime), 0, 0},
    {1207, kFKShort, kFVShort, SP(passwordPolicy), 0, 0},
    {1240, kFKBit16, kFVCheckBox, SP(loginFlags), 6, 0},
    {1235, kFKBit16, kFVCheckBox, SP(loginFlags), 7, 0},
    {1227, kFKBit16, kFVCheckBox, SP(loginFlags), 8, 0},
    {1225, kFKBit16, kFVCheckBox, SP(loginFlags), 9, 0},
    {1222, kFKBit16, kFVCheckBox, SP(loginFlags), 10, 0},
    {1218, kFKBit16, kFVCheckBox, SP(loginFlags), 12, 0},
    {1216, kFKBit16, kFVCheckBox, SP(loginFlags), 13, 0},
    {1215, kFKBit16, kFVCheckBox, SP(loginFlags), 14, 0},
    {1205, kFKBit16, kFVCheckBox, SP(loginFlags), 15, 0},
    {1206, kFKShort, kFVShort, SP(cmdLineDropDown), 0, 0},
    {1208, kFKLong, kFVLong, SP(mailboxExpiry), 0, 0},
    {1221, kFKLong, kFVLong, SP(secondExpiry), 0, 0},
    {1209, kFKLong, kFVLong, SP(privDefaultSecs), 0, 0},
    {1210, kFKShort, kFVShort, SP(privDefault), 0, 0},
    {1211, kFKShort, kFVShort, SP(logoffWarningLead), 0, 0},
    {1212, kFKLong, kFVLong, SP(minFreeSpace), 0, 0},
    {1213, kFKShort, kFVShort, SP(notifyTableSize), 0, 0},
    {1214, kFKShort, kFVShort, SP(noResponseTimeout), 0, 0},
    {1220, kFKShort, kFVShort, SP(accountExpiryDays), 0, 0},
    {1226, kFKShort, kFVShort, SP(serverPriority), 0, 0},
    {1236, kFKPString, kFVString, SP(loginSubstName), 15, 0},
    {1237, kFKShort, kFVShort, SP(maxLogins), 0, 0},
    {1238, kFKShort, kFVShort, SP(messageCharset), 0, 0},
    {1239, kFKShort, kFVShort, SP(postOfficeCharset), 0, 0},
    {1009, kFKPString, kFVString, SP(formText), 199, 0},
    {8030, kFKLong, kFVLong, SP(timeZone), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

// Array elements have no names of their own, so they are reached by byte steps: 4 for the longs of
// taskDebug, 2 for the words of taskDebugWords and fileDebug. A changed element type or order
// would shift these fields silently.
const tFieldList SysAuxFields[] = {
    {1202, kFKPString, kFVString, AX(version), 9, 0},
    {1224, kFKShort, kFVShort, AX(newUserVolume), 0, 0},
    {1223, kFKShort, kFVShort, AX(logonsDisabled), 0, 0},
    {1229, kFKLong, kFVLong, AX(networkUsers), 0, 0},
    {1232, kFKLong, kFVLong, AX(telecomUsers), 0, 0},
    {1217, kFKLong, kFVLong, AX(siteID), 0, 0},
    {1075, kFKShort, kFVShort, AX(maxItemBurst), 0, 0},
    {1079, kFKShort, kFVShort, AX(maxReceiveBoost), 0, 0},
    {1901, kFKShort, kFVShort, TU(summary), 0, 0},
    {1902, kFKShort, kFVShort, TU(mtaDebug), 0, 0},
    {1904, kFKLong, kFVLong, TU(dropOut), 0, 0},
    {1905, kFKLong, kFVLong, TU(dropOutCheck), 0, 0},
    {1906, kFKLong, kFVLong, TU(submitMTA), 0, 0},
    {1913, kFKLong, kFVLong, TU(idleFallback), 0, 0},
    {1914, kFKLong, kFVLong, TU(idleLatency), 0, 0},
    {1915, kFKLong, kFVLong, TU(longIdleFallback), 0, 0},
    {1916, kFKLong, kFVLong, TU(longIdleLatency), 0, 0},
    {1928, kFKShort, kFVShort, TU(agentYield), 0, 0},
    {1923, kFKShort, kFVShort, TU(hotSMTP), 0, 0},
    {1924, kFKShort, kFVShort, TU(mtaSuperHot), 0, 0},
    {1927, kFKShort, kFVShort, TU(gwAudit), 0, 0},
    {1907, kFKLong, kFVLong, AX(taskDebug), 0, 0},
    {1911, kFKLong, kFVLong, int16_t(AX(taskDebug) + 4), 0, 0},
    {1903, kFKLong, kFVLong, int16_t(AX(taskDebug) + 8), 0, 0},
    {1983, kFKShort, kFVShort, AX(taskDebugWords), 0, 0},
    {1921, kFKShort, kFVShort, int16_t(AX(taskDebugWords) + 2), 0, 0},
    {1925, kFKShort, kFVShort, int16_t(AX(taskDebugWords) + 4), 0, 0},
    {1926, kFKShort, kFVShort, int16_t(AX(taskDebugWords) + 6), 0, 0},
    {1981, kFKShort, kFVShort, AX(fileDebug), 0, 0},
    {1982, kFKShort, kFVShort, int16_t(AX(fileDebug) + 2), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};

#undef SP
#undef AX
#undef TU

namespace {

tSysProfServices gServices;

// The word at 330's bit that only the administrator changes.
constexpr uint16_t kAdminOnlyBit = 1u << 9;
// A logoff-warning lead the start-up would take for the old default.
constexpr int16_t kOldLogoffLead = 270;
constexpr int32_t kPackRoom = 8192;

int DefaultSetPriority(int niceValue) {
  errno = 0;
  return setpriority(PRIO_PROCESS, 0, niceValue) == 0 ? 0 : errno;
}

void FillAux(tSysAux* aux) {
  *aux = tSysAux{};
  // A counted text: the length byte 3 and the three characters, 4 bytes in all. The literal is
  // split because \x038 would be read as one escape.
  std::memcpy(aux->version, "\x03" "8.0", 4);
  aux->newUserVolume = SysProfile.newUserVolume;
  aux->networkUsers = SysProfile.regularUsers;
  aux->telecomUsers = SysProfile.remoteUsers;
  aux->siteID = SysProfile.siteID;
  // Called last, so the service can overwrite the values taken from SysProfile.
  if (gServices.loadAux != nullptr) gServices.loadAux(aux);
}

// Without the service the answer is -1, which is neither the 0 that leads OpenSysProf to the
// gateway's form nor the 1 that counts as administrator.
int32_t Caller() { return gServices.caller != nullptr ? gServices.caller() : -1; }

// The bytes of the form's Form part (loaded into memory).
int FormBytes(tOCB* form, const uint8_t** bytes, int32_t* length) {
  int error = LoadObjData(form);
  if (error != 0) return error;
  _OFR* r = form->ofr;
  const int64_t part = DocOffset(*r->Doc(), kPartForm, 0);
  const int64_t size = r->Doc()->FormSize();
  if (part < 0 || part + size > r->data.length) return kStoreDamaged;
  *bytes = smBytes(&r->data) + part;
  *length = int32_t(size);
  return 0;
}

}  // namespace

void SetSysProfServices(const tSysProfServices& services) { gServices = services; }
const tSysProfServices& SysProfServices() { return gServices; }

// Nice values rise as the priority falls: 0 gives 0, 2 gives 10, and 1 or any unknown number gives
// 5.
int ServerPriorityNice(uint16_t priority) {
  switch (priority) {
    case 0: return 0;
    case 2: return 10;
    default: return 5;
  }
}

int SetServerPriority(uint16_t priority) {
  const int niceValue = ServerPriorityNice(priority);
  return gServices.setPriority != nullptr ? gServices.setPriority(niceValue)
                                          : DefaultSetPriority(niceValue);
}

std::vector<uint8_t> PackSysProfForm(const tSysProfile& profile, const tSysAux& aux) {
  std::vector<uint8_t> out(kPackRoom);
  int32_t total = 0;
  // Both structs go into one run of records. The second call continues at the address and total
  // left by the first: after 1200 bytes, say, 6992 of the 8192 remain.
  uint8_t* at = StructToFormBuf(out.data(), &profile, SysProfileForm, &total, kPackRoom);
  (void)StructToFormBuf(at, &aux, SysAuxFields, &total, kPackRoom - total);
  out.resize(size_t(total));
  return out;
}

// Works on copies, and the data are checked before anything is read, so on kStoreDamaged the
// caller's structs are untouched. Members without a row in the tables keep the values passed in.
int ReadSysProfForm(const uint8_t* bytes, int32_t length, tSysProfile* profile, tSysAux* aux) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return kStoreDamaged;
  if (length > 0 && ValidateFormData(bytes, length) != 0) return kStoreDamaged;
  tSysProfile readProfile = *profile;
  tSysAux readAux = *aux;
  FormBufToStruct(bytes, length, &readProfile, SysProfileForm);
  FormBufToStruct(bytes, length, &readAux, SysAuxFields);
  // Texts keep their length within their room whatever the form said.
  auto clamp = [](uint8_t* text, int maximum) {
    // The first byte is the length: 40 in networkName becomes 23, the characters staying as they
    // are.
    if (text[0] > maximum) text[0] = uint8_t(maximum);
  };
  clamp(readProfile.networkName, 23);
  clamp(readProfile.siteName, 23);
  clamp(readProfile.loginSubstName, 15);
  clamp(readProfile.formText, 199);
  clamp(readAux.version, 9);
  *profile = readProfile;
  *aux = readAux;
  return 0;
}

// The order matters: old values are saved before the record is replaced, corrections are made on
// the copy, and the services, the priority and the write follow with the new record in force. A
// form that cannot be read returns before anything changes.
int ApplySysProfForm(const uint8_t* bytes, int32_t length) {
  // 1. What is compared or kept afterwards.
  const int16_t auditStart = SysProfile.auditStartHour;
  const int16_t auditEnd = SysProfile.auditEndHour;
  const uint16_t adminBit = SysProfile.loginFlags & kAdminOnlyBit;
  tSysAux before;
  FillAux(&before);
  // 2. The form into a copy of the record and the auxiliary values.
  tSysProfile profile = SysProfile;
  tSysAux aux = before;
  int error = ReadSysProfForm(bytes, length, &profile, &aux);
  if (error != 0) return error;
  // The counts and the site ID are shown only.
  aux.networkUsers = before.networkUsers;
  aux.telecomUsers = before.telecomUsers;
  aux.siteID = before.siteID;
  // 5. A drop-out value of -1 stays -1; a new -1 becomes 0.
  if (aux.tuning.dropOut == -1 && before.tuning.dropOut != -1) aux.tuning.dropOut = 0;
  // 6. Only the administrator by user ID changes the bursts and the bit of the word at 330.
  const bool admin = Caller() == 1;
  if (!admin) {
    // The guarded bit comes from the old word and the others from the form: old 0x0200 and new
    // 0x0040 give 0x0240.
    profile.loginFlags = uint16_t((profile.loginFlags & ~kAdminOnlyBit) | adminBit);
    aux.maxItemBurst = before.maxItemBurst;
    aux.maxReceiveBoost = before.maxReceiveBoost;
  }
  // 7. The lead the start-up would take for the old default.
  if (profile.logoffWarningLead == kOldLogoffLead) profile.logoffWarningLead = kOldLogoffLead + 1;
  // The volume is edited as auxiliary field 1224 and has no row in SysProfileForm, so the record
  // gets it here.
  profile.newUserVolume = aux.newUserVolume;
  SysProfile = profile;
  // 3. A changed audit window schedules the next audit at once.
  if ((SysProfile.auditStartHour != auditStart || SysProfile.auditEndHour != auditEnd) &&
      gServices.scheduleAudit != nullptr)
    gServices.scheduleAudit();
  // 4, 5. The values kept elsewhere.
  if (gServices.applyAux != nullptr) gServices.applyAux(aux, admin ? 1 : 0);
  // 8. The priority, then "ConfMap".
  const int priority = SetServerPriority(SysProfile.serverPriority);
  // A priority that cannot be set is reported only; the record is still written.
  if (priority != 0) ReportErr("Setting server priority", priority);
  // The result is that of the write alone; SysProfile and the services have the new values
  // already.
  error = int(RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0));
  if (error != 0) ReportErr("Writing system profile", error);
  return error;
}

int OpenSysProf(tOCB** formOut) {
  if (formOut != nullptr) *formOut = nullptr;
  if (Caller() == 0) {
    if (gServices.gatewayForm == nullptr) return kStoreBadType;
    // Without formOut the gateway's form goes to the client as this one would.
    return gServices.gatewayForm(formOut);
  }
  tOCB* form = nullptr;
  int error = CreateMemoryForm(kSysProfFormKind, &form);
  if (error != 0) return error;
  tSysAux aux;
  FillAux(&aux);
  const std::vector<uint8_t> bytes = PackSysProfForm(SysProfile, aux);
  error = CopyFormData(bytes.data(), int32_t(bytes.size()), form);
  if (error == 0) {
    form->mode = 3;
    form->name[0] = 14;
    std::memcpy(form->name + 1, "System Profile", 14);
    form->openOptions[0] |= 1;
    form->access = (form->access | AccessBit(17)) & ~(kRightD | kRightOwnD);
    if (formOut != nullptr) {
      *formOut = form;
      return 0;
    }
    error = gServices.openToClient != nullptr ? gServices.openToClient(form)
                                              : BeginUnsolMemFormOpen(form);
  }
  // A form that was not filled or not opened to the client is given up here.
  if (error != 0) (void)CloseObj(form, kCloseListNone);
  return error;
}

// The bytes point into the form's own buffer, so the form must stay loaded until ApplySysProfForm
// returns.
int SaveSysProf(tOCB* form) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  const int error = FormBytes(form, &bytes, &length);
  if (error != 0) return error;
  return ApplySysProfForm(bytes, length);
}

namespace {

// Both flags must be set: a form closed unchanged or without saving answers 0 and SysProfile is
// not touched.
int SaveSysProfAtClose(tOCB* form, int32_t saving, int32_t changed, int32_t) {
  return saving != 0 && changed != 0 ? SaveSysProf(form) : 0;
}

}  // namespace

void InstallSysProfForm() { RegisterMemFormAction(uint16_t(kSysProfFormKind), SaveSysProfAtClose); }
