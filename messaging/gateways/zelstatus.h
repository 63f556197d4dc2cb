// The home-server gateway as its owner sees it: the status window (object 32765, form 87) and
// the replication log window (object -4, a text object) that the server opens on the owner's
// desktop client, the status the runs post to them, and the runs the home-server gateway makes
// by itself: at start-up, before quitting, and from the buttons of its main form.
//
// A status is posted by queueing a task message on every logged-in session of a regular user;
// each session shows it when its own task takes the message, so the windows never race with the
// session's other replies. The log window belongs to one session's link at a time and shows
// every report line while it is open.
//
// Threads: the task thread; the state is plain data touched only by server tasks.
#pragma once

#include <cstdint>

// Object IDs of the two windows on the client and the status window's form.
constexpr int16_t kZELLogObjID = -4;
constexpr int16_t kZELStatusObjID = 32765;
constexpr int16_t kZELStatusForm = 87;
// The status codes.
constexpr int16_t kZELStatusIdle = 0;
constexpr int16_t kZELStatusConnecting = 1;
constexpr int16_t kZELStatusEnded = 2;
constexpr int16_t kZELStatusProgress = 3;
constexpr int16_t kZELStatusSync = 4;
constexpr int16_t kZELStatusAudit = 5;
// The longest status text.
constexpr int kZELStatusTextMost = 81;
// The task message that carries a status.
constexpr int32_t kZELStatusTaskMsg = 13;

// The status record as the window shows it: code and two length-prefixed texts.
struct tZELStatus {
  int16_t code = 0;
  uint8_t text1[kZELStatusTextMost + 1] = {0};
  uint8_t text2[kZELStatusTextMost + 1] = {0};
  int16_t spare = 0;  // always 0
};

// Posts a status to every logged-in regular user's session (texts length-prefixed; null is
// empty; a text of exactly "*" leaves its line as it is).
void SendZELStatus(int16_t code, const uint8_t* text1, const uint8_t* text2);
// C-string form of the same.
void SendZELStatusText(int16_t code, const char* text1, const char* text2);
// In the receiving session: the task message's payload.
void ZELStatusTaskMsg(const uint8_t* payload);
void OpenZELStatusForm();
int CloseZELStatusForm();
// Opens the log window on the current session's link (none other is open): 0 or the send error.
int OpenZELLogWindow();
// A report line for the log window (sent only while one is open; line feeds become returns).
void WriteZELLogText(const char* text);
// A client's close of one of the windows: 0, or 1005 for another object.
int CloseZELObject(int32_t objID);

// Every login: an owner logging in cancels a quit that waits for a run, and sees the status
// window unless its mode says otherwise.
void ZELSessionStart();
// Every session end: the owner's windows are forgotten.
void ZELSessionEnd();
// The end of a gateway run on the current session (before its line is reset): the status is
// reset, and a quit that waited for the run goes on.
void ZELRunEnded();

// SysMon's start, once the lines wait for calls: a run at start-up when the home-server gateway
// asks for one, and the start-up lines on the console.
void ZELStartup();
// The quit: true when it waits for a final run (forced here), false when it goes on at once.
bool ZELPoliteShutDown();
// The engine's polite shutdown, called once the final run ended (installed by the engine).
extern void (*gZELQuitProc)();
// The buttons of the main form: 0, or 1081 without a home-server gateway.
int ZELForceGateway();
int ZELCancelGateway();

// State seen by the tests.
struct tZELState {
  bool logging = false;
  uint32_t logLink = 0;
  bool statusOpen = false;
  tZELStatus status;
  bool doPolite = false;
  bool downPolite = false;
};
tZELState& ZELState();
void ZELResetForTests();
// Installs the log window into the report routine and the status into the sessions.
void InstallZELStatus();
