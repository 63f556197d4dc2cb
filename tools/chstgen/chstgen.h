// The generator of the program's single-byte translation tables (resources/charsets.res, type
// 'CHST'): source id, destination id, then the output byte for each input byte.
//
// Inputs: glibc's charmaps (MACINTOSH, CP1252, CP10007, CP1251, MAC-CENTRALEUROPE, CP1250,
// CP1255) from the charmap folder, and MAC-HEBREW, kept beside this generator (glibc carries no
// Macintosh Hebrew). Bytes 0x00-0x7F map to themselves. An upper-half byte maps, in this order:
// to the byte a fixed row of the table names (the rows the system's tables are known by); to
// the destination byte of the same character; to the destination byte of a look-alike from the
// generator's list; for a sequence, to the destination byte of its first character found there;
// to the letter without its mark (a name "X WITH ..." becomes the character named "X"); else to
// "?". A byte the source does not define maps to "?". The two tables into 7-bit ASCII (134,
// 135) are fixed data in full.
#pragma once

#include <string>

// The text of resources/charsets.res. Answers true, or false with *error.
bool GenerateCharsetTables(const std::string& charmapDir, const std::string& dataDir,
                           std::string* text, std::string* error);
