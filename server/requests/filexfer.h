// File transfers: downloads of files, file items and attachments (request 22), streamed as the
// retrieval queue streams any object and resumable at a fork and an offset; uploads of new file
// items into a container (request 21) and new attachments of an open message (request 27),
// whose data then arrive as insert requests on the file object, restartable at the length a
// partial upload reached. The user's disk quota is charged in whole kilobytes, rounded up.
// What an upload is called is an item's or attachment's name only: the store chooses the file's
// own name in the container's folder, so no client-given name becomes a path.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tOCB;

constexpr int16_t kReqUpload = 21;
constexpr int16_t kReqDownload = 22;
constexpr int16_t kReqAttach = 27;

// Results besides the store's.
constexpr int kXferInvalidObjID = 1005;
constexpr int kXferNotWritable = 1008;
constexpr int kXferUnknownType = 1014;
constexpr int kXferBadPosition = 1020;
constexpr int kXferAccessDenied = 1030;
constexpr int kXferNotPartial = 1065;
constexpr int kXferPartial = 1066;
constexpr int kXferQuota = 1093;
constexpr int kXferBlocked = 1107;

// The handlers: the request record (host order) and its code; each sends its reply and returns
// the send's result.
int doDownload(const uint8_t* request, int16_t code);
int doUpload(const uint8_t* request, int16_t code);
int doAttach(const uint8_t* request, int16_t code);

// Rewrites the request of an older client in place: before build 1627 the 50 bytes of file
// information at 2 move to 6, the object id and index come from 52 and 54 and the 32-bit values
// at 56 and 60 are cleared; before build 1680 the flags word (restart) is 0.
void UploadCoerce(uint8_t* request, uint32_t build);
// The kilobytes the two forks take against the quota, each byte counted: rounded up.
int32_t UploadKilobytes(uint32_t dataSize, uint32_t rezSize);
// Reopens a partial upload's file (link) at its resume fork for writing: 0, *file and *offset
// (the fork's current length); 1065 for fork 0; the open's error.
int RestartFile(tOCB** file, const struct tOLink& link, int16_t fork, int32_t* offset);

// Installs the handlers of requests 21, 22 and 27.
void InstallFileTransfers();
