// The service requests: the request word carries pause, continue, resync and the two shutdowns
// to SysUI, which serves it and answers in the same word.
//
// Threads: the task thread. QVSServiceRequest is atomic, as a service control handler on another
// thread may write it; on this platform the requests come from tasks (PostServiceRequest).
#pragma once

#include <atomic>

// The service request: 1 pause, 2 continue, 3 resync, 4 polite shutdown, 5 fast shutdown; SysUI
// stores 6 when served, 7 when not.
enum tServiceRequest : int {
  kServiceNone = 0,
  kServicePause = 1,
  kServiceContinue = 2,
  kServiceResync = 3,
  kServicePolite = 4,
  kServiceFast = 5,
  kServiceDone = 6,
  kServiceFailed = 7,
};
extern std::atomic<int> QVSServiceRequest;
// Sets the request word and wakes SysUI (task thread).
void PostServiceRequest(int request);
// Serves a pending service request (SysUI).
void CheckServiceRequests();
int QVSServicePause();
int QVSServiceContinue();
int QVSServiceResync();
int QVSServicePolite();
int QVSServiceFast();
