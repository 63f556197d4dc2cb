// CRezFmt: creating resource-fork files, editing the map in memory and the integrity check.
// Commit is in crezfmt_commit.cpp.
#include <cstring>
#include <new>

#include "zqfile/fork/crezfmt.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqcharset.h"
#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"

// Leaves an empty map: -1 for no types, and a name list offset of 30, the bare map header. Being
// opened without a file is a valid state in which AddResource works.
int16_t CRezFmt::InitCache() {
  Unopen(false);
  header_[0] = header_[1] = int32_t(kRezNewDataOffset);
  header_[2] = header_[3] = 0;
  std::memset(mapReserved_, 0, sizeof mapReserved_);
  typesMinus1_ = -1;
  typeListOffset_ = 28;
  nameListOffset_ = 30;
  srcCharset_ = GetSystemCharset();
  opened_ = true;
  return 0;
}

// Writes 256 blank bytes and lets Commit put the empty map behind them: 256 + 30 = 286 bytes. The
// object holds the file unowned here; the public callers set ownsFile_ after success.
int16_t CRezFmt::CreatePriv(CFile* file, ConstStringPtr subFolder, ConstStringPtr name,
                            ResType fileType, ResType creator) {
  if (file == nullptr) return fsErrBadArgs;
  if (file == file_) {
    // Creating on the file this object already holds: it must survive the reset below.
    if (file->IsOpen()) file->Close(0);
    file_ = nullptr;
    ownsFile_ = false;
  }
  InitCache();
  if (subFolder != nullptr || name != nullptr) {
    file->CreateBySearch(subFolder, name);
  } else {
    file->Create();
  }
  if (fileType != 0 || creator != 0) {
    tGenericFileInfo info;
    std::memset(&info, 0, sizeof info);
    if (file->GetFileInfo(&info, 0) == fsNoErr) {
      info.fileType = fileType;
      info.creator = creator;
      file->SetFileInfo(&info);
    }
  }
  int32_t error = file->Open(fsReadWrite, fsShareRead);
  openAccess_ = fsReadWrite;
  openShare_ = fsShareRead;
  if (error == fsNoErr) {
    // Commit copies bytes 16 to 255 back from the file through ReadFork, so they must exist before
    // it runs.
    static const uint8_t zeros[kRezNewDataOffset] = {};
    if (file->Seek(baseOffset_, fsFromStart) != baseOffset_) error = fsErrSeek;
    if (error == fsNoErr) error = file->Write(zeros, int32_t(sizeof zeros));
  }
  if (error == fsNoErr) {
    file_ = file;
    ownsFile_ = false;
    // ReadFork is bounded by length_, so it has to cover the zeros just written.
    length_ = givenLength_ >= 0 ? givenLength_ : int32_t(kRezNewDataOffset);
    // With no resources there is nothing else to write, so without this flag Commit would return 0
    // and leave the file without a map.
    mapChanged_ = true;
    error = Commit();
  }
  if (error != fsNoErr) {
    if (file->IsOpen()) file->Close(0);
    file_ = nullptr;
    Unopen(true);
    return int16_t(error);
  }
  return 0;
}

int16_t CRezFmt::CreateFileA(CFile** file, ResType fileType, ResType creator) {
  if (file == nullptr || *file == nullptr) return fsErrBadArgs;
  const int16_t error = CreatePriv(*file, nullptr, nullptr, fileType, creator);
  if (error != 0) return error;
  // Ownership moves only now; after an earlier return the file is still the caller's.
  ownsFile_ = true;
  *file = nullptr;
  return 0;
}

int16_t CRezFmt::CreateFileA(CFile** file, ConstStringPtr subFolder, ConstStringPtr name,
                             ResType fileType, ResType creator) {
  if (file == nullptr || *file == nullptr) return fsErrBadArgs;
  const int16_t error = CreatePriv(*file, subFolder, name, fileType, creator);
  if (error != 0) return error;
  ownsFile_ = true;
  *file = nullptr;
  return 0;
}

