// CRezFmt: opening, checking and reading resource-fork files (the layout is in crezfmt.h).
#include "zqfile/fork/crezfmt.h"

#include <cstring>
#include <new>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"

CRezFmt::CRezFmt() = default;

CRezFmt::~CRezFmt() { Unopen(false); }

// Lets the fork lie inside a larger file. Call it before opening, because IByOpenFile takes both
// values from here and Unopen does not reset them. A negative length is stored as -1 and means
// everything from the base offset to the end of the file.
void CRezFmt::SetRezBaseOffset(int32_t baseOffset, int32_t length) {
  baseOffset_ = baseOffset < 0 ? 0 : baseOffset;
  givenLength_ = length < 0 ? -1 : length;
}

// Drops the loaded map and disposes the handles still held in refs_; detached handles are no
// longer there and survive. With keepFile the file object and its ownership stay, which a reopen
// relies on.
void CRezFmt::Unopen(bool keepFile) {
  for (RefEntry& ref : refs_) {
    if (ref.handle != 0) ZQDispose(&ref.handle);
  }
  refs_.clear();
  types_.clear();
  names_.clear();
  listSlack_ = 0;
  typesMinus1_ = -1;
  typeListOffset_ = 0;
  nameListOffset_ = 0;
  opened_ = false;
  mapChanged_ = false;
  length_ = 0;
  if (keepFile) return;
  // A file that the caller passed to IByOpenFile is not owned and is merely forgotten here,
  // neither closed nor disposed.
  if (file_ != nullptr && ownsFile_) {
    if (file_->IsOpen()) file_->Close(0);
    file_->Dispose();
  }
  file_ = nullptr;
  ownsFile_ = false;
}

// All reads of the fork go through here. The position counts from the start of the fork, and the
// range is checked in 64 bits so that a large position plus count cannot wrap round.
int32_t CRezFmt::ReadFork(uint32_t position, void* buffer, uint32_t count) {
  if (file_ == nullptr) return fsErrNotFound;
  // Nothing beyond the fork is ever read: a range that does not lie inside it is short.
  if (uint64_t(position) + count > uint64_t(uint32_t(length_))) return fsErrEOF;
  const int64_t at = int64_t(baseOffset_) + position;
  if (at > INT32_MAX) return fsErrSeek;
  if (file_->Seek(int32_t(at), fsFromStart) != int32_t(at)) return fsErrSeek;
  // An empty range is finished here, so buffer may be null, as it can be for an empty name list.
  if (count == 0) return fsNoErr;
  int32_t got = int32_t(count);
  const int32_t error = file_->Read(buffer, &got);
  if (error != fsNoErr && error != fsErrEOF) return error;
  // A short read counts as an error even when Read itself reported none; callers may rely on a
  // full buffer after fsNoErr.
  return uint32_t(got) == count ? fsNoErr : fsErrEOF;
}

// Reads the four-byte big-endian length in front of a resource's data and checks it against the
// fork. With the data area at 256 and a dataOffset of 100, the word is at 356; a length of 20 then
// needs a fork of at least 380 bytes.
int32_t CRezFmt::ReadDataLength(const RefEntry& ref, uint32_t* length) {
  if (ref.dataOffset == kRezNoData) return kResErrCorruptFile;
  const uint64_t at = uint64_t(uint32_t(header_[0])) + ref.dataOffset;
  if (at > UINT32_MAX) return kResErrCorruptFile;
  uint8_t word[4];
  const int32_t error = ReadFork(uint32_t(at), word, 4);
  // A place outside the fork comes from a bad offset in the map, so it is reported as damage and
  // not as an end of file.
  if (error == fsErrEOF || error == fsErrSeek) return kResErrCorruptFile;
  if (error != fsNoErr) return error;
  const uint32_t n = ZQGetBE32(word);
  // The length is bounded by the bytes that follow it in the fork.
  if (at + 4 + n > uint64_t(uint32_t(length_))) return kResErrCorruptFile;
  *length = n;
  return fsNoErr;
}

