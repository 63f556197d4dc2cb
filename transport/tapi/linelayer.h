// The telephony line layer: line devices that place and answer data calls through a Hayes
// modem on a serial device, with the telephony interface's calls, call states and disconnect
// modes. A call is the modem's dial (ATD) or answer (ATA, after RING); its results become call
// states: CONNECT connects, BUSY, NO ANSWER, NO CARRIER, NO DIALTONE and ERROR end the call with
// a disconnect mode. A connected call's data moves through a descriptor the layer hands out
// (lineGetID for "comm/datamodem", a duplicate of the device's); dropping a call closes the
// device, which drops DTR and makes the modem hang up.
//
// Devices come from configuration: the INI section "TAPI", keys "Line0" to "Line31", each
// "ID,DEVICE[,SPEED[,INIT]]" (permanent line id in hexadecimal, the modem's device, its speed,
// 57600 unless given, and its initialisation command, "ATZ" unless given); a program without
// an INI file adds its devices with lineAddDevice.
//
// Nothing blocks: the modem dialogue advances in linePump, which also delivers the line
// messages (call states) to the callback given at lineInitialize, on the caller's thread. The
// drivers pump from their idle steps, so messages arrive between their own calls.
#pragma once

#include <cstdint>

using tLineResult = int32_t;  // 0, a positive request id, or a LINEERR value (negative)

constexpr tLineResult LINEERR_NOMEM = int32_t(0x80000044);
constexpr tLineResult LINEERR_OPERATIONFAILED = int32_t(0x80000048);
constexpr tLineResult LINEERR_OPERATIONUNAVAIL = int32_t(0x80000049);
constexpr tLineResult LINEERR_REINIT = int32_t(0x80000052);
constexpr tLineResult LINEERR_BADDEVICEID = int32_t(0x80000002);
constexpr tLineResult LINEERR_INVALCALLHANDLE = int32_t(0x80000018);
constexpr tLineResult LINEERR_INVALLINEHANDLE = int32_t(0x8000002B);
constexpr tLineResult LINEERR_INVALCALLSTATE = int32_t(0x8000001C);
constexpr tLineResult LINEERR_RESOURCEUNAVAIL = int32_t(0x80000047);

// Line messages.
constexpr uint32_t LINE_ADDRESSSTATE = 0, LINE_CALLINFO = 1, LINE_CALLSTATE = 2, LINE_CLOSE = 3,
                   LINE_LINEDEVSTATE = 8, LINE_REPLY = 12;
// Call states.
constexpr uint32_t LINECALLSTATE_IDLE = 0x1, LINECALLSTATE_OFFERING = 0x2,
                   LINECALLSTATE_ACCEPTED = 0x4, LINECALLSTATE_DIALTONE = 0x8,
                   LINECALLSTATE_DIALING = 0x10, LINECALLSTATE_RINGBACK = 0x20,
                   LINECALLSTATE_BUSY = 0x40, LINECALLSTATE_SPECIALINFO = 0x80,
                   LINECALLSTATE_CONNECTED = 0x100, LINECALLSTATE_PROCEEDING = 0x200,
                   LINECALLSTATE_ONHOLD = 0x400, LINECALLSTATE_CONFERENCED = 0x800,
                   LINECALLSTATE_ONHOLDPENDCONF = 0x1000, LINECALLSTATE_DISCONNECTED = 0x4000,
                   LINECALLSTATE_UNKNOWN = 0x8000;
// Disconnect modes.
constexpr uint32_t LINEDISCONNECTMODE_NORMAL = 0x1, LINEDISCONNECTMODE_UNKNOWN = 0x2,
                   LINEDISCONNECTMODE_REJECT = 0x4, LINEDISCONNECTMODE_BUSY = 0x20,
                   LINEDISCONNECTMODE_NOANSWER = 0x40, LINEDISCONNECTMODE_UNREACHABLE = 0x100,
                   LINEDISCONNECTMODE_INCOMPATIBLE = 0x400,
                   LINEDISCONNECTMODE_UNAVAIL = 0x800;
// Privileges, media and bearer modes, call selection.
constexpr uint32_t LINECALLPRIVILEGE_NONE = 1, LINECALLPRIVILEGE_MONITOR = 2,
                   LINECALLPRIVILEGE_OWNER = 4;
constexpr uint32_t LINEMEDIAMODE_DATAMODEM = 0x10;
constexpr uint32_t LINEBEARERMODE_VOICE = 0x1, LINEBEARERMODE_DATA = 0x8;
constexpr uint32_t LINECALLSELECT_ADDRESS = 0x2, LINECALLSELECT_CALL = 0x4;
// Address features.
constexpr uint32_t LINEADDRFEATURE_MAKECALL = 0x2;

// The message callback: device (the line or call handle), message, the instance given at
// lineOpen, three parameters.
using tLineCallback = void (*)(uint32_t device, uint32_t message, void* instance, uint32_t p1,
                               uint32_t p2, uint32_t p3);

// A device's capabilities.
struct tLineDevCaps {
  uint32_t permanentLineId = 0;
  char lineName[100] = {};
  uint32_t numAddresses = 1;
  uint32_t mediaModes = LINEMEDIAMODE_DATAMODEM;
  uint32_t bearerModes = LINEBEARERMODE_VOICE;
  uint32_t lineStates = 0;
};

// Adds a device (after those of the INI file): its permanent id, modem device, speed and
// initialisation command (null: "ATZ"). 0 or LINEERR_NOMEM when the table is full.
tLineResult lineAddDevice(uint32_t permanentId, const char* device, int32_t speed,
                          const char* init);
// Forgets every device and every open line (tests).
void lineResetDevices();

// One application per process: the callback and the number of devices.
tLineResult lineInitialize(uint32_t* app, tLineCallback callback, const char* appName,
                           uint32_t* devices);
tLineResult lineShutdown(uint32_t app);
tLineResult lineGetDevCaps(uint32_t app, uint32_t device, tLineDevCaps* caps);
// Address features of an open line's one address (LINEADDRFEATURE_MAKECALL while no call).
tLineResult lineGetAddressFeatures(uint32_t line, uint32_t* features);
// Opens a device: with owner privilege it answers nothing by itself but reports offered calls;
// with none it may place calls. The line handle comes out.
tLineResult lineOpen(uint32_t app, uint32_t device, uint32_t* line, void* instance,
                     uint32_t privilege, uint32_t mediaModes);
tLineResult lineClose(uint32_t line);
// Places a call; a positive request id, the call's handle out.
tLineResult lineMakeCall(uint32_t line, uint32_t* call, const char* dialString);
tLineResult lineAnswer(uint32_t call);
tLineResult lineDrop(uint32_t call);
tLineResult lineDeallocateCall(uint32_t call);
// The data descriptor of a line's address or of its connected call, for "comm/datamodem"
// (a duplicate, the caller's to close); other classes are not offered.
tLineResult lineGetID(uint32_t line, uint32_t call, uint32_t select, const char* deviceClass,
                      int* descriptor);
// Advances every open line's modem dialogue and delivers the messages that are due.
void linePump();
