/*
 * Keeps the trace switches as plain integers and hands them on as they stand at the call, so after
 * changing one, the matching apply function must run again to pass the new value along.
 */
#include "server/system/switches.h"

#include <cstdio>

#include "base/console/zqconsole.h"
#include "base/console/zqmenubar.h"
#include "seams/server/engineseam.h"
#include "transport/port/portapi.h"
#include "zqfile/fid/fidmirror.h"

int32_t pkrcv = 0;
int32_t pksend = 0;
int32_t pkerrors = 0;
int32_t pkmodem = 0;
int32_t pkSL = 0;
int32_t ShowPktStats = 0;
int32_t gwMailLog = 0;
int32_t DBDebug = 0;
int32_t RemAdminLog = 0;
int32_t SvcDbg = 0;
int32_t gwClientDebug = 0;
int32_t MirrorDebugLevel = 0;

int32_t gMirrorDebugOn = 0;

// The level survives switching off: with MirrorDebugLevel 3, off passes 0 and on again passes 3.
void ApplyMirrorDebugging() { fidMirrorSetDebug(gMirrorDebugOn != 0 ? MirrorDebugLevel : 0); }

void LinkTraceText(char* out, unsigned room) {
  std::snprintf(out, room, "SLDBG %d MDMDBG %d DLERRS %d DLSEND %d DLRCV %d", int(pkSL),
                int(pkmodem), int(pkerrors), int(pksend), int(pkrcv));
}

void SetQVPDebugging(uint32_t link) {
  char text[80];
  LinkTraceText(text, sizeof text);
  if (link != 0) {
    QVPDebug(link, text);
    return;
  }
  // Link 0 addresses all sessions; the table may be null, and empty slots or sessions without a
  // link are skipped.
  if (Sessions == nullptr) return;
  for (int32_t i = 0; i < MaxSessions; ++i) {
    const tSessionRec* session = Sessions[i];
    if (session != nullptr && session->qvpLink != 0) QVPDebug(session->qvpLink, text);
  }
}

void CheckMenu(int32_t command, bool checked) {
  CMenuBar* menu = ZQConMenuBar();
  if (menu == nullptr) return;
  if (checked) {
    (void)menu->CheckCmd(command);
  } else {
    (void)menu->UnCheckCmd(command);
  }
}
