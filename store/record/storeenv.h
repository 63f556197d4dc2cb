// What the object store takes from the post-office core: the post office's site ID and
// character set (system profile), icon placement (post-office helpers) and the statistics
// configuration are read from the core itself; new UIDs from the identifier routines
// (store/record/newids.h). Each can be replaced (tests, or a routine not yet
// built) through SetStoreServices; a null member takes the default given beside it.
#pragma once

#include <cstdint>

struct tStoreServices {
  // The post office's site ID. Default: the system profile's (offset 1078), or 1 (the value
  // that stands for this post office, so that records keep what they hold) while it is 0.
  uint32_t (*siteID)() = nullptr;
  // The post office's character set. Default: the system profile's post-office character set
  // (0, the post office default, until the profile is loaded).
  uint16_t (*charset)() = nullptr;
  // Reserves a new UID: 0 and the UID, or an error. Default: NewUID (store/record/newids.h).
  int (*newUID)(uint32_t* uid) = nullptr;
  // Places icon number n of a grid `width` wide: sets the two 16-bit coordinates. Default: the
  // post-office helpers' grid (columns 82 wide from 30, rows 50 high from 15).
  void (*placeIcon)(int32_t n, int16_t* h, int16_t* v, int16_t width) = nullptr;
  // Event-class switch 7 of the statistics configuration, as a signed byte. Default: the
  // configuration's switch (0, none, until it is loaded).
  int8_t (*messageStatsEvent)() = nullptr;
};

void SetStoreServices(const tStoreServices& services);
const tStoreServices& StoreServices();
uint32_t StoreSiteID();
uint16_t StoreCharset();
int StoreNewUID(uint32_t* uid);
void StorePlaceIcon(int32_t n, int16_t* h, int16_t* v, int16_t width);
int8_t StoreMessageStatsEvent();
