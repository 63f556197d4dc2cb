// The stored records of the folder-ID registry: the master file "MASTER.FID" (a 32-byte header
// and 256-byte volume records) and a volume's folder file ("VOLUME.FID", "VOL-%04X.FID": a
// 32-byte header and 64-byte folder records).
//
// Every integer is little-endian; a magic word is its four ASCII bytes in reading order. Each
// record has one encoder and one decoder working byte by byte at the offsets given beside the
// fields; nothing lays a structure over the bytes. Decoders read exactly the record's size from
// the span they are given, check what the format fixes and leave their output untouched on
// failure. Texts are cut to their field and always NUL-terminated when decoded.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Little-endian helpers ----

inline uint16_t FidGet16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t FidGet32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void FidPut16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void FidPut32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// ---- Master file ----

constexpr size_t kMHdrSize = 32;   // "MHdr", 0, 1, version, header size, record size, last id, 14 zero
constexpr size_t kMVolSize = 256;  // "MVol", id, drive, ref id, serial, flags, label 32, mapping 172, 32 zero
constexpr uint16_t kMHdrVersion = 1;
constexpr size_t kMVolLabelField = 32;
constexpr size_t kMVolMappingField = 172;
static_assert(4 + 4 + 2 + 2 + 2 + 2 + 2 + 14 == kMHdrSize, "master header layout");
static_assert(4 + 2 + 2 + 4 + 4 + 4 + kMVolLabelField + kMVolMappingField + 32 == kMVolSize,
              "master volume record layout");

struct tMHdr {
  uint16_t one = 1;                     // offset 8, not checked when read
  uint16_t version = kMHdrVersion;      // offset 10
  uint16_t headerSize = kMHdrSize;      // offset 12
  uint16_t recordSize = kMVolSize;      // offset 14
  int16_t lastVID = int16_t(0x8000);    // offset 16
};

struct tMVol {
  int16_t vid = 0;       // offset 4
  int16_t drive = 0;     // offset 6
  uint32_t refID = 0;    // offset 8
  uint32_t serial = 0;   // offset 12
  uint32_t flags = 0;    // offset 16: bit 0 = skip when loading
  char label[kMVolLabelField] = {};      // offset 20, at most 31 characters
  char mapping[kMVolMappingField] = {};  // offset 52, at most 171 characters
};

// The header's bytes (zero-filled beyond the fields).
void EncodeMHdr(const tMHdr& header, uint8_t out[kMHdrSize]);
// 0, or fsErrBadData for a wrong magic, a non-zero word at offset 4, or a header or record size
// other than 32 / 256. The version is answered as read (the caller refuses a newer one).
[[nodiscard]] int32_t DecodeMHdr(const uint8_t in[kMHdrSize], tMHdr* header);
// The record's bytes: label and mapping cut to 31 / 171 characters, flags as given.
void EncodeMVol(const tMVol& record, uint8_t out[kMVolSize]);
// 0, or fsErrBadData when the magic is not "MVol".
[[nodiscard]] int32_t DecodeMVol(const uint8_t in[kMVolSize], tMVol* record);

// ---- Folder files ----

constexpr size_t kVHdrSize = 32;
constexpr size_t kVDirSize = 64;
constexpr size_t kVDirNameField = 32;
static_assert(4 + 4 + 2 + 2 + 2 + 2 + 4 + 4 + 4 + 4 == kVHdrSize, "folder file header layout");
static_assert(4 + 4 + 4 + 4 + kVDirNameField + 4 + 4 + 8 == kVDirSize, "folder record layout");

constexpr uint16_t kVHdrSorted = 0x0001;  // rewritten (sorted, no deleted records) by preprocessing
constexpr uint32_t kVDirDeleted = 0x01;
constexpr uint32_t kVDirPostOffice = 0x20;

struct tVHdr {
  uint16_t headerSize = kVHdrSize;  // offset 8
  uint16_t recordSize = kVDirSize;  // offset 10
  int16_t vid = 0;                  // offset 12
  uint16_t flags = 0;               // offset 14
  uint32_t refID = 0;               // offset 16
  int32_t lastDID = 0;              // offset 20
  uint32_t count = 0;               // offset 28 (old form: 16 bits at offset 24)
};

struct tVDir {
  int32_t id = 0;                     // offset 4
  int32_t parentID = 0;               // offset 8; 0 or 0xD000 = the root
  char name[kVDirNameField] = {};     // offset 16, at most 31 characters
  uint32_t flags = 0;                 // offset 48
};

// The current form ("VHd2") of the header.
void EncodeVHdr(const tVHdr& header, uint8_t out[kVHdrSize]);
// Accepts "VHd2" and the older "VHdr" (then *converted = 1, header size 32, flags 0, the 16-bit
// count widened). fsErrBadData for a non-zero word at offset 4, a header size below 32 (current
// form), a record size below 64 or another magic; outputs untouched then.
[[nodiscard]] int32_t DecodeVHdr(const uint8_t in[kVHdrSize], tVHdr* header, int32_t* converted);
// The record's bytes; the name is cut to 31 characters.
void EncodeVDir(const tVDir& record, uint8_t out[kVDirSize]);
// 1 when all 64 bytes are zero (a null record).
bool IsNullVDir(const uint8_t in[kVDirSize]);
// 0, or fsErrBadData when the magic is not "VDir".
[[nodiscard]] int32_t DecodeVDir(const uint8_t in[kVDirSize], tVDir* record);
