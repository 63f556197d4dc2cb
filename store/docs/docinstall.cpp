/*
 * Plugs the document routines into the store's service table, two of them through adapters that
 * reorder or fill in arguments.
 */
#include "store/docs/docinstall.h"

#include <cstring>

#include "postoffice/dir/odclient.h"
#include "seams/server/engineseam.h"
#include "store/docs/additem.h"
#include "store/docs/attach.h"
#include "store/docs/upload.h"
#include "store/io/openobj.h"
#include "store/object/objservices.h"

namespace {

int AddItemService(tOCB* parent, tItemRec* item, int32_t* index, int32_t newSequence) {
  return AddItem(parent, index, item, newSequence);
}

// The history record of the current session's user.
int AppendHistoryService(tOCB* document, int16_t action) {
  // Without a session there is no user to name, so no record is written and the change still
  // succeeds.
  if (sgd == nullptr) return 0;
  static tClientRec user;  // large: kept out of the task's stack
  std::memset(&user, 0, sizeof user);
  user.cid = int32_t(sgd->clientID);
  std::memcpy(user.lastName, sgd->userID, size_t(sgd->userID[0] < 31 ? sgd->userID[0] : 31) + 1);
  return AppendHistRec(document, action, &user, 0, sgd->clientKind);
}

}  // namespace

void InstallDocumentServices() {
  // Starting from the current table keeps the services that are not set here.
  tObjServices services = ObjServices();
  services.addItem = AddItemService;
  services.stuffAttach = StuffAttach;
  services.appendHistory = AppendHistoryService;
  services.partialFile = PartialFile;
  SetObjServices(services);
}
