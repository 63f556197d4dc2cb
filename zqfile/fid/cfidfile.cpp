// Files addressed by folder ID (cfidfile.h).
#include "zqfile/fid/cfidfile.h"

#include <strings.h>

#include <cstring>

#include "zqfile/file/zqdrive.h"
#include "zqfile/file/zqfiledebug.h"
#include "zqfile/file/zqfind.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqpath.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqtaskreport.h"
#include "base/text/zqstring.h"

namespace {

constexpr const char* kSource = "cffile";

// True for a length-prefixed name the name rules accept as one name of a folder.
bool GoodName(ConstStringPtr name) {
  // The first byte is the length and the text starts at name + 1, so a name of 3 is read from
  // bytes 1 to 3. Empty counts as bad here, which is why callers that allow an empty leaf test for
  // it first.
  return name != nullptr && name[0] != 0 &&
         ZQIsValidName(reinterpret_cast<const char*>(name + 1), name[0], false);
}

// Opens a registry operation for the scope; the close's result is kept for the caller.
class Bracket {
 public:
  Bracket() { fidStartOp(); }
  // Covers a scope left without Close; the result of fidEndOp is then lost. Brackets nest:
  // UpdateContext holds one while walk's IByDrive and IRelative open their own.
  ~Bracket() {
    if (open_) fidEndOp();
  }
  int32_t Close(int32_t error) {
    // Cleared first so that the destructor does not end the same operation a second time.
    open_ = false;
    const int32_t flushed = fidEndOp();
    // The caller's own error wins; a failure from ending the operation shows only when everything
    // before it succeeded.
    return error != fsNoErr ? error : flushed;
  }
  // A copy would call fidEndOp twice for one fidStartOp.
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

 private:
  bool open_ = true;
};

}  // namespace

CFile* NewFIDFile() { return new CFIDFile; }

void ReportFIDError(const char* message, int32_t code, tDirInfo* node, int16_t volume,
                    int32_t folderID, const char* name) {
  ZQprintf("%s [%04hX:%08lX, \"%s\"] - (%d) %s\n", message, volume, uint32_t(folderID),
           name != nullptr ? name : "", code, fsErrStr(code));
  // Starts empty so the second line still prints when no file object can be made.
  char path[256] = "";
  CFile* file = NewDiskFile();
  if (file != nullptr) {
    PathFromNode(file, node, path);
    file->Dispose();
  }
  ZQprintf("         Path was %s\n", path);
}

// Probes upwards from 1 until GetComponent answers fsErrEOF. If the root is a single component, 1
// succeeds, 2 ends the loop and *index is 2. On another error *index stays at the component that
// failed.
int32_t CountFolderComponents(CFile* file, int16_t* index) {
  *index = 1;
  char part[256];
  for (;;) {
    const int32_t error = file->GetComponent(*index, part);
    if (error == fsErrEOF) return fsNoErr;
    if (error != fsNoErr) return error;
    ++*index;
  }
}

CFIDFile::CFIDFile() { ResetFile(); }

CFIDFile::~CFIDFile() {
  // An object may be destroyed before the registry is running, when there is nothing to save.
  if (gbIsReady) fidSave();
}

// The added bit is what IByFile, SameFile and MoveTo test before they cast another file to
// CFIDFile.
uint32_t CFIDFile::ObjType() { return CMirrorFile::ObjType() | kObjTypeFIDFile; }

int32_t CFIDFile::ResetFile() {
  const int32_t reset = CMirrorFile::ResetFile();
  // The node goes only when the base has really let go of the target. A refused reset, which
  // IByFID reports as already open, keeps node and target together.
  if (reset) mNode = nullptr;
  return reset;
}

// ---- Pointing the object ----

