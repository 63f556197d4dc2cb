// The new-mail notify table and the service sessions: registrations from the UDP listener, notices
// through it, deliveries and read states told to both, and the directory service's login check.
#include <cstring>

#include "messaging/delivery/msglink.h"
#include "messaging/gateways/services.h"
#include "messaging/notices/notifytable.h"
#include "server/login/loginverify.h"
#include "server/session/dispatch.h"
#include "server/system/switches.h"
#include "server/wiring/wiring.h"
#include "store/itemupd/itemupd.h"
#include "transport/datagram/dgramport.h"
#include "transport/port/portapi.h"

namespace {

tQVNetAddr AddressOf(const uint8_t* bytes) {
  tQVNetAddr address;
  static_assert(sizeof address == kNotifyAddrSize);
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

}  // namespace

void InstallNoticesAndServiceSessions() {
  InitServices();
  tNotifyServices notices;
  notices.send = [](const uint8_t* bytes, int16_t code, const uint8_t* record, uint32_t length) {
    tQVNetAddr address = AddressOf(bytes);
    return ServerNetReply(&address, code, record, length);
  };
  notices.sameAddress = [](const uint8_t* a, const uint8_t* b) {
    const tQVNetAddr first = AddressOf(a), second = AddressOf(b);
    return QVPCompareNetAddr(&first, &second, 1) == 0;
  };
  notices.addressText = [](const uint8_t* bytes, char* out, size_t room) {
    const tQVNetAddr address = AddressOf(bytes);
    (void)QVPNetAddrToStr(GetProtocolLCB(&address), &address, out, room);
  };
  SetNotifyServices(notices);
  gRegisterListenerProc = [](const tQVNetAddr* address, const uint8_t* name, const uint8_t* proof,
                             const char* text, uint16_t charset) {
    uint8_t bytes[kNotifyAddrSize];
    std::memcpy(bytes, address, sizeof bytes);
    (void)RegisterListener(bytes, name, proof, text, charset);
  };
  // Deliveries: the voice services and the notify table hear of the new item.
  tLinkServices links = LinkServices();
  links.notifyServices = [](int32_t event, uint32_t clientID, const tNameID*, int32_t nameClass) {
    NotifyServices(event, 0, clientID, nullptr, nameClass);
  };
  links.checkNotify = [](const tOLink& container, const uint8_t* shown, const tItemRec& item) {
    CheckNotify(container.link.volume, container.link.dirID, shown, item);
  };
  SetLinkServices(links);
  // Reads and logouts: the mailbox's unread state.
  tMailNotifyServices reads = MailNotifyServices();
  reads.setNotifyState = SetNotifyState;
  reads.notifyServices = NotifyServices;
  SetMailNotifyServices(reads);
  // Logins the directory service decides; a password goes only over a ciphered link.
  tServiceSessionServices services;
  services.linkCiphered = [](const tSessionRec* session) {
    return session->qvpLink != 0 && QVPGetEncryptionType(tLinkCB(session->qvpLink)) != 0;
  };
  services.serviceTrace = &SvcDbg;
  services.debugLevel = &DBDebug;
  SetServiceSessionServices(services);
  gDSGetAuthenticationProc = DSGetAuthentication;
}
