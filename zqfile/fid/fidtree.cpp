// The in-memory folder trees of the registry: id and name lookups, adding, renaming, moving and
// deleting folders, and folder ids turned into paths and depths.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "zqfile/file/cdfile.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/fidvolumes.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "base/mem/zqtaskreport.h"

// Bounds the upward walks: with 128, IsInside looks at up to 2 x 128 + 3 = 259 nodes and
// fidIDtoDepth climbs at most 256 parents, so a cycle of parent links ends the walk instead of
// hanging it.
int32_t gMaxTreeDepth = 128;

namespace {

constexpr const char* kSource = "fidutil";

// Deleted and orphaned nodes can still hang in the sibling chains and id tables, so lookups that
// must answer usable folders filter with this.
bool Live(const tDirInfo* node) { return (node->flags & (kDirDeleted | kDirOrphan)) == 0; }

// Case is ignored: "Docs" and "DOCS" name the same folder.
bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The entry for id in an ascending array, or end. Of equal ids (a file holding two records of
// one folder) the last, the record written later, is answered.
std::vector<tDTT>::iterator FindEntry(std::vector<tDTT>& entries, int32_t id) {
  // With ids 5, 7, 7, 9 and 7 wanted, upper_bound lands on 9 and one step back gives the second 7.
  // With 8 wanted the step back finds 7, which does not match. With 3 wanted the search lands on
  // the first entry, and there is nothing to step back to.
  auto it = std::upper_bound(entries.begin(), entries.end(), id,
                             [](int32_t wanted, const tDTT& e) { return wanted < e.id; });
  if (it == entries.begin()) return entries.end();
  --it;
  return it->id == id ? it : entries.end();
}

// A child whose live children would be left with a missing parent is not removed.
bool ReportLiveChildren(const tDirInfo* node) {
  // The loop goes on after the first live child so that each one is reported.
  bool any = false;
  for (const tDirInfo* c = node->child; c != nullptr; c = c->sibling) {
    if (!Live(c)) continue;
    ZQTaskReport("FID Error: removing folder with sub-folders [%04hX:%08lX] \"%s\"",
                 node->vol->vid, uint32_t(node->id), node->name);
    any = true;
  }
  return any;
}

// The node must already be out of its old chain: its sibling link is cleared here, which would
// otherwise cut off the siblings after it. MarkDir goes to whichever node had its link changed,
// the former last child or the parent of an empty list.
void AppendChild(tDirInfo* parent, tDirInfo* node) {
  node->sibling = nullptr;
  node->parent = parent;
  if (tDirInfo* last = FindLastChild(parent); last != nullptr) {
    last->sibling = node;
    MarkDir(last, 0);
  } else {
    parent->child = node;
    MarkDir(parent, 0);
  }
}

// Leaves node->parent as it was; AppendChild sets it anew when the node moves.
void Unlink(tDirInfo* node) {
  tDirInfo* parent = node->parent;
  if (parent == nullptr) return;
  if (tDirInfo* prev = FindPrev(node); prev != nullptr) {
    prev->sibling = node->sibling;
    MarkDir(prev, 0);
  } else if (parent->child == node) {
    parent->child = node->sibling;
    MarkDir(parent, 0);
  }
  node->sibling = nullptr;
}

// A node counts as inside itself, so this one test also covers a move of a folder under itself.
bool IsInside(const tDirInfo* node, const tDirInfo* ancestor) {
  for (int32_t steps = 0; node != nullptr && steps <= 2 * gMaxTreeDepth + 2; ++steps) {
    if (node == ancestor) return true;
    node = node->parent;
  }
  return false;
}

}  // namespace

// ---- Id lookups ----

int32_t CompareDTT(const tDTT* a, const tDTT* b) {
  // Compared rather than subtracted, since the difference of two int32_t values can overflow. The
  // order is signed, as in FindEntry.
  return a->id < b->id ? -1 : (a->id > b->id ? 1 : 0);
}

// Looks in the table of folders added by AddDir first, then in the index. The answer may be a
// deleted or orphaned node; ID2Ptr filters those out. With remove, the entry leaves its table and
// the node leaves its sibling chain, but its memory stays with the volume. The root is answered
// before remove is considered, so it cannot be taken out.
tDirInfo* _ID2Ptr(tVolInfo* vol, int32_t id, int32_t remove) {
  if (vol == nullptr || id == 0) return nullptr;
  if (id == kFidRoot) return vol->root;
  tDirInfo* node = nullptr;
  auto added = FindEntry(vol->added, id);
  auto loaded = vol->index.end();
  if (added != vol->added.end()) {
    node = added->node;
  } else {
    loaded = FindEntry(vol->index, id);
    if (loaded == vol->index.end()) return nullptr;
    node = loaded->node;
  }
  if (!remove) return node;
  // Removing a folder that still has live children would leave records whose parent is
  // missing: refused and reported; the node stays where it is.
  if (ReportLiveChildren(node)) return nullptr;
  GetExclusiveFIDAccess();
  if (added != vol->added.end()) {
    vol->added.erase(added);
  } else {
    // count follows the size of the index alone, so taking an entry from the added table does not
    // change it.
    vol->index.erase(loaded);
    vol->count = uint32_t(vol->index.size());
  }
  MarkVol(vol, nullptr);
  AllowFIDAccess();
  if (node->parent != nullptr) {
    if (tDirInfo* prev = FindPrev(node); prev != nullptr) {
      prev->sibling = node->sibling;
    } else if (node->parent->child == node) {
      node->parent->child = node->sibling;
    }
  }
  // Only the place among the siblings is given up; the node keeps its parent and child links.
  node->sibling = nullptr;
  return node;
}

tDirInfo* ID2Ptr(tVolInfo* vol, int32_t id) {
  tDirInfo* node = _ID2Ptr(vol, id, 0);
  return node != nullptr && Live(node) ? node : nullptr;
}

tDirInfo* GetQVPO(tVolInfo* vol) {
  if (vol == nullptr) return nullptr;
  // The search below covers only direct children of the root. A post office that
  // vfFixAppRelativePO has moved deeper is therefore found through this remembered node, and a
  // node no longer live makes the search run again.
  if (vol->poNode != nullptr && Live(vol->poNode)) return vol->poNode;
  const char* name = fsGetQVPOName();
  for (tDirInfo* c = vol->root->child; c != nullptr; c = c->sibling) {
    if (Live(c) && SameName(c->name, name)) {
      c->flags |= kDirPostOffice;
      vol->poNode = c;
      return c;
    }
  }
  return nullptr;
}

tDirInfo* FindByID(int16_t vid, int32_t id) {
  tVolInfo* vol = FindVolByID(vid);
  if (vol == nullptr || id == 0) return nullptr;
  // The root and the post-office alias are settled before the tables are searched; the alias
  // stands for whichever folder GetQVPO finds.
  if (id == kFidRoot) return vol->root;
  if (id == kFidPostOffice) return GetQVPO(vol);
  return ID2Ptr(vol, id);
}

// ---- Name lookups and links ----

int32_t FindChildByName(tDirInfo* parent, const char* name, int32_t add, tDirInfo** node) {
  // After this check *node is cleared at once, and AddDir writes it only on success, so a failure
  // leaves it null. A deleted folder of the same name is passed over, so with add set a new node
  // with a new id is made beside it.
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  *node = nullptr;
  if (name == nullptr) return ZQFileAssertFailed("pName != 0", kSource, __LINE__);
  if (parent == nullptr) return ZQFileAssertFailed("pParent != 0", kSource, __LINE__);
  for (tDirInfo* c = parent->child; c != nullptr; c = c->sibling) {
    if (Live(c) && SameName(c->name, name)) {
      *node = c;
      return fsNoErr;
    }
  }
  return add ? AddDir(name, parent, node) : fsErrNotFound;
}

// Tests the node, then its direct children, then searches each child's subtree in turn. There is
// no liveness test, so a deleted folder can be answered.
tDirInfo* FindChildByID(tDirInfo* node, int32_t id) {
  if (node == nullptr) return nullptr;
  if (node->id == id) return node;
  for (tDirInfo* c = node->child; c != nullptr; c = c->sibling) {
    if (c->id == id) return c;
  }
  for (tDirInfo* c = node->child; c != nullptr; c = c->sibling) {
    if (tDirInfo* found = FindChildByID(c, id); found != nullptr) return found;
  }
  return nullptr;
}

tDirInfo* FindLastChild(tDirInfo* parent) {
  // Nodes that are not live count as well, because new nodes must be linked after them.
  if (parent == nullptr) return nullptr;
  tDirInfo* c = parent->child;
  while (c != nullptr && c->sibling != nullptr) c = c->sibling;
  return c;
}

tDirInfo* FindPrev(tDirInfo* node) {
  if (node == nullptr || node->parent == nullptr) return nullptr;
  tDirInfo* c = node->parent->child;
  // Null means either that the node is the first child or that it is not in the chain. Callers
  // that relink tell the two apart by comparing parent->child with the node.
  if (c == node) return nullptr;
  while (c != nullptr && c->sibling != node) c = c->sibling;
  return c;
}

// ---- Changes ----

int32_t AllocDID(int16_t vid, int32_t* id) {
  if (id == nullptr) return ZQFileAssertFailed("pDid != 0", kSource, __LINE__);
  tVolInfo* vol = FindVolByID(vid);
  if (vol == nullptr) return fsErrNotFound;
  // Ids run upwards from the root's as unsigned numbers to the last one; a last id outside that
  // range (a stored value at the very top, which the load's margin carried past the end) means
  // the range is spent: handing out more would wrap to "no folder" and the post-office alias.
  const uint32_t last = uint32_t(vol->lastDID);
  // The comparison is unsigned because high ids are negative as int32_t: 0x80000000 has to count
  // as 2147483648, not as a value below the root's.
  if (last >= uint32_t(kFidLastFolderID) || last < uint32_t(kFidRoot)) {
    *id = 0;
    return fsErrLimit;
  }
  GetExclusiveFIDAccess();
  // The counter only rises here and deleting a folder does not lower it, so an id once handed out
  // is not given again by this function.
  vol->lastDID = int32_t(last + 1);
  *id = vol->lastDID;
  MarkVol(vol, nullptr);
  AllowFIDAccess();
  return fsNoErr;
}

// Does not look for a child of the same name; FindChildByName does that before it calls here.
int32_t AddDir(const char* name, tDirInfo* parent, tDirInfo** out) {
  if (ReadOnlyFIDS) return fsErrSysReadOnly;
  if (name == nullptr) return ZQFileAssertFailed("pName != 0", kSource, __LINE__);
  if (parent == nullptr) {
    ZQFileAssertFailed("pParent != 0", kSource, __LINE__);
    return fsErrBadData;
  }
  if (parent->vol == nullptr) return ZQFileAssertFailed("pParent->vol != 0", kSource, __LINE__);
  if (std::strlen(name) > size_t(kFidNameMax)) return fsErrOverflow;
  tVolInfo* vol = parent->vol;
  int32_t error = CheckRO(vol);
  if (error != fsNoErr) return error;
  // A folder under a deleted folder would be written with a parent that is gone.
  if (!Live(parent)) {
    ZQTaskReport("FID Error: cannot add folder \"%s\" under removed folder [%04hX:%08lX] \"%s\"",
                 name, vol->vid, uint32_t(parent->id), parent->name);
    return fsErrNotFound;
  }
  // Allocated before the id is drawn, so running out of memory does not use up an id.
  auto owned = std::unique_ptr<tDirInfo>(new (std::nothrow) tDirInfo{});
  if (owned == nullptr) return fsErrNoMemory;
  // Tested for equality, so the warning appears as the table passes 10000 entries and not on each
  // later add.
  if (vol->added.size() == 10000) {
    ZQprintf("Warning: Dynamic folder list is getting long (hurts performance slightly).\n");
    ZQprintf("         A server restart is suggested (when convenient).\n");
  }
  int32_t id = 0;
  error = AllocDID(vol->vid, &id);
  if (error != fsNoErr) return error;
  tDirInfo* node = owned.get();
  fidStartOp();
  GetExclusiveFIDAccess();
  // Ownership goes to the volume. The raw pointer taken above stays valid, since growing the list
  // moves the unique_ptr objects and not the nodes they own.
  vol->extra.push_back(std::move(owned));
  node->id = id;
  node->vol = vol;
  node->parent = parent;
  cstrncpy(node->name, name, kFidNodeNameField - 1);
  MarkDir(node, 0);
  AppendChild(parent, node);
  tDTT entry{id, node};
  // The insertion point keeps the table ascending, which FindEntry's binary search relies on. With
  // 10 and 11 present, id 12 goes at the end.
  auto at = std::lower_bound(vol->added.begin(), vol->added.end(), id,
                             [](const tDTT& e, int32_t wanted) { return e.id < wanted; });
  vol->added.insert(at, entry);
  MarkVol(vol, nullptr);
  AllowFIDAccess();
  fidEndOp();
  if (out != nullptr) *out = node;
  return fsNoErr;
}

// Nothing is unlinked or freed: the node is marked with the second argument 1 and keeps its place
// in the chain and the id tables. The node that links to it, its previous sibling or else its
// parent, is marked too. Sub-folders are not visited here.
int32_t _DelFID(tDirInfo* node) {
  if (node == nullptr) return ZQFileAssertFailed("pDir != 0", kSource, __LINE__);
  if (node->id == kFidRoot || node->parent == nullptr) return fsErrAccess;
  fidStartOp();
  GetExclusiveFIDAccess();
  MarkDir(node, 1);
  if (tDirInfo* prev = FindPrev(node); prev != nullptr) {
    MarkDir(prev, 0);
  } else {
    MarkDir(node->parent, 0);
  }
  AllowFIDAccess();
  return fidEndOp();
}

int32_t _MoveFIDUnder(tDirInfo* node, tDirInfo* newParent, ConstStringPtr newName) {
  if (node == nullptr) return ZQFileAssertFailed("pDir != 0", kSource, __LINE__);
  if (newParent == nullptr) return ZQFileAssertFailed("pParent != 0", kSource, __LINE__);
  if (node->id == kFidRoot || node->parent == nullptr) return fsErrAccess;
  // Ids and their tables belong to one volume, so a node cannot be hung into another volume's
  // tree.
  if (newParent->vol != node->vol) return fsErrCrossVolume;
  if (newName != nullptr && newName[0] > kFidNameMax) return fsErrOverflow;
  // A folder moved under itself or one of its own sub-folders would leave the tree as a cycle.
  if (IsInside(newParent, node)) return fsErrAccess;
  if (!Live(newParent)) {
    ZQTaskReport("FID Error: cannot move folder \"%s\" under removed folder [%04hX:%08lX] \"%s\"",
                 node->name, node->vol->vid, uint32_t(newParent->id), newParent->name);
    return fsErrNotFound;
  }
  // The new name is set before the clash search, which must use the name the folder will have:
  // moving "A" as "B" into a folder that holds "b" finds and deletes "b". A null or empty name
  // keeps the present one.
  if (newName != nullptr && newName[0] > 0) PtoCstrncpy(node->name, newName, kFidNameMax);
  fidStartOp();
  if (newParent != node->parent) {
    tDirInfo* existing = nullptr;
    if (FindChildByName(newParent, node->name, 0, &existing) == fsNoErr && existing != node) {
      _DelFID(existing);
    }
    GetExclusiveFIDAccess();
    // Unlinking has to come first, while node->parent and node->sibling still describe the old
    // chain; AppendChild overwrites both.
    Unlink(node);
    AppendChild(newParent, node);
    AllowFIDAccess();
  }
  MarkDir(node, 0);
  return fidEndOp();
}

// Wipes a subtree from the bottom up; for the root, only what is below it. The id tables and the
// link from the node's own parent are not touched, so entries there would still point at blank
// nodes until the caller drops them.
void NukeDir(tDirInfo* node) {
  if (node == nullptr) return;
  fidNewGeneration();  // the folders below are dropped
  tDirInfo* c = node->child;
  node->child = nullptr;
  while (c != nullptr) {
    // Read before the recursion, because the child's sibling link is cleared and the child itself
    // wiped.
    tDirInfo* next = c->sibling;
    c->sibling = nullptr;
    NukeDir(c);
    c = next;
  }
  if (node->id == kFidRoot) return;
  if (debugFIDS >= 2 && node->vol != nullptr) {
    ZQprintf("FID [%04hX:%08.8lX] purged: %s\n", node->vol->vid, uint32_t(node->id), node->name);
  }
  // Nodes are owned by their volume (the node array or its list of lone nodes) and freed with it.
  const uint32_t inArray = node->flags & kDirInArray;
  *node = tDirInfo{};
  node->flags = inArray;
}

void NukeDTTL(tVolInfo* vol) {
  // Drops the table entries only; the nodes themselves stay owned by vol->extra.
  if (vol != nullptr) vol->added.clear();
}

// ---- Services ----

int32_t fidVID2Vol(tVolInfo** vol, int16_t vid) {
  if (vol == nullptr) return ZQFileAssertFailed("ppVol != 0", kSource, __LINE__);
  *vol = FindVolByID(vid);
  return *vol != nullptr ? fsNoErr : fsErrNotFound;
}

int32_t fidVID2Dir(tDirInfo** node, int16_t vid) {
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  tVolInfo* vol = FindVolByID(vid);
  *node = vol != nullptr ? vol->root : nullptr;
  return *node != nullptr ? fsNoErr : fsErrNotFound;
}

int32_t fidID2Dir(tDirInfo** node, int16_t vid, int32_t id) {
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  *node = FindByID(vid, id);
  return *node != nullptr ? fsNoErr : fsErrNotFound;
}

// Answers an error code, not a truth value: 0 means that the folder exists.
int32_t fidExist(int16_t vid, int32_t id) {
  tDirInfo* node = nullptr;
  return fidID2Dir(&node, vid, id);
}

// On entry *node is the parent, on success the child found, and on failure null, so a caller that
// still needs the parent keeps its own copy. Only direct children are searched, without a liveness
// test.
int32_t fidRelID2Dir(tDirInfo** node, int32_t id) {
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  if (*node == nullptr) return ZQFileAssertFailed("pDir != 0", kSource, __LINE__);
  for (tDirInfo* c = (*node)->child; c != nullptr; c = c->sibling) {
    if (c->id == id) {
      *node = c;
      return fsNoErr;
    }
  }
  *node = nullptr;
  return fsErrNotFound;
}

int32_t fidDrive2Dir(tDirInfo** node, int16_t drive) {
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  *node = nullptr;
  if (drive == kFidNoDrive) return fsErrNoVolume;
  for (tVolInfo* vol = fiddata.volumes; vol != nullptr; vol = vol->next) {
    // A volume that is not mounted may still carry this drive number, so the number alone is not
    // enough.
    if ((vol->state & kVolMounted) && vol->drive == drive) {
      *node = vol->root;
      return fsNoErr;
    }
  }
  // A drive first used: an unregistered volume, or the volume whose facts match the drive's.
  tVolInfo* vol = nullptr;
  // The lookup can change the registry: a drive that no mounted volume holds is handed to AddVol.
  const int32_t error = AddVol(drive, 1, 0, nullptr, &vol);
  if (error != fsNoErr) return error;
  if (vol == nullptr || vol->root == nullptr) return fsErrNoVolume;
  *node = vol->root;
  return fsNoErr;
}

int32_t fidGetParent(tDirInfo** node, tDirInfo* of) {
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  *node = of != nullptr ? of->parent : nullptr;
  // For the root this is success with a null *node, so callers must test the pointer as well as
  // the result.
  return of != nullptr ? fsNoErr : fsErrNotFound;
}

int32_t fidGetChild(tDirInfo** node, tDirInfo* parent, const char* name) {
  // A missing folder is created, since add is 1. The parent is passed by value, so a call such as
  // fidGetChild(&node, node, name), which steps down a path, works although *node is cleared
  // first.
  return FindChildByName(parent, name, 1, node);
}

int32_t fidGetChild(tDirInfo** node, tDirInfo* parent, ConstStringPtr name) {
  if (name == nullptr) return ZQFileAssertFailed("pName != 0", kSource, __LINE__);
  // 63 characters and the terminator fill the buffer. The limit kFidNameMax is applied by AddDir,
  // and so only when the folder has to be created.
  if (name[0] >= 64) return fsErrOverflow;
  char text[64];
  PtoCstrncpy(text, name, 63);
  return FindChildByName(parent, text, 1, node);
}

int32_t fidAddChild(tDirInfo** node, tDirInfo* parent, ConstStringPtr name) {
  // A live child that already has the name is answered rather than refused.
  return fidGetChild(node, parent, name);
}

int32_t fidMove(tDirInfo* node, tDirInfo* newParent, ConstStringPtr newName) {
  return _MoveFIDUnder(node, newParent, newName);
}

int32_t fidRename(tDirInfo* node, ConstStringPtr newName) {
  if (newName == nullptr || newName[0] == 0) return fsErrBadArgs;
  if (newName[0] > kFidNameMax) return fsErrOverflow;
  if (node == nullptr) return ZQFileAssertFailed("pDir != 0", kSource, __LINE__);
  if (node->id == kFidRoot || node->parent == nullptr) return fsErrAccess;
  char name[kFidNameMax + 1];
  PtoCstrncpy(name, newName, kFidNameMax);
  fidStartOp();
  bool rename = true;
  // The first live child with the new name decides. If it is another folder, that one is deleted
  // and the name taken over. If it is the node itself, as when "Docs" is renamed to "DOCS", the
  // name stays as it is.
  for (tDirInfo* c = node->parent->child; c != nullptr; c = c->sibling) {
    if (!Live(c) || !SameName(c->name, name)) continue;
    if (c == node) {
      if (debugFIDS != 0) ZQprintf("Attempt for move folder under its current parent - ignoring...\n");
      rename = false;
    } else {
      ZQprintf("Warning: New directory already exists in FID info - fixing...\n");
      _DelFID(c);
    }
    break;
  }
  if (rename) fidRenameQuick(node, name);
  return fidEndOp();
}

// Makes no search for a sibling of the same name; fidRename has done that before it calls here.
void fidRenameQuick(tDirInfo* node, const char* newName) {
  if (node == nullptr || newName == nullptr) return;
  GetExclusiveFIDAccess();
  // Bounded by the node's field whatever the caller hands in; a name too long for a record is
  // then refused by the save.
  cstrncpy(node->name, newName, kFidNodeNameField - 1);
  MarkDir(node, 0);
  AllowFIDAccess();
}

int32_t fidDelete(tDirInfo** node) {
  if (node == nullptr) return ZQFileAssertFailed("ppNode != 0", kSource, __LINE__);
  const int32_t error = _DelFID(*node);
  // The caller's pointer is cleared only when the deletion succeeded; the node itself remains in
  // memory.
  if (error == fsNoErr) *node = nullptr;
  return error;
}

// ---- Paths and depth ----

int32_t PathFromNode(CFile* file, tDirInfo* node, char* path) {
  // path must have room for 256 bytes, the size given to GetPath below.
  path[0] = '\0';
  if (node == nullptr || node->vol == nullptr) return fsErrNotFound;
  // Walk up to the root first (bounded: a path holds at most 128 names).
  tDirInfo* chain[130];
  int32_t depth = 0;
  tDirInfo* at = node;
  while (at->parent != nullptr && at->id != kFidRoot) {
    // Tested before storing, so a 131st name is refused instead of written past the array. A cycle
    // of parent links ends here too.
    if (depth == 130) return fsErrOverflow;
    chain[depth++] = at;
    at = at->parent;
  }
  int32_t error = file->IByDrive(at->vol->drive);
  if (error == fsNoErr) error = file->GetPath(path, 256);
  // The chain was filled from the folder upwards and is emptied from its end: for C inside B
  // inside A it holds C, B, A, and the names are appended as A, B, C.
  while (error == fsNoErr && depth > 0) {
    const char* name = chain[--depth]->name;
    ZQCorrectRoot(path);
    // Measured before the append, because the choice of error depends on how long the path would
    // have become.
    const size_t before = std::strlen(path);
    if (ZQPathCat(path, name) == nullptr) {
      // Too long, or a stored name the name rules refuse: never a path out of the tree.
      error = before + std::strlen(name) + 1 > size_t(kZQPathCatMax) ? fsErrOverflow
                                                                   : fsErrNotFound;
    }
  }
  // A path built only in part is not handed back.
  if (error != fsNoErr) path[0] = '\0';
  return error;
}

int32_t fidIDtoPath(char* path, int16_t vid, int32_t id, const char* leaf) {
  path[0] = '\0';
  fidStartOp();
  tDirInfo* node = nullptr;
  int32_t error = fidID2Dir(&node, vid, id);
  if (error == fsNoErr) {
    CFile* file = NewDiskFile();
    error = file != nullptr ? PathFromNode(file, node, path) : fsErrNoMemory;
    CRoot::DisposeObject(file);
  }
  fidEndOp();
  if (error != fsNoErr) return error;
  size_t n = std::strlen(path);
  // The result ends in a backslash when no leaf is given, and one already there, as after a bare
  // drive root, is not doubled.
  if (n == 0 || path[n - 1] != '\\') {
    if (n + 1 > size_t(kZQPathMax)) {
      path[0] = '\0';
      return fsErrOverflow;
    }
    path[n] = '\\';
    path[n + 1] = '\0';
  }
  if (leaf != nullptr && leaf[0] != '\0') {
    n = std::strlen(path);
    if (ZQPathCat(path, leaf) == nullptr) {
      // No 1 is added for a separator, unlike in PathFromNode, because the path already ends in
      // one.
      error = n + std::strlen(leaf) > size_t(kZQPathCatMax) ? fsErrOverflow : fsErrNotFound;
      path[0] = '\0';
    }
  }
  return error;
}

int32_t fidIDtoPath(char* path, int16_t vid, int32_t id, ConstStringPtr leaf) {
  if (leaf != nullptr && leaf[0] >= 64) {
    path[0] = '\0';
    return fsErrOverflow;
  }
  char text[64] = "";
  // Without a leaf the text stays empty, and the call below answers the folder's own path.
  if (leaf != nullptr) PtoCstrncpy(text, leaf, 63);
  return fidIDtoPath(path, vid, id, static_cast<const char*>(text));
}

int32_t fidIDtoDepth(int16_t vid, int32_t id, int32_t* depth) {
  if (depth == nullptr) return ZQFileAssertFailed("pDepth != 0", kSource, __LINE__);
  *depth = 0;
  if (vid == 0 || id == 0) return fsErrNotDirectory;
  fidStartOp();
  tDirInfo* node = FindByID(vid, id);
  int32_t error = fsNoErr;
  if (node == nullptr) {
    error = fsErrNotFound;
  } else {
    int32_t steps = 0;
    // Counts the parents above the folder: the root has depth 0, a folder in it 1, and a folder
    // inside that 2.
    while (node->parent != nullptr && steps < 2 * gMaxTreeDepth) {
      node = node->parent;
      ++steps;
    }
    // True when the climb stopped somewhere other than the root: at a node without a parent, or at
    // the step limit with parents still above.
    if (node->id != kFidRoot || node->parent != nullptr) {
      error = fsErrNotDirectory;
    } else {
      *depth = steps;
    }
  }
  fidEndOp();
  return error;
}
