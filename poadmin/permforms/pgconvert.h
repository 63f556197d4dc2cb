// Privilege-group forms of earlier versions, converted to the current field layout the first
// time they are loaded. The layout is told by the version stamp of the form document's header:
//
//   below 5.333   old: every privilege bit a plain check box, allow fields 1202-1253 and deny
//                 fields 100 higher (bit 16 has no deny field); 1211, 1210, 1212, 1257 numbers.
//                 Read with the old template; the form data are replaced by the group record
//                 written with PrivGroupForm.
//   5.333 to 8    three-state fields without the eleven of the current layout: the privileges
//                 are moved (CopyQV8Privs) and the eleven fields written.
//   8 and above   current; nothing to do.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mem/zqtypes.h"
#include "postoffice/privs/privgroups.h"
#include "store/record/formdata.h"

struct tOCB;

// Layouts.
inline constexpr int32_t kPGLayoutCurrent = 0;
inline constexpr int32_t kPGLayoutOld = 1;    // converted "to 5.5 format"
inline constexpr int32_t kPGLayout55 = 2;     // converted "to 8.0 format"

inline constexpr float kPGStamp55 = 5.333f;
inline constexpr float kPGStamp80 = 8.0f;

// The old template over tGroupPrivs, and the eleven fields the current layout added.
extern const tFieldList OldPrivGroupForm[];
extern const tFieldList PrivGroupForm80Fields[];

// The layout of a form stamped so.
int32_t PGFormLayout(float stamp);

// Converts the form data (field records) of a group form of the stamp: *out the new form data,
// *record the group as read and converted. The layout converted, or kPGLayoutCurrent with *out
// empty when there is nothing to do. 1007 when the data are not a run of whole field records
// (the damaged records and what follows them are left out, and the rest converted all the same).
[[nodiscard]] int ConvertPGFormData(float stamp, const uint8_t* data, int32_t length,
                                    std::vector<uint8_t>* out, tGroupPrivs* record,
                                    int32_t* layout);

// Converts the open group form (type '|') in memory: its form data replaced, the stamp set to
// the current store version and the form marked changed, so that closing writes it back. 1 when
// it was converted, 0 when there was nothing to do. Damaged records are reported and the rest
// converted; data that cannot be read or replaced is reported and left as it was, stamp and all
// (0).
int32_t ConvertPGForm(tOCB* form, ConstStringPtr name);

// Makes ConvertPGForm the group-form loader's converter.
void InstallPGFormConversion();
