// The file layer's platform interface: what the portable file layer asks of the operating system.
// This program's implementation is in zqfile/posix/.
//
// Paths given to these functions are in the form the whole program uses: an optional drive
// letter and colon, backslash separators, at most 276 characters (255 for a path plus the stream
// suffix). The layer maps each drive letter to a directory and converts at the system-call
// boundary:
//   - Drives: by default "C:" is "/"; section [Drives] of the INI file maps letters to
//     directories (key = the letter, value = an absolute POSIX directory), read once.
//   - Names resolve without regard to case: the exact name first, else a name of the folder that
//     differs only in case (the first in byte order when several do), else a short alias (below).
//     New files take the given spelling; creating a name that exists in any case answers "already
//     exists".
//   - Below the configured roots (the drives' directories, the home folder, ZQNativeAddRoot) a
//     symbolic link is never followed out of the root's tree: such a path answers EACCES. A
//     relative path starts at the home folder.
//   - Every name of a path must pass the name rules (zqpath.h, ZQIsValidName): "." and "..",
//     separators inside a name, wildcards outside a search pattern and device names are refused
//     with kNativeErrInvalidName, so a path never leaves the folders it names.
//   - Macintosh forks: "<path>:AFP_Resource" names the resource fork of a file; its Finder
//     information is read and written with ZQNativeGetFinderInfo/ZQNativeSetFinderInfo. Both live
//     in an AppleDouble (version 2) sidecar "._<name>" beside the file, which listings never
//     show and which is renamed, moved and deleted with its file. Names starting with "._" are
//     reserved for sidecars.
//   - Short names: an entry whose name cannot be shown as a name of this program (it fails the
//     name rules) or does not fit a record has a short alias in 8.3 form, "XXhhhh~n.EXT": up to
//     two characters of the name, four hex digits of a hash of the whole name, a tilde and a
//     number that tells apart the names of one folder that would otherwise share the alias. The
//     alias names the entry everywhere a name does.
//   - Sharing: opens carry access and sharing bits and are checked against the other opens of
//     the same file in this process (Windows share rules); deleting, renaming or moving a file
//     (or a folder holding one) that is open answers kNativeErrSharing.
//
// Results are native error numbers: 0 for success, otherwise the system's errno value or one of
// the kNativeErr numbers below; TranslateNativeError (zqnativeerror.h) turns them into file
// errors. Every function may be called from any thread; handles are 32-bit ids validated
// against the layer's own tables, never addresses.
#pragma once

#include <cstddef>
#include <cstdint>

// The layer's own error numbers, for conditions the system has no number for.
constexpr int32_t kNativeErrSharing = 0x5001;       // an open of this process refuses the access
constexpr int32_t kNativeErrNoMoreFiles = 0x5002;   // an enumeration has no further entry
constexpr int32_t kNativeErrInvalidName = 0x5003;   // a name fails the name rules
constexpr int32_t kNativeErrInvalidDrive = 0x5004;  // the drive letter is not mapped
constexpr int32_t kNativeErrBadNetPath = 0x5005;    // a network path (\\server\share)
constexpr int32_t kNativeErrBadSidecar = 0x5006;    // a fork sidecar that is not AppleDouble v2
// Only from the *Cached calls: the call was not made, as it might wait for the disk.
constexpr int32_t kNativeErrNotCached = 0x5007;

// Handles of open files and of running searches; kZQInvalidNativeHandle names none.
using tZQNativeHandle = uint32_t;
constexpr tZQNativeHandle kZQInvalidNativeHandle = 0xFFFFFFFFu;

// Access and sharing bits of ZQNativeOpenFile.
constexpr uint32_t kNativeAccessRead = 0x1;
constexpr uint32_t kNativeAccessWrite = 0x2;
constexpr uint32_t kNativeShareRead = 0x1;   // others may read
constexpr uint32_t kNativeShareWrite = 0x2;  // others may write
// Open flags.
constexpr uint32_t kNativeWriteThrough = 0x1;  // every write reaches the disk before it returns
constexpr uint32_t kNativeRandomAccess = 0x2;  // a hint
constexpr uint32_t kNativeOverlapped = 0x4;    // accepted and ignored: transfers complete at once

// Seek methods.
constexpr int32_t kNativeSeekStart = 0;
constexpr int32_t kNativeSeekCurrent = 1;
constexpr int32_t kNativeSeekEnd = 2;

