// CRezFmt: the resource file kept in the Macintosh resource-fork layout, read and written through
// a file object. Such files arrive from outside (client settings documents, the resource forks of
// stored documents, the optional language file), so every count, offset and length read from
// one is checked against the bytes actually there before it is used or allocated.
//
// Layout (every integer big-endian; positions count from the base offset, see SetRezBaseOffset):
//   header, 16 bytes at 0: data offset, map offset, data length, map length (signed 32-bit)
//   data area at the data offset: per resource a 32-bit length and that many bytes
//   map at the map offset: a 16-byte copy of the header, 8 reserved bytes (kept), the type list
//     offset (2, 28 in what we write), the name list offset (2), the number of types minus one
//     (2, the field the type list offset points at), 8-byte type entries (code, count minus one,
//     offset of the first reference counted from the type list offset), 12-byte reference
//     entries (id, name offset or -1, attributes, 24-bit data offset, 4 ignored bytes), then the
//     name list (length-prefixed names) up to the end of the fork.
//
// A fork that is a disk file of its own, or a file's whole resource fork (base offset 0, length
// to the end), is rewritten by Commit whole and put in place by a rename, so a crash or a full
// disk leaves the old or the new fork, never a mixture. A fork embedded in a larger file is
// rewritten in place, and only when it is the tail of its file.
//
// Handles are those of zqmem.h. Handles answered by GetResource / GetNamedResource stay owned by
// the object; Detached lookups hand theirs to the caller. Results are 0 or the codes of
// zqrestypes.h and zqfileerrors.h.
//
// Threads: one task at a time; no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "zqfile/file/cffile.h"
#include "base/text/cresfile.h"

// Sizes of the fixed parts of the layout.
constexpr uint32_t kRezHeaderSize = 16;     // four 32-bit values
constexpr uint32_t kRezMapHeaderSize = 30;  // header copy 16 + reserved 8 + three 16-bit fields
constexpr uint32_t kRezTypeEntrySize = 8;   // code 4 + count minus one 2 + reference offset 2
constexpr uint32_t kRezRefEntrySize = 12;   // id 2 + name 2 + attributes 1 + offset 3 + spare 4
constexpr uint32_t kRezNewDataOffset = 256;  // where a file we create starts its data area
constexpr uint32_t kRezNewFileSize = kRezNewDataOffset + kRezMapHeaderSize;  // 286
constexpr uint32_t kRezNoData = 0xFFFFFF;    // data offset of a resource never written
constexpr uint8_t kRezAttrChanged = 0x02;
constexpr uint8_t kRezAttrRemoved = 0x80;

class CRezFmt : public CResFile {
 public:
  CRezFmt();
  ~CRezFmt() override;

  // ---- The CResFile slots ----

  // With file: opens *file (read-only: fsRead sharing reads; else exclusively), reads and checks
  // it (IByOpenFile, CheckIntegrity: 4111 when a check fails) and takes it (*file = null). Null
  // file (or *file): reopens the object's own file (4125 when it owns none; when it cannot be
  // reopened for writing it is reopened read-only and the result is 4111). On failure the file
  // is closed and stays the caller's.
  int16_t IByFile(CFile** file, int readOnly) override;
  // Creates an empty resource file (286 bytes) on *file (Create, then Open read-write sharing
  // reads) and takes the file object on success. fileType and creator, when not 0, are stored in
  // the file's information.
  int16_t CreateFileA(CFile** file, ResType fileType, ResType creator) override;
  ZQHandle GetResource(ResType type, int16_t id) override;
  ZQHandle GetNamedResource(ResType type, ConstStringPtr name) override;
  ZQHandle GetDetachedResource(ResType type, int16_t id) override;
  ZQHandle GetDetachedNamedResource(ResType type, ConstStringPtr name) override;
  // The loaded handle's size, else the length word in the file; -1 when absent or unreadable.
  int32_t GetResourceSize(ResType type, int16_t id) override;
  // 0, or 4705 when the type is absent.
  int16_t EnumResources(ResType type, tEnumRezCallback callback, void* context) override;
  // 0, or 4104 when nothing is open.
  int16_t EnumTypes(tEnumTypeCallback callback, void* context) override;
  // The name (empty when it has none) into name (256 bytes); 0 or 4705.
  int16_t GetRezName(ResType type, int16_t id, StringPtr name) override;
  // 0, 4705, or 4125 for a null name or id.
  int16_t GetRezID(ResType type, ConstStringPtr name, int16_t* id) override;
  int16_t SetRezName(ResType type, int16_t id, ConstStringPtr name) override;
  int16_t RemoveResource(ResType type, int16_t id) override;
  int16_t ChangedResource(ResType type, int16_t id) override;
  // Takes handle (also on failure: 4701 leaves it the caller's).
  int16_t AddResource(ZQHandle handle, ResType type, int16_t id, ConstStringPtr name) override;
  // Writes every change. 4105 without a file; 4701 no memory; 4702 a stored length that does
  // not fit the fork; 4704 a resource (or the map) that does not fit the format; 4125 for an
  // embedded fork that is not the tail of its file; else the file layer's error. After a
  // failure the old fork is intact (stand-alone) and the object still holds every edit.
  int16_t Commit() override;
  int16_t ReleaseAResource(ZQHandle* handle) override;
  void PurgeAllResources() override;
  int16_t LoadAResource(ZQHandle handle) override;
  int IsChanged() override;
  // Stores charset in resource "ZQcs" 0 and commits.
  void SetSrcCharset(uint16_t charset) override;

