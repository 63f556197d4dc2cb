// The home folder: one folder, named by the environment variable QVSZEL_HOME, that stands in for
// the Windows folder (the INI file) and the program folder (log, crash reports).
#pragma once

#include <string>

// The home folder without a trailing slash: $QVSZEL_HOME when set and not empty (a relative one
// taken from the current working folder), else the current working folder. Read at every call,
// so a test can point it at a folder of its own.
std::string PlatformHomeFolder();

// The path of a file named `name` in the home folder. The exact name wins; otherwise a file whose
// name differs only in case is answered (names resolve without regard to case, as on Windows);
// otherwise the home folder joined with the name as given.
std::string PlatformHomeFile(const std::string& name);

// True when the home folder exists (a link to one counts) and a file can be created in it; else
// false with what is wrong in *problem (when not null).
bool PlatformHomeCheck(std::string* problem);
