// Path text: the path rules of the program (drive letters, backslashes, length limits), the
// split of a path into folder and leaf, and the name rules that every name entering a path must
// pass.
//
// Paths are NUL-terminated texts in the system character set: an optional drive (a letter and a
// colon, such as C:), backslash-separated names, no trailing backslash except in a drive root
// (C:\). Limits: a joined path at most 254 characters (ZQPathCat); folder paths and split results
// at most 255; a leaf name at most 63; a path for a fork at most 276 (260 plus the stream
// suffix). Buffers for paths hold 256 bytes, for leaf names 64.
//
// Names are scanned as single bytes of the ANSI code page (Windows 1252, the character set of file
// names on this platform) and compared without regard to case over every letter of it, by a
// simple upper-case mapping of each character (no normalisation), as the original platform does.
//
// Every function is stateless and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kZQPathCatMax = 254;
constexpr int32_t kZQPathMax = 255;
constexpr int32_t kZQLeafMax = 63;
constexpr int32_t kZQForkPathMax = 276;

// ---- The name rules ----

// 0 for the nine characters : / \ < > | " * ? (never valid in a name); else 1.
int ValidChar(int character);
// True when the length bytes at name form a valid name: 1-255 bytes; no control character (below
// 32) and no character ValidChar refuses, except "*" and "?" when wildcards are allowed; not "."
// or ".."; not ending in "." or " " (unless wildcards are allowed and it holds one); not a device
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9, with or without an extension);
// not starting with "._" (the prefix of fork sidecars).
bool ZQIsValidName(const char* name, size_t length, bool allowWildcards);
// True when every name of a backslash-separated text passes ZQIsValidName (empty names between
// separators are skipped; wildcards allowed). With allowDrive the text may start with a drive.
bool ZQIsValidNameList(const char* text, bool allowDrive);

// The upper-case form of one character of a name (Windows 1252): a-z, the accented small letters
// 0xE0-0xFE (not the division sign 0xF7), and š œ ž ÿ; every other byte is its own upper case.
int ZQNameUpper(int character);
// True when the two names are equal after ZQNameUpper of each character.
bool ZQNamesEqualIgnoringCase(const char* a, const char* b);

// ---- Joining and trimming ----

// Appends name to path. A null argument: path answered unchanged. An empty path: path = name
// (which may start with a drive), corrected (ZQCorrectPath). Otherwise a bare drive becomes its
// root (C: becomes C:\), a backslash is added unless the path ends in "\" or ":", one leading
// backslash of name is skipped, and name is
// appended and the result corrected. Answers path, or null when the result would exceed 254
// characters (path then keeps the added backslash) or name fails the name rules (path
// unchanged): no name from outside can make a path leave its folder.
// REQUIRES: path holds 256 bytes.
char* ZQPathCat(char* path, const char* name);
// A path of exactly two characters ending in ":" gets a backslash (C: becomes C:\).
void ZQCorrectRoot(char* path);
// Removes one trailing backslash when the path is longer than 4 characters, then ZQCorrectRoot.
void ZQCorrectPath(char* path);
// Cuts the path at whichever of a backslash or a ":" comes last (a backslash is removed, a ":"
// kept); a path with neither after its first character becomes empty.
void ZQTruncateToPath(char* path);
// A path starting with a letter and ":" becomes that drive's root (C:\); others are unchanged.
// REQUIRES: path holds at least 4 bytes.
void ZQTruncateToRoot(char* path);

// Splits path into folder (at most 255 characters, corrected: the folder of C:\x is C:\) and leaf
// (at most 63). The last backslash is searched after the first ":"; without one the folder is
// empty and the whole path is the leaf. When a leaf is wanted and it has 64 or more characters,
// the platform's short form of the whole path (when the path exists) is split instead, so folder
// and leaf both come from it; without one the leaf is cut to 63 characters. folder (256 bytes)
// and leaf (64 bytes) may each be null. The last argument is ignored.
void ZQSplitPathEx(const char* path, char* folder, char* leaf, int32_t ignored);
void ZQSplitPath(const char* path, char* folder, char* leaf);

// The last occurrence of a single-byte character in text; null when there is none (or text is
// null).
const char* MBstrrchr(const char* text, int character);
char* MBstrrchr(char* text, int character);

// Makes a name valid in place: drops every control character and every character ValidChar
// refuses, except that with pathFlag ":", "/" and "\" are kept; a leaf (pathFlag 0) also loses
// its trailing dots and blanks, as the platform would drop them. Stops once the input bytes
// examined (dropped ones included) would exceed 63 (leaf) or 255 (pathFlag).
void ZQConformNative(char* name, int32_t pathFlag);

// Component n of path into out (256 bytes): 0 is what precedes the first name (the drive C: of
// C:\a\b, a single backslash for a path that starts with one, else empty); k = 1, 2, ... is the
// k-th backslash-separated name after it. Answers 0, fsErrEOF past the end, fsErrBadArgs for a
// negative n or a path of 256 or more characters.
int32_t ZQGetComponent(const char* path, int16_t n, char* out);
