/*
 * Forwards each call to the routine installed in gServices, or answers a default while that
 * pointer is null.
 */
#include "store/storeenv.h"

#include "store/newids.h"
#include "store/storeerrors.h"

namespace {
tStoreServices gServices;
}

// Replaces the whole table, so a member left null in the new one falls back to its default.
void SetStoreServices(const tStoreServices& services) { gServices = services; }

uint32_t StoreSiteID() { return gServices.siteID ? gServices.siteID() : 1; }

uint16_t StoreCharset() { return gServices.charset ? gServices.charset() : 0; }

int StoreNewUID(uint32_t* uid) { return gServices.newUID ? gServices.newUID(uid) : NewUID(uid); }

void StorePlaceIcon(int32_t n, int16_t* h, int16_t* v, int16_t width) {
  if (gServices.placeIcon) gServices.placeIcon(n, h, v, width);
}

int8_t StoreMessageStatsEvent() {
  return gServices.messageStatsEvent ? gServices.messageStatsEvent() : 0;
}
