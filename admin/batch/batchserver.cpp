// Server control and maintenance commands: the descriptor path characters, the base and relative
// bookmarks, the error echo, rule compilation, the snapshot hold and its release, the audit of
// one container and the directory's diagnosis and repair.
#include <cstring>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/text/zqstring.h"
#include "messaging/rules/rulecomp.h"
#include "poadmin/audit/dirproc.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "postoffice/server/sysprofile.h"
#include "store/record/objtypes.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

namespace {

constexpr int32_t kTicksPerSecond = 60;
constexpr int32_t kEveryTaskHeld = 5;
constexpr int32_t kNotHeld = 1015;
constexpr int32_t kHoldEnded = 1030;
constexpr int32_t kHoldUnderWay = 1084;
constexpr int32_t kNotConference = 1014;
constexpr int32_t kAccessRW = 3;
constexpr uint32_t kOneDay = 86400;



int32_t HoldState() {
  const tBatchServices& s = BatchServices();
  return s.holdState != nullptr ? s.holdState() : 0;
}

// Seconds left before the hold ends by itself.
int32_t HoldSecondsLeft() {
  const tBatchServices& s = BatchServices();
  const int32_t ticks = s.holdTicksLeft != nullptr ? s.holdTicksLeft() : 0;
  return ticks > 0 ? ticks / kTicksPerSecond : 0;
}

}  // namespace

int32_t doPathChar(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char* cursor = args;
  char word[256];
  ParseStr(cli, nullptr, &cursor, word, "", 255);
  if (word[0] != '\0') cb->pathSeparator = word[0];
  if (TokensRemain(cursor)) {
    ParseStr(cli, nullptr, &cursor, word, "", 255);
    if (word[0] != '\0') cb->subjectSeparator = word[0];
  }
  return 0;
}

namespace {

int32_t SetMark(tCliCB* cli, char* args, bool base) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  tBMObj* mark = base ? &cb->baseMark : &cb->relativeMark;
  char* cursor = args;
  int32_t error = kBatchRefused;
  tOCB* object = nullptr;
  if (TokensRemain(cursor))
    error = OpenObjDesc(cb, &cursor, &object, kDescLinked | kDescNoDirectory, nullptr);
  if (error == 0) BookMarkThisObject(mark, object);
  BatchClose(&object);
  if (error != 0) ClearBookMark(mark);
  return error;
}

}  // namespace

int32_t doSetBasePath(tCliCB* cli, char* args, char*) { return SetMark(cli, args, true); }
int32_t doSetRelative(tCliCB* cli, char* args, char*) { return SetMark(cli, args, false); }

// FEEDBACK OFF silences the error echo; ON or any other word turns it on. No command start.
int32_t doFeedback(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  char* cursor = args;
  char word[32];
  RemAdminLogFeedback = RemParseComboEnum(cb, &cursor, "OFF ON", word, 31) == 0 ? 0 : 1;
  return 0;
}

// COMPILE descriptor: the conference's rules compiled again from its "Rules" folder.
int32_t doCompile(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  char* cursor = args;
  tOCB* conference = nullptr;
  int32_t error = OpenObjDesc(cb, &cursor, &conference, kDescLinked | kDescNoDirectory, nullptr);
  if (error == 0 && conference->ofr->link.type != kObjConf) error = kNotConference;
  tOCB* folder = nullptr;
  if (error == 0) {
    int32_t dirID = conference->ofr->link.link.dirID;
    error = GetDirID(conference->ofr->link.link.volume, &dirID,
                     reinterpret_cast<const uint8_t*>("\x05" "Rules"), 0);
    if (error == 0) {
      tOLink link;
      link.link.volume = conference->ofr->link.link.volume;
      link.link.dirID = dirID;
      CtoPstrcpy(link.link.name, "KRInfo");
      link.type = kObjFolder;
      error = ObjOpen(&link, &folder, kAccessRW, 0, 0);
    }
  }
  if (error == 0) {
    folder->subtype = kRulesFolderKind;
    LinkOCB(folder, conference);
    error = CompileRules(folder);
  }
  BatchClose(&folder);
  BatchClose(&conference);
  return error;
}

