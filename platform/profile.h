// Private-profile (INI) files, read and written the way the Windows profile functions do.
//
// A file is lines of "[section]" headers, "key=value" entries and ';' comment lines. Section and
// key names are compared without regard to ASCII case, names and values are trimmed of blanks
// and tabs, and a value wrapped in matching quotes loses them. Reads answer the first section and
// the first key of a name. Writes change one entry and keep every other line as it was, then
// replace the file through a temporary file so a crash never leaves half a file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Settings files are read up to this size; a larger one reads as unreadable.
constexpr size_t kProfileMaxBytes = size_t(1) << 20;

// True when the file is missing or a readable regular file of at most kProfileMaxBytes; else
// false, with what is wrong in *problem (when not null). Only regular files are ever opened for
// reading (a FIFO or device is never waited on); an unchanged file is read once and kept.
bool PlatformProfileCheck(const std::string& path, std::string* problem);

// The value of [section] key as a signed decimal number (optional sign, then digits; anything
// else after them is ignored). The default when the file, section or key is missing; 0 when the
// value does not start with a number.
int32_t PlatformProfileInt(const std::string& path, const char* section, const char* key,
                           int32_t defaultValue);

// Copies [section] key's value (or the default, trimmed at its end; null counts as "") into dest
// cut to size - 1 characters and terminated; answers the characters copied.
// A null key lists the section's keys and a null section lists the sections: each name
// terminated, the list ended by one more NUL; a list that does not fit is cut and answers size - 2.
// size 0 answers 0 and writes nothing.
int PlatformProfileString(const std::string& path, const char* section, const char* key,
                          const char* defaultValue, char* dest, int size);

// Sets [section] key = value (adding the key at the end of its section, or the section at the end
// of the file); a null value removes the key, a null key the whole section. Every other line keeps
// its bytes and its own line end; new lines end as the file's lines do (CR LF in a new file). A
// section, key or value holding a line break is refused, and so are names that would read back
// as something else (a section name with "]", a key with "=" or starting with "[" or ";", a name
// with a blank or tab at either end). A last line ended by a lone CR keeps it when a line is
// added after it. A file that cannot be read (PlatformProfileCheck) is not written. Answers true
// on success.
bool PlatformProfileWrite(const std::string& path, const char* section, const char* key,
                          const char* value);
