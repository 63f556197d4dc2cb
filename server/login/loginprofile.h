// The user-profile fields login reads and writes, at their offsets in the 940-byte profile
// (little-endian numbers; store/profile/userprof.h keeps the file).
#pragma once

#include <cstdint>

#include "base/mem/zqbyteorder.h"
#include "postoffice/server/diskdef.h"

namespace UserProf {
constexpr int kMailboxVolume = 4;   // s16
constexpr int kMailboxDirID = 6;    // s32
constexpr int kKBytesUsed = 14;     // s32, kilobytes
constexpr int kQuotaCopy = 196;     // u32, kilobytes; 0x7FFFFFFF none
constexpr int kFailWindow = 204;    // u32, the time of the last counted failure
constexpr int kOptions = 538;       // u16, bit 8 set at POP and IMAP logins
constexpr int kFailCount = 591;     // u8, failed attempts 0-3
constexpr int kLastLogin = 626;     // u32
constexpr int kTotalConnect = 630;  // u32, seconds
constexpr int kUsedToday = 634;     // u32, seconds

inline uint32_t U32(const tUserProfile& p, int at) { return ZQGetLE32(p.bytes + at); }
inline void SetU32(tUserProfile* p, int at, uint32_t v) { ZQPutLE32(p->bytes + at, v); }
inline uint16_t U16(const tUserProfile& p, int at) { return ZQGetLE16(p.bytes + at); }
inline void SetU16(tUserProfile* p, int at, uint16_t v) { ZQPutLE16(p->bytes + at, v); }
}  // namespace UserProf
