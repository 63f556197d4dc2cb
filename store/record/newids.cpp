#include "store/record/newids.h"

#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"

uint32_t NextUID = 0;
int32_t NextCID = 0;

namespace {

int32_t WriteProfile() { return RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0); }

// The limits are kept as unsigned numbers so that the step of 100 wraps rather than overflows.
template <typename T>
int32_t NextID(T* next, T* limit, T* id) {
  // Reached (or, with a limit that was lowered by hand, passed): reserve the next block.
  if (int32_t(uint32_t(*limit) - uint32_t(*next)) <= 0) {
    const T old = *limit;
    *limit = T(uint32_t(*next) + kIDReserveBlock);
    const int32_t error = WriteProfile();
    if (error != 0) {
      // A limit raised only in memory would let the numbers above the stored one out, and
      // after a crash those would be handed out again.
      *limit = old;
      return error;
    }
  }
  *id = *next;
  *next = T(uint32_t(*next) + 1);
  return 0;
}

}  // namespace

int32_t ReserveIDsAtStartUp() {
  const uint32_t uidLimit = SysProfile.nextUserID;
  const int32_t cidLimit = SysProfile.nextClientID;
  NextUID = uidLimit;
  NextCID = cidLimit;
  SysProfile.nextUserID = uidLimit + kIDReserveBlock;
  SysProfile.nextClientID = int32_t(uint32_t(cidLimit) + kIDReserveBlock);
  const int32_t error = WriteProfile();
  if (error != 0) {
    SysProfile.nextUserID = uidLimit;
    SysProfile.nextClientID = cidLimit;
  }
  return error;
}

int32_t NewUID(uint32_t* id) { return NextID(&NextUID, &SysProfile.nextUserID, id); }

int32_t NewCID(int32_t* id) { return NextID(&NextCID, &SysProfile.nextClientID, id); }
