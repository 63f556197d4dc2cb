#include "store/record/storeenv.h"

#include "postoffice/server/pohelpers.h"
#include "postoffice/stats/statsfiles.h"
#include "postoffice/server/sysprofile.h"
#include "store/record/newids.h"
#include "store/record/storeerrors.h"

namespace {
tStoreServices gServices;
}

void SetStoreServices(const tStoreServices& services) { gServices = services; }
const tStoreServices& StoreServices() { return gServices; }

uint32_t StoreSiteID() {
  if (gServices.siteID) return gServices.siteID();
  return SysProfile.siteID != 0 ? uint32_t(SysProfile.siteID) : 1;
}

uint16_t StoreCharset() {
  return gServices.charset ? gServices.charset() : uint16_t(SysProfile.postOfficeCharset);
}

int StoreNewUID(uint32_t* uid) { return gServices.newUID ? gServices.newUID(uid) : NewUID(uid); }

void StorePlaceIcon(int32_t n, int16_t* h, int16_t* v, int16_t width) {
  if (gServices.placeIcon) {
    gServices.placeIcon(n, h, v, width);
    return;
  }
  tQVPPoint point{*v, *h};
  PlaceIcon(n, &point, width);
  *h = point.h;
  *v = point.v;
}

int8_t StoreMessageStatsEvent() {
  return gServices.messageStatsEvent ? gServices.messageStatsEvent() : int8_t(Stats.events[7]);
}
