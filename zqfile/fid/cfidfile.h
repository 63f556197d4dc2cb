// CFIDFile: the file object addressed by folder ID, the one the server uses for almost every file
// and folder. A mirrored text file (mirrorfile.h) that also knows the registry node (fidutil.h) of
// the folder it names: of the folder itself when it names a folder, of the containing folder when
// it names a file.
//
// It can be pointed at a file by FID (volume id, folder id, leaf) and answers the FID of whatever
// it names, however it was pointed there: pointing it at a path walks the path from the drive's
// root and registers every folder on the way that the registry does not know yet (and the drive as
// an unregistered volume when no volume is on it). Renaming, moving and deleting a folder through
// the object changes the registry's tree to match; renaming a file does not touch the registry.
//
// Every name that becomes a path component passes the name rules (zqpath.h) first: a leaf, a new
// name or a folder name holding "\", "/", ":", a control character, "*" or "?", or equal to "."
// or "..", is refused and never reaches the disk.
//
// Results are tFileErrors codes. Every failed I-by operation leaves the object reset (no target,
// no node). Threads: the cooperative tasks of the scheduler thread.
#pragma once

#include <string>

#include <cstdint>

#include "zqfile/fid/fidutil.h"
#include "zqfile/fid/mirrorfile.h"

class CFIDFile : public CMirrorFile {
 public:
  CFIDFile();
  // Saves what the registry has marked (when it is running), then the mirrored file's destructor.
  ~CFIDFile() override;

  uint32_t ObjType() override;

  // Copies the other object's target; a folder-ID file's node comes along whatever the result.
  int32_t IByFile(CFile* other) override;
  // The drive's root; the node is the root of the volume on that drive (an unknown drive becomes
  // an unregistered volume).
  int32_t IByDrive(int16_t drive) override;
  // The folder (252: the volume's post-office folder, 0xD000 its root) and the leaf (empty: the
  // folder itself). Open: fsErrAlreadyOpen. An unknown folder: fsErrNotFound. A leaf the name
  // rules refuse: fsErrNotFound.
  int32_t IByFID(int16_t volume, int32_t folderID, ConstStringPtr leaf) override;
  // No node: fsErrBadArgs. The parent folder and its node (the root stays the root).
  int32_t IByParent() override;
  using CMirrorFile::IRelative;
  // Descends into an existing sub-folder and registers it when new. No node: fsErrBadArgs; null or
  // empty name: fsErrNotDirectory. The length-prefixed form takes ".." as the parent.
  virtual int32_t IRelative(const char* name);
  virtual int32_t IRelative(ConstStringPtr name);
  // The leaf (a pattern may hold "*" and "?"); without conform a leaf the name rules refuse
  // resets the object and answers fsErrNotFound.
  int32_t ILastComponent(const char* leaf, int32_t conform) override;
  int32_t ILastComponent(ConstStringPtr leaf, int32_t conform) override;
  // 1 when the node's platform specifier caches are filled (never on this platform), else 0.
  virtual int32_t ValidateSpec();
  // Points the object at the folder of a registry node.
  virtual int32_t IByNode(tDirInfo* node);

  int32_t Flush() override;
  int32_t FlushVol() override;
  // From the node: its volume's id and its folder id; the leaf name. No node: fsErrBadArgs.
  int32_t GetFID(int16_t* volume, int32_t* folderID, StringPtr leaf) override;
  // A file moves as a file; a folder also moves in the registry's tree. A destination that is not
  // a folder-ID file, or a folder without a node here or there: fsErrBadArgs.
  int32_t MoveTo(CFile* destination, StringPtr uniqueName) override;
  // No node, a null or empty name, or a name the name rules refuse: fsErrBadArgs. A folder must be
  // named by the object itself (no leaf) and is renamed in the registry too.
  int32_t Rename(ConstStringPtr newName) override;
  // No node: fsErrBadArgs. Removes the folder on disk and its node from the registry.
  int32_t DeleteDir() override;
  int32_t ResetFile() override;
  using CMirrorFile::IBySpecifier;
  int32_t IBySpecifier(const tSpecifier* specifier) override;
  int32_t GetSpecifier(tSpecifier* specifier) override;

  int32_t IsMirrored() override;
  int32_t SameFile(CMirrorFile* other) override;
  void SetCurrentScanID(uint32_t value) override;
  uint32_t GetCurrentScanID() override;
  void SetScanID(uint32_t value) override;
  uint32_t GetScanID() override;

  // The post-office folder on the object's volume; no node: fsErrNotFound.
  int32_t GetQVPOPath(char* out, int16_t size) override;
  int32_t GetQVPOMirrorPath(char* out, int16_t size) override;
  void MirrorFileStatus(int32_t error, const char* text) override;
  void MirrorFileStatus(int32_t error) override;

  void Busy() { ++mBusyCount; }
  void Unbusy() { --mBusyCount; }
  // Takes over a plain disk file object that is open (a lock file opened before the registry was
  // ready): its target, its handle and the object itself (*file becomes null).
  int32_t IUpgradeFile(CFile** file);
  tDirInfo* Node() const { return mNode; }

 protected:
  int32_t UpdateContext() override;

 private:
  int32_t mBusyCount = 0;
  tDirInfo* mNode = nullptr;
};

// A new folder-ID file as CFile; null when memory is short.
CFile* NewFIDFile();
// The host path of the file named (length-prefixed) in the folder of the volume, for files the
// server writes with plain descriptors; false when it cannot be named.
bool FIDFileHostPath(int16_t volume, int32_t dirID, const uint8_t* name, std::string* out);

// "%s [%04hX:%08lX, \"%s\"] - (%d) %s\n" and "         Path was %s\n".
void ReportFIDError(const char* message, int32_t code, tDirInfo* node, int16_t volume,
                    int32_t folderID, const char* name);
// The index of the first folder component after the file's drive root.
int32_t CountFolderComponents(CFile* file, int16_t* index);
