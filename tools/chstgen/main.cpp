// chstgen: writes or checks the program's single-byte translation tables.
//
//   chstgen [--charmaps DIR] [--data DIR] -o FILE     writes the tables to FILE
//   chstgen [--charmaps DIR] [--data DIR] --check FILE  exits 1 when FILE differs
//
// DIR defaults: /usr/share/i18n/charmaps for glibc's charmaps, the generator's own folder for
// the data kept beside it.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/chstgen/chstgen.h"

#ifndef CHSTGEN_DATA_DIR
#define CHSTGEN_DATA_DIR "."
#endif

int main(int argc, char** argv) {
  std::string charmaps = "/usr/share/i18n/charmaps", data = CHSTGEN_DATA_DIR, out, check;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 < argc && a == "--charmaps") charmaps = argv[++i];
    else if (i + 1 < argc && a == "--data") data = argv[++i];
    else if (i + 1 < argc && a == "-o") out = argv[++i];
    else if (i + 1 < argc && a == "--check") check = argv[++i];
    else {
      std::cerr << "usage: chstgen [--charmaps DIR] [--data DIR] (-o FILE | --check FILE)\n";
      return 2;
    }
  }
  if (out.empty() == check.empty()) {
    std::cerr << "chstgen: give exactly one of -o and --check\n";
    return 2;
  }
  std::string text, error;
  if (!GenerateCharsetTables(charmaps, data, &text, &error)) {
    std::cerr << "chstgen: " << error << "\n";
    return 2;
  }
  if (!out.empty()) {
    std::ofstream f(out, std::ios::binary);
    f << text;
    if (!f.flush()) {
      std::cerr << "chstgen: " << out << ": cannot write the file\n";
      return 2;
    }
    return 0;
  }
  std::ifstream f(check, std::ios::binary);
  std::stringstream have;
  have << f.rdbuf();
  if (!f && !f.eof()) {
    std::cerr << "chstgen: " << check << ": cannot read the file\n";
    return 2;
  }
  if (have.str() == text) return 0;
  // Name the first line that differs.
  std::istringstream a(have.str()), b(text);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
    if (!ga && !gb) break;
    if (!ga || !gb || la != lb) {
      std::cerr << check << ":" << line << ": differs from the generated tables\n  have: " << la
                << "\n  want: " << lb << "\n";
      break;
    }
  }
  return 1;
}
