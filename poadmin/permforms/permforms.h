// The permissions form of a container (the form of its access-list object, type 11), filled from
// the container header when the object is opened and stored back into the header when it is
// closed, with the conference's directory entry kept in step.
//
// Permissions form fields (header offsets of the container):
//   1000, 1002, 1001  bits 7, 6 and 1 of the word at 548 (0 or 1)
//   1004  expiry, int32 at 534          1006  size limit, word at 560
//   1007  over-size action, bits 0-2 of the word at 562
//   1012  the word at 564               2008  open setting, word at 538
//   2009  reply setting, bits 3-5 of the word at 562
//   26    0 with a directory entry (CID at 542), else 256
//   1017  128 with a directory entry, else 384
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"
#include "postoffice/privs/privileges.h"
#include "store/record/container.h"
#include "store/record/formdata.h"

struct tOCB;

struct tACLFormFields {
  int16_t bit7 = 0;
  int16_t bit6 = 0;
  int16_t bit1 = 0;
  int32_t expiry = 0;
  int16_t sizeLimit = 0;
  int16_t overSize = 0;
  int16_t word564 = 0;
  int16_t openSetting = 0;
  int16_t replySetting = 0;
  int32_t field26 = 0;
  int32_t field1017 = 0;
};
extern const tFieldList ACLForm[];

// The form's values from a container header, and the header's from the form's.
void ACLFieldsFromHeader(const tDirHeader& header, tACLFormFields* fields);
void ACLFieldsToHeader(const tACLFormFields& fields, tDirHeader* header);

// Fills the access-list object's form from its container's header, unless the form is open
// already. 0 or a buffer error.
[[nodiscard]] int StuffACLFields(tOCB* acl);
// Stores the edited form into the container's header copy (written when the object closes) and
// brings the container's directory entry in step. Nothing when the form is not open. 0 or the
// directory error.
[[nodiscard]] int ProcessACL(tOCB* acl);

// 1 when the entry's group list differed from the header's (offset 574, at most 100 bytes) and
// was replaced by it, else 0.
int32_t UpdateConfCR(tClientRec* record, const tDirHeader& header);
