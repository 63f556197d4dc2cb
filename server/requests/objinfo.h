// Information behind an item of a container: request 19 answers its information (the fixed
// record for clients before build 2200 and for gateway sessions, else the information form),
// request 20 changes the item's information, request 57 opens the item's history as an object
// of its own, streamed like any other.
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

constexpr int16_t kReqGetObjInfo = 19;
constexpr int16_t kReqPutObjInfo = 20;
constexpr int16_t kReqOpenHistory = 57;
// The first client build that gets the information form.
constexpr uint32_t kInfoFormBuild = 2200;

// The handlers: the request record (host order) and its code; each answers (19 or the form's
// open, 20, 7 or 57) and returns the send's result.
int doGetObjInfo(const uint8_t* request, int16_t code);
int doPutObjInfo(const uint8_t* request, int16_t code);
int doOpenHistory(const uint8_t* request, int16_t code);

// Installs the handlers of requests 19, 20 and 57.
void InstallObjInfo();