// Reads the header, the map and its lists from a file that is already open. Unopen clears opened_
// first and it is set again after the last check, so a failed call leaves the object not opened.
int16_t CRezFmt::IByOpenFile(CFile* file) {
  if (file == nullptr) return fsErrBadArgs;
  if (file_ != file) Unopen(false);
  else Unopen(true);
  file_ = file;
  // The caller opened it; Commit reopens a replaced file for reading and writing.
  openAccess_ = fsReadWrite;
  openShare_ = fsShareRead;
  int32_t length = givenLength_;
  if (length < 0) {
    const int32_t size = file->Size();
    // With a file of 1000 bytes and a base of 200 the fork has 800. A base at or beyond the end
    // gives 0, and the header read then answers fsErrEOF.
    length = size > baseOffset_ ? size - baseOffset_ : 0;
  }
  length_ = length;

  uint8_t head[kRezHeaderSize];
  int32_t error = ReadFork(0, head, kRezHeaderSize);
  if (error == fsErrEOF || error == fsErrSeek) return fsErrEOF;
  if (error != fsNoErr) return int16_t(error);
  for (int i = 0; i < 4; ++i) {
    header_[i] = int32_t(ZQGetBE32(head + 4 * i));
    // Each of the four words must lie within the fork. Values above 0x7FFFFFFF turn negative in
    // the conversion and are refused too.
    if (header_[i] < 0 || header_[i] > length_) return kResErrCorruptFile;
  }
  const uint32_t map = uint32_t(header_[1]);
  uint8_t mapHead[kRezMapHeaderSize];
  error = ReadFork(map, mapHead, kRezMapHeaderSize);
  if (error == fsErrEOF || error == fsErrSeek) return kResErrCorruptFile;
  if (error != fsNoErr) return int16_t(error);
  std::memcpy(mapReserved_, mapHead + 16, sizeof mapReserved_);
  typeListOffset_ = int16_t(ZQGetBE16(mapHead + 24));
  nameListOffset_ = int16_t(ZQGetBE16(mapHead + 26));
  typesMinus1_ = int16_t(ZQGetBE16(mapHead + 28));
  // The file stores the number of types less one, so -1 stands for a map without types.
  const int32_t types = int32_t(typesMinus1_) + 1;
  // The 2 is the count word at the start of the type list. With the type list at 28 and the name
  // list at 50, 20 bytes remain: 8 for one type entry and 12 for one reference.
  const int32_t listBytes = int32_t(nameListOffset_) - typeListOffset_ - 2;
  if (typesMinus1_ < -1 || typeListOffset_ < 0 || nameListOffset_ < typeListOffset_ ||
      listBytes - 8 * types < 0 || uint64_t(map) + uint16_t(nameListOffset_) > uint32_t(length_) ||
      nameListOffset_ < 8 * int32_t(typesMinus1_) + 10) {
    return kResErrCorruptFile;
  }

  // Both reads are bounded by the fork: the lists end at the name list, which ends at the fork's
  // end.
  std::vector<uint8_t> lists, names;
  try {
    lists.resize(size_t(listBytes));
    names.resize(size_t(uint32_t(length_) - map - uint32_t(nameListOffset_)));
  } catch (const std::bad_alloc&) {
    return kResErrNoMemory;
  }
  error = ReadFork(map + uint32_t(typeListOffset_) + 2, lists.data(), uint32_t(listBytes));
  if (error == fsNoErr) {
    error = ReadFork(map + uint32_t(nameListOffset_), names.data(), uint32_t(names.size()));
  }
  if (error == fsErrSeek) return fsErrEOF;
  if (error != fsNoErr) return int16_t(error);

  // The number of references follows from the space between the lists, not from the counts in the
  // type entries. TypeRange therefore has to clip those counts to refs_.
  const int32_t refCount = (listBytes - 8 * types) / int32_t(kRezRefEntrySize);
  try {
    types_.resize(size_t(types));
    refs_.resize(size_t(refCount));
  } catch (const std::bad_alloc&) {
    types_.clear();
    refs_.clear();
    return kResErrNoMemory;
  }
  for (int32_t t = 0; t < types; ++t) {
    const uint8_t* p = lists.data() + 8 * t;
    types_[size_t(t)] = TypeEntry{ZQGetBE32(p), int16_t(ZQGetBE16(p + 4)), ZQGetBE16(p + 6)};
  }
  for (int32_t r = 0; r < refCount; ++r) {
    const uint8_t* p = lists.data() + 8 * types + 12 * r;
    // The changed bit means "not yet written" only in memory: in a file it is stale.
    refs_[size_t(r)] = RefEntry{int16_t(ZQGetBE16(p)), int16_t(ZQGetBE16(p + 2)),
                                uint8_t(p[4] & ~kRezAttrChanged), false, false,
                                ZQGetBE24(p + 5), 0};
  }
  // Fewer than 12 bytes can be left over, too few for another reference; their number is
  // remembered.
  listSlack_ = uint32_t(listBytes - 8 * types - 12 * refCount);
  names_ = std::move(names);
  opened_ = true;
  mapChanged_ = false;
  // Has to come last, as it looks up a resource through the tables filled above.
  ReadCharset();
  return 0;
}

