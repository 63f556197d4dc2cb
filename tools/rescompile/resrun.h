// The resource compiler's command: reads resource sources, writes the compiled store as C++ and,
// on request, a dependency file naming every file read (for the build's change tracking).
#pragma once

#include <string>
#include <vector>

// args (without the program name): -o OUTPUT [-d DEPFILE] [-n VARIABLE] SOURCE...
// VARIABLE defaults to gZQAppResources. Answers 0 after writing OUTPUT (and DEPFILE), or 1 with
// *message saying what is wrong ("FILE:LINE: ..." for a bad source); nothing is written then.
int RunResCompile(const std::vector<std::string>& args, std::string* message);
