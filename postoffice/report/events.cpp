/*
 * Keeps registrations that tie a session to an event kind and a key, and finds the session again
 * from kind and key. A CRC of the key picks one bin of a hash table, and each bin is a doubly
 * linked list; registering, cancelling and finding take the same route, so they meet in the same
 * bin. esInit must run first: without a table, registering answers 1019 and finding answers null.
 * The table and its size are globals used here without a lock.
 */
#include "postoffice/report/events.h"

#include <cstring>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"
#include "seams/server/engineseam.h"

tQVSEventHashEntry* EventHashTable = nullptr;
int32_t EventTableSize = 0;
int32_t dbg = 2;

namespace {

bool KeyUsable(const void* key, int32_t keyLength) {
  return keyLength >= 0 && keyLength <= kMaxEventKey && (key != nullptr || keyLength == 0);
}

// Adding at the tail keeps registration order, which lets esFindSession answer with the earliest
// match.
void AppendToBin(tQVSEventHashEntry* bin, tQVSEventCB* registration) {
  registration->next = nullptr;
  registration->prev = bin->last;
  if (bin->last != nullptr) {
    bin->last->next = registration;
  } else {
    bin->first = registration;
  }
  bin->last = registration;
}

void FreeTable() {
  if (EventHashTable == nullptr) return;
  for (int32_t i = 0; i < EventTableSize; ++i) {
    tQVSEventCB* registration = EventHashTable[i].first;
    while (registration != nullptr) registration = esDestroyEvent(&EventHashTable[i], registration);
  }
  ZQDisposPtr(EventHashTable);
  EventHashTable = nullptr;
  EventTableSize = 0;
}

}  // namespace

// Old registrations are gone even when the call then fails with 1002, and the table stays null.
int esInit(int32_t bins) {
  FreeTable();
  if (bins < 1) bins = 1;  // a modulo by zero bins is no table at all
  // The product is formed in 64 bits so that it cannot wrap before the check; ZQNewPtr is given a
  // 32-bit size.
  const uint64_t bytes = uint64_t(bins) * sizeof(tQVSEventHashEntry);
  if (bytes > UINT32_MAX) return 1002;
  void* table = ZQNewPtr(uint32_t(bytes));
  if (table == nullptr) return 1002;
  memset(table, 0, size_t(bytes));
  EventHashTable = static_cast<tQVSEventHashEntry*>(table);
  EventTableSize = bins;
  return 0;
}

tQVSEventHashEntry* FindEventBin(const void* key, int32_t keyLength) {
  if (EventHashTable == nullptr || EventTableSize < 1 || !KeyUsable(key, keyLength)) return nullptr;
  const uint16_t crc = CalcCRC(key, size_t(keyLength), 0);
  // With 64 bins a CRC of 1000 falls in bin 40. The CRC has 16 bits, so bins past the first 65536
  // would stay empty.
  return &EventHashTable[uint32_t(crc) % uint32_t(EventTableSize)];
}

tQVSEventCB* esNewEventCB(int16_t keys) {
  if (keys < 1) return nullptr;
  // The structure already contains one key, so three keys need room for two more.
  const size_t bytes = sizeof(tQVSEventCB) + size_t(keys - 1) * sizeof(tQVSEventKey);
  void* block = ZQNewPtr(uint32_t(bytes));
  if (block == nullptr) return nullptr;
  memset(block, 0, bytes);
  tQVSEventCB* registration = static_cast<tQVSEventCB*>(block);
  registration->keyCount = keys;
  return registration;
}

void esDisposeEventCB(tQVSEventCB* registration) { ZQDisposPtr(registration); }

tQVSEventCB* esDestroyEvent(tQVSEventHashEntry* bin, tQVSEventCB* registration) {
  if (bin == nullptr || registration == nullptr) return nullptr;
  // Read before the block is freed, and returned so that a caller can go on walking. The bin must
  // be the one holding the registration, or the wrong list's ends are changed.
  tQVSEventCB* next = registration->next;
  if (registration->prev != nullptr) {
    registration->prev->next = next;
  } else {
    bin->first = next;
  }
  if (next != nullptr) {
    next->prev = registration->prev;
  } else {
    bin->last = registration->prev;
  }
  esDisposeEventCB(registration);
  return next;
}

