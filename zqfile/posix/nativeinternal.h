// What the files of the POSIX file layer share: the drive map, name resolution, folder listings
// with short aliases, fork sidecars and the in-process share table. Nothing outside
// zqfile/posix/ includes this header.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zqfile/file/zqnativewrite.h"

struct tZQNativeFlush;

namespace zqposix {

// ---- Drive map (drivemap.cpp) ----

// The normalised POSIX directory of a letter (0-25) from the drive map, read once from [Drives]
// of the INI file ("C" is "/" unless the INI says otherwise). False for an unmapped letter.
bool DriveDirectory(int letter, std::string* directory);
// All mapped letters and their directories, in letter order.
std::vector<std::pair<int, std::string>> DriveMap();
// Forgets the map; the next question reads the INI file again.
void ForgetDriveMap();
// Moves on at every ForgetDriveMap: what was learnt of a drive's folder under the old map is
// stale once it changed.
uint32_t DriveMapGeneration();

// ---- The coarse clock ----

// The coarse clock's tick now (a few milliseconds long): what the layer keeps for the rest of a
// tick (a drive's kind, the bytes read around a read) is told current by it.
inline bool CoarseTick(timespec* now) { return clock_gettime(CLOCK_MONOTONIC_COARSE, now) == 0; }
inline bool SameTick(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- Writes (nativefile.cpp) ----

// Notes a change of a file's bytes or length (ZQNativeNoteFileChange, zqnativewrite.h) when it
// is made: at the end of the scope (a read kept while the bytes were being written is stale only
// once they are).
struct NoteFileChangeOnReturn {
  ~NoteFileChangeOnReturn() { ZQNativeNoteFileChange(); }
};

// ---- Text helpers (shortnames.cpp) ----

char AsciiUpper(char c);
// The upper-case form of a character of a name (ZQNameUpper, zqpath.h).
char NameUpper(char c);
// Equal after NameUpper of every character.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Orders names as listings show them: by their upper-case form, then by their bytes.
bool ListingOrder(const std::string& a, const std::string& b);
// Windows wildcard match ("*", "?") ignoring case.
bool WildcardMatch(std::string_view pattern, std::string_view name);
// Lexically normalised absolute POSIX path: no "//", "." or ".." names, no trailing "/" except
// for "/" itself. A relative path answers empty.
std::string NormalisePosix(std::string_view path);

// ---- Short names (shortnames.cpp) ----

// True when name is its own short form: a valid name of 1-8 characters and an optional
// extension of 1-3 after one ".", all of them letters, digits or $ % ' - _ @ ~ ` ! ( ) { } ^ # &.
bool IsOwnShortForm(std::string_view name);
// The aliases of the names of one folder that need one (IsOwnShortForm false), in the order of
// names: names with the same alias stem are numbered ~1, ~2, ... in byte order.
std::vector<std::string> AssignAliases(const std::vector<std::string>& names);
// True when a name has the shape of an alias (it holds a "~" followed by a digit).
bool LooksLikeAlias(std::string_view name);

// ---- Folders (folderlist.cpp) ----

// The names of a folder that listings show (not ".", ".." or sidecars); errno on failure.
int32_t ReadNames(const std::string& folder, std::vector<std::string>* names);
// As ReadNames, shared: a folder unchanged since it was last read (and settled then) is not read
// again. Null with *error set on failure.
// folderFd, when given, is an open descriptor (O_PATH will do) of the folder. A listing that is
// kept for later questions carries an index of its names by their upper-case form.
struct Listing : std::vector<std::string> {
  // The first name in byte order that equals name ignoring case (EqualsIgnoringCase); null when
  // none does.
  const std::string* FindIgnoringCase(std::string_view name) const;
  // Makes the index (before the listing is shared).
  void Index();
  // A name added to / removed from an indexed listing, its index kept (order is not kept).
  void Add(const std::string& name);
  void Remove(const std::string& name);

 private:
  std::string Upper(std::string_view name) const;
  std::unordered_map<std::string, uint32_t> byUpper_;  // upper-case form -> the name's index
  uint32_t sharedForms_ = 0;  // names whose upper-case form an earlier name holds in the index
  bool indexed_ = false;
};
using NameList = std::shared_ptr<const Listing>;
NameList FolderNames(const std::string& folder, int32_t* error, int folderFd = -1);

// The names this program adds to and removes from folders, told to the kept listings so that a
// folder's own changes do not make it read again. Every change of a listed name made here goes
// through one: made before the change (it holds one lock for all, so that the changes it tells
// are the only ones between the two looks at each folder's facts), the folders watched before the
// change, the names told after it succeeded. A watched folder whose change is not told (a failure
// part way) loses its kept listing.
class NameEdit {
 public:
  NameEdit();
  ~NameEdit();
  NameEdit(const NameEdit&) = delete;
  NameEdit& operator=(const NameEdit&) = delete;
  // Before the change: the folder (its path as listings know it) and its descriptor.
  void Watch(const std::string& folder, int folderFd);
  // After the change: what it made of the watched folder.
  void Added(const std::string& folder, const std::string& name);
  void Removed(const std::string& folder, const std::string& name);
  // The change is complete: what was told is applied at the end.
  void Done() { done_ = true; }

 private:
  struct Watched {
    std::string folder;
    int fd;
    struct stat before;
    bool known;
    std::vector<std::pair<bool, std::string>> edits;  // added?, name
  };
  Watched* Find(const std::string& folder);
  std::vector<Watched> watched_;
  bool done_ = false;
};

struct FolderEntry {
  std::string diskName;   // the name on disk
  std::string shownName;  // the name shown: diskName, or the alias when diskName fails the rules
  std::string alias;      // the short alias; empty when diskName is its own short form
  bool isDirectory;
  uint32_t attributes;  // kNativeAttr* bits
  uint64_t size;
  uint64_t creationTime;  // native times
  uint64_t lastWriteTime;
};

// Fills entry from the file system object folder/diskName (following symbolic links); errno on
// failure. alias and shownName are set from the given alias.
int32_t StatEntry(const std::string& folder, const std::string& diskName, const std::string& alias,
                  FolderEntry* entry);
// Fills entry from the facts of an object that is not a link (statx with STATX_BASIC_STATS |
// STATX_BTIME), as StatEntry does.
void FillEntry(const std::string& diskName, const std::string& alias, const struct statx& sx,
               FolderEntry* entry);
// The alias of one name of a folder (empty when the name is its own short form).
std::string AliasOf(const std::string& folder, const std::string& diskName);
// Every entry a listing shows, in listing order; entries that vanish or cannot be read are left
// out. errno when the folder cannot be read.
int32_t ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// ---- Resolution (resolve.cpp) ----

enum class Stream { kNone, kResource, kAfpInfo };

struct ResolvedPath {
  std::string folder;     // POSIX folder holding the last name (empty for a drive root)
  std::string name;       // the last name as found on disk, or as given when it is missing
  std::string givenName;  // the last name as the path spells it
  std::string posix;      // the POSIX path named (folder/name, or the root's directory)
  bool exists = false;    // the last name exists in some spelling (always true for a root)
  bool isRoot = false;    // the path names a drive root (or the working folder)
  Stream stream = Stream::kNone;
};

// A path of the program's form taken apart, nothing asked of the file system: the starting
// directory (a drive's, or the home folder for a relative path), the names (each passing the
// name rules; the last may hold wildcards when it is a pattern) and the stream suffix.
struct ParsedPath {
  std::string base;
  std::vector<std::string> names;
  Stream stream = Stream::kNone;
  bool fromDrive = false;  // the path starts with a drive or a root, not relative
  // The POSIX path of the folder holding the last name / of the whole path, as spelled.
  std::string ExactFolder() const;
  std::string ExactPath() const;
};
// Answers 0 or the error ResolvePath gives for a path it cannot take.
int32_t ParsePath(const char* path, bool lastIsPattern, ParsedPath* out);
// open() of a POSIX path without following any symbolic link on the way, the last name
// included (ELOOP then); with cachedOnly the names must all be in the system's name cache
// (EAGAIN otherwise; a name the cache knows to be missing answers ENOENT). -1 with errno.
int OpenWithoutLinks(const std::string& path, int flags, bool cachedOnly);

// Resolves a path of the program's form: the drive through the drive map, every name through
// the name rules, each name found without regard to case (or by its alias). Every name but the
// last must exist (ENOENT, ENOTDIR otherwise); the last may be missing. With lastIsPattern the
// last name may hold wildcards and is not looked up. Answers 0 or a native error
// (kNativeErrInvalidName, kNativeErrInvalidDrive, kNativeErrBadNetPath, ENAMETOOLONG, errno).
// With lastIsPattern and folderFdOut, *folderFdOut receives an O_PATH descriptor of the folder
// (the caller closes it) when one was opened on the way, -1 otherwise.
int32_t ResolvePath(const char* path, bool lastIsPattern, ResolvedPath* out,
                    int* folderFdOut = nullptr);
// Finds a name in a folder: exact, else differing in case, else by alias; *diskName receives the
// name on disk, *isLink (when given) whether that is a symbolic link. ENOENT when absent; errno
// when the folder cannot be read. folderFd, when given, is an open descriptor (O_PATH will do)
// of the folder: names are looked at through it. exactMissing: the name as given was just found
// missing; it is looked for in other spellings only.
int32_t FindName(const std::string& folder, std::string_view name, std::string* diskName,
                 bool* isLink = nullptr, int folderFd = -1, bool exactMissing = false);
// 0 unless path is a symbolic link below a root whose target leaves that root's tree (or leads
// nowhere): EACCES then. Roots and the folders on the way to them are never refused.
int32_t CheckNotLinkedOut(const std::string& path);
// The same for a path known to be a link.
int32_t CheckLinkStaysInside(const std::string& path);
// open() of a POSIX path that never follows a link out of the root the path lies below
// (openat2 with RESOLVE_BENEATH); -1 with errno set on failure (EACCES for a link leading out).
int OpenBeneath(const std::string& path, int flags, mode_t mode = 0);
// An O_PATH descriptor of a folder opened as OpenBeneath opens files (a root, and a folder on
// the way to one, is opened as it is); -1 with errno set on failure.
int OpenFolderBeneath(const std::string& folder);
// Makes the names of a folder durable (a rename or a new name in it survives a crash once this
// answers 0); folder may be an O_PATH descriptor, on which fsync itself fails. errno on failure.
int32_t SyncFolder(int folder);
// Syncs a file (syncaside.cpp) off the task thread: a task waits while the others run; any other
// caller syncs at once. errno on failure.
int32_t SyncAside(int fd);
// Syncs every descriptor in its order (files before the folders that name them) in one
// hand-over, as SyncAside syncs one: the writing of all the files' data starts before the first
// flush. The descriptors are taken: closed once synced, whatever happens. The first errno; the
// others are still synced.
int32_t SyncAllAside(std::vector<int> fds);
// The same without waiting: 0 with *flush, whose end ZQNativeFlushEnded and ZQNativeFlushWait
// tell (first, an error met before, is its answer when not 0). Where nothing can be handed over
// the descriptors are synced at once and *flush holds the outcome; without memory for the flush
// they are synced at once and the outcome answered (*flush null).
int32_t SyncAllBehind(std::vector<int> fds, int32_t first, tZQNativeFlush** flush);
// Syncs a folder as SyncFolder does, on a thread of its own, without waiting for it
// (ZQNativeWaitForSyncs waits for every one still running).
void SyncFolderAside(int folder);

// ---- Sidecars (sidecar.cpp) ----

std::string SidecarPath(const std::string& folder, const std::string& name);

// Where the resource fork lives inside an opened sidecar.
struct SidecarFork {
  uint64_t dataOffset;         // first byte of the fork in the sidecar
  uint64_t lengthFieldOffset;  // the fork entry's big-endian 32-bit length field
};
// Reads and checks the sidecar open on fd; fills the fork's place when it has one (*hasFork).
// kNativeErrBadSidecar for a file that is not AppleDouble version 2; errno on a read failure.
int32_t ReadSidecarFork(int fd, SidecarFork* fork, bool* hasFork, bool* forkIsLast);
// The fork's current length from its length field.
int32_t ReadForkLength(int fd, const SidecarFork& fork, uint64_t* length);
int32_t WriteForkLength(int fd, const SidecarFork& fork, uint64_t length);
// Creates a new sidecar in our layout (Finder information, then an empty resource fork) unless
// one exists (EEXIST); the sidecar appears whole or not at all.
int32_t CreateSidecar(const std::string& folder, const std::string& name,
                      const uint8_t finderInfo[32]);
// Rewrites an existing sidecar into our layout (resource fork last), keeping its Finder
// information and resource fork; replaced whole through a temporary file. newFinderInfo, when
// given, replaces the Finder information.
int32_t RewriteSidecar(const std::string& folder, const std::string& name,
                       const uint8_t* newFinderInfo);

// Replaces the resource fork of folder/name by size bytes of data in one rename of a new sidecar
// (our layout, keeping the old sidecar's Finder information and permission bits); the folder is
// flushed afterwards.
int32_t ReplaceSidecarFork(const std::string& folder, const std::string& name, const void* data,
                           uint64_t size);

// ---- Share table (sharetable.cpp) ----

// Registers an open of the file dev/ino with access and share bits (kNativeAccess*,
// kNativeShare*); the rules of Windows share modes decide. 0 with *ticket, or kNativeErrSharing.
int32_t ShareAcquire(dev_t device, ino_t inode, uint32_t access, uint32_t share,
                     const std::string& posixPath, uint64_t* ticket);
void ShareRelease(uint64_t ticket);
// True when the file is open in this process.
bool ShareIsOpen(dev_t device, ino_t inode);
// True when a file inside the folder (at any depth) is open in this process.
bool ShareAnyOpenUnder(const std::string& folder);

// ---- Times ----

uint64_t NativeFromTimespec(int64_t seconds, int64_t nanoseconds);
void TimespecFromNative(uint64_t native, int64_t* seconds, int64_t* nanoseconds);

// ---- Handles of open files (nativefile.cpp) ----

// Forget every open file (closing descriptors) / every running search; for the test seams.
void ForgetHandles();
void ForgetSearches();

}  // namespace zqposix
