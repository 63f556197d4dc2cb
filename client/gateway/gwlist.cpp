/*
 * Keeps an array of equal-sized records inside a single memory handle and re-reads its head from
 * the block on every call, so no state lives outside the handle. Each operation first has the head
 * checked against the block's real size, then works at byte offsets computed from it. Adding and
 * deleting resize the block first and rewrite the count afterwards, so the count does not run
 * ahead of the bytes present.
 */
#include "client/gateway/gwlist.h"

#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"

namespace {

constexpr uint32_t kHead = 8;

struct tHead {
  int32_t count = 0;
  int32_t size = 0;
};

// The list's head; a count or size the block cannot hold reads as an empty list.
tHead HeadOf(ZQHandle list) {
  tHead head;
  if (list == 0) return head;
  const uint32_t bytes = ZQGetHandleSize(list);
  if (bytes < kHead) return head;
  uint8_t raw[kHead];
  uint32_t length = kHead;
  if (ZQHandleToPtr(list, raw, &length) != 0 || length != kHead) return head;
  head.count = int16_t(ZQGetLE16(raw));
  head.size = int16_t(ZQGetLE16(raw + 2));
  // Three 280-byte elements need 8 + 3 * 280 = 848 bytes; a larger block passes, a smaller one
  // reads as empty.
  if (head.count < 0 || head.size <= 0 ||
      kHead + uint64_t(head.count) * uint64_t(head.size) > bytes) {
    return tHead{};
  }
  return head;
}

void SetCount(ZQHandle list, int32_t count) {
  uint8_t* block = static_cast<uint8_t*>(ZQLock(list, nullptr));
  if (block == nullptr) return;
  ZQPutLE16(block, uint16_t(count));
  ZQUnLock(list, 0);
}

}  // namespace

ZQHandle NewEmptyList(int16_t elementSize) {
  if (elementSize <= 0) return 0;
  const ZQHandle list = ZQNewHandleClr(kHead);
  if (list == 0) return 0;
  uint8_t* block = static_cast<uint8_t*>(ZQLock(list, nullptr));
  if (block == nullptr) {
    // ZQDispose takes the handle's address, and list is const, hence the copy.
    ZQHandle doomed = list;
    ZQDispose(&doomed);
    return 0;
  }
  // The count is already zero from the cleared allocation.
  ZQPutLE16(block + 2, uint16_t(elementSize));
  ZQUnLock(list, 0);
  return list;
}

int32_t HowMany(ZQHandle list) { return HeadOf(list).count; }

int AddToList(ZQHandle list, const void* element) {
  const tHead head = HeadOf(list);
  // Size 0 is how HeadOf reports an unusable list. The count is read back as signed 16-bit, so
  // 32768 would turn negative and the whole list would read as empty.
  if (head.size == 0 || head.count >= 0x7FFF) return -1;
  const int16_t error = ZQPtrAndHandle(element, list, uint32_t(head.size));
  if (error != 0) return error;
  SetCount(list, head.count + 1);
  return 0;
}

int GetNthElement(ZQHandle list, int32_t n, void* out) {
  const tHead head = HeadOf(list);
  // An unusable list has count 0, so it fails here too. The caller's buffer must hold a full
  // element.
  if (n < 0 || n >= head.count) return -1;
  const uint8_t* block = static_cast<const uint8_t*>(ZQLock(list, nullptr));
  if (block == nullptr) return -1;
  std::memcpy(out, block + kHead + uint32_t(n) * uint32_t(head.size), size_t(head.size));
  ZQUnLock(list, 0);
  return 0;
}

void DeleteListElement(ZQHandle list, int32_t n) {
  const tHead head = HeadOf(list);
  if (n < 0 || n >= head.count) return;
  // With 280-byte elements, deleting n = 2 cuts 280 bytes at 8 + 560 = 568; later elements move
  // down one index.
  if (ZQDeleteFromHandle(list, kHead + uint32_t(n) * uint32_t(head.size), uint32_t(head.size)) == 0)
    SetCount(list, head.count - 1);
}

int ForEachListElement(ZQHandle list, void (*function)(int32_t index, void* element, void* data),
                       void* data) {
  const tHead head = HeadOf(list);
  uint8_t* block = head.count > 0 ? static_cast<uint8_t*>(ZQLock(list, nullptr)) : nullptr;
  if (block == nullptr) return 0;
  // The callback gets a pointer into the locked block and the count was read beforehand, so it
  // must not add or delete elements.
  for (int32_t i = 0; i < head.count; ++i) function(i, block + kHead + uint32_t(i) * uint32_t(head.size), data);
  ZQUnLock(list, 0);
  return 0;
}
