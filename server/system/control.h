// Remote server control (request 53): an administrator's client forces users off, disables or
// enables new logins, reads or writes the system profile, shuts the server down or restarts it,
// resets the lines and runs a gateway now. Request 46 opens the system profile form to the
// administrator. A control whose service this server does not run yet answers 1017.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

constexpr int16_t kReqGetSysProf = 46;
constexpr int16_t kReqPutSysProf = 47;
constexpr int16_t kReqControl = 53;

// Control codes of request 53.
enum tControlCode : int16_t {
  kControlAudit = 0,
  kControlFastShutDown = 1,
  kControlPoliteShutDown = 2,
  kControlReadSystemProfile = 3,
  kControlRestart = 4,
  kControlForceLogoff = 5,
  kControlDisable = 6,
  kControlEnable = 7,
  kControlWriteSystemProfile = 8,
  kControlResetModems = 9,
  kControlForceGateway = 10,  // runs the named gateway now (every gateway for an empty name)
  kControlMirrorOff = 11,  // the folder-ID mirror command with argument 0
  kControlMirrorOn = 12,   // and with argument 1
  kControlCommand = 13,    // a console command: 2 its id, 4 its 32-bit value, from 8 its text
};

// Request 53 (0 the control code, from 2 its argument area; code 5: 2 the client object id of
// the target's list, or 0 for every session, 4 the index in it, from 6 a length-prefixed user ID
// of at most 15 characters; code 10: from 2 a length-prefixed gateway name of at most 31
// characters). A non-administrator gets reply 53 with IsAdmin's code; otherwise
// the control runs and reply 53 carries its result and the control code.
int doControl(const uint8_t* request, int16_t code);
// Request 46: an administrator gets the system profile form, opened to the client unasked (no
// reply 46 then); anyone else, or a form that cannot be opened, gets reply 46 with the code.
int doGetSysProf(const uint8_t* request, int16_t code);
// Request 47: the system profile is changed through its form only; reply 47 with 1001 always.
int doPutSysProf(const uint8_t* request, int16_t code);
// Installs the handlers of requests 46, 47 and 53.
void InstallServerControl();
