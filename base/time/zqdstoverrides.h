// The override lists of the daylight-saving rules (zqdstrules.h): the years in which a rule's
// real changeovers differ from its start and end rules. The data (zqdstoverrides.cpp) is
// generated from the tz database by tools/dsttable; do not edit it by hand.
#pragma once

#include <cstdint>

#include "base/time/zqdstrules.h"
#include "base/time/zqtime.h"

// Room for one entry per year 1986-2039 and the terminating 0.
constexpr int kZQDSTOverrideSlots = kZQDSTYearCount + 1;

// Row r: the zero-terminated start (end) overrides of rule r, in 1904 seconds of standard local
// time; rows 0 and 1 are empty.
extern const uint32_t kZQDSTStartOverrides[kZQDSTRuleCount][kZQDSTOverrideSlots];
extern const uint32_t kZQDSTEndOverrides[kZQDSTRuleCount][kZQDSTOverrideSlots];

// The version of the tz database the lists were generated from (e.g. "2025b").
extern const char kZQDSTTzdataVersion[];

// A moment in 1904 seconds, for writing the data as dates.
constexpr uint32_t DSTAt(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                         int32_t second) {
  return uint32_t(ZQSecondsFrom1904(year, month, day, hour, minute, second));
}
