// The gateway configuration form's buttons (declared with the form's reactions in gwform.h).
#include "messaging/gateways/gwform.h"

#include <cstring>

#include "messaging/gateways/gwtable.h"
#include "poadmin/buttons/buttons.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"

namespace {

constexpr int kButtonUnknownGateway = 1082;
constexpr int16_t kACLFormOfMailbox = 103;

// The mailbox of the gateway's account: its folder's "KRInfo".
tOLink MailboxLink(const tGatewayRec& r) {
  tOLink link;
  link.link.volume = r.account.HomeVolume();
  link.link.dirID = r.account.HomeDirID();
  std::memcpy(link.link.name, "\x06KRInfo", 7);
  link.type = 1;
  return link;
}

// The form is stored again at its close, which reads it into the gateway's record.
void MarkChanged(tOCB* form) {
  if (form->ofr != nullptr) form->ofr->dirty |= 1;
}

}  // namespace

int GWButton(tOCB* form, int32_t button, int16_t requestWord, tOLink* link, int32_t* answered) {
  tItemRec item;
  int error = GetParentItemRec(form, &item);
  if (error != 0) return error;
  tGatewayRec* r = FindGWR(item.Name());
  if (r == nullptr || item.Name()[0] == 0) return kButtonUnknownGateway;
  switch (button) {
    case 0: {
      tOLink mailbox = MailboxLink(*r);
      error = OpenACL(&mailbox, nullptr, 0, 0, requestWord, r->name, kACLFormOfMailbox, 0);
      if (error == 0) *answered = 1;
      return error;
    }
    case 1:
      // The run starts when the form's close has stored the document again.
      (void)ForceGWR(r, 1);
      MarkChanged(form);
      return kButtonDone;
    case 2: {
      const tButtonServices& services = ButtonServices();
      if (services.openUserData == nullptr) return 1017;
      error = services.openUserData(r->account.ClientID(), requestWord);
      if (error == 0) *answered = 1;
      return error;
    }
    case 3:
      error = ForceGWSync(r->name);
      if (error != 0) return error;
      MarkChanged(form);
      return kButtonDone;
    case 4:
      error = OpenGWSchedule(form, item.Name());
      return error != 0 ? error : kButtonDone;
    default:
      (void)link;
      return 1017;
  }
}
