// The database-extension interface: the call block every selector travels in, the areas of the
// selectors, the records exchanged as parts and the server's callback table.
//
// The block crosses a library boundary, so every offset and width is part of the interface and is
// pinned below. Numbers are in the host's byte order (little-endian); records are packed, without
// padding. Pointers are the platform's (64 bits): every field after a pointer sits 4 bytes later
// than in the 32-bit layout the interface began with. An extension includes this header only; it
// needs nothing else of the server.
#pragma once

#include <cstddef>
#include <cstdint>

// Selectors.
inline constexpr int16_t kDBSelInit = 0;
inline constexpr int16_t kDBSelShutdown = 1;
inline constexpr int16_t kDBSelNewTrans = 2;
inline constexpr int16_t kDBSelEndTrans = 3;
inline constexpr int16_t kDBSelHandlePart = 4;
inline constexpr int16_t kDBSelBeginTrans = 5;
inline constexpr int16_t kDBSelObjAvail = 12;
inline constexpr int16_t kDBSelNextPart = 13;
inline constexpr int16_t kDBSelExecute = 14;
inline constexpr int16_t kDBSelHitInfo = 16;
inline constexpr int16_t kDBSelGetStatus = 17;
inline constexpr int16_t kDBSelPathComp = 1000;

// Capability flags an extension answers at init.
inline constexpr uint32_t kDBFlagAPI2 = 0x2;
inline constexpr uint32_t kDBFlagFacelessAtInit = 0x4;
inline constexpr uint32_t kDBFlagSessionTrans = 0x8;
inline constexpr uint32_t kDBFlagAuthenticator = 0x10;

// The interface version the server offers at init.
inline constexpr int16_t kDBInterfaceVersion = 2500;

// Result codes of the interface: an extension missing, faulted or disabled; a name record's
// output too small.
inline constexpr int16_t kDBNoExtension = 1069;
inline constexpr int32_t kDBOutputTooSmall = 7004;

#pragma pack(push, 1)

// Selector 0, init. In: the callback table, the server's protocol version and site id, the
// offered interface version, the extension's name (length-prefixed), the constant 1. Out (with
// the extension id in the header): the extension's version and its flags.
struct tDBInitArea {
  const void* hooks;
  int16_t protocolVersion;
  int32_t siteID;
  uint8_t reserved1[10];
  int16_t version;
  uint8_t name[32];
  uint32_t flags;
  uint8_t reserved2[4];
  int16_t one;
};

// Selector 2, new transaction.
struct tDBNewTransArea {
  int16_t formID;
  uint32_t refTransID;   // 0, or the hit list's transaction when a hit is reopened
  uint32_t access;       // access flags of the opened object
  int16_t transFlags;    // transaction flags asked for
  uint32_t itemFlags;    // the document header's item flag word (bytes 234-237)
  uint32_t itemWord;     // the header word after it (bytes 238-241)
  int16_t objectType;
  int16_t charset;
};

// Selector 5, begin transaction: the form id again.
struct tDBBeginTransArea {
  int16_t formID;
};

// Selector 4, one piece of one part (tDBHandlePart).
struct tDBHandlePart {
  int16_t partID;
  const void* data;      // the piece; an int16 -1 when the server has no data
  int32_t length;
  int16_t last;          // 1 on the piece that ends the value
  int32_t index;
  int32_t offset;        // of this piece in the whole value
  int16_t mode;
};

// Selector 12, is a part available.
struct tDBObjAvailArea {
  int32_t status;        // 0 nothing yet, 1 nothing to do, 2 part ready, 3 done, 4 follow-up, 5 close
  int32_t followUpID;
  int16_t busy;
};

// Selector 13, next part (tDBObjectGetNextPart).
struct tDBObjectGetNextPart {
  int16_t partID;        // in 800 (none); out the part delivered
  void* buffer;
  int32_t length;        // in the room; out the piece's length
  int16_t last;
  int32_t index;
};