int esEventMatch(const tSessionRec* session, tQVSEvent kind, const void* key, int32_t keyLength,
                 const tQVSEventCB* registration) {
  if (registration == nullptr || registration->kind != kind) return 0;
  // A null session matches a registration of any session; esFindSession relies on this.
  if (session != nullptr && registration->session != session) return 0;
  if (!KeyUsable(key, keyLength)) return 0;
  for (int16_t i = 0; i < registration->keyCount; ++i) {
    const tQVSEventKey& k = registration->keys[i];
    if (k.length == keyLength && (keyLength == 0 || memcmp(k.bytes, key, size_t(keyLength)) == 0)) {
      return 1;
    }
  }
  return 0;
}

void DumpEventCB(const tQVSEventCB* registration) {
  if (registration == nullptr) return;
  uint32_t firstWord = 0;
  const tQVSEventKey& key = registration->keys[0];
  memcpy(&firstWord, key.bytes, sizeof firstWord);
  const int32_t number = registration->session != nullptr ? registration->session->sessNum : -1;
  ZQprintf("Sess %d (%lX)", number, firstWord);
}

int esRegisterEvent(tSessionRec* session, tQVSEvent kind, const void* key, int32_t keyLength) {
  if (!KeyUsable(key, keyLength)) return 1019;
  tQVSEventHashEntry* bin = FindEventBin(key, keyLength);
  if (bin == nullptr) return 1019;
  for (const tQVSEventCB* r = bin->first; r != nullptr; r = r->next) {
    // The separate session comparison is needed because a null session would match anybody's
    // registration. A duplicate counts as success and adds nothing.
    if (r->session == session && esEventMatch(session, kind, key, keyLength, r)) return 0;
  }
  tQVSEventCB* registration = esNewEventCB(1);
  if (registration == nullptr) return 1002;
  registration->single = 1;
  registration->kind = kind;
  registration->session = session;
  registration->keys[0].length = keyLength;
  if (keyLength > 0) memcpy(registration->keys[0].bytes, key, size_t(keyLength));
  if (dbg > 4) {
    ZQprintf("es: register ");
    DumpEventCB(registration);
    ZQprintf("\n");
  }
  AppendToBin(bin, registration);
  return 0;
}

void esCancelEvent(tSessionRec* session, tQVSEvent kind, const void* key, int32_t keyLength) {
  tQVSEventHashEntry* bin = FindEventBin(key, keyLength);
  if (bin == nullptr) return;
  bool found = false;
  tQVSEventCB* r = bin->first;
  while (r != nullptr) {
    if (r->single && r->session == session && esEventMatch(session, kind, key, keyLength, r)) {
      if (dbg > 5) {
        ZQprintf("es: cancel ");
        DumpEventCB(r);
        ZQprintf("\n");
      }
      found = true;
      r = esDestroyEvent(bin, r);
    } else {
      r = r->next;
    }
  }
  if (!found && dbg > 5) ZQprintf("esCancel: not found\n");
}

void esSessionCancel(tSessionRec* session) {
  if (EventHashTable == nullptr) return;
  // Bins are chosen by key, not by session, so all of them are searched. Registrations hold plain
  // session pointers, so this has to happen before a session is freed.
  for (int32_t i = 0; i < EventTableSize; ++i) {
    tQVSEventCB* r = EventHashTable[i].first;
    while (r != nullptr) {
      r = r->session == session ? esDestroyEvent(&EventHashTable[i], r) : r->next;
    }
  }
}

tSessionRec* esFindSession(tQVSEvent kind, const void* key, int32_t keyLength) {
  tQVSEventHashEntry* bin = FindEventBin(key, keyLength);
  if (bin == nullptr) return nullptr;
  for (const tQVSEventCB* r = bin->first; r != nullptr; r = r->next) {
    // Null can also come from a matching registration made without a session.
    if (esEventMatch(nullptr, kind, key, keyLength, r)) return r->session;
  }
  return nullptr;
}

int esRegisterMultiEvent(tSessionRec*, tQVSEvent, const void*, int32_t) { return 1017; }
int esAddEvent(tSessionRec*, tQVSEvent, const void*, int32_t) { return 1017; }
void esCancelMultiEvent(tSessionRec*, tQVSEvent) {}
