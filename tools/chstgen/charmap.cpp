/*
 * Turns a charmap's text into per-byte tables of code points and names, then answers reverse
 * lookups on them. ReadCharmapFile inflates the whole file into one string and hands it to
 * ParseCharmap, which fills the caller's Charmap line by line; ByteOf and ByteNamed then scan that
 * result. Errors travel up through *error, with the path put in front.
 */
#include "tools/chstgen/charmap.h"

#include <zlib.h>

#include <sstream>

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

int Charmap::ByteOf(const std::vector<uint32_t>& seq) const {
  // An undefined byte has an empty sequence, so without the defined test an empty seq would match
  // it.
  for (int b = 0; b < 256; ++b)
    if (defined[b] && codes[b] == seq) return b;
  return -1;
}

int Charmap::ByteNamed(const std::string& name) const {
  for (int b = 0; b < 256; ++b)
    if (defined[b] && names[b] == name) return b;
  return -1;
}

bool ParseCharmap(const std::string& text, Charmap* map, std::string* error) {
  std::istringstream in(text);
  std::string line;
  char escape = '/';
  char comment = '%';
  bool inMap = false;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = Trim(line);
    if (t.empty() || t[0] == comment) continue;
    if (!inMap) {
      // The CHARMAP line itself also reaches the continue below, as it does not begin with "<U".
      if (t.rfind("<escape_char>", 0) == 0) escape = Trim(t.substr(13)).c_str()[0];
      else if (t.rfind("<comment_char>", 0) == 0) comment = Trim(t.substr(14)).c_str()[0];
      else if (t == "CHARMAP") inMap = true;
      // Some charmaps start their mappings without the CHARMAP line.
      if (t.rfind("<U", 0) != 0) continue;
      inMap = true;
    }
    if (t == "END CHARMAP") break;
    // Code points.
    std::vector<uint32_t> seq;
    size_t pos = 0;
    while (pos < t.size() && t[pos] == '<') {
      size_t close = t.find('>', pos);
      if (close == std::string::npos || t[pos + 1] != 'U') break;
      // For "<U0041><U0300> /x41 NAME", pos 0 and close 6 cut out "0041"; the loop ends with seq
      // {0x41, 0x300} and pos at the blank.
      seq.push_back(uint32_t(std::stoul(t.substr(pos + 2, close - pos - 2), nullptr, 16)));
      pos = close + 1;
    }
    if (seq.empty()) continue;
    if (t.compare(pos, 2, "..") == 0) continue;  // a range: never single-byte here
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
    // One byte: ESC x NN.
    if (pos + 4 > t.size() || t[pos] != escape || t[pos + 1] != 'x') {
      *error = "line " + std::to_string(lineNo) + ": unexpected byte notation";
      // Mappings stored from earlier lines stay in *map.
      return false;
    }
    int byte = int(std::stoul(t.substr(pos + 2, 2), nullptr, 16));
    pos += 4;
    // In "/x81/x40" the escape directly after the first byte marks a multibyte mapping.
    if (pos < t.size() && t[pos] == escape) continue;  // a longer byte sequence
    if (map->defined[byte]) continue;                  // the first mapping of a byte wins
    map->defined[byte] = true;
    map->codes[byte] = seq;
    map->names[byte] = Trim(t.substr(pos));
  }
  if (!inMap) {
    *error = "no CHARMAP section";
    return false;
  }
  return true;
}

bool ReadCharmapFile(const std::string& path, Charmap* map, std::string* error) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = path + ": cannot read the file";
    return false;
  }
  std::string text;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  // gzread gives 0 at the end of the data and -1 on an error, so text read before a failure is not
  // parsed.
  bool ok = n == 0;
  gzclose(f);
  if (!ok) {
    *error = path + ": cannot read the file";
    return false;
  }
  if (!ParseCharmap(text, map, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}
