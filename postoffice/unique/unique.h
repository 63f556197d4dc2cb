// Name uniqueness of directory entries: before an entry is added or changed, or an object is
// renamed, its display name, user ID and aliases must not clash with other entries, and the
// name must not be one the server keeps for itself. With organisational units (groups with an
// organisational-unit priority) names need only be unique among the members of one unit.
//
// Threads: the server's cooperative tasks.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"

// Checks of CheckCRUniqueness.
inline constexpr uint32_t kUniqueName = 0x01;         // display name
inline constexpr uint32_t kUniqueUserID = 0x02;       // user ID
inline constexpr uint32_t kUniqueAliases = 0x04;      // aliases of the extension area
inline constexpr uint32_t kUniqueAliasText = 0x08;    // the aliases text as the user form gives it
inline constexpr uint32_t kUniqueNameAlways = 0x10;   // the name even without unique names required
inline constexpr uint32_t kUniqueWithinUnit = 0x20;   // within the entry's organisational unit

// Results.
inline constexpr int32_t kUserAlreadyRegistered = 1031;
inline constexpr int32_t kNameInUse = 1080;
inline constexpr int32_t kAliasExists = 1095;

// Directory filters of the look-ups.
inline constexpr uint32_t kUniqueUserFilter = 4196;
inline constexpr uint32_t kUniqueNameFilter = 474364;
inline constexpr uint32_t kUniqueAliasFilter = 200904;

// The system profile's option word requires unique display names (bit 8 of the word at 330).
inline constexpr uint16_t kSysUniqueNames = 0x0100;

// Runs the checks of the flags on the entry, in the order name-unit, user ID, name, aliases: 0,
// 1031, 1080, 1095 or a directory error. groups: a group list limiting the name and alias tests
// (null or empty: none).
[[nodiscard]] int32_t CheckCRUniqueness(tClientRec* record, uint32_t flags, ConstStringPtr groups);
// CheckCRUniqueness on a scratch entry whose user ID (at most 15 characters) and last name (at
// most 31) are the name.
[[nodiscard]] int32_t CheckNameUniqueness(ConstStringPtr name, uint32_t flags,
                                          ConstStringPtr groups);
// 1080 when another entry (another CID) among the members of the groups (all entries for an
// empty list) has the formatted name, else 0 or a directory error.
[[nodiscard]] int32_t CheckNameOrgDir(int32_t cid, ConstStringPtr name, ConstStringPtr groups);
// 1 for a name the server keeps for itself (compared without regard to case), else 0.
int32_t IsReservedName(ConstStringPtr name);

// The special names of the server's objects (the gateway and special-name table, built later):
// answers 0 or more for a special name, -1 otherwise. Default: none is special.
using tSpecialNameFinder = int32_t (*)(ConstStringPtr name);
void SetSpecialNameFinder(tSpecialNameFinder finder);
// True once a routine is installed (the default answers otherwise).
bool SpecialNameFinderInstalled();
