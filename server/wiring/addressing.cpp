// Addressing: name validation's candidates from the users' address books, the home-server
// gateway's names, and the services accounts that logged-on lists hide; the store's address-book
// services.
#include <cstring>

#include "messaging/addressing/addrbook.h"
#include "messaging/addressing/namevalidate.h"
#include "messaging/addressing/univdir.h"
#include "messaging/delivery/namecb.h"
#include "messaging/gateways/gwservice.h"
#include "messaging/gateways/services.h"
#include "messaging/gateways/siteroutes.h"
#include "messaging/gateways/zelnames.h"
#include "seams/messaging/messagingseam.h"
#include "postoffice/unique/unique.h"
#include "seams/server/engineseam.h"
#include "server/wiring/wiring.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/object/objservices.h"
#include "store/retrieve/retrservices.h"

namespace {

// A services account: its gateway's service record names one of the four service kinds.
int IsServicesAccount(const uint8_t* userID, uint32_t clientID) {
  tServiceRec service;
  if (GetSetServiceRec(0, userID, clientID, &service) != 0) return 0;
  return service.kind == kServiceInternet || service.kind == kServiceVoice ||
                 service.kind == kServiceES || service.kind == kServiceDS
             ? 1
             : 0;
}

// A gateway or route name the user keeps among the address-book contacts: looked up by its
// shown name as a telephone number when the gateway is a voice service's, else as an Internet
// address.
int SearchContacts(const uint8_t* nameID, const uint8_t* subject, int32_t formID, uint8_t* link,
                   uint16_t* type) {
  tNameID name;
  std::memcpy(name.bytes, nameID, sizeof name.bytes);
  tServiceRec service;
  const bool voice = GetSetServiceRec(0, name.DisplayName(), 0, &service) == 0 &&
                     service.kind == kServiceVoice;
  tOLink found;
  const int error = SearchAddrBookSubj(voice ? kABByPhone : kABByInternetAddress, subject, &found,
                                       formID);
  if (error != 0) return error;
  found.link.Encode(link);
  *type = found.type;
  return 0;
}

}  // namespace

void InstallAddressing() {
  tAddressingServices services = AddressingServices();
  services.isServicesName = IsServicesAccount;
  services.fastMatch = [](const uint8_t* typed, uint8_t* address, uint8_t* service,
                          const tClientRec* user) {
    int32_t matched = 0;
    return GWFastMatch(&matched, typed, address, service, user);
  };
  services.expandRemoteName = [](const tClientRec& entry, uint8_t* address, tNameID* name) {
    (void)ExpandRemoteName(1, entry, address, name, nullptr);
    // A user of a site this post office does not know is a local name: no address goes with it.
    uint8_t ext[kRemoteExtSize];
    uint8_t site[32];
    GetSiteExt(entry, ext);
    if (SiteIDtoName(ExtS32(ext, kExtSite), site) == 0) address[0] = 0;
  };
  SetAddressingServices(services);
  SetValidateNameHook(ZELValidateName);
  tItemOpsServices items = ItemOpsServices();
  items.isAddressBook = [](const tItemRec& item) { return IsAddressBook(nullptr, item, 1); };
  items.clearAddrBookFID = ClearAddrBookFID;
  items.purgeAddressBook = [] { PurgeAddressBook(sgd); };
  items.delAddrBook = DelAddrBook;
  SetItemOpsServices(items);
  tRetrServices retrieval = RetrServices();
  retrieval.isAddressBook = [](const tItemRec& item) { return IsAddressBook(nullptr, item, 1); };
  SetRetrServices(retrieval);
  tMessagingServices messaging = MessagingServices();
  messaging.searchAddrBookSubj = SearchContacts;
  MessagingSetServices(messaging);
  tObjServices objects = ObjServices();
  objects.addressItem = AddressEntryToItemRec;
  SetObjServices(objects);
  // The administration's mail addresses are names no directory entry may take.
  SetSpecialNameFinder([](ConstStringPtr name) { return FindSpecialName(name) != 0 ? 0 : -1; });
}
