/*
 * Holds the refusals in a fixed table with one counting window per address, plus one shared
 * overflow entry. NoteRefusal first closes the windows that have ended, then either counts a
 * repeat silently or opens an entry and writes the caller's line. FlushRefusals can also be called
 * by itself, so counts get written when no further refusal arrives.
 */
#include "server/session/refusals.h"

#include <cstdio>
#include <cstring>

#include "postoffice/report/report.h"

namespace {

constexpr size_t kAddressRoom = 48;
constexpr char kOthers[] = "other addresses";

struct tRefused {
  bool used = false;
  char address[kAddressRoom] = {};
  uint32_t windowStart = 0;
  uint32_t repeats = 0;  // refusals after the first of the window
};

// The last entry stands for every address the others cannot take.
tRefused gRefused[kRefusalAddresses + 1];

void DefaultLine(const char* text) { Report("%s", text); }

void WriteCount(const tRefused& entry) {
  char text[160];
  std::snprintf(text, sizeof text,
                "QV/TCP: %lu more connections from %s refused in the last minute.",
                static_cast<unsigned long>(entry.repeats), entry.address);
  gRefusalLineProc(text);
}

}  // namespace

void (*gRefusalLineProc)(const char* text) = DefaultLine;

void NoteRefusal(const char* address, const char* line, uint32_t now) {
  if (address == nullptr || address[0] == 0) address = "an unknown address";
  FlushRefusals(now);
  tRefused* entry = nullptr;
  tRefused* room = nullptr;
  for (size_t i = 0; i < kRefusalAddresses; ++i) {
    tRefused& e = gRefused[i];
    if (!e.used) {
      // Freed entries leave holes, so the search remembers the first one and goes on: the address
      // may still sit further along.
      if (room == nullptr) room = &e;
    } else if (std::strncmp(e.address, address, kAddressRoom - 1) == 0) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr && room == nullptr) {
    entry = &gRefused[kRefusalAddresses];
    if (!entry->used) {
      *entry = tRefused{};
      entry->used = true;
      std::snprintf(entry->address, kAddressRoom, "%s", kOthers);
      entry->windowStart = now;
      gRefusalLineProc(line);
      return;
    }
  }
  if (entry != nullptr) {
    ++entry->repeats;
    return;
  }
  *room = tRefused{};
  room->used = true;
  std::snprintf(room->address, kAddressRoom, "%s", address);
  room->windowStart = now;
  gRefusalLineProc(line);
}

void FlushRefusals(uint32_t now) {
  for (tRefused& entry : gRefused) {
    if (!entry.used || now - entry.windowStart < kRefusalWindowTicks) continue;
    if (entry.repeats == 0) {
      entry = tRefused{};
      continue;
    }
    WriteCount(entry);
    // The entry stays, so a refusal in the next window is counted without a line of its own. With
    // five repeats in the first window, a flush at tick 3600 writes 5; if none follow, one at 7200
    // frees the entry.
    entry.repeats = 0;
    entry.windowStart = now;
  }
}

void ForgetRefusals() {
  for (tRefused& entry : gRefused) entry = tRefused{};
}
