#include "messaging/unread/profiles.h"

#include <cstring>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"

namespace {

tProfileServices gServices;
constexpr uint32_t kUnlimited = 2147483647u;

}  // namespace

void SetProfileServices(const tProfileServices& services) { gServices = services; }
const tProfileServices& ProfileServices() { return gServices; }

tUPShared* NewUserProfile(int32_t withTable) {
  tUPShared* profile = new (std::nothrow) tUPShared();
  if (profile == nullptr) return nullptr;
  if (withTable) {
    profile->table = NewCITTTable();
    if (profile->table == 0) {
      delete profile;
      return nullptr;
    }
  }
  return profile;
}

tUPShared* LinkUserProfile(tUPShared* profile) {
  if (profile != nullptr) ++profile->refCount;
  return profile;
}

void UnlinkUserProfile(tUPShared** profile) {
  if (profile == nullptr || *profile == nullptr) return;
  tUPShared* block = *profile;
  *profile = nullptr;
  if (--block->refCount > 0) return;
  if (block->table != 0) ZQDispose(&block->table);
  std::memset(block->profile.bytes, 0, sizeof block->profile.bytes);
  delete block;
}

int GetUserProf(int16_t volume, int32_t dirID, int32_t clientID, tUserProfIO mode,
                tUPShared** out, int32_t withTable, tOCB** ocbOut) {
  *out = gServices.findSessionProfile != nullptr ? gServices.findSessionProfile(clientID) : nullptr;
  if (*out != nullptr) return 0;
  tUPShared* block = NewUserProfile(withTable);
  if (block == nullptr) return 1002;
  const int error = RWUserProf(volume, dirID, 1, &block->profile, withTable ? block : nullptr,
                               mode, ocbOut);
  if (error != 0) {
    UnlinkUserProfile(&block);
    *out = nullptr;
    return error;
  }
  *out = block;
  return 0;
}

int WithinQuotaEstimate(uint32_t sizeKB, const tUPShared* profile, uint32_t factor) {
  if (profile == nullptr) return 1;
  const uint32_t quota = ZQGetLE32(profile->profile.bytes + kUPQuotaKB);
  if (quota == 0 || quota == kUnlimited) return 1;
  if (factor != 0 && quota > kUnlimited / factor) return 1;
  const uint64_t used = ZQGetLE32(profile->profile.bytes + kUPUsedKB);
  return used + sizeKB <= uint64_t(quota) * factor ? 1 : 0;
}