// Attribute bits of a directory entry (the values of the Windows attributes).
constexpr uint32_t kNativeAttrReadOnly = 0x01;
constexpr uint32_t kNativeAttrHidden = 0x02;
constexpr uint32_t kNativeAttrSystem = 0x04;
constexpr uint32_t kNativeAttrDirectory = 0x10;
constexpr uint32_t kNativeAttrArchive = 0x20;

// Native times: 64-bit counts of 100-nanosecond units since 1601-01-01 in universal time.
// One directory entry.
struct tZQNativeFindData {
  uint32_t attributes;    // kNativeAttr* bits
  uint64_t creationTime;  // the birth time where the file system keeps one, else lastWriteTime
  uint64_t lastWriteTime;
  uint64_t size;       // bytes (0 for folders)
  char name[256];      // the entry's name, or its short alias when the name fails the rules
  char shortName[14];  // the 8.3 alias; empty when the name is its own short form (and,
                       // in a search for one name without wildcards, also when the name
                       // passes the rules and has fewer than 32 characters)
};

// ---- Files ----

// Creates a new empty file (0600; sidecars too) that must not exist yet (in any case) and closes
// it again. A path
// ending in ":AFP_Resource" creates the file's empty resource fork (and the file itself when it
// is missing); an existing fork answers EEXIST. A stale sidecar of a new file is removed.
int32_t ZQNativeCreateFile(const char* path);
// Opens an existing file (never creates it). access: kNativeAccess* (at least one); share:
// kNativeShare*; flags: kNative* open flags. A folder answers EISDIR; a refused share mode
// kNativeErrSharing. *handle receives the handle, or kZQInvalidNativeHandle on failure.
int32_t ZQNativeOpenFile(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                         tZQNativeHandle* handle);
// ZQNativeOpenFile on the calling thread, made only when it waits for no disk: when every name of
// the path is in the system's name cache as spelled (the answer of ZQNativeOpenFile then), or the
// cache knows one of them to be missing (ZQNativeOpenFile is made). kNativeErrNotCached, with
// nothing done, when unsure (a relative path, a stream, a name not cached, a link on the way).
int32_t ZQNativeOpenFileCached(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                               tZQNativeHandle* handle);
// Moves the file pointer (method kNativeSeek*); *newPosition (may be null) receives the new
// position, 0 on failure. A position before the start answers EINVAL.
int32_t ZQNativeSetFilePointer(tZQNativeHandle handle, int64_t distance, int32_t method,
                               int64_t* newPosition);
// Reads up to count bytes at *offset (when offset is not null; the file pointer stays) or at the
// file pointer (which then advances). *done receives the bytes read: fewer than count only at the
// end of the file. 0 bytes at or past the end is success.
int32_t ZQNativeReadFile(tZQNativeHandle handle, void* buffer, uint32_t count,
                         const int64_t* offset, uint32_t* done);
// As ZQNativeReadFile at *offset, but only from memory the system already holds (the page cache):
// never waits for the disk. Answers 0 with *done as ZQNativeReadFile would give, or EAGAIN when any
// of the bytes would have to be fetched (then nothing is counted and *done is 0: the caller reads
// the usual way). Resource forks and files under an injected fault always answer EAGAIN.
int32_t ZQNativeReadFileCached(tZQNativeHandle handle, void* buffer, uint32_t count, int64_t offset,
                               uint32_t* done);
// The largest read ZQNativeReadFileCached answers from the bytes it read around earlier reads
// (its read window): a read this small of a file read in a run costs no platform call.
inline constexpr uint32_t kZQNativeWindowLargest = 2048;
// Whether closing the handle is quick: a plain file nothing was written to or cut through it
// (nothing to write back).
bool ZQNativeCloseIsQuick(tZQNativeHandle handle);
// Writes count bytes the same way; *done receives the bytes written (all of them on success).
int32_t ZQNativeWriteFile(tZQNativeHandle handle, const void* buffer, uint32_t count,
                          const int64_t* offset, uint32_t* done);
// What an owner that writes a handle often keeps beside it so that its writes look nothing up: the
// platform descriptor of a handle open on a data fork, or -1 for a resource fork or an unknown
// handle. It stays valid until the handle is closed. Asked after a write went through the
// handle, which marked it written (its close reaches the disk).
int32_t ZQNativeWriteTarget(tZQNativeHandle handle);
// A write through a target is ZQNativeWriteTargetOnce (zqnativewrite.h) and, when that call
// did not write every byte, this: as ZQNativeWriteFile goes on at an offset of the target's data
// fork outside the fault tests, given what the first call answered (bytes written, or -1 with
// errno still set). All the bytes written are in *done.
int32_t ZQNativeWriteTargetRest(int32_t target, const void* buffer, uint32_t count, int64_t offset,
                                int64_t first, uint32_t* done);
