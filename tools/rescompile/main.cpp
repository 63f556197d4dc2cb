// The resource compiler: turns the program's resource sources into the C++ store compiled into
// the program (see resparse.h for the source format and resrun.h for the command line).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/rescompile/resrun.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string message;
  int result = RunResCompile(args, &message);
  if (result != 0) std::fprintf(stderr, "rescompile: %s\n", message.c_str());
  return result;
}
