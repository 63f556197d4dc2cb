#include "tools/chstgen/chstgen.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "tools/chstgen/charmap.h"

namespace {

struct TableDef {
  int id;
  uint16_t src, dst;
  const char* srcMap;  // charmap of the source set
  const char* dstMap;  // charmap of the destination set (null: fixed data)
  const char* title;
};

constexpr TableDef kTables[] = {
    {128, 10000, 1252, "MACINTOSH", "CP1252", "Macintosh Roman to Windows Latin 1"},
    {129, 1252, 10000, "CP1252", "MACINTOSH", "Windows Latin 1 to Macintosh Roman"},
    {130, 10007, 1251, "CP10007", "CP1251", "Macintosh Cyrillic to Windows Cyrillic"},
    {131, 1251, 10007, "CP1251", "CP10007", "Windows Cyrillic to Macintosh Cyrillic"},
    {132, 10029, 1250, "MAC-CENTRALEUROPE", "CP1250",
     "Macintosh Central European to Windows Central European"},
    {133, 1250, 10029, "CP1250", "MAC-CENTRALEUROPE",
     "Windows Central European to Macintosh Central European"},
    {134, 10000, 20005, nullptr, nullptr, "Macintosh Roman to 7-bit ASCII"},
    {135, 1252, 20005, nullptr, nullptr, "Windows Latin 1 to 7-bit ASCII"},
    {136, 10005, 1255, "MAC-HEBREW", "CP1255", "Macintosh Hebrew to Windows Hebrew"},
    {137, 1255, 10005, "CP1255", "MAC-HEBREW", "Windows Hebrew to Macintosh Hebrew"},
};

// Rows the program's tables are known by: (table, input byte) -> output byte.
struct FixedRow {
  int table;
  uint8_t in, out;
};
constexpr FixedRow kFixedRows[] = {
    {128, 0xB6, 0xF0},  // partial differential -> eth
    {128, 0xFB, 0xB0},  // ring above -> degree sign
    {128, 0xAD, 0x3F},  // not equal to -> "?"
    {129, 0xA6, 0x7C},  // broken bar -> vertical line
    {129, 0xA4, 0xDB},  // currency sign -> the Macintosh currency position
    {132, 0x96, 0x45},  // E with dot above -> E
};

// The upper halves of the two tables into 7-bit ASCII, fixed in full.
constexpr const char* kAsciiFromMacRoman =
    "41 41 43 45 4E 4F 55 61 61 61 61 61 61 63 65 65 "
    "65 65 69 69 69 69 6E 6F 6F 6F 6F 6F 75 75 75 75 "
    "74 2A 63 4C 53 2A 7C 62 3F 63 3F 27 22 3D 41 30 "
    "2A 2B 3C 3E 59 75 73 45 50 70 66 61 6F 4F 61 30 "
    "3F 21 2D 2F 66 3D 2A 3C 3E 5F 3F 41 41 4F 4F 6F "
    "2D 2D 22 22 27 27 2F 2A 79 59 2F 2A 3C 3E 69 6C "
    "74 2A 2C 22 25 41 45 41 45 45 49 49 49 49 4F 4F "
    "3F 4F 55 55 55 31 60 7E 5F 60 60 60 2E 22 2E 60";
constexpr const char* kAsciiFromWinLatin1 =
    "3F 3F 2C 66 22 5F 74 74 27 25 53 3C 4F 3F 3F 3F "
    "3F 27 27 22 22 2A 2D 2D 7E 3F 73 3E 6F 3F 3F 59 "
    "3F 21 63 4C 2A 59 7C 53 22 63 61 3C 2D 2D 3F 5F "
    "2A 2B 32 33 27 75 7C 2A 2E 31 6F 3E 2F 2F 2F 3F "
    "41 41 41 41 41 41 41 43 45 45 45 45 49 49 49 49 "
    "44 4E 4F 4F 4F 4F 4F 2A 30 55 55 55 55 59 49 62 "
    "61 61 61 61 61 61 61 63 65 65 65 65 69 69 69 69 "
    "6F 6E 6F 6F 6F 6F 6F 2F 30 75 75 75 75 79 6C 79";

// Look-alikes for characters the destination lacks: code point -> code point.
const std::map<uint32_t, uint32_t> kLookAlikes = {
    {0x00A2, 'c'},     // cent sign
    {0x00A3, 'L'},     // pound sign
    {0x00A5, 'Y'},     // yen sign
    {0x00A6, '|'},     // broken bar
    {0x00AB, '<'},     // left guillemet
    {0x00AD, '-'},     // soft hyphen
    {0x00B2, '2'},     // superscript two
    {0x00B3, '3'},     // superscript three
    {0x00B9, '1'},     // superscript one
    {0x00BB, '>'},     // right guillemet
    {0x00D0, 'D'},     // capital eth
    {0x00D7, 'x'},     // multiplication sign
    {0x00F0, 0x2202},  // small eth -> partial differential (and back, as table 128 does)
    {0x0131, 'i'},     // dotless i
    {0x02C6, '^'},     // modifier circumflex
    {0x02DC, '~'},     // small tilde
    {0x05BE, '-'},     // Hebrew maqaf
    {0x05C0, '|'},     // Hebrew paseq
    {0x05C3, ':'},     // Hebrew sof pasuq
    {0x05F3, '\''},   // Hebrew geresh
    {0x05F4, '"'},     // Hebrew gershayim
    {0x201A, ','},     // single low-9 quotation mark
    {0x2021, 0x2020},  // double dagger -> dagger
    {0x2030, '%'},     // per mille sign
    {0x2039, '<'},     // single left angle quotation mark
    {0x203A, '>'},     // single right angle quotation mark
    {0x2044, '/'},     // fraction slash
    {0x2248, '~'},     // almost equal to
    {0x2264, '<'},     // less-than or equal to
    {0x2265, '>'},     // greater-than or equal to
};

bool IsPrivateUse(uint32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// The output byte for upper-half input byte b.
uint8_t MapByte(const TableDef& def, const Charmap& from, const Charmap& to, int b) {
  for (const FixedRow& row : kFixedRows)
    if (row.table == def.id && row.in == b) return row.out;
  if (!from.defined[b]) return '?';
  const std::vector<uint32_t>& seq = from.codes[b];
  int out = to.ByteOf(seq);
  if (out >= 0) return uint8_t(out);
  auto alike = kLookAlikes.find(seq[0]);
  if (alike != kLookAlikes.end()) {
    out = to.ByteOf({alike->second});
    if (out >= 0) return uint8_t(out);
  }
  if (seq.size() > 1) {
    for (uint32_t c : seq) {
      if (IsPrivateUse(c)) continue;
      out = to.ByteOf({c});
      if (out >= 0) return uint8_t(out);
      break;
    }
  }
  // The letter without its mark: "LATIN CAPITAL LETTER E WITH MACRON" -> "... LETTER E".
  std::string name = from.names[b];
  size_t plus = name.find(" + ");
  if (plus != std::string::npos) name = name.substr(0, plus);
  size_t with = name.find(" WITH ");
  if (with != std::string::npos) {
    out = to.ByteNamed(name.substr(0, with));
    if (out >= 0) return uint8_t(out);
  }
  return '?';
}

bool ParseHex(const char* text, uint8_t out[128]) {
  int n = 0;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    unsigned v;
    if (n >= 128 || std::sscanf(p, "%2x", &v) != 1) return false;
    out[n++] = uint8_t(v);
    p += 2;
  }
  return n == 128;
}

void AppendTable(const TableDef& def, const uint8_t table[256], std::string* text) {
  char line[128];
  std::snprintf(line, sizeof line, "# %d: %s (%u to %u).\n", def.id, def.title, def.src,
                def.dst);
  *text += line;
  std::snprintf(line, sizeof line, "resource 'CHST' %d hex \"%02X %02X %02X %02X\"\n", def.id,
                def.src >> 8, def.src & 0xFF, def.dst >> 8, def.dst & 0xFF);
  *text += line;
  for (int row = 0; row < 256; row += 16) {
    *text += "+ hex \"";
    for (int k = 0; k < 16; ++k) {
      std::snprintf(line, sizeof line, k == 0 ? "%02X" : " %02X", table[row + k]);
      *text += line;
    }
    *text += "\"\n";
  }
  *text += "\n";
}

}  // namespace

