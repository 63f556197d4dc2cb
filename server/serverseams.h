// The server engine's services to the library below it, as they answer before the engine
// itself exists: the main routine prints the product line and returns.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "server/seam/engineseam.h"  // the session record and the current session, sgd

class CMenuBar;

// The console window and its menu bar, set by the server when it opens its console.
extern void* ghMainWindow;
extern CMenuBar* gMenuBar;

// The product text: family, edition, version and build ("Orvanta Selvo 8.0 (Build 231)").
// With a null buffer it answers its own static text.
const char* GetProductText(char* buffer);

// The server's main routine: switches the line ring on, prints the product line and returns.
void ApplMain();
// Lets the tasks run; there are none yet, so it returns at once.
void ZQAppIdle();
// A console command: 10 prints the product line; every other command is refused as during
// start-up. Always answers 1.
int ZQCommand(int32_t id, int32_t value, void* data);
// The console's end-of-session query: answers the ending flag unchanged (consent).
int32_t NotifyShutdown(int endingFlag, int logOffFlag);
// A command sent by another process; answers -1 for a record that is not a command.
int32_t OnCopyData(uintptr_t senderWindow, uint32_t type, uint32_t size, const void* data);
// The kernel's reporter hook: one report line of at most 299 characters.
void ZQHandleReport(int errorCode, int flag, const char* format, va_list args);
// Prints one line of the open-file list dump.
void QVSDumpOpenFile(const char* format, ...);

// Makes the library call this server's services.
void ServerInstallServices();