int32_t CFIDFile::IByFID(int16_t volume, int32_t folderID, ConstStringPtr leaf) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  Bracket bracket;
  tDirInfo* node = nullptr;
  int32_t error = fsNoErr;
  // GoodName takes no wildcards, so a pattern is refused here although ILastComponent would accept
  // it. The error is stored rather than returned, so that it passes through the common report and
  // reset below.
  if (leaf != nullptr && leaf[0] != 0 && !GoodName(leaf)) {
    error = fsErrNotFound;
  } else {
    error = fidID2Dir(&node, volume, folderID);
  }
  if (error == fsNoErr) error = IByNode(node);
  if (error == fsNoErr) {
    // Done while the object still names the folder itself, before the leaf is added, so the
    // specifiers cached on the node are the folder's.
    ValidateSpec();
    // While the busy count is above zero UpdateContext returns at once, so setting the leaf cannot
    // start a new walk from the drive root for a node that is already known.
    Busy();
    error = ILastComponent(leaf, 0);
    Unbusy();
  }
  if (error != fsNoErr) {
    if (debugFIDS != 0) {
      if (node != nullptr) {
        // A folder the registry knows but that cannot be reached is reported at any debug level;
        // an unknown id only from level 2, and not for the special volume and folder ids.
        ReportFIDError("Warning: Could not resolve FID ", error, node, volume, folderID, "");
      } else if (debugFIDS >= 2 && volume != kFidNoVolume && volume != kFidNoVolume2 &&
                 folderID != 0 && folderID != kFidPostOffice && folderID != kFidRoot) {
        ZQprintf("Warning: Unknown folder (FID) reference [%04hX:%08lX]\n", volume,
                 uint32_t(folderID));
      }
    }
    ResetFile();
  }
  return bracket.Close(error);
}

// Finds the folder by the cheapest route: cached specifiers, else the parent by recursion plus one
// step down, else the volume's root. For B inside A it goes B, A, root, then descends to A and to
// B. Each level sets mNode on success, so the outermost call, finishing last, leaves the node
// asked for. The recursion is also why busy is a count and not a flag.
int32_t CFIDFile::IByNode(tDirInfo* node) {
  if (node == nullptr || node->vol == nullptr) return fsErrNotFound;
  Busy();
  int32_t error;
  if (node->dirSpec != 0 && node->vol->volSpec != 0) {
    error = CMirrorFile::IBySpecifier(node->vol->volSpec, node->dirSpec);
  } else if (node->id != kFidRoot && node->parent != nullptr) {
    error = IByNode(node->parent);
    if (error == fsNoErr) {
      char name[64];
      cstrncpy(name, node->name, kZQLeafMax);
      // Calls the base directly: this class's own IRelative would look the child up in the
      // registry again, while the node is already in hand. The second argument tells whether an
      // earlier descent or lookup has found the folder on disk.
      error = CMirrorFile::IRelative(name, (node->flags & kDirFoundOnDisk) ? 1 : 0);
      if (error == fsNoErr) node->flags |= kDirFoundOnDisk;
    }
  } else if (node->vol->volSpec != 0) {
    error = CMirrorFile::IBySpecifier(node->vol->volSpec);
  } else {
    error = CMirrorFile::IByDrive(node->vol->drive);
  }
  if (error != fsNoErr) {
    // Every level of the recursion passes here on the way out, so a failure deep in the tree
    // leaves no half-built target.
    ResetFile();
    if (debugFS & 0x1) {
      ReportFIDError("Debug: IByNode error", error, node, node->vol->vid, node->id, node->name);
    }
  } else {
    mNode = node;
  }
  Unbusy();
  return error;
}

int32_t CFIDFile::IByDrive(int16_t drive) {
  Busy();
  int32_t error = CMirrorFile::IByDrive(drive);
  if (error == fsNoErr) {
    // The registry is asked only after the drive itself was accepted, and the bracket closes
    // inside this block so that a failure in ending the operation also leads to the reset below.
    Bracket bracket;
    tDirInfo* node = nullptr;
    error = fidDrive2Dir(&node, drive);
    if (error == fsNoErr) mNode = node;
    error = bracket.Close(error);
  }
  if (error != fsNoErr) {
    FSPRINTF("Debug: Error %d on IByDrive [%lu]\n", error, uint32_t(uint16_t(drive)));
    ResetFile();
  }
  Unbusy();
  return error;
}

int32_t CFIDFile::IByParent() {
  if (mNode == nullptr) return fsErrBadArgs;
  // Kept aside so that the registry step starts from the old folder whatever the base call does to
  // mNode.
  tDirInfo* from = mNode;
  Busy();
  int32_t error = CMirrorFile::IByParent();
  if (error == fsNoErr) {
    tDirInfo* parent = nullptr;
    error = fidGetParent(&parent, from);
    // With no parent to go to, the node stays where it was.
    mNode = parent != nullptr ? parent : from;
  }
  if (error != fsNoErr) ResetFile();
  Unbusy();
  return error;
}

