/*
 * Serves the service requests held in one shared atomic word: PostServiceRequest stores a request
 * and wakes SysUI, and CheckServiceRequests runs the matching handler and overwrites the word with
 * the outcome, which a waiting requester polls for.
 */
#include "server/system/service.h"

#include "postoffice/report/report.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "zqfile/fid/fidmirror.h"

std::atomic<int> QVSServiceRequest{kServiceNone};

void PostServiceRequest(int request) {
  QVSServiceRequest.store(request);
  // SysUI sleeps until something for it arrives.
  if (gHoldWakeProc != nullptr) gHoldWakeProc();
}

int QVSServicePause() {
  (void)fidMirrorCommand(0, kMirrorCmdPause);
  return 1;
}
int QVSServiceContinue() {
  (void)fidMirrorCommand(0, kMirrorCmdContinue);
  return 1;
}
int QVSServiceResync() {
  (void)fidMirrorCommand(0, kMirrorCmdResync);
  return 1;
}
int QVSServicePolite() {
  RequestPoliteShutdown();
  return 1;
}
int QVSServiceFast() {
  RequestFastShutdown();
  return 1;
}

void CheckServiceRequests() {
  const int request = QVSServiceRequest.load();
  // An idle word, or an answer of 6 or 7 not yet cleared, lies outside 1 to 5 and is left alone.
  if (request < kServicePause || request > kServiceFast) return;
  Report("Recognized incoming NT Service request.");
  int served = 0;
  switch (request) {
    case kServicePause: served = QVSServicePause(); break;
    case kServiceContinue: served = QVSServiceContinue(); break;
    case kServiceResync: served = QVSServiceResync(); break;
    case kServicePolite: served = QVSServicePolite(); break;
    default: served = QVSServiceFast(); break;
  }
  // A shutdown counts as served once it is requested, not once it is complete.
  QVSServiceRequest.store(served != 0 ? kServiceDone : kServiceFailed);
}
