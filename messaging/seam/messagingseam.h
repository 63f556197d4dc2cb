// Seam: what the post office takes from messaging before messaging is built.
//
// The home-server gateway's log window and the state of a shared user profile. Messaging
// installs its routines at start-up; until then the gateway log is off (every line is dropped)
// and a profile counts as loaded when one is attached.
#pragma once

#include <cstdarg>

struct tUPShared;  // a shared user profile; its layout belongs to messaging

// When a replication log window is open, formats the text and sends it to that window's session;
// otherwise nothing.
void WriteZELLog(const char* format, ...);
void vWriteZELLog(const char* format, va_list args);

// True when the profile is attached and loaded; false for null.
bool UserProfileLoaded(const tUPShared* profile);

struct tMessagingServices {
  // Receives every gateway-log text (already formatted); null: the log is off.
  void (*zelLog)(const char* text);
  // Whether a profile is loaded; null: every attached profile counts as loaded.
  bool (*profileLoaded)(const tUPShared* profile);
};
// Installs the routines; a default-constructed record restores the defaults.
void MessagingSetServices(const tMessagingServices& services);
