/*
 * Turns the registry's records into fixed-size byte images and back. An encoder first clears the
 * whole image, then places the magic and the fields, so the gaps between fields are stored as
 * zeros. A decoder tests the magic (headers also their sizes and a word that must be zero) before
 * it assigns anything. Texts pass through PutText and GetText, which apply the same limit in both
 * directions. No state is shared, so calls may come in any order.
 */
#include "zqfile/fid/fidrecords.h"

#include <cstring>

#include "zqfile/file/zqfileerrors.h"

namespace {

bool HasMagic(const uint8_t* in, const char* magic) { return std::memcmp(in, magic, 4) == 0; }

// Copies a stored text field into a field of the same width, cut to width - 1 characters and
// terminated: a stored field need not hold its NUL.
void GetText(const uint8_t* in, size_t width, char* out) {
  // The bound n + 1 < width keeps the last byte free: 32 nonzero bytes in a 32-byte field give 31
  // characters, and the memset writes out[31] as the terminator.
  size_t n = 0;
  while (n + 1 < width && in[n] != 0) {
    out[n] = char(in[n]);
    ++n;
  }
  std::memset(out + n, 0, width - n);
}

// Writes text into a zero-filled field of width bytes, at most width - 1 characters.
void PutText(uint8_t* out, size_t width, const char* text) {
  std::memset(out, 0, width);
  for (size_t n = 0; n + 1 < width && text[n] != '\0'; ++n) out[n] = uint8_t(text[n]);
}

}  // namespace

void EncodeMHdr(const tMHdr& h, uint8_t out[kMHdrSize]) {
  std::memset(out, 0, kMHdrSize);
  std::memcpy(out, "MHdr", 4);
  FidPut16(out + 8, h.one);
  FidPut16(out + 10, h.version);
  FidPut16(out + 12, h.headerSize);
  FidPut16(out + 14, h.recordSize);
  // The signed id goes through uint16_t so that its bits survive: the default 0x8000 is stored as
  // bytes 00 80 and read back as -32768.
  FidPut16(out + 16, uint16_t(h.lastVID));
}

int32_t DecodeMHdr(const uint8_t in[kMHdrSize], tMHdr* header) {
  // Both sizes must match exactly here, whereas DecodeVHdr accepts larger ones. EncodeMHdr writes
  // the sizes it is given, so a header filled with other values would be refused on reading.
  if (!HasMagic(in, "MHdr") || FidGet32(in + 4) != 0 || FidGet16(in + 12) != kMHdrSize ||
      FidGet16(in + 14) != kMVolSize) {
    return fsErrBadData;
  }
  header->one = FidGet16(in + 8);
  header->version = FidGet16(in + 10);
  header->headerSize = FidGet16(in + 12);
  header->recordSize = FidGet16(in + 14);
  header->lastVID = int16_t(FidGet16(in + 16));
  return fsNoErr;
}

void EncodeMVol(const tMVol& r, uint8_t out[kMVolSize]) {
  std::memset(out, 0, kMVolSize);
  std::memcpy(out, "MVol", 4);
  FidPut16(out + 4, uint16_t(r.vid));
  FidPut16(out + 6, uint16_t(r.drive));
  FidPut32(out + 8, r.refID);
  FidPut32(out + 12, r.serial);
  FidPut32(out + 16, r.flags);
  PutText(out + 20, kMVolLabelField, r.label);
  PutText(out + 52, kMVolMappingField, r.mapping);
}

int32_t DecodeMVol(const uint8_t in[kMVolSize], tMVol* r) {
  if (!HasMagic(in, "MVol")) return fsErrBadData;
  r->vid = int16_t(FidGet16(in + 4));
  r->drive = int16_t(FidGet16(in + 6));
  r->refID = FidGet32(in + 8);
  r->serial = FidGet32(in + 12);
  r->flags = FidGet32(in + 16);
  GetText(in + 20, kMVolLabelField, r->label);
  GetText(in + 52, kMVolMappingField, r->mapping);
  return fsNoErr;
}

void EncodeVHdr(const tVHdr& h, uint8_t out[kVHdrSize]) {
  std::memset(out, 0, kVHdrSize);
  std::memcpy(out, "VHd2", 4);
  FidPut16(out + 8, h.headerSize);
  FidPut16(out + 10, h.recordSize);
  FidPut16(out + 12, uint16_t(h.vid));
  FidPut16(out + 14, h.flags);
  FidPut32(out + 16, h.refID);
  FidPut32(out + 20, uint32_t(h.lastDID));
  FidPut32(out + 28, h.count);
}

int32_t DecodeVHdr(const uint8_t in[kVHdrSize], tVHdr* header, int32_t* converted) {
  // The record size is tested for both header forms, and a larger one is kept in recordSize as
  // read, so it may exceed kVDirSize.
  if (FidGet32(in + 4) != 0 || FidGet16(in + 10) < kVDirSize) return fsErrBadData;
  // Fields are gathered in a local because the branches below can still fail after this point.
  tVHdr h;
  int32_t old = 0;
  if (HasMagic(in, "VHd2")) {
    if (FidGet16(in + 8) < kVHdrSize) return fsErrBadData;
    h.headerSize = FidGet16(in + 8);
    h.flags = FidGet16(in + 14);
    h.count = FidGet32(in + 28);
  } else if (HasMagic(in, "VHdr")) {
    // The older form has no flags and a 16-bit count at offset 24; in memory it takes the
    // current form, which the next header write stores.
    h.headerSize = kVHdrSize;
    h.flags = 0;
    h.count = FidGet16(in + 24);
    old = 1;
  } else {
    return fsErrBadData;
  }
  h.recordSize = FidGet16(in + 10);
  h.vid = int16_t(FidGet16(in + 12));
  h.refID = FidGet32(in + 16);
  h.lastDID = int32_t(FidGet32(in + 20));
  *header = h;
  *converted = old;
  return fsNoErr;
}

void EncodeVDir(const tVDir& r, uint8_t out[kVDirSize]) {
  std::memset(out, 0, kVDirSize);
  std::memcpy(out, "VDir", 4);
  FidPut32(out + 4, uint32_t(r.id));
  FidPut32(out + 8, uint32_t(r.parentID));
  PutText(out + 16, kVDirNameField, r.name);
  FidPut32(out + 48, r.flags);
}

bool IsNullVDir(const uint8_t in[kVDirSize]) {
  // Bytes that DecodeVDir ignores count too: a record with a single stray byte is not null, and it
  // fails decoding for want of its magic.
  for (size_t i = 0; i < kVDirSize; ++i) {
    if (in[i] != 0) return false;
  }
  return true;
}

int32_t DecodeVDir(const uint8_t in[kVDirSize], tVDir* r) {
  // Only the magic is judged. A record flagged kVDirDeleted decodes with success, so the caller
  // has to look at the flags.
  if (!HasMagic(in, "VDir")) return fsErrBadData;
  r->id = int32_t(FidGet32(in + 4));
  r->parentID = int32_t(FidGet32(in + 8));
  GetText(in + 16, kVDirNameField, r->name);
  r->flags = FidGet32(in + 48);
  return fsNoErr;
}