// Starts from the system's character set and replaces it when the file has a ZQcs resource of id 0
// with at least two bytes. Enumeration passes the result to its callback together with the names.
void CRezFmt::ReadCharset() {
  srcCharset_ = GetSystemCharset();
  const ZQHandle h = GetAResource(ZQFourCC("ZQcs"), 0, nullptr, false);
  if (h == 0 || ZQGetHandleSize(h) < 2) return;
  const uint8_t* p = static_cast<const uint8_t*>(ZQLock(h, nullptr));
  if (p == nullptr) return;
  srcCharset_ = ZQGetBE16(p);
  ZQUnLock(h, 0);
}

// Opens a file and takes it over: on success *file becomes null and this object disposes it later;
// on failure the caller keeps it. A null file or *file means reopening the file already owned, for
// which the base offset and length stay as they were.
int16_t CRezFmt::IByFile(CFile** file, int readOnly) {
  const bool reopen = file == nullptr || *file == nullptr;
  CFile* f;
  if (reopen) {
    if (file_ == nullptr || !ownsFile_) return fsErrBadArgs;
    f = file_;
    if (f->IsOpen()) f->Close(0);
    Unopen(true);
  } else {
    Unopen(false);
    f = *file;
  }
  int16_t forced = 0;
  int32_t error;
  tAccessBits access = fsReadWrite;
  tShareBits share = fsShareNone;
  if (readOnly) {
    access = fsRead;
    share = fsShareRead;
    error = f->Open(access, share);
  } else {
    error = f->OpenExclusive();
    if (error != fsNoErr && reopen) {
      access = fsRead;
      share = fsShareRead;
      error = f->Open(access, share);
      // The reopen went on with read access. The map is loaded all the same, and this code,
      // returned at the end, tells the caller that writing is not possible.
      forced = kResErrCannotOpen;
    }
  }
  if (error == fsNoErr) {
    const bool owned = ownsFile_;
    ownsFile_ = false;  // IByOpenFile must not dispose the object it is given
    error = IByOpenFile(f);
    ownsFile_ = owned;
    // Must follow IByOpenFile, which sets both fields to its own defaults.
    openAccess_ = access;
    openShare_ = share;
  }
  if (error == fsNoErr && CheckIntegrity() != 0) error = kResErrCannotOpen;
  if (error != fsNoErr) {
    if (f->IsOpen()) f->Close(0);
    // The caller still owns a newly given file, so it is let go without being disposed. After a
    // failed reopen file_ and its ownership stay, and a later call can try again.
    if (!reopen) {
      Unopen(true);
      file_ = nullptr;
      ownsFile_ = false;
    }
    return int16_t(error);
  }
  file_ = f;
  ownsFile_ = true;
  if (!reopen) *file = nullptr;
  return forced;
}

int CRezFmt::FindType(ResType type) const {
  for (size_t t = 0; t < types_.size(); ++t) {
    if (types_[t].type == type) return int(t);
  }
  return -1;
}

// Gives the half-open range of a type's references in refs_. The stored offset counts from the
// count word of the type list, so 2 and 8 bytes per type come off first. With two types and an
// offset of 30, 12 bytes remain, which is index 1; three references end at 4, or at 3 if refs_ has
// just three.
void CRezFmt::TypeRange(int t, int32_t* first, int32_t* end) const {
  const int64_t rel = int64_t(types_[size_t(t)].refOffset) - 2 - 8 * int64_t(types_.size());
  // Rounded down, also for a (damaged) offset that points into the type list.
  const int64_t k = rel >= 0 ? rel / 12 : -((-rel + 11) / 12);
  const int64_t count = int64_t(types_[size_t(t)].countMinus1) + 1;
  // Damaged offsets or counts are clipped to refs_, down to an empty range, so callers can index
  // without a further check.
  int64_t a = k, b = k + count;
  if (a < 0) a = 0;
  if (a > int64_t(refs_.size())) a = int64_t(refs_.size());
  if (b > int64_t(refs_.size())) b = int64_t(refs_.size());
  if (b < a) b = a;
  *first = int32_t(a);
  *end = int32_t(b);
}

// Delivers a Pascal string, empty for a negative or outlying offset; name must have room for 256
// bytes. A length that runs past the name list is cut: in a list of 25 bytes, a name at 10 with
// length 20 yields 14 characters.
void CRezFmt::NameOf(const RefEntry& ref, StringPtr name) const {
  name[0] = 0;
  if (ref.nameOffset < 0 || size_t(ref.nameOffset) >= names_.size()) return;
  const size_t at = size_t(ref.nameOffset);
  size_t n = names_[at];
  if (at + 1 + n > names_.size()) n = names_.size() - at - 1;
  name[0] = uint8_t(n);
  std::memcpy(name + 1, names_.data() + at + 1, n);
}

