// The mirroring answers of an engine that is not enabled (fidmirror.h).
#include "ZQFile/src/fidmirror.h"

#include <cstring>

#include "ZQFile/src/zqfileerrors.h"
#include "base/shell/zqshell.h"

namespace {

// These start values are repeated in fidMirrorForgetForTests, so a changed default has to be
// changed in both places.
int32_t gSupportDecided = 0;
int32_t gSupport = 1;
int32_t gEnabled = 0;
int32_t gMaxDepth = 100;
int32_t gMirrorDebug = 0;

}  // namespace

int32_t fidSupportMirror(int32_t support, int32_t readIni) {
  if (gSupportDecided) return gSupport;
  int32_t disable = support ? 0 : 1;
  // The verdict of the argument serves as the default of the profile read, so the key can turn it
  // either way: support 1 with MirrorDisable=1 ends as 0, and support 0 with MirrorDisable=0 ends
  // as 1.
  if (readIni) disable = ZQGetPrivateProfileInt("QVSetup", "MirrorDisable", disable);
  gSupportDecided = 1;
  if (disable) {
    // No volume has a mirror, so no object has a mirror copy open; the list empties as its
    // objects close.
    gSupport = 0;
  } else {
    gSupport = 1;
  }
  return gSupport;
}

int32_t fidMirrorSupported() { return gSupportDecided ? gSupport : 1; }

void fidMirrorEnable(int32_t enabled, int32_t maxDepth) {
  gEnabled = enabled ? 1 : 0;
  gMaxDepth = maxDepth;
}

int32_t fidMirrorIsEnabled() { return gEnabled; }
void fidMirrorSetDebug(int32_t level) { gMirrorDebug = level; }
int32_t fidMirrorGetDebug() { return gMirrorDebug; }
int32_t fidMirrorInit() { return fsNoErr; }

int32_t fidMirrorStatus(int16_t volume, tMirrorStatus* status) {
  if (status == nullptr) return fsErrBadArgs;
  // The zero fill is what makes state kMirrorNone and resyncState kResyncNone; a field added to
  // the struct starts at zero too.
  std::memset(status, 0, sizeof *status);
  status->volume = volume;
  status->faultThreshold = 100;
  return fsNoErr;
}

int16_t fidMirroredOn(int16_t) { return 0; }

int32_t fidGetMirrorQVPO(int16_t, int16_t, char* out, int16_t size) {
  // The buffer is emptied even though the answer is an error, so a caller that goes on to read it
  // finds an empty string. A size of 0 or less leaves it untouched.
  if (out != nullptr && size > 0) out[0] = '\0';
  return fsErrNotMirrored;
}

int32_t fidMirrorCommand(int16_t, int32_t) { return fsErrAccess; }
int32_t fidSetMirror(int16_t, int16_t, int16_t) { return fsErrAccess; }
int32_t fidMirrorIsExcluded(int16_t, int32_t) { return 0; }

int32_t fidMirrorIdle(int32_t* moreWork) {
  if (moreWork != nullptr) *moreWork = 0;
  return fsNoErr;
}

void fidMirrorForgetForTests() {
  gSupportDecided = 0;
  gSupport = 1;
  gEnabled = 0;
  gMaxDepth = 100;
  gMirrorDebug = 0;
}
