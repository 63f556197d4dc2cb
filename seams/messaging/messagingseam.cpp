#include "seams/messaging/messagingseam.h"

#include "base/format/zqprintf.h"

namespace {
tMessagingServices gServices{};
}  // namespace

void vWriteZELLog(const char* format, va_list args) {
  if (gServices.zelLog == nullptr || format == nullptr) return;
  char text[4096];
  ZQvsnprintf(text, sizeof text - 1, format, args);
  gServices.zelLog(text);
}

void WriteZELLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vWriteZELLog(format, args);
  va_end(args);
}

bool UserProfileLoaded(const tUPShared* profile) {
  if (profile == nullptr) return false;
  return gServices.profileLoaded == nullptr || gServices.profileLoaded(profile);
}

void MessagingSetServices(const tMessagingServices& services) { gServices = services; }

uint32_t MTADeliveries = 0;
uint32_t MTAQueuedSize = 0;
uint32_t MaxMTAQSize = 0;
uint32_t MTAHoldSize = 0;
uint32_t MTADelayedSize = 0;
uint32_t MTAQSizes[4] = {0, 0, 0, 0};
