/*
 * Wraps malloc and free so that a block carries its own size and guard, and keeps a running byte
 * count in the current session's record. QVNewPtr fills the front, registers the data address and
 * then bills; QVDispos checks the address and guard, unregisters, frees and then credits. The bill
 * belongs to whichever session is current at the call, so a block released under another session
 * is credited to that one. The same billing routines are handed to the store as hooks.
 */
#include "store/io/qvmem.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"

int16_t MemDbg = 0;

namespace {

constexpr size_t kFront = 8;  // size, guard word

// Data addresses of the blocks handed out and not yet released.
std::unordered_set<const void*>& LiveBlocks() {
  static std::unordered_set<const void*> blocks;
  return blocks;
}

uint8_t* Front(const void* data) { return static_cast<uint8_t*>(const_cast<void*>(data)) - kFront; }

// Reads the block's front, so the address must be a live one; `at` is 0 for the size and 4 for the
// guard word.
uint32_t FrontWord(const void* data, size_t at) {
  uint32_t v;
  std::memcpy(&v, Front(data) + at, 4);
  return v;
}

// The guard word of a live block; 0 for an address that is not one (its word was cleared when
// it was released, or it never was a block).
uint32_t GuardOf(const void* data) {
  return LiveBlocks().count(data) != 0 ? FrontWord(data, 4) : 0;
}

uint32_t Low32(const void* data) { return uint32_t(reinterpret_cast<uintptr_t>(data)); }

}  // namespace

void AlertError(const char* format, ...) {
  char text[300];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  va_end(args);
  ReportLog(text);
  ZQBeep();
  ZQTaskTraceback();
}

void* QVNewPtr(int32_t size) {
  // A negative size would become a huge size_t below. Zero is accepted and gives a front with no
  // data behind it.
  if (size < 0) return nullptr;
  auto* front = static_cast<uint8_t*>(std::malloc(kFront + size_t(size)));
  if (front == nullptr) return nullptr;
  const uint32_t words[2] = {uint32_t(size), kQVPtrGuard};
  std::memcpy(front, words, kFront);
  void* data = front + kFront;
  LiveBlocks().insert(data);
  BillMem(size);
  return data;
}

int32_t GetQVSPtrSize(const void* data) {
  const uint32_t guard = data != nullptr ? GuardOf(data) : 0;
  if (guard != kQVPtrGuard) {
    AlertError("QVS: Bad QVPtr (key: %lX, ptr: %lX)", guard, Low32(data));
    return 0;
  }
  return int32_t(FrontWord(data, 0));
}

void QVDispos(void* data, int32_t credit) {
  if (data == nullptr) {
    AlertError("QVS: NULL QVPtr");
    return;
  }
  const uint32_t guard = GuardOf(data);
  if (guard != kQVPtrGuard) {
    AlertError("QVS: Dispos bad QVPtr (key: %lX, ptr: %lX)", guard, Low32(data));
    return;
  }
  // The size is read while the front still exists, since the credit comes after the free.
  const int32_t size = int32_t(FrontWord(data, 0));
  // The guard word goes first, so that a copy of the address used again is caught.
  std::memset(Front(data) + 4, 0, 4);
  LiveBlocks().erase(data);
  std::free(Front(data));
  if (credit != 0) CreditMem(size);
}

void QVDisposPtr(void* data) { QVDispos(data, 1); }

void BillMem(int32_t bytes) {
  if (sgd == nullptr) return;
  sgd->memBilled += bytes;
  if (MemDbg != 0) ZQprintf("mem: [%d] -bill  %ld bytes\n", int(sgd->sessNum), bytes);
}

void CreditMem(int32_t bytes) {
  if (sgd == nullptr) return;
  sgd->memBilled -= bytes;
  if (MemDbg != 0) ZQprintf("mem: [%d] +credit %ld bytes\n", int(sgd->sessNum), bytes);
}

// A bad block has size 0, so it raises the alert and leaves the bill as it was.
void BillUserPtr(const void* data) { BillMem(GetQVSPtrSize(data)); }

void CreditUserPtr(const void* data) { CreditMem(GetQVSPtrSize(data)); }

int32_t CheckSessionMem(int32_t bytes) {
  if (MemoryProtect != 0) return 0;
  if (sgd == nullptr) return 1;
  // The sum is made in 64 bits so that it cannot overflow. With 900 billed and a limit of 1000, 99
  // more bytes pass and 100 do not.
  return int64_t(sgd->memBilled) + bytes < int64_t(sgd->memLimit) ? 1 : 0;
}

void InstallSessionMemoryBilling() {
  tStoreMemoryHooks hooks;
  hooks.bill = BillMem;
  hooks.credit = CreditMem;
  hooks.check = [](int32_t bytes) { return int(CheckSessionMem(bytes)); };
  SetStoreMemoryHooks(hooks);
}
