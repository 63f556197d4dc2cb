#include "base/mem/zqtls.h"

#include <pthread.h>

#include <cstdlib>

// Keys are pthread keys. A buffer key is made with a destructor, so a worker thread that ends
// gives its buffer back; the main thread's buffers live until the process ends.

namespace {

void FreeBuffer(void* block) { std::free(block); }

uint32_t AllocKey(void (*destructor)(void*)) {
  pthread_key_t key;
  if (pthread_key_create(&key, destructor) != 0) return kZQTlsNoKey;
  return static_cast<uint32_t>(key);
}

pthread_mutex_t gBufferKeyLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

uint32_t ZQTlsAllocKey() { return AllocKey(nullptr); }

void ZQTlsFreeKey(uint32_t* key) {
  if (*key != kZQTlsNoKey) pthread_key_delete(static_cast<pthread_key_t>(*key));
  *key = kZQTlsNoKey;
}

void ZQTlsSet(uint32_t key, void* value) {
  if (key != kZQTlsNoKey) pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void* ZQTlsGet(uint32_t key) {
  if (key == kZQTlsNoKey) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(key));
}

void* ZQTlsGetBuffer(uint32_t* key, size_t size) {
  if (__atomic_load_n(key, __ATOMIC_ACQUIRE) == kZQTlsNoKey) {
    // Two threads may meet a fresh key variable at once: make the key under a lock.
    pthread_mutex_lock(&gBufferKeyLock);
    if (*key == kZQTlsNoKey) __atomic_store_n(key, AllocKey(FreeBuffer), __ATOMIC_RELEASE);
    pthread_mutex_unlock(&gBufferKeyLock);
    if (*key == kZQTlsNoKey) return nullptr;
  }
  void* block = ZQTlsGet(*key);
  if (block != nullptr) return block;
  block = std::calloc(1, size);
  if (block != nullptr) ZQTlsSet(*key, block);
  return block;
}
