// Reads untrusted bytes as a container file, a document and a file object: the headers' checks,
// the part and fork offsets, every item record or attachment through ReadNextItem, and the
// field-by-field dumps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/storedump.h"

namespace {

// Serves ReadAt from the caller's bytes, which it borrows and does not copy, so they must outlive
// the object. Only the two headers are copied.
class BytesObject : public tStoreObject {
 public:
  BytesObject(uint16_t type, const uint8_t* data, size_t size) : type_(type), data_(data), size_(size) {
    // A header is copied only when the input holds it whole; for a shorter input its accessor
    // returns null, so the unfilled copy is never handed out.
    if (size >= kDirHeaderSize) std::memcpy(dir_.bytes, data, kDirHeaderSize);
    if (size >= kDocHeaderSize) std::memcpy(doc_.bytes, data, kDocHeaderSize);
  }
  uint16_t ObjType() const override { return type_; }
  const tDirHeader* DirHeader() const override { return size_ >= kDirHeaderSize ? &dir_ : nullptr; }
  const tDocHeader* DocHeader() const override { return size_ >= kDocHeaderSize ? &doc_ : nullptr; }
  int LockShared() override { return 0; }
  void UnlockShared() override {}
  int ReadAt(uint64_t offset, void* buffer, uint32_t length) override {
    // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, offset 90 and
    // length 10 pass, while length 11 gets 4107.
    if (offset > size_ || length > size_ - offset) return 4107;
    std::memcpy(buffer, data_ + offset, length);
    return 0;
  }
  // Reports success but stores nothing, so the WriteItem calls below leave the input unchanged for
  // later reads.
  int WriteAt(uint64_t, const void*, uint32_t) override { return 0; }
  int WidenItems(uint32_t) override { return 1002; }

 private:
  uint16_t type_;
  const uint8_t* data_;
  size_t size_;
  tDirHeader dir_;
  tDocHeader doc_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 1 MiB cap also keeps the later casts of size to uint32_t lossless.
  if (size > 1 << 20) return 0;
  (void)DumpStoreFile(data, size);
  (void)DumpContainerFile(data, size);
  (void)DumpDocumentFile(data, size);
  (void)DumpFileObject(data, size);
  tItemRec item;
  for (uint16_t type : {uint16_t(kObjFolder), uint16_t(kObjMessage)}) {
    BytesObject object(type, data, size);
    for (uint32_t index = 0; index < 64; ++index) {
      // A failed read skips only that index, so one damaged record does not hide the ones after
      // it.
      if (ReadNextItem(object, index, &item) != 0) continue;
      (void)ValidItemData(item, kMaxItemWidth);
      (void)WriteItem(object, index, &item);
    }
  }
  if (size >= kDocHeaderSize) {
    tDocHeader header;
    std::memcpy(header.bytes, data, kDocHeaderSize);
    (void)CheckDocHeader(header, int64_t(size));
    // Runs whatever CheckDocHeader answered, so DocOffset also meets headers that failed the
    // check.
    for (const tDocPartRow& row : kDocParts) (void)DocOffset(header, row.part, 1);
    int64_t varSize = 0, varOffset = 0;
    for (uint16_t type = 0; type < 40; ++type)
      (void)ObjVarSizeOf(type, data, uint32_t(size), uint32_t(size), &varSize, &varOffset);
  }
  if (size >= kFileObjHeaderSize) {
    tFileObjHeader header;
    std::memcpy(header.bytes, data, kFileObjHeaderSize);
    (void)CheckFileObjHeader(header, int64_t(size));
    (void)QVForkOffset(header, kPartRF);
  }
  return 0;
}
