// Internet-header tests of searches and rules: a header name, a comparison kind and a value
// compiled into one buffer, then run over a message's Internet header text (lines separated by
// CR, continuation lines beginning with a blank or a tab).
//
// Compiled test: the operation byte ("+" the pattern must match, "-" it must not, ">" / "<"
// the header's number is greater / less), the header name, a colon when the name does not end
// with one, then the compiled pattern and its zero. The first colon after the operation ends
// the name. Every test is case-insensitive and matches the value literally.
//
// Threads: plain functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Comparison kinds.
inline constexpr int kHdrIs = 1;
inline constexpr int kHdrIsNot = 2;
inline constexpr int kHdrGreater = 11;
inline constexpr int kHdrLess = 12;
inline constexpr int kHdrPresent = 31;
inline constexpr int kHdrContains = 41;
inline constexpr int kHdrLacks = 42;
inline constexpr int kHdrBegins = 51;
inline constexpr int kHdrNotBegins = 52;
inline constexpr int kHdrEnds = 61;
inline constexpr int kHdrNotEnds = 62;
// The buffer size every caller gives.
inline constexpr size_t kHeaderTestSize = 255;

// Compiles the test into out (size bytes). false for an unknown kind, a value that does not
// fit, or a pattern that does not compile. name and value are length-prefixed.
[[nodiscard]] bool CompileHeaderTest(int kind, const uint8_t* name, const uint8_t* value,
                                     uint8_t* out, size_t size);
// true when a header of the test's name passes the test; every header of that name has its
// turn and the first that passes decides.
bool FindInInternetHeader(const uint8_t* text, size_t length, const uint8_t* test);
// Without negate: true when the pattern matches anywhere in the value; with it, when it matches
// nowhere (an empty value holds nothing).
bool TestHeaderValue(const uint8_t* value, size_t length, bool negate, const uint8_t* pattern);
// The decimal readings of the value (its first 50 characters) and of the number text compared:
// direction +1 true when the value's is greater, else true when it is less.
bool CompareHeaderValue(const uint8_t* value, size_t length, int direction,
                        const uint8_t* number);