bool GenerateCharsetTables(const std::string& charmapDir, const std::string& dataDir,
                           std::string* text, std::string* error) {
  std::map<std::string, Charmap> maps;
  auto load = [&](const char* name) -> const Charmap* {
    auto it = maps.find(name);
    if (it != maps.end()) return &it->second;
    Charmap map;
    std::string path = std::string(name) == "MAC-HEBREW" ? dataDir + "/" + name
                                                         : charmapDir + "/" + name + ".gz";
    if (!ReadCharmapFile(path, &map, error)) return nullptr;
    return &maps.emplace(name, std::move(map)).first->second;
  };
  *text =
      "# Resource source of the program (format: tools/rescompile/resparse.h).\n"
      "# Single-byte translation tables, type 'CHST' (format: base/text/zqtabletrans.h). Generated by\n"
      "# tools/chstgen from glibc's charmaps: regenerate with the chstgen_update target instead\n"
      "# of editing.\n\n";
  for (const TableDef& def : kTables) {
    uint8_t table[256];
    for (int b = 0; b < 128; ++b) table[b] = uint8_t(b);
    if (def.dstMap == nullptr) {
      const char* fixed = def.src == 10000 ? kAsciiFromMacRoman : kAsciiFromWinLatin1;
      if (!ParseHex(fixed, table + 128)) {
        *error = "bad fixed table " + std::to_string(def.id);
        return false;
      }
    } else {
      const Charmap* from = load(def.srcMap);
      const Charmap* to = from != nullptr ? load(def.dstMap) : nullptr;
      if (to == nullptr) return false;
      for (int b = 128; b < 256; ++b) table[b] = MapByte(def, *from, *to, b);
    }
    AppendTable(def, table, text);
  }
  return true;
}