int32_t CFIDFile::IRelative(ConstStringPtr name) {
  // Must come before the name check, because the name rules refuse "..". Only this length-prefixed
  // form goes up; the C string form treats ".." as a bad name.
  if (name != nullptr && name[0] == 2 && name[1] == '.' && name[2] == '.') {
    if (mNode == nullptr) return fsErrBadArgs;
    return IByParent();
  }
  // The cast picks the C string overload, which chooses between fsErrBadArgs and
  // fsErrNotDirectory. Neither answer resets the object.
  if (name == nullptr || name[0] == 0) return IRelative(static_cast<const char*>(nullptr));
  // The length is checked before the copy, so a long name is refused and never shortened into the
  // name of some other folder.
  if (name[0] > kZQLeafMax || !GoodName(name)) {
    ResetFile();
    return fsErrNotFound;
  }
  char text[64];
  PtoCstrncpy(text, name, kZQLeafMax);
  return IRelative(static_cast<const char*>(text));
}

int32_t CFIDFile::IRelative(const char* name) {
  if (mNode == nullptr) return fsErrBadArgs;
  if (name == nullptr || name[0] == '\0') return fsErrNotDirectory;
  Bracket bracket;
  tDirInfo* from = mNode;
  Busy();
  int32_t error = fsNoErr;
  // Checked before the base sees the name, so a refused one never becomes part of a path.
  if (std::strlen(name) > size_t(kZQLeafMax) || !ZQIsValidName(name, std::strlen(name), false)) {
    error = fsErrNotFound;
  } else {
    error = CMirrorFile::IRelative(name, 0);
  }
  tDirInfo* child = nullptr;
  // Disk first, registry second: a folder that cannot be entered on disk is never registered as a
  // child.
  if (error == fsNoErr) error = fidGetChild(&child, from, name);
  if (error == fsNoErr) {
    mNode = child;
  } else {
    FSPRINTF("Debug: Error %d on IRelative(\"%s\") from [%04hX:%08lX, \"%s\"]\n", error, name,
             from->vol != nullptr ? from->vol->vid : 0, uint32_t(from->id), from->name);
    ResetFile();
  }
  Unbusy();
  return bracket.Close(error);
}

// A non-zero conform skips the check and leaves the name to the base. An empty or null leaf also
// passes, and the object then names the folder itself.
int32_t CFIDFile::ILastComponent(const char* leaf, int32_t conform) {
  if (leaf != nullptr && leaf[0] != '\0' && !conform &&
      !ZQIsValidName(leaf, std::strlen(leaf), true)) {
    // An open file keeps its target and node; only a closed one is reset.
    if (IsOpen()) return fsErrAlreadyOpen;
    ResetFile();
    return fsErrNotFound;
  }
  return CMirrorFile::ILastComponent(leaf, conform);
}

int32_t CFIDFile::ILastComponent(ConstStringPtr leaf, int32_t conform) {
  if (leaf != nullptr && leaf[0] != 0 && !conform &&
      !ZQIsValidName(reinterpret_cast<const char*>(leaf + 1), leaf[0], true)) {
    if (IsOpen()) return fsErrAlreadyOpen;
    ResetFile();
    return fsErrNotFound;
  }
  return CMirrorFile::ILastComponent(leaf, conform);
}

// Fills only caches that are still 0 and ignores a failed lookup, so it can be called repeatedly.
// IByNode takes its short route once both values are set.
int32_t CFIDFile::ValidateSpec() {
  if (mNode == nullptr || mNode->vol == nullptr) return 0;
  if (mNode->vol->volSpec == 0) {
    int16_t spec = 0;
    if (GetVolSpec(&spec) == fsNoErr) mNode->vol->volSpec = spec;
  }
  if (mNode->dirSpec == 0) {
    int32_t spec = 0;
    if (GetDirSpec(&spec) == fsNoErr) mNode->dirSpec = spec;
  }
  return mNode->vol->volSpec != 0 && mNode->dirSpec != 0 ? 1 : 0;
}

