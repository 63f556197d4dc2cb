/*
 * Carries out one compile, from the argument list to the written files. It reads the options,
 * parses every source into one ResSources, and has FinishResSources check them together before
 * anything is written, so a bad source leaves an earlier output untouched. The dependency file is
 * written last, from the inputs list filled during parsing.
 */
#include "tools/rescompile/resrun.h"

#include <cstdio>
#include <fstream>

#include "tools/rescompile/resemit.h"
#include "tools/rescompile/resparse.h"

namespace {

constexpr const char* kUsage = "usage: rescompile -o OUTPUT [-d DEPFILE] [-n VARIABLE] SOURCE...";

// Writes through a temporary file renamed over the target, so a failed or interrupted run never
// leaves a half-written file that the build would take as up to date.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* message) {
  // The temporary file lies in the target's own folder, so the rename normally stays within one
  // file system, where it replaces the target in a single step.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may reach the disk only now and a full disk
    // would show up here. A failed open is caught by the same test.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      *message = path + ": cannot write the file";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    *message = path + ": cannot write the file";
    return false;
  }
  return true;
}

// A path as a Makefile dependency word: blanks, "#" and "$" escaped.
std::string DepWord(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

bool IsValidIdentifier(const std::string& name) {
  // The name is placed in generated C++ source, where a leading digit or other character would not
  // compile.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

}  // namespace

int RunResCompile(const std::vector<std::string>& args, std::string* message) {
  std::string output;
  std::string depfile;
  std::string variable = "gZQAppResources";
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "-d" || a == "-n") {
      if (i + 1 >= args.size()) {
        *message = a + " needs a value\n" + kUsage;
        return 1;
      }
      // Taking the next argument unseen means a value may itself begin with "-". When an option is
      // repeated, the last value wins.
      std::string& target = a == "-o" ? output : a == "-d" ? depfile : variable;
      target = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      *message = "unknown option " + a + "\n" + kUsage;
      return 1;
    } else {
      inputs.push_back(a);
    }
  }
  if (output.empty()) {
    *message = std::string("no output file\n") + kUsage;
    return 1;
  }
  if (!IsValidIdentifier(variable)) {
    *message = "-n needs a C++ identifier, not '" + variable + "'";
    return 1;
  }

  ResSources sources;
  for (const std::string& input : inputs)
    if (!ParseResFile(input, &sources, message)) return 1;
  if (!FinishResSources(&sources, message)) return 1;

  if (!WriteFileAtomically(output, EmitResStore(sources, variable, inputs), message)) return 1;
  if (!depfile.empty()) {
    std::string deps = DepWord(output) + ":";
    // Each file goes on a line of its own, with a backslash ending the line before it.
    for (const std::string& f : sources.inputs) deps += " \\\n  " + DepWord(f);
    deps += "\n";
    if (!WriteFileAtomically(depfile, deps, message)) return 1;
  }
  return 0;
}
