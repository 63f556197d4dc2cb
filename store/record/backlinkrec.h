// The entries of a conference's "BackLink" file (object type 18): the containers that carry a
// link item to the conference.
//
// "BackLink" file, little-endian:
//   0   4   int32 number of entries
//   4   60  zero
//   64 + 12 x i   entry i:
//       0  int32  directory ID of the container holding the link item
//       4  int16  volume of that container
//       6  int32  key: CID of the user who subscribed (0 when unknown)
//       10 int16  zero
// Entries keep their insertion order; an entry's index is its position.
#pragma once

#include <cstdint>

inline constexpr int32_t kBackLinkHeaderSize = 64;
inline constexpr int32_t kBackLinkEntrySize = 12;

struct tBackLink {
  int32_t dirID = 0;
  int16_t volume = 0;
  int32_t key = 0;
  bool operator==(const tBackLink&) const = default;
};

void EncodeBackLink(const tBackLink& entry, uint8_t out[kBackLinkEntrySize]);
tBackLink DecodeBackLink(const uint8_t in[kBackLinkEntrySize]);
