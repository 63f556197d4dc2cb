// The walk of the service tables whose headers cannot share a file with the others (their
// names meet): the Get Info form's, the folder-tree copies' and the change requests'.
#include "server/requests/changeservices.h"
#include "store/getinfo/getinfo.h"
#include "store/qvtree/qvtree.h"
#include "tests/server/wiring/wiringwalk.h"

WALKED(tGetInfoServices, 2);
WALKED(tTreeCopyServices, 4);
WALKED(tChangeServices, 11);

void WalkMoreTables(tSlots& slots) {
  // tGetInfoServices
  SLOT(tGetInfoServices, GetInfoServices(), showExpiry);
  SLOT(tGetInfoServices, GetInfoServices(), siteIDtoName);
  // tTreeCopyServices
  OWN_SLOT(tTreeCopyServices, TreeCopyServices(), copyContainer);
  OWN_SLOT(tTreeCopyServices, TreeCopyServices(), copyDocument);
  SLOT(tTreeCopyServices, TreeCopyServices(), compileRules);
  SLOT(tTreeCopyServices, TreeCopyServices(), orgGroupName);
  // tChangeServices
  SLOT(tChangeServices, ChangeServices(), applyRules);
  SLOT(tChangeServices, ChangeServices(), executeRuleActions);
  SLOT(tChangeServices, ChangeServices(), collectRules);
  SLOT(tChangeServices, ChangeServices(), runRules);
  SLOT(tChangeServices, ChangeServices(), confUnRead);
  SLOT(tChangeServices, ChangeServices(), confClrAll);
  SLOT(tChangeServices, ChangeServices(), confClrUnRead);
  SLOT(tChangeServices, ChangeServices(), confSetUnRead);
  SLOT(tChangeServices, ChangeServices(), currentSysID);
  SLOT(tChangeServices, ChangeServices(), checkBlockedDownload);
  SLOT(tChangeServices, ChangeServices(), schedulerPickerField);
}
