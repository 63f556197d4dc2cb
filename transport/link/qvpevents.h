// The count of transport events not yet served, which wakes the console's main loop.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> QVPEventCount;

// Called when a transport has an event (from any thread). While event generation is on, raises
// QVPEventCount by one; when it was 0, first asks the main loop to wake (the wake-up message
// 9912) through the installed waker. Without a waker only the count rises.
void QVPNotifyEvent();
// Switches event generation on or off (on at start).
void QVPSetEventGeneration(bool on);
// Installs the main loop's waker (null removes it).
void QVPSetEventWaker(void (*waker)());
