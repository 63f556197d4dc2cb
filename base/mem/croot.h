// The root of every library class: objects are zero-filled before any constructor runs, counted
// while they live, and released through the virtual Dispose (never by the owner calling the
// destructor).
//
// Zero-filling: CRoot::operator new clears the whole object, so derived classes may rely on
// fields they do not initialise being 0. REQUIRES, in optimised builds, GCC's -flifetime-dse=1:
// by default GCC treats an object's storage as undefined when its constructor starts and may
// drop or ignore the zero-fill.
#pragma once

#include <cstddef>
#include <cstdint>

class CRoot {
 public:
  // Live objects of all library classes (plain globals: main thread and its tasks only).
  static int32_t Objs;

  CRoot() { ++Objs; }
  CRoot(const CRoot&) { ++Objs; }
  CRoot& operator=(const CRoot&) = default;
  virtual ~CRoot() { --Objs; }

  // Destroys the object and frees it.
  virtual void Dispose();
  // Disposes object when it is not null (calling Dispose on null is not allowed in C++).
  static void DisposeObject(CRoot* object);

  // Allocates size bytes from the global allocator and zero-fills them; null when out of memory
  // (the constructor then does not run and the new-expression yields null).
  static void* operator new(std::size_t size) noexcept;
  // Frees with the global deallocator.
  static void operator delete(void* block) noexcept;
};
