// The walk of the service tables whose headers cannot share a file with the others (their
// names meet): the Get Info form's and the folder-tree copies'.
#include "store/getinfo/getinfo.h"
#include "store/qvtree/qvtree.h"
#include "tests/server/wiring/wiringwalk.h"

WALKED(tGetInfoServices, 2);
WALKED(tTreeCopyServices, 4);

void WalkMoreTables(tSlots& slots) {
  // tGetInfoServices
  SLOT(tGetInfoServices, GetInfoServices(), showExpiry);
  SLOT(tGetInfoServices, GetInfoServices(), siteIDtoName);
  // tTreeCopyServices
  SLOT(tTreeCopyServices, TreeCopyServices(), copyContainer);
  SLOT(tTreeCopyServices, TreeCopyServices(), copyDocument);
  SLOT(tTreeCopyServices, TreeCopyServices(), compileRules);
  SLOT(tTreeCopyServices, TreeCopyServices(), orgGroupName);
}