// HOLD [seconds]: every other task parked for a snapshot backup; this run goes on. No command
// start: it must not wait for the hold it manages.
int32_t doHoldServer(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  const tBatchServices& s = BatchServices();
  if (HoldState() != 0) {
    BatchPrintf(cb, "Hold previously intiated.\r");
    BatchPrintf(cb, "%d seconds to auto-release\r", int(HoldSecondsLeft()));
    return kHoldUnderWay;
  }
  if (s.holdServer == nullptr) return kBatchRefused;
  char* cursor = args;
  int32_t ticks = 0;
  if (TokensRemain(cursor)) {
    const int32_t seconds = ParseLong(cli, nullptr, &cursor, 0, 0, 2147483647);
    // Past the hold's longest limit the hold takes its default; no product may wrap round.
    ticks = seconds > 2147483647 / kTicksPerSecond ? 0 : seconds * kTicksPerSecond;
  }
  // This run is the one task the hold does not wait for; its later commands do not park.
  if (s.holdExclude != nullptr) s.holdExclude();
  if (s.holdServer(ticks) == 0) return kHoldUnderWay;
  cb->holding = 1;
  for (;;) {
    const int32_t state = HoldState();
    if (state == 0) return kHoldEnded;
    if (state == kEveryTaskHeld) break;
    GiveUpCPU();
  }
  BatchPrintf(cb, "%d seconds to auto-release\r", int(HoldSecondsLeft()));
  return 0;
}

// RELEASE: ends the hold (no command start).
int32_t doReleaseServer(tCliCB* cli, char*, char*) {
  tRemAdminCB* cb = RemCB(cli);
  const tBatchServices& s = BatchServices();
  if (HoldState() == 0 || s.releaseHold == nullptr) {
    BatchPrintf(cb, "Server was not being held.\r");
    return kNotHeld;
  }
  const int32_t left = HoldSecondsLeft();
  (void)s.releaseHold();
  cb->holding = 0;
  BatchPrintf(cb, "%d seconds remained.\r", int(left));
  return 0;
}

// AUDIT descriptor [+B] audits one container at once; AUDIT [Delay] +P puts the full audit off
// by a day.
int32_t doAudit(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  if (RequestedOptions("+P", plus, minus)) {
    char word[32];
    (void)RemParseComboEnum(cb, &cursor, "Delay", word, 31);
    // The next full audit is computed from the last one: it now lies a day ahead.
    SysProfile.lastAuditTime = ZQTaskRoughDateTime(nullptr) + kOneDay;
    Report("Batch Admin: Audit delayed for at least one day.");
    return 0;
  }
  const uint32_t options = RequestedOptions("+B", plus, minus) ? 0x08u : 0u;
  if (!TokensRemain(cursor)) return kBatchRefused;
  tOCB* object = nullptr;
  const int32_t error = OpenObjDesc(cb, &cursor, &object, kDescLinked | kDescNoDirectory, nullptr);
  if (error != 0) return error;
  const int32_t volume = object->ofr->link.link.volume;
  const int32_t folder = object->ofr->link.link.dirID;
  BatchClose(&object);
  if (volume != 0 && folder != 0) (void)AuditSingleContainer(1, volume, folder, options);
  return 0;
}

void BookMarkThisObject(tBMObj* mark, tOCB* object) {
  ClearBookMark(mark);
  if (object == nullptr || object->ofr == nullptr) return;
  mark->object = object->ofr->link;
  mark->objectSubtype = object->subtype;
  tOCB* parent = object->parent;
  if (parent != nullptr && parent->ofr != nullptr) {
    mark->hasContainer = 1;
    mark->container = parent->ofr->link;
    mark->containerSubtype = parent->subtype;
    mark->itemIndex = object->itemIndex;
  }
}