// Finds the node for a target that was set by path. A second object, walk, starts at the drive
// root and descends one folder component at a time through IRelative, which looks up or registers
// each folder. This object's own target stays intact meanwhile, since the components are read from
// it. Does nothing while the object is busy.
int32_t CFIDFile::UpdateContext() {
  if (mBusyCount != 0) return fsNoErr;
  Busy();
  Bracket bracket;
  int16_t drive = kFidNoDrive;
  int32_t error = GetDrive(&drive);
  CFIDFile* walk = new CFIDFile;
  walk->SetOptions(GetOptions(), 1);
  if (error == fsNoErr) error = walk->IByDrive(drive);
  if (error == fsNoErr) walk->ValidateSpec();
  int16_t index = 1;
  // Counted on walk while it stands at the root, so index is the first component below it. With a
  // one-component root, folders A and B are read at 2 and 3, and 4 answers fsErrEOF.
  if (error == fsNoErr) error = CountFolderComponents(walk, &index);
  char leaf[64] = "";
  while (error == fsNoErr) {
    char part[256];
    error = GetComponent(index, part);
    if (error == fsErrEOF) {
      // The end of the folders is the normal way out: error now takes the result of reading the
      // leaf, which must be saved before the target is replaced.
      error = GetFileName(leaf);
      break;
    }
    if (error != fsNoErr) break;
    error = walk->IRelative(static_cast<const char*>(part));
    if (error == fsNoErr) walk->ValidateSpec();
    ++index;
  }
  // Names CFile's version explicitly, so neither override of IByFile runs; the node is copied by
  // hand just below. walk names only the folder, hence the leaf is put back afterwards.
  if (error == fsNoErr) error = CFile::IByFile(walk);
  if (error == fsNoErr) {
    mNode = walk->mNode;
    error = ILastComponent(leaf, 0);
  }
  walk->Dispose();
  if (error != fsNoErr) ResetFile();
  Unbusy();
  return bracket.Close(error);
}

int32_t CFIDFile::IByFile(CFile* other) {
  const int32_t error = CMirrorFile::IByFile(other);
  // For another kind of file mNode stays as the base call left it.
  if (other != nullptr && (other->ObjType() & kObjTypeFIDFile)) {
    mNode = static_cast<CFIDFile*>(other)->mNode;
  }
  return error;
}

int32_t CFIDFile::IBySpecifier(const tSpecifier* specifier) {
  if (!ResetFile()) return fsErrAlreadyOpen;
  Bracket bracket;
  // Holds UpdateContext back during the base call, because the specifier may already carry the
  // node and the walk would be wasted.
  Busy();
  int32_t error = CMirrorFile::IBySpecifier(specifier);
  Unbusy();
  if (error == fsNoErr) {
    if (specifier->folderNode != nullptr) {
      // The pointer comes from GetSpecifier and is taken as it is, so a specifier is good only as
      // long as the registry keeps that node.
      mNode = static_cast<tDirInfo*>(specifier->folderNode);
    } else {
      error = UpdateContext();
    }
  }
  if (error != fsNoErr) ResetFile();
  return bracket.Close(error);
}

int32_t CFIDFile::GetSpecifier(tSpecifier* specifier) {
  const int32_t error = CMirrorFile::GetSpecifier(specifier);
  if (error == fsNoErr) {
    specifier->folderNode = mNode;
    // Without a node, volume and folderID stay as the base call left them.
    if (mNode != nullptr && mNode->vol != nullptr) {
      specifier->volume = mNode->vol->vid;
      specifier->folderID = mNode->id;
    }
  }
  return error;
}

// ---- Reading back ----

int32_t CFIDFile::GetFID(int16_t* volume, int32_t* folderID, StringPtr leaf) {
  // Emptied first, so that every failure below leaves a valid empty name.
  if (leaf != nullptr) leaf[0] = 0;
  if (mNode == nullptr) return fsErrBadArgs;
  if (mNode->vol == nullptr) return ZQFileAssertFailed("pNode->vol != 0", kSource, __LINE__);
  if (volume != nullptr) *volume = mNode->vol->vid;
  if (folderID != nullptr) *folderID = mNode->id;
  if (leaf != nullptr) return GetFileName(leaf);
  return fsNoErr;
}

int32_t CFIDFile::SameFile(CMirrorFile* other) {
  if (other == this) return 1;
  if (other == nullptr || (other->ObjType() & kObjTypeFIDFile) == 0) return 0;
  const CFIDFile* fid = static_cast<CFIDFile*>(other);
  // Compares the node pointers, not the ids. Without a node two different objects are never the
  // same file, even if their paths match.
  if (mNode == nullptr || fid->mNode != mNode) return 0;
  char mine[64];
  char theirs[64];
  if (GetFileName(mine) != fsNoErr || other->GetFileName(theirs) != fsNoErr) return 0;
  // Case does not count: "Report.txt" and "REPORT.TXT" in one folder are the same file.
  return strcasecmp(mine, theirs) == 0 ? 1 : 0;
}

