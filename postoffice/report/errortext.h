// Error texts: any numeric error code of the program turned into its text.
//
// The texts are string lists of the program's resources (resources/servererrors.res); item i of
// list n is string 16 x n + i - 1, so the lists are windows into one numbering and an item above
// 16 runs into the next list.
//   1000-1598  list 1001, item code - 1000  (server errors)
//   1599-1699  list 5002, item code - 1598
//   3000-3998  list 1070, item code - 3000  (gateway errors)
//   4000-4098  list 1020, item code - 4000  (modem and connection errors)
//   below 0    list 1050, item -code        (classic file-system and driver errors)
//   otherwise  the base library's text (ZQErrorToString: file, resource and memory errors)
#pragma once

#include "base/mem/zqtypes.h"

// The text of code into out (256 bytes, length-prefixed, at most 255 characters); empty when the
// code's item holds no text.
void QVSErrorToString(int code, StringPtr out);
