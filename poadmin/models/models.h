// User models. Every privilege group has a model folder, "PG.<group number>" in the group-forms
// folder, whose items say what a member's desktop should hold: link items to conferences and
// folders (the member is subscribed), folders copied with their whole tree, and special folders
// (calendar, contacts, address book...) of which each member gets an empty one. A model is
// applied to a user when the user is made, when the user's group list changes, and to every
// member at once when the administrator applies it (a walk with a progress display). Removing
// a user from a group takes away the subscriptions its model gave; copies stay the member's.
//
// The mode of a model item is field 8057 (16-bit) of the item's server soft data:
//   0 not set (a link is subscribed, a special folder created)   1 subscribe
//   2 copy the item with its whole tree   3 create an empty object of the same kind
//   4 nothing to do (internal)
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/privs/privgroups.h"
#include "store/forms/formproc.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct tOCB;

inline constexpr uint16_t kModelItemField = 8057;
inline constexpr int16_t kModelNotSet = 0;
inline constexpr int16_t kModelSubscribe = 1;
inline constexpr int16_t kModelCopyTree = 2;
inline constexpr int16_t kModelCreateEmpty = 3;
inline constexpr int16_t kModelNothing = 4;

// tModelOp.
inline constexpr int32_t kModelApply = 0;
inline constexpr int32_t kModelRemove = 1;

// The work-form kind of the apply-to-all run and the directory filter of its cursor.
inline constexpr int32_t kApplyModelFormKind = 121;
inline constexpr uint32_t kApplyModelFilter = 4165;

struct tModelItemField {
  int16_t mode = 0;
};
extern const tFieldList ModelItemTemplate[];

// A row of the special model folders.
struct tModelItemInfo {
  int16_t stringNumber = 0;  // the folder name's string
  uint16_t objType = 0;      // the object type to create
  int16_t kind = 0;          // the container kind (subtype)
  int16_t flag = 0;          // 1: the new item gets status bit 2
  const char* name = nullptr;
};
// The eight rows, ended by a row of string 0.
extern const tModelItemInfo SpecialModelItems[];

// The model folder's name of a group: "PG." and the number in decimal (length-prefixed).
void ModelFolderName(int16_t group, uint8_t name[24]);

// The group's model link ("KRInfo" of its model folder): by name when one is given, else by
// number. 0, or 1048 for a group out of range or not live (the link is filled for any number in
// range all the same).
[[nodiscard]] int GetModelLink(ConstStringPtr name, int16_t group, tOLink* link);
// Finds or makes the group's model folder in the group-forms folder (see the source for the
// reports). 0 and the folder's "KRInfo" link, or the error.
[[nodiscard]] int CheckMakeModel(ConstStringPtr name, tOLink* link, int16_t group, int32_t isNew);

// 1 when the group's model applies to the entry: persons (kinds 1 and 5) other than the
// administrator; "All Users" always, "Remote Users" for kind 5, "Regular Users" for kind 1, and
// any group of the entry's own list.
int32_t ModelApplies(int16_t group, const tClientRec& entry);

// The item's model mode (field 8057 of its server soft data; 0 when absent or damaged).
int16_t ModelItemMode(const tItemRec& item);
// Sets the item's model mode in its server soft data. 0 or the soft-data error.
[[nodiscard]] int SetModelItemMode(tItemRec* item, int16_t mode);

// The special-folder row of a folder item (not a link item, status bit 12) matching by kind or
// by name (case-insensitive), or null.
const tModelItemInfo* IsSpecialModelItem(const tModelItemInfo* table, const tItemRec& item);

// Gives the member's mailbox item (item 0 of the desktop) the model item's icon position, icon
// and subject (29 characters). 0 or the read or write error.
[[nodiscard]] int UpdateMailboxItem(tOCB* desktop, const tItemRec& model);

// Copies a model item to the member's desktop: its whole tree (copyTree) or a new empty object
// of the type and kind; nothing when the desktop has an equal item already. 0 or the error.
[[nodiscard]] int CopyModelItem(tOCB* model, const tItemRec& item, uint16_t type, int16_t kind,
                                int16_t flag, tOCB* desktop, const tClientRec& entry,
                                int32_t copyTree);

// Applies (kModelApply) or removes (kModelRemove) the group's model for the member. Failures of
// single items are reported and the walk goes on; 0 or the error that ended the work.
int ApplyModelToUser(int16_t group, const tClientRec& entry, int32_t op, int16_t append);
// ApplyModelToUser for each group of the list, in order.
void ApplyModels(const tClientRec& entry, ConstStringPtr list, int32_t op, int16_t append);
// The old entry's groups that the new list lacks are removed, then the new list's groups that
// the old entry lacked are applied.
void RemodelUser(const tClientRec& old, ConstStringPtr newList);
// The user administration's hooks. For a user just made (op kModelApply) each group of the list
// it hands over (the predefined groups by kind and the user's own) whose model applies to the
// user, once, with the append flag as given; op kModelRemove takes the listed groups' models
// away. 0.
int32_t ApplyNewUserModels(const tClientRec& entry, ConstStringPtr groups, int32_t op,
                           int32_t append);
// RemodelUser for a changed group list. 0.
int32_t RemodelChangedUser(const tClientRec& oldEntry, ConstStringPtr newGroups);

// The model folder of a deleted group goes: everything below it is deleted, and the folder and
// its item in the group-forms folder are renamed "PG.<group>-<hexadecimal date-time>" (counted up
// past a name in use), so that a later group of the same number gets a new, empty model folder.
// A model link naming the group-forms folder itself is reported and left alone. 0 or the error
// of the renaming.
int32_t DeleteModel(ConstStringPtr name, int16_t group, const tPGLink& model);

// Turns the deleted items of the group's model (status bit 4) into ignored ones (bit 0). 0 or
// the first error.
[[nodiscard]] int PurgeModelFolder(int16_t group);

// 1 when the folder (its "KRInfo" link) is the model folder of a privilege group, else 0.
int IsModelFolder(const tOLink& link);

// Marks an open folder as a model folder (mode 4: its close applies the model to the members)
// when it is a group's model folder or its option word has bit 1 set.
void CheckModelFolder(tOCB* folder);

// ---- Applying a model to every member ----

// The progress percentage: processed x 100 / users, at most 100; 100 when there are no users.
int16_t ApplyModelPercent(int32_t processed, int32_t users);

// A run over the directory (the progress form's state).
struct tApplyModelRun {
  int16_t group = -1;
  int32_t processed = 0;
  bool open = false;  // the cursor is open
  tODRCB cursor;
};
// Starts the run for the model folder (its "KRInfo" link): the first user is done at once.
// *run is the run to go on with (ApplyModelNext), or null when one user or none was found (or
// the folder is no group's model). 0 or the error (reported as "Apply model failed").
[[nodiscard]] int BeginApplyModel(const tOLink& model, tApplyModelRun** run);
// One step: the next directory entry. Fills the progress (the entry's name and the percentage,
// or "Completed." at 100). 1 while the run goes on, 0 when it has ended (the run freed, the
// model folder purged).
int ApplyModelNext(tApplyModelRun* run, tProgressFields* progress);
// Ends a run early (its cursor closed, the run freed).
void EndApplyModel(tApplyModelRun* run);

// Makes this the group table's model maker and remover, the item creation's test of model
// folders and the close's application of a model folder to its members (modelform.h).
void InstallModels();
