// Reading glibc charmap files (/usr/share/i18n/charmaps/*.gz, or the same format uncompressed):
// the single-byte part of a character set as code-point sequences and character names.
//
// A mapping line is "<Uxxxx>[<Uxxxx>...] /xNN NAME": one or more code points, one byte (lines
// for longer byte sequences and ranges are skipped), then the character's name. Lines before
// "CHARMAP" and after "END CHARMAP", and comment lines, are ignored; the escape character of the
// byte notation is taken from "<escape_char>". A charmap without the "CHARMAP" line starts its
// mappings at the first line that begins with "<U".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Charmap {
  bool defined[256] = {};
  std::vector<uint32_t> codes[256];  // the code points of each defined byte
  std::string names[256];            // the name given for each defined byte

  // The lowest byte whose code points are exactly seq; -1 when none.
  int ByteOf(const std::vector<uint32_t>& seq) const;
  // The lowest byte whose name is name; -1 when none.
  int ByteNamed(const std::string& name) const;
};

// Parses the text of a charmap. Answers true, or false with *error naming the line.
bool ParseCharmap(const std::string& text, Charmap* map, std::string* error);
// Reads (gzip or plain) and parses the file at path.
bool ReadCharmapFile(const std::string& path, Charmap* map, std::string* error);