// Flushes the file's data to the disk.
int32_t ZQNativeFlushFile(tZQNativeHandle handle);
// Moves the file pointer to length and makes the file end there.
int32_t ZQNativeSetEndOfFile(tZQNativeHandle handle, int64_t length);
// Sets the file times; a null time is left as it is. The creation time cannot be set on this
// platform and is ignored.
int32_t ZQNativeSetFileTimes(tZQNativeHandle handle, const uint64_t* creation,
                             const uint64_t* lastAccess, const uint64_t* lastWrite);
// Closes the handle. An unknown handle answers EBADF.
int32_t ZQNativeCloseFile(tZQNativeHandle handle);

// ---- Names in folders ----

// Creates a folder (0700); one that exists in any case answers EEXIST.
int32_t ZQNativeCreateDirectory(const char* path);
// Removes an empty folder (sidecars left in it are removed with it).
int32_t ZQNativeRemoveDirectory(const char* path);
// Deletes a file with its sidecar; "<path>:AFP_Resource" deletes only the forks.
int32_t ZQNativeDeleteFile(const char* path);
// Moves or renames a file or folder, never replacing anything: a target that exists in any case
// answers EEXIST, except the source itself under a new spelling (a change of case). The sidecar
// moves with its file; a sidecar left at the target by a file that is gone is removed first. A
// file moved to another file system is copied there with its sidecar under hidden names, put in
// place and then deleted, so the source stays whole until the copy is; a folder answers EXDEV.
int32_t ZQNativeMoveFile(const char* from, const char* to);

// Replaces the existing file `to` by the file `from` (a new file in the same folder, made to
// hold to's new contents) in one rename, so that every reader sees the old or the new file,
// never a mixture: from's data is flushed, from takes to's permission bits, to keeps its sidecar
// (its resource fork and Finder information), and the folder is flushed after the rename.
// Neither file may be open (kNativeErrSharing); both must be plain files of one folder (EXDEV
// otherwise), without fork suffix (EOPNOTSUPP). With syncsAside the flushes leave the task
// thread: a task waits for from's flush while the other tasks run (and to must still be closed
// after it), and the folder's flush goes on after the call has answered.
int32_t ZQNativeReplaceFile(const char* from, const char* to, bool syncsAside = false);
// The same, except that from is not consumed: the two files swap names in one step (from then
// holds to's old contents), so that no file is made or freed. Where the file system cannot swap,
// from replaces to as above and is gone.
int32_t ZQNativeExchangeFile(const char* from, const char* to, bool syncsAside = false);
// Flushes the files (their data and their names): each file, then once each folder holding
// them, so that all of them survive a power loss once this answers 0 (a file that is gone is
// passed over; its folder is still flushed, so that its removal lasts too). A task waits for
// the flushes while the other tasks run. The first error; the other files are still flushed.
int32_t ZQNativeFlushFiles(const char* const* paths, size_t count);
// Flushes what was written through an open descriptor of the server's own (a journal beside the
// post office), as ZQNativeFlushFiles flushes a file: a task waits while the other tasks run.
// The descriptor stays open and the caller's (the flush goes through a copy of it, so that the
// caller may close it meanwhile). 0 or the errno.
int32_t ZQNativeSyncDescriptor(int fd);
// A flush started by ZQNativeFlushFilesBehind, whose end is looked at later.
struct tZQNativeFlush;
// Starts flushing the files as ZQNativeFlushFiles does, and after them what was written through
// the descriptors (each flushed through a copy, as ZQNativeSyncDescriptor flushes one), and
// answers at once: 0 with *flush, whose end ZQNativeFlushEnded tells and whose outcome
// ZQNativeFlushWait answers (outside a task the flush is made before this answers). Without
// memory for *flush the flush is made at once and its outcome answered (*flush null).
int32_t ZQNativeFlushFilesBehind(const char* const* paths, size_t count, const int* descriptors,
                                 size_t descriptorCount, tZQNativeFlush** flush);
