// The model folder of a deleted privilege group.
#include <cstdio>
#include <cstring>

#include "base/time/zqtime.h"
#include "poadmin/models/models.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/treedel/treedel.h"
#include "store/userobj/userobj.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"

namespace {

// The item of the group-forms folder whose object is the model folder: 0 and its position, else
// 1081 or the read error.
int FindModelItem(tOCB* groups, int32_t dirID, uint32_t* position) {
  // Only folder items are compared, and by directory ID alone. A failed count or read ends the
  // loop and is returned as it is; an empty folder gives 1081.
  int32_t count = 0;
  int error = ItemCount(groups->ofr, &count);
  for (int32_t i = 0; error == 0 && i < count; ++i) {
    tItemRec item;
    error = ReadItem(*groups->ofr, uint32_t(i), &item);
    if (error == 0 && item.ObjType() == kObjFolder && item.Link().dirID == dirID) {
      *position = uint32_t(i);
      return 0;
    }
  }
  return error != 0 ? error : 1081;
}

}  // namespace

// Empties the model folder, renames it to a name no new model will look for, and then gives the
// folder's item among the group forms the same name. Later steps run only if the rename succeeded.
int32_t DeleteModel(ConstStringPtr name, int16_t group, const tPGLink& model) {
  tOLink groups;
  GetGroupsLink(&groups);
  // A model link that points at the group folder itself would take the whole folder of group forms
  // with it, so nothing is deleted and the caller gets 0.
  if (model.volume == groups.link.volume && model.dirID == groups.link.dirID) {
    ReportStr("Existing model for %#s found in group folder. Delete ignored.", name, 0);
    return 0;
  }
  if (model.dirID == 0) return 0;
  (void)DeleteTree(model.volume, model.dirID);
  CFile* folder = nullptr;
  int error = MakeFileRef(&folder);
  if (error != 0) return error;
  error = folder->IByFID(VolIDtoVRef(model.volume), model.dirID, nullptr);
  uint32_t now = 0;
  ZQGetDateTime(&now);
  uint8_t newName[32] = {0};
  // The name carries the time in hex, and a name already taken moves on by one. For group 12 at
  // time 0x5F00 the tries are PG.12-5F00, PG.12-5F01 and so on. Any other result ends the loop,
  // and the 64th collision stays as the error.
  for (uint32_t tries = 0; error == 0 && tries < 64; ++tries) {
    const int length = std::snprintf(reinterpret_cast<char*>(newName + 1), sizeof newName - 1,
                                     "PG.%d-%lX", int(group),
                                     static_cast<unsigned long>(now + tries));
    newName[0] = uint8_t(length);
    error = folder->Rename(newName);
    if (error != fsErrExists || tries == 63) break;
    error = 0;
  }
  DestroyFileRef(folder);
  if (error != 0) {
    ReportStr("Could not rename the model folder of %#s", name, error);
    return error;
  }
  tOCB* forms = nullptr;
  error = ObjOpen(&groups, &forms, fsReadWrite, 0, 0);
  if (error != 0) return error;
  uint32_t position = 0;
  error = FindModelItem(forms, model.dirID, &position);
  tItemRec item;
  if (error == 0) error = ReadItem(*forms->ofr, position, &item);
  if (error == 0) error = SetItemDataStr(&item, 8010, newName);
  if (error == 0) error = WriteItem(*forms->ofr, position, &item);
  // The forms folder is closed on success and failure alike; the result of closing counts only
  // when no earlier step failed.
  const int closing = CloseObj(forms, kCloseListNone);
  if (error == 1081) error = 0;  // a model folder without its item: the folder's rename is enough
  return error != 0 ? error : closing;
}

