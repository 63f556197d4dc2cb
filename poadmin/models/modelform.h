// Applying a model to every member when the administrator closes a model folder: the run goes on
// in the administrator's session, one member a retrieval pass, behind a progress form (a work
// form of kind 121, opened to the client unasked under the group's name) that shows each member
// and the percentage done, then "Completed." at 100.
//
// Threads: the task thread, in the administrator's session.
#pragma once

#include <cstdint>

#include "store/record/formdata.h"

struct tOCB;
struct tOLink;

inline constexpr int32_t kApplyModelForm = 121;
// The progress form's fields: the text (the member's name, or "Completed.") and the percentage.
inline constexpr int16_t kProgressTextField = 1000;
inline constexpr int16_t kProgressPercentField = 1001;

// The close of a model folder: the first member at once; with more members the run continues
// behind the progress form (without a session, to its end at once). Failures are reported
// ("Apply model failed").
void ApplyModelAfterClose(const tOLink& model);
// One step of a progress form's run: true when the form is one (the next member done and shown;
// at the end the form's data ends and it leaves the retrieval queue), false for another form.
bool ApplyModelFormStep(tOCB* form);
// A progress form closed: its run, when it still goes on, ends.
void EndApplyModelForm(tOCB* form);
