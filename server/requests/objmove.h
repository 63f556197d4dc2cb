// Moves (request 15) and links (request 17): an item moved into another container, or to
// another place of its folder, with a container's folder moved on disk beside its item record;
// a link to a conference or folder put into a container. Each answers with its request's code:
// result, the source's client object id, the source item index.
//
// A container item that moves to another container takes its folder along. The folder moves
// first; when the item record's move then fails the folder is moved back, so that the folder
// always lies where its item record says.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqObjMove = 15;
constexpr int16_t kReqObjLink = 17;

// Results besides the store's.
constexpr int kMoveInvalidObjID = 1005;
constexpr int kMoveBusy = 1021;
constexpr int kMoveAccessDenied = 1030;
constexpr int kMoveNotAConference = 1032;
constexpr int kMoveAcrossVolumes = 1071;
constexpr int kMoveMustRead = 1096;

// The handlers: the request record (host order) and its code; each sends its reply and returns
// the send's result.
int doObjMove(const uint8_t* request, int16_t code);
int doObjLink(const uint8_t* request, int16_t code);

// A hook between the folder's move on disk and the item record's move (tests stop a child
// process there). Null: none.
void SetMoveStepHook(void (*hook)(int32_t step));

// Installs the handlers of requests 15 and 17.
void InstallObjMove();
