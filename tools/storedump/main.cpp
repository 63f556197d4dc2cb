// storedump: prints a container file, a document or a file object of the post office field by
// field.
//
// usage: storedump [--container|--document|--fileobject|--formdata] FILE
// Without an option the kind is chosen by the file's content.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/record/storedump.h"

int main(int argc, char** argv) {
  std::string kind;
  int at = 1;
  if (argc == 3 && std::strncmp(argv[1], "--", 2) == 0) {
    kind = argv[1] + 2;
    at = 2;
  }
  if (argc - at != 1) {
    std::fprintf(stderr, "usage: storedump [--container|--document|--fileobject|--formdata] FILE\n");
    return 2;
  }
  std::ifstream in(argv[at], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "storedump: cannot open %s\n", argv[at]);
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  if (kind.empty())
    text = DumpStoreFile(bytes.data(), bytes.size());
  else if (kind == "container")
    text = DumpContainerFile(bytes.data(), bytes.size());
  else if (kind == "document")
    text = DumpDocumentFile(bytes.data(), bytes.size());
  else if (kind == "fileobject")
    text = DumpFileObject(bytes.data(), bytes.size());
  else if (kind == "formdata")
    DumpFormData(&text, "form", bytes.data(), bytes.size());
  else {
    std::fprintf(stderr, "storedump: unknown kind %s\n", kind.c_str());
    return 2;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
