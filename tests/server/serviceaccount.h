// A service's account on the end-to-end tests' post office: a desktop step of the demo post office
// that gives each new desktop the gateway of the account (gatewayfixture's "Gateways" folder, its
// globals naming the account) and the service's configuration folder (a typed folder of the
// service's kind) with one configuration document naming the account, as a service is set up.
#pragma once

#include <cstdint>

#include "gatewayfixture.h"
#include "store/record/container.h"

namespace serviceaccount {

// The configuration folder's name and typed-folder kind, the document's form, the account it
// names (field 1003) and, for a directory service, its authentication mode (field 1503; -1 none).
struct tServiceSetup {
  const char* folder;
  int16_t folderKind;
  uint16_t form;
  const char* account;
  int16_t dsMode;
};

inline formrecs::Bytes ConfigurationForm(const tServiceSetup& setup) {
  using formrecs::Rec;
  formrecs::Bytes form = Rec(1003, 0, formrecs::Str(setup.account));
  if (setup.dsMode >= 0) form = formrecs::Cat({form, Rec(1503, 0, formrecs::Short(setup.dsMode))});
  return form;
}

// The desktop step (SetDemoDesktopStep, pofixture's desktopStep) of the service set up.
template <const tServiceSetup& kSetup>
int32_t AddService(tOCB* desktop, int16_t volume) {
  int error = gatewayfixture::AddGateway(desktop, volume);
  if (error != 0) return error;
  const gatewayfixture::AsAdministrator administrator;
  tOCB* folder = nullptr;
  int32_t index = -1;
  error = gatewayfixture::MakeItem(desktop, kSetup.folder, &folder, kObjFolder, &index);
  if (error != 0) return error;
  tItemRec item;
  error = ReadItem(*desktop->ofr, uint32_t(index), &item);
  if (error == 0) {
    item.SetKindWord(kSetup.folderKind);
    error = WriteItem(*desktop->ofr, uint32_t(index), &item);
  }
  if (error == 0)
    error = gatewayfixture::AddFormDocument(folder, "Configuration", kSetup.form,
                                            ConfigurationForm(kSetup));
  const int closed = CloseObj(folder, kCloseListNone);
  return error != 0 ? error : closed;
}

}  // namespace serviceaccount
