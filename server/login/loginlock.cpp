#include "server/login/loginlock.h"

#include <cstring>

#include "server/login/login.h"

namespace {

// Longest address text kept (an IPv4 address with its dots fits; longer ones are cut).
constexpr size_t kAddressRoom = 48;

struct tPair {
  bool used = false;
  uint32_t clientID = 0;
  char address[kAddressRoom] = {};
  uint8_t count = 0;
  uint32_t since = 0;  // the start of the count, then the time of the failure that locked
};

tPair gPairs[kLoginLockPairs];

bool Locked(const tPair& pair, uint32_t now) {
  return pair.count >= kLoginLockFailures &&
         uint64_t(now) <= uint64_t(pair.since) + kLoginLockSeconds;
}

tPair* Find(uint32_t clientID, const char* address) {
  for (tPair& pair : gPairs) {
    if (pair.used && pair.clientID == clientID &&
        std::strncmp(pair.address, address, kAddressRoom - 1) == 0)
      return &pair;
  }
  return nullptr;
}

// A free pair, else the one to give way: unlocked before locked, then the oldest.
tPair* Room(uint32_t now) {
  tPair* best = nullptr;
  for (tPair& pair : gPairs) {
    if (!pair.used) return &pair;
    if (best == nullptr) {
      best = &pair;
      continue;
    }
    const bool locked = Locked(pair, now);
    const bool bestLocked = Locked(*best, now);
    if (locked != bestLocked) {
      if (!locked) best = &pair;
    } else if (now - pair.since > now - best->since) {
      best = &pair;
    }
  }
  return best;
}

}  // namespace

int LoginLockCheck(uint32_t clientID, const char* address, uint32_t now) {
  const tPair* pair = Find(clientID, address != nullptr ? address : "");
  return pair != nullptr && Locked(*pair, now) ? 1053 : 0;
}

void LoginLockFailure(uint32_t clientID, const char* address, uint32_t now) {
  if (address == nullptr) address = "";
  tPair* pair = Find(clientID, address);
  if (pair == nullptr) {
    pair = Room(now);
    *pair = tPair{};
    pair->used = true;
    pair->clientID = clientID;
    std::strncpy(pair->address, address, kAddressRoom - 1);
    pair->since = now;
  }
  if (pair->count >= kLoginLockFailures ||
      uint64_t(now) >= uint64_t(pair->since) + kLoginLockSeconds) {
    pair->count = 0;
    pair->since = now;
  }
  ++pair->count;
  // The lock runs from the third failure.
  if (pair->count == kLoginLockFailures) pair->since = now;
}

void LoginLockReset() {
  for (tPair& pair : gPairs) pair = tPair{};
}
