// Reading the program's resource sources (resources/*.res): a small line-oriented text format that
// the resource compiler turns into the store compiled into the program.
//
// One directive per line; blank lines and lines whose first non-blank character is "#" are ignored.
//
//   string ID "TEXT"             string ID (0-65535) of the string table
//   strlist LIST ITEM "TEXT"     item ITEM (1 or more) of string list LIST: string 16 x LIST + ITEM - 1
//   resource 'CODE' ID DATA      typed resource: four-character code and id (-32768 to 32767, not 0)
//   resource 'CODE' "NAME" DATA  typed resource found by name (1-255 characters, no leading "#")
//   resource #N ID DATA          resource of the platform's integer type N (1-65535), id 1-65535
//   + "TEXT"                     appends to the text of the string line above
//   + DATA                       appends to the data of the resource line above
//
// DATA is one of: text "BYTES" (the bytes as written), hex "0A 1b ..." (pairs of hexadecimal
// digits, blanks between pairs allowed), file "PATH" (the whole file; a relative path is taken
// from the folder of the source file).
//
// Quoted texts hold printable ASCII; any other byte is written as an escape: \xNN (two hexadecimal
// digits), \n, \r, \t, \0, \\, \" and \'. Texts are the program's own bytes (its system character
// set), never UTF-8. A string-table text is never empty (the table cannot tell an empty string from
// a missing one) and holds at most 65535 bytes.
//
// A code is looked up under a module type name: its four characters, with a space as fourth
// character dropped ('STR ' -> "STR"); a negative id selects "NEG" followed by all four characters
// and the id made positive ('STR#' -5 -> "NEGSTR#" 5). Type names and resource names are kept in
// upper case, since the lookup ignores their case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ResLocation {
  std::string file;
  int line = 0;
};

struct ResString {
  uint16_t id = 0;
  std::string text;
  ResLocation where;
};

struct ResTyped {
  std::string typeName;  // upper-case module type name; empty for an integer type
  uint16_t intType = 0;  // integer type when typeName is empty
  std::string name;      // upper-case resource name; empty when found by id
  uint16_t id = 0;       // id (made positive) when name is empty
  std::string data;
  ResLocation where;
};

struct ResSources {
  std::vector<ResString> strings;
  std::vector<ResTyped> resources;
  std::vector<std::string> inputs;  // every file read: the sources and their data files
};

// Parses one source text and appends what it declares to *sources. displayName names the text in
// messages; baseDir is the folder for relative data-file paths. Answers true, or false with
// *error = "NAME:LINE: message"; *sources is unchanged on failure.
bool ParseResText(const std::string& displayName, const std::string& text,
                  const std::string& baseDir, ResSources* sources, std::string* error);

// Reads the file at path and parses it as above. A file that cannot be read answers false with
// "PATH: cannot read the file".
bool ParseResFile(const std::string& path, ResSources* sources, std::string* error);

// Checks that no string id and no resource (type with id or name) is declared twice, naming both
// places ("NAME:LINE: string 2578 is already declared at NAME:LINE"), and sorts everything into
// store order: strings by id; resources by type (named types by name, then integer types by
// number) and within a type named resources by name, then ids ascending. Answers true or false.
bool FinishResSources(ResSources* sources, std::string* error);
