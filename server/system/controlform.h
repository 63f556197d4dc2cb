// The server-control form (58) an administrator's client opens: it shows the console's switches
// as check boxes, the hold time, and the texts for the force-off, replicate and broadcast
// buttons. A ticked box runs its console command with the box's value (set, not toggled); a
// button runs its command with the text kept for it.
//
// Threads: the task thread (a session's request).
#pragma once

#include <cstdint>

#include "store/record/formdata.h"

struct tOCB;

// The form's values (gServerControl): its switches as they stand when it opens, the hold time,
// and the texts the buttons take (length-prefixed).
struct tServerControl {
  int16_t unused1101 = 0;
  int16_t holdSeconds = 60;
  int16_t unused1108 = 0;
  int16_t remAdminLog = 0, dbDebug = 0, loginLog = 0, mtaLog = 0, mirrorDebug = 0, tcDbg = 0;
  int16_t serverDebug = 0;
  int16_t odDbg = 0, fileDbg = 0, svcDbg = 0, alarmDbg = 0, memDbg = 0;
  int16_t gatewayDebug = 0;
  int16_t gwMailLog = 0;
  int16_t pkerrors = 0, pkSL = 0, showPktStats = 0, pkmodem = 0, pkrcv = 0, pksend = 0;
  uint8_t userID[16] = {};
  uint8_t gateway[32] = {};
  uint8_t broadcast[101] = {};
};
extern tServerControl gServerControl;
extern const tFieldList ServerControlTemplate[];

// The form's field ids.
constexpr uint16_t kSCHoldTime = 1107;
constexpr uint16_t kSCGatewayDebug = 1109;
constexpr uint16_t kSCBroadcastText = 1104;
constexpr uint16_t kSCUserID = 1105;
constexpr uint16_t kSCGatewayName = 1106;
// The replication log's check box: the menu's command for it is 10221.
constexpr uint16_t kSCReplicationLogBox = 10242;

// Fills gServerControl from the switches and writes it into the form; an error is reported
// ("Loading server control") and answered.
int StuffServerControl(tOCB* form);
// A field of the form changed (value type and value in host order, the value's data bytes):
// check boxes 10000-19999 run their command with the box's value, 1109 selects the gateway
// client's debug level, 1104-1107 keep the buttons' texts and the hold time. 1029 without the
// administrator's right; else the command's result (0 for a field that runs none).
int ServerControlFieldUpdate(uint16_t fieldID, const tFieldBuf& value, uint32_t valueLength);
// A button: its command with the gateway name (10105), the broadcast text (10103), the user ID
// (10104), the hold time (10400) or no text. 1029 without the administrator's right.
int ServerControlButton(int32_t button);

// The form layer's calls: a field update record (field id at 2, value length at 8, the value
// from 10) and a button press.
int ServerControlUpdate(tOCB* form, const uint8_t* update);
int ServerControlPress(tOCB* form, const uint8_t* update);
int ServerControlButtonOf(tOCB* form, int32_t button);

// Installs the form's calls: its filling at open, its field updates and its buttons.
void InstallServerControlForm();
