// Thread-local data: one value per operating-system thread under a key.
//
// The library's per-thread working buffers (formatting, console output) live here. A key
// variable holds all ones until its first use. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kZQTlsNoKey = 0xFFFFFFFFu;

// A new key, or kZQTlsNoKey when the system has none left.
[[nodiscard]] uint32_t ZQTlsAllocKey();
// Frees the key held in *key (if any) and sets it to kZQTlsNoKey.
void ZQTlsFreeKey(uint32_t* key);
// The calling thread's value under the key; Get answers null for kZQTlsNoKey.
void ZQTlsSet(uint32_t key, void* value);
void* ZQTlsGet(uint32_t key);
// The calling thread's buffer under *key: allocates the key on first use, then a zeroed block of
// size bytes on this thread's first call; later calls answer the same block (whatever its size).
// The block lives as long as the process. Null when no key or no memory is left.
void* ZQTlsGetBuffer(uint32_t* key, size_t size);
