// CRezFmt::Commit: writing a resource-fork file back.
//
// The new fork is composed in memory first, placing the data as a compacting rewrite does: the
// written resources in the order of their data offsets move down to close the gaps that removed
// and shrunk resources leave (a resource keeps its place when nothing before it moved), a
// resource that grew goes behind all others, and new resources follow in list order. Then the
// whole fork is written at once:
// - a fork that is a whole disk file, or the whole resource fork of one, is rewritten through a
//   temporary file (or sidecar) renamed over the old one (ZQReplaceFileContents), so a crash or
//   a full disk leaves the old or the new fork;
// - a fork embedded in a larger file at a base offset is rewritten in place, and only when it
//   is the tail of its file, so the end of the file never cuts data that follows it.
// The object's map changes only after the write succeeded: a failed Commit keeps every edit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "zqfile/fork/crezfmt.h"
#include "zqfile/fork/zqwholefile.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/format/zqprintf.h"

namespace {

constexpr uint32_t kWriteChunk = 65536;

void AppendWord(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t word[4];
  ZQPutBE32(word, value);
  out->insert(out->end(), word, word + 4);
}

// Appends a data entry: the handle's size as a length word, then its bytes. False when the
// handle cannot be locked.
bool AppendHandle(std::vector<uint8_t>* out, ZQHandle handle) {
  const uint32_t size = ZQGetHandleSize(handle);
  const size_t at = out->size();
  AppendWord(out, size);
  out->resize(at + 4 + size);
  const void* p = ZQLock(handle, nullptr);
  if (p == nullptr) return false;
  if (size > 0) std::memcpy(out->data() + at + 4, p, size);
  ZQUnLock(handle, 0);
  return true;
}

}  // namespace

int16_t CRezFmt::WriteImage(const std::vector<uint8_t>& image) {
  if (baseOffset_ == 0 && givenLength_ < 0 && (file_->ObjType() & kObjTypeDiskFile) != 0) {
    return ReplaceWholeFile(image);
  }
  // In place: only a fork that ends its file may change its length.
  const int32_t fileSize = file_->Size();
  if (int64_t(baseOffset_) + length_ < int64_t(fileSize)) return fsErrBadArgs;
  if (int64_t(baseOffset_) + int64_t(image.size()) > INT32_MAX) return kResErrTooLarge;
  for (size_t done = 0; done < image.size(); done += kWriteChunk) {
    const uint32_t n = uint32_t(std::min<size_t>(kWriteChunk, image.size() - done));
    ZQFileWriteStep();
    const int32_t at = baseOffset_ + int32_t(done);
    if (file_->Seek(at, fsFromStart) != at) return fsErrSeek;
    const int32_t error = file_->Write(image.data() + done, int32_t(n));
    if (error != fsNoErr) return int16_t(error);
  }
  ZQFileWriteStep();
  const int32_t error = file_->SetEOF(baseOffset_ + int32_t(image.size()));
  if (error != fsNoErr) return int16_t(error);
  ZQFileWriteStep();
  return int16_t(file_->Flush());
}

int16_t CRezFmt::ReplaceWholeFile(const std::vector<uint8_t>& image) {
  file_->Close(0);
  const int32_t error = ZQReplaceFileContents(file_, image.data(), uint32_t(image.size()));
  const int32_t openError = file_->Open(openAccess_, openShare_);
  return int16_t(error != fsNoErr ? error : openError);
}

