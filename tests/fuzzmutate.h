// A small mutator for the bounded fuzz runs inside the tests: a few random edits (a byte
// changed, a byte inserted, the tail cut, a short run repeated) of a seed input.
#pragma once

#include <random>
#include <string>

namespace fuzztest {

inline std::string Mutate(std::string bytes, std::mt19937* random) {
  const int edits = 1 + int((*random)() % 5);
  for (int e = 0; e < edits; ++e) {
    if (bytes.empty()) bytes.push_back(char((*random)()));
    const size_t at = (*random)() % bytes.size();
    switch ((*random)() % 4) {
      case 0:
        bytes[at] = char((*random)());
        break;
      case 1:
        bytes.insert(at, 1, char((*random)() % 4 == 0 ? 0 : (*random)()));
        break;
      case 2:
        bytes.resize(at);
        break;
      default:
        bytes.insert(at, bytes.substr(at, (*random)() % 8));
        break;
    }
  }
  return bytes;
}

}  // namespace fuzztest
