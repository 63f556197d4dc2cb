// Task ids: slots of the task table.
//
// An id is (generation << 16) | slot, the generation 1..0x7FFF being raised each time the slot
// is taken, so an id of a task that has ended no longer matches its slot once reused, and bit 31
// is never set (the check constant has it set, so no id equals it). An id is turned into a block
// by reading the table only: no address taken from the caller is ever read.
#include <vector>

#include "task/zqtask_internal.h"

namespace {

constexpr uint32_t kSlotBits = 16;
constexpr uint32_t kMaxSlots = 1u << kSlotBits;
constexpr uint32_t kMaxGeneration = 0x7FFF;

struct Slot {
  tZQTASKCB* task;
  uint16_t generation;
};

std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}
// Free slots, reused last-freed first.
std::vector<uint32_t>& FreeSlots() {
  static std::vector<uint32_t> free;
  return free;
}

}  // namespace

tZQTASKCB* TIDToTCB(uint32_t id) {
  if (id == 0 || id == kZQTaskCheckConstant) return nullptr;
  const uint32_t slot = id & (kMaxSlots - 1);
  const std::vector<Slot>& slots = Slots();
  if (slot >= slots.size()) return nullptr;
  tZQTASKCB* t = slots[slot].task;
  if (t == nullptr || t->check != (id ^ kZQTaskCheckConstant)) return nullptr;
  return t;
}

bool ZQTaskTableAdd(tZQTASKCB* t) {
  std::vector<Slot>& slots = Slots();
  std::vector<uint32_t>& free = FreeSlots();
  uint32_t slot;
  if (!free.empty()) {
    slot = free.back();
    free.pop_back();
  } else {
    if (slots.size() >= kMaxSlots) return false;
    slot = uint32_t(slots.size());
    slots.push_back({nullptr, 0});
  }
  Slot& s = slots[slot];
  s.generation = s.generation >= kMaxGeneration ? 1 : uint16_t(s.generation + 1);
  s.task = t;
  t->id = (uint32_t(s.generation) << kSlotBits) | slot;
  t->check = t->id ^ kZQTaskCheckConstant;
  return true;
}

void ZQTaskTableRemove(tZQTASKCB* t) {
  const uint32_t slot = t->id & (kMaxSlots - 1);
  std::vector<Slot>& slots = Slots();
  if (slot >= slots.size() || slots[slot].task != t) return;
  slots[slot].task = nullptr;
  t->check = 0;  // a stale pointer to the freed block no longer validates either
  FreeSlots().push_back(slot);
}

void ZQTaskTableForEach(void (*fn)(tZQTASKCB* t)) {
  std::vector<Slot>& slots = Slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].task != nullptr) fn(slots[i].task);
  }
}