int16_t CRezFmt::Commit() {
  if (file_ == nullptr) return fsErrNotFound;
  if (!file_->IsOpen()) return fsErrNotOpen;
  // A fork opened for reading only is never written, not even by replacing its file.
  if ((openAccess_ & fsWrite) == 0) return fsErrAccess;
  const uint32_t dataStart = uint32_t(header_[0]);
  // A data area that starts inside the header cannot be written back.
  if (dataStart < kRezHeaderSize) return kResErrCorruptFile;

  std::vector<RefEntry> refs;
  std::vector<TypeEntry> types;
  std::vector<uint8_t> image;
  try {
    refs = refs_;
    types = types_;
    image.resize(dataStart);
  } catch (const std::bad_alloc&) {
    return kResErrNoMemory;
  }
  // Bytes 16 up to the data area are kept as they are.
  if (dataStart > kRezHeaderSize) {
    const int32_t error =
        ReadFork(kRezHeaderSize, image.data() + kRezHeaderSize, dataStart - kRezHeaderSize);
    if (error == fsErrEOF || error == fsErrSeek) return kResErrCorruptFile;
    if (error != fsNoErr) return int16_t(error);
  }

  bool mapChanged = mapChanged_;
  bool dataWritten = false;
  bool moved = false;
  bool tooLarge = false;
  uint32_t writePos = 0;
  try {
    // Pass 1: the written resources in the order of their data, moved down over the gaps.
    std::vector<int32_t> order;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (refs[i].dataOffset != kRezNoData) order.push_back(int32_t(i));
    }
    std::stable_sort(order.begin(), order.end(), [&refs](int32_t a, int32_t b) {
      return refs[size_t(a)].dataOffset < refs[size_t(b)].dataOffset;
    });
    for (const int32_t i : order) {
      RefEntry& ref = refs[size_t(i)];
      if (ref.removed) {
        moved = true;  // its data is dropped
        continue;
      }
      uint32_t stored = 0;
      const int32_t error = ReadDataLength(ref, &stored);
      if (error != fsNoErr) return int16_t(error);
      const uint32_t oldOffset = ref.dataOffset;
      ref.dataOffset = writePos;
      const bool fresh = ref.changed && ref.handle != 0 && !ZQIsPurged(ref.handle);
      if (fresh && ZQGetHandleSize(ref.handle) > stored) {
        moved = true;  // it grew: written behind all others in pass 2
        continue;
      }
      const size_t at = image.size();
      if (fresh) {
        if (!AppendHandle(&image, ref.handle)) return kResErrNoMemory;
        if (ZQGetHandleSize(ref.handle) != stored) moved = true;
        ref.changed = false;
        dataWritten = true;
      } else {
        image.resize(at + 4 + stored);
        ZQPutBE32(image.data() + at, stored);
        const int32_t readError = ReadFork(dataStart + oldOffset + 4, image.data() + at + 4, stored);
        if (readError == fsErrEOF || readError == fsErrSeek) return kResErrCorruptFile;
        if (readError != fsNoErr) return int16_t(readError);
        ref.changed = false;
      }
      // Data that lands elsewhere than it was needs a new map, gaps in the old data included.
      if (oldOffset != writePos) moved = true;
      writePos += uint32_t(image.size() - at);
    }
    if (moved) mapChanged = true;

    // Pass 2: new and grown resources, in list order.
    for (RefEntry& ref : refs) {
      if (!ref.changed || ref.removed) continue;
      if (ref.handle == 0 || ZQIsPurged(ref.handle)) {
        ref.changed = false;  // its data was released: nothing to write
        continue;
      }
      mapChanged = true;
      if (writePos >= kRezNoData) {
        ref.dataOffset = kRezNoData;
        ZQprintf(" ** TOO LARGE **");
        tooLarge = true;
        continue;
      }
      const uint32_t size = ZQGetHandleSize(ref.handle);
      if (!AppendHandle(&image, ref.handle)) return kResErrNoMemory;
      ref.changed = false;
      ref.dataOffset = writePos;
      writePos += size + 4;
      dataWritten = true;
    }

    // Pass 3: the removed markers go (they lie outside every type's references).
    for (size_t i = refs.size(); i-- > 0;) {
      if (!refs[i].removed) continue;
      const int32_t offset = 2 + 8 * int32_t(types.size()) + 12 * int32_t(i);
      refs.erase(refs.begin() + ptrdiff_t(i));
      for (TypeEntry& entry : types) {
        if (entry.refOffset > offset) entry.refOffset -= 12;
      }
      mapChanged = true;
    }
  } catch (const std::bad_alloc&) {
    return kResErrNoMemory;
  }

  if (!mapChanged && !dataWritten) return tooLarge ? kResErrTooLarge : 0;

  // The map: its offsets are signed 16-bit values, the fork's positions signed 32-bit ones.
  const uint32_t lists = 8 * uint32_t(types.size()) + 12 * uint32_t(refs.size());
  const uint64_t mapLength = kRezMapHeaderSize + uint64_t(lists) + names_.size();
  const uint64_t mapOffset = uint64_t(dataStart) + writePos;
  if (kRezMapHeaderSize + lists > 0x7FFF || mapOffset + mapLength > INT32_MAX ||
      int64_t(baseOffset_) + int64_t(mapOffset + mapLength) > INT32_MAX) {
    return kResErrTooLarge;
  }
  int32_t header[4] = {int32_t(dataStart), int32_t(mapOffset), int32_t(writePos),
                       int32_t(mapLength)};
  try {
    const size_t mapAt = image.size();
    image.resize(mapAt + size_t(mapLength));
    uint8_t* p = image.data() + mapAt;
    for (int i = 0; i < 4; ++i) ZQPutBE32(p + 4 * i, uint32_t(header[i]));
    std::memcpy(p + 16, mapReserved_, sizeof mapReserved_);
    ZQPutBE16(p + 24, 28);
    ZQPutBE16(p + 26, uint16_t(kRezMapHeaderSize + lists));
    ZQPutBE16(p + 28, uint16_t(int32_t(types.size()) - 1));
    p += kRezMapHeaderSize;
    for (const TypeEntry& entry : types) {
      ZQPutBE32(p, entry.type);
      ZQPutBE16(p + 4, uint16_t(entry.countMinus1));
      ZQPutBE16(p + 6, uint16_t(entry.refOffset));
      p += kRezTypeEntrySize;
    }
    for (const RefEntry& ref : refs) {
      ZQPutBE16(p, uint16_t(ref.id));
      ZQPutBE16(p + 2, uint16_t(ref.nameOffset));
      p[4] = uint8_t(ref.attributes & ~kRezAttrChanged);
      ZQPutBE24(p + 5, ref.dataOffset);
      std::memset(p + 8, 0, 4);
      p += kRezRefEntrySize;
    }
    if (!names_.empty()) std::memcpy(p, names_.data(), names_.size());
    for (int i = 0; i < 4; ++i) ZQPutBE32(image.data() + 4 * i, uint32_t(header[i]));
  } catch (const std::bad_alloc&) {
    return kResErrNoMemory;
  }

  const int16_t error = WriteImage(image);
  if (error != 0) return error;

  // Written: the object now describes the new fork.
  refs_ = std::move(refs);
  types_ = std::move(types);
  std::memcpy(header_, header, sizeof header_);
  typeListOffset_ = 28;
  nameListOffset_ = int16_t(kRezMapHeaderSize + lists);
  typesMinus1_ = int16_t(int32_t(types_.size()) - 1);
  listSlack_ = 0;
  length_ = int32_t(image.size());
  if (givenLength_ >= 0) givenLength_ = length_;
  mapChanged_ = false;
  CheckIntegrity();
  return tooLarge ? kResErrTooLarge : 0;
}
