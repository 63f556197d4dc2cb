// The control block of one gateway run, shared by the client's connection and login
// (gwclient.cpp) and its scan of the peer's folders (gwscan.cpp); no one else reads it.
//
// Threads: the session task of the run.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "client/gateway/gwscan.h"
#include "messaging/gateways/gwinbound.h"
#include "transport/link/qvp.h"

struct tGWMsgObj;
struct tGWKeyExchange;

// The deepest container the scan opens (the desktop is level 1).
constexpr int32_t kGWScanDeepest = 4;

// One open container of the scan.
struct tGWScanEntry {
  int32_t objID = 0;
  int32_t index = 0;
  int16_t type = 0;
};

// Items taken in whose confirmation waits until what they wrote is flushed: the container they
// lie in (open until they are confirmed), their index and object.
struct tGWConfirm {
  tGWScanEntry container;
  int32_t index = 0;
  int32_t objID = 0;
};

struct tGCB {
  tLinkCB link = 0;
  uint8_t userID[24] = {0};
  uint8_t password[13] = {0};
  int32_t desktop = 0;
  int32_t loggedIn = 0;
  int endResult = 0;
  int32_t timeOffset = 0;
  int32_t serverVersion = 0;
  uint8_t serverName[24] = {0};
  int32_t state = 0;
  int16_t lastRequest = 0;
  uint32_t replyDue = 0;   // tick the awaited reply is late at; 0: no reply awaited
  uint32_t idleDue = 0;    // tick the peer has been silent too long at
  uint32_t options = 0;
  int32_t sizeLimit = 0;
  int32_t loginMethod = 0;
  int16_t loginCharset = 0;
  tGWKeyExchange* keyExchange = nullptr;  // form -9 while the key exchange runs (gwkeyx.cpp)
  bool builder = false;
  void* builderSession = nullptr;  // the inbound builder's, from the login reply
  tGWInboundConfig inbound;        // what the builder takes of the run's gateway

  // The scan: the open containers (entry 0 unused), the folder being scanned, the sub-scan
  // running and the items being received.
  int32_t depth = 0;
  tGWScanEntry stack[kGWScanDeepest + 1];
  uint8_t folderName[24] = {0};
  bool specialPending = false;
  uint32_t subScan = 0;        // the running sub-scan's option bit
  int32_t subScanBase = 0;     // the depth its typed folder was opened at
  int32_t subScanLimit = 0;    // the depth its items are leaves at
  bool nextFolderDeferred = false;
  tGWMsgObj* messages = nullptr;
  int32_t attachParent = 0;
  tGWConfirm confirms[kGWConfirmBatch];
  int32_t confirmCount = 0;
  // The batch whose flush was started without waiting: confirmed once the flush has ended.
  tGWConfirm flushing[kGWConfirmBatch];
  int32_t flushingCount = 0;
};