// Selector 16, the location text of a hit.
struct tDBHitInfoArea {
  int32_t hitKey;
  uint8_t text[201];     // length-prefixed, at most 200 characters
};

// Selector 17, status (tDBGetStatus).
struct tDBGetStatus {
  int32_t availCode;     // must be 1
  int16_t kind;          // in the form id; out the result's kind
  int16_t transFlags;
  uint32_t transID;      // in the replaced transaction; out the hit list to re-use
  uint8_t reserved[8];
  uint32_t addAccess;
  uint32_t removeAccess;
  int16_t objectType;    // 0 means 17
  int16_t charset;       // 0 means the post office's
};

// Selector 1000, path components of a hit.
struct tDBPathCompArea {
  int16_t hitKey;
  void* buffer;
  int32_t length;        // in the room; out the bytes written
};

// The room every call has for its selector's area: the largest area, rounded up.
inline constexpr size_t kDBAreaSize = 212;

// The call block: a 12-byte header, then the selector's area.
struct tDBParamBlock {
  int16_t rc;            // 0 success; the server sets 1069 for a faulted or disabled extension
  uint32_t extensionID;
  uint32_t transID;
  int16_t selector;
  union {
    tDBInitArea init;
    tDBNewTransArea newTrans;
    tDBBeginTransArea beginTrans;
    tDBHandlePart part;
    tDBObjAvailArea avail;
    tDBObjectGetNextPart next;
    tDBHitInfoArea hitInfo;
    tDBGetStatus status;
    tDBPathCompArea pathComp;
    uint8_t bytes[kDBAreaSize];
  } area;
};

// A file specifier (tDBFSSpec).
struct tDBFSSpec {
  int16_t vRefNum;
  int32_t dirID;
  uint8_t name[32];      // length-prefixed, at most 31 characters
  int16_t objectType;    // 2 folder, 5 a file found by its path
  uint32_t rights;
  uint8_t zero[4];
};

// A name record (tDBNameID).
struct tDBNameID {
  uint8_t name[201];
  int16_t nameClass;
  int32_t siteID;
  int32_t clientID;
  int32_t remote;
  tDBFSSpec home;
};

// The server's callbacks, handed at init.
using tDBGiveUpCPUProc = void (*)();
using tDBReportProc = void (*)(const char* format, ...);
using tDBPrintfProc = void (*)(const char* format, ...);
using tDBGetDataProc = int (*)(int32_t code, const void* input, void* output, int32_t outputSize);
struct tQVServerHooks {
  tDBGiveUpCPUProc giveUpCPU;
  void* unused1;
  tDBReportProc report;
  tDBPrintfProc printf;
  tDBGetDataProc getData;
  void* unused2;
};

#pragma pack(pop)

// The one function every extension exports.
using tDBEntryProc = void (*)(tDBParamBlock* block);
inline constexpr const char* kDBEntryName = "DBEntry";

// A data code of DBGetData: four characters, the first in the high byte.
constexpr int32_t DBCode(const char (&c)[5]) {
  return int32_t((uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
                 (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3])));
}

