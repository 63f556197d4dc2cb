// The built-in search's entry in slot 0. It answers the init and the shutdown; the search's own
// selectors answer 1069 (no such extension) until the search is built, so the search form opens
// as a plain document.
#include "base/format/zqprintf.h"
#include "extensions/host/dbhost.h"

void DBSearchEntry(tDBParamBlock* block) {
  switch (block->selector) {
    case kDBSelInit:
      block->extensionID = 0;
      block->area.init.version = kDBInterfaceVersion;
      block->area.init.flags = 0;
      block->rc = 0;
      return;
    case kDBSelShutdown:
      block->rc = 0;
      return;
    case kDBSelNewTrans: case kDBSelEndTrans: case kDBSelHandlePart: case kDBSelBeginTrans:
    case kDBSelObjAvail: case kDBSelNextPart: case kDBSelExecute: case kDBSelHitInfo:
    case kDBSelGetStatus: case kDBSelPathComp:
      block->rc = kDBNoExtension;
      return;
    default:
      ZQprintf("Unknown DB selector: %d\n", int(block->selector));
      block->rc = 0;
      return;
  }
}
