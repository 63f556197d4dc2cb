// Basic types shared by the whole library.
//
// Text inside the system is mostly a length-prefixed string: one length byte, then that many
// characters (at most 255), no terminator. A buffer for a full string is 256 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

using StringPtr = unsigned char*;             // a length-prefixed string
using ConstStringPtr = const unsigned char*;  // a length-prefixed string, read only
using Str255 = unsigned char[256];            // room for any length-prefixed string
using Str63 = unsigned char[64];
using Str31 = unsigned char[32];

// A relocatable memory handle: a 32-bit id naming a row of the handle table (never an address).
using ZQHandle = uint32_t;