// ---- The layout, pinned ----
static_assert(offsetof(tDBParamBlock, rc) == 0);
static_assert(offsetof(tDBParamBlock, extensionID) == 2);
static_assert(offsetof(tDBParamBlock, transID) == 6);
static_assert(offsetof(tDBParamBlock, selector) == 10);
static_assert(offsetof(tDBParamBlock, area) == 12);
static_assert(sizeof(tDBParamBlock) == 12 + kDBAreaSize);
// Offsets of the block (header included) as an extension reads them.
static_assert(12 + offsetof(tDBInitArea, hooks) == 12);
static_assert(12 + offsetof(tDBInitArea, protocolVersion) == 20);
static_assert(12 + offsetof(tDBInitArea, siteID) == 22);
static_assert(12 + offsetof(tDBInitArea, version) == 36);
static_assert(12 + offsetof(tDBInitArea, name) == 38);
static_assert(12 + offsetof(tDBInitArea, flags) == 70);
static_assert(12 + offsetof(tDBInitArea, one) == 78);
static_assert(sizeof(tDBInitArea) == 68);
static_assert(12 + offsetof(tDBNewTransArea, refTransID) == 14);
static_assert(12 + offsetof(tDBNewTransArea, access) == 18);
static_assert(12 + offsetof(tDBNewTransArea, transFlags) == 22);
static_assert(12 + offsetof(tDBNewTransArea, itemFlags) == 24);
static_assert(12 + offsetof(tDBNewTransArea, itemWord) == 28);
static_assert(12 + offsetof(tDBNewTransArea, objectType) == 32);
static_assert(12 + offsetof(tDBNewTransArea, charset) == 34);
static_assert(sizeof(tDBNewTransArea) == 24);
static_assert(12 + offsetof(tDBHandlePart, data) == 14);
static_assert(12 + offsetof(tDBHandlePart, length) == 22);
static_assert(12 + offsetof(tDBHandlePart, last) == 26);
static_assert(12 + offsetof(tDBHandlePart, index) == 28);
static_assert(12 + offsetof(tDBHandlePart, offset) == 32);
static_assert(12 + offsetof(tDBHandlePart, mode) == 36);
static_assert(sizeof(tDBHandlePart) == 26);
static_assert(12 + offsetof(tDBObjAvailArea, followUpID) == 16);
static_assert(12 + offsetof(tDBObjAvailArea, busy) == 20);
static_assert(12 + offsetof(tDBObjectGetNextPart, buffer) == 14);
static_assert(12 + offsetof(tDBObjectGetNextPart, length) == 22);
static_assert(12 + offsetof(tDBObjectGetNextPart, last) == 26);
static_assert(12 + offsetof(tDBObjectGetNextPart, index) == 28);
static_assert(sizeof(tDBObjectGetNextPart) == 20);
static_assert(12 + offsetof(tDBHitInfoArea, text) == 16);
static_assert(sizeof(tDBHitInfoArea) == 205);
static_assert(12 + offsetof(tDBGetStatus, kind) == 16);
static_assert(12 + offsetof(tDBGetStatus, transFlags) == 18);
static_assert(12 + offsetof(tDBGetStatus, transID) == 20);
static_assert(12 + offsetof(tDBGetStatus, addAccess) == 32);
static_assert(12 + offsetof(tDBGetStatus, removeAccess) == 36);
static_assert(12 + offsetof(tDBGetStatus, objectType) == 40);
static_assert(12 + offsetof(tDBGetStatus, charset) == 42);
static_assert(12 + offsetof(tDBPathCompArea, buffer) == 14);
static_assert(12 + offsetof(tDBPathCompArea, length) == 22);
static_assert(sizeof(tDBHitInfoArea) <= kDBAreaSize && sizeof(tDBGetStatus) <= kDBAreaSize);
static_assert(offsetof(tDBFSSpec, dirID) == 2 && offsetof(tDBFSSpec, name) == 6);
static_assert(offsetof(tDBFSSpec, objectType) == 38 && offsetof(tDBFSSpec, rights) == 40);
static_assert(sizeof(tDBFSSpec) == 48);
static_assert(offsetof(tDBNameID, nameClass) == 201 && offsetof(tDBNameID, siteID) == 203);
static_assert(offsetof(tDBNameID, clientID) == 207 && offsetof(tDBNameID, remote) == 211);
static_assert(offsetof(tDBNameID, home) == 215 && sizeof(tDBNameID) == 263);
static_assert(offsetof(tQVServerHooks, report) == 2 * sizeof(void*));
static_assert(offsetof(tQVServerHooks, getData) == 4 * sizeof(void*));
static_assert(sizeof(tQVServerHooks) == 6 * sizeof(void*));