int16_t CRezFmt::CreateSharedFile(CFile* file, ResType fileType, ResType creator) {
  const int16_t error = CreatePriv(file, nullptr, nullptr, fileType, creator);
  if (error == 0) ownsFile_ = false;
  return error;
}

// Cuts the length byte and text out of names_ and moves later name offsets down by as much. With
// "AB" at 0 and "C" at 3, deleting the first removes 3 bytes and "C" goes to 0. An offset outside
// the list is just cleared.
void CRezFmt::DeleteName(RefEntry& ref) {
  const int16_t at = ref.nameOffset;
  ref.nameOffset = -1;
  if (at < 0 || size_t(at) >= names_.size()) return;
  size_t size = size_t(names_[size_t(at)]) + 1;
  // A stored length that runs past the list is cut to the bytes present, which keeps the erase
  // inside the vector.
  if (size_t(at) + size > names_.size()) size = names_.size() - size_t(at);
  names_.erase(names_.begin() + at, names_.begin() + at + ptrdiff_t(size));
  for (RefEntry& other : refs_) {
    if (other.nameOffset > at) other.nameOffset = int16_t(other.nameOffset - int16_t(size));
  }
  mapChanged_ = true;
}

// Answers the new name's offset or -1, which is also the stored value for no name: callers assign
// the result directly, and a failed append leaves the resource unnamed.
int16_t CRezFmt::AppendName(ConstStringPtr name) {
  // Name offsets are signed 16-bit values: a name list that long takes no more names.
  if (names_.size() > 0x7FFF) return -1;
  const int16_t at = int16_t(names_.size());
  try {
    names_.insert(names_.end(), name, name + 1 + name[0]);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return at;
}

// Reference offsets count 2 bytes for the type count, 8 per type and 12 per reference. If one type
// with two references starts at 10, adding a second type moves it to 18 and puts the new one at 2
// + 16 + 24 = 42. ref must not be an element of refs_, because the reserve may move the vector.
int16_t CRezFmt::InsertRef(ResType type, const RefEntry& ref, int32_t* index) {
  int t = FindType(type);
  int32_t at;  // index of the new reference
  // Both vectors get their room before anything is edited, so no later insertion can fail with
  // offsets already shifted.
  try {
    refs_.reserve(refs_.size() + 1);
    if (t < 0) types_.reserve(types_.size() + 1);
  } catch (const std::bad_alloc&) {
    return kResErrNoMemory;
  }
  if (t >= 0) {
    int32_t first, end;
    TypeRange(t, &first, &end);
    at = end;
  } else {
    // A new type entry moves the reference list up by 8 bytes.
    for (TypeEntry& entry : types_) entry.refOffset += int32_t(kRezTypeEntrySize);
    const int32_t types = int32_t(types_.size()) + 1;
    at = int32_t(refs_.size());
    types_.push_back(TypeEntry{type, -1, 2 + 8 * types + 12 * at});
    t = int(types_.size()) - 1;
  }
  const int32_t offset = 2 + 8 * int32_t(types_.size()) + 12 * at;
  for (size_t u = 0; u < types_.size(); ++u) {
    // A new type starts exactly at the insertion point and must keep that offset, hence the
    // exclusion of t.
    if (int(u) != t && types_[u].refOffset >= offset) types_[u].refOffset += 12;
  }
  refs_.insert(refs_.begin() + at, ref);
  types_[size_t(t)].countMinus1 = int16_t(types_[size_t(t)].countMinus1 + 1);
  *index = at;
  return 0;
}

void CRezFmt::EraseRef(int32_t r) {
  const int32_t offset = 2 + 8 * int32_t(types_.size()) + 12 * r;
  // The owner is looked up while the offsets still match refs_.
  int owner = -1;
  for (size_t t = 0; t < types_.size() && owner < 0; ++t) {
    int32_t first, end;
    TypeRange(int(t), &first, &end);
    if (r >= first && r < end) owner = int(t);
  }
  refs_.erase(refs_.begin() + r);
  for (TypeEntry& entry : types_) {
    // Strictly greater: a type that starts at r keeps its offset, since its next reference slides
    // into that place.
    if (entry.refOffset > offset) entry.refOffset -= 12;
  }
  if (owner < 0) return;  // a removed marker belongs to no type
  TypeEntry& entry = types_[size_t(owner)];
  entry.countMinus1 = int16_t(entry.countMinus1 - 1);
  if (entry.countMinus1 < 0) {
    types_.erase(types_.begin() + owner);
    for (TypeEntry& other : types_) other.refOffset -= int32_t(kRezTypeEntrySize);
  }
}

int16_t CRezFmt::AddResource(ZQHandle handle, ResType type, int16_t id, ConstStringPtr name) {
  if (!opened_) return fsErrNotOpen;
  // The missing data offset and the changed flag make Commit append the data in its second pass.
  // The id is not compared with existing ones.
  const RefEntry ref{id, -1, 0, true, false, kRezNoData, handle};
  int32_t at;
  const int16_t error = InsertRef(type, ref, &at);
  if (error != 0) return error;
  if (name != nullptr) refs_[size_t(at)].nameOffset = AppendName(name);
  mapChanged_ = true;
  CheckIntegrity();
  return 0;
}

int16_t CRezFmt::RemoveResource(ResType type, int16_t id) {
  const int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return kResErrNotFound;
  RefEntry& ref = refs_[size_t(r)];
  if (ref.handle != 0) ZQDispose(&ref.handle);
  DeleteName(ref);
  // The marker keeps the data offset so that Commit notices the dropped data. It is copied before
  // EraseRef, which invalidates ref.
  RefEntry marker = ref;
  marker.removed = true;
  marker.changed = false;
  marker.nameOffset = -1;
  marker.handle = 0;
  EraseRef(r);
  mapChanged_ = true;
  try {
    refs_.push_back(marker);
  } catch (const std::bad_alloc&) {
  }
  CheckIntegrity();
  return 0;
}

int16_t CRezFmt::ChangedResource(ResType type, int16_t id) {
  const int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return kResErrNotFound;
  if (refs_[size_t(r)].handle == 0) GetAResource(type, id, nullptr, false);
  RefEntry& ref = refs_[size_t(r)];
  ref.changed = true;
  // Commit copies the old stored bytes when a handle is purged, so edited data must stay in memory
  // until then.
  if (ref.handle != 0) ZQNoPurge(ref.handle);
  return 0;
}

// A null or empty name just removes the old one.
int16_t CRezFmt::SetRezName(ResType type, int16_t id, ConstStringPtr name) {
  const int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return kResErrNotFound;
  DeleteName(refs_[size_t(r)]);
  if (name != nullptr && name[0] != 0) refs_[size_t(r)].nameOffset = AppendName(name);
  mapChanged_ = true;
  CheckIntegrity();
  return 0;
}

int16_t CRezFmt::SetRezID(ResType type, int16_t id, int16_t newID) {
  const int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return kResErrNotFound;
  refs_[size_t(r)].id = newID;
  mapChanged_ = true;
  return 0;
}

int16_t CRezFmt::SetRezType(ResType type, int16_t id, ResType newType) {
  int32_t r = FindRef(type, id, nullptr);
  if (r < 0) return kResErrNotFound;
  Str255 name;
  NameOf(refs_[size_t(r)], name);
  const bool named = refs_[size_t(r)].nameOffset >= 0;
  // The name is removed before the copy is made and appended again afterwards, so the two
  // references never share a name offset.
  DeleteName(refs_[size_t(r)]);
  mapChanged_ = true;
  const RefEntry copy = refs_[size_t(r)];
  int32_t at;
  const int16_t error = InsertRef(newType, copy, &at);
  if (error != 0) return error;
  // An insertion at or before the old reference pushes it up by one: moving index 2 to a type
  // whose references end at 2 leaves the old one at 3.
  if (at <= r) ++r;
  if (named) refs_[size_t(at)].nameOffset = AppendName(name);
  // The name had to be set before EraseRef, which can shift index at.
  refs_[size_t(r)].handle = 0;  // the new reference took the data
  EraseRef(r);
  CheckIntegrity();
  return 0;
}

void CRezFmt::SetSrcCharset(uint16_t charset) {
  srcCharset_ = charset;
  const ResType code = ZQFourCC("ZQcs");
  ZQHandle h = GetResource(code, 0);
  if (h != 0) {
    if (ZQGetHandleSize(h) < 2 && ZQSetHandleSize(h, 2) != 0) return;
    uint8_t* p = static_cast<uint8_t*>(ZQLock(h, nullptr));
    if (p == nullptr) return;
    ZQPutBE16(p, charset);
    ZQUnLock(h, 0);
    ChangedResource(code, 0);
  } else {
    h = ZQNewHandle(2);
    if (h == 0) return;
    uint8_t* p = static_cast<uint8_t*>(ZQLock(h, nullptr));
    if (p != nullptr) {
      ZQPutBE16(p, charset);
      ZQUnLock(h, 0);
    }
    // A handle that could not be filled or was not accepted still belongs to this method.
    if (p == nullptr || AddResource(h, code, 0, nullptr) != 0) {
      ZQDispose(&h);
      return;
    }
  }
  (void)Commit();
}

// Only reports and repairs nothing; a later failing check overwrites the number of an earlier one.
int16_t CRezFmt::CheckIntegrity() {
  int16_t result = 0;
  const int32_t types = int32_t(types_.size());
  const int64_t lists = 8 * int64_t(types) + 12 * int64_t(refs_.size()) + listSlack_;
  if (header_[0] < 0 || header_[1] < 0 || header_[2] < 0 || header_[3] < 0) {
    ZQprintf("CRezFmt: Resource header bad\n");
    result = 1;
  }
  if (typesMinus1_ < -1 || typeListOffset_ < 0 || nameListOffset_ < 0 ||
      nameListOffset_ < typeListOffset_) {
    ZQprintf("CRezFmt: Resource header map bad\n");
    result = 2;
  }
  if (lists != 12 * int64_t(refs_.size()) + 8 * int64_t(types)) {
    ZQprintf("CRezFmt: Type/Ref list wrong size\n");
    result = 3;
  }
  for (const TypeEntry& entry : types_) {
    // The last reference starts 12 bytes before the end of the lists, and the count field adds 2,
    // hence lists - 10. With one type and one reference, lists is 20 and only offset 10 passes.
    if (entry.refOffset < 8 * types + 2 || entry.refOffset > lists - 10 || entry.countMinus1 < 0) {
      ZQprintf("CRezFmt: Typelist corrupt\n");
      result = 4;
      break;
    }
  }
  int64_t named = 0;
  bool badOffset = false;
  for (const RefEntry& ref : refs_) {
    if (ref.nameOffset < 0) continue;
    if (size_t(ref.nameOffset) > names_.size()) badOffset = true;
    named += size_t(ref.nameOffset) < names_.size() ? int64_t(names_[size_t(ref.nameOffset)]) + 1
                                                    : 1;
  }
  if (badOffset) {
    ZQprintf("CRezFmt: Bad name offset\n");
    result = 5;
  }
  // Each named reference accounts for its length byte and text, so "AB" and "C" need a list of
  // exactly 3 + 2 = 5 bytes. Leftover bytes break the sum.
  if (named != int64_t(names_.size())) {
    ZQprintf("CRezFmt: Name/Ref size mismatch\n");
    result = 6;
  }
  return result;
}
