/*
 * Backs an administrator's form with one process-wide record, gServerControl, and turns changes to
 * the form into console commands. Opening the form copies the live switches into the record, packs
 * it through ServerControlTemplate and loads the bytes into the form. A ticked box runs its
 * command at once, while texts and the hold time wait in the record until a button picks them up.
 * Both routes check the administrator's right before doing anything else. InstallServerControlForm
 * hooks the functions into the form, edit and button layers.
 */
#include "server/system/controlform.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/audit/dirproc.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "protocol/qvprecord.h"
#include "poadmin/buttons/buttons.h"
#include "server/login/loginprivs.h"
#include "server/requests/objopen.h"
#include "server/session/session.h"
#include "server/system/commands.h"
#include "server/system/switches.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/qvmem.h"

// One record serves every form, so the texts a button uses are those stored last, and each opening
// empties them again through Capture.
tServerControl gServerControl;

#define SC_OFFSET(member) int16_t(offsetof(tServerControl, member))
// Ties each field id to a member by offset, up to the kFKEnd row. The string rows' 15, 31 and 100
// are one less than their arrays because the first byte holds the length; the KeepText calls
// repeat these numbers, so change all three places together.
const tFieldList ServerControlTemplate[] = {
    {1101, kFKShort, kFVShort, SC_OFFSET(unused1101), 0, 0},
    {kSCHoldTime, kFKShort, kFVShort, SC_OFFSET(holdSeconds), 0, 0},
    {1108, kFKShort, kFVShort, SC_OFFSET(unused1108), 0, 0},
    {10232, kFKShort, kFVCheckBox, SC_OFFSET(remAdminLog), 0, 0},
    {10230, kFKShort, kFVCheckBox, SC_OFFSET(dbDebug), 0, 0},
    {10223, kFKShort, kFVCheckBox, SC_OFFSET(loginLog), 0, 0},
    {10231, kFKShort, kFVCheckBox, SC_OFFSET(mtaLog), 0, 0},
    {10254, kFKShort, kFVCheckBox, SC_OFFSET(mirrorDebug), 0, 0},
    {10222, kFKShort, kFVCheckBox, SC_OFFSET(tcDbg), 0, 0},
    {10209, kFKShort, kFVCheckBox, SC_OFFSET(serverDebug), 0, 0},
    {10205, kFKShort, kFVCheckBox, SC_OFFSET(odDbg), 0, 0},
    {10206, kFKShort, kFVCheckBox, SC_OFFSET(fileDbg), 0, 0},
    {10207, kFKShort, kFVCheckBox, SC_OFFSET(svcDbg), 0, 0},
    {10226, kFKShort, kFVCheckBox, SC_OFFSET(alarmDbg), 0, 0},
    {10208, kFKShort, kFVCheckBox, SC_OFFSET(memDbg), 0, 0},
    {kSCGatewayDebug, kFKShort, kFVShort, SC_OFFSET(gatewayDebug), 0, 0},
    {kSCReplicationLogBox, kFKShort, kFVCheckBox, SC_OFFSET(gwMailLog), 0, 0},
    {10216, kFKShort, kFVCheckBox, SC_OFFSET(pkerrors), 0, 0},
    {10215, kFKShort, kFVCheckBox, SC_OFFSET(pkSL), 0, 0},
    {10214, kFKShort, kFVCheckBox, SC_OFFSET(showPktStats), 0, 0},
    {10213, kFKShort, kFVCheckBox, SC_OFFSET(pkmodem), 0, 0},
    {10211, kFKShort, kFVCheckBox, SC_OFFSET(pkrcv), 0, 0},
    {10212, kFKShort, kFVCheckBox, SC_OFFSET(pksend), 0, 0},
    {kSCUserID, kFKPString, kFVString, SC_OFFSET(userID), 15, 0},
    {kSCGatewayName, kFKPString, kFVString, SC_OFFSET(gateway), 31, 0},
    {kSCBroadcastText, kFKPString, kFVString, SC_OFFSET(broadcast), 100, 0},
    {0, kFKEnd, 0, 0, 0, 0},
};
#undef SC_OFFSET