// Whether the flush has ended (a null flush has).
bool ZQNativeFlushEnded(const tZQNativeFlush* flush);
// Waits for the flush's end (a task waits while the other tasks run) and lets it go (*flush
// null): 0 when every file and descriptor is on the disk, else the first error. A null flush
// answers 0.
int32_t ZQNativeFlushWait(tZQNativeFlush** flush);
// Lets the flush go without waiting for it (it still runs to its end); *flush null.
void ZQNativeFlushRelease(tZQNativeFlush** flush);
// Waits until every flush a replacement left running has ended (before the program stops).
void ZQNativeWaitForSyncs();
// Replaces the resource fork of the existing file path (the path without fork suffix) by size
// bytes of data in one rename of a new sidecar, keeping the Finder information: every reader
// sees the old or the new fork. The fork must not be open (kNativeErrSharing).
int32_t ZQNativeReplaceResourceFork(const char* path, const void* data, uint32_t size);

// Starts a search: pattern is a path whose last name may hold the wildcards "*" and "?" (matched
// without regard to case, against names and short aliases; a name without "." also matches as if
// it ended in "."). Entries are answered in a stable order (by name, ignoring case); "." and ".."
// and sidecars never appear. With foldersOnly, files are left out. No match: ENOENT. *find
// receives the search (kZQInvalidNativeHandle on failure) and *entry the first entry.
int32_t ZQNativeFindFirst(const char* pattern, int32_t foldersOnly, tZQNativeHandle* find,
                          tZQNativeFindData* entry);
// ZQNativeFindFirst of a path without wildcards on the calling thread, made as
// ZQNativeOpenFileCached makes its open: kNativeErrNotCached, with nothing done, when unsure.
int32_t ZQNativeFindFirstCached(const char* pattern, int32_t foldersOnly, tZQNativeHandle* find,
                                tZQNativeFindData* entry);
// The next entry; kNativeErrNoMoreFiles at the end.
int32_t ZQNativeFindNext(tZQNativeHandle find, tZQNativeFindData* entry);
// Ends a search. An unknown search answers EBADF.
int32_t ZQNativeFindClose(tZQNativeHandle find);

// The short form of an existing path: every name that is not its own 8.3 form replaced by its
// alias. ENAMETOOLONG when it does not fit size - 1 characters.
int32_t ZQNativeGetShortPath(const char* path, char* out, int32_t size);

// ---- Files of one folder read whole ----

// A folder held open so that its files are read by name without walking the path each time (a
// scan of many files of one folder that changes nothing). Opened as ZQNativeOpenFileCached
// opens a file: only when every name of the path is in the system's name cache as spelled, with
// no link on the way; else kNativeErrNotCached. *folder receives the folder's descriptor (-1 on
// failure); ZQNativeCloseFolder lets it go.
int32_t ZQNativeOpenFolderCached(const char* path, int32_t* folder);
void ZQNativeCloseFolder(int32_t folder);
// Reads the plain file `name` of the folder whole into buffer (room bytes): its length in *length.
// Made on the calling thread only when nothing waits for the disk (the name in the system's name
// cache as spelled, the bytes in the page cache), and only for a file this layer would open for
// reading as it is: the name passes the name rules and is no sidecar, the file is a plain file
// reached without a link. Nothing is registered in the share table (the file is open only inside
// this call, which leaves it closed). kNativeErrNotCached, with nothing read, when unsure or when
// anything is unusual (the usual open answers then); ERANGE, with *length the file's length,
// when it does not fit room.
int32_t ZQNativeReadInFolderCached(int32_t folder, const char* name, void* buffer, uint32_t room,
                                   uint32_t* length);

// ---- Finder information ----

// Reads the 32 bytes of a file's Finder information (type in bytes 0-3, creator in 4-7, both
// big-endian). ENOENT when the file has none.
int32_t ZQNativeGetFinderInfo(const char* path, uint8_t finderInfo[32]);
// Writes them, creating the sidecar when the file has none.
int32_t ZQNativeSetFinderInfo(const char* path, const uint8_t finderInfo[32]);

// ---- Drives ----

// The platform's facts about a drive letter (0 = A ... 25 = Z).
struct tZQNativeDriveFacts {
  int32_t kind;           // the drive type of zqpdrive.h before the floppy rules: 0 no
                          // root directory, 1 unknown, 3 removable, 4 fixed, 5 network,
                          // 6 CD-ROM, 7 RAM disk
  uint64_t clusterBytes;  // bytes per allocation unit
  uint64_t freeClusters;  // units available to this program
  uint64_t totalClusters;
  uint32_t serial;       // the file system's id folded to 32 bits; 0 when unknown
  char label[256];       // the file system's label; empty when it has none
  char mountPoint[256];  // where the file system is mounted (cut to 255 characters)
  char source[256];      // what is mounted there (a device, a share)
  char fsType[64];       // the file system's type name
};

