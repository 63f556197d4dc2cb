#include "store/record/newids.h"

#include "postoffice/server/pohelpers.h"
#include "postoffice/server/sysprofile.h"
#include "task/zqtask.h"

uint32_t NextUID = 0;
int32_t NextCID = 0;

namespace {

int32_t WriteProfile() { return RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0); }

// A reservation being written: the profile's limit in memory is already the new one, while the
// disk still holds `onDisk` until the write has ended.
struct tReserving {
  bool busy = false;
  uint32_t onDisk = 0;
};
tReserving gUIDReserving;
tReserving gCIDReserving;

bool Below(uint32_t next, uint32_t limit) { return int32_t(limit - next) > 0; }

// The limits are kept as unsigned numbers so that the step of 100 wraps rather than overflows.
template <typename T>
int32_t NextID(T* next, T* limit, tReserving* reserving, T* id) {
  // Only numbers below the limit that is on the disk are handed out: while another task writes
  // a new limit (the write yields), this one waits for it rather than trusting the limit that is
  // only in memory, which a crash during that write would lose.
  while (reserving->busy && !Below(uint32_t(*next), reserving->onDisk)) GiveUpCPU();
  // Reached (or, with a limit that was lowered by hand, passed): reserve the next block.
  if (!Below(uint32_t(*next), uint32_t(*limit))) {
    const T old = *limit;
    *limit = T(uint32_t(*next) + kIDReserveBlock);
    reserving->busy = true;
    reserving->onDisk = uint32_t(old);
    const int32_t error = WriteProfile();
    reserving->busy = false;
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
  gUIDReserving = tReserving{true, uidLimit};
  gCIDReserving = tReserving{true, uint32_t(cidLimit)};
  const int32_t error = WriteProfile();
  gUIDReserving.busy = false;
  gCIDReserving.busy = false;
  if (error != 0) {
    SysProfile.nextUserID = uidLimit;
    SysProfile.nextClientID = cidLimit;
  }
  return error;
}

int32_t NewUID(uint32_t* id) { return NextID(&NextUID, &SysProfile.nextUserID, &gUIDReserving, id); }

int32_t NewCID(int32_t* id) { return NextID(&NextCID, &SysProfile.nextClientID, &gCIDReserving, id); }