namespace {

// Ids from here to kHighestCommand are taken as command numbers; ids outside the range are matched
// one by one in ServerControlFieldUpdate.
constexpr int kLowestCommand = 10000;
constexpr int kHighestCommand = 19999;
constexpr int kStoreDamaged = 1007;
constexpr int kHoldMaxSeconds = 3600;
constexpr size_t kPackRoom = 2048;
// A button's value type.
constexpr uint16_t kButtonValue = 110;
// Where a field update record keeps its field id and value length (its value: kUpdateValueAt).
constexpr size_t kUpdateFieldAt = 2;
constexpr size_t kUpdateLengthAt = 8;

// Brings any nonzero flag down to 1, so a check box member holds just 0 or 1.
int16_t On(int32_t flag) { return flag != 0 ? 1 : 0; }

void Capture() {
  tServerControl& c = gServerControl;
  c.unused1101 = 0;
  c.holdSeconds = 60;
  c.unused1108 = 0;
  c.remAdminLog = On(RemAdminLog);
  c.dbDebug = On(DBDebug);
  c.loginLog = On(gLoginLog);
  c.mtaLog = On(MTALog);
  c.mirrorDebug = On(gMirrorDebugOn);
  c.tcDbg = On(TCDbg);
  // The debug level becomes a yes or no: level 2 shows an empty box, level 3 a ticked one.
  c.serverDebug = dbg > 2 ? 1 : 0;
  c.odDbg = ODDbg ? 1 : 0;
  c.fileDbg = On(FileDbg);
  c.svcDbg = On(SvcDbg);
  c.alarmDbg = On(AlarmDbg);
  c.memDbg = On(MemDbg);
  c.gatewayDebug = 0;
  c.gwMailLog = On(gwMailLog);
  c.pkerrors = On(pkerrors);
  c.pkSL = On(pkSL);
  c.showPktStats = On(ShowPktStats);
  c.pkmodem = On(pkmodem);
  c.pkrcv = On(pkrcv);
  c.pksend = On(pksend);
  // A zero length byte is enough to empty a text, since Text reads no further than the length
  // says.
  c.userID[0] = 0;
  c.gateway[0] = 0;
  c.broadcast[0] = 0;
}

// A text field's characters (a length-prefixed string, or a text without a length byte), at
// most max of them, length-prefixed.
void KeepText(const tFieldBuf& value, uint32_t valueLength, uint8_t* out, size_t max) {
  // valueLength includes the two-byte type, which is not part of the characters. Testing for less
  // than 2 first keeps the unsigned subtraction from wrapping to a huge length.
  const size_t have = std::min<size_t>(valueLength < 2 ? 0 : valueLength - 2, kFieldBufData);
  const uint8_t* chars = value.data;
  size_t length = have;
  if (value.type == kFVString) {
    // The string's own length byte is believed only as far as bytes arrived: with 6 bytes present
    // and a length byte of 9, 5 characters are kept.
    length = have == 0 ? 0 : std::min<size_t>(value.data[0], have - 1);
    chars = value.data + 1;
  }
  // out must have room for max + 1 bytes, and max must not exceed 255 or the length byte would
  // wrap.
  length = std::min(length, max);
  out[0] = uint8_t(length);
  std::memcpy(out + 1, chars, length);
}

std::string Text(const uint8_t* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

bool Allowed(int* error) { return IsAdmin(error) != 0; }

}  // namespace

// The record is refreshed before packing, so earlier unsent texts and hold time fall back to empty
// and 60 seconds each time.
int StuffServerControl(tOCB* form) {
  Capture();
  uint8_t bytes[kPackRoom];
  int32_t total = 0;
  (void)StructToFormBuf(bytes, &gServerControl, ServerControlTemplate, &total, kPackRoom);
  const int error = CopyFormData(bytes, total, form);
  if (error != 0) ReportErr("Loading server control", error);
  return error;
}

int ServerControlFieldUpdate(uint16_t fieldID, const tFieldBuf& value, uint32_t valueLength) {
  int error = 0;
  if (!Allowed(&error)) return error;
  if (fieldID >= kLowestCommand && fieldID <= kHighestCommand) {
    // Other value types in the command range are answered with 0 and run nothing.
    if (value.type != kFVCheckBox) return 0;
    bool bad = false;
    const int32_t ticked = GetNumericValue(value, valueLength, 0, 2, &bad);
    if (bad) return kStoreDamaged;
    // The replication log's box runs the menu's command for it.
    const int16_t command = fieldID == kSCReplicationLogBox ? kCmdReplicationLog : int16_t(fieldID);
    // The explicit 0 or 1 sets the switch to what the box shows; buttons pass -1 instead.
    return HandleZQCommand(command, ticked != 0 ? 1 : 0, "");
  }
  switch (fieldID) {
    case kSCGatewayDebug: {
      bool bad = false;
      const int32_t level = GetNumericValue(value, valueLength, 0, 4, &bad);
      if (bad) return kStoreDamaged;
      // Relies on the debug commands being numbered consecutively: level 3 runs kCmdGatewayDebug0
      // + 3.
      return HandleZQCommand(int16_t(kCmdGatewayDebug0 + level), -1, "");
    }
    case kSCHoldTime: {
      bool bad = false;
      const int32_t seconds = GetNumericValue(value, valueLength, 1, kHoldMaxSeconds, &bad);
      if (bad) return kStoreDamaged;
      // Kept only, for the kCmdHold button to use later. The limit of 3600 fits the 16-bit member.
      gServerControl.holdSeconds = int16_t(seconds);
      return 0;
    }
    case kSCUserID:
      KeepText(value, valueLength, gServerControl.userID, 15);
      return 0;
    case kSCGatewayName:
      KeepText(value, valueLength, gServerControl.gateway, 31);
      return 0;
    case kSCBroadcastText:
      KeepText(value, valueLength, gServerControl.broadcast, 100);
      return 0;
    default:
      return 0;
  }
}

// Picks the stored text that belongs to the button and runs the button's id as the command number.
// Buttons not listed in the switch run with an empty text.
int ServerControlButton(int32_t button) {
  int error = 0;
  if (!Allowed(&error)) return error;
  std::string text;
  switch (button) {
    case kCmdReplicateNow: text = Text(gServerControl.gateway); break;
    case kCmdBroadcast: text = Text(gServerControl.broadcast); break;
    case kCmdForceOff: text = Text(gServerControl.userID); break;
    case kCmdHold: {
      char seconds[16];
      // The command takes its argument as text, so the default hold time is passed as "60".
      std::snprintf(seconds, sizeof seconds, "%lu", static_cast<unsigned long>(
                                                         uint16_t(gServerControl.holdSeconds)));
      text = seconds;
      break;
    }
    default: break;
  }
  // Must come before the cast to 16 bits: 70000 would otherwise turn into 4464 and run an
  // unrelated command.
  if (button < INT16_MIN || button > INT16_MAX) return kCmdUnknown;
  return HandleZQCommand(int16_t(button), -1, text.c_str());
}

// Unpacks an update record for ServerControlFieldUpdate. The field id and length are
// little-endian, but the value's type is big-endian, so the two readers must not be swapped.
int ServerControlUpdate(tOCB* /*form*/, const uint8_t* update) {
  const uint16_t fieldID = ZQGetLE16(update + kUpdateFieldAt);
  const uint32_t valueLength = ZQGetLE16(update + kUpdateLengthAt);
  // The value has to hold at least its two-byte type and must end inside the record, or the copy
  // below would read past it.
  if (valueLength < 2 || valueLength > uint32_t(kQVPRecordSize) - kUpdateValueAt)
    return kStoreDamaged;
  tFieldBuf value;
  value.type = ZQGetBE16(update + kUpdateValueAt);
  std::memcpy(value.data, update + kUpdateValueAt + 2,
              std::min<size_t>(valueLength - 2, kFieldBufData));
  // The length is passed on with the type still counted, as KeepText expects: 7 means a type and 5
  // data bytes.
  return ServerControlFieldUpdate(fieldID, value, valueLength);
}

// A press carries the button's id where an update carries its field id. It is read as unsigned, so
// ids above 32767 end in kCmdUnknown for an administrator.
int ServerControlPress(tOCB* /*form*/, const uint8_t* update) {
  return ServerControlButton(ZQGetLE16(update + kUpdateFieldAt));
}

int ServerControlButtonOf(tOCB* /*form*/, int32_t button) { return ServerControlButton(button); }

// Each service table is read, changed and set back whole, so entries installed by others survive.
// Setting a fresh table would drop them.
void InstallServerControlForm() {
  gStuffServerControlProc = StuffServerControl;
  tDocEditServices edits = DocEditServices();
  edits.serverControlButton = ServerControlPress;
  edits.serverControlField = ServerControlUpdate;
  SetDocEditServices(edits);
  tButtonServices buttons = ButtonServices();
  buttons.serverControlButton = ServerControlButtonOf;
  SetButtonServices(buttons);
}