// The directory a letter is mapped to, cut to size - 1 characters; 0, or kNativeErrInvalidDrive
// for a letter without one.
int32_t ZQNativeDriveDirectory(int16_t letter, char* out, int32_t size);
// The drive's kind only (0 when the letter is not mapped or its directory is missing).
int32_t ZQNativeDriveKind(int16_t letter);
// Everything about the drive. An unmapped letter answers kNativeErrInvalidDrive; a missing
// directory its errno; the label and mount facts are empty where the system cannot tell.
int32_t ZQNativeGetDriveFacts(int16_t letter, tZQNativeDriveFacts* facts);
// The connection name of a network drive (the mount's source, cut to size - 1 characters).
// Answers a file error: 0, fsErrNoVolume for a drive that is not a network drive,
// fsErrOverflow when size is too small for anything.
int32_t ZQNativeGetNetConnection(int16_t letter, char* out, int32_t size);

// ---- Special folders and conversions ----

// Platform folder ids (the Windows shell's numbers).
constexpr int32_t kZQFolderDocuments = 0x05;
constexpr int32_t kZQFolderAppData = 0x1A;
constexpr int32_t kZQFolderLocalAppData = 0x1C;
constexpr int32_t kZQFolderCommonAppData = 0x23;

// The POSIX directory of a platform folder id from the XDG base and user directories:
// documents XDG_DOCUMENTS_DIR (environment, else user-dirs.dirs; only when it exists and is not
// the home directory itself), roaming data XDG_CONFIG_HOME (~/.config), local data XDG_DATA_HOME
// (~/.local/share), common data the first of XDG_CONFIG_DIRS (/etc/xdg). 1 with the directory
// (cut to size - 1 characters), 0 and an empty out for an unknown id or folder.
int32_t ZQNativeSpecialDirectory(int32_t folderID, char* out, int32_t size);
// The temporary directory: $TMPDIR when set to an absolute path, else /tmp.
void ZQNativeTempDirectory(char* out, int32_t size);
// The program folder: the home folder ($QVSZEL_HOME, else the working folder).
void ZQNativeProgramDirectory(char* out, int32_t size);

// Turns an absolute POSIX path into the program's form through the drive map (the drive whose
// directory is the longest parent; names that fail the rules become their aliases when they
// exist), lexically normalising "." and "..". Answers 0; kNativeErrInvalidName for a relative
// path or a name that fails the rules and does not exist; kNativeErrInvalidDrive when no drive
// holds the path; ENAMETOOLONG when the result does not fit size - 1 characters (or 255).
int32_t ZQNativePathToProgram(const char* posixPath, char* out, int32_t size);
// Turns a path of the program's form into the POSIX path it names, resolving names as above
// (a missing last name keeps its spelling). Answers a native error.
int32_t ZQNativePathToPosix(const char* path, char* out, int32_t size);

// Universal native time to local native time and back (the offset in force at that time).
uint64_t ZQNativeUniversalToLocal(uint64_t universal);
uint64_t ZQNativeLocalToUniversal(uint64_t local);

// ---- Errors ----

// Report levels of an error row: kNativeReportNever, 1-3 (reported when the FSERR level reaches
// it), kNativeReportAlways.
constexpr int32_t kNativeReportNever = 0;
constexpr int32_t kNativeReportAlways = -1;

// The row of a native error number: the file error it becomes and its report level; *damage is
// set for numbers that mean a corrupt file system. Answers false for a number without a row.
bool ZQNativeErrorRow(int32_t code, int32_t* fileError, int32_t* reportLevel, bool* damage);
// The system's text of a native error number (without line ends), cut to size - 1 characters;
// false when there is none.
bool ZQNativeErrorText(int32_t code, char* out, int32_t size);

// ---- Launching ----

// Opens an existing file with the desktop's opener (xdg-open from PATH), started without a shell
// with the file's POSIX path and the parameters (split at blanks) as its arguments; does not
// wait for it. ENOENT for a missing file, ENOEXEC when there is no opener.
int32_t ZQNativeLaunch(const char* path, const char* parameters);

// ---- Roots ----

// Adds a folder below which no symbolic link is followed out of the folder's tree (the mapped
// drives' directories and the home folder are roots already), such as the post office.
void ZQNativeAddRoot(const char* posixPath);
// Forgets the roots added with ZQNativeAddRoot.
void ZQNativeForgetRoots();

// ---- Test seam ----

// Forgets the drive map (the next question reads the INI file again) and closes every open file
// and search. Not for production code.
void ZQNativeForgetForTests();