// This value belongs to the volume and is shared by every object on it; SetScanID below marks a
// single folder node, shared by the files in it. Without a node, setting is ignored and reading
// gives 0.
void CFIDFile::SetCurrentScanID(uint32_t value) {
  if (mNode != nullptr && mNode->vol != nullptr) mNode->vol->currentScanID = value;
}

uint32_t CFIDFile::GetCurrentScanID() {
  return mNode != nullptr && mNode->vol != nullptr ? mNode->vol->currentScanID : 0;
}

void CFIDFile::SetScanID(uint32_t value) {
  if (mNode != nullptr) mNode->scanID = value;
}

uint32_t CFIDFile::GetScanID() { return mNode != nullptr ? mNode->scanID : 0; }

// ---- Changes ----

int32_t CFIDFile::Flush() {
  const int32_t error = CMirrorFile::Flush();
  // Runs even when the file's own flush failed; the answer is the file's result only.
  fidFlush();
  return error;
}

int32_t CFIDFile::FlushVol() {
  const int32_t error = CMirrorFile::FlushVol();
  fidFlush();
  return error;
}

int32_t CFIDFile::Rename(ConstStringPtr newName) {
  if (mNode == nullptr || newName == nullptr || newName[0] == 0) return fsErrBadArgs;
  if (!GoodName(newName)) return fsErrBadArgs;
  // A folder must be named by the object itself (no leaf): renamed through a leaf it would change
  // on disk behind the registry's back.
  char leaf[64];
  int32_t error = GetFileName(leaf);
  if (error != fsNoErr) return error;
  // Read before the disk rename and used after it to decide whether the registry must follow.
  const bool folder = IsDirectory() != 0;
  // A name the registry cannot hold is refused before the disk changes: renamed on disk and
  // refused by the registry, the folder's files would be out of reach.
  if (folder && newName[0] > kFidNameMax) return fsErrOverflow;
  if (!folder && leaf[0] != '\0') {
    char path[256];
    if (GetPath(path, 256) == fsNoErr && ZQIsDirectory(path, AsyncFlag())) return fsErrBadArgs;
  }
  error = CMirrorFile::Rename(newName);
  if (error != fsNoErr || !folder) return error;
  Bracket bracket;
  error = fidRename(mNode, newName);
  // The disk already carries the new name, so the object is reset instead of staying on a node
  // that may still hold the old one.
  if (error != fsNoErr) ResetFile();
  return bracket.Close(error);
}

int32_t CFIDFile::MoveTo(CFile* destination, StringPtr uniqueName) {
  if (destination == nullptr || (destination->ObjType() & kObjTypeFIDFile) == 0) {
    return fsErrBadArgs;
  }
  // A file has no node of its own, so the registry's tree is left alone.
  if (!IsDirectory()) return CMirrorFile::MoveTo(destination, nullptr);
  CFIDFile* to = static_cast<CFIDFile*>(destination);
  if (mNode == nullptr || to->mNode == nullptr) return fsErrBadArgs;
  tDirInfo* saved = mNode;
  Bracket bracket;
  Busy();
  int32_t error = CMirrorFile::MoveTo(destination, uniqueName);
  if (error == fsNoErr) {
    // Puts back the moved folder's own node in case the base call changed it; fidMove needs that
    // node as its source.
    mNode = saved;
    error = fidMove(mNode, to->mNode,
                    uniqueName != nullptr && uniqueName[0] != 0 ? uniqueName : nullptr);
  }
  if (error != fsNoErr) {
    FSPRINTF("Debug: Error %d on MoveTo from [%04hX:%08lX, \"%s\"]\n", error,
             saved->vol != nullptr ? saved->vol->vid : 0, uint32_t(saved->id), saved->name);
    ResetFile();
  }
  Unbusy();
  return bracket.Close(error);
}

int32_t CFIDFile::DeleteDir() {
  if (mNode == nullptr) return fsErrBadArgs;
  Bracket bracket;
  Busy();
  int32_t error = CMirrorFile::DeleteDir();
  // Cleared whatever the result. If the node survives, the next IByNode passes 0 for it and sets
  // the flag again only after finding the folder.
  mNode->flags &= ~kDirFoundOnDisk;
  if (error == fsNoErr) error = fidDelete(&mNode);
  if (error != fsNoErr) ResetFile();
  Unbusy();
  return bracket.Close(error);
}