// Answers an index into refs_, or -1. When name is given the id is ignored, and the first match in
// file order wins. Entries marked removed are passed over although they are still in the list.
int32_t CRezFmt::FindRef(ResType type, int16_t id, ConstStringPtr name) const {
  const int t = FindType(type);
  if (t < 0) return -1;
  int32_t first, end;
  TypeRange(t, &first, &end);
  Str255 buffer;
  for (int32_t r = first; r < end; ++r) {
    const RefEntry& ref = refs_[size_t(r)];
    if (ref.removed) continue;
    if (name != nullptr) {
      NameOf(ref, buffer);
      if (ZQApproxCompString(buffer, name) == 0) return r;
    } else if (ref.id == id) {
      return r;
    }
  }
  return -1;
}

// Brings purged data back into the same handle, so that callers who kept the handle can go on
// using it. When the data is damaged or cannot be read, the handle is disposed.
int32_t CRezFmt::Refill(RefEntry& ref) {
  uint32_t length = 0;
  const int32_t error = ReadDataLength(ref, &length);
  if (error == kResErrCorruptFile) {
    // The data is not (wholly) in the fork: the handle cannot be refilled.
    ZQDispose(&ref.handle);
    return error;
  }
  if (error != fsNoErr) return fsNoErr;  // left purged, as the seek or the length word failed
  if (ZQReallocHandle(ref.handle, length) != 0) return kResErrNoMemory;
  void* p = ZQLock(ref.handle, nullptr);
  if (p == nullptr) return kResErrNoMemory;
  const uint32_t at = uint32_t(header_[0]) + ref.dataOffset + 4;
  const int32_t readError = ReadFork(at, p, length);
  ZQUnLock(ref.handle, 0);
  if (readError != fsNoErr) {
    ZQDispose(&ref.handle);
    return readError == fsErrEOF || readError == fsErrSeek ? kResErrCorruptFile : readError;
  }
  return fsNoErr;
}

// Loads a resource on first use and keeps its handle in refs_, so later calls get the same handle.
// An attached handle remains the property of this object and ends with ReleaseAResource or Unopen.
ZQHandle CRezFmt::GetAResource(ResType type, int16_t id, ConstStringPtr name, bool detached) {
  const int32_t r = FindRef(type, id, name);
  if (r < 0) return 0;
  RefEntry& ref = refs_[size_t(r)];
  if (ref.handle != 0) {
    if (ZQIsPurged(ref.handle) && Refill(ref) != fsNoErr) return 0;
    if (ref.handle == 0) return 0;
    const ZQHandle h = ref.handle;
    // From here the caller owns the handle and must dispose it. The next request for this resource
    // reads the file again and gives a separate handle.
    if (detached) ref.handle = 0;
    return h;
  }
  if (file_ == nullptr || !file_->IsOpen()) return 0;
  uint32_t length = 0;
  if (ReadDataLength(ref, &length) != fsNoErr) return 0;
  ZQHandle h = ZQNewHandle(length);
  if (h == 0) return 0;
  void* p = ZQLock(h, nullptr);
  if (p == nullptr) {
    ZQDispose(&h);
    return 0;
  }
  const int32_t error = ReadFork(uint32_t(header_[0]) + ref.dataOffset + 4, p, length);
  ZQUnLock(h, 0);
  if (error != fsNoErr) {
    ZQDispose(&h);
    return 0;
  }
  if (!detached) ref.handle = h;
  return h;
}

ZQHandle CRezFmt::GetResource(ResType type, int16_t id) {
  return GetAResource(type, id, nullptr, false);
}

ZQHandle CRezFmt::GetNamedResource(ResType type, ConstStringPtr name) {
  // Null must stop here: GetAResource would take it as a search by id and deliver the resource
  // with id 0.
  if (name == nullptr) return 0;
  return GetAResource(type, 0, name, false);
}

ZQHandle CRezFmt::GetDetachedResource(ResType type, int16_t id) {
  return GetAResource(type, id, nullptr, true);
}

ZQHandle CRezFmt::GetDetachedNamedResource(ResType type, ConstStringPtr name) {
  if (name == nullptr) return 0;
  return GetAResource(type, 0, name, true);
}

