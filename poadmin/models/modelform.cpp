/*
 * Ties a run that applies a model to the work form showing its progress. Closing a model folder
 * starts the run, and a map from form to run lets each later step, or the closing of the form,
 * find it again. While a run is in the map its entry is the only way to reach it, so whichever
 * ends the run also erases the entry. For a form that is not in the map, the step answers false
 * and the close does nothing.
 */
#include "poadmin/models/modelform.h"

#include <cstddef>
#include <cstring>
#include <map>

#include "poadmin/models/models.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/memform/formopen.h"
#include "store/object/objclose.h"
#include "store/record/objtypes.h"
#include "store/retrieve/objdata.h"

namespace {

// The runs behind their progress forms.
std::map<tOCB*, tApplyModelRun*> gRuns;

const tFieldList kProgressRows[] = {
    {kProgressTextField, kFKPString, kFVString, int16_t(offsetof(tProgressFields, text)), 81, 0},
    {kProgressPercentField, kFKShort, kFVShort, int16_t(offsetof(tProgressFields, percent)), 0,
     0},
    {0, kFKEnd, 0, 0, 0, 0}};

}  // namespace

void ApplyModelAfterClose(const tOLink& model) {
  tApplyModelRun* run = nullptr;
  // A zero result with a null run means the work is already complete, or the folder is no group's
  // model; no form is needed then.
  if (BeginApplyModel(model, &run) != 0 || run == nullptr) return;
  if (sgd == nullptr) {
    // No session to show the progress to: the run goes to its end now.
    tProgressFields progress;
    while (ApplyModelNext(run, &progress) != 0) {
    }
    return;
  }
  tOCB* form = nullptr;
  int error = CreateWorkForm(kApplyModelForm, &form);
  if (error == 0) {
    // Named after the group.
    uint8_t name[32] = {0};
    (void)CopyPGName(name, run->group);
    std::memcpy(form->name, name, size_t(name[0]) + 1);
    // Entered before the open begins, so that a step or a close of this form finds its run.
    gRuns[form] = run;
    error = BeginFormOpen(form, kObjForm, kReplyUnsolicitedOpen, int16_t(kApplyModelForm), 0, 0);
    if (error != 0) (void)CloseObj(form, kCloseListQueue);
  } else {
    // Without a form the map has no entry for the run, so it must be ended here.
    EndApplyModel(run);
  }
  if (error != 0) ReportErr("Apply model failed", error);
}

bool ApplyModelFormStep(tOCB* form) {
  const auto found = gRuns.find(form);
  if (found == gRuns.end()) return false;
  tProgressFields progress;
  const int more = ApplyModelNext(found->second, &progress);
  (void)SendProgress(form, progress, kProgressRows);
  if (more == 0) {
    // The run freed itself: the form stays open, its data ended, until the client closes it.
    gRuns.erase(found);
    (void)SendEOF(form);
    UnlinkQ(form);
    LinkOpen(form);
  }
  return true;
}

void EndApplyModelForm(tOCB* form) {
  const auto found = gRuns.find(form);
  if (found == gRuns.end()) return;
  // The run is ended while the entry still holds its pointer; only then does the entry go.
  EndApplyModel(found->second);
  gRuns.erase(found);
}
