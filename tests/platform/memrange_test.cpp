/*
 * Lays out three adjacent pages with falling access rights and asks PlatformMemoryRangeAccessible
 * about ranges inside and across them, then about stack, constant, null and wrapping addresses.
 */
#include "platform/memrange.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

TEST(PlatformMemRange, AnswersFromTheMapWithoutTouching) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A single mapping keeps the pages adjacent, so a range can cross from one protection into the
  // next: page 0 stays read-write, page 1 becomes read-only and page 2 loses all access.
  auto* base = static_cast<char*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, page, PROT_READ), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  static const char kConstant[] = "text";
  int onStack = 0;

  struct Row {
    const void* start;
    size_t length;
    bool needWrite;
    bool expected;
  };
  // In the last row, start plus 16 overflows to 11, so an end computed without an overflow check
  // would lie below the start.
  const Row rows[] = {
      {base, page, true, true},
      {base, 0, true, true},                 // length 0: the byte at start
      {base + page, page, false, true},      // read-only, read asked
      {base + page, page, true, false},      // read-only, write asked
      {base, 2 * page, false, true},         // across two mappings
      {base + page - 1, 2, true, false},     // the second byte is read-only
      {base + 2 * page, 1, false, false},    // no access
      {base + page, page + 1, false, false}, // runs into the page without access
      {&onStack, sizeof onStack, true, true},
      {kConstant, sizeof kConstant, false, true},
      {nullptr, 1, false, false},
      {reinterpret_cast<void*>(UINTPTR_MAX - 4), 16, false, false},  // wraps
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PlatformMemoryRangeAccessible(rows[i].start, rows[i].length, rows[i].needWrite),
              rows[i].expected);
  }
  munmap(base, 3 * page);
}

}  // namespace