// ---- Post office and mirroring ----

int32_t CFIDFile::GetQVPOPath(char* out, int16_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  out[0] = '\0';
  if (mNode == nullptr || mNode->vol == nullptr) return fsErrNotFound;
  char path[256];
  int32_t error = ZQGetDrivePath(mNode->vol->drive, path);
  if (error != fsNoErr) return error;
  ZQCorrectRoot(path);
  const char* name = fsGetQVPOName();
  // An early test without any separator: a path of 3, a name of 8 and the terminator need 12, so a
  // size of 11 is refused.
  if (size < int32_t(std::strlen(path) + std::strlen(name) + 1)) return fsErrOverflow;
  if (ZQPathCat(path, name) == nullptr) return fsErrNotFound;
  // Tests the joined length again, as joining may add a separator. A length of 12 does not fit a
  // size of 12, because the terminator needs one more. out is still empty on every failure.
  if (int32_t(std::strlen(path)) >= size) return fsErrOverflow;
  std::strcpy(out, path);
  return fsNoErr;
}

int32_t CFIDFile::GetQVPOMirrorPath(char* out, int16_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (mNode == nullptr || mNode->vol == nullptr) return fsErrNotFound;
  tMirrorStatus status;
  fidMirrorStatus(mNode->vol->vid, &status);
  return fidGetMirrorQVPO(mNode->vol->vid, status.mirrorVolume, out, size);
}

int32_t CFIDFile::IsMirrored() {
  if (mNode == nullptr || mNode->vol == nullptr) return fsErrNotFound;
  tMirrorStatus status;
  fidMirrorStatus(mNode->vol->vid, &status);
  // An error code, not a truth value: fsNoErr (mirrored) is the yes.
  return status.mirrorVolume != 0 ? fsNoErr : fsErrNotMirrored;
}

void CFIDFile::MirrorFileStatus(int32_t error) {
  // Having no mirror is a normal state and stays silent; every other code is passed on.
  if (error != fsErrNotMirrored) ZQTaskReport(error, 0, "Mirror:");
}

void CFIDFile::MirrorFileStatus(int32_t error, const char* text) {
  // Tested here too, or the path line would appear without the error line it belongs to.
  if (error == fsErrNotMirrored) return;
  MirrorFileStatus(error);
  ZQTaskReport(0, 1, "Mirror: Path was %s", text != nullptr ? text : "");
}

// ---- Upgrading a plain disk file ----

int32_t CFIDFile::IUpgradeFile(CFile** file) {
  if (file == nullptr || *file == nullptr) return fsErrBadArgs;
  CDiskFile* old = dynamic_cast<CDiskFile*>(*file);
  if (old == nullptr) return fsErrBadArgs;
  // Zeroed so that a folderNode the old object does not fill reads as null and is not taken for a
  // node.
  tSpecifier specifier{};
  int32_t error = old->GetSpecifier(&specifier);
  if (error == fsNoErr) {
    // Busy stops IBySpecifier from walking the path itself; the walk is done once by the explicit
    // UpdateContext below. Any failure up to there returns with *file untouched and still the
    // caller's.
    Busy();
    error = IBySpecifier(&specifier);
    Unbusy();
  }
  if (error != fsNoErr) return error;
  error = UpdateContext();
  if (error != fsNoErr) return error;
  // Read before StealFile, which takes the handle away from old.
  const bool wasOpen = old->IsOpen() != 0;
  StealFile(old);
  old->Dispose();
  *file = nullptr;
  if (wasOpen && fidMirrorSupported()) {
    AddOFL();
    mbOpen = 1;
  }
  return fsNoErr;
}

bool FIDFileHostPath(int16_t volume, int32_t dirID, const uint8_t* name, std::string* out) {
  CFile* file = NewFIDFile();
  if (file == nullptr) return false;
  char path[512];
  char posix[4096];
  // Each step runs only if the one before succeeded, so a refused name never reaches the path
  // conversion. *out is written only on full success and keeps its old value otherwise.
  const bool ok = file->IByFID(volume, dirID, name) == 0 &&
                  file->GetPath(path, int16_t(sizeof path)) == 0 &&
                  ZQNativePathToPosix(path, posix, int32_t(sizeof posix)) == 0;
  file->Dispose();
  if (ok) *out = posix;
  return ok;
}
