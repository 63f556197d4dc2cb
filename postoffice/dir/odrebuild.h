// Rebuilding the directory. The directory is never reorganised in place: a rebuild makes a new
// directory "TmpODir" beside "OrgDir" (in the fixed, the old or a balanced layout), re-adds every
// entry of the old one with its repairs and renames, and then swaps the folders: "OrgDir" becomes
// "OldODir" and "TmpODir" becomes "OrgDir".
//
// A process stopped at any point leaves a post office whose next start finds one whole
// directory: before the swap "OrgDir" is untouched; the new directory is on the disk before the
// first rename; and FinishOrgDirSwap, run by the rebuild and by a start-up before it opens the
// directory, completes a swap that was stopped between its two renames.
//
// Threads: the rebuild runs at start-up, before sessions exist; it yields at every entry and
// switches DefaultOD between the two directories around every call on the other one.
#pragma once

#include <cstdint>
#include <string>

#include "zqfile/file/cffile.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/server/sysprofile.h"
#include "task/zqticks.h"

// Rebuild result and report codes.
constexpr int32_t kRebuildCannotDelete = 5507;   // TmpODir or OldODir could not be deleted
constexpr int32_t kRebuildFailed = 5508;
constexpr int32_t kRebuildNoHome = 5511;         // an entry's home folder does not exist
constexpr int32_t kRebuildNotAdded = 5512;       // an entry's name is not acceptable
constexpr int32_t kRebuildCannotRenameOld = 5513;
constexpr int32_t kRebuildCannotRenameNew = 5514;
constexpr int32_t kRebuildStopped = 5515;
constexpr int32_t kRebuildNoOrgDir = 5516;
constexpr int32_t kRebuildBadUserID = 5517;
constexpr int32_t kRebuildDuplicateUserID = 5518;
constexpr int32_t kRebuildRepaired = 5519;       // fields beyond their limits were cut
constexpr int32_t kRebuildTooSmall = 5520;       // an index too small to balance

// ---- Seams ----
// How the rebuild reaches the post office's folders: the post office folder itself, the ID of a
// named folder inside another (fsErrNotFound when there is none), renaming a named folder inside
// another, and the file objects that walk and delete folders. The default goes through the
// folder-ID registry, which follows renames and deletions.
struct tODRebuildFolders {
  int32_t (*postOffice)(int16_t* volume, int32_t* folderID);
  int32_t (*findFolder)(int16_t volume, int32_t parentID, const char* name, int32_t* folderID);
  int32_t (*renameFolder)(int16_t volume, int32_t parentID, const char* name, const char* newName);
  CFile* (*newFile)();
};
void ODSetRebuildFolders(const tODRebuildFolders* folders);  // null: the registry

// The answer to the question about an entry whose home folder is missing (interactive rebuilds):
// 101 leaves the entry out, 103 leaves it out and stops the folder checks, any other adds it.
// Default: 101 (this program has no window to ask in).
void ODSetRebuildQuestion(int32_t (*ask)(const tClientRec& record));

// Receives every line the rebuild reports while it runs (null: the lines are discarded).
void ODSetRebuildListener(void (*listener)(const char* line));

// Called before every step of the rebuild that writes or renames something (null: nothing).
extern void (*gODRebuildStepHook)();
// Test seam: false leaves out writing the new directory through to the disk before the swap
// (what a killed process wrote stays in the system's cache; only a power loss needs the sync).
extern bool gODRebuildSyncs;

// volume is the file layer's volume reference. 0 when the folder exists; 1081 when it does not;
// file errors.
[[nodiscard]] int32_t CheckODFID(int16_t volume, int32_t folderID);
// True when the user ID is longer than 15 characters for kinds 1 and 5 (31 for others) or holds
// a character below 32.
bool BadUserID(const tClientRec& record);
// "%s%.3f seconds" below a minute, else "%s%lu minute%s, %.3f seconds". output holds 80 bytes.
void FormatTime(char* output, const char* prefix, uint32_t milliseconds);
// Clears the trash-collection position of the system profile (the CID where the store audit
// resumes and its directory position) and saves the profile in the server folder, when one is
// set.
void ResetTrashCollection();
// Asks the mirroring for a full resynchronisation of the volume and saves its configuration;
// nothing when mirroring is off.
void ForceResync(int16_t volume);
// The report hooks of a rebuild: hand the line to the listener, if any.
void ODReport(const char* text);
void ODReportP(ConstStringPtr text);
// Hooks of a progress window: nothing, 0.
int32_t SelectRebuildDialog();
int32_t RebuildDialogGetSetString(int32_t item, StringPtr text, bool set);
int32_t RebuildDialogGetSetLong(int32_t item, int32_t* value, bool set);
int32_t UpdateProgress();

