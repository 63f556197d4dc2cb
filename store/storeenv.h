// What the object store takes from the post-office core's server records and helpers: the post
// office's site ID and character set (system profile), new UIDs, icon placement and the
// statistics configuration. The post-office core installs its routines at start-up; until then
// each answers its default, given beside it (tests install their own).
#pragma once

#include <cstdint>

struct tStoreServices {
  // The post office's site ID (system profile offset 1078). Default 1, the value that stands
  // for this post office, so that records keep what they hold.
  uint32_t (*siteID)() = nullptr;
  // The post office's character set. Default 0 (the post office default).
  uint16_t (*charset)() = nullptr;
  // Reserves a new UID: 0 and the UID, or an error. Default: NewUID (store/newids.h).
  int (*newUID)(uint32_t* uid) = nullptr;
  // Places icon number n of a grid `width` wide: sets the two 16-bit coordinates. Default: the
  // position is left as it is.
  void (*placeIcon)(int32_t n, int16_t* h, int16_t* v, int16_t width) = nullptr;
  // Event-class switch 7 of the statistics configuration, as a signed byte. Default 0 (none).
  int8_t (*messageStatsEvent)() = nullptr;
};

void SetStoreServices(const tStoreServices& services);
uint32_t StoreSiteID();
uint16_t StoreCharset();
int StoreNewUID(uint32_t* uid);
void StorePlaceIcon(int32_t n, int16_t* h, int16_t* v, int16_t width);
int8_t StoreMessageStatsEvent();
