// Addressing: name validation's candidates from the users' address books, the home-server
// gateway's names, and the services accounts that logged-on lists hide; the store's address-book
// services; the mail lists a gateway's retrieval of a message expands.
#include <cstring>
#include <memory>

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
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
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

// ---- A gateway's retrieval of a message: its mail lists' members in place of the lists ----

// Opens the mail list the name stands for (read) as the document's auxiliary object and starts
// the walk of its names with the delivery's recipient cursor: 0, or the open's error (the list's
// own name is then sent). The walk passes the name's information-only bit on to every member.
int BeginListExpansion(tOCB* document, const tNameID& list, uint16_t infoOnly) {
  constexpr int kAuxiliaryInUse = 1;
  if (document->auxOCB != nullptr) return kAuxiliaryInUse;
  tOLink link;
  MakeMailListLink(list, &link);
  tOCB* opened = nullptr;
  if (const int error = ObjOpen(&link, &opened, fsRead, 0, 0); error != 0) return error;
  auto cursor = std::make_unique<tMTNameCB>();
  InitNameCB(cursor.get(), opened, 0, infoOnly != 0 ? 1 : 0, nullptr);
  document->auxOCB = opened;
  document->nameExpansion = cursor.release();
  return 0;
}

tMTNameCB* ExpansionOf(tOCB* document) { return static_cast<tMTNameCB*>(document->nameExpansion); }

// The next member and the list it was read from: 1 and the name, 0 at the end of the list (or
// when a name could not be read). A nested list marked to be kept comes as a name of its own; any
// other nested list is walked in its place, its own name marked information-only (the retrieval
// passes it over).
int NextExpandedName(tOCB* document, tNameID* name, tOCB** list) {
  tMTNameCB* cursor = ExpansionOf(document);
  if (cursor == nullptr) return 0;
  int16_t end = 0;
  if (GetNextName(cursor, name, &end, 0, 1, nullptr, 0) != 0 || end != 0) return 0;
  // The level the walk is on (after a nested list it descended into, that list: its own name is
  // passed over by the retrieval).
  GetMLOCB(*cursor, list);
  return 1;
}

// Ends the walk: the nested lists it opened, then the list itself, are closed.
void EndListExpansion(tOCB* document) {
  std::unique_ptr<tMTNameCB> cursor(ExpansionOf(document));
  document->nameExpansion = nullptr;
  if (cursor != nullptr) CloseNameCB(cursor.get());
  if (document->auxOCB != nullptr) {
    (void)CloseObj(document->auxOCB, kCloseListNone);
    document->auxOCB = nullptr;
  }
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
  retrieval.beginExpansion = BeginListExpansion;
  retrieval.nextExpandedName = NextExpandedName;
  retrieval.unGetName = [](tOCB* document) {
    if (tMTNameCB* cursor = ExpansionOf(document)) UnGetName(cursor);
  };
  retrieval.endExpansion = EndListExpansion;
  SetRetrServices(retrieval);
  tMessagingServices messaging = MessagingServices();
  messaging.searchAddrBookSubj = SearchContacts;
  MessagingSetServices(messaging);
  tObjServices objects = ObjServices();
  objects.addressItem = AddressEntryToItemRec;
  objects.nameExpansionClosing = EndListExpansion;  // a message closed amid a list's names
  SetObjServices(objects);
  // The administration's mail addresses are names no directory entry may take.
  SetSpecialNameFinder([](ConstStringPtr name) { return FindSpecialName(name) != 0 ? 0 : -1; });
}
