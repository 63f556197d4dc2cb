// Walks of container trees through open objects, and copies of whole folder trees with the user
// variables substituted in the names of what they copy (a new user's desktop from a model).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;
struct tClientRec;

// The levels a walk goes down at most, and the stack that holds them.
inline constexpr int32_t kTreeStackSize = 40;
inline constexpr int32_t kTreeMaxDepth = 38;  // a deeper start answers 1018
inline constexpr int kTreeTooDeep = 1018;

struct tTreeStack {
  int32_t depth = 0;
  int32_t capacity = kTreeStackSize;
  tOLink links[kTreeStackSize];
};

// Walk flags.
inline constexpr uint32_t kWalkLinked = 0x10000;  // also descend into linked containers
inline constexpr uint32_t kWalkCopy = 0x20000;    // access from the parent; closed ones passed

// The folder callback: (depth, entering, container, parent, item or null when leaving, caller,
// flags); not 0 while entering skips the container's contents, while leaving is the result.
using tFolderProc = int (*)(int32_t depth, int32_t entering, tOCB* container, tOCB* parent,
                            tItemRec* item, void* caller, uint32_t flags);
// The item callback: (depth, container, item, caller, flags).
using tItemProc = int (*)(int32_t depth, tOCB* container, tItemRec* item, void* caller,
                          uint32_t flags);

// Walks the container (open, or null: opened from the item) and its sub-containers. 0, 1018 past
// the depth, or the error of opening the container or of the folder callback.
int QVTreeWalk(tTreeStack* stack, tOCB* container, tOCB* parent, tItemRec* item,
               tFolderProc folderProc, tItemProc itemProc, void* caller, uint32_t flags);

// Copy options.
inline constexpr uint32_t kCopyNewOption = 0x4000;    // every folder copy with creation option 0x10
inline constexpr uint32_t kCopyFoldersOnly = 0x8000;  // the folders, no documents
// Substitution data hold at most this many bytes.
inline constexpr int32_t kSubstDataMax = 256;
// The fields of the substitution data.
enum tSubstField : uint16_t {
  kSubstFirstName = 7001,
  kSubstInitials = 7002,
  kSubstLastName = 7003,
  kSubstClientID = 7006,
  kSubstFullName = 7100,
  kSubstDate = 7101,
  kSubstTime = 7102,
  kSubstOrgGroup = 5004,
};

// Where a tree copy is: failures, the open copies by depth, the variables.
struct tCopyContext {
  int32_t failures = 0;
  tOCB* copies[kTreeStackSize + 2] = {};
  tOCB* variables = nullptr;
  uint32_t options = 0;
  uint8_t substData[kSubstDataMax] = {};
  int32_t substLength = 0;
  tNameID name;
  bool hasName = false;
};

// The substitution data of the directory record (its name fields only when given), at most 256
// bytes, into buffer; *length their size.
void GetGlobalSubstituteData(uint8_t* buffer, int32_t* length, const tClientRec* record);
// Replaces the item's name (field 8010) by its variable-expanded form.
void CopySubstituteItemName(tCopyContext* context, tItemRec* item);
// The same for one item with a fresh context for the user.
void GetSubstituteItemName(const tClientRec* record, tItemRec* item);

// The tree of the source container copied into the target container as a new item. 0 or an
// error of the walk (folders or documents that could not be copied are reported and counted).
int CopyFolder(tOCB* source, tOCB* target, tItemRec* item, uint32_t options);
int CopyTree(tOCB* source, tOCB* target, tOCB* variables, tItemRec* item, uint32_t options,
             const tClientRec* record);

// What the walk copies with; replaceable for tests. Null: the defaults, which copy folders and
// their settings (CopyContainer), documents (CopyDocument) and subscribe links again.
struct tTreeCopyServices {
  int (*copyContainer)(tOCB* source, tOCB* target, uint32_t flags, const tItemRec& item,
                       tOCB** copy) = nullptr;
  int (*copyDocument)(const tOLink& link, tOCB* target, tItemRec* item) = nullptr;
  // Compiles the rules of a copied rules folder once it is complete; default: none compiled.
  int (*compileRules)(tOCB* rules) = nullptr;
  // The organisational group's name of the user (field 5004); default: empty.
  void (*orgGroupName)(const tClientRec& record, uint8_t name[32]) = nullptr;
};
void SetTreeCopyServices(const tTreeCopyServices& services);
const tTreeCopyServices& TreeCopyServices();
