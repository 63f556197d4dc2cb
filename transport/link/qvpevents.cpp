/*
 * Counts transport events in an atomic and calls the installed waker only when the count reads 0,
 * so a standing backlog causes no further wake-ups.
 */
#include "transport/link/qvpevents.h"

std::atomic<uint32_t> QVPEventCount{0};

namespace {

std::atomic<bool> gGenerateEvents{true};
std::atomic<void (*)()> gWaker{nullptr};

}  // namespace

void QVPNotifyEvent() {
  if (!gGenerateEvents.load()) return;
  if (QVPEventCount.load() == 0) {
    if (void (*waker)() = gWaker.load()) waker();
  }
  QVPEventCount.fetch_add(1);
}

void QVPSetEventGeneration(bool on) { gGenerateEvents.store(on); }

void QVPSetEventWaker(void (*waker)()) { gWaker.store(waker); }
