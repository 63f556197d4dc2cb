#include "server/session/admission.h"

#include <cstring>

namespace {

bool Displaceable(const tAdmitSlot& slot, uint32_t now) {
  return slot.preLogin && now - slot.acceptedTick >= kHandshakeGraceTicks;
}

}  // namespace

tAdmitChoice ChooseAdmission(const tAdmitSlot* slots, int count, const char* address,
                             uint32_t now) {
  tAdmitChoice choice;
  if (address == nullptr) address = "";
  // The address's own connection in its handshake, when it has one.
  for (int i = 0; i < count; ++i) {
    const tAdmitSlot& slot = slots[i];
    if (!slot.preLogin || address[0] == 0 || std::strcmp(slot.address, address) != 0) continue;
    if (Displaceable(slot, now)) {
      choice.action = kAdmitDisplace;
      choice.slot = i;
    } else {
      choice.action = kAdmitRefuseAddress;
    }
    return choice;
  }
  for (int i = 0; i < count; ++i) {
    if (slots[i].free) {
      choice.action = kAdmitTake;
      choice.slot = i;
      return choice;
    }
  }
  // The oldest connection that has not logged in, once its grace has passed.
  for (int i = 0; i < count; ++i) {
    if (!Displaceable(slots[i], now)) continue;
    if (choice.slot < 0 ||
        now - slots[i].acceptedTick > now - slots[choice.slot].acceptedTick) {
      choice.slot = i;
    }
  }
  choice.action = choice.slot >= 0 ? kAdmitDisplace : kAdmitRefuseFull;
  return choice;
}

bool HandshakeExpired(uint32_t acceptedTick, uint32_t now) {
  return now - acceptedTick >= kHandshakeTicks;
}
