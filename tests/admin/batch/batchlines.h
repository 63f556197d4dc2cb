// Runs batch lines as a script file would, the reply captured instead of sent.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"

#include <vector>

namespace batchlines {

// How a run starts: its level, the script's own document, the base bookmark, and the gateway
// the script came through (none when the folder is 0).
struct tStart {
  int32_t level = kLevelNone;
  tOCB* document = nullptr;
  tBMObj base;
  int16_t gwVolume = 0;
  int32_t gwFolder = 0;
  int32_t gwValue = 0;
};

// What the run's reply got.
inline std::string Run(const tStart& start, const std::string& script) {
  auto cb = std::make_unique<tRemAdminCB>();
  cb->level = start.level;
  cb->script = start.document;
  cb->baseMark = start.base;
  cb->gwVolume = start.gwVolume;
  cb->gwFolder = start.gwFolder;
  cb->gwValue = start.gwValue;
  cb->reply.suppressed = 1;
  cb->output = &cb->reply;
  std::string captured(16384, '\0');
  MsgCapture(&cb->reply, 1, captured.data(), int32_t(captured.size()));
  const ZQHeap heap = ZQNewHeap(0);
  auto cli = std::make_unique<tCliCB>();
  PrepareRun(cb.get(), cli.get(), heap, 1);
  (void)RunScriptText(cb.get(), script.data(), int32_t(script.size()), true);
  cb->variables = FreeLocalVariables(cb->variables);
  ZQDisposHeap(heap);
  captured.resize(std::strlen(captured.c_str()));
  return captured;
}

// The body of the message among the items that holds an import script (the last one found),
// with its link and its attachment count when asked; empty when there is none.
inline std::string ImportScriptIn(const std::vector<tDiskLink>& items, tOLink* carrier = nullptr,
                                  int32_t* attachments = nullptr) {
  std::string script;
  for (const tDiskLink& item : items) {
    tOLink link;
    MakeOLink(item, kObjMessage, &link);
    tOCB* doc = nullptr;
    if (ObjOpen(&link, &doc, 3, 0, 0) != 0) continue;
    const tDocHeader* header = doc->ofr->Doc();
    if (header != nullptr && header->BodySize() > 0) {
      std::string body(header->BodySize(), '\0');
      if (ReadDoc(doc->ofr, doc->objType, kPartBody, 0, int32_t(body.size()), body.data()) == 0 &&
          body.find("Import Script") != std::string::npos) {
        script = body;
        if (attachments != nullptr) *attachments = header->AttachCount();
        if (carrier != nullptr) *carrier = link;
      }
    }
    (void)CloseObj(doc, kCloseListNone);
  }
  return script;
}

// Runs the script at the administrator's level on a run that knows one more command, PROBE: it
// starts like every batch command, then calls the probe.
inline void (*gProbe)() = nullptr;
inline void RunWithProbe(const std::string& script, void (*probe)()) {
  auto cb = std::make_unique<tRemAdminCB>();
  cb->level = kLevelAdmin;
  cb->reply.suppressed = 1;
  const ZQHeap heap = ZQNewHeap(0);
  auto cli = std::make_unique<tCliCB>();
  PrepareRun(cb.get(), cli.get(), heap, 1);
  gProbe = probe;
  AddStdCmd(cli.get(), "PROBE", [](tCliCB* c, char*, char*) -> int32_t {
    (void)BatchCommandStart(RemCB(c));
    if (gProbe != nullptr) gProbe();
    return 0;
  }, "", kCliClassBatch);
  (void)RunScriptText(cb.get(), script.data(), int32_t(script.size()), true);
  gProbe = nullptr;
  cb->variables = FreeLocalVariables(cb->variables);
  ZQDisposHeap(heap);
}

}  // namespace batchlines