int32_t CRezFmt::GetResourceSize(ResType type, int16_t id) {
  const int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return -1;
  const RefEntry& ref = refs_[size_t(r)];
  // The size in memory comes before the one in the file, since a loaded resource may have been
  // changed.
  if (ref.handle != 0) return int32_t(ZQGetHandleSize(ref.handle));
  if (file_ == nullptr || !file_->IsOpen()) return -1;
  uint32_t length = 0;
  if (ReadDataLength(ref, &length) != fsNoErr) return -1;
  return int32_t(length);
}

int16_t CRezFmt::GetRezFileInfo(ResType type, int16_t id, ConstStringPtr name, int32_t* position,
                                int32_t* size) {
  const int32_t r = FindRef(type, id, name);
  if (r < 0) return kResErrNotFound;
  if (file_ == nullptr || !file_->IsOpen()) return fsErrNotOpen;
  const RefEntry& ref = refs_[size_t(r)];
  uint32_t length = 0;
  const int32_t error = ReadDataLength(ref, &length);
  if (error != fsNoErr) return int16_t(error);
  // Points behind the length word, counted from the start of the fork: a data area at 256 and a
  // dataOffset of 100 give 360.
  if (position != nullptr) *position = header_[0] + int32_t(ref.dataOffset) + 4;
  if (size != nullptr) *size = int32_t(length);
  return 0;
}

int16_t CRezFmt::EnumResources(ResType type, tEnumRezCallback callback, void* context) {
  const int t = FindType(type);
  if (t < 0) return kResErrNotFound;
  int32_t first, end;
  TypeRange(t, &first, &end);
  Str255 name;
  // The size is tested again in each round because the callback may shorten refs_. The name buffer
  // is reused, so a callback that wants to keep a name must copy it.
  for (int32_t r = first; r < end && r < int32_t(refs_.size()); ++r) {
    if (refs_[size_t(r)].removed) continue;
    NameOf(refs_[size_t(r)], name);
    if (callback(type, refs_[size_t(r)].id, name, srcCharset_, context) == kEnumRezStop) break;
  }
  return 0;
}

// Reports the entries of the type list as they stand, including a type whose references are all
// marked removed.
int16_t CRezFmt::EnumTypes(tEnumTypeCallback callback, void* context) {
  if (!opened_) return fsErrNotOpen;
  for (size_t t = 0; t < types_.size(); ++t) {
    if (callback(types_[t].type, context) == kEnumRezStop) break;
  }
  return 0;
}

int16_t CRezFmt::GetRezName(ResType type, int16_t id, StringPtr name) {
  const int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return kResErrNotFound;
  // With a null name the call merely tells whether the resource exists.
  if (name != nullptr) NameOf(refs_[size_t(r)], name);
  return 0;
}

int16_t CRezFmt::GetRezID(ResType type, ConstStringPtr name, int16_t* id) {
  if (name == nullptr || id == nullptr) return fsErrBadArgs;
  const int32_t r = FindRef(type, 0, name);
  if (r < 0) return kResErrNotFound;
  *id = refs_[size_t(r)].id;
  return 0;
}

// Searches by handle value, so it works just for handles that this object still holds; a detached
// one answers kResErrNotFound.
int16_t CRezFmt::ReleaseAResource(ZQHandle* handle) {
  if (handle == nullptr || *handle == 0) return kResErrNotFound;
  for (RefEntry& ref : refs_) {
    if (ref.handle == *handle) {
      ZQDispose(&ref.handle);
      *handle = 0;
      return 0;
    }
  }
  return kResErrNotFound;
}

void CRezFmt::PurgeAllResources() {
  for (RefEntry& ref : refs_) {
    // Changed data exists in memory alone and could not be read back, and a locked block is in
    // use. The rest keep their handles, and Refill reads the data again when it is next wanted.
    if (ref.handle != 0 && !ref.changed && !ZQIsHandleLocked(ref.handle)) ZQPurge(ref.handle);
  }
  ZQPurgeMem(UINT32_MAX);
}

// Makes sure that a handle obtained earlier has its data again after a purge. The handle is found
// by its value, since the reference is needed to know where the data lies in the file.
int16_t CRezFmt::LoadAResource(ZQHandle handle) {
  if (handle == 0) return kResErrNotFound;
  for (RefEntry& ref : refs_) {
    if (ref.handle == handle) {
      if (!ZQIsPurged(handle)) return 0;
      return int16_t(Refill(ref));
    }
  }
  return kResErrNotFound;
}

// Removed entries count as changes because the file still contains them while they are merely
// marked in refs_.
int CRezFmt::IsChanged() {
  if (mapChanged_) return 1;
  for (const RefEntry& ref : refs_) {
    if (ref.changed || ref.removed) return 1;
  }
  return 0;
}
