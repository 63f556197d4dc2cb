/*
 * Creation goes through operator new, which clears the block before any constructor can set
 * fields, and release through Dispose, whose delete runs the virtual destructor.
 */
#include "base/mem/croot.h"

#include <cstring>
#include <new>

#include "base/mem/zqmem_testing.h"

int32_t CRoot::Objs = 0;

void CRoot::Dispose() { delete this; }

void CRoot::DisposeObject(CRoot* object) {
  if (object != nullptr) object->Dispose();
}

void* CRoot::operator new(std::size_t size) noexcept {
  if (ZQMemTakeAllocationFailure()) return nullptr;
  void* block = ::operator new(size, std::nothrow);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void CRoot::operator delete(void* block) noexcept { ::operator delete(block); }