  // ---- Beyond the slots ----

  // Reads and checks the header and map of an open file the object uses but does not own.
  // 4107 for a header shorter than 16 bytes; 4702 for an inconsistent header or map; 4701 no
  // memory; the file layer's read error.
  int16_t IByOpenFile(CFile* file);
  int16_t CreateFileA(CFile** file, ConstStringPtr subFolder, ConstStringPtr name,
                      ResType fileType, ResType creator);
  // As CreateFileA, the caller keeping the file object.
  int16_t CreateSharedFile(CFile* file, ResType fileType, ResType creator);
  int16_t SetRezID(ResType type, int16_t id, int16_t newID);
  int16_t SetRezType(ResType type, int16_t id, ResType newType);
  // Position (after the length word, from the base offset) and stored length of a resource's
  // data, read from the file: 4705 not found, 4702 not inside the fork, 4104 no file.
  int16_t GetRezFileInfo(ResType type, int16_t id, ConstStringPtr name, int32_t* position,
                         int32_t* size);
  // Places the fork inside a larger file: base offset and length (-1: to the end of the file).
  // REQUIRES: called before opening.
  void SetRezBaseOffset(int32_t baseOffset, int32_t length);
  CFile* GetFile() { return file_; }
  // An empty map in memory with no file: resources can be added and read, Commit answers 4105.
  int16_t InitCache();
  // 0, or the number (1-6) of the last failing check, each printed with ZQprintf.
  int16_t CheckIntegrity();

 private:
  struct TypeEntry {
    ResType type;
    int16_t countMinus1;
    int32_t refOffset;  // from the type list offset field
  };
  struct RefEntry {
    int16_t id;
    int16_t nameOffset;   // -1: no name
    uint8_t attributes;   // passed through as stored (without the changed bit)
    bool changed;         // data in handle must be written
    bool removed;         // a marker remembering the data of a removed resource
    uint32_t dataOffset;  // 24-bit, kRezNoData when never written
    ZQHandle handle;      // loaded data or 0
  };

  void Unopen(bool keepFile);
  int32_t ForkLength() const { return length_; }
  // Reads count bytes at position of the fork; bounded by the fork's length. fsErrEOF when the
  // bytes are not all there (nothing beyond the fork is read), fsErrSeek when the seek fails.
  int32_t ReadFork(uint32_t position, void* buffer, uint32_t count);
  // The length word of reference's data, checked to lie inside the fork; 4702 otherwise.
  int32_t ReadDataLength(const RefEntry& ref, uint32_t* length);
  int FindType(ResType type) const;
  // The range of reference indices of type index t, clamped to the reference list.
  void TypeRange(int t, int32_t* first, int32_t* end) const;
  int32_t FindRef(ResType type, int16_t id, ConstStringPtr name) const;
  // The name of a reference (empty without one or outside the name list) into name (256 bytes).
  void NameOf(const RefEntry& ref, StringPtr name) const;
  ZQHandle GetAResource(ResType type, int16_t id, ConstStringPtr name, bool detached);
  int32_t Refill(RefEntry& ref);
  void DeleteName(RefEntry& ref);
  int16_t AppendName(ConstStringPtr name);
  // Inserts a copy of ref as the last reference of type (a new type entry when needed); *index
  // receives its index. 4701 on no memory, nothing changed.
  int16_t InsertRef(ResType type, const RefEntry& ref, int32_t* index);
  // Deletes reference index r from its type (and the type when it was its last).
  void EraseRef(int32_t r);
  void ReadCharset();
  int16_t CreatePriv(CFile* file, ConstStringPtr subFolder, ConstStringPtr name, ResType fileType,
                     ResType creator);
  // Commit's parts (crezfmt_commit.cpp).
  int16_t WriteImage(const std::vector<uint8_t>& image);
  int16_t ReplaceWholeFile(const std::vector<uint8_t>& image);

  CFile* file_ = nullptr;
  bool ownsFile_ = false;
  bool opened_ = false;  // a map is loaded (from a file or InitCache)
  tAccessBits openAccess_ = fsRead;
  tShareBits openShare_ = fsShareRead;
  int32_t header_[4] = {0, 0, 0, 0};  // data offset, map offset, data length, map length
  uint8_t mapReserved_[8] = {};       // map bytes 16-23, written back unchanged
  int16_t typeListOffset_ = 0;
  int16_t nameListOffset_ = 0;
  int16_t typesMinus1_ = -1;
  std::vector<TypeEntry> types_;
  std::vector<RefEntry> refs_;
  uint32_t listSlack_ = 0;  // bytes of the stored lists beyond whole type and reference entries
  std::vector<uint8_t> names_;
  bool mapChanged_ = false;
  int32_t baseOffset_ = 0;
  int32_t givenLength_ = -1;
  int32_t length_ = 0;  // the fork's length while open
};
