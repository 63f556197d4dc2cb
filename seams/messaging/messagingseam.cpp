/*
 * Routes calls to messaging through one table of function pointers, gServices, and supplies a
 * fixed answer wherever an entry is null. Entries are tested one by one at call time, so a partly
 * filled table works, with the defaults standing in for the rest. The priority mapping and the
 * message-number search do not use the table and work before anything is installed.
 */
#include "seams/messaging/messagingseam.h"

#include "base/format/zqprintf.h"

namespace {
tMessagingServices gServices{};
}  // namespace

void vWriteZELLog(const char* format, va_list args) {
  if (gServices.zelLog == nullptr || format == nullptr) return;
  char text[4096];
  ZQvsnprintf(text, sizeof text - 1, format, args);
  // The text lives in this call's stack frame, so the routine must copy whatever it needs after it
  // returns.
  gServices.zelLog(text);
}

void WriteZELLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vWriteZELLog(format, args);
  va_end(args);
}

bool HasZELQuickConfigForm() { return gServices.zelQuickConfigForm != nullptr; }

int OpenZELQuickConfigForm(const uint8_t* userID, const uint8_t* password, int32_t mode) {
  if (gServices.zelQuickConfigForm == nullptr) return 1017;
  return gServices.zelQuickConfigForm(userID, password, mode);
}

bool UserProfileLoaded(const tUPShared* profile) {
  // Tested before the table, so the installed routine never receives a null profile.
  if (profile == nullptr) return false;
  return gServices.profileLoaded == nullptr || gServices.profileLoaded(profile);
}

int SubmitToMTA(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type, int16_t icon,
                uint32_t time, int32_t queue) {
  if (gServices.submitToMTA == nullptr) return 1017;
  return gServices.submitToMTA(volume, dirID, name, type, icon, time, queue);
}

int SearchAddrBookSubj(const uint8_t* nameID, const uint8_t* subject, int32_t option,
                       uint8_t* link, uint16_t* type) {
  if (gServices.searchAddrBookSubj == nullptr) return 1081;
  return gServices.searchAddrBookSubj(nameID, subject, option, link, type);
}

void HandleZELStatusTaskMsg(const uint8_t* payload) {
  if (gServices.zelStatus != nullptr) gServices.zelStatus(payload);
}

int OpenAlarmForm(const uint8_t* item) {
  return gServices.openAlarmForm != nullptr ? gServices.openAlarmForm(item) : 0;
}

int WarnGatewayLogoff(int32_t kind) {
  return gServices.warnGatewayLogoff != nullptr ? gServices.warnGatewayLogoff(kind) : 0;
}

int32_t MTAPriorityToQ(int32_t priority) {
  switch (priority) {
    case 0:
      return 2;
    case 1:
      return 1;
    case 3:
      return 4;
    // Priority 2 and every value outside 0 to 3, negative ones included, share queue 3.
    default:
      return 3;
  }
}

int QVMsgWriteText(tQVMsgCB* message, const char* text, int32_t length) {
  if (gServices.msgWriteText == nullptr) return 1017;
  return gServices.msgWriteText(message, text, length);
}

int SendServerNotice(const tServerNotice& notice) {
  if (gServices.sendServerNotice == nullptr) return 1017;
  return gServices.sendServerNotice(notice);
}

int32_t GetValidSysID(int16_t volume, int32_t dirID) {
  return gServices.getValidSysID != nullptr ? gServices.getValidSysID(volume, dirID) : -1;
}

int UpdateSysID(int16_t volume, int32_t dirID, int32_t value, int32_t add) {
  return gServices.updateSysID != nullptr ? gServices.updateSysID(volume, dirID, value, add) : 0;
}

void AuditCITT(tUPShared* profile, const uint8_t* userID, int32_t* changed) {
  if (gServices.auditCITT != nullptr) gServices.auditCITT(profile, userID, changed);
}

int ScanCalendar(int32_t cid, int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type) {
  if (gServices.scanCalendar == nullptr) return 0;
  return gServices.scanCalendar(cid, volume, dirID, name, type);
}

// Replaces the whole table: an entry left null in the new record falls back to its default even if
// it was installed before. The struct has no member initializers, so a local record must be
// created with empty braces, or its unset pointers are indeterminate.
void MessagingSetServices(const tMessagingServices& services) { gServices = services; }
const tMessagingServices& MessagingServices() { return gServices; }

// Scans for the first word that is not all ones, then for its lowest clear bit, and sets that bit
// in the caller's map. For example, with the first four bytes 0xFF and the fifth 0x07, word 1
// reads as 7, bit 3 is free, the fifth byte becomes 0x0F and the result is 1 * 32 + 3 = 35.
int32_t FindIDBit(uint8_t bitmap[512]) {
  for (int32_t word = 0; word < 128; ++word) {
    uint8_t* at = bitmap + 4 * word;
    const uint32_t bits = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                          uint32_t(at[3]) << 24;
    if (bits == 0xFFFFFFFFu) continue;
    int32_t bit = 0;
    while ((bits >> bit) & 1u) ++bit;
    // The word was assembled low byte first, so bit n of it lies in byte n / 8; the loop above
    // stops by bit 31 because a full word was skipped.
    at[bit / 8] = uint8_t(at[bit / 8] | (1u << (bit % 8)));
    return word * 32 + bit;
  }
  return -1;
}

uint32_t MTADeliveries = 0;
uint32_t MTAQueuedSize = 0;
uint32_t MaxMTAQSize = 0;
uint32_t MTAHoldSize = 0;
uint32_t MTADelayedSize = 0;
uint32_t MTAQSizes[4] = {0, 0, 0, 0};
int32_t DSAuthentication = 0;
