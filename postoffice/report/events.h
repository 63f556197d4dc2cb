// The event registry: which sessions want to hear of which events.
//
// A session registers interest in an event kind with a key of up to 40 bytes (kind 0 file
// changed: the CRC-32 of an object's stored link; kind 2 user logged on: the user's client id);
// a notifier of that kind and key sends every registered session task message 17, in the order
// they registered. Kind 2 doubles as the index of logged-in users (esFindSession).
//
// Registrations live in a hash table of bins (CalcCRC of the key modulo the number of bins), each
// a doubly linked list appended at its end. Task thread only; nothing here yields, so the lists
// need no lock.
#pragma once

#include <cstdint>

struct tSessionRec;

using tQVSEvent = int32_t;
constexpr tQVSEvent kEventFileChanged = 0;
constexpr tQVSEvent kEventUserLogon = 2;

constexpr int32_t kMaxEventKey = 40;

struct tQVSEventKey {
  int32_t length;
  uint8_t bytes[kMaxEventKey];
};

// One registration: 24 + 44 x keys bytes in the original layout; in memory it holds pointers.
struct tQVSEventCB {
  tQVSEventCB* next;
  tQVSEventCB* prev;
  int16_t keyCount;  // always 1 today
  int16_t single;    // 1: a single registration
  tQVSEvent kind;
  tSessionRec* session;
  tQVSEventKey keys[1];  // keyCount keys follow
};

struct tQVSEventHashEntry {
  tQVSEventCB* first;
  tQVSEventCB* last;
};

extern tQVSEventHashEntry* EventHashTable;
extern int32_t EventTableSize;

// The global debug level: above 4 registrations are traced on the console, above 5
// cancellations too.
extern int32_t dbg;

// Makes the zeroed table of bins (at least 1; the server passes twice its maximum number of
// sessions), dropping any earlier table and its registrations. Answers 0, or 1002 when memory
// runs out (then there is no table).
[[nodiscard]] int esInit(int32_t bins);

// Registers the session for kind and key. Answers 0 (also when the same session, kind and key
// are registered already: one registration is kept), 1019 for a key longer than 40 bytes, a
// negative length or no table, 1002 when memory runs out.
[[nodiscard]] int esRegisterEvent(tSessionRec* session, tQVSEvent kind, const void* key,
                                  int32_t keyLength);
// Removes every single registration of that session, kind and key (nothing for a key longer
// than 40 bytes).
void esCancelEvent(tSessionRec* session, tQVSEvent kind, const void* key, int32_t keyLength);
// Removes every registration of the session, in all bins (when a session ends).
void esSessionCancel(tSessionRec* session);
// The session of the first registration of kind and key; null when none, or the key is longer
// than 40 bytes.
tSessionRec* esFindSession(tQVSEvent kind, const void* key, int32_t keyLength);
// 1 when the registration has that kind, that session (any session for null) and one of its keys
// has exactly that length and those bytes; else 0.
int esEventMatch(const tSessionRec* session, tQVSEvent kind, const void* key, int32_t keyLength,
                 const tQVSEventCB* registration);
// The bin of a key (null without a table): CalcCRC with seed 0, unsigned, modulo the bin count.
tQVSEventHashEntry* FindEventBin(const void* key, int32_t keyLength);

// A new registration block with room for keys keys (null when memory runs out or keys < 1).
tQVSEventCB* esNewEventCB(int16_t keys);
void esDisposeEventCB(tQVSEventCB* registration);
// Unlinks the registration from the bin, frees it and answers the next one.
tQVSEventCB* esDestroyEvent(tQVSEventHashEntry* bin, tQVSEventCB* registration);
// Prints "Sess %d (%lX)": the session number and the first four key bytes as a 32-bit number.
void DumpEventCB(const tQVSEventCB* registration);

// Not implemented: answer 1017 / do nothing.
int esRegisterMultiEvent(tSessionRec* session, tQVSEvent kind, const void* keys, int32_t count);
int esAddEvent(tSessionRec* session, tQVSEvent kind, const void* key, int32_t keyLength);
void esCancelMultiEvent(tSessionRec* session, tQVSEvent kind);
