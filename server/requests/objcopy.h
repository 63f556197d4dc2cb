// Copies (request 16): an item of a container copied whole into another container or into a
// document (documents, file objects and texts by the copy flags, containers with their tree),
// or one component of a document (a name, an attachment) copied into another object.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tOCB;
struct tItemRec;

constexpr int16_t kReqObjCopy = 16;

// Results besides the store's.
constexpr int kCopyInvalidObjID = 1005;
constexpr int kCopyUnknownType = 1014;
constexpr int kCopyNotImplemented = 1017;
constexpr int kCopyAccessDenied = 1030;

// The handler: the request record (host order) and its code; sends reply 16 and returns the
// send's result.
int doObjCopy(const uint8_t* request, int16_t code);

// May the session copy the container's item with the access word: 0; 1030 without the access
// 0x1200 (0x5200 for an item with flags bit 13), without access bit 0x80 for a restricted item
// (flags bit 1), without the copy privilege or for a calendar entry hidden from the user; 1017
// for an item whose form defines directory entries.
int CheckCopyItem(tOCB* container, const tItemRec& item, uint32_t access);
// True for the forms whose documents define directory entries: 65, 88, 118, 124 and 126.
bool FormUsedByOrgDirEntries(uint16_t form);

// Installs the handler of request 16.
void InstallObjCopy();
