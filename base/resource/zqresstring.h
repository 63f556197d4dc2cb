// Texts made from string lists used as format strings: the list item is the format, the
// remaining arguments fill it in as ZQsprintf does (zqprintf.h, with "%#s" and 32-bit "%ld").
#pragma once

#include "base/mem/zqtypes.h"

// When item `item` of string list `list` exists, formats it with the remaining arguments into
// out (at most 4095 characters and a terminator) and answers 1; otherwise out is emptied and 0
// answered. Nothing happens (0) for a null out.
// REQUIRES: out holds 4096 bytes; the arguments match the item's conversions.
//
// list and item are 16-bit numbers (values outside that range are cut to 16 bits). They are
// declared int because the parameter just before "..." must keep its type when promoted.
int ZQFormatResString(char* out, int list, int item, ...);
// The same into a length-prefixed string: the formatted text is cut to 255 characters.
int ZQFormatResString(StringPtr out, int list, int item, ...);
