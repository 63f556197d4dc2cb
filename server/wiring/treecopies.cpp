#include "server/wiring/wiring.h"

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privgroups.h"
#include "store/qvtree/qvtree.h"

namespace {

// The name of the user's organisational group: the one the record's group list ranks first.
void OrgGroupName(const tClientRec& record, uint8_t name[32]) {
  name[0] = 0;
  const int32_t group = ChooseOUPG(record.pgList, 0);
  if (group >= 0) (void)CopyPGName(name, int16_t(group));
}

}  // namespace

void InstallTreeCopyNames() {
  tTreeCopyServices copies = TreeCopyServices();
  copies.orgGroupName = OrgGroupName;
  SetTreeCopyServices(copies);
}