// The post office that carries the rebuild.
class PostOffice {
 public:
  PostOffice();
  ~PostOffice();
  PostOffice(const PostOffice&) = delete;
  PostOffice& operator=(const PostOffice&) = delete;

  // Points the folder object at the post office and records its volume and folder ID.
  [[nodiscard]] int32_t InitPPO();
  // Points file at the post office's subfolder name.
  [[nodiscard]] int32_t SetQVPOSubFolder(CFile* file, const char* name);
  // The native-style path of the named entry of the post-office folder.
  [[nodiscard]] int32_t SubFolderPath(const char* name, std::string* path);
  // Deletes the folder file points at with everything in it: 0 when it does not exist; else the
  // first deletion error (the walk goes on past it).
  [[nodiscard]] int32_t DeleteSubTree(CFile* file);
  const tSysProfile* GetProfile() const { return &SysProfile; }
  // Sets the stop flag: a running rebuild ends with 5515 at its next entry.
  void StopRebuild() { stop_ = true; }
  bool NeedsRebuild() const { return needsRebuild_; }
  void RestoreOldOrgDir() {}

  // Reads the post office's "ConfMap" into SysProfile (RWSysProfile): 0; 4105 when missing.
  [[nodiscard]] int32_t LoadSysProfile();
  // Reads "ConfMap" of the post-office folder as it is, at most 1194 bytes (a short file is
  // taken), through the stored-record scrambler, without the validity test: 0; 4113 when the
  // file is missing; the key's and the file's errors.
  [[nodiscard]] int32_t LoadSysProfile(tSysProfile* profile);
  // ForceResync, then write SysProfile (SaveEmptySysProfile: a new profile) to "ConfMap".
  [[nodiscard]] int32_t SaveSysProfile();
  [[nodiscard]] int32_t SaveEmptySysProfile();
  // ForceResync, then write VolTable to "VTMap" of the post-office folder.
  [[nodiscard]] int32_t SaveVolumeTable();
  // Point file at the post-office folder, at its subfolders "QV Selvo Log" (string 2730), the
  // one of string 2731 (empty: the folder itself) and "Home Page Folder" (string 2734).
  [[nodiscard]] int32_t SetQVPOPath(CFile* file);
  [[nodiscard]] int32_t SetPortPath(CFile* file);
  [[nodiscard]] int32_t SetQVPORelPath(CFile* file);
  [[nodiscard]] int32_t SetSNFPath(CFile* file);
  // Points file at the first name "%05ld." (from the object's counter on) in the folder of
  // SetPortPath that does not exist yet (the file system drops the full stop at the end: the
  // file is "00001"): 0; 1002 when every name is taken; file errors.
  [[nodiscard]] int32_t GetLastSessFile(CFile* file);

  // Completes a swap that was stopped between its renames: when "OrgDir" is missing and
  // "OldODir" exists, "TmpODir" (whole: the swap starts only once it is) becomes "OrgDir", or,
  // without it, "OldODir" does. 0 (also when there was nothing to do); rename errors.
  [[nodiscard]] int32_t FinishOrgDirSwap();

  // Builds a new directory in the layout mode (1 fixed, 2 old, 4 balanced) from every entry of
  // "OrgDir" (in user-ID order with byUserID, else CID order) and swaps it in. 0; 5507, 5513,
  // 5514, 5515, 5520, 4105 (no OrgDir), the old directory's open error, the adding's errors.
  [[nodiscard]] int32_t RebuildOrgDir(bool byUserID, bool checkDuplicates, bool checkHomes,
                                      bool interactive, uint32_t mode);

 private:
  struct Counts {
    uint32_t users = 0;
    uint32_t conferences = 0;
    uint32_t others = 0;
    void Count(const tClientRec& record);
  };
  int32_t Rebuild(bool byUserID, bool checkDuplicates, bool checkHomes, bool interactive,
                  uint32_t mode, uint32_t* balanceMS);
  int32_t CopyEntries(bool byUserID, bool checkDuplicates, bool checkHomes, bool interactive);
  int32_t Swap();
  int32_t DeleteNamed(const char* name);
  int32_t Exists(const char* name, bool* exists);
  int32_t SetNamedPath(CFile* file, int32_t stringID, const char* fallback);
  int32_t ServerFile(CFile* file, const char* name);

  CFile* folder_ = nullptr;
  uint8_t sessName_[28] = {};
  uint32_t sessCounter_ = 0;
  int16_t volume_ = 0;
  int32_t folderID_ = 0;
  bool stop_ = false;
  ZQTimer timer_;
  ZQTimer timer2_;
  bool needsRebuild_ = false;
  // The rebuild's two directories while it runs.
  struct tOrgDir* old_ = nullptr;
  struct tOrgDir* new_ = nullptr;
  Counts oldCounts_;
  Counts newCounts_;
};
