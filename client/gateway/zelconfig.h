// The home-server gateway's connection: the desktop client's settings document names a
// connection file, the connection file names the port type and, optionally, two script files;
// together they open a protocol link to the home server.
//
// Every name read here (the settings document's, and "CONNVIA", "SCRIPT" and "SCRIPT2" inside
// the documents) is a plain file name looked up in its own folder of the search folders
// ("Settings", "QVP", "Modems", "scripts"): a name with a folder separator, a drive, "." or "..",
// or an absolute path is refused with 1072, so that a document never reaches another file.
//
// Threads: the task thread (the gateway's line session, or the session that runs the set-up).
#pragma once

#include <cstdint>

#include "transport/link/qvp.h"

// The longest texts taken from the documents.
constexpr int kZELUserIDMost = 15;
constexpr int kZELPasswordMost = 12;
// A plain settings document is read up to this size less one byte.
constexpr int32_t kZELSettingsCap = 10000;

// Reads the settings document named `settings` (length-prefixed): its port type into
// *portType; when asked, the user ID and password on the home server (length-prefixed, at most
// 15 and 12 characters; empty when the document names none); when link is not null, opens the
// link (not yet up: the caller drives it). Posts status 1 with the document's name first.
// 0, 1002 (no memory), 1072 (a refused name, or a connection file without a port type), 4108,
// the file layer's error for a missing file, 4705 for a resource document without its settings,
// or the link's error.
int ZELOpenQVPCfg(const uint8_t* settings, int16_t* portType, tLinkCB* link, uint8_t* userID,
                  uint8_t* password);

// True for a name that stays inside the folder it is looked up in.
bool ZELPlainFileName(const char* name);

// The gateway runs' connection opener (tGWRunServices::openConnection): ZELOpenQVPCfg with a
// link and no login.
int ZELOpenConnection(const uint8_t* settings, uint32_t* link, int16_t* portType);
